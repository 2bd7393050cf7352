// A small program the kernel's tests start as a child. It does what its first argument
// says, or, when KERNEL_PROBE_ACTION is set, what that says (so that every argument can be
// test data):
//   prefix          creates/uses the prefix; prints "ok" when its layout is whole
//   report FILE     writes what the process sees into FILE, one "key=value" per line
//   exit N          ends with status N
//   sleep MS        sleeps, then ends with status 0
//   console MODE    installs a console control handler, prints "ready" and waits; the
//                   handler prints "event N", then takes the event (MODE take: Ctrl-C ends
//                   the program with 40 + N from its main thread) or passes it on (pass)
//   pipe            writes to a pipe nobody reads after the console set-up; prints "epipe"
//                   when the write failed instead of ending the program
//   version         prints what GetVersionExA gives: "major minor build platform"
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "kernel/process.h"
#include "windows.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int Prefix() {
  std::string p = plat::PrefixDir();
  for (const char* part : {"/.initialized", "/dosdevices/c:", "/dosdevices/z:", "/drive_c/windows/system32"}) {
    if (!Exists(p + part)) {
      std::printf("missing %s\n", part);
      return 1;
    }
  }
  std::printf("ok\n");
  return 0;
}

int Report(const std::string& file, int argc, char** argv) {
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return 3;
  std::fprintf(f, "cmdline=%s\n", GetCommandLineA());
  std::string typed;
  const bool isTyped = plat::TypedArguments(typed);
  std::fprintf(f, "typed=%s\n", isTyped ? ("yes:" + typed).c_str() : "no");
  std::fprintf(f, "argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) std::fprintf(f, "argv%d=%s\n", i, argv[i]);
  const char* inherited = std::getenv("MOVRIN_CMDLINE");
  std::fprintf(f, "MOVRIN_CMDLINE=%s\n", inherited ? inherited : "(unset)");
  const char* extra = std::getenv("KERNEL_PROBE_EXTRA");
  std::fprintf(f, "extra=%s\n", extra ? extra : "(unset)");
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  std::fprintf(f, "cwd=%s\n", cwd);
  char in[PATH_MAX + 1] = {};
  ssize_t n = readlink("/proc/self/fd/0", in, PATH_MAX);
  std::fprintf(f, "stdin=%s\n", n > 0 ? in : "(closed)");
  std::fprintf(f, "group_leader=%d\n", getpgrp() == getpid() ? 1 : 0);
  std::fprintf(f, "session=%d\n", static_cast<int>(getsid(0)));
  std::fprintf(f, "ppid=%d\n", static_cast<int>(getppid()));
  std::fclose(f);
  return 0;
}

std::atomic<int> g_event{-1};
bool g_take = false;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  std::printf("event %u\n", static_cast<unsigned>(event));
  std::fflush(stdout);
  if (!g_take) return FALSE;
  g_event = static_cast<int>(event);
  return TRUE;
}

int Console(const std::string& mode) {
  g_take = mode == "take";
  if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  // Until the event comes; two minutes at most, so a probe nobody signals still ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (g_event < 0 && std::chrono::steady_clock::now() < deadline) Sleep(10);
  return g_event == static_cast<int>(CTRL_C_EVENT) ? 40 : 4;
}

int BrokenPipe() {
  if (!SetConsoleCtrlHandler(nullptr, FALSE)) return 3;
  int fds[2];
  if (::pipe(fds) != 0) return 3;
  ::close(fds[0]);
  const ssize_t n = ::write(fds[1], "x", 1);
  std::printf(n < 0 && errno == EPIPE ? "epipe\n" : "wrote\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string action;
  if (const char* a = std::getenv("KERNEL_PROBE_ACTION"))
    action = a;
  else
    for (int i = 1; i < argc; ++i) action += std::string(i > 1 ? " " : "") + argv[i];
  std::istringstream words(action);
  std::string what, param;
  words >> what;
  std::getline(words >> std::ws, param);
  if (what == "prefix") return Prefix();
  if (what == "report") return Report(param, argc, argv);
  if (what == "exit") return std::atoi(param.c_str());
  if (what == "sleep") {
    Sleep(static_cast<DWORD>(std::atoi(param.c_str())));
    return 0;
  }
  if (what == "console") return Console(param);
  if (what == "pipe") return BrokenPipe();
  if (what == "version") {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) return 1;
    std::printf("%lu %lu %lu %lu\n", static_cast<unsigned long>(v.dwMajorVersion),
                static_cast<unsigned long>(v.dwMinorVersion), static_cast<unsigned long>(v.dwBuildNumber),
                static_cast<unsigned long>(v.dwPlatformId));
    return 0;
  }
  return 2;
}
