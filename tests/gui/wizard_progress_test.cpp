// The wizard's progress bar tells the truth: "Movrin GUI.exe" converts a long movie on a
// private Xvfb (with no sound, with embedded sound, with a companion file) while the test
// reads the bar from screenshots and the converter's own count of the frames it has handed to
// the AVI file from the progress file the converter writes for the wizard.
//
// The measure holds on a loaded machine because it never races the clock. The bar is drawn
// from a count the converter wrote before the screenshot, so at every sample it must not be
// ahead of the count read after the screenshot, and it is never full while the converter
// runs. At a quarter, a half and three quarters of the movie the test stops the converter
// (SIGSTOP), so the truth stands still: the bar must come within 5% of it and stay there, then
// the converter goes on (SIGCONT).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "converter_watch.h"
#include "progress_record.h"
#include "window_support.h"
#include "x_close.h"
#include "xvfb.h"
#include "zmvgen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kTitle[] = "OKR Camcorder: ZMV to AVI Converter";
constexpr uint32_t kFrames = 1500;                        // 99 s of movie
constexpr auto kDeadline = std::chrono::seconds(120);     // for one state to come
constexpr auto kRunDeadline = std::chrono::seconds(400);  // for the whole conversion, on a loaded machine

// The bar as a screenshot shows it: the longest row of the trough's and the done part's
// colours in the window (the bar is the only thing drawn in them), and how much of it is done.
struct Bar {
  int width = 0;   // 0: no bar on the window
  int filled = 0;  // pixels of the done part in that row
  double Share() const { return width > 0 ? static_cast<double>(filled) / width : 0; }
};

// One screenshot of the window, read as a PPM (P6) picture.
std::optional<Bar> ShotOfBar(const ui_testing::Xvfb& x, const std::string& id) {
  int status = 0;
  const std::string ppm =
      ui_testing::RunX(x, {ui_testing::FindProgram("import"), "-window", id, "-depth", "8", "ppm:-"}, &status);
  int width = 0, height = 0, max = 0, used = 0;
  if (status != 0 || std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &used) != 3 || max != 255)
    return std::nullopt;
  const size_t start = static_cast<size_t>(used) + 1;
  if (ppm.size() < start + static_cast<size_t>(width) * height * 3) return std::nullopt;
  Bar bar;
  for (int y = 0; y < height; ++y) {
    int run = 0, runFilled = 0;
    for (int xPos = 0; xPos <= width; ++xPos) {
      bool trough = false, done = false;
      if (xPos < width) {
        const unsigned char* p =
            reinterpret_cast<const unsigned char*>(ppm.data()) + start + (static_cast<size_t>(y) * width + xPos) * 3;
        trough = p[0] == 160 && p[1] == 160 && p[2] == 160;
        done = p[0] == 0 && p[1] == 0 && p[2] == 128;
      }
      if (trough || done) {
        ++run;
        runFilled += done ? 1 : 0;
        continue;
      }
      if (run > bar.width) bar = {run, runFilled};
      run = runFilled = 0;
    }
  }
  if (bar.width < 100) bar = {};  // no bar: nothing that long in its colours
  return bar;
}

using gui_test::ConverterOf;
using gui_test::CountIn;
using gui_test::ProgressFileIn;
using gui_test::Resumed;
using gui_test::Running;

class WizardProgress : public ::testing::TestWithParam<zmvgen::Audio> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.why();
    for (const char* tool : {"xdotool", "import"})
      ASSERT_FALSE(ui_testing::FindProgram(tool).empty()) << tool << " is not installed (scripts/deps.sh installs it)";
  }
  std::string X(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ui_testing::FindProgram(args[0])};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return ui_testing::RunX(xvfb_, argv);
  }
  std::string WaitForWindow(const std::string& title) {
    const std::string id = X({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
    return id.substr(0, id.find('\n'));
  }

  ui_testing::Xvfb xvfb_;  // before the machine: the server must not run in its prefix
};

TEST_P(WizardProgress, TheBarFollowsTheFramesWrittenAndIsFullOnlyAtTheEnd) {
  window_test::Machine m;
  m.Install();
  m.RegisterPlayer();
  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(kFrames, 600);
  spec.audio = GetParam();
  spec.width = 96;
  spec.height = 72;
  const std::string sound = zmvgen::MakeToneWav({8000, 1, 8}, kFrames * 66);
  if (spec.audio == zmvgen::Audio::Embedded) spec.audioBytes = sound;
  fs::create_directories(m.D("clips"));
  ASSERT_TRUE(zmvgen::WriteFile(m.D("clips/long.zmv"), zmvgen::Build(spec).bytes));
  if (spec.audio == zmvgen::Audio::External) {
    ASSERT_TRUE(zmvgen::WriteFile(m.D("clips/long.zau"), sound));
  }
  testing_support::TempDir temp;  // the wizard's temporary folder, where its progress file goes

  HANDLE gui = nullptr;
  std::string id;
  {
    frontend_test::EnvVar ui("MOVRIN_UI", "fltk");
    frontend_test::EnvVar display("DISPLAY", xvfb_.display().c_str());
    frontend_test::EnvVar tmp("TMP", temp.path().c_str());
    gui = m.StartGui("", {});
    ASSERT_NE(gui, nullptr);
    id = WaitForWindow(kTitle);
  }
  ASSERT_FALSE(id.empty()) << "the wizard did not come up";
  // The keys are handled in order: each path lights its step as it is typed, so the Tabs
  // reach "Convert!" (past the two "Browse..." buttons) and Return presses it.
  X({"xdotool", "windowfocus", "--sync", id});
  X({"xdotool", "type", "--delay", "20", "D:\\clips\\long.zmv"});
  X({"xdotool", "key", "Tab"});
  X({"xdotool", "type", "--delay", "20", "D:\\out\\long.avi"});
  X({"xdotool", "key", "Tab", "Tab", "Tab", "Return"});

  // The converter starts and tells its first count.
  std::string file;
  pid_t converter = 0;
  for (const auto until = Clock::now() + kDeadline; Clock::now() < until && (file.empty() || !converter);) {
    if (file.empty()) file = ProgressFileIn(temp.path());
    if (!converter) converter = ConverterOf(m.AppHost());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(file.empty()) << "no progress file";
  ASSERT_NE(converter, 0) << "no converter";

  const double checkpoints[] = {0.25, 0.5, 0.75};
  size_t reached = 0;
  int samples = 0;
  double worstStopped = 0;
  for (const auto until = Clock::now() + kRunDeadline; Clock::now() < until && Running(converter);) {
    // A sample every tenth of a second: the screenshots must not starve the conversion.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::optional<Bar> bar = ShotOfBar(xvfb_, id);
    const std::optional<ConversionCount> after = CountIn(file);
    if (!bar || !after || bar->width == 0 || !Running(converter)) continue;
    ++samples;
    // Never ahead of the frames written (the done part is drawn a pixel wide at 0), never full
    // before the end.
    EXPECT_LE(bar->filled, std::ceil(after->Share() * bar->width) + 1) << after->written << " of " << after->total;
    EXPECT_LT(bar->filled, bar->width) << "full while the converter runs";
    if (reached == std::size(checkpoints) || after->Share() < checkpoints[reached]) continue;

    // The truth stands still: the bar comes within 5% of it and stays there.
    ASSERT_EQ(::kill(converter, SIGSTOP), 0);
    const Resumed resumed{converter};
    const std::optional<ConversionCount> frozen = CountIn(file);
    ASSERT_TRUE(frozen);
    // What the user saw at that moment: within 5% of the frames written.
    const std::optional<Bar> seen = ShotOfBar(xvfb_, id);
    ASSERT_TRUE(seen && seen->width > 0);
    worstStopped = std::max(worstStopped, std::abs(seen->Share() - frozen->Share()));
    EXPECT_LT(seen->filled, seen->width);
    // Then the bar comes to the count itself, a pixel apart at most: it is drawn from it.
    bool converged = false;
    for (const auto wait = Clock::now() + kDeadline; !converged && Clock::now() < wait;) {
      const std::optional<Bar> b = ShotOfBar(xvfb_, id);
      converged = b && b->width > 0 && std::abs(b->filled - frozen->Share() * b->width) <= 1.5;
    }
    EXPECT_TRUE(converged) << "the bar never came to " << frozen->written << " of " << frozen->total;
    ++reached;
  }
  EXPECT_EQ(reached, std::size(checkpoints)) << "the conversion ended before the bar was looked at";
  EXPECT_LE(worstStopped, 0.05);
  std::printf("%d samples; when the converter was stopped the bar was at most %.1f%% from the frames written\n",
              samples, 100 * worstStopped);
  EXPECT_GT(samples, 3);

  // Once the converter has ended the bar goes; the question follows (Return: Yes, which opens
  // the AVI file with the recorder), and closing the window ends the program.
  const std::string box = WaitForWindow("Success!");
  ASSERT_FALSE(box.empty()) << "no success question";
  bool gone = false;
  for (const auto until = Clock::now() + kDeadline; !gone && Clock::now() < until;) {
    const std::optional<Bar> b = ShotOfBar(xvfb_, id);
    gone = b && b->width == 0;
  }
  EXPECT_TRUE(gone) << "the bar stayed after the conversion";
  X({"xdotool", "windowfocus", "--sync", box});
  X({"xdotool", "key", "Return"});
  EXPECT_EQ(m.WaitForRecorded(1).size(), 1u);
  for (const auto until = Clock::now() + kDeadline; Clock::now() < until;) {  // the box goes once answered
    if (X({"xdotool", "search", "--onlyvisible", "--name", "^Success!$"}).empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(gui_test::CloseWindow(xvfb_.display(), id));
  EXPECT_EQ(m.WaitGui(gui).status, 0u);
  EXPECT_TRUE(fs::is_empty(temp.path())) << "the progress folder was left behind";
  ASSERT_TRUE(fs::exists(m.D("out/long.avi")));
  if (spec.audio != zmvgen::Audio::None) {
    std::string why;
    EXPECT_TRUE(window_test::ProbeAvi(m.D("out/long.avi"), &why)) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Sounds, WizardProgress,
                         ::testing::Values(zmvgen::Audio::None, zmvgen::Audio::Embedded, zmvgen::Audio::External),
                         [](const auto& info) {
                           return info.param == zmvgen::Audio::None       ? std::string("NoSound")
                                  : info.param == zmvgen::Audio::Embedded ? std::string("EmbeddedSound")
                                                                          : std::string("CompanionFile");
                         });

}  // namespace
