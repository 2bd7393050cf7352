// `reg`: inspects and edits the platform's registry from a shell, with the arguments and the
// output of its Windows namesake:
//
//   reg query KEY [/v NAME | /ve] [/s]
//   reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
//   reg export KEY FILE [/y]
//   reg import FILE
//
// KEY is a root (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKCR, HKCU, HKLM)
// and a path below it. Options start with '/' or '-' and take any case. Without /f (or /y),
// a change that overwrites or deletes something asks on standard input first; no answer is
// no. Messages go to standard output, errors to standard error; the exit status is 0 on
// success and 1 on failure. FILE may be a host path or a DOS path. Import applies the whole
// file in one transaction: a file with an error, or a write that fails, changes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "reg_text.h"
#include "regedit4.h"
#include "windows.h"

namespace {

using reg_tool::Lower;

struct Failure {
  std::string message;  // printed after "ERROR: "
};

// --- arguments --------------------------------------------------------------------------------

struct Args {
  std::vector<std::string> positional;
  std::set<std::string> flags;                // "/f", "/ve", ...
  std::map<std::string, std::string> values;  // "/v" -> name
  bool Has(const char* flag) const { return flags.count(flag) > 0; }
  const std::string* Value(const char* option) const {
    auto it = values.find(option);
    return it == values.end() ? nullptr : &it->second;
  }
};

[[noreturn]] void SyntaxError(const std::string& op, const std::string& why) {
  throw Failure{"Invalid syntax. " + why + "\nType \"REG " + op + " /?\" for usage."};
}

// Splits argv by the options one operation knows: `flags` stand alone, `valued` take the
// next argument.
Args ParseArgs(const std::string& op, const std::vector<std::string>& argv, std::set<std::string> flagNames,
               std::set<std::string> valued, size_t positionals) {
  Args args;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    std::string option = a.size() > 1 && (a[0] == '/' || a[0] == '-') ? "/" + Lower(a.substr(1)) : std::string();
    if (flagNames.count(option)) {
      if (!args.flags.insert(option).second) SyntaxError(op, a + " is given twice.");
    } else if (valued.count(option)) {
      if (i + 1 >= argv.size()) SyntaxError(op, a + " needs a value.");
      if (!args.values.emplace(option, argv[++i]).second) SyntaxError(op, a + " is given twice.");
    } else {  // host paths begin with '/' too, so anything else is an argument
      args.positional.push_back(a);
    }
  }
  if (args.positional.size() != positionals) {
    std::string got;
    for (const auto& p : args.positional) got += " \"" + p + "\"";
    SyntaxError(op, std::string(positionals == 1 ? "Give exactly one key" : "Give a key and a file name") +
                        (got.empty() ? "." : ", not" + got + "."));
  }
  return args;
}

// --- keys ---------------------------------------------------------------------------------------

struct KeyName {
  HKEY root = nullptr;
  std::string sub;      // the path below the root, without outer backslashes
  std::string display;  // the root's full name and the path as given
};

KeyName ParseKey(const std::string& op, const std::string& text) {
  size_t cut = text.find('\\');
  KeyName key;
  key.root = plat::RegRootFromName(text.substr(0, cut));
  if (!key.root) throw Failure{"Invalid key name.\nType \"REG " + op + " /?\" for usage."};
  if (cut != std::string::npos) key.sub = text.substr(cut + 1);
  while (!key.sub.empty() && key.sub.back() == '\\') key.sub.pop_back();
  while (!key.sub.empty() && key.sub.front() == '\\') key.sub.erase(0, 1);
  key.display = plat::RegRootName(key.root) + (key.sub.empty() ? std::string() : "\\" + key.sub);
  return key;
}

std::string ErrorText(LONG rc) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND: return "The system was unable to find the specified registry key or value.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_BADDB:
    case ERROR_REGISTRY_CORRUPT:
      return "The configuration registry database is corrupt (" + plat::PrefixDir() + "/registry.db).";
    default: return "The registry call failed with error " + std::to_string(rc) + ".";
  }
}

void Check(LONG rc) {
  if (rc != ERROR_SUCCESS) throw Failure{ErrorText(rc)};
}

// An open key, closed when it goes.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY h) : h_(h) {}
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  Key(Key&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Key& operator=(Key&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

Key OpenKey(HKEY parent, const std::string& sub, REGSAM access) {
  HKEY h = nullptr;
  Check(RegOpenKeyExA(parent, sub.c_str(), 0, access, &h));
  return Key(h);
}

struct Value {
  std::string name;
  DWORD type = 0;
  std::string data;
};

std::vector<Value> ListValues(HKEY key) {
  std::vector<Value> out;
  std::vector<char> name(16384);
  for (DWORD i = 0;; ++i) {
    DWORD n = static_cast<DWORD>(name.size()), type = 0, size = 0;
    LONG rc = RegEnumValueA(key, i, name.data(), &n, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    Check(rc);
    std::string data(size, '\0');
    n = static_cast<DWORD>(name.size());
    rc = RegEnumValueA(key, i, name.data(), &n, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    Check(rc);
    data.resize(size);
    out.push_back(Value{std::string(name.data(), n), type, std::move(data)});
  }
  return out;
}

std::vector<std::string> ListSubkeys(HKEY key) {
  std::vector<std::string> out;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD n = sizeof name;
    LONG rc = RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    Check(rc);
    out.emplace_back(name, n);
  }
  return out;
}

// The value's name in the case it was created with.
std::string StoredValueName(HKEY key, const std::string& name) {
  std::vector<char> buffer(16384);
  for (DWORD i = 0;; ++i) {
    DWORD n = static_cast<DWORD>(buffer.size());
    if (RegEnumValueA(key, i, buffer.data(), &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return name;
    std::string stored(buffer.data(), n);
    if (Lower(stored) == Lower(name)) return stored;
  }
}

std::optional<Value> QueryValue(HKEY key, const std::string& name) {
  DWORD type = 0, size = 0;
  LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
  Check(rc);
  std::string data(size, '\0');
  Check(RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size));
  data.resize(size);
  return Value{StoredValueName(key, name), type, std::move(data)};
}

// Yes only for an answer beginning with y; end of input is no.
bool Confirm(const std::string& question) {
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::cout << "\n";
    return false;
  }
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

constexpr const char* kDone = "The operation completed successfully.";
constexpr const char* kCanceled = "The operation was canceled by the user.";

// --- query --------------------------------------------------------------------------------------

std::string ValueLine(const Value& v) {
  return "    " + (v.name.empty() ? std::string("(Default)") : v.name) + "    " + reg_tool::TypeName(v.type) + "    " +
         reg_tool::DisplayData(v.type, v.data) + "\n";
}

// Every key below `key` (itself first), depth first in name order.
template <class Visit>
void Walk(HKEY key, const std::string& display, Visit&& visit) {
  visit(key, display);
  for (const auto& sub : ListSubkeys(key)) {
    Key child = OpenKey(key, sub, KEY_READ);
    Walk(child.get(), display + "\\" + sub, visit);
  }
}

int Query(const std::vector<std::string>& argv) {
  Args args = ParseArgs("QUERY", argv, {"/ve", "/s"}, {"/v"}, 1);
  if (args.Value("/v") && args.Has("/ve")) SyntaxError("QUERY", "Give /v or /ve, not both.");
  KeyName name = ParseKey("QUERY", args.positional[0]);
  Key key = OpenKey(name.root, name.sub, KEY_READ);
  bool oneValue = args.Value("/v") || args.Has("/ve");
  std::string valueName = args.Value("/v") ? *args.Value("/v") : std::string();
  std::string out;

  if (oneValue && args.Has("/s")) {
    // A search: every key below that holds the value.
    size_t matches = 0;
    Walk(key.get(), name.display, [&](HKEY k, const std::string& display) {
      if (auto v = QueryValue(k, valueName)) {
        out += "\n" + display + "\n" + ValueLine(*v);
        ++matches;
      }
    });
    if (matches == 0) throw Failure{ErrorText(ERROR_FILE_NOT_FOUND)};
    std::cout << out << "\nEnd of search: " << matches << " match(es) found.\n";
    return 0;
  }
  if (oneValue) {
    auto v = QueryValue(key.get(), valueName);
    if (!v && !valueName.empty()) throw Failure{ErrorText(ERROR_FILE_NOT_FOUND)};
    std::cout << "\n"
              << name.display << "\n"
              << (v ? ValueLine(*v) : "    (Default)    REG_SZ    (value not set)\n") << "\n";
    return 0;
  }
  if (args.Has("/s")) {
    out += "\n";
    Walk(key.get(), name.display, [&](HKEY k, const std::string& display) {
      out += display + "\n";
      for (const auto& v : ListValues(k)) out += ValueLine(v);
      out += "\n";
    });
    std::cout << out;
    return 0;
  }
  out += "\n" + name.display + "\n";
  for (const auto& v : ListValues(key.get())) out += ValueLine(v);
  out += "\n";
  for (const auto& sub : ListSubkeys(key.get())) out += name.display + "\\" + sub + "\n";
  std::cout << out;
  return 0;
}

// --- add ----------------------------------------------------------------------------------------

int Add(const std::vector<std::string>& argv) {
  Args args = ParseArgs("ADD", argv, {"/ve", "/f"}, {"/v", "/t", "/d", "/s"}, 1);
  if (args.Value("/v") && args.Has("/ve")) SyntaxError("ADD", "Give /v or /ve, not both.");
  KeyName name = ParseKey("ADD", args.positional[0]);
  bool setValue = args.Value("/v") || args.Has("/ve");
  DWORD type = REG_SZ;
  if (const std::string* t = args.Value("/t")) {
    auto parsed = reg_tool::TypeFromName(*t);
    if (!parsed) SyntaxError("ADD", "\"" + *t + "\" is not a type reg can add.");
    type = *parsed;
  }
  if (!setValue && (args.Value("/t") || args.Value("/d") || args.Value("/s")))
    SyntaxError("ADD", "/t, /d and /s need a value named with /v or /ve.");
  if (args.Value("/s") && type != REG_MULTI_SZ) SyntaxError("ADD", "/s is only for REG_MULTI_SZ.");
  std::string error;
  auto data = reg_tool::DataFromText(type, args.Value("/d") ? *args.Value("/d") : std::string(),
                                     args.Value("/s") ? *args.Value("/s") : std::string("\\0"), error);
  if (!data) SyntaxError("ADD", "In /d: " + error + ".");

  HKEY h = nullptr;
  Check(RegCreateKeyExA(name.root, name.sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
  Key key(h);
  if (setValue) {
    std::string valueName = args.Value("/v") ? *args.Value("/v") : std::string();
    if (!args.Has("/f") && QueryValue(key.get(), valueName) &&
        !Confirm("Value " + (valueName.empty() ? std::string("(Default)") : valueName) + " exists, overwrite")) {
      std::cout << kCanceled << "\n";
      return 1;
    }
    Check(RegSetValueExA(key.get(), valueName.c_str(), 0, type, reinterpret_cast<const BYTE*>(data->data()),
                         static_cast<DWORD>(data->size())));
  }
  std::cout << kDone << "\n";
  return 0;
}

// --- delete -------------------------------------------------------------------------------------

int Delete(const std::vector<std::string>& argv) {
  Args args = ParseArgs("DELETE", argv, {"/ve", "/va", "/f"}, {"/v"}, 1);
  int chosen = (args.Value("/v") ? 1 : 0) + (args.Has("/ve") ? 1 : 0) + (args.Has("/va") ? 1 : 0);
  if (chosen > 1) SyntaxError("DELETE", "Give one of /v, /ve and /va.");
  KeyName name = ParseKey("DELETE", args.positional[0]);
  bool force = args.Has("/f");
  Key key = OpenKey(name.root, name.sub, KEY_ALL_ACCESS);

  if (chosen == 0) {
    if (name.sub.empty()) throw Failure{"Invalid key name: a root cannot be deleted."};
    if (!force && !Confirm("Permanently delete the registry key " + name.display)) {
      std::cout << kCanceled << "\n";
      return 1;
    }
    Check(RegDeleteTreeA(name.root, name.sub.c_str()));
  } else if (args.Has("/va")) {
    if (!force && !Confirm("Delete all values under the registry key " + name.display)) {
      std::cout << kCanceled << "\n";
      return 1;
    }
    Check(plat::RegistryTransaction([&] {
      for (const auto& v : ListValues(key.get())) {
        LONG rc = RegDeleteValueA(key.get(), v.name.c_str());
        if (rc != ERROR_SUCCESS) return rc;
      }
      return ERROR_SUCCESS;
    }));
  } else {
    std::string valueName = args.Value("/v") ? *args.Value("/v") : std::string();
    if (!QueryValue(key.get(), valueName)) throw Failure{ErrorText(ERROR_FILE_NOT_FOUND)};
    if (!force && !Confirm("Delete the registry value " + (valueName.empty() ? std::string("(Default)") : valueName))) {
      std::cout << kCanceled << "\n";
      return 1;
    }
    Check(RegDeleteValueA(key.get(), valueName.c_str()));
  }
  std::cout << kDone << "\n";
  return 0;
}

// --- export and import -------------------------------------------------------------------------

// The largest .reg file imported: far past any real one, small enough to read whole.
constexpr size_t kMaxRegFileBytes = size_t{16} << 20;

// `toWrite`: the file is written, so its last name is taken as given (never another file's
// whose name differs in letter case).
std::string HostFile(const std::string& file, bool toWrite = false) {
  std::string host = toWrite ? plat::HostPathToWrite(file) : plat::HostPath(file);
  if (host.empty()) throw Failure{"Cannot reach the file " + file + ": its drive is not mapped."};
  return host;
}

// The path below the root with every level in the case it was created with.
std::string StoredPath(HKEY root, const std::string& sub) {
  std::string path, rest = sub;
  Key parent;
  HKEY current = root;
  while (!rest.empty()) {
    size_t cut = rest.find('\\');
    std::string part = rest.substr(0, cut);
    rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    if (part.empty()) continue;
    std::string stored = part;
    for (const auto& name : ListSubkeys(current))
      if (Lower(name) == Lower(part)) stored = name;
    path += (path.empty() ? "" : "\\") + stored;
    parent = OpenKey(current, part, KEY_READ);
    current = parent.get();
  }
  return path;
}

void Collect(HKEY key, const std::string& path, std::vector<reg_tool::RegFileKey>& out) {
  reg_tool::RegFileKey section;
  section.path = path;
  for (auto& v : ListValues(key)) section.values.push_back(reg_tool::RegFileValue{v.name, false, v.type, v.data});
  out.push_back(std::move(section));
  for (const auto& sub : ListSubkeys(key)) {
    Key child = OpenKey(key, sub, KEY_READ);
    Collect(child.get(), path + "\\" + sub, out);
  }
}

// Writes beside the file and renames over it, so a failure never leaves half a file. A
// character device (/dev/null) is written in place, as any program writes to it; a folder,
// fifo or socket is refused at once: a rename would put a file in its place, and writing to
// a fifo waits for a reader.
void WriteWhole(const std::string& host, const std::string& text) {
  struct stat st;
  const bool exists = stat(host.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))
    throw Failure{"Cannot write " + host + ": it is not a file."};
  int fd;
  std::string tmp;
  if (exists && S_ISCHR(st.st_mode)) {
    fd = plat::OpenHostFile(host, O_WRONLY);
  } else if (!plat::MayReplaceHostFile(host)) {
    throw Failure{"Cannot write " + host + ": it is not a file."};
  } else {
    plat::TemporaryFile temporary = plat::CreateTemporaryBeside(host);
    fd = temporary.fd;
    tmp = temporary.path;
    if (fd < 0) throw Failure{"Cannot create a file beside " + host + ": " + std::strerror(errno) + "."};
    plat::TakeModeAndOwner(fd, host);  // a file replaced keeps its permissions and owner
  }
  if (fd < 0) throw Failure{"Cannot write " + host + ": " + std::strerror(errno) + "."};
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size() && (tmp.empty() || fsync(fd) == 0);
  int savedErrno = errno;
  ok = close(fd) == 0 && ok;
  if (ok && !tmp.empty()) {
    // Checked again just before: the name may have become something else meanwhile.
    if (!plat::MayReplaceHostFile(host)) {
      ok = false;
      savedErrno = EEXIST;
    } else if (rename(tmp.c_str(), host.c_str()) != 0) {
      ok = false;
      savedErrno = errno;
    } else {
      plat::SyncFolderOf(host);  // the new name is on the disk too, not only the data
    }
  }
  if (!ok) {
    if (!tmp.empty()) unlink(tmp.c_str());
    throw Failure{"Cannot write " + host + ": " + std::strerror(savedErrno) + "."};
  }
}

int Export(const std::vector<std::string>& argv) {
  Args args = ParseArgs("EXPORT", argv, {"/y"}, {}, 2);
  KeyName name = ParseKey("EXPORT", args.positional[0]);
  std::string host = HostFile(args.positional[1], true);
  std::vector<reg_tool::RegFileKey> keys;
  // One transaction: the file shows the tree at one moment.
  Check(plat::RegistryTransaction([&] {
    Key key = OpenKey(name.root, name.sub, KEY_READ);
    std::string stored = StoredPath(name.root, name.sub);
    Collect(key.get(), plat::RegRootName(name.root) + (stored.empty() ? std::string() : "\\" + stored), keys);
    return ERROR_SUCCESS;
  }));
  if (!args.Has("/y") && access(host.c_str(), F_OK) == 0 &&
      !Confirm("File " + args.positional[1] + " already exists. Overwrite")) {
    std::cout << kCanceled << "\n";
    return 1;
  }
  WriteWhole(host, reg_tool::WriteRegedit4(keys));
  std::cout << kDone << "\n";
  return 0;
}

int Import(const std::vector<std::string>& argv) {
  Args args = ParseArgs("IMPORT", argv, {}, {}, 1);
  const std::string& file = args.positional[0];
  std::string text;
  if (!plat::ReadHostFile(HostFile(file), kMaxRegFileBytes, text)) {
    const DWORD error = GetLastError();
    if (error == static_cast<DWORD>(ERROR_FILE_TOO_LARGE))
      throw Failure{"Error reading the file " + file + ": it is larger than " + std::to_string(kMaxRegFileBytes >> 20) +
                    " MiB."};
    if (error == static_cast<DWORD>(ERROR_READ_FAULT)) throw Failure{"Error reading the file " + file + "."};
    throw Failure{"Error opening the file " + file + ". There may be a disk or file system error."};
  }

  std::vector<reg_tool::RegFileKey> keys;
  reg_tool::ParseError error;
  if (!reg_tool::ParseRegedit4(text, keys, error))
    throw Failure{file + ", line " + std::to_string(error.line) + ": " + error.message + ". Nothing was imported."};
  std::vector<KeyName> names;
  for (const auto& k : keys) {
    size_t cut = k.path.find('\\');
    if (!plat::RegRootFromName(k.path.substr(0, cut)))
      throw Failure{file + ", line " + std::to_string(k.line) + ": \"" + k.path.substr(0, cut) +
                    "\" is not a registry root. Nothing was imported."};
    names.push_back(ParseKey("IMPORT", k.path));
  }

  LONG rc = plat::RegistryTransaction([&] {
    for (size_t i = 0; i < keys.size(); ++i) {
      const KeyName& n = names[i];
      if (keys[i].remove) {
        LONG r = n.sub.empty() ? ERROR_ACCESS_DENIED : RegDeleteTreeA(n.root, n.sub.c_str());
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return r;
        continue;
      }
      HKEY h = nullptr;
      LONG r = RegCreateKeyExA(n.root, n.sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
      if (r != ERROR_SUCCESS) return r;
      Key key(h);
      for (const auto& v : keys[i].values) {
        r = v.remove ? RegDeleteValueA(h, v.name.c_str())
                     : RegSetValueExA(h, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                                      static_cast<DWORD>(v.data.size()));
        if (r != ERROR_SUCCESS && !(v.remove && r == ERROR_FILE_NOT_FOUND)) return r;
      }
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) throw Failure{ErrorText(rc) + " Nothing was imported."};
  std::cout << kDone << "\n";
  return 0;
}

void Usage() {
  std::cout << "REG operation [parameters]\n\n"
               "  REG QUERY KEY [/v NAME | /ve] [/s]\n"
               "  REG ADD KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
               "  REG DELETE KEY [/v NAME | /ve | /va] [/f]\n"
               "  REG EXPORT KEY FILE [/y]\n"
               "  REG IMPORT FILE\n\n"
               "KEY is ROOT\\path, ROOT one of HKEY_CLASSES_ROOT (HKCR), HKEY_CURRENT_USER (HKCU),\n"
               "HKEY_LOCAL_MACHINE (HKLM). TYPE is REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ,\n"
               "REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE. The exit status is 0 on success, 1 on failure.\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.empty()) throw Failure{"Invalid syntax.\nType \"REG /?\" for usage."};
    std::string op = Lower(args[0]);
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (op == "/?" || op == "-?" || (rest.size() == 1 && rest[0] == "/?")) {
      Usage();
      return 0;
    }
    if (op == "query") return Query(rest);
    if (op == "add") return Add(rest);
    if (op == "delete") return Delete(rest);
    if (op == "export") return Export(rest);
    if (op == "import") return Import(rest);
    throw Failure{"Invalid syntax: unknown operation \"" + args[0] + "\".\nType \"REG /?\" for usage."};
  } catch (const Failure& f) {
    std::cout << std::flush;
    std::cerr << "ERROR: " << f.message << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "ERROR: " << e.what() << "\n";
    return 1;
  }
}
