// Owned windows of the FLTK back end (see fltk_owner.h).
#include "fltk_owner.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <algorithm>

#include "window.h"

namespace plat::ui::detail {

namespace {

// A window that went away in the meantime is no error worth ending the program for (the
// handler in place may be another toolkit's, which ends it).
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

Fl_Window* ShownOwner(HWND h) {
  if (!h) return nullptr;
  WindowPtr top = Core::Get().Find(TopLevelOf(h));
  if (!top || !top->peer) return nullptr;
  auto* window = static_cast<Fl_Widget*>(top->peer)->as_window();
  return window && window->shown() && window->visible() ? window : nullptr;
}

void PlaceOver(Fl_Window& window, Fl_Window* owner) {
  int x = (Fl::w() - window.w()) / 2, y = (Fl::h() - window.h()) / 2;
  if (owner) {
    x = owner->x() + (owner->w() - window.w()) / 2;
    y = owner->y() + (owner->h() - window.h()) / 2;
  }
  window.position(std::clamp(x, 0, std::max(0, Fl::w() - window.w())),
                  std::clamp(y, 0, std::max(0, Fl::h() - window.h())));
  // FLTK makes a modal window transient for the first window of its list as it maps it.
  if (owner) Fl::first_window(owner);
}

void KeepAbove(unsigned long x11Window, Fl_Window* owner) {
  if (!owner || !x11Window || !owner->shown()) return;
  XSync(fl_display, False);
  const XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  XSetTransientForHint(fl_display, x11Window, fl_xid(owner));
  XSync(fl_display, False);
  XSetErrorHandler(previous);
}

}  // namespace plat::ui::detail
