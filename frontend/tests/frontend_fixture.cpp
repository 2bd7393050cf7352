/*
 * Builds the machine the front-end's tests run on and reads back what the programs started there
 * wrote. The Machine constructor points the environment at temporary folders, then fills the
 * application directory; RunProbe starts the probe from there. The helper's log and the
 * message-box record are plain files in one shared folder, parsed afresh on each call of ReadLog
 * or ReadMessages. Staging folder names vary between runs, so they are found by prefix and masked
 * before texts are compared.
 */
#include "frontend_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "log_escape.h"
#include "record_reader.h"
#include "windows.h"

namespace frontend_test {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

// The old name is removed first because a hard link cannot be created over an existing file. When
// linking fails, as it does across file systems, the file is copied instead, and a failed copy
// throws.
void LinkOrCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::remove(to, ec);
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

Log ReadLog(const std::string& path) {
  Log log;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    auto space = line.find(' ');
    // Only the first space separates, so "arg a b" gives the key "arg" and the value "a b". A line
    // without a space becomes a key with an empty value.
    log.emplace_back(line.substr(0, space),
                     space == std::string::npos ? "" : testing_support::UnescapeLine(line.substr(space + 1)));
  }
  return log;
}

std::vector<std::string> Values(const Log& log, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& [k, v] : log)
    if (k == key) out.push_back(v);
  return out;
}

// Running out of time is not reported: the log comes back without the key, so callers must check
// for it.
Log WaitForKey(const std::string& path, const std::string& key) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    Log log = ReadLog(path);
    if (!Values(log, key).empty() || std::chrono::steady_clock::now() > deadline) return log;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<Message> ReadMessages(const std::string& recordPath) {
  std::vector<Message> out;
  for (const auto& r : record_reader::RecordsOf(record_reader::ReadRecords(recordPath), "message")) {
    Message m;
    m.title = r["title"].Str();
    m.text = r["text"].Str();
    m.style = r.Has("style") ? static_cast<long>(r["style"].Int()) : -1;
    // An answer that is absent and one recorded as null both read as -1.
    m.answer = r.Has("answer") && !r["answer"].IsNull() ? static_cast<long>(r["answer"].Int()) : -1;
    out.push_back(m);
  }
  return out;
}

std::vector<std::string> StagingFolders(const std::string& hostFolder) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(hostFolder, ec))
    if (entry.is_directory() && entry.path().filename().string().rfind("~mv", 0) == 0) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string WithStagingAsS(const std::string& text) {
  // Only lowercase hex digits match: "~mv1a2b-00ff\out.avi" becomes "<S>\out.avi".
  static const std::regex staging("~mv[0-9a-f]+-[0-9a-f]{4}");
  return std::regex_replace(text, staging, "<S>");
}

std::vector<std::string> WithStagingAsS(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(WithStagingAsS(t));
  return out;
}

std::string HelperPath() { return FRONTEND_HELPER; }
std::string ProbePath() { return FRONTEND_PROBE; }

// log_ and record_ are built from io_, which must stay declared before them. env_ is declared
// last, so the variables are destroyed before the folders they name.
Machine::Machine() : log_(io_ / "helper.log"), record_(io_ / "record.jsonl") {
  auto set = [this](const char* name, const std::string& value) {
    env_.push_back(std::make_unique<EnvVar>(name, value.c_str()));
  };
  auto unset = [this](const char* name) { env_.push_back(std::make_unique<EnvVar>(name, nullptr)); };
  set("HOME", desktop_.path());
  set("XDG_DATA_HOME", desktop_ / "data");
  set("XDG_DATA_DIRS", desktop_ / "none");
  set("XDG_CONFIG_HOME", desktop_ / "config");
  set("XDG_CONFIG_DIRS", desktop_ / "none");
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
    unset(name);
  set("TMP", tmp_.path());
  set("FE_LOG", log_);
  set("MOVRIN_UI", "headless");
  set("MOVRIN_UI_RECORD", record_);
  unset("MOVRIN_UI_ANSWERS");

  plat::PrefixDir();  // the prefix with its C: drive, before anything is placed on it
  prefix_.AddDrive('d', d_.path());
  fs::create_directories(AppDir());
  for (const auto& entry : fs::directory_iterator(testing_support::BinDir()))
    if (entry.is_regular_file()) LinkOrCopy(entry.path(), fs::path(AppDir()) / entry.path().filename());
  LinkOrCopy(ProbePath(), fs::path(AppDir()) / "frontend_probe.exe");
  // Placed after the loop so that the helper takes this name even if the build's folder has a file
  // called movrin.exe; only the link made above is replaced.
  LinkOrCopy(HelperPath(), fs::path(AppDir()) / "movrin.exe");
}

std::string Machine::Staging() const {
  auto folders = StagingFolders(AppDir());
  return folders.size() == 1 ? folders[0] : std::string();
}

std::string Machine::C(const std::string& relative) const { return prefix_.path() + "/drive_c/" + relative; }
std::string Machine::D(const std::string& relative) const { return d_.path() + "/" + relative; }

void Machine::RegisterPlayer(const std::string& role) const {
  auto set = [](const std::string& subkey, const std::string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CLASSES_ROOT, subkey.c_str(), &key) != ERROR_SUCCESS)
      throw std::runtime_error("cannot create HKCR\\" + subkey);
    // The empty name sets the key's default value, and the length counts the terminating NUL, as
    // REG_SZ requires.
    RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
  };
  set(".avi", "FrontendTest.Player");
  set("FrontendTest.Player\\shell\\open\\command", "\"" + plat::DosPath(HelperPath()) + "\" " + role + " \"%1\"");
}

bool Machine::RegisterFilter() const { return RunProbe({"register", "C:\\Tools\\Conv\\tsvoksrc.ax"}).status == 0; }

testing_support::RunResult Machine::RunProbe(const std::vector<std::string>& args,
                                             const std::vector<std::string>& answers,
                                             const std::map<std::string, std::string>& env,
                                             const std::vector<std::string>& wrapper) const {
  std::string answersPath = io_ / "answers";
  std::string text;
  for (const auto& a : answers) text += a + "\n";
  WriteFile(answersPath, text);
  std::map<std::string, std::string> all = env;
  // Set after copying env, so it replaces an entry of that name from the caller. The file is
  // rewritten for each run, even with no answers.
  all["MOVRIN_UI_ANSWERS"] = answersPath;
  std::vector<std::string> argv = wrapper;
  argv.push_back(AppDir() + "/frontend_probe.exe");
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::Run(argv, all, 120);
}

std::vector<std::string> Machine::ReadOnlyApp() const {
  // The shell receives the application directory as $0 and the command RunProbe appends as "$@".
  // Binding the directory onto itself makes it a mount point that can be made read-only alone, and
  // private propagation keeps this from the rest of the system. If either mount fails, the command
  // is not started.
  const char* remount = "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"";
  return {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", remount, AppDir()};
}

}  // namespace frontend_test
