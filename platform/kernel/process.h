// Processes: starting programs (CreateProcessA, WinExec), waiting for them and reading
// their exit codes, the lists of running processes (EnumProcesses, the tool-help snapshot,
// NtQueryInformationProcess) and the version of the system. All lists come from /proc.
//
// A command line is split by the Windows rules (plat::SplitCommandLine) and the program is
// started directly with posix_spawn, never through a shell, so no text in it can become a
// command. The child sees the exact command text through GetCommandLineA.
#pragma once

#include "wintypes.h"

using NTSTATUS = LONG;

inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x1;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001F0FFF;
inline constexpr DWORD TH32CS_SNAPPROCESS = 0x2;
inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr LONG ERROR_BAD_LENGTH = 24;
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003u);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004u);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);

// The fields read are dwFlags and wShowWindow; cb is not checked (the 32-bit layout's 68
// bytes cannot be this host's, whose pointers are wider). With STARTF_USESHOWWINDOW and
// SW_HIDE the child gets /dev/null as standard input and a process group of its own, which
// the keys of the parent's terminal never reach (the console window it would have shown was
// its own); its standard output and error go to /dev/null, as a hidden console's do.
// Otherwise it inherits the standard streams of its parent.
struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;  // 148
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
static_assert(sizeof(OSVERSIONINFOA) == 148);

// The 32-bit layout, 296 bytes: th32DefaultHeapID is a DWORD here.
struct PROCESSENTRY32 {
  DWORD dwSize;  // 296, set by the caller
  DWORD cntUsage;
  DWORD th32ProcessID;
  DWORD th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32 = PROCESSENTRY32*;
static_assert(sizeof(PROCESSENTRY32) == 296);

// The 32-bit layout of the record, 24 bytes, which is what callers pass: every field is 32
// bits wide, PebBaseAddress included (it is always 0 here).
struct PROCESS_BASIC_INFORMATION {
  NTSTATUS ExitStatus;
  DWORD PebBaseAddress;
  DWORD AffinityMask;
  LONG BasePriority;
  DWORD UniqueProcessId;
  DWORD InheritedFromUniqueProcessId;
};
static_assert(sizeof(PROCESS_BASIC_INFORMATION) == 24);
enum PROCESSINFOCLASS { ProcessBasicInformation = 0 };

// What a process has read and written through its file, pipe and socket calls, in calls and
// bytes (the host counts these in /proc/<pid>/io: syscr, syscw, rchar, wchar). The "other"
// counts stay 0. Memory-mapped files are not counted, as on Windows.
struct IO_COUNTERS {
  ULONGLONG ReadOperationCount;
  ULONGLONG WriteOperationCount;
  ULONGLONG OtherOperationCount;
  ULONGLONG ReadTransferCount;
  ULONGLONG WriteTransferCount;
  ULONGLONG OtherTransferCount;
};
using PIO_COUNTERS = IO_COUNTERS*;

extern "C" {

// The program is lpApplicationName when given (no search, no extension implied), else the
// first token of lpCommandLine: a quoted token is taken whole; an unquoted one holding
// blanks is tried prefix by prefix ("C:\Program Files\x.exe a" tries "C:\Program" first).
// A name without a folder is searched in the calling program's folder, the current folder,
// the system directory, then PATH; names match without case and ".exe" is implied when the
// name has none and the bare name is absent. Errors: ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_BAD_EXE_FORMAT, ERROR_ACCESS_DENIED, ERROR_DIRECTORY (a
// current directory that is no folder). lpEnvironment, when given, is a block of
// "NAME=value\0" strings ending in an empty one. Creation flags other than the priority
// classes have no effect.
BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                           LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);
// STILL_ACTIVE while the process runs, then its exit status (128 + the signal for a process
// a signal ended, the code given to TerminateProcess for one it ended). For a process this
// one did not start, STILL_ACTIVE while it exists, then 0.
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// Closes process, thread, snapshot, search and file handles.
BOOL WINAPI CloseHandle(HANDLE hObject);
DWORD WINAPI GetCurrentProcessId();
// Process and thread handles; WAIT_OBJECT_0 once the process has ended, WAIT_TIMEOUT.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode);
// From <prefix>/version, "major minor build platformId [service pack text]"; without it (or
// when it is no regular file) NT 5.1 build 2600. dwOSVersionInfoSize must be 148.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
// 33 when the program started; below 32 when not: 0 (out of resources), 2 (file not
// found), 3 (path not found), 11 (not a program), 5 (access denied).
UINT WINAPI WinExec(LPCSTR lpCmdLine, UINT uCmdShow);
// Fills the identifiers of the running processes; *lpcbNeeded is the bytes written, never
// more than cb, so a full buffer means "try a bigger one".
BOOL WINAPI EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded);
HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL WINAPI Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
BOOL WINAPI Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
// The counters of a running process, by a process handle (this process: a handle of its own
// id). FALSE with ERROR_INVALID_HANDLE for a handle that is no process, ERROR_INVALID_PARAMETER
// for a null record, ERROR_ACCESS_DENIED once the process has ended (its counts are gone) or
// when the host will not tell.
BOOL WINAPI GetProcessIoCounters(HANDLE hProcess, PIO_COUNTERS lpIoCounters);
// ProcessBasicInformation into the 24-byte record; ReturnLength receives 24.
NTSTATUS WINAPI NtQueryInformationProcess(HANDLE ProcessHandle, PROCESSINFOCLASS ProcessInformationClass,
                                          PVOID ProcessInformation, ULONG ProcessInformationLength,
                                          PULONG ReturnLength);

}  // extern "C"
