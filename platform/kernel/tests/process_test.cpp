// Processes: the command line a child sees, how the program is found, text that must never
// reach a shell, exit codes and waits, the three process lists, and the system version.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/process.h"
#include "probe_support.h"
#include "special_files.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A prefix with drive D: and a way to start a command line and wait for its end.
class Processes : public ::testing::Test {
 protected:
  void SetUp() override { prefix_.AddDrive('d', d_.path()); }

  // Copies the probe to `where` (a host path) so it can be started under another name.
  static void PlaceProbe(const std::string& where) {
    fs::create_directories(fs::path(where).parent_path());
    fs::copy_file(ProbePath(), where, fs::copy_options::overwrite_existing);
  }

  // Starts `command` and waits; the exit code, or -1 when it could not start.
  static long RunCommand(const std::string& command, const STARTUPINFOA* startup = nullptr,
                         const char* folder = nullptr, LPVOID env = nullptr) {
    STARTUPINFOA si{};
    si.cb = 68;
    if (startup) si = *startup;
    PROCESS_INFORMATION pi{};
    std::string text = command;
    if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, env, folder, &si, &pi))
      return -1;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    return code;
  }

  std::string Report(const std::string& command, const std::string& action = "") {
    EnvVar a("KERNEL_PROBE_ACTION", action.empty() ? "report " + report() : action);
    EXPECT_EQ(RunCommand(command), 0) << command;
    return ReadFile(report());
  }

  std::string report() const { return d_ / "report"; }
  std::string probeDos() const { return plat::DosPath(ProbePath()); }

  TempPrefix prefix_;
  TempDir d_;
};

TEST_F(Processes, ChildSeesTheExactCommandLine) {
  EnvVar a("KERNEL_PROBE_ACTION", "report " + report());
  for (std::string args : {std::string("  \"a b\"   c "), std::string("x\\\"y \"\\\\server\\share\\\\\" \"\""),
                           std::string("tab\there")}) {
    std::string command = "\"" + probeDos() + "\" " + args;
    ASSERT_EQ(RunCommand(command), 0) << command;
    auto rep = ReadReport(report());
    EXPECT_EQ(rep["cmdline"], command);
    Args split = plat::SplitCommandLine(command);
    ASSERT_EQ(rep["argc"], std::to_string(split.size())) << command;
    for (size_t i = 1; i < split.size(); ++i) EXPECT_EQ(rep["argv" + std::to_string(i)], split[i]);
    EXPECT_EQ(rep["argv0"], ProbePath());
    EXPECT_EQ(rep["MOVRIN_CMDLINE"], "(unset)");  // not passed on to its own children
  }
}

TEST_F(Processes, ShellTextInPathsAndArgumentsIsNeverRun) {
  // A program folder and arguments that a shell would act on.
  std::string folder = d_ / "dir with $(touch pwned1) ; `touch pwned2` & \"q\"";
  PlaceProbe(folder + "/probe.exe");
  EnvVar a("KERNEL_PROBE_ACTION", "report " + report());
  Args samples = {"$(touch pwned3)", "; touch pwned4", "`touch pwned5`", "a && touch pwned6 | cat > x",
                  "C:\\has \"quotes\" in it"};
  std::string command = "\"" + plat::DosPath(folder) + "\\probe.exe\"";
  for (const auto& s : samples) command += " " + plat::QuoteArgument(s);
  // The folder name holds a quote, so the program is named by lpApplicationName.
  std::string app = folder + "/probe.exe";
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string text = "probe.exe";
  for (const auto& s : samples) text += " " + plat::QuoteArgument(s);
  ASSERT_TRUE(
      CreateProcessA(app.c_str(), text.data(), nullptr, nullptr, TRUE, 0, nullptr, d_.path().c_str(), &si, &pi));
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  auto rep = ReadReport(report());
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(rep["argv" + std::to_string(i + 1)], samples[i]);
  EXPECT_EQ(rep["argv0"], app);
  for (const auto& e : fs::recursive_directory_iterator(d_.path()))
    EXPECT_NE(e.path().filename().string().rfind("pwned", 0), 0u) << e.path();
}

TEST_F(Processes, UnquotedProgramsWithBlanksAreTriedPrefixByPrefix) {
  PlaceProbe(d_ / "Program Files/x.exe");
  std::string r = Report("D:\\Program Files\\x.exe a");
  auto rep = ReadReport(report());
  EXPECT_EQ(rep["argv0"], d_ / "Program Files/x.exe");
  EXPECT_EQ(rep["cmdline"], "D:\\Program Files\\x.exe a");
  EXPECT_EQ(rep["argv1"], "Files\\x.exe");  // what its own argument parser sees, as on Windows
  // A program at the shorter prefix wins.
  PlaceProbe(d_ / "Program");
  Report("D:\\Program Files\\x.exe a");
  EXPECT_EQ(ReadReport(report())["argv0"], d_ / "Program");
}

TEST_F(Processes, BareNamesAreSearchedWithExeImplied) {
  // The system directory, with a name in another case and no extension.
  PlaceProbe(plat::HostPath("C:\\windows\\system32") + "/sysprobe.exe");
  Report("SYSPROBE arg");
  EXPECT_EQ(ReadReport(report())["argv0"], plat::HostPath("C:\\windows\\system32") + "/sysprobe.exe");
  // The current folder.
  PlaceProbe(d_ / "work/here.exe");
  auto saved = fs::current_path();
  fs::current_path(d_ / "work");
  Report("here.exe");
  fs::current_path(saved);
  EXPECT_EQ(ReadReport(report())["argv0"], d_ / "work/here.exe");
  // PATH, where the bare name exists without extension.
  PlaceProbe(d_ / "bin/onpath");
  {
    EnvVar path("PATH", d_ / "bin" + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
    Report("onpath");
  }
  EXPECT_EQ(ReadReport(report())["argv0"], d_ / "bin/onpath");
}

TEST_F(Processes, FailuresToStartSayWhy) {
  WriteFile(d_ / "text.exe", "just text");
  chmod((d_ / "text.exe").c_str(), 0755);
  WriteFile(d_ / "noexec.exe", "just text");
  chmod((d_ / "noexec.exe").c_str(), 0644);
  struct Case {
    const char* command;
    LONG error;
    UINT winexec;
  } cases[] = {
      {"no_such_program_anywhere arg", ERROR_FILE_NOT_FOUND, 2},
      {"D:\\missing.exe", ERROR_FILE_NOT_FOUND, 2},
      {"D:\\nofolder\\x.exe", ERROR_PATH_NOT_FOUND, 3},
      {"D:\\text.exe", ERROR_BAD_EXE_FORMAT, 11},
      {"D:\\noexec.exe", ERROR_ACCESS_DENIED, 5},
      {"", ERROR_FILE_NOT_FOUND, 2},
  };
  for (const auto& k : cases) {
    STARTUPINFOA si{};
    PROCESS_INFORMATION pi{};
    std::string text = k.command;
    EXPECT_FALSE(CreateProcessA(nullptr, text.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        << k.command;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(k.error)) << k.command;
    EXPECT_EQ(WinExec(k.command, SW_SHOWNORMAL), k.winexec) << k.command;
  }
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string text = "\"" + probeDos() + "\" x";
  EXPECT_FALSE(CreateProcessA(nullptr, text.data(), nullptr, nullptr, TRUE, 0, nullptr, "D:\\nofolder", &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

// A hidden child leads a process group of its own (what a console event is sent to), in its
// parent's session: a new session would be a scheduling group of its own on Linux.
TEST_F(Processes, HiddenChildrenLeadAGroupOfTheirOwnInTheirFolder) {
  STARTUPINFOA si{};
  si.cb = 68;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  fs::create_directories(d_ / "Work");
  EnvVar a("KERNEL_PROBE_ACTION", "report " + report());
  ASSERT_EQ(RunCommand("\"" + probeDos() + "\"", &si, "d:\\work"), 0);
  auto rep = ReadReport(report());
  EXPECT_EQ(rep["stdin"], "/dev/null");
  EXPECT_EQ(rep["group_leader"], "1");
  EXPECT_EQ(rep["session"], std::to_string(getsid(0)));
  EXPECT_EQ(rep["cwd"], "D:\\Work");
  EXPECT_EQ(rep["ppid"], std::to_string(getpid()));

  si.wShowWindow = SW_SHOWMINIMIZED;  // any other state: the parent's streams and group
  ASSERT_EQ(RunCommand("\"" + probeDos() + "\"", &si), 0);
  EXPECT_EQ(ReadReport(report())["group_leader"], "0");
}

TEST_F(Processes, AnEnvironmentBlockReplacesTheParents) {
  std::string block = "KERNEL_PROBE_ACTION=report " + report() + std::string(1, '\0') + "KERNEL_PROBE_EXTRA=given" +
                      std::string(1, '\0') + "MOVRIN_CMDLINE=forged" + std::string(2, '\0');
  ASSERT_EQ(RunCommand("\"" + probeDos() + "\" z", nullptr, nullptr, block.data()), 0);
  auto rep = ReadReport(report());
  EXPECT_EQ(rep["extra"], "given");
  EXPECT_EQ(rep["cmdline"], "\"" + probeDos() + "\" z");
}

TEST_F(Processes, ExitCodesAndStillActive) {
  for (int code : {0, 1, 3, 255}) {
    EnvVar a("KERNEL_PROBE_ACTION", "exit " + std::to_string(code));
    EXPECT_EQ(RunCommand("\"" + probeDos() + "\""), code);
  }
  EnvVar a("KERNEL_PROBE_ACTION", "sleep 600000");
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string text = "\"" + probeDos() + "\"";
  ASSERT_TRUE(CreateProcessA(nullptr, text.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 10), WAIT_TIMEOUT);
  // A second handle opened by identifier follows the same child.
  HANDLE other = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pi.dwProcessId);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 7));
  EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(GetExitCodeProcess(other, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));  // it has ended
  CloseHandle(other);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_FALSE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(pi.hProcess));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_FAILED);
}

TEST_F(Processes, ProcessesStartedElsewhereAreActiveWhileTheyExist) {
  pid_t pid = fork();  // not through CreateProcessA
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(ProbePath().c_str(), ProbePath().c_str(), "sleep", "600000", static_cast<char*>(nullptr));
    _exit(9);
  }
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(h, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);  // a zombie has ended too
  EXPECT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, 0u);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(h);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid)), nullptr);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Processes, TheThreeListsAgreeOnTheParent) {
  EnvVar a("KERNEL_PROBE_ACTION", "sleep 600000");
  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string text = "\"" + probeDos() + "\"";
  ASSERT_TRUE(CreateProcessA(nullptr, text.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  DWORD self = GetCurrentProcessId();
  EXPECT_EQ(self, static_cast<DWORD>(getpid()));

  // EnumProcesses, grown as the front-end grows it: from 16 bytes, doubled while full.
  std::vector<DWORD> ids(4);
  DWORD bytes = 0;
  for (;;) {
    ASSERT_TRUE(EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * 4), &bytes));
    ASSERT_LE(bytes, ids.size() * 4);
    if (bytes < ids.size() * 4) break;
    ids.resize(ids.size() * 2);
  }
  ids.resize(bytes / 4);
  EXPECT_NE(std::find(ids.begin(), ids.end(), pi.dwProcessId), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), self), ids.end());
  DWORD found = 0;
  for (DWORD id : ids) {
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (!h) continue;
    PROCESS_BASIC_INFORMATION info{};
    ULONG len = 0;
    if (NtQueryInformationProcess(h, ProcessBasicInformation, &info, sizeof info, &len) == STATUS_SUCCESS &&
        info.InheritedFromUniqueProcessId == self && !found)
      found = info.UniqueProcessId;
    CloseHandle(h);
  }
  EXPECT_EQ(found, pi.dwProcessId);

  // The tool-help snapshot.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 pe{};
  pe.dwSize = 100;
  EXPECT_FALSE(Process32First(snap, &pe));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  pe.dwSize = sizeof pe;
  DWORD child = 0;
  std::string childName;
  for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe)) {
    if (pe.th32ParentProcessID == self && !child) {
      child = pe.th32ProcessID;
      childName = pe.szExeFile;
    }
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_EQ(child, pi.dwProcessId);
  EXPECT_EQ(childName, "kernel_probe.exe");
  EXPECT_TRUE(CloseHandle(snap));

  // The record's size and class are checked.
  PROCESS_BASIC_INFORMATION info{};
  EXPECT_EQ(NtQueryInformationProcess(pi.hProcess, ProcessBasicInformation, &info, 32, nullptr),
            STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(NtQueryInformationProcess(pi.hProcess, static_cast<PROCESSINFOCLASS>(7), &info, 24, nullptr),
            STATUS_INVALID_INFO_CLASS);
  EXPECT_EQ(NtQueryInformationProcess(snap, ProcessBasicInformation, &info, 24, nullptr), STATUS_INVALID_HANDLE);
  ASSERT_EQ(NtQueryInformationProcess(pi.hProcess, ProcessBasicInformation, &info, 24, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(info.ExitStatus, static_cast<NTSTATUS>(STILL_ACTIVE));

  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(Processes, EnumProcessesNeverWritesPastTheBuffer) {
  DWORD ids[3] = {0, 0, 0xDEADBEEF};
  DWORD bytes = 0;
  ASSERT_TRUE(EnumProcesses(ids, 8, &bytes));
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(ids[2], 0xDEADBEEFu);
  ASSERT_TRUE(EnumProcesses(nullptr, 0, &bytes));
  EXPECT_EQ(bytes, 0u);
}

TEST_F(Processes, VersionComesFromThePrefix) {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwMajorVersion, 5u);
  EXPECT_EQ(v.dwMinorVersion, 1u);
  EXPECT_EQ(v.dwBuildNumber, 2600u);
  EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
  WriteFile(prefix_.path() + "/version", "3 51 1057 1 Service Pack 5\n");
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwMajorVersion, 3u);
  EXPECT_EQ(v.dwMinorVersion, 51u);
  EXPECT_EQ(v.dwBuildNumber, 1057u);
  EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_STREQ(v.szCSDVersion, "Service Pack 5");
  v.dwOSVersionInfoSize = 156;
  EXPECT_FALSE(GetVersionExA(&v));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(Processes, AVersionSettingThatIsNoFileIsNoSetting) {
  // Read as inputs are read: a fifo is not waited on, the zero device is not read for ever.
  // What is no regular file gives the version of a prefix without the setting.
  TempDir planted;
  ASSERT_TRUE(testing_support::MakeFifo(planted / "fifo"));
  ASSERT_TRUE(testing_support::MakeCharDevice(planted / "zero", 1, 5));
  fs::create_directories(planted / "folder");
  const std::string setting = prefix_.path() + "/version";
  for (const std::string name : {"fifo", "zero", "folder"}) {
    SCOPED_TRACE(name);
    fs::remove(setting);
    fs::create_symlink(planted / name, setting);
    const auto r = testing_support::Run({ProbePath(), "version"}, {}, 20);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "5 1 2600 2\n");
  }
}

TEST_F(Processes, WinExecStartsWithoutWaiting) {
  EnvVar a("KERNEL_PROBE_ACTION", "report " + report());
  std::string command = probeDos() + " one two";
  EXPECT_EQ(WinExec(command.c_str(), SW_SHOWNORMAL), 33u);
  // The child is not ours to wait for through a handle; it reports when it is done.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return !ReadReport(report())["ppid"].empty(); }));
  EXPECT_EQ(ReadReport(report())["cmdline"], command);
}

}  // namespace

// The read count grows by what a process reads through its file calls; a handle that is no
// process, a null record and an ended process each fail with their own error.
TEST_F(Processes, IoCountersCountTheBytesAProcessReads) {
  const std::string file = d_ / "block";
  WriteFile(file, std::string(1 << 20, 'x'));
  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  IO_COUNTERS before{}, after{};
  ASSERT_TRUE(GetProcessIoCounters(self, &before));
  EXPECT_EQ(ReadFile(file).size(), size_t{1} << 20);
  ASSERT_TRUE(GetProcessIoCounters(self, &after));
  EXPECT_GE(after.ReadTransferCount - before.ReadTransferCount, ULONGLONG{1} << 20);
  EXPECT_LT(after.ReadTransferCount - before.ReadTransferCount, ULONGLONG{2} << 20);
  EXPECT_GT(after.ReadOperationCount, before.ReadOperationCount);
  EXPECT_EQ(after.OtherTransferCount, 0u);

  SetLastError(0);
  EXPECT_FALSE(GetProcessIoCounters(self, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(self);
  EXPECT_FALSE(GetProcessIoCounters(self, &after));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  STARTUPINFOA si{};
  PROCESS_INFORMATION pi{};
  std::string command = "\"" + probeDos() + "\" exit 0";
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(GetProcessIoCounters(pi.hProcess, &after));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}
