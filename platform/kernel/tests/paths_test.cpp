// DOS paths on the host: drives through dosdevices, case-insensitive matching of existing
// components, relative paths, host paths, and the way back to DOS form.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

// Changes the current folder for the life of the object.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(Paths, DosPathsMapThroughTheirDrive) {
  TempPrefix prefix;
  TempDir d;
  prefix.AddDrive('d', d.path());
  std::string c = prefix.path() + "/drive_c";
  WriteFile(c + "/clips/party.zmv", "x");
  struct Case {
    const char* dos;
    std::string host;
  } cases[] = {
      {"C:\\clips\\party.zmv", c + "/clips/party.zmv"},
      {"c:/clips/party.zmv", c + "/clips/party.zmv"},
      {"c:\\CLIPS\\PARTY.ZMV", c + "/clips/party.zmv"},
      {"C:\\clips\\.\\..\\clips\\party.zmv", c + "/clips/party.zmv"},
      {"C:\\..\\..\\clips", c + "/clips"},
      {"C:\\", c},
      {"C:\\clips\\", c + "/clips"},
      {"D:\\out\\party.avi", d.path() + "/out/party.avi"},
      {"d:\\OUT\\New Folder\\a.avi", d.path() + "/OUT/New Folder/a.avi"},
      {"Z:\\etc\\hostname", "/etc/hostname"},
      {"z:\\", "/"},
      // Windows drops the trailing blanks and dots of a name, so these name the same file.
      {"C:\\clips\\party.zmv ", c + "/clips/party.zmv"},
      {"C:\\clips. \\party.zmv..", c + "/clips/party.zmv"},
      {"D:\\out\\new.avi  ", d.path() + "/out/new.avi"},
      {"C:\\clips\\...", c + "/clips/..."},
  };
  for (const auto& k : cases) EXPECT_EQ(plat::HostPath(k.dos), k.host) << k.dos;
}

TEST(Paths, UnmappedDrivesAndNetworkNamesHaveNoHostPath) {
  TempPrefix prefix;
  EXPECT_EQ(plat::HostPath("Q:\\x"), "");
  EXPECT_EQ(plat::HostPath("\\\\server\\share\\party.zmv"), "");
  EXPECT_EQ(plat::HostPath(""), "");
}

TEST(Paths, CaseInsensitiveMatchTakesFirstInSortedOrder) {
  TempPrefix prefix;
  TempDir d;
  prefix.AddDrive('d', d.path());
  WriteFile(d / "Clips/party.zmv", "1");
  WriteFile(d / "Clips/Party.ZMV", "2");
  WriteFile(d / "clips/PARTY.zmv", "3");
  // Exact names win; otherwise the byte-wise first of the matches: "Clips" < "clips",
  // "Party.ZMV" < "party.zmv".
  EXPECT_EQ(plat::HostPath("D:\\clips\\PARTY.zmv"), d / "clips/PARTY.zmv");
  EXPECT_EQ(plat::HostPath("D:\\CLIPS\\party.zmv"), d / "Clips/party.zmv");
  EXPECT_EQ(plat::HostPath("D:\\CLIPS\\PARTY.ZMV"), d / "Clips/Party.ZMV");
}

TEST(Paths, NewComponentsKeepTheirNameBelowExistingFolders) {
  TempPrefix prefix;
  TempDir d;
  prefix.AddDrive('d', d.path());
  std::filesystem::create_directories(d / "Out");
  EXPECT_EQ(plat::HostPath("d:\\OUT\\Party.AVI"), d / "Out/Party.AVI");
  EXPECT_EQ(plat::HostPath("d:\\out\\NewDir\\x.avi"), d / "Out/NewDir/x.avi");
}

TEST(Paths, RelativePathsUseTheCurrentFolder) {
  TempPrefix prefix;
  TempDir d;
  prefix.AddDrive('d', d.path());
  WriteFile(d / "work/Movie.zmv", "x");
  InFolder in(d / "work");
  EXPECT_EQ(plat::HostPath("movie.zmv"), d / "work/Movie.zmv");
  EXPECT_EQ(plat::HostPath(".\\sub\\a.avi"), d / "work/sub/a.avi");
  EXPECT_EQ(plat::HostPath("../work/movie.zmv"), d / "work/Movie.zmv");
  EXPECT_EQ(plat::HostPath("\\work\\movie.zmv"), d / "work/Movie.zmv");  // root of the current drive
  EXPECT_EQ(plat::HostPath("D:movie.zmv"), d / "work/Movie.zmv");        // current folder of that drive
}

TEST(Paths, HostPathsStayAsTheyAre) {
  TempPrefix prefix;
  TempDir t;
  WriteFile(t / "A b.zmv", "x");
  EXPECT_EQ(plat::HostPath(t / "A b.zmv"), t / "A b.zmv");
  EXPECT_EQ(plat::HostPath(t / "a B.ZMV"), t / "A b.zmv");
  EXPECT_EQ(plat::HostPath("/no/such/place"), "/no/such/place");
}

TEST(Paths, DosPathTakesTheDriveWithTheLongestFolder) {
  TempPrefix prefix;
  TempDir d;
  prefix.AddDrive('d', d.path());
  prefix.AddDrive('e', d / "deeper");
  std::string c = prefix.path() + "/drive_c";
  struct Case {
    std::string host;
    const char* dos;
  } cases[] = {
      {c + "/windows/system32", "C:\\windows\\system32"},
      {c, "C:\\"},
      {d / "out/party.avi", "D:\\out\\party.avi"},
      {d / "deeper/x", "E:\\x"},
      {d.path() + "/deeperer", "D:\\deeperer"},
      {"/etc/hostname", "Z:\\etc\\hostname"},
      {"/", "Z:\\"},
      {"/usr//lib/./x/../y", "Z:\\usr\\lib\\y"},
      {"c:/clips//party.zmv", "C:\\clips\\party.zmv"},
      {"d:\\a\\..\\b\\", "D:\\b"},
  };
  for (const auto& k : cases) EXPECT_EQ(plat::DosPath(k.host), k.dos) << k.host;
}

TEST(Paths, RoundTripsBothWays) {
  TempPrefix prefix;
  TempDir d;
  prefix.AddDrive('d', d.path());
  WriteFile(d / "Out/Party.avi", "x");
  for (std::string host :
       {d / "Out/Party.avi", d / "Out/new.avi", prefix.path() + "/drive_c/windows", std::string("/usr/bin")})
    EXPECT_EQ(plat::HostPath(plat::DosPath(host)), host);
  for (const char* dos : {"D:\\Out\\Party.avi", "C:\\windows\\system32", "Z:\\usr\\bin"})
    EXPECT_EQ(plat::DosPath(plat::HostPath(dos)), dos);
}

TEST(Paths, RelativeHostPathsGetTheirDosForm) {
  TempPrefix prefix;
  TempDir d;
  prefix.AddDrive('d', d.path());
  std::filesystem::create_directories(d / "work");
  InFolder in(d / "work");
  EXPECT_EQ(plat::DosPath("a.avi"), "D:\\work\\a.avi");
  EXPECT_EQ(plat::DosPath("../b/c.avi"), "D:\\b\\c.avi");
}

}  // namespace
