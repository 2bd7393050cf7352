// A registry that cannot be read as a database, and one whose write lock another program
// holds, met by real processes (`reg`, movrin.exe's platform) on real files. A damaged one is
// moved aside, kept byte for byte under a name with the date, and set up again with the
// built-in registrations, with one line on standard error; a locked one still reads, and a
// write gives up after a short wait with a line naming the registry.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lock_holder.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::WriteFile;

// The filter graph's class, one of the built-in registrations of every prefix.
constexpr char kBuiltIn[] = "HKCR\\CLSID\\{E436EBB3-524F-11CE-9F53-0020AF0BA770}\\InprocServer32";

RunResult Reg(const std::string& prefix, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {REG_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::Run(argv, {{"MOVRIN_PREFIX", prefix}}, 60);
}

// The registries set aside in `folder` (their logs and indexes beside them not counted).
std::vector<std::string> SetAside(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (std::regex_match(n, std::regex(R"(registry\.db\.damaged-\d{8}-\d{6}(-\d+)?)"))) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A prefix with a value of the user's, its registry's log copied into the database file, and
// no process left holding it.
std::string MadePrefix(const TempDir& dir) {
  const std::string prefix = dir / "prefix";
  RunResult r = Reg(prefix, {"add", "HKCU\\Software\\Mine", "/v", "kept", "/d", "yes", "/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open((prefix + "/registry.db").c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return prefix;
}

TEST(DamagedRegistry, IsMovedAsideKeptAndSetUpAgainWithOneLine) {
  struct Case {
    const char* what;
    std::function<void(const std::string& db)> damage;
    const char* damagedFile;  // the file that holds the damage, kept as it was
  } cases[] = {
      {"garbage", [](const std::string& db) { WriteFile(db, std::string(20000, '\x5A')); }, ""},
      {"text", [](const std::string& db) { WriteFile(db, "this is not a database\n"); }, ""},
      {"truncated", [](const std::string& db) { ASSERT_EQ(truncate(db.c_str(), 8192), 0); }, ""},
      {"a page of zeros behind a header",
       [](const std::string& db) { WriteFile(db, std::string("SQLite format 3") + std::string(4096 - 15, '\0')); }, ""},
      {"a folder",
       [](const std::string& db) {
         fs::remove(db);
         fs::create_directory(db);
         WriteFile(db + "/inside", "a file of the folder");
       },
       nullptr},
      {"garbage log", [](const std::string& db) { WriteFile(db + "-wal", std::string(40000, '\x33')); }, "-wal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string prefix = MadePrefix(dir);
    const std::string db = prefix + "/registry.db";
    c.damage(db);
    const std::string damaged = c.damagedFile ? ReadFile(db + c.damagedFile) : std::string();

    // The next program to use the registry repairs it, saying so once.
    RunResult r = Reg(prefix, {"query", kBuiltIn});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("quartz.dll"), std::string::npos) << r.out;
    const std::vector<std::string> aside = SetAside(prefix);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(db + " could not be read as a database"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(prefix + "/" + aside[0]), std::string::npos) << r.err;
    if (c.damagedFile)
      EXPECT_TRUE(ReadFile(prefix + "/" + aside[0] + c.damagedFile) == damaged) << "the damaged file was not kept";
    else
      EXPECT_TRUE(fs::is_directory(prefix + "/" + aside[0]));

    // Set up again: the built-in registrations work, the user's own start afresh, and the
    // next program finds nothing to say.
    r = Reg(prefix, {"query", "HKCU\\Software\\Mine"});
    EXPECT_EQ(r.status, 1);
    r = Reg(prefix, {"add", "HKCU\\Software\\Mine", "/v", "again", "/d", "yes", "/f"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SetAside(prefix).size(), 1u);
  }
}

// What SQLite rebuilds itself (a garbage shared-memory index) and someone else's database are
// left as they are: nothing is moved, the first keeps every value.
TEST(DamagedRegistry, AnIndexSQLiteRebuildsAndSomeoneElsesDatabaseAreNotMoved) {
  TempDir dir;
  std::string prefix = MadePrefix(dir);
  WriteFile(prefix + "/registry.db-shm", std::string(32768, '\x77'));
  RunResult r = Reg(prefix, {"query", "HKCU\\Software\\Mine", "/v", "kept"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("yes"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(SetAside(prefix).empty());

  TempDir other;
  prefix = other / "prefix";
  fs::create_directories(prefix);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((prefix + "/registry.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE keys(x); INSERT INTO keys VALUES(1);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string foreign = ReadFile(prefix + "/registry.db");
  r = Reg(prefix, {"query", "HKCU"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ReadFile(prefix + "/registry.db") == foreign);
  EXPECT_TRUE(SetAside(prefix).empty());
}

TEST(LockedRegistry, ReadsGoOnAndAWriteGivesUpSoonNamingTheRegistry) {
  TempDir dir;
  const std::string prefix = MadePrefix(dir);
  LockHolder other(prefix + "/registry.db", "BEGIN IMMEDIATE");
  ASSERT_TRUE(other.locked());

  RunResult r = Reg(prefix, {"query", "HKCU\\Software\\Mine", "/v", "kept"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("yes"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  // Seconds, not a minute: the run's deadline (60 s) is far off.
  r = Reg(prefix, {"add", "HKCU\\Software\\Mine", "/v", "new", "/d", "no", "/f"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the registry " + prefix + "/registry.db is locked by another program"), std::string::npos)
      << r.err;
}

}  // namespace
