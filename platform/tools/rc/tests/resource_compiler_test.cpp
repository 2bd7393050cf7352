// The resource compiler: the blob it links into a program (read back from this test's own
// executable with objcopy), the statements and defaults of the script language, and the
// errors it reports for bad scripts (through the real movrin_rc program).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "blob_writer.h"
#include "lexer.h"
#include "script_parser.h"
#include "testsupport.h"

namespace {

using testing_support::TempDir;

// An independent reader of the blob layout (kernel/resource_format.h).
class BlobReader {
 public:
  // Keeps a reference: `bytes` must outlive the reader.
  explicit BlobReader(const std::string& bytes, size_t pos = 0) : b_(bytes), pos_(pos) {}
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  std::string Str() {
    uint16_t n = U16();
    std::string s;
    for (uint16_t i = 0; i < n; ++i) s += static_cast<char>(Byte());
    return s;
  }
  size_t pos() const { return pos_; }

 private:
  int Byte() {
    if (pos_ >= b_.size()) throw std::out_of_range("read past the end of the blob");
    return static_cast<unsigned char>(b_[pos_++]);
  }
  const std::string& b_;
  size_t pos_;
};

using EntryMap = std::map<std::pair<uint32_t, uint32_t>, std::string>;

// The entries of the blob at the start of `section`, checking the header.
EntryMap ReadEntries(const std::string& section) {
  EXPECT_GE(section.size(), 12u);
  EXPECT_EQ(section.substr(0, 4), "MVRS");
  BlobReader r(section, 4);
  EXPECT_EQ(r.U32(), 1u);
  uint32_t count = r.U32();
  EntryMap entries;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = r.U32(), id = r.U32(), offset = r.U32(), size = r.U32();
    EXPECT_LE(uint64_t(offset) + size, section.size());
    EXPECT_TRUE(entries.emplace(std::make_pair(type, id), section.substr(offset, size)).second);
  }
  return entries;
}

std::string At(const EntryMap& e, uint32_t type, uint32_t id) {
  auto it = e.find({type, id});
  if (it == e.end()) {
    ADD_FAILURE() << "no entry of type " << type << " and id " << id;
    return {};
  }
  return it->second;
}

struct Item {
  uint32_t style, exStyle;
  int16_t x, y, cx, cy;
  int32_t id;
  std::string cls, text;
};
struct Dlg {
  uint32_t style, exStyle;
  int16_t x, y, cx, cy;
  uint16_t pointSize;
  std::string font, caption, cls;
  std::vector<Item> items;
};

Dlg ReadDialog(const std::string& data) {
  BlobReader r(data);
  Dlg d{};
  d.style = r.U32();
  d.exStyle = r.U32();
  d.x = r.I16();
  d.y = r.I16();
  d.cx = r.I16();
  d.cy = r.I16();
  d.pointSize = r.U16();
  d.font = r.Str();
  d.caption = r.Str();
  d.cls = r.Str();
  uint16_t n = r.U16();
  for (uint16_t i = 0; i < n; ++i) {
    Item it{};
    it.style = r.U32();
    it.exStyle = r.U32();
    it.x = r.I16();
    it.y = r.I16();
    it.cx = r.I16();
    it.cy = r.I16();
    it.id = r.I32();
    it.cls = r.Str();
    it.text = r.Str();
    d.items.push_back(it);
  }
  EXPECT_EQ(r.pos(), data.size()) << "bytes left after the dialog template";
  return d;
}

std::string OwnResourceSection(const TempDir& tmp) {
  std::string out = tmp / "section.bin";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto r = testing_support::Run({"/usr/bin/objcopy", "--dump-section", ".movrin_rsrc=" + out, self, tmp / "discard"});
  EXPECT_EQ(r.status, 0) << r.err;
  return testing_support::ReadFile(out);
}

TEST(ResourceCompiler, SampleScriptIsLinkedIntoTheProgramInTheDocumentedLayout) {
  TempDir tmp;
  std::string section = OwnResourceSection(tmp);
  EntryMap e = ReadEntries(section);
  ASSERT_EQ(e.size(), 7u);

  EXPECT_EQ(At(e, 6, 1), "ZMV File to AVI Converter Version 1.0\n(c) \"Tessary\"\n");
  EXPECT_EQ(At(e, 6, 100), "Tessary Vok Source Filter");

  Dlg page = ReadDialog(At(e, 5, 101));
  EXPECT_EQ(page.style, 0x40000840u);
  EXPECT_EQ(page.exStyle, 0u);
  EXPECT_EQ((std::vector<int>{page.x, page.y, page.cx, page.cy}), (std::vector<int>{0, 0, 260, 59}));
  EXPECT_EQ(page.pointSize, 8);
  EXPECT_EQ(page.font, "MS Sans Serif");
  EXPECT_EQ(page.caption, "");
  EXPECT_EQ(page.cls, "");
  ASSERT_EQ(page.items.size(), 2u);
  const Item& edit = page.items[0];
  EXPECT_EQ(edit.style, 0x50810080u);
  EXPECT_EQ(edit.id, 1007);
  EXPECT_EQ(edit.cls, "EDIT");
  EXPECT_EQ(edit.text, "");
  EXPECT_EQ((std::vector<int>{edit.x, edit.y, edit.cx, edit.cy}), (std::vector<int>{69, 11, 171, 14}));
  const Item& label = page.items[1];
  EXPECT_EQ(label.style, 0x50020000u);
  EXPECT_EQ(label.id, -1);
  EXPECT_EQ(label.cls, "STATIC");
  EXPECT_EQ(label.text, "File Path:");
  EXPECT_EQ((std::vector<int>{label.x, label.y, label.cx, label.cy}), (std::vector<int>{15, 14, 30, 8}));

  Dlg about = ReadDialog(At(e, 5, 102));
  EXPECT_EQ(about.style, 0x80C80084u | 0x40u);  // popup, caption, system menu, modal frame, 3D, font
  EXPECT_EQ(about.exStyle, 0x80u);
  EXPECT_EQ((std::vector<int>{about.x, about.y, about.cx, about.cy}), (std::vector<int>{10, 20, 200, 80}));
  EXPECT_EQ(about.caption, "About");
  EXPECT_EQ(about.pointSize, 9);
  EXPECT_EQ(about.font, "Arial");
  ASSERT_EQ(about.items.size(), 3u);
  EXPECT_EQ(about.items[0].style, 0x50010001u);
  EXPECT_EQ(about.items[0].id, 1);
  EXPECT_EQ(about.items[0].cls, "BUTTON");
  EXPECT_EQ(about.items[1].style, 0x50000000u);
  EXPECT_EQ(about.items[1].id, 2);
  EXPECT_EQ(about.items[2].cls, "BUTTON");
  EXPECT_EQ(about.items[2].style, 0x50010003u);
  EXPECT_EQ(about.items[2].exStyle, 0x200u);
  EXPECT_EQ(about.items[2].text, "Tick");

  const std::string version = At(e, 16, 1);
  BlobReader v(version);
  std::vector<int> numbers;
  for (int i = 0; i < 8; ++i) numbers.push_back(v.U16());
  EXPECT_EQ(numbers, (std::vector<int>{1, 0, 0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(v.U32(), 0x3Fu);     // flags mask
  EXPECT_EQ(v.U32(), 0u);        // flags
  EXPECT_EQ(v.U32(), 0x40004u);  // NT, 32-bit Windows
  EXPECT_EQ(v.U32(), 2u);        // DLL
  EXPECT_EQ(v.U32(), 0u);        // subtype
  ASSERT_EQ(v.U16(), 1);         // one string block
  EXPECT_EQ(v.Str(), "040904E4");
  ASSERT_EQ(v.U16(), 3);
  EXPECT_EQ(v.Str(), "FileVersion");
  EXPECT_EQ(v.Str(), "1.00");  // the script's trailing \0 is not kept
  EXPECT_EQ(v.Str(), "OriginalFilename");
  EXPECT_EQ(v.Str(), "tsvoksrc.ax");
  EXPECT_EQ(v.Str(), "Comments");
  EXPECT_EQ(v.Str(), "");
  ASSERT_EQ(v.U16(), 1);
  EXPECT_EQ(v.U16(), 0x409);
  EXPECT_EQ(v.U16(), 1252);
  EXPECT_EQ(v.pos(), version.size());

  std::string ico = testing_support::ReadFile(testing_support::SourceDir() + "/platform/tools/rc/tests/sample.ico");
  ASSERT_FALSE(ico.empty());
  EXPECT_EQ(At(e, 3, 7), ico);

  std::string manifest =
      testing_support::ReadFile(testing_support::SourceDir() + "/platform/tools/rc/tests/sample.manifest");
  ASSERT_FALSE(manifest.empty());
  EXPECT_EQ(At(e, 24, 1), manifest);  // RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID
}

// Compiles `text` in-process as script "t.rc" in a fresh folder, with optional extra files.
rc::Script Compile(const std::string& text, const std::map<std::string, std::string>& files = {}) {
  TempDir tmp;
  for (const auto& [name, bytes] : files) testing_support::WriteFile(tmp / name, bytes);
  testing_support::WriteFile(tmp / "t.rc", text);
  return rc::CompileScript(tmp / "t.rc", {}).script;
}

TEST(ResourceCompiler, ControlStatementsAddTheirDefaultStyles) {
  struct Case {
    const char* statement;
    const char* cls;
    uint32_t style;
    uint32_t exStyle;
  };
  const Case cases[] = {
      {"EDITTEXT 5, 1, 2, 3, 4", "EDIT", 0x50810000, 0},
      {"EDITTEXT 5, 1, 2, 3, 4, ES_AUTOHSCROLL | NOT WS_BORDER", "EDIT", 0x50010080, 0},
      {"EDITTEXT 5, 1, 2, 3, 4, ES_MULTILINE | ES_READONLY, WS_EX_CLIENTEDGE", "EDIT", 0x50810804, 0x200},
      {"LTEXT \"t\", 5, 1, 2, 3, 4", "STATIC", 0x50020000, 0},
      {"RTEXT \"t\", 5, 1, 2, 3, 4", "STATIC", 0x50020002, 0},
      {"CTEXT \"t\", 5, 1, 2, 3, 4", "STATIC", 0x50020001, 0},
      {"LTEXT \"t\", 5, 1, 2, 3, 4, NOT WS_GROUP", "STATIC", 0x50000000, 0},
      {"PUSHBUTTON \"t\", 5, 1, 2, 3, 4", "BUTTON", 0x50010000, 0},
      {"DEFPUSHBUTTON \"t\", 5, 1, 2, 3, 4", "BUTTON", 0x50010001, 0},
      {"PUSHBUTTON \"t\", 5, 1, 2, 3, 4, WS_DISABLED | NOT WS_VISIBLE", "BUTTON", 0x48010000, 0},
      {"GROUPBOX \"t\", 5, 1, 2, 3, 4", "BUTTON", 0x50000007, 0},
      {"CONTROL \"t\", 5, \"Edit\", ES_LEFT | WS_BORDER, 1, 2, 3, 4", "EDIT", 0x50800000, 0},
      {"CONTROL \"t\", 5, button, BS_AUTOCHECKBOX | WS_TABSTOP, 1, 2, 3, 4", "BUTTON", 0x50010003, 0},
      {"CONTROL \"t\", 5, \"msctls_progress32\", 0x1, 1, 2, 3, 4, 0x20000", "msctls_progress32", 0x50000001, 0x20000},
      {"CONTROL \"t\", 5, STATIC, SS_ICON | NOT WS_VISIBLE, 1, 2, 3, 4", "STATIC", 0x40000003, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    rc::Script s = Compile(std::string("1 DIALOG 0, 0, 10, 10\nBEGIN\n  ") + c.statement + "\nEND\n");
    ASSERT_EQ(s.dialogs.at(1).items.size(), 1u);
    const rc::DialogItem& it = s.dialogs.at(1).items[0];
    EXPECT_EQ(it.className, c.cls);
    EXPECT_EQ(it.style, c.style);
    EXPECT_EQ(it.exStyle, c.exStyle);
    EXPECT_EQ(it.id, 5);
    EXPECT_EQ((std::vector<int>{it.x, it.y, it.cx, it.cy}), (std::vector<int>{1, 2, 3, 4}));
  }
}

TEST(ResourceCompiler, DialogStyleFollowsStyleFontAndCaption) {
  struct Case {
    const char* header;
    uint32_t style;
  };
  const Case cases[] = {
      {"", 0x80880000},                     // popup, border, system menu
      {"CAPTION \"x\"\n", 0x80C80000},      // ... and a caption
      {"FONT 8, \"Arial\"\n", 0x80880040},  // ... and DS_SETFONT
      {"STYLE WS_CHILD\n", 0x40000000},     // STYLE replaces the default
      {"STYLE WS_CHILD | WS_VISIBLE | NOT WS_VISIBLE\n", 0x40000000},
      {"STYLE WS_POPUP\nCAPTION \"\"\n", 0x80000000},  // an empty caption adds nothing
      {"STYLE 0x10 + 0x20 | DS_CENTER\nMENU 5\nCLASS \"MyClass\"\n", 0x830},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    rc::Script s = Compile(std::string("3 DIALOG DISCARDABLE 1, 2, 3, 4\n") + c.header + "BEGIN\nEND\n");
    EXPECT_EQ(s.dialogs.at(3).style, c.style);
  }
  rc::Script ex = Compile("3 DIALOGEX 1, 2, 3, 4, 99\nFONT 8, \"MS Shell Dlg\", 400, 0, 0x1\n{\n}\n");
  EXPECT_EQ(ex.dialogs.at(3).pointSize, 8);
  EXPECT_EQ(ex.dialogs.at(3).fontName, "MS Shell Dlg");
  EXPECT_EQ(Compile("3 DIALOG 0,0,1,1\nCLASS \"MyClass\"\nBEGIN\nEND\n").dialogs.at(3).className, "MyClass");
}

TEST(ResourceCompiler, StringTextsTakeEscapesAndDoubledQuotes) {
  struct Case {
    const char* literal;
    std::string text;
  };
  const Case cases[] = {
      {R"("a\nb\tc")", "a\nb\tc"},
      {R"("say \"hi\"")", "say \"hi\""},
      {R"("say ""hi""")", "say \"hi\""},
      {R"("back\\slash")", "back\\slash"},
      {R"("\x41\102C")", "ABC"},
      {R"("two " "parts")", "two parts"},
      {R"(L"wide")", "wide"},
      {R"("")", ""},
      {R"("// not a comment /* nor this */")", "// not a comment /* nor this */"},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},  // UTF-8 passes through
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    rc::Script s = Compile(std::string("STRINGTABLE\nBEGIN\n  9 ") + c.literal + "\nEND\n");
    EXPECT_EQ(s.strings.at(9), c.text);
  }
}

TEST(ResourceCompiler, NamesComeFromDefinesOfTheScriptAndItsHeaders) {
  rc::Script s = Compile(
      "#include \"ids.h\"\n"
      "#include \"sub/more.h\"\n"
      "#define LOCAL (BASE * 2 + 1)   /* 21 */\n"
      "#ifdef NOT_DEFINED\n"
      "  this text would not parse\n"
      "#elif defined(BASE) && BASE > 5\n"
      "STRINGTABLE { LOCAL, \"local\" FROM_SUB \"sub\" }\n"
      "#else\n"
      "STRINGTABLE { 1 \"wrong branch\" }\n"
      "#endif\n"
      "#undef LOCAL\n"
      "#define LOCAL 3\n"
      "STRINGTABLE { LOCAL \"again\" }\n",
      {{"ids.h", "#pragma once\n#define BASE 10\n#define MACRO(x) ((x)+1)\nint cpp_only(char c = '\"'); // skipped\n"},
       {"sub/more.h", "#include \"inner.h\"\n"},
       {"sub/inner.h", "#define FROM_SUB (BASE + 5)\n"}});
  EXPECT_EQ(s.strings, (std::map<uint16_t, std::string>{{21, "local"}, {15, "sub"}, {3, "again"}}));
}

TEST(ResourceCompiler, VersionTranslationsTakeSeveralPairs) {
  rc::Script s = Compile(
      "1 VERSIONINFO\nFILEVERSION 2,1\nBEGIN\n BLOCK \"VarFileInfo\"\n BEGIN\n"
      "  VALUE \"Translation\", 0x409, 1252, 0x407, 1200\n END\nEND\n");
  const rc::VersionInfo& v = s.versions.at(1);
  EXPECT_EQ((std::vector<int>{v.fileVersion[0], v.fileVersion[1], v.fileVersion[2], v.fileVersion[3]}),
            (std::vector<int>{2, 1, 0, 0}));
  EXPECT_EQ(v.translations, (std::vector<std::pair<uint16_t, uint16_t>>{{0x409, 1252}, {0x407, 1200}}));
}

TEST(ResourceCompiler, BlobEntriesAreSortedAndPaddedToEightBytes) {
  rc::Script s = Compile("STRINGTABLE { 7 \"abc\" 2 \"x\" }\n1 DIALOG 0,0,1,1 BEGIN END\n");
  std::vector<uint8_t> blob = rc::BuildBlob(s);
  EXPECT_EQ(blob.size() % 8, 0u);
  std::string bytes(blob.begin(), blob.end());
  BlobReader r(bytes, 8);
  ASSERT_EQ(r.U32(), 3u);
  std::vector<std::pair<uint32_t, uint32_t>> order;
  for (int i = 0; i < 3; ++i) {
    uint32_t type = r.U32(), id = r.U32();
    r.U32();
    r.U32();
    order.emplace_back(type, id);
  }
  EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 1}, {6, 2}, {6, 7}}));
  std::string cpp = rc::BlobToCpp(blob, "t.rc");
  EXPECT_NE(cpp.find("__attribute__((section(\".movrin_rsrc\"), used, aligned(8)))"), std::string::npos);
  EXPECT_NE(cpp.find("static const unsigned char"), std::string::npos);
}

// Bad scripts through the real program: the message names the file and line, the status is
// 1 and an existing output file is left as it was.
TEST(ResourceCompiler, BadScriptsNameFileAndLineAndWriteNothing) {
  struct Case {
    const char* script;
    const char* file;  // where the error is reported
    int line;
    const char* message;  // part of the message
  };
  const Case cases[] = {
      {"STRINGTABLE\nBEGIN\n  1 \"open\nEND\n", "t.rc", 3, "string not closed"},
      {"STRINGTABLE\nBEGIN\n  1 \"a\"\n  1 \"b\"\nEND\n", "t.rc", 4, "string 1 is defined twice"},
      {"STRINGTABLE\nBEGIN\n  1 \"a\"\n", "t.rc", 3, "END missing"},
      {"\n1 MENU\nBEGIN\nEND\n", "t.rc", 2, "resource type 'MENU' is not supported"},
      {"IDD_NOWHERE DIALOG 0, 0, 1, 1\nBEGIN\nEND\n", "t.rc", 1, "'IDD_NOWHERE' is not a defined number"},
      {"1 DIALOG 0, 0, 1, 1\nBEGIN\n  LTEXT \"a\", 1, 0, 0, 40000, 1\nEND\n", "t.rc", 3, "does not fit in 16 bits"},
      {"1 DIALOG 0, 0, 1, 1\nBEGIN\n  EDITTEXT 1, 0, 0, 1, 1, WS_NOSUCH\nEND\n", "t.rc", 3,
       "'WS_NOSUCH' is not defined"},
      {"1 DIALOG 0, 0, 1, 1\nBEGIN\n  SLIDER 1, 0, 0, 1, 1\nEND\n", "t.rc", 3, "unknown control statement"},
      {"1 DIALOG 0, 0, 1\nBEGIN\nEND\n", "t.rc", 2, "expected ','"},
      {"/* open\n\n comment", "t.rc", 1, "comment not closed"},
      {"#include \"missing.h\"\n", "t.rc", 1, "cannot find the included file \"missing.h\""},
      {"#include \"bad.h\"\n", "bad.h", 2, "#error broken header"},
      {"#ifdef X\n", "t.rc", 1, "#if without #endif"},
      {"#endif\n", "t.rc", 1, "#endif without #if"},
      {"1 ICON \"nothere.ico\"\n", "t.rc", 1, "cannot open the icon file"},
      {"1 ICON \"bad.h\"\n", "t.rc", 1, "is not an icon file"},
      {"1 RT_MANIFEST \"nothere.manifest\"\n", "t.rc", 1, "cannot open the manifest file"},
      {"1 24 \"bad.h\"\n", "t.rc", 1, "is not an XML manifest"},
      {"STRINGTABLE { 0x \"a\" }\n", "t.rc", 1, "0x without hexadecimal digits"},
      {"1 VERSIONINFO\nFILEVERSION 1,2,3,4,5\nBEGIN\nEND\n", "t.rc", 2, "at most four parts"},
      {"1 VERSIONINFO\nBEGIN\n BLOCK \"Other\"\n BEGIN\n END\nEND\n", "t.rc", 3, "unknown version block"},
      {"STRINGTABLE { 1 \"a\" @ }\n", "t.rc", 1, "unexpected character '@'"},
      {"STRINGTABLE { (2 / 0) \"a\" }\n", "t.rc", 1, "division by zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir tmp;
    testing_support::WriteFile(tmp / "t.rc", c.script);
    testing_support::WriteFile(tmp / "bad.h", "#define FINE 1\n#error broken header\n");
    testing_support::WriteFile(tmp / "out.cpp", "previous output");
    auto r = testing_support::Run({testing_support::BinDir() + "/movrin_rc", tmp / "t.rc", tmp / "out.cpp"});
    EXPECT_EQ(r.status, 1);
    std::string where = tmp / c.file + ":" + std::to_string(c.line) + ": error: ";
    EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(testing_support::ReadFile(tmp / "out.cpp"), "previous output");
  }
}

TEST(ResourceCompiler, DependencyFileNamesIncludesAndIcons) {
  TempDir tmp;
  testing_support::WriteFile(tmp / "ids.h", "#define IDI 4\n");
  testing_support::WriteFile(tmp / "t.rc", "#include \"ids.h\"\nIDI ICON \"my icon.ico\"\n");
  testing_support::WriteFile(tmp / "my icon.ico", std::string("\0\0\1\0\1\0", 6) + "rest");
  auto r = testing_support::Run(
      {testing_support::BinDir() + "/movrin_rc", "--depfile", tmp / "t.d", tmp / "t.rc", tmp / "t.cpp"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string deps = testing_support::ReadFile(tmp / "t.d");
  EXPECT_EQ(deps.rfind(tmp / "t.cpp:", 0), 0u) << deps;
  EXPECT_NE(deps.find(tmp / "ids.h"), std::string::npos) << deps;
  EXPECT_NE(deps.find("my\\ icon.ico"), std::string::npos) << deps;
  EXPECT_TRUE(testing_support::Exists(tmp / "t.cpp"));
}

}  // namespace
