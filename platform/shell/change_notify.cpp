// SHChangeNotify of shell.h: an association change runs the desktop tool's refresh, as a
// child whose output goes nowhere, and waits for it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kernel/kernel.h"
#include "shell/shell.h"

extern char** environ;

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
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  SetLastError(error);
}
