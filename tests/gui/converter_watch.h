// The converter the wizard runs, as the window tests watch it: its process, and the count of
// frames it has written from the progress file it keeps for the wizard (progress_record.h).
// A test that holds it (SIGSTOP) holds what the window shows, so it never races the clock.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "progress_record.h"
#include "testsupport.h"

namespace gui_test {

// The converter started from the application directory `appHost`, once it runs; 0 before.
inline pid_t ConverterOf(const std::string& appHost) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && exe == fs::path(appHost) / "movrin.exe") return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// Whether the process runs (a zombie left for its parent to reap does not).
inline bool Running(pid_t pid) {
  const std::string stat = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t at = stat.rfind(") ");
  return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] != 'Z';
}

// The progress file of the wizard's run in its temporary folder `temp`, once it is there.
inline std::string ProgressFileIn(const std::string& temp) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator(temp))
    if (e.path().filename().string().rfind("movrin-progress-", 0) == 0 && fs::exists(e.path() / "progress"))
      return (e.path() / "progress").string();
  return "";
}

inline std::optional<ConversionCount> CountIn(const std::string& file) {
  ConversionCount count;
  if (file.empty() || !ReadProgressRecord(file, &count)) return std::nullopt;
  return count;
}

// Lets a held converter go on, whatever ends the scope.
struct Resumed {
  pid_t pid;
  ~Resumed() { ::kill(pid, SIGCONT); }
};

}  // namespace gui_test
