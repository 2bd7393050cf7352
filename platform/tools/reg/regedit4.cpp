// Writing and reading the REGEDIT4 text format (see regedit4.h).
#include "regedit4.h"

#include <cstdio>
#include <cstring>

#include "reg_text.h"
#include "registry/registry.h"

namespace reg_tool {
namespace {

constexpr const char* kHeader = "REGEDIT4";
constexpr const char* kEol = "\r\n";
// Hex lists are wrapped so that no line passes this many characters.
constexpr size_t kLineWidth = 80;

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// A REG_SZ that a quoted string gives back exactly: one line ending in its only NUL.
bool IsPlainString(const RegFileValue& v) {
  if (v.type != REG_SZ || v.data.empty() || v.data.back() != '\0') return false;
  return v.data.find_first_of(std::string_view("\0\r\n", 3)) == v.data.size() - 1;
}

std::string HexList(std::string prefix, std::string_view data) {
  std::string out, line = std::move(prefix);
  bool itemOnLine = false;
  for (size_t i = 0; i < data.size(); ++i) {
    char item[4];
    std::snprintf(item, sizeof item, "%02x%s", static_cast<uint8_t>(data[i]), i + 1 < data.size() ? "," : "");
    // Room is kept for the backslash that continues the line.
    if (itemOnLine && line.size() + std::strlen(item) + 1 > kLineWidth) {
      out += line + "\\" + kEol;
      line = "  ";
    }
    line += item;
    itemOnLine = true;
  }
  return out + line + kEol;
}

std::string ValueLine(const RegFileValue& v) {
  std::string name = v.name.empty() ? "@" : Quote(v.name);
  if (IsPlainString(v)) return name + "=" + Quote(std::string_view(v.data).substr(0, v.data.size() - 1)) + kEol;
  if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(v.data[static_cast<size_t>(i)]);
    char buf[24];
    std::snprintf(buf, sizeof buf, "dword:%08x", n);
    return name + "=" + buf + kEol;
  }
  if (v.type == REG_BINARY) return HexList(name + "=hex:", v.data);
  char type[24];
  std::snprintf(type, sizeof type, "=hex(%x):", v.type);
  return HexList(name + type, v.data);
}

// --- reading ----------------------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
  return Lower(s.substr(0, lowerPrefix.size())) == lowerPrefix;
}

class Parser {
 public:
  Parser(std::string_view text, std::vector<RegFileKey>& keys, ParseError& error) : keys_(keys), error_(error) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t start = 0;
    while (start <= text.size()) {
      size_t nl = text.find('\n', start);
      std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }

  bool Run() {
    size_t i = 0;
    while (i < lines_.size() && TrimLeft(lines_[i]).empty()) ++i;
    if (i == lines_.size() || TrimRight(TrimLeft(lines_[i])) != kHeader)
      return Fail(i < lines_.size() ? i : 0, "not a registry script: the first line must be \"REGEDIT4\"");
    for (++i; i < lines_.size(); ++i) {
      std::string_view line = TrimLeft(lines_[i]);
      if (line.empty() || line.front() == ';') continue;
      bool ok;
      if (line.front() == '[')
        ok = Section(i, line);
      else if (line.front() == '@' || line.front() == '"')
        ok = Value(i, line);
      else
        ok = Fail(i, "unexpected text \"" + std::string(TrimRight(line)) + "\"");
      if (!ok) return false;
    }
    return true;
  }

 private:
  bool Fail(size_t line, std::string message) {
    error_.line = static_cast<int>(line) + 1;
    error_.message = std::move(message);
    return false;
  }

  bool Section(size_t i, std::string_view line) {
    line = TrimRight(line);
    if (line.back() != ']') return Fail(i, "a key line must end with ']'");
    std::string_view path = line.substr(1, line.size() - 2);
    RegFileKey key;
    key.line = static_cast<int>(i) + 1;
    if (!path.empty() && path.front() == '-') {
      key.remove = true;
      path.remove_prefix(1);
    }
    if (path.empty()) return Fail(i, "empty key name");
    key.path = std::string(path);
    keys_.push_back(std::move(key));
    return true;
  }

  // A quoted string at the start of `s`; `s` is left after its closing quote.
  bool QuotedString(size_t i, std::string_view& s, std::string& out, const char* what) {
    out.clear();
    for (size_t p = 1; p < s.size(); ++p) {
      char c = s[p];
      if (c == '"') {
        s.remove_prefix(p + 1);
        return true;
      }
      if (c == '\\' && p + 1 < s.size() && (s[p + 1] == '\\' || s[p + 1] == '"')) c = s[++p];
      out.push_back(c);
    }
    return Fail(i, std::string("unterminated ") + what);
  }

  bool Value(size_t& i, std::string_view line) {
    if (keys_.empty()) return Fail(i, "a value before the first [key] line");
    RegFileValue value;
    std::string_view rest = line;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else if (!QuotedString(i, rest, value.name, "value name")) {
      return false;
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') return Fail(i, "expected '=' after the value name");
    rest = TrimRight(TrimLeft(rest.substr(1)));
    if (rest == "-") {
      value.remove = true;
    } else if (!rest.empty() && rest.front() == '"') {
      std::string text;
      if (!QuotedString(i, rest, text, "string")) return false;
      if (!TrimLeft(rest).empty()) return Fail(i, "text after the closing quote");
      value.type = REG_SZ;
      value.data = text + '\0';
    } else if (StartsWithNoCase(rest, "dword:")) {
      std::string_view digits = rest.substr(6);
      if (digits.empty() || digits.size() > 8) return Fail(i, "dword: needs 1 to 8 hex digits");
      uint32_t n = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) return Fail(i, "dword: needs 1 to 8 hex digits");
        n = n * 16 + static_cast<uint32_t>(d);
      }
      value.type = REG_DWORD;
      for (int b = 0; b < 4; ++b) value.data.push_back(static_cast<char>((n >> (8 * b)) & 0xFF));
    } else if (StartsWithNoCase(rest, "hex")) {
      if (!HexValue(i, rest.substr(3), value)) return false;
    } else {
      return Fail(i, "unknown value data \"" + std::string(rest) + "\"");
    }
    keys_.back().values.push_back(std::move(value));
    return true;
  }

  // After "hex": "(n):" or ":", then a comma list of bytes that may go on over several lines.
  bool HexValue(size_t& i, std::string_view rest, RegFileValue& value) {
    value.type = REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
      size_t close = rest.find(')');
      if (close == std::string_view::npos || close == 1 || close > 9) return Fail(i, "hex(n) needs a hex type number");
      DWORD type = 0;
      for (char c : rest.substr(1, close - 1)) {
        int d = HexDigit(c);
        if (d < 0) return Fail(i, "hex(n) needs a hex type number");
        type = type * 16 + static_cast<DWORD>(d);
      }
      value.type = type;
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return Fail(i, "expected ':' after hex");
    std::string list(TrimRight(rest.substr(1)));
    size_t first = i;
    while (!list.empty() && list.back() == '\\') {
      list.pop_back();
      if (++i >= lines_.size()) return Fail(first, "the hex list goes on past the end of the file");
      list += TrimRight(TrimLeft(lines_[i]));
    }
    std::string_view items = list;
    while (!TrimLeft(items).empty()) {
      size_t comma = items.find(',');
      std::string_view item = TrimRight(TrimLeft(items.substr(0, comma)));
      if (item.empty() || item.size() > 2 || HexDigit(item[0]) < 0 || (item.size() == 2 && HexDigit(item[1]) < 0))
        return Fail(first, "\"" + std::string(item) + "\" is not a hex byte");
      int v = HexDigit(item[0]);
      if (item.size() == 2) v = v * 16 + HexDigit(item[1]);
      value.data.push_back(static_cast<char>(v));
      if (comma == std::string_view::npos) break;
      items.remove_prefix(comma + 1);
      if (TrimLeft(items).empty()) return Fail(first, "a hex list cannot end with ','");
    }
    return true;
  }

  std::vector<std::string_view> lines_;
  std::vector<RegFileKey>& keys_;
  ParseError& error_;
};

}  // namespace

std::string WriteRegedit4(const std::vector<RegFileKey>& keys) {
  std::string out = std::string(kHeader) + kEol;
  for (const auto& key : keys) {
    out += kEol;
    out += "[" + std::string(key.remove ? "-" : "") + key.path + "]" + kEol;
    for (const auto& v : key.values)
      out += v.remove ? (v.name.empty() ? "@" : Quote(v.name)) + "=-" + kEol : ValueLine(v);
  }
  return out + kEol;
}

bool ParseRegedit4(std::string_view text, std::vector<RegFileKey>& keys, ParseError& error) {
  keys.clear();
  return Parser(text, keys, error).Run();
}

}  // namespace reg_tool
