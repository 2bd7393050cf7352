// The REGEDIT4 text: what export writes, that reading it gives the same keys and values back,
// the forms import takes from hand-written files, and the errors it reports with their line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regedit4.h"
#include "registry/registry.h"

namespace {

using reg_tool::ParseError;
using reg_tool::ParseRegedit4;
using reg_tool::RegFileKey;
using reg_tool::RegFileValue;
using reg_tool::WriteRegedit4;

bool operator==(const RegFileValue& a, const RegFileValue& b) {
  return a.name == b.name && a.remove == b.remove && a.type == b.type && a.data == b.data;
}

TEST(Regedit4, WritesTheTextFormat) {
  std::vector<RegFileKey> keys(2);
  keys[0].path = "HKEY_CLASSES_ROOT\\.zmv\\Shell";
  keys[0].values = {{"", false, REG_SZ, std::string("Play Movie\0", 11)},
                    {"Say \"hi\" \\ there", false, REG_SZ, std::string("C:\\a \"b\"\0", 9)},
                    {"Count", false, REG_DWORD, std::string("\x2a\0\0\0", 4)},
                    {"Blob", false, REG_BINARY, std::string("\x01\xff", 2)},
                    {"Path", false, REG_EXPAND_SZ, std::string("%\0", 2)}};
  keys[1].path = "HKEY_CLASSES_ROOT\\.zmv\\Shell\\Empty";
  EXPECT_EQ(WriteRegedit4(keys),
            "REGEDIT4\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\.zmv\\Shell]\r\n"
            "@=\"Play Movie\"\r\n"
            "\"Say \\\"hi\\\" \\\\ there\"=\"C:\\\\a \\\"b\\\"\"\r\n"
            "\"Count\"=dword:0000002a\r\n"
            "\"Blob\"=hex:01,ff\r\n"
            "\"Path\"=hex(2):25,00\r\n"
            "\r\n"
            "[HKEY_CLASSES_ROOT\\.zmv\\Shell\\Empty]\r\n"
            "\r\n");
}

TEST(Regedit4, ReadingWhatWasWrittenGivesItBack) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::vector<RegFileKey> keys(1);
  keys[0].path = "HKEY_CURRENT_USER\\Software\\\xC3\x84rger [1]";
  keys[0].values = {
      {"", false, REG_SZ, std::string("\0", 1)},  // empty text
      {"nonul", false, REG_SZ, "no terminator"},  // not a plain string: hex(1)
      {"inner", false, REG_SZ, std::string("a\0b\0", 4)},
      {"lines", false, REG_SZ, std::string("one\r\ntwo\0", 9)},
      {"nothing", false, REG_SZ, ""},
      {"short dword", false, REG_DWORD, "ab"},  // hex(4)
      {"multi", false, REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
      {"qword", false, REG_QWORD, std::string(8, '\x7f')},
      {"long", false, REG_BINARY, all},  // wraps over many lines
      {"none", false, REG_NONE, ""},
      {"odd type", false, 0x12345678, "x"},
      {std::string(300, 'n'), false, REG_BINARY, "\x01\x02"},  // a name longer than a line
  };
  std::string text = WriteRegedit4(keys);
  for (size_t start = 0, nl; (nl = text.find("\r\n", start)) != std::string::npos; start = nl + 2) {
    std::string line = text.substr(start, nl - start);
    if (line.find(std::string(300, 'n')) == std::string::npos) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }

  std::vector<RegFileKey> back;
  ParseError error;
  ASSERT_TRUE(ParseRegedit4(text, back, error)) << error.line << ": " << error.message;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].path, keys[0].path);
  EXPECT_EQ(back[0].line, 3);
  ASSERT_EQ(back[0].values.size(), keys[0].values.size());
  for (size_t i = 0; i < keys[0].values.size(); ++i)
    EXPECT_TRUE(back[0].values[i] == keys[0].values[i]) << keys[0].values[i].name;
}

TEST(Regedit4, ReadsHandWrittenFiles) {
  std::string text =
      "\xEF\xBB\xBF"
      "\n"
      "REGEDIT4\n"
      "; a comment\n"
      "[-HKCU\\Software\\Old]\n"
      "\n"
      "  [HKCU\\Software\\New]  \n"
      "\"gone\"=-\n"
      "@ = \"spaced\"\r\n"
      "\"wrapped\"=hex:01,02,\\\n"
      "    03,  04\n"
      "\"Upper\"=DWORD:FF\n"
      "\"unknown escape\"=\"a\\tb\"\n";
  std::vector<RegFileKey> keys;
  ParseError error;
  ASSERT_TRUE(ParseRegedit4(text, keys, error)) << error.line << ": " << error.message;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].remove);
  EXPECT_EQ(keys[0].path, "HKCU\\Software\\Old");
  EXPECT_EQ(keys[1].path, "HKCU\\Software\\New");
  EXPECT_EQ(keys[1].line, 6);
  ASSERT_EQ(keys[1].values.size(), 5u);
  EXPECT_TRUE(keys[1].values[0] == (RegFileValue{"gone", true, 0, ""}));
  EXPECT_TRUE(keys[1].values[1] == (RegFileValue{"", false, REG_SZ, std::string("spaced\0", 7)}));
  EXPECT_TRUE(keys[1].values[2] == (RegFileValue{"wrapped", false, REG_BINARY, "\x01\x02\x03\x04"}));
  EXPECT_TRUE(keys[1].values[3] == (RegFileValue{"Upper", false, REG_DWORD, std::string("\xff\0\0\0", 4)}));
  EXPECT_TRUE(keys[1].values[4] == (RegFileValue{"unknown escape", false, REG_SZ, std::string("a\\tb\0", 5)}));
}

TEST(Regedit4, ReportsTheLineOfAnError) {
  struct Case {
    std::string text;
    int line;
  } cases[] = {
      {"", 1},
      {"Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\A]\r\n", 1},
      {"REGEDIT4\n\"v\"=\"x\"\n", 2},  // a value before any key
      {"REGEDIT4\n[HKCU\\A\n", 2},     // no closing bracket
      {"REGEDIT4\n[]\n", 2},
      {"REGEDIT4\n[HKCU\\A]\n\"v=\"x\"\n", 3},    // the name's quote never closes
      {"REGEDIT4\n[HKCU\\A]\n\"v\" \"x\"\n", 3},  // no '='
      {"REGEDIT4\n[HKCU\\A]\n\"v\"=\"x\n", 3},    // the string never closes
      {"REGEDIT4\n[HKCU\\A]\n\"v\"=\"x\" y\n", 3},
      {"REGEDIT4\n[HKCU\\A]\n\"v\"=dword:123456789\n", 3},
      {"REGEDIT4\n[HKCU\\A]\n\"v\"=dword:xyz\n", 3},
      {"REGEDIT4\n[HKCU\\A]\n\"v\"=hex:01,0g\n", 3},
      {"REGEDIT4\n[HKCU\\A]\n\"v\"=hex:01,\n", 3},
      {"REGEDIT4\n[HKCU\\A]\n\"v\"=hex:123\n", 3},
      {"REGEDIT4\n[HKCU\\A]\n\"v\"=hex(zz):01\n", 3},
      {"REGEDIT4\n[HKCU\\A]\n\"v\"=hex(2)01\n", 3},
      {"REGEDIT4\n[HKCU\\A]\n\n\"v\"=hex:01,\\\n", 4},  // continues past the end
      {"REGEDIT4\n[HKCU\\A]\n\"v\"=text\n", 3},
      {"REGEDIT4\n[HKCU\\A]\nstray\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<RegFileKey> keys;
    ParseError error;
    EXPECT_FALSE(ParseRegedit4(c.text, keys, error));
    EXPECT_EQ(error.line, c.line) << error.message;
    EXPECT_FALSE(error.message.empty());
  }
}

}  // namespace
