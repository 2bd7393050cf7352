// MultiByteToWideChar and WideCharToMultiByte: UTF-8 both ways with the Windows rules for
// lengths, buffers and failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "windows.h"

namespace {

TEST(TextConversion, MultiByteLengthRules) {
  const char* text = "h\xC3\xA9llo";                                   // "héllo", 6 bytes
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 6);  // 5 characters and the NUL
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 6, nullptr, 0), 5);  // no NUL without -1

  wchar_t buf[8];
  std::fill(std::begin(buf), std::end(buf), L'#');
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, buf, 8), 6);
  EXPECT_EQ(std::wstring(buf), L"h\u00e9llo");

  std::fill(std::begin(buf), std::end(buf), L'#');
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 3, buf, 8), 2);
  EXPECT_EQ(buf[0], L'h');
  EXPECT_EQ(buf[1], L'\u00e9');
  EXPECT_EQ(buf[2], L'#');  // nothing written past the converted part

  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, buf, 5), 0);  // one short
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(TextConversion, MultiByteRefusals) {
  wchar_t buf[8];
  struct Case {
    const char* name;
    UINT codePage;
    DWORD flags;
    const char* text;
    int length;
    wchar_t* out;
    int outSize;
    LONG error;
  };
  const Case cases[] = {
      {"null text", CP_ACP, 0, nullptr, -1, buf, 8, ERROR_INVALID_PARAMETER},
      {"empty length", CP_ACP, 0, "a", 0, buf, 8, ERROR_INVALID_PARAMETER},
      {"negative length", CP_ACP, 0, "a", -2, buf, 8, ERROR_INVALID_PARAMETER},
      {"negative output size", CP_ACP, 0, "a", -1, buf, -1, ERROR_INVALID_PARAMETER},
      {"output size without buffer", CP_ACP, 0, "a", -1, nullptr, 8, ERROR_INVALID_PARAMETER},
      {"code page 1252", 1252, 0, "a", -1, buf, 8, ERROR_INVALID_PARAMETER},
      {"precomposed with UTF-8", CP_UTF8, MB_PRECOMPOSED, "a", -1, buf, 8, ERROR_INVALID_FLAGS},
      {"unknown flag", CP_ACP, 0x4000, "a", -1, buf, 8, ERROR_INVALID_FLAGS},
      {"bad byte, strict", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", -1, buf, 8, ERROR_NO_UNICODE_TRANSLATION},
      {"encoded surrogate, strict", CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", 3, buf, 8,
       ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.text, c.length, c.out, c.outSize), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
  }
}

// A wide string with one wchar_t per value given.
std::wstring Wide(std::initializer_list<uint32_t> values) {
  std::wstring out;
  for (uint32_t v : values) out += static_cast<wchar_t>(v);
  return out;
}

TEST(TextConversion, BadBytesBecomeEscapesThatGiveTheBytesBack) {
  struct Case {
    std::string bytes;
    std::wstring wide;
    bool bad;  // not UTF-8: the strict flags refuse it
  };
  const Case cases[] = {
      {"a\xFF"
       "b",
       Wide({'a', 0xDCFF, 'b'}), true},
      {"lat\xE9.zmv", Wide({'l', 'a', 't', 0xDCE9, '.', 'z', 'm', 'v'}), true},  // Latin-1
      {"o\xFF.avi", Wide({'o', 0xDCFF, '.', 'a', 'v', 'i'}), true},
      {"\xC3(", Wide({0xDCC3, '('}), true},                    // a lead byte without its continuation
      {"\xC0\xAF", Wide({0xDCC0, 0xDCAF}), true},              // an overlong '/'
      {"\xED\xA0\x80", Wide({0xDCED, 0xDCA0, 0xDC80}), true},  // an encoded surrogate
      {"\xED\xB3\xBF", Wide({0xDCED, 0xDCB3, 0xDCBF}), true},  // the encoded form of an escape itself
      {"\xE2\x82", Wide({0xDCE2, 0xDC82}), true},              // cut short at the end
      {"\x80\x80", Wide({0xDC80, 0xDC80}), true},              // continuation bytes alone
      {"\xF0\x9F\x98\x80", Wide({0x1F600}), false},            // four bytes, one character
      {"caf\xC3\xA9", Wide({'c', 'a', 'f', 0xE9}), false},     // good UTF-8 is read as such
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const int bytes = static_cast<int>(c.bytes.size()), chars = static_cast<int>(c.wide.size());
    wchar_t buf[16];
    int n = MultiByteToWideChar(CP_ACP, 0, c.bytes.data(), bytes, buf, 16);
    EXPECT_EQ(std::wstring(buf, n > 0 ? n : 0), c.wide);
    EXPECT_EQ(plat::Widen(c.bytes), c.wide);
    // And back, byte for byte, through both forms; an escape is no default character.
    char narrow[32];
    BOOL used = TRUE;
    n = WideCharToMultiByte(CP_ACP, 0, c.wide.data(), chars, narrow, 32, "?", &used);
    EXPECT_EQ(std::string(narrow, n > 0 ? n : 0), c.bytes);
    EXPECT_FALSE(used);
    EXPECT_EQ(plat::Narrow(c.wide), c.bytes);
    // The strict flags still refuse what is not UTF-8, as on Windows.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), bytes, buf, 16) == 0, c.bad);
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.wide.data(), chars, narrow, 32, nullptr, nullptr) == 0,
        c.bad);
  }
  // Every byte value, and every pair, comes back as it went.
  std::string all;
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  for (int i = 0x80; i < 256; ++i)
    for (int j = 0x80; j < 256; j += 7) all += {static_cast<char>(i), static_cast<char>(j)};
  EXPECT_EQ(plat::Narrow(plat::Widen(all)), all);
}

TEST(TextConversion, WideToMultiByte) {
  const wchar_t* text = L"h\u00e9llo \u20ac";
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr), 11);  // 10 bytes and the NUL
  char buf[16];
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, 16, nullptr, nullptr), 11);
  EXPECT_EQ(std::string(buf), "h\xC3\xA9llo \xE2\x82\xAC");
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, 10, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // A lone surrogate has no UTF-8 form: U+FFFD, the given default character, or a failure.
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b'};
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, buf, 16, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(buf, 5),
            "a\xEF\xBF\xBD"
            "b");
  BOOL used = FALSE;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, 3, buf, 16, "?", &used), 3);
  EXPECT_EQ(std::string(buf, 3), "a?b");
  EXPECT_TRUE(used);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"ok", -1, buf, 16, "?", &used), 3);
  EXPECT_FALSE(used);
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, buf, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, buf, 16, nullptr, &used), 0);  // no default with UTF-8
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, nullptr, -1, buf, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  EXPECT_EQ(plat::Narrow(std::wstring(lone, 3)),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(plat::Narrow(plat::Widen("D:\\out\\caf\xC3\xA9.avi")), "D:\\out\\caf\xC3\xA9.avi");
}

}  // namespace
