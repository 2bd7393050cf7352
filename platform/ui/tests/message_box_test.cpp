// Message boxes and file dialogs without a display: answers queued in-process or read from
// MOVRIN_UI_ANSWERS, the record lines in MOVRIN_UI_RECORD, the DOS form of a dialog's answer,
// and a program that meets a box nobody answered ending with status 3 and naming the box.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"
#include "ui/ui.h"
#include "windows.h"

namespace {

// ui_probe is built beside the tests.
std::string Probe() {
  // On Linux the /proc/self/exe link names the running test binary, so the probe is found whatever
  // the current directory is. Without an error_code argument read_symlink throws on failure, so an
  // empty path never gets as far as the cut below.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return self.substr(0, self.find_last_of('/')) + "/ui_probe";
}

// Splits at each '\n' and drops it. A final newline adds no empty element, so the size is the
// number of record lines: "a\nb\n" gives {"a", "b"}, "a\n\nb" keeps the empty middle one, and an
// empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then becomes size + 1 and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Gives each test its own directory and record file. The environment and the answer queue belong
// to the whole process and outlive a test, so SetUp puts both in a known state before the first
// box is shown.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = dir_ / "record.jsonl";
    setenv("MOVRIN_UI_RECORD", record_.c_str(), 1);
    // With an answers file inherited from the caller, a box that should find no answer could get
    // one.
    unsetenv("MOVRIN_UI_ANSWERS");
    // An answer left queued by a test that stopped early would be taken by this test's first
    // fitting box.
    plat::ui::ClearAnswers();
  }
  void TearDown() override {
    // Later tests in this process would otherwise go on writing to this test's record path.
    unsetenv("MOVRIN_UI_RECORD");
    unsetenv("MOVRIN_UI_ANSWERS");
  }
  // Reads the file afresh on each call, so a test may look at it between boxes.
  std::vector<std::string> Record() const { return Lines(testing_support::ReadFile(record_)); }

  testing_support::TempPrefix prefix_;
  testing_support::TempDir dir_;
  // Used both for this process's own boxes and, through the environment map, for those of a probe,
  // so Record() reads either.
  std::string record_;
};

TEST_F(MessageBoxTest, QueuedAnswersAnswerTheBoxesTheyFit) {
  struct Case {
    UINT style;
    const char* answer;
    int expected;
  } cases[] = {
      {MB_YESNO | MB_ICONQUESTION, "IDYES", IDYES},
      {MB_YESNO, "IDNO", IDNO},
      {MB_OKCANCEL, "IDOK", IDOK},
      {MB_OKCANCEL | MB_ICONEXCLAMATION, "idcancel", IDCANCEL},
      {MB_YESNOCANCEL, "IDCANCEL", IDCANCEL},
      {MB_YESNOCANCEL | MB_ICONINFORMATION, "IDNO", IDNO},
  };
  for (const Case& c : cases) {
    // One answer is queued for each box, so the queue is empty again before the next round. The
    // "idcancel" row shows that the case of the name does not matter.
    plat::ui::QueueAnswer(c.answer);
    EXPECT_EQ(MessageBoxA(nullptr, "Question?", "Title", c.style), c.expected) << c.answer;
  }
  const auto lines = Record();
  // Stops the test here if lines are missing, since the checks below index the vector directly.
  ASSERT_EQ(lines.size(), std::size(cases));
  // Style 36 is MB_YESNO (4) plus MB_ICONQUESTION (32), and answer 6 is IDYES.
  EXPECT_EQ(lines[0], "{\"kind\":\"message\",\"title\":\"Title\",\"text\":\"Question?\",\"style\":36,\"answer\":6}");
  // Style 49 is MB_OKCANCEL (1) plus MB_ICONEXCLAMATION (48), and answer 2 is IDCANCEL: the record
  // holds the number returned, not the spelling queued.
  EXPECT_EQ(lines[3], "{\"kind\":\"message\",\"title\":\"Title\",\"text\":\"Question?\",\"style\":49,\"answer\":2}");
}

TEST_F(MessageBoxTest, AnOkBoxNeedsNoAnswerButTakesItsOwn) {
  // The queue is empty here, yet the box returns; a box with a choice of buttons would end the
  // program instead.
  EXPECT_EQ(MessageBoxA(nullptr, "Done", "Problem", MB_OK | MB_ICONERROR), IDOK);
  plat::ui::QueueAnswer("IDOK");
  // Stays in the queue past both OK boxes below, since it fits neither, and is there for the
  // yes/no box at the end.
  plat::ui::QueueAnswer("IDYES");
  EXPECT_EQ(MessageBoxA(nullptr, "Done", "Problem", MB_ICONERROR), IDOK);  // takes its IDOK
  EXPECT_EQ(MessageBoxA(nullptr, "Done", "Problem", MB_ICONERROR), IDOK);  // leaves the IDYES
  EXPECT_EQ(MessageBoxA(nullptr, "View?", "Success!", MB_YESNO), IDYES);
  // Boxes that took no queued answer are recorded too, so all four calls leave a line.
  EXPECT_EQ(Record().size(), 4u);
}

TEST_F(MessageBoxTest, RecordedTextsAreEscaped) {
  // The text mixes line breaks, quotes, a backslash, a tab, the control byte 1, a valid two-byte
  // UTF-8 letter and a lone 0xFF, which is not UTF-8. The null title comes out as "Error", the
  // Win32 default.
  MessageBoxA(nullptr, "line one\r\n\r\n\"quoted\" back\\slash\ttab\x01 caf\xC3\xA9 \xFF", nullptr, MB_OK);
  EXPECT_EQ(Record().at(0),
            "{\"kind\":\"message\",\"title\":\"Error\",\"text\":\"line one\\r\\n\\r\\n\\\"quoted\\\" back\\\\slash"
            "\\ttab\\u0001 caf\xC3\xA9 \\u00ff\",\"style\":0,\"answer\":1}");
}

TEST_F(MessageBoxTest, TheAnswersFileIsReadInOrderAfterQueuedAnswers) {
  const std::string answers = dir_ / "answers.txt";
  // Mixes line endings and has a blank line in the middle. The CR has to be dropped, or "IDNO\r"
  // would fit no box, and the blank line must not count as an answer.
  testing_support::WriteFile(answers, "IDNO\r\n\r\nIDYES\n");
  setenv("MOVRIN_UI_ANSWERS", answers.c_str(), 1);
  // Queued after the file was named in the environment and still used first.
  plat::ui::QueueAnswer("IDCANCEL");
  EXPECT_EQ(MessageBoxA(nullptr, "a", "t", MB_YESNOCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "b", "t", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "c", "t", MB_YESNO), IDYES);
}

TEST_F(MessageBoxTest, AnotherProcessAnswersFromTheEnvironment) {
  const std::string answers = dir_ / "answers.txt";
  testing_support::WriteFile(answers, "IDYES\n");
  // The queue lives in this process and cannot reach the probe, so its answers and its record path
  // travel as environment variables.
  auto env = prefix_.Env();
  env["MOVRIN_UI"] = "headless";
  env["MOVRIN_UI_ANSWERS"] = answers;
  env["MOVRIN_UI_RECORD"] = record_;
  const auto r =
      testing_support::Run({Probe(), "box", "36", "Success!",
                            "The movie file has been converted successfully!\r\n\r\nDo you want to view it now?"},
                           env);
  ASSERT_EQ(r.status, 0) << r.err;
  // The probe prints what MessageBoxA returned, here 6 for IDYES.
  EXPECT_EQ(r.out, "6\n");
  EXPECT_EQ(Record().at(0),
            "{\"kind\":\"message\",\"title\":\"Success!\",\"text\":\"The movie file has been converted "
            "successfully!\\r\\n\\r\\nDo you want to view it now?\",\"style\":36,\"answer\":6}");
}

TEST_F(MessageBoxTest, ABoxWithoutAFittingAnswerEndsTheProgramNamingIt) {
  const std::string answers = dir_ / "answers.txt";
  struct Case {
    const char* answers;
    // Passed as text, which the probe turns into a number: "36" and "4" are yes/no boxes and "1"
    // is OK/Cancel.
    const char* style;
    // Looked for as a part of the error output, in which the CR and LF of the box's text appear
    // escaped.
    const char* expectedInError;
  } cases[] = {
      {"", "36", "no answer for the message box titled \"Success!\" with the text \"View\\r\\nnow?\""},
      {"IDOK\n", "4", "the answer \"IDOK\" does not fit the message box titled \"Success!\""},
      {"C:\\clips\\party.zmv\n", "1", "the answer \"C:\\clips\\party.zmv\" does not fit"},
  };
  for (const Case& c : cases) {
    testing_support::WriteFile(answers, c.answers);
    auto env = prefix_.Env();
    env["MOVRIN_UI"] = "headless";
    env["MOVRIN_UI_ANSWERS"] = answers;
    env["MOVRIN_UI_RECORD"] = record_;
    // The last argument bounds the run, so a probe that sat waiting for a user would show up as
    // timedOut instead of hanging the test.
    const auto r = testing_support::Run({Probe(), "box", c.style, "Success!", "View\r\nnow?"}, env, 30);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 3) << c.answers;
    // The probe prints only after MessageBoxA returns, so empty output shows that the call never
    // came back.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.expectedInError), std::string::npos) << r.err;
  }
  EXPECT_EQ(testing_support::ReadFile(record_), "") << "an unanswered box is not recorded as answered";
}

// Inherits the reset of environment and queue, and adds a file name buffer that outlives each
// dialog call.
class FileDialogTest : public MessageBoxTest {
 protected:
  // The structure is returned by value, but its lpstrFile points at the fixture's file_. What a
  // test puts there first is the name the dialog offers, and the answer is written over it.
  OPENFILENAMEA Ofn(const char* title, DWORD flags) {
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    // Label and pattern pairs, each ended by a NUL. The literal's own terminator supplies the
    // second NUL that closes the list.
    ofn.lpstrFilter = "ZMV File\0*.zmv\0All Files\0*.*\0";
    ofn.lpstrFile = file_;
    // file_ is an array member, so this is its full MAX_PATH bytes, the terminating NUL included.
    ofn.nMaxFile = sizeof file_;
    ofn.lpstrTitle = title;
    ofn.Flags = flags;
    return ofn;
  }
  char file_[MAX_PATH] = "";
};

TEST_F(FileDialogTest, AnOpenDialogAnswersInDosForm) {
  const std::string clips = dir_ / "clips";
  // Drive D: now stands for the clips directory, so clips/party.zmv has the DOS name D:\party.zmv.
  prefix_.AddDrive('d', clips);
  // The file has to be there because the dialog is opened with OFN_FILEMUSTEXIST.
  testing_support::WriteFile(clips + "/party.zmv", "movie");
  // The same file is named first by its host path and then by its DOS path; both calls must give
  // the same result.
  plat::ui::QueueAnswer(clips + "/party.zmv");
  plat::ui::QueueAnswer("D:\\party.zmv");
  OPENFILENAMEA ofn = Ofn("Select ZMV File", OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_STREQ(file_, "D:\\party.zmv");
  // "D:\" takes indexes 0 to 2, so the name starts at 3. The dot is at 8, so the extension starts
  // at 9.
  EXPECT_EQ(ofn.nFileOffset, 3);
  EXPECT_EQ(ofn.nFileExtension, 9);
  ASSERT_TRUE(GetOpenFileNameA(&ofn)) << "the dialog offers the name it returned before";
  EXPECT_STREQ(file_, "D:\\party.zmv");
  const auto lines = Record();
  ASSERT_EQ(lines.size(), 2u);
  // "file" is the name offered on entry, still empty in this first call, and the filter's NULs are
  // written as '|'. Flags 4100 is OFN_FILEMUSTEXIST (4096) plus OFN_HIDEREADONLY (4).
  EXPECT_EQ(lines[0],
            "{\"kind\":\"open\",\"title\":\"Select ZMV File\",\"filter\":\"ZMV File|*.zmv|All Files|*.*\","
            "\"flags\":4100,\"file\":\"\",\"answer\":\"D:\\\\party.zmv\"}");
  EXPECT_EQ(lines[1],
            "{\"kind\":\"open\",\"title\":\"Select ZMV File\",\"filter\":\"ZMV File|*.zmv|All Files|*.*\","
            "\"flags\":4100,\"file\":\"D:\\\\party.zmv\",\"answer\":\"D:\\\\party.zmv\"}");
}

TEST_F(FileDialogTest, CancelLeavesTheNameAndIsNoError) {
  std::strcpy(file_, "C:\\out\\old.avi");
  plat::ui::QueueAnswer("cancel");
  OPENFILENAMEA ofn = Ofn("Select AVI File", OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY);
  EXPECT_FALSE(GetSaveFileNameA(&ofn));
  // Zero is how a caller tells a cancelled dialog from a failed one, as both return FALSE.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_STREQ(file_, "C:\\out\\old.avi");
  // A cancelled dialog is recorded with a null answer, and "file" still shows the name that was
  // offered.
  EXPECT_EQ(Record().at(0),
            "{\"kind\":\"save\",\"title\":\"Select AVI File\",\"filter\":\"ZMV File|*.zmv|All Files|*.*\","
            "\"flags\":6,\"file\":\"C:\\\\out\\\\old.avi\",\"answer\":null}");
}

TEST_F(FileDialogTest, ASaveDialogTakesANameThatDoesNotExistYet) {
  plat::ui::QueueAnswer("C:\\out\\party");
  OPENFILENAMEA ofn = Ofn("Select AVI File", OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY);
  ASSERT_TRUE(GetSaveFileNameA(&ofn));
  EXPECT_STREQ(file_, "C:\\out\\party");
  // The path has 12 characters, so the offset is 12, the index of its NUL.
  EXPECT_EQ(ofn.nFileExtension, std::strlen("C:\\out\\party")) << "no extension: the terminating NUL";
}

// A chosen host file whose name holds a backslash has no DOS form: "DCIM\MOV001.ZMV" beside a
// folder DCIM/ would name DCIM/MOV001.ZMV, another movie. The dialog says why and answers as
// cancelled, for opening and saving alike.
TEST_F(FileDialogTest, AFileWhoseNameHoldsABackslashIsRefusedNotTakenForAnother) {
  const std::string clips = dir_ / "clips";
  prefix_.AddDrive('d', clips);
  // The doubled backslash is one character in the file name, which a Linux file system allows.
  testing_support::WriteFile(clips + "/DCIM\\MOV001.ZMV", "the movie chosen");
  testing_support::WriteFile(clips + "/DCIM/MOV001.ZMV", "another movie");
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "open");
    // Set again for each round, so that an unchanged buffer proves something for saving as well as
    // for opening.
    std::strcpy(file_, "D:\\old.zmv");
    plat::ui::QueueAnswer(clips + "/DCIM\\MOV001.ZMV");
    OPENFILENAMEA ofn = Ofn("Select ZMV File", OFN_HIDEREADONLY);
    EXPECT_FALSE(save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_STREQ(file_, "D:\\old.zmv") << "the name stays as it was";
    const auto lines = Record();
    // One line is the dialog and the other the box that gives the reason. No answer is queued for
    // that box, so it must be one that needs none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"answer\":null"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"kind\":\"message\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("The file name is not valid: it holds a backslash"), std::string::npos) << lines[1];
    // Starts the second round with no record, or it would find four lines.
    std::remove(record_.c_str());
  }
  EXPECT_EQ(testing_support::ReadFile(clips + "/DCIM/MOV001.ZMV"), "another movie");
}

TEST_F(FileDialogTest, ATooSmallBufferGetsTheSizeItNeeds) {
  char small[8] = "";
  plat::ui::QueueAnswer("C:\\clips\\party.zmv");
  OPENFILENAMEA ofn = Ofn("Select AVI File", 0);
  ofn.lpstrFile = small;
  ofn.nMaxFile = sizeof small;
  EXPECT_FALSE(GetSaveFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  // The needed size is left in the first two bytes, low byte first: 18 characters plus the NUL
  // make 19. The casts keep a byte of 0x80 or more from turning negative where char is signed.
  EXPECT_EQ(static_cast<unsigned char>(small[0]) | (static_cast<unsigned char>(small[1]) << 8), 19);
  // No OPENFILENAMEA is 4 bytes long, so this call fails on the structure size, and its error
  // replaces the one before.
  ofn.lStructSize = 4;
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

TEST_F(FileDialogTest, AProgramsDialogAnswersFromTheEnvironment) {
  const std::string answers = dir_ / "answers.txt";
  const std::string movie = dir_ / "party.zmv";
  // Only this file is created; missing.zmv stays absent for the rows that need it so.
  testing_support::WriteFile(movie, "movie");
  struct Case {
    std::string answer;
    const char* flags;
    int status;
    // An empty string means that the output is not compared.
    std::string out;
  } cases[] = {
      {movie, "4100", 0,
       "Z:" +
           [&] {
             // Builds the expected DOS form under drive Z: by turning the slashes, so
             // /tmp/x/party.zmv is expected as Z:\tmp\x\party.zmv.
             std::string s = movie;
             for (char& c : s)
               if (c == '/') c = '\\';
             return s;
           }() +
           "\n"},
      {"cancel", "4100", 0, "cancel\n"},
      {dir_ / "missing.zmv", "4100", 3, ""},
      {dir_ / "missing.zmv", "4", 0, ""},
      {"IDYES", "4100", 3, ""},
  };
  for (const Case& c : cases) {
    testing_support::WriteFile(answers, c.answer + "\n");
    auto env = prefix_.Env();
    env["MOVRIN_UI"] = "headless";
    env["MOVRIN_UI_ANSWERS"] = answers;
    const auto r = testing_support::Run({Probe(), "open", "Select ZMV File", c.flags}, env, 30);
    EXPECT_EQ(r.status, c.status) << c.answer << ": " << r.err;
    // The absent file ends the program with 4100, which includes OFN_FILEMUSTEXIST, but is
    // accepted with 4, which does not. Where status 3 is expected, the error must name the dialog.
    if (c.status == 3) {
      EXPECT_NE(r.err.find("the open file dialog titled \"Select ZMV File\""), std::string::npos) << r.err;
    } else if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
  }
  // With an empty file there is no answer at all, which must be told apart from one that does not
  // fit.
  testing_support::WriteFile(answers, "");
  auto env = prefix_.Env();
  env["MOVRIN_UI"] = "headless";
  env["MOVRIN_UI_ANSWERS"] = answers;
  const auto r = testing_support::Run({Probe(), "save", "Select AVI File", "6"}, env, 30);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("no answer for the save file dialog titled \"Select AVI File\""), std::string::npos) << r.err;
}

TEST_F(MessageBoxTest, AWholeProgramWithAWindowEndsByItself) {
  auto env = prefix_.Env();
  env["MOVRIN_UI"] = "headless";
  env["MOVRIN_UI_RECORD"] = record_;
  // The probe leaves its message loop only once its window is gone, so ending in time shows that
  // the headless window was closed for it.
  const auto r = testing_support::Run({Probe(), "window"}, env, 30);
  EXPECT_FALSE(r.timedOut);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "closed 1\n");
  // Colour 8421504 is 0x808080, the RGB(128, 128, 128) the probe gives its label; the controls
  // without a set colour report 0. The button is created with WS_DISABLED, hence "enabled":false.
  EXPECT_EQ(Record().at(0),
            "{\"kind\":\"window\",\"title\":\"Probe window\",\"controls\":["
            "{\"name\":\"lblName\",\"text\":\"Name:\",\"enabled\":true,\"fore\":8421504},"
            "{\"name\":\"txtName\",\"text\":\"typed\",\"enabled\":true,\"fore\":0},"
            "{\"name\":\"cmdGo\",\"text\":\"Go\",\"enabled\":false,\"fore\":0}]}");
}

}  // namespace
