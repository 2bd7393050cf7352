// Where the tests find kernel_probe.exe: the build's output folder, which is MOVRIN_BIN, or
// ../bin beside the tests folder when the variable did not reach the test.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

#include "testsupport.h"

inline std::string BinFolder() {
  std::string bin = testing_support::BinDir();
  if (!bin.empty()) return bin;
  char self[PATH_MAX + 1] = {};
  ssize_t n = readlink("/proc/self/exe", self, PATH_MAX);
  std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  std::string bin2 = exe.substr(0, exe.find_last_of('/'));
  return bin2.substr(0, bin2.find_last_of('/')) + "/bin";
}

inline std::string ProbePath() { return BinFolder() + "/kernel_probe.exe"; }
