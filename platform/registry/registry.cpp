// The Reg* functions of registry.h: key handles, subkey paths, the read-only roots of the
// prefix and the buffer rules of the Win32 calls, on top of the store (registry_store.h).

#include "registry/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "kernel/kernel.h"
#include "registry_store.h"

using plat::registry::KeyId;
using plat::registry::Store;
using plat::registry::StoreTx;
using plat::registry::ValueRecord;

namespace {

// The limits of the platform: a key name of 255 characters, a value name of 16383.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

enum class Root { ClassesRoot, CurrentUser, LocalMachine };

struct RootInfo {
  Root root;
  KeyId id;
  const char* name;
  const char* shortName;
  uint32_t handle;
};

constexpr RootInfo kRoots[] = {
    {Root::ClassesRoot, plat::registry::kClassesRootId, "HKEY_CLASSES_ROOT", "HKCR", 0x80000000u},
    {Root::CurrentUser, plat::registry::kCurrentUserId, "HKEY_CURRENT_USER", "HKCU", 0x80000001u},
    {Root::LocalMachine, plat::registry::kLocalMachineId, "HKEY_LOCAL_MACHINE", "HKLM", 0x80000002u},
};

bool EqualNoCase(std::string_view a, std::string_view b) {
  return plat::registry::FoldName(a) == plat::registry::FoldName(b);
}

// A predefined root, also in the sign-extended form a 32-bit handle value takes on 64 bits.
const RootInfo* RootOfHandle(HKEY key) {
  auto v = reinterpret_cast<uintptr_t>(key);
  if ((v >> 32) != 0 && (v >> 32) != 0xFFFFFFFFu) return nullptr;
  for (auto& r : kRoots)
    if (static_cast<uint32_t>(v) == r.handle) return &r;
  return nullptr;
}

// --- handles ----------------------------------------------------------------------------------

// An open key: the user's key it reached (when the user's registry has it), and the names that
// lead to it from its root, by which the machine part is looked up and by which the user's key
// is created when a key only the machine part has is written to.
struct OpenKey {
  const RootInfo* root;
  REGSAM access;
  std::string database;  // the user's registry the key was opened in; another prefix's is stale
  std::optional<KeyId> id;
  std::vector<std::string> path;
};

class HandleTable {
 public:
  HKEY Add(OpenKey key) {
    std::lock_guard guard(lock_);
    next_ += 4;  // never reused, so a closed handle cannot reach another key
    keys_.emplace(next_, std::move(key));
    return reinterpret_cast<HKEY>(next_);
  }
  std::optional<OpenKey> Find(HKEY key) {
    std::lock_guard guard(lock_);
    auto it = keys_.find(reinterpret_cast<uintptr_t>(key));
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }
  // The user's key a handle reaches once a write created it.
  void SetUserKey(HKEY key, KeyId id) {
    std::lock_guard guard(lock_);
    auto it = keys_.find(reinterpret_cast<uintptr_t>(key));
    if (it != keys_.end() && !it->second.id) it->second.id = id;
  }
  bool Remove(HKEY key) {
    std::lock_guard guard(lock_);
    return keys_.erase(reinterpret_cast<uintptr_t>(key)) > 0;
  }

 private:
  std::mutex lock_;
  uintptr_t next_ = 0x1000;
  std::unordered_map<uintptr_t, OpenKey> keys_;
};

HandleTable& Handles() {
  static auto* table = new HandleTable;  // outlives every static destructor that may close keys
  return *table;
}

// What a handle names, checked against the store inside a transaction.
struct Target {
  HKEY handle = nullptr;
  const RootInfo* root = nullptr;
  REGSAM access = 0;
  std::string database;     // empty for a root
  std::optional<KeyId> id;  // the user's key; a root's is its fixed id
  std::vector<std::string> path;
};

LONG ResolveHandle(HKEY key, Target& out) {
  if (const RootInfo* r = RootOfHandle(key)) {
    out = Target{key, r, KEY_ALL_ACCESS, {}, r->id, {}};
    return ERROR_SUCCESS;
  }
  auto open = Handles().Find(key);
  if (!open) return ERROR_INVALID_HANDLE;
  out = Target{key, open->root, open->access, open->database, open->id, open->path};
  return ERROR_SUCCESS;
}

bool Allows(const Target& t, REGSAM right) { return (t.access & right) == right; }

// --- the machine part -----------------------------------------------------------------------
//
// HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE are merged views, as on Windows: the machine part's
// keys (written at installation, read by everyone) under the user's own. The merge lives here,
// in the registry's read path, and not in the class loader or the filter mapper, so that every
// reader sees one registry: the class loader, the filter mapper's enumeration of categories,
// the front-end's association and `reg query` agree on what is registered.
//   - A key exists when either part has it; its subkeys are both parts' (each name once).
//   - A value is the user's when the user's key has it, else the machine part's.
//   - Writes always go to the user's part; a key only the machine part has is created in the
//     user's registry by its first write. A delete, too, works on the user's part alone: what
//     only the machine part has is not found there (ERROR_FILE_NOT_FOUND, so that a
//     registration that first clears its old keys works for a user without rights to the
//     machine part), and deleting the user's key of both lets the machine part's show again.
//   - One exception: a class registration (HKCR\CLSID\{...}) whose registered module file is
//     gone does not hide the machine part's working one; the whole class key is then the
//     machine part's. A stale registration of a module that moved away would otherwise stop a
//     class that the installation provides.

bool Merged(const RootInfo* root) { return root->root != Root::CurrentUser; }

// The two parts of a key: the user's and the machine's, either absent.
struct Parts {
  std::optional<KeyId> user;
  std::optional<KeyId> machine;
  bool exists() const { return user || machine; }
};

std::vector<std::string> Joined(const std::vector<std::string>& base, const std::vector<std::string_view>& more) {
  std::vector<std::string> all = base;
  for (auto part : more) all.emplace_back(part);
  return all;
}

bool NamesFolder(const std::string& path) {
  return path.find_first_of("\\/") != std::string::npos || (path.size() >= 2 && path[1] == ':');
}

// A module path whose file is not there; a bare name (found by the loader's search) is never
// taken for gone.
bool ModuleGone(const std::string& module) {
  if (!NamesFolder(module)) return false;
  std::string host = plat::HostPath(module);
  struct stat st;
  return host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
}

std::optional<std::string> ModuleText(const std::optional<ValueRecord>& v) {
  if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
  std::string text = v->data.substr(0, v->data.find('\0'));
  if (text.empty()) return std::nullopt;
  return text;
}

// True when `path` (below HKCR) lies in a class key whose user's registration names a module
// that is gone while the machine part's names one that is there. Read before the key's own
// transaction, since the files are looked at outside the registry's lock.
bool UserClassStale(const RootInfo* root, const std::vector<std::string>& path) {
  if (root->root != Root::ClassesRoot || path.size() < 2 || !EqualNoCase(path[0], "CLSID")) return false;
  std::optional<std::string> mine, theirs;
  std::vector<std::string> server = {path[0], path[1], "InprocServer32"};
  LONG rc = Store::Instance().Read([&](StoreTx& tx) -> LONG {
    if (!tx.machine().present()) return ERROR_SUCCESS;
    if (auto id = tx.Walk(root->id, server)) mine = ModuleText(tx.FindValue(*id, ""));
    if (auto id = tx.machine().Walk(root->id, server)) theirs = ModuleText(tx.machine().FindValue(*id, ""));
    return ERROR_SUCCESS;
  });
  return rc == ERROR_SUCCESS && mine && theirs && ModuleGone(*mine) && !ModuleGone(*theirs);
}

// Inside a transaction: the parts of the key `more` below the handle's. ERROR_KEY_DELETED
// when the handle's own key is gone from both parts, ERROR_INVALID_HANDLE for a handle of
// another prefix's registry. `hideUser` leaves the user's part out (a stale class).
LONG Locate(StoreTx& tx, const Target& t, const std::vector<std::string_view>& more, bool hideUser, Parts& out) {
  out = Parts{};
  if (!t.database.empty() && t.database != tx.path()) return ERROR_INVALID_HANDLE;
  const std::vector<std::string> full = Joined(t.path, more);
  bool handleGone = false;
  if (t.database.empty()) {
    out.user = tx.Walk(t.root->id, full);
  } else if (t.id) {
    if (tx.KeyExists(*t.id)) {
      std::vector<std::string> rest(more.begin(), more.end());
      out.user = tx.Walk(*t.id, rest);
    } else {
      handleGone = true;
    }
  } else {
    out.user = tx.Walk(t.root->id, full);  // the user may have created it since
  }
  if (Merged(t.root) && tx.machine().present()) out.machine = tx.machine().Walk(t.root->id, full);
  if (hideUser) out.user.reset();
  if (handleGone && !(Merged(t.root) && tx.machine().present() && tx.machine().Walk(t.root->id, t.path)))
    return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

// Inside a write: the user's key for the handle itself, created with the levels above it when
// only the machine part had it. ERROR_KEY_DELETED when the handle's own key was deleted.
LONG UserKey(StoreTx& tx, const Target& t, KeyId& out) {
  if (!t.database.empty() && t.database != tx.path()) return ERROR_INVALID_HANDLE;
  if (t.database.empty()) {
    out = t.root->id;
    return ERROR_SUCCESS;
  }
  if (t.id) {
    if (!tx.KeyExists(*t.id)) return ERROR_KEY_DELETED;
    out = *t.id;
    return ERROR_SUCCESS;
  }
  KeyId id = t.root->id;
  for (const auto& name : t.path) {
    auto child = tx.FindChild(id, name);
    id = child ? *child : tx.CreateChild(id, name);
  }
  out = id;
  return ERROR_SUCCESS;
}

// --- paths ------------------------------------------------------------------------------------

// Splits "a\b\c" into its names; a leading, trailing or doubled backslash adds nothing.
LONG SplitPath(LPCSTR path, std::vector<std::string_view>& out) {
  out.clear();
  if (!path) return ERROR_SUCCESS;
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t cut = rest.find('\\');
    std::string_view part = rest.substr(0, cut);
    if (!part.empty()) {
      if (part.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
      out.push_back(part);
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return ERROR_SUCCESS;
}

// --- the read-only roots ----------------------------------------------------------------------

// The setting's largest size: a line per root is all it ever holds.
constexpr size_t kReadOnlyRootsLimit = 64 * 1024;

// Read at every write, so a test may change the file while a program runs. The platform's own
// built-in registrations, written while a prefix is being created, are part of the machine as
// installed, not a user's writes, so a read-only root does not refuse them. The file is read
// as inputs are read: a regular file only, without waiting (a fifo), and bounded (a link to
// /dev/zero); anything else counts as no setting.
bool IsReadOnly(const RootInfo* root) {
  if (plat::CreatingPrefix()) return false;
  std::string text;
  const DWORD error = GetLastError();  // an absent setting is the usual case, no failure
  const bool read = plat::ReadHostFile(plat::PrefixDir() + "/readonly-roots", kReadOnlyRootsLimit, text);
  SetLastError(error);
  if (!read) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t b = line.find_first_not_of(" \t\r");
    size_t e = line.find_last_not_of(" \t\r");
    if (b == std::string::npos) continue;
    std::string_view name(line.data() + b, e - b + 1);
    if (EqualNoCase(name, root->name) || EqualNoCase(name, root->shortName)) return true;
  }
  return false;
}

LONG CheckWritable(const Target& t) {
  try {
    return IsReadOnly(t.root) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  } catch (const std::exception&) {
    return ERROR_OUTOFMEMORY;
  }
}

std::string_view ValueName(LPCSTR name) { return name ? std::string_view(name) : std::string_view(); }

// Copies `data` into a caller's buffer by the rules of RegQueryValueExA: no buffer asks for
// the size; a buffer too small gives ERROR_MORE_DATA and the size.
LONG CopyData(const ValueRecord& v, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (type) *type = v.type;
  if (!size) return ERROR_SUCCESS;
  auto needed = static_cast<DWORD>(v.data.size());
  if (data) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, v.data.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

// Copies a name with its NUL into a buffer of *count characters; *count becomes its length.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD count) {
  if (*count <= name.size()) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *count = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

template <class F>
LONG Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (const std::exception&) {
    return ERROR_CANTREAD;
  }
}

LONG CreateKey(HKEY hKey, LPCSTR lpSubKey, REGSAM sam, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  Target t;
  LONG rc = ResolveHandle(hKey, t);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string_view> parts;
  if ((rc = SplitPath(lpSubKey, parts)) != ERROR_SUCCESS) return rc;
  bool readOnly = CheckWritable(t) != ERROR_SUCCESS;
  std::optional<KeyId> id;
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  std::string database;
  rc = Store::Instance().Write([&](StoreTx& tx) -> LONG {
    Parts found;
    LONG located = Locate(tx, t, parts, false, found);
    if (located != ERROR_SUCCESS) return located;
    database = tx.path();
    disposition = REG_OPENED_EXISTING_KEY;
    id = found.user;
    // Opening what exists is a read, in either part; a key only the machine part has gets
    // the user's own at its first write.
    if (found.exists()) return ERROR_SUCCESS;
    // Creating a key is the write a read-only root refuses.
    if (readOnly) return ERROR_ACCESS_DENIED;
    KeyId base = 0;
    LONG user = UserKey(tx, t, base);
    if (user != ERROR_SUCCESS) return user;
    KeyId at = base;
    for (auto part : parts) {
      if (auto child = tx.FindChild(at, part)) {
        at = *child;
        continue;
      }
      if (!Allows(t, KEY_CREATE_SUB_KEY) && at == base) return ERROR_ACCESS_DENIED;
      at = tx.CreateChild(at, part);
    }
    id = at;
    disposition = REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  *phkResult = Handles().Add(OpenKey{t.root, sam, database, id, Joined(t.path, parts)});
  if (lpdwDisposition) *lpdwDisposition = disposition;
  return ERROR_SUCCESS;
}

// Runs `write` on the user's key of the handle, creating it (with the levels above) when only
// the machine part has the key; the handle then reaches the new key.
LONG WriteUserKey(const Target& t, const std::function<LONG(StoreTx&, KeyId)>& write) {
  std::optional<KeyId> created;
  LONG rc = Store::Instance().Write([&](StoreTx& tx) -> LONG {
    KeyId id = 0;
    LONG user = UserKey(tx, t, id);
    if (user != ERROR_SUCCESS) return user;
    if (!t.database.empty() && !t.id) created = id;
    return write(tx, id);
  });
  if (rc == ERROR_SUCCESS && created) Handles().SetUserKey(t.handle, *created);
  return rc;
}

// The subkey names of both parts in name order, each once (the user's spelling first).
std::vector<std::string> MergedChildren(StoreTx& tx, const Parts& p) {
  std::vector<std::string> names;
  if (p.user) names = tx.Children(*p.user);
  if (p.machine) {
    std::vector<std::string> theirs = tx.machine().Children(*p.machine);
    names.insert(names.end(), theirs.begin(), theirs.end());
  }
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return plat::registry::FoldName(a) < plat::registry::FoldName(b);
  });
  names.erase(std::unique(names.begin(), names.end(), EqualNoCase), names.end());
  return names;
}

std::vector<ValueRecord> MergedValues(StoreTx& tx, const Parts& p) {
  std::vector<ValueRecord> values;
  if (p.user) values = tx.Values(*p.user);
  if (p.machine) {
    std::vector<ValueRecord> theirs = tx.machine().Values(*p.machine);
    values.insert(values.end(), theirs.begin(), theirs.end());
  }
  std::stable_sort(values.begin(), values.end(), [](const ValueRecord& a, const ValueRecord& b) {
    return plat::registry::FoldName(a.name) < plat::registry::FoldName(b.name);
  });
  values.erase(std::unique(values.begin(), values.end(),
                           [](const ValueRecord& a, const ValueRecord& b) { return EqualNoCase(a.name, b.name); }),
               values.end());
  return values;
}

}  // namespace

extern "C" {

LONG WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return Guarded([&] {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    if (!lpSubKey || !*lpSubKey) {
      // No subkey: the caller gets its own handle back, as on Windows.
      Target t;
      LONG rc = ResolveHandle(hKey, t);
      *phkResult = rc == ERROR_SUCCESS ? hKey : nullptr;
      return rc;
    }
    return CreateKey(hKey, lpSubKey, KEY_ALL_ACCESS, phkResult, nullptr);
  });
}

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                            const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return Guarded([&] { return CreateKey(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition); });
}

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return Guarded([&] {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Target t;
    LONG rc = ResolveHandle(hKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::string_view> parts;
    if ((rc = SplitPath(lpSubKey, parts)) != ERROR_SUCCESS) return rc;
    std::optional<KeyId> id;
    std::string database;
    rc = Store::Instance().Read([&](StoreTx& tx) -> LONG {
      Parts found;
      LONG located = Locate(tx, t, parts, false, found);
      if (located != ERROR_SUCCESS) return located;
      if (!found.exists()) return ERROR_FILE_NOT_FOUND;
      id = found.user;
      database = tx.path();
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    *phkResult = Handles().Add(OpenKey{t.root, samDesired, database, id, Joined(t.path, parts)});
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return Guarded([&] {
    Target t;
    LONG rc = ResolveHandle(hKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    if (!lpData && cbData > 0) return ERROR_INVALID_PARAMETER;
    std::string_view name = ValueName(lpValueName);
    if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
    if (!Allows(t, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if ((rc = CheckWritable(t)) != ERROR_SUCCESS) return rc;
    std::string_view data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
    return WriteUserKey(t, [&](StoreTx& tx, KeyId id) -> LONG {
      tx.SetValue(id, name, dwType, data);
      return ERROR_SUCCESS;
    });
  });
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
  return Guarded([&] {
    Target t;
    LONG rc = ResolveHandle(hKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    if (!Allows(t, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    bool stale = UserClassStale(t.root, t.path);
    std::optional<ValueRecord> value;
    rc = Store::Instance().Read([&](StoreTx& tx) -> LONG {
      Parts found;
      LONG located = Locate(tx, t, {}, stale, found);
      if (located != ERROR_SUCCESS) return located;
      if (found.user) value = tx.FindValue(*found.user, ValueName(lpValueName));
      if (!value && found.machine) value = tx.machine().FindValue(*found.machine, ValueName(lpValueName));
      return value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc != ERROR_SUCCESS) return rc;
    return CopyData(*value, lpType, lpData, lpcbData);
  });
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                          LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  return Guarded([&] {
    Target t;
    LONG rc = ResolveHandle(hKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
    if (!Allows(t, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    bool stale = UserClassStale(t.root, t.path);
    std::optional<std::string> name;
    rc = Store::Instance().Read([&](StoreTx& tx) -> LONG {
      Parts found;
      LONG located = Locate(tx, t, {}, stale, found);
      if (located != ERROR_SUCCESS) return located;
      if (!found.machine) {
        if (found.user) name = tx.ChildAt(*found.user, dwIndex);
      } else {
        std::vector<std::string> names = MergedChildren(tx, found);
        if (dwIndex < names.size()) name = names[dwIndex];
      }
      return name ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if ((rc = CopyName(*name, lpName, lpcchName)) != ERROR_SUCCESS) return rc;
    // Keys carry no class and no write time here.
    if (lpClass && lpcchClass && *lpcchClass > 0) *lpClass = '\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return Guarded([&] {
    Target t;
    LONG rc = ResolveHandle(hKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    if (!Allows(t, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    bool stale = UserClassStale(t.root, t.path);
    std::optional<ValueRecord> value;
    rc = Store::Instance().Read([&](StoreTx& tx) -> LONG {
      Parts found;
      LONG located = Locate(tx, t, {}, stale, found);
      if (located != ERROR_SUCCESS) return located;
      if (!found.machine) {
        if (found.user) value = tx.ValueAt(*found.user, dwIndex);
      } else {
        std::vector<ValueRecord> values = MergedValues(tx, found);
        if (dwIndex < values.size()) value = values[dwIndex];
      }
      return value ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    LONG nameRc = CopyName(value->name, lpValueName, lpcchValueName);
    LONG dataRc = CopyData(*value, lpType, lpData, lpcbData);
    return nameRc != ERROR_SUCCESS ? nameRc : dataRc;
  });
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return Guarded([&] {
    Target t;
    LONG rc = ResolveHandle(hKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    if (!Allows(t, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if ((rc = CheckWritable(t)) != ERROR_SUCCESS) return rc;
    return Store::Instance().Write([&](StoreTx& tx) -> LONG {
      Parts found;
      LONG located = Locate(tx, t, {}, false, found);
      if (located != ERROR_SUCCESS) return located;
      if (found.user && tx.DeleteValue(*found.user, ValueName(lpValueName))) return ERROR_SUCCESS;
      return ERROR_FILE_NOT_FOUND;
    });
  });
}

LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  return Guarded([&] {
    Target t;
    LONG rc = ResolveHandle(hKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> parts;
    if ((rc = SplitPath(lpSubKey, parts)) != ERROR_SUCCESS) return rc;
    if ((rc = CheckWritable(t)) != ERROR_SUCCESS) return rc;
    return Store::Instance().Write([&](StoreTx& tx) -> LONG {
      Parts found;
      LONG located = Locate(tx, t, parts, false, found);
      if (located != ERROR_SUCCESS) return located;
      if (!found.user) return ERROR_FILE_NOT_FOUND;
      if (*found.user == t.root->id || tx.HasChildren(*found.user)) return ERROR_ACCESS_DENIED;
      tx.DeleteKey(*found.user);
      return ERROR_SUCCESS;
    });
  });
}

LONG WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
  return Guarded([&] {
    Target t;
    LONG rc = ResolveHandle(hKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::string_view> parts;
    if ((rc = SplitPath(lpSubKey, parts)) != ERROR_SUCCESS) return rc;
    if ((rc = CheckWritable(t)) != ERROR_SUCCESS) return rc;
    return Store::Instance().Write([&](StoreTx& tx) -> LONG {
      Parts found;
      LONG located = Locate(tx, t, parts, false, found);
      if (located != ERROR_SUCCESS) return located;
      if (!found.user) return ERROR_FILE_NOT_FOUND;
      // No subkey empties the key itself; a root is only ever emptied.
      tx.DeleteTree(*found.user, parts.empty() || *found.user == t.root->id);
      return ERROR_SUCCESS;
    });
  });
}

LONG WINAPI RegFlushKey(HKEY hKey) {
  return Guarded([&] {
    Target t;
    LONG rc = ResolveHandle(hKey, t);
    if (rc != ERROR_SUCCESS) return rc;
    return Store::Instance().Flush();
  });
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  if (RootOfHandle(hKey)) return ERROR_SUCCESS;
  return Handles().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"

namespace plat {

LONG RegistryTransaction(const std::function<LONG()>& body) { return Store::Instance().Transaction(body); }

HKEY RegRootFromName(std::string_view name) {
  for (auto& r : kRoots)
    if (EqualNoCase(name, r.name) || EqualNoCase(name, r.shortName)) return reinterpret_cast<HKEY>(uintptr_t{r.handle});
  return nullptr;
}

const char* RegRootName(HKEY root) {
  const RootInfo* r = RootOfHandle(root);
  return r ? r->name : nullptr;
}

}  // namespace plat
