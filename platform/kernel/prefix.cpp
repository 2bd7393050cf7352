// The prefix: the folder holding all machine state of the platform. PrefixDir() creates it
// on first use: dosdevices/ (c: and z:), drive_c/windows/system32/ with the platform's
// programs and libraries under their Windows names, then the built-in registrations (the
// media module's DllRegisterServer, which writes the registry).
//
// Several processes may create one prefix at once. Creation runs under an flock on
// <prefix>/.lock and ends by writing the marker .initialized; a process that sees the
// marker uses the prefix as it is, and one that finds it missing (even after a creator
// died half-way) redoes every step, each of which may be repeated. A finished prefix whose
// registry.db is empty (a crash, a disk that filled up) is finished again the same way, so
// the built-in registrations are never missing for good. Within a process a mutex
// serialises threads, and the creating thread itself (the registry calls back here while
// the registrations run) gets the folder at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "internal.h"
#include "kernel/kernel.h"

namespace plat {
namespace {

constexpr const char* kMarker = ".initialized";

// Windows name in system32 -> file in PlatformHome().
constexpr const char* kSystemLinks[][2] = {
    {"regsvr32.exe", "regsvr32"},   {"rundll32.exe", "rundll32"},     {"reg.exe", "reg"},
    {"advpack.dll", "advpack.dll"}, {"setupapi.dll", "setupapi.dll"}, {"quartz.dll", "quartz.dll"},
};

thread_local std::string t_creating;

// The last complaint, and why the prefix could not be made (for PrefixProblem; empty while
// nothing failed).
std::mutex g_problemLock;
std::string g_lastComplaint, g_problem;

std::string PrefixPath() {
  const char* env = std::getenv("MOVRIN_PREFIX");
  std::string p;
  if (env && *env) {
    p = env;
  } else {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
      p = std::string(xdg) + "/movrin";
    } else {
      const char* home = std::getenv("HOME");
      std::string h = home && *home ? home : "";
      if (h.empty())
        if (passwd* pw = ::getpwuid(::getuid())) h = pw->pw_dir ? pw->pw_dir : "";
      p = (h.empty() ? std::string("/tmp") : h) + "/.local/share/movrin";
    }
  }
  if (p[0] != '/') {
    std::vector<char> cwd(PATH_MAX);
    if (::getcwd(cwd.data(), cwd.size())) p = std::string(cwd.data()) + "/" + p;
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void Complain(const std::string& what) {
  std::fprintf(stderr, "movrin platform: %s\n", what.c_str());
  std::lock_guard<std::mutex> g(g_problemLock);
  g_lastComplaint = what;
}

void Failed(std::set<std::string>& failed, const std::string& prefix) {
  failed.insert(prefix);
  std::lock_guard<std::mutex> g(g_problemLock);
  g_problem = g_lastComplaint.empty() ? "cannot create the prefix " + prefix : g_lastComplaint;
}

// Makes `link` point at `target`, replacing whatever link was there.
bool PlaceLink(const std::string& target, const std::string& link) {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size() - 1);
  if (n >= 0 && std::string(buf.data(), static_cast<size_t>(n)) == target) return true;
  std::string tmp = link + ".new" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0) return false;
  if (::rename(tmp.c_str(), link.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Every step of creation; true when the prefix is complete.
bool Build(const std::string& prefix) {
  std::string dosdevices = prefix + "/dosdevices";
  std::string system32 = prefix + "/drive_c/windows/system32";
  if (!MakeFolders(dosdevices) || !MakeFolders(system32)) {
    Complain("cannot create the folders of the prefix " + prefix + ": " + std::strerror(errno));
    return false;
  }
  struct stat st;
  // A drive someone mapped already (a test's c:) is kept.
  if (::lstat((dosdevices + "/c:").c_str(), &st) != 0 && !PlaceLink("../drive_c", dosdevices + "/c:")) {
    Complain("cannot create drive c: in " + dosdevices + ": " + std::strerror(errno));
    return false;
  }
  if (::lstat((dosdevices + "/z:").c_str(), &st) != 0 && !PlaceLink("/", dosdevices + "/z:")) {
    Complain("cannot create drive z: in " + dosdevices + ": " + std::strerror(errno));
    return false;
  }
  std::string home = PlatformHome();
  for (const auto& entry : kSystemLinks) {
    std::string target = home + "/" + entry[1];
    if (!Exists(target)) continue;
    if (!PlaceLink(target, system32 + "/" + entry[0])) {
      Complain("cannot link " + system32 + "/" + entry[0] + " to " + target + ": " + std::strerror(errno));
      return false;
    }
  }
  std::string quartz = system32 + "/quartz.dll";
  if (Exists(quartz)) {
    HMODULE module = LoadLibraryA(quartz.c_str());
    if (!module) {
      Complain("cannot load " + quartz + " to register the media classes (error " + std::to_string(GetLastError()) +
               ")");
      return false;
    }
    using RegisterFn = HRESULT (*)();
    auto reg = reinterpret_cast<RegisterFn>(GetProcAddress(module, "DllRegisterServer"));
    HRESULT hr = reg ? reg() : E_FAIL;
    FreeLibrary(module);
    if (FAILED(hr)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
      Complain("registering the media classes of " + quartz + " failed: " + (reg ? code : "no DllRegisterServer"));
      return false;
    }
  }
  std::string tmp = prefix + "/" + kMarker + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ::write(fd, "1\n", 2) == 2;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), (prefix + "/" + kMarker).c_str()) == 0;
  if (!ok) {
    Complain("cannot write " + prefix + "/" + kMarker + ": " + std::strerror(errno));
    ::unlink(tmp.c_str());
  }
  return ok;
}

// A finished prefix whose programs and libraries moved away (the application folder was moved
// or reinstalled elsewhere) would keep system32 links into a folder that is gone, and nothing
// could be loaded or started through it any more. Once per process, links that lead nowhere are
// pointed at this platform's own files; links that still work are left as they are.
void RepairLinks(const std::string& prefix) {
  static std::mutex lock;
  static std::set<std::string> checked;
  {
    std::lock_guard<std::mutex> g(lock);
    if (!checked.insert(prefix).second) return;
  }
  std::string system32 = prefix + "/drive_c/windows/system32";
  std::string home = PlatformHome();
  for (const auto& entry : kSystemLinks) {
    std::string link = system32 + "/" + entry[0];
    std::string target = home + "/" + entry[1];
    struct stat st;
    bool dangling = ::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !Exists(link);
    if (dangling && Exists(target) && !PlaceLink(target, link))
      Complain("cannot link " + link + " to " + target + ": " + std::strerror(errno));
  }
}

// A registry that lost everything, the built-in registrations with it: a registry.db of
// length 0 (a crash or a full disk while it was first written).
bool RegistryLost(const std::string& prefix) {
  struct stat st;
  return ::stat((prefix + "/registry.db").c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

bool Finished(const std::string& prefix) { return Exists(prefix + "/" + kMarker) && !RegistryLost(prefix); }

void Ensure(const std::string& prefix) {
  if (t_creating == prefix) return;
  if (Finished(prefix)) {
    RepairLinks(prefix);
    return;
  }

  static std::recursive_mutex lock;
  static std::set<std::string> failed;  // tried once in this process; not retried each call
  std::lock_guard<std::recursive_mutex> g(lock);
  if (Finished(prefix) || failed.count(prefix)) return;

  if (!MakeFolders(prefix)) {
    Complain("cannot create the prefix " + prefix + ": " + std::strerror(errno));
    Failed(failed, prefix);
    return;
  }
  int fd = ::open((prefix + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    Complain("cannot open " + prefix + "/.lock: " + std::strerror(errno));
    Failed(failed, prefix);
    return;
  }
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  if (!Finished(prefix)) {
    std::string saved = t_creating;
    t_creating = prefix;
    DWORD error = GetLastError();
    if (!Build(prefix)) Failed(failed, prefix);
    SetLastError(error);
    t_creating = saved;
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace

bool RepairPrefix(const std::function<bool()>& stillBroken, const std::function<bool()>& setAside) {
  const std::string prefix = PrefixPath();
  if (t_creating == prefix) return false;  // the registrations are being written right now
  bool moved = false;
  {
    static std::recursive_mutex lock;
    std::lock_guard<std::recursive_mutex> g(lock);
    int fd = ::open((prefix + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Another process may have repaired it while this one waited for the lock.
    if (stillBroken() && setAside()) {
      moved = true;
      ::unlink((prefix + "/" + kMarker).c_str());
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }
  Ensure(prefix);  // every step again, the built-in registrations with them
  return moved;
}

std::string PrefixDir() {
  std::string prefix = PrefixPath();
  Ensure(prefix);
  return prefix;
}

bool CreatingPrefix() { return !t_creating.empty(); }

std::string PrefixProblem() {
  PrefixDir();
  std::lock_guard<std::mutex> g(g_problemLock);
  return g_problem;
}

std::string PlatformHome() {
  static const std::string home = [] {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&PlatformHome), &info) || !info.dli_fname) return std::string();
    std::vector<char> buf(PATH_MAX + 1);
    std::string file = ::realpath(info.dli_fname, buf.data()) ? buf.data() : info.dli_fname;
    auto slash = file.find_last_of('/');
    if (slash == std::string::npos) return std::string(".");
    return slash == 0 ? std::string("/") : file.substr(0, slash);
  }();
  return home;
}

}  // namespace plat
