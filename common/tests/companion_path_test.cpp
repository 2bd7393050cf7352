// The companion audio path rule: the movie's path less its last three characters, then "zau".
#include <gtest/gtest.h>

#include "companion_path.h"

namespace {

TEST(CompanionAudioPath, DropsTheLastThreeCharactersWhateverTheyAre) {
  struct Case {
    const char* movie;
    const char* companion;
  } cases[] = {
      {"c:\\temp\\1.zmv", "c:\\temp\\1.zau"},
      {"C:\\Clips\\Party.ZMV", "C:\\Clips\\Party.zau"},
      {"/home/me/a.zmv", "/home/me/a.zau"},
      {"movie", "mozau"},  // no extension: still three characters go
      {"D:\\out\\clip.mpeg", "D:\\out\\clip.mzau"},
      {"a.b", "zau"},  // exactly three
      {"ab", "zau"},   // shorter: all of it goes, a relative path remains
      {"", "zau"},
      {"film\xC3\xA9", "fizau"},  // "filmé": the é is one character of two bytes
      {"\xC3\xA9t\xC3\xA9.zmv", "\xC3\xA9t\xC3\xA9.zau"},
      {"x\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "xzau"},  // three euro signs, three bytes each
  };
  for (const Case& c : cases) EXPECT_EQ(CompanionAudioPath(c.movie), c.companion) << "movie " << c.movie;
}

TEST(CompanionAudioPath, StrayContinuationBytesNeverReachBeforeTheStart) {
  EXPECT_EQ(CompanionAudioPath("\x80\x80\x80\x80"), "zau");
  EXPECT_EQ(CompanionAudioPath("ab\x80"), "zau");
}

}  // namespace
