// What a taskbar shows of the wizard: on a private Xvfb with a window manager (openbox), the
// first start's message box and then the wizard's window carry the program's class and name
// "Movrin GUI" (WM_CLASS), their titles as _NET_WM_NAME, and the program's icon
// (frontend/movrin.ico, from the program's icon resource) as _NET_WM_ICON. xprop reads the
// properties as a taskbar would; ImageMagick reads the icon file for the comparison.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "window_support.h"
#include "x_close.h"
#include "xvfb.h"

namespace {

constexpr char kTitle[] = "OKR Camcorder: ZMV to AVI Converter";
constexpr COLORREF kWindowColor = RGB(204, 204, 204);  // the icon's transparent pixels

class WindowIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.why();
    ASSERT_TRUE(wm_.ok()) << wm_.why();
    for (const char* tool : {"xdotool", "xprop", "convert"})
      ASSERT_FALSE(ui_testing::FindProgram(tool).empty()) << tool << " is not installed";
  }

  std::string X(const std::vector<std::string>& args, int* status = nullptr) {
    std::vector<std::string> argv = {ui_testing::FindProgram(args[0])};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return ui_testing::RunX(xvfb_, argv, status);
  }

  // The visible window whose whole title is `title`, waited for (two minutes at most).
  std::string WaitForWindow(const std::string& title) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const std::string out = X({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &status);
      if (status == 0 && !out.empty()) return out.substr(0, out.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }

  // One property as xprop prints it with no type: `NAME = "a", "b"` or `NAME = 1, 2, 3`.
  std::string Property(const std::string& id, const std::string& name, const std::string& format = "") {
    std::vector<std::string> args = {"xprop", "-id", id, "-notype"};
    if (!format.empty()) args.insert(args.end(), {"-f", name, format});
    args.push_back(name);
    std::string out = X(args);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // _NET_WM_ICON's numbers: width, height, then one ARGB word a pixel (each size in turn).
  std::vector<uint32_t> Icon(const std::string& id) {
    std::string out = Property(id, "_NET_WM_ICON", "32c");
    std::vector<uint32_t> words;
    const size_t eq = out.find('=');
    if (eq == std::string::npos) return words;
    std::istringstream in(out.substr(eq + 1));
    std::string item;
    while (std::getline(in, item, ',')) words.push_back(static_cast<uint32_t>(std::stoul(item)));
    return words;
  }

  ui_testing::Xvfb xvfb_;  // before the machine: the server must not run in its prefix
  ui_testing::WindowManager wm_{xvfb_};
};

// The icon file's 32 x 32 picture as the window's icon words (opaque ARGB), its transparent
// pixels in the window's colour, as the program puts them.
std::vector<uint32_t> IconFile(const std::string& ico) {
  const testing_support::RunResult r =
      testing_support::Run({ui_testing::FindProgram("convert"), ico + "[0]", "-depth", "8", "rgba:-"});
  const std::string& rgba = r.out;
  if (r.status != 0 || rgba.size() != 32 * 32 * 4) return {};
  std::vector<uint32_t> words = {32, 32};
  for (size_t i = 0; i < rgba.size(); i += 4) {
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(rgba[i + k])); };
    const bool clear = b(3) < 128;
    const uint32_t r8 = clear ? GetRValue(kWindowColor) : b(0), g8 = clear ? GetGValue(kWindowColor) : b(1),
                   b8 = clear ? GetBValue(kWindowColor) : b(2);
    words.push_back(0xFF000000u | r8 << 16 | g8 << 8 | b8);
  }
  return words;
}

TEST_F(WindowIdentity, TheFirstStartsBoxAndTheWizardCarryTheProgramsClassNameAndIcon) {
  window_test::Machine m;  // no first start yet: "First Run" comes first
  frontend_test::EnvVar ui("MOVRIN_UI", "fltk");
  frontend_test::EnvVar display("DISPLAY", xvfb_.display().c_str());
  HANDLE gui = m.StartGui("", {});
  ASSERT_NE(gui, nullptr);
  const std::vector<uint32_t> icon = IconFile(testing_support::SourceDir() + "/frontend/movrin.ico");
  ASSERT_EQ(icon.size(), 2u + 32 * 32);

  struct Expected {
    const char* title;
  } windows[] = {{"First Run"}, {kTitle}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w.title);
    const std::string id = WaitForWindow(w.title);
    ASSERT_FALSE(id.empty()) << "no window " << w.title;
    EXPECT_EQ(Property(id, "WM_CLASS"), "WM_CLASS = \"Movrin GUI\", \"Movrin GUI\"");
    EXPECT_EQ(Property(id, "_NET_WM_NAME"), std::string("_NET_WM_NAME = \"") + w.title + "\"");
    EXPECT_TRUE(Icon(id) == icon) << Property(id, "_NET_WM_ICON", "32c").substr(0, 200);
    if (std::string(w.title) == "First Run") {
      X({"xdotool", "windowfocus", "--sync", id});
      X({"xdotool", "key", "--window", id, "Return"});
    }
  }

  const std::string id = WaitForWindow(kTitle);
  ASSERT_TRUE(gui_test::CloseWindow(xvfb_.display(), id));
  EXPECT_EQ(m.WaitGui(gui).status, 0u);
  EXPECT_TRUE(m.WaitForItsProgramsToEnd());
}

}  // namespace
