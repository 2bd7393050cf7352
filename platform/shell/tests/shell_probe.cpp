// A program for the shell's tests to associate with files: it records how it was started
// (its arguments, its command line, its parent) in the file named by SHELL_PROBE_LOG, then,
// when SHELL_PROBE_RELEASE names a file, stays alive until that file exists, and records
// its end. Lines: "start <pid> <parent>", "arg <text>" per argument, "cmdline <text>",
// "cwd <host folder>", "end <pid>"; a newline or backslash in a text is written as \n or \\.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "log_escape.h"
#include "windows.h"

namespace {

void Log(const std::string& line) {
  const char* path = std::getenv("SHELL_PROBE_LOG");
  if (!path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  Log("start " + std::to_string(::getpid()) + " " + std::to_string(::getppid()));
  for (int i = 1; i < argc; ++i) Log("arg " + testing_support::EscapeLine(argv[i]));
  Log("cmdline " + testing_support::EscapeLine(GetCommandLineA()));
  char cwd[4096];
  Log("cwd " + testing_support::EscapeLine(::getcwd(cwd, sizeof cwd) ? cwd : ""));
  if (const char* release = std::getenv("SHELL_PROBE_RELEASE")) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    struct stat st;
    while (::stat(release, &st) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Log("end " + std::to_string(::getpid()));
  return 0;
}
