// FileInUse: whether any process has a file open, read from /proc. Players that hand a file
// to a running instance of themselves end before the instance has read it; the front-end asks
// this before it removes a file such a player may still be reading.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kernel/kernel.h"

namespace plat {
namespace {

bool IsNumber(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Whether one of a process's descriptors or mappings is the file. A process that cannot be
// looked into (another user's, or one that ended meanwhile) is passed over: the players that
// matter run as the user who plays the movie.
bool Holds(const std::string& pid, dev_t device, ino_t inode) {
  std::string fdFolder = "/proc/" + pid + "/fd";
  DIR* fds = ::opendir(fdFolder.c_str());
  if (!fds) return false;
  bool found = false;
  while (dirent* e = ::readdir(fds)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (::stat((fdFolder + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  if (found) return true;
  // A file mapped and then closed is still in use: "start-end perms offset dev inode path".
  std::ifstream maps("/proc/" + pid + "/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned major = 0, minor = 0;
    unsigned long long node = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major, &minor, &node) == 3 && node == inode &&
        makedev(major, minor) == device)
      return true;
  }
  return false;
}

}  // namespace

bool FileInUse(std::string_view path) {
  std::string host = HostPath(path);
  struct stat target;
  if (host.empty() || ::stat(host.c_str(), &target) != 0) return false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;  // cannot tell: in use
  bool inUse = false;
  while (dirent* e = ::readdir(proc)) {
    if (!IsNumber(e->d_name)) continue;
    if (Holds(e->d_name, target.st_dev, target.st_ino)) {
      inUse = true;
      break;
    }
  }
  ::closedir(proc);
  return inUse;
}

}  // namespace plat
