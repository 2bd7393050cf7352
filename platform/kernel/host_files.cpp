// Opening, creating and replacing host files so that no call ever waits on a fifo or a
// terminal, reads a device as if it were a movie, or renames over something that is not a
// regular file. dos_fopen, the copy and move functions, the resource reader, the file writer
// and the tools all come through here.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "internal.h"
#include "kernel/kernel.h"

namespace {

// Reading and writing: only a regular file; writing only: a character device too.
bool IsReading(int flags) { return (flags & O_ACCMODE) != O_WRONLY; }

// The error for a file of the wrong kind; 0 when `st` may be opened with `flags`.
int KindError(const struct stat& st, int flags) {
  if (S_ISREG(st.st_mode)) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISCHR(st.st_mode) && !IsReading(flags)) return 0;  // /dev/null as an output, written in place
  return EACCES;
}

int Refuse(int err) {
  SetLastError(ERROR_ACCESS_DENIED);
  errno = err;
  return -1;
}

// Unpredictable name characters from the kernel's generator; false when it has none.
bool RandomName(char* out, size_t n) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[32];
  if (n > sizeof bytes) return false;
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(bytes + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  for (size_t i = 0; i < n; ++i) out[i] = kAlphabet[bytes[i] % 36];
  return true;
}

// The temporaries written beside a destination: ".~", six random letters or digits, four
// that check them, ".tmp". The check tells ours from a user's file of a similar name.
constexpr char kAlphabet36[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomPart = 6, kCheckPart = 4;

void CheckOf(const char* random, char* check) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < kRandomPart; ++i) h = (h ^ static_cast<unsigned char>(random[i])) * 16777619u;
  for (size_t i = 0; i < kCheckPart; ++i, h /= 36) check[i] = kAlphabet36[h % 36];
}

bool IsTemporaryName(const std::string& name) {
  if (name.size() != 2 + kRandomPart + kCheckPart + 4 || name.compare(0, 2, ".~") != 0 ||
      name.compare(name.size() - 4, 4, ".tmp") != 0)
    return false;
  for (size_t i = 2; i < 2 + kRandomPart + kCheckPart; ++i)
    if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9'))) return false;
  char check[kCheckPart];
  CheckOf(name.c_str() + 2, check);
  return name.compare(2 + kRandomPart, kCheckPart, check, kCheckPart) == 0;
}

// A temporary younger than this may be one another run has just created and not yet locked.
constexpr time_t kLeftAfterSeconds = 30;

// Removes the temporaries earlier runs left in `folder`: ours by name, the user's, a plain
// file with one link, old enough, and held by no live process (each writer holds a lock on
// its temporary from its creation until its rename; a killed one's lock went with it).
void RemoveLeftTemporaries(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!IsTemporaryName(name)) continue;
    const std::string path = (folder == "/" ? std::string() : folder) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
        now - st.st_mtime >= kLeftAfterSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat named;
      // Still the file that was locked under that name.
      if (::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
        ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace

namespace plat {

int OpenHostFile(const std::string& hostPath, int flags, unsigned mode) {
  // What can be told before opening is refused before opening: opening a device can act on
  // it (a tape rewinds, a modem line rises) and O_TRUNC would cut a file we then refuse.
  struct stat st;
  if (::stat(hostPath.c_str(), &st) == 0)
    if (int err = KindError(st, flags)) return Refuse(err);
  int fd = ::open(hostPath.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    // A fifo opened for writing without a reader: it is no file for us either way.
    if (errno == ENXIO) return Refuse(EACCES);
    kernel::SetLastErrorFromErrno(hostPath);
    return -1;
  }
  // The name may have been swapped since the stat: the open file is what counts.
  int err = ::fstat(fd, &st) != 0 ? EACCES : KindError(st, flags);
  if (err) {
    ::close(fd);
    return Refuse(err);
  }
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

TemporaryFile CreateTemporaryBeside(const std::string& hostPath, unsigned mode) {
  auto slash = hostPath.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
  RemoveLeftTemporaries(folder);
  // ".~" and 10 letters or digits and ".tmp": 16 bytes whatever the destination's name, so
  // every name that fits its folder has a temporary that fits too.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[kRandomPart + kCheckPart + 1] = {};
    if (!RandomName(name, kRandomPart)) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return {};
    }
    CheckOf(name, name + kRandomPart);
    std::string path = (folder == "/" ? std::string() : folder) + "/.~" + name + ".tmp";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX | LOCK_NB);  // held until the writer closes it: a live run's own
      return {fd, path};
    }
    if (errno != EEXIST) {
      kernel::SetLastErrorFromErrno(path);
      return {};
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  errno = EEXIST;
  return {};
}

bool ReadHostFile(const std::string& hostPath, size_t limit, std::string& bytes) {
  bytes.clear();
  int fd = OpenHostFile(hostPath, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  bytes.reserve(static_cast<size_t>(st.st_size));
  char block[65536];
  while (ok) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      if (!ok) SetLastError(ERROR_READ_FAULT);
      break;
    }
    if (bytes.size() + static_cast<size_t>(n) > limit) {
      SetLastError(ERROR_FILE_TOO_LARGE);
      ok = false;
      break;
    }
    bytes.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

void TakeModeAndOwner(int fd, const std::string& replacedHostPath) {
  struct stat st;
  if (::stat(replacedHostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The owner first: a change of owner clears the set-id bits the mode then puts back.
  mode_t mode = st.st_mode & 07777;
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Only root gives a file away: another user's file that this user replaces becomes this
    // user's, in the replaced file's group when this user may give it that group. A set-id
    // bit makes the file run as its owner or group, so it goes where that one was not kept.
    const bool groupKept = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0;
    struct stat now;
    const bool ownerKept = ::fstat(fd, &now) == 0 && now.st_uid == st.st_uid;
    if (!ownerKept) mode &= ~S_ISUID;
    if (!groupKept) mode &= ~S_ISGID;
  }
  ::fchmod(fd, mode);
}

void SyncFolderOf(const std::string& hostPath) {
  const auto slash = hostPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

bool OwnedByUser(std::string_view path) {
  const std::string host = HostPath(path);
  struct stat st;
  return !host.empty() && ::lstat(host.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

bool MayReplaceHostFile(const std::string& hostPath) {
  struct stat st;
  if (::lstat(hostPath.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

}  // namespace plat
