// setupapi.dll and setupx.dll: the INF installation entry point InstallHinfSection, as
// RUNDLL32 calls it:
//   RUNDLL32.EXE setupapi.dll,InstallHinfSection <section> <mode> <path>
// The path is the rest of the text after the mode, blanks and all (quotes around it are
// dropped). Mode 128 takes the sources from the INF file's own folder, which is where this
// platform always takes them; the restart bits (0-4) ask for nothing, since no installation
// here needs a restart. A failure is shown in a message box naming the file and the line.
#include <cstdlib>
#include <string>
#include <string_view>

#include "inf_install.h"
#include "ui/ui.h"
#include "windows.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of `rest`, which moves past it.
std::string_view NextWord(std::string_view& rest) {
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

void Fail(HWND hwnd, const std::string& text) {
  MessageBoxA(hwnd, text.c_str(), inf::kErrorTitle, MB_OK | MB_ICONERROR);
}

}  // namespace

extern "C" void CALLBACK InstallHinfSection(HWND hwnd, HINSTANCE, LPSTR cmdLine, int) {
  std::string_view rest = cmdLine ? cmdLine : "";
  std::string section(NextWord(rest));
  std::string mode(NextWord(rest));
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
  std::string path(rest);

  char* end = nullptr;
  if (!mode.empty()) std::strtoul(mode.c_str(), &end, 0);
  if (section.empty() || mode.empty() || *end != '\0' || path.empty()) {
    Fail(hwnd, "InstallHinfSection: \"" + std::string(cmdLine ? cmdLine : "") +
                   "\" is not \"section mode path\" (for example DefaultInstall 132 C:\\pkg\\codec.inf).");
    return;
  }
  if (auto err = inf::InstallInfSection(path, section)) Fail(hwnd, *err);
}
