// Whether two paths name one file, against real files: every spelling that reaches a file
// (letter case, "..", a hard link, a symbolic link, the DOS and the host form) names it, and
// a copy, a neighbour or a missing file does not.
#include "file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

TEST(SameFile, EverySpellingOfAFileNamesItAndNothingElseDoes) {
  TempPrefix prefix;
  TempDir dir;
  fs::create_directories(dir / "clips/sub");
  WriteFile(dir / "clips/party.zmv", "movie");
  WriteFile(dir / "clips/copy.zmv", "movie");  // the same bytes, another file
  fs::create_hard_link(dir / "clips/party.zmv", dir / "clips/hard.zmv");
  fs::create_symlink(dir / "clips/party.zmv", dir / "clips/link.zmv");
  prefix.AddDrive('d', dir / "clips");
  const std::string movie = dir / "clips/party.zmv";
  // The host folder in DOS form through drive Z: (the root of the host).
  std::string zForm = "Z:" + dir.path() + "\\clips\\party.zmv";
  for (char& c : zForm)
    if (c == '/') c = '\\';

  struct Case {
    std::string spelling;
    bool same;
  } cases[] = {
      {movie, true},
      {dir / "clips/PARTY.ZMV", true},         // letter case, as opening a file matches it
      {dir / "clips/sub/../party.zmv", true},  // ".."
      {dir / "clips/./party.zmv", true},       // "."
      {dir / "clips/hard.zmv", true},          // a hard link: one file, two names
      {dir / "clips/link.zmv", true},          // a symbolic link to it
      {"D:\\party.zmv", true},                 // DOS form through a drive
      {"d:\\sub\\..\\Party.zmv", true},        // DOS form, "..", letter case
      {zForm, true},                           // DOS form of the host path
      {dir / "clips/copy.zmv", false},         // the same bytes in another file
      {dir / "clips/party.zau", false},        // a missing neighbour
      {dir / "clips", false},                  // its folder
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFile(movie, c.spelling), c.same) << c.spelling;
    EXPECT_EQ(SameFile(c.spelling, movie), c.same) << c.spelling << " (the other way round)";
  }
}

TEST(SameFile, TwoMissingFilesAreOneWhenCreatingThemWouldMakeOne) {
  TempPrefix prefix;
  TempDir dir;
  fs::create_directories(dir / "out/sub");
  fs::create_directories(dir / "other");
  prefix.AddDrive('d', dir / "out");
  const std::string missing = dir / "out/clip.avi";
  struct Case {
    std::string spelling;
    bool same;
  } cases[] = {
      {missing, true},
      {dir / "out/CLIP.AVI", true},         // creating either makes the other exist
      {dir / "out/sub/../clip.avi", true},  // the same folder by identity
      {"D:\\clip.avi", true},
      {"D:\\Clip.avi. ", true},         // the trailing dots and blanks the file system drops
      {dir / "other/clip.avi", false},  // another folder
      {dir / "out/clip2.avi", false},
      {dir / "nowhere/clip.avi", false},  // no folder at all
  };
  for (const Case& c : cases) EXPECT_EQ(SameFile(missing, c.spelling), c.same) << c.spelling;
  // A file that exists and one that does not are different files.
  WriteFile(dir / "out/made.avi", "x");
  EXPECT_FALSE(SameFile(dir / "out/made.avi", dir / "out/clip.avi"));
}

TEST(SameFile, FoldersCompareByIdentityToo) {
  TempPrefix prefix;
  TempDir dir;
  fs::create_directories(dir / "app/sub");
  fs::create_symlink(dir / "app", dir / "applink");
  prefix.AddDrive('d', dir / "app");
  EXPECT_TRUE(SameFile(dir / "app", "D:\\"));
  EXPECT_TRUE(SameFile(dir / "app", dir / "app/sub/.."));
  EXPECT_TRUE(SameFile(dir / "applink", "d:\\"));
  EXPECT_FALSE(SameFile(dir / "app", dir / "app/sub"));
}

TEST(IdentityOf, FindsWhatIsThereAndNothingElse) {
  TempPrefix prefix;
  TempDir dir;
  WriteFile(dir / "a", "1");
  FileIdentity a, again;
  ASSERT_TRUE(IdentityOf(dir / "a", &a));
  ASSERT_TRUE(IdentityOf(dir / "a", &again));
  EXPECT_EQ(a, again);
  FileIdentity none;
  EXPECT_FALSE(IdentityOf(dir / "missing", &none));
  EXPECT_FALSE(IdentityOf("", &none));
}

}  // namespace
