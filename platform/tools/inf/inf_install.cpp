// The INF engine in two passes: Planner turns the install section into a plan of file and
// registry operations, checking everything on the way; Apply carries the plan out.
#include "inf_install.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "inf_file.h"
#include "windows.h"

namespace inf {
namespace {

// --- numbers and flags ----------------------------------------------------------------------

// "123" or "0x1F" (any case); nothing else.
std::optional<uint64_t> ParseNumber(std::string_view s) {
  // The prefix counts only with a digit after it: "0x" alone stays in base 10 and fails on the
  // 'x'.
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Sixteen digits are the most a uint64_t surely holds in base 16, and sixteen decimal digits fit
  // as well, so the multiplication below cannot overflow. Leading zeros count towards the limit.
  if (s.empty() || s.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * base + d;
  }
  return v;
}

// Takes the numbers ParseNumber takes, up to 0xFFFFFFFF, with an optional '-' in front that gives
// the two's complement: "-1" becomes 0xFFFFFFFF and "-0x10" becomes 0xFFFFFFF0. A lone '-' leaves
// an empty text, which ParseNumber refuses.
std::optional<DWORD> ParseDword(std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  auto v = ParseNumber(s);
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return negative ? static_cast<DWORD>(0u - static_cast<DWORD>(*v)) : static_cast<DWORD>(*v);
}

std::string Hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
  return buf;
}

// Registry value flags of AddReg and DelReg lines.
constexpr DWORD kRegBinValueType = 0x1;
constexpr DWORD kRegNoClobber = 0x2;
constexpr DWORD kRegDelVal = 0x4;
constexpr DWORD kRegAppend = 0x8;
constexpr DWORD kRegKeyOnly = 0x10;
constexpr DWORD kRegOverwriteOnly = 0x20;
constexpr DWORD kReg64BitKey = 0x1000;
constexpr DWORD kRegKeyOnlyCommon = 0x2000;
constexpr DWORD kReg32BitKey = 0x4000;
// The value type is spread over the high 16 bits and bit 0, so the two must be masked out
// together. Flags 0x10003, for instance, split into type 0x10001 (a DWORD) and kRegNoClobber.
constexpr DWORD kRegTypeMask = 0xFFFF0000u | kRegBinValueType;
constexpr DWORD kRegTypeSz = 0x0;
constexpr DWORD kRegTypeMultiSz = 0x10000;
constexpr DWORD kRegTypeExpandSz = 0x20000;
constexpr DWORD kRegTypeBinary = 0x1;
constexpr DWORD kRegTypeDword = 0x10001;
constexpr DWORD kRegTypeNone = 0x20001;
// Works out as 0x18002. RegLine compares the whole flags word with it and does not test single
// bits, since two of its bits mean a type and "no clobber" in AddReg.
constexpr DWORD kDelRegMultiSzDelString = kRegTypeMultiSz | 0x8000 | kRegNoClobber;

// File flags of CopyFiles lines that have a meaning here; the rest of the documented ones
// (version checks, prompts, files in use) are accepted and change nothing on this platform.
constexpr DWORD kCopyNoOverwrite = 0x10;
constexpr DWORD kCopyReplaceOnly = 0x400;
// The mask is 0x7C7F; a CopyFiles line with a bit outside it, such as 0x80, is refused while
// planning.
constexpr DWORD kCopyKnown = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000;

// --- paths --------------------------------------------------------------------------------

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

// Names in file lists must pass this before they are joined to a folder: without separators and
// not "." or "..", they name an entry of that folder and not one above or below it.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/") == std::string::npos && name != "." && name != "..";
}

std::string TrimSlashes(std::string s) {
  while (!s.empty() && (s.front() == '\\' || s.front() == '/')) s.erase(0, 1);
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

// False for a folder as well as for a missing path, so callers treat both as "no such file".
bool IsFile(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder part of a path, or the current directory when the path has no separator. "C:\x\a.inf"
// gives "C:\x", "C:\a.inf" gives "C:", and "\a.inf" keeps its one backslash, because an empty
// folder would make Join return a relative name.
std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos) return path.substr(0, cut == 0 ? 1 : cut);
  char cwd[MAX_PATH];
  // When the buffer is too small the call returns the size it needs, so a result of sizeof cwd or
  // more means that cwd was not filled; "." then stands in.
  DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
  return n > 0 && n < sizeof cwd ? std::string(cwd) : std::string(".");
}

// The folders of the directory identifiers, in DOS form without a trailing backslash (a
// drive root is "C:", so that joining gives "C:\name").
std::optional<std::string> DirIdFolder(long id, const std::string& sourceFolder) {
  // Both system folders are fetched before the identifier is looked at, so a failure here makes
  // each identifier unknown, the source folder's included.
  char buf[MAX_PATH];
  UINT n = GetWindowsDirectoryA(buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return std::nullopt;
  std::string windows = TrimSlashes(buf);
  n = GetSystemDirectoryA(buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return std::nullopt;
  std::string system = TrimSlashes(buf);
  std::string root = windows.substr(0, windows.find('\\'));  // "C:"
  switch (id) {
    case 1: return sourceFolder;  // where the INF file was installed from
    case 10: return windows;
    case 11: return system;
    case 12: return system + "\\drivers";
    case 17: return windows + "\\inf";
    case 18: return windows + "\\help";
    case 20: return windows + "\\fonts";
    case 21: return system + "\\viewers";
    case 23: return system + "\\spool\\drivers\\color";
    case 24: return root;     // root of the system drive
    case 25: return windows;  // shared folder
    case 30: return root;     // root of the boot drive
    case 50: return windows + "\\system";
    case 51: return system + "\\spool";
    case 52: return system + "\\spool\\drivers";
    case 54: return root;  // where the boot loader lies
    case 55: return system + "\\spool\\prtprocs";
    case 16422: return root + "\\Program Files";
    case 16427: return root + "\\Program Files\\Common Files";
    default: return std::nullopt;
  }
}

// --- the plan -----------------------------------------------------------------------------

struct FileOp {
  enum class Kind { Delete, Rename, Copy } kind;
  int line;
  std::string source;  // Copy: the file to copy; Rename: the old name's path
  std::string target;  // the path written, renamed to or deleted
  DWORD flags = 0;
};

// One planned registry operation, with the value already encoded. SetValue writes `data` as it
// stands; AppendStrings and RemoveString use `strings`, because their result depends on what the
// registry holds when they run.
struct RegOp {
  enum class Kind { SetValue, CreateKey, DeleteValue, DeleteKey, AppendStrings, RemoveString } kind;
  int line;
  HKEY root;
  std::string keyText;  // "HKCR\.zau", for messages
  std::string subkey;
  // An empty name and no name both reach the default value in ApplyReg, but they differ while
  // planning: a DelReg line without a name deletes the key, one with "" deletes the default value.
  std::optional<std::string> name;  // none: the key's default value
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
  std::vector<std::string> strings;  // AppendStrings, RemoveString
  DWORD flags = 0;
};

// The operations stand in the order the INF gives them, with the file kinds mixed; Apply does the
// sorting by kind. `adds` can also hold DeleteValue operations, from AddReg lines with kRegDelVal.
struct Plan {
  std::vector<FileOp> files;
  std::vector<RegOp> deletes, adds;
};

// Checks the INF and fills a Plan without changing the machine. It keeps a reference to the
// InfFile, which must outlive it. The resolver in dirs_ captures `this`, so a Planner must stay
// where it was built: a copy's resolver would still read the source_ of the first object.
class Planner {
 public:
  Planner(const InfFile& inf, std::string sourceFolder) : inf_(inf), source_(std::move(sourceFolder)) {
    dirs_ = [this](long id) { return DirIdFolder(id, source_); };
  }

  // On an error the plan may already hold the operations of earlier lines, so it must be applied
  // only when this returns nothing.
  std::optional<InfError> Build(const std::string& sectionName, Plan& plan);

 private:
  // Expands a field with this planner's directory resolver; the line number goes into the error if
  // that fails.
  InfResult<std::string> X(const InfField& f, int line) const { return inf_.Expand(f, line, dirs_); }
  std::optional<InfError> CheckVersion() const;
  InfResult<const InfSection*> Named(const InfField& f, int line, const char* directive) const;
  InfResult<std::string> DestinationOf(const std::string& section, int line) const;
  InfResult<std::string> SourceOf(const std::string& name, int line) const;
  std::optional<InfError> AddCopy(const std::string& name, const std::string& sourceName, DWORD flags,
                                  const std::string& folder, int line, Plan& plan);
  std::optional<InfError> FileSection(const char* directive, const InfSection& s, Plan& plan);
  std::optional<InfError> RegSection(bool add, const InfSection& s, Plan& plan);
  std::optional<InfError> RegLine(bool add, const InfLine& l, Plan& plan);

  const InfFile& inf_;
  std::string source_;
  DirIdResolver dirs_;
};

// Evaluates `expr` once, returns its error from the enclosing function, or else makes `var` a
// reference to the value inside `var_r`. It expands to several statements that declare names, so
// it needs a block around it and cannot be the body of an if without braces. The function's return
// type must be constructible from an InfError.
#define INF_TRY(var, expr)                   \
  auto var##_r = (expr);                     \
  if (!var##_r.ok()) return var##_r.error(); \
  auto& var = var##_r.value()

std::optional<InfError> Planner::CheckVersion() const {
  const InfSection* v = inf_.Find("Version");
  if (!v) return InfError{0, "the file has no [Version] section"};
  // The first Signature line decides; a second one is not looked at. The comparison is in lower
  // case, so any capitals will do.
  for (const InfLine& l : v->lines) {
    if (!l.key || Lower(l.key->text) != "signature") continue;
    INF_TRY(sig, X(l.fields[0], l.number));
    std::string s = Lower(sig);
    if (s == "$windows nt$" || s == "$chicago$" || s == "$windows 95$") return std::nullopt;
    return InfError{l.number, "the signature \"" + sig + "\" is neither $Windows NT$ nor $Chicago$"};
  }
  return InfError{v->headerLine, "[Version] has no Signature"};
}

// Resolves a section named in a directive. The pointer leads into inf_ and lives as long as that
// does.
InfResult<const InfSection*> Planner::Named(const InfField& f, int line, const char* directive) const {
  INF_TRY(name, X(f, line));
  const InfSection* s = inf_.Find(name);
  if (!s) return InfError{line, "the section [" + name + "] named by " + directive + " does not exist"};
  return s;
}

// Picks the target folder of a file section from [DestinationDirs]. An entry for the section
// itself wins wherever it stands, then the first DefaultDestDir, then the system directory. An
// empty `section`, as used for "@file" copies, skips the search for an own entry. With
// "DefaultDestDir = 11" and "My.Files = 10,foo", My.Files goes to foo under the Windows folder and
// other sections go to the system directory.
InfResult<std::string> Planner::DestinationOf(const std::string& section, int useLine) const {
  const InfSection* dd = inf_.Find("DestinationDirs");
  const InfLine* chosen = nullptr;
  if (dd) {
    for (const InfLine& l : dd->lines) {
      if (!l.key) return InfError{l.number, "a line in [DestinationDirs] has no section name before '='"};
      INF_TRY(key, X(*l.key, l.number));
      std::string k = Lower(key);
      if (!section.empty() && k == Lower(section)) {
        chosen = &l;
        break;
      }
      // The default is only remembered and the loop goes on, since the section's own entry may
      // still follow and must replace it.
      if (k == "defaultdestdir" && !chosen) chosen = &l;
    }
  }
  if (!chosen) {
    auto system = dirs_(11);
    if (!system) return InfError{useLine, "the system directory is not known"};
    return *system;
  }
  const InfLine& l = *chosen;
  INF_TRY(idText, X(l.fields[0], l.number));
  std::string sub;
  if (l.fields.size() > 1) {
    INF_TRY(s, X(l.fields[1], l.number));
    sub = s;
  }
  auto id = ParseDword(idText);
  if (!id) return InfError{l.number, "\"" + idText + "\" is not a directory identifier"};
  // "-1" parses to 0xFFFFFFFF, which is -1 as a LONG; 65535 is the same value in 16 bits. Both
  // mean that the second field is the whole path, so it must start with a drive such as "C:" or
  // with a separator, and it is returned untrimmed.
  if (static_cast<LONG>(*id) == -1 || *id == 65535) {
    if (sub.size() < 2 || (sub[1] != ':' && sub[0] != '\\' && sub[0] != '/'))
      return InfError{l.number, "directory identifier -1 needs an absolute path after it"};
    return sub;
  }
  auto folder = dirs_(static_cast<LONG>(*id));
  if (!folder) return InfError{l.number, idText + " is not a known directory identifier"};
  // The subfolder is relative to the identifier's folder even when written with a leading
  // backslash: "10,\foo\" gives "C:\windows\foo" if Windows lies in C:\windows.
  sub = TrimSlashes(sub);
  return sub.empty() ? *folder : Join(*folder, sub);
}

// Finds the file to copy. A file not listed in [SourceDisksFiles] is looked for directly in the
// source folder; a listed one gets its disk's path and then its own subfolder appended. With
// "a.dll = 1,sub" and "1 = Disk,,,\x86", the path is the source folder followed by \x86\sub\a.dll.
InfResult<std::string> Planner::SourceOf(const std::string& name, int useLine) const {
  std::string folder = source_;
  if (const InfSection* files = inf_.Find("SourceDisksFiles")) {
    for (const InfLine& l : files->lines) {
      if (!l.key) return InfError{l.number, "a line in [SourceDisksFiles] has no file name before '='"};
      INF_TRY(key, X(*l.key, l.number));
      // The first line for the file is used, as the loop ends at the break below.
      if (Lower(key) != Lower(name)) continue;
      INF_TRY(disk, X(l.fields[0], l.number));
      const InfSection* disks = inf_.Find("SourceDisksNames");
      const InfLine* diskLine = nullptr;
      if (disks) {
        for (const InfLine& d : disks->lines) {
          if (!d.key) return InfError{d.number, "a line in [SourceDisksNames] has no disk number before '='"};
          INF_TRY(dk, X(*d.key, d.number));
          // There is no break here, so when a disk is listed twice the last line counts.
          if (Lower(dk) == Lower(disk)) diskLine = &d;
        }
      }
      if (!diskLine) return InfError{l.number, "disk " + disk + " of " + name + " is not in [SourceDisksNames]"};
      if (diskLine->fields.size() > 3) {
        INF_TRY(p, X(diskLine->fields[3], diskLine->number));
        if (!TrimSlashes(p).empty()) folder = Join(folder, TrimSlashes(p));
      }
      if (l.fields.size() > 1) {
        INF_TRY(sub, X(l.fields[1], l.number));
        if (!TrimSlashes(sub).empty()) folder = Join(folder, TrimSlashes(sub));
      }
      break;
    }
  }
  std::string path = Join(folder, name);
  // The source must exist while planning, before any deletion or rename has run. A missing file
  // therefore stops the installation before it changes anything, but a file that a RenFiles line
  // would first create is not found.
  if (!IsFile(path)) return InfError{useLine, "the file " + name + " to copy is not in " + folder};
  return path;
}

// `name` is the name in the target folder and `sourceName` the one in the source folder; they
// differ when a CopyFiles line gives both.
std::optional<InfError> Planner::AddCopy(const std::string& name, const std::string& sourceName, DWORD flags,
                                         const std::string& folder, int line, Plan& plan) {
  if (!IsPlainName(name)) return InfError{line, "\"" + name + "\" is not a file name"};
  if (!IsPlainName(sourceName)) return InfError{line, "\"" + sourceName + "\" is not a file name"};
  INF_TRY(source, SourceOf(sourceName, line));
  plan.files.push_back(FileOp{FileOp::Kind::Copy, line, source, Join(folder, name), flags});
  return std::nullopt;
}

std::optional<InfError> Planner::FileSection(const char* directive, const InfSection& s, Plan& plan) {
  std::string d = Lower(directive);
  // One folder serves the whole section, so it is worked out once; a problem with it is reported
  // at the section's header, even if the section has no lines.
  INF_TRY(folder, DestinationOf(s.name, s.headerLine));
  for (const InfLine& l : s.lines) {
    if (l.key) return InfError{l.number, "a line of the file list [" + s.name + "] holds '='"};
    std::vector<std::string> f;
    for (const InfField& field : l.fields) {
      INF_TRY(t, X(field, l.number));
      f.push_back(t);
    }
    // Missing and empty fields look the same from here on, so "a.dll" and "a.dll,,," are treated
    // alike.
    auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
    if (d == "renfiles") {
      if (field(0).empty() || field(1).empty())
        return InfError{l.number, "a RenFiles line needs the new name and the old name"};
      if (!IsPlainName(field(0)) || !IsPlainName(field(1)))
        return InfError{l.number, "a RenFiles line names something that is not a file name"};
      // The line gives the new name first and the old one second, hence the swapped order: field 1
      // is the source and field 0 the target. Both lie in the section's folder.
      plan.files.push_back(FileOp{FileOp::Kind::Rename, l.number, Join(folder, field(1)), Join(folder, field(0)), 0});
      continue;
    }
    DWORD flags = 0;
    if (!field(3).empty()) {
      auto v = ParseDword(field(3));
      if (!v) return InfError{l.number, "the flags \"" + field(3) + "\" are not a number"};
      // Only copy flags are checked against a known set; for DelFiles it is enough that the field
      // is a number.
      if (d == "copyfiles" && (*v & ~kCopyKnown))
        return InfError{l.number, "the copy flags " + Hex(*v) + " are not known"};
      flags = *v;
    }
    if (d == "delfiles") {
      if (!IsPlainName(field(0))) return InfError{l.number, "\"" + field(0) + "\" is not a file name"};
      plan.files.push_back(FileOp{FileOp::Kind::Delete, l.number, "", Join(folder, field(0)), flags});
    } else if (auto err = AddCopy(field(0), field(1).empty() ? field(0) : field(1), flags, folder, l.number, plan)) {
      return err;
    }
  }
  return std::nullopt;
}

std::optional<InfError> Planner::RegSection(bool add, const InfSection& s, Plan& plan) {
  for (const InfLine& l : s.lines)
    if (auto err = RegLine(add, l, plan)) return err;
  return std::nullopt;
}

// Turns one line "root, subkey, name, flags, value..." into a RegOp and puts it into the plan's
// deletes or adds. All fields are expanded and the value is encoded here, so a bad number or flag
// shows up before anything is written.
std::optional<InfError> Planner::RegLine(bool add, const InfLine& l, Plan& plan) {
  if (l.key) return InfError{l.number, "a registry line holds '=' outside quotes"};
  if (l.fields.size() < 2)
    return InfError{l.number, "the line is cut short: a registry line needs at least a root and a subkey"};
  RegOp op{};
  op.line = l.number;
  INF_TRY(rootText, X(l.fields[0], l.number));
  std::string r = Lower(rootText);
  if (r == "hkcr" || r == "hkey_classes_root") {
    op.root = HKEY_CLASSES_ROOT;
    op.keyText = "HKCR";
  } else if (r == "hkcu" || r == "hkey_current_user") {
    op.root = HKEY_CURRENT_USER;
    op.keyText = "HKCU";
  } else if (r == "hklm" || r == "hkey_local_machine") {
    op.root = HKEY_LOCAL_MACHINE;
    op.keyText = "HKLM";
  } else if (r == "hku" || r == "hkr") {
    return InfError{l.number, "the registry root " + rootText + " is not available to this installation"};
  } else {
    return InfError{l.number, "\"" + rootText + "\" is not a registry root (HKCR, HKCU or HKLM)"};
  }
  INF_TRY(subkey, X(l.fields[1], l.number));
  op.subkey = TrimSlashes(subkey);
  if (!op.subkey.empty()) op.keyText += "\\" + op.subkey;
  // present() is true for a quoted empty field. So `HKCR,.zau,""` names the default value, while
  // `HKCR,.zau` names none and concerns the key itself.
  bool named = l.fields.size() > 2 && l.fields[2].present();
  if (named) {
    INF_TRY(name, X(l.fields[2], l.number));
    op.name = name;
  }
  DWORD flags = 0;
  if (l.fields.size() > 3 && l.fields[3].present()) {
    INF_TRY(ft, X(l.fields[3], l.number));
    auto v = ParseDword(ft);
    if (!v) return InfError{l.number, "the flags \"" + ft + "\" are not a number"};
    flags = *v;
  }
  op.flags = flags;
  std::vector<std::string> values;
  bool anyValue = false;
  // Fields from the fifth on are the value. They are all collected, the absent ones as empty
  // strings; anyValue records whether at least one was really written.
  for (size_t i = 4; i < l.fields.size(); ++i) {
    INF_TRY(v, X(l.fields[i], l.number));
    anyValue = anyValue || l.fields[i].present();
    values.push_back(v);
  }

  if (!add) {
    DWORD known = kRegKeyOnlyCommon | kReg64BitKey | kReg32BitKey;
    // This must come before the check for unknown flags, because its bits are not in `known` and
    // would be refused there. Only the first value field is used as the string to remove.
    if (flags == kDelRegMultiSzDelString) {
      if (!op.name || values.empty() || values[0].empty())
        return InfError{l.number, "removing a string from a multi-string value needs the value's name and the string"};
      op.kind = RegOp::Kind::RemoveString;
      op.strings = {values[0]};
    } else if (flags & ~known) {
      return InfError{l.number, "the DelReg flags " + Hex(flags) + " are not known"};
    } else if (op.name && !(flags & kRegKeyOnlyCommon)) {
      op.kind = RegOp::Kind::DeleteValue;
    } else {
      // TrimSlashes has already run, so a subkey of just "\" counts as empty here too.
      if (op.subkey.empty()) return InfError{l.number, "DelReg would delete the whole root " + rootText};
      op.kind = RegOp::Kind::DeleteKey;
    }
    plan.deletes.push_back(std::move(op));
    return std::nullopt;
  }

  // The whole type mask is let through, so an unknown type is caught by the switch further down.
  // kRegKeyOnlyCommon is not in the set, so 0x2000 is accepted for DelReg but refused for AddReg.
  DWORD known = kRegTypeMask | kRegNoClobber | kRegDelVal | kRegAppend | kRegKeyOnly | kRegOverwriteOnly |
                kReg64BitKey | kReg32BitKey;
  if (flags & ~known) return InfError{l.number, "the AddReg flags " + Hex(flags) + " are not known"};
  DWORD type = flags & kRegTypeMask;
  // Appending works on multi-strings, so flags 0x8 without a type are read as 0x10008.
  if ((flags & kRegAppend) && type == kRegTypeSz) type = kRegTypeMultiSz;
  // The deletion goes into `adds`, not `deletes`, so it runs in its place among the AddReg lines
  // and can remove what an earlier one wrote.
  if (flags & kRegDelVal) {
    op.kind = RegOp::Kind::DeleteValue;
    plan.adds.push_back(std::move(op));
    return std::nullopt;
  }
  // A line with neither a name nor a value just creates its key. `HKCR,.zau,""` does not end here:
  // it is named, so it sets the default value to an empty string.
  if ((flags & kRegKeyOnly) || (!named && !anyValue)) {
    op.kind = RegOp::Kind::CreateKey;
    plan.adds.push_back(std::move(op));
    return std::nullopt;
  }
  op.kind = RegOp::Kind::SetValue;
  // An unquoted comma splits a text into two fields; refusing the second one keeps the rest of the
  // text from being dropped silently. No field at all is accepted and gives an empty string.
  auto oneValue = [&]() -> std::optional<InfError> {
    if (values.size() > 1) return InfError{l.number, "a string value takes one field; put commas in quotes"};
    return std::nullopt;
  };
  // The closing zero is part of the data, so "ab" is stored as three bytes.
  auto text = [&](const std::string& s) {
    op.data.assign(s.begin(), s.end());
    op.data.push_back(0);
  };
  // Each field is one byte in hex even without a prefix: "10" becomes 16. An empty field, as in
  // "1,,2", is an error rather than a zero.
  auto hexBytes = [&]() -> std::optional<InfError> {
    for (const std::string& v : values) {
      auto b = ParseNumber("0x" + v);
      if (v.empty() || v.size() > 2 || !b) return InfError{l.number, "\"" + v + "\" is not a hex byte"};
      op.data.push_back(static_cast<BYTE>(*b));
    }
    return std::nullopt;
  };
  switch (type) {
    case kRegTypeSz:
    case kRegTypeExpandSz:
      if (auto err = oneValue()) return err;
      op.type = type == kRegTypeSz ? REG_SZ : REG_EXPAND_SZ;
      text(values.empty() ? std::string() : values[0]);
      break;
    case kRegTypeMultiSz:
      op.type = REG_MULTI_SZ;
      // Empty strings are left out because an empty string marks the end of a REG_MULTI_SZ; one in
      // the middle would hide those after it.
      for (const std::string& v : values)
        if (!v.empty()) op.strings.push_back(v);
      if (flags & kRegAppend) {
        if (op.strings.empty()) return InfError{l.number, "FLG_ADDREG_APPEND needs a string to append"};
        op.kind = RegOp::Kind::AppendStrings;
      }
      for (const std::string& v : op.strings) {
        op.data.insert(op.data.end(), v.begin(), v.end());
        op.data.push_back(0);
      }
      // The extra zero ends the list: "a" and "b" become 61 00 62 00 00, and a list without
      // strings is a single zero byte.
      op.data.push_back(0);
      break;
    case kRegTypeDword:
      op.type = REG_DWORD;
      if (values.size() == 1) {
        auto v = ParseDword(values[0]);
        if (!v) return InfError{l.number, "the DWORD value \"" + values[0] + "\" is not a number"};
        // The lowest byte goes first, as REG_DWORD stores it: 0x12345678 becomes 78 56 34 12.
        for (int i = 0; i < 4; ++i) op.data.push_back(static_cast<BYTE>(*v >> (8 * i)));
      } else if (values.size() == 4) {
        if (auto err = hexBytes()) return err;
      } else {
        return InfError{l.number, "a DWORD value is one number or four hex bytes"};
      }
      break;
    case kRegTypeBinary:
    case kRegTypeNone:
      op.type = type == kRegTypeBinary ? REG_BINARY : REG_NONE;
      if (auto err = hexBytes()) return err;
      break;
    default: return InfError{l.number, "the AddReg flags " + Hex(flags) + " name no value type known here"};
  }
  plan.adds.push_back(std::move(op));
  return std::nullopt;
}

// Walks the install section line by line and hands each named section to FileSection or
// RegSection. The first error ends the walk. A section named twice is planned twice.
std::optional<InfError> Planner::Build(const std::string& sectionName, Plan& plan) {
  if (auto err = CheckVersion()) return err;
  const InfSection* install = inf_.Find(sectionName);
  if (!install) return InfError{0, "the install section [" + sectionName + "] does not exist"};
  for (const InfLine& l : install->lines) {
    if (!l.key) return InfError{l.number, "the line names no directive (Directive = sections)"};
    INF_TRY(directive, X(*l.key, l.number));
    std::string d = Lower(directive);
    bool files = d == "copyfiles" || d == "delfiles" || d == "renfiles";
    bool reg = d == "addreg" || d == "delreg";
    if (!files && !reg) return InfError{l.number, "the directive " + directive + " is not supported"};
    for (const InfField& f : l.fields) {
      if (!f.present()) continue;
      // "@name" copies a single file without a file section. The '@' is looked for before
      // expansion and only in an unquoted field, so a quoted "@name", or a %key% whose value
      // starts with '@', is taken as a section name.
      if (d == "copyfiles" && !f.quoted && f.text[0] == '@') {
        INF_TRY(name, X(InfField{f.text.substr(1), false}, l.number));
        INF_TRY(folder, DestinationOf("", l.number));
        if (auto err = AddCopy(name, name, 0, folder, l.number, plan)) return err;
        continue;
      }
      INF_TRY(section, Named(f, l.number, directive.c_str()));
      auto err = files ? FileSection(directive.c_str(), *section, plan) : RegSection(d == "addreg", *section, plan);
      if (err) return err;
    }
  }
  return std::nullopt;
}

// --- carrying the plan out ------------------------------------------------------------------

// A registry write given up because another program holds the registry names the registry.
std::string ErrorText(DWORD code) {
  const std::string locked = code == ERROR_CANTWRITE ? plat::RegistryLockedOut() : std::string();
  return " (error " + std::to_string(code) +
         (locked.empty() ? std::string() : ": the registry " + locked + " is locked by another program") + ")";
}

// Creates `folder` and the folders above it that are missing.
bool MakeFolders(const std::string& folder) {
  // The loop runs one step past the last character so that the full path is created too. For
  // "C:\a\b" the parts are "C:", which is skipped, then "C:\a" and "C:\a\b".
  for (size_t i = 0; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '\\' && folder[i] != '/') continue;
    std::string part = folder.substr(0, i);
    if (part.empty() || (part.size() == 2 && part[1] == ':')) continue;  // "" or a drive root
    if (CreateDirectoryA(part.c_str(), nullptr)) continue;
    // CreateDirectoryA also fails when the folder is already there, so the failure counts only if
    // no folder of that name exists; a file in its place makes the function fail.
    DWORD a = GetFileAttributesA(part.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  }
  return true;
}

// Carries out one file operation. A file to delete or rename that is not there is no error, so
// running the same deletions again succeeds.
std::optional<InfError> ApplyFile(const FileOp& op) {
  switch (op.kind) {
    case FileOp::Kind::Delete:
      if (IsFile(op.target) && !DeleteFileA(op.target.c_str()))
        return InfError{op.line, "deleting " + op.target + " failed" + ErrorText(GetLastError())};
      return std::nullopt;
    case FileOp::Kind::Rename:
      if (IsFile(op.source) && !MoveFileExA(op.source.c_str(), op.target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return InfError{op.line, "renaming " + op.source + " failed" + ErrorText(GetLastError())};
      return std::nullopt;
    case FileOp::Kind::Copy: {
      bool exists = IsFile(op.target);
      // This is tested before the folders are made, so a skipped copy leaves no new folder behind.
      // With both flags set nothing is ever copied.
      if ((exists && (op.flags & kCopyNoOverwrite)) || (!exists && (op.flags & kCopyReplaceOnly))) return std::nullopt;
      std::string folder = op.target.substr(0, op.target.find_last_of("\\/"));
      if (!MakeFolders(folder)) return InfError{op.line, "the folder " + folder + " cannot be created"};
      if (!CopyFileA(op.source.c_str(), op.target.c_str(), FALSE))
        return InfError{op.line, "copying " + op.source + " to " + op.target + " failed" + ErrorText(GetLastError())};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The strings of a REG_MULTI_SZ value, or nothing when the value is absent or of another type.
std::vector<std::string> ReadMultiSz(HKEY key, const char* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_MULTI_SZ) return {};
  // The first query gave the size; the two extra bytes keep the buffer non-empty even for a value
  // of size 0. The loop below goes by the size from the second query.
  std::vector<BYTE> data(size + 2, 0);
  if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {};
  std::vector<std::string> out;
  std::string cur;
  for (DWORD i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (cur.empty()) break;
      out.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  // A last string stored without its closing zero is still kept.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Builds the same layout RegLine gives a REG_MULTI_SZ: a zero after each string and one more at
// the end.
std::vector<BYTE> MultiSzData(const std::vector<std::string>& strings) {
  std::vector<BYTE> data;
  for (const std::string& s : strings) {
    data.insert(data.end(), s.begin(), s.end());
    data.push_back(0);
  }
  data.push_back(0);
  return data;
}

// Ignores case, so appending "ABC" to a list that holds "abc" changes nothing.
bool SameText(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

std::optional<InfError> ApplyReg(const RegOp& op) {
  const char* name = op.name ? op.name->c_str() : "";  // "" is the default value
  std::string what = op.keyText + (op.name ? " value \"" + *op.name + "\"" : std::string());
  auto failed = [&](const char* verb, LONG code) {
    return InfError{op.line, std::string(verb) + " " + what + " failed" + ErrorText(code)};
  };

  if (op.kind == RegOp::Kind::DeleteKey) {
    HKEY key;
    // The key is opened only to see whether it is there and is closed again before the tree is
    // deleted. A key that does not open ends the operation without an error.
    if (RegOpenKeyExA(op.root, op.subkey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return std::nullopt;
    RegCloseKey(key);
    LONG rc = RegDeleteTreeA(op.root, op.subkey.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return failed("deleting", rc);
    return std::nullopt;
  }

  HKEY key = nullptr;
  LONG rc;
  // Removing opens the key and never creates it: a missing key means there is nothing to remove.
  // The other kinds create the key if needed.
  bool removing = op.kind == RegOp::Kind::DeleteValue || op.kind == RegOp::Kind::RemoveString;
  if (removing) {
    rc = RegOpenKeyExA(op.root, op.subkey.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
  } else {
    rc = RegCreateKeyExA(op.root, op.subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                         nullptr);
  }
  if (rc != ERROR_SUCCESS) return failed(removing ? "opening" : "creating", rc);

  // From here on the key is open, so errors are kept in `result` instead of being returned at
  // once; an early return would skip RegCloseKey.
  std::optional<InfError> result;
  bool exists = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  switch (op.kind) {
    case RegOp::Kind::CreateKey:
    // CreateKey was finished when the key was opened, and DeleteKey has returned further up.
    case RegOp::Kind::DeleteKey: break;
    case RegOp::Kind::DeleteValue:
      if (exists && (rc = RegDeleteValueA(key, name)) != ERROR_SUCCESS) result = failed("deleting", rc);
      break;
    case RegOp::Kind::SetValue:
      // kRegNoClobber leaves an existing value alone, and kRegOverwriteOnly does not create a
      // missing one; both count as success.
      if ((exists && (op.flags & kRegNoClobber)) || (!exists && (op.flags & kRegOverwriteOnly))) break;
      rc = RegSetValueExA(key, name, 0, op.type, op.data.data(), static_cast<DWORD>(op.data.size()));
      if (rc != ERROR_SUCCESS) result = failed("writing", rc);
      break;
    case RegOp::Kind::AppendStrings:
    case RegOp::Kind::RemoveString: {
      std::vector<std::string> have = ReadMultiSz(key, name), want = have;
      for (const std::string& s : op.strings) {
        bool found = false;
        // The loop stops at the first match, so the index is not used again after the erase, and
        // RemoveString takes out one entry even if the list holds the string twice.
        for (size_t i = 0; i < want.size() && !found; ++i) {
          if (!SameText(want[i], s)) continue;
          found = true;
          if (op.kind == RegOp::Kind::RemoveString) want.erase(want.begin() + static_cast<long>(i));
        }
        if (!found && op.kind == RegOp::Kind::AppendStrings) want.push_back(s);
      }
      // An unchanged list is not written back. A missing value is written when appending and left
      // missing when removing; removing the last string keeps the value, as an empty list.
      if (want == have && exists) break;
      if (op.kind == RegOp::Kind::RemoveString && !exists) break;
      std::vector<BYTE> data = MultiSzData(want);
      rc = RegSetValueExA(key, name, 0, REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size()));
      if (rc != ERROR_SUCCESS) result = failed("writing", rc);
      break;
    }
  }
  // A failed flush fails the operation, but does not replace an earlier error.
  if (!result && (rc = RegFlushKey(key)) != ERROR_SUCCESS) result = failed("flushing", rc);
  RegCloseKey(key);
  return result;
}

// Stops at the first failure and undoes nothing: operations already carried out stay, which is why
// the Planner checks as much as it can beforehand.
std::optional<InfError> Apply(const Plan& plan) {
  // The file queue runs deletions, then renames, then copies; DelReg runs before AddReg.
  for (auto kind : {FileOp::Kind::Delete, FileOp::Kind::Rename, FileOp::Kind::Copy})
    for (const FileOp& op : plan.files)
      if (op.kind == kind)
        if (auto err = ApplyFile(op)) return err;
  for (const RegOp& op : plan.deletes)
    if (auto err = ApplyReg(op)) return err;
  for (const RegOp& op : plan.adds)
    if (auto err = ApplyReg(op)) return err;
  return std::nullopt;
}

std::string Message(const std::string& path, const InfError& e) {
  return path + (e.line > 0 ? ", line " + std::to_string(e.line) : std::string()) + ": " + e.what;
}

}  // namespace

// Returns nothing on success and otherwise a message for the user. The steps are read, parse, plan
// and apply; the machine is changed only in the last one, after the whole plan has been built
// without an error.
std::optional<std::string> InstallInfSection(const std::string& infPath, const std::string& section) {
  const std::string host = plat::HostPath(infPath);
  std::string bytes;
  if (host.empty() || !plat::ReadHostFile(host, kMaxInfBytes, bytes)) {
    // With no host path no file call was made, so there is no last error to ask for and a fixed
    // code is used.
    DWORD error = host.empty() ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND) : GetLastError();
    if (error == static_cast<DWORD>(ERROR_FILE_TOO_LARGE))
      return infPath + ": the file is larger than " + std::to_string(kMaxInfBytes >> 20) + " MiB";
    if (error == static_cast<DWORD>(ERROR_READ_FAULT)) return infPath + ": the file cannot be read";
    return infPath + ": the file cannot be opened" + ErrorText(error);
  }

  auto parsed = InfFile::Parse(bytes);
  if (!parsed.ok()) return Message(infPath, parsed.error());
  Plan plan;
  // The planner refers to the InfFile inside `parsed`, which therefore has to live until Build is
  // done. The folder of the INF file serves as the source folder for copies.
  Planner planner(parsed.value(), FolderOf(infPath));
  if (auto err = planner.Build(section, plan)) return Message(infPath, *err);
  if (auto err = Apply(plan)) return Message(infPath, *err);
  return std::nullopt;
}

}  // namespace inf
