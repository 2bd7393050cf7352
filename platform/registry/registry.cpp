// The Reg* functions of registry.h: key handles, subkey paths, the read-only roots of the
// prefix and the buffer rules of the Win32 calls, on top of the store (registry_store.h).

#include "registry/registry.h"

#include <fstream>
#include <mutex>
#include <optional>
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

struct OpenKey {
  KeyId id;
  const RootInfo* root;
  REGSAM access;
  std::string database;  // the file the key lives in; a handle into another prefix is stale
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
  KeyId id = 0;
  const RootInfo* root = nullptr;
  REGSAM access = 0;
  std::string database;  // empty for a root
};

LONG ResolveHandle(HKEY key, Target& out) {
  if (const RootInfo* r = RootOfHandle(key)) {
    out = Target{r->id, r, KEY_ALL_ACCESS, {}};
    return ERROR_SUCCESS;
  }
  auto open = Handles().Find(key);
  if (!open) return ERROR_INVALID_HANDLE;
  out = Target{open->id, open->root, open->access, open->database};
  return ERROR_SUCCESS;
}

// Inside a transaction: the handle's key must still exist in the database now open.
LONG CheckLive(StoreTx& tx, const Target& t) {
  if (t.database.empty()) return ERROR_SUCCESS;
  if (t.database != tx.path()) return ERROR_INVALID_HANDLE;
  return tx.KeyExists(t.id) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

bool Allows(const Target& t, REGSAM right) { return (t.access & right) == right; }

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

// Walks `parts` down from `start`; nullopt when a level is missing.
std::optional<KeyId> Walk(StoreTx& tx, KeyId start, const std::vector<std::string_view>& parts) {
  KeyId id = start;
  for (auto part : parts) {
    auto child = tx.FindChild(id, part);
    if (!child) return std::nullopt;
    id = *child;
  }
  return id;
}

// --- the read-only roots ----------------------------------------------------------------------

// Read at every write, so a test may change the file while a program runs. The platform's own
// built-in registrations, written while a prefix is being created, are part of the machine as
// installed, not a user's writes, so a read-only root does not refuse them.
bool IsReadOnly(const RootInfo* root) {
  if (plat::CreatingPrefix()) return false;
  std::ifstream in(plat::PrefixDir() + "/readonly-roots");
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
  KeyId id = 0;
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  std::string database;
  rc = Store::Instance().Write([&](StoreTx& tx) -> LONG {
    LONG live = CheckLive(tx, t);
    if (live != ERROR_SUCCESS) return live;
    id = t.id;
    disposition = REG_OPENED_EXISTING_KEY;
    for (auto part : parts) {
      if (auto child = tx.FindChild(id, part)) {
        id = *child;
        continue;
      }
      // Opening what exists is a read; creating a key is the write a read-only root refuses.
      if (readOnly) return ERROR_ACCESS_DENIED;
      if (!Allows(t, KEY_CREATE_SUB_KEY) && id == t.id) return ERROR_ACCESS_DENIED;
      id = tx.CreateChild(id, part);
      disposition = REG_CREATED_NEW_KEY;
    }
    database = tx.path();
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  *phkResult = Handles().Add(OpenKey{id, t.root, sam, database});
  if (lpdwDisposition) *lpdwDisposition = disposition;
  return ERROR_SUCCESS;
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
    KeyId id = 0;
    std::string database;
    rc = Store::Instance().Read([&](StoreTx& tx) -> LONG {
      LONG live = CheckLive(tx, t);
      if (live != ERROR_SUCCESS) return live;
      auto found = Walk(tx, t.id, parts);
      if (!found) return ERROR_FILE_NOT_FOUND;
      id = *found;
      database = tx.path();
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    *phkResult = Handles().Add(OpenKey{id, t.root, samDesired, database});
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
    return Store::Instance().Write([&](StoreTx& tx) -> LONG {
      LONG live = CheckLive(tx, t);
      if (live != ERROR_SUCCESS) return live;
      tx.SetValue(t.id, name, dwType, data);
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
    std::optional<ValueRecord> value;
    rc = Store::Instance().Read([&](StoreTx& tx) -> LONG {
      LONG live = CheckLive(tx, t);
      if (live != ERROR_SUCCESS) return live;
      value = tx.FindValue(t.id, ValueName(lpValueName));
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
    std::optional<std::string> name;
    rc = Store::Instance().Read([&](StoreTx& tx) -> LONG {
      LONG live = CheckLive(tx, t);
      if (live != ERROR_SUCCESS) return live;
      name = tx.ChildAt(t.id, dwIndex);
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
    std::optional<ValueRecord> value;
    rc = Store::Instance().Read([&](StoreTx& tx) -> LONG {
      LONG live = CheckLive(tx, t);
      if (live != ERROR_SUCCESS) return live;
      value = tx.ValueAt(t.id, dwIndex);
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
      LONG live = CheckLive(tx, t);
      if (live != ERROR_SUCCESS) return live;
      return tx.DeleteValue(t.id, ValueName(lpValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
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
      LONG live = CheckLive(tx, t);
      if (live != ERROR_SUCCESS) return live;
      auto target = Walk(tx, t.id, parts);
      if (!target) return ERROR_FILE_NOT_FOUND;
      if (*target == t.root->id || tx.HasChildren(*target)) return ERROR_ACCESS_DENIED;
      tx.DeleteKey(*target);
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
      LONG live = CheckLive(tx, t);
      if (live != ERROR_SUCCESS) return live;
      auto target = Walk(tx, t.id, parts);
      if (!target) return ERROR_FILE_NOT_FOUND;
      // No subkey empties the key itself; a root is only ever emptied.
      tx.DeleteTree(*target, parts.empty() || *target == t.root->id);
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
