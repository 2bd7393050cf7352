// The filter registered once for the whole machine, as the package's installation does it
// (regsvr32 run as root with the machine prefix as its own), then used by a user who has no
// right to write there (the nobody account, started with setpriv; the tests run as root, so a
// real second account is what makes the machine part read-only): movrin.exe converts without
// any registration of the user's own, a stale registration of the user's (its module gone)
// does not hide the machine's, and the user's own regsvr32, as the wizard's first start runs
// it, succeeds. The machine part is byte for byte as the installation left it.
//
// The build's programs must be readable by other accounts, as a checked-out tree is.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "movie_fixture.h"
#include "testsupport.h"

namespace movrin_test {
namespace {

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::TempDir;

constexpr uid_t kNobody = 65534;
constexpr char kFilterServer[] = "HKCR\\CLSID\\{71427D99-B269-4640-9F78-FCADBD6E5726}\\InprocServer32";

// Everything in `folder`, names and bytes, to compare before and after.
std::string Snapshot(const std::string& folder) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    all += e.path().string() + (e.is_symlink() ? " -> " + fs::read_symlink(e.path()).string() : "") + "\n";
    if (e.is_regular_file() && !e.is_symlink()) all += ReadFile(e.path().string());
  }
  return all;
}

class MachineRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine prefix is root's and readable by all; the home and prefix are the user's.
    fs::permissions(machine_.path(), fs::perms(0755));
    fs::permissions(home_.path(), fs::perms(0755));
    ASSERT_EQ(chown(home_.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(mkdir((home_ / "prefix").c_str(), 0755), 0);
    ASSERT_EQ(chown((home_ / "prefix").c_str(), kNobody, kNobody), 0);
  }

  // Runs a program of the build as the user, with the user's prefix and home.
  RunResult AsUser(const std::string& program, const std::vector<std::string>& args, const std::string& machine = "") {
    std::vector<std::string> argv = {"/usr/bin/setpriv",      "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                     BinDir() + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::Run(argv,
                                {{"HOME", home_.path()},
                                 {"MOVRIN_PREFIX", home_ / "prefix"},
                                 {"MOVRIN_MACHINE_PREFIX", machine.empty() ? machine_.path() : machine}},
                                120, home_.path());
  }

  void OwnedByUser(const std::string& path) { ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0); }

  TempDir machine_;
  TempDir home_;
};

TEST_F(MachineRegistration, EveryUserConvertsRightAfterTheInstallationRegisteredTheFilter) {
  const Movie movie = WriteMovie(home_ / "m.zmv", MovieOptions{});
  OwnedByUser(movie.path);

  // Without the machine part the user has no filter: what the machine part gives is seen.
  TempDir none;
  RunResult r = AsUser("movrin.exe", {"m.zmv", "none.avi"}, none.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Failed to load TSVOKSRC filter"), std::string::npos) << r.err;

  // The installation: regsvr32 as root, the machine prefix its own.
  r = testing_support::Run({BinDir() + "/regsvr32", "/s", BinDir() + "/tsvoksrc.ax"},
                           {{"MOVRIN_PREFIX", machine_.path()}, {"MOVRIN_MACHINE_PREFIX", machine_.path()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string installed = Snapshot(machine_.path());

  // The user's first conversion, with no registration of the user's own.
  r = AsUser("movrin.exe", {"m.zmv", "m.avi"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ExpectAviHoldsMovie(home_ / "m.avi", movie, false);
  r = AsUser("reg", {"query", kFilterServer});
  EXPECT_EQ(r.status, 0);
  std::string dos = "Z:" + BinDir() + "/tsvoksrc.ax";
  std::replace(dos.begin(), dos.end(), '/', '\\');
  EXPECT_NE(r.out.find(dos), std::string::npos) << r.out;

  // A registration of the user's whose module is gone does not hide the machine's.
  const std::string old = home_ / "old";
  ASSERT_EQ(mkdir(old.c_str(), 0755), 0);
  OwnedByUser(old);
  fs::copy_file(BinDir() + "/tsvoksrc.ax", old + "/tsvoksrc.ax");
  OwnedByUser(old + "/tsvoksrc.ax");
  r = AsUser("regsvr32", {"/s", old + "/tsvoksrc.ax"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  fs::remove_all(old);
  r = AsUser("movrin.exe", {"m.zmv", "stale.avi"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ExpectAviHoldsMovie(home_ / "stale.avi", movie, false);

  // The first start's registration, as a user without rights to the machine part.
  r = AsUser("regsvr32", {"/s", BinDir() + "/tsvoksrc.ax"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = AsUser("movrin.exe", {"m.zmv", "own.avi"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ExpectAviHoldsMovie(home_ / "own.avi", movie, false);

  EXPECT_TRUE(Snapshot(machine_.path()) == installed) << "the machine part changed";
}

}  // namespace
}  // namespace movrin_test
