// The content checks: the check text against file bytes, and the registry entries the media
// module writes into every new prefix and that pick a file's source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "content_check.h"
#include "testsupport.h"

namespace {

using plat::media::ContentCheckMatches;

// Lets a string stand in for a file. The callback keeps a reference to the string, so the string
// must outlive it; passing a temporary and keeping the callback would leave it dangling.
plat::media::ReadAt Over(const std::string& bytes) {
  return [&bytes](LONGLONG offset, LONG n, BYTE* out) {
    // Negative values are refused first, because the casts would turn them into huge sizes. A read
    // that does not fit fails as a whole instead of coming back short: offset 14 with 4 bytes
    // needs 18, more than the 16 there are.
    if (offset < 0 || n < 0 || static_cast<size_t>(offset) + static_cast<size_t>(n) > bytes.size()) return false;
    std::memcpy(out, bytes.data() + offset, static_cast<size_t>(n));
    return true;
  };
}

TEST(ContentCheck, ChecksMatchByOffsetMaskAndBytes) {
  // The length is given explicitly because the text contains zero bytes, at which a plain literal
  // would end.
  const std::string wave("RIFF\x24\x08\x00\x00WAVEfmt ", 16);
  const std::string avi("RIFF\x24\x08\x00\x00AVI LIST", 16);
  // A check is a list of groups of four fields: offset, length, mask and value, the last two in
  // hexadecimal. All groups must match, so the AVI bytes pass the first group and fail the second.
  // With the mask FFFFFF00 the bytes 57 41 56 45 compare as 57 41 56 00, which equals 57415600 but
  // not 57415700. Offset -4 in 16 bytes means 12, and -17 would mean -1. Malformed text does not
  // match and raises no error.
  struct Case {
    const char* check;
    const std::string* file;
    bool matches;
  } cases[] = {
      {"0,4,,52494646,8,4,,57415645", &wave, true},
      {"0,4,,52494646,8,4,,57415645", &avi, false},
      {"0,4,,52494646", &avi, true},          // one group
      {" 0 , 4 , , 52494646 ", &wave, true},  // blanks around fields
      {"0,4,,52494646,8,4,,57415645", &wave, true},
      {"8,4,FFFFFF00,57415600", &wave, true},  // the mask hides the last byte
      {"8,4,FFFFFF00,57415700", &wave, false},
      {"-4,4,,666D7420", &wave, true},      // "fmt " counted from the end
      {"-17,4,,52494646", &wave, false},    // before the start of the file
      {"14,4,,20202020", &wave, false},     // past the end of the file
      {"0,4,,5249464", &wave, false},       // odd number of digits
      {"0,4,,5249464G", &wave, false},      // not hexadecimal
      {"0,4,FF,52494646", &wave, false},    // mask of the wrong length
      {"0,4,,52494646,8,4", &wave, false},  // a group cut short
      {"0,0,,", &wave, false},              // nothing to compare
      {"x,4,,52494646", &wave, false},
      {"0,99999999,,00", &wave, false},  // absurd length
      {"", &wave, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentCheckMatches(c.check, Over(*c.file), static_cast<LONGLONG>(c.file->size())), c.matches)
        << '"' << c.check << '"';
  }
}

// Every test gets a prefix of its own, so entries that one test adds or removes cannot reach the
// next.
class ContentCheckRegistry : public ::testing::Test {
 protected:
  testing_support::TempPrefix prefix;

  // Reads a text value below HKEY_CLASSES_ROOT. A missing key and a missing value come back as two
  // different marker texts, so a failed comparison shows which of them was absent.
  static std::string Text(const std::string& key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
    char buf[256] = {};
    // One byte less than the zeroed buffer is offered, so the text stays terminated even if the
    // stored value is not. A value longer than 255 bytes makes the query fail and reads as "<no
    // value>".
    DWORD size = sizeof buf - 1, type = 0;
    LONG e = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return e == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : "<no value>";
  }
};

// The path goes from the major type to the subtype, and the checks of that subtype are the values
// in the last key.
const std::string kWaveKey =
    "Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{E436EB8B-524F-11CE-9F53-0020AF0BA770}";

TEST_F(ContentCheckRegistry, ANewPrefixHoldsTheWaveCheck) {
  // The returned path is not needed. The call is there so that the prefix is set up before its
  // registry is read.
  plat::PrefixDir();
  EXPECT_EQ(Text(kWaveKey, "0"), "0,4,,52494646,8,4,,57415645");
  EXPECT_EQ(Text(kWaveKey, "Source Filter"), "{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
}

TEST_F(ContentCheckRegistry, PicksTheFirstMatchingSubtypeAndItsSource) {
  plat::PrefixDir();
  const std::string wave("RIFF\x24\x08\x00\x00WAVEfmt ", 16);
  plat::media::ContentMatch match;
  ASSERT_TRUE(plat::media::MatchContent(Over(wave), static_cast<LONGLONG>(wave.size()), &match));
  EXPECT_EQ(match.subtype, MEDIASUBTYPE_WAVE);
  EXPECT_EQ(match.sourceFilter, CLSID_AsyncReader);

  // A check of its own, with a second numbered check and a source of its own.
  const GUID subtype = {0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
  // The new key sits under the same major type as the wave check, where MatchContent looks for
  // subtypes.
  const std::string key = "Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\" + plat::GuidToString(subtype);
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, key.c_str(), &k), ERROR_SUCCESS);
  // Check 0 wants four zero bytes and fails on "ZMV ", while check 1 wants 5A 4D 56, the letters
  // "ZMV", and matches. Numbered checks are therefore alternatives, whereas the groups within one
  // check must all hold. The writer's class serves as the source just because it differs from the
  // one returned by default.
  const std::string never = "0,4,,00000000", zmv = "0,3,,5A4D56", source = plat::GuidToString(CLSID_FileWriter);
  // The size of a REG_SZ value includes the terminating zero, hence the + 1.
  RegSetValueExA(k, "0", 0, REG_SZ, reinterpret_cast<const BYTE*>(never.c_str()), static_cast<DWORD>(never.size() + 1));
  RegSetValueExA(k, "1", 0, REG_SZ, reinterpret_cast<const BYTE*>(zmv.c_str()), static_cast<DWORD>(zmv.size() + 1));
  RegSetValueExA(k, "Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(source.c_str()),
                 static_cast<DWORD>(source.size() + 1));
  RegCloseKey(k);
  const std::string mine = "ZMV and more";
  ASSERT_TRUE(plat::media::MatchContent(Over(mine), static_cast<LONGLONG>(mine.size()), &match));
  EXPECT_EQ(match.subtype, subtype);
  EXPECT_EQ(match.sourceFilter, CLSID_FileWriter);

  const std::string unknown = "nothing we know";
  // `match` still holds the result of the call before. A miss must overwrite it with the null
  // subtype and the default reader, so that a caller can use the source without looking at the
  // return value.
  EXPECT_FALSE(plat::media::MatchContent(Over(unknown), static_cast<LONGLONG>(unknown.size()), &match));
  EXPECT_EQ(match.subtype, MEDIASUBTYPE_NULL);
  EXPECT_EQ(match.sourceFilter, CLSID_AsyncReader);
}

TEST_F(ContentCheckRegistry, UnregisteringRemovesTheCheckAndRegisteringTwiceEqualsOnce) {
  plat::PrefixDir();
  EXPECT_EQ(plat::media::RegisterContentChecks(FALSE), S_OK);
  EXPECT_EQ(Text(kWaveKey, "0"), "<no key>");
  // Removing entries that are already gone counts as success.
  EXPECT_EQ(plat::media::RegisterContentChecks(FALSE), S_OK);
  EXPECT_EQ(plat::media::RegisterContentChecks(TRUE), S_OK);
  EXPECT_EQ(plat::media::RegisterContentChecks(TRUE), S_OK);
  // The second registration must leave the text as it was, with nothing appended.
  EXPECT_EQ(Text(kWaveKey, "0"), "0,4,,52494646,8,4,,57415645");
}

}  // namespace
