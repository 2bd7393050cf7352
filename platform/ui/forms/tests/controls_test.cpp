// Forms and their controls without a display: events (Change on every change of a text, Click
// with the index of an array element), containers, lines, images, self-sizing labels, fonts,
// tab order, loading and unloading, the record of a shown window, and the common dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "forms/forms.h"
#include "record_reader.h"
#include "testsupport.h"
#include "windows.h"

namespace {

class TestForm : public forms::Form {
 public:
  forms::PictureBox picBox{"picBox"};
  forms::TextBox txtInner{"txtInner"};
  forms::Label lblCaption{"lblCaption"};
  forms::ControlArray<forms::Line> linRule{"linRule"};
  forms::TextBox txtFirst{"txtFirst"};
  forms::TextBox txtSecond{"txtSecond"};
  forms::ControlArray<forms::CommandButton> cmdGo{"cmdGo"};
  forms::ControlArray<forms::CommonDialog> cdgFile{"cdgFile"};
  std::function<void()> onLoad;

  TestForm() {
    Create("Test Form", 300, 200);
    SetFont({"Arial", 8.25, false, false});
    picBox.Create(*this, {10, 20, 200, 60});
    txtInner.Create(picBox, {5, 6, 100, 21});
    lblCaption.Create(*this, {10, 90, 120, 14}, "Caption");
    linRule.Add(0).Create(*this, 0, 100, 400, 100);
    txtFirst.Create(*this, {10, 120, 100, 21});
    txtSecond.Create(*this, {120, 120, 100, 21});
    for (int i : {0, 3}) cmdGo.Add(i).Create(*this, {10 + 80 * i, 160, 70, 21}, "Go " + std::to_string(i));
    cdgFile.Add(0).Create(*this);
  }

 protected:
  void Form_Load() override {
    if (onLoad) onLoad();
  }
};

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ui::ClearAnswers();
    plat::ui::SetDrivenByTest(true);
    setenv("MOVRIN_UI_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    plat::ui::SetDrivenByTest(false);
    plat::ui::ClearAnswers();
    unsetenv("MOVRIN_UI_RECORD");
  }
  testing_support::TempPrefix prefix_;
  testing_support::TempDir dir_;
  std::string record_ = dir_ / "record.jsonl";
};

TEST_F(FormsTest, ChangeRunsOnEveryKeystrokeAndOnEveryNewText) {
  TestForm form;
  form.Show();
  std::vector<std::string> seen;
  form.txtFirst.Change = [&] { seen.push_back(form.txtFirst.Text()); };
  ASSERT_TRUE(plat::ui::TypeText(form.txtFirst.hWnd(), "C:\\a"));
  EXPECT_EQ(seen, (std::vector<std::string>{"C", "C:", "C:\\", "C:\\a"}));
  seen.clear();
  form.txtFirst.SetText("D:\\b");
  form.txtFirst.SetText("D:\\b");  // the same text again is no change
  form.txtFirst.SetText("");
  EXPECT_EQ(seen, (std::vector<std::string>{"D:\\b", ""}));
}

TEST_F(FormsTest, ButtonArrayClickCarriesTheIndex) {
  TestForm form;
  form.Show();
  std::vector<int> clicks;
  form.cmdGo.Click = [&](int index) { clicks.push_back(index); };
  EXPECT_TRUE(form.cmdGo(3).Press());
  EXPECT_TRUE(form.cmdGo(0).Press());
  form.cmdGo(3).SetEnabled(false);
  EXPECT_FALSE(form.cmdGo(3).Press());
  form.cmdGo(0).SetVisible(false);
  EXPECT_FALSE(form.cmdGo(0).Press());
  EXPECT_EQ(clicks, (std::vector<int>{3, 0}));
  EXPECT_EQ(form.cmdGo.Indexes(), (std::vector<int>{0, 3}));
  EXPECT_EQ(form.cmdGo(3).Name(), "cmdGo(3)");
}

TEST_F(FormsTest, ArrayElementsMustExistOnceEach) {
  TestForm form;
  try {
    form.cmdGo(1);
    FAIL() << "no error for a missing element";
  } catch (const forms::Error& e) {
    EXPECT_EQ(e.Number(), forms::kErrNoSuchElement);
  }
  EXPECT_THROW(form.cmdGo.Add(3), forms::Error);
}

TEST_F(FormsTest, ControlsInsideAPictureBoxSitInItAndReachTheForm) {
  TestForm form;
  form.Show();
  const forms::Bounds b = form.txtInner.GetBounds();
  EXPECT_EQ(b.left, 5);
  EXPECT_EQ(b.top, 6);
  EXPECT_EQ(GetParent(form.txtInner.hWnd()), form.picBox.hWnd());
  RECT screen{};
  GetWindowRect(form.txtInner.hWnd(), &screen);
  RECT top{};
  GetWindowRect(form.hWnd(), &top);
  EXPECT_EQ(screen.left - top.left, 15);
  EXPECT_EQ(screen.top - top.top, 26);
  int changes = 0;
  form.txtInner.Change = [&] { ++changes; };
  ASSERT_TRUE(plat::ui::TypeText(form.txtInner.hWnd(), "ab"));
  EXPECT_EQ(changes, 2);
}

TEST_F(FormsTest, LinesAreOnePixelStripsInTheirColour) {
  struct Case {
    int x1, y1, x2, y2;
    forms::Bounds expected;
  };
  const Case cases[] = {
      {0, 64, 552, 64, {0, 64, 552, 1}},
      {30, 10, 20, 10, {20, 10, 10, 1}},
      {7, 5, 7, 25, {7, 5, 1, 20}},
      {4, 4, 4, 4, {4, 4, 1, 1}},
  };
  TestForm form;
  int index = 10;
  for (const Case& c : cases) {
    forms::Line& line = form.linRule.Add(index++);
    line.Create(form, c.x1, c.y1, c.x2, c.y2);
    const forms::Bounds b = line.GetBounds();
    EXPECT_EQ(b.left, c.expected.left) << line.Name();
    EXPECT_EQ(b.top, c.expected.top) << line.Name();
    EXPECT_EQ(b.width, c.expected.width) << line.Name();
    EXPECT_EQ(b.height, c.expected.height) << line.Name();
  }
  forms::Line& grey = form.linRule(10);
  grey.SetBorderColor(RGB(128, 128, 128));
  EXPECT_EQ(grey.BorderColor(), RGB(128, 128, 128));
  EXPECT_EQ(plat::ui::BackColor(grey.hWnd()), RGB(128, 128, 128));
  try {
    form.linRule.Add(99).Create(form, 0, 0, 10, 10);
    FAIL() << "a slanted line was made";
  } catch (const forms::Error& e) {
    EXPECT_EQ(e.Number(), forms::kErrInvalidProcedureCall);
  }
}

TEST_F(FormsTest, AnAutoSizedLabelIsAsWideAsItsCaption) {
  TestForm form;
  form.lblCaption.SetAutoSize(true);
  const forms::Font font = form.lblCaption.GetFont();
  EXPECT_EQ(font.face, "Arial");  // the form's
  EXPECT_EQ(form.lblCaption.GetBounds().width, forms::TextWidth(font, "Caption") + 2);
  const std::string longer = "If there are any problems, please e-mail someone@example.org.";
  form.lblCaption.SetCaption(longer);
  EXPECT_EQ(form.lblCaption.GetBounds().width, forms::TextWidth(font, longer) + 2);
  EXPECT_EQ(form.lblCaption.GetBounds().height, 14);
  EXPECT_GT(forms::TextWidth(font, longer), forms::TextWidth(font, "Caption"));
  forms::Font bold = font;
  bold.bold = true;
  EXPECT_GT(forms::TextWidth(bold, longer), forms::TextWidth(font, longer));
  EXPECT_EQ(forms::TextWidth(font, ""), 0);
}

TEST_F(FormsTest, ALabelThatGrowsToItsCaptionKeepsItsWidthAsTheLeast) {
  TestForm form;
  forms::Label& l = form.lblCaption;  // 10, 90, 120 x 14 in a form 300 wide
  const forms::Font font = l.GetFont();
  l.SetGrowToCaption(true);
  EXPECT_EQ(l.GetBounds().width, 120);  // "Caption" fits
  const std::string wide = "A caption rather wider than its box";
  l.SetCaption(wide);
  EXPECT_EQ(l.GetBounds().width, forms::TextWidth(font, wide) + 2);
  l.SetCaption(std::string(200, 'W'));
  EXPECT_EQ(l.GetBounds().width, 290);  // never past the form's edge
  l.SetCaption("x");
  EXPECT_EQ(l.GetBounds().width, 120);
  l.SetFont({"Arial", 48, true, false});
  l.SetCaption("Caption");
  EXPECT_EQ(l.GetBounds().width, std::min(290, forms::TextWidth(l.GetFont(), "Caption") + 2));
}

// A caption its own font draws wider than the box: the font shrinks a pixel of height at a
// time until it fits, to the same size for a shadow label in a box of the same width; a
// caption that fits keeps (or gets back) the font as given.
TEST_F(FormsTest, ALabelThatShrinksToFitTakesTheLargestSizeThatFitsItsBox) {
  TestForm form;
  forms::Label front("lblFront"), shadow("lblShadow");
  const std::string title = "OKR Camcorder: ZMV to AVI Converter";
  const forms::Font given{"Arial", 18, false, false};
  front.Create(form, {10, 30, 160, 27}, title);
  shadow.Create(form, {12, 32, 160, 27}, title);
  for (forms::Label* l : {&front, &shadow}) {
    l->SetFont(given);
    l->SetGrowToCaption(true);
    l->SetShrinkToFit(true);
  }
  ASSERT_GT(forms::TextWidth(given, title) + 2, 160) << "the case needs a caption wider than its box";
  const forms::Font fitted = front.GetFont();
  EXPECT_LT(fitted.points, given.points);
  EXPECT_LE(forms::TextWidth(fitted, title) + 2, 160);
  forms::Font larger = fitted;
  larger.points += 0.75;
  EXPECT_GT(forms::TextWidth(larger, title) + 2, 160) << "not the largest size that fits";
  EXPECT_EQ(fitted.face, "Arial");
  EXPECT_DOUBLE_EQ(shadow.GetFont().points, fitted.points);
  EXPECT_EQ(front.GetBounds().width, 160);

  front.SetCaption("OKR");
  EXPECT_DOUBLE_EQ(front.GetFont().points, 18);
  // A label that does not shrink keeps the font it was given.
  forms::Label plain("lblPlain");
  plain.Create(form, {10, 60, 160, 27}, title);
  plain.SetFont(given);
  EXPECT_DOUBLE_EQ(plain.GetFont().points, 18);
}

TEST_F(FormsTest, ControlsTakeTheFormsFontUnlessTheyHaveTheirOwn) {
  TestForm form;
  EXPECT_EQ(form.txtFirst.GetFont().face, "Arial");
  EXPECT_DOUBLE_EQ(form.txtFirst.GetFont().points, 8.25);
  form.lblCaption.SetFont({"Arial", 48, true, true});
  const forms::Font f = form.lblCaption.GetFont();
  EXPECT_DOUBLE_EQ(f.points, 48);
  EXPECT_TRUE(f.bold);
  EXPECT_TRUE(f.italic);
  EXPECT_FALSE(form.txtFirst.GetFont().bold);
}

TEST_F(FormsTest, AnImageWithoutStretchTakesThePicturesSize) {
  TestForm form;
  forms::Image stretched("imgStretched"), natural("imgNatural");
  stretched.Create(form, {0, 0, 100, 40});
  natural.Create(form, {5, 5, 100, 40});
  forms::Picture p;
  p.width = 2;
  p.height = 3;
  p.pixels.assign(6, RGB(1, 2, 3));
  stretched.SetStretch(true);
  stretched.SetPicture(p);
  natural.SetPicture(p);
  EXPECT_EQ(stretched.GetBounds().width, 100);
  EXPECT_EQ(stretched.GetBounds().height, 40);
  EXPECT_EQ(natural.GetBounds().left, 5);
  EXPECT_EQ(natural.GetBounds().width, 2);
  EXPECT_EQ(natural.GetBounds().height, 3);
  EXPECT_EQ(natural.GetPicture().pixels, p.pixels);
}

TEST_F(FormsTest, TabOrderPutsTheFocusableControlsInSequence) {
  TestForm form;
  form.SetTabOrder({&form.txtSecond, &form.txtFirst, &form.cmdGo(3), &form.cmdGo(0)});
  std::vector<HWND> children = plat::ui::Children(form.hWnd());
  ASSERT_GE(children.size(), 4u);
  const std::vector<HWND> last(children.end() - 4, children.end());
  EXPECT_EQ(last, (std::vector<HWND>{form.txtSecond.hWnd(), form.txtFirst.hWnd(), form.cmdGo(3).hWnd(),
                                     form.cmdGo(0).hWnd()}));
  form.txtSecond.SetEnabled(false);
  form.Show();
  EXPECT_EQ(GetFocus(), form.txtFirst.hWnd());  // the first that can take it
}

TEST_F(FormsTest, UnloadInFormLoadLeavesNothingToShow) {
  TestForm form;
  int loads = 0;
  form.onLoad = [&] {
    ++loads;
    form.Unload();
  };
  form.Show();
  EXPECT_FALSE(form.Loaded());
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(forms::Run(), 0);
  // The controls have lost their windows and do nothing now.
  EXPECT_EQ(form.txtFirst.hWnd(), nullptr);
  form.txtFirst.SetText("x");
  EXPECT_EQ(form.txtFirst.Text(), "");
  EXPECT_FALSE(form.txtFirst.Enabled());
}

TEST_F(FormsTest, AShownWindowIsRecordedAndClosedWhenNoTestDrivesIt) {
  plat::ui::SetDrivenByTest(false);
  TestForm form;
  form.txtFirst.SetText("C:\\clips\\party.zmv");
  form.cmdGo(3).SetEnabled(false);
  form.lblCaption.SetForeColor(RGB(255, 0, 0));
  form.Show();
  EXPECT_EQ(forms::Run(), 0);  // returns once the window is gone
  EXPECT_FALSE(form.Loaded());
  const auto windows = record_reader::RecordsOf(record_reader::ReadRecords(record_), "window");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["title"].Str(), "Test Form");
  EXPECT_EQ(record_reader::ControlOf(windows[0], "txtFirst")["text"].Str(), "C:\\clips\\party.zmv");
  EXPECT_FALSE(record_reader::ControlOf(windows[0], "cmdGo(3)")["enabled"].boolean);
  EXPECT_TRUE(record_reader::ControlOf(windows[0], "cmdGo(0)")["enabled"].boolean);
  EXPECT_EQ(record_reader::ControlOf(windows[0], "lblCaption")["fore"].Int(), RGB(255, 0, 0));
  EXPECT_FALSE(record_reader::ControlOf(windows[0], "txtInner").IsNull());  // inside the picture box
}

TEST_F(FormsTest, CommonDialogRemembersTheNameItReturnedAndKeepsItOnCancel) {
  TestForm form;
  testing_support::WriteFile(dir_ / "party.zmv", "x");
  forms::CommonDialog& dlg = form.cdgFile(0);
  dlg.DialogTitle = "Select ZMV File";
  dlg.Filter = "ZMV File|*.zmv|All Files|*.*";
  dlg.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  plat::ui::QueueAnswer(dir_ / "party.zmv");
  dlg.ShowOpen();
  const std::string chosen = dlg.FileName;
  EXPECT_EQ(chosen, plat::DosPath(dir_ / "party.zmv"));
  plat::ui::QueueAnswer("cancel");
  EXPECT_NO_THROW(dlg.ShowOpen());
  EXPECT_EQ(dlg.FileName, chosen);
  dlg.CancelError = true;
  plat::ui::QueueAnswer("cancel");
  try {
    dlg.ShowSave();
    FAIL() << "no error for a cancel with CancelError";
  } catch (const forms::Error& e) {
    EXPECT_EQ(e.Number(), forms::kErrCancel);
  }
  EXPECT_EQ(dlg.FileName, chosen);

  const auto records = record_reader::ReadRecords(record_);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["kind"].Str(), "open");
  EXPECT_EQ(records[0]["title"].Str(), "Select ZMV File");
  EXPECT_EQ(records[0]["filter"].Str(), "ZMV File|*.zmv|All Files|*.*");
  EXPECT_EQ(records[0]["flags"].Int(), 0x1004);
  EXPECT_EQ(records[0]["file"].Str(), "");
  EXPECT_EQ(records[1]["file"].Str(), chosen);  // offered as the initial name
  EXPECT_TRUE(records[1]["answer"].IsNull());
  EXPECT_EQ(records[2]["kind"].Str(), "save");
}

TEST_F(FormsTest, AControlWithoutAWindowDoesNothing) {
  forms::TextBox lonely("txtLonely");
  lonely.SetText("x");
  lonely.SetEnabled(true);
  EXPECT_EQ(lonely.Text(), "");
  EXPECT_FALSE(lonely.Enabled());
  EXPECT_EQ(lonely.ForeColor(), plat::ui::kDefaultColor);
  TestForm form;
  auto passing = std::make_unique<forms::Label>("lblPassing");
  passing->Create(form, {0, 0, 10, 10}, "x");
  const HWND h = passing->hWnd();
  ASSERT_TRUE(IsWindow(h));
  EXPECT_THROW(passing->Create(form, {0, 0, 10, 10}, "again"), forms::Error);
  passing.reset();  // the window goes with the control
  EXPECT_FALSE(IsWindow(h));
}

// A timer runs its event while enabled with an interval, from DoEvents as from the message
// loop, and stops when disabled or when its form is unloaded; the form's mouse pointer is the
// wait cursor of its window.
TEST_F(FormsTest, ATimerRunsWhileEnabledAndTheMousePointerIsTheWindowsCursor) {
  TestForm form;
  forms::Timer tmrTick{"tmrTick"};
  tmrTick.Create(form);
  int ticks = 0;
  tmrTick.Timer_ = [&] { ++ticks; };
  // A timer of another form that keeps ticking: three of its ticks (15 ms apart at least) are
  // time enough for a timer of that interval that should be silent to have come.
  TestForm other;
  forms::Timer tmrWatch{"tmrWatch"};
  tmrWatch.Create(other);
  int watched = 0;
  tmrWatch.Timer_ = [&] { ++watched; };
  tmrWatch.SetInterval(15);
  tmrWatch.SetEnabled(true);
  const auto threeWatchedTicks = [&] {
    const int until = watched + 3;
    return testing_support::WaitUntil([&] {
      forms::DoEvents();
      return watched >= until;
    });
  };
  ASSERT_TRUE(threeWatchedTicks());
  EXPECT_EQ(ticks, 0) << "a timer starts disabled";
  tmrTick.SetInterval(15);
  tmrTick.SetEnabled(true);
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    forms::DoEvents();
    return ticks >= 3;
  }));
  tmrTick.SetEnabled(false);
  const int stopped = ticks;
  ASSERT_TRUE(threeWatchedTicks());
  EXPECT_EQ(ticks, stopped);

  EXPECT_EQ(form.MousePointer(), forms::vbDefault);
  form.SetMousePointer(forms::vbHourglass);
  EXPECT_EQ(form.MousePointer(), forms::vbHourglass);
  EXPECT_TRUE(plat::ui::HasWaitCursor(form.txtFirst.hWnd())) << "over its controls too";
  form.SetMousePointer(forms::vbDefault);
  EXPECT_FALSE(plat::ui::HasWaitCursor(form.hWnd()));

  tmrTick.SetEnabled(true);
  form.Unload();
  const int unloaded = ticks;
  ASSERT_TRUE(threeWatchedTicks());
  EXPECT_EQ(ticks, unloaded);
}

}  // namespace
