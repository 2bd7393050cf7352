// SHChangeNotify of shell.h: an association change runs the desktop tool's refresh, as a
// child whose output goes nowhere, and waits for it a moment at most (a time limit ends it).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "kernel/kernel.h"
#include "shell/shell.h"

extern char** environ;

namespace {

constexpr int kCallerWaitMs = 2000;
constexpr int kRefreshLimitMs = 60000;

// Whether the child `pid` ended (and was reaped) within `ms` milliseconds.
bool Ended(pid_t pid, int ms) {
  for (int waited = 0;; waited += 10) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (waited >= ms) return false;
    ::usleep(10000);
  }
}

}  // namespace

void WINAPI SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2) {
  if (wEventId != SHCNE_ASSOCCHANGED || uFlags != SHCNF_IDLIST || dwItem1 || dwItem2) return;
  const DWORD error = GetLastError();
  const std::string tool = plat::PlatformHome() + "/movrin-open";
  if (::access(tool.c_str(), X_OK) == 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    char refresh[] = "--refresh";
    char* argv[] = {const_cast<char*>(tool.c_str()), refresh, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ) == 0) {
      // The caller (the wizard at its start) waits a moment at most; a refresh that takes
      // longer finishes on its own, and one that hangs is ended at the time limit.
      if (!Ended(pid, kCallerWaitMs))
        std::thread([pid] {
          if (!Ended(pid, kRefreshLimitMs)) {
            ::kill(pid, SIGKILL);
            Ended(pid, kRefreshLimitMs);
          }
        }).detach();
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  SetLastError(error);
}
