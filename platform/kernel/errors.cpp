// The thread's last error (GetLastError/SetLastError) and the translation of host errno
// values into the Win32 codes the system's code tests for.
#include <sys/stat.h>

#include <cerrno>

#include "internal.h"
#include "kernel/kernel.h"

namespace {
// Holds the last Win32 error separately for each thread, so a failure in one never overwrites the
// code another is about to read. Callers set it directly, or from errno through a translation that
// may look at the file system. It stays until the next set; reading does not clear it.
thread_local DWORD t_lastError = 0;
}

extern "C" DWORD WINAPI GetLastError() { return t_lastError; }

extern "C" void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

namespace plat::kernel {

DWORD Win32FromErrno(int err, const std::string& hostPath) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    // ENOENT does not tell a missing file from a missing folder, so the parent is checked: for
    // /a/b/c.txt, the file is reported missing if /a/b is a folder, otherwise the path.
    case ENOENT: {
      if (hostPath.empty()) return ERROR_FILE_NOT_FOUND;
      auto slash = hostPath.find_last_of('/');
      if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
      std::string folder = slash == 0 ? "/" : hostPath.substr(0, slash);
      struct stat st;
      if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
      return ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ELOOP: return ERROR_BAD_PATHNAME;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EIO: return ERROR_WRITE_FAULT;
    default: return ERROR_INVALID_FUNCTION;
  }
}

void SetLastErrorFromErrno(const std::string& hostPath) {
  // Saved first because the stat in Win32FromErrno can overwrite errno, and put back so the caller
  // can still test it.
  int err = errno;
  SetLastError(Win32FromErrno(err, hostPath));
  errno = err;
}

}  // namespace plat::kernel
