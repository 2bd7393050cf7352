// Windows that belong to another one, in the FLTK back end: a message box over its owner
// window, a file chooser over the window that opened it. Such a window comes up centred on its
// owner (kept on the screen) and is transient for it, so the window manager keeps it above the
// owner, moves focus to it and never lets the owner cover it. Private to platform/ui.
#pragma once

#include <FL/Fl_Window.H>

#include "wintypes.h"

namespace plat::ui::detail {

// The FLTK window of the top-level window that holds `h` while it is shown; null otherwise
// (no such window, or one that is hidden, as the wizard is in a command-line start).
Fl_Window* ShownOwner(HWND h);

// Before `window` is shown: its place centred on `owner` (on the screen without one), and
// FLTK told to make it transient for the owner as it maps it.
void PlaceOver(Fl_Window& window, Fl_Window* owner);

// Once `x11Window` is made (an FLTK window's or another toolkit's), makes it transient for
// `owner`; nothing without an owner.
void KeepAbove(unsigned long x11Window, Fl_Window* owner);

}  // namespace plat::ui::detail
