// ZMV movies opened from the desktop, end to end: an application directory installed with
// cmake --install, "Movrin GUI.exe" started headless, and then the desktop's own tools asked
// what they make of it (xdg-mime for the file type and its default application,
// desktop-file-validate for the entry) and the entry's actions launched on real movies: the
// default action "Play Movie" as GLib opens a file (gio open), the action "Convert to AVI" by
// reading its Exec line by the Desktop Entry rules here and starting it without a shell, as a
// launcher does. The AVI files are read back by ffprobe.
//
// Each test has its own prefix and home with its own data and configuration folders
// (XDG_DATA_DIRS ends in /usr/share, where the system's MIME database lies), and tells
// xdg-mime it runs under GNOME, whose way of finding a file's type (GIO) reads the
// freedesktop MIME database as the file managers do.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside_readers.h"
#include "zmvgen.h"
#include "shell_probe_log.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;
using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

constexpr char kSettingsKey[] = "HKCU\\Software\\VB and VBA Program Settings\\ZMV Converter\\Init";

std::string Line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// --- the Desktop Entry rules, read independently of the platform's own reader -----------

// The groups of a desktop file: group name -> key -> value with the string escapes decoded.
using Groups = std::map<std::string, std::map<std::string, std::string>>;

std::string DecodeValue(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    char c = raw[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

Groups ReadDesktopFile(const std::string& path) {
  Groups groups;
  std::string group;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      group = line.substr(1, line.find(']') - 1);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    value.erase(0, value.find_first_not_of(' '));
    groups[group][key] = DecodeValue(value);
  }
  return groups;
}

// The arguments of an Exec value for one local file: blanks separate arguments; a quoted
// argument keeps its blanks and reads \" \` \$ \\ as the character; %% is a percent sign and
// %f (an argument of its own) the file; other field codes are dropped.
Args ExpandExec(const std::string& exec, const std::string& file) {
  Args out;
  std::string arg;
  bool have = false, quoted = false, isFile = false;
  auto finish = [&] {
    if (isFile)
      out.push_back(file);
    else if (have)
      out.push_back(arg);
    arg.clear();
    have = quoted = isFile = false;
  };
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (!quoted && c == ' ') {
      finish();
    } else if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if (quoted && c == '\\' && i + 1 < exec.size() &&
               std::string("\"`$\\").find(exec[i + 1]) != std::string::npos) {
      arg += exec[++i];
    } else if (c == '%' && i + 1 < exec.size()) {
      char code = exec[++i];
      if (code == '%') {
        arg += '%';
        have = true;
      } else if (code == 'f' && !quoted && !have) {
        isFile = true;
      }
    } else {
      arg += c;
      have = true;
    }
  }
  finish();
  return out;
}

// --- the shell probe as the desktop's video player ------------------------------------------

bool ProcessExists(long pid) { return pid > 0 && fs::exists("/proc/" + std::to_string(pid)); }

template <class Done>
bool WaitUntil(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class DesktopIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/xdg-mime", "/usr/bin/gio", "/usr/bin/desktop-file-validate",
                             "/usr/bin/update-mime-database", "/usr/bin/update-desktop-database"})
      ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing (scripts/deps.sh installs it)";
    fs::create_directories(home_ / "data/applications");
    fs::create_directories(home_ / "config");
  }

  Env Environment() const {
    return {{"MOVRIN_PREFIX", prefix_},
            {"HOME", home_.path()},
            {"XDG_DATA_HOME", home_ / "data"},
            {"XDG_CONFIG_HOME", home_ / "config"},
            {"XDG_DATA_DIRS", home_ / "none" + ":/usr/share"},
            {"XDG_CONFIG_DIRS", home_ / "none"},
            {"XDG_CURRENT_DESKTOP", "GNOME"},
            {"DESKTOP_SESSION", ""},
            {"KDE_FULL_SESSION", ""},
            {"GNOME_DESKTOP_SESSION_ID", ""},
            {"XDG_MENU_PREFIX", ""},
            {"MOVRIN_UI", "headless"},
            {"MOVRIN_UI_RECORD", records_},
            {"SHELL_PROBE_LOG", playerLog_},
            {"SHELL_PROBE_RELEASE", release_}};
  }

  RunResult RunWith(const Args& argv, Env extra = {}, const std::string& workDir = "") const {
    Env env = Environment();
    for (auto& [k, v] : extra) env[k] = v;
    return testing_support::Run(argv, env, 240, workDir);
  }

  void Expect(const Args& argv) const {
    RunResult r = RunWith(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.out << r.err;
  }

  // An application directory as cmake --install lays it out, with the filter registered and
  // the first start behind it (the tests are about every later start).
  std::string InstallApp(const std::string& dir) const {
    RunResult r = testing_support::Run({MOVRIN_CMAKE_COMMAND, "--install", MOVRIN_BUILD_DIR, "--prefix", dir}, {}, 240);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Expect({dir + "/regsvr32", "/s", dir + "/tsvoksrc.ax"});
    Expect({dir + "/reg", "add", kSettingsKey, "/v", "FirstRun", "/d", "1", "/f"});
    return dir;
  }

  // "Movrin GUI.exe" with no argument: it writes the association; the headless window closes.
  void StartFrontEnd(const std::string& app) const {
    RunResult r = RunWith({app + "/Movrin GUI.exe"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }

  std::string Entry() const { return home_ / "data/applications/movrin-zmv.desktop"; }

  std::string XdgMime(const Args& args) const {
    Args argv = {"/usr/bin/xdg-mime"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = RunWith(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return Line(r.out);
  }

  // The shell probe as the desktop's default player of AVI files.
  void RegisterPlayer() const {
    WriteFile(home_ / "data/applications/movrin-test-player.desktop",
              "[Desktop Entry]\nType=Application\nName=Test Player\nExec=\"" + std::string(SHELL_PROBE) +
                  "\" %f\nMimeType=video/x-msvideo;\n");
    Expect({"/usr/bin/xdg-mime", "default", "movrin-test-player.desktop", "video/x-msvideo"});
  }

  // A copy of the bundled sample movie (sound embedded) at `path`.
  std::string PutMovie(const std::string& path) const {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(testing_support::SourceDir() + "/samples/party.zmv", path, fs::copy_options::overwrite_existing);
    return path;
  }

  // Runs an action of the entry ("Desktop Entry" for the default one) on a file, as a
  // launcher does. The environment names another prefix: the entry must carry its own.
  RunResult LaunchAction(const std::string& group, const std::string& file) const {
    Groups entry = ReadDesktopFile(Entry());
    Args argv = ExpandExec(entry[group]["Exec"], file);
    EXPECT_FALSE(argv.empty()) << "no Exec line in [" << group << "]";
    if (argv.empty()) return {};
    return RunWith(argv, {{"MOVRIN_PREFIX", home_ / "not the prefix"}}, fs::path(file).parent_path().string());
  }

  std::string Messages() const {
    std::string shown;
    std::istringstream in(ReadFile(records_));
    for (std::string line; std::getline(in, line);)
      if (line.find("\"kind\":\"message\"") != std::string::npos) shown += line + "\n";
    return shown;
  }

  static void ExpectAvi(const std::string& path) {
    ASSERT_TRUE(fs::exists(path)) << path;
    plat::riffwalk::ProbeResult probe = plat::riffwalk::Ffprobe(path);
    ASSERT_TRUE(probe.available) << "ffprobe is missing (scripts/deps.sh installs it)";
    EXPECT_EQ(probe.status, 0) << probe.errors;
    EXPECT_EQ(probe.ErrorsBesidesUnknownCodec(), "");
    std::vector<std::string> kinds;
    for (const auto& s : probe.streams) kinds.push_back(s.codecType);
    EXPECT_EQ(kinds, (std::vector<std::string>{"video", "audio"})) << path;
  }

  TempPrefix prefixHolder_;
  TempDir home_, work_;
  std::string prefix_ = prefixHolder_.path();
  std::string records_ = work_ / "ui-records.jsonl";
  std::string playerLog_ = work_ / "player.log";
  std::string release_ = work_ / "release-player";
};

TEST_F(DesktopIntegration, AFrontEndStartInTheUsualPrefixGivesTheDesktopZmvMovies) {
  // The user's own prefix in its usual place owns the desktop: no install step is needed.
  prefix_ = home_ / "data/movrin";
  const std::string app = InstallApp(work_ / "app");
  StartFrontEnd(app);

  ASSERT_TRUE(fs::exists(Entry()));
  RunResult valid = RunWith({"/usr/bin/desktop-file-validate", Entry()});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  Groups entry = ReadDesktopFile(Entry());
  EXPECT_EQ(entry["Desktop Entry"]["Exec"], app + "/movrin-open --prefix " + prefix_ + " -- .default %f");
  EXPECT_EQ(entry["Desktop Entry"]["Actions"], "convert-to-avi;");
  EXPECT_EQ(entry["Desktop Action convert-to-avi"]["Name"], "Convert to AVI");

  const std::string movie = PutMovie(work_ / "clips/party.zmv");
  EXPECT_EQ(XdgMime({"query", "filetype", movie}), "video/x-zmv");
  WriteFile(work_ / "clips/party.zau", "RIFF");
  EXPECT_EQ(XdgMime({"query", "filetype", work_ / "clips/party.zau"}), "audio/x-zau");
  EXPECT_EQ(XdgMime({"query", "default", "video/x-zmv"}), "movrin-zmv.desktop");
  EXPECT_EQ(Messages(), "");
}

TEST_F(DesktopIntegration, ConvertToAviWritesTheAviBesideTheMovieWhateverItsNameHolds) {
  const std::string app = InstallApp(work_ / "app");
  Expect({app + "/movrin-open", "--install"});
  StartFrontEnd(app);
  ASSERT_TRUE(fs::exists(Entry()));

  struct Case {
    std::string folder, name;
  } cases[] = {
      {"clips", "party"},
      {"old clips (2004) & more", "my party 'night' $(touch PWNED) `touch PWNED`; #1 100% %f"},
  };
  for (const auto& c : cases) {
    const std::string folder = work_ / c.folder;
    const std::string movie = PutMovie(folder + "/" + c.name + ".zmv");
    RunResult r = LaunchAction("Desktop Action convert-to-avi", movie);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ExpectAvi(folder + "/" + c.name + ".avi");
    EXPECT_FALSE(fs::exists(folder + "/PWNED"));
    EXPECT_FALSE(fs::exists(app + "/PWNED"));
  }
  EXPECT_EQ(Messages(), "") << "a conversion from the desktop is silent";
}

TEST_F(DesktopIntegration, TwentyMoviesOfOneNameConvertAtOnceEachIntoItsOwnAvi) {
  // Camcorders reuse names: twenty folders each hold a different party.zmv, all chosen in the
  // file manager at once. The entry starts one front-end per file.
  const std::string app = InstallApp(work_ / "app");
  Expect({app + "/movrin-open", "--install"});
  StartFrontEnd(app);
  constexpr int kMovies = 20;
  std::vector<std::string> movies, lone;
  for (int i = 0; i < kMovies; ++i) {
    zmvgen::MovieSpec spec;
    spec.chunks = zmvgen::Frames(4, 200 + 16 * i);
    spec.audio = zmvgen::Audio::Embedded;
    spec.audioBytes = zmvgen::MakeToneWav({}, 200 + 10 * i);
    const std::string folder = work_ / ("party " + std::to_string(i));
    WriteFile(folder + "/party.zmv", zmvgen::Build(spec).bytes);
    movies.push_back(folder + "/party.zmv");
    // What a lone conversion of this movie gives.
    const std::string reference = work_ / ("lone " + std::to_string(i));
    WriteFile(reference + "/party.zmv", zmvgen::Build(spec).bytes);
    RunResult r = RunWith({app + "/movrin.exe", reference + "/party.zmv", reference + "/party.avi"});
    ASSERT_EQ(r.status, 0) << r.err;
    lone.push_back(ReadFile(reference + "/party.avi"));
  }
  std::vector<RunResult> results(kMovies);
  std::vector<std::thread> launches;
  for (int i = 0; i < kMovies; ++i)
    launches.emplace_back([&, i] { results[i] = LaunchAction("Desktop Action convert-to-avi", movies[i]); });
  for (auto& t : launches) t.join();
  for (int i = 0; i < kMovies; ++i) {
    SCOPED_TRACE(movies[i]);
    EXPECT_EQ(results[i].status, 0) << results[i].out << results[i].err;
    const std::string avi = fs::path(movies[i]).parent_path() / "party.avi";
    ASSERT_TRUE(fs::exists(avi));
    EXPECT_TRUE(ReadFile(avi) == lone[i]) << "not the AVI of its own movie";
  }
  EXPECT_EQ(Messages(), "");
  for (const auto& entry : fs::directory_iterator(app))
    EXPECT_NE(entry.path().filename().string().rfind("~mv", 0), 0u) << entry.path() << " stayed";
}

TEST_F(DesktopIntegration, ASourceThatIsNoMovieFileFailsWithoutBlockingFromTheDesktop) {
  const std::string app = InstallApp(work_ / "app");
  Expect({app + "/movrin-open", "--install"});
  StartFrontEnd(app);
  fs::create_directories(work_ / "clips/folder.zmv");
  ASSERT_EQ(::mkfifo((work_ / "clips/fifo.zmv").c_str(), 0644), 0);
  for (const std::string& source : {std::string("/dev/zero"), work_ / "clips/fifo.zmv", work_ / "clips/folder.zmv"}) {
    SCOPED_TRACE(source);
    fs::remove(records_);
    RunResult r = LaunchAction("Desktop Action convert-to-avi", source);
    EXPECT_FALSE(r.timedOut) << "it blocked";
    EXPECT_NE(Messages().find("\"title\":\"Sorry!\""), std::string::npos) << Messages();
    for (const auto& entry : fs::directory_iterator(app))
      EXPECT_NE(entry.path().filename().string().rfind("~mv", 0), 0u) << entry.path() << " was staged";
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "clips"), fs::directory_iterator()), 2);
}

TEST_F(DesktopIntegration, PlayMovieStartsTheDesktopsPlayerAndWaitsForIt) {
  const std::string app = InstallApp(work_ / "app");
  Expect({app + "/movrin-open", "--install"});
  StartFrontEnd(app);
  RegisterPlayer();
  const std::string movie = PutMovie(work_ / "my clips/party night.zmv");

  // What a double click in a GLib file manager does: the file's type from the MIME database,
  // its default application, that entry's Exec line.
  RunResult launched = RunWith({"/usr/bin/gio", "open", movie});
  ASSERT_EQ(launched.status, 0) << launched.err;
  // The probe writes its folder after its arguments: once that is there, the start is recorded whole.
  ASSERT_TRUE(WaitUntil([&] { return !shell_probe::ReadRun(playerLog_).cwd.empty(); })) << "the player never started";
  const shell_probe::ProbeRun player = shell_probe::ReadRun(playerLog_);
  ASSERT_EQ(player.args.size(), 1u);
  const std::string played = player.args[0];
  // In the run's own staging folder of the application directory.
  EXPECT_EQ(std::regex_replace(played, std::regex("/~mv[0-9a-f]+-[0-9a-f]{4}/"), "/<S>/"),
            app + "/<S>/party night.avi.zmv.avi");
  // The player is a direct child of the front-end, which waits for it with the file in place.
  std::string parent = ReadFile("/proc/" + std::to_string(player.parent) + "/cmdline");
  EXPECT_NE(parent.find("Movrin GUI.exe"), std::string::npos) << parent;
  ExpectAvi(played);

  WriteFile(release_, "");
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(player.parent); })) << "the front-end did not end";
  EXPECT_FALSE(fs::exists(played)) << "the temporary file outlived the player";
  EXPECT_EQ(Messages(), "");
}

TEST_F(DesktopIntegration, MovingTheApplicationFolderMovesTheEntryAtTheNextStart) {
  const std::string first = InstallApp(work_ / "app one");
  Expect({first + "/movrin-open", "--install"});
  StartFrontEnd(first);
  EXPECT_EQ(ReadDesktopFile(Entry())["Desktop Entry"]["TryExec"], first + "/movrin-open");

  const std::string moved = work_ / "app two";
  fs::rename(first, moved);
  StartFrontEnd(moved);
  std::string text = ReadFile(Entry());
  EXPECT_EQ(text.find("app one"), std::string::npos) << text;
  EXPECT_EQ(ReadDesktopFile(Entry())["Desktop Entry"]["TryExec"], moved + "/movrin-open");

  // The action runs the moved folder's movrin-open.
  RunResult r = LaunchAction("Desktop Action convert-to-avi", work_ / "absent.zmv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot find the file"), std::string::npos) << r.err;
}

TEST_F(DesktopIntegration, UninstallTakesTheDesktopBack) {
  const std::string app = InstallApp(work_ / "app");
  Expect({app + "/movrin-open", "--install"});
  StartFrontEnd(app);
  ASSERT_TRUE(fs::exists(Entry()));
  RunResult r =
      RunWith({"/bin/bash", testing_support::SourceDir() + "/scripts/desktop-install.sh", "--uninstall", app});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_NE(XdgMime({"query", "default", "video/x-zmv"}), "movrin-zmv.desktop");
  // A later start leaves the desktop alone.
  StartFrontEnd(app);
  EXPECT_FALSE(fs::exists(Entry()));
}

}  // namespace
