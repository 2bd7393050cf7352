// FileInUse and GetFullPathNameA, case by case: a file is in use while some process holds it
// (a descriptor or a mapping, under any name that reaches it) and no longer once that process
// has ended; a path is made absolute and tidied by its text alone.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kernel/kernel.h"
#include "testsupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

// A child (sleep) that holds `path` open on its standard input until it is ended.
pid_t HoldOpen(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDONLY, 0);
  const char* argv[] = {"/bin/sleep", "600", nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

TEST(FileInUse, WhileAProcessHoldsTheFileUnderAnyNameAndNotAfterItEnded) {
  TempPrefix prefix;
  TempDir dir;
  WriteFile(dir / "play.avi", "frames");
  fs::create_hard_link(dir / "play.avi", dir / "other.avi");
  WriteFile(dir / "free.avi", "frames");
  prefix.AddDrive('d', dir.path());
  const std::string spellings[] = {dir / "play.avi", "D:\\play.avi", "d:\\PLAY.AVI", dir / "other.avi"};

  for (const std::string& s : spellings) EXPECT_FALSE(plat::FileInUse(s)) << s << ": nobody has it yet";
  const pid_t holder = HoldOpen(dir / "play.avi");
  ASSERT_GT(holder, 0);
  // The child opens the file as it starts: wait for it to be seen.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return plat::FileInUse(dir / "play.avi"); }));
  for (const std::string& s : spellings) EXPECT_TRUE(plat::FileInUse(s)) << s;
  EXPECT_FALSE(plat::FileInUse(dir / "free.avi")) << "another file";
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  for (const std::string& s : spellings) EXPECT_FALSE(plat::FileInUse(s)) << s << ": its holder has ended";

  // A mapping counts as a hold after its descriptor is closed, in this process too.
  const int fd = ::open((dir / "free.avi").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, 6, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(map, MAP_FAILED);
  EXPECT_TRUE(plat::FileInUse(dir / "free.avi"));
  ::munmap(map, 6);
  EXPECT_FALSE(plat::FileInUse(dir / "free.avi"));
  EXPECT_FALSE(plat::FileInUse(dir / "missing.avi"));
}

TEST(GetFullPathNameA, MakesAPathAbsoluteByItsTextAlone) {
  TempPrefix prefix;
  TempDir dir;
  fs::create_directories(dir / "work");
  prefix.AddDrive('d', dir.path());
  const std::string cwd = fs::current_path().string();
  fs::current_path(dir / "work");
  const std::string here = plat::DosPath(dir / "work");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\clips\\party.zmv", "C:\\clips\\party.zmv"},
      {"C:\\clips\\.\\old\\..\\party.zmv", "C:\\clips\\party.zmv"},
      {"C:/clips/party.zmv", "C:\\clips\\party.zmv"},    // either slash separates
      {"c:\\..\\..\\x.avi", "c:\\x.avi"},                // ".." stops at the root; the drive as written
      {"D:\\missing\\new.avi", "D:\\missing\\new.avi"},  // the file need not exist
      {"C:\\", "C:\\"},
      {"party.zmv", here + "\\party.zmv"},  // relative: against the current folder
      {"..\\work\\a\\..\\b.zmv", here + "\\b.zmv"},
      {dir / "work/../x.zmv", plat::DosPath(dir / "x.zmv")},  // a host path: its DOS form
  };
  for (const Case& c : cases) {
    char buffer[MAX_PATH];
    LPSTR part = nullptr;
    const DWORD n = GetFullPathNameA(c.in.c_str(), sizeof buffer, buffer, &part);
    EXPECT_EQ(std::string(buffer, n), c.out) << c.in;
    const size_t slash = c.out.rfind('\\');
    if (slash + 1 < c.out.size()) {
      ASSERT_NE(part, nullptr) << c.in;
      EXPECT_EQ(std::string(part), c.out.substr(slash + 1)) << c.in;
    } else {
      EXPECT_EQ(part, nullptr) << c.in << ": no name after the last backslash";
    }
  }
  // A buffer too small gets nothing and the size it needs, its NUL counted.
  char small[4] = "abc";
  EXPECT_EQ(GetFullPathNameA("C:\\clips\\party.zmv", sizeof small, small, nullptr), 19u);  // 18 characters and the NUL
  EXPECT_EQ(GetFullPathNameA("", sizeof small, small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  fs::current_path(cwd);
}

}  // namespace
