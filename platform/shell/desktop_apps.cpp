// The desktop's default applications (the freedesktop rules): the file's MIME type and the
// default application's desktop entry come from xdg-mime, the entry's Exec line is read by
// the Desktop Entry rules and its field codes filled in. xdg-mime runs with its arguments as
// separate words, never through a shell of ours, with a time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/shell.h"
#include "shell_internal.h"

extern char** environ;

namespace plat::shell {
namespace {

constexpr size_t kMaxOutput = 64 * 1024;
constexpr auto kHelperTimeLimit = std::chrono::seconds(20);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (IsBlank(s[b]) || s[b] == '\n' || s[b] == '\r')) ++b;
  while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\n' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Runs a helper program and gives what it printed on standard output (empty when it could
// not run, failed, or took too long).
std::string Capture(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {};
  }
  std::string out;
  bool complete = false;
  auto deadline = std::chrono::steady_clock::now() + kHelperTimeLimit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[4096];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    if (out.size() + static_cast<size_t>(n) > kMaxOutput) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (!complete) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return out;
}

std::string Environment(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::vector<std::string> SplitList(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) {
    part = Trim(part);
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// The folders holding desktop entries, the most important first.
std::vector<std::string> ApplicationFolders() {
  std::string home = Environment("HOME", "/");
  std::vector<std::string> folders = {Environment("XDG_DATA_HOME", home + "/.local/share") + "/applications"};
  for (const auto& d : SplitList(Environment("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
    folders.push_back(d + "/applications");
  return folders;
}

// The desktop file of an entry's identifier: "a-b.desktop" may also live at "a/b.desktop".
std::string FindDesktopFile(const std::string& id) {
  if (id.find('/') != std::string::npos || id == "." || id == "..") return {};
  std::vector<std::string> names = {id};
  std::string variant = id;
  for (size_t dash = variant.find('-'); dash != std::string::npos; dash = variant.find('-', dash + 1)) {
    variant[dash] = '/';
    names.push_back(variant);
  }
  for (const auto& folder : ApplicationFolders())
    for (const auto& name : names) {
      std::string path = folder + "/" + name;
      struct stat st;
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
  return {};
}

// The escapes of the entry's string type: \s \n \t \r \\.
std::string DecodeString(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 >= v.size()) {
      out += v[i];
      continue;
    }
    char c = v[++i];
    switch (c) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += c;
    }
  }
  return out;
}

bool IsDeprecatedCode(char c) { return c == 'd' || c == 'D' || c == 'n' || c == 'N' || c == 'v' || c == 'm'; }

}  // namespace

std::string FindOnPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  for (const auto& folder : SplitList(Environment("PATH", "/usr/local/bin:/usr/bin:/bin"), ':')) {
    std::string path = folder + "/" + name;
    if (IsExecutableFile(path)) return path;
  }
  return {};
}

bool ParseDesktopEntry(std::string_view text, DesktopEntry& out) {
  std::istringstream in{std::string(text)};
  std::string line;
  bool inGroup = false, found = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      inGroup = t == "[Desktop Entry]";
      found = found || inGroup;
      continue;
    }
    if (!inGroup) continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(t.substr(0, eq));
    std::string value = DecodeString(Trim(t.substr(eq + 1)));
    if (key == "Exec")
      out.exec = value;
    else if (key == "Name")
      out.name = value;
    else if (key == "Icon")
      out.icon = value;
  }
  return found;
}

bool ExpandExecLine(const DesktopEntry& entry, std::string_view hostFile, std::vector<std::string>& argv) {
  argv.clear();
  const std::string& e = entry.exec;
  size_t i = 0;
  for (;;) {
    while (i < e.size() && IsBlank(e[i])) ++i;
    if (i >= e.size()) break;
    std::string arg, raw;
    bool quoted = false;
    while (i < e.size() && (quoted || !IsBlank(e[i]))) {
      char c = e[i++];
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (quoted && c == '\\' && i < e.size() && std::string_view("\"`$\\").find(e[i]) != std::string_view::npos) {
        arg += e[i];
        raw += e[i++];
        continue;
      }
      raw += c;
      if (c != '%' || i >= e.size()) {
        arg += c;
        continue;
      }
      char code = e[i++];
      raw += code;
      switch (code) {
        case 'f':
        case 'F':
        case 'u':
        case 'U': arg += hostFile; break;
        case 'c': arg += entry.name; break;
        case 'k': arg += entry.file; break;
        case '%': arg += '%'; break;
        default: break;  // %i is placed below; deprecated and unknown codes are dropped
      }
    }
    if (quoted) return false;
    if (raw == "%i") {
      if (!entry.icon.empty()) {
        argv.emplace_back("--icon");
        argv.push_back(entry.icon);
      }
      continue;
    }
    if (raw.size() == 2 && raw[0] == '%' && (IsDeprecatedCode(raw[1]) || raw[1] == 'i') && arg.empty()) continue;
    argv.push_back(arg);
  }
  return !argv.empty() && !argv[0].empty();
}

int DesktopCommand(const std::string& hostFile, std::vector<std::string>& argv) {
  std::string xdgMime = FindOnPath("xdg-mime");
  if (xdgMime.empty()) return SE_ERR_NOASSOC;
  std::string type = Trim(Capture({xdgMime, "query", "filetype", hostFile}));
  if (type.empty() || type.find_first_of(" \t\n") != std::string::npos) return SE_ERR_NOASSOC;
  std::vector<std::string> ids = SplitList(Capture({xdgMime, "query", "default", type}), ';');
  if (ids.empty()) return SE_ERR_NOASSOC;
  DesktopEntry entry;
  entry.file = FindDesktopFile(Trim(ids[0].substr(0, ids[0].find('\n'))));
  if (entry.file.empty()) return SE_ERR_NOASSOC;
  std::ifstream in(entry.file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!ParseDesktopEntry(text.str(), entry)) return SE_ERR_NOASSOC;
  if (entry.exec.empty() || !ExpandExecLine(entry, hostFile, argv)) return SE_ERR_ASSOCINCOMPLETE;
  return 0;
}

}  // namespace plat::shell
