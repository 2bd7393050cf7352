// The wizard on a real display: "Movrin GUI.exe" runs on a private Xvfb with the FLTK back end,
// in a machine whose filter is registered. The test looks at its window in screenshots (kept
// in <build>/artifacts), types a movie and a destination with xdotool (the Tab key takes it
// from one box to the next), sees steps two and three light up, presses "Convert!", answers
// the success question with No, finds the AVI file, and closes the window.
//
// The tests never wait for a fixed time: each waits for what it looks for (a window, the
// pixels of a control, the pointer's cursor, a record, the program's end) with a generous
// deadline, since a loaded machine is slow but not wrong. Where they look and click comes from
// the layouts: the wizard's (frm_main_layout.h) and the message box's (message_box_layout.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "converter_watch.h"
#include "frm_main_layout.h"
#include "ui/message_box_layout.h"
#include "window_support.h"
#include "zmvgen.h"
#include "x_close.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;
using plat::ui::detail::BoxLayout;
namespace layout = frm_main_layout;

constexpr char kTitle[] = "OKR Camcorder: ZMV to AVI Converter";

struct Rgb {
  int r = -1, g = -1, b = -1;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "RGB(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A screenshot of one window, as 8-bit RGB rows.
struct Shot {
  int width = 0, height = 0;
  std::string rgb;
  Rgb At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
  // Pixels of the rectangle that pass `test`.
  int Count(int x0, int y0, int w, int h, const std::function<bool(Rgb)>& test) const {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) n += test(At(x, y)) ? 1 : 0;
    return n;
  }
  int Count(const forms::Bounds& b, const std::function<bool(Rgb)>& test) const {
    return Count(b.left, b.top, b.width, b.height, test);
  }
};

// Polls `done` every tenth of a second (a screenshot is not cheap, and the wizard under test
// needs the machine too) until it holds; false when it still does not after two minutes.
bool WaitUntil(const std::function<bool()>& done) {
  return testing_support::WaitUntil(done, testing_support::kPatience, std::chrono::milliseconds(100));
}

// A chooser's file list as a screenshot shows it. Where a chooser draws its list and rows is
// its toolkit's business (fonts, themes, the window's size), so the test reads it off the
// window: the list is the widest band of columns that are mostly white, down the longest run
// of rows that are mostly light across that band (white, text on white, the pointer's
// highlight) or mostly of one colour (a selection), neither being the window's face (its
// corner's colour); a line is a run of rows in it that are not all white, top first, and at
// least as high as a letter (a border is not).
struct FileList {
  int left = 0, right = -1;
  std::vector<std::pair<int, int>> lines;  // first and last row of each line
  std::vector<bool> selected;              // whether the line is drawn as a selection
  bool Found() const { return right >= left; }
  // Where a click takes the line: in its middle, a quarter into the list.
  std::pair<int, int> PointOn(size_t line) const {
    return {left + (right - left) / 4, (lines[line].first + lines[line].second) / 2};
  }
};

FileList FileListOf(const Shot& s) {
  FileList list;
  const Rgb white{255, 255, 255};
  const auto runs = [](int count, const std::function<bool(int)>& in, int* first, int* last) {
    int start = -1, best = 0;
    for (int i = 0; i <= count; ++i) {
      if (i < count && in(i)) {
        if (start < 0) start = i;
        continue;
      }
      if (start >= 0 && i - start > best) best = i - start, *first = start, *last = i - 1;
      start = -1;
    }
    return best > 0;
  };
  if (!runs(
          s.width,
          [&](int x) {
            int n = 0;
            for (int y = 0; y < s.height; ++y) n += s.At(x, y) == white ? 1 : 0;
            return n * 3 >= s.height;
          },
          &list.left, &list.right)) {
    list.right = list.left - 1;
    return list;
  }
  const int width = list.right - list.left + 1;
  const Rgb face = s.At(1, 1);
  // The colour most of a row of the band is drawn in when it is not light; none when it is.
  const auto selection = [&](int y) -> std::optional<Rgb> {
    std::map<std::tuple<int, int, int>, int> colours;
    for (int x = list.left; x <= list.right; ++x) {
      const Rgb c = s.At(x, y);
      ++colours[{c.r, c.g, c.b}];
    }
    const auto most = std::max_element(colours.begin(), colours.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const Rgb c{std::get<0>(most->first), std::get<1>(most->first), std::get<2>(most->first)};
    if (std::min({c.r, c.g, c.b}) >= 230 || c == face || most->second * 2 < width) return std::nullopt;
    return c;
  };
  const auto light = [&](int y) {
    int n = 0;
    for (int x = list.left; x <= list.right; ++x) {
      const Rgb c = s.At(x, y);
      n += std::min({c.r, c.g, c.b}) >= 230 && !(c == face) ? 1 : 0;
    }
    return n * 2 >= width;
  };
  int top = 0, bottom = -1;
  runs(
      s.height, [&](int y) { return light(y) || selection(y).has_value(); }, &top, &bottom);
  int start = -1;
  for (int y = top; y <= bottom + 1; ++y) {
    bool blank = true;
    for (int x = list.left; y <= bottom && x <= list.right && blank; ++x) blank = s.At(x, y) == white;
    if (!blank) {
      if (start < 0) start = y;
      continue;
    }
    if (start >= 0 && y - start >= 4) {
      list.lines.push_back({start, y - 1});
      list.selected.push_back(selection((start + y - 1) / 2).has_value());
    }
    start = -1;
  }
  return list;
}

// A step's big digit with its shadow copy, three pixels right and down.
forms::Bounds Digit(int step) {
  const forms::Bounds& d = layout::kDigit[step - 1];
  return {d.left, d.top, d.width + 3, d.height + 3};
}
// The progress bar with a margin of three pixels around it.
constexpr forms::Bounds kAroundTheBar{layout::kProgressBar.left - 3, layout::kProgressBar.top - 3,
                                      layout::kProgressBar.width + 6, layout::kProgressBar.height + 6};

bool Greenish(Rgb c) { return c.g >= 100 && c.r <= 60 && c.b <= 60; }
bool Bluish(Rgb c) { return c.b >= 200 && c.r <= 60 && c.g <= 60; }
bool Reddish(Rgb c) { return c.r >= 200 && c.g <= 60 && c.b <= 60; }

class WizardOnADisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.why();
    for (const char* tool : {"xdotool", "xwininfo", "import", "convert"})
      ASSERT_FALSE(ui_testing::FindProgram(tool).empty()) << tool << " is not installed";
    fs::create_directories(artifacts_);
  }

  std::string X(const std::vector<std::string>& args, int* status = nullptr) {
    std::vector<std::string> argv = {ui_testing::FindProgram(args[0])};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return ui_testing::RunX(xvfb_, argv, status);
  }

  // The id of the visible window whose whole title is `title`, once it is there.
  std::string WaitForWindow(const std::string& title) {
    std::string id = X({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
    return id.substr(0, id.find('\n'));
  }

  // Two numbers of xwininfo's report on a window, each after its label.
  std::pair<int, int> Geometry(const std::string& id, const std::string& first, const std::string& second) {
    const std::string out = X({"xwininfo", "-id", id});
    const auto number = [&](const std::string& label) {
      const size_t at = out.find(label);
      return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + label.size());
    };
    return {number(first), number(second)};
  }
  std::pair<int, int> Size(const std::string& id) { return Geometry(id, "Width:", "Height:"); }
  // Where the window is on the screen: xwininfo's absolute position (xdotool's counts a window
  // manager's frame in twice).
  std::pair<int, int> Position(const std::string& id) {
    return Geometry(id, "Absolute upper-left X:", "Absolute upper-left Y:");
  }

  // Takes a screenshot of the window, keeps it as artifacts_/name, and reads its pixels.
  Shot Take(const std::string& id, const std::string& name) {
    const std::string png = artifacts_ + "/" + name;
    X({"import", "-window", id, png});
    Shot s;
    const std::string size = X({"convert", png, "-format", "%w %h", "info:-"});
    std::sscanf(size.c_str(), "%d %d", &s.width, &s.height);
    s.rgb = X({"convert", png, "-depth", "8", "rgb:-"});
    if (s.rgb.size() != static_cast<size_t>(s.width) * s.height * 3) s.width = s.height = 0;
    return s;
  }

  // Starts the wizard on the display with the FLTK back end; the id of its window, once up.
  std::string StartWizard(const window_test::Machine& m, HANDLE* gui) {
    frontend_test::EnvVar ui("MOVRIN_UI", "fltk");
    frontend_test::EnvVar display("DISPLAY", xvfb_.display().c_str());
    *gui = m.StartGui("", {});
    return *gui ? WaitForWindow(kTitle) : std::string();
  }
  void Key(const std::string& key) { X({"xdotool", "key", key}); }
  void Type(const std::string& text) { X({"xdotool", "type", "--delay", "20", text}); }
  // Clicks (x, y) of the window where the window is at the time: the pointer is moved there
  // until the server has it there (a window manager may still be placing a new window), then
  // the button is pressed.
  void ClickAt(const std::string& id, int x, int y) {
    PointAt(id, x, y);
    X({"xdotool", "click", "1"});
  }
  // A click in the middle of a control of the wizard's layout.
  void Click(const std::string& id, const forms::Bounds& b) { ClickAt(id, b.left + b.width / 2, b.top + b.height / 2); }
  void Focus(const std::string& id) { X({"xdotool", "windowfocus", "--sync", id}); }
  // Replaces the text of an entry of the wizard's layout by typing.
  void Retype(const std::string& id, const forms::Bounds& entry, const std::string& text) {
    Click(id, entry);
    Key("ctrl+a");
    Type(text);
  }
  // Waits (two minutes at most) until no visible window is titled `title`.
  bool WaitGone(const std::string& title) {
    return WaitUntil([&] {
      int status = 0;
      X({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &status);
      return status != 0;
    });
  }
  // Screenshots of the window (kept as `name`) until one passes `test`, two minutes at most; the
  // last one taken.
  Shot TakeUntil(const std::string& id, const std::string& name, const std::function<bool(const Shot&)>& test) {
    Shot s;
    WaitUntil([&] {
      s = Take(id, name);
      return test(s);
    });
    return s;
  }
  // Screenshots of a chooser (kept as `name`) until its file list shows `lines` lines, the
  // line `selected` (when given) drawn as a selection: the chooser has read its folder and
  // drawn it. The list as last seen.
  FileList ListUntil(const std::string& id, const std::string& name, size_t lines,
                     std::optional<size_t> selected = std::nullopt) {
    FileList list;
    TakeUntil(id, name, [&](const Shot& s) {
      list = FileListOf(s);
      return list.lines.size() == lines && (!selected || list.selected[*selected]);
    });
    return list;
  }
  // Moves the pointer to (x, y) of the window where the window is now, again until the server
  // has it there.
  std::optional<gui_test::Cursor> PointAt(const std::string& id, int x, int y) {
    std::optional<gui_test::Cursor> c;
    WaitUntil([&] {
      X({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y)});
      const std::pair<int, int> window = Position(id);
      c = gui_test::CurrentCursor(xvfb_.display());
      return c && c->x == window.first + x && c->y == window.second + y;
    });
    return c;
  }
  // Waits until the pointer's cursor is (or, with `same` false, is not) `picture`.
  std::optional<gui_test::Cursor> CursorUntil(const std::vector<uint32_t>& picture, bool same) {
    std::optional<gui_test::Cursor> c;
    WaitUntil([&] {
      c = gui_test::CurrentCursor(xvfb_.display());
      return c && (c->argb == picture) == same;
    });
    return c;
  }

  ui_testing::Xvfb xvfb_;  // before the machine: the server must not run in its prefix
  std::string artifacts_ = MOVRIN_ARTIFACTS;
};

TEST_F(WizardOnADisplay, TypedPathsLightTheStepsAndConvertWritesTheAvi) {
  window_test::Machine m;
  m.Install();
  m.RegisterPlayer();
  m.PutMovie(m.D("clips/party.zmv"));
  frontend_test::EnvVar ui("MOVRIN_UI", "fltk");
  frontend_test::EnvVar display("DISPLAY", xvfb_.display().c_str());
  HANDLE gui = m.StartGui("", {});
  ASSERT_NE(gui, nullptr);

  const std::string id = WaitForWindow(kTitle);
  ASSERT_FALSE(id.empty()) << "the wizard did not come up";
  EXPECT_EQ(Size(id), std::make_pair(layout::kWidth, layout::kHeight));

  // The starting state, as drawn (the first paint may follow the window's mapping).
  const Shot start = TakeUntil(id, "wizard-start.png", [](const Shot& s) { return s.Count(Digit(1), Reddish) > 50; });
  ASSERT_EQ(start.width, layout::kWidth);
  const int right = layout::kWidth - 11, below = layout::kBanner.height;
  EXPECT_EQ(start.At(right, 0), (Rgb{164, 164, 164}));  // the banner's first row, stretched
  EXPECT_EQ(start.At(right, 21), (Rgb{255, 255, 255}));
  EXPECT_EQ(start.At(right, below - 1), (Rgb{198, 198, 198}));
  for (int y : layout::kSeparatorY) {  // the etched separators
    EXPECT_EQ(start.At(300, y), (Rgb{128, 128, 128})) << y;
    EXPECT_EQ(start.At(300, y + 1), (Rgb{224, 224, 224})) << y;
  }
  EXPECT_EQ(start.At(right, below + 36), (Rgb{204, 204, 204}));  // the window's colour
  EXPECT_GT(start.Count(Digit(1), Reddish), 50);                 // "1", in red
  EXPECT_EQ(start.Count(Digit(2), Greenish), 0);                 // "2" and "3" dimmed
  EXPECT_EQ(start.Count(Digit(3), Bluish), 0);
  EXPECT_EQ(start.At(25, 30), (Rgb{128, 128, 128}));  // the icon's camera body, in the banner

  // Type the movie, Tab to the destination, type it.
  Focus(id);
  Type("D:\\clips\\party.zmv");
  Key("Tab");
  Type("D:\\out\\party.avi");
  // The keys are handled while we look.
  const Shot ready = TakeUntil(id, "wizard.png", [](const Shot& s) { return s.Count(Digit(3), Bluish) > 50; });
  EXPECT_GT(ready.Count(Digit(2), Greenish), 50) << "step two did not light up";
  EXPECT_GT(ready.Count(Digit(3), Bluish), 50) << "step three did not light up";

  // "Convert!", then No to the question.
  Click(id, layout::kConvert);
  const std::string box = WaitForWindow("Success!");
  ASSERT_FALSE(box.empty()) << "no success question";
  const auto [bw, bh] = Size(box);
  Take(box, "wizard-success.png");
  X({"xdotool", "mousemove", "--window", box,
     std::to_string(BoxLayout::ButtonX(bw, 2, 1) + BoxLayout::kButtonWidth / 2),
     std::to_string(BoxLayout::ButtonY(bh) + BoxLayout::kButtonHeight / 2), "click", "1"});

  std::string why;
  EXPECT_TRUE(window_test::ProbeAvi(m.D("out/party.avi"), &why)) << why;

  // The window is back in business; closing it ends the program.
  EXPECT_TRUE(WaitGone("Success!"));  // the box goes once its answer is handled
  ASSERT_TRUE(gui_test::CloseWindow(xvfb_.display(), id));
  const auto run = m.WaitGui(gui);
  EXPECT_EQ(run.status, 0u);
  const auto messages = run.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["title"].Str(), "Success!");
  EXPECT_EQ(messages[0]["style"].Int(), 36);
  EXPECT_EQ(messages[0]["answer"].Int(), 7);  // IDNO
  EXPECT_TRUE(m.Recorded().empty()) << "something was opened";
  for (const auto& e : fs::directory_iterator(m.AppHost()))
    EXPECT_EQ(e.path().filename().string().find("party"), std::string::npos) << e.path();
}

bool Navy(Rgb c) { return c.b >= 100 && c.r <= 40 && c.g <= 40; }

// Enter on a focused "Convert!" starts the conversion. While the converter runs, the window
// shows the wait cursor and a bar in step three's band that fills as the converter reads the
// movie; both are gone once it has ended, and Enter answers the success question with its
// default, Yes, which opens the AVI file. The screenshot of the conversion in progress has
// the cursor drawn in where the pointer is.
TEST_F(WizardOnADisplay, EnterOnConvertShowsTheWaitCursorAndTheProgressUntilTheConversionEnds) {
  window_test::Machine m;
  m.Install();
  m.RegisterPlayer();
  // Long enough to be watched: 2400 frames take the source some 12 seconds.
  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(2400, 600);
  spec.audio = zmvgen::Audio::Embedded;
  spec.audioBytes = zmvgen::MakeToneWav({8000, 1, 8}, 2400 * 66);
  spec.width = 96;
  spec.height = 72;
  fs::create_directories(m.D("clips"));
  ASSERT_TRUE(zmvgen::WriteFile(m.D("clips/long.zmv"), zmvgen::Build(spec).bytes));
  testing_support::TempDir temp;  // the wizard's temporary folder, where its progress file goes
  HANDLE gui = nullptr;
  std::string id;
  {
    frontend_test::EnvVar tmp("TMP", temp.path().c_str());
    id = StartWizard(m, &gui);
  }
  ASSERT_FALSE(id.empty()) << "the wizard did not come up";

  Focus(id);
  Type("D:\\clips\\long.zmv");
  Key("Tab");
  Type("D:\\out\\long.avi");
  TakeUntil(id, "wizard-long.png", [](const Shot& s) { return s.Count(Digit(3), Bluish) > 50; });
  // The pointer rests on the window, below its last separator, away from where the question
  // will come up.
  const auto idle = PointAt(id, 20, layout::kSeparatorY[3] + 10);
  ASSERT_TRUE(idle);
  EXPECT_EQ(Take(id, "wizard-long.png").Count(kAroundTheBar, Navy), 0) << "a bar before the conversion";

  // Tab from the destination to "Convert!" (past the two "Browse..." buttons), then Enter.
  for (int i = 0; i < 3; ++i) Key("Tab");
  Key("Return");

  // The converter is held (SIGSTOP) once it has written a quarter of the movie, and again at
  // three fifths: what the window shows then stands still while it is looked at, and the run
  // cannot end between two screenshots however slow the machine is.
  std::string progress;
  pid_t converter = 0;
  const auto holdAt = [&](double share) {
    const bool reached = WaitUntil([&] {
      if (progress.empty()) progress = gui_test::ProgressFileIn(temp.path());
      if (!converter) converter = gui_test::ConverterOf(m.AppHost());
      const std::optional<ConversionCount> count = gui_test::CountIn(progress);
      return converter != 0 && count && count->Share() >= share;
    });
    return reached && ::kill(converter, SIGSTOP) == 0;
  };
  ASSERT_TRUE(holdAt(0.25)) << "the converter did not get a quarter through";
  std::optional<gui_test::Resumed> held(gui_test::Resumed{converter});

  const forms::Bounds& bar = layout::kProgressBar;
  const int full = bar.width * bar.height;
  Shot busy;
  std::optional<gui_test::Cursor> busyCursor;
  int filled = 0;
  WaitUntil([&] {
    busy = Take(id, "wizard-converting.png");
    busyCursor = gui_test::CurrentCursor(xvfb_.display());
    filled = busy.Count(bar, Navy);
    return filled > bar.height * 20 && busyCursor && busyCursor->argb != idle->argb;
  });
  ASSERT_TRUE(busyCursor);
  EXPECT_NE(busyCursor->argb, idle->argb) << "no wait cursor while converting";
  EXPECT_GT(filled, bar.height * 20) << "the bar did not fill";
  EXPECT_LT(filled, full) << "the bar was full at once";
  EXPECT_EQ(busy.At(bar.left + bar.width - 1, bar.top + 1), (Rgb{160, 160, 160})) << "the rest of the bar";
  EXPECT_EQ(busy.At(bar.left, bar.top - 2), (Rgb{204, 204, 204})) << "the bar is only 4 pixels high";
  EXPECT_EQ(busy.At(bar.left, bar.top + bar.height + 1), (Rgb{204, 204, 204}));
  {  // the cursor drawn into the screenshot where it is
    const std::string raw = artifacts_ + "/cursor.rgba", png = artifacts_ + "/wizard-converting.png";
    std::string rgba;
    for (uint32_t p : busyCursor->argb) rgba += {char(p >> 16), char(p >> 8), char(p), char(p >> 24)};
    testing_support::WriteFile(raw, rgba);
    const auto [wx, wy] = Position(id);
    const int cx = busyCursor->x - busyCursor->xhot - wx, cy = busyCursor->y - busyCursor->yhot - wy;
    X({"convert", png, "(", "-size", std::to_string(busyCursor->width) + "x" + std::to_string(busyCursor->height),
       "-depth", "8", "rgba:" + raw, ")", "-geometry", "+" + std::to_string(cx) + "+" + std::to_string(cy),
       "-composite", png});
    fs::remove(raw);
  }
  held.reset();

  // The bar moves on with the converter.
  ASSERT_TRUE(holdAt(0.6)) << "the converter did not get three fifths through";
  held.emplace(gui_test::Resumed{converter});
  EXPECT_TRUE(WaitUntil([&] { return Take(id, "wizard-converting-later.png").Count(bar, Navy) > filled; }))
      << "the bar did not move on";
  held.reset();

  // Once the converter has ended the window's timer takes the bar and the wait cursor away,
  // whether before or just after the question comes up.
  const std::string box = WaitForWindow("Success!");
  ASSERT_FALSE(box.empty()) << "no success question";
  const Shot after =
      TakeUntil(id, "wizard-converted.png", [](const Shot& s) { return s.Count(kAroundTheBar, Navy) == 0; });
  EXPECT_EQ(after.Count(kAroundTheBar, Navy), 0) << "the bar is still there";
  EXPECT_EQ(after.At(200, bar.top + 1), (Rgb{204, 204, 204}));
  const auto afterCursor = CursorUntil(idle->argb, true);
  ASSERT_TRUE(afterCursor);
  EXPECT_EQ(afterCursor->argb, idle->argb) << "the wait cursor is still there";
  Take(box, "wizard-long-success.png");
  Focus(box);
  Key("Return");
  EXPECT_EQ(m.WaitForRecorded(1).size(), 1u) << "Yes did not open the AVI file";
  ASSERT_TRUE(WaitGone("Success!"));
  // The controls get their states back once the question is answered.
  const Shot done = TakeUntil(id, "wizard-after-conversion.png", [](const Shot& s) {
    return s.Count(Digit(3), Bluish) > 50 && s.Count(kAroundTheBar, Navy) == 0;
  });
  EXPECT_EQ(done.Count(kAroundTheBar, Navy), 0) << "the bar came back";
  EXPECT_GT(done.Count(Digit(3), Bluish), 50) << "step three is lit again";
  ASSERT_TRUE(gui_test::CloseWindow(xvfb_.display(), id));
  const auto run = m.WaitGui(gui);
  EXPECT_EQ(run.status, 0u);
  const auto messages = run.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["title"].Str(), "Success!");
  EXPECT_EQ(messages[0]["answer"].Int(), 6);  // IDYES
  std::string why;
  EXPECT_TRUE(window_test::ProbeAvi(m.D("out/long.avi"), &why)) << why;
}

bool Dark(Rgb c) { return c.r < 100 && c.g < 100 && c.b < 100; }

// The faults a user saw at first sight: the banner's title keeps a margin from the window's
// right edge; a disabled button keeps the window's face colour, only its caption greyed; a
// "Problem" box keeps its sentence on one line, and Enter answers it.
TEST_F(WizardOnADisplay, TitleMarginDisabledButtonsAndAOneLineProblem) {
  window_test::Machine m;
  m.Install();
  m.PutMovie(m.AppHost() + "/party.zmv");
  HANDLE gui = nullptr;
  const std::string id = StartWizard(m, &gui);
  ASSERT_FALSE(id.empty()) << "the wizard did not come up";

  const Shot start =
      TakeUntil(id, "wizard-cosmetics.png", [](const Shot& s) { return s.Count(Digit(1), Reddish) > 50; });
  ASSERT_EQ(start.width, layout::kWidth);
  int rightmost = 0;
  const forms::Bounds& title = layout::kTitle;
  for (int y = title.top; y < title.top + title.height; ++y)
    for (int x = title.left; x < layout::kWidth; ++x)
      if (Dark(start.At(x, y))) rightmost = std::max(rightmost, x);
  EXPECT_GT(rightmost, 400) << "no title drawn";
  EXPECT_LE(rightmost, layout::kWidth - 16) << "the title runs up to the window's edge";
  // "Browse..." of step two, disabled: its face is the window's colour, its caption grey.
  const forms::Bounds& browse = layout::kBrowseDestination;
  const forms::Bounds face{browse.left + 2, browse.top + 2, browse.width - 4, browse.height - 4};
  EXPECT_EQ(start.At(face.left + 3, face.top + 1), (Rgb{204, 204, 204}));
  EXPECT_EQ(start.At(face.left + face.width - 3, face.top + face.height - 2), (Rgb{204, 204, 204}));
  EXPECT_GT(start.Count(face, [](Rgb c) { return c.r == c.g && c.g == c.b && c.r >= 100 && c.r <= 160; }), 10)
      << "no grey caption";
  EXPECT_EQ(start.Count(face, [](Rgb c) { return c.r < 80; }), 0) << "a dark caption";

  Focus(id);
  Type(std::string(window_test::Machine::kAppDos) + "\\party.zmv");
  Key("Tab");
  Type("D:\\out\\party.avi");
  TakeUntil(id, "wizard-cosmetics-typed.png", [](const Shot& s) { return s.Count(Digit(3), Bluish) > 50; });
  Click(id, layout::kConvert);
  const std::string box = WaitForWindow("Problem");
  ASSERT_FALSE(box.empty()) << "no Problem box";
  int top = 0, bottom = -1;
  const auto text = [&](const Shot& problem) {  // the rows of the box's text, once it is drawn
    top = problem.height, bottom = -1;
    for (int y = 0; y < problem.height - BoxLayout::kButtonHeight - BoxLayout::kMargin; ++y)
      for (int x = BoxLayout::kMargin * 2 + BoxLayout::kIconSize; x < problem.width; ++x)
        if (Dark(problem.At(x, y))) top = std::min(top, y), bottom = std::max(bottom, y);
    return bottom >= top;
  };
  text(TakeUntil(box, "wizard-problem.png", text));
  ASSERT_GE(bottom, top) << "no text in the box";
  EXPECT_LT(bottom - top, 20) << "the sentence wraps";
  Focus(box);
  Key("Return");
  ASSERT_TRUE(WaitGone("Problem"));
  ASSERT_TRUE(gui_test::CloseWindow(xvfb_.display(), id));
  const auto run = m.WaitGui(gui);
  const auto messages = run.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["text"].Str(), "The ZMV file cannot be in the same directory as the Movrin GUI.");
  EXPECT_EQ(messages[0]["answer"].Int(), 1);  // IDOK
}

// The file dialogs under a window manager, as a user meets them: GTK's chooser where GTK is
// installed, FLTK's when MOVRIN_FILE_CHOOSER=fltk stands in for a machine without GTK.
class ChooserOnADesktop : public WizardOnADisplay, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    WizardOnADisplay::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wm_.ok()) << wm_.why();
  }
  ui_testing::WindowManager wm_{xvfb_};
};

// Each "Browse..." opens the chooser; a full path typed into it is taken; opened again it
// starts in the folder of the name it returned and lists only the files of the default filter
// (the first file it offers is the movie, not the text file whose name sorts before it); an
// existing AVI file chosen there brings the overwrite question, which Enter answers Yes.
TEST_P(ChooserOnADesktop, EachBrowseTakesATypedPathAndListsTheDefaultFiltersFiles) {
  const bool gtk = std::string(GetParam()) == "gtk";
  window_test::Machine m;
  m.Install();
  m.PutMovie(m.D("clips/party.zmv"));
  fs::create_directories(m.D("out"));
  testing_support::WriteFile(m.D("clips/notes.txt"), "notes");
  testing_support::WriteFile(m.D("out/old.avi"), "old");
  testing_support::WriteFile(m.D("out/notes.txt"), "notes");
  frontend_test::EnvVar chooser("MOVRIN_FILE_CHOOSER", GetParam());
  HANDLE gui = nullptr;
  const std::string id = StartWizard(m, &gui);
  ASSERT_FALSE(id.empty()) << "the wizard did not come up";
  const std::string kind = gtk ? "gtk" : "fltk";

  // Types a full path into the chooser titled `title` and ends the entry. The keys are taken
  // in order, so Return comes after the whole path; a chooser still reading the folder of the
  // typed path answers once it has.
  const auto typePath = [&](const std::string& title, const std::string& path, const std::string& shot) {
    const std::string dialog = WaitForWindow(title);
    ASSERT_FALSE(dialog.empty()) << "no chooser titled " << title;
    TakeUntil(dialog, shot, [](const Shot& s) { return FileListOf(s).Found(); });  // drawn
    Focus(dialog);
    Type(path);
    Key("Return");
    ASSERT_TRUE(WaitGone(title));
  };
  // The first file a chooser lists: GTK lists files only, FLTK "../" first.
  const size_t firstFile = gtk ? 0 : 1;

  // The window manager has framed the window and the wizard has drawn it before the first click.
  TakeUntil(id, "chooser-" + kind + "-wizard.png", [](const Shot& s) { return s.Count(Digit(1), Reddish) > 50; });

  // Step one: a typed path, then the listing.
  Click(id, layout::kBrowseSource);
  typePath("Select ZMV File", m.D("clips/party.zmv"), "chooser-" + kind + "-open.png");
  Click(id, layout::kBrowseSource);
  std::string dialog = WaitForWindow("Select ZMV File");
  ASSERT_FALSE(dialog.empty());
  // The movie alone (its name, returned last time, selected), not the text file beside it.
  FileList list = ListUntil(dialog, "chooser-" + kind + "-open-listing.png", firstFile + 1, firstFile);
  ASSERT_EQ(list.lines.size(), firstFile + 1) << "not the default filter's files alone";
  Focus(dialog);
  if (!gtk) {
    const auto [x, y] = list.PointOn(firstFile);
    ClickAt(dialog, x, y);
    ListUntil(dialog, "chooser-" + kind + "-open-chosen.png", firstFile + 1, firstFile);
  }
  Key("Return");
  ASSERT_TRUE(WaitGone("Select ZMV File"));

  // Step two: a typed path to a new file, then an existing AVI file from the listing.
  Click(id, layout::kBrowseDestination);
  typePath("Select AVI File", m.D("out/new.avi"), "chooser-" + kind + "-save.png");
  Click(id, layout::kBrowseDestination);
  dialog = WaitForWindow("Select AVI File");
  ASSERT_FALSE(dialog.empty());
  // The AVI file alone, not the text file whose name sorts before it; chosen, its name goes to
  // the name field.
  list = ListUntil(dialog, "chooser-" + kind + "-save-listing.png", firstFile + 1);
  ASSERT_EQ(list.lines.size(), firstFile + 1) << "not the default filter's files alone";
  Focus(dialog);
  const auto [x, y] = list.PointOn(firstFile);
  ClickAt(dialog, x, y);
  ListUntil(dialog, "chooser-" + kind + "-save-chosen.png", firstFile + 1, firstFile);
  Key("Return");
  std::string question;  // the chooser goes, then the question comes with its title
  WaitUntil([&] {
    const std::string w = WaitForWindow("Select AVI File");
    if (!w.empty() && w != dialog && Size(w).first < 600) question = w;
    return !question.empty();
  });
  ASSERT_FALSE(question.empty()) << "no overwrite question";
  Take(question, "chooser-" + kind + "-replace.png");
  Focus(question);
  Key("Return");
  ASSERT_TRUE(WaitGone("Select AVI File"));

  ASSERT_TRUE(gui_test::CloseWindow(xvfb_.display(), id));
  const auto run = m.WaitGui(gui);
  EXPECT_EQ(run.status, 0u);
  std::vector<std::string> answers;
  for (const auto& r : run.records) {
    const std::string k = r["kind"].Str();
    if (k == "open" || k == "save") answers.push_back(k + " " + r["answer"].Str());
    if (k == "message") answers.push_back(r["title"].Str() + " " + std::to_string(r["answer"].Int()));
  }
  const std::vector<std::string> expected = {"open D:\\clips\\party.zmv", "open D:\\clips\\party.zmv",
                                             "save D:\\out\\new.avi", "Select AVI File 6", "save D:\\out\\old.avi"};
  EXPECT_EQ(answers, expected);
}

INSTANTIATE_TEST_SUITE_P(Choosers, ChooserOnADesktop, ::testing::Values("gtk", "fltk"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

// Paths as a Linux user types or pastes them into the real window, a table of spellings: host
// paths, ~/ paths and file URIs (percent-escapes decoded) in either box light the steps, and
// "Convert!" writes the file the destination's spelling names, as for the DOS spelling.
TEST_F(WizardOnADisplay, HostPathsHomePathsAndFileUrisConvertAsTheirDosPaths) {
  window_test::Machine m;
  m.Install();
  const std::string home = m.D("home");
  m.PutMovie(home + "/clips/party.zmv");
  m.PutMovie(home + "/clips/my clip.zmv");
  frontend_test::EnvVar homeVar("HOME", home.c_str());  // the wizard's home, for ~/
  const struct {
    std::string source, destination;
    std::string written;  // the host path of the AVI file
  } spellings[] = {
      {home + "/clips/party.zmv", "file://" + home + "/out/my%20party.avi", home + "/out/my party.avi"},
      {"~/clips/party.zmv", home + "/out/host.avi", home + "/out/host.avi"},
      {"file://" + home + "/clips/my%20clip.zmv", "~/out/home.avi", home + "/out/home.avi"},
      {"file://localhost" + home + "/clips/%70arty.zmv", "D:\\home\\out\\dos.avi", home + "/out/dos.avi"},
  };
  HANDLE gui = nullptr;
  const std::string id = StartWizard(m, &gui);
  ASSERT_FALSE(id.empty()) << "the wizard did not come up";
  Focus(id);
  for (const auto& s : spellings) {
    SCOPED_TRACE(s.source + " -> " + s.destination);
    // The wizard handles the keys before the click on "Convert!", so the conversion gets the
    // whole texts; the file it writes proves which spelling was taken.
    Retype(id, layout::kSource, s.source);
    ASSERT_TRUE(WaitUntil([&] { return Take(id, "wizard-host-paths.png").Count(Digit(2), Greenish) > 50; }))
        << "step two did not light up";
    Retype(id, layout::kDestination, s.destination);
    ASSERT_TRUE(WaitUntil([&] { return Take(id, "wizard-host-paths.png").Count(Digit(3), Bluish) > 50; }))
        << "step three did not light up";
    Click(id, layout::kConvert);
    const std::string box = WaitForWindow("Success!");
    ASSERT_FALSE(box.empty()) << "no success question";
    Focus(box);
    Key("Tab");  // from Yes to No
    Key("Return");
    ASSERT_TRUE(WaitGone("Success!"));
    std::string why;
    EXPECT_TRUE(window_test::ProbeAvi(s.written, &why)) << why;
  }
  ASSERT_TRUE(gui_test::CloseWindow(xvfb_.display(), id));
  const auto run = m.WaitGui(gui);
  EXPECT_EQ(run.status, 0u);
  const auto messages = run.Messages();
  ASSERT_EQ(messages.size(), std::size(spellings));
  for (const auto& box : messages) {
    EXPECT_EQ(box["title"].Str(), "Success!");
    EXPECT_EQ(box["answer"].Int(), 7);  // IDNO
  }
}

// Ending the wizard while it converts, each way a user or the system ends a program: the
// converter (the wizard's real child) is stopped and gone, the run's staging folder and its
// progress folder are removed, the destination the user had is byte for byte as it was, and
// nothing more is shown.
TEST_F(WizardOnADisplay, EndingTheWizardWhileItConvertsStopsTheConverterAndLeavesNothing) {
  const struct {
    const char* name;
    int signal;  // 0: the window's close button
  } endings[] = {{"close", 0}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    window_test::Machine m;
    m.Install();
    m.PutLongMovie(m.D("clips/long.zmv"), 6000);
    fs::create_directories(m.D("out"));
    testing_support::WriteFile(m.D("out/long.avi"), "an AVI the user keeps");
    testing_support::TempDir temp;  // the wizard's temporary folder, where its progress file goes
    HANDLE gui = nullptr;
    std::string id;
    {
      frontend_test::EnvVar tmp("TMP", temp.path().c_str());
      id = StartWizard(m, &gui);
    }
    ASSERT_FALSE(id.empty()) << "the wizard did not come up";
    Focus(id);
    Type("D:\\clips\\long.zmv");
    Key("Tab");
    Type("D:\\out\\long.avi");
    ASSERT_TRUE(WaitUntil([&] { return Take(id, "wizard-ending.png").Count(Digit(3), Bluish) > 50; }));
    Click(id, layout::kConvert);

    // The converter is at work: it runs, its staging folder holds more than the movie, and the
    // progress folder is there.
    const std::string prefix = m.prefix().path();
    std::vector<int> converters;
    ASSERT_TRUE(WaitUntil([&] {
      converters = window_test::ProgramsInPrefix(prefix, "movrin.exe");
      const auto folders = frontend_test::StagingFolders(m.AppHost());
      if (converters.empty() || folders.size() != 1 || fs::is_empty(temp.path())) return false;
      size_t files = 0;
      for (const auto& f : fs::directory_iterator(folders[0])) files += f.is_regular_file() ? 1 : 0;
      return files >= 2;
    })) << "the converter did not start";
    const std::vector<int> guis = window_test::ProgramsInPrefix(prefix, "Movrin GUI.exe");
    ASSERT_EQ(guis.size(), 1u);

    if (e.signal == 0)
      ASSERT_TRUE(gui_test::CloseWindow(xvfb_.display(), id));
    else
      ASSERT_EQ(::kill(guis[0], e.signal), 0);
    const auto run = m.WaitGui(gui);
    EXPECT_EQ(run.status, e.signal == 0 ? 0u : 128u + e.signal);
    ASSERT_FALSE(converters.empty());
    EXPECT_TRUE(window_test::ProgramsInPrefix(prefix, "movrin.exe").empty()) << "the converter runs on";
    EXPECT_EQ(frontend_test::StagingFolders(m.AppHost()), std::vector<std::string>{}) << "a staging folder stayed";
    EXPECT_TRUE(fs::is_empty(temp.path())) << "the progress folder stayed";
    EXPECT_EQ(testing_support::ReadFile(m.D("out/long.avi")), "an AVI the user keeps");
    std::vector<std::string> inOut;
    for (const auto& f : fs::directory_iterator(m.D("out"))) inOut.push_back(f.path().filename().string());
    EXPECT_EQ(inOut, std::vector<std::string>{"long.avi"});
    EXPECT_TRUE(run.Messages().empty()) << "a box came up: " << run.Messages()[0]["title"].Str();
  }
}

// The wizard under a window manager (openbox), with the windows it owns: its file choosers and
// its message boxes.
class OwnedWindowsOnADesktop : public WizardOnADisplay {
 protected:
  void SetUp() override {
    WizardOnADisplay::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(wm_.ok()) << wm_.why();
  }

  // Index of a window in the manager's stacking order (bottom first), -1 when it is not there.
  int StackIndex(const std::string& id) {
    const std::vector<std::string> stacking = gui_test::ClientStacking(xvfb_.display());
    const auto it = std::find(stacking.begin(), stacking.end(), id);
    return it == stacking.end() ? -1 : static_cast<int>(it - stacking.begin());
  }

  // `owned` belongs to `owner`: it is centred on it, transient for it, modal to it (the window
  // manager is told so) and above it, and stays above it when the owner is moved aside and
  // clicked where `owned` does not cover it.
  void ExpectKeptAbove(const std::string& owner, const std::string& owned) {
    const auto [ox, oy] = Position(owner);
    const auto [ow, oh] = Size(owner);
    const auto [bx, by] = Position(owned);
    const auto [bw, bh] = Size(owned);
    EXPECT_NEAR(bx + bw / 2, ox + ow / 2, 3) << "not centred across the owner";
    EXPECT_NEAR(by + bh / 2, oy + oh / 2, 3) << "not centred down the owner";
    EXPECT_EQ(gui_test::TransientFor(xvfb_.display(), owned), owner) << "not transient for the owner";
    const std::vector<std::string> states = gui_test::WindowStates(xvfb_.display(), owned);
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_MODAL"), states.end()) << "not modal";
    EXPECT_GT(StackIndex(owned), StackIndex(owner)) << "below the owner";

    // The owner moved so that its left part lies clear of the owned window (frames included),
    // then clicked there; moving it again afterwards is a round trip through the manager, so
    // the click has been handled when the stacking is read.
    constexpr int kFrame = 40;
    const int left = std::max(0, bx - kFrame - ow / 2);
    X({"xdotool", "windowmove", "--sync", owner, std::to_string(left), std::to_string(oy)});
    X({"xdotool", "mousemove", std::to_string(left + 10), std::to_string(oy + oh / 2), "click", "1"});
    X({"xdotool", "windowmove", "--sync", owner, std::to_string(left + 1), std::to_string(oy)});
    EXPECT_GT(StackIndex(owned), StackIndex(owner)) << "a click raised the owner over it";
    X({"xdotool", "windowmove", "--sync", owner, std::to_string(ox), std::to_string(oy)});
  }

  ui_testing::WindowManager wm_{xvfb_};
};

// Every message box of the wizard comes up centred on the wizard where the user moved it, and
// stays above it: the "Problem" box, the failure and the success messages.
TEST_F(OwnedWindowsOnADesktop, EveryMessageBoxIsCentredOnTheMovedWizardAndKeptAboveIt) {
  window_test::Machine m;
  m.Install();
  m.PutMovie(m.AppHost() + "/party.zmv");
  m.PutMovie(m.D("clips/party.zmv"));
  testing_support::WriteFile(m.D("clips/bad.zmv"), "no movie");
  HANDLE gui = nullptr;
  const std::string id = StartWizard(m, &gui);
  ASSERT_FALSE(id.empty()) << "the wizard did not come up";
  X({"xdotool", "windowmove", "--sync", id, "420", "330"});
  const struct {
    std::string source, title;
    std::vector<std::string> keys;  // the answer
  } boxes[] = {
      {std::string(window_test::Machine::kAppDos) + "\\party.zmv", "Problem", {"Return"}},
      {"D:\\clips\\bad.zmv", "Sorry!", {"Return"}},
      {"D:\\clips\\party.zmv", "Success!", {"Tab", "Return"}},  // No
  };
  Focus(id);
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.title);
    Retype(id, layout::kSource, b.source);
    Retype(id, layout::kDestination, "D:\\out\\party.avi");
    ASSERT_TRUE(WaitUntil([&] { return Take(id, "wizard-owned.png").Count(Digit(3), Bluish) > 50; }));
    Click(id, layout::kConvert);
    const std::string box = WaitForWindow(b.title);
    ASSERT_FALSE(box.empty()) << "no box";
    Take(box, "wizard-owned-" + b.title + ".png");
    ExpectKeptAbove(id, box);
    Focus(box);
    for (const std::string& k : b.keys) Key(k);
    ASSERT_TRUE(WaitGone(b.title));
  }
  ASSERT_TRUE(gui_test::CloseWindow(xvfb_.display(), id));
  const auto run = m.WaitGui(gui);
  std::vector<std::string> titles;
  for (const auto& r : run.Messages()) titles.push_back(r["title"].Str());
  EXPECT_EQ(titles, (std::vector<std::string>{"Problem", "Sorry!", "Success!"}));
}

class ChooserOwnedByTheWizard : public OwnedWindowsOnADesktop, public ::testing::WithParamInterface<const char*> {};

// The file chooser is the wizard's: centred on it, transient for it, modal to it, above it,
// and a click on the wizard does not raise the wizard over it. So is the question whether to
// replace an existing file that choosing one brings up.
TEST_P(ChooserOwnedByTheWizard, TheChooserAndItsQuestionAreCentredOnTheWizardAndKeptAboveIt) {
  window_test::Machine m;
  m.Install();
  m.PutMovie(m.D("clips/party.zmv"));
  testing_support::WriteFile(m.D("out/old.avi"), "an AVI the user has");
  frontend_test::EnvVar chooser("MOVRIN_FILE_CHOOSER", GetParam());
  HANDLE gui = nullptr;
  const std::string id = StartWizard(m, &gui);
  ASSERT_FALSE(id.empty()) << "the wizard did not come up";
  // The manager puts the wizard in the middle of the screen, where a window centred on the
  // screen would seem centred on it too: it is moved away first, as far as leaves room for
  // GTK's chooser (some 780 x 585) centred on it.
  X({"xdotool", "windowmove", "--sync", id, "380", "160"});
  Click(id, layout::kBrowseSource);
  const std::string dialog = WaitForWindow("Select ZMV File");
  ASSERT_FALSE(dialog.empty()) << "no chooser";
  ASSERT_TRUE(WaitUntil([&] { return StackIndex(dialog) >= 0; })) << "the manager does not list the chooser";
  Take(dialog, std::string("chooser-") + GetParam() + "-owned.png");
  ExpectKeptAbove(id, dialog);
  Focus(dialog);
  Key("Escape");
  ASSERT_TRUE(WaitGone("Select ZMV File"));

  Retype(id, layout::kSource, "D:\\clips\\party.zmv");
  ASSERT_TRUE(WaitUntil([&] { return Take(id, "chooser-owned-step-two.png").Count(Digit(2), Greenish) > 50; }));
  Click(id, layout::kBrowseDestination);
  const std::string save = WaitForWindow("Select AVI File");
  ASSERT_FALSE(save.empty()) << "no save chooser";
  TakeUntil(save, std::string("chooser-") + GetParam() + "-owned-save.png",
            [](const Shot& s) { return FileListOf(s).Found(); });  // drawn
  Focus(save);
  Type(m.D("out/old.avi"));
  Key("Return");
  std::string question;  // the chooser goes, then the question comes with its title
  ASSERT_TRUE(WaitUntil([&] {
    const std::string w = WaitForWindow("Select AVI File");
    if (!w.empty() && w != save && Size(w).first < 600) question = w;
    return !question.empty() && StackIndex(question) >= 0;
  })) << "no question listed by the manager";
  Take(question, std::string("chooser-") + GetParam() + "-owned-replace.png");
  ExpectKeptAbove(id, question);
  Focus(question);
  Key("Return");  // Yes
  ASSERT_TRUE(WaitGone("Select AVI File"));

  ASSERT_TRUE(gui_test::CloseWindow(xvfb_.display(), id));
  const auto run = m.WaitGui(gui);
  EXPECT_EQ(run.status, 0u);
  const auto messages = run.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["title"].Str(), "Select AVI File");
  EXPECT_EQ(messages[0]["answer"].Int(), 6);  // IDYES
}

INSTANTIATE_TEST_SUITE_P(Choosers, ChooserOwnedByTheWizard, ::testing::Values("gtk", "fltk"),
                         [](const auto& info) { return std::string(info.param); });
