// The command line of this process (GetCommandLineA) and the Windows rules for splitting
// and quoting command lines, which CreateProcessA uses as well.
//
// A parent using our CreateProcessA passes the exact text in MOVRIN_CMDLINE. The text is
// believed only when splitting it gives this process's real arguments, so a variable left
// over from elsewhere can never lie about them; it is removed from the environment while
// the library loads, before any code of the program runs, so no grandchild inherits it.
// Without it the text is built from the arguments: the program's DOS path, then each
// argument, quoted where it needs quotes.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "internal.h"
#include "kernel/kernel.h"

namespace plat {
namespace {

constexpr const char* kVariable = "MOVRIN_CMDLINE";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string BuildFromArguments(const std::vector<std::string>& args) {
  std::string program = DosPath(kernel::ProgramPath());
  if (program.empty() && !args.empty()) program = args[0];
  // The program's name is read up to the next quote, without escapes, so it is only
  // wrapped in quotes.
  std::string text = program.find_first_of(" \t") != std::string::npos ? "\"" + program + "\"" : program;
  for (size_t i = 1; i < args.size(); ++i) text += " " + QuoteArgument(args[i]);
  return text;
}

// The text a parent passed, taken while the library loads (before the program can start a
// child that would inherit it); empty when none was passed.
struct Passed {
  bool present = false;
  std::string text;
};

Passed& ThePassed() {
  static Passed passed;
  return passed;
}

const bool kTaken = [] {
  if (const char* v = std::getenv(kVariable)) {
    ThePassed().present = true;
    ThePassed().text = v;
    ::unsetenv(kVariable);
  }
  return true;
}();

std::string& TheCommandLine() {
  static std::string text = [] {
    std::vector<std::string> args = OwnArguments();
    const Passed& passed = ThePassed();
    if (passed.present) {
      std::vector<std::string> split = SplitCommandLine(passed.text);
      if (!split.empty() && args.size() == split.size() && std::equal(args.begin() + 1, args.end(), split.begin() + 1))
        return passed.text;
    }
    return BuildFromArguments(args);
  }();
  return text;
}

}  // namespace

bool TypedArguments(std::string& text) {
  GetCommandLineA();  // settles whether the parent's text is believed
  const Passed& passed = ThePassed();
  if (passed.present && TheCommandLine() == passed.text) return false;
  std::vector<std::string> args = OwnArguments();
  text.clear();
  for (size_t i = 1; i < args.size(); ++i) text += (i > 1 ? " " : "") + args[i];
  return true;
}

// The rules of the Microsoft C runtime: blanks separate arguments outside quotes; a quote
// toggles quoting; 2n backslashes before a quote give n backslashes and the quote acts,
// 2n+1 give n backslashes and a literal quote; other backslashes are literal; inside quotes
// a doubled quote gives one literal quote. The program's name (the first argument) is read
// up to the next blank, or between quotes, without any escapes.
std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  size_t i = 0, n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  if (i >= n) return args;
  std::string program;
  if (text[i] == '"') {
    ++i;
    while (i < n && text[i] != '"') program += text[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !IsBlank(text[i])) program += text[i++];
  }
  args.push_back(program);
  for (;;) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(text[i]))) {
      if (text[i] == '\\') {
        size_t count = 0;
        while (i < n && text[i] == '\\') ++count, ++i;
        if (i < n && text[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
      } else if (text[i] == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += text[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // so the closing quote stays a quote
  out += '"';
  return out;
}

}  // namespace plat

extern "C" LPSTR WINAPI GetCommandLineA() { return plat::TheCommandLine().data(); }
