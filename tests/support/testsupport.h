// Helpers for tests: temporary folders, a private prefix per test, running a program and
// collecting what it printed, reading and writing files. Nothing here calls the platform, so
// a test can set up a prefix before the platform first looks at it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The build's output folder (programs, libraries, modules), from MOVRIN_BIN.
std::string BinDir();
// The source tree, from MOVRIN_SOURCE.
std::string SourceDir();

// A folder made for one test and removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable (or removes it, for null) for the life of the object, and puts
// back what it was after.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value);
  EnvVar(const char* name, const std::string& value) : EnvVar(name, value.c_str()) {}
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A private prefix: MOVRIN_PREFIX points at a fresh folder for the life of the object (and
// is put back after). The platform creates the prefix's contents on first use. AddDrive
// maps a drive letter ("d") to a host folder, as the dosdevices symlinks do.
class TempPrefix {
 public:
  TempPrefix();
  ~TempPrefix();
  TempPrefix(const TempPrefix&) = delete;
  TempPrefix& operator=(const TempPrefix&) = delete;
  const std::string& path() const { return dir_.path(); }
  // Maps drive `letter` to `hostFolder`, creating the folder. Call after the prefix exists
  // (any platform call creates it) or before: dosdevices/ is made here if missing.
  void AddDrive(char letter, const std::string& hostFolder);
  // The environment a child program needs to use this prefix.
  std::map<std::string, std::string> Env() const;

 private:
  TempDir dir_;
  EnvVar variable_{"MOVRIN_PREFIX", dir_.path()};
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
  bool timedOut = false;
};

// Runs argv[0] (a path) with the given arguments and extra environment, no shell involved,
// standard input empty. Kills it after `timeoutSeconds`.
RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
              int timeoutSeconds = 60, const std::string& workDir = "");

// How long a test waits for a state before it gives up: generous, since a loaded machine is
// slow but not wrong. A test waits for a state, never for a fixed time.
inline constexpr std::chrono::seconds kPatience{120};

// Polls `done` every `pause` until it holds; false when it still does not once `deadline` has
// passed (it is asked once more then, so a slow last poll still counts).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kPatience,
               std::chrono::milliseconds pause = std::chrono::milliseconds(5));

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// A short fingerprint of bytes (FNV-1a, 16 hex digits), for comparing what two programs read.
std::string Fingerprint(const std::string& bytes);

}  // namespace testing_support
