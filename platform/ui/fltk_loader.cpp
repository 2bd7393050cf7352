// MakeFltkBackend of backend.h: loads the FLTK back end's module (fltk_backend.cpp and what
// it links: FLTK, X11, Xft) the first time a window needs a display. The font library's
// set-up (reading the host's fontconfig files, a few milliseconds), which the first window
// needs before it can be laid out, runs on a thread of its own meanwhile.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <thread>

#include "backend.h"
#include "kernel/kernel.h"
#include "ui/ui.h"

namespace plat::ui::detail {

std::unique_ptr<Backend> MakeFltkBackend() {
  // Whoever asks for the substitutes next (the back end does, before the display is opened)
  // waits for this one to finish.
  std::thread fonts([] { plat::ui::InstallFontSubstitutes(); });
  struct Join {
    std::thread& t;
    ~Join() { t.join(); }
  } join{fonts};
  const std::string path = plat::PlatformHome() + "/winui_fltk.so";
  // Never unloaded: the back end's objects and FLTK's own state live as long as the process.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "movrin platform: cannot load the window back end %s: %s\n", path.c_str(), ::dlerror());
    return nullptr;
  }
  auto make = reinterpret_cast<Backend* (*)()>(::dlsym(module, "MovrinFltkBackend"));
  if (!make) {
    std::fprintf(stderr, "movrin platform: %s has no MovrinFltkBackend\n", path.c_str());
    return nullptr;
  }
  return std::unique_ptr<Backend>(make());
}

}  // namespace plat::ui::detail
