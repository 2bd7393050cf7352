// rundll32 as a program: which library it loads, what its entry receives, the message and
// exit status when the library or the entry is not there, and an INF that is no file.
#include <gtest/gtest.h>

#include <filesystem>

#include "inf_test_support.h"
#include "special_files.h"
#include "testsupport.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;

class Rundll32 : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(buf, sizeof buf), 0u);  // creates the prefix
    system_ = prefix_.path() + "/drive_c/windows/system32";
  }
  // Places the probe library in the system directory.
  void InstallProbe() { fs::create_symlink(BinDir() + "/rundll32_probe.dll", system_ + "/rundll32_probe.dll"); }
  testing_support::RunResult Rundll(std::vector<std::string> args) {
    args.insert(args.begin(), BinDir() + "/rundll32");
    auto env = prefix_.Env();
    env["MOVRIN_UI_RECORD"] = work_ / "record";
    env["RUNDLL32_PROBE_OUT"] = work_ / "probe";
    return testing_support::Run(args, env, 60, work_.path());
  }
  std::string Probe() { return ReadFile(work_ / "probe"); }
  std::vector<inf_testing::RecordedBox> Boxes() { return inf_testing::ReadMessageBoxes(work_ / "record"); }

  TempPrefix prefix_;
  TempDir work_;
  std::string system_;
};

TEST_F(Rundll32, PassesEverythingAfterTheEntryAsOneText) {
  InstallProbe();
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"rundll32_probe.dll,ProbeEntry"}, ""},
      {{"rundll32_probe.dll,ProbeEntry", "DefaultInstall", "132", "C:\\pkg\\a.inf"},
       "DefaultInstall 132 C:\\pkg\\a.inf"},
      {{"rundll32_probe.dll,ProbeEntry", "Z:\\my dir\\a.inf,Other"}, "\"Z:\\my dir\\a.inf,Other\""},
      {{"RUNDLL32_PROBE.DLL,ProbeEntry", "x"}, "x"},
      {{"rundll32_probe,ProbeEntry", "no extension"}, "\"no extension\""},
  };
  for (const Case& c : cases) {
    fs::remove(work_ / "probe");
    auto r = Rundll(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_EQ(Probe(), "hwnd=null own-instance=yes show=1 text=[" + c.text + "]\n") << c.args[0];
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(Rundll32, LoadsALibraryNamedByItsPath) {
  auto r = Rundll({BinDir() + "/rundll32_probe.dll,ProbeEntry", "by path"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Probe(), "hwnd=null own-instance=yes show=1 text=[\"by path\"]\n");
}

TEST_F(Rundll32, ReportsAMissingLibraryOrEntry) {
  struct Case {
    std::vector<std::string> args;
    bool withProbe;
    std::string text;
  } cases[] = {
      // Beside the program but not in the system directory: a bare name is not found.
      {{"rundll32_probe.dll,ProbeEntry"},
       false,
       "Error in rundll32_probe.dll\nThe specified module could not be found."},
      {{"nothere.dll,Entry", "x"}, false, "Error in nothere.dll\nThe specified module could not be found."},
      {{"rundll32_probe.dll,NoSuchEntry", "x"}, true, "Error in rundll32_probe.dll\nMissing entry: NoSuchEntry"},
      {{"rundll32_probe.dll", "x"},
       true,
       "RUNDLL32 needs a library and an entry point: rundll32 library,entry [arguments]"},
      {{}, true, "RUNDLL32 needs a library and an entry point: rundll32 library,entry [arguments]"},
  };
  for (const Case& c : cases) {
    fs::remove(work_ / "record");
    fs::remove(system_ + "/rundll32_probe.dll");
    if (c.withProbe) InstallProbe();
    auto r = Rundll(c.args);
    EXPECT_EQ(r.status, 1) << c.text;
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.text;
    EXPECT_EQ(boxes[0].title, "RunDLL");
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].style, 0x10);  // MB_OK | MB_ICONERROR
    EXPECT_EQ(Probe(), "");
  }
}

TEST_F(Rundll32, LaunchINFSectionRefusesAnInfThatIsNoFileAtOnce) {
  fs::create_directories(work_ / "folder");
  ASSERT_TRUE(testing_support::MakeFifo(work_ / "fifo"));
  ASSERT_TRUE(testing_support::MakeSocket(work_ / "socket"));
  ASSERT_TRUE(testing_support::MakeCharDevice(work_ / "null", 1, 3));
  fs::create_symlink("/dev/zero", work_ / "zero-link");
  for (const std::string name : {"fifo", "socket", "null", "zero-link", "folder"}) {
    const std::string path = work_ / name;
    auto before = testing_support::Snap(path);
    fs::remove(work_ / "record");
    auto r = Rundll({"advpack.dll,LaunchINFSection", path});
    EXPECT_FALSE(r.timedOut) << name;
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u) << name;
    EXPECT_EQ(boxes[0].title, "Installation Error") << name;
    EXPECT_EQ(boxes[0].text, path + ": the file cannot be opened (error 5)") << name;
    EXPECT_EQ(testing_support::Snap(path), before) << name;
  }
}

}  // namespace
