// vokinst.exe: installs the Vok codec package from the INF file in the program's own folder.
// It does not read the INF file: it picks the INF installation entry point by which
// installation library the system directory holds, starts RUNDLL32 on it with the INF file's
// path, and ends at once. The front-end starts it, without arguments, on a user's first start.
//
// Every text is built in a fixed-size buffer. Before anything is copied into one, its length
// is checked: a text that would not fit is never cut and run; the program shows
// "Can not execute Inf file.  " instead. The exit status is 1 in every case.
#include "kernel/process.h"
#include "ui/ui.h"
#include "windows.h"

namespace {

constexpr char kTitle[] = "Error Message";
constexpr char kNoInfFile[] = "Inf file not found.  ";
constexpr char kCannotExecute[] = "Can not execute Inf file.  ";

constexpr int kOwnDirectorySize = 256;
constexpr int kPatternSize = 200;
constexpr int kProbeSize = 64;
constexpr int kCommandSize = 512;

struct InstallLibrary {
  const char* probe;   // appended to the system directory
  const char* prefix;  // the start of the command, ending in a blank
};

// Probed in this order; the first present decides. None present: the setupapi.dll form.
constexpr InstallLibrary kLibraries[] = {
    {"\\advpack.dll", "RUNDLL32.EXE advpack.dll,LaunchINFSection "},
    {"\\setupapi.dll", "RUNDLL32.EXE setupapi.dll,InstallHinfSection DefaultInstall 132 "},
    {"\\setupx.dll", "RUNDLL32.EXE setupx.dll,InstallHinfSection DefaultInstall 132 "},
};
constexpr const char* kFallbackPrefix = "RUNDLL32.EXE setupapi.dll,InstallHinfSection DefaultInstall 132 ";

int ShowError(const char* text) {
  MessageBoxA(nullptr, text, kTitle, MB_OK | MB_ICONERROR);
  return 1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The command line and its length.
  LPSTR commandLine = GetCommandLineA();
  int length = lstrlenA(commandLine);

  // The own directory ends at the last backslash at position 2 or later. The buffer
  // receives a copy of the whole command line, which is cut there.
  if (length >= kOwnDirectorySize) return ShowError(kCannotExecute);
  char ownDirectory[kOwnDirectorySize];
  lstrcpyA(ownDirectory, commandLine);
  int cut = 0;
  for (int i = length; i >= 2; --i) {
    if (ownDirectory[i] == '\\') {
      cut = i;
      break;
    }
  }
  ownDirectory[cut] = '\0';

  // Without a leading double quote, then a backslash.
  if (ownDirectory[0] == '"') {
    for (int i = 0; ownDirectory[i] != '\0'; ++i) ownDirectory[i] = ownDirectory[i + 1];
  }
  if (lstrlenA(ownDirectory) + 1 >= kOwnDirectorySize) return ShowError(kCannotExecute);
  lstrcatA(ownDirectory, "\\");

  // The first INF file in the own directory.
  const char* infPattern = "*.inf";
  if (lstrlenA(ownDirectory) + lstrlenA(infPattern) >= kPatternSize) return ShowError(kCannotExecute);
  char pattern[kPatternSize];
  lstrcpyA(pattern, ownDirectory);
  lstrcatA(pattern, infPattern);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return ShowError(kNoInfFile);
  FindClose(search);

  // The first installation library present in the system directory.
  const char* prefix = kFallbackPrefix;
  for (const InstallLibrary& library : kLibraries) {
    char probe[kProbeSize];
    UINT systemLength = GetSystemDirectoryA(probe, kProbeSize);
    if (systemLength == 0 || systemLength >= static_cast<UINT>(kProbeSize) ||
        static_cast<int>(systemLength) + lstrlenA(library.probe) >= kProbeSize)
      return ShowError(kCannotExecute);
    lstrcatA(probe, library.probe);
    WIN32_FIND_DATAA probed;
    HANDLE hit = FindFirstFileA(probe, &probed);
    if (hit != INVALID_HANDLE_VALUE) {
      FindClose(hit);
      prefix = library.prefix;
      break;
    }
  }

  // The command: prefix, own directory, INF file name, without quotes.
  if (lstrlenA(prefix) + lstrlenA(ownDirectory) + lstrlenA(found.cFileName) >= kCommandSize)
    return ShowError(kCannotExecute);
  char command[kCommandSize];
  lstrcpyA(command, prefix);
  lstrcatA(command, ownDirectory);
  lstrcatA(command, found.cFileName);

  // Start it and end; nothing is awaited.
  if (WinExec(command, SW_SHOWNORMAL) < 32) return ShowError(kCannotExecute);
  return 1;
}

int main() { return WinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWDEFAULT); }
