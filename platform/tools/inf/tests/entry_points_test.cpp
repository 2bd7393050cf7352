// The INF installation entry points, loaded the way RUNDLL32 loads them: how each reads its
// argument text (paths with blanks, quotes, the section, the mode and flags) and what it
// shows when the text or the INF file is wrong.
#include <gtest/gtest.h>

#include <filesystem>

#include "inf_test_support.h"
#include "testsupport.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

using EntryPoint = void(CALLBACK*)(HWND, HINSTANCE, LPSTR, int);

constexpr char kInf[] =
    "[Version]\nSignature=\"$Windows NT$\"\n"
    "[DefaultInstall]\nAddReg=Default.Reg\n[Other]\nAddReg=Other.Reg\n"
    "[Default.Reg]\nHKCU,Software\\EntryPoints,Section,,\"DefaultInstall\"\n"
    "[Other.Reg]\nHKCU,Software\\EntryPoints,Section,,\"Other\"\n";

struct Case {
  std::string text;
  std::string installed;  // the section installed, or "" when a message is expected
  std::string message;
};

class EntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MOVRIN_UI_RECORD", (work_ / "record").c_str(), 1);
    prefix_.AddDrive('d', work_ / "d");
    WriteFile(work_ / "d/My Package/pkg.inf", kInf);
  }
  void TearDown() override { unsetenv("MOVRIN_UI_RECORD"); }

  // Calls `entry` of `module` with `text`; returns the section it installed ("" for none).
  std::string Call(const char* module, const char* entry, const std::string& text) {
    HMODULE m = LoadLibraryA((BinDir() + "/" + module).c_str());
    EXPECT_NE(m, nullptr) << module;
    if (!m) return "";
    auto call = reinterpret_cast<EntryPoint>(GetProcAddress(m, entry));
    EXPECT_NE(call, nullptr) << entry;
    if (call) {
      std::string buffer = text;
      call(nullptr, m, buffer.data(), SW_SHOWNORMAL);
    }
    FreeLibrary(m);
    std::string section;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\EntryPoints", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      char data[64] = {};
      DWORD size = sizeof data - 1;
      if (RegQueryValueExA(key, "Section", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS)
        section = data;
      RegDeleteValueA(key, "Section");
      RegCloseKey(key);
    }
    return section;
  }
  std::vector<inf_testing::RecordedBox> TakeBoxes() {
    auto boxes = inf_testing::ReadMessageBoxes(work_ / "record");
    fs::remove(work_ / "record");
    return boxes;
  }

  void Check(const char* module, const char* entry, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(module) + " " + c.text);
      EXPECT_EQ(Call(module, entry, c.text), c.installed);
      auto boxes = TakeBoxes();
      if (c.message.empty()) {
        EXPECT_TRUE(boxes.empty()) << boxes[0].text;
        continue;
      }
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].title, "Installation Error");
      EXPECT_EQ(boxes[0].text, c.message);
      EXPECT_EQ(boxes[0].style, 0x10);  // MB_OK | MB_ICONERROR
    }
  }

  TempPrefix prefix_;
  TempDir work_;
};

TEST_F(EntryPoints, LaunchINFSectionReadsPathSectionAndFlags) {
  std::string path = "D:\\My Package\\pkg.inf";
  Check("advpack.dll", "LaunchINFSection",
        {
            {path, "DefaultInstall", ""},
            {"\"" + path + "\"", "DefaultInstall", ""},
            {"  " + path + " , other ", "Other", ""},
            {path + ",,0", "DefaultInstall", ""},
            {"\"" + path + "\",Other,4", "Other", ""},
            {"", "", "LaunchINFSection: no INF file was named (expected path[,section[,flags]])."},
            {path + ",Other,quiet", "", "LaunchINFSection: the flags \"quiet\" are not a number."},
            {path + ",Missing", "", path + ": the install section [Missing] does not exist"},
            {"D:\\My Package\\none.inf", "", "D:\\My Package\\none.inf: the file cannot be opened (error 2)"},
        });
}

TEST_F(EntryPoints, InstallHinfSectionTakesTheRestAfterTheModeAsThePath) {
  std::string path = "D:\\My Package\\pkg.inf";
  for (const char* module : {"setupapi.dll", "setupx.dll"}) {
    Check(module, "InstallHinfSection",
          {
              {"DefaultInstall 132 " + path, "DefaultInstall", ""},
              {"Other   128   \"" + path + "\"  ", "Other", ""},
              {"DefaultInstall 0x84 " + path, "DefaultInstall", ""},
              {"DefaultInstall 132", "",
               "InstallHinfSection: \"DefaultInstall 132\" is not \"section mode path\" (for example "
               "DefaultInstall 132 C:\\pkg\\codec.inf)."},
              {"DefaultInstall x132 " + path, "",
               "InstallHinfSection: \"DefaultInstall x132 " + path +
                   "\" is not \"section mode path\" (for example DefaultInstall 132 C:\\pkg\\codec.inf)."},
              {"Missing 132 " + path, "", path + ": the install section [Missing] does not exist"},
          });
  }
}

}  // namespace
