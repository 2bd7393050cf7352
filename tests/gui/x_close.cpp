// See x_close.h.
#include "x_close.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdlib>

namespace gui_test {

bool CloseWindow(const std::string& display, const std::string& windowId) {
  char* end = nullptr;
  const unsigned long id = std::strtoul(windowId.c_str(), &end, 0);
  if (windowId.empty() || *end != '\0') return false;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(d, id, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return sent != 0;
}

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
      XFree(image);
      out = c;
    }
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace gui_test
