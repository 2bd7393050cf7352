// What a forms runtime sets on its controls beyond the Win32 calls: colours, fonts, images,
// the window's icon, and the controls' names. Included by ui.h; the Windows build includes it
// too, where platform/win32/forms_win32.cpp carries it out with user32 and gdi32.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wintypes.h"

namespace plat::ui {

inline constexpr COLORREF kDefaultColor = 0xFF000000u;  // the class's own colour

struct Font {
  std::string face;      // "Arial"; empty: the window's or dialog's font
  double points = 8.25;  // at 96 dots per inch
  bool bold = false;
  bool italic = false;
};

// The control's name in records ("txtSource", "lblInformation(5)"); empty by default.
void SetName(HWND hWnd, std::string_view name);
std::string Name(HWND hWnd);
// Text colour and background colour (kDefaultColor for the class's own).
void SetColors(HWND hWnd, COLORREF fore, COLORREF back);
COLORREF ForeColor(HWND hWnd);
COLORREF BackColor(HWND hWnd);
// A transparent static draws only its text (or image) over what lies behind it.
void SetTransparent(HWND hWnd, bool transparent);
void SetFont(HWND hWnd, const Font& font);
Font GetFont(HWND hWnd);
// Pixels shown by a static control, stretched to its size: rows top to bottom, each pixel a
// COLORREF (red in the low byte). An empty image shows nothing.
void SetImage(HWND hWnd, int width, int height, std::vector<COLORREF> pixels);
// The icon of a top-level window (the same pixel form), shown by the window manager.
void SetWindowIcon(HWND hWnd, int width, int height, std::vector<COLORREF> pixels);
// The wait cursor over the whole of a top-level window (its children included), or the
// arrow again: what a program shows while it works and its window takes no input.
void SetWaitCursor(HWND hWnd, bool wait);
bool HasWaitCursor(HWND hWnd);

}  // namespace plat::ui
