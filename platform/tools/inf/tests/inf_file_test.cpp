// The INF reader on its own: how lines split into keys and fields, what substitution gives,
// and which texts it refuses, with the line it names.
#include "inf_file.h"

#include <gtest/gtest.h>

namespace {

using inf::InfFile;

InfFile Parsed(std::string_view text) {
  auto r = InfFile::Parse(text);
  EXPECT_TRUE(r.ok()) << "line " << r.error().line << ": " << r.error().what;
  return r.ok() ? r.value() : InfFile{};
}

std::vector<std::string> Texts(const inf::InfLine& l) {
  std::vector<std::string> out;
  for (auto& f : l.fields) out.push_back(f.text);
  return out;
}

std::optional<std::string> NoDirs(long) { return std::nullopt; }

TEST(InfFile, SplitsKeysFieldsQuotesAndComments) {
  InfFile f = Parsed(
      "; a comment before everything\r\n"
      "[Version]\r\n"
      "Signature = \"$Windows NT$\"  ; trailing comment\r\n"
      "\r\n"
      "[Reg]\n"
      "HKCR, .zau , , 0, \"a, b; c = d\"\n"
      "HKLM,Key,\"say \"\"hi\"\"\",,\n"
      "  plain value with blanks   \n"
      "x = y = z\n");
  const inf::InfSection* version = f.Find("VERSION");
  ASSERT_NE(version, nullptr);
  ASSERT_EQ(version->lines.size(), 1u);
  EXPECT_EQ(version->lines[0].number, 3);
  EXPECT_EQ(version->lines[0].key->text, "Signature");
  EXPECT_EQ(Texts(version->lines[0]), std::vector<std::string>{"$Windows NT$"});

  const inf::InfSection* reg = f.Find("reg");
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg->lines.size(), 4u);
  EXPECT_FALSE(reg->lines[0].key);
  EXPECT_EQ(Texts(reg->lines[0]), (std::vector<std::string>{"HKCR", ".zau", "", "0", "a, b; c = d"}));
  EXPECT_FALSE(reg->lines[0].fields[2].present());
  EXPECT_EQ(Texts(reg->lines[1]), (std::vector<std::string>{"HKLM", "Key", "say \"hi\"", "", ""}));
  EXPECT_EQ(Texts(reg->lines[2]), std::vector<std::string>{"plain value with blanks"});
  EXPECT_EQ(reg->lines[3].key->text, "x");
  EXPECT_EQ(Texts(reg->lines[3]), std::vector<std::string>{"y = z"});
}

TEST(InfFile, QuotedEmptyFieldIsPresentAndQuotedBlanksStay) {
  InfFile f = Parsed("[S]\nHKCR,Key,\"\",0,\"  padded  \" \n");
  const auto& l = f.Find("S")->lines.at(0);
  EXPECT_TRUE(l.fields[2].present());
  EXPECT_EQ(l.fields[2].text, "");
  EXPECT_EQ(l.fields[4].text, "  padded  ");
}

TEST(InfFile, JoinsContinuedLinesAndCountsFromTheFirst) {
  InfFile f = Parsed(
      "[A]\n"
      "\n"
      "CopyFiles = One, \\\n"
      "            Two,  \\   ; comment after the backslash\n"
      "            Three\n"
      "Last = 1\n");
  const auto& lines = f.Find("A")->lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].number, 3);
  EXPECT_EQ(Texts(lines[0]), (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(lines[1].number, 6);
}

TEST(InfFile, MergesSectionsNamedTwice) {
  InfFile f = Parsed("[A]\none\n[B]\nx\n[a]\ntwo\n");
  ASSERT_EQ(f.sections().size(), 2u);
  const auto& lines = f.Find("A")->lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].fields[0].text, "two");
  EXPECT_EQ(f.Find("A")->name, "A");
  EXPECT_EQ(f.Find("missing"), nullptr);
}

TEST(InfFile, ReadsByteOrderMarks) {
  InfFile utf8 = Parsed("\xEF\xBB\xBF[V]\nk=\xC3\xA9t\xC3\xA9\n");
  EXPECT_EQ(utf8.Find("V")->lines[0].fields[0].text, "\xC3\xA9t\xC3\xA9");

  std::string wide = "\xFF\xFE";
  for (char c : std::string("[V]\r\nk=\"x\"\r\n")) {
    wide += c;
    wide += '\0';
  }
  wide += std::string("\xE9\x00\x3D\xD8\x00\xDE", 6);  // U+00E9, then U+1F600 as a surrogate pair
  InfFile utf16 = Parsed(wide);
  ASSERT_EQ(utf16.Find("V")->lines.size(), 2u);
  EXPECT_EQ(utf16.Find("V")->lines[0].fields[0].text, "x");
  EXPECT_EQ(utf16.Find("V")->lines[1].fields[0].text, "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(InfFile, ExpandsStringsDirIdsAndPercentSigns) {
  InfFile f = Parsed(
      "[Strings]\n"
      "Name = \"Vok Codec\"\n"
      "Desc = The %Name% ; not expanded inside [Strings]\n"
      "[S]\n"
      "k = \"%name% at %11%\\vok.txt, 100%%\", %DESC%\n");
  const auto& l = f.Find("S")->lines[0];
  auto dirs = [](long id) -> std::optional<std::string> {
    if (id == 11) return std::string("C:\\windows\\system32");
    return std::nullopt;
  };
  auto a = f.Expand(l.fields[0], l.number, dirs);
  ASSERT_TRUE(a.ok()) << a.error().what;
  EXPECT_EQ(a.value(), "Vok Codec at C:\\windows\\system32\\vok.txt, 100%");
  auto b = f.Expand(l.fields[1], l.number, dirs);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value(), "The %Name%");
}

TEST(InfFile, ExpandRefusesUnknownNames) {
  InfFile f = Parsed("[Strings]\nA=1\n[S]\nk=%A%\nk=%B%\nk=50%\nk=%12%\n");
  const auto& lines = f.Find("S")->lines;
  struct Case {
    size_t index;
    bool ok;
    std::string message;
  } cases[] = {
      {0, true, ""},
      {1, false, "%B% is not defined in [Strings]"},
      {2, false, "a '%' has no closing '%' (write %% for a percent sign)"},
      {3, false, "%12% is not a known directory identifier"},
  };
  for (const Case& c : cases) {
    auto r = f.Expand(lines[c.index].fields[0], lines[c.index].number, NoDirs);
    EXPECT_EQ(r.ok(), c.ok) << c.index;
    if (!r.ok()) {
      EXPECT_EQ(r.error().what, c.message);
      EXPECT_EQ(r.error().line, lines[c.index].number);
    }
  }
}

TEST(InfFile, RefusesMalformedTextNamingTheLine) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    int line;
    const char* what;
  } cases[] = {
      {"[A]\nHKCR,.zau,,0,\"ZAU File\n[B]\n", 2, "a quoted text is not closed on its line"},
      {"[A]\nx=1\nCopyFiles = One, \\\n", 3, "the line ends in '\\' but no line follows it"},
      {"[A\nx=1\n", 1, "the section name has no closing ']'"},
      {"[ ]\n", 1, "the section has no name"},
      {"[A] x\n", 1, "text follows the section name [A]"},
      {"x=1\n[A]\n", 1, "a line comes before the first section"},
      {"[A]\nx=1\ny=\0\n"s, 3, "the line holds a NUL byte"},
      {"[Strings]\nA=1\n\"no key\"\n", 3, "a line in [Strings] has no key"},
      {"[Strings]\nA=one, two\n", 2, "the value of A holds a comma outside quotes"},
  };
  for (const Case& c : cases) {
    auto r = InfFile::Parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().line, c.line) << c.text;
    EXPECT_EQ(r.error().what, c.what) << c.text;
  }
}

TEST(InfFile, EmptyAndCommentOnlyTextsHaveNoSections) {
  EXPECT_TRUE(Parsed("").sections().empty());
  EXPECT_TRUE(Parsed("; nothing\n\n   ; at all").sections().empty());
}

}  // namespace
