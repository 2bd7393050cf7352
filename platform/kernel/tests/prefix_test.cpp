// The prefix: where it is, what its creation leaves, and several processes creating one
// prefix at the same moment.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe_path.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::TempDir;
using testing_support::TempPrefix;
namespace fs = std::filesystem;

// Sets (or, with null, removes) an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_.c_str(), saved_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, saved_;
  bool had_ = false;
};

std::string LinkTarget(const std::string& link) {
  std::error_code ec;
  return fs::read_symlink(link, ec).string();
}

TEST(Prefix, FirstUseCreatesTheWholeLayout) {
  TempPrefix prefix;
  EXPECT_EQ(plat::PrefixDir(), prefix.path());
  const std::string& p = prefix.path();
  EXPECT_EQ(LinkTarget(p + "/dosdevices/c:"), "../drive_c");
  EXPECT_EQ(LinkTarget(p + "/dosdevices/z:"), "/");
  EXPECT_TRUE(fs::is_directory(p + "/drive_c/windows/system32"));
  EXPECT_TRUE(fs::exists(p + "/.initialized"));
  // Each Windows name is there exactly when the platform built the program it stands for.
  const char* links[][2] = {{"regsvr32.exe", "regsvr32"}, {"rundll32.exe", "rundll32"}, {"reg.exe", "reg"},
                            {"advpack.dll", "advpack.dll"}, {"setupapi.dll", "setupapi.dll"},
                            {"quartz.dll", "quartz.dll"}};
  for (const auto& l : links) {
    std::string target = plat::PlatformHome() + "/" + l[1];
    std::string link = p + "/drive_c/windows/system32/" + l[0];
    if (fs::exists(target))
      EXPECT_EQ(LinkTarget(link), target) << l[0];
    else
      EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << l[0];
  }
}

TEST(Prefix, DrivesMappedBeforeCreationAreKept) {
  TempPrefix prefix;
  TempDir elsewhere;
  prefix.AddDrive('c', elsewhere.path());
  plat::PrefixDir();
  EXPECT_EQ(plat::HostPath("C:\\x"), elsewhere / "x");
}

TEST(Prefix, LocationFollowsTheEnvironment) {
  TempDir home;
  {
    EnvVar p("MOVRIN_PREFIX", nullptr);
    EnvVar x("XDG_DATA_HOME", (home / "data").c_str());
    EXPECT_EQ(plat::PrefixDir(), home / "data/movrin");
  }
  {
    EnvVar p("MOVRIN_PREFIX", nullptr);
    EnvVar x("XDG_DATA_HOME", nullptr);
    EnvVar h("HOME", home.path().c_str());
    EXPECT_EQ(plat::PrefixDir(), home / ".local/share/movrin");
  }
  EXPECT_TRUE(fs::exists(home / "data/movrin/.initialized"));
  EXPECT_TRUE(fs::exists(home / ".local/share/movrin/.initialized"));
}

TEST(Prefix, PlatformHomeHoldsThePlatformLibrary) {
  EXPECT_TRUE(fs::exists(plat::PlatformHome() + "/libwinplat.so")) << plat::PlatformHome();
}

TEST(Prefix, ProcessesCreatingOnePrefixAtOnceAllSeeItWhole) {
  TempPrefix prefix;
  std::string probe = ProbePath();
  // The children wait on a pipe so that they start creating at the same moment.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char c;
      if (read(gate[0], &c, 1) < 0) _exit(3);
      execl(probe.c_str(), probe.c_str(), "prefix", static_cast<char*>(nullptr));
      _exit(4);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // end of file releases them all
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_TRUE(fs::exists(prefix.path() + "/.initialized"));
}

}  // namespace
