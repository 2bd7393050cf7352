// ExecCmd and ShellExecAndWait with real processes: exit statuses, a child out of the
// terminal's reach, command-line text that must stay text, and the waits for a player that the
// association of .avi files starts.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend_fixture.h"
#include "process_utils.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using frontend_test::Machine;
using frontend_test::Values;
using frontend_test::WaitForKey;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

std::string Quoted(const std::string& hostPath) { return "\"" + plat::DosPath(hostPath) + "\""; }

TEST(ExecCmd, ReturnsTheChildsExitStatus) {
  Machine m;
  for (int status : {0, 1, 3, 255}) {
    EXPECT_EQ(ExecCmd(Quoted(frontend_test::HelperPath()) + " child " + std::to_string(status)),
              static_cast<DWORD>(status));
  }
  // A program that does not exist: 0 at once.
  EXPECT_EQ(ExecCmd("D:\\no\\such\\program.exe \"D:\\a.zmv\""), 0u);
  EXPECT_EQ(ExecCmd("\"D:\\missing folder\\movrin.exe\" x"), 0u);
  EXPECT_EQ(ExecCmd(""), 0u);
}

// The converter runs in a process group of its own, which a terminal's Ctrl-C never reaches
// (the wizard stops it itself), in the wizard's session: a session of its own would be a
// scheduling group of its own, left waiting on a busy machine.
TEST(ExecCmd, TheChildLeadsAGroupOutOfTheTerminalsReachWithAnEmptyStandardInput) {
  Machine m;
  ASSERT_EQ(ExecCmd(Quoted(frontend_test::HelperPath()) + " child 0"), 0u);
  auto log = m.HelperLog();
  ASSERT_EQ(Values(log, "child").size(), 1u);
  EXPECT_EQ(Values(log, "group"), Values(log, "child")) << "the child leads a process group of its own";
  EXPECT_NE(Values(log, "terminal-group"), Values(log, "group")) << "a terminal's keys reach the child";
  EXPECT_EQ(Values(log, "session"), Strings{std::to_string(::getsid(0))}) << "the child left the session";
  EXPECT_EQ(Values(log, "stdin"), Strings{"/dev/null"});
}

TEST(ExecCmd, ShellCharactersInTheCommandLineStayText) {
  Machine m;
  TempDir work;
  // The program's own folder holds such characters too.
  std::string folder = m.D("we $(touch PWNED);`touch PWNED`&");
  fs::create_directories(folder);
  fs::copy_file(frontend_test::HelperPath(), folder + "/helper.exe");
  std::string line =
      Quoted(folder + "/helper.exe") + " child 0 \"a;$(touch PWNED)`touch PWNED`\\\"q\" plain;$(touch${IFS}PWNED)|x";
  char* old = get_current_dir_name();
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  DWORD status = ExecCmd(line);
  ASSERT_EQ(chdir(old), 0);
  free(old);
  EXPECT_EQ(status, 0u);
  auto log = m.HelperLog();
  EXPECT_EQ(Values(log, "arg"), (Strings{"a;$(touch PWNED)`touch PWNED`\"q", "plain;$(touch${IFS}PWNED)|x"}));
  EXPECT_FALSE(fs::exists(work / "PWNED"));
  EXPECT_FALSE(fs::exists(folder + "/PWNED"));
}

// A player registered for .avi that stays until it is released.
class Waits : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.RegisterPlayer();
    WriteFile(m_.D("movie.avi"), "RIFF avi");
  }
  void TearDown() override { ReleaseAndWaitForThePlayersExit(); }
  void Release() { WriteFile(release_, ""); }
  // A player still exiting would be the first child the next wait finds.
  void ReleaseAndWaitForThePlayersExit() {
    Release();
    if (Values(m_.HelperLog(), "player-start").empty()) return;
    auto log = WaitForKey(m_.LogPath(), "player-end");
    for (const auto& pid : Values(log, "player-end")) {
      HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(std::stoul(pid)));
      EXPECT_TRUE(testing_support::WaitUntil([&] {
        DWORD status = STILL_ACTIVE;
        return !process || !GetExitCodeProcess(process, &status) || status != STILL_ACTIVE;
      })) << "the player "
          << pid << " did not end";
      if (process) CloseHandle(process);
    }
  }
  void SetVersion(const std::string& line) { WriteFile(plat::PrefixDir() + "/version", line + "\n"); }

  Machine m_;
  TempDir io_;
  std::string release_ = io_ / "release";
  frontend_test::EnvVar releaseVar_{"FE_RELEASE", release_.c_str()};
};

TEST_F(Waits, WaitsForThePlayerTheShellStartedOnEachPlatform) {
  struct Case {
    const char* version;  // "" leaves the default, NT 5.1
    bool waits;
  } cases[] = {{"", true}, {"4 10 2222 1", true}, {"5 0 2195 2", true}, {"4 0 0 0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    fs::remove(m_.LogPath());
    fs::remove(release_);
    if (*c.version) SetVersion(c.version);
    // The player is released once it has started, from another thread: the wait can only
    // have ended after that.
    std::thread releaser([&] {
      WaitForKey(m_.LogPath(), "player-start");
      if (c.waits) Release();
    });
    ShellExecAndWait("D:\\movie.avi", true);
    auto log = m_.HelperLog();
    if (c.waits) {
      EXPECT_EQ(Values(log, "player-end").size(), 1u);
    } else {
      EXPECT_TRUE(Values(log, "player-end").empty()) << "no child is looked for on this platform";
    }
    releaser.join();
    ReleaseAndWaitForThePlayersExit();
    log = m_.HelperLog();
    ASSERT_EQ(Values(log, "player-start").size(), 1u);
    EXPECT_EQ(Values(log, "player-start")[0], Values(log, "player-end")[0] + " " + std::to_string(::getpid()));
    EXPECT_EQ(Values(log, "file"), Strings{"D:\\movie.avi"});
  }
  EXPECT_TRUE(m_.Messages().empty());
}

TEST_F(Waits, ReturnsAtOnceWithTheWaitOff) {
  ShellExecAndWait("D:\\movie.avi", false);
  // The player cannot end before it is released, and it is not yet.
  EXPECT_TRUE(Values(m_.HelperLog(), "player-end").empty());
  Release();
  EXPECT_EQ(Values(WaitForKey(m_.LogPath(), "player-end"), "file"), Strings{"D:\\movie.avi"});
  EXPECT_TRUE(m_.Messages().empty());
}

TEST_F(Waits, ATypeWithNoProgramGivesTheErrorOpeningFileMessage) {
  WriteFile(m_.D("movie.xyz"), "data");
  ShellExecAndWait("D:\\movie.xyz", true);
  auto messages = m_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Error Opening File");
  EXPECT_EQ(messages[0].text, "Unable to open this file: \n D:\\movie.xyz");
  EXPECT_EQ(messages[0].style, 48);
  // A file that does not exist is not opened either.
  ShellExecAndWait("D:\\missing.avi", false);
  messages = m_.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "Unable to open this file: \n D:\\missing.avi");
  EXPECT_TRUE(m_.HelperLog().empty());
}

TEST_F(Waits, BelowVersionFourTheFileOpensAndTheUpgradeMessageComesInsteadOfTheWait) {
  SetVersion("3 51 1057 2");
  ShellExecAndWait("D:\\movie.avi", true);
  auto messages = m_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Sorry!");
  EXPECT_EQ(messages[0].text,
            "You need to upgrade your version of windows to use the 'Wait for Process to End' feature of this "
            "function: 'ShellExecAndWait'.");
  EXPECT_EQ(messages[0].style, 48);
  EXPECT_TRUE(Values(m_.HelperLog(), "player-end").empty());
  Release();
  EXPECT_EQ(Values(WaitForKey(m_.LogPath(), "player-end"), "file"), Strings{"D:\\movie.avi"});
}

}  // namespace
