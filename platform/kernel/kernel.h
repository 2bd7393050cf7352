// The kernel of the platform: DOS paths on the host, the prefix, files, modules, resources,
// command lines and processes. The system calls the Win32 names below; the rest of the
// platform also uses the small C++ section at the end (path mapping, the prefix).
//
// Every function that takes a path accepts a DOS path ("C:\clips\party.zmv", drive letters
// mapped through <prefix>/dosdevices), a relative path (against the current folder, either
// separator) or a host absolute path ("/home/me/a.zmv"). Opening an existing file tries the
// exact name, then a case-insensitive match of each component. Writing, replacing, renaming
// and deleting match the folders so, but take the last name as written (plat::HostPathToWrite):
// on this host "CLIP.avi" and "clip.avi" are two files, and a write never lands on the other
// one. Errors are reported through GetLastError with Win32 codes.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wintypes.h"

extern "C" {

// --- errors ---------------------------------------------------------------------------------
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);
// Codes the kernel reports beyond the common ones of wintypes.h.
inline constexpr LONG ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr LONG ERROR_NOT_SAME_DEVICE = 17;
inline constexpr LONG ERROR_WRITE_PROTECT = 19;
inline constexpr LONG ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr LONG ERROR_FILE_TOO_LARGE = 223;
inline constexpr LONG ERROR_DIRECTORY = 267;
inline constexpr LONG ERROR_DLL_INIT_FAILED = 1114;

// --- buffered streams -----------------------------------------------------------------------
// fopen for the system's paths; the stream is a plain host FILE*, so fread/fwrite/fseek/ftell
// and fclose apply to it directly. fseek and ftell on it use 64-bit offsets (the host's).
// It opens as plat::OpenHostFile does, so it never waits: a mode that reads takes only a
// regular file, a write-only mode a character device too; anything else gives null with
// ERROR_ACCESS_DENIED. The stream is not inherited by child processes.
FILE* dos_fopen(const char* path, const char* mode);
// The C runtime's seek and tell with 64-bit offsets on any stream: -1 from _ftelli64 and
// non-zero from _fseeki64 on a failure, as fseek and ftell answer.
int _fseeki64(FILE* stream, long long offset, int origin);
long long _ftelli64(FILE* stream);

// --- files ------------------------------------------------------------------------------------
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// A symbolic link itself (what the attributes of the name say besides those of its target).
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
BOOL WINAPI GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);
// Copies a file; replaces an existing destination unless bFailIfExists. The copy is written
// beside the destination and renamed over it, so a failed copy never leaves half a file.
// Only a regular file is copied, and only a file or a symlink is replaced: a folder, device,
// fifo or socket on either side gives ERROR_ACCESS_DENIED.
BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
// Renames; fails with ERROR_ALREADY_EXISTS when the new name exists (Windows semantics).
BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;  // a move to another file system copies
// A device, fifo or socket is never moved nor replaced (ERROR_ACCESS_DENIED); nor is a folder
// replaced.
BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
// Creates one directory; ERROR_ALREADY_EXISTS when it exists, ERROR_PATH_NOT_FOUND when the
// parent is missing. Inside a folder that is sticky and writable by everyone (/tmp) the new
// folder is private to its user (mode 0700).
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName);
DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);  // DOS form
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// The absolute form of a path, by text alone (the file need not exist): a relative path is
// taken against the current folder, "." and ".." are folded, either slash separates. The
// answer is in DOS form, so a host path comes back as the drive path of the same file
// ("/home/me/a.zmv" -> "Z:\home\me\a.zmv"). *lpFilePart, when asked for, points at the last
// name in the buffer (null when the path ends in a backslash).
DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);
// Patterns use * and ? on the last component, matched case-insensitively; the names found
// are the host names. cFileName never holds a path. A symbolic link is reported with the
// attributes of what it names plus FILE_ATTRIBUTE_REPARSE_POINT (GetFileAttributesA too).
HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL WINAPI FindClose(HANDLE hFindFile);
// <prefix>/drive_c/windows/system32 in DOS form: "C:\windows\system32".
UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);

// --- file handles ---------------------------------------------------------------------------
// CreateFileA opens an existing file to look at it, or creates a new one:
//  - OPEN_EXISTING with no access (the file is looked up, never opened for reading, so a
//    fifo or device is safe to ask about) or GENERIC_READ (never waits for a fifo's writer).
//    A folder needs FILE_FLAG_BACKUP_SEMANTICS (ERROR_ACCESS_DENIED without it).
//  - CREATE_NEW with GENERIC_WRITE (and GENERIC_READ): a new file, created exclusively, so
//    nothing that has the name, a planted symlink included, is ever opened
//    (ERROR_FILE_EXISTS).
// FILE_FLAG_OPEN_REPARSE_POINT does not follow a symlink in the last component. Other
// dispositions and access rights: ERROR_NOT_SUPPORTED. The handle is closed with CloseHandle.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Closes file handles, and the process, thread, snapshot and search handles of process.h.
BOOL WINAPI CloseHandle(HANDLE hObject);

// Reads and writes at the handle's position. lpOverlapped must be null (no asynchronous I/O).
// A full disk is ERROR_DISK_FULL.
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped);
// Puts the file's data on the disk.
BOOL WINAPI FlushFileBuffers(HANDLE hFile);

// dwVolumeSerialNumber with nFileIndexHigh/Low name one file whatever path reached it (two
// spellings, a hard link and a symlink's target all compare equal).
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;
BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

// FILE_TYPE_DISK for files and folders, FILE_TYPE_CHAR for devices, FILE_TYPE_PIPE for fifos
// and sockets; FILE_TYPE_UNKNOWN (with ERROR_INVALID_HANDLE) for a handle that is no file.
inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;
inline constexpr DWORD FILE_TYPE_CHAR = 2;
inline constexpr DWORD FILE_TYPE_PIPE = 3;
DWORD WINAPI GetFileType(HANDLE hFile);

// --- console ---------------------------------------------------------------------------------
// Console control events, from the host's signals: SIGINT is CTRL_C_EVENT, SIGHUP
// CTRL_CLOSE_EVENT, SIGTERM CTRL_SHUTDOWN_EVENT. Handlers run on a thread of their own, the
// last added first, until one returns TRUE; none taking the event ends the process by its
// signal. After a close or shutdown handler returns, the process ends (exit status 128 + the
// signal), so such a handler finishes its work, or lets the main thread finish it, before it
// returns. A null handler with Add TRUE ignores Ctrl-C. The first call also makes a write to
// a closed pipe fail instead of ending the process (SIGPIPE ignored).
inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;
inline constexpr DWORD CTRL_LOGOFF_EVENT = 5;
inline constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;
using PHANDLER_ROUTINE = BOOL(WINAPI*)(DWORD CtrlType);
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);
// Sends CTRL_C_EVENT or CTRL_BREAK_EVENT to a process group, as SIGINT: the group of a
// process this one started with its window hidden (such a child leads a group of its own,
// whose id is its process id). Any other group, 0 (the caller's own) included, or another
// event: ERROR_INVALID_PARAMETER, and nothing is sent.
BOOL WINAPI GenerateConsoleCtrlEvent(DWORD dwCtrlEvent, DWORD dwProcessGroupId);

// The standard streams as file handles (the same handle on every call; GetFileType answers
// for them). GetConsoleMode succeeds only for a terminal, which is how a program asks whether
// its output is shown to a person rather than read by another program.
inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
HANDLE WINAPI GetStdHandle(DWORD nStdHandle);
BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode);

// --- strings ------------------------------------------------------------------------------
int WINAPI lstrlenA(LPCSTR lpString);
LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2);
int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);

// --- command line and environment ---------------------------------------------------------
// The exact command line this process was started with when CreateProcessA started it;
// otherwise the program's DOS path, quoted when it holds blanks, and its arguments, each
// quoted when it holds blanks or quotes (the Windows rules, so that splitting gives argv).
LPSTR WINAPI GetCommandLineA();
DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
// Sets a variable of this process's environment, which the children it starts afterwards
// inherit; a null value removes it. FALSE for an empty name or one holding '='. Call it while
// no other thread of the process reads the environment.
BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
void WINAPI Sleep(DWORD dwMilliseconds);
DWORD WINAPI GetTickCount();

// --- modules ---------------------------------------------------------------------------------
// A module handle is the module's load address. LoadLibraryA maps a module with dlopen (once
// per process; later calls count references) and calls its exported DllMain with
// DLL_PROCESS_ATTACH; FreeLibrary calls it with DLL_PROCESS_DETACH before the last unmap.
// A bare name ("advpack.dll"; ".dll" implied when it has no extension) is looked for in the
// program's own folder, then beside the platform library, then in the system directory.
// Errors: ERROR_MOD_NOT_FOUND (no such file, or a library it needs is missing),
// ERROR_BAD_EXE_FORMAT (the loader refuses the file), ERROR_DLL_INIT_FAILED (DllMain said
// no). GetProcAddress finds only the module's own exports (ERROR_PROC_NOT_FOUND otherwise).
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// The DOS path of a loaded module; null is the program itself.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// Null is the program itself.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);

// --- resources -------------------------------------------------------------------------------
// Resources are compiled from resource scripts into a blob in the module's ".movrin_rsrc"
// section (layout in kernel/resource_format.h) and read back from the module file, so they
// can be read from a module that is not loaded too.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
inline constexpr WORD RT_ICON_ID = 3;
inline constexpr WORD RT_DIALOG_ID = 5;
inline constexpr WORD RT_STRING_ID = 6;
inline constexpr WORD RT_GROUP_ICON_ID = 14;
inline constexpr WORD RT_VERSION_ID = 16;
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)
HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Copies string uID (cut to cchBufferMax - 1 bytes) and returns its length; 0 when absent.
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
inline constexpr DWORD VFT_APP = 1;
inline constexpr DWORD VFT_DLL = 2;
DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the (language, code page) word
// pairs, "\StringFileInfo\040904E4\FileVersion" a zero-terminated text.
BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

}  // extern "C"

// --- for the rest of the platform -------------------------------------------------------------
namespace plat {

// The prefix folder (host path), created on first use with registry.db, dosdevices/ (c: and
// z:) and drive_c/windows/system32/ holding the platform's programs and libraries under their
// Windows names. Safe when several processes create it at once.
std::string PrefixDir();
// True on the thread that is creating the prefix, while the built-in registrations run:
// they are the system's own set-up, which a read-only root (a user's missing rights) must
// not stop.
bool CreatingPrefix();
// For the registry, when its database cannot be read: under the lock of prefix creation,
// calls setAside (which moves the broken files out of the way) if stillBroken says it still is
// (another process may have repaired it meanwhile), then sets up the prefix's built-in
// registrations again. True when this call moved the files.
bool RepairPrefix(const std::function<bool()>& stillBroken, const std::function<bool()>& setAside);
// Why this process could not create or finish the prefix ("cannot create the prefix
// /x/movrin: Permission denied"); empty when the prefix is ready. A program shows it instead
// of failing later for reasons that would mislead (no drive, so no file of its own found).
std::string PrefixProblem();
// True when some process, this one included, has the file open: one of its descriptors
// (/proc/<pid>/fd) or its mappings leads to the same file, whatever the path. False for a
// file that does not exist. Processes the caller may not look into (other users') are passed
// over.
bool FileInUse(std::string_view path);
// True when the file or folder at `path` (a symbolic link itself, not what it names) belongs
// to the user this process runs as. False when it does not, or cannot be looked at.
bool OwnedByUser(std::string_view path);
// True when this process has no Windows command line of its own (a host shell or the desktop
// started it with separate arguments, so GetCommandLineA is rebuilt from them); `text` is
// then its arguments joined by single blanks, with no quotes added, so an argument holding a
// blank arrives as it was typed. False, and `text` untouched, when a parent's CreateProcessA
// passed the exact text.
bool TypedArguments(std::string& text);
// The folder holding the platform's own libraries and tools (host path).
std::string PlatformHome();
// Host path for a system path. Existing components are matched exactly, then
// case-insensitively; the rest are kept as given. Empty when a drive is not mapped.
std::string HostPath(std::string_view path);
// Host path for a file to write, replace, rename or delete: the folders are found as
// HostPath finds them, but the last name is the one written, never an existing file whose
// name differs from it in letter case; and a host path whose folder exists as written keeps
// its last name whole, a backslash in it included. So a write never lands on another file.
std::string HostPathToWrite(std::string_view path);
// DOS form of a host path: the drive whose folder is the longest prefix of it ("Z:\..." at
// worst). A path already in DOS form comes back with backslashes.
std::string DosPath(std::string_view hostPath);
// Opens a host path as open(2) does (O_CLOEXEC added) without ever waiting on it: the open
// itself is non-blocking (a fifo, a terminal), and O_NONBLOCK is cleared afterwards unless
// `flags` asked for it. Only a regular file opens for reading (or reading and writing); for
// writing alone a regular file or
// a character device (written in place: /dev/null). Anything else is refused, before it is
// opened or truncated where that can be told: -1 with ERROR_ACCESS_DENIED and errno EISDIR
// for a folder, EACCES for a fifo, socket or block device (and a device opened for reading).
int OpenHostFile(const std::string& hostPath, int flags, unsigned mode = 0666);
// A new empty file in the folder of `hostPath`, for writing beside it and renaming over it
// at the end: created with O_CREAT|O_EXCL|O_NOFOLLOW (so a planted name or symlink is never
// followed), read-write, under an unpredictable short name (".~" + 10 characters + ".tmp")
// that fits wherever the destination's name fits. fd is -1 (last error and errno set) when
// nothing could be created; the caller closes fd and removes or renames the path. The file
// is locked (flock) while fd is open; before creating it, the temporaries that runs killed
// meanwhile left in the folder (ours by their name, the user's, unlocked, half a minute old)
// are removed, and nothing else.
struct TemporaryFile {
  int fd = -1;
  std::string path;
};
TemporaryFile CreateTemporaryBeside(const std::string& hostPath, unsigned mode = 0666);
// The same for the system's code, which writes through handles: a new file beside the file
// `path` (DOS or host) is to replace, created as CreateTemporaryBeside creates it, so that a
// run killed while writing it leaves a temporary a later run removes. Returns a handle for
// WriteFile, FlushFileBuffers and CloseHandle (the lock is held until then) and the
// temporary's path in *temporary for MoveFileExA or DeleteFileA; INVALID_HANDLE_VALUE with
// the last error set when none can be made. (The Windows build makes one of the same name
// pattern with CreateFileA.)
HANDLE CreateReplacementFile(const std::string& path, std::string* temporary);
// Gives the new file open at `fd`, which is to replace the file at `replacedHostPath`, that
// file's permissions and owner (an owner or group this user may not give is left its own,
// without the set-id bit that would run the file as it); nothing when no file is there.
// Every path that replaces a user's file calls it before the rename.
void TakeModeAndOwner(int fd, const std::string& replacedHostPath);
// Puts the entries of the folder holding `hostPath` on the disk: after a rename into it, the
// new name survives a power cut. Together with an fsync of the data before the rename, a
// replaced file is then either the old one or the whole new one.
void SyncFolderOf(const std::string& hostPath);
// Reads a whole regular file (opened as OpenHostFile opens it for reading) into `bytes`.
// False with the last error set when it cannot be opened or read, or when it holds more
// than `limit` bytes (ERROR_FILE_TOO_LARGE; a file growing while it is read counts too).
bool ReadHostFile(const std::string& hostPath, size_t limit, std::string& bytes);
// Whether a rename may put a file in the place of `hostPath`: true when nothing is there, or
// a regular file or a symlink (the link is replaced, not what it names); never a folder,
// device, fifo or socket.
bool MayReplaceHostFile(const std::string& hostPath);
// The host loader's message for this thread's last LoadLibraryA that failed, so tools can
// say why ("libfoo.so: cannot open shared object file").
std::string ModuleLoadError();

// The Windows rules for command lines (those of the C runtime's argument parser): the
// program's name is read up to a blank or between quotes without escapes; every later
// argument honours quotes and backslashes before quotes.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);
// One argument in the form SplitCommandLine reads back unchanged: as it is when it holds no
// blank, tab or quote (and is not empty), otherwise quoted with its quotes and the
// backslashes before them escaped.
std::string QuoteArgument(std::string_view argument);

}  // namespace plat
