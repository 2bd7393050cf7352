// The desktop bridge of desktop_bridge.h: the verbs read from the registry, the texts of the
// MIME definition and of the desktop entry, the files kept in the user's data folder with
// their databases, and movrin-open's side (RunVerb).
#include "desktop_bridge.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "kernel/kernel.h"
#include "kernel/process.h"
#include "registry/registry.h"
#include "shell/verbs.h"

extern char** environ;

namespace plat::desktop {
namespace {

namespace fs = std::filesystem;

constexpr char kSettingFile[] = "desktop-integration";
constexpr char kLockFile[] = "desktop.lock";
// The database tools are quick; a tool that hangs (a broken xdg-mime) is not waited for.
constexpr auto kToolTimeLimit = std::chrono::seconds(60);
// A desktop entry is a few lines; a larger file in a package entry's place is not one.
constexpr size_t kEntrySizeLimit = 64 * 1024;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// The prefix's setting, a mimeapps.list, the MIME globs: read as the converter reads its
// inputs, a regular file only, without waiting (a fifo), and bounded (a link to /dev/zero).
// Anything else reads as empty.
constexpr size_t kStateFileLimit = 8 * 1024 * 1024;
std::string ReadText(const std::string& path) {
  std::string text;
  if (!plat::ReadHostFile(path, kStateFileLimit, text)) text.clear();
  return text;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// --- the registry -----------------------------------------------------------------------------

// The default value of HKCR\<subkey> when it is a string.
bool ReadDefault(const std::string& subkey, std::string& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExA(key, "", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ);
  if (ok) {
    std::string data(size, '\0');
    ok = RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS;
    data.resize(ok ? size : 0);
    while (!data.empty() && data.back() == '\0') data.pop_back();
    out = data;
  }
  RegCloseKey(key);
  return ok;
}

std::vector<std::string> Subkeys(const std::string& subkey) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return names;
}

// A verb name the desktop entry and movrin-open's arguments can carry unchanged.
bool Carryable(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos) return false;
  for (char c : name)
    if (IsControl(c)) return false;
  return true;
}

// The shell keys that hold the class's verbs: its file type's first, as ShellExecuteA asks.
std::vector<std::string> ShellKeys() {
  std::vector<std::string> keys;
  std::string type;
  if (ReadDefault(kMovieExtension, type) && Carryable(type)) keys.push_back(type + "\\shell");
  keys.push_back(std::string(kMovieExtension) + "\\shell");
  return keys;
}

// The host folder of the program a command template starts; empty when it has no folder.
std::string ProgramFolder(const shell::Template& templ) {
  std::vector<std::string> words = plat::SplitCommandLine(shell::ExpandCommandTemplate(templ, "x", ""));
  if (words.empty()) return {};
  size_t cut = words[0].find_last_of("\\/");
  if (cut == std::string::npos) return {};
  return plat::HostPath(words[0].substr(0, cut + 1));
}

// movrin-open beside the program of the default verb (the application directory the
// association names), else beside this platform library.
std::string OpenProgram(const std::vector<Verb>& verbs) {
  shell::Template templ;
  if (!verbs.empty() && shell::RegistryCommand(kMovieExtension, verbs[0].key, templ)) {
    std::string folder = ProgramFolder(templ);
    if (!folder.empty()) {
      std::string beside = (fs::path(folder) / kOpenProgram).lexically_normal().string();
      if (IsExecutableFile(beside)) return beside;
    }
  }
  std::string own = plat::PlatformHome() + "/" + kOpenProgram;
  return IsExecutableFile(own) ? own : std::string();
}

// --- the texts ----------------------------------------------------------------------------

// A value of the string types: the escapes \\ \n \t \r, and \s for a leading blank (which the
// reader would trim).
std::string EscapeValue(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

// A menu text on one line: control characters become blanks.
std::string MenuLine(std::string text) {
  for (char& c : text)
    if (IsControl(c)) c = ' ';
  return Trim(text);
}

// An action's identifier: letters, digits and dashes only, unique within the entry.
std::string ActionId(const std::string& verbKey, const std::vector<std::string>& taken) {
  std::string id;
  for (char c : verbKey) {
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
      id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (!id.empty() && id.back() != '-')
      id += '-';
  }
  while (!id.empty() && id.back() == '-') id.pop_back();
  if (id.empty()) id = "verb";
  std::string unique = id;
  for (int n = 2; std::find(taken.begin(), taken.end(), unique) != taken.end(); ++n)
    unique = id + "-" + std::to_string(n);
  return unique;
}

// --- files and tools ------------------------------------------------------------------------

enum class Write { Same, Written, Failed };

// Removes a file or a link of ours; true when one was removed. Whatever else took its name
// (a folder, a fifo, a device) is not ours to remove.
bool RemoveFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !plat::MayReplaceHostFile(path)) return false;
  return ::unlink(path.c_str()) == 0;
}

// Writes `text` beside `path` and renames it over it, unless the file holds it already. A
// link to a file (a dotfiles repository's mimeapps.list) is written through: the file it
// names is replaced, and the link stays. The replaced file keeps its mode and owner, and is
// on the disk, data and name, when this returns.
Write WriteIfChanged(const std::string& linkOrPath, const std::string& text, std::string& error) {
  std::error_code ec;
  if (fs::is_regular_file(linkOrPath, ec) && ReadText(linkOrPath) == text) return Write::Same;
  std::string path = linkOrPath;
  if (fs::is_symlink(linkOrPath, ec) && fs::is_regular_file(linkOrPath, ec))
    path = fs::canonical(linkOrPath, ec).string();
  if (ec) path = linkOrPath;
  fs::path target(path);
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    error = "cannot create " + target.parent_path().string() + ": " + ec.message();
    return Write::Failed;
  }
  // Exclusively created, never through a planted name; and never renamed over anything but
  // a file or a link (a fifo or a device in the entry's place stays what it is).
  plat::TemporaryFile temporary = plat::CreateTemporaryBeside(path, 0644);
  if (temporary.fd < 0) {
    error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return Write::Failed;
  }
  const std::string& tmp = temporary.path;
  plat::TakeModeAndOwner(temporary.fd, path);
  bool written = true;
  for (size_t done = 0; written && done < text.size();) {
    ssize_t n = ::write(temporary.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  written = (::fsync(temporary.fd) == 0 || errno == EINVAL) && written;
  written = ::close(temporary.fd) == 0 && written;
  if (!written) {
    fs::remove(tmp, ec);
    error = "cannot write " + tmp;
    return Write::Failed;
  }
  if (!plat::MayReplaceHostFile(path)) {
    fs::remove(tmp, ec);
    error = "cannot replace " + path + ": it is not a file";
    return Write::Failed;
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    error = "cannot rename " + tmp + " to " + path + ": " + ec.message();
    fs::remove(tmp, ec);
    return Write::Failed;
  }
  plat::SyncFolderOf(path);
  return Write::Written;
}

// Runs a tool found on PATH with its arguments as separate words, its standard streams on
// /dev/null, and waits for it (killed past the time limit). False when it is absent, could
// not start, or failed.
bool RunTool(std::vector<std::string> args) {
  std::string program = shell::FindOnPath(args[0]);
  if (program.empty()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + kToolTimeLimit;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Holds <prefix>/desktop.lock, so that two processes writing the registry at once (the
// front-end and the registration it started) refresh one after the other, each reading the
// registry as it is by then.
class PrefixLock {
 public:
  explicit PrefixLock(const std::string& prefix)
      : fd_(::open((prefix + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~PrefixLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  PrefixLock(const PrefixLock&) = delete;
  PrefixLock& operator=(const PrefixLock&) = delete;

 private:
  int fd_;
};

std::string CanonicalPrefix() {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(plat::PrefixDir()), ec);
  return ec ? plat::PrefixDir() : p.string();
}

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string XdgFolder(const char* variable, const char* underHome) {
  const char* v = std::getenv(variable);
  return v && v[0] == '/' ? std::string(v) : HomeDir() + underHome;
}

void Note(Outcome& out, const std::string& text, bool failure = false) {
  if (failure) out.ok = false;
  if (!out.message.empty()) out.message += '\n';
  out.message += text;
}

// Whether the MIME database of a folder knows both globs (a package written while
// update-mime-database was missing is picked up once it is there).
bool DatabaseKnowsTypes(const std::string& mimeFolder) {
  std::string globs = ReadText(mimeFolder + "/globs2");
  return globs.find(std::string(kMovieType) + ":*.zmv") != std::string::npos &&
         globs.find(std::string(kAudioType) + ":*.zau") != std::string::npos;
}

// Makes our entry the default application of the movie type in a mimeapps.list, as
// `xdg-mime default` would, but written as every file of ours is: a list that is a link (a
// dotfiles repository's) is edited through it and stays a link, and keeps its mode and owner.
// Another default of the movie type stays behind ours, every other line as it was.
void SetDefault(const std::string& path, Outcome& out) {
  // A list that is there but cannot be read (a fifo, a dangling link, too large) is never
  // replaced by one that would hold our line alone.
  std::string text;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !plat::ReadHostFile(path, kStateFileLimit, text)) {
    Note(out, std::string(kEntryId) + " not made the default for " + kMovieType + ": " + path + " cannot be read");
    return;
  }
  const std::string ours = std::string(kMovieType) + "=" + kEntryId + ";";
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string group;
  size_t insertAt = std::string::npos;  // after the last line of [Default Applications]
  bool set = false;
  for (size_t i = 0; i < lines.size() && !set; ++i) {
    const std::string t = Trim(lines[i]);
    if (!t.empty() && t[0] == '[') group = t;
    if (group != "[Default Applications]") continue;
    if (!t.empty()) insertAt = i + 1;
    const size_t eq = t.find('=');
    if (eq == std::string::npos || Trim(t.substr(0, eq)) != kMovieType) continue;
    std::string ids = ours;
    std::istringstream others(t.substr(eq + 1));
    for (std::string id; std::getline(others, id, ';');)
      if (!Trim(id).empty() && Trim(id) != kEntryId) ids += Trim(id) + ";";
    lines[i] = ids;
    set = true;
  }
  if (!set && insertAt != std::string::npos) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), ours);
  } else if (!set) {
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.emplace_back("[Default Applications]");
    lines.push_back(ours);
  }
  std::string result;
  for (const auto& line : lines) result += line + "\n";
  std::string error;
  const Write w = WriteIfChanged(path, result, error);
  if (w == Write::Failed)
    Note(out, error, true);
  else if (w == Write::Written)
    Note(out, std::string(kEntryId) + " made the default for " + kMovieType + " in " + path);
}

// The refresh itself, for a prefix that owns the desktop.
Outcome Update(bool makeDefault = false) {
  Outcome out;
  PrefixLock lock(plat::PrefixDir());
  const std::string data = DataHome();

  const std::string mime = data + "/mime";
  std::string error;
  Write w = WriteIfChanged(mime + "/packages/" + kMimePackage, MimeDefinition(), error);
  if (w == Write::Failed) Note(out, error, true);
  if (w == Write::Written || (w == Write::Same && !DatabaseKnowsTypes(mime))) {
    if (RunTool({"update-mime-database", mime}))
      Note(out, "MIME types " + std::string(kMovieType) + " and " + kAudioType + " in " + mime);
    else
      Note(out, "MIME types written to " + mime + "/packages; update-mime-database did not run");
  }

  const std::vector<Verb> verbs = ShellVerbs();
  const std::string applications = data + "/applications";
  const std::string entry = applications + "/" + kEntryId;
  if (verbs.empty()) {
    if (RemoveFile(entry)) {
      RunTool({"update-desktop-database", applications});
      Note(out, "removed " + entry + ": HKEY_CLASSES_ROOT\\.zmv\\Shell has no verb with a command");
    } else {
      Note(out, "no desktop entry yet: HKEY_CLASSES_ROOT\\.zmv\\Shell has no verb with a command");
    }
    return out;
  }
  const std::string program = OpenProgram(verbs);
  if (program.empty()) {
    Note(out, "desktop entry left as it is: " + std::string(kOpenProgram) + " is not beside " + plat::PlatformHome(),
         true);
    return out;
  }
  w = WriteIfChanged(entry, DesktopEntryText(verbs, program, CanonicalPrefix()), error);
  if (w == Write::Failed) {
    Note(out, error, true);
  } else if (w == Write::Written) {
    RunTool({"update-desktop-database", applications});
    Note(out, "desktop entry " + entry);
  }
  // A new entry, and an install the user asked for, make it the default; a refresh of an
  // unchanged entry leaves a default the user chose since as it is.
  if (w == Write::Written || (w == Write::Same && makeDefault)) SetDefault(ConfigHome() + "/mimeapps.list", out);
  return out;
}

// Takes our entry out of the default and added associations of one mimeapps.list.
void RemoveDefaults(const std::string& path, Outcome& out) {
  std::string text = ReadText(path);
  if (text.empty()) return;
  std::istringstream in(text);
  std::string result, line, group;
  bool changed = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (!t.empty() && t[0] == '[') group = t;
    size_t eq = t.find('=');
    if ((group == "[Default Applications]" || group == "[Added Associations]") && eq != std::string::npos &&
        (Trim(t.substr(0, eq)) == kMovieType || Trim(t.substr(0, eq)) == kAudioType)) {
      std::string kept;
      std::istringstream ids(t.substr(eq + 1));
      for (std::string id; std::getline(ids, id, ';');)
        if (!Trim(id).empty() && Trim(id) != kEntryId) kept += Trim(id) + ";";
      if (kept != t.substr(eq + 1)) {
        changed = true;
        if (kept.empty()) continue;
        line = Trim(t.substr(0, eq)) + "=" + kept;
      }
    }
    result += line + "\n";
  }
  if (!changed) return;
  std::string error;
  if (WriteIfChanged(path, result, error) == Write::Failed)
    Note(out, error, true);
  else
    Note(out, "removed " + std::string(kEntryId) + " from " + path);
}

}  // namespace

std::vector<Verb> ShellVerbs() {
  const std::vector<std::string> shells = ShellKeys();
  std::vector<Verb> verbs;
  for (const auto& shellKey : shells)
    for (const auto& name : Subkeys(shellKey)) {
      if (!Carryable(name)) continue;
      bool seen = false;
      for (const auto& v : verbs) seen = seen || EqualsNoCase(v.key, name);
      shell::Template templ;
      if (seen || !shell::RegistryCommand(kMovieExtension, name, templ)) continue;
      std::string text;
      ReadDefault(shellKey + "\\" + name, text);
      text = MenuLine(text);
      verbs.push_back({name, text.empty() ? name : text});
    }
  if (verbs.empty()) return verbs;

  // The default verb: named by a Shell key's default value (a list, the first that exists),
  // else "open", else the first.
  auto find = [&](std::string_view name) {
    for (size_t i = 0; i < verbs.size(); ++i)
      if (EqualsNoCase(verbs[i].key, name)) return i;
    return std::string::npos;
  };
  size_t chosen = std::string::npos;
  for (const auto& shellKey : shells) {
    std::string names;
    if (!ReadDefault(shellKey, names)) continue;
    std::istringstream list(names);
    for (std::string name; chosen == std::string::npos && std::getline(list, name, ',');) chosen = find(Trim(name));
    if (chosen != std::string::npos) break;
  }
  if (chosen == std::string::npos) chosen = find("open");
  if (chosen != std::string::npos && chosen != 0)
    std::rotate(verbs.begin(), verbs.begin() + chosen, verbs.begin() + chosen + 1);
  return verbs;
}

std::string MimeDefinition() {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!-- The file types of ZMV camcorder movies and their companion audio, written by Movrin. -->\n"
             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
             "  <mime-type type=\"") +
         kMovieType +
         "\">\n"
         "    <comment>ZMV camcorder movie</comment>\n"
         "    <generic-icon name=\"video-x-generic\"/>\n"
         "    <glob pattern=\"*.zmv\"/>\n"
         "  </mime-type>\n"
         "  <mime-type type=\"" +
         kAudioType +
         "\">\n"
         "    <comment>ZMV companion audio</comment>\n"
         "    <generic-icon name=\"audio-x-generic\"/>\n"
         "    <glob pattern=\"*.zau\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
}

std::string ExecArgument(const std::string& argument) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string out = quote ? "\"" : "";
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c == '%' ? std::string("%%") : std::string(1, c);
  }
  if (quote) out += '"';
  return out;
}

std::string DesktopEntryText(const std::vector<Verb>& verbs, const std::string& openProgram,
                             const std::string& prefix) {
  if (verbs.empty()) return {};
  auto exec = [&](const Verb& verb) {
    return "Exec=" +
           EscapeValue(ExecArgument(openProgram) + " --prefix " + ExecArgument(prefix) + " -- " +
                       ExecArgument(verb.key) + " %f") +
           "\n";
  };
  std::vector<std::string> ids;
  for (size_t i = 1; i < verbs.size(); ++i) ids.push_back(ActionId(verbs[i].key, ids));

  std::string text =
      "# The verbs of ZMV movies in the registry (HKEY_CLASSES_ROOT\\.zmv\\Shell), kept by Movrin and\n"
      "# rewritten when they change. movrin-open reads each verb's command when it runs.\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Movrin GUI\n"
      "GenericName=ZMV Converter\n"
      "Comment=" +
      EscapeValue(verbs[0].menuText) +
      "\n"
      "Icon=video-x-generic\n"
      "TryExec=" +
      EscapeValue(openProgram) + "\n" + exec(verbs[0]) + "MimeType=" + kMovieType +
      ";\n"
      "NoDisplay=true\n"
      "Terminal=false\n";
  if (!ids.empty()) {
    text += "Actions=";
    for (const auto& id : ids) text += id + ";";
    text += "\n";
  }
  for (size_t i = 1; i < verbs.size(); ++i)
    text += "\n[Desktop Action " + ids[i - 1] + "]\nName=" + EscapeValue(verbs[i].menuText) + "\n" + exec(verbs[i]);
  return text;
}

std::string DataHome() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }
std::string ConfigHome() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

bool PackageServes() {
  struct stat own;
  if (::stat((plat::PlatformHome() + "/" + kOpenProgram).c_str(), &own) != 0) return false;
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::istringstream list(dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/");
  for (std::string dir; std::getline(list, dir, ':');) {
    if (dir.empty() || dir[0] != '/') continue;
    // A regular file only, read whole without waiting (never a fifo in its place).
    std::string text;
    if (!plat::ReadHostFile(dir + "/applications/" + kPackageEntryId, kEntrySizeLimit, text)) continue;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("TryExec=", 0) != 0) continue;
      struct stat named;
      if (::stat(Trim(line.substr(8)).c_str(), &named) == 0 && named.st_dev == own.st_dev && named.st_ino == own.st_ino)
        return true;
    }
  }
  return false;
}

bool Enabled() {
  const std::string prefix = plat::PrefixDir();
  const std::string setting = Trim(ReadText(prefix + "/" + kSettingFile));
  if (setting == "on") return true;
  if (setting == "off") return false;
  if (PackageServes()) return false;
  std::error_code a, b;
  fs::path own = fs::weakly_canonical(fs::absolute(prefix), a);
  fs::path usual = fs::weakly_canonical(DataHome() + "/movrin", b);
  return !a && !b && own == usual;
}

Outcome Refresh() {
  if (!Enabled()) return {true, "the desktop is not this prefix's (" + plat::PrefixDir() + "): nothing done"};
  return Update();
}

Outcome Install() {
  std::string error;
  if (WriteIfChanged(plat::PrefixDir() + "/" + kSettingFile, "on\n", error) == Write::Failed) return {false, error};
  return Update(true);
}

Outcome Uninstall() {
  Outcome out;
  const std::string prefix = plat::PrefixDir();
  std::string error;
  if (WriteIfChanged(prefix + "/" + kSettingFile, "off\n", error) == Write::Failed) return {false, error};
  PrefixLock lock(prefix);
  const std::string data = DataHome();
  if (RemoveFile(data + "/applications/" + kEntryId)) {
    RunTool({"update-desktop-database", data + "/applications"});
    Note(out, "removed " + data + "/applications/" + kEntryId);
  }
  if (RemoveFile(data + "/mime/packages/" + kMimePackage)) {
    RunTool({"update-mime-database", data + "/mime"});
    Note(out, "removed " + data + "/mime/packages/" + kMimePackage);
  }
  RemoveDefaults(ConfigHome() + "/mimeapps.list", out);
  RemoveDefaults(data + "/applications/mimeapps.list", out);  // the older place of the list
  if (out.message.empty()) Note(out, "nothing to remove");
  return out;
}

int RunVerb(const std::string& verb, const std::string& hostFile, std::string& error) {
  if (!Carryable(verb)) {
    error = "\"" + verb + "\" is not the name of a verb";
    return -1;
  }
  std::error_code ec;
  fs::path file = fs::absolute(hostFile, ec);
  struct stat st;
  if (ec || hostFile.empty() || ::stat(file.c_str(), &st) != 0) {
    error = "cannot find the file " + hostFile;
    return -1;
  }
  // A Windows program reads a backslash as a folder separator, so such a name has no DOS
  // path: "DCIM\MOV001.ZMV" beside a folder DCIM would be taken as DCIM/MOV001.ZMV, another
  // movie, and its AVI written over that movie's.
  for (const fs::path& name : file) {
    if (name.string().find('\\') != std::string::npos) {
      error = "cannot open the file " + hostFile + ": the name \"" + name.string() +
              "\" holds a backslash, which a Windows program would read as a folder separator; rename it to "
              "convert or play the movie";
      return -1;
    }
  }
  shell::Template templ;
  if (!shell::RegistryCommand(kMovieExtension, verb, templ)) {
    error = "the registry has no command for the verb \"" + verb + "\" of " + kMovieExtension + " files";
    return -1;
  }
  std::string commandLine = shell::ExpandCommandTemplate(templ, plat::DosPath(file.string()), "");
  const std::string folder = plat::DosPath(file.parent_path().string());
  STARTUPINFOA si{};
  si.cb = 68;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                      folder.c_str(), &si, &pi)) {
    error = "cannot start " + commandLine + " (error " + std::to_string(GetLastError()) + ")";
    return -1;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(status);
}

}  // namespace plat::desktop
