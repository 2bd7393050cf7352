// The desktop bridge: which verbs the registry gives the desktop, the texts of the entry and
// of the MIME definition read back by the desktop's own tools (desktop-file-validate, gio,
// xdg-mime), the refresh that follows every write of the association, which prefix owns the
// desktop, install and uninstall, and RunVerb starting the registry's command as the shell
// would. Every test has its own prefix and its own desktop folders (XDG_DATA_DIRS ends in
// /usr/share, so the system's MIME database is there beneath ours).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_bridge.h"
#include "shell/shell.h"
#include "shell_probe_log.h"
#include "special_files.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;
namespace fs = std::filesystem;
namespace desktop = plat::desktop;
using Args = std::vector<std::string>;

// Environment variables set (or removed, for null) for the life of the object.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      Set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Set(it->first, it->second);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void SetDefault(const std::string& subkey, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, subkey.c_str(), &key), ERROR_SUCCESS) << subkey;
  ASSERT_EQ(RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void DeleteTree(const std::string& subkey) { RegDeleteTreeA(HKEY_CLASSES_ROOT, subkey.c_str()); }

// What the front-end's start does after writing its association: it tells the shell, which
// runs the build's movrin-open --refresh.
void NoticeAssociations() { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

// The association the front-end writes on every start, for a program at `programDos`, and
// its notice to the shell.
void WriteAssociation(const std::string& programDos) {
  SetDefault(".zmv\\Shell\\Convert to AVI\\command", "\"" + programDos + "\" %1");
  SetDefault(".zmv\\Shell\\.default", "Play Movie");
  SetDefault(".zmv\\Shell\\.default\\command", "\"" + programDos + "\" -play%1");
  NoticeAssociations();
}

using shell_probe::ProbeRun;
using shell_probe::ReadRun;
using shell_probe::WaitForRun;

// The desktop's tools these tests read the bridge's files with (scripts/deps.sh installs them).
bool DesktopToolsPresent() {
  for (const char* tool : {"/usr/bin/xdg-mime", "/usr/bin/gio", "/usr/bin/desktop-file-validate",
                           "/usr/bin/update-mime-database", "/usr/bin/update-desktop-database"})
    if (::access(tool, X_OK) != 0) return false;
  return true;
}

// A missing tool fails the test: scripts/deps.sh installs them.
#define NEED_DESKTOP_TOOLS() \
  ASSERT_TRUE(DesktopToolsPresent()) << "xdg-utils, GLib's gio or desktop-file-utils are missing"

std::string Line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

// A private prefix, a home of its own with the desktop folders, and GNOME's way of telling a
// file's type (xdg-mime then asks GIO, which reads the freedesktop MIME database as the file
// managers do; its generic way asks file(1), which knows no database).
class DesktopBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "data");
    fs::create_directories(home_ / "config");
    probeDos_ = plat::DosPath(SHELL_PROBE);
  }

  // The prefix owns the desktop although it lies elsewhere.
  void Enable() { WriteFile(prefix_.path() + "/desktop-integration", "on\n"); }

  std::string Data(const std::string& rest) const { return home_ / ("data/" + rest); }
  std::string Entry() const { return Data("applications/movrin-zmv.desktop"); }

  std::string XdgMime(const Args& args) {
    Args argv = {"/usr/bin/xdg-mime"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testing_support::Run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return Line(r.out);
  }

  std::string MovrinOpen() const { return testing_support::BinDir() + "/movrin-open"; }

  TempPrefix prefix_;
  TempDir home_, files_;
  std::string log_ = files_ / "probe.log";
  std::string probeDos_;
  ScopedEnvironment env_{{
      {"HOME", home_.path()},
      {"XDG_DATA_HOME", home_ / "data"},
      {"XDG_CONFIG_HOME", home_ / "config"},
      {"XDG_DATA_DIRS", home_ / "none" + ":/usr/share"},
      {"XDG_CONFIG_DIRS", home_ / "none"},
      {"XDG_CURRENT_DESKTOP", "GNOME"},
      {"DESKTOP_SESSION", std::nullopt},
      {"KDE_FULL_SESSION", std::nullopt},
      {"GNOME_DESKTOP_SESSION_ID", std::nullopt},
      {"XDG_MENU_PREFIX", std::nullopt},
      {"SHELL_PROBE_LOG", log_},
      {"SHELL_PROBE_RELEASE", std::nullopt},
  }};
};

TEST_F(DesktopBridge, TheFrontEndsAssociationBecomesAnEntryTheDesktopUses) {
  NEED_DESKTOP_TOOLS();
  ASSERT_TRUE(fs::exists(MovrinOpen())) << MovrinOpen();
  Enable();
  WriteAssociation(probeDos_);

  const std::string prefix = fs::weakly_canonical(prefix_.path()).string();
  const std::string exec = MovrinOpen() + " --prefix " + prefix + " -- ";
  EXPECT_EQ(ReadFile(Entry()),
            "# The verbs of ZMV movies in the registry (HKEY_CLASSES_ROOT\\.zmv\\Shell), kept by Movrin and\n"
            "# rewritten when they change. movrin-open reads each verb's command when it runs.\n"
            "[Desktop Entry]\nType=Application\nName=Movrin GUI\nGenericName=ZMV Converter\nComment=Play Movie\n"
            "Icon=video-x-generic\nTryExec=" +
                MovrinOpen() + "\nExec=" + exec +
                ".default %f\nMimeType=video/x-zmv;\nNoDisplay=true\nTerminal=false\nActions=convert-to-avi;\n\n"
                "[Desktop Action convert-to-avi]\nName=Convert to AVI\nExec=" +
                exec + "\"Convert to AVI\" %f\n");
  auto valid = testing_support::Run({"/usr/bin/desktop-file-validate", Entry()});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out, "");

  EXPECT_EQ(XdgMime({"query", "default", "video/x-zmv"}), "movrin-zmv.desktop");
  WriteFile(files_ / "party.zmv", std::string("VOKF\0\1\2", 7));
  WriteFile(files_ / "PARTY.ZMV", std::string("VOKF\0\1\2", 7));
  WriteFile(files_ / "party.zau", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
  EXPECT_EQ(XdgMime({"query", "filetype", files_ / "party.zmv"}), "video/x-zmv");
  EXPECT_EQ(XdgMime({"query", "filetype", files_ / "PARTY.ZMV"}), "video/x-zmv");
  EXPECT_EQ(XdgMime({"query", "filetype", files_ / "party.zau"}), "audio/x-zau");
  EXPECT_EQ(ReadFile(Data("mime/packages/movrin-zmv.xml")), desktop::MimeDefinition());
}

TEST_F(DesktopBridge, ShellVerbsFollowTheShellsRules) {
  using Verbs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> values;  // subkey below HKCR, default value
    Verbs expected;                                           // key name, menu text; default first
  } cases[] = {
      {"the front-end's association: .default comes first by name",
       {{".zmv\\Shell\\Convert to AVI\\command", "p %1"},
        {".zmv\\Shell\\.default", "Play Movie"},
        {".zmv\\Shell\\.default\\command", "p -play%1"}},
       {{".default", "Play Movie"}, {"Convert to AVI", "Convert to AVI"}}},
      {"the Shell key's default value names the default verb, from a list",
       {{".zmv\\Shell", "nosuch, Convert to AVI"},
        {".zmv\\Shell\\Convert to AVI\\command", "p %1"},
        {".zmv\\Shell\\.default\\command", "p -play%1"}},
       {{"Convert to AVI", "Convert to AVI"}, {".default", ".default"}}},
      {"open is the default otherwise",
       {{".zmv\\Shell\\edit\\command", "p %1"},
        {".zmv\\Shell\\open\\command", "p %1"},
        {".zmv\\Shell\\print\\command", "p"}},
       {{"open", "open"}, {"edit", "edit"}, {"print", "print"}}},
      {"a verb without a command, or with an empty one, is no verb",
       {{".zmv\\Shell\\Empty", "Menu only"}, {".zmv\\Shell\\Blank\\command", ""}, {".zmv\\Shell\\go\\command", "p"}},
       {{"go", "go"}}},
      {"the file type's verbs come first, as ShellExecuteA asks it first",
       {{".zmv", "Movrin.Movie"},
        {"Movrin.Movie\\shell\\Preview\\command", "q %1"},
        {".zmv\\Shell\\Convert to AVI\\command", "p %1"}},
       {{"Preview", "Preview"}, {"Convert to AVI", "Convert to AVI"}}},
      {"names with control characters stay out; menu texts lose theirs",
       {{".zmv\\Shell\\Bad\tName\\command", "p"},
        {".zmv\\Shell\\Lines", "one\r\ntwo"},
        {".zmv\\Shell\\Lines\\command", "p %1"}},
       {{"Lines", "one  two"}}},
      {"no association at all", {}, {}},
  };
  for (const auto& c : cases) {
    DeleteTree(".zmv");
    DeleteTree("Movrin.Movie");
    for (const auto& [key, value] : c.values) SetDefault(key, value);
    Verbs got;
    for (const auto& v : desktop::ShellVerbs()) got.emplace_back(v.key, v.menuText);
    EXPECT_EQ(got, c.expected) << c.what;
  }
  EXPECT_FALSE(fs::exists(Data("applications"))) << "this prefix does not own the desktop";
}

TEST(DesktopEntryText, ExecArgumentsAreQuotedByTheEntryRules) {
  struct Case {
    std::string argument, expected;
  } cases[] = {
      {"/opt/movrin/movrin-open", "/opt/movrin/movrin-open"},
      {".default", ".default"},
      {"Convert to AVI", "\"Convert to AVI\""},
      {"", "\"\""},
      {"a\"b`c$d\\e", "\"a\\\"b\\`c\\$d\\\\e\""},
      {"100%", "100%%"},
      {"it's; (x) | y & <z> ~ * ? #", "\"it's; (x) | y & <z> ~ * ? #\""},
      {"a=b,c", "a=b,c"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::ExecArgument(c.argument), c.expected) << c.argument;
  EXPECT_EQ(desktop::DesktopEntryText({}, "/p", "/q"), "");
}

TEST_F(DesktopBridge, ExecLinesReadBackWholeThroughGLibWhateverTheyHold) {
  NEED_DESKTOP_TOOLS();
  // Folders and a verb with every character the entry's rules reserve, percent signs and a
  // blank at the start; GLib (what GNOME's launcher uses) must give the arguments back whole.
  // Not a percent sign in the program's own path: GLib looks the program up before it reads
  // the field codes, so it would look for "%%" and refuse the entry.
  const std::string odd = " a 'q' \"dq\" $HOME `id` \\ ; & | * ? # ( ) ~ < > = x";
  const std::string programFolder = files_ / ("bin" + odd), prefix = files_ / ("prefix" + odd + " %f %%");
  fs::create_directories(programFolder);
  fs::create_directories(prefix);
  const std::string program = programFolder + "/movrin-open";
  fs::create_symlink(SHELL_PROBE, program);
  const desktop::Verb verb{" Play \"it\" $now & `then` 100% \\ 'x'", "Play it"};
  const std::string entry = files_ / "odd.desktop";
  WriteFile(entry, desktop::DesktopEntryText({verb, {"Convert to AVI", "Convert to AVI"}}, program, prefix));
  auto valid = testing_support::Run({"/usr/bin/desktop-file-validate", entry});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;

  const std::string movie = files_ / "my movie $(touch PWNED) `touch PWNED`; 'q' \"q\".zmv";
  WriteFile(movie, "x");
  auto launched = testing_support::Run({"/usr/bin/gio", "launch", entry, movie}, {}, 60, files_.path());
  ASSERT_EQ(launched.status, 0) << launched.err;
  ProbeRun run = WaitForRun(log_);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.args, (Args{"--prefix", prefix, "--", verb.key, movie}));
  EXPECT_FALSE(fs::exists(files_ / "PWNED"));
}

TEST_F(DesktopBridge, RunVerbStartsTheRegistrysCommandForTheFilesDosPath) {
  prefix_.AddDrive('d', files_ / "d");
  SetDefault(".zmv\\Shell\\Convert to AVI\\command", "\"" + probeDos_ + "\" %1");
  SetDefault(".zmv\\Shell\\.default\\command", "\"" + probeDos_ + "\" -play%1");
  SetDefault(".zmv\\Shell\\Fails\\command", "\"/usr/bin/false\" %1");
  SetDefault(".zmv\\Shell\\Missing\\command", "\"D:\\no such program.exe\" %1");

  struct Case {
    std::string verb, host, commandTail;
  } cases[] = {
      {"Convert to AVI", files_ / "d/party.zmv", " D:\\party.zmv"},
      {"convert to avi", files_ / "d/clips/my movie.zmv", " D:\\clips\\my movie.zmv"},
      {".default", files_ / "d/clips/my movie.zmv", " -playD:\\clips\\my movie.zmv"},
      {"Convert to AVI", files_ / "d/a \"b\" 'c' $(touch PWNED) `touch PWNED`;&|.zmv",
       " D:\\a \"b\" 'c' $(touch PWNED) `touch PWNED`;&|.zmv"},
      {"Convert to AVI", files_ / "d/100% %1 %%.zmv", " D:\\100% %1 %%.zmv"},
  };
  for (const auto& c : cases) {
    WriteFile(c.host, "x");
    fs::remove(log_);
    std::string error;
    EXPECT_EQ(desktop::RunVerb(c.verb, c.host, error), 0) << c.host << ": " << error;
    ProbeRun run = ReadRun(log_);  // read at once: RunVerb has waited for the program
    EXPECT_TRUE(run.ended) << c.host;
    EXPECT_EQ(run.cmdline, "\"" + probeDos_ + "\"" + c.commandTail);
    EXPECT_EQ(run.parent, static_cast<long>(::getpid()));
    EXPECT_EQ(fs::path(run.cwd), fs::canonical(fs::path(c.host).parent_path()));
  }
  EXPECT_FALSE(fs::exists(files_ / "d/PWNED"));

  std::string error;
  EXPECT_EQ(desktop::RunVerb("Fails", files_ / "d/party.zmv", error), 1) << "the program's status is passed on";
  struct Failure {
    std::string verb, file, says;
  } failures[] = {
      {"Print", files_ / "d/party.zmv", "no command for the verb \"Print\""},
      {"Convert to AVI", files_ / "d/absent.zmv", "cannot find the file"},
      {"Convert to AVI\\command", files_ / "d/party.zmv", "is not the name of a verb"},
      {"Missing", files_ / "d/party.zmv", "cannot start \"D:\\no such program.exe\" D:\\party.zmv"},
  };
  for (const auto& f : failures) {
    error.clear();
    EXPECT_EQ(desktop::RunVerb(f.verb, f.file, error), -1) << f.verb;
    EXPECT_NE(error.find(f.says), std::string::npos) << error;
  }
}

// A Linux name may hold a backslash, which a Windows program reads as a folder separator:
// "DCIM\MOV001.ZMV" beside a folder DCIM has no DOS path, and the one it would get names
// DCIM/MOV001.ZMV, another movie whose AVI is there. Neither verb starts anything for it.
TEST_F(DesktopBridge, AFileWithABackslashInItsPathIsRefusedAndNothingStarts) {
  prefix_.AddDrive('d', files_ / "d");
  SetDefault(".zmv\\Shell\\Convert to AVI\\command", "\"" + probeDos_ + "\" %1");
  SetDefault(".zmv\\Shell\\.default\\command", "\"" + probeDos_ + "\" -play%1");
  const std::vector<std::pair<std::string, std::string>> files = {
      {files_ / "d/DCIM\\MOV001.ZMV", "the movie named with a backslash"},
      {files_ / "d/DCIM/MOV001.ZMV", "another movie"},
      {files_ / "d/DCIM/MOV001.avi", "that movie's earlier AVI"},
      {files_ / "d/a\\b/party.zmv", "a movie in a folder named with a backslash"},
      {files_ / "d/a/b/party.zmv", "the movie that folder's DOS path would name"},
  };
  for (const auto& [path, text] : files) WriteFile(path, text);
  struct Case {
    std::string verb, file, name;
  } cases[] = {
      {"Convert to AVI", files_ / "d/DCIM\\MOV001.ZMV", "DCIM\\MOV001.ZMV"},
      {".default", files_ / "d/DCIM\\MOV001.ZMV", "DCIM\\MOV001.ZMV"},
      {"Convert to AVI", files_ / "d/a\\b/party.zmv", "a\\b"},
      {"Convert to AVI", "DCIM\\MOV001.ZMV", "DCIM\\MOV001.ZMV"},  // relative to the folder
  };
  for (const auto& c : cases) {
    const std::string says = "cannot open the file " + c.file + ": the name \"" + c.name +
                             "\" holds a backslash, which a Windows program would read as a folder separator; "
                             "rename it to convert or play the movie";
    std::string error;
    if (c.file[0] == '/') {
      EXPECT_EQ(desktop::RunVerb(c.verb, c.file, error), -1) << c.file;
      EXPECT_EQ(error, says);
    }
    // The desktop's way in: movrin-open, as the entry's Exec line starts it.
    auto r =
        testing_support::Run({MovrinOpen(), "--prefix", prefix_.path(), "--", c.verb, c.file}, {}, 60, files_ / "d");
    EXPECT_EQ(r.status, 1) << c.file << ": " << r.err;
    EXPECT_EQ(r.err, "movrin-open: " + says + "\n");
    EXPECT_FALSE(fs::exists(log_)) << c.file << ": a program was started";
  }
  for (const auto& [path, text] : files) EXPECT_EQ(ReadFile(path), text) << path;
  std::vector<std::string> avis;
  for (const auto& e : fs::recursive_directory_iterator(files_.path()))
    if (e.path().extension() == ".avi") avis.push_back(e.path());
  EXPECT_EQ(avis, std::vector<std::string>{files_ / "d/DCIM/MOV001.avi"});
}

TEST_F(DesktopBridge, EveryNoticeRefreshesButOnlyAChangeRewrites) {
  Enable();
  // The registry alone never touches the desktop: only the notice does.
  SetDefault(".zmv\\Shell\\.default\\command", "\"" + probeDos_ + "\" -play%1");
  EXPECT_FALSE(fs::exists(Data("applications")));
  EXPECT_FALSE(fs::exists(Data("mime")));

  // An application directory with its movrin-open: the entry names the one beside the
  // program of the association, so moving the folder and writing again follows it.
  auto makeApp = [&](const std::string& folder) {
    fs::create_directories(folder);
    WriteFile(folder + "/movrin-open", "#!/bin/false\n");
    fs::permissions(folder + "/movrin-open", fs::perms::owner_all);
    return plat::DosPath(folder) + "\\Movrin GUI.exe";
  };
  WriteAssociation(makeApp(files_ / "app one"));
  std::string text = ReadFile(Entry());
  EXPECT_NE(text.find("Exec=\"" + files_ / "app one/movrin-open\" --prefix "), std::string::npos) << text;
  struct stat before, after;
  ASSERT_EQ(::stat(Entry().c_str(), &before), 0);
  WriteAssociation(makeApp(files_ / "app one"));
  ASSERT_EQ(::stat(Entry().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "the same association leaves the entry as it is";

  fs::rename(files_ / "app one", files_ / "app two");
  WriteAssociation(makeApp(files_ / "app two"));
  text = ReadFile(Entry());
  EXPECT_EQ(text.find("app one"), std::string::npos) << text;
  EXPECT_NE(text.find("TryExec=" + files_ / "app two/movrin-open\n"), std::string::npos) << text;

  // A program folder without movrin-open: the one beside the platform library.
  WriteAssociation(probeDos_);
  EXPECT_NE(ReadFile(Entry()).find("TryExec=" + MovrinOpen() + "\n"), std::string::npos);

  // The association removed: the entry goes, the file types stay.
  ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, ".zmv\\Shell"), ERROR_SUCCESS);
  NoticeAssociations();
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_TRUE(fs::exists(Data("mime/packages/movrin-zmv.xml")));
}

// What took the entry's name and is no file (a fifo here) is neither written to, renamed
// over nor removed, and no temporary is left beside it.
TEST_F(DesktopBridge, AnEntryNameThatIsNoFileStaysWhatItIs) {
  Enable();
  fs::create_directories(Data("applications"));
  ASSERT_TRUE(testing_support::MakeFifo(Entry()));
  const auto fifo = testing_support::Snap(Entry());
  WriteAssociation(probeDos_);
  EXPECT_EQ(testing_support::Snap(Entry()), fifo);
  ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, ".zmv\\Shell"), ERROR_SUCCESS);  // would remove the entry
  EXPECT_EQ(testing_support::Snap(Entry()), fifo);
  for (const auto& e : fs::directory_iterator(Data("applications")))
    EXPECT_EQ(e.path().filename().string().rfind(".~", 0), std::string::npos) << e.path();
}

TEST_F(DesktopBridge, OnlyThePrefixThatOwnsTheDesktopWritesToIt) {
  const std::string usual = home_ / "data/movrin";
  struct Case {
    bool usualPlace;
    const char* setting;  // null: no setting file
    bool enabled;
  } cases[] = {
      {true, nullptr, true},   {false, nullptr, false}, {false, "on\n", true},   {true, "off", false},
      {true, "maybe\n", true}, {false, "maybe", false}, {false, " on \n", true},
  };
  for (const auto& c : cases) {
    const std::string prefix = c.usualPlace ? usual : prefix_.path();
    ScopedEnvironment where({{"MOVRIN_PREFIX", prefix}});
    fs::remove(prefix + "/desktop-integration");
    if (c.setting) WriteFile(prefix + "/desktop-integration", c.setting);
    EXPECT_EQ(desktop::Enabled(), c.enabled) << prefix << " " << (c.setting ? c.setting : "(none)");
  }
  // Without the setting this prefix writes the registry and the desktop stays as it was.
  fs::remove(prefix_.path() + "/desktop-integration");
  WriteAssociation(probeDos_);
  EXPECT_FALSE(fs::exists(Data("applications")));
  EXPECT_FALSE(fs::exists(Data("mime")));
  EXPECT_NE(desktop::Refresh().message.find("nothing done"), std::string::npos);
}

// A system package (packaging/) ships the entries, MIME types and default for every user; its
// entry for the default verb runs the application's movrin-open. The user's own prefix then
// writes nothing to the user's home, unless the user installed the bridge there explicitly.
TEST_F(DesktopBridge, APackagesEntriesForThisApplicationKeepTheUsersHomeAsItIs) {
  const std::string usual = home_ / "data/movrin";
  const std::string system = home_ / "system";
  ScopedEnvironment where({{"MOVRIN_PREFIX", usual}, {"XDG_DATA_DIRS", home_ / "none:" + system}});
  const std::string other = files_ / "movrin-open";
  WriteFile(other, "#!/bin/sh\n");
  const std::string link = files_ / "link-to-movrin-open";
  fs::create_symlink(MovrinOpen(), link);
  struct Case {
    const char* what;
    std::optional<std::string> tryExec;  // the package entry's TryExec; none: no entry
    const char* setting;                 // the prefix's setting file; null: none
    bool serves, enabled;
  } cases[] = {
      {"no package", std::nullopt, nullptr, false, true},
      {"the package runs this movrin-open", MovrinOpen(), nullptr, true, false},
      {"by another of its names", link, nullptr, true, false},
      {"the package is another application's", other, nullptr, false, true},
      {"an entry without TryExec", "", nullptr, false, true},
      {"installed for the user all the same", MovrinOpen(), "on\n", true, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(system);
    fs::remove(usual + "/desktop-integration");
    if (c.tryExec)
      WriteFile(system + "/applications/movrin-play.desktop",
                "[Desktop Entry]\nType=Application\nName=Play Movie\n" +
                    (c.tryExec->empty() ? std::string() : "TryExec=" + *c.tryExec + "\n") + "Exec=" + MovrinOpen() +
                    " -- .default %f\nMimeType=video/x-zmv;\n");
    if (c.setting) WriteFile(usual + "/desktop-integration", c.setting);
    EXPECT_EQ(desktop::Enabled(), c.enabled) << c.what;
    EXPECT_EQ(desktop::PackageServes(), c.serves) << c.what;
  }
  // With the package's entry the front-end's association leaves the home as it was.
  fs::remove(usual + "/desktop-integration");
  WriteFile(system + "/applications/movrin-play.desktop", "[Desktop Entry]\nTryExec=" + MovrinOpen() + "\n");
  WriteAssociation(probeDos_);
  EXPECT_FALSE(fs::exists(Data("applications")));
  EXPECT_FALSE(fs::exists(Data("mime")));
}

TEST_F(DesktopBridge, InstallAndUninstall) {
  NEED_DESKTOP_TOOLS();
  // Before the front-end has written the association: the file types, and no entry yet.
  desktop::Outcome installed = desktop::Install();
  EXPECT_TRUE(installed.ok) << installed.message;
  EXPECT_NE(installed.message.find("no desktop entry yet"), std::string::npos) << installed.message;
  WriteFile(files_ / "a.zmv", "x");
  EXPECT_EQ(XdgMime({"query", "filetype", files_ / "a.zmv"}), "video/x-zmv");
  EXPECT_FALSE(fs::exists(Entry()));

  WriteAssociation(probeDos_);
  ASSERT_TRUE(fs::exists(Entry()));
  EXPECT_EQ(XdgMime({"query", "default", "video/x-zmv"}), "movrin-zmv.desktop");
  // Another program the user added for movies, and an unrelated default, both stay.
  const std::string list = home_ / "config/mimeapps.list";
  WriteFile(list, ReadFile(list) +
                      "\n[Added Associations]\nvideo/x-zmv=other.desktop;movrin-zmv.desktop;\ntext/plain=x.desktop;\n");

  desktop::Outcome removed = desktop::Uninstall();
  EXPECT_TRUE(removed.ok) << removed.message;
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_FALSE(fs::exists(Data("mime/packages/movrin-zmv.xml")));
  std::string rest = ReadFile(list);
  EXPECT_EQ(rest.find("movrin-zmv.desktop"), std::string::npos) << rest;
  EXPECT_NE(rest.find("video/x-zmv=other.desktop;\n"), std::string::npos) << rest;
  EXPECT_NE(rest.find("text/plain=x.desktop;\n"), std::string::npos) << rest;
  EXPECT_NE(XdgMime({"query", "filetype", files_ / "a.zmv"}), "video/x-zmv");

  // Off until installed again, whatever the registry does.
  WriteAssociation(probeDos_ + "x");
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_TRUE(desktop::Install().ok);
  EXPECT_TRUE(fs::exists(Entry()));
}

TEST_F(DesktopBridge, StateFilesThatAreNoFilesNeitherHoldNorFillTheRefresh) {
  // The prefix's setting and the user's list of defaults, read as inputs are: a fifo is not
  // waited on, /dev/zero is not read for ever; the notice that follows every start returns.
  const std::string setting = prefix_.path() + "/desktop-integration";
  const std::string list = home_ / "config/mimeapps.list";
  struct Case {
    std::string what;
    std::function<void()> plant;
  } cases[] = {
      {"a fifo as the setting", [&] { ASSERT_EQ(::mkfifo(setting.c_str(), 0600), 0); }},
      {"the setting a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", setting); }},
      {"a fifo as the list of defaults",
       [&] {
         Enable();
         ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(setting, ec);
    fs::remove(list, ec);
    c.plant();
    NoticeAssociations();  // it returns: nothing blocks on the fifo or reads the device for ever
    desktop::Outcome removed = desktop::Uninstall();
    SCOPED_TRACE(removed.message);
    EXPECT_FALSE(fs::is_regular_file(list)) << "the list's fifo was replaced";
  }
}

TEST_F(DesktopBridge, ARefreshWhoseToolHangsNeverHoldsTheNotice) {
  // The notice the wizard sends at every start, before its window shows: a database tool
  // that does not end (a broken update-mime-database on PATH) is not waited for; the refresh
  // ends it at its own time limit. The stand-in tells its process id and runs until the test
  // lets it go (five minutes at most), so the notice returning while it still runs proves the
  // notice did not wait for it.
  Enable();
  const std::string tools = files_ / "tools", started = files_ / "tool.pid", release = files_ / "release";
  WriteFile(tools + "/update-mime-database", "#!/bin/sh\necho $$ >\"" + started + ".new\" && mv \"" + started +
                                                 ".new\" \"" + started + "\"\ni=0\nwhile [ ! -e \"" + release +
                                                 "\" ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i + 1)); done\n");
  ASSERT_EQ(::chmod((tools + "/update-mime-database").c_str(), 0755), 0);
  ScopedEnvironment hanging({{"PATH", tools + ":" + std::getenv("PATH")}});
  NoticeAssociations();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return fs::exists(started); })) << "the refresh ran no tool";
  std::string pid = ReadFile(started);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  EXPECT_TRUE(fs::exists("/proc/" + pid)) << "the notice waited until the tool had ended";
  WriteFile(release, "");
}

TEST_F(DesktopBridge, InstallAndUninstallEditALinkedListThroughItsLinkAndSaySo) {
  // A dotfiles repository's mimeapps.list, private, linked into the configuration folder.
  const std::string list = home_ / "config/mimeapps.list", kept = files_ / "dotfiles/mimeapps.list";
  WriteFile(kept, "[Default Applications]\nvideo/x-zmv=other.desktop;\ntext/plain=x.desktop;\n");
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  fs::create_symlink(kept, list);
  const auto expectLinkKept = [&] {
    ASSERT_TRUE(fs::is_symlink(list));
    EXPECT_EQ(fs::read_symlink(list), kept);
    struct stat st;
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  };
  WriteAssociation(probeDos_);

  desktop::Outcome installed = desktop::Install();
  EXPECT_TRUE(installed.ok) << installed.message;
  EXPECT_NE(installed.message.find("movrin-zmv.desktop made the default for video/x-zmv in " + list), std::string::npos)
      << installed.message;
  expectLinkKept();
  EXPECT_EQ(ReadFile(kept),
            "[Default Applications]\nvideo/x-zmv=movrin-zmv.desktop;other.desktop;\ntext/plain=x.desktop;\n");
  EXPECT_EQ(XdgMime({"query", "default", "video/x-zmv"}), "movrin-zmv.desktop");

  desktop::Outcome removed = desktop::Uninstall();
  EXPECT_TRUE(removed.ok) << removed.message;
  EXPECT_NE(removed.message.find("removed movrin-zmv.desktop from " + list), std::string::npos) << removed.message;
  EXPECT_EQ(removed.message.find("nothing to remove"), std::string::npos) << removed.message;
  expectLinkKept();
  EXPECT_EQ(ReadFile(kept), "[Default Applications]\nvideo/x-zmv=other.desktop;\ntext/plain=x.desktop;\n");
}

TEST_F(DesktopBridge, TheDefaultIsSetInAnyListAndNeverInOneThatCannotBeRead) {
  // Set in whatever list is there, every other line kept; a list that is there but cannot be read
  // is left as it is, never replaced by one with our line alone.
  const std::string list = home_ / "config/mimeapps.list";
  const std::string ours = "video/x-zmv=movrin-zmv.desktop;\n";
  struct Case {
    std::string what;
    std::optional<std::string> before;  // nullopt: no list yet
    std::string after;
  } cases[] = {
      {"no list", std::nullopt, "[Default Applications]\n" + ours},
      {"an empty list", "", "[Default Applications]\n" + ours},
      {"another group only", "[Added Associations]\nx/y=a.desktop;\n",
       "[Added Associations]\nx/y=a.desktop;\n\n[Default Applications]\n" + ours},
      {"the group without the type", "[Default Applications]\nx/y=a.desktop;\n\n[Added Associations]\nx/y=b;\n",
       "[Default Applications]\nx/y=a.desktop;\n" + ours + "\n[Added Associations]\nx/y=b;\n"},
      {"ours already", "[Default Applications]\n" + ours, "[Default Applications]\n" + ours},
  };
  WriteAssociation(probeDos_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(list, ec);
    if (c.before) WriteFile(list, *c.before);
    desktop::Outcome installed = desktop::Install();
    EXPECT_TRUE(installed.ok) << installed.message;
    EXPECT_EQ(ReadFile(list), c.after);
  }

  fs::remove(list);
  fs::create_symlink(files_ / "not-checked-out/mimeapps.list", list);
  desktop::Outcome installed = desktop::Install();
  EXPECT_NE(installed.message.find(list + " cannot be read"), std::string::npos) << installed.message;
  EXPECT_TRUE(fs::is_symlink(list));
  EXPECT_FALSE(fs::exists(files_ / "not-checked-out"));

  fs::remove(list);
  ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
  installed = desktop::Install();
  EXPECT_NE(installed.message.find(list + " cannot be read"), std::string::npos) << installed.message;
  EXPECT_TRUE(fs::is_fifo(list));
}

TEST_F(DesktopBridge, TheDatabasesAreUpdatedOnceTheirToolsAreThere) {
  NEED_DESKTOP_TOOLS();
  Enable();
  {
    ScopedEnvironment noTools({{"PATH", files_ / "empty"}});
    desktop::Outcome out = desktop::Refresh();
    EXPECT_TRUE(out.ok) << out.message;
    EXPECT_NE(out.message.find("update-mime-database did not run"), std::string::npos) << out.message;
  }
  EXPECT_TRUE(fs::exists(Data("mime/packages/movrin-zmv.xml")));
  EXPECT_FALSE(fs::exists(Data("mime/globs2")));
  EXPECT_TRUE(desktop::Refresh().ok);
  EXPECT_NE(ReadFile(Data("mime/globs2")).find("video/x-zmv:*.zmv"), std::string::npos);
}

TEST_F(DesktopBridge, MovrinOpenRefusesWhatItCannotRun) {
  ASSERT_TRUE(fs::exists(MovrinOpen())) << MovrinOpen();
  WriteFile(files_ / "a.zmv", "x");
  struct Case {
    Args args;
    int status;
    const char* says;
  } cases[] = {
      {{}, 2, "a verb and one file are needed"},
      {{"Convert to AVI"}, 2, "a verb and one file are needed"},
      {{"Convert to AVI", files_ / "a.zmv", files_ / "a.zmv"}, 2, "a verb and one file are needed"},
      {{"--bogus", "x", "y"}, 2, "unknown option --bogus"},
      {{"--prefix"}, 2, "--prefix needs a folder"},
      {{"--install", "--uninstall"}, 2, "only one of"},
      {{"--install", "x"}, 2, "takes no verb or file"},
      {{"Convert to AVI", files_ / "a.zmv"}, 1, "no command for the verb"},
      // After "--" a verb may look like an option.
      {{"--", "--install", files_ / "a.zmv"}, 1, "no command for the verb \"--install\""},
  };
  for (const auto& c : cases) {
    Args argv = {MovrinOpen()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testing_support::Run(argv);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "(none)" : c.args[0]) << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(Data("applications"))) << "a refused run changes nothing";
}

// What the Debian package ships as its MIME types is what the bridge writes for a user.
TEST_F(DesktopBridge, MovrinOpenPrintsTheMimeDefinitionTouchingNoPrefix) {
  ScopedEnvironment where({{"MOVRIN_PREFIX", home_ / "never"}});
  auto r = testing_support::Run({MovrinOpen(), "--mime-definition"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, desktop::MimeDefinition());
  EXPECT_FALSE(fs::exists(home_ / "never"));
  auto both = testing_support::Run({MovrinOpen(), "--mime-definition", "--refresh"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("only one of"), std::string::npos) << both.err;
}

}  // namespace
