// Helpers shared by the kernel's own files and by nothing else: the translation of host
// errors into Win32 codes, the folder of the running program, small text helpers, and the
// table of kernel handles (find searches, processes, threads, snapshots).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wintypes.h"

namespace plat::kernel {

// The Win32 code for an errno value. ENOENT becomes ERROR_PATH_NOT_FOUND when `hostPath`
// is given and its folder is missing, ERROR_FILE_NOT_FOUND otherwise.
DWORD Win32FromErrno(int err, const std::string& hostPath = {});
// SetLastError(Win32FromErrno(errno, hostPath)).
void SetLastErrorFromErrno(const std::string& hostPath = {});

// The running program's host path (/proc/self/exe) and its folder.
std::string ProgramPath();
std::string ProgramFolder();

// The host path of the system directory, <prefix>/drive_c/windows/system32.
std::string SystemFolder();

// The host path of a module's file (null: the program); empty for an unknown handle.
std::string ModulePath(HMODULE module);

// ASCII case folding, as the file system matching of Windows does for our names.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string LowerAscii(std::string_view s);

// The Windows convention for returning text in a caller's buffer: when it fits (with its
// NUL) it is copied and its length returned; otherwise the size needed, NUL included, and
// the buffer is left alone.
DWORD CopyOut(const std::string& text, char* buffer, DWORD size);

// FILETIME from a host time (seconds and nanoseconds since 1970).
FILETIME FileTimeFrom(int64_t seconds, int64_t nanoseconds);

// A kernel object behind a HANDLE. CloseHandle releases the table's reference; an object
// in use by another thread lives until that use ends.
class Object {
 public:
  virtual ~Object() = default;
};

HANDLE AddHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> FindHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> FindHandleOf(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(FindHandle(handle));
}
// Removes the handle; false when it was not open.
bool RemoveHandle(HANDLE handle);

}  // namespace plat::kernel
