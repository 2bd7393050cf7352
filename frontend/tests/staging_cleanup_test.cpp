// The clean-up at start-up (RemoveEarlierStagings) against real processes: the staging folder
// of a run whose program still runs is kept whole, the folder of a run whose program has ended
// is removed, and a file of it that some process still holds open (a player reading the play
// file) stays until a later start after that process has ended.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app.h"
#include "conversion.h"
#include "kernel/kernel.h"
#include "testsupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// /bin/sleep, its standard input on `path` when given; ended by the caller.
pid_t Sleeper(const std::string& path = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!path.empty()) posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDONLY, 0);
  const char* argv[] = {"/bin/sleep", "600", nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

void End(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The id of a process that has ended.
pid_t Ended() {
  const pid_t pid = Sleeper();
  End(pid);
  return pid;
}

std::string StagingName(pid_t owner, unsigned tag) {
  char name[64];
  std::snprintf(name, sizeof name, "~mv%lx-%04x", static_cast<unsigned long>(owner), tag);
  return name;
}

TEST(RemoveEarlierStagings, KeepsALiveOwnersFolderAndRemovesADeadOnesButAFileInUse) {
  testing_support::TempPrefix prefix;
  const fs::path a = plat::HostPath(AppPath());
  const pid_t live = Sleeper();
  ASSERT_GT(live, 0);
  const fs::path alive = a / StagingName(live, 0xa1b2), dead = a / StagingName(Ended(), 0xc3d4),
                 played = a / StagingName(Ended(), 0xe5f6);
  for (const fs::path& f : {alive, dead, played}) {
    fs::create_directories(f);
    testing_support::WriteFile((f / "party.zmv").string(), "ZMV");
    testing_support::WriteFile((f / "~mvstage").string(), "");  // the mark of a staging folder
  }
  testing_support::WriteFile((played / "party.avi.zmv.avi").string(), "AVI");
  const pid_t player = Sleeper((played / "party.avi.zmv.avi").string());
  ASSERT_GT(player, 0);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return plat::FileInUse((played / "party.avi.zmv.avi").string()); }))
      << "the player did not open its file";

  RemoveEarlierStagings();
  EXPECT_TRUE(fs::exists(alive / "party.zmv")) << "the folder of a run that still runs";
  EXPECT_FALSE(fs::exists(dead)) << "the folder of a run that has ended";
  EXPECT_FALSE(fs::exists(played / "party.zmv"));
  EXPECT_TRUE(fs::exists(played / "party.avi.zmv.avi")) << "a file a player still reads";

  End(player);
  RemoveEarlierStagings();
  EXPECT_FALSE(fs::exists(played)) << "removed at a later start, once the player has ended";
  EXPECT_TRUE(fs::exists(alive / "party.zmv"));

  End(live);
  RemoveEarlierStagings();
  EXPECT_FALSE(fs::exists(alive)) << "its owner has ended now";
  for (const fs::path& f : {alive, dead, played}) fs::remove_all(f);
}

}  // namespace
