// What the front-end's tests share: environment variables set for one test, the records of
// the helper program and of the headless user interface, and a machine with drives C: and
// D:, an application directory C:\Tools\Conv laid out as an installation, and a player
// registered for AVI files.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testsupport.h"

namespace frontend_test {

using testing_support::EnvVar;

// The "key value" lines of the helper program's log, in order.
using Log = std::vector<std::pair<std::string, std::string>>;
Log ReadLog(const std::string& path);
std::vector<std::string> Values(const Log& log, const std::string& key);
// Polls until the log has a line with `key` (at most a minute); the log as it then is.
Log WaitForKey(const std::string& path, const std::string& key);

// One message box of the user interface's record.
struct Message {
  std::string title, text;
  long style = -1, answer = -1;
};
std::vector<Message> ReadMessages(const std::string& recordPath);

// The staging folders ("~mv...") of the front-end's runs in a folder (host paths), in name
// order.
std::vector<std::string> StagingFolders(const std::string& hostFolder);
// Text with every staging folder's name replaced by "<S>", so a command line can be compared.
std::string WithStagingAsS(const std::string& text);
std::vector<std::string> WithStagingAsS(const std::vector<std::string>& texts);

// The helper program and the probe, from the build.
std::string HelperPath();
std::string ProbePath();

// A private prefix with C: (the prefix's own drive) and D: (a temporary folder), the desktop
// of the machine kept out (no MIME default of its own answers), and the application
// directory C:\Tools\Conv holding the build's programs and libraries as an installation
// does, the probe, and the helper as movrin.exe. The message-box record and the answers
// for programs run here live in files of their own.
class Machine {
 public:
  Machine();
  // Host paths of a place on drive C: or D: ("Tools/Conv" is C:\Tools\Conv).
  std::string C(const std::string& relative) const;
  std::string D(const std::string& relative) const;
  std::string AppDir() const { return C("Tools/Conv"); }
  // The user's temporary folder of the programs run here (TMP), a host path.
  const std::string& TempFolder() const { return tmp_.path(); }
  // The one staging folder a failed run left in the application directory ("" when there is
  // not exactly one).
  std::string Staging() const;
  // Registers the helper as the player of .avi files, in the role given ("play", or "handoff"
  // for a single-instance player's launcher).
  void RegisterPlayer(const std::string& role = "play") const;
  // Registers the source filter module of the application directory, as the first start
  // does; false when it is missing or its registration fails.
  bool RegisterFilter() const;
  // Runs the probe from the application directory with these arguments; the answers are
  // given to its message boxes in order. `wrapper` is a command line the probe's own is
  // appended to (a tracer, or ReadOnlyApp()).
  testing_support::RunResult RunProbe(const std::vector<std::string>& args,
                                      const std::vector<std::string>& answers = {},
                                      const std::map<std::string, std::string>& env = {},
                                      const std::vector<std::string>& wrapper = {}) const;
  // The wrapper under which the probe sees the application directory read-only (a read-only
  // bind mount in a mount namespace of its own), as a user sees a system-wide installation.
  std::vector<std::string> ReadOnlyApp() const;
  std::vector<Message> Messages() const { return ReadMessages(record_); }
  Log HelperLog() const { return ReadLog(log_); }
  const std::string& LogPath() const { return log_; }
  const std::string& RecordPath() const { return record_; }

 private:
  testing_support::TempPrefix prefix_;
  testing_support::TempDir d_, desktop_, io_, tmp_;
  std::string log_, record_;
  std::vector<std::unique_ptr<EnvVar>> env_;
};

}  // namespace frontend_test
