// Processes: CreateProcessA on posix_spawn, exit codes and waits, the process lists from
// /proc, and the system version of the prefix.
//
// Every child started here gets a thread that waits for it (waitpid on its pid only, never
// on any child), so a child never lingers as a zombie in the process lists, and handles
// read its end from one shared record. Processes this one did not start are followed
// through /proc: their start time, taken when the handle was opened, tells a process from a
// later one that got the same identifier.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "internal.h"
#include "kernel/kernel.h"
#include "kernel/process.h"

// Starts programs, follows them to their end, and answers queries about them and the other
// processes on the machine. A launch runs from command line to host path, argument list and
// environment, then to posix_spawn; the new pid gets a shared Child record, which a watcher thread
// fills in when the process ends. Process handles lead to a ProcessObject that answers from that
// record or, for a process started elsewhere, from a fresh look at /proc. The process lists are
// read from /proc in one pass, and a snapshot keeps its copy and a cursor behind a handle.
extern char** environ;

namespace {

using plat::kernel::AddHandle;
using plat::kernel::FindHandleOf;

// --- /proc ---------------------------------------------------------------------------------
struct ProcStat {
  pid_t pid = 0;
  char state = '?';
  pid_t parent = 0;
  long threads = 0;
  // Start time in clock ticks since boot. Together with the pid it identifies one process, since a
  // pid alone can be given out again.
  unsigned long long start = 0;
  std::string name;  // the program's file name (comm when the link cannot be read)
};

// Fills `out` from /proc/<pid>/stat and the exe link. Returns false when the process is gone or
// the line cannot be parsed, and then leaves `out` untouched.
bool ReadStat(pid_t pid, ProcStat& out) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The name in parentheses may itself hold blanks and parentheses, so it runs from the first '('
  // to the last ')'. For "7 (a) b) S 1 ..." the name is "a) b", and splitting on blanks starts
  // only after it.
  auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> f;
  for (std::string v; rest >> v;) f.push_back(v);
  // The split begins at field 3 of the line, the state, so index = field number - 3: f[1] is field
  // 4 (parent), f[17] field 20 (threads) and f[19] field 22 (start time). Fewer than 20 pieces
  // would leave f[19] out of range.
  if (f.size() < 20) return false;
  out.pid = pid;
  out.state = f[0].empty() ? '?' : f[0][0];
  out.parent = static_cast<pid_t>(std::atol(f[1].c_str()));
  out.threads = std::atol(f[17].c_str());
  out.start = std::strtoull(f[19].c_str(), nullptr, 10);
  out.name = line.substr(open + 1, close - open - 1);
  char exe[PATH_MAX + 1];
  // The exe link gives the full file name, where the kernel cuts the name in stat to 15
  // characters. It cannot be read for kernel threads or, often, for other users' processes; the
  // name from stat then stays.
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, PATH_MAX);
  if (n > 0) {
    std::string path(exe, static_cast<size_t>(n));
    // The kernel appends " (deleted)" (10 characters) when the program file was removed or
    // replaced while running. It is cut off so that the name still matches the program.
    if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) path.resize(path.size() - 10);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // string.
    out.name = path.substr(path.find_last_of('/') + 1);
  }
  return true;
}

// A zombie (Z) has ended and only waits for its parent to collect it; X and x mark a dead process.
// None of them counts as running, though their /proc entry may still be readable.
bool Running(const ProcStat& s) { return s.state != 'Z' && s.state != 'X' && s.state != 'x'; }

// The running processes, in identifier order.
std::vector<ProcStat> RunningProcesses() {
  std::vector<ProcStat> list;
  DIR* d = ::opendir("/proc");
  if (!d) return list;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Entries such as "self" or "meminfo" do not parse as a whole positive number and are skipped.
    if (pid <= 0 || *end) continue;
    ProcStat s;
    // A process can end between readdir and this read; ReadStat then fails and the entry is
    // dropped.
    if (ReadStat(static_cast<pid_t>(pid), s) && Running(s)) list.push_back(s);
  }
  ::closedir(d);
  std::sort(list.begin(), list.end(), [](const ProcStat& a, const ProcStat& b) { return a.pid < b.pid; });
  return list;
}

// --- children and process objects -----------------------------------------------------------
struct Child {
  pid_t pid = 0;
  pid_t parent = 0;
  std::mutex lock;
  std::condition_variable ended_cv;
  bool ended = false;
  // Meaningful once `ended` is true. It stays 0 if waitpid fails.
  DWORD code = 0;
  bool terminated = false;  // ended by TerminateProcess, whose code it then reports
  DWORD terminateCode = 0;
};

// Allocated once and never destroyed, as is the map below, so a call made while the program's
// static objects are being torn down still finds them.
std::mutex& ChildrenLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// Children by pid, guarded by ChildrenLock. The weak pointers keep no record alive: one lasts as
// long as its watcher or a process object holds it. An expired entry stays until OpenProcess meets
// it or a new child gets the same pid.
std::map<pid_t, std::weak_ptr<Child>>& Children() {
  static auto* children = new std::map<pid_t, std::weak_ptr<Child>>;
  return *children;
}

void WatchChild(std::shared_ptr<Child> child) {
  // The lambda's copy of the pointer keeps the record alive after the caller has closed its
  // handles, so the child is still collected. The thread is detached, so nobody has to join it.
  std::thread([child] {
    int status = 0;
    pid_t r;
    do r = ::waitpid(child->pid, &status, 0);
    while (r < 0 && errno == EINTR);
    std::lock_guard<std::mutex> g(child->lock);
    // A normal exit keeps its own status even if TerminateProcess was called just too late. Death
    // by signal reports the code given to TerminateProcess, or else 128 + signal: 139 for SIGSEGV
    // (11).
    if (r == child->pid && WIFEXITED(status))
      child->code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (r == child->pid && WIFSIGNALED(status))
      child->code = child->terminated ? child->terminateCode : 128u + static_cast<DWORD>(WTERMSIG(status));
    // Set even when waitpid failed, because an unlimited Wait would otherwise never return.
    child->ended = true;
    child->ended_cv.notify_all();
  }).detach();
}

// What a process or thread handle refers to: a child of ours or any other process.
class ProcessObject : public plat::kernel::Object {
 public:
  // child_ is declared before pid_ and so initialised first; pid_ has to read child_->pid, as the
  // parameter has been moved from by then.
  explicit ProcessObject(std::shared_ptr<Child> child) : child_(std::move(child)), pid_(child_->pid) {}
  ProcessObject(pid_t pid, unsigned long long start) : pid_(pid), start_(start) {}

  pid_t pid() const { return pid_; }

  bool Ended() {
    if (child_) {
      std::lock_guard<std::mutex> g(child_->lock);
      return child_->ended;
    }
    ProcStat s;
    // For a process not started here, no entry, another start time (the pid now belongs to a later
    // process) and a zombie all mean that it ended.
    return !ReadStat(pid_, s) || s.start != start_ || !Running(s);
  }

  DWORD ExitCode() {
    if (child_) {
      std::lock_guard<std::mutex> g(child_->lock);
      return child_->ended ? child_->code : STILL_ACTIVE;
    }
    // Only a parent can collect an exit status, so an ended process that was not started here
    // reports 0.
    return Ended() ? 0 : STILL_ACTIVE;
  }

  pid_t Parent() {
    if (child_) return child_->parent;
    ProcStat s;
    // Returns 0 when the pid is gone or has passed to another process, rather than that other
    // process's parent.
    return ReadStat(pid_, s) && s.start == start_ ? s.parent : 0;
  }

  // True once ended; waits at most `ms` (INFINITE: without limit).
  bool Wait(DWORD ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (child_) {
      // The wait releases the lock while it sleeps, so the watcher can publish the end. With ms =
      // 0 the predicate is still tested once, which makes Wait(0) a plain query.
      std::unique_lock<std::mutex> g(child_->lock);
      if (ms == INFINITE) {
        child_->ended_cv.wait(g, [&] { return child_->ended; });
        return true;
      }
      return child_->ended_cv.wait_until(g, deadline, [&] { return child_->ended; });
    }
    // No notification arrives for a process started elsewhere, so its state is polled every 5 ms.
    // The end is tested before the deadline, so ms = 0 still reports a process that has already
    // ended; a timeout can come a little late.
    for (;;) {
      if (Ended()) return true;
      if (ms != INFINITE && std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // ERROR_SUCCESS, or the Win32 code of the failure.
  DWORD Terminate(UINT code) {
    if (child_) {
      std::lock_guard<std::mutex> g(child_->lock);
      if (child_->ended) return ERROR_ACCESS_DENIED;
      // The code is recorded before the kill, under the lock the watcher needs to publish the end,
      // so the watcher finds it when it works out the exit code.
      child_->terminated = true;
      child_->terminateCode = code;
      // ESRCH means the child is already gone and its watcher is about to publish that, so it
      // counts as success.
      return ::kill(pid_, SIGKILL) == 0 || errno == ESRCH ? ERROR_SUCCESS : plat::kernel::Win32FromErrno(errno);
    }
    if (Ended()) return ERROR_ACCESS_DENIED;
    // There is no shared record to hold `code` here, so it is not kept: ExitCode later gives 0.
    return ::kill(pid_, SIGKILL) == 0 ? ERROR_SUCCESS : plat::kernel::Win32FromErrno(errno);
  }

 private:
  std::shared_ptr<Child> child_;
  pid_t pid_;
  unsigned long long start_ = 0;
};

// The primary thread of a process started here: it ends with the process.
class ThreadObject : public plat::kernel::Object {
 public:
  explicit ThreadObject(std::shared_ptr<ProcessObject> process) : process(std::move(process)) {}
  std::shared_ptr<ProcessObject> process;
};

// Lets a wait accept the process handle or the thread handle of a launch. The other calls look up
// ProcessObject alone.
std::shared_ptr<ProcessObject> WaitableOf(HANDLE h) {
  if (auto p = FindHandleOf<ProcessObject>(h)) return p;
  if (auto t = FindHandleOf<ThreadObject>(h)) return t->process;
  return nullptr;
}

struct Snapshot : plat::kernel::Object {
  std::vector<ProcStat> processes;
  // Index of the entry handed out next; FillEntry sets it back to 0 for Process32First.
  size_t next = 0;
};

// --- finding the program ---------------------------------------------------------------------
bool IsFile(const std::string& host) {
  struct stat st;
  return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& host) {
  struct stat st;
  return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True for a name with a slash, a backslash or a drive, such as "c:tool". Such a name is not
// looked up in the search folders.
bool HasFolder(const std::string& name) {
  return name.find_first_of("\\/") != std::string::npos || (name.size() >= 2 && name[1] == ':');
}

// The names to try, in order: "reg" gives "reg", then "reg.exe", while "a.b" gives only itself.
// Just the last part is tested for a dot, so "dir.d\tool" still gets its .exe form.
std::vector<std::string> WithExe(const std::string& name) {
  auto sep = name.find_last_of("\\/:");
  std::string last = sep == std::string::npos ? name : name.substr(sep + 1);
  if (last.find('.') == std::string::npos) return {name, name + ".exe"};
  return {name};
}

// The host path of the program `name`, or "" with `error` set.
std::string FindProgram(const std::string& name, bool search, DWORD& error) {
  error = ERROR_FILE_NOT_FOUND;
  if (name.empty()) return {};
  if (HasFolder(name) || !search) {
    for (const auto& candidate : search ? WithExe(name) : std::vector<std::string>{name}) {
      std::string host = plat::HostPath(candidate);
      if (IsFile(host)) return host;
    }
    auto sep = name.find_last_of("\\/");
    std::string folder = sep == std::string::npos ? std::string(".") : name.substr(0, sep + 1);
    // Tells a missing folder from a missing file. "c:tool" has no slash, so it keeps
    // ERROR_FILE_NOT_FOUND.
    if (sep != std::string::npos && !IsFolder(plat::HostPath(folder))) error = ERROR_PATH_NOT_FOUND;
    return {};
  }
  // Search order: the running program's folder, the current folder, the system folder, then PATH.
  // The first match wins, so moving an entry changes which of two programs with the same name
  // starts.
  std::vector<std::string> folders = {plat::kernel::ProgramFolder()};
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd)) folders.push_back(cwd);
  folders.push_back(plat::kernel::SystemFolder());
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    // Splits at colons and drops empty entries: "/a::/b" gives "/a" and "/b". After the last entry
    // i becomes size + 1, which ends the loop.
    for (size_t i = 0; i <= all.size();) {
      size_t j = all.find(':', i);
      if (j == std::string::npos) j = all.size();
      if (j > i) folders.push_back(all.substr(i, j - i));
      i = j + 1;
    }
  }
  for (const auto& folder : folders) {
    if (folder.empty() || folder[0] != '/') continue;
    // Both forms are tried in one folder before the next, so "reg.exe" in an earlier folder wins
    // over "reg" in a later one.
    for (const auto& candidate : WithExe(name)) {
      std::string host = plat::HostPath(folder + "/" + candidate);
      if (IsFile(host)) return host;
    }
  }
  return {};
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program a command line names, by the Windows rules for its first token.
std::string ProgramOfCommandLine(const std::string& text, DWORD& error) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '"') {
    // A quoted name ends at the next quote, or at the end of the text if that is missing: "a b" c
    // names a b.
    size_t end = text.find('"', i + 1);
    return FindProgram(text.substr(i + 1, (end == std::string::npos ? text.size() : end) - i - 1), true, error);
  }
  // Unquoted: every prefix that ends before a blank, the shortest first, then the whole.
  DWORD firstError = 0;
  // For c:\my tools\run.exe -x this tries c:\my (and c:\my.exe) first, then c:\my tools\run.exe.
  // The shorter name wins if it exists, so callers should quote paths with blanks.
  for (size_t j = i; j <= text.size(); ++j) {
    if (j < text.size() && !IsBlank(text[j])) continue;
    // Reached only when nothing but blanks was given: the first character after the blanks is
    // never blank, so j == i means the end of the text.
    if (j == i) break;
    std::string found = FindProgram(text.substr(i, j - i), true, error);
    if (!found.empty()) return found;
    if (!firstError) firstError = error;
  }
  // The shortest candidate's error is reported, since longer ones include the arguments. For a
  // missing "tool c:\none\x" that is ERROR_FILE_NOT_FOUND, not the ERROR_PATH_NOT_FOUND of the
  // whole text.
  error = firstError ? firstError : ERROR_FILE_NOT_FOUND;
  return {};
}

DWORD SpawnError(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
    case EINVAL: return ERROR_BAD_EXE_FORMAT;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    default: return plat::kernel::Win32FromErrno(err);
  }
}

constexpr const char* kCmdlineVariable = "MOVRIN_CMDLINE=";

// Builds the child's "NAME=value" list. A given block replaces this process's environment and is
// not merged with it; it is a run of zero-terminated entries closed by an empty one.
std::vector<std::string> ChildEnvironment(LPVOID block, const std::string& commandLine) {
  std::vector<std::string> env;
  auto keep = [&env](const char* entry) {
    // An inherited command line variable describes this process, not the child, so it is dropped
    // and the child's own is added at the end. The '=' is part of the comparison, so longer names
    // that merely begin alike are kept.
    if (std::strncmp(entry, kCmdlineVariable, std::strlen(kCmdlineVariable)) != 0) env.emplace_back(entry);
  };
  if (block) {
    for (const char* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1) keep(p);
  } else {
    for (char** e = environ; e && *e; ++e) keep(*e);
  }
  env.push_back(kCmdlineVariable + commandLine);
  return env;
}

BOOL FillEntry(HANDLE hSnapshot, LPPROCESSENTRY32 lppe, bool first) {
  auto snap = FindHandleOf<Snapshot>(hSnapshot);
  if (!snap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lppe || lppe->dwSize < sizeof(PROCESSENTRY32)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  // The cursor moves only after the handle and the buffer have passed, so a refused call does not
  // skip an entry.
  if (first) snap->next = 0;
  if (snap->next >= snap->processes.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const ProcStat& p = snap->processes[snap->next++];
  // The caller's dwSize is put back after the clearing, because Process32Next checks it again on
  // the same structure.
  DWORD size = lppe->dwSize;
  std::memset(lppe, 0, sizeof *lppe);
  lppe->dwSize = size;
  lppe->th32ProcessID = static_cast<DWORD>(p.pid);
  lppe->cntThreads = static_cast<DWORD>(p.threads);
  lppe->th32ParentProcessID = static_cast<DWORD>(p.parent);
  lppe->pcPriClassBase = 8;
  std::snprintf(lppe->szExeFile, sizeof lppe->szExeFile, "%s", p.name.c_str());
  return TRUE;
}

}  // namespace

extern "C" {

// The security attributes, the inherit flag and the creation flags are accepted but have no
// effect. On success the caller owns two handles and has to close both.
BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL, DWORD, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
  if ((!lpApplicationName && !lpCommandLine) || !lpProcessInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The command line is preferred as the child's text. An application name used in its place is
  // quoted if it holds blanks, so that the split below sees one argument and not several.
  std::string text;
  if (lpCommandLine && *lpCommandLine)
    text = lpCommandLine;
  else if (lpApplicationName)
    text = std::string(lpApplicationName).find_first_of(" \t") != std::string::npos
               ? "\"" + std::string(lpApplicationName) + "\""
               : lpApplicationName;
  DWORD error = 0;
  // A given application name is used without any search; only a program taken from the command
  // line goes through the search folders.
  std::string program =
      lpApplicationName ? FindProgram(lpApplicationName, false, error) : ProgramOfCommandLine(text, error);
  if (program.empty()) {
    SetLastError(error);
    return FALSE;
  }
  std::string folder;
  if (lpCurrentDirectory && *lpCurrentDirectory) {
    folder = plat::HostPath(lpCurrentDirectory);
    if (!IsFolder(folder)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }

  // The child's arguments are those its own parser finds in the text, so that what it sees
  // in argv agrees with GetCommandLineA; argv[0] is the program's host path.
  std::vector<std::string> args = plat::SplitCommandLine(text);
  // A command line of blanks beside an application name can split into nothing, and args[0] must
  // exist for the next line.
  if (args.empty()) args.emplace_back();
  args[0] = program;
  std::vector<std::string> env = ChildEnvironment(lpEnvironment, text);
  std::vector<char*> argv, envp;
  // argv and envp point into the strings of args and env, so neither vector may change before
  // posix_spawn returns. Both arrays have to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  bool hide = lpStartupInfo && (lpStartupInfo->dwFlags & STARTF_USESHOWWINDOW) && lpStartupInfo->wShowWindow == SW_HIDE;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child would otherwise inherit the calling thread's blocked signals and this process's
  // ignored ones. It starts with nothing blocked and default handling; SIGKILL and SIGSTOP are
  // left out because their handling cannot be set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (hide) {
    // A hidden window is a windowless child: a process group of its own, which the keys of
    // the parent's terminal (Ctrl-C) never reach and GenerateConsoleCtrlEvent addresses;
    // nothing read from the parent's streams and, as the console it would write to is never
    // shown, nothing written to them. Not a session of its own: on Linux a new session is a
    // new scheduling group (autogroup), and on a machine whose cores other programs keep busy
    // such a group was seen to wait more than a minute before its first instruction ran.
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (int fd : {1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
  }
  // Attributes take effect only through their flag, so this has to come after the last change to
  // `flags`.
  posix_spawnattr_setflags(&attr, flags);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  pid_t pid = 0;
  // posix_spawn returns the error number itself, so the check below uses rc and not errno.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetLastError(SpawnError(rc));
    return FALSE;
  }
  auto child = std::make_shared<Child>();
  child->pid = pid;
  child->parent = ::getpid();
  {
    std::lock_guard<std::mutex> g(ChildrenLock());
    // Replaces an entry left by an earlier child with the same pid, so OpenProcess finds the new
    // one.
    Children()[pid] = child;
  }
  WatchChild(child);
  auto process = std::make_shared<ProcessObject>(child);
  lpProcessInformation->hProcess = AddHandle(process);
  lpProcessInformation->hThread = AddHandle(std::make_shared<ThreadObject>(process));
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);  // the main thread's id is the pid
  return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto p = FindHandleOf<ProcessObject>(hProcess);
  if (!p || !lpExitCode) {
    // A bad handle takes precedence over a missing output pointer. For a running process the call
    // succeeds with STILL_ACTIVE (259); a child's own exit status is at most 255, so only
    // TerminateProcess can make an ended child report that value.
    SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpExitCode = p->ExitCode();
  return TRUE;
}

BOOL WINAPI GetProcessIoCounters(HANDLE hProcess, PIO_COUNTERS lpIoCounters) {
  auto p = FindHandleOf<ProcessObject>(hProcess);
  if (!p || !lpIoCounters) {
    SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Counts are gathered here and copied out only if all four were found, so the caller's structure
  // is untouched on failure.
  IO_COUNTERS counts{};
  bool read = false;
  if (!p->Ended()) {
    std::ifstream in("/proc/" + std::to_string(p->pid()) + "/io");
    int fields = 0;
    for (std::string name; in >> name;) {
      unsigned long long value = 0;
      if (!(in >> value)) break;
      if (name == "rchar:")
        counts.ReadTransferCount = value, ++fields;
      else if (name == "wchar:")
        counts.WriteTransferCount = value, ++fields;
      else if (name == "syscr:")
        counts.ReadOperationCount = value, ++fields;
      else if (name == "syscw:")
        counts.WriteOperationCount = value, ++fields;
    }
    // The process may have ended, and its id gone to another, while the file was read.
    read = fields == 4 && !p->Ended();
  }
  // Covers a process that ended as well as an io file this user may not read.
  if (!read) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *lpIoCounters = counts;
  return TRUE;
}

HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  pid_t pid = static_cast<pid_t>(dwProcessId);
  // Rejects 0, and identifiers from 0x80000000 up, which turn negative as pid_t.
  if (pid <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(ChildrenLock());
    auto it = Children().find(pid);
    if (it != Children().end()) {
      // A child started here shares its existing record, so the new handle can report the real
      // exit code, even after the end if the record is still held.
      if (auto child = it->second.lock()) return AddHandle(std::make_shared<ProcessObject>(child));
      // The record is gone, so the pid may by now belong to an unrelated process; the search goes
      // on in /proc.
      Children().erase(it);
    }
  }
  ProcStat s;
  if (!ReadStat(pid, s) || !Running(s)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return AddHandle(std::make_shared<ProcessObject>(pid, s.start));
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  // Closing a handle does not end the process; a child's watcher thread goes on and collects it.
  if (!plat::kernel::RemoveHandle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  auto p = WaitableOf(hHandle);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return p->Wait(dwMilliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto p = FindHandleOf<ProcessObject>(hProcess);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Success means the kill was sent, not that the process is gone. A caller that depends on the
  // end has to wait on the handle.
  DWORD error = p->Terminate(uExitCode);
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

// The version setting's largest size: it holds one line.
constexpr size_t kVersionSettingLimit = 4096;

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  // The size must match exactly, so a caller passing the larger OSVERSIONINFOEXA is refused with
  // ERROR_INSUFFICIENT_BUFFER.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(info ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unsigned long v[4] = {5, 1, 2600, VER_PLATFORM_WIN32_NT};
  std::string servicePack;
  // The prefix's setting, read as inputs are: a regular file only, without waiting (a fifo),
  // and bounded (a link to /dev/zero); anything else is no setting.
  std::string text;
  // PrefixDir may create the whole prefix and the read may fail, yet this call succeeds; the
  // caller's last error is therefore put back.
  const DWORD error = GetLastError();
  if (!plat::ReadHostFile(plat::PrefixDir() + "/version", kVersionSettingLimit, text)) text.clear();
  SetLastError(error);
  std::istringstream in(text);
  std::string line;
  // The line holds major, minor, build and platform, then the service pack text: "6 1 7601 2
  // Service Pack 1". A short line such as "6 1" keeps 2600 and the NT platform and gives no
  // service pack.
  if (std::getline(in, line)) {
    std::istringstream s(line);
    for (auto& x : v)
      if (!(s >> x)) break;
    std::getline(s >> std::ws, servicePack);
  }
  info->dwMajorVersion = static_cast<DWORD>(v[0]);
  info->dwMinorVersion = static_cast<DWORD>(v[1]);
  info->dwBuildNumber = static_cast<DWORD>(v[2]);
  info->dwPlatformId = static_cast<DWORD>(v[3]);
  std::snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "%s", servicePack.c_str());
  return TRUE;
}

UINT WINAPI WinExec(LPCSTR lpCmdLine, UINT uCmdShow) {
  if (!lpCmdLine) return ERROR_FILE_NOT_FOUND;
  // A copy, because CreateProcessA takes a writable command line.
  std::string text = lpCmdLine;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = static_cast<WORD>(uCmdShow);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    DWORD e = GetLastError();
    // WinExec results above 31 mean success, so errors must stay below 32. ERROR_BAD_EXE_FORMAT
    // (193) becomes ERROR_BAD_FORMAT (11), lack of memory becomes 0, small codes such as 2 pass
    // through and larger ones become 0.
    if (e == static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) return ERROR_BAD_FORMAT;
    if (e == static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) return 0;
    return e < 32 ? e : 0;
  }
  // The caller gets no handles, so both are closed here; the child runs on.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 33;
}

BOOL WINAPI EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded) {
  if (!lpcbNeeded || (!lpidProcess && cb)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD written = 0;
  for (const auto& p : RunningProcesses()) {
    // Only whole identifiers are written: cb = 10 gives two, and *lpcbNeeded = 8. A result that
    // fills the buffer may be cut short, so the caller should try again with a larger one.
    if (written + sizeof(DWORD) > cb) break;
    lpidProcess[written / sizeof(DWORD)] = static_cast<DWORD>(p.pid);
    written += sizeof(DWORD);
  }
  *lpcbNeeded = written;
  return TRUE;
}

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
  auto snap = std::make_shared<Snapshot>();
  // Without TH32CS_SNAPPROCESS the snapshot is empty but its handle is valid; Process32First then
  // reports ERROR_NO_MORE_FILES.
  if (dwFlags & TH32CS_SNAPPROCESS) snap->processes = RunningProcesses();
  return AddHandle(snap);
}

BOOL WINAPI Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return FillEntry(hSnapshot, lppe, true); }

BOOL WINAPI Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return FillEntry(hSnapshot, lppe, false); }

// Reports failure through the returned status and leaves the last error alone. The class and
// length are checked before the handle, and nothing is written to the caller's memory on failure.
NTSTATUS WINAPI NtQueryInformationProcess(HANDLE ProcessHandle, PROCESSINFOCLASS ProcessInformationClass,
                                          PVOID ProcessInformation, ULONG ProcessInformationLength,
                                          PULONG ReturnLength) {
  if (ProcessInformationClass != ProcessBasicInformation) return STATUS_INVALID_INFO_CLASS;
  if (ProcessInformationLength != sizeof(PROCESS_BASIC_INFORMATION) || !ProcessInformation)
    return STATUS_INFO_LENGTH_MISMATCH;
  auto p = FindHandleOf<ProcessObject>(ProcessHandle);
  if (!p) return STATUS_INVALID_HANDLE;
  PROCESS_BASIC_INFORMATION info{};
  info.ExitStatus = static_cast<NTSTATUS>(p->ExitCode());
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // One bit for each of the first 32 processors: 0 and 2 allowed gives 5. If the query fails, for
  // instance because the process is gone, the mask stays 0 and the call still succeeds.
  if (::sched_getaffinity(p->pid(), sizeof cpus, &cpus) == 0)
    for (int i = 0; i < 32; ++i)
      if (CPU_ISSET(i, &cpus)) info.AffinityMask |= 1u << i;
  info.BasePriority = 8;
  info.UniqueProcessId = static_cast<DWORD>(p->pid());
  info.InheritedFromUniqueProcessId = static_cast<DWORD>(p->Parent());
  std::memcpy(ProcessInformation, &info, sizeof info);
  if (ReturnLength) *ReturnLength = sizeof info;
  return STATUS_SUCCESS;
}

}  // extern "C"
