// GUIDs as text, both ways.
#include <gtest/gtest.h>

#include <string>

#include "windows.h"

namespace {

// {71427D99-B269-4640-9F78-FCADBD6E5726}
constexpr GUID kVokSource = {0x71427D99, 0xB269, 0x4640, {0x9F, 0x78, 0xFC, 0xAD, 0xBD, 0x6E, 0x57, 0x26}};

TEST(GuidText, WritesUpperCaseBracedForm) {
  wchar_t buf[39];
  EXPECT_EQ(StringFromGUID2(kVokSource, buf, 39), 39);
  EXPECT_EQ(std::wstring(buf), L"{71427D99-B269-4640-9F78-FCADBD6E5726}");
  EXPECT_EQ(StringFromGUID2(kVokSource, buf, 38), 0);
  EXPECT_EQ(StringFromGUID2(kVokSource, nullptr, 39), 0);

  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(IID_IClassFactory, &text), S_OK);
  EXPECT_EQ(std::wstring(text), L"{00000001-0000-0000-C000-000000000046}");
  CoTaskMemFree(text);
  EXPECT_EQ(StringFromCLSID(kVokSource, nullptr), E_INVALIDARG);

  EXPECT_EQ(plat::GuidToString(kVokSource), "{71427D99-B269-4640-9F78-FCADBD6E5726}");
}

TEST(GuidText, ReadsEitherCaseAndRefusesBadText) {
  GUID g{};
  EXPECT_EQ(CLSIDFromString(L"{71427d99-b269-4640-9f78-fcadbd6e5726}", &g), S_OK);
  EXPECT_EQ(g, kVokSource);
  EXPECT_EQ(IIDFromString(L"{00000001-0000-0000-C000-000000000046}", &g), S_OK);
  EXPECT_EQ(g, IID_IClassFactory);
  g = kVokSource;
  EXPECT_EQ(CLSIDFromString(nullptr, &g), S_OK);
  EXPECT_EQ(g, GUID_NULL);
  EXPECT_EQ(CLSIDFromString(L"{71427D99-B269-4640-9F78-FCADBD6E5726}", nullptr), E_INVALIDARG);

  const wchar_t* bad[] = {
      L"{71427D99-B269-4640-9F78-FCADBD6E572G}",   // a digit that is none
      L"{71427D99-B269-4640-9F78-FCADBD6E572}",    // one digit short
      L"{71427D99-B269-4640-9F78-FCADBD6E57260}",  // one too many
      L"71427D99-B269-4640-9F78-FCADBD6E5726",     // no braces
      L"{71427D99-B269-4640-9F78-FCADBD6E5726",    // no closing brace
      L"{71427D99+B269-4640-9F78-FCADBD6E5726}",   // a separator that is no dash
      L"{71427D9-9B269-4640-9F78-FCADBD6E5726}",   // a dash in the wrong place
      L"{ 1427D99-B269-4640-9F78-FCADBD6E5726}",   // a blank
      L"",
  };
  for (const wchar_t* text : bad) {
    SCOPED_TRACE(plat::Narrow(text));
    EXPECT_EQ(CLSIDFromString(text, &g), CO_E_CLASSSTRING);
    EXPECT_EQ(IIDFromString(text, &g), CO_E_CLASSSTRING);
    EXPECT_FALSE(plat::GuidFromString(plat::Narrow(text), g));
  }
  EXPECT_TRUE(plat::GuidFromString("{71427D99-B269-4640-9F78-FCADBD6E5726}", g));
  EXPECT_EQ(g, kVokSource);
}

}  // namespace
