// TypedPathInDosForm: the host forms of a path a user types (see typed_path.h).
#include "typed_path.h"

#include <vector>

#include "windows.h"

// Windows has no host paths: there the text is taken as typed.
#ifndef _WIN32
namespace {

constexpr char kFileScheme[] = "file://";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with its %XX escapes decoded; false for a malformed escape or an escaped NUL,
// which names no file.
bool PercentDecoded(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int hi = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int lo = hi < 0 ? -1 : HexDigit(text[i + 2]);
    if (lo < 0 || (hi == 0 && lo == 0)) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// The host folder of the user's home, empty when there is none.
std::string HomeFolder() {
  std::vector<char> home(MAX_PATH);
  for (;;) {
    const DWORD n = GetEnvironmentVariableA("HOME", home.data(), static_cast<DWORD>(home.size()));
    if (n == 0) return {};
    if (n < home.size()) return std::string(home.data(), n);
    home.resize(n);
  }
}

// The host path a typed text names, empty when it is none of the host forms.
std::string HostPathOf(const std::string& text) {
  if (text.rfind(kFileScheme, 0) == 0) {
    // file:///path or file://localhost/path; another host's file is not on this machine.
    const std::string rest = text.substr(sizeof kFileScheme - 1);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return {};
    const std::string authority = rest.substr(0, slash);
    if (!authority.empty() && authority != "localhost") return {};
    std::string path;
    if (!PercentDecoded(rest.substr(slash), path)) return {};
    return path;
  }
  if (text.rfind("~/", 0) == 0) {
    const std::string home = HomeFolder();
    if (home.empty() || home[0] != '/') return {};
    return home + text.substr(1);
  }
  if (!text.empty() && text[0] == '/') return text;
  return {};
}

}  // namespace

std::string TypedPathInDosForm(const std::string& text) {
  // Blanks after the path stay as they were typed: the existence test ignores them, the
  // other tests read them.
  const size_t end = text.find_last_not_of(' ');
  if (end == std::string::npos) return text;
  const std::string host = HostPathOf(text.substr(0, end + 1));
  if (host.empty()) return text;
  if (HasNoDosForm(host)) return WithoutDosForm(text);
  std::vector<char> full(MAX_PATH);
  DWORD n = 0;
  for (;;) {
    n = GetFullPathNameA(host.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return text;
    if (n < full.size()) break;
    full.resize(n);
  }
  std::string dos(full.data(), n);
  // A folder's path keeps its separator at the end, which the rules refuse as they refuse
  // "D:\out\".
  if (host.back() == '/' && dos.back() != '\\') dos += '\\';
  return dos + text.substr(end + 1);
}

bool HasNoDosForm(const std::string& hostPath) {
  return !hostPath.empty() && hostPath[0] == '/' && hostPath.find('\\') != std::string::npos;
}
#else
std::string TypedPathInDosForm(const std::string& text) { return text; }

bool HasNoDosForm(const std::string&) { return false; }
#endif

std::string WithoutDosForm(const std::string& text) { return "\\\\?\\" + text; }
