// Closing a window on an X display as its title bar's close button would: the
// WM_DELETE_WINDOW message of the window manager's protocol, sent by a client of our own (the
// test display has no window manager). Kept apart from the tests so that Xlib's macros meet
// none of the platform's names.
#pragma once

#include <string>

namespace gui_test {

// False when the display cannot be opened or the window id is not a number.
bool CloseWindow(const std::string& display, const std::string& windowId);

}  // namespace gui_test
