// The machine of the front-end's whole-program tests (see window_support.h).
#include "window_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "outside_readers.h"
#include "zmvgen.h"

namespace window_test {

namespace fs = std::filesystem;

// The kernel keeps /proc/self/exe as a link to the running executable, so the folder found does
// not depend on the current directory.
std::string TestsDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

std::string RecorderPath() { return TestsDir() + "/forms_command_recorder"; }

// Works on one level: subfolders of `from` are skipped, and files already in `to` under other
// names stay there.
void LinkFolder(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    const fs::path target = fs::path(to) / entry.path().filename();
    std::error_code ec;
    // The old name has to go first, because a hard link cannot be made over an existing one. It
    // also protects the source: if `target` were still a link from an earlier call, the copy below
    // would write into the shared file.
    fs::remove(target, ec);
    fs::create_hard_link(entry.path(), target, ec);
    // Hard links cannot cross file systems, so with the two folders on different mounts the file
    // is copied instead.
    if (ec) fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
  }
}

namespace {

// Has to name the same place that SaveSetting("ZMV Converter", "Init", ...) writes to, since
// SetFirstRun stores through that call but deletes, as FirstRun reads, through this path.
constexpr char kSettingsKey[] = "Software\\VB and VBA Program Settings\\ZMV Converter\\Init";

}  // namespace

// The path strings are built from io_, which works because the header declares io_ before them;
// members are initialised in declaration order. env_ is declared last, so its entries are
// destroyed before the folders they point into.
Machine::Machine()
    : record_(io_ / "record.jsonl"),
      answers_(io_ / "answers.txt"),
      recorderLog_(io_ / "started.txt"),
      keep_(io_ / "kept") {
  (void)plat::PrefixDir();  // the prefix exists before any program of the test runs
  prefix_.AddDrive('d', d_.path());
  fs::create_directories(keep_);
  LinkFolder(testing_support::BinDir(), AppHost());
  // These variables are set in the test process itself and reach the front-end by inheritance, as
  // StartGui passes no environment of its own.
  env_.push_back(std::make_unique<frontend_test::EnvVar>("MOVRIN_UI", "headless"));
  env_.push_back(std::make_unique<frontend_test::EnvVar>("MOVRIN_UI_RECORD", record_.c_str()));
  env_.push_back(std::make_unique<frontend_test::EnvVar>("MOVRIN_UI_ANSWERS", answers_.c_str()));
  env_.push_back(std::make_unique<frontend_test::EnvVar>("MOVRIN_TEST_RECORD", recorderLog_.c_str()));
  env_.push_back(std::make_unique<frontend_test::EnvVar>("MOVRIN_TEST_KEEP", keep_.c_str()));
}

Machine::~Machine() = default;

std::string Machine::AppHost() const { return C("Tools/Conv"); }
std::string Machine::C(const std::string& relative) const { return prefix_.path() + "/drive_c/" + relative; }
std::string Machine::D(const std::string& relative) const { return d_.path() + "/" + relative; }

void Machine::PutMovie(const std::string& hostPath) const {
  fs::create_directories(fs::path(hostPath).parent_path());
  fs::copy_file(testing_support::SourceDir() + "/samples/party.zmv", hostPath, fs::copy_options::overwrite_existing);
}

void Machine::PutLongMovie(const std::string& hostPath, int frames) const {
  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(frames, 600);
  spec.audio = zmvgen::Audio::Embedded;
  // The sound grows with the picture: 2400 frames ask for 2400 * 66 = 158400 here. The cast makes
  // the product unsigned 32-bit.
  spec.audioBytes = zmvgen::MakeToneWav({8000, 1, 8}, static_cast<uint32_t>(frames) * 66);
  spec.width = 96;
  spec.height = 72;
  fs::create_directories(fs::path(hostPath).parent_path());
  if (!zmvgen::WriteFile(hostPath, zmvgen::Build(spec).bytes)) ADD_FAILURE() << "cannot write " << hostPath;
}

void Machine::PutRecorder(const std::string& name) const {
  const fs::path target = fs::path(AppHost()) / name;
  std::error_code ec;
  // The file in the application directory may be a hard link to the build's own program. Removing
  // the name first leaves that program intact even when the fallback copy runs.
  fs::remove(target, ec);
  fs::create_hard_link(RecorderPath(), target, ec);
  if (ec) fs::copy_file(RecorderPath(), target, fs::copy_options::overwrite_existing);
}

void Machine::RemoveFromApp(const std::string& name) const { fs::remove(fs::path(AppHost()) / name); }

void Machine::Install() const {
  const auto r =
      testing_support::Run({AppHost() + "/regsvr32", "/s", std::string(kAppDos) + "\\tsvoksrc.ax"}, prefix_.Env());
  // A failed ASSERT leaves just this function: FirstRun is then not written, but the calling test
  // goes on unless it checks for the failure.
  ASSERT_EQ(r.status, 0) << "regsvr32 failed: " << r.err;
  SetFirstRun("1");
}

void Machine::RegisterPlayer() const {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, ".avi\\shell\\open\\command", &key), ERROR_SUCCESS);
  // Gives "<recorder>" "%1", both quoted so that paths with blanks stay one argument each.
  const std::string command = "\"" + plat::DosPath(RecorderPath()) + "\" \"%1\"";
  ASSERT_EQ(RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                           static_cast<DWORD>(command.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void Machine::SetFirstRun(const std::optional<std::string>& value) const {
  if (value) {
    ASSERT_EQ(SaveSetting("ZMV Converter", "Init", "FirstRun", *value), ERROR_SUCCESS);
    return;
  }
  HKEY key = nullptr;
  // A missing key means there is nothing to remove, and the result of the deletion is ignored, so
  // clearing twice is harmless.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, "FirstRun");
    RegCloseKey(key);
  }
}

std::optional<std::string> Machine::FirstRun() const {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char data[256] = {};
  // One byte less than the zeroed buffer, so the text ends in a NUL even if the stored value has
  // none. A value over 255 bytes makes the query fail and gives nullopt.
  DWORD type = 0, size = sizeof data - 1;
  const LONG rc = RegQueryValueExA(key, "FirstRun", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return std::string(data);
}

DWORD Machine::DefaultValueType(HKEY root, const std::string& keyPath) const {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return REG_NONE;
  DWORD type = REG_NONE, size = 0;
  RegQueryValueExA(key, "", nullptr, &type, nullptr, &size);
  RegCloseKey(key);
  return type;
}

GuiRun Machine::RunGui(const std::string& arguments, const std::vector<std::string>& answers,
                       const std::string& appDos) const {
  return WaitGui(StartGui(arguments, answers, appDos));
}

HANDLE Machine::StartGui(const std::string& arguments, const std::vector<std::string>& answers,
                         const std::string& appDos) const {
  std::string answerText;
  for (const std::string& a : answers) answerText += a + "\n";
  // Answers and the emptied record must be in place before the process is created; clearing later
  // could wipe what the new run has already written.
  testing_support::WriteFile(answers_, answerText);
  ClearRecords();

  std::string line = "\"" + appDos + "\\Movrin GUI.exe\"" + (arguments.empty() ? "" : " " + arguments);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // With no application name given, the program is taken from the command line, whose quotes keep
  // the blank in "Movrin GUI.exe" from splitting it. The call wants a writable buffer, hence
  // line.data().
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si,
                      &pi)) {
    ADD_FAILURE() << "cannot start " << line << " (error " << GetLastError() << ")";
    return nullptr;
  }
  CloseHandle(pi.hThread);
  // The caller now owns this handle; WaitGui closes it, so it must not be used after that.
  return pi.hProcess;
}

GuiRun Machine::WaitGui(HANDLE process) const {
  GuiRun run;
  // StartGui has already reported the failure; the result then has status 0 and no records, so
  // status alone does not prove a run.
  if (!process) return run;
  if (WaitForSingleObject(process, 300000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "Movrin GUI.exe did not end within five minutes";
    TerminateProcess(process, 9);
    // Termination is not immediate. Without this second wait the exit code could still read as
    // STILL_ACTIVE instead of 9.
    WaitForSingleObject(process, INFINITE);
  }
  GetExitCodeProcess(process, &run.status);
  CloseHandle(process);
  run.records = Records();
  return run;
}

void Machine::ClearRecords() const { testing_support::WriteFile(record_, ""); }

bool Machine::WaitForItsProgramsToEnd() const { return WaitForProgramsInPrefix(prefix_.path()); }

std::vector<int> ProgramsInPrefix(const std::string& prefix, const std::string& program) {
  const std::string mark = "MOVRIN_PREFIX=" + prefix;
  std::vector<int> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    // Numeric names in /proc are processes. The test's own process is left out, or a wait for an
    // empty list might not end before its limit.
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
    // For a process that has ended or belongs to another user this reads as empty, so it is
    // skipped below.
    std::ifstream in(e.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool inPrefix = false;
    // Entries in environ are separated by NULs, and the match must fill a whole entry: prefix
    // /tmp/a must not match MOVRIN_PREFIX=/tmp/ab, nor a variable whose name merely ends in
    // MOVRIN_PREFIX. A rejected match moves the search on.
    for (size_t at = 0; !inPrefix && (at = env.find(mark, at)) != std::string::npos; at += mark.size())
      inPrefix = (at == 0 || env[at - 1] == '\0') && (at + mark.size() == env.size() || env[at + mark.size()] == '\0');
    if (!inPrefix) continue;
    // A zombie (ended, not yet reaped by its parent) runs no more.
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The line reads "pid (name) state ...", and the name may itself hold blanks and brackets, so
    // the last ')' counts. In "42 (a) b) Z 1" it is at index 8 and the state at 10.
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
    std::error_code ec;
    if (!program.empty() && fs::read_symlink(e.path() / "exe", ec).filename().string() != program) continue;
    found.push_back(std::stoi(pid));
  }
  return found;
}

bool WaitForProgramsInPrefix(const std::string& prefix) {
  return testing_support::WaitUntil([&] { return ProgramsInPrefix(prefix).empty(); });
}

std::optional<std::string> Machine::Value(HKEY root, const std::string& keyPath, const std::string& name) const {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  // The first query asks for the size alone, the second fills a buffer of that size.
  LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  std::string data(size, '\0');
  if (rc == ERROR_SUCCESS)
    rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  data.resize(size);
  // The stored size normally counts the terminator: "abc" comes back as 4 bytes and is cut to 3. A
  // value stored without one is kept whole.
  if (!data.empty() && data.back() == '\0') data.pop_back();
  return data;
}

std::optional<std::string> Machine::DefaultValue(HKEY root, const std::string& keyPath) const {
  // The empty name addresses a key's default value.
  return Value(root, keyPath, "");
}

std::vector<std::string> Machine::Recorded() const {
  std::vector<std::string> out;
  // Before the first recorder has run the file may not exist; the loop then reads nothing and the
  // list is empty.
  std::ifstream in(recorderLog_);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> Machine::WaitForRecorded(size_t count) const {
  // The programs run on their own after the front-end has ended; each writes its line last.
  testing_support::WaitUntil([&] { return Recorded().size() >= count; });
  // Read again whether or not the wait succeeded, so the list can be shorter or longer than
  // `count`; callers have to check its size.
  return Recorded();
}

bool ProbeAvi(const std::string& hostPath, std::string* why) {
  // The checks below run from the most basic to the most specific and the first that fails gives
  // the reason. The stream count is tested before streams[0] and [1] are touched.
  const auto probe = plat::riffwalk::Ffprobe(hostPath);
  std::string problem;
  if (!probe.available) {
    problem = "ffprobe is missing (scripts/deps.sh installs it)";
  } else if (probe.status != 0) {
    problem = "ffprobe ended with status " + std::to_string(probe.status) + ": " + probe.errors;
  } else if (!probe.ErrorsBesidesUnknownCodec().empty()) {  // no decoder knows VOK1
    problem = "ffprobe complained: " + probe.ErrorsBesidesUnknownCodec();
  } else if (probe.streams.size() != 2 || probe.streams[0].codecType != "video" ||
             probe.streams[1].codecType != "audio") {
    problem = "ffprobe did not find one video and one audio stream";
  } else if (probe.packets.empty()) {
    problem = "ffprobe read no packets";
  }
  // Written on success too, as an empty string, so a text from an earlier call does not linger;
  // null is accepted.
  if (why) *why = problem;
  return problem.empty();
}

}  // namespace window_test
