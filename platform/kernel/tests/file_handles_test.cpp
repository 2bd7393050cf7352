// File handles: CreateFileA never blocks and never reads what it only looks at, file
// identity is the same for every spelling of one file, GetFileType tells disk files from
// devices and pipes.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;
namespace fs = std::filesystem;

struct Identity {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const Identity&) const = default;
};

// The identity of the file at `path`, or nothing when it cannot be opened.
bool IdentityOf(const std::string& path, Identity* id, DWORD flags = FILE_FLAG_BACKUP_SEMANTICS) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  EXPECT_TRUE(CloseHandle(h));
  if (!ok) return false;
  *id = Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

TEST(FileHandles, EverySpellingOfOneFileHasOneIdentity) {
  TempPrefix prefix;
  TempDir d;
  prefix.AddDrive('d', d.path());
  fs::create_directories(d / "Clips");
  WriteFile(d / "Clips/Party.zmv", "movie");
  WriteFile(d / "Clips/other.zmv", "movie");
  ASSERT_EQ(::link((d / "Clips/Party.zmv").c_str(), (d / "Clips/hard.zmv").c_str()), 0);
  ASSERT_EQ(::symlink("Party.zmv", (d / "Clips/soft.zmv").c_str()), 0);

  Identity movie;
  ASSERT_TRUE(IdentityOf(d / "Clips/Party.zmv", &movie));
  struct Case {
    std::string path;
    bool same;
  } cases[] = {
      {"D:\\Clips\\Party.zmv", true},
      {"d:\\clips\\PARTY.ZMV", true},  // letter case
      {"D:\\Clips\\.\\..\\Clips\\Party.zmv", true},
      {"D:/Clips/Party.zmv", true},
      {d / "Clips/hard.zmv", true},      // a hard link
      {"D:\\Clips\\soft.zmv", true},     // a symlink to it
      {"D:\\Clips\\Party.zmv. ", true},  // trailing dots and blanks, dropped as DOS does
      {"D:\\Clips\\other.zmv", false},
      {"D:\\Clips", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Identity id;
    ASSERT_TRUE(IdentityOf(c.path, &id));
    EXPECT_EQ(id == movie, c.same);
  }

  // The symlink itself, when asked not to follow it, is a file of its own.
  Identity link;
  ASSERT_TRUE(IdentityOf("D:\\Clips\\soft.zmv", &link, FILE_FLAG_OPEN_REPARSE_POINT));
  EXPECT_FALSE(link == movie);
}

TEST(FileHandles, TypesOfFilesDevicesAndPipes) {
  TempDir d;
  WriteFile(d / "movie.zmv", "movie");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", (d / "null-link").c_str()), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = d / "sock";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    DWORD access;
    DWORD type;  // FILE_TYPE_UNKNOWN: the open fails with `error`
    DWORD error;
  } cases[] = {
      {d / "movie.zmv", 0, FILE_TYPE_DISK, 0},
      {d / "movie.zmv", GENERIC_READ, FILE_TYPE_DISK, 0},
      {"/dev/null", 0, FILE_TYPE_CHAR, 0},
      {"/dev/zero", GENERIC_READ, FILE_TYPE_CHAR, 0},
      {d / "null-link", 0, FILE_TYPE_CHAR, 0},
      {d / "fifo", 0, FILE_TYPE_PIPE, 0},
      {d / "fifo", GENERIC_READ, FILE_TYPE_PIPE, 0},  // no writer, and no wait for one
      {sockPath, 0, FILE_TYPE_PIPE, 0},
      {sockPath, GENERIC_READ, FILE_TYPE_UNKNOWN, static_cast<DWORD>(ERROR_ACCESS_DENIED)},
      {d.path(), 0, FILE_TYPE_UNKNOWN, static_cast<DWORD>(ERROR_ACCESS_DENIED)},  // a folder, without backup semantics
      {d / "missing", 0, FILE_TYPE_UNKNOWN, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)},
      {d / "missing/x", 0, FILE_TYPE_UNKNOWN, static_cast<DWORD>(ERROR_PATH_NOT_FOUND)},
  };
  // Each open returns: a fifo with no writer would block a plain open for ever.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.access ? " for reading" : ""));
    HANDLE h = CreateFileA(c.path.c_str(), c.access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (c.type == FILE_TYPE_UNKNOWN) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(h), c.type);
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(GetFileInformationByHandle(h, &info));
    EXPECT_EQ(info.nFileSizeLow, c.type == FILE_TYPE_DISK ? 5u : 0u);
    EXPECT_TRUE(CloseHandle(h));
  }
  ::close(sock);
}

TEST(FileHandles, RefusesWhatItCannotDoAndStaleHandles) {
  TempDir d;
  WriteFile(d / "movie.zmv", "movie");
  const std::string path = d / "movie.zmv";
  struct Case {
    DWORD access, disposition;
  } refused[] = {{GENERIC_WRITE, OPEN_EXISTING},
                 {GENERIC_READ, CREATE_ALWAYS},
                 {0, OPEN_ALWAYS},
                 {0, CREATE_NEW},
                 {GENERIC_READ, CREATE_NEW}};
  for (const Case& c : refused) {
    EXPECT_EQ(CreateFileA(path.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  }
  EXPECT_EQ(testing_support::ReadFile(path), "movie");
  EXPECT_EQ(CreateFileA(nullptr, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(h));
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_FALSE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetFileType(h), FILE_TYPE_UNKNOWN);
  EXPECT_FALSE(CloseHandle(h));
}

TEST(FileHandles, CreateNewMakesAFileOfItsOwnAndNeverFollowsWhatHasTheName) {
  TempDir d;
  WriteFile(d / "victim", "precious");
  ASSERT_EQ(::symlink((d / "victim").c_str(), (d / "planted").c_str()), 0);
  ASSERT_EQ(::symlink((d / "nowhere").c_str(), (d / "dangling").c_str()), 0);
  WriteFile(d / "existing", "kept");
  for (const char* name : {"planted", "dangling", "existing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CreateFileA((d / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  }
  EXPECT_EQ(testing_support::ReadFile(d / "victim"), "precious");
  EXPECT_FALSE(fs::exists(d / "nowhere"));
  EXPECT_EQ(testing_support::ReadFile(d / "existing"), "kept");

  HANDLE h = CreateFileA((d / "new.zau").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(h, "RIFF", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(testing_support::ReadFile(d / "new.zau"), "RIFF");

  h = CreateFileA((d / "new.zau").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[8] = {};
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "RIFF");
  EXPECT_FALSE(::WriteFile(h, "x", 1, &written, nullptr));  // opened for reading only
  EXPECT_TRUE(CloseHandle(h));

  h = CreateFileA("/dev/full", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

}  // namespace
