// The runtime functions: the argument text of a command line, texts read as numbers, the
// settings store in a private prefix (and one whose user root is read-only), Shell starting a
// real program, and a message box through MsgBox.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "forms/forms.h"
#include "record_reader.h"
#include "testsupport.h"
#include "windows.h"

namespace {

std::string Recorder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/forms_command_recorder";
}

TEST(ArgumentText, IsWhatFollowsTheProgramsPath) {
  struct Case {
    const char* line;
    const char* argument;
  };
  const Case cases[] = {
      {"\"C:\\Tools\\Conv\\Movrin GUI.exe\" C:\\clips\\party.zmv", "C:\\clips\\party.zmv"},
      {"\"C:\\Tools\\Conv\\Movrin GUI.exe\" -playC:\\clips\\party.zmv", "-playC:\\clips\\party.zmv"},
      {"\"C:\\Movrin GUI.exe\" \"C:\\clips\\party.zmv\"", "\"C:\\clips\\party.zmv\""},
      {"C:\\movrin.exe a b  ", "a b  "},
      {"C:\\movrin.exe    ", ""},
      {"\"C:\\Movrin GUI.exe\"", ""},
      {"\"C:\\Movrin GUI.exe\"x y", "x y"},
      {"  C:\\movrin.exe\targ", "arg"},
      {"\"unclosed quote", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(forms::ArgumentText(c.line), c.argument) << c.line;
}

TEST(ArgumentText, CommandReadsThisProcesssCommandLine) {
  EXPECT_EQ(forms::Command(), forms::ArgumentText(GetCommandLineA()));
}

TEST(CDbl, ReadsNumbersAsAComparisonWithANumberDoes) {
  struct Case {
    const char* text;
    double value;
  };
  const Case numbers[] = {
      {"0", 0},     {"1", 1},      {" 0 ", 0},   {"-0", 0},          {"+2", 2},
      {"0.0", 0},   {".5", 0.5},   {"5.", 5},    {"1e3", 1000},      {"2D2", 200},
      {"&H10", 16}, {"&hFF", 255}, {"&O17", 15}, {"&HFFFFFFFF", -1}, {"\t12\t", 12},
  };
  for (const Case& c : numbers) EXPECT_DOUBLE_EQ(forms::CDbl(c.text), c.value) << c.text;
  const char* mismatches[] = {"", "  ", "abc", "1a", "0x10", "1e", "--1", ".", "&H", "&HG", "&O8", "&Z1", "1 2", "e5"};
  for (const char* t : mismatches) {
    try {
      forms::CDbl(t);
      ADD_FAILURE() << "\"" << t << "\" read as a number";
    } catch (const forms::Error& e) {
      EXPECT_EQ(e.Number(), forms::kErrTypeMismatch) << t;
    }
  }
  try {
    forms::CDbl("1e999");
    ADD_FAILURE() << "no overflow";
  } catch (const forms::Error& e) {
    EXPECT_EQ(e.Number(), forms::kErrOverflow);
  }
}

TEST(Strings, CountCharactersNotBytes) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  EXPECT_EQ(forms::Len(""), 0u);
  EXPECT_EQ(forms::Len("C:\\" + e), 4u);
  EXPECT_EQ(forms::Len("\xC3"), 1u);  // a broken sequence: one character a byte
  EXPECT_EQ(forms::Len("\xC3x\xA9"), 3u);
  EXPECT_EQ(forms::Mid(e + ":\\x", 2, 2), ":\\");
  EXPECT_EQ(forms::Mid("-playC:\\a.zmv", 6), "C:\\a.zmv");
  EXPECT_EQ(forms::Mid("abc", 9), "");
  EXPECT_EQ(forms::Mid("abc", 2, 99), "bc");
  EXPECT_EQ(forms::Left("party.zmv", 5), "party");
  EXPECT_EQ(forms::Left("ab", 5), "ab");
  EXPECT_EQ(forms::Left(e + e + "x", 2), e + e);
  EXPECT_EQ(forms::Right("C:\\clips\\", 1), "\\");
  EXPECT_EQ(forms::Right("", 1), "");
  EXPECT_EQ(forms::Right("x" + e, 1), e);
  for (auto bad : std::vector<std::function<void()>>{[] { forms::Left("a", -1); }, [] { forms::Right("a", -1); },
                                                     [] { forms::Mid("a", 0); }, [] { forms::Mid("a", 1, -1); },
                                                     [] { forms::InStr(0, "a", "a", false); }}) {
    try {
      bad();
      ADD_FAILURE() << "no error";
    } catch (const forms::Error& err) {
      EXPECT_EQ(err.Number(), forms::kErrInvalidProcedureCall);
    }
  }
}

TEST(Strings, InStrFindsWithOrWithoutCase) {
  EXPECT_EQ(forms::InStr(1, "C:\\clips\\party.ZMV", ".zmv", true), 15u);
  EXPECT_EQ(forms::InStr(1, "C:\\clips\\party.ZMV", ".zmv", false), 0u);
  EXPECT_EQ(forms::InStr(1, "C:\\a.zmv\\party", ".zmv", true), 5u);
  EXPECT_EQ(forms::InStr(6, "C:\\a.zmv\\b.zmv", ".zmv", true), 11u);
  EXPECT_EQ(forms::InStr(1, "\xC3\xA9.zmv", ".ZMV", true), 2u);  // counted in characters
  EXPECT_EQ(forms::InStr(1, "abc", "", false), 1u);
  EXPECT_EQ(forms::InStr(4, "abc", "", false), 0u);
  EXPECT_EQ(forms::InStr(1, "ab", "abc", true), 0u);
}

TEST(Settings, RoundTripWithADefaultForWhatIsAbsent) {
  testing_support::TempPrefix prefix;
  EXPECT_EQ(forms::GetSetting("ZMV Converter", "Init", "FirstRun", "0"), "0");
  forms::SaveSetting("ZMV Converter", "Init", "FirstRun", "1");
  EXPECT_EQ(forms::GetSetting("ZMV Converter", "Init", "FirstRun", "0"), "1");
  EXPECT_EQ(forms::GetSetting("zmv converter", "INIT", "firstrun", "0"), "1");
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\VB and VBA Program Settings\\ZMV Converter\\Init", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  char data[16] = {};
  DWORD type = 0, size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "FirstRun", nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(data, "1");
  RegCloseKey(key);
}

TEST(Settings, AStoreThatRefusesWritesRaisesAnError) {
  testing_support::TempPrefix prefix;
  (void)plat::PrefixDir();
  testing_support::WriteFile(prefix.path() + "/readonly-roots", "HKEY_CURRENT_USER\n");
  try {
    forms::SaveSetting("ZMV Converter", "Init", "FirstRun", "1");
    FAIL() << "the write was not refused";
  } catch (const forms::Error& e) {
    EXPECT_EQ(e.Number(), forms::kErrInvalidProcedureCall);
  }
  EXPECT_EQ(forms::GetSetting("ZMV Converter", "Init", "FirstRun", "0"), "0");
}

TEST(Shell, StartsTheCommandLineWithoutWaiting) {
  testing_support::TempPrefix prefix;
  testing_support::TempDir dir;
  const std::string record = dir / "started.txt";
  setenv("MOVRIN_TEST_RECORD", record.c_str(), 1);
  const std::string line = "\"" + plat::DosPath(Recorder()) + "\" /s \"C:\\some dir\\tsvoksrc.ax\"";
  const DWORD pid = forms::Shell(line, SW_SHOWMINIMIZED);
  EXPECT_NE(pid, 0u);
  // The program runs on its own: wait for it here (a process that has ended already cannot
  // be opened).
  if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    CloseHandle(h);
  }
  unsetenv("MOVRIN_TEST_RECORD");
  EXPECT_EQ(testing_support::ReadFile(record), line + "\n");
}

TEST(Shell, AProgramThatCannotBeStartedRaisesFileNotFound) {
  testing_support::TempPrefix prefix;
  try {
    forms::Shell("C:\\nowhere\\vokinst.exe", SW_SHOWMINIMIZED);
    FAIL() << "no error";
  } catch (const forms::Error& e) {
    EXPECT_EQ(e.Number(), forms::kErrFileNotFound);
  }
}

TEST(MsgBox, ShowsAModalBoxAndGivesTheAnswer) {
  testing_support::TempPrefix prefix;
  testing_support::TempDir dir;
  const std::string record = dir / "record.jsonl";
  setenv("MOVRIN_UI_RECORD", record.c_str(), 1);
  plat::ui::QueueAnswer("IDNO");
  EXPECT_EQ(forms::MsgBox("Do you want to view it now?", MB_YESNO | MB_ICONQUESTION, "Success!"), IDNO);
  unsetenv("MOVRIN_UI_RECORD");
  const auto boxes = record_reader::RecordsOf(record_reader::ReadRecords(record), "message");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["title"].Str(), "Success!");
  EXPECT_EQ(boxes[0]["style"].Int(), 36);
  EXPECT_EQ(boxes[0]["answer"].Int(), IDNO);
}

}  // namespace
