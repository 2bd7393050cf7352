// Console control events: the host's signals reach the handlers on a thread of their own,
// a handler that takes Ctrl-C keeps the program running, close and shutdown end it once the
// handler returns, no handler means the signal's own end; a closed pipe never ends it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "kernel/process.h"
#include "probe_support.h"
#include "testsupport.h"

namespace {

struct Outcome {
  std::string out;
  int status = -1;  // exit status, or 128 + the signal that ended it
};

// Starts the probe's console action in `mode`, waits for its "ready", sends `signo`, collects the rest.
Outcome SignalProbe(const std::string& mode, int signo) {
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(ProbePath().c_str(), ProbePath().c_str(), "console", mode.c_str(), static_cast<char*>(nullptr));
    ::_exit(4);
  }
  ::close(out[1]);
  Outcome o;
  char buffer[256];
  bool signalled = false;
  for (;;) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    o.out.append(buffer, static_cast<size_t>(n));
    if (!signalled && o.out.find("ready\n") != std::string::npos) {
      ::kill(pid, signo);
      signalled = true;
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

TEST(Console, SignalsReachTheHandlersAsControlEvents) {
  struct Case {
    const char* mode;
    int signo;
    const char* event;
    int status;
  } cases[] = {
      {"take", SIGINT, "event 0\n", 40},            // handled Ctrl-C: the program carries on and ends itself
      {"take", SIGHUP, "event 2\n", 128 + SIGHUP},  // close: the process ends once the handler returns
      {"take", SIGTERM, "event 6\n", 128 + SIGTERM},
      {"pass", SIGINT, "event 0\n", 128 + SIGINT},  // nobody took it: the signal's own end
      {"pass", SIGTERM, "event 6\n", 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + strsignal(c.signo));
    Outcome o = SignalProbe(c.mode, c.signo);
    EXPECT_EQ(o.out, std::string("ready\n") + c.event);
    EXPECT_EQ(o.status, c.status);
  }
}

// Whether the process catches SIGINT (its handler is installed), by its /proc status.
bool CatchesSigint(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
  return false;
}

// Ctrl-Break goes to the group that a hidden child leads and reaches its handler as Ctrl-C; no
// other group is sent anything: not this process's own, not one this process did not start.
TEST(Console, ACtrlEventGoesOnlyToTheGroupOfAHiddenChild) {
  for (DWORD group : {0u, static_cast<DWORD>(GetCurrentProcessId()), 1u}) {
    SetLastError(0);
    EXPECT_FALSE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group)) << group;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  std::string line = "\"" + ProbePath() + "\" console take";
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  testing_support::WaitUntil([&] { return CatchesSigint(pi.dwProcessId); });
  ASSERT_TRUE(CatchesSigint(pi.dwProcessId)) << "the probe set no handler";
  EXPECT_FALSE(GenerateConsoleCtrlEvent(CTRL_CLOSE_EVENT, pi.dwProcessId));  // not an event to send
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi.dwProcessId));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &status));
  EXPECT_EQ(status, 40u) << "the handler did not take Ctrl-C";
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST(Console, AClosedPipeFailsTheWriteInsteadOfEndingTheProgram) {
  EnvVar action("KERNEL_PROBE_ACTION", "pipe");
  auto r = testing_support::Run({ProbePath()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "epipe\n");
}

}  // namespace
