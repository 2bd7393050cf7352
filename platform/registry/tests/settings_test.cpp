// The per-user settings store: the front-end's first-start flag round trip, where it lives,
// its default, and a read-only HKEY_CURRENT_USER.
#include <string>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::TempPrefix;
using testing_support::WriteFile;

constexpr const char* kKeyPath = "Software\\VB and VBA Program Settings\\ZMV Converter\\Init";

TEST(Settings, FirstRunFlagRoundTrip) {
  TempPrefix prefix;
  std::string value = "stale";
  ASSERT_EQ(GetSetting("ZMV Converter", "Init", "FirstRun", "0", value), ERROR_SUCCESS);
  EXPECT_EQ(value, "0");  // absent: the default
  ASSERT_EQ(SaveSetting("ZMV Converter", "Init", "FirstRun", "1"), ERROR_SUCCESS);
  ASSERT_EQ(GetSetting("zmv converter", "INIT", "firstrun", "0", value), ERROR_SUCCESS);
  EXPECT_EQ(value, "1");

  // Stored as text with its NUL under the per-user key.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKeyPath, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExA(key, "FirstRun", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 2u);
  RegCloseKey(key);

  // The section exists now, the key does not: still the default.
  ASSERT_EQ(GetSetting("ZMV Converter", "Init", "Other", "fallback", value), ERROR_SUCCESS);
  EXPECT_EQ(value, "fallback");
}

TEST(Settings, LongAndEmptyTextsRoundTrip) {
  TempPrefix prefix;
  std::string value;
  for (const std::string& text : {std::string(), std::string(5000, 'x'), std::string("Z:\\opt\\movrin")}) {
    ASSERT_EQ(SaveSetting("App", "Section", "Key", text), ERROR_SUCCESS);
    ASSERT_EQ(GetSetting("App", "Section", "Key", "default", value), ERROR_SUCCESS);
    EXPECT_EQ(value, text);
  }
}

TEST(Settings, EmptyNamesAreRefused) {
  TempPrefix prefix;
  std::string value;
  EXPECT_EQ(SaveSetting("", "Init", "FirstRun", "1"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SaveSetting("App", "", "FirstRun", "1"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetSetting("App", "Init", "", "0", value), ERROR_INVALID_PARAMETER);
}

TEST(Settings, ReadOnlyUserRootKeepsTheDefault) {
  TempPrefix prefix;
  WriteFile(prefix.path() + "/readonly-roots", "HKEY_CURRENT_USER\n");
  EXPECT_EQ(SaveSetting("ZMV Converter", "Init", "FirstRun", "1"), ERROR_ACCESS_DENIED);
  std::string value;
  ASSERT_EQ(GetSetting("ZMV Converter", "Init", "FirstRun", "0", value), ERROR_SUCCESS);
  EXPECT_EQ(value, "0");
}

}  // namespace
