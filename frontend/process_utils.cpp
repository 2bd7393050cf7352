// ExecCmd and ShellExecAndWait on the platform's process functions, and the message pump
// their waits use.
#include "process_utils.h"

#include <vector>

#include "kernel/process.h"
#include "program_end.h"
#include "shell/shell.h"
#include "ui/ui.h"

namespace {

constexpr DWORD kStartupInfoSize = 68;    // the record's size on the 32-bit platform
constexpr DWORD kVersionInfoSize = 148;   // OSVERSIONINFOA
constexpr DWORD kProcessEntrySize = 296;  // PROCESSENTRY32
constexpr DWORD kQueryAndRead = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;  // 0x410
// How long a child asked to stop may take to end before it is ended.
constexpr DWORD kStopGraceMs = 10000;
constexpr UINT kStoppedStatus = 1;

// Windows 95 family: the first entry of a tool-help snapshot whose parent is `self`.
DWORD ChildFromSnapshot(DWORD self) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (!snapshot || snapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD child = 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = kProcessEntrySize;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID == self) {
      child = entry.th32ProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return child;
}

// The identifiers of the running processes: the buffer starts at 16 bytes and doubles for
// as long as the list fills it.
std::vector<DWORD> ProcessIds() {
  std::vector<DWORD> ids(4);
  DWORD bytes = 0;
  for (;;) {
    DWORD size = static_cast<DWORD>(ids.size() * sizeof(DWORD));
    if (!EnumProcesses(ids.data(), size, &bytes)) return {};
    if (bytes < size) break;
    ids.resize(ids.size() * 2);
  }
  ids.resize(bytes / sizeof(DWORD));
  return ids;
}

// NT family: the first process in the list whose parent is `self`. One that cannot be
// opened or queried is passed over.
DWORD ChildFromProcessList(DWORD self) {
  for (DWORD id : ProcessIds()) {
    HANDLE process = OpenProcess(kQueryAndRead, FALSE, id);
    if (!process) continue;
    PROCESS_BASIC_INFORMATION info{};
    ULONG length = 0;
    bool found =
        NtQueryInformationProcess(process, ProcessBasicInformation, &info, sizeof info, &length) == STATUS_SUCCESS &&
        info.InheritedFromUniqueProcessId == self;
    CloseHandle(process);
    if (found) return info.UniqueProcessId;
  }
  return 0;
}

std::string CurrentDirectory() {
  DWORD n = GetCurrentDirectoryA(0, nullptr);
  std::string dir(n, '\0');
  n = n ? GetCurrentDirectoryA(n, dir.data()) : 0;
  dir.resize(n < dir.size() ? n : 0);
  return dir;
}

}  // namespace

void DoEvents() {
  MSG msg;
  bool pending = PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
  plat::ui::PumpPendingMessages();
  if (!pending) Sleep(1);
}

DWORD ExecCmd(const std::string& cmdline) {
  if (EndRequested()) return 0;  // a program that is ending starts nothing more
  STARTUPINFOA start{};
  start.cb = kStartupInfoSize;
  start.dwFlags = STARTF_USESHOWWINDOW;
  start.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION proc{};
  std::string text = cmdline;
  DWORD ret = CreateProcessA(nullptr, text.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                             &start, &proc);
  // A failing read leaves the status as it was: 0 when the process could not be created.
  // Once the program is to end, the child is asked to stop (a hidden console program leads a
  // process group of its own, to which Ctrl-Break goes), so that it cleans up after itself;
  // one that cannot be asked, or does not stop in time, is ended.
  DWORD stopAskedAt = 0;
  bool asked = false, ended = false;
  do {
    GetExitCodeProcess(proc.hProcess, &ret);
    if (ret == STILL_ACTIVE && EndRequested() && !ended) {
      if (!asked) {
        asked = true;
        stopAskedAt = GetTickCount();
        ended = !GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, proc.dwProcessId) &&
                TerminateProcess(proc.hProcess, kStoppedStatus);
      } else if (GetTickCount() - stopAskedAt > kStopGraceMs) {
        ended = TerminateProcess(proc.hProcess, kStoppedStatus) != FALSE;
      }
    }
    DoEvents();
  } while (ret == STILL_ACTIVE);
  CloseHandle(proc.hThread);
  CloseHandle(proc.hProcess);
  return ret;
}

void ShellExecAndWait(const std::string& sFilename, bool bWaitToEnd, HWND oForm) {
  DWORD self = GetCurrentProcessId();
  std::string folder = CurrentDirectory();
  INT_PTR result = reinterpret_cast<INT_PTR>(
      ShellExecuteA(oForm, "open", sFilename.c_str(), nullptr, folder.empty() ? nullptr : folder.c_str(), SW_SHOW));
  if (result <= 32) {
    std::string text = "Unable to open this file: \n " + sFilename;
    MessageBoxA(oForm, text.c_str(), "Error Opening File", MB_ICONEXCLAMATION);
    return;
  }
  if (!bWaitToEnd) return;

  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = kVersionInfoSize;
  GetVersionExA(&version);
  if (version.dwMajorVersion < 4) {
    MessageBoxA(oForm,
                "You need to upgrade your version of windows to use the 'Wait for Process to End' feature of this "
                "function: 'ShellExecAndWait'.",
                "Sorry!", MB_ICONEXCLAMATION);
    return;
  }

  DWORD child = 0;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
    child = ChildFromSnapshot(self);
  else if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
    child = ChildFromProcessList(self);
  if (!child) return;

  // The player is the user's: a program that is ending stops waiting for it and leaves it.
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, child);
  DWORD status = 0;
  do {
    if (!GetExitCodeProcess(process, &status) || EndRequested()) break;
    DoEvents();
  } while (status == STILL_ACTIVE);
  CloseHandle(process);
}
