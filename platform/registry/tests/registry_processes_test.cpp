// Several processes on one registry: writers at once lose nothing, and a writer killed in the
// middle of its work leaves a sound database holding everything it had committed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "windows.h"

// Runs a separate writer program against the registry of a temporary prefix and reads back what it
// stored. One test lets eight writers run to their end side by side; the other takes one writer at
// a time, counts the lines it prints, kills it and compares the printed names with the stored
// ones. Both need each writer to keep to its own key, so that StoredValues can tell whose values
// are missing.
extern char** environ;

namespace {

using testing_support::TempPrefix;

// The writer's names below HKCU\Software\Stress\<name>, checked to hold v<i> = i.
std::set<std::string> StoredValues(const std::string& writer) {
  std::set<std::string> names;
  HKEY key = nullptr;
  // A missing key gives an empty set, which the callers then report as lost values.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, ("Software\\Stress\\" + writer).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  char name[64];
  for (DWORD i = 0;; ++i) {
    // The two sizes go in as buffer sizes and come back as lengths, so they must be set afresh for
    // each index.
    DWORD n = sizeof name, type = 0, data = 0, size = sizeof data;
    if (RegEnumValueA(key, i, name, &n, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS) break;
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ("v" + std::to_string(data), name);
    names.insert(name);
  }
  RegCloseKey(key);
  return names;
}

TEST(RegistryProcesses, EightWritersAtOnceLoseNothing) {
  TempPrefix prefix;  // not touched before the writers start: they also create it together
  constexpr int kWriters = 8, kValues = 500;
  // Sized before the threads start: each thread writes only its own element, so no lock is needed.
  std::vector<testing_support::RunResult> results(kWriters);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      results[w] =
          testing_support::Run({REGISTRY_WRITER, "W" + std::to_string(w), std::to_string(kValues)}, prefix.Env(), 110);
    });
  for (auto& t : threads) t.join();
  size_t total = 0;
  for (int w = 0; w < kWriters; ++w) {
    SCOPED_TRACE("writer " + std::to_string(w));
    EXPECT_EQ(results[w].status, 0) << results[w].err;
    auto names = StoredValues("W" + std::to_string(w));
    EXPECT_EQ(names.size(), static_cast<size_t>(kValues));
    total += names.size();
  }
  EXPECT_EQ(total, static_cast<size_t>(kWriters * kValues));
}

// Starts the writer with its standard output on a pipe.
pid_t StartWriter(const std::string& name, int& readEnd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the child, descriptor 1 becomes the pipe's write end.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::string program = REGISTRY_WRITER, count = "0";
  std::vector<char*> argv{program.data(), const_cast<char*>(name.c_str()), count.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its own write end, or the reads after the kill would never see the end of
  // the pipe.
  close(fds[1]);
  readEnd = fds[0];
  return pid;
}

TEST(RegistryProcesses, KilledWriterLeavesASoundDatabaseWithEveryCommittedValue) {
  TempPrefix prefix;
  for (int stopAfter : {40, 250, 700}) {
    SCOPED_TRACE("killed after " + std::to_string(stopAfter) + " values");
    std::string name = "K" + std::to_string(stopAfter);
    int out = -1;
    pid_t pid = StartWriter(name, out);
    ASSERT_GT(pid, 0);
    std::string text;
    char buf[4096];
    size_t lines = 0;
    // One read may end inside a line or bring more lines than asked for, so the newlines are
    // counted over the whole text.
    while (lines < static_cast<size_t>(stopAfter)) {
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    // Bytes already in the pipe outlive the writer. They are drained here, since the names in them
    // count as committed too.
    for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out);

    // Only whole lines are values the writer saw committed.
    std::set<std::string> printed;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      printed.insert(text.substr(start, nl - start));
    ASSERT_GE(printed.size(), static_cast<size_t>(stopAfter));

    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing database fails here instead of passing as a new, empty
    // one.
    ASSERT_EQ(sqlite3_open_v2((prefix.path() + "/registry.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
    // On a sound database the check yields a single row, "ok".
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
    sqlite3_finalize(stmt);
    sqlite3_close(db);

    auto stored = StoredValues(name);
    for (const auto& v : printed) EXPECT_TRUE(stored.count(v)) << v << " was committed but is gone";
    // At most the one value being written when the kill came is stored but unprinted.
    EXPECT_LE(stored.size(), printed.size() + 1);
  }
}

}  // namespace
