// Temporaries created beside a destination, the rule for what a rename may replace, and the
// mode and owner a replacement takes.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "special_files.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(TemporaryBeside, ExclusiveUnpredictableAndShortInTheDestinationsFolder) {
  TempDir t;
  const std::string longName(255 - 4, 'm');  // the longest name a folder takes, with ".avi"
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    plat::TemporaryFile tmp = plat::CreateTemporaryBeside(t / (longName + ".avi"));
    ASSERT_GE(tmp.fd, 0) << GetLastError();
    fs::path p(tmp.path);
    EXPECT_EQ(p.parent_path().string(), t.path());
    const std::string name = p.filename().string();
    EXPECT_EQ(name.size(), 16u) << name;
    EXPECT_EQ(name.rfind(".~", 0), 0u) << name;
    struct stat st;
    ASSERT_EQ(fstat(tmp.fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(fcntl(tmp.fd, F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_NE(fcntl(tmp.fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(names.insert(name).second) << name;  // never the same name twice
    close(tmp.fd);
  }
  // The mode asked for, less the umask, as open(2) gives it.
  mode_t mask = umask(022);
  plat::TemporaryFile tmp = plat::CreateTemporaryBeside(t / "x.reg", 0640);
  umask(mask);
  ASSERT_GE(tmp.fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(tmp.fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  close(tmp.fd);
}

TEST(TemporaryBeside, LeftoversOfKilledRunsGoAndNothingElse) {
  // Beside a destination: temporaries of runs that ended without renaming them (half a
  // minute old, their lock gone with them), one a live run still holds, one just made, one of
  // another user, and the user's own files of similar names.
  TempDir t;
  const auto age = [](const std::string& path) {
    timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  };
  std::vector<std::string> left, kept;
  for (int i = 0; i < 3; ++i) {
    plat::TemporaryFile killed = plat::CreateTemporaryBeside(t / "m.avi");
    ASSERT_GE(killed.fd, 0);
    close(killed.fd);
    age(killed.path);
    left.push_back(killed.path);
  }
  plat::TemporaryFile held = plat::CreateTemporaryBeside(t / "m.avi");
  age(held.path);
  kept.push_back(held.path);
  plat::TemporaryFile fresh = plat::CreateTemporaryBeside(t / "m.avi");
  close(fresh.fd);
  kept.push_back(fresh.path);
  plat::TemporaryFile others = plat::CreateTemporaryBeside(t / "m.avi");
  close(others.fd);
  ASSERT_EQ(::chown(others.path.c_str(), 65534, 65534), 0);
  age(others.path);
  kept.push_back(others.path);
  for (const char* name : {".~abcdefghij.tmp", ".~backup0001.tmp", ".~lock.m.avi#", "~abcdefghij.tmp", ".~x.tmp"}) {
    testing_support::WriteFile(t / name, "the user's own");
    age(t / name);
    kept.push_back(t / name);
  }

  plat::TemporaryFile next = plat::CreateTemporaryBeside(t / "m.avi");
  ASSERT_GE(next.fd, 0);
  for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path << " was left";
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path << " was removed";
  EXPECT_EQ(testing_support::ReadFile(t / ".~backup0001.tmp"), "the user's own");
  close(next.fd);
  close(held.fd);
}

TEST(TemporaryBeside, FailsWithTheFoldersError) {
  TempDir t;
  testing_support::WriteFile(t / "file", "x");
  struct Case {
    std::string destination;
    LONG error;
  } cases[] = {
      {t / "missing/out.avi", ERROR_PATH_NOT_FOUND},
      {t / "file/out.avi", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& k : cases) {
    plat::TemporaryFile tmp = plat::CreateTemporaryBeside(k.destination);
    EXPECT_EQ(tmp.fd, -1) << k.destination;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(k.error)) << k.destination;
  }
  // A relative destination gets its temporary in the current folder.
  const std::string saved = fs::current_path().string();
  fs::current_path(t.path());
  plat::TemporaryFile tmp = plat::CreateTemporaryBeside("out.avi");
  fs::current_path(saved);
  ASSERT_GE(tmp.fd, 0);
  EXPECT_EQ(tmp.path.rfind("./.~", 0), 0u) << tmp.path;
  close(tmp.fd);
}

TEST(HostFiles, RenamesReplaceOnlyFilesAndLinks) {
  TempDir t;
  testing_support::WriteFile(t / "file", "x");
  fs::create_directories(t / "folder");
  ASSERT_TRUE(testing_support::MakeFifo(t / "fifo"));
  ASSERT_TRUE(testing_support::MakeSocket(t / "socket"));
  ASSERT_TRUE(testing_support::MakeCharDevice(t / "null", 1, 3));
  fs::create_symlink(t / "null", t / "null-link");
  struct Case {
    std::string name;
    bool replaceable;
  } cases[] = {
      {"absent", true}, {"file", true},    {"null-link", true}, {"folder", false},
      {"fifo", false},  {"socket", false}, {"null", false},     {"file/under", true},
  };
  for (const auto& k : cases) EXPECT_EQ(plat::MayReplaceHostFile(t / k.name), k.replaceable) << k.name;
}

// A new file that replaces another takes its mode and owner; a user who is not root may not
// give it away, so it stays that user's, in the replaced file's group where the user belongs
// to it, and without a set-id bit of an owner or group it did not keep.
TEST(HostFiles, ReplacementTakesTheModeAndOwnerItMayGive) {
  constexpr uid_t kNobody = 65534, kDaemon = 1;
  struct Case {
    const char* name;
    uid_t replacer;            // who makes the new file
    uid_t owner, group;        // the replaced file's
    mode_t mode;               // and its mode
    uid_t newOwner, newGroup;  // what the new file then has
    mode_t newMode;
  } cases[] = {
      {"root replaces anyone's", 0, kDaemon, kDaemon, 06750, kDaemon, kDaemon, 06750},
      {"a user replaces another's", kNobody, kDaemon, kDaemon, 06755, kNobody, kNobody, 00755},
      {"a user replaces another's in its group", kNobody, kDaemon, kNobody, 06775, kNobody, kNobody, 02775},
      {"a user replaces its own", kNobody, kNobody, kNobody, 06640, kNobody, kNobody, 06640},
  };
  for (const Case& c : cases) {
    TempDir t;
    ASSERT_EQ(::chmod(t.path().c_str(), 0777), 0);
    const std::string replaced = t / "old.avi", fresh = t / "new.avi";
    testing_support::WriteFile(replaced, "old");
    ASSERT_EQ(::chown(replaced.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(replaced.c_str(), c.mode), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.replacer != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(c.replacer, c.replacer, c.replacer) != 0 ||
                              ::setresuid(c.replacer, c.replacer, c.replacer) != 0))
        ::_exit(2);
      const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd < 0) ::_exit(3);
      plat::TakeModeAndOwner(fd, replaced);
      ::_exit(::close(fd) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.newOwner) << c.name;
    EXPECT_EQ(st.st_gid, c.newGroup) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.newMode) << c.name << std::oct << ": mode " << (st.st_mode & 07777);
  }
}

}  // namespace
