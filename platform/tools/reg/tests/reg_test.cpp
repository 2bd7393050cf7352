// The reg program, run as a process on a private prefix: its query output, add with each
// type, delete, the questions it asks without /f, read-only roots, export then import
// into a new prefix giving the same tree, and files that are not files as either end.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_dump.h"
#include "special_files.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.\n";
constexpr const char* kDone = "The operation completed successfully.\n";

RunResult Reg(const TempPrefix& prefix, std::vector<std::string> args) {
  args.insert(args.begin(), REG_PROGRAM);
  return testing_support::Run(args, prefix.Env());
}

void Set(HKEY root, const std::string& path, const std::string& name, DWORD type, const std::string& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(root, path.c_str(), &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void MakeKey(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(root, path.c_str(), &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

std::optional<std::string> Get(HKEY root, const std::string& path, const std::string& name, DWORD* type = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD size = 0;
  std::optional<std::string> out;
  if (RegQueryValueExA(key, name.c_str(), nullptr, type, nullptr, &size) == ERROR_SUCCESS) {
    std::string data(size, '\0');
    RegQueryValueExA(key, name.c_str(), nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size);
    out = data;
  }
  RegCloseKey(key);
  return out;
}

// HKCU\Software\Movrin with a default value, two more values and two subkeys.
void MakeSample() {
  Set(HKEY_CURRENT_USER, "Software\\Movrin", "", REG_SZ, std::string("Play Movie\0", 11));
  Set(HKEY_CURRENT_USER, "Software\\Movrin", "Count", REG_DWORD, std::string("\x2a\0\0\0", 4));
  Set(HKEY_CURRENT_USER, "Software\\Movrin", "Blob", REG_BINARY, "\x01\xab");
  Set(HKEY_CURRENT_USER, "Software\\Movrin\\alpha", "x", REG_SZ, std::string("1\0", 2));
  MakeKey(HKEY_CURRENT_USER, "Software\\Movrin\\Beta");
}

TEST(RegTool, QueryPrintsTheKeyItsValuesAndItsSubkeys) {
  TempPrefix prefix;
  MakeSample();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"query", "HKCU\\Software\\Movrin"},
       "\nHKEY_CURRENT_USER\\Software\\Movrin\n"
       "    (Default)    REG_SZ    Play Movie\n"
       "    Blob    REG_BINARY    01AB\n"
       "    Count    REG_DWORD    0x2a\n"
       "\n"
       "HKEY_CURRENT_USER\\Software\\Movrin\\alpha\n"
       "HKEY_CURRENT_USER\\Software\\Movrin\\Beta\n"},
      {{"QUERY", "HKEY_CURRENT_USER\\software\\movrin\\", "/v", "count"},
       "\nHKEY_CURRENT_USER\\software\\movrin\n    Count    REG_DWORD    0x2a\n\n"},
      {{"query", "hkcu\\Software\\Movrin\\alpha", "/ve"},
       "\nHKEY_CURRENT_USER\\Software\\Movrin\\alpha\n    (Default)    REG_SZ    (value not set)\n\n"},
      {{"query", "HKCU\\Software\\Movrin", "-VE"},
       "\nHKEY_CURRENT_USER\\Software\\Movrin\n    (Default)    REG_SZ    Play Movie\n\n"},
      {{"query", "HKCU\\Software\\Movrin", "/s"},
       "\nHKEY_CURRENT_USER\\Software\\Movrin\n"
       "    (Default)    REG_SZ    Play Movie\n"
       "    Blob    REG_BINARY    01AB\n"
       "    Count    REG_DWORD    0x2a\n"
       "\n"
       "HKEY_CURRENT_USER\\Software\\Movrin\\alpha\n"
       "    x    REG_SZ    1\n"
       "\n"
       "HKEY_CURRENT_USER\\Software\\Movrin\\Beta\n"
       "\n"},
      {{"query", "HKCU\\Software", "/v", "X", "/s"},
       "\nHKEY_CURRENT_USER\\Software\\Movrin\\alpha\n    x    REG_SZ    1\n\nEnd of search: 1 match(es) found.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    RunResult r = Reg(prefix, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(RegTool, MissesAndBadArgumentsFailWithAMessage) {
  TempPrefix prefix;
  MakeSample();
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: any message
  } cases[] = {
      {{"query", "HKCU\\Software\\Nothing"}, kNotFound},
      {{"query", "HKCU\\Software\\Movrin", "/v", "Nothing"}, kNotFound},
      {{"query", "HKCU\\Software", "/v", "Nothing", "/s"}, kNotFound},
      {{"delete", "HKCU\\Software\\Nothing", "/f"}, kNotFound},
      {{"delete", "HKCU\\Software\\Movrin", "/v", "Nothing", "/f"}, kNotFound},
      {{"export", "HKCU\\Software\\Nothing", "/tmp/never-written.reg"}, kNotFound},
      {{"query", "HKU\\Software"}, "ERROR: Invalid key name.\nType \"REG QUERY /?\" for usage.\n"},
      {{"query"}, ""},
      {{"query", "HKCU\\A", "HKCU\\B"}, ""},
      {{"query", "HKCU\\Software", "/x"}, ""},
      {{"query", "HKCU\\Software", "/v"}, ""},
      {{"add", "HKCU\\Software\\T", "/v", "n", "/t", "REG_WORD", "/d", "1"}, ""},
      {{"add", "HKCU\\Software\\T", "/v", "n", "/t", "REG_DWORD", "/d", "ten"}, ""},
      {{"add", "HKCU\\Software\\T", "/d", "no value named"}, ""},
      {{"delete", "HKCU", "/f"}, ""},
      {{"import", "/nonexistent/file.reg"}, ""},
      {{"frobnicate"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    RunResult r = Reg(prefix, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.err.empty()) {
      EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_FALSE(testing_support::Exists("/tmp/never-written.reg"));
  EXPECT_FALSE(Get(HKEY_CURRENT_USER, "Software\\T", "n"));
}

TEST(RegTool, AddStoresEachType) {
  TempPrefix prefix;
  struct Case {
    std::vector<std::string> args;
    std::string name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {{"/v", "Text", "/d", "Play Movie"}, "Text", REG_SZ, std::string("Play Movie\0", 11)},
      {{"/ve", "/d", "default"}, "", REG_SZ, std::string("default\0", 8)},
      {{"/v", "Num", "/t", "REG_DWORD", "/d", "0x10"}, "Num", REG_DWORD, std::string("\x10\0\0\0", 4)},
      {{"/v", "Big", "/t", "reg_qword", "/d", "1"}, "Big", REG_QWORD, std::string("\x01\0\0\0\0\0\0\0", 8)},
      {{"/v", "Bin", "/t", "REG_BINARY", "/d", "00ff"}, "Bin", REG_BINARY, std::string("\0\xff", 2)},
      {{"/v", "Exp", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%"}, "Exp", REG_EXPAND_SZ, std::string("%TEMP%\0", 7)},
      {{"/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}, "Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
      {{"/v", "Sep", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b"}, "Sep", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"add", "HKLM\\Software\\Types\\Deep"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Reg(prefix, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    DWORD type = 0;
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "Software\\Types\\Deep", c.name, &type), c.bytes);
    EXPECT_EQ(type, c.type);
  }
  // A key alone.
  RunResult r = Reg(prefix, {"add", "HKCR\\.zmv\\Shell\\Convert to AVI\\command"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(registry_dump::Dump(HKEY_CLASSES_ROOT, ".zmv\\Shell\\Convert to AVI\\command"), "");
}

TEST(RegTool, OverwritingAndDeletingAskFirstUnlessForced) {
  TempPrefix prefix;
  MakeSample();
  // Standard input is empty: every question is answered no.
  RunResult r = Reg(prefix, {"add", "HKCU\\Software\\Movrin", "/v", "Count", "/t", "REG_DWORD", "/d", "7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Value Count exists, overwrite (Yes/No)? \nThe operation was canceled by the user.\n");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Movrin", "Count"), std::string("\x2a\0\0\0", 4));
  r = Reg(prefix, {"add", "HKCU\\Software\\Movrin", "/v", "Count", "/t", "REG_DWORD", "/d", "7", "/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Movrin", "Count"), std::string("\x07\0\0\0", 4));

  std::string before = registry_dump::Dump(HKEY_CURRENT_USER, "Software");
  for (std::vector<std::string> args : {std::vector<std::string>{"delete", "HKCU\\Software\\Movrin"},
                                        {"delete", "HKCU\\Software\\Movrin", "/v", "Blob"},
                                        {"delete", "HKCU\\Software\\Movrin", "/va"}}) {
    r = Reg(prefix, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("(Yes/No)? "), std::string::npos);
  }
  EXPECT_EQ(registry_dump::Dump(HKEY_CURRENT_USER, "Software"), before);

  r = Reg(prefix, {"delete", "HKCU\\Software\\Movrin", "/v", "Blob", "/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Get(HKEY_CURRENT_USER, "Software\\Movrin", "Blob"));
  r = Reg(prefix, {"delete", "HKCU\\Software\\Movrin", "/ve", "/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Get(HKEY_CURRENT_USER, "Software\\Movrin", ""));
  r = Reg(prefix, {"delete", "HKCU\\Software\\Movrin", "/va", "/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(registry_dump::Dump(HKEY_CURRENT_USER, "Software\\Movrin"),
            "[Software\\Movrin]\n[Software\\Movrin\\alpha]\n  x=1:3100\n[Software\\Movrin\\Beta]\n");
  r = Reg(prefix, {"delete", "HKCU\\Software\\Movrin", "/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(registry_dump::Dump(HKEY_CURRENT_USER, "Software\\Movrin"), "");
}

TEST(RegTool, ReadOnlyRootIsRefusedAndLeftAsItWas) {
  TempPrefix prefix;
  MakeKey(HKEY_CLASSES_ROOT, ".zmv");
  Set(HKEY_CLASSES_ROOT, ".zmv\\Shell", "", REG_SZ, std::string("Play Movie\0", 11));
  std::string before = registry_dump::Dump(HKEY_CLASSES_ROOT, "");
  WriteFile(prefix.path() + "/readonly-roots", "HKCR\n");
  TempDir dir;
  WriteFile(dir / "in.reg",
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Fine]\r\n\"a\"=\"1\"\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\.zmv\\Shell]\r\n@=\"changed\"\r\n");
  for (std::vector<std::string> args : {std::vector<std::string>{"add", "HKCR\\.zmv\\New"},
                                        {"add", "HKCR\\.zmv\\Shell", "/ve", "/d", "x", "/f"},
                                        {"delete", "HKCR\\.zmv", "/f"},
                                        {"delete", "HKCR\\.zmv\\Shell", "/va", "/f"},
                                        {"import", dir / "in.reg"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = Reg(prefix, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Access is denied."), std::string::npos) << r.err;
  }
  EXPECT_EQ(registry_dump::Dump(HKEY_CLASSES_ROOT, ""), before);
  EXPECT_EQ(registry_dump::Dump(HKEY_CURRENT_USER, "Software\\Fine"), "");  // the import was all or nothing
  RunResult r = Reg(prefix, {"query", "HKCR\\.zmv\\Shell"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nHKEY_CLASSES_ROOT\\.zmv\\Shell\n    (Default)    REG_SZ    Play Movie\n\n");
}

// Export, then import into a fresh prefix: the same tree, and exporting it again gives the
// same file.
TEST(RegTool, ExportThenImportIntoANewPrefixGivesTheSameTree) {
  TempDir dir;
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string original, firstFile;
  {
    TempPrefix source;
    Set(HKEY_CLASSES_ROOT, ".zmv\\Shell\\Convert to AVI\\command", "", REG_SZ,
        std::string("\"Z:\\opt\\movrin\\Movrin GUI.exe\" %1\0", 34));
    Set(HKEY_CLASSES_ROOT, ".zmv\\Shell\\.default", "", REG_SZ, std::string("Play Movie\0", 11));
    Set(HKEY_CLASSES_ROOT, ".zmv\\Shell\\.default", "Quote\"And\\Slash", REG_SZ, std::string("a\"b\\c\0", 7));
    Set(HKEY_CLASSES_ROOT, ".zmv\\Shell\\.default", "Lines", REG_SZ, std::string("one\r\ntwo\0", 9));
    Set(HKEY_CLASSES_ROOT, ".zmv\\Shell\\.default", "NoNul", REG_SZ, "raw");
    Set(HKEY_CLASSES_ROOT, ".zmv\\MixedCase\\\xC3\x84rger", "Dword", REG_DWORD, std::string("\x01\x02\x03\x04", 4));
    Set(HKEY_CLASSES_ROOT, ".zmv\\MixedCase", "Qword", REG_QWORD, std::string(8, '\x11'));
    Set(HKEY_CLASSES_ROOT, ".zmv\\MixedCase", "Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
    Set(HKEY_CLASSES_ROOT, ".zmv\\MixedCase", "Expand", REG_EXPAND_SZ, std::string("%TEMP%\0", 7));
    Set(HKEY_CLASSES_ROOT, ".zmv\\MixedCase", "All bytes", REG_BINARY, all);
    Set(HKEY_CLASSES_ROOT, ".zmv\\MixedCase", "Empty", REG_BINARY, "");
    MakeKey(HKEY_CLASSES_ROOT, ".zmv\\Empty Key");
    original = registry_dump::Dump(HKEY_CLASSES_ROOT, ".zmv");

    RunResult r = Reg(source, {"export", "hkcr\\.ZMV", dir / "first.reg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    firstFile = ReadFile(dir / "first.reg");
    EXPECT_EQ(firstFile.rfind("REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\.zmv]\r\n", 0), 0u) << firstFile;

    // Without /y an existing file is kept; with it, replaced.
    WriteFile(dir / "taken.reg", "keep me");
    r = Reg(source, {"export", "HKCR\\.zmv", dir / "taken.reg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(dir / "taken.reg"), "keep me");
    r = Reg(source, {"export", "HKCR\\.zmv", dir / "taken.reg", "/y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "taken.reg"), firstFile);
  }
  TempPrefix target;
  RunResult r = Reg(target, {"import", dir / "first.reg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(registry_dump::Dump(HKEY_CLASSES_ROOT, ".zmv"), original);
  r = Reg(target, {"export", "HKEY_CLASSES_ROOT\\.zmv", dir / "second.reg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "second.reg"), firstFile);
}

TEST(RegTool, ImportAppliesDeletionsAndRefusesABrokenFileWhole) {
  TempPrefix prefix;
  MakeSample();
  TempDir dir;
  WriteFile(dir / "changes.reg",
            "REGEDIT4\n\n[-HKEY_CURRENT_USER\\Software\\Movrin\\Beta]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Movrin]\n\"Count\"=-\n\"Missing\"=-\n\"New\"=dword:00000005\n"
            "[-HKEY_CURRENT_USER\\Software\\NeverThere]\n");
  RunResult r = Reg(prefix, {"import", dir / "changes.reg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Get(HKEY_CURRENT_USER, "Software\\Movrin", "Count"));
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Movrin", "New"), std::string("\x05\0\0\0", 4));
  EXPECT_EQ(registry_dump::Dump(HKEY_CURRENT_USER, "Software\\Movrin\\Beta"), "");

  std::string before = registry_dump::Dump(HKEY_CURRENT_USER, "");
  struct Case {
    const char* text;
    const char* where;
  } cases[] = {
      {"REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Movrin]\n\"a\"=\"1\"\n\"b\"=hex:zz\n", "line 4"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Movrin]\n\"a\"=\"1\"\n[HKEY_USERS\\x]\n", "line 4"},
      {"not a registry file", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(dir / "bad.reg", c.text);
    r = Reg(prefix, {"import", dir / "bad.reg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
    EXPECT_EQ(registry_dump::Dump(HKEY_CURRENT_USER, ""), before);
  }
}

// Every kind of file that is not a regular one, in a test's folder; the device nodes are
// private copies of /dev/null and /dev/full, so no test writes to /dev itself.
struct NotFiles {
  TempDir dir;
  NotFiles() {
    std::filesystem::create_directories(dir / "folder");
    EXPECT_TRUE(testing_support::MakeFifo(dir / "fifo"));
    EXPECT_TRUE(testing_support::MakeSocket(dir / "socket"));
    EXPECT_TRUE(testing_support::MakeCharDevice(dir / "null", 1, 3));
    EXPECT_TRUE(testing_support::MakeCharDevice(dir / "full", 1, 7));
    std::filesystem::create_symlink("/dev/zero", dir / "zero-link");
    std::filesystem::create_symlink(dir / "full", dir / "full-link");
    std::filesystem::create_symlink(dir / "fifo", dir / "fifo-link");
  }
  std::string operator/(const std::string& name) const { return dir / name; }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    return names;
  }
};

TEST(RegTool, ImportReadsOnlyARegularFileOfBoundedSize) {
  TempPrefix prefix;
  MakeSample();
  NotFiles n;
  // Sparse: past the bound without using the disk.
  int fd = open((n / "huge.reg").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (16 << 20) + 1), 0);
  close(fd);
  const std::string before = registry_dump::Dump(HKEY_CURRENT_USER, "");
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"fifo", "Error opening the file F. There may be a disk or file system error.\n"},  // no writer: waits for ever
      {"fifo-link", "Error opening the file F. There may be a disk or file system error.\n"},
      {"zero-link", "Error opening the file F. There may be a disk or file system error.\n"},  // never ends
      {"null", "Error opening the file F. There may be a disk or file system error.\n"},
      {"socket", "Error opening the file F. There may be a disk or file system error.\n"},
      {"folder", "Error opening the file F. There may be a disk or file system error.\n"},
      {"huge.reg", "Error reading the file F: it is larger than 16 MiB.\n"},
  };
  for (const auto& k : cases) {
    const std::string path = n / k.name;
    auto snap = testing_support::Snap(path);
    RunResult r = testing_support::Run({REG_PROGRAM, "import", path}, prefix.Env(), 20);
    EXPECT_FALSE(r.timedOut) << k.name;
    EXPECT_EQ(r.status, 1) << k.name;
    std::string message = k.message;
    message.replace(message.find('F'), 1, path);
    EXPECT_EQ(r.err, "ERROR: " + message) << k.name;
    EXPECT_EQ(testing_support::Snap(path), snap) << k.name;
  }
  RunResult r = testing_support::Run({REG_PROGRAM, "import", "/dev/zero"}, prefix.Env(), 20);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(registry_dump::Dump(HKEY_CURRENT_USER, ""), before);
}

TEST(RegTool, AReadOnlyRootsSettingThatIsNoFileNeitherHoldsNorFillsAWrite) {
  // The setting is read at every write, as inputs are read: a fifo is not waited on, the zero
  // device is not read for ever. What is no regular file is no setting, and the write goes
  // through; the planted file stays what it was.
  NotFiles n;
  for (const std::string name : {"fifo", "zero-link", "null", "socket", "folder"}) {
    SCOPED_TRACE(name);
    TempPrefix prefix;
    const std::string setting = prefix.path() + "/readonly-roots";
    std::filesystem::create_symlink(n / name, setting);
    const auto snap = testing_support::Snap(n / name);
    RunResult r =
        testing_support::Run({REG_PROGRAM, "add", "HKCR\\.zmv", "/v", "kind", "/d", "movie", "/f"}, prefix.Env(), 20);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kDone);
    EXPECT_EQ(Get(HKEY_CLASSES_ROOT, ".zmv", "kind"), std::string("movie", 6));
    EXPECT_EQ(testing_support::Snap(n / name), snap);
  }
}

TEST(RegTool, ExportLeavesDevicesFifosAndFoldersWhatTheyWere) {
  TempPrefix prefix;
  MakeSample();
  NotFiles n;
  struct Case {
    std::string name;
    int status;
    std::string error;  // the start of what it says on failure
  } cases[] = {
      {"null", 0, ""},  // a device is written in place
      {"full", 1, "ERROR: Cannot write F: No space left on device."},
      {"full-link", 1, "ERROR: Cannot write F: No space left on device."},
      {"fifo", 1, "ERROR: Cannot write F: it is not a file."},  // refused, not waited on
      {"fifo-link", 1, "ERROR: Cannot write F: it is not a file."},
      {"socket", 1, "ERROR: Cannot write F: it is not a file."},
      {"folder", 1, "ERROR: Cannot write F: it is not a file."},
  };
  for (const auto& k : cases) {
    const std::string path = n / k.name;
    auto snap = testing_support::Snap(path);
    auto target = testing_support::Snap(std::filesystem::canonical(path));
    RunResult r = testing_support::Run({REG_PROGRAM, "export", "HKCU\\Software\\Movrin", path, "/y"}, prefix.Env(), 20);
    EXPECT_FALSE(r.timedOut) << k.name;
    EXPECT_EQ(r.status, k.status) << k.name << r.err;
    if (k.status != 0) {
      std::string error = k.error;
      error.replace(error.find('F'), 1, path);
      EXPECT_EQ(r.err.rfind(error, 0), 0u) << k.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.out, kDone);
    }
    EXPECT_EQ(testing_support::Snap(path), snap) << k.name;
    EXPECT_EQ(testing_support::Snap(std::filesystem::canonical(path)), target) << k.name;
  }
  // The system's own null device too, which is safe to write to.
  auto devNull = testing_support::Snap("/dev/null");
  RunResult r =
      testing_support::Run({REG_PROGRAM, "export", "HKCU\\Software\\Movrin", "/dev/null", "/y"}, prefix.Env(), 20);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing_support::Snap("/dev/null"), devNull);
  // Nothing was left beside them.
  EXPECT_EQ(n.Names(),
            (std::set<std::string>{"fifo", "fifo-link", "folder", "full", "full-link", "null", "socket", "zero-link"}));
}

}  // namespace
