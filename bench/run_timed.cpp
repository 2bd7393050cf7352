// Times one program for bench/convert_bench.sh (run by hand, never by CI): starts it, waits for
// its end and prints "SECONDS MAXRSS_KIB" (the wall time from the spawn to its end, and its
// peak resident memory), so a short run is timed without a shell or /usr/bin/time around it.
// The program's own output goes where this one's goes; its exit status is this one's.
//
//   movrin_run_timed PROGRAM [ARGS...]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: movrin_run_timed PROGRAM [ARGS...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
    std::perror("movrin_run_timed: posix_spawnp");
    return 2;
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("movrin_run_timed: wait4");
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%.6f %ld\n", seconds, usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
