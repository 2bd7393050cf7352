// Console control events: SetConsoleCtrlHandler on the host's signals. The first call starts
// the dispatch: SIGINT, SIGHUP and SIGTERM are caught and handed to a thread of the platform,
// which runs the handlers, most recently added first, on a thread of their own (as Windows
// does), until one of them returns TRUE. The signals map onto the events this way:
//   SIGINT  -> CTRL_C_EVENT        (Ctrl-C at the terminal)
//   SIGHUP  -> CTRL_CLOSE_EVENT    (the terminal went away)
//   SIGTERM -> CTRL_SHUTDOWN_EVENT (the system, or another program, asks the process to end)
// When no handler takes an event, the process ends by its signal, as it would have without
// any handler. As on Windows, a handler of the close or shutdown event has the process to
// itself only until it returns: the process then ends by the signal's exit status (128 + n).
// Ctrl-C taken by a handler leaves the process running. GenerateConsoleCtrlEvent sends Ctrl-C
// or Ctrl-Break, as SIGINT, to the group that a hidden child of this process leads.
//
// A console program never dies of a closed pipe: SIGPIPE is ignored from the first call on
// and a write to a closed pipe fails with EPIPE instead (ERROR_NO_DATA on Windows). Programs
// started by the platform get every signal back at its default.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "kernel/kernel.h"

namespace {

struct Dispatch {
  std::mutex lock;
  std::vector<PHANDLER_ROUTINE> handlers;  // in the order they were added
  bool ignoreCtrlC = false;
  bool started = false;
  int pipe[2] = {-1, -1};
};

Dispatch& TheDispatch() {
  static Dispatch* d = new Dispatch;  // never destroyed: a signal may come during exit
  return *d;
}

void OnSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  // A full pipe drops the signal: a flood of the same request needs no more than one answer.
  [[maybe_unused]] ssize_t n = ::write(TheDispatch().pipe[1], &byte, 1);
  errno = saved;
}

DWORD EventOf(int signo) {
  switch (signo) {
    case SIGINT: return CTRL_C_EVENT;
    case SIGHUP: return CTRL_CLOSE_EVENT;
    default: return CTRL_SHUTDOWN_EVENT;
  }
}

[[noreturn]] void EndBySignal(int signo) {
  std::fflush(nullptr);
  ::signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signo);
  ::_exit(128 + signo);
}

// Runs on a thread of its own for each event.
void RunHandlers(int signo) {
  const DWORD event = EventOf(signo);
  std::vector<PHANDLER_ROUTINE> handlers;
  bool ignored = false;
  {
    Dispatch& d = TheDispatch();
    std::lock_guard<std::mutex> g(d.lock);
    handlers.assign(d.handlers.rbegin(), d.handlers.rend());
    ignored = event == CTRL_C_EVENT && d.ignoreCtrlC;
  }
  if (ignored) return;
  bool handled = false;
  for (PHANDLER_ROUTINE handler : handlers) {
    if (handler(event)) {
      handled = true;
      break;
    }
  }
  if (!handled || event != CTRL_C_EVENT) EndBySignal(signo);
}

void DispatchLoop() {
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = ::read(TheDispatch().pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    std::thread(RunHandlers, static_cast<int>(byte)).detach();
  }
}

bool StartLocked(Dispatch& d) {
  if (d.started) return true;
  if (::pipe2(d.pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // The reading end blocks; only the signal handler's end must never block.
  ::fcntl(d.pipe[0], F_SETFL, 0);
  // The dispatch thread takes no signal itself, so a handler never interrupts it.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread(DispatchLoop).detach();
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int signo : {SIGINT, SIGHUP, SIGTERM}) ::sigaction(signo, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  d.started = true;
  return true;
}

}  // namespace

extern "C" BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
  Dispatch& d = TheDispatch();
  std::lock_guard<std::mutex> g(d.lock);
  if (!StartLocked(d)) {
    plat::kernel::SetLastErrorFromErrno();
    return FALSE;
  }
  if (!HandlerRoutine) {
    d.ignoreCtrlC = Add != FALSE;
    return TRUE;
  }
  if (Add) {
    d.handlers.push_back(HandlerRoutine);
    return TRUE;
  }
  auto it = std::find(d.handlers.rbegin(), d.handlers.rend(), HandlerRoutine);
  if (it == d.handlers.rend()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  d.handlers.erase(std::next(it).base());
  return TRUE;
}

namespace {

// Whether `pid` is a child of this process that leads its own process group, by its /proc
// record: "pid (name) state ppid pgrp ...", the name holding anything up to the last ')'.
bool LeadsAGroupOfOurs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  char state = 0;
  long ppid = 0, pgrp = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) return false;
  return state != 'Z' && ppid == ::getpid() && pgrp == pid;
}

}  // namespace

extern "C" BOOL WINAPI GenerateConsoleCtrlEvent(DWORD dwCtrlEvent, DWORD dwProcessGroupId) {
  const pid_t group = static_cast<pid_t>(dwProcessGroupId);
  if ((dwCtrlEvent != CTRL_C_EVENT && dwCtrlEvent != CTRL_BREAK_EVENT) || group <= 0 || !LeadsAGroupOfOurs(group)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (::kill(-group, SIGINT) != 0) {
    plat::kernel::SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}
