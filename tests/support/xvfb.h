// A private X server for tests that look at real windows, on a display number of its own
// (drawn at random, tried again when taken), ended with the object. ok() is false when Xvfb is
// not installed or did not come up (why() says which).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ui_testing {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return !display_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& display() const { return display_; }  // ":93"

 private:
  void Start(const std::string& program, int wanted);
  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
};

// A window manager (openbox) on the server, for tests of windows that the desktop places and
// decorates, such as GTK's file chooser. ok() false when openbox is not installed, ended, or
// did not take the screen within two minutes (why() says which).
class WindowManager {
 public:
  explicit WindowManager(const Xvfb& x);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool ok() const { return pid_ > 0; }
  const std::string& why() const { return why_; }

 private:
  pid_t pid_ = -1;
  std::string why_;
};

// Runs a program (no shell) with DISPLAY set and returns what it printed; status in *status.
std::string RunX(const Xvfb& x, const std::vector<std::string>& argv, int* status = nullptr);
// The program's full path when it is on PATH, else empty.
std::string FindProgram(const std::string& name);

}  // namespace ui_testing
