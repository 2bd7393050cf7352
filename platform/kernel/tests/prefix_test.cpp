// The prefix: where it is, what its creation leaves, and several processes creating one
// prefix at the same moment.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe_support.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::TempDir;
using testing_support::TempPrefix;
namespace fs = std::filesystem;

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
  // Each Windows name stands for the platform's program beside the platform library.
  const char* links[][2] = {
      {"regsvr32.exe", "regsvr32"},   {"rundll32.exe", "rundll32"},     {"reg.exe", "reg"},
      {"advpack.dll", "advpack.dll"}, {"setupapi.dll", "setupapi.dll"}, {"quartz.dll", "quartz.dll"}};
  for (const auto& l : links)
    EXPECT_EQ(LinkTarget(p + "/drive_c/windows/system32/" + l[0]), plat::PlatformHome() + "/" + l[1]) << l[0];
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
  std::vector<int> statuses = RunProbesAtOnce(8, "prefix");
  ASSERT_EQ(statuses.size(), 8u);
  for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(fs::exists(prefix.path() + "/.initialized"));
}

TEST(Prefix, LinksIntoAFolderThatIsGoneFollowThePlatformToItsNewPlace) {
  TempPrefix prefix;
  plat::PrefixDir();
  const std::string system32 = prefix.path() + "/drive_c/windows/system32";
  const std::string home = plat::PlatformHome();
  ASSERT_TRUE(fs::exists(home + "/regsvr32")) << "the build has no regsvr32 to link";
  // As if the application folder had been moved: one link leads nowhere, another leads to a
  // program of some other installation that still exists.
  fs::remove(system32 + "/regsvr32.exe");
  fs::create_symlink("/nonexistent/old-app/regsvr32", system32 + "/regsvr32.exe");
  TempDir other;
  testing_support::WriteFile(other / "reg", "");
  fs::remove(system32 + "/reg.exe");
  fs::create_symlink(other / "reg", system32 + "/reg.exe");

  auto r = testing_support::Run({ProbePath(), "prefix"}, prefix.Env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LinkTarget(system32 + "/regsvr32.exe"), home + "/regsvr32");
  EXPECT_EQ(LinkTarget(system32 + "/reg.exe"), other / "reg");
}

// A prefix whose system32 already holds a quartz.dll (the test module, which counts its
// registrations), created by a probe whose platform library has no media module beside it:
// a copy of the probe and of the library in a folder of their own. (The build's folder holds
// the real media module, which creation would link in place of the test module.)
class PrefixWithRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"kernel_probe.exe", "libwinplat.so"})
      fs::copy_file(BinFolder() + "/" + file, home_ / file);
    fs::create_directories(prefix_.path() + "/drive_c/windows/system32");
    fs::create_symlink(TestModulePath(), prefix_.path() + "/drive_c/windows/system32/quartz.dll");
  }
  int Registrations() const {
    std::string text = testing_support::ReadFile(prefix_.path() + "/registrations");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  std::string Probe() const { return home_ / "kernel_probe.exe"; }
  TempPrefix prefix_;
  TempDir home_;
};

TEST_F(PrefixWithRegistration, RegistersOnceAndReentryReturnsAtOnce) {
  auto r = testing_support::Run({Probe(), "prefix"}, prefix_.Env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(prefix_.path() + "/.initialized"));
  EXPECT_EQ(Registrations(), 1);
  r = testing_support::Run({Probe(), "prefix"}, prefix_.Env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Registrations(), 1);
}

TEST_F(PrefixWithRegistration, ProcessesRacingRegisterOnce) {
  for (int status : RunProbesAtOnce(6, "prefix", Probe()))
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(Registrations(), 1);
}

TEST_F(PrefixWithRegistration, AnEmptyRegistryOfAFinishedPrefixIsGivenItsRegistrationsAgain) {
  auto r = testing_support::Run({Probe(), "prefix"}, prefix_.Env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Registrations(), 1);
  // What a crash while the registry was first written leaves: the marker, and no registry.
  testing_support::WriteFile(prefix_.path() + "/registry.db", "");
  r = testing_support::Run({Probe(), "prefix"}, prefix_.Env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Registrations(), 2);
}

TEST_F(PrefixWithRegistration, AFailedRegistrationLeavesThePrefixUnfinished) {
  setenv("KERNEL_TESTMOD_FAIL_REGISTER", "1", 1);
  auto r = testing_support::Run({Probe(), "prefix"}, prefix_.Env());
  unsetenv("KERNEL_TESTMOD_FAIL_REGISTER");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("registering the media classes"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(prefix_.path() + "/.initialized"));
  // The next user finishes it.
  r = testing_support::Run({Probe(), "prefix"}, prefix_.Env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Registrations(), 2);
}

}  // namespace
