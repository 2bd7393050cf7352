// Closing a window on an X display as its title bar's close button would: the
// WM_DELETE_WINDOW message of the window manager's protocol, sent by a client of our own (the
// test display has no window manager). Kept apart from the tests so that Xlib's macros meet
// none of the platform's names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gui_test {

// The pointer's cursor as the server draws it now (XFixes): its picture (ARGB, rows top to
// bottom), where it is on the screen and its hot spot.
struct Cursor {
  int x = 0, y = 0;
  int width = 0, height = 0;
  int xhot = 0, yhot = 0;
  std::vector<uint32_t> argb;
};
std::optional<Cursor> CurrentCursor(const std::string& display);

// False when the display cannot be opened or the window id is not a number.
bool CloseWindow(const std::string& display, const std::string& windowId);

// The window a window is transient for (its WM_TRANSIENT_FOR), as a decimal id as xdotool
// gives them; empty when it has none.
std::string TransientFor(const std::string& display, const std::string& windowId);

// The states a window is in (_NET_WM_STATE: "_NET_WM_STATE_MODAL", ...), as atom names.
std::vector<std::string> WindowStates(const std::string& display, const std::string& windowId);

// The window manager's list of its clients in stacking order, bottom first
// (_NET_CLIENT_LIST_STACKING), as decimal ids.
std::vector<std::string> ClientStacking(const std::string& display);

}  // namespace gui_test
