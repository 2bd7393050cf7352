// Faces the system's windows ask for that this host has no copy of, mapped onto the closest
// installed face before fontconfig's own fallbacks pick something of another width. Arial and
// MS Sans Serif already fall to Liberation Sans through the host's metric aliases; a condensed
// display face such as the front-end's banner title ("Abadi MT Condensed") would otherwise get
// the default sans-serif face, which is a third wider than the face the layout was drawn for,
// so it goes to Liberation Sans Narrow, drawn narrower still, so that the title ends well inside
// its label instead of at the window's edge. The rules are added to
// the process's fontconfig configuration before the first font lookup, so the measuring code
// (FreeType through fontconfig) and the drawing code (FLTK through Xft) pick the same face.
#include <fontconfig/fontconfig.h>

#include "ui/ui.h"

namespace {

constexpr char kRules[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same">
    <family>Abadi MT Condensed</family>
    <prefer><family>Liberation Sans Narrow</family><family>DejaVu Sans Condensed</family></prefer>
  </alias>
  <match target="font">
    <test name="family" target="pattern" compare="eq"><string>Abadi MT Condensed</string></test>
    <edit name="matrix" mode="assign"><times><name>matrix</name>
      <matrix><double>0.86</double><double>0</double><double>0</double><double>1</double></matrix>
    </times></edit>
  </match>
</fontconfig>
)";

}  // namespace

namespace plat::ui {

// Called before every font lookup rather than when the library loads: a process that never
// draws or measures text never starts the font library (whose start-up allocations live until
// the process ends).
void InstallFontSubstitutes() {
  static const bool installed = [] {
    if (!FcInit()) return false;
    return FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(kRules), FcTrue) ==
           FcTrue;
  }();
  (void)installed;
}

}  // namespace plat::ui
