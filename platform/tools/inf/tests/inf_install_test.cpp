// The INF engine against a real prefix: what an install section writes into the registry
// and the system directory, that a second installation changes nothing, and that a
// malformed file or a refused write is reported with its line while a malformed file
// changes nothing at all.
#include "inf_install.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "inf_test_support.h"
#include "testsupport.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

struct Value {
  DWORD type = 0;
  std::string data;
  bool operator==(const Value&) const = default;
};

std::optional<Value> Query(HKEY root, const std::string& subkey, const char* name) {
  HKEY key;
  if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<Value> out;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::string data(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
      data.resize(size);
      out = Value{type, data};
    }
  }
  RegCloseKey(key);
  return out;
}

bool KeyExists(HKEY root, const std::string& subkey) {
  HKEY key;
  if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::string Str(const std::string& s) { return s + std::string(1, '\0'); }

class InfInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(buf, sizeof buf), 0u);  // creates the prefix
    system_ = prefix_.path() + "/drive_c/windows/system32";
    ASSERT_TRUE(fs::is_directory(system_));
  }
  std::string Inf(const std::string& text, const std::string& name = "pkg.inf") {
    WriteFile(pkg_ / name, text);
    return pkg_ / name;
  }
  std::optional<std::string> Install(const std::string& path, const std::string& section = "DefaultInstall") {
    return inf::InstallInfSection(path, section);
  }

  TempPrefix prefix_;
  TempDir pkg_;
  std::string system_;
};

constexpr char kFull[] = R"([Version]
Signature="$Chicago$"

[DefaultInstall]
CopyFiles = Sys.Files, Sub.Files, @direct.txt
AddReg = Types.Reg

[DestinationDirs]
DefaultDestDir = 11
Sub.Files = 10, "Vok\Data"

[SourceDisksNames]
1 = "Disk one",,,
2 = "Disk two",,,\disk2

[SourceDisksFiles]
a.txt = 1
b.txt = 2, nested

[Sys.Files]
a.txt
renamed.txt, a.txt

[Sub.Files]
b.txt

[Types.Reg]
HKCR, .tst, , 0, "TestFile"                              ; default value
HKCR, .tst, "Content Type", 0x00000000, "video/x-tst"
HKLM, "Software\Test", "Expand", 0x00020000, "%%SystemRoot%%\%Name%"
HKLM, "Software\Test", "Multi", 0x00010000, "one", "two", "%Name%"
HKLM, "Software\Test", "Number", 0x00010001, 4660
HKLM, "Software\Test", "HexNumber", 0x10001, 0xFFFFFFFF
HKLM, "Software\Test", "ByteNumber", 0x10001, 01, 02, 00, 00
HKLM, "Software\Test", "Bytes", 1, de, ad, BE, ef
HKLM, "Software\Test", "Nothing", 0x20001
HKLM, "Software\Test", "Path", 0, "%11%\a.txt"
HKLM, "Software\Test\Empty"
HKCU, "Software\Test", "User", , "yes"

[Strings]
Name = "Vok"
)";

TEST_F(InfInstall, WritesEveryValueTypeAndCopiesIntoTheDestinationDirs) {
  WriteFile(pkg_ / "a.txt", "file a");
  WriteFile(pkg_ / "disk2/nested/b.txt", "file b");
  WriteFile(pkg_ / "direct.txt", "direct");
  auto err = Install(Inf(kFull));
  ASSERT_FALSE(err) << *err;

  EXPECT_EQ(ReadFile(system_ + "/a.txt"), "file a");
  EXPECT_EQ(ReadFile(system_ + "/renamed.txt"), "file a");
  EXPECT_EQ(ReadFile(system_ + "/direct.txt"), "direct");
  EXPECT_EQ(ReadFile(prefix_.path() + "/drive_c/windows/Vok/Data/b.txt"), "file b");

  struct Case {
    HKEY root;
    const char* key;
    const char* name;
    Value want;
  } cases[] = {
      {HKEY_CLASSES_ROOT, ".tst", nullptr, {REG_SZ, Str("TestFile")}},
      {HKEY_CLASSES_ROOT, ".tst", "Content Type", {REG_SZ, Str("video/x-tst")}},
      {HKEY_LOCAL_MACHINE, "Software\\Test", "Expand", {REG_EXPAND_SZ, Str("%SystemRoot%\\Vok")}},
      {HKEY_LOCAL_MACHINE, "Software\\Test", "Multi", {REG_MULTI_SZ, Str("one") + Str("two") + Str("Vok") + Str("")}},
      {HKEY_LOCAL_MACHINE, "Software\\Test", "Number", {REG_DWORD, std::string("\x34\x12\0\0", 4)}},
      {HKEY_LOCAL_MACHINE, "Software\\Test", "HexNumber", {REG_DWORD, std::string("\xFF\xFF\xFF\xFF", 4)}},
      {HKEY_LOCAL_MACHINE, "Software\\Test", "ByteNumber", {REG_DWORD, std::string("\x01\x02\0\0", 4)}},
      {HKEY_LOCAL_MACHINE, "Software\\Test", "Bytes", {REG_BINARY, "\xDE\xAD\xBE\xEF"}},
      {HKEY_LOCAL_MACHINE, "Software\\Test", "Nothing", {REG_NONE, ""}},
      {HKEY_LOCAL_MACHINE, "Software\\Test", "Path", {REG_SZ, Str("C:\\windows\\system32\\a.txt")}},
      {HKEY_CURRENT_USER, "Software\\Test", "User", {REG_SZ, Str("yes")}},
  };
  for (const Case& c : cases) {
    auto got = Query(c.root, c.key, c.name);
    ASSERT_TRUE(got) << c.key << " " << (c.name ? c.name : "(default)");
    EXPECT_EQ(*got, c.want) << c.key << " " << (c.name ? c.name : "(default)");
  }
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Test\\Empty"));
}

TEST_F(InfInstall, InstallingTwiceLeavesTheSameState) {
  WriteFile(pkg_ / "a.txt", "file a");
  WriteFile(pkg_ / "disk2/nested/b.txt", "file b");
  WriteFile(pkg_ / "direct.txt", "direct");
  std::string text = kFull;
  text.replace(text.find("AddReg = Types.Reg"), 18, "AddReg = Types.Reg, Append.Reg");
  text += "[Append.Reg]\nHKLM, \"Software\\Test\", \"List\", 0x00010008, \"x\", \"y\"\n";
  std::string path = Inf(text);
  auto first = Install(path);
  ASSERT_FALSE(first) << *first;
  auto once = inf_testing::Snapshot(prefix_.path());
  auto second = Install(path);
  ASSERT_FALSE(second) << *second;
  EXPECT_EQ(inf_testing::Snapshot(prefix_.path()), once);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Software\\Test", "List")->data, Str("x") + Str("y") + Str(""));
}

TEST_F(InfInstall, FlagsDecideWhatExistingEntriesAndFilesBecome) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Flags", &key), ERROR_SUCCESS);
  auto set = [&](const char* name, DWORD type, const std::string& data) {
    ASSERT_EQ(
        RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size())),
        ERROR_SUCCESS);
  };
  set("Kept", REG_SZ, Str("old"));
  set("Gone", REG_SZ, Str("old"));
  set("DelRegValue", REG_SZ, Str("old"));
  set("List", REG_MULTI_SZ, Str("a") + Str("b") + Str(""));
  set("Trim", REG_MULTI_SZ, Str("a") + Str("b") + Str("c") + Str(""));
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Flags\\Doomed\\Child", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  WriteFile(system_ + "/keep.txt", "installed before");
  WriteFile(system_ + "/old.txt", "to rename");
  WriteFile(system_ + "/delete.txt", "to delete");
  WriteFile(pkg_ / "keep.txt", "from the package");

  auto err = Install(Inf(R"([Version]
Signature = "$Windows NT$"
[DefaultInstall]
AddReg = Add
DelReg = Del
CopyFiles = Keep.Files
RenFiles = Ren.Files
DelFiles = Del.Files
[DestinationDirs]
DefaultDestDir = 11
[Keep.Files]
keep.txt,,,0x10
[Ren.Files]
new.txt, old.txt
[Del.Files]
delete.txt
missing-already.txt
[Add]
HKLM, Software\Flags, Kept, 0x2, "new"
HKLM, Software\Flags, Fresh, 0x2, "new"
HKLM, Software\Flags, Gone, 0x4
HKLM, Software\Flags, List, 0x10008, "b", "c"
HKLM, Software\Flags, OnlyIfThere, 0x20, "new"
HKLM, Software\Flags\KeyOnly, Ignored, 0x10, "value"
[Del]
HKLM, Software\Flags, DelRegValue
HKLM, Software\Flags, Trim, 0x18002, "b"
HKLM, Software\Flags\Doomed
HKLM, Software\NeverThere
)"));
  ASSERT_FALSE(err) << *err;

  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Software\\Flags", "Kept")->data, Str("old"));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Software\\Flags", "Fresh")->data, Str("new"));
  EXPECT_FALSE(Query(HKEY_LOCAL_MACHINE, "Software\\Flags", "Gone"));
  EXPECT_FALSE(Query(HKEY_LOCAL_MACHINE, "Software\\Flags", "DelRegValue"));
  EXPECT_FALSE(Query(HKEY_LOCAL_MACHINE, "Software\\Flags", "OnlyIfThere"));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Software\\Flags", "List")->data, Str("a") + Str("b") + Str("c") + Str(""));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Software\\Flags", "Trim")->data, Str("a") + Str("c") + Str(""));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Flags\\KeyOnly"));
  EXPECT_FALSE(Query(HKEY_LOCAL_MACHINE, "Software\\Flags\\KeyOnly", "Ignored"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Flags\\Doomed"));
  EXPECT_EQ(ReadFile(system_ + "/keep.txt"), "installed before");
  EXPECT_EQ(ReadFile(system_ + "/new.txt"), "to rename");
  EXPECT_FALSE(fs::exists(system_ + "/old.txt"));
  EXPECT_FALSE(fs::exists(system_ + "/delete.txt"));
}

TEST_F(InfInstall, MalformedFilesAreNamedByLineAndChangeNothing) {
  WriteFile(pkg_ / "a.txt", "file a");
  // Each text writes a value and copies a file before the fault, so a half installation
  // would show.
  const std::string head =
      "[Version]\n"                           // 1
      "Signature = \"$Windows NT$\"\n"        // 2
      "[DefaultInstall]\n"                    // 3
      "CopyFiles = Files\n"                   // 4
      "AddReg = Good, Bad\n"                  // 5
      "[Files]\n"                             // 6
      "a.txt\n"                               // 7
      "[Good]\n"                              // 8
      "HKLM, Software\\Good, V, 0, \"x\"\n";  // 9
  struct Case {
    std::string text;
    std::string message;  // after "<path>"
  } cases[] = {
      {head, ", line 5: the section [Bad] named by AddReg does not exist"},
      {head + "[Bad]\nHKLM, Software\\Bad, V, 0, %Missing%\n", ", line 11: %Missing% is not defined in [Strings]"},
      {head + "[Bad]\nHKLM, Software\\Bad, V, 0, \"cut in the mid\n",
       ", line 11: a quoted text is not closed on its line"},
      {head + "[Bad]\nHKLM, Software\\Bad, V, 0, \\\n", ", line 11: the line ends in '\\' but no line follows it"},
      {head + "[Bad]\nHKLM\n", ", line 11: the line is cut short: a registry line needs at least a root and a subkey"},
      {head + "[Bad]\nHKLM, Software\\Bad, V, 0x10002000, \"x\"\n",
       ", line 11: the AddReg flags 0x10002000 are not known"},
      {head + "[Bad]\nHKLM, Software\\Bad, V, zero, \"x\"\n", ", line 11: the flags \"zero\" are not a number"},
      {head + "[Bad]\nHKLM, Software\\Bad, V, 0x10001, ten\n", ", line 11: the DWORD value \"ten\" is not a number"},
      {head + "[Bad]\nHKLM, Software\\Bad, V, 1, 1ff\n", ", line 11: \"1ff\" is not a hex byte"},
      {head + "[Bad]\nHKU, Software\\Bad, V, 0, \"x\"\n",
       ", line 11: the registry root HKU is not available to this installation"},
      {head + "[Bad]\nHKXX, Software\\Bad, V, 0, \"x\"\n",
       ", line 11: \"HKXX\" is not a registry root (HKCR, HKCU or HKLM)"},
      {head + "[Bad]\n[Files]\nmissing.txt\n", ", line 12: the file missing.txt to copy is not in " + pkg_.path()},
      {head + "[Bad]\n[DestinationDirs]\nFiles = 99\n", ", line 12: 99 is not a known directory identifier"},
      {head + "[Bad]\n[DefaultInstall]\nUpdateInis = Bad\n", ", line 12: the directive UpdateInis is not supported"},
      {"[Version]\nSignature = \"$Windows 3.1$\"\n[DefaultInstall]\n",
       ", line 2: the signature \"$Windows 3.1$\" is neither $Windows NT$ nor $Chicago$"},
      {"[DefaultInstall]\nAddReg = Good\n", ": the file has no [Version] section"},
      {"[Version]\nSignature = $Chicago$\n", ": the install section [DefaultInstall] does not exist"},
  };
  for (const Case& c : cases) {
    auto before = inf_testing::Snapshot(prefix_.path());
    std::string path = Inf(c.text, "bad.inf");
    auto err = Install(path);
    ASSERT_TRUE(err) << c.message;
    EXPECT_EQ(*err, path + c.message);
    EXPECT_EQ(inf_testing::Snapshot(prefix_.path()), before) << c.message;
  }
  EXPECT_FALSE(fs::exists(system_ + "/a.txt"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Good"));
}

TEST_F(InfInstall, AMissingOrUnreadableFileIsReported) {
  auto err = Install(pkg_ / "absent.inf");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind(pkg_ / "absent.inf: the file cannot be opened", 0), 0u) << *err;
}

TEST_F(InfInstall, AFileLargerThanAnyInfIsRefusedUnread) {
  // Sparse: past the bound without using the disk.
  fs::resize_file(Inf("[Version]\nSignature=$Chicago$\n", "huge.inf"), inf::kMaxInfBytes + 1);
  auto before = inf_testing::Snapshot(prefix_.path());
  auto err = Install(pkg_ / "huge.inf");
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, pkg_ / "huge.inf: the file is larger than 16 MiB");
  EXPECT_EQ(inf_testing::Snapshot(prefix_.path()), before);
  fs::resize_file(pkg_ / "huge.inf", inf::kMaxInfBytes);  // at the bound it is read (and parsed)
  err = Install(pkg_ / "huge.inf");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->find("larger"), std::string::npos) << *err;
}

TEST_F(InfInstall, ARefusedWriteIsReportedWithItsLine) {
  WriteFile(prefix_.path() + "/readonly-roots", "HKEY_LOCAL_MACHINE\n");
  auto err =
      Install(Inf("[Version]\nSignature=$Chicago$\n[DefaultInstall]\nAddReg=R\n[R]\n"
                  "HKCU, Software\\Allowed, V, 0, \"x\"\nHKLM, Software\\Refused, V, 0, \"x\"\n"));
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, pkg_ / "pkg.inf" + ", line 7: creating HKLM\\Software\\Refused value \"V\" failed (error 5)");
  EXPECT_TRUE(Query(HKEY_CURRENT_USER, "Software\\Allowed", "V"));
}

TEST_F(InfInstall, TakesDosPathsAndInstallsOtherSections) {
  prefix_.AddDrive('d', pkg_ / "drive");
  WriteFile(pkg_ / "drive/My Package/a.txt", "file a");
  WriteFile(pkg_ / "drive/My Package/pkg.inf",
            "[Version]\nSignature=$Chicago$\n[Other]\nCopyFiles=@a.txt\nAddReg=R\n[DestinationDirs]\n"
            "DefaultDestDir=24,Vok\n[R]\nHKLM,Software\\Other,Source,,%1%\n");
  auto err = Install("D:\\My Package\\pkg.inf", "other");
  ASSERT_FALSE(err) << *err;
  EXPECT_EQ(ReadFile(prefix_.path() + "/drive_c/Vok/a.txt"), "file a");
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Software\\Other", "Source")->data, Str("D:\\My Package"));
}

}  // namespace
