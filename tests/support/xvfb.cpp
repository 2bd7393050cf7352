// The private X server of the display tests (see xvfb.h).
#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "testsupport.h"

extern char** environ;

namespace ui_testing {

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

Xvfb::Xvfb() {
  const std::string program = FindProgram("Xvfb");
  if (program.empty()) {
    why_ = "Xvfb is not installed";
    return;
  }
  // The display number is drawn from 100 to 999, never the low numbers every server chosen
  // with -displayfd starts from: a server started with -nolisten local (another program's,
  // another checkout's) may sit on :0 unseen, and its clients would reach ours through the
  // abstract socket they try first. A number another server holds ends ours at once (its
  // lock file or its abstract socket is taken), and a loaded machine may take long to bring a
  // server up: ten tries, each waited for three minutes at most.
  std::random_device random;
  for (int attempt = 0; attempt < 10 && display_.empty(); ++attempt)
    Start(program, 100 + static_cast<int>(random() % 900));
}

void Xvfb::Start(const std::string& program, int wanted) {
  int fds[2];
  if (::pipe(fds) != 0) {
    why_ = "no pipe for Xvfb";
    return;
  }
  const std::string fd = std::to_string(fds[1]);
  // -noreset: an X server resets when its last client goes, dropping the connections that
  // come meanwhile ("Fatal IO error 11"). The tests' clients come and go (an xdotool run
  // before the window manager or the program under test connects), so it must never reset.
  std::vector<std::string> args = {
      program,   ":" + std::to_string(wanted), "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp",
      "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    pid_ = -1;
    why_ = "Xvfb did not start";
    return;
  }
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (number.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[16];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;  // the server ended
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    why_ = "Xvfb reported no display";
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return;
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

WindowManager::WindowManager(const Xvfb& x) {
  const std::string program = FindProgram("openbox");
  if (program.empty() || !x.ok()) {
    why_ = program.empty() ? "openbox is not installed" : "no X server for openbox";
    return;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  env.push_back("DISPLAY=" + x.display());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, envp.data()) != 0) {
    pid_ = -1;
    why_ = "openbox did not start";
  }
  posix_spawn_file_actions_destroy(&fa);
  // The manager has taken the screen once the root window says how many desktops there are
  // (_NET_NUMBER_OF_DESKTOPS, which only a manager sets); then the manager counts as missing.
  if (pid_ > 0) {
    const std::string xdotool = FindProgram("xdotool");
    bool ended = false;  // a manager that ended is not waited for
    const bool up = !xdotool.empty() && testing_support::WaitUntil([&] {
      int status = -1;
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      return ended || (!RunX(x, {xdotool, "get_num_desktops"}, &status).empty() && status == 0);
    }) && !ended;
    if (ended) pid_ = -1, why_ = "openbox ended before it took the screen";
    if (!up && pid_ > 0) {
      why_ = "openbox did not take the screen within two minutes";
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
}

WindowManager::~WindowManager() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

std::string RunX(const Xvfb& x, const std::vector<std::string>& argv, int* status) {
  std::map<std::string, std::string> env = {{"DISPLAY", x.display()}};
  // Three minutes: `xdotool search --sync` waits for its window, which a loaded machine may
  // take long to map.
  const auto r = testing_support::Run(argv, env, 180);
  if (status) *status = r.status;
  return r.out;
}

}  // namespace ui_testing
