// Handles on files: CreateFileA for looking at a file (its identity, its kind) without reading
// it, GetFileInformationByHandle and GetFileType. The system uses them to tell whether two
// paths name one file, and whether a path is a disk file at all, before it touches either.
//
// CreateReplacementFile gives the system's code a handle on a temporary beside a file it is
// about to replace, made as the kernel's own temporaries are (so a killed run's is cleared).
//
// Opening never blocks: a fifo is opened with O_NONBLOCK (and, with no access asked for, not
// opened for reading at all), so no writer is waited for. The handle is a kernel handle that
// CloseHandle releases.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "internal.h"
#include "kernel/kernel.h"

namespace {

using plat::kernel::SetLastErrorFromErrno;

class FileObject : public plat::kernel::Object {
 public:
  explicit FileObject(int fd) : m_fd(fd) {}
  ~FileObject() override { ::close(m_fd); }
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

std::shared_ptr<FileObject> FileOf(HANDLE handle) {
  auto file = plat::kernel::FindHandleOf<FileObject>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                          LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (!lpFileName || hTemplateFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool create = dwCreationDisposition == CREATE_NEW;
  if (create ? (dwDesiredAccess & GENERIC_WRITE) == 0 || (dwDesiredAccess & ~(GENERIC_READ | GENERIC_WRITE)) != 0
             : dwCreationDisposition != OPEN_EXISTING || (dwDesiredAccess & ~GENERIC_READ) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  if (!*lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::string host = create ? plat::HostPathToWrite(lpFileName) : plat::HostPath(lpFileName);
  if (host.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Without read access nothing is read, so the file is only looked up (O_PATH): a fifo,
  // a socket or a device is never opened. With read access, O_NONBLOCK keeps a fifo without
  // a writer from holding the caller; the flag is cleared again for what follows.
  int flags = O_CLOEXEC | O_NOCTTY;
  if (create)
    flags |= O_CREAT | O_EXCL | O_NOFOLLOW | ((dwDesiredAccess & GENERIC_READ) ? O_RDWR : O_WRONLY);
  else
    flags |= dwDesiredAccess == 0 ? O_PATH : (O_RDONLY | O_NONBLOCK);
  if (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;
  int fd = ::open(host.c_str(), flags, 0666);
  if (fd < 0) {
    if (errno == ENXIO) errno = EACCES;  // a socket cannot be opened for reading
    if (errno == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    SetLastErrorFromErrno(host);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    SetLastErrorFromErrno(host);
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  // Windows opens a folder only for backup semantics.
  if (S_ISDIR(st.st_mode) && !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (!create && dwDesiredAccess != 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  SetLastError(ERROR_SUCCESS);
  return plat::kernel::AddHandle(std::make_shared<FileObject>(fd));
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto file = FileOf(hFile);
  if (!file) return FALSE;
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (;;) {
    const ssize_t n = ::read(file->fd(), lpBuffer, nNumberOfBytesToRead);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastErrorFromErrno();
      return FALSE;
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(n);
    return TRUE;
  }
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto file = FileOf(hFile);
  if (!file) return FALSE;
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* data = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToWrite) {
    const ssize_t n = ::write(file->fd(), data + done, nNumberOfBytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      SetLastErrorFromErrno();
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  auto file = FileOf(hFile);
  if (!file) return FALSE;
  if (::fsync(file->fd()) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  auto file = FileOf(hFile);
  if (!file) return FALSE;
  if (!lpFileInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  BY_HANDLE_FILE_INFORMATION& info = *lpFileInformation;
  info = {};
  info.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if ((st.st_mode & 0222) == 0) info.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  using plat::kernel::FileTimeFrom;
  info.ftCreationTime = FileTimeFrom(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  info.ftLastAccessTime = FileTimeFrom(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  info.ftLastWriteTime = FileTimeFrom(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  // The volume serial is the device number folded to 32 bits, the index the inode: together
  // they name one file, whatever path reached it.
  const uint64_t dev = static_cast<uint64_t>(st.st_dev);
  info.dwVolumeSerialNumber = static_cast<DWORD>(dev ^ (dev >> 32));
  const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info.nFileSizeLow = static_cast<DWORD>(size);
  info.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  const uint64_t index = static_cast<uint64_t>(st.st_ino);
  info.nFileIndexHigh = static_cast<DWORD>(index >> 32);
  info.nFileIndexLow = static_cast<DWORD>(index);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetFileType(HANDLE hFile) {
  auto file = FileOf(hFile);
  if (!file) return FILE_TYPE_UNKNOWN;
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) {
    SetLastErrorFromErrno();
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
  const int fd = nStdHandle == STD_INPUT_HANDLE    ? 0
                 : nStdHandle == STD_OUTPUT_HANDLE ? 1
                 : nStdHandle == STD_ERROR_HANDLE  ? 2
                                                   : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // One handle per stream for the life of the process, on a duplicate of the stream, so a
  // CloseHandle on it never closes the stream itself.
  static HANDLE handles[3] = {};
  static std::once_flag once[3];
  std::call_once(once[fd], [fd] {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) handles[fd] = plat::kernel::AddHandle(std::make_shared<FileObject>(copy));
  });
  if (!handles[fd]) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  return handles[fd];
}

BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
  auto file = FileOf(hConsoleHandle);
  if (!file) return FALSE;
  if (!::isatty(file->fd())) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpMode) *lpMode = 0x0001 | 0x0002;  // processed output, wrap at the end of a line
  return TRUE;
}

}  // extern "C"

namespace plat {

HANDLE CreateReplacementFile(const std::string& path, std::string* temporary) {
  const std::string host = path.empty() ? std::string() : HostPathToWrite(path);
  if (host.empty() || !temporary) {
    SetLastError(host.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  TemporaryFile file = CreateTemporaryBeside(host, 0666);
  if (file.fd < 0) return INVALID_HANDLE_VALUE;
  *temporary = file.path;
  SetLastError(ERROR_SUCCESS);
  return kernel::AddHandle(std::make_shared<FileObject>(file.fd));
}

}  // namespace plat
