#include "lexer.h"

#include <cctype>
#include <strings.h>

namespace rc {

ScriptError::ScriptError(const Location& where, const std::string& message)
    : std::runtime_error(where.file + ":" + std::to_string(where.line) + ": error: " + message),
      where_(where),
      message_(message) {}

bool Token::IsKeyword(const char* word) const {
  return kind == TokenKind::Identifier && strcasecmp(text.c_str(), word) == 0;
}

namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a string literal starting at the opening quote; returns the index after it.
size_t ReadString(const std::string& s, size_t i, const Location& where, std::string& out) {
  ++i;  // opening quote
  for (;;) {
    if (i >= s.size()) throw ScriptError(where, "string not closed before the end of the line");
    char c = s[i];
    if (c == '"') {
      if (i + 1 < s.size() && s[i + 1] == '"') {  // "" stands for one quote
        out += '"';
        i += 2;
        continue;
      }
      return i + 1;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) throw ScriptError(where, "string not closed before the end of the line");
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case 'x': {
        int v = 0, n = 0;
        while (n < 2 && i < s.size() && HexDigit(s[i]) >= 0) {
          v = v * 16 + HexDigit(s[i]);
          ++i;
          ++n;
        }
        if (n == 0) throw ScriptError(where, "\\x in a string without hexadecimal digits");
        out += static_cast<char>(v);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0', n = 1;
          while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
            v = v * 8 + (s[i] - '0');
            ++i;
            ++n;
          }
          out += static_cast<char>(v & 0xFF);
        } else {
          // An unknown escape keeps its backslash, as the Windows resource compiler does.
          out += '\\';
          out += e;
        }
    }
  }
}

size_t ReadNumber(const std::string& s, size_t i, const Location& where, int64_t& value) {
  size_t start = i;
  uint64_t v = 0;
  int base = 10;
  if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (s[i] == '0') {
    base = 8;
  }
  size_t digits = 0;
  while (i < s.size()) {
    int d = HexDigit(s[i]);
    if (d < 0 || d >= base) {
      if (base == 8 && std::isdigit(static_cast<unsigned char>(s[i])))
        throw ScriptError(where, "bad digit in octal number '" + s.substr(start, i - start + 1) + "'");
      break;
    }
    v = v * base + d;
    if (v > 0xFFFFFFFFull) throw ScriptError(where, "number does not fit in 32 bits");
    ++i;
    ++digits;
  }
  if (base == 16 && digits == 0) throw ScriptError(where, "0x without hexadecimal digits");
  while (i < s.size() && (s[i] == 'L' || s[i] == 'l' || s[i] == 'U' || s[i] == 'u')) ++i;
  if (i < s.size() && IsIdentChar(s[i]))
    throw ScriptError(where, "bad number '" + s.substr(start, i - start + 1) + "'");
  value = static_cast<int64_t>(v);
  return i;
}

}  // namespace

std::vector<Token> Tokenize(const std::string& line, const Location& where) {
  static const char* const kTwoChar[] = {"<<", ">>", "<=", ">=", "==", "!=", "&&", "||"};
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    Token t;
    t.where = where;
    if ((c == 'L' || c == 'l') && i + 1 < line.size() && line[i + 1] == '"') {
      t.kind = TokenKind::String;
      i = ReadString(line, i + 1, where, t.text);
    } else if (c == '"') {
      t.kind = TokenKind::String;
      i = ReadString(line, i, where, t.text);
    } else if (IsIdentStart(c)) {
      size_t j = i;
      while (j < line.size() && IsIdentChar(line[j])) ++j;
      t.kind = TokenKind::Identifier;
      t.text = line.substr(i, j - i);
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      t.kind = TokenKind::Number;
      size_t j = ReadNumber(line, i, where, t.value);
      t.text = line.substr(i, j - i);
      i = j;
    } else {
      t.kind = TokenKind::Punct;
      std::string two = line.substr(i, 2);
      bool matched = false;
      for (const char* p : kTwoChar)
        if (two == p) matched = true;
      if (matched) {
        t.text = two;
        i += 2;
      } else if (std::string(",|{}()+-*/%~!&^<>#").find(c) != std::string::npos) {
        t.text = std::string(1, c);
        ++i;
      } else {
        throw ScriptError(where, std::string("unexpected character '") + c + "'");
      }
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

}  // namespace rc
