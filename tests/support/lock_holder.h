// A test helper: another process (a child forked for it) holds a lock of an SQLite file
// (BEGIN IMMEDIATE: the write lock; BEGIN EXCLUSIVE: every lock) until the object goes or
// Release is called, as another program holding the registry would.
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class LockHolder {
 public:
  LockHolder(const std::string& file, const char* begin) {
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(done[1]);
      sqlite3* db = nullptr;
      char c = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                       sqlite3_exec(db, begin, nullptr, nullptr, nullptr) == SQLITE_OK
                   ? 'L'
                   : 'F';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      (void)!read(done[0], &c, 1);  // until the test lets go (or ends)
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    release_ = done[1];
    char c = 0;
    locked_ = read(ready[0], &c, 1) == 1 && c == 'L';
    close(ready[0]);
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool locked() const { return locked_; }
  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};
