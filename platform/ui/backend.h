// The one interface both back ends implement: the core tells it what changed on a window and
// asks it for events, message boxes and file dialogs. The FLTK back end draws; the headless
// back end keeps nothing beyond the core's window objects and answers from a script. Private
// to platform/ui.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window.h"

namespace plat::ui::detail {

struct MessageBoxRequest {
  HWND owner = nullptr;
  std::string title;
  std::string text;
  UINT style = 0;
};

struct FileFilter {
  std::string description;
  std::string pattern;  // "*.zmv" or "*.avi;*.AVI"
};

struct FileDialogRequest {
  bool save = false;
  HWND owner = nullptr;
  std::string title;
  std::vector<FileFilter> filters;
  std::string filterText;   // the parts joined with "|", as records show them
  std::string initialFile;  // what lpstrFile held
  DWORD flags = 0;
};

// A file dialog's outcome: a host or DOS path, or nothing when the user cancelled.
using FileDialogAnswer = std::optional<std::string>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool headless() const = 0;

  virtual void Created(Window& w) = 0;
  // Called children first, before the window object leaves the table.
  virtual void Destroying(Window& w) = 0;
  virtual void Changed(Window& w, Change what) = 0;

  // Handles the toolkit's pending events; with `block`, waits for at least one first (a post
  // from another thread wakes it), or at most maxMs milliseconds when that is not negative
  // (the next timer).
  virtual void ProcessEvents(bool block, long maxMs = -1) = 0;
  virtual void Wake() = 0;  // any thread

  // Both run their own modal loop and return only when answered.
  virtual int MessageBox(const MessageBoxRequest& req) = 0;
  virtual FileDialogAnswer FileDialog(const FileDialogRequest& req) = 0;

  // Screen size, for centring.
  virtual SIZE ScreenSize() = 0;
};

std::unique_ptr<Backend> MakeHeadlessBackend();
// Null when no display can be opened. The FLTK back end is a module of its own
// (winui_fltk.so, beside the platform library), loaded on this first call, so that a process
// that never shows a window never loads the windowing libraries.
std::unique_ptr<Backend> MakeFltkBackend();

// The buttons of a message box style, left to right, as (answer, label).
struct BoxButton {
  int answer;
  const char* label;
};
std::vector<BoxButton> ButtonsOf(UINT style);

}  // namespace plat::ui::detail
