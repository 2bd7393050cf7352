// Where the FLTK back end puts the parts of a message box. Kept apart so that a test with a
// real display can click a button where it is drawn. Private to platform/ui.
#pragma once

#include <algorithm>

namespace plat::ui::detail {

struct BoxLayout {
  static constexpr int kMargin = 16;
  static constexpr int kIconSize = 32;
  static constexpr int kButtonWidth = 88;
  static constexpr int kButtonHeight = 26;
  static constexpr int kButtonGap = 8;
  static constexpr int kMinWidth = 240;

  // The window's size for a text block of textWidth x textHeight pixels.
  static int Width(int textWidth, bool icon, int buttons) {
    const int text = kMargin + (icon ? kIconSize + kMargin : 0) + textWidth + kMargin;
    return std::max({kMinWidth, text, ButtonsWidth(buttons) + 2 * kMargin});
  }
  static int Height(int textHeight, bool icon) {
    return kMargin + std::max(textHeight, icon ? kIconSize : 0) + kMargin + kButtonHeight + kMargin;
  }
  static int ButtonsWidth(int buttons) { return buttons * kButtonWidth + (buttons - 1) * kButtonGap; }
  // Buttons sit in one row, centred, a margin above the bottom edge.
  static int ButtonX(int windowWidth, int buttons, int index) {
    return (windowWidth - ButtonsWidth(buttons)) / 2 + index * (kButtonWidth + kButtonGap);
  }
  static int ButtonY(int windowHeight) { return windowHeight - kMargin - kButtonHeight; }
};

}  // namespace plat::ui::detail
