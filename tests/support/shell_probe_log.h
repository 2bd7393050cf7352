// Reading what the shell tests' probe program (shell_probe.cpp) records about one start: its
// pid and parent, its arguments, command line and folder, and whether it has ended. Each line
// is "<kind> <text>" with backslash escapes for newlines and backslashes.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_escape.h"
#include "testsupport.h"

namespace shell_probe {

struct ProbeRun {
  long pid = 0, parent = 0;
  std::vector<std::string> args;
  std::string cmdline, cwd;
  bool ended = false;
};

inline ProbeRun ReadRun(const std::string& log) {
  ProbeRun run;
  std::istringstream in(testing_support::ReadFile(log));
  for (std::string line; std::getline(in, line);) {
    auto space = line.find(' ');
    std::string kind = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (kind == "start")
      std::istringstream(rest) >> run.pid >> run.parent;
    else if (kind == "arg")
      run.args.push_back(testing_support::UnescapeLine(rest));
    else if (kind == "cmdline")
      run.cmdline = testing_support::UnescapeLine(rest);
    else if (kind == "cwd")
      run.cwd = testing_support::UnescapeLine(rest);
    else if (kind == "end")
      run.ended = true;
  }
  return run;
}

// The probe's record once it has ended (it ends on its own unless told to wait), or as it is
// after a minute.
inline ProbeRun WaitForRun(const std::string& log) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    ProbeRun run = ReadRun(log);
    if (run.ended || std::chrono::steady_clock::now() > deadline) return run;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace shell_probe
