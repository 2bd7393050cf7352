// The Windows build's deliverables against the oldest Windows they claim to run on, Windows
// Vista (cmake/windows.cmake): each PE header states 6.0 as its OS and subsystem version, and
// every function each file imports, read from its import table with MinGW's objdump, is one
// that Vista's system libraries export. The list below says for every entry since which
// Windows its library has it, so a new import fails here with its name instead of on a
// user's older Windows with the loader's "entry point not found".
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "outside_readers.h"
#include "testsupport.h"

namespace {

using testing_support::RunResult;

const std::vector<std::string> kDeliverables = {"tsvoksrc.ax", "movrin.exe", "Movrin GUI.exe", "vokinst.exe"};

struct Since {
  const char* windows;  // the first Windows whose library exports them
  std::vector<const char*> functions;
};

// What each library offers the programs, by the Windows that introduced it (library names in
// upper case, as the loader compares them without case). "NT 3.1" is the first Win32.
const std::map<std::string, std::vector<Since>> kAllowed = {
    {"KERNEL32.DLL",
     {
         {"NT 3.1",
          {"CloseHandle",
           "CopyFileA",
           "CreateDirectoryA",
           "CreateEventA",
           "CreateFileA",
           "CreateProcessA",
           "CreateSemaphoreA",
           "DeleteCriticalSection",
           "DeleteFileA",
           "DuplicateHandle",
           "EnterCriticalSection",
           "FindClose",
           "FindFirstFileA",
           "FindNextFileA",
           "FindResourceA",
           "FlushFileBuffers",
           "FormatMessageA",
           "FreeLibrary",
           "GenerateConsoleCtrlEvent",
           "GetCommandLineA",
           "GetConsoleMode",
           "GetCurrentDirectoryA",
           "GetCurrentProcess",
           "GetCurrentProcessId",
           "GetCurrentThread",
           "GetCurrentThreadId",
           "GetEnvironmentVariableA",
           "GetExitCodeProcess",
           "GetFileAttributesA",
           "GetFileInformationByHandle",
           "GetFileType",
           "GetFullPathNameA",
           "GetLastError",
           "GetModuleFileNameA",
           "GetModuleHandleA",
           "GetModuleHandleW",
           "GetProcAddress",
           "GetProcessAffinityMask",
           "GetStartupInfoA",
           "GetStdHandle",
           "GetSystemDirectoryA",
           "GetSystemTimeAsFileTime",
           "GetTempPathA",
           "GetThreadContext",
           "GetThreadPriority",
           "GetTickCount",
           "GetVersionExA",
           "InitializeCriticalSection",
           "LeaveCriticalSection",
           "LoadLibraryA",
           "LoadLibraryW",
           "LoadResource",
           "LocalFree",
           "LockResource",
           "MoveFileA",
           "MoveFileExA",
           "MulDiv",
           "MultiByteToWideChar",
           "OpenProcess",
           "OutputDebugStringA",
           "RaiseException",
           "ReleaseSemaphore",
           "RemoveDirectoryA",
           "ResetEvent",
           "ResumeThread",
           "SetConsoleCtrlHandler",
           "SetEnvironmentVariableA",
           "SetEvent",
           "SetLastError",
           "SetProcessAffinityMask",
           "SetThreadContext",
           "SetThreadPriority",
           "SetUnhandledExceptionFilter",
           "SizeofResource",
           "Sleep",
           "SuspendThread",
           "TerminateProcess",
           "TlsAlloc",
           "TlsGetValue",
           "TlsSetValue",
           "VirtualProtect",
           "VirtualQuery",
           "WaitForMultipleObjects",
           "WaitForSingleObject",
           "WideCharToMultiByte",
           "WinExec",
           "WriteFile",
           "lstrcatA",
           "lstrcmpiA",
           "lstrcpyA",
           "lstrlenA"}},
         {"NT 3.51", {"GetHandleInformation"}},
         {"NT 4.0", {"GetFileAttributesExA", "IsDebuggerPresent", "TryEnterCriticalSection"}},
         {"2000",
          {"CreateToolhelp32Snapshot", "GetProcessIoCounters", "IsDBCSLeadByteEx", "Process32First", "Process32Next"}},
         {"XP", {"AddVectoredExceptionHandler", "GetModuleHandleExA", "RemoveVectoredExceptionHandler"}},
         // The statically linked thread library (winpthreads) calls it.
         {"Vista", {"GetTickCount64"}},
     }},
    {"ADVAPI32.DLL",
     {
         {"NT 3.1",
          {"RegCloseKey", "RegCreateKeyA", "RegCreateKeyExA", "RegFlushKey", "RegOpenKeyExA", "RegQueryValueExA",
           "RegSetValueExA",
           // The front-end's clean-up asks who owns a staging folder.
           "EqualSid", "GetFileSecurityA", "GetSecurityDescriptorOwner", "GetTokenInformation", "OpenProcessToken"}},
         // The filter's unregistration removes its class keys with it.
         {"Vista", {"RegDeleteTreeA"}},
     }},
    {"USER32.DLL",
     {
         {"NT 3.1", {"AdjustWindowRectEx", "BeginPaint",      "CallWindowProcA", "CreateDialogParamA",
                     "CreateIconIndirect", "CreateWindowExA", "DefWindowProcA",  "DestroyWindow",
                     "DispatchMessageA",   "EnableWindow",    "EndPaint",        "EnumChildWindows",
                     "FillRect",           "GetClassNameA",   "GetClientRect",   "GetDialogBaseUnits",
                     "GetDlgCtrlID",       "GetDlgItemTextA", "GetMessageA",     "GetParent",
                     "GetWindowLongA",     "GetWindowRect",   "GetWindowTextA",  "GetWindowTextLengthA",
                     "InvalidateRect",     "IsWindow",        "IsWindowEnabled", "IsWindowVisible",
                     "KillTimer",          "LoadCursorA",     "LoadStringA",     "MapDialogRect",
                     "MessageBoxA",        "MoveWindow",      "PeekMessageA",    "PostMessageA",
                     "RegisterClassA",     "ScreenToClient",  "SendMessageA",    "SetCursor",
                     "SetFocus",           "SetTimer",        "SetWindowLongA",  "SetWindowPos",
                     "SetWindowTextA",     "ShowWindow",      "TranslateMessage"}},
         {"NT 4.0", {"GetSysColorBrush"}},
         {"2000", {"GetAncestor"}},
     }},
    {"GDI32.DLL",
     {
         {"NT 3.1",
          {"CreateBitmap", "CreateCompatibleDC", "CreateFontA", "CreateSolidBrush", "DeleteDC", "DeleteObject",
           "GetStockObject", "GetTextExtentPoint32A", "SelectObject", "SetBkColor", "SetBkMode", "SetStretchBltMode",
           "SetTextColor", "StretchDIBits"}},
     }},
    {"COMDLG32.DLL", {{"NT 3.1", {"CommDlgExtendedError", "GetOpenFileNameA", "GetSaveFileNameA"}}}},
    {"SHELL32.DLL", {{"NT 3.1", {"ShellExecuteA"}}, {"NT 4.0", {"SHChangeNotify"}}}},
    {"OLE32.DLL",
     {{"NT 3.5",
       {"CoCreateInstance", "CoInitialize", "CoTaskMemAlloc", "CoTaskMemFree", "CoUninitialize", "StringFromGUID2"}}}},
    {"NTDLL.DLL", {{"2000", {"NtQueryInformationProcess"}}}},
    // psapi.dll's own EnumProcesses (PSAPI_VERSION 1), not Windows 7's K32EnumProcesses.
    {"PSAPI.DLL", {{"NT 4.0", {"EnumProcesses"}}}},
    // The system's C runtime, whose functions here all were in it by Windows 2000.
    {"MSVCRT.DLL", {{"2000", {"__getmainargs", "__initenv",      "__mb_cur_max",   "__p__acmdln",
                              "__p__commode",  "__p__fmode",     "__set_app_type", "__setusermatherr",
                              "_amsg_exit",    "_beginthreadex", "_cexit",         "_close",
                              "_endthreadex",  "_errno",         "_filelengthi64", "_fileno",
                              "_initterm",     "_iob",           "_lock",          "_onexit",
                              "_read",         "_setjmp3",       "_strdup",        "_stricmp",
                              "_ultoa",        "_unlock",        "abort",          "atoi",
                              "calloc",        "exit",           "fclose",         "fflush",
                              "fgetpos",       "fopen",          "fprintf",        "fputc",
                              "fputs",         "fread",          "free",           "fseek",
                              "fsetpos",       "ftell",          "setvbuf",        "fwrite",
                              "getc",          "islower",        "isspace",        "isupper",
                              "isxdigit",      "localeconv",     "longjmp",        "malloc",
                              "memchr",        "memcmp",         "memcpy",         "memmove",
                              "memset",        "printf",         "realloc",        "setlocale",
                              "signal",        "strchr",         "strcmp",         "strerror",
                              "strlen",        "strncmp",        "strtol",         "strtoul",
                              "tolower",       "ungetc",         "vfprintf",       "wcscmp",
                              "wcslen",        "wcsncpy"}}}},
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// `objdump -p` of a file, or a failure naming why.
std::string Dump(const std::string& file) {
  const std::string objdump = plat::riffwalk::FindProgram("i686-w64-mingw32-objdump");
  if (objdump.empty()) ADD_FAILURE() << "MinGW's binutils are missing (scripts/deps.sh installs them)";
  const RunResult r = testing_support::Run({objdump, "-p", file});
  EXPECT_EQ(r.status, 0) << file << ": " << r.err
                         << " (the Windows build: cmake -S . -B build-win -G Ninja "
                            "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake && cmake --build build-win)";
  return r.out;
}

// The import tables as objdump prints them: "\tDLL Name: X", a heading line, then one line per
// function ("\t<vma>\t <hint>  <name>"), up to a blank line. Library -> functions.
std::map<std::string, std::vector<std::string>> Imports(const std::string& dump) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in(dump);
  std::string line, dll;
  while (std::getline(in, line)) {
    if (line.rfind("\tDLL Name: ", 0) == 0) {
      dll = Upper(line.substr(11));
      out[dll];
      std::getline(in, line);  // "\tvma:  Hint/Ord Member-Name Bound-To"
      continue;
    }
    if (line.empty()) {
      dll.clear();
      continue;
    }
    if (dll.empty()) continue;
    std::istringstream fields(line);
    std::string vma, hint, name;
    fields >> vma >> hint >> name;
    // An import by ordinal has no name ("\t80000005\t    5  <none>"); a line of another
    // shape is kept whole, so either fails the list with what it says.
    out[dll].push_back(name == "<none>" ? "ordinal " + hint : name.empty() ? line : name);
  }
  return out;
}

TEST(WindowsBuild, HeadersStateWindowsVistaAsTheOldestVersion) {
  for (const std::string& file : kDeliverables) {
    SCOPED_TRACE(file);
    const std::string dump = Dump(std::string(MOVRIN_WINDOWS_BIN) + "/" + file);
    for (const char* field : {"MajorOSystemVersion\t6\n", "MinorOSystemVersion\t0\n", "MajorSubsystemVersion\t6\n",
                              "MinorSubsystemVersion\t0\n"})
      EXPECT_NE(dump.find(field), std::string::npos) << field;
  }
}

// What in an `objdump -p` text lies outside the list: a library not on it, a function its
// library's entry lacks (an import by ordinal included), a library read with no function.
std::vector<std::string> Outside(const std::string& dump) {
  std::vector<std::string> problems;
  const auto imports = Imports(dump);
  if (imports.empty()) problems.push_back("no import table read");
  for (const auto& [dll, functions] : imports) {
    const auto allowed = kAllowed.find(dll);
    if (allowed == kAllowed.end()) {
      problems.push_back("imports from " + dll + ", which is not on the list");
      continue;
    }
    // A library whose functions were not read would pass unseen.
    if (functions.empty()) problems.push_back(dll + ": no function read");
    std::set<std::string> names;
    for (const Since& s : allowed->second) names.insert(s.functions.begin(), s.functions.end());
    for (const std::string& f : functions)
      if (!names.count(f)) problems.push_back(dll + "!" + f + " is not on the list of what Windows Vista has");
  }
  return problems;
}

TEST(WindowsBuild, EveryImportIsOneWindowsVistaHas) {
  for (const std::string& file : kDeliverables) {
    SCOPED_TRACE(file);
    for (const std::string& problem : Outside(Dump(std::string(MOVRIN_WINDOWS_BIN) + "/" + file)))
      ADD_FAILURE() << problem;
  }
}

// The check itself, on import tables as MinGW's objdump prints them: what MinGW's default
// Windows version made of the wizard's process list (Windows 7's kernel32 entry), a library
// of a newer Windows, an import by ordinal and a library without a function read are each
// told; a table of listed functions passes.
TEST(WindowsBuild, TheImportCheckTellsWhatVistaLacks) {
  const std::string head =
      "The Import Tables (interpreted .idata section contents)\n"
      " vma:            Hint    Time      Forward  DLL       First\n"
      "                 Table   Stamp     Chain    Name      Thunk\n"
      " 00007000\t00007050 00000000 00000000 00007500 0000711c\n\n";
  auto table = [](const std::string& dll, const std::vector<std::string>& lines) {
    std::string t = "\tDLL Name: " + dll + "\n\tvma:  Hint/Ord Member-Name Bound-To\n";
    for (const std::string& l : lines) t += "\t" + l + "\n";
    return t + "\n";
  };
  struct Case {
    const char* name;
    std::string dump;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"listed functions",
       head + table("KERNEL32.dll", {"71e8\t  277  DeleteCriticalSection", "7200\t 1523  WinExec"}) +
           table("PSAPI.DLL", {"7390\t    1  EnumProcesses"}),
       {}},
      {"Windows 7's K32EnumProcesses",
       head + table("KERNEL32.dll", {"71e8\t  277  DeleteCriticalSection", "7200\t  912  K32EnumProcesses"}),
       {"KERNEL32.DLL!K32EnumProcesses is not on the list of what Windows Vista has"}},
      {"a library not on the list",
       head + table("api-ms-win-core-synch-l1-2-0.dll", {"7400\t    5  WaitOnAddress"}),
       {"imports from API-MS-WIN-CORE-SYNCH-L1-2-0.DLL, which is not on the list"}},
      {"an import by ordinal",
       head + table("OLE32.dll", {"80000012\t   18  <none>"}),
       {"OLE32.DLL!ordinal 18 is not on the list of what Windows Vista has"}},
      {"a library without a function read", head + table("USER32.dll", {}), {"USER32.DLL: no function read"}},
      {"no import table", "There is no import table\n", {"no import table read"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Outside(c.dump), c.problems) << c.name;
}

}  // namespace
