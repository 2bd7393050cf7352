// The wizard window driven in-process, headless: its layout, the validity of both entries at
// each keystroke, the step colours, the two file dialogs and their remembered names, the
// "Problem" messages of "Convert!", and the controls disabled while a conversion runs.
// The window starts in the state start-up leaves it in (steps two and three dimmed); the
// start-up itself runs in the whole-program tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app.h"
#include "conversion.h"
#include "frm_main.h"
#include "frontend_fixture.h"
#include "path_utils.h"
#include "record_reader.h"
#include "testsupport.h"
#include "typed_path.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;

class Wizard : public frmMain {
 protected:
  void Form_Load() override {
    EnableSteptwo(false);
    EnableStepThree(false);
  }
};

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ui::ClearAnswers();
    plat::ui::SetDrivenByTest(true);
    setenv("MOVRIN_UI_RECORD", record_.c_str(), 1);
    prefix_.AddDrive('d', d_.path());
    fs::create_directories(d_ / "clips");
    testing_support::WriteFile(d_ / "clips/party.zmv", "ZMV");
    wizard_ = std::make_unique<Wizard>();
    wizard_->Show();
  }
  void TearDown() override {
    wizard_.reset();
    plat::ui::SetDrivenByTest(false);
    plat::ui::ClearAnswers();
    unsetenv("MOVRIN_UI_RECORD");
  }

  frmMain& w() { return *wizard_; }
  bool StepTwo() {
    const bool on = w().txtDestination.Enabled();
    EXPECT_EQ(w().cmdBrowse(1).Enabled(), on) << "step two is half enabled";
    return on;
  }
  bool StepThree() { return w().cmdBrowse(2).Enabled(); }
  void Source(const std::string& text) { ASSERT_TRUE(plat::ui::ReplaceText(w().txtSource.hWnd(), text)); }
  void Destination(const std::string& text) { ASSERT_TRUE(plat::ui::ReplaceText(w().txtDestination.hWnd(), text)); }
  std::vector<record_reader::Value> Records() const { return record_reader::ReadRecords(record_); }

  testing_support::TempPrefix prefix_;
  testing_support::TempDir d_, io_;
  std::string record_ = io_ / "record.jsonl";
  std::unique_ptr<Wizard> wizard_;
};

TEST_F(WizardTest, TheLayoutIsTheDesign) {
  EXPECT_EQ(w().Caption(), "OKR Camcorder: ZMV to AVI Converter");
  RECT client{};
  GetClientRect(w().hWnd(), &client);
  EXPECT_EQ(client.right, 481);
  EXPECT_EQ(client.bottom, 343);
  EXPECT_EQ(plat::ui::BackColor(w().hWnd()), RGB(204, 204, 204));
  EXPECT_EQ(w().GetFont().face, "Arial");
  EXPECT_DOUBLE_EQ(w().GetFont().points, 8.25);

  struct Place {
    forms::Control* control;
    int left, top, width, height;
  };
  frmMain& f = w();
  const Place places[] = {
      {&f.picBack, 0, 0, 481, 64},
      {&f.imgPic, 0, 0, 481, 64},
      {&f.imgIcon, 9, 14, 32, 32},
      {&f.lblInformation(0), 159, 17, 312, 27},
      {&f.lblInformation(1), 161, 19, 312, 27},
      {&f.lblInformation(5), 8, 64, 36, 74},
      {&f.lblInformation(4), 11, 66, 36, 74},
      {&f.lblInformation(10), 56, 72, 50, 14},
      {&f.lblInformation(13), 56, 88, 221, 14},
      {&f.txtSource, 56, 112, 321, 21},
      {&f.cmdBrowse(0), 400, 112, 65, 21},
      {&f.lblInformation(7), 8, 152, 36, 74},
      {&f.lblInformation(6), 11, 154, 36, 74},
      {&f.lblInformation(11), 56, 160, 52, 14},
      {&f.lblInformation(14), 56, 176, 257, 14},
      {&f.txtDestination, 56, 200, 321, 21},
      {&f.cmdBrowse(1), 400, 200, 65, 21},
      {&f.lblInformation(9), 8, 240, 36, 74},
      {&f.lblInformation(8), 11, 242, 36, 74},
      {&f.lblInformation(12), 56, 248, 61, 14},
      {&f.lblInformation(15), 56, 264, 265, 14},
      {&f.cmdBrowse(2), 400, 288, 65, 21},
      {&f.lblInformation(2), 0, 327, 56, 14},
      {&f.lblInformation(3), 1, 328, 56, 14},
  };
  for (const Place& p : places) {
    const forms::Bounds b = p.control->GetBounds();
    int width = p.width;
    if (auto* label = dynamic_cast<forms::Label*>(p.control)) {
      // A caption that the stand-in font draws wider than the designed box widens it, up to
      // the edge of the label's container.
      const int text = forms::TextWidth(label->GetFont(), label->Caption()) + 2;
      RECT parent{};
      GetClientRect(GetParent(label->hWnd()), &parent);
      width = std::max(p.width, std::min(text, static_cast<int>(parent.right) - p.left));
    }
    EXPECT_EQ(b.left, p.left) << p.control->Name();
    EXPECT_EQ(b.top, p.top) << p.control->Name();
    EXPECT_EQ(b.width, width) << p.control->Name();
    EXPECT_EQ(b.height, p.height) << p.control->Name();
  }
  // The banner's parts sit in the picture box.
  for (forms::Control* c :
       {static_cast<forms::Control*>(&f.imgPic), static_cast<forms::Control*>(&f.imgIcon),
        static_cast<forms::Control*>(&f.lblInformation(0)), static_cast<forms::Control*>(&f.lblInformation(1))})
    EXPECT_EQ(GetParent(c->hWnd()), f.picBack.hWnd()) << c->Name();
  // The support line is as wide as its text.
  const forms::Bounds support = f.lblInformation(18).GetBounds();
  EXPECT_EQ(support.left, 56);
  EXPECT_EQ(support.top, 296);
  EXPECT_EQ(support.width, forms::TextWidth(f.lblInformation(18).GetFont(), f.lblInformation(18).Caption()) + 2);
  EXPECT_EQ(f.lblInformation(18).Caption(), "If there are any problems, please e-mail " + SupportEmail() + ".");
  EXPECT_EQ(f.lblInformation.Indexes(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18}));

  // Texts, fonts and colours of the labels.
  struct Look {
    int index;
    const char* text;
    const char* face;
    double points;
    bool bold, italic;
    COLORREF fore;
  };
  constexpr COLORREF kOwn = plat::ui::kDefaultColor;
  const char* caption = "OKR Camcorder: ZMV to AVI Converter";
  const Look looks[] = {
      {0, caption, "Abadi MT Condensed", 18, false, false, RGB(64, 64, 64)},
      {1, caption, "Abadi MT Condensed", 18, false, false, RGB(192, 192, 192)},
      {5, "1", "Arial", 48, true, true, RGB(255, 0, 0)},
      {4, "1", "Arial", 48, true, true, RGB(255, 255, 0)},
      {10, "Step One", "Arial", 8.25, true, false, kOwn},
      {13, "Choose the location of the ZMV file to convert.", "Arial", 8.25, false, false, kOwn},
      {11, "Step Two", "Arial", 8.25, true, false, RGB(128, 128, 128)},
      {12, "Step Three", "Arial", 8.25, true, false, RGB(128, 128, 128)},
      {15, "Do the conversion! Thank you for using OKR Camcorder.", "Arial", 8.25, false, false, RGB(128, 128, 128)},
      {2, "Version 1.1", "Arial", 8.25, false, false, RGB(0, 0, 0)},
      {3, "Version 1.1", "Arial", 8.25, false, false, RGB(224, 224, 224)},
  };
  for (const Look& l : looks) {
    forms::Label& label = f.lblInformation(l.index);
    const forms::Font font = label.GetFont();
    EXPECT_EQ(label.Caption(), l.text) << label.Name();
    EXPECT_EQ(font.face, l.face) << label.Name();
    EXPECT_DOUBLE_EQ(font.points, l.points) << label.Name();
    EXPECT_EQ(font.bold, l.bold) << label.Name();
    EXPECT_EQ(font.italic, l.italic) << label.Name();
    EXPECT_EQ(label.ForeColor(), l.fore) << label.Name();
  }
  for (int i : f.lblInformation.Indexes()) EXPECT_EQ(plat::ui::BackColor(f.lblInformation(i).hWnd()), kOwn);
  for (int i : {0, 1, 2}) EXPECT_EQ(f.cmdBrowse(i).BackColor(), RGB(204, 204, 204));
  EXPECT_EQ(f.cmdBrowse(0).Caption(), "Browse...");
  EXPECT_EQ(f.cmdBrowse(1).Caption(), "Browse...");
  EXPECT_EQ(f.cmdBrowse(2).Caption(), "Convert!");

  // The etched separators, from x = 0 to 552.
  const struct {
    int index, y;
    COLORREF colour;
  } lines[] = {{5, 64, RGB(128, 128, 128)},  {4, 65, RGB(224, 224, 224)},  {3, 144, RGB(128, 128, 128)},
               {2, 145, RGB(224, 224, 224)}, {7, 232, RGB(128, 128, 128)}, {6, 233, RGB(224, 224, 224)},
               {1, 320, RGB(128, 128, 128)}, {0, 321, RGB(224, 224, 224)}};
  for (const auto& l : lines) {
    const forms::Bounds b = f.linLine(l.index).GetBounds();
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.top, l.y) << f.linLine(l.index).Name();
    EXPECT_EQ(b.width, 552);
    EXPECT_EQ(b.height, 1);
    EXPECT_EQ(f.linLine(l.index).BorderColor(), l.colour) << f.linLine(l.index).Name();
  }

  // The banner: the 64 grey levels, stretched.
  const forms::Picture& banner = f.imgPic.GetPicture();
  ASSERT_EQ(banner.width, 1);
  ASSERT_EQ(banner.height, 64);
  EXPECT_EQ(banner.pixels[0], RGB(164, 164, 164));
  EXPECT_EQ(banner.pixels[21], RGB(255, 255, 255));
  EXPECT_EQ(banner.pixels[63], RGB(198, 198, 198));
  // The window's icon is the resource's.
  const forms::Picture icon = forms::PictureFromIcon(
      testing_support::ReadFile(testing_support::SourceDir() + "/frontend/movrin.ico"), RGB(204, 204, 204));
  ASSERT_EQ(icon.width, 32);
  EXPECT_EQ(f.Icon().pixels, icon.pixels);

  // Tab order, and the first of it has the focus.
  EXPECT_EQ(f.TabOrder(), (std::vector<forms::Control*>{&f.txtSource, &f.txtDestination, &f.cmdBrowse(0),
                                                        &f.cmdBrowse(1), &f.cmdBrowse(2)}));
  const std::vector<HWND> children = plat::ui::Children(f.hWnd());
  const std::vector<HWND> last(children.end() - 5, children.end());
  EXPECT_EQ(last, (std::vector<HWND>{f.txtSource.hWnd(), f.txtDestination.hWnd(), f.cmdBrowse(0).hWnd(),
                                     f.cmdBrowse(1).hWnd(), f.cmdBrowse(2).hWnd()}));
  EXPECT_EQ(GetFocus(), f.txtSource.hWnd());
}

TEST_F(WizardTest, StepTwoLightsUpAtTheKeystrokeThatCompletesAnExistingMovie) {
  const std::string path = "D:\\clips\\party.zmv";
  for (size_t i = 0; i < path.size(); ++i) {
    ASSERT_TRUE(plat::ui::TypeText(w().txtSource.hWnd(), path.substr(i, 1)));
    EXPECT_EQ(StepTwo(), i + 1 == path.size()) << "after \"" << path.substr(0, i + 1) << "\"";
  }
  ASSERT_TRUE(plat::ui::TypeText(w().txtSource.hWnd(), "x"));
  EXPECT_FALSE(StepTwo());
  EXPECT_FALSE(StepThree());  // a change of the source never decides step three
}

TEST_F(WizardTest, StepTwoNeedsADrivePathToAFileWithAllowedCharacters) {
  // Files with names Windows would refuse can exist here; the character test refuses them.
  for (const char* odd : {"pa*rty.zmv", "pa\"rty.zmv", "pa:rty.zmv", "pa?rty.zmv", "pa|rty.zmv", "pa<rty.zmv"})
    testing_support::WriteFile(d_ / ("clips/" + std::string(odd)), "ZMV");
  fs::create_directories(d_ / "clips/folder.zmv");
  struct Case {
    std::string text;
    bool enabled;
  };
  const Case cases[] = {
      {"D:\\clips\\party.zmv", true},   {"D:\\clips\\party.zmv   ", true},  // trailing blanks pass every test
      {"d:\\CLIPS\\PARTY.ZMV", true},                                       // the file is found whatever the case
      {" D:\\clips\\party.zmv", false},                                     // a leading blank fails the drive test
      {"D:\\clips\\", false},           {"D:\\clips\\party.zmv\\", false}, {"D:\\clips\\missing.zmv", false},
      {"D:\\clips\\folder.zmv", false}, {"D:\\clips\\pa*rty.zmv", false},  {"D:\\clips\\pa\"rty.zmv", false},
      {"D:\\clips\\pa:rty.zmv", false}, {"D:\\clips\\pa?rty.zmv", false},  {"D:\\clips\\pa|rty.zmv", false},
      {"D:\\clips\\pa<rty.zmv", false}, {"D:/clips/party.zmv", false},     {"", false},
  };
  for (const Case& c : cases) {
    Source(c.text);
    EXPECT_EQ(StepTwo(), c.enabled) << "\"" << c.text << "\"";
  }
  // A relative path fails the drive test even where it names the file.
  const fs::path here = fs::current_path();
  fs::current_path(d_.path());
  Source("clips\\party.zmv");
  EXPECT_FALSE(StepTwo());
  fs::current_path(here);
}

TEST_F(WizardTest, StepThreeNeedsADrivePathButNoFile) {
  w().EnableSteptwo(true);  // the box takes typing once step two is lit
  struct Case {
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"D:\\out\\party.avi", true},   {"C:\\out", true},
      {"D:\\party.avi  ", true},      {"D:\\", false},
      {"D:\\out\\", false},           {"out\\party.avi", false},
      {"D:\\out\\pa*rty.avi", false}, {"D:\\out\\pa:rty.avi", false},
      {" D:\\out\\party.avi", false},
  };
  for (const Case& c : cases) {
    Destination(c.text);
    EXPECT_EQ(StepThree(), c.enabled) << "\"" << c.text << "\"";
  }
}

// A Linux user types or pastes host paths, ~/ paths and file URIs: each is taken as the DOS
// path of the same file, by every rule of both boxes.
TEST_F(WizardTest, HostPathsHomePathsAndFileUrisCountAsTheirDosForm) {
  const std::string home = d_.path();
  frontend_test::EnvVar homeVar("HOME", home.c_str());
  testing_support::WriteFile(d_ / "clips/my party \xC3\xA9.zmv", "ZMV");
  testing_support::WriteFile(d_ / "clips/what?.zmv", "ZMV");
  const std::string clips = home + "/clips", movie = clips + "/party.zmv";
  ASSERT_EQ(plat::DosPath(movie), "D:\\clips\\party.zmv");
  struct Case {
    std::string text;
    bool enabled;
  };
  const Case sources[] = {
      {movie, true},
      {movie + "   ", true},  // blanks after it, as after a DOS path
      {home + "/./clips/../clips/party.zmv", true},
      {"~/clips/party.zmv", true},
      {"file://" + movie, true},
      {"file://localhost" + movie, true},
      {"file://" + clips + "/my%20party%20%C3%A9.zmv", true},
      {"file://" + clips + "/my%20party%20%c3%a9.zmv", true},
      {"file://" + clips + "/%70arty.zmv", true},
      {" " + movie, false},  // a blank before it: no path of either kind
      {clips + "/missing.zmv", false},
      {clips, false},  // a folder
      {movie + "/", false},
      {clips + "/what?.zmv", false},  // its DOS form has a character Windows forbids
      {"~/clips/missing.zmv", false},
      {"~nobody/clips/party.zmv", false},
      {"file://elsewhere" + movie, false},  // another host's file
      {"file://" + clips + "/party.zm%7", false},
      {"file://" + clips + "/party.zmv%00", false},
      {"file:" + movie, false},
      {"clips/party.zmv", false},  // relative, as a relative DOS path is
  };
  const fs::path here = fs::current_path();
  fs::current_path(d_.path());
  for (const Case& c : sources) {
    Source(c.text);
    EXPECT_EQ(StepTwo(), c.enabled) << "\"" << c.text << "\"";
  }
  fs::current_path(here);

  w().EnableSteptwo(true);
  const Case destinations[] = {
      {home + "/out/party.avi", true},
      {"~/out/party.avi", true},
      {"file://" + home + "/out/my%20party.avi", true},
      {home + "/out/", false},
      {"~/out/", false},
      {"/", false},
      {"file:///", false},
      {home + "/out/pa*rty.avi", false},
  };
  for (const Case& c : destinations) {
    Destination(c.text);
    EXPECT_EQ(StepThree(), c.enabled) << "\"" << c.text << "\"";
  }
  // Two spellings of one path are the same text to the rules.
  Source("D:\\clips\\party.zmv");
  ASSERT_TRUE(StepTwo());
  Destination("file://" + movie);
  EXPECT_FALSE(StepThree());
  Destination("D:\\out\\party.avi");
  Source("~/out/party.avi");
  EXPECT_FALSE(StepTwo());
}

// A Linux name may hold a backslash, which the Windows side reads as a folder separator:
// "DCIM\MOV001.ZMV" beside a real folder DCIM has no DOS form, and the one it would get is
// D:\clips\DCIM\MOV001.ZMV, another movie whose AVI is there. Typed in any host form it is
// no path to the rules, no file to the existence test, and "Convert!" converts nothing.
TEST_F(WizardTest, AHostNameWithABackslashIsNoPathAndNamesNoOtherFile) {
  const std::string home = d_.path();
  frontend_test::EnvVar homeVar("HOME", home.c_str());
  const std::vector<std::pair<std::string, std::string>> files = {
      {d_ / "clips/DCIM\\MOV001.ZMV", "the movie named with a backslash"},
      {d_ / "clips/DCIM/MOV001.ZMV", "another movie"},
      {d_ / "clips/DCIM/MOV001.avi", "that movie's earlier AVI"},
      {d_ / "clips/a\\b/party.zmv", "a movie in a folder named with a backslash"},
  };
  for (const auto& [path, text] : files) testing_support::WriteFile(path, text);
  ASSERT_TRUE(FileExist("D:\\clips\\DCIM\\MOV001.ZMV"));
  const std::string clips = home + "/clips";
  const std::string sources[] = {
      clips + "/DCIM\\MOV001.ZMV",
      clips + "/DCIM\\MOV001.ZMV  ",
      clips + "/DCIM\\missing.zmv",  // no such file: still never DCIM/missing.zmv
      clips + "/a\\b/party.zmv",
      "~/clips/DCIM\\MOV001.ZMV",
      "file://" + clips + "/DCIM%5CMOV001.ZMV",
      "file://" + clips + "/DCIM%5cMOV001.ZMV",
      "file://" + clips + "/DCIM\\MOV001.ZMV",
      "file://localhost" + clips + "/DCIM%5CMOV001.ZMV",
  };
  size_t shown = 0;
  for (const std::string& text : sources) {
    SCOPED_TRACE(text);
    const std::string dos = TypedPathInDosForm(text);
    EXPECT_EQ(dos, "\\\\?\\" + text);
    EXPECT_FALSE(FileExist(Trim(dos)));
    Source(text);
    EXPECT_FALSE(StepTwo());
    // "Convert!" stays as an earlier destination left it: pressed, it refuses the movie as
    // one it cannot use.
    w().txtDestination.SetText("D:\\out\\MOV001.avi");
    w().EnableStepThree(true);
    ASSERT_TRUE(w().cmdBrowse(2).Press());
    const auto messages = record_reader::RecordsOf(Records(), "message");
    ASSERT_EQ(messages.size(), ++shown);
    EXPECT_EQ(messages.back()["title"].Str(), "Sorry!");
    EXPECT_EQ(messages.back()["text"].Str(), ConvertFailedText());
  }

  Source("D:\\clips\\party.zmv");
  ASSERT_TRUE(StepTwo());
  const std::string destinations[] = {clips + "/DCIM\\MOV001.avi", "~/out/DCIM\\MOV001.avi",
                                      "file://" + home + "/out/DCIM%5CMOV001.avi"};
  for (const std::string& text : destinations) {
    EXPECT_EQ(TypedPathInDosForm(text), "\\\\?\\" + text);
    Destination(text);
    EXPECT_FALSE(StepThree()) << text;
  }

  for (const auto& [path, text] : files) EXPECT_EQ(testing_support::ReadFile(path), text) << path;
  std::vector<std::string> avis;
  for (const auto& e : fs::recursive_directory_iterator(d_.path()))
    if (e.path().extension() == ".avi") avis.push_back(e.path());
  EXPECT_EQ(avis, std::vector<std::string>{d_ / "clips/DCIM/MOV001.avi"});
}

TEST_F(WizardTest, TheSameTextInBothBoxesDisablesTheStepOfTheBoxJustChanged) {
  Source("D:\\clips\\party.zmv");
  ASSERT_TRUE(StepTwo());
  Destination("D:\\clips\\party.zmv");
  EXPECT_FALSE(StepThree());
  EXPECT_TRUE(StepTwo());  // not looked at again
  Destination("D:\\out\\party.avi");
  EXPECT_TRUE(StepThree());
  // The destination exists as a file now, so only the equality can refuse it.
  fs::create_directories(d_ / "out");
  testing_support::WriteFile(d_ / "out/party.avi", "AVI");
  Source("D:\\out\\party.avi");
  EXPECT_FALSE(StepTwo());
  EXPECT_TRUE(StepThree());
}

TEST_F(WizardTest, DisablingStepTwoLeavesStepThreeAsItWas) {
  Source("D:\\clips\\party.zmv");
  Destination("D:\\out\\party.avi");
  ASSERT_TRUE(StepTwo());
  ASSERT_TRUE(StepThree());
  Source("D:\\clips\\party.zm");
  EXPECT_FALSE(StepTwo());
  EXPECT_TRUE(StepThree());
  EXPECT_EQ(w().lblInformation(9).ForeColor(), RGB(0, 0, 255));
}

TEST_F(WizardTest, EachStateOfAStepHasItsColours) {
  struct Expect {
    int index;
    COLORREF on, off;
  };
  const Expect two[] = {{7, RGB(0, 128, 0), RGB(128, 128, 128)},
                        {6, RGB(0, 255, 0), RGB(64, 64, 64)},
                        {11, RGB(0, 0, 0), RGB(128, 128, 128)},
                        {14, RGB(0, 0, 0), RGB(128, 128, 128)}};
  const Expect three[] = {{9, RGB(0, 0, 255), RGB(128, 128, 128)},
                          {8, RGB(0, 255, 255), RGB(64, 64, 64)},
                          {12, RGB(0, 0, 0), RGB(128, 128, 128)},
                          {15, RGB(0, 0, 0), RGB(128, 128, 128)},
                          {18, RGB(0, 0, 0), RGB(128, 128, 128)}};
  for (bool on : {true, false, true}) {
    w().EnableSteptwo(on);
    w().EnableStepThree(on);
    for (const Expect& e : two) EXPECT_EQ(w().lblInformation(e.index).ForeColor(), on ? e.on : e.off) << e.index;
    for (const Expect& e : three) EXPECT_EQ(w().lblInformation(e.index).ForeColor(), on ? e.on : e.off) << e.index;
    EXPECT_EQ(StepTwo(), on);
    EXPECT_EQ(StepThree(), on);
    // Step one is never dimmed.
    EXPECT_TRUE(w().txtSource.Enabled());
    EXPECT_TRUE(w().cmdBrowse(0).Enabled());
    EXPECT_EQ(w().lblInformation(5).ForeColor(), RGB(255, 0, 0));
  }
}

TEST_F(WizardTest, TheSaveDialogPutsBackTheNameItLastReturned) {
  w().EnableSteptwo(true);
  Destination("D:\\typed.avi");
  plat::ui::QueueAnswer("cancel");
  ASSERT_TRUE(w().cmdBrowse(1).Press());
  EXPECT_EQ(w().txtDestination.Text(), "");  // first use: it held no name
  plat::ui::QueueAnswer(d_ / "out.avi");
  ASSERT_TRUE(w().cmdBrowse(1).Press());
  const std::string chosen = plat::DosPath(d_ / "out.avi");
  EXPECT_EQ(w().txtDestination.Text(), chosen);
  EXPECT_TRUE(StepThree());
  Destination("D:\\typed.avi");
  plat::ui::QueueAnswer("cancel");
  ASSERT_TRUE(w().cmdBrowse(1).Press());
  EXPECT_EQ(w().txtDestination.Text(), chosen);

  const auto dialogs = record_reader::RecordsOf(Records(), "save");
  ASSERT_EQ(dialogs.size(), 3u);
  for (const auto& d : dialogs) {
    EXPECT_EQ(d["title"].Str(), "Select AVI File");
    EXPECT_EQ(d["filter"].Str(), "Audio Video Interleave (AVI) File|*.avi|All Files|*.*");
    EXPECT_EQ(d["flags"].Int(), 6);
  }
  EXPECT_EQ(dialogs[0]["file"].Str(), "");
  EXPECT_EQ(dialogs[2]["file"].Str(), chosen);
}

TEST_F(WizardTest, TheOpenDialogPutsBackItsMovieWhileTheMovieExists) {
  plat::ui::QueueAnswer("cancel");
  ASSERT_TRUE(w().cmdBrowse(0).Press());
  EXPECT_EQ(w().txtSource.Text(), "");
  plat::ui::QueueAnswer(d_ / "clips/party.zmv");
  ASSERT_TRUE(w().cmdBrowse(0).Press());
  const std::string chosen = plat::DosPath(d_ / "clips/party.zmv");
  EXPECT_EQ(w().txtSource.Text(), chosen);
  EXPECT_TRUE(StepTwo());  // the dialog's answer is a change like typing
  Source("D:\\typed");
  plat::ui::QueueAnswer("cancel");
  ASSERT_TRUE(w().cmdBrowse(0).Press());
  EXPECT_EQ(w().txtSource.Text(), chosen);
  // Once the movie is gone, a cancel changes nothing.
  Source("D:\\typed");
  fs::remove(d_ / "clips/party.zmv");
  plat::ui::QueueAnswer("cancel");
  ASSERT_TRUE(w().cmdBrowse(0).Press());
  EXPECT_EQ(w().txtSource.Text(), "D:\\typed");

  const auto dialogs = record_reader::RecordsOf(Records(), "open");
  ASSERT_EQ(dialogs.size(), 4u);
  for (const auto& d : dialogs) {
    EXPECT_EQ(d["title"].Str(), "Select ZMV File");
    EXPECT_EQ(d["filter"].Str(), "ZMV File|*.zmv|All Files|*.*");
    EXPECT_EQ(d["flags"].Int(), 0x1004);
  }
  EXPECT_EQ(dialogs[2]["file"].Str(), chosen);
}

TEST_F(WizardTest, ConvertRefusesPathsInTheApplicationDirectory) {
  const std::string app = AppPath();
  std::string lower = app;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string zmv = "The ZMV file cannot be in the same directory as the Movrin GUI.";
  const std::string avi = "The AVI file cannot be in the same directory as the Movrin GUI.";
  struct Case {
    std::string source, destination, message;
  };
  const Case cases[] = {
      {app + "\\party.zmv", "D:\\out\\party.avi", zmv},
      {lower + "\\party.zmv", "D:\\out\\party.avi", zmv},          // any letter case
      {app + "\\below\\party.zmv", "D:\\out\\party.avi", zmv},     // a folder below it
      {"D:\\x" + app + "\\party.zmv", "D:\\out\\party.avi", zmv},  // anywhere in the text
      {"D:\\clips\\party.zmv", app + "\\party.avi", avi},
      {app + "\\party.zmv", app + "\\party.avi", zmv},                  // both: only the first
      {plat::HostPath(app) + "/party.zmv", "D:\\out\\party.avi", zmv},  // in host form
      {"D:\\clips\\party.zmv", "file://" + plat::HostPath(app) + "/party.avi", avi},
  };
  size_t shown = 0;
  for (const Case& c : cases) {
    w().txtSource.SetText(c.source);
    w().txtDestination.SetText(c.destination);
    w().EnableStepThree(true);
    ASSERT_TRUE(w().cmdBrowse(2).Press());
    const auto messages = record_reader::RecordsOf(Records(), "message");
    ASSERT_EQ(messages.size(), ++shown) << c.source << " / " << c.destination;
    EXPECT_EQ(messages.back()["title"].Str(), "Problem");
    EXPECT_EQ(messages.back()["text"].Str(), c.message);
    EXPECT_EQ(messages.back()["style"].Int(), MB_OK | MB_ICONERROR);
  }
}

// A window that notes the enabled state of the wizard's controls when a posted message
// reaches it: the conversion's wait dispatches the messages queued before it began.
frmMain* g_watched = nullptr;
std::vector<bool> g_seen;

LRESULT CALLBACK WatchProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP && g_watched) {
    frmMain& f = *g_watched;
    g_seen = {f.txtSource.Enabled(), f.txtDestination.Enabled(), f.cmdBrowse(0).Enabled(), f.cmdBrowse(1).Enabled(),
              f.cmdBrowse(2).Enabled()};
    return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

TEST_F(WizardTest, TheControlsAreDisabledWhileConvertRunsAndRestoredAfter) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = WatchProc;
  wc.lpszClassName = "WizardWatch";
  RegisterClassA(&wc);
  const HWND watch = CreateWindowExA(0, "WizardWatch", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(watch, nullptr);
  g_watched = &w();

  // Both steps lit, then step two dimmed again: "Convert!" still works and must give each
  // control back its own state. The movie is no movie and this program's folder holds no
  // converter, so the conversion fails; its staging folder is removed below.
  Source("D:\\clips\\party.zmv");
  Destination("D:\\out\\party.avi");
  Source("D:\\clips\\party");
  ASSERT_FALSE(StepTwo());
  testing_support::WriteFile(d_ / "clips/party", "ZMV");  // there for the staging, after the test
  for (const bool stepTwo : {false, true}) {
    SCOPED_TRACE(stepTwo ? "step two lit" : "step two dimmed");
    if (stepTwo) {
      Source("D:\\clips\\party.zmv");
      ASSERT_TRUE(StepTwo());
    }
    g_seen.clear();
    PostMessageA(watch, WM_APP, 0, 0);
    ASSERT_TRUE(w().cmdBrowse(2).Press());
    EXPECT_EQ(g_seen, std::vector<bool>(5, false)) << "a control was usable during the conversion";
    EXPECT_TRUE(w().txtSource.Enabled());
    EXPECT_TRUE(w().cmdBrowse(0).Enabled());
    EXPECT_EQ(StepTwo(), stepTwo);
    EXPECT_TRUE(StepThree());
  }
  const auto messages = record_reader::RecordsOf(Records(), "message");
  ASSERT_EQ(messages.size(), 2u);  // the conversion ran and said so
  EXPECT_EQ(messages[0]["title"].Str(), "Sorry!");
  g_watched = nullptr;
  DestroyWindow(watch);
  char own[32];
  std::snprintf(own, sizeof own, "~mv%lx-", static_cast<unsigned long>(GetCurrentProcessId()));
  for (const auto& entry : fs::directory_iterator(plat::HostPath(AppPath())))
    if (entry.path().filename().string().rfind(own, 0) == 0) fs::remove_all(entry.path());
}

}  // namespace
