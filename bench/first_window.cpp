// Times a program's start to its first visible window, for bench/convert_bench.sh (run by hand,
// never by CI): it watches the X display's root for new top-level windows, starts the program,
// and prints the seconds from the start to the moment the first window the program made is
// mapped (the window manager has shown it). Then it kills the program (SIGKILL, so nothing it
// does on a signal adds to or hides the time) and waits for it.
//
//   movrin_first_window TIMEOUT_SECONDS PROGRAM [ARGS...]
// prints "first_window_seconds=..." or exits 1 when no window came in time.
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

extern char** environ;

namespace {

bool Viewable(Display* display, Window w) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }  // a window may be gone before we ask

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: movrin_first_window TIMEOUT_SECONDS PROGRAM [ARGS...]\n");
    return 2;
  }
  const double timeout = std::strtod(argv[1], nullptr);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "movrin_first_window: no display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
    std::perror("movrin_first_window: posix_spawnp");
    return 2;
  }
  // New top-level windows (children of the root when they are made, before a reparenting
  // window manager frames them): each is watched until it is mapped and viewable.
  std::set<Window> watched;
  double seconds = -1;
  while (seconds < 0) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > timeout) break;
    if (!XPending(display)) {
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      ::poll(&p, 1, 10);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    Window w = 0;
    if (event.type == CreateNotify && event.xcreatewindow.parent == root && !event.xcreatewindow.override_redirect) {
      w = event.xcreatewindow.window;
      watched.insert(w);
      XSelectInput(display, w, StructureNotifyMask);
    } else if (event.type == MapNotify && watched.count(event.xmap.window)) {
      w = event.xmap.window;
    } else {
      continue;
    }
    if (Viewable(display, w)) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  XCloseDisplay(display);
  if (seconds < 0) {
    std::fprintf(stderr, "movrin_first_window: no window of %s within %.1f s\n", argv[2], timeout);
    return 1;
  }
  std::printf("first_window_seconds=%.6f\n", seconds);
  return 0;
}
