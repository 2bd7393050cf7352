// What the kernel's tests share: where the probe program and the test module are, the
// probe's reports, and probes started at once.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"

// The build's output folder, where the probe and the test module are built.
inline std::string BinFolder() { return testing_support::BinDir(); }

inline std::string ProbePath() { return BinFolder() + "/kernel_probe.exe"; }
inline std::string TestModulePath() { return BinFolder() + "/kernel_testmod.dll"; }

using testing_support::EnvVar;

// The "key=value" lines the probe's report action writes.
inline std::map<std::string, std::string> ReadReport(const std::string& file) {
  std::map<std::string, std::string> values;
  std::string text = testing_support::ReadFile(file);
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(i, end - i);
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    i = end + 1;
  }
  return values;
}

// Starts `count` probes (`program`, the build's by default) doing `action` at the same moment
// (they wait on one pipe) and gives their wait statuses.
inline std::vector<int> RunProbesAtOnce(int count, const char* action, const std::string& program = ProbePath()) {
  int gate[2];
  if (pipe(gate) != 0) return {};
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char c;
      if (read(gate[0], &c, 1) < 0) _exit(3);
      execl(program.c_str(), program.c_str(), action, static_cast<char*>(nullptr));
      _exit(4);
    }
    if (pid > 0) children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // end of file releases them all
  std::vector<int> statuses;
  for (pid_t pid : children) {
    int status = -1;
    waitpid(pid, &status, 0);
    statuses.push_back(status);
  }
  return statuses;
}
