// The property frame: a window with one tab per property page (its title from GetPageInfo),
// the active page's dialog inside it, and OK, Cancel and Apply. The frame is each page's site:
// a page that reports itself dirty enables Apply; Apply and OK apply every dirty page (OK
// closes the frame only when all of them succeeded, so a page whose apply failed stays up
// with what the user typed); Cancel and the title bar's close button close it without
// applying. Closing deactivates the active page and hands every page back its objects
// (SetObjects(0)) and its site (SetPageSite(NULL)) before releasing it.
#pragma once

#include <vector>

#include "dshow.h"
#include "ui/ui.h"

extern "C" {

// Creates the pages (CoCreateInstance of each class, asked for IPropertyPage), gives each the
// objects, shows the frame at x, y (in hwndOwner's client area, or on the screen without an
// owner) with the caption followed by " Properties", and returns when it is closed. The owner
// is disabled meanwhile. A page that cannot be created fails the call with its result before
// anything is shown. Headless, the frame is recorded and closed as if by the user unless a
// test drives it.
HRESULT WINAPI OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                                      LPUNKNOWN* ppUnk, ULONG cPages, LPCLSID pPageClsID, LCID lcid, DWORD dwReserved,
                                      LPVOID pvReserved);

}  // extern "C"

namespace plat::ui {

// The frame without its modal loop, over pages the caller made (each gets a reference of the
// frame's own): for tests that drive it in-process and for OleCreatePropertyFrame. The frame
// is gone once DestroyWindow, OK or Cancel ends it. The control names are "tab(i)", "OK",
// "Cancel" and "Apply" (ui::Name).
HRESULT CreatePropertyFrame(HWND owner, int x, int y, LPCOLESTR caption, ULONG cObjects, LPUNKNOWN* ppUnk,
                            const std::vector<IPropertyPage*>& pages, HWND* frame);

// The frame's control identifiers.
inline constexpr int kFrameApplyId = 0x3021;
inline constexpr int kFrameFirstTabId = 0x3100;

// Where the frame puts its parts, in its client area: the tabs in a row at the top, the page
// below them, the buttons (OK, Cancel, Apply) right-aligned in a row below the page.
struct FrameLayout {
  static constexpr int kMargin = 8;
  static constexpr int kTabWidth = 140;  // the least: a longer title widens its tab
  static constexpr int kTabHeight = 22;
  static constexpr int kButtonWidth = 75;
  static constexpr int kButtonHeight = 23;
  static constexpr int kButtonGap = 6;
  static constexpr int kPageLeft = kMargin;
  static constexpr int kPageTop = kMargin + kTabHeight + kMargin / 2;
  static constexpr int ButtonsTop(int pageHeight) { return kPageTop + pageHeight + kMargin; }
  // Left edge of button `index` (0 OK, 1 Cancel, 2 Apply) in a client area `width` wide.
  static constexpr int ButtonLeft(int width, int index) {
    return width - kMargin - (3 - index) * kButtonWidth - (2 - index) * kButtonGap;
  }
};

}  // namespace plat::ui
