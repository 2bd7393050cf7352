// Files that are not regular files, made in a test's own folder: a fifo, a listening-free
// socket, private character devices (the null and full devices, made with mknod so no test
// ever touches /dev itself), and symlinks to them. With Kind and Snapshot a test can say
// that such a file is still exactly what it was after a program was pointed at it.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace testing_support {

inline bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; }

// A socket file bound at `path` and closed again: the name stays, nobody listens.
inline bool MakeSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (s < 0) return false;
  bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

// A character device node with the numbers of /dev/null (1, 3) or /dev/full (1, 7); needs
// the right to make devices (root, as the tests run).
inline bool MakeCharDevice(const std::string& path, unsigned major, unsigned minor) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

// What a path is, without following a symlink: its type bits, device numbers, inode and
// size, enough to tell that nothing replaced or changed it.
struct Snapshot {
  bool exists = false;
  mode_t type = 0;
  dev_t rdev = 0;
  ino_t ino = 0;
  off_t size = 0;
  bool operator==(const Snapshot&) const = default;
};

inline Snapshot Snap(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<mode_t>(st.st_mode & S_IFMT), st.st_rdev, st.st_ino, S_ISREG(st.st_mode) ? st.st_size : 0};
}

}  // namespace testing_support
