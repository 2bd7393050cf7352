// The machine-wide part of the registry under the user's own: a machine prefix written by
// `reg` processes whose own prefix it is (as the installation writes it), read by this
// process through its own prefix. What both parts show, what the user's part hides, where
// writes and deletes land, the class registration whose module is gone, and machine parts
// that are missing, damaged, not a file or locked, which are simply absent.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "registry_dump.h"
#include "lock_holder.h"
#include "testsupport.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

constexpr const char* kClass = "CLSID\\{11111111-2222-3333-4444-555555555555}";

class ScopedMachine {
 public:
  explicit ScopedMachine(const std::string& path) {
    if (const char* old = std::getenv("MOVRIN_MACHINE_PREFIX")) saved_ = old;
    setenv("MOVRIN_MACHINE_PREFIX", path.c_str(), 1);
  }
  ~ScopedMachine() { setenv("MOVRIN_MACHINE_PREFIX", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

class MachinePart : public ::testing::Test {
 protected:
  // Runs `reg` with the machine prefix as its own prefix: it writes the machine part.
  void Machine(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {REG_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r =
        testing_support::Run(argv, {{"MOVRIN_PREFIX", machine_.path()}, {"MOVRIN_MACHINE_PREFIX", machine_.path()}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  void MachineValue(const std::string& key, const std::string& name, const std::string& data) {
    Machine({"add", key, "/v", name, "/d", data, "/f"});
  }
  std::string MachineFile() const { return machine_ / "registry.db"; }

  static std::string Query(HKEY root, const std::string& key, const char* name) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return "<no key>";
    char data[512] = {};
    DWORD size = sizeof data - 1, type = 0;
    LONG rc = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS ? std::string(data) : "<" + std::to_string(rc) + ">";
  }

  TempDir machine_;
  ScopedMachine scoped_{machine_.path()};
  TempPrefix prefix_;
};

std::vector<std::string> Subkeys(HKEY root, const std::string& path) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD n = sizeof name;
    if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, n);
  }
  RegCloseKey(key);
  return names;
}

TEST_F(MachinePart, ClassesAndMachineKeysShowUnderTheUsersOwnWhichTakePrecedence) {
  MachineValue("HKCR\\.zmv", "", "machine type");
  MachineValue("HKCR\\.zmv", "Content Type", "video/x-zmv");
  MachineValue("HKCR\\.zmv\\Shell\\Play", "", "machine play");
  MachineValue("HKLM\\Software\\Movrin", "Installed", "yes");
  MachineValue("HKCU\\Software\\Root's own", "Secret", "root");

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, ".zmv\\shell\\convert", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, ".ZMV", &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("user type"), 10), ERROR_SUCCESS);
  RegCloseKey(key);

  struct Case {
    HKEY root;
    std::string key;
    const char* name;
    std::string expected;
  } cases[] = {
      {HKEY_CLASSES_ROOT, ".zmv", "", "user type"},                      // both: the user's
      {HKEY_CLASSES_ROOT, ".zmv", "Content Type", "video/x-zmv"},        // only the machine's
      {HKEY_CLASSES_ROOT, ".zmv\\Shell\\Play", "", "machine play"},      // a key only it has
      {HKEY_LOCAL_MACHINE, "Software\\Movrin", "Installed", "yes"},      // HKLM is merged too
      {HKEY_CURRENT_USER, "Software\\Root's own", "Secret", "<no key>"}  // HKCU is the user's alone
  };
  for (const auto& c : cases) EXPECT_EQ(Query(c.root, c.key, c.name), c.expected) << c.key << " " << c.name;

  // Both parts' subkeys, in name order, each name once whatever its case.
  EXPECT_EQ(Subkeys(HKEY_CLASSES_ROOT, ".zmv\\Shell"), (std::vector<std::string>{"convert", "Play"}));
  // Both parts' values, the user's of a name first.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ".zmv", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::string dump = registry_dump::Dump(HKEY_CLASSES_ROOT, ".zmv");
  RegCloseKey(key);
  EXPECT_NE(dump.find("Content Type=1:"), std::string::npos) << dump;
  EXPECT_NE(dump.find("=1:757365722074797065"), std::string::npos) << dump;  // "user type"
  EXPECT_EQ(dump.find("machine type"), std::string::npos);
}

TEST_F(MachinePart, WritesAndDeletesWorkOnTheUsersPartAndNeverOnTheMachines) {
  MachineValue("HKCR\\Only\\There", "a", "machine a");
  MachineValue("HKCR\\Both", "b", "machine b");
  const std::string before = ReadFile(MachineFile());

  // A key only the machine part has: opened as it is, written into the user's part.
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CLASSES_ROOT, "Only\\There", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  ASSERT_EQ(RegSetValueExA(key, "a", 0, REG_SZ, reinterpret_cast<const BYTE*>("mine"), 5), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "c", 0, REG_SZ, reinterpret_cast<const BYTE*>("new"), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Only\\There", "a"), "mine");
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Only\\There", "c"), "new");

  // Deletes: what only the machine part has is not in the user's part; the user's value of
  // a name both have goes, and the machine's shows again.
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Both", &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "b", 0, REG_SZ, reinterpret_cast<const BYTE*>("user b"), 7), ERROR_SUCCESS);
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Both", "b"), "user b");
  EXPECT_EQ(RegDeleteValueA(key, "b"), ERROR_SUCCESS);
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Both", "b"), "machine b");
  EXPECT_EQ(RegDeleteValueA(key, "b"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Only"), ERROR_SUCCESS);  // the user's copy
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Only\\There", "a"), "machine a");
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Only"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Only\\There"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Only\\There", "a"), "machine a");

  // The machine part is exactly as it was, with no journal or log left beside it.
  EXPECT_TRUE(ReadFile(MachineFile()) == before) << "the machine part was written";
  for (const char* extra : {"-journal", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(MachineFile() + extra)) << extra;
}

TEST_F(MachinePart, AClassWhoseUsersModuleIsGoneIsTheMachinesWhileAWorkingOneIsTheUsers) {
  TempDir modules;
  const std::string machineModule = modules / "machine.ax", userModule = modules / "user.ax";
  WriteFile(machineModule, "module");
  WriteFile(userModule, "module");
  MachineValue(std::string("HKCR\\") + kClass, "", "machine class");
  MachineValue(std::string("HKCR\\") + kClass + "\\InprocServer32", "", machineModule);

  auto registerUser = [&](const std::string& module) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (std::string(kClass) + "\\InprocServer32").c_str(), &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                             static_cast<DWORD>(module.size() + 1)),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>("Both"), 5),
              ERROR_SUCCESS);
    RegCloseKey(key);
  };
  const std::string server = std::string(kClass) + "\\InprocServer32";
  registerUser(userModule);
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, server, ""), userModule);
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, server, "ThreadingModel"), "Both");

  fs::remove(userModule);  // the user's module moved away: the machine's class shows, whole
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, server, ""), machineModule);
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, server, "ThreadingModel"), "<2>");
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, kClass, ""), "machine class");

  fs::remove(machineModule);  // both gone: the user's own again
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, server, ""), userModule);

  WriteFile(machineModule, "module");
  registerUser("quartz.dll");  // a bare name is the loader's to find, never taken for gone
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, server, ""), "quartz.dll");
}

// A machine part that cannot be read is absent: the user's registry works as it would alone,
// at once, and nothing is created or changed in the machine prefix.
TEST_F(MachinePart, OneThatCannotBeReadIsSimplyAbsent) {
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> make;
  } cases[] = {
      {"missing", [](const std::string&) {}},
      {"garbage", [](const std::string& f) { WriteFile(f, std::string(8192, 'x')); }},
      {"truncated", [](const std::string& f) { WriteFile(f, ReadFile(f).substr(0, 100)); }},
      {"a folder", [](const std::string& f) { fs::create_directory(f); }},
      {"a fifo", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }},
      {"a foreign database",
       [](const std::string& f) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE keys(x);", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir machine;
    ScopedMachine scoped(machine.path());
    const std::string file = machine / "registry.db";
    if (std::string(c.what) == "truncated") {
      RunResult r =
          testing_support::Run({REG_PROGRAM, "add", "HKCR\\M", "/v", "a", "/d", "b", "/f"},
                               {{"MOVRIN_PREFIX", machine.path()}, {"MOVRIN_MACHINE_PREFIX", machine.path()}});
      ASSERT_EQ(r.status, 0) << r.err;
      for (const auto& e : fs::directory_iterator(machine.path()))
        if (e.path().filename() != "registry.db") fs::remove_all(e.path());
    }
    c.make(file);
    std::vector<std::string> before;
    for (const auto& e : fs::directory_iterator(machine.path())) before.push_back(e.path().filename().string());

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Mine", &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Mine", "v"), "x");
    EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "M", "a"), "<no key>");
    EXPECT_FALSE(Subkeys(HKEY_CLASSES_ROOT, "").empty());

    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(machine.path())) after.push_back(e.path().filename().string());
    EXPECT_EQ(after, before);
  }
}

// The installation's writer holds the machine part's write lock (it commits): a user's reads
// go on with their own part at once, and see the machine part again once it is free.
TEST_F(MachinePart, AMachinePartLockedByItsWriterDoesNotStopTheUsersRegistry) {
  MachineValue("HKCR\\Locked", "a", "machine a");
  LockHolder writer(MachineFile(), "BEGIN EXCLUSIVE");
  ASSERT_TRUE(writer.locked());

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Mine", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Locked", "a"), "<no key>");

  // Free again: seen once the short pause after the wait is over.
  writer.Release();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Query(HKEY_CLASSES_ROOT, "Locked", "a") != "machine a" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Locked", "a"), "machine a");
}

// The machine part's own writer keeps a rollback journal, so that a reader needs nothing
// beside the file: a user who may not create a file in the machine prefix reads it.
TEST_F(MachinePart, ItsWriterLeavesNothingBesideTheDatabaseThatAReaderWouldNeed) {
  MachineValue("HKCR\\.zmv", "", "machine type");
  for (const char* extra : {"-journal", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(MachineFile() + extra)) << extra;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(MachineFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "delete");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
