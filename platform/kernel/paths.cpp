// DOS paths on the host. Drive letters are the symlinks <prefix>/dosdevices/<letter>: (c: to
// ../drive_c, z: to /, more added by tests and users); a DOS path becomes a host path by
// replacing its drive with the link's target, and a host path becomes a DOS path through the
// drive whose target is the longest prefix of it. "." and ".." are resolved on the text, as
// Windows does, never by following links.
//
// Existing components are found with the exact name first and otherwise by a
// case-insensitive match (the first in sorted order, so that the answer never depends on
// the order of a directory listing); components that do not exist are kept as written, so
// a new file gets the name its creator gave it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

#include "internal.h"
#include "kernel/kernel.h"

namespace plat {
namespace {

using kernel::EqualsNoCase;

bool IsSep(char c) { return c == '/' || c == '\\'; }

bool HasDrive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

// Splits on both separators and applies "." and ".." to the list; ".." never climbs above
// the start of the list.
// `dosNames`: the components are Windows names, whose trailing blanks and dots Windows drops
// ("party.zmv " and "party.zmv" are one file there); a name of nothing but those stays as it is.
void AppendComponents(std::vector<std::string>& parts, std::string_view text, bool dosNames = false) {
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = i;
    while (j < text.size() && !IsSep(text[j])) ++j;
    std::string_view c = text.substr(i, j - i);
    if (dosNames && c != "." && c != "..") {
      size_t end = c.find_last_not_of(" .");
      if (end != std::string_view::npos) c = c.substr(0, end + 1);
    }
    if (c.empty() || c == ".") {
    } else if (c == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.emplace_back(c);
    }
    i = j + 1;
  }
}

std::string JoinHost(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

std::string CurrentFolder() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
}

// A host path made absolute and lexical ("/a/./b/../c" -> "/a/c").
std::string NormalHost(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty() || path[0] != '/') AppendComponents(parts, CurrentFolder());
  AppendComponents(parts, path);
  return JoinHost(parts);
}

std::string DosDevices() { return PrefixDir() + "/dosdevices"; }

// The host folder a drive letter stands for, lexical; empty when the letter is not mapped.
std::string DriveTarget(char letter) {
  std::string link = DosDevices() + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(letter))) + ":";
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size() - 1);
  if (n < 0) {
    struct stat st;
    if (::stat(link.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return NormalHost(link);
    return {};
  }
  std::string target(buf.data(), static_cast<size_t>(n));
  if (target.empty()) return {};
  if (target[0] != '/') target = DosDevices() + "/" + target;
  return NormalHost(target);
}

struct Drive {
  char letter;
  std::string target;
};

std::vector<Drive> Drives() {
  std::vector<Drive> drives;
  DIR* d = ::opendir(DosDevices().c_str());
  if (!d) return drives;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() == 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
      std::string t = DriveTarget(name[0]);
      if (!t.empty()) drives.push_back({static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))), t});
    }
  }
  ::closedir(d);
  std::sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  return drives;
}

bool Exists(const std::string& hostPath) {
  struct stat st;
  return ::lstat(hostPath.c_str(), &st) == 0;
}

// The entry of `folder` that matches `name` without case: the first in byte order.
std::string MatchNoCase(const std::string& folder, const std::string& name) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return {};
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (EqualsNoCase(n, name) && (best.empty() || n < best)) best = n;
  }
  ::closedir(d);
  return best;
}

// Walks `parts` below the existing folder `root`, matching each existing component; with
// `exactLast` the last one is taken as written, never matched without case.
std::string Resolve(const std::string& root, const std::vector<std::string>& parts, bool exactLast) {
  std::string cur = root == "/" ? "" : root;
  bool existing = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (existing && exactLast && i + 1 == parts.size()) existing = false;
    if (existing) {
      std::string exact = cur + "/" + part;
      if (Exists(exact)) {
        cur = exact;
        continue;
      }
      std::string match = MatchNoCase(cur.empty() ? "/" : cur, part);
      if (!match.empty()) {
        cur += "/" + match;
        continue;
      }
      existing = false;
    }
    cur += "/" + part;
  }
  return cur.empty() ? "/" : cur;
}

// The drive letter of the current folder in DOS form ('Z' at worst).
char CurrentDrive() {
  std::string dos = DosPath(CurrentFolder());
  return HasDrive(dos) ? dos[0] : 'Z';
}

// HostPath and HostPathToWrite: `exactLast` keeps the last name as written.
std::string HostPathOf(std::string_view path, bool exactLast) {
  if (path.empty()) return {};
  // "\\server\share" and "\\?\" forms name nothing on this host.
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return {};

  std::string root;
  std::vector<std::string> parts;
  if (path[0] == '/') {
    std::string exact(path);
    if (Exists(exact)) return exact;
    // A host path whose folder is there as written names its file as written too: a
    // backslash in the last name is a character of it ("DCIM\MOV001.zau" beside DCIM/).
    const size_t slash = exact.find_last_of('/');
    const std::string name = exact.substr(slash + 1);
    struct stat folder;
    if (exactLast && name != "." && name != ".." && !name.empty() &&
        ::stat(slash == 0 ? "/" : exact.substr(0, slash).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode))
      return exact;
    root = "/";
    AppendComponents(parts, path);
  } else if (HasDrive(path) || path[0] == '\\') {
    char letter =
        path[0] == '\\' ? CurrentDrive() : static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    std::string_view rest = path[0] == '\\' ? path : path.substr(2);
    root = DriveTarget(letter);
    if (root.empty()) return {};
    // "C:name" is relative to the current folder when that lies on drive C, else to its root.
    if ((rest.empty() || !IsSep(rest[0])) && CurrentDrive() == letter) {
      std::string dos = DosPath(CurrentFolder());
      AppendComponents(parts, std::string_view(dos).substr(2));
    }
    AppendComponents(parts, rest, true);
  } else {
    root = "/";
    AppendComponents(parts, CurrentFolder());
    AppendComponents(parts, path);
  }
  return Resolve(root, parts, exactLast);
}

}  // namespace

std::string HostPath(std::string_view path) { return HostPathOf(path, false); }

std::string HostPathToWrite(std::string_view path) { return HostPathOf(path, true); }

std::string DosPath(std::string_view hostPath) {
  if (hostPath.empty()) return {};
  if (HasDrive(hostPath) || (hostPath[0] == '\\' && !(hostPath.size() >= 2 && hostPath[1] == '\\'))) {
    char letter =
        hostPath[0] == '\\' ? CurrentDrive() : static_cast<char>(std::toupper(static_cast<unsigned char>(hostPath[0])));
    std::vector<std::string> parts;
    AppendComponents(parts, hostPath[0] == '\\' ? hostPath : hostPath.substr(2));
    std::string out{letter, ':'};
    if (parts.empty()) return out + "\\";
    for (const auto& p : parts) out += "\\" + p;
    return out;
  }
  std::string host = NormalHost(hostPath);
  const std::vector<Drive> drives = Drives();
  const Drive* best = nullptr;
  for (const auto& d : drives) {
    const std::string& t = d.target;
    bool under =
        t == "/" || host == t || (host.size() > t.size() && host.compare(0, t.size(), t) == 0 && host[t.size()] == '/');
    if (under && (!best || t.size() > best->target.size())) best = &d;
  }
  std::string rest, letter = "Z";
  if (best) {
    letter = std::string(1, best->letter);
    rest = best->target == "/" ? host : host.substr(best->target.size());
  } else {
    rest = host;
  }
  std::string out = letter + ":";
  if (rest.empty() || rest == "/") return out + "\\";
  for (char c : rest) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace plat

namespace plat::kernel {

std::string ProgramPath() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

std::string ProgramFolder() {
  std::string p = ProgramPath();
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string SystemFolder() { return PrefixDir() + "/drive_c/windows/system32"; }

}  // namespace plat::kernel
