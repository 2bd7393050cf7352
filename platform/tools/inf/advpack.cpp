// advpack.dll: the INF installation entry point LaunchINFSection, as RUNDLL32 calls it:
//   RUNDLL32.EXE advpack.dll,LaunchINFSection <path>[,<section>[,<flags>]]
// The path may hold blanks, and may be quoted; the section is DefaultInstall when it is not
// given. A failure is shown in a message box naming the file and the line.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "inf_install.h"
#include "ui/ui.h"
#include "windows.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits "a,b,c" at commas outside quotes and drops the quotes around each part.
std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> parts(1);
  bool inQuote = false;
  for (char c : text) {
    if (c == '"')
      inQuote = !inQuote;
    else if (c == ',' && !inQuote)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  for (std::string& p : parts) p = std::string(Trim(p));
  return parts;
}

bool IsNumber(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtoul(s.c_str(), &end, 0);
  return *end == '\0';
}

void Fail(HWND hwnd, const std::string& text) {
  MessageBoxA(hwnd, text.c_str(), inf::kErrorTitle, MB_OK | MB_ICONERROR);
}

}  // namespace

extern "C" void CALLBACK LaunchINFSection(HWND hwnd, HINSTANCE, LPSTR cmdLine, int) {
  std::vector<std::string> args = SplitArguments(cmdLine ? cmdLine : "");
  const std::string& path = args[0];
  std::string section = args.size() > 1 && !args[1].empty() ? args[1] : "DefaultInstall";
  if (path.empty()) {
    Fail(hwnd, "LaunchINFSection: no INF file was named (expected path[,section[,flags]]).");
    return;
  }
  if (args.size() > 2 && !args[2].empty() && !IsNumber(args[2])) {
    Fail(hwnd, "LaunchINFSection: the flags \"" + args[2] + "\" are not a number.");
    return;
  }
  if (auto err = inf::InstallInfSection(path, section)) Fail(hwnd, *err);
}
