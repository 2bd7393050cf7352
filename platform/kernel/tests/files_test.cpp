// File operations with their Win32 results: streams, attributes, copy, move, delete,
// folders, searches, the system folders, and the string and environment helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "special_files.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// A prefix with drive D: on a fresh folder, as the examples use it.
struct DriveD {
  TempPrefix prefix;
  TempDir d;
  DriveD() { prefix.AddDrive('d', d.path()); }
  std::string operator/(const std::string& name) const { return d / name; }
};

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(Files, StreamsOpenSystemPaths) {
  DriveD d;
  FILE* f = dos_fopen("D:\\Clips\\Party.zmv", "wb");
  EXPECT_EQ(f, nullptr);  // no folder Clips yet
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  fs::create_directories(d / "Clips");
  f = dos_fopen("D:\\Clips\\Party.zmv", "wb");
  ASSERT_NE(f, nullptr);
  fputs("movie", f);
  fclose(f);
  f = dos_fopen("d:/CLIPS/party.ZMV", "rb");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, f), 5u);
  EXPECT_STREQ(buf, "movie");
  fclose(f);

  EXPECT_EQ(dos_fopen("D:\\Clips\\missing.zmv", "rb"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(dos_fopen("D:\\Clips", "rb"), nullptr);  // a folder is no file
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(dos_fopen("", "rb"), nullptr);
  EXPECT_EQ(dos_fopen("Q:\\x", "rb"), nullptr);
  EXPECT_EQ(dos_fopen(nullptr, "rb"), nullptr);
}

// Every file of the wrong kind, in a test's folder. The device rows need the right to make
// device nodes; the tests run as root.
struct SpecialFiles {
  DriveD d;
  SpecialFiles() {
    fs::create_directories(d / "folder");
    EXPECT_TRUE(testing_support::MakeFifo(d / "fifo"));
    EXPECT_TRUE(testing_support::MakeSocket(d / "socket"));
    EXPECT_TRUE(testing_support::MakeCharDevice(d / "null", 1, 3));
    EXPECT_TRUE(testing_support::MakeCharDevice(d / "full", 1, 7));
    fs::create_symlink("/dev/zero", d / "zero-link");
    fs::create_symlink(d / "fifo", d / "fifo-link");
  }
  std::string operator/(const std::string& name) const { return d / name; }
};

TEST(Files, StreamsReadOnlyRegularFilesAndNeverWait) {
  SpecialFiles s;
  WriteFile(s / "movie.zmv", "movie");
  struct Case {
    std::string path;
    const char* mode;
    bool opens;
  } cases[] = {
      {s / "movie.zmv", "rb", true},  {s / "movie.zmv", "r+b", true},
      {s / "fifo", "rb", false},                                  // would wait for a writer for ever
      {s / "fifo-link", "rb", false}, {s / "fifo", "wb", false},  // would wait for a reader for ever
      {s / "fifo", "ab", false},      {s / "socket", "rb", false},
      {s / "socket", "wb", false},    {"/dev/zero", "rb", false},  // would never end
      {s / "zero-link", "rb", false}, {s / "null", "rb", false},
      {s / "null", "r+b", false},     {s / "folder", "rb", false},
      {s / "folder", "wb", false},    {s / "null", "wb", true},  // a device as an output is written in place
      {s / "full", "ab", true},
  };
  for (const auto& k : cases) {
    auto before = testing_support::Snap(k.path);
    SetLastError(0);
    FILE* f = dos_fopen(k.path.c_str(), k.mode);
    EXPECT_EQ(f != nullptr, k.opens) << k.path << " " << k.mode;
    if (f) {
      std::fclose(f);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << k.path << " " << k.mode;
    }
    EXPECT_EQ(testing_support::Snap(k.path), before) << k.path << " " << k.mode;
  }
  // A fifo someone reads is still no output: the stream would block when the reader stops.
  int reader = open((s / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(dos_fopen((s / "fifo").c_str(), "wb"), nullptr);
  close(reader);

  // A stream that opens is an ordinary one: blocking, and not handed to child programs.
  FILE* f = dos_fopen((s / "movie.zmv").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fcntl(fileno(f), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
  fclose(f);
  for (const char* bad : {"", "q", "rz", "b"}) {
    EXPECT_EQ(dos_fopen((s / "movie.zmv").c_str(), bad), nullptr) << bad;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << bad;
  }
  f = dos_fopen((s / "movie.zmv").c_str(), "wx");
  EXPECT_EQ(f, nullptr);  // exclusive creation refuses the existing file
  EXPECT_EQ(ReadFile(s / "movie.zmv"), "movie");
}

TEST(Files, CopyAndMoveNeverReplaceOrMoveSpecialFiles) {
  SpecialFiles s;
  WriteFile(s / "a.zmv", "movie");
  const std::vector<std::string> specials = {"fifo", "socket", "null", "full", "folder"};
  for (const auto& name : specials) {
    const std::string target = s / name;
    auto before = testing_support::Snap(target);
    EXPECT_FALSE(CopyFileA((s / "a.zmv").c_str(), target.c_str(), FALSE)) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << name;
    EXPECT_FALSE(MoveFileExA((s / "a.zmv").c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << name;
    EXPECT_EQ(testing_support::Snap(target), before) << name;
    EXPECT_EQ(ReadFile(s / "a.zmv"), "movie") << name;
    if (name == "folder") continue;
    // Nor is one the source of a copy (a fifo would wait, a device never end) or of a move.
    EXPECT_FALSE(CopyFileA(target.c_str(), (s / "copy").c_str(), FALSE)) << name;
    EXPECT_FALSE(MoveFileExA(target.c_str(), (s / "moved").c_str(), MOVEFILE_REPLACE_EXISTING)) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << name;
    EXPECT_EQ(testing_support::Snap(target), before) << name;
  }
  EXPECT_FALSE(CopyFileA((s / "zero-link").c_str(), (s / "copy").c_str(), FALSE));
  // A symlink in the destination's place is replaced itself, never what it names.
  fs::create_symlink(s / "full", s / "full-link");
  auto device = testing_support::Snap(s / "full");
  EXPECT_TRUE(CopyFileA((s / "a.zmv").c_str(), (s / "full-link").c_str(), FALSE));
  EXPECT_EQ(ReadFile(s / "full-link"), "movie");
  EXPECT_EQ(testing_support::Snap(s / "full"), device);
  EXPECT_EQ(Names(s.d.d.path()), (std::set<std::string>{"a.zmv", "fifo", "fifo-link", "folder", "full", "full-link",
                                                        "null", "socket", "zero-link"}));
}

TEST(Files, AttributesGiveSizesPast4GiB) {
  DriveD d;
  int fd = open((d / "big.zmv").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (5LL << 30) + 7), 0);  // sparse: no disk space used
  close(fd);
  WIN32_FILE_ATTRIBUTE_DATA info{};
  ASSERT_TRUE(GetFileAttributesExA("D:\\BIG.zmv", GetFileExInfoStandard, &info));
  EXPECT_EQ(info.nFileSizeHigh, 1u);
  EXPECT_EQ(info.nFileSizeLow, 0x40000007u);
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_NE(info.ftLastWriteTime.dwHighDateTime, 0u);

  WriteFile(d / "empty.zmv", "");
  ASSERT_TRUE(GetFileAttributesExA("D:\\empty.zmv", GetFileExInfoStandard, &info));
  EXPECT_EQ(info.nFileSizeLow, 0u);
  EXPECT_EQ(GetFileAttributesA("D:\\"), FILE_ATTRIBUTE_DIRECTORY);
  chmod((d / "empty.zmv").c_str(), 0444);
  EXPECT_EQ(GetFileAttributesA("D:\\empty.zmv"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

  EXPECT_EQ(GetFileAttributesA("D:\\none.zmv"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesA("D:\\none\\a.zmv"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(GetFileAttributesExA("", GetFileExInfoStandard, &info));
}

TEST(Files, CopyReplacesOnlyWhenAllowedAndNeverLeavesHalfAFile) {
  DriveD d;
  WriteFile(d / "a.zmv", "new content");
  WriteFile(d / "b.zmv", "old");
  EXPECT_FALSE(CopyFileA("D:\\a.zmv", "D:\\b.zmv", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadFile(d / "b.zmv"), "old");
  EXPECT_TRUE(CopyFileA("D:\\a.zmv", "D:\\b.zmv", FALSE));
  EXPECT_EQ(ReadFile(d / "b.zmv"), "new content");
  EXPECT_TRUE(CopyFileA("D:\\a.zmv", "D:\\c.zmv", TRUE));
  EXPECT_EQ(ReadFile(d / "c.zmv"), "new content");

  // Failures leave the destination as it was.
  struct Case {
    const char* from;
    const char* to;
    LONG error;
  } cases[] = {
      {"D:\\missing.zmv", "D:\\b.zmv", ERROR_FILE_NOT_FOUND},
      {"D:\\", "D:\\b.zmv", ERROR_ACCESS_DENIED},
      {"D:\\b.zmv", "D:\\b.zmv", ERROR_SHARING_VIOLATION},
      {"D:\\a.zmv", "D:\\nofolder\\b.zmv", ERROR_PATH_NOT_FOUND},
  };
  WriteFile(d / "b.zmv", "kept");
  for (const auto& k : cases) {
    EXPECT_FALSE(CopyFileA(k.from, k.to, FALSE)) << k.from << " -> " << k.to;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(k.error)) << k.from << " -> " << k.to;
    EXPECT_EQ(ReadFile(d / "b.zmv"), "kept");
  }
  EXPECT_EQ(Names(d.d.path()), (std::set<std::string>{"a.zmv", "b.zmv", "c.zmv"}));  // no temporary left
}

TEST(Files, MoveRefusesToReplaceUnlessAsked) {
  DriveD d;
  WriteFile(d / "a.avi", "a");
  WriteFile(d / "b.avi", "b");
  EXPECT_FALSE(MoveFileA("D:\\a.avi", "D:\\b.avi"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadFile(d / "b.avi"), "b");
  EXPECT_TRUE(MoveFileExA("D:\\a.avi", "D:\\b.avi", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadFile(d / "b.avi"), "a");
  EXPECT_FALSE(fs::exists(d / "a.avi"));
  EXPECT_TRUE(MoveFileA("D:\\b.avi", "D:\\B.AVI"));  // a change of case only
  EXPECT_EQ(Names(d.d.path()), (std::set<std::string>{"B.AVI"}));
  EXPECT_FALSE(MoveFileA("D:\\none.avi", "D:\\x.avi"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Files, WritesRenamesAndDeletesNeverLandOnAFileOfAnotherName) {
  // Beside the user's files, names that differ from them in letter case only, or name them
  // through a backslash that is a character of a host name: reads find the user's file, as
  // on Windows; anything that writes, renames or deletes makes or takes its own.
  DriveD d;
  const std::map<std::string, std::string> users = {
      {"clip.zau", "another movie's sound"}, {"clip.avi", "an earlier AVI"}, {"DCIM/MOV001.zau", "its sound"}};
  const std::string source = d / "source";
  const std::string host = d / "";
  struct Case {
    std::string what;
    std::function<BOOL()> act;
    std::string created;  // the host name the act made, if any
    std::string bytes = "new";
  } cases[] = {
      {"copy", [&] { return CopyFileA(source.c_str(), "D:\\CLIP.ZAU", FALSE); }, "CLIP.ZAU"},
      {"copy to a host path", [&] { return CopyFileA(source.c_str(), (host + "CLIP.avi").c_str(), FALSE); },
       "CLIP.avi"},
      {"copy to a backslash name",
       [&] { return CopyFileA(source.c_str(), (host + "DCIM\\MOV001.zau").c_str(), FALSE); }, "DCIM\\MOV001.zau"},
      {"move", [&] { return MoveFileExA(source.c_str(), "D:\\Clip.Avi", MOVEFILE_REPLACE_EXISTING); }, "Clip.Avi"},
      {"stream",
       [&] {
         FILE* f = dos_fopen("D:\\CLIP.zau", "wb");
         if (f) std::fputs("new", f);
         return f && std::fclose(f) == 0;
       },
       "CLIP.zau"},
      {"new file",
       [&] {
         HANDLE h = CreateFileA("D:\\CLIP.AVI", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
         return h != INVALID_HANDLE_VALUE && CloseHandle(h);
       },
       "CLIP.AVI", ""},
      {"delete", [&] { return !DeleteFileA("D:\\CLIP.AVI") && GetLastError() == ERROR_FILE_NOT_FOUND; }, ""},
      {"rename from", [&] { return !MoveFileA("D:\\CLIP.AVI", "D:\\moved.avi"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(d.d.path());
    fs::create_directories(d / "DCIM");
    for (const auto& [name, bytes] : users) WriteFile(d / name, bytes);
    WriteFile(source, "new");
    EXPECT_TRUE(c.act());
    for (const auto& [name, bytes] : users) EXPECT_EQ(ReadFile(d / name), bytes) << name;
    if (!c.created.empty()) {
      EXPECT_EQ(ReadFile(d / c.created), c.bytes);
    }
  }
  // Reads still match any case.
  FILE* f = dos_fopen("D:\\CLIP.AVI", "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_NE(GetFileAttributesA("D:\\Clip.Zau"), INVALID_FILE_ATTRIBUTES);
}

TEST(Files, DeleteRemovesFilesOnly) {
  DriveD d;
  WriteFile(d / "x.zau", "x");
  fs::create_directories(d / "dir");
  EXPECT_TRUE(DeleteFileA("d:\\x.zau"));
  EXPECT_FALSE(fs::exists(d / "x.zau"));
  EXPECT_FALSE(DeleteFileA("D:\\x.zau"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA("D:\\dir"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // A pipe (as a device would) stays: only files are deleted, whoever asks.
  ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0666), 0);
  EXPECT_FALSE(DeleteFileA("D:\\pipe"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(fs::exists(fs::symlink_status(d / "pipe")));
}

TEST(Files, DirectoriesAreMadeOneLevelAtATime) {
  DriveD d;
  EXPECT_TRUE(CreateDirectoryA("D:\\out", nullptr));
  EXPECT_FALSE(CreateDirectoryA("D:\\OUT", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryA("D:\\a\\b", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  WriteFile(d / "out/f", "x");
  EXPECT_FALSE(RemoveDirectoryA("D:\\out"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryA("D:\\out\\f"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  fs::remove(d / "out/f");
  EXPECT_TRUE(RemoveDirectoryA("D:\\Out"));
  EXPECT_FALSE(fs::exists(d / "out"));
}

TEST(Files, AFolderMadeInASharedTemporaryFolderIsPrivate) {
  DriveD d;
  fs::create_directories(d / "shared");
  ASSERT_EQ(::chmod((d / "shared").c_str(), 01777), 0);
  const mode_t mask = ::umask(022);
  EXPECT_TRUE(CreateDirectoryA("D:\\shared\\mine", nullptr));
  EXPECT_TRUE(CreateDirectoryA("D:\\open", nullptr));
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat((d / "shared/mine").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((d / "open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(Files, CurrentAndTemporaryFoldersInDosForm) {
  DriveD d;
  fs::create_directories(d / "work");
  auto saved = fs::current_path();
  fs::current_path(d / "work");
  char buf[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  fs::current_path(saved);
  EXPECT_STREQ(buf, "D:\\work");
  EXPECT_EQ(n, 7u);
  fs::current_path(d / "work");
  char tiny[4] = "abc";
  EXPECT_EQ(GetCurrentDirectoryA(sizeof tiny, tiny), 8u);  // the size needed, NUL included
  fs::current_path(saved);
  EXPECT_STREQ(tiny, "abc");

  std::string saveTmp = std::getenv("TMP") ? std::getenv("TMP") : "";
  setenv("TMP", (d / "tmp").c_str(), 1);
  n = GetTempPathA(sizeof buf, buf);
  if (saveTmp.empty())
    unsetenv("TMP");
  else
    setenv("TMP", saveTmp.c_str(), 1);
  EXPECT_STREQ(buf, "D:\\tmp\\");
  EXPECT_EQ(n, 7u);
}

TEST(Files, SearchesMatchPatternsWithoutCase) {
  DriveD d;
  for (const char* f : {"vok.inf", "Other.INF", "readme.txt", "noext", "sub/inner.inf"}) WriteFile(d / f, "x");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"D:\\*.inf", {"Other.INF", "vok.inf"}},
      {"d:/*.INF", {"Other.INF", "vok.inf"}},
      {"D:\\?ok.*", {"vok.inf"}},
      {"D:\\noext.*", {"noext"}},
      {"D:\\*.*", {".", "..", "noext", "Other.INF", "readme.txt", "sub", "vok.inf"}},
      {"D:\\README.TXT", {"readme.txt"}},
      {"D:\\SUB\\*", {".", "..", "inner.inf"}},
  };
  for (const auto& k : cases) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(k.pattern, &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << k.pattern;
    std::vector<std::string> got{data.cFileName};
    while (FindNextFileA(h, &data)) got.push_back(data.cFileName);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    std::vector<std::string> want = k.names;
    EXPECT_EQ(got, want) << k.pattern;
  }
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA("D:\\sub\\*.inf", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 1u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  FindClose(h);
  for (const char* none : {"D:\\*.zmv", "D:\\nofolder\\*.inf", "Q:\\*.inf", "D:\\sub\\"}) {
    EXPECT_EQ(FindFirstFileA(none, &data), INVALID_HANDLE_VALUE) << none;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << none;
  }
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

TEST(Files, SystemFoldersAreOnDriveC) {
  TempPrefix prefix;
  char buf[64];
  EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 19u);
  EXPECT_STREQ(buf, "C:\\windows\\system32");
  EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "C:\\windows");
  EXPECT_EQ(GetSystemDirectoryA(buf, 19), 20u);
  EXPECT_TRUE(fs::is_directory(plat::HostPath(std::string(buf))));
  WIN32_FIND_DATAA data;
  // The installer probes the system folder this way.
  EXPECT_EQ(FindFirstFileA("C:\\windows\\system32\\setupx.dll", &data), INVALID_HANDLE_VALUE);
}

TEST(Strings, NullPointersBehaveAsOnWindows) {
  char buf[16] = "abc";
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenA("four"), 4);
  EXPECT_EQ(lstrcpyA(buf, "xyz"), buf);
  EXPECT_STREQ(buf, "xyz");
  EXPECT_EQ(lstrcpyA(buf, nullptr), nullptr);
  EXPECT_EQ(lstrcpyA(nullptr, "x"), nullptr);
  EXPECT_EQ(lstrcatA(buf, "12"), buf);
  EXPECT_STREQ(buf, "xyz12");
  EXPECT_EQ(lstrcatA(buf, nullptr), buf);
  EXPECT_EQ(lstrcatA(nullptr, "x"), nullptr);
  EXPECT_EQ(lstrcpynA(buf, "abcdef", 4), buf);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(lstrcpynA(buf, "zz", 0), buf);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(lstrcpynA(buf, nullptr, 5), buf);
  EXPECT_STREQ(buf, "");
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {{"abc", "ABC", 0}, {"abc", "abd", -1},    {"B", "a", 1}, {nullptr, "a", -1},
               {"a", nullptr, 1}, {nullptr, nullptr, 0}, {"", "a", -1}, {"Setupapi.DLL", "setupapi.dll", 0}};
  for (const auto& k : cases) {
    int r = lstrcmpiA(k.a, k.b);
    EXPECT_EQ((r > 0) - (r < 0), k.sign) << (k.a ? k.a : "null") << " " << (k.b ? k.b : "null");
  }
}

TEST(Environment, VariablesAndTheirBufferRules) {
  setenv("MOVRIN_KERNEL_TEST", "value", 1);
  char buf[16];
  EXPECT_EQ(GetEnvironmentVariableA("MOVRIN_KERNEL_TEST", buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "value");
  EXPECT_EQ(GetEnvironmentVariableA("movrin_kernel_test", buf, sizeof buf), 5u);
  EXPECT_EQ(GetEnvironmentVariableA("MOVRIN_KERNEL_TEST", buf, 5), 6u);
  EXPECT_EQ(GetEnvironmentVariableA("MOVRIN_KERNEL_TEST", nullptr, 0), 6u);
  unsetenv("MOVRIN_KERNEL_TEST");
  EXPECT_EQ(GetEnvironmentVariableA("MOVRIN_KERNEL_TEST", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(Environment, TickCountMovesForward) {
  DWORD before = GetTickCount();
  Sleep(20);
  EXPECT_GE(GetTickCount() - before, 20u);
}

}  // namespace
