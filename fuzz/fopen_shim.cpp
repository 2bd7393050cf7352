// The few kernel functions the movie reader and the system's rules it uses call (streams, file
// handles, renames, a name comparison), mapped straight onto the host for the fuzz build, which
// is compiled with clang and libFuzzer apart from the platform. Paths here are host paths only;
// the real kernel (platform/kernel) also maps DOS paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "kernel/kernel.h"

namespace {

thread_local DWORD t_lastError = 0;

// A handle is its descriptor plus one, so that descriptor 0 is no null handle.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1); }
int FdOf(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h) - 1); }

}  // namespace

extern "C" {

DWORD WINAPI GetLastError() { return t_lastError; }
void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
  const int flags = disposition == CREATE_NEW ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW
                                              : (access == 0 ? O_PATH : O_RDONLY | O_NONBLOCK);
  const int fd = ::open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return HandleOf(fd);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
  struct stat st {};
  if (::fstat(FdOf(h), &st) != 0) return FALSE;
  *info = {};
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  info->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_ino) >> 32);
  info->nFileIndexLow = static_cast<DWORD>(st.st_ino);
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED) {
  const ssize_t n = ::write(FdOf(h), data, size);
  if (written) *written = n < 0 ? 0 : static_cast<DWORD>(n);
  return n == static_cast<ssize_t>(size) ? TRUE : FALSE;
}

// Durability means nothing to the fuzzer, and a sync per input would slow it a hundredfold.
BOOL WINAPI FlushFileBuffers(HANDLE) { return TRUE; }

BOOL WINAPI CloseHandle(HANDLE h) { return ::close(FdOf(h)) == 0 ? TRUE : FALSE; }

FILE* dos_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }
int _fseeki64(FILE* stream, long long offset, int origin) { return ::fseeko(stream, offset, origin); }
long long _ftelli64(FILE* stream) { return ::ftello(stream); }

BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD) { return std::rename(from, to) == 0 ? TRUE : FALSE; }

BOOL WINAPI DeleteFileA(LPCSTR path) { return std::remove(path) == 0 ? TRUE : FALSE; }

int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) { return ::strcasecmp(a, b); }

}  // extern "C"

namespace plat {
std::string HostPath(std::string_view path) { return std::string(path); }

// A new file beside `path`, made exclusively (the platform's also holds a lock on it and
// names it for a later run's sweep, which the fuzz build has no use for).
HANDLE CreateReplacementFile(const std::string& path, std::string* temporary) {
  std::string name = path + ".~fuzzXXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  *temporary = name;
  return HandleOf(fd);
}
}  // namespace plat
