// The file chooser of the FLTK back end: the desktop's own (GTK's file chooser, from
// libgtk-x11-2.0 loaded at run time) where GTK is installed, FLTK's own chooser otherwise. MOVRIN_FILE_CHOOSER=fltk
// forces FLTK's chooser (so that a machine without GTK can be tried on one that has it); any other value, or none, lets
// GTK serve.
//
// Both show the request's title and its filters, the first one chosen, and offer the initial
// name. They answer a host path as the user chose or typed it; what the answer must pass
// (an existing file, the overwrite question) is the caller's business, so both choosers run
// in a mode that neither checks nor asks. Private to platform/ui.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backend.h"

class Fl_Window;

namespace plat::ui::detail {

enum class ChooserKind { Gtk, Fltk };

// Which chooser this process shows: MOVRIN_FILE_CHOOSER, then whether GTK can be loaded.
ChooserKind FileChooserKind();

// Shows the chooser and returns the chosen host path, nothing on a cancel. `runModal` runs
// the back end's modal loop until its argument holds (FLTK's chooser needs it; GTK's runs its
// own). `initialHost` is the host path offered first (empty: none). With an owner (the window
// that asked, when shown), the chooser is modal to it, centred on it and kept above it.
std::optional<std::string> ChooseFile(const FileDialogRequest& req, const std::string& initialHost, Fl_Window* owner,
                                      const std::function<void(const std::function<bool()>&)>& runModal);

// Windows patterns to FLTK's: "*.*" is every file, "a;b" is "{a,b}".
std::string FltkPattern(const std::string& pattern);

}  // namespace plat::ui::detail
