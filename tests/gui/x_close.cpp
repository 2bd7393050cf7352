// See x_close.h.
#include "x_close.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <cstdlib>

namespace gui_test {

namespace {

// The whole text must be a number, so an id with a newline still on its end is refused. Base 0
// takes decimal as well as 0x-prefixed hex: "4194307" and "0x400003" give the same id. Empty text
// needs its own test, because strtoul would stop at its terminator and pass it as 0.
bool WindowId(const std::string& text, unsigned long& id) {
  char* end = nullptr;
  id = std::strtoul(text.c_str(), &end, 0);
  return !text.empty() && *end == '\0';
}

// The items of a window's property of 32-bit items (atoms, window ids); none when it is not
// there or of another type.
std::vector<unsigned long> Property32(Display* d, Window window, const char* name, Atom itemType) {
  std::vector<unsigned long> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length 4096 counts 32-bit units, so at most the first 4096 items are read; what is left
  // over is only reported in `after`.
  if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 4096, False, itemType, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  // Xlib may allocate a buffer even when the type did not match and count is 0, so this is freed
  // outside the branch above.
  if (data) XFree(data);
  return out;
}

}  // namespace

// True means only that the event was sent, not that the window has closed: its program decides
// that when it reads the message. The window must exist, as Xlib's default error handler ends the
// process on a BadWindow error.
bool CloseWindow(const std::string& display, const std::string& windowId) {
  unsigned long id = 0;
  if (!WindowId(windowId, id)) return false;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  const Status sent = XSendEvent(d, id, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return sent != 0;
}

std::string TransientFor(const std::string& display, const std::string& windowId) {
  unsigned long id = 0;
  if (!WindowId(windowId, id)) return {};
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  Window owner = 0;
  const bool has = XGetTransientForHint(d, id, &owner) != 0 && owner != 0;
  XCloseDisplay(d);
  return has ? std::to_string(owner) : std::string();
}

std::vector<std::string> WindowStates(const std::string& display, const std::string& windowId) {
  unsigned long id = 0;
  if (!WindowId(windowId, id)) return {};
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  std::vector<std::string> out;
  for (unsigned long atom : Property32(d, id, "_NET_WM_STATE", XA_ATOM)) {
    if (char* name = XGetAtomName(d, atom)) {
      out.push_back(name);
      XFree(name);
    }
  }
  XCloseDisplay(d);
  return out;
}

std::vector<std::string> ClientStacking(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  std::vector<std::string> out;
  // Decimal ids can be handed straight back to the functions here that take a windowId.
  for (unsigned long id : Property32(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
    out.push_back(std::to_string(id));
  XCloseDisplay(d);
  return out;
}

// Inside this namespace Cursor is the struct from x_close.h, which hides Xlib's type of that name.
std::optional<Cursor> CurrentCursor(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  std::optional<Cursor> out;
  int event = 0, error = 0;
  if (XFixesQueryExtension(d, &event, &error)) {
    if (XFixesCursorImage* image = XFixesGetCursorImage(d)) {
      Cursor c;
      c.x = image->x;
      c.y = image->y;
      c.width = image->width;
      c.height = image->height;
      c.xhot = image->xhot;
      c.yhot = image->yhot;
      // Xlib hands the pixels over as longs, one per pixel.
      for (int i = 0; i < c.width * c.height; ++i) c.argb.push_back(static_cast<uint32_t>(image->pixels[i]));
      // The pixels lie in the same allocation as the image, so this one call frees both and must
      // follow the copying.
      XFree(image);
      out = c;
    }
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace gui_test
