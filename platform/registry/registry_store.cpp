// The SQLite side of the registry: opening <prefix>/registry.db, its schema, transactions
// with retries while other processes write, and the few statements the registry needs.
// Every statement is prepared once per connection and takes its text through parameters.

#include "registry_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "kernel/kernel.h"

namespace plat::registry {
namespace {

using Clock = std::chrono::steady_clock;

// How long one statement waits for another process's lock before SQLite gives up, and how
// long a transaction as a whole keeps retrying after that: a short wait (the writes of other
// processes of ours take milliseconds), and after one such wait ran out, hardly any until a
// write gets through again, so that a program making several changes while another program
// holds the lock is not held up at each of them.
constexpr int kBusyTimeoutMs = 200;
constexpr auto kLockWait = std::chrono::seconds(10);
constexpr auto kLockedOutWait = std::chrono::milliseconds(300);
constexpr int kSchemaVersion = 1;
// How long a read of the machine part waits for its writer (an installation committing)
// before the machine part counts as absent for that call.
constexpr int kMachineBusyTimeoutMs = 250;
// After such a wait the machine part is left alone for a while, so that a burst of calls
// (a prefix being set up) does not wait at each of them.
constexpr auto kMachineBusyPause = std::chrono::seconds(2);

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  lname TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, lname);
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  lname TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, lname)
) WITHOUT ROWID;
INSERT OR IGNORE INTO keys(id, parent, name, lname) VALUES
  (1, 0, 'HKEY_CLASSES_ROOT', 'hkey_classes_root'),
  (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'),
  (3, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine');
)sql";

bool IsBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

std::atomic<bool> g_lockedOut{false};
// The registry a write of this process gave up on, for plat::RegistryLockedOut.
std::mutex g_lostWriteLock;
std::string g_lostWrite;

Clock::time_point LockDeadline() { return Clock::now() + (g_lockedOut ? kLockedOutWait : kLockWait); }

// A wait for the lock ran out: said once (until a write gets through again), naming the file.
void LockedOut(const std::string& path) {
  {
    std::lock_guard guard(g_lostWriteLock);
    g_lostWrite = path;
  }
  if (!g_lockedOut.exchange(true))
    std::fprintf(stderr, "movrin platform: the registry %s is locked by another program; changes are not saved\n",
                 path.c_str());
}

// The result of a transaction's end: a lock that was never free is reported.
int Finished(int rc, const std::string& path) {
  if (rc == SQLITE_OK)
    g_lockedOut = false;
  else if (IsBusy(rc))
    LockedOut(path);
  return rc;
}

// The checksum of a write-ahead log's words, as SQLite computes it (pairs of 32-bit words in
// the byte order the log's magic number names).
void WalChecksum(const unsigned char* p, size_t n, bool bigEndian, uint32_t& s0, uint32_t& s1) {
  auto word = [&](size_t i) {
    return bigEndian ? uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3]
                     : uint32_t(p[i + 3]) << 24 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 1]) << 8 | p[i];
  };
  for (size_t i = 0; i + 8 <= n; i += 8) {
    s0 += word(i) + s1;
    s1 += word(i + 4) + s0;
  }
}

// Why a write-ahead log beside `database` is not one (empty when it is, or there is none):
// SQLite would pass over such a log silently, and with it every change it held.
std::string BrokenLog(const std::string& database) {
  const std::string wal = database + "-wal";
  struct stat st;
  if (::lstat(wal.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return wal + " is not a file";
  if (st.st_size == 0) return {};
  int fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  unsigned char h[32];
  const ssize_t got = ::read(fd, h, sizeof h);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof h)) return wal + " is shorter than its header";
  auto be = [&](size_t i) {
    return uint32_t(h[i]) << 24 | uint32_t(h[i + 1]) << 16 | uint32_t(h[i + 2]) << 8 | h[i + 3];
  };
  const uint32_t magic = be(0);
  if (magic != 0x377f0682u && magic != 0x377f0683u) return wal + " is not a write-ahead log";
  uint32_t s0 = 0, s1 = 0;
  WalChecksum(h, 24, magic & 1, s0, s1);
  if (s0 != be(24) || s1 != be(28)) return wal + " has a damaged header";
  return {};
}

// The Win32 code for a failure of SQLite; `writing` tells a failed write from a failed read.
LONG CodeFor(int rc, bool writing) {
  switch (rc & 0xFF) {
    case SQLITE_NOTADB: return ERROR_BADDB;
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR:  // a statement does not fit the file: it is not our registry
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_FULL:
    case SQLITE_READONLY: return ERROR_CANTWRITE;
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    default: return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

}  // namespace

// One open database: the connection, the file it is open on, its prepared statements.
struct Connection {
  sqlite3* db = nullptr;
  std::string path;
  std::map<const char*, sqlite3_stmt*> statements;  // keyed by the statement's text
  Clock::time_point pausedUntil{};                  // the machine part's, after a wait

  ~Connection() { Close(); }

  void Close() {
    for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
    statements.clear();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    path.clear();
  }

  sqlite3_stmt* Prepare(const char* sql) {
    auto it = statements.find(sql);
    if (it != statements.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) throw StoreError{rc};
    statements.emplace(sql, stmt);
    return stmt;
  }

  // Runs one statement that returns no rows, retrying while another process holds the lock.
  int Exec(const char* sql, Clock::time_point deadline) {
    for (;;) {
      int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
      if (!IsBusy(rc) || Clock::now() > deadline) return rc;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void Quiet(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

  // Opens `wanted` unless it is open already. A file that cannot be read as a database
  // (Damage says why) fails here with *damaged set, for the caller to set it aside; a
  // database of someone else's is never replaced, and fails here at every call. The machine
  // part (`machine`)
  // keeps a rollback journal instead of a write-ahead log: its readers have no right to
  // create the log's files beside it, and a database in WAL mode cannot be read without them.
  LONG Open(const std::string& wanted, bool machine, std::string* damaged) {
    if (db && path == wanted) return ERROR_SUCCESS;
    Close();
    // The check's connection stays open until this one has read: the first connection of a
    // process to a database in WAL mode resets its shared-memory index (a truncation that
    // waits for the file system's journal) and reads the whole log again; a second one shares
    // the first's.
    Connection check;
    if (damaged && !(*damaged = Damage(wanted, &check)).empty()) return ERROR_REGISTRY_CORRUPT;
    int rc =
        sqlite3_open_v2(wanted.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_extended_result_codes(db, 1);
      sqlite3_busy_timeout(db, kBusyTimeoutMs);
      auto deadline = LockDeadline();
      int version = 0;
      rc = CheckOurs(version);
      check.Close();  // before the journal mode may change, which wants no other connection
      // The machine part switches its journal when no reader has it open; until then it
      // stays as it is, which its readers cope with.
      if (rc == SQLITE_OK)
        rc = machine ? (SetJournalMode("delete", Clock::now() + std::chrono::seconds(2)), SQLITE_OK)
                     : SetJournalMode("wal", deadline);
      if (rc == SQLITE_OK) rc = Exec(machine ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", deadline);
      // A registry that has its tables already is opened without the write lock, so that
      // reading never waits for another program's write.
      if (rc == SQLITE_OK && version != kSchemaVersion) rc = CreateSchema(deadline);
    }
    if (rc != SQLITE_OK) {
      Close();
      return (rc & 0xFF) == SQLITE_ERROR || (rc & 0xFF) == SQLITE_FORMAT ? ERROR_BADDB : CodeFor(rc, true);
    }
    path = wanted;
    return ERROR_SUCCESS;
  }

  // Why the registry at `file` cannot be read as a database: not a file, not a database,
  // damaged pages, a write-ahead log that is not one. Empty when it can be (or does not
  // exist yet, or is someone else's database, or is busy). Read-only, on a connection of its
  // own; nothing is written. A sound database's connection is handed to `keep` when given.
  static std::string Damage(const std::string& file, Connection* keep = nullptr) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) return "it is not a file";
    std::string log = BrokenLog(file);
    if (!log.empty()) return log;
    Connection check;
    if (sqlite3_open_v2(file.c_str(), &check.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
      return {};
    sqlite3_busy_timeout(check.db, kBusyTimeoutMs);
    int version = 0;
    int rc = check.CheckOurs(version);
    std::string result;
    if (rc == SQLITE_OK && version == kSchemaVersion) {
      sqlite3_stmt* stmt = nullptr;
      rc = sqlite3_prepare_v2(check.db, "PRAGMA quick_check", -1, &stmt, nullptr);
      if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
          auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
          if (!text || std::string_view(text) != "ok") result = std::string("damaged: ") + (text ? text : "?");
          rc = SQLITE_OK;
        }
      }
      sqlite3_finalize(stmt);
    }
    if (result.empty() && ((rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT)) result = sqlite3_errstr(rc);
    if (result.empty() && keep) std::swap(keep->db, check.db);
    return result;
  }

  // Before anything is written: the file must be empty or a registry of ours, so that a
  // foreign database is left exactly as it was.
  int CheckOurs(int& version) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(
        db, "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)", -1, &stmt,
        nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        version = sqlite3_column_int(stmt, 0);
        int objects = sqlite3_column_int(stmt, 1);
        // A database of someone else's (SQLITE_FORMAT, which SQLite itself no longer uses).
        rc = version == kSchemaVersion || (version == 0 && objects == 0) ? SQLITE_OK : SQLITE_FORMAT;
      }
    }
    sqlite3_finalize(stmt);
    return rc;
  }

  int SetJournalMode(std::string_view wanted, Clock::time_point deadline) {
    std::string sql = "PRAGMA journal_mode=" + std::string(wanted);
    for (;;) {
      sqlite3_stmt* stmt = nullptr;
      int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
      if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
          auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
          rc = mode && std::string_view(mode) == wanted ? SQLITE_OK : SQLITE_BUSY;
        }
      }
      sqlite3_finalize(stmt);
      if (!IsBusy(rc) || Clock::now() > deadline) return rc;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Creates the tables once; the version number tells our file from a foreign database.
  int CreateSchema(Clock::time_point deadline) {
    int rc = Exec("BEGIN IMMEDIATE", deadline);
    if (rc != SQLITE_OK) return rc;
    int version = -1;
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    if (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    if (rc == SQLITE_OK && version == 0) {
      rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) {
        std::string set = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
        rc = sqlite3_exec(db, set.c_str(), nullptr, nullptr, nullptr);
      }
    } else if (rc == SQLITE_OK && version != kSchemaVersion) {
      rc = SQLITE_NOTADB;
    }
    if (rc == SQLITE_OK) rc = Exec("COMMIT", deadline);
    if (rc != SQLITE_OK) Quiet("ROLLBACK");
    return rc;
  }
};

namespace {

// A prepared statement of the connection's cache, reset and cleared when it goes out of scope.
class Query {
 public:
  Query(Connection& c, const char* sql) : stmt_(c.Prepare(sql)) {}
  ~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& Bind(int i, int64_t v) {
    Check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  Query& BindText(int i, std::string_view v) {
    // A null pointer would bind NULL, and the default value's name (a null name) is empty text.
    Check(sqlite3_bind_text(stmt_, i, v.data() ? v.data() : "", static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Query& BindBlob(int i, std::string_view v) {
    // A null pointer would bind NULL; an empty value is a zero-length blob.
    Check(v.empty() ? sqlite3_bind_zeroblob(stmt_, i, 0)
                    : sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True while a row is there.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError{rc};
  }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw StoreError{rc};
  }
  sqlite3_stmt* stmt_;
};

std::string DatabasePath() { return plat::PrefixDir() + "/registry.db"; }

// The machine prefix as an absolute path without a trailing slash.
std::string MachinePrefixPath() {
  const char* env = std::getenv("MOVRIN_MACHINE_PREFIX");
  std::string p = env && *env ? env : "/var/lib/movrin";
  if (p[0] != '/') {
    std::error_code ec;
    p = (std::filesystem::current_path(ec) / p).string();
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// True when `database` lies in the machine prefix: this process writes the machine part.
bool IsMachineDatabase(const std::string& database) {
  auto slash = database.find_last_of('/');
  return slash != std::string::npos && SameFile(database.substr(0, slash), MachinePrefixPath());
}

// A connection that failed this way is closed, so that the next call looks at the file again.
bool ClosesConnection(int rc) { return (rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT; }

}  // namespace

std::string FoldName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

const std::string& StoreTx::path() const { return c_.path; }

// --- transactions ---------------------------------------------------------------------------

struct Store::Impl {
  std::recursive_mutex lock;
  Connection connection;
  Connection machine;  // the machine part, read-only; closed while there is none
  dev_t machineDev = 0;
  ino_t machineIno = 0;
  std::atomic<std::thread::id> transactionOwner{};  // the thread inside Transaction, if any

  bool Owner() const { return transactionOwner.load() == std::this_thread::get_id(); }

  // Under the lock, with the user's registry open: the machine part's connection, or null.
  // Looked up at every call, so a machine part installed, replaced or removed while this
  // process runs is seen at its next registry call. Only a regular file is opened (a fifo
  // would block the opening), read-only, so it is never created or written.
  Connection* Machine() {
    if (Clock::now() < machine.pausedUntil) return nullptr;
    std::string file = MachinePrefixPath() + "/registry.db";
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || SameFile(file, connection.path)) {
      machine.Close();
      return nullptr;
    }
    if (machine.db && machine.path == file && machineDev == st.st_dev && machineIno == st.st_ino) return &machine;
    machine.Close();
    if (sqlite3_open_v2(file.c_str(), &machine.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      machine.Close();
      return nullptr;
    }
    sqlite3_extended_result_codes(machine.db, 1);
    sqlite3_busy_timeout(machine.db, kMachineBusyTimeoutMs);
    machine.path = file;
    machineDev = st.st_dev;
    machineIno = st.st_ino;
    int version = 0;
    int rc = machine.CheckOurs(version);
    if (rc != SQLITE_OK || version != kSchemaVersion) {
      if (IsBusy(rc)) machine.pausedUntil = Clock::now() + kMachineBusyPause;
      machine.Close();
      return nullptr;
    }
    return &machine;
  }

  // Takes the lock and opens the database of the current prefix. The thread of an outer
  // transaction keeps the connection it began with.
  LONG Enter(std::unique_lock<std::recursive_mutex>& guard) {
    if (Owner()) {
      guard.lock();
      return ERROR_SUCCESS;
    }
    std::string wanted = DatabasePath();  // before the lock: the kernel may call us from it
    bool machinePart = IsMachineDatabase(wanted);
    guard.lock();
    std::string damaged;
    LONG rc = connection.Open(wanted, machinePart, &damaged);
    if (damaged.empty()) return rc;
    // Set aside outside the lock: the prefix's set-up writes its registrations through it.
    guard.unlock();
    SetAside(wanted, damaged);
    wanted = DatabasePath();
    guard.lock();
    return connection.Open(wanted, machinePart, nullptr);
  }

  // Moves a registry that cannot be read out of the way, with its log and index, to a name
  // with the date ("registry.db.damaged-20261219-061502"), and has the prefix set up again
  // with its built-in registrations. One line says so.
  static void SetAside(const std::string& file, const std::string& why) {
    std::string aside;
    plat::RepairPrefix([&] { return !Connection::Damage(file).empty(); },
                       [&] {
                         char stamp[32];
                         std::time_t now = std::time(nullptr);
                         std::tm local{};
                         localtime_r(&now, &local);
                         std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
                         aside = file + ".damaged-" + stamp;
                         struct stat st;
                         for (int n = 2; ::lstat(aside.c_str(), &st) == 0; ++n)
                           aside = file + ".damaged-" + stamp + "-" + std::to_string(n);
                         if (::rename(file.c_str(), aside.c_str()) != 0) return false;
                         for (const char* extra : {"-wal", "-shm", "-journal"})
                           ::rename((file + extra).c_str(), (aside + extra).c_str());
                         std::fprintf(stderr,
                                      "movrin platform: the registry %s could not be read as a database (%s); it "
                                      "was moved to %s and set up again with its built-in registrations\n",
                                      file.c_str(), why.c_str(), aside.c_str());
                         return true;
                       });
  }
};

Store& Store::Instance() {
  static Store store;
  return store;
}

Store::Impl& Store::impl() {
  // Never destroyed: other libraries' static destructors may still call the registry.
  static Impl* impl = new Impl;
  return *impl;
}

LONG Store::Read(const std::function<LONG(StoreTx&)>& fn) {
  Impl& s = impl();
  Connection& c = s.connection;
  std::unique_lock guard(s.lock, std::defer_lock);
  try {
    LONG rc = s.Enter(guard);
    if (rc != ERROR_SUCCESS) return rc;
    MachineTx machine(s.Machine());
    StoreTx tx(c, machine);
    if (s.Owner()) return fn(tx);
    auto deadline = LockDeadline();
    for (;;) {
      int brc = c.Exec("BEGIN", deadline);
      if (brc != SQLITE_OK) return CodeFor(brc, false);
      try {
        rc = fn(tx);
        c.Quiet("COMMIT");
        return rc;
      } catch (const StoreError& e) {
        c.Quiet("ROLLBACK");
        if (IsBusy(e.code) && Clock::now() < deadline) continue;
        if (ClosesConnection(e.code)) c.Close();
        return CodeFor(e.code, false);
      }
    }
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (const StoreError& e) {
    return CodeFor(e.code, false);
  }
}

LONG Store::Write(const std::function<LONG(StoreTx&)>& fn) {
  Impl& s = impl();
  Connection& c = s.connection;
  std::unique_lock guard(s.lock, std::defer_lock);
  try {
    LONG rc = s.Enter(guard);
    if (rc != ERROR_SUCCESS) return rc;
    MachineTx machine(s.Machine());
    StoreTx tx(c, machine);
    if (s.Owner()) {
      // Inside the outer transaction: a savepoint, so that this write alone can be undone.
      int brc = sqlite3_exec(c.db, "SAVEPOINT w", nullptr, nullptr, nullptr);
      if (brc != SQLITE_OK) return CodeFor(brc, true);
      try {
        rc = fn(tx);
      } catch (const StoreError& e) {
        c.Quiet("ROLLBACK TO w");
        c.Quiet("RELEASE w");
        return CodeFor(e.code, true);
      }
      if (rc != ERROR_SUCCESS) c.Quiet("ROLLBACK TO w");
      c.Quiet("RELEASE w");
      return rc;
    }
    auto deadline = LockDeadline();
    for (;;) {
      int brc = Finished(c.Exec("BEGIN IMMEDIATE", deadline), c.path);
      if (brc != SQLITE_OK) {
        if (ClosesConnection(brc)) c.Close();
        return CodeFor(brc, true);
      }
      try {
        rc = fn(tx);
      } catch (const StoreError& e) {
        c.Quiet("ROLLBACK");
        if (IsBusy(e.code) && Clock::now() < deadline) continue;
        Finished(e.code, c.path);
        if (ClosesConnection(e.code)) c.Close();
        return CodeFor(e.code, true);
      }
      if (rc != ERROR_SUCCESS) {
        c.Quiet("ROLLBACK");
        return rc;
      }
      int crc = Finished(c.Exec("COMMIT", deadline), c.path);
      if (crc == SQLITE_OK) return ERROR_SUCCESS;
      c.Quiet("ROLLBACK");
      return CodeFor(crc, true);
    }
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (const StoreError& e) {
    return CodeFor(e.code, true);
  }
}

LONG Store::Transaction(const std::function<LONG()>& body) {
  Impl& s = impl();
  if (s.Owner()) return body();  // nested: part of the outer one
  Connection& c = s.connection;
  std::unique_lock guard(s.lock, std::defer_lock);
  try {
    LONG rc = s.Enter(guard);
    if (rc != ERROR_SUCCESS) return rc;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  int brc = Finished(c.Exec("BEGIN IMMEDIATE", LockDeadline()), c.path);
  if (brc != SQLITE_OK) return CodeFor(brc, true);
  s.transactionOwner = std::this_thread::get_id();
  struct Leave {
    Impl& s;
    ~Leave() { s.transactionOwner = std::thread::id(); }
  } leave{s};
  LONG rc;
  try {
    rc = body();
  } catch (...) {
    c.Quiet("ROLLBACK");
    throw;
  }
  if (rc != ERROR_SUCCESS) {
    c.Quiet("ROLLBACK");
    return rc;
  }
  int crc = Finished(c.Exec("COMMIT", LockDeadline()), c.path);
  if (crc == SQLITE_OK) return ERROR_SUCCESS;
  c.Quiet("ROLLBACK");
  return CodeFor(crc, true);
}

LONG Store::Flush() {
  Impl& s = impl();
  if (s.Owner()) return ERROR_SUCCESS;  // the outer transaction's commit comes later
  std::unique_lock guard(s.lock, std::defer_lock);
  try {
    LONG rc = s.Enter(guard);
    if (rc != ERROR_SUCCESS) return rc;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  // A full checkpoint syncs the log, copies it into the database file and syncs that.
  auto deadline = LockDeadline();
  for (;;) {
    int crc = sqlite3_wal_checkpoint_v2(s.connection.db, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
    if (crc == SQLITE_OK) return ERROR_SUCCESS;
    if (!IsBusy(crc) || Clock::now() > deadline) return CodeFor(Finished(crc, s.connection.path), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// --- statements -----------------------------------------------------------------------------

bool StoreTx::KeyExists(KeyId key) {
  Query q(c_, "SELECT 1 FROM keys WHERE id = ?1");
  return q.Bind(1, key).Step();
}

std::optional<KeyId> StoreTx::FindChild(KeyId parent, std::string_view name) {
  Query q(c_, "SELECT id FROM keys WHERE parent = ?1 AND lname = ?2");
  q.Bind(1, parent).BindText(2, FoldName(name));
  if (!q.Step()) return std::nullopt;
  return q.Int(0);
}

std::optional<KeyId> StoreTx::Walk(KeyId start, const std::vector<std::string>& names) {
  KeyId id = start;
  for (const auto& name : names) {
    auto child = FindChild(id, name);
    if (!child) return std::nullopt;
    id = *child;
  }
  return id;
}

KeyId StoreTx::CreateChild(KeyId parent, std::string_view name) {
  Query q(c_, "INSERT INTO keys(parent, name, lname) VALUES(?1, ?2, ?3)");
  q.Bind(1, parent).BindText(2, name).BindText(3, FoldName(name)).Step();
  return sqlite3_last_insert_rowid(c_.db);
}

bool StoreTx::HasChildren(KeyId key) {
  Query q(c_, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  return q.Bind(1, key).Step();
}

std::optional<std::string> StoreTx::ChildAt(KeyId parent, DWORD index) {
  Query q(c_, "SELECT name FROM keys WHERE parent = ?1 ORDER BY lname LIMIT 1 OFFSET ?2");
  q.Bind(1, parent).Bind(2, index);
  if (!q.Step()) return std::nullopt;
  return q.Text(0);
}

std::optional<ValueRecord> StoreTx::FindValue(KeyId key, std::string_view name) {
  Query q(c_, "SELECT name, type, data FROM vals WHERE key = ?1 AND lname = ?2");
  q.Bind(1, key).BindText(2, FoldName(name));
  if (!q.Step()) return std::nullopt;
  return ValueRecord{q.Text(0), static_cast<DWORD>(q.Int(1)), q.Text(2)};
}

std::vector<std::string> StoreTx::Children(KeyId parent) {
  Query q(c_, "SELECT name FROM keys WHERE parent = ?1 ORDER BY lname");
  q.Bind(1, parent);
  std::vector<std::string> names;
  while (q.Step()) names.push_back(q.Text(0));
  return names;
}

std::vector<ValueRecord> StoreTx::Values(KeyId key) {
  Query q(c_, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY lname");
  q.Bind(1, key);
  std::vector<ValueRecord> values;
  while (q.Step()) values.push_back(ValueRecord{q.Text(0), static_cast<DWORD>(q.Int(1)), q.Text(2)});
  return values;
}

std::optional<ValueRecord> StoreTx::ValueAt(KeyId key, DWORD index) {
  Query q(c_, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY lname LIMIT 1 OFFSET ?2");
  q.Bind(1, key).Bind(2, index);
  if (!q.Step()) return std::nullopt;
  return ValueRecord{q.Text(0), static_cast<DWORD>(q.Int(1)), q.Text(2)};
}

void StoreTx::SetValue(KeyId key, std::string_view name, DWORD type, std::string_view data) {
  Query q(c_,
          "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
          "ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
  q.Bind(1, key).BindText(2, name).BindText(3, FoldName(name)).Bind(4, type).BindBlob(5, data).Step();
}

bool StoreTx::DeleteValue(KeyId key, std::string_view name) {
  Query q(c_, "DELETE FROM vals WHERE key = ?1 AND lname = ?2");
  q.Bind(1, key).BindText(2, FoldName(name)).Step();
  return sqlite3_changes(c_.db) > 0;
}

void StoreTx::DeleteKey(KeyId key) {
  {
    Query q(c_, "DELETE FROM vals WHERE key = ?1");
    q.Bind(1, key).Step();
  }
  Query q(c_, "DELETE FROM keys WHERE id = ?1");
  q.Bind(1, key).Step();
}

void StoreTx::DeleteTree(KeyId key, bool keepKey) {
  {
    Query q(c_,
            "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
            "DELETE FROM vals WHERE key IN sub");
    q.Bind(1, key).Step();
  }
  Query q(c_,
          "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
          "DELETE FROM keys WHERE id IN sub AND id <> ?2");
  q.Bind(1, key).Bind(2, keepKey ? key : 0).Step();
}

// --- the machine part -------------------------------------------------------------------------

template <class T, class F>
T MachineTx::Guard(F&& f) {
  if (!c_) return T();
  MachineTx none(nullptr);
  StoreTx tx(*c_, none);
  try {
    return f(tx);
  } catch (const StoreError& e) {
    // Locked for longer than a moment, damaged, removed: absent from here on; the next call
    // opens it again.
    if (IsBusy(e.code)) c_->pausedUntil = Clock::now() + kMachineBusyPause;
    c_->Close();
    c_ = nullptr;
    return T();
  }
}

std::optional<KeyId> MachineTx::Walk(KeyId start, const std::vector<std::string>& names) {
  return Guard<std::optional<KeyId>>([&](StoreTx& tx) { return tx.Walk(start, names); });
}

std::vector<std::string> MachineTx::Children(KeyId parent) {
  return Guard<std::vector<std::string>>([&](StoreTx& tx) { return tx.Children(parent); });
}

std::optional<ValueRecord> MachineTx::FindValue(KeyId key, std::string_view name) {
  return Guard<std::optional<ValueRecord>>([&](StoreTx& tx) { return tx.FindValue(key, name); });
}

std::vector<ValueRecord> MachineTx::Values(KeyId key) {
  return Guard<std::vector<ValueRecord>>([&](StoreTx& tx) { return tx.Values(key); });
}

}  // namespace plat::registry

namespace plat {

std::string RegistryLockedOut() {
  std::lock_guard guard(registry::g_lostWriteLock);
  return registry::g_lostWrite;
}

}  // namespace plat
