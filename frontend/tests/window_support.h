// What the whole-program tests of "Movrin GUI.exe" share: a machine in a private prefix with
// drive D: and an application directory C:\Tools\Conv laid out as an installation (hard links
// of the build's programs, modules and libraries, so each program finds its application
// directory and the platform its own parts there), the front-end started with an exact
// command line, its records, and the registry and settings read back.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend_fixture.h"
#include "record_reader.h"
#include "testsupport.h"
#include "windows.h"

namespace window_test {

// The build's folder of test programs (forms_command_recorder lives there).
std::string TestsDir();
// The stand-in program of the tests: records its command line (see command_recorder.cpp).
std::string RecorderPath();

struct GuiRun {
  DWORD status = 0;
  std::vector<record_reader::Value> records;  // what this run showed
  std::vector<record_reader::Value> Messages() const { return record_reader::RecordsOf(records, "message"); }
  std::vector<record_reader::Value> Windows() const { return record_reader::RecordsOf(records, "window"); }
};

class Machine {
 public:
  // The application directory holds every file of the build's output folder.
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  static constexpr const char* kAppDos = "C:\\Tools\\Conv";
  std::string AppHost() const;                       // host path of C:\Tools\Conv
  std::string C(const std::string& relative) const;  // host path below C:\ ("clips/party.zmv")
  std::string D(const std::string& relative) const;  // host path below D:\ .
  const testing_support::TempPrefix& prefix() const { return prefix_; }

  // Copies the sample movie (with its embedded sound) to a host path.
  void PutMovie(const std::string& hostPath) const;
  // Writes a movie of `frames` small frames with embedded sound, whose conversion takes long
  // enough to be interrupted (2400 frames take some 12 seconds), creating its folder.
  void PutLongMovie(const std::string& hostPath, int frames) const;
  // Puts the stand-in recorder into the application directory under `name`, replacing what
  // is there.
  void PutRecorder(const std::string& name) const;
  // Removes a file of the application directory.
  void RemoveFromApp(const std::string& name) const;
  // Registers the source filter of the application directory with its regsvr32, as the
  // first start does, and marks the first start done.
  void Install() const;
  // Registers the recorder as the program that opens .avi files.
  void RegisterPlayer() const;

  // "FirstRun" in the settings store: nullopt removes it.
  void SetFirstRun(const std::optional<std::string>& value) const;
  std::optional<std::string> FirstRun() const;
  // The default value (REG_SZ) of a key, nullopt when key or value is missing.
  std::optional<std::string> DefaultValue(HKEY root, const std::string& key) const;
  DWORD DefaultValueType(HKEY root, const std::string& key) const;

  // Starts "<app>\Movrin GUI.exe" (quoted) followed by `arguments` exactly as given (nothing
  // added between them when `arguments` is empty), with the answers given to its boxes and
  // dialogs (headless unless the test set MOVRIN_UI otherwise), and waits for it (at most
  // five minutes: a hang fails the test).
  GuiRun RunGui(const std::string& arguments, const std::vector<std::string>& answers = {},
                const std::string& appDos = kAppDos) const;
  // The same in two halves, for a test that works with the window while the program runs.
  HANDLE StartGui(const std::string& arguments, const std::vector<std::string>& answers = {},
                  const std::string& appDos = kAppDos) const;
  GuiRun WaitGui(HANDLE process) const;
  // What the user interface showed since the last start of the front-end.
  std::vector<record_reader::Value> Records() const { return record_reader::ReadRecords(record_); }
  void ClearRecords() const;
  // Waits until no process but this one runs in this machine's prefix (the programs the
  // front-end left running: the installer, the registration, a player; two minutes at most).
  bool WaitForItsProgramsToEnd() const;
  // A value of type REG_SZ, nullopt when the key or the value is missing.
  std::optional<std::string> Value(HKEY root, const std::string& key, const std::string& name) const;
  // The command lines the recorder was started with so far, in order.
  std::vector<std::string> Recorded() const;
  // Waits until the recorder has written `count` lines (a minute at most).
  std::vector<std::string> WaitForRecorded(size_t count) const;
  const std::string& KeepDir() const { return keep_; }

 private:
  testing_support::TempPrefix prefix_;
  testing_support::TempDir d_, io_;
  std::string record_, answers_, recorderLog_, keep_;
  std::vector<std::unique_ptr<frontend_test::EnvVar>> env_;
};

// The processes but this one that run with MOVRIN_PREFIX set to `prefix`, zombies (which run
// no more) left out; with a program's file name ("movrin.exe"), only the ones running it.
std::vector<int> ProgramsInPrefix(const std::string& prefix, const std::string& program = "");

// Waits until no process but this one runs with MOVRIN_PREFIX set to `prefix` (two minutes at
// most); false when some still do.
bool WaitForProgramsInPrefix(const std::string& prefix);

// Links (or copies) every regular file of `from` into `to`.
void LinkFolder(const std::string& from, const std::string& to);

// True when ffprobe reads the file as an AVI with a video and an audio stream, without a
// warning.
bool ProbeAvi(const std::string& hostPath, std::string* why);

}  // namespace window_test
