// Value data as reg shows it and as reg add reads it.
#include <string>

#include <gtest/gtest.h>

#include "reg_text.h"
#include "registry/registry.h"

namespace {

using reg_tool::DataFromText;
using reg_tool::DisplayData;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(RegText, DisplaysDataTheWayRegQueryDoes) {
  struct Case {
    DWORD type;
    std::string data;
    std::string shown;
  } cases[] = {
      {REG_SZ, std::string("Play Movie\0", 11), "Play Movie"},
      {REG_SZ, "no nul", "no nul"},
      {REG_SZ, "", ""},
      {REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 15), "%SystemRoot%\\x"},
      {REG_MULTI_SZ, std::string("one\0two\0\0", 9), "one\\0two"},
      {REG_MULTI_SZ, std::string("\0", 1), ""},
      {REG_DWORD, Bytes({0x2a, 0, 0, 0}), "0x2a"},
      {REG_DWORD, Bytes({0xff, 0xff, 0xff, 0xff}), "0xffffffff"},
      {REG_DWORD, Bytes({1, 2}), "0102"},  // not four bytes: shown as they are
      {REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0x80}), "0x8000000000000001"},
      {REG_BINARY, Bytes({0x00, 0xab, 0x10}), "00AB10"},
      {REG_NONE, "", ""},
      {0x1234, Bytes({0xfe}), "FE"},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayData(c.type, c.data), c.shown) << reg_tool::TypeName(c.type);
  EXPECT_EQ(reg_tool::TypeName(0x1234), "0x1234");
}

TEST(RegText, TypeNamesAreReadInAnyCase) {
  EXPECT_EQ(reg_tool::TypeFromName("reg_dword"), REG_DWORD);
  EXPECT_EQ(reg_tool::TypeFromName("REG_MULTI_SZ"), REG_MULTI_SZ);
  EXPECT_EQ(reg_tool::TypeFromName("REG_LINK"), std::nullopt);
  EXPECT_EQ(reg_tool::TypeFromName("SZ"), std::nullopt);
}

TEST(RegText, TurnsAddDataIntoTheStoredBytes) {
  struct Case {
    DWORD type;
    std::string text;
    std::string separator;
    std::optional<std::string> bytes;  // nullopt: refused
  } cases[] = {
      {REG_SZ, "Play Movie", "\\0", std::string("Play Movie\0", 11)},
      {REG_SZ, "", "\\0", std::string("\0", 1)},
      {REG_EXPAND_SZ, "%TEMP%", "\\0", std::string("%TEMP%\0", 7)},
      {REG_MULTI_SZ, "a\\0bc", "\\0", std::string("a\0bc\0\0", 6)},
      {REG_MULTI_SZ, "a;bc", ";", std::string("a\0bc\0\0", 6)},
      {REG_MULTI_SZ, "", "\\0", std::string("\0", 1)},
      {REG_MULTI_SZ, "a\\0\\0b", "\\0", std::nullopt},
      {REG_MULTI_SZ, "a\\0", "\\0", std::nullopt},
      {REG_DWORD, "42", "", Bytes({42, 0, 0, 0})},
      {REG_DWORD, "0x10203", "", Bytes({3, 2, 1, 0})},
      {REG_DWORD, "4294967295", "", Bytes({0xff, 0xff, 0xff, 0xff})},
      {REG_DWORD, "", "", Bytes({0, 0, 0, 0})},
      {REG_DWORD, "4294967296", "", std::nullopt},
      {REG_DWORD, "-1", "", std::nullopt},
      {REG_DWORD, "12a", "", std::nullopt},
      {REG_DWORD, "0x", "", std::nullopt},
      {REG_QWORD, "0xFFFFFFFFFFFFFFFF", "", std::string(8, '\xff')},
      {REG_QWORD, "18446744073709551616", "", std::nullopt},
      {REG_BINARY, "00ab10", "", Bytes({0, 0xab, 0x10})},
      {REG_BINARY, "", "", std::string()},
      {REG_BINARY, "abc", "", std::nullopt},
      {REG_BINARY, "zz", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(reg_tool::TypeName(c.type) + " \"" + c.text + "\"");
    std::string error;
    auto bytes = DataFromText(c.type, c.text, c.separator, error);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(error.empty(), c.bytes.has_value()) << error;
  }
}

}  // namespace
