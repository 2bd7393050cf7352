// Message boxes on a real display: a program shows one under a private Xvfb, a synthetic
// click or key (xdotool) answers it, and the program prints that answer. The box's icon is
// looked at in a screenshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "message_box_layout.h"
#include "testsupport.h"
#include "xvfb.h"

namespace {

using plat::ui::detail::BoxLayout;

// ui_probe is built beside the tests.
std::string Probe() {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return self.substr(0, self.find_last_of('/')) + "/ui_probe";
}

struct Geometry {
  int width = 0;
  int height = 0;
};

Geometry WindowGeometry(const ui_testing::Xvfb& x, const std::string& id) {
  // "Window 123\n  Position: 10,20 (screen: 0)\n  Geometry: 300x120\n"
  const std::string out = ui_testing::RunX(x, {ui_testing::FindProgram("xdotool"), "getwindowgeometry", id});
  Geometry g;
  const size_t at = out.find("Geometry: ");
  if (at != std::string::npos) std::sscanf(out.c_str() + at, "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

// The colour of one pixel of a window, from a screenshot.
std::string PixelOf(const ui_testing::Xvfb& x, const std::string& id, int px, int py, const std::string& dir) {
  const std::string shot = dir + "/box.png";
  ui_testing::RunX(x, {ui_testing::FindProgram("import"), "-window", id, shot});
  const std::string crop = std::to_string(1) + "x1+" + std::to_string(px) + "+" + std::to_string(py);
  return ui_testing::RunX(
      x, {ui_testing::FindProgram("convert"), shot, "-crop", crop, "-format", "%[pixel:p{0,0}]", "info:-"});
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.why();
    ASSERT_FALSE(ui_testing::FindProgram("xdotool").empty()) << "xdotool is not installed";
  }

  // Shows a box from another process, clicks button `index` once it is up, and returns what
  // the program printed. With `icon`, a pixel inside the icon's disc is looked at first, until
  // it has that colour (the box is drawn once it is mapped); what it was last goes to *seen.
  std::string AnswerByClick(const std::string& style, const std::string& title, int buttons, int index,
                            const std::string& icon = "", std::string* seen = nullptr) {
    testing_support::RunResult result;
    auto env = prefix_.Env();
    env["DISPLAY"] = xvfb_.display();
    env["MOVRIN_UI"] = "fltk";
    env["MOVRIN_UI_RECORD"] = dir_ / "record.jsonl";
    std::thread program([&] {
      result = testing_support::Run({Probe(), "box", style, title, "Do you want to view it now?"}, env, 300);
    });
    int status = 0;
    std::string id = ui_testing::RunX(
        xvfb_, {ui_testing::FindProgram("xdotool"), "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"},
        &status);
    id = id.substr(0, id.find('\n'));
    if (!id.empty()) {
      const Geometry g = WindowGeometry(xvfb_, id);
      if (!icon.empty())
        testing_support::WaitUntil([&] {  // inside the icon's disc, left of its mark
          *seen =
              PixelOf(xvfb_, id, BoxLayout::kMargin + 7, BoxLayout::kMargin + BoxLayout::kIconSize / 2, dir_.path());
          return *seen == icon;
        });
      const int bx = BoxLayout::ButtonX(g.width, buttons, index) + BoxLayout::kButtonWidth / 2;
      const int by = BoxLayout::ButtonY(g.height) + BoxLayout::kButtonHeight / 2;
      ui_testing::RunX(xvfb_, {ui_testing::FindProgram("xdotool"), "mousemove", "--window", id, std::to_string(bx),
                               std::to_string(by), "click", "1"});
    }
    program.join();
    EXPECT_FALSE(id.empty()) << "no window titled " << title;
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  // Shows a box from another process, presses `keys` (xdotool key names) once it is up, and
  // returns what the program printed.
  std::string AnswerByKeys(const std::string& style, const std::string& title, const std::vector<std::string>& keys) {
    testing_support::RunResult result;
    auto env = prefix_.Env();
    env["DISPLAY"] = xvfb_.display();
    env["MOVRIN_UI"] = "fltk";
    std::thread program([&] {
      result = testing_support::Run({Probe(), "box", style, title, "Press a key."}, env, 300);
    });
    std::string id = ui_testing::RunX(
        xvfb_, {ui_testing::FindProgram("xdotool"), "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
    id = id.substr(0, id.find('\n'));
    if (!id.empty()) {
      ui_testing::RunX(xvfb_, {ui_testing::FindProgram("xdotool"), "windowfocus", "--sync", id});
      for (const std::string& key : keys) ui_testing::RunX(xvfb_, {ui_testing::FindProgram("xdotool"), "key", key});
    }
    program.join();
    EXPECT_FALSE(id.empty()) << "no window titled " << title;
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  ui_testing::Xvfb xvfb_;
  testing_support::TempPrefix prefix_;
  testing_support::TempDir dir_;
};

TEST_F(DisplayTest, AYesNoBoxIsAnsweredByAClickOnYes) {
  std::string pixel;
  EXPECT_EQ(AnswerByClick("36", "Success!", 2, 0, "srgb(30,90,200)", &pixel), "6\n");
  EXPECT_EQ(pixel, "srgb(30,90,200)") << "the question icon is drawn";
  EXPECT_EQ(testing_support::ReadFile(dir_ / "record.jsonl"),
            "{\"kind\":\"message\",\"title\":\"Success!\",\"text\":\"Do you want to view it now?\","
            "\"style\":36,\"answer\":6}\n");
}

TEST_F(DisplayTest, AYesNoBoxIsAnsweredByAClickOnNo) { EXPECT_EQ(AnswerByClick("4", "Question", 2, 1), "7\n"); }

TEST_F(DisplayTest, AnOkBoxIsAnsweredByAClickOnOk) {
  std::string pixel;
  EXPECT_EQ(AnswerByClick("16", "Problem", 1, 0, "srgb(210,30,30)", &pixel), "1\n");
  EXPECT_EQ(pixel, "srgb(210,30,30)") << "the error icon is drawn";
}

// Enter presses the focused button, which is the default one until Tab moves on; Space does
// the same; Escape answers Cancel, or OK in a box whose only button is OK, and nothing in a
// Yes/No box (there the keys after it answer).
TEST_F(DisplayTest, KeysAnswerABoxAsWindowsDoes) {
  const struct {
    const char* style;
    std::vector<std::string> keys;
    const char* answer;
  } cases[] = {
      {"16", {"Return"}, "1\n"},         // OK: OK
      {"36", {"Return"}, "6\n"},         // Yes/No: Yes, the default
      {"292", {"Return"}, "7\n"},        // Yes/No with the second button as default: No
      {"36", {"Tab", "Return"}, "7\n"},  // Tab to No, Enter presses it
      {"36", {"KP_Enter"}, "6\n"},
      {"36", {"space"}, "6\n"},
      {"1", {"Escape"}, "2\n"},                    // OK/Cancel: Cancel
      {"16", {"Escape"}, "1\n"},                   // OK alone: OK
      {"36", {"Escape", "Tab", "Return"}, "7\n"},  // Yes/No: Escape does nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("style ") + c.style + ", first key " + c.keys[0]);
    EXPECT_EQ(AnswerByKeys(c.style, "Keys", c.keys), c.answer);
  }
}

}  // namespace