// File system operations with Win32 semantics: buffered streams on the system's paths,
// attributes, copying, renaming, deleting, folders, the current and temporary folders and
// searches by pattern. Every path goes through plat::HostPath; errors are Win32 codes in
// GetLastError. A copy is written beside its destination and renamed over it, so no caller
// ever sees half a file under the destination's name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"
#include "kernel/kernel.h"

namespace {

using plat::kernel::SetLastErrorFromErrno;

// Resolves a caller's path; sets the error and gives "" for null, empty or unmapped paths.
// `toWrite`: the path of a file written, replaced, renamed or deleted (its last name exact).
std::string Host(LPCSTR path, bool toWrite = false) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  if (!*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  std::string host = toWrite ? plat::HostPathToWrite(path) : plat::HostPath(path);
  if (host.empty()) SetLastError(ERROR_PATH_NOT_FOUND);
  return host;
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// `st` describes what the name leads to, `link` the name itself (lstat).
DWORD AttributesOf(const std::string& host, const struct stat& st, const struct stat& link) {
  DWORD a = 0;
  if (S_ISLNK(link.st_mode)) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (IsReadOnly(st)) a |= FILE_ATTRIBUTE_READONLY;
  auto slash = host.find_last_of('/');
  std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  if (!S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_ARCHIVE;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

void FillTimes(const struct stat& st, FILETIME& created, FILETIME& accessed, FILETIME& written) {
  using plat::kernel::FileTimeFrom;
  written = FileTimeFrom(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  accessed = FileTimeFrom(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  created = FileTimeFrom(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);  // the host keeps no birth time here
}

// rename(2) that refuses to replace an existing name (atomically where the file system can).
int RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  long r = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* RENAME_NOREPLACE */);
  if (r == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // Fallback for a file system without the flag: link fails when the name exists.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

std::string FolderOf(const std::string& host) {
  auto slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies `from` into a temporary file beside `to` and renames it into place. Sets the last
// error and leaves `to` as it was on any failure.
bool CopyHostFile(const std::string& from, const std::string& to, bool failIfExists) {
  int in = plat::OpenHostFile(from, O_RDONLY);  // a regular file only: a fifo never ends
  if (in < 0) return false;
  struct stat src;
  if (::fstat(in, &src) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    ::close(in);
    return false;
  }
  struct stat dst;
  if (::lstat(to.c_str(), &dst) == 0) {
    // A symlink in the way is replaced itself; what it names only matters when it is the source.
    const bool named = ::stat(to.c_str(), &dst) == 0;
    DWORD err = 0;
    if (failIfExists)
      err = ERROR_FILE_EXISTS;
    else if (!plat::MayReplaceHostFile(to) || (named && S_ISREG(dst.st_mode) && IsReadOnly(dst)))
      err = ERROR_ACCESS_DENIED;  // a folder, or a device, fifo or socket a rename would remove
    else if (named && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
      err = ERROR_SHARING_VIOLATION;  // a file copied onto itself: Windows finds it in use
    if (err) {
      SetLastError(err);
      ::close(in);
      return false;
    }
  }
  plat::TemporaryFile temporary = plat::CreateTemporaryBeside(to, 0600);
  if (temporary.fd < 0) {
    ::close(in);
    return false;
  }
  const int out = temporary.fd;
  const std::string& tmp = temporary.path;
  std::vector<char> block(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(ERROR_READ_FAULT);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out, block.data(), static_cast<size_t>(n))) {
      SetLastError(errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
      ok = false;
      break;
    }
  }
  ::close(in);
  if (ok) {
    ::fchmod(out, src.st_mode & 07777);
    plat::TakeModeAndOwner(out, to);  // a file replaced keeps its own permissions and owner
    timespec times[2] = {src.st_atim, src.st_mtim};
    ::futimens(out, times);  // Windows keeps the last-write time of the source
  }
  // The data is on the disk before the new name is, so a power cut leaves the old file or
  // the whole copy, never an empty one under the destination's name.
  if (ok && ::fsync(out) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastError(errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    ok = false;
  }
  // Renamed while still open, so its lock keeps another run from taking it for a leftover.
  if (ok) {
    int r = failIfExists                   ? RenameNoReplace(tmp, to)
            : plat::MayReplaceHostFile(to) ? ::rename(tmp.c_str(), to.c_str())
                                           : (errno = EACCES, -1);
    if (r != 0) {
      SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : plat::kernel::Win32FromErrno(errno, to));
      ok = false;
    }
  }
  ::close(out);  // the data was synced above: a close has nothing left to report
  if (ok) plat::SyncFolderOf(to);
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// "*" and "?" without case; a pattern ending in ".*" also takes names without a dot, as
// "*.*" takes every name on Windows.
bool Matches(const char* pattern, const char* name) {
  if (!*pattern) return !*name;
  if (*pattern == '*') {
    while (*pattern == '*') ++pattern;
    if (!*pattern) return true;
    if (pattern[0] == '.' && pattern[1] == '*' && !pattern[2] && !std::strchr(name, '.')) return true;
    for (const char* n = name;; ++n) {
      if (Matches(pattern, n)) return true;
      if (!*n) return false;
    }
  }
  if (!*name) return pattern[0] == '.' && pattern[1] == '*' && !pattern[2];
  if (*pattern == '?') return Matches(pattern + 1, name + 1);
  char a = *pattern, b = *name;
  if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
  if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
  return a == b && Matches(pattern + 1, name + 1);
}

struct FindSearch : plat::kernel::Object {
  std::string folder;
  std::vector<std::string> names;
  size_t next = 0;
};

// Fills `data` for the next name that can still be looked at; false at the end.
bool NextFound(FindSearch& s, WIN32_FIND_DATAA* data) {
  while (s.next < s.names.size()) {
    const std::string& name = s.names[s.next++];
    std::string full = s.folder == "/" ? "/" + name : s.folder + "/" + name;
    struct stat st;
    struct stat link;
    if (::lstat(full.c_str(), &link) != 0) continue;  // gone meanwhile
    if (::stat(full.c_str(), &st) != 0) st = link;
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = AttributesOf(full, st, link);
    FillTimes(st, data->ftCreationTime, data->ftLastAccessTime, data->ftLastWriteTime);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    std::snprintf(data->cFileName, sizeof data->cFileName, "%s", name.c_str());
    return true;
  }
  return false;
}

// The open(2) flags of an fopen mode ("r", "wb", "a+", "r+b", "wx"...); -1 when it is none.
int StreamFlags(const char* mode) {
  if (!mode) return -1;
  int flags;
  switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
  }
  for (const char* m = mode + 1; *m; ++m) {
    if (*m == '+')
      flags = (flags & ~O_ACCMODE) | O_RDWR;
    else if (*m == 'x' && mode[0] != 'r')
      flags |= O_EXCL;
    else if (*m != 'b' && *m != 't' && *m != 'e')
      return -1;
  }
  return flags;
}

// The fdopen mode for those flags.
const char* StreamMode(int flags) {
  const bool both = (flags & O_ACCMODE) == O_RDWR;
  if (flags & O_APPEND) return both ? "a+" : "a";
  if (flags & O_CREAT) return both ? "w+" : "w";
  return both ? "r+" : "r";
}

}  // namespace

extern "C" {

FILE* dos_fopen(const char* path, const char* mode) {
  int flags = StreamFlags(mode);
  if (flags < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    errno = EINVAL;
    return nullptr;
  }
  std::string host = Host(path, (flags & O_ACCMODE) != O_RDONLY);
  if (host.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // Windows opens no folder as a file, and a movie, a sound or a script is read only from a
  // regular file: a fifo would wait for ever and /dev/zero never end.
  int fd = plat::OpenHostFile(host, flags);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, StreamMode(flags));
  if (!f) {
    SetLastErrorFromErrno(host);
    ::close(fd);
  }
  return f;
}

int _fseeki64(FILE* stream, long long offset, int origin) {
  return ::fseeko(stream, static_cast<off_t>(offset), origin);
}

long long _ftelli64(FILE* stream) { return static_cast<long long>(::ftello(stream)); }

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  std::string host = Host(lpFileName);
  if (host.empty()) return INVALID_FILE_ATTRIBUTES;
  struct stat st, link;
  if (::stat(host.c_str(), &st) != 0 || ::lstat(host.c_str(), &link) != 0) {
    SetLastErrorFromErrno(host);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(host, st, link);
}

BOOL WINAPI GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host = Host(lpFileName);
  if (host.empty()) return FALSE;
  struct stat st, link;
  if (::stat(host.c_str(), &st) != 0 || ::lstat(host.c_str(), &link) != 0) {
    SetLastErrorFromErrno(host);
    return FALSE;
  }
  auto* info = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  info->dwFileAttributes = AttributesOf(host, st, link);
  FillTimes(st, info->ftCreationTime, info->ftLastAccessTime, info->ftLastWriteTime);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  return TRUE;
}

BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  std::string from = Host(lpExistingFileName);
  if (from.empty()) return FALSE;
  std::string to = Host(lpNewFileName, true);
  if (to.empty()) return FALSE;
  return CopyHostFile(from, to, bFailIfExists != FALSE) ? TRUE : FALSE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  std::string host = Host(lpFileName, true);
  if (host.empty()) return FALSE;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) {
    SetLastErrorFromErrno(host);
    return FALSE;
  }
  // Devices, pipes and sockets are not files to delete, as on Windows (where "NUL" or "CON"
  // cannot be deleted): a program run as root must not remove /dev/full or /dev/null.
  const bool special = !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
  if (S_ISDIR(st.st_mode) || special || (!S_ISLNK(st.st_mode) && IsReadOnly(st))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(host.c_str()) != 0) {
    SetLastErrorFromErrno(host);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  std::string from = Host(lpExistingFileName, true);
  if (from.empty()) return FALSE;
  std::string to = Host(lpNewFileName, true);
  if (to.empty()) return FALSE;
  struct stat src, dst;
  if (::lstat(from.c_str(), &src) != 0) {
    SetLastErrorFromErrno(from);
    return FALSE;
  }
  // A device, fifo or socket is no file to move: its name is where programs look for it.
  if (!S_ISREG(src.st_mode) && !S_ISDIR(src.st_mode) && !S_ISLNK(src.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool replace = (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0;
  if (::lstat(to.c_str(), &dst) == 0) {
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
      // The new name found the file itself without case: a change of case only.
      std::string given = lpNewFileName;
      auto sep = given.find_last_of("\\/");
      if (sep == std::string::npos) sep = given.size() >= 2 && given[1] == ':' ? 1 : std::string::npos;
      to = FolderOf(to) + "/" + (sep == std::string::npos ? given : given.substr(sep + 1));
      if (to == from) return TRUE;
      replace = true;
    } else if (!replace) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    } else if (S_ISDIR(src.st_mode) || !plat::MayReplaceHostFile(to)) {
      SetLastError(ERROR_ACCESS_DENIED);  // never over a folder, device, fifo or socket
      return FALSE;
    }
  }
  // A file that takes the place of a user's file keeps that file's permissions and owner,
  // and is on the disk, data first and then its new name, before the call returns.
  const bool replacing = replace && ::lstat(to.c_str(), &dst) == 0 && S_ISREG(dst.st_mode) && S_ISREG(src.st_mode);
  if (replacing) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      plat::TakeModeAndOwner(fd, to);
      const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
      ::close(fd);
      if (!synced) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
      }
    }
  }
  int r = replace ? ::rename(from.c_str(), to.c_str()) : RenameNoReplace(from, to);
  if (r == 0 && replacing) plat::SyncFolderOf(to);
  if (r == 0) return TRUE;
  if (errno == EEXIST) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (errno == EXDEV && !S_ISDIR(src.st_mode)) {
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED)) {
      SetLastError(ERROR_NOT_SAME_DEVICE);
      return FALSE;
    }
    if (!CopyHostFile(from, to, !replace)) return FALSE;
    if (::unlink(from.c_str()) != 0) {
      SetLastErrorFromErrno(from);
      return FALSE;
    }
    return TRUE;
  }
  SetLastErrorFromErrno(to);
  return FALSE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  std::string host = Host(lpPathName);
  if (host.empty()) return FALSE;
  struct stat st;
  if (::lstat(host.c_str(), &st) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // In a shared temporary folder (sticky and writable by everyone, as /tmp) a new folder is
  // private to its user, as a user's own temporary folder is on Windows.
  struct stat parent;
  const bool shared =
      ::stat(FolderOf(host).c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) && (parent.st_mode & S_IWOTH);
  if (::mkdir(host.c_str(), shared ? 0700 : 0777) != 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                     : plat::kernel::Win32FromErrno(errno, host));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
  std::string host = Host(lpPathName);  // only an empty folder goes, so any case may name it
  if (host.empty()) return FALSE;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) {
    SetLastErrorFromErrno(host);
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (::rmdir(host.c_str()) != 0) {
    SetLastError(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                       : plat::kernel::Win32FromErrno(errno, host));
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::vector<char> buf(PATH_MAX);
  if (!::getcwd(buf.data(), buf.size())) {
    SetLastErrorFromErrno();
    return 0;
  }
  return plat::kernel::CopyOut(plat::DosPath(buf.data()), lpBuffer, nBufferLength);
}

// TMP, then TEMP (either in DOS or host form), then TMPDIR, then /tmp; always ending in a
// backslash.
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::string folder;
  for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      folder = v;
      break;
    }
  }
  if (folder.empty()) folder = "/tmp";
  std::string dos = plat::DosPath(folder);
  if (dos.empty() || dos.back() != '\\') dos += '\\';
  return plat::kernel::CopyOut(dos, lpBuffer, nBufferLength);
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string text = lpFileName;
  if (text.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto sep = text.find_last_of("\\/");
  std::string pattern, folderText;
  if (sep == std::string::npos) {
    bool drive = text.size() >= 2 && text[1] == ':';
    folderText = drive ? text.substr(0, 2) : ".";
    pattern = drive ? text.substr(2) : text;
  } else {
    folderText = text.substr(0, sep + 1);
    pattern = text.substr(sep + 1);
  }
  auto search = std::make_shared<FindSearch>();
  search->folder = plat::HostPath(folderText);
  DIR* d = search->folder.empty() || pattern.empty() ? nullptr : ::opendir(search->folder.c_str());
  if (!d) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if ((n == "." || n == "..") && search->folder == "/") continue;  // a drive root lists neither
    if (Matches(pattern.c_str(), e->d_name)) search->names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(search->names.begin(), search->names.end(), [](const std::string& a, const std::string& b) {
    int c = lstrcmpiA(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
  });
  if (!NextFound(*search, lpFindFileData)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return plat::kernel::AddHandle(search);
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  auto search = plat::kernel::FindHandleOf<FindSearch>(hFindFile);
  if (!search || !lpFindFileData) {
    SetLastError(search ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!NextFound(*search, lpFindFileData)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  if (!plat::kernel::FindHandleOf<FindSearch>(hFindFile) || !plat::kernel::RemoveHandle(hFindFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  plat::PrefixDir();
  return plat::kernel::CopyOut("C:\\windows\\system32", lpBuffer, uSize);
}

UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  plat::PrefixDir();
  return plat::kernel::CopyOut("C:\\windows", lpBuffer, uSize);
}

}  // extern "C"
