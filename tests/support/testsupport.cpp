/*
 * Gives tests scratch folders, scoped environment changes, child processes with captured output,
 * and small file helpers. The process environment is the shared state: EnvVar and TempPrefix
 * change it and restore it on destruction, and Run copies it at each call, so a child sees the
 * values in force when it starts. Run also makes its own TempDir for the captured output, which is
 * gone once the result is returned.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {
namespace fs = std::filesystem;

namespace {
// Tests live in <build>/tests and the build's programs in <build>/bin, so the build folder is
// the parent of the test program's folder.
std::string BuildDir() {
  // With the test program at /b/tests/x this gives /b; if the link cannot be read the result is
  // empty, and the paths built on it start at the root.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().parent_path().string();
}

// The machine-wide part of the registry is /var/lib/movrin unless told otherwise, and a
// machine with the package installed has one there. Tests see none unless they make their
// own (MOVRIN_MACHINE_PREFIX set before the test program starts, or by the test itself).
[[maybe_unused]] const bool kNoMachinePart = [] {
  // The final 0 keeps a value that is already set. This runs during static initialisation, before
  // main.
  setenv("MOVRIN_MACHINE_PREFIX", (BuildDir() + "/tmp/no machine part").c_str(), 0);
  return true;
}();
}  // namespace

std::string BinDir() {
  const char* v = std::getenv("MOVRIN_BIN");
  // An empty variable counts as unset.
  return v && *v ? v : BuildDir() + "/bin";
}

std::string SourceDir() {
  const char* v = std::getenv("MOVRIN_SOURCE");
  return v && *v ? v : MOVRIN_SOURCE_DIR;
}

TempDir::TempDir() {
  const char* base = std::getenv("MOVRIN_TEST_TMP");
  std::string root = base && *base ? base : BuildDir() + "/tmp";
  fs::create_directories(root);
  // mkdtemp overwrites the X characters in place, so the string needs to be writable and holds the
  // real name afterwards.
  std::string tmpl = root + "/t-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in " + root);
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

EnvVar::EnvVar(const char* name, const char* value) : name_(name) {
  // The old value is copied before setenv, which may invalidate the pointer from getenv. An empty
  // optional means the variable was unset, which differs from set but empty. Nested objects for
  // one name must end in reverse order to restore it properly.
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

EnvVar::~EnvVar() {
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// The folder member is declared before the variable member, so the variable can take its path, and
// on destruction the variable is restored before the folder is deleted.
TempPrefix::TempPrefix() = default;
TempPrefix::~TempPrefix() = default;

void TempPrefix::AddDrive(char letter, const std::string& hostFolder) {
  fs::create_directories(dir_.path() + "/dosdevices");
  fs::create_directories(hostFolder);
  std::string link = dir_.path() + "/dosdevices/" + std::string(1, static_cast<char>(std::tolower(letter))) + ":";
  std::error_code ec;
  // Removes an earlier link, not the folder it points to, so a letter can be mapped again.
  fs::remove(link, ec);
  // The target is made absolute because a relative one would be resolved from dosdevices/.
  fs::create_directory_symlink(fs::absolute(hostFolder), link);
}

std::map<std::string, std::string> TempPrefix::Env() const { return {{"MOVRIN_PREFIX", dir_.path()}}; }

RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int timeoutSeconds,
              const std::string& workDir) {
  TempDir io;
  std::string outPath = io / "out", errPath = io / "err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Output goes to files, so a child that prints a lot cannot block on a full pipe while the loop
  // below only polls.
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());

  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // The caller's values replace inherited ones of the same name.
  for (auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envStrings;
  for (auto& [k, v] : all) envStrings.push_back(k + "=" + v);
  // Pointers are taken only once envStrings is complete, since growing the vector could move the
  // strings. Both arrays end with a null pointer, as posix_spawn requires.
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);

  RunResult r;
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    // The status stays -1 here, which tells a failed start from any exit status.
    r.err = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child and fills in status, so a timeout reports 128 + 9 = 137 along with
      // whatever was printed before it.
      waitpid(pid, &status, 0);
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline, std::chrono::milliseconds pause) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(pause);
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  // A bare name such as "a.txt" has no parent folder to create.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  struct stat st;
  // stat follows symlinks, so a dangling link counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

std::string Fingerprint(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  // Sixteen zero-padded digits and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

}  // namespace testing_support
