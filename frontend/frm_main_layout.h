// Where frmMain's window and its main controls are, in pixels of the window's client area:
// the layout frm_main.cpp builds the window from, and the places the window tests look at and
// click, so that the two cannot drift apart.
#pragma once

#include "forms/forms.h"

namespace frm_main_layout {

constexpr int kWidth = 481;
constexpr int kHeight = 343;

constexpr forms::Bounds kBanner{0, 0, kWidth, 64};
// The banner's title (its caption); its shadow copy is two pixels right and down.
constexpr forms::Bounds kTitle{159, 17, 312, 27};
// The big digits of the three steps ("1", "2", "3"); each has a shadow copy three pixels
// right and down.
constexpr forms::Bounds kDigit[3] = {{8, 64, 36, 74}, {8, 152, 36, 74}, {8, 240, 36, 74}};
// The etched separators: a dark line at y, a light one below it.
constexpr int kSeparatorY[4] = {64, 144, 232, 320};

constexpr forms::Bounds kSource{56, 112, 321, 21};
constexpr forms::Bounds kDestination{56, 200, 321, 21};
constexpr forms::Bounds kBrowseSource{400, 112, 65, 21};
constexpr forms::Bounds kBrowseDestination{400, 200, 65, 21};
constexpr forms::Bounds kConvert{400, 288, 65, 21};
// The progress bar, under step three's instruction, as wide as the entries.
constexpr forms::Bounds kProgressBar{56, 283, 321, 4};

}  // namespace frm_main_layout
