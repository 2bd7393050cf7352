// Waiting for and answering the windows of programs under Wine on a private X server: a test
// waits for a window's state (shown, gone, the program ended), never for a fixed time, and a
// key pressed before a window's dialog handles keys is pressed again until it has its effect.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "xvfb.h"

namespace wine_testing {

// True while a visible top-level X window is titled exactly `title`.
inline bool Shown(const ui_testing::Xvfb& x, const std::string& xdotool, const std::string& title) {
  return !ui_testing::RunX(x, {xdotool, "search", "--onlyvisible", "--name", "^" + title + "$"}).empty();
}

// Waits (up to three minutes) for a visible top-level X window titled exactly `title`; its
// id, or "". A window Wine has made but not yet shown does not count: it may not take input.
inline std::string WaitForXWindow(const ui_testing::Xvfb& x, const std::string& xdotool, const std::string& title) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string id = ui_testing::RunX(x, {xdotool, "search", "--onlyvisible", "--name", "^" + title + "$"});
    if (const size_t nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
    if (!id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return "";
}

// Does `act` until `done` holds, again each second (three minutes at most); false when it
// never held.
inline bool RepeatUntil(const std::function<void()>& act, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    act();
    for (int i = 0; i < 10 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Presses `key` in `window` until `done` holds: Wine maps a message box before its dialog
// takes keys, so a first press may be lost, and the test waits for what the key does rather
// than for the window to be ready.
inline bool PressUntil(const ui_testing::Xvfb& x, const std::string& xdotool, const std::string& window,
                       const std::string& key, const std::function<bool()>& done) {
  return RepeatUntil([&] { ui_testing::RunX(x, {xdotool, "windowfocus", "--sync", window, "key", key}); }, done);
}

}  // namespace wine_testing
