// vokinst.exe as a whole program: the command it starts for each set of installation
// libraries in the system directory, where it looks for the INF file, its two messages, the
// texts too long for their buffers, and its exit status, which is 1 every time. Then the
// shipped package installed through vokinst, RUNDLL32 and each entry point into a fresh
// prefix, and malformed INF files that change nothing.
//
// The started command is recorded by a stand-in for RUNDLL32 placed as
// system32/rundll32.exe, or read back from what the real one installed. vokinst does not
// wait for what it starts, so this test process makes itself the subreaper of its
// descendants and waits for every one of them before it looks.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "inf_test_support.h"
#include "kernel/process.h"
#include "testsupport.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;
using inf_testing::ReadMessageBoxes;
using inf_testing::RecordedBox;
using testing_support::BinDir;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

constexpr char kAdvpack[] = "RUNDLL32.EXE advpack.dll,LaunchINFSection ";
constexpr char kSetupapi[] = "RUNDLL32.EXE setupapi.dll,InstallHinfSection DefaultInstall 132 ";
constexpr char kSetupx[] = "RUNDLL32.EXE setupx.dll,InstallHinfSection DefaultInstall 132 ";
constexpr char kNotFound[] = "Inf file not found.  ";
constexpr char kCannotExecute[] = "Can not execute Inf file.  ";

std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> out;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(e.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("PPid:", 0) == 0 && std::stol(line.substr(5)) == getpid()) out.push_back(std::stoi(name));
  }
  return out;
}

// Waits until every descendant left to this process has ended. One still running after a
// minute is killed and reported: the test fails instead of hanging.
void WaitForDescendants() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) continue;
    if (pid < 0 && errno == ECHILD) return;
    if (std::chrono::steady_clock::now() > deadline) {
      for (pid_t child : ChildrenOfThisProcess()) kill(child, SIGKILL);
      ADD_FAILURE() << "a process started by vokinst was still running after a minute";
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct Outcome {
  DWORD status = 0;
  std::vector<RecordedBox> boxes;
  std::vector<std::string> started;  // the command lines the RUNDLL32 stand-in received
};

class Vokinst : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    char buf[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(buf, sizeof buf), 0u);  // creates the prefix
    system_ = prefix_.path() + "/drive_c/windows/system32";
    drive_ = work_ / "d";
    prefix_.AddDrive('d', drive_);
    setenv("MOVRIN_UI_RECORD", (work_ / "record").c_str(), 1);
    setenv("VOKINST_RECORD", (work_ / "started").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("MOVRIN_UI_RECORD");
    unsetenv("VOKINST_RECORD");
  }

  // D:\<sub> with a copy of vokinst.exe in it and, unless `infName` is empty, an INF file.
  std::string AppDir(const std::string& sub, const std::string& infName = "vokcodec.inf") {
    std::string host = drive_ + "/" + sub;
    fs::create_directories(host);
    fs::copy_file(BinDir() + "/vokinst.exe", host + "/vokinst.exe", fs::copy_options::overwrite_existing);
    if (!infName.empty()) WriteFile(host + "/" + infName, "[Version]\nSignature=\"$Chicago$\"\n");
    return host;
  }
  // Makes the system directory hold exactly these of the three installation libraries.
  void Libraries(const std::set<std::string>& present) {
    for (const char* name : {"advpack.dll", "setupapi.dll", "setupx.dll"}) {
      fs::remove(system_ + "/" + name);
      if (present.count(name)) fs::create_symlink(BinDir() + "/" + name, system_ + "/" + name);
    }
  }
  // Puts the recording stand-in in the place of RUNDLL32 (or, with false, takes it away).
  void Rundll32Recorder(bool present = true) {
    fs::remove(system_ + "/rundll32.exe");
    if (present)
      fs::create_symlink(fs::read_symlink("/proc/self/exe").parent_path() / "vokinst_recorder",
                         system_ + "/rundll32.exe");
  }

  // Starts `exe` (a host path) with exactly `commandLine`, in the folder D:\, and waits for
  // it and everything it started.
  Outcome Start(const std::string& exe, const std::string& commandLine) {
    fs::remove(work_ / "record");
    fs::remove(work_ / "started");
    Outcome out;
    std::string text = commandLine;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(exe.c_str(), text.data(), nullptr, nullptr, FALSE, 0, nullptr, drive_.c_str(), &si, &pi)) {
      ADD_FAILURE() << "cannot start " << exe << " (error " << GetLastError() << ")";
      return out;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &out.status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    WaitForDescendants();
    out.boxes = ReadMessageBoxes(work_ / "record");
    std::istringstream started(ReadFile(work_ / "started"));
    for (std::string line; std::getline(started, line);) out.started.push_back(line);
    return out;
  }
  Outcome StartApp(const std::string& sub, const std::string& commandLine) {
    return Start(drive_ + "/" + sub + "/vokinst.exe", commandLine);
  }

  TempPrefix prefix_;
  TempDir work_;
  std::string system_, drive_;
};

void ExpectStarted(const Outcome& o, const std::string& command) {
  EXPECT_EQ(o.status, 1u);
  EXPECT_TRUE(o.boxes.empty()) << o.boxes[0].text;
  ASSERT_EQ(o.started.size(), 1u);
  EXPECT_EQ(o.started[0], command);
}

void ExpectMessage(const Outcome& o, const std::string& text) {
  EXPECT_EQ(o.status, 1u);
  ASSERT_EQ(o.boxes.size(), 1u);
  EXPECT_EQ(o.boxes[0].title, "Error Message");
  EXPECT_EQ(o.boxes[0].text, text);
  EXPECT_EQ(o.boxes[0].style, 0x10);  // MB_OK | MB_ICONERROR
  EXPECT_TRUE(o.started.empty()) << o.started[0];
}

TEST_F(Vokinst, ProbesTheSystemDirectoryInTableOrder) {
  AppDir("app");
  Rundll32Recorder();
  struct Case {
    std::set<std::string> libraries;
    const char* prefix;
  } cases[] = {
      {{"advpack.dll", "setupapi.dll", "setupx.dll"}, kAdvpack},
      {{"advpack.dll"}, kAdvpack},
      {{"setupapi.dll", "setupx.dll"}, kSetupapi},
      {{"setupapi.dll"}, kSetupapi},
      {{"setupx.dll"}, kSetupx},
      {{}, kSetupapi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    Libraries(c.libraries);
    ExpectStarted(StartApp("app", "D:\\app\\vokinst.exe"), std::string(c.prefix) + "D:\\app\\vokcodec.inf");
  }
}

TEST_F(Vokinst, LeavesTheLeadingQuoteOutAndKeepsBlanksUnquoted) {
  AppDir("My Apps/Vok Codec", "codec.INF");
  Rundll32Recorder();
  ExpectStarted(StartApp("My Apps/Vok Codec", "\"D:\\My Apps\\Vok Codec\\vokinst.exe\""),
                std::string(kAdvpack) + "D:\\My Apps\\Vok Codec\\codec.INF");
}

TEST_F(Vokinst, ABareNameLooksInTheRootOfTheCurrentDrive) {
  AppDir("app", "");
  WriteFile(drive_ + "/root.inf", "[Version]\n");
  Rundll32Recorder();
  ExpectStarted(StartApp("app", "vokinst.exe"), std::string(kAdvpack) + "\\root.inf");
}

// An argument holding a backslash moves the own directory: here to
// "D:\app\vokinst.exe D:\other\", which holds no INF file, although one lies beside the
// program and another in D:\other.
TEST_F(Vokinst, TheLastBackslashOfTheWholeCommandLineCounts) {
  AppDir("app");
  WriteFile(drive_ + "/other/other.inf", "[Version]\n");
  Rundll32Recorder();
  ExpectMessage(StartApp("app", "D:\\app\\vokinst.exe D:\\other\\x"), kNotFound);
}

TEST_F(Vokinst, WithoutAnInfFileSaysSo) {
  AppDir("app", "");
  WriteFile(drive_ + "/app/vokcodec.txt", "not an INF file");
  Rundll32Recorder();
  ExpectMessage(StartApp("app", "D:\\app\\vokinst.exe"), kNotFound);
}

TEST_F(Vokinst, ACommandThatCannotStartIsReported) {
  AppDir("app");
  Rundll32Recorder(false);
  ExpectMessage(StartApp("app", "D:\\app\\vokinst.exe"), kCannotExecute);
}

// The buffers hold 256 (own directory: a copy of the whole command line), 200 (pattern) and
// 512 (command) bytes with their NUL. A text that does not fit is never cut and run.
TEST_F(Vokinst, TextsLongerThanTheirBuffersAreNeverCutAndRun) {
  Rundll32Recorder();
  Libraries({});  // the setupapi.dll form, the longest prefix
  // D:\<name>\ is the own directory: 4 + name length characters.
  auto dirOf = [](size_t ownDirLength) { return std::string(ownDirLength - 4, 'd'); };
  struct Case {
    std::string sub, inf, args;
    bool runs;
  } cases[] = {
      {dirOf(194), "a.inf", "", true},                          // pattern of 199 characters
      {dirOf(195), "a.inf", "", false},                         // pattern of 200
      {dirOf(194), std::string(249, 'n') + ".inf", "", true},   // command of 511
      {dirOf(194), std::string(250, 'n') + ".inf", "", false},  // command of 512
      {"short", "a.inf", std::string(255 - 21, 'x'), true},     // command line of 255
      {"short", "a.inf", std::string(256 - 21, 'x'), false},    // command line of 256
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub.size());
    SCOPED_TRACE(c.inf.size());
    SCOPED_TRACE(c.args.size());
    fs::remove_all(drive_);
    fs::create_directories(drive_);
    AppDir(c.sub, c.inf);
    std::string commandLine = "D:\\" + c.sub + "\\vokinst.exe" + (c.args.empty() ? "" : " " + c.args);
    if (c.sub == "short") {
      ASSERT_EQ(commandLine.size(), 21 + c.args.size());
    }
    Outcome o = StartApp(c.sub, commandLine);
    if (c.runs) {
      ExpectStarted(o, std::string(kSetupapi) + "D:\\" + c.sub + "\\" + c.inf);
      if (!o.started.empty()) {
        EXPECT_LE(o.started[0].size(), 511u);
      }
    } else {
      ExpectMessage(o, kCannotExecute);
    }
  }
}

// --- the shipped package, installed for real --------------------------------------------------

struct Entry {
  const char* key;
  const char* name;
  const char* data;
};

// What the package's DefaultInstall adds to the registry.
const Entry kPackageEntries[] = {
    {"HKCR\\.zmv", "Content Type", "video/x-zmv"},
    {"HKCR\\.zmv", "PerceivedType", "video"},
    {"HKCR\\.zau", "Content Type", "audio/x-zau"},
    {"HKCR\\.zau", "PerceivedType", "audio"},
    {"HKCR\\MIME\\Database\\Content Type\\video/x-zmv", "Extension", ".zmv"},
    {"HKCR\\MIME\\Database\\Content Type\\audio/x-zau", "Extension", ".zau"},
    {"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", "vidc.vok0", "vokcodec.txt"},
    {"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", "vidc.vok1", "vokcodec.txt"},
    {"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\drivers.desc", "vokcodec.txt",
     "Vok video VOK0/VOK1 (registration only, no decoder)"},
    {"HKLM\\System\\CurrentControlSet\\Control\\MediaResources\\icm\\vidc.vok0", "Driver", "vokcodec.txt"},
    {"HKLM\\System\\CurrentControlSet\\Control\\MediaResources\\icm\\vidc.vok0", "FriendlyName", "Vok VOK0"},
    {"HKLM\\System\\CurrentControlSet\\Control\\MediaResources\\icm\\vidc.vok0", "Description",
     "Vok video VOK0/VOK1 (registration only, no decoder)"},
    {"HKLM\\System\\CurrentControlSet\\Control\\MediaResources\\icm\\vidc.vok1", "Driver", "vokcodec.txt"},
    {"HKLM\\System\\CurrentControlSet\\Control\\MediaResources\\icm\\vidc.vok1", "FriendlyName", "Vok VOK1"},
    {"HKLM\\System\\CurrentControlSet\\Control\\MediaResources\\icm\\vidc.vok1", "Description",
     "Vok video VOK0/VOK1 (registration only, no decoder)"},
};

testing_support::RunResult Reg(const TempPrefix& prefix, const std::vector<std::string>& args) {
  std::vector<std::string> argv{BinDir() + "/reg"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::Run(argv, prefix.Env());
}

// The application directory D:\My Apps with vokinst.exe and the package beside it, as
// installed.
class ShippedPackage : public Vokinst, public ::testing::WithParamInterface<std::string> {
 protected:
  void Ship() {
    AppDir("My Apps", "");
    for (const char* f : {"vokcodec.inf", "vokcodec.txt"}) fs::copy_file(BinDir() + "/" + f, drive_ + "/My Apps/" + f);
  }
};

TEST_P(ShippedPackage, InstallsThroughVokinstAndEveryEntryPoint) {
  Ship();
  Libraries({GetParam()});
  auto before = inf_testing::Snapshot(prefix_.path());
  Outcome first = StartApp("My Apps", "\"D:\\My Apps\\vokinst.exe\"");
  EXPECT_EQ(first.status, 1u);
  EXPECT_TRUE(first.boxes.empty()) << first.boxes[0].text;

  for (const Entry& e : kPackageEntries) {
    auto r = Reg(prefix_, {"query", e.key, "/v", e.name});
    EXPECT_EQ(r.status, 0) << e.key << " " << e.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(e.name), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("REG_SZ"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(e.data), std::string::npos) << r.out;
  }
  // The shell verbs and the default value of .zmv belong to the front-end.
  EXPECT_NE(Reg(prefix_, {"query", "HKCR\\.zmv\\Shell"}).status, 0);
  EXPECT_EQ(ReadFile(system_ + "/vokcodec.txt"), ReadFile(BinDir() + "/vokcodec.txt"));

  auto once = inf_testing::Snapshot(prefix_.path());
  EXPECT_NE(once, before);
  Outcome second = StartApp("My Apps", "\"D:\\My Apps\\vokinst.exe\"");
  EXPECT_EQ(second.status, 1u);
  EXPECT_TRUE(second.boxes.empty());
  EXPECT_EQ(inf_testing::Snapshot(prefix_.path()), once);
}

INSTANTIATE_TEST_SUITE_P(Libraries, ShippedPackage, ::testing::Values("advpack.dll", "setupapi.dll", "setupx.dll"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

TEST_F(ShippedPackage, UninstallsWhatItInstalled) {
  Ship();
  auto before = inf_testing::Snapshot(prefix_.path());
  StartApp("My Apps", "\"D:\\My Apps\\vokinst.exe\"");
  ASSERT_TRUE(fs::exists(system_ + "/vokcodec.txt"));
  Outcome r = Start(BinDir() + "/rundll32",
                    "RUNDLL32.EXE advpack.dll,LaunchINFSection D:\\My Apps\\vokcodec.inf,DefaultUninstall");
  EXPECT_EQ(r.status, 0u);
  EXPECT_TRUE(r.boxes.empty()) << r.boxes[0].text;
  auto after = inf_testing::Snapshot(prefix_.path());
  // Every value and file the package added is gone; the keys above its values stay, empty,
  // as they do on Windows.
  for (auto& [k, v] : after) {
    if (!before.count(k)) {
      EXPECT_EQ(v, "<key>") << k;
    }
  }
  EXPECT_FALSE(fs::exists(system_ + "/vokcodec.txt"));
  for (auto& [k, v] : before) EXPECT_EQ(after.count(k), 1u) << k;
}

TEST_F(ShippedPackage, MalformedInfFilesAreReportedAndChangeNothing) {
  Ship();
  std::string good = ReadFile(drive_ + "/My Apps/vokcodec.inf");
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  auto lineOf = [](const std::string& text, const std::string& needle) {
    size_t at = text.find(needle);
    return std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
  };
  struct Case {
    std::string text, message;
  } cases[] = {
      {replace("AddReg    = FileTypes.AddReg, Vok.AddReg", "AddReg    = FileTypes.AddReg, Vok.Missing"), ""},
      {replace("\"Vok VOK0\"", "%NoSuchString%"), ""},
      {replace("[Vok.Files]\nvokcodec.txt", "[Vok.Files]\nvokcodec.txt\nvokcodec.dll"), ""},
      {replace("\"video/x-zmv\"\n", "\"video/x-\n"), ""},
  };
  cases[0].message =
      ", line " + lineOf(cases[0].text, "AddReg    =") + ": the section [Vok.Missing] named by AddReg does not exist";
  cases[1].message =
      ", line " + lineOf(cases[1].text, "%NoSuchString%") + ": %NoSuchString% is not defined in [Strings]";
  cases[2].message =
      ", line " + lineOf(cases[2].text, "vokcodec.dll") + ": the file vokcodec.dll to copy is not in D:\\My Apps";
  cases[3].message = ", line " + lineOf(cases[3].text, "\"video/x-\n") + ": a quoted text is not closed on its line";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    WriteFile(drive_ + "/My Apps/vokcodec.inf", c.text);
    auto before = inf_testing::Snapshot(prefix_.path());
    Outcome o = StartApp("My Apps", "\"D:\\My Apps\\vokinst.exe\"");
    EXPECT_EQ(o.status, 1u);
    ASSERT_EQ(o.boxes.size(), 1u);
    EXPECT_EQ(o.boxes[0].title, "Installation Error");
    EXPECT_EQ(o.boxes[0].text, "D:\\My Apps\\vokcodec.inf" + c.message);
    EXPECT_EQ(o.boxes[0].style, 0x10);
    EXPECT_EQ(inf_testing::Snapshot(prefix_.path()), before);
  }
}

}  // namespace
