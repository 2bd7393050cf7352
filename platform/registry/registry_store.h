// The registry's storage: one SQLite connection per process to <prefix>/registry.db, opened
// on first use, shared by every thread behind one lock. Called only by the registry's own
// files (registry.cpp, settings.cpp); nothing outside the registry folder sees SQLite.
//
// Every access runs inside Store::Read or Store::Write with a StoreTx, whose operations work
// on key ids. Write runs one transaction (BEGIN IMMEDIATE), retried while another process
// holds the database; inside an outer Store::Transaction it runs as a savepoint of it, so a
// failed write still changes nothing. A failure of SQLite inside a StoreTx operation throws
// StoreError, which Read and Write turn into the Win32 code they return.
//
// The machine-wide part: <machine prefix>/registry.db, the machine prefix being
// $MOVRIN_MACHINE_PREFIX, else /var/lib/movrin. A process whose own prefix is that folder
// (the installation, as root) writes it like any registry, with a rollback journal instead of
// the write-ahead log, so that readers need no files beside it. Every other process reads it
// through StoreTx::machine(), read-only: it is never created or written, a read waits for its
// writer only a moment, and a missing, unreadable, locked or damaged one is simply absent.
//
// Durability: WAL mode with synchronous=NORMAL, so a committed write survives the death of
// its process at any moment. Store::Flush (RegFlushKey) syncs the log to disk and copies it
// into the database file (a full checkpoint), so what was written before it survives a loss
// of power as well.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wintypes.h"

namespace plat::registry {

using KeyId = int64_t;

// The three roots are keys with fixed ids; their parent is 0.
inline constexpr KeyId kClassesRootId = 1;
inline constexpr KeyId kCurrentUserId = 2;
inline constexpr KeyId kLocalMachineId = 3;

// A failed SQLite call inside a StoreTx operation (its SQLite result code).
struct StoreError {
  int code;
};

struct Connection;

struct ValueRecord {
  std::string name;  // as created
  DWORD type = 0;
  std::string data;  // the bytes exactly as given
};

// ASCII lower case: how key and value names compare. Other bytes (UTF-8 sequences) are kept.
std::string FoldName(std::string_view name);

class StoreTx;

// The machine part inside a transaction of the user's registry. Its operations never throw:
// a failure makes the machine part absent for the rest of the transaction.
class MachineTx {
 public:
  explicit MachineTx(Connection* c) : c_(c) {}
  bool present() const { return c_ != nullptr; }
  std::optional<KeyId> Walk(KeyId start, const std::vector<std::string>& names);
  std::vector<std::string> Children(KeyId parent);
  std::optional<ValueRecord> FindValue(KeyId key, std::string_view name);
  std::vector<ValueRecord> Values(KeyId key);

 private:
  template <class T, class F>
  T Guard(F&& f);
  Connection* c_;
};

class StoreTx {
 public:
  StoreTx(Connection& c, MachineTx& machine) : c_(c), machine_(machine) {}
  // The machine part (absent when there is none, or when this registry is it).
  MachineTx& machine() { return machine_; }
  // The database file this transaction works on; handles opened on another are stale.
  const std::string& path() const;

  bool KeyExists(KeyId key);
  std::optional<KeyId> FindChild(KeyId parent, std::string_view name);
  // The key `names` lead to from `start`; nullopt when a level is missing.
  std::optional<KeyId> Walk(KeyId start, const std::vector<std::string>& names);
  KeyId CreateChild(KeyId parent, std::string_view name);
  bool HasChildren(KeyId key);
  // The index-th subkey's name in name order (case-insensitive); empty when past the end.
  std::optional<std::string> ChildAt(KeyId parent, DWORD index);
  std::optional<ValueRecord> FindValue(KeyId key, std::string_view name);
  std::optional<ValueRecord> ValueAt(KeyId key, DWORD index);
  // Every subkey name, and every value, in name order.
  std::vector<std::string> Children(KeyId parent);
  std::vector<ValueRecord> Values(KeyId key);
  // Replaces the type and data of a value; an existing value keeps the case of its name.
  void SetValue(KeyId key, std::string_view name, DWORD type, std::string_view data);
  bool DeleteValue(KeyId key, std::string_view name);
  // Removes a key (which must have no subkeys) with its values.
  void DeleteKey(KeyId key);
  // Removes every subkey below `key` and every value of them and of `key`; `key` itself
  // goes too unless keepKey.
  void DeleteTree(KeyId key, bool keepKey);

 private:
  Connection& c_;
  MachineTx& machine_;
};

class Store {
 public:
  static Store& Instance();

  // Runs fn in a read transaction, or in a write transaction, on the database of the current
  // prefix. The result is fn's, or the code of the failure that stopped it.
  LONG Read(const std::function<LONG(StoreTx&)>& fn);
  LONG Write(const std::function<LONG(StoreTx&)>& fn);
  // See plat::RegistryTransaction in registry.h.
  LONG Transaction(const std::function<LONG()>& body);
  LONG Flush();

 private:
  Store() = default;
  struct Impl;
  Impl& impl();
};

}  // namespace plat::registry
