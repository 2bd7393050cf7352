#include "preprocessor.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "expression.h"

namespace rc {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxIncludeDepth = 32;
constexpr int kMaxExpansionDepth = 64;

// Headers of the platform that scripts include for its names; those names are built in.
constexpr const char* kPlatformHeaders[] = {
    "windows.h", "winres.h", "winresrc.h", "afxres.h",   "winuser.h", "winuser.rh", "winver.h",
    "verrsrc.h", "winnt.h",  "winnt.rh",   "commctrl.h", "dlgs.h",    "richedit.h", "ntverp.h",
};

bool IsPlatformHeader(const std::string& name) {
  std::string base = fs::path(name).filename().string();
  for (const char* h : kPlatformHeaders)
    if (strcasecmp(base.c_str(), h) == 0) return true;
  return false;
}

bool IsHeaderFile(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".h" || ext == ".hh" || ext == ".hpp" || ext == ".hxx" || ext == ".c" || ext == ".cc" ||
         ext == ".cpp" || ext == ".cxx";
}

struct SourceLine {
  std::string text;
  int line;
};

// Splits a file into lines with comments removed (a block comment becomes one blank and
// keeps the line count), lines continued with a trailing backslash joined onto the first.
std::vector<SourceLine> CleanLines(const std::string& bytes, const std::string& path) {
  std::vector<SourceLine> lines;
  std::string cur;
  int lineNo = 1, curStart = 1;
  bool inBlock = false;
  Location blockStart{path, 0};
  size_t i = 0;
  auto endLine = [&](bool continued) {
    if (!continued) {
      lines.push_back({cur, curStart});
      cur.clear();
      curStart = lineNo + 1;
    }
    ++lineNo;
  };
  while (i < bytes.size()) {
    char c = bytes[i];
    if (inBlock) {
      if (c == '*' && i + 1 < bytes.size() && bytes[i + 1] == '/') {
        inBlock = false;
        i += 2;
      } else {
        if (c == '\n') endLine(false);
        ++i;
      }
      continue;
    }
    if (c == '\r') {
      ++i;
      continue;
    }
    if (c == '\n') {
      bool continued = !cur.empty() && cur.back() == '\\';
      if (continued) cur.pop_back();
      endLine(continued);
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      // Copy the literal as it is, so that comment marks inside it stay text. A literal runs
      // to its closing quote or to the end of the line (the lexer reports the unclosed one).
      cur += c;
      ++i;
      while (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r') {
        char d = bytes[i];
        if (d == '\\' && i + 1 < bytes.size() && bytes[i + 1] != '\n' && bytes[i + 1] != '\r') {
          cur += d;
          cur += bytes[i + 1];
          i += 2;
          continue;
        }
        cur += d;
        ++i;
        if (d == c) {
          if (c == '"' && i < bytes.size() && bytes[i] == '"') {  // "" inside a string
            cur += '"';
            ++i;
            continue;
          }
          break;
        }
      }
      continue;
    }
    if (c == '/' && i + 1 < bytes.size() && bytes[i + 1] == '/') {
      while (i < bytes.size() && bytes[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < bytes.size() && bytes[i + 1] == '*') {
      inBlock = true;
      blockStart.line = lineNo;
      cur += ' ';
      i += 2;
      continue;
    }
    cur += c;
    ++i;
  }
  if (inBlock) throw ScriptError(blockStart, "comment not closed before the end of the file");
  if (!cur.empty()) lines.push_back({cur, curStart});
  return lines;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Splits "name rest" after a directive keyword.
std::string TakeWord(std::string& rest) {
  rest = Trim(rest);
  size_t n = 0;
  while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
  std::string word = rest.substr(0, n);
  rest = rest.substr(n);
  return word;
}

}  // namespace

Preprocessor::Preprocessor(std::vector<std::string> includeDirs) : includeDirs_(std::move(includeDirs)) {
  macros_["RC_INVOKED"] = Macro{false, "1"};
}

std::vector<Token> Preprocessor::Run(const std::string& scriptPath) {
  scriptDir_ = fs::path(scriptPath).parent_path().string();
  std::vector<Token> out;
  ReadFile(scriptPath, false, 0, out);
  return out;
}

void Preprocessor::ReadFile(const std::string& path, bool directivesOnly, int depth, std::vector<Token>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScriptError({path, 0}, "cannot open the file");
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string bytes = buf.str();
  files_.push_back(path);
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
    throw ScriptError({path, 1}, "the file is in UTF-16; resource scripts are read as UTF-8");
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);

  std::vector<Conditional> conds;
  for (const SourceLine& l : CleanLines(bytes, path)) {
    Location where{path, l.line};
    std::string text = Trim(l.text);
    if (!text.empty() && text[0] == '#') {
      Directive(text.substr(1), where, path, depth, conds, out);
      continue;
    }
    bool active = conds.empty() || conds.back().active;
    if (!active || directivesOnly || text.empty()) continue;
    std::set<std::string> expanding;
    Expand(Tokenize(text, where), expanding, out);
  }
  if (!conds.empty()) throw ScriptError(conds.back().where, "#if without #endif");
}

void Preprocessor::Directive(const std::string& body, const Location& where, const std::string& path, int depth,
                             std::vector<Conditional>& conds, std::vector<Token>& out) {
  std::string rest = body;
  std::string name = TakeWord(rest);
  rest = Trim(rest);
  bool active = conds.empty() || conds.back().active;

  if (name == "if" || name == "ifdef" || name == "ifndef") {
    Conditional c;
    c.parentActive = active;
    c.where = where;
    if (active) {
      bool value;
      if (name == "if") {
        value = Evaluate(rest, where);
      } else {
        std::string macro = TakeWord(rest);
        if (macro.empty()) throw ScriptError(where, "#" + name + " without a name");
        value = macros_.count(macro) == (name == "ifdef" ? 1u : 0u);
      }
      c.active = value;
      c.taken = value;
    } else {
      c.active = false;
      c.taken = true;  // nothing inside a dropped region is kept
    }
    conds.push_back(c);
    return;
  }
  if (name == "elif" || name == "else") {
    if (conds.empty()) throw ScriptError(where, "#" + name + " without #if");
    Conditional& c = conds.back();
    if (c.seenElse) throw ScriptError(where, "#" + name + " after #else");
    if (name == "else") c.seenElse = true;
    if (c.taken) {
      c.active = false;
    } else {
      c.active = name == "else" ? true : Evaluate(rest, where);
      c.taken = c.active;
    }
    return;
  }
  if (name == "endif") {
    if (conds.empty()) throw ScriptError(where, "#endif without #if");
    conds.pop_back();
    return;
  }
  if (!active) return;

  if (name == "define") {
    std::string macro = TakeWord(rest);
    if (macro.empty() || std::isdigit(static_cast<unsigned char>(macro[0])))
      throw ScriptError(where, "#define without a name");
    Macro m;
    m.hasParameters = !rest.empty() && rest[0] == '(';
    m.value = Trim(rest);
    macros_[macro] = m;
  } else if (name == "undef") {
    macros_.erase(TakeWord(rest));
  } else if (name == "include") {
    char close = rest.empty() ? 0 : rest[0] == '"' ? '"' : rest[0] == '<' ? '>' : 0;
    size_t end = close ? rest.find(close, 1) : std::string::npos;
    if (end == std::string::npos) throw ScriptError(where, "#include needs a \"file\" or <file>");
    std::string file = rest.substr(1, end - 1);
    if (IsPlatformHeader(file)) return;
    if (depth + 1 >= kMaxIncludeDepth) throw ScriptError(where, "includes nested too deeply (a file includes itself?)");
    std::string found = FindInclude(file, path, where);
    std::string key = fs::weakly_canonical(found).string();
    if (onceFiles_.count(key)) return;
    ReadFile(found, IsHeaderFile(found), depth + 1, out);
  } else if (name == "pragma") {
    if (TakeWord(rest) == "once") onceFiles_.insert(fs::weakly_canonical(path).string());
  } else if (name == "error") {
    throw ScriptError(where, "#error " + rest);
  } else if (name == "warning" || name == "line" || name.empty()) {
    // nothing to do
  } else {
    throw ScriptError(where, "unknown directive #" + name);
  }
}

std::string Preprocessor::FindInclude(const std::string& name, const std::string& fromPath,
                                      const Location& where) const {
  std::vector<fs::path> places;
  if (fs::path(name).is_absolute()) {
    places.push_back(name);
  } else {
    places.push_back(fs::path(fromPath).parent_path() / name);
    places.push_back(fs::path(scriptDir_) / name);
    for (const std::string& d : includeDirs_) places.push_back(fs::path(d) / name);
  }
  for (const fs::path& p : places) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  throw ScriptError(where, "cannot find the included file \"" + name + "\"");
}

bool Preprocessor::Evaluate(const std::string& expr, const Location& where) const {
  std::vector<Token> raw = Tokenize(expr, where), withDefined;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i].kind != TokenKind::Identifier || raw[i].text != "defined") {
      withDefined.push_back(raw[i]);
      continue;
    }
    bool paren = i + 1 < raw.size() && raw[i + 1].IsPunct("(");
    size_t nameAt = i + (paren ? 2 : 1);
    if (nameAt >= raw.size() || raw[nameAt].kind != TokenKind::Identifier ||
        (paren && (nameAt + 1 >= raw.size() || !raw[nameAt + 1].IsPunct(")"))))
      throw ScriptError(where, "defined needs a name");
    Token t = raw[i];
    t.kind = TokenKind::Number;
    t.value = macros_.count(raw[nameAt].text) ? 1 : 0;
    withDefined.push_back(t);
    i = nameAt + (paren ? 1 : 0);
  }
  std::vector<Token> expanded;
  std::set<std::string> expanding;
  Expand(withDefined, expanding, expanded);
  if (expanded.empty()) throw ScriptError(where, "#if without an expression");
  TokenCursor cursor(expanded, where);
  // A name that is not defined counts as 0, as in C.
  ExpressionParser parser(cursor, [](const Token&) -> int64_t { return 0; });
  int32_t value = parser.Parse();
  if (!cursor.AtEnd()) throw ScriptError(where, "unexpected '" + cursor.Peek().text + "' in #if expression");
  return value != 0;
}

void Preprocessor::Expand(const std::vector<Token>& in, std::set<std::string>& active, std::vector<Token>& out) const {
  for (const Token& t : in) {
    auto it = t.kind == TokenKind::Identifier ? macros_.find(t.text) : macros_.end();
    if (it == macros_.end() || it->second.hasParameters || active.count(t.text)) {
      out.push_back(t);
      continue;
    }
    if (active.size() >= kMaxExpansionDepth)
      throw ScriptError(t.where, "names defined in terms of each other too deeply");
    active.insert(t.text);
    Expand(Tokenize(it->second.value, t.where), active, out);
    active.erase(t.text);
  }
}

}  // namespace rc
