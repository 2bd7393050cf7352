// The Windows build as a Windows user is handed it, under Wine: the programs' version entries
// and application manifests as Wine's version library and loader read them, and the setup
// program (scripts/windows-setup.sh makes it; the build puts it in build-win/setup) installing,
// registering and uninstalling the application in a fresh Wine prefix. Every test boots a
// prefix of its own in a temporary folder; waits are for states (a process end, a window, a
// file), each with a generous deadline.
#include <gtest/gtest.h>
#include <pwd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside_readers.h"
#include "testsupport.h"
#include "x_windows.h"
#include "xvfb.h"
#include "zmvgen.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Exists;
using testing_support::RunResult;
using testing_support::TempDir;
using wine_testing::PressUntil;
using wine_testing::Shown;
using wine_testing::WaitForXWindow;

std::string WindowsBin() { return MOVRIN_WINDOWS_BIN; }
std::string SetupProgram() { return MOVRIN_WINDOWS_SETUP; }

// The lines of a program's output, without carriage returns.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// A Wine prefix of its own, booted with wineboot -i, in a temporary folder; its wineserver is
// ended with the object. RunAs before Boot makes every program of the prefix run as another
// user of this machine (the tests run as root, whom no file permission stops).
class WinePrefix {
 public:
  WinePrefix() {
    wine_ = plat::riffwalk::FindProgram("wine");
    wineserver_ = plat::riffwalk::FindProgram("wineserver");
    if (wineserver_.empty()) wineserver_ = "/usr/lib/wine/wineserver";
  }
  ~WinePrefix() { testing_support::Run(Command({wineserver_, "-k"}), Env(), 30); }

  // The temporary folder becomes the user's, so the prefix and the work folder are theirs.
  void RunAs(unsigned uid) {
    uid_ = uid;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    testing_support::Run({"/bin/chown", std::to_string(uid) + ":" + std::to_string(uid), dir_.path()});
  }

  // wineboot -i; false with the reason in `why`.
  bool Boot(std::string& why) {
    if (wine_.empty()) {
      why = "wine is not installed (scripts/deps.sh installs it)";
      return false;
    }
    const RunResult r = testing_support::Run(Command({plat::riffwalk::FindProgram("wineboot"), "-i"}), Env(), 180);
    WaitForAll();  // the registry is on disk once the prefix's server has ended
    if (r.status != 0 || !Exists(path() + "/system.reg")) {
      why = "wineboot -i failed (status " + std::to_string(r.status) + "): " + r.err;
      return false;
    }
    return true;
  }

  // `wine args...` in folder `dir` (a host folder; "" for the temporary folder), with Wine's
  // debug channels `debug` (WINEDEBUG) on standard error.
  RunResult Wine(std::vector<std::string> args, int timeoutSeconds = 120, const std::string& dir = "",
                 const std::string& debug = "-all") const {
    args.insert(args.begin(), wine_);
    std::map<std::string, std::string> env = Env();
    env["WINEDEBUG"] = debug;
    return testing_support::Run(Command(args), env, timeoutSeconds, dir.empty() ? dir_.path() : dir);
  }

  // Waits until every process of the prefix has ended, the server too (so its registry files
  // are written).
  void WaitForAll() const { testing_support::Run(Command({wineserver_, "-w"}), Env(), 300); }

  std::string path() const { return dir_ / "prefix"; }
  std::string work() const { return dir_.path(); }
  void SetDisplay(const std::string& display) { display_ = display; }

  std::map<std::string, std::string> Env() const {
    auto env = BaseEnv();
    // Wine names the profile folder (C:\users\<name>) after USER when it is set, so a
    // USER inherited from the caller would give the prefix's user someone else's folder.
    if (uid_ != 0) {
      const passwd* pw = ::getpwuid(uid_);
      env["USER"] = env["LOGNAME"] = pw ? pw->pw_name : std::to_string(uid_);
    }
    return env;
  }

  std::map<std::string, std::string> BaseEnv() const {
    return {{"WINEPREFIX", path()},
            {"WINEARCH", "win32"},
            {"WINEDEBUG", "-all"},
            // No Mono or Gecko installer at boot, no sound devices, and no menu entries on
            // this machine's desktop for the prefix's Start-menu shortcuts.
            {"WINEDLLOVERRIDES", "mscoree,mshtml=;winealsa.drv,winepulse.drv=d;winemenubuilder.exe=d"},
            {"DISPLAY", display_},
            {"HOME", dir_.path()}};
  }

 private:
  // argv as the prefix's user runs it.
  std::vector<std::string> Command(std::vector<std::string> argv) const {
    if (uid_ == 0) return argv;
    const std::string id = std::to_string(uid_);
    argv.insert(argv.begin(),
                {plat::riffwalk::FindProgram("setpriv"), "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    return argv;
  }

  TempDir dir_;
  std::string wine_, wineserver_;
  std::string display_;
  unsigned uid_ = 0;
};

class Shipping : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(prefix_.Boot(why)) << why;
  }
  // wineprobe.exe (a test program of the Windows build) run from the build's folder.
  RunResult Probe(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {WindowsBin() + "/wineprobe.exe"};
    all.insert(all.end(), args.begin(), args.end());
    return prefix_.Wine(all, 120, WindowsBin());
  }
  WinePrefix prefix_;
};

// --- the files themselves ----------------------------------------------------------------------

// The deliverables ship stripped: no symbols, no debug sections, only the link to the debug
// file the build keeps beside them (build-win/debug).
TEST(ShippedFiles, DeliverablesAreStrippedAndNameTheirDebugFiles) {
  const std::string objdump = plat::riffwalk::FindProgram("i686-w64-mingw32-objdump");
  ASSERT_FALSE(objdump.empty()) << "MinGW's binutils are missing (scripts/deps.sh installs them)";
  for (const char* file : {"tsvoksrc.ax", "movrin.exe", "Movrin GUI.exe", "vokinst.exe"}) {
    SCOPED_TRACE(file);
    const RunResult sections = testing_support::Run({objdump, "-h", WindowsBin() + "/" + file});
    ASSERT_EQ(sections.status, 0) << sections.err;
    EXPECT_EQ(sections.out.find(" .debug_"), std::string::npos) << sections.out;
    EXPECT_NE(sections.out.find(" .gnu_debuglink "), std::string::npos) << sections.out;
    const RunResult symbols = testing_support::Run({objdump, "-t", WindowsBin() + "/" + file});
    EXPECT_NE(symbols.out.find("no symbols"), std::string::npos) << symbols.out.substr(0, 400);
    const std::string debug = WindowsBin() + "/../debug/" + file + ".debug";
    EXPECT_TRUE(Exists(debug)) << debug;
  }
}

// --- the files' own resources ------------------------------------------------------------------

// Every program carries version entries in the filter module's style: English (US), Windows
// Latin-1, version 1.00, a description and its own file name.
TEST_F(Shipping, ProgramsCarryVersionEntriesInTheFilterModulesStyle) {
  struct Case {
    const char* file;
    const char* description;
    const char* internal;
  };
  const Case cases[] = {
      {"movrin.exe", "ZMV File to AVI Converter", "movrin"},
      {"Movrin GUI.exe", "ZMV to AVI Converter GUI", "Movrin GUI"},
      {"vokinst.exe", "Vok Codec Installer", "vokinst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = Probe({"version", c.file});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    for (const std::string& e :
         {std::string("FIXED file=1.0.0.0 product=1.0.0.0 type=1"),  // VFT_APP
          std::string("TRANSLATION 0409 1252"), std::string("FileVersion=1.00"), std::string("ProductVersion=1.00"),
          std::string("CompanyName=Tessary"), std::string("LegalCopyright=Copyright (C) Tessary"),
          "FileDescription=" + std::string(c.description), "ProductName=" + std::string(c.description),
          "InternalName=" + std::string(c.internal), "OriginalFilename=" + std::string(c.file),
          std::string("Comments="), std::string("LegalTrademarks="), std::string("PrivateBuild="),
          std::string("SpecialBuild=")})
      EXPECT_TRUE(Has(lines, e)) << e << "\n" << r.out;
    // The two entries only a filter module has.
    EXPECT_TRUE(Has(lines, "MISSING OLESelfRegister")) << r.out;
    EXPECT_TRUE(Has(lines, "MISSING ActiveMovie")) << r.out;
  }
}

// Every program's manifest asks for the rights of the user who starts it (no elevation, no
// virtualization) and names each Windows from Vista to 11 as supported.
TEST_F(Shipping, ProgramsCarryAnAsInvokerManifestNamingTheirWindowsVersions) {
  const char* const supported[] = {
      "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
  };
  for (const char* file : {"movrin.exe", "Movrin GUI.exe", "vokinst.exe"}) {
    SCOPED_TRACE(file);
    const RunResult r = Probe({"manifest", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("<?xml ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos)
        << r.out;
    for (const char* id : supported)
      EXPECT_NE(r.out.find(std::string("<supportedOS Id=\"") + id + "\"/>"), std::string::npos) << id;
  }
  // The filter module is loaded into its host's process and carries none.
  EXPECT_NE(Probe({"manifest", "tsvoksrc.ax"}).status, 0);
}

// --- the setup program --------------------------------------------------------------------------

constexpr char kUninstallKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Movrin";
constexpr char kFilterServerKey[] = "HKCR\\CLSID\\{71427D99-B269-4640-9F78-FCADBD6E5726}\\InprocServer32";
// The filter-registry entry: DirectShow's filter category, the filter's class.
constexpr char kFilterEntryKey[] =
    "HKCR\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{71427D99-B269-4640-9F78-FCADBD6E5726}";
constexpr char kInstallDir[] = "C:\\Program Files\\Movrin";
const std::vector<std::string> kInstalledFiles = {"Movrin GUI.exe", "movrin.exe",   "tsvoksrc.ax", "uninstall.exe",
                                                  "vokcodec.inf",   "vokcodec.txt", "vokinst.exe"};
constexpr char kWizardCaption[] = "OKR Camcorder: ZMV to AVI Converter";

// `wine reg query KEY`: name -> data of the values printed; false when the key is missing.
bool Query(const WinePrefix& p, const std::string& key, std::map<std::string, std::string>& values) {
  values.clear();
  const RunResult r = p.Wine({"reg", "query", key});
  if (r.status != 0) return false;
  for (const std::string& line : Lines(r.out)) {
    if (line.rfind("    ", 0) != 0) continue;
    const size_t type = line.find("    REG_", 4);  // "    NAME    REG_SZ    DATA"
    if (type == std::string::npos) continue;
    const size_t data = line.find("    ", type + 4);
    values[line.substr(4, type - 4)] = data == std::string::npos ? "" : line.substr(data + 4);
  }
  return true;
}

// What a prefix holds: its files and folders (relative paths, the drive links left out) and
// the keys of its registry files, read while no process of it runs.
struct PrefixListing {
  std::set<std::string> files;
  std::set<std::string> keys;  // "system.reg:Software\\Classes\\.zmv", as the file spells it
  std::string registry;        // the registry files' whole text, lower case
};

PrefixListing List(const WinePrefix& p) {
  PrefixListing l;
  const fs::path root = p.path();
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == "dosdevices") {
      it.disable_recursion_pending();
      continue;
    }
    l.files.insert(rel);
  }
  for (const char* file : {"system.reg", "user.reg", "userdef.reg"}) {
    const std::string text = testing_support::ReadFile(root / file);
    // "[Software\\Classes\\.zmv] 1797659019": Wine writes a key that holds only subkeys
    // through them, so every key counts with each key above it.
    for (const std::string& line : Lines(text)) {
      if (line.empty() || line[0] != '[') continue;
      const std::string key = line.substr(1, line.rfind(']') - 1);
      for (size_t at = key.find("\\\\"); at != std::string::npos; at = key.find("\\\\", at + 2))
        l.keys.insert(std::string(file) + ":" + key.substr(0, at));
      l.keys.insert(std::string(file) + ":" + key);
    }
    for (char c : text) l.registry += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return l;
}

std::vector<std::string> Added(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::vector<std::string> added;
  for (const auto& a : after)
    if (!before.count(a)) added.push_back(a);
  return added;
}

// True for what Wine itself records when a program first meets the display, at a moment of
// its own: its virtual input devices (the devices' keys, the services and compiled INF files
// named after Wine's INF files of the prefix) and its theme manager's colours. The setup
// installs no device and no theme, so nothing of it can hide there; its own marks are looked
// for in the whole registry besides.
bool WinesOwnState(const PrefixListing& before, const std::string& entry) {
  if (entry.rfind("user.reg:Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\ThemeManager", 0) == 0) return true;
  auto wineInf = [&](const std::string& name) {
    return before.files.count("drive_c/windows/inf/" + name + ".inf") > 0;
  };
  const std::string inf = "drive_c/windows/inf/", services = "system.reg:System\\\\CurrentControlSet\\\\Services\\\\";
  if (entry.rfind(inf, 0) == 0 && entry.size() > inf.size() + 4 && entry.compare(entry.size() - 4, 4, ".pnf") == 0)
    return wineInf(entry.substr(inf.size(), entry.size() - inf.size() - 4));
  if (entry.rfind(services, 0) == 0) {
    const std::string name = entry.substr(services.size());
    return name.find('\\') == std::string::npos && wineInf(name);
  }
  for (const char* root : {"Control\\\\Class", "Control\\\\DeviceClasses", "Enum"})
    if (entry.rfind(std::string("system.reg:System\\\\CurrentControlSet\\\\") + root, 0) == 0) return true;
  return false;
}

// The whole life of an installation in a fresh prefix: the silent setup puts the application
// directory into Program Files, the shortcut into the Start menu, the entry into the list of
// installed programs, registers the filter and the codec package and writes the ".zmv" verbs;
// the converter finds the filter at once (it stops at Wine's missing SetOutputFileName, not at
// loading the filter); the wizard's first start shows its window; the silent uninstall, and
// the restart that removes the uninstaller's running copy, leave no file, key or value of it
// behind.
TEST_F(Shipping, SetupInstallsRegistersAndUninstallsWithoutATrace) {
  ASSERT_TRUE(Exists(SetupProgram())) << SetupProgram() << " is missing (cmake --build build-win)";
  ui_testing::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.why();
  const std::string xdotool = plat::riffwalk::FindProgram("xdotool");
  ASSERT_FALSE(xdotool.empty()) << "xdotool is missing (scripts/deps.sh installs it)";
  prefix_.SetDisplay(x.display());

  const PrefixListing before = List(prefix_);
  const std::string setup = prefix_.work() + "/movrin-1.0-setup.exe";
  fs::copy_file(SetupProgram(), setup);

  // Install.
  RunResult r = prefix_.Wine({setup, "/S"}, 300);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  prefix_.WaitForAll();
  const fs::path installed = fs::path(prefix_.path()) / "drive_c/Program Files/Movrin";
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(installed)) files.insert(e.path().filename().string());
  EXPECT_EQ(files, std::set<std::string>(kInstalledFiles.begin(), kInstalledFiles.end()));
  for (const std::string& f : kInstalledFiles) {
    if (f == "uninstall.exe") continue;  // written by the setup program itself
    EXPECT_EQ(testing_support::ReadFile(installed / f), testing_support::ReadFile(WindowsBin() + "/" + f)) << f;
  }
  const std::string shortcut =
      prefix_.path() + "/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ZMV to AVI Converter.lnk";
  ASSERT_TRUE(Exists(shortcut));
  EXPECT_NE(testing_support::ReadFile(shortcut).find("Movrin GUI.exe"), std::string::npos) << "the wizard";

  std::map<std::string, std::string> values;
  ASSERT_TRUE(Query(prefix_, kUninstallKey, values));
  const std::string dir = kInstallDir;
  EXPECT_EQ(values["DisplayName"], "ZMV to AVI Converter");
  EXPECT_EQ(values["DisplayVersion"], "1.0");
  EXPECT_EQ(values["Publisher"], "Tessary");
  EXPECT_EQ(values["InstallLocation"], dir);
  EXPECT_EQ(values["UninstallString"], "\"" + dir + "\\uninstall.exe\"");
  EXPECT_EQ(values["QuietUninstallString"], "\"" + dir + "\\uninstall.exe\" /S");
  ASSERT_TRUE(Query(prefix_, kFilterServerKey, values));
  EXPECT_EQ(values["(Default)"], dir + "\\tsvoksrc.ax");
  EXPECT_TRUE(Query(prefix_, kFilterEntryKey, values)) << kFilterEntryKey;
  // The codec package, installed from the INF while the setup had the rights to.
  ASSERT_TRUE(Query(prefix_, "HKCR\\.zmv", values));
  EXPECT_EQ(values["Content Type"], "video/x-zmv");
  ASSERT_TRUE(Query(prefix_, "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", values));
  EXPECT_EQ(values["vidc.vok1"], "vokcodec.txt");
  EXPECT_TRUE(Exists(prefix_.path() + "/drive_c/windows/system32/vokcodec.txt"));
  // The ".zmv" verbs, before any start of the wizard (a user without elevation could not
  // write them), as the wizard writes them.
  const std::string wizardProgram = "\"" + dir + "\\Movrin GUI.exe\"";
  ASSERT_TRUE(Query(prefix_, "HKCR\\.zmv\\Shell\\Convert to AVI\\command", values));
  EXPECT_EQ(values["(Default)"], wizardProgram + " %1");
  ASSERT_TRUE(Query(prefix_, "HKCR\\.zmv\\Shell\\.default", values));
  EXPECT_EQ(values["(Default)"], "Play Movie");
  ASSERT_TRUE(Query(prefix_, "HKCR\\.zmv\\Shell\\.default\\command", values));
  EXPECT_EQ(values["(Default)"], wizardProgram + " -play%1");

  // The converter, before any start of the wizard, finds the registered filter.
  const std::string movies = prefix_.work() + "/movies";
  fs::create_directories(movies);
  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(5, 700);
  ASSERT_TRUE(zmvgen::WriteFile(movies + "/party.zmv", zmvgen::Build(spec).bytes));
  r = prefix_.Wine({dir + "\\movrin.exe", "party.zmv", "party.avi"}, 120, movies);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("Failed to load TSVOKSRC filter"), std::string::npos) << r.err;
  EXPECT_EQ(r.err, "Cannot set output file\r\n");
  EXPECT_FALSE(Exists(movies + "/party.avi"));

  // The wizard's first start from the installed folder: the first-run message, then its window.
  RunResult wizard;
  std::atomic<bool> ended{false};
  std::thread program([&] {
    wizard = prefix_.Wine({dir + "\\Movrin GUI.exe"}, 300);
    ended = true;
  });
  const std::string firstRun = WaitForXWindow(x, xdotool, "First Run");
  EXPECT_FALSE(firstRun.empty()) << "no window titled \"First Run\"";
  if (!firstRun.empty()) {
    EXPECT_TRUE(PressUntil(x, xdotool, firstRun, "Return", [&] { return !Shown(x, xdotool, "First Run"); }))
        << "Return did not answer the first-run message";
  }
  const std::string window = WaitForXWindow(x, xdotool, kWizardCaption);
  EXPECT_FALSE(window.empty()) << "no window titled \"" << kWizardCaption << "\"";
  if (!window.empty()) {
    // The banner's title and its shadow, whole: a Windows without the title's face (and
    // Wine) draws a wider stand-in, and the title takes a smaller size that fits its box.
    r = Probe({"texts", kWizardCaption});
    EXPECT_EQ(r.status, 0) << r.err;
    int titles = 0;
    for (const std::string& line : Lines(r.out)) {
      if (line.find(std::string(" text=") + kWizardCaption) == std::string::npos) continue;
      ++titles;
      int width = 0, box = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "TEXT width=%d box=%d", &width, &box), 2) << line;
      EXPECT_LE(width, box) << line;
    }
    EXPECT_EQ(titles, 2) << r.out;
    // Closed as its close box closes it, again until it has ended (a close asked for while
    // the window is still settling is not lost then).
    EXPECT_TRUE(wine_testing::RepeatUntil(
        [&] {
          Probe({"close", kWizardCaption});
        },
        [&] { return ended.load(); }))
        << "the wizard did not end when its window was closed";
  }
  program.join();  // the wizard ends when its window is closed
  EXPECT_EQ(wizard.timedOut, false) << "the wizard did not end when its window was closed";
  prefix_.WaitForAll();  // the installer and regsvr32 it started, not awaited

  // Uninstall; the uninstaller runs on from a copy in the temporary folder, which Windows (and
  // Wine) delete at the next restart.
  r = prefix_.Wine({dir + "\\uninstall.exe", "/S"}, 300);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  prefix_.WaitForAll();
  r = prefix_.Wine({"wineboot", "-r"}, 300);
  EXPECT_EQ(r.status, 0) << r.err;
  prefix_.WaitForAll();

  const PrefixListing after = List(prefix_);
  for (const std::string& f : Added(before.files, after.files)) {
    // The one thing NSIS leaves: the empty folder of the uninstaller's copy in the user's
    // temporary folder (the copy itself is gone after the restart).
    const bool nsisFolder = f.find("/Temp/~nsu") != std::string::npos && fs::is_directory(prefix_.path() + "/" + f) &&
                            fs::is_empty(prefix_.path() + "/" + f);
    EXPECT_TRUE(nsisFolder || WinesOwnState(before, f)) << "left behind: " << f;
  }
  for (const std::string& k : Added(before.keys, after.keys))
    if (!WinesOwnState(before, k)) ADD_FAILURE() << "key left behind: " << k;
  for (const char* mark : {"movrin", "tsvoksrc", "vokcodec", "tessary", "zmv to avi", "71427d99", "b394704a", "x-zmv",
                           "x-zau", "vidc.vok", "vb and vba program settings"})
    EXPECT_EQ(after.registry.find(mark), std::string::npos) << "the registry still names \"" << mark << "\"";
}

// --- an application directory the user cannot write ----------------------------------------------

// The folders' entries, relative paths.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) entries.insert(fs::relative(e.path(), root).string());
  return entries;
}

// A user who cannot write the application directory (as in Program Files without elevation):
// the wizard stages the movie in a folder of its own in the user's temporary folder and starts
// the converter there (which, in Wine, stops at its missing SetOutputFileName, so the
// conversion fails and says so). A failed run leaves its staging folder, which the next
// start clears; the application directory is never written.
TEST(ReadOnlyApplicationDirectory, TheWizardStagesInTheUsersTemporaryFolder) {
  constexpr unsigned kUser = 65534;  // nobody
  WinePrefix prefix;
  prefix.RunAs(kUser);
  std::string why;
  ASSERT_TRUE(prefix.Boot(why)) << why;
  ui_testing::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.why();
  const std::string xdotool = plat::riffwalk::FindProgram("xdotool");
  ASSERT_FALSE(xdotool.empty()) << "xdotool is missing (scripts/deps.sh installs it)";
  prefix.SetDisplay(x.display());

  // The application directory: root's, readable and not writable by the user.
  const std::string app = prefix.work() + "/app";
  fs::create_directories(app);
  for (const char* f : {"tsvoksrc.ax", "movrin.exe", "Movrin GUI.exe", "vokinst.exe", "vokcodec.inf", "vokcodec.txt"})
    fs::copy_file(WindowsBin() + "/" + f, app + "/" + f);
  fs::permissions(app, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  const std::string movies = prefix.work() + "/movies";
  fs::create_directories(movies);
  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(5, 700);
  const std::string movie = zmvgen::Build(spec).bytes;
  ASSERT_TRUE(zmvgen::WriteFile(movies + "/party.zmv", movie));
  testing_support::Run({"/bin/chown", "-R", std::to_string(kUser) + ":" + std::to_string(kUser), movies});

  const std::string dosApp = "Z:" + app, dosMovie = "Z:" + movies + "/party.zmv";
  auto dos = [](std::string p) {
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  };
  // Registered, and not a first start (the set-up programs would write machine-wide).
  ASSERT_EQ(prefix.Wine({"regsvr32", "/s", dos(dosApp + "/tsvoksrc.ax")}).status, 0);
  ASSERT_EQ(prefix
                .Wine({"reg", "add", "HKCU\\Software\\VB and VBA Program Settings\\ZMV Converter\\Init", "/v",
                       "FirstRun", "/d", "1", "/f"})
                .status,
            0);
  prefix.WaitForAll();
  const std::string temp = prefix.path() + "/drive_c/users/nobody/Temp";
  fs::create_directories(temp);
  const std::set<std::string> appBefore = Tree(app), tempBefore = Tree(temp);

  // "Convert to AVI": the movie's path as the argument, the AVI beside it.
  RunResult wizard;
  std::atomic<bool> ended{false};
  std::thread program([&] {
    wizard = prefix.Wine({dos(dosApp + "/Movrin GUI.exe"), dos(dosMovie)}, 300, movies, "+process,+msgbox");
    ended = true;
  });
  const std::string sorry = WaitForXWindow(x, xdotool, "Sorry!");
  EXPECT_FALSE(sorry.empty()) << "no window titled \"Sorry!\"";
  if (!sorry.empty()) {
    EXPECT_TRUE(PressUntil(x, xdotool, sorry, "Return", [&] { return ended.load(); })) << "Return did not end it";
  }
  program.join();
  EXPECT_FALSE(wizard.timedOut);
  prefix.WaitForAll();

  // The converter's command line, from Wine's process trace: the staged movie in Temp.
  std::string converter;
  for (const std::string& line : Lines(wizard.err))
    if (line.find("cmdline") != std::string::npos && line.find("movrin.exe") != std::string::npos) converter = line;
  ASSERT_FALSE(converter.empty()) << "the converter was not started\n" << wizard.err.substr(0, 4000);
  EXPECT_NE(converter.find("users\\\\nobody\\\\Temp\\\\"), std::string::npos) << converter;
  EXPECT_NE(converter.find("party.zmv"), std::string::npos) << converter;
  EXPECT_NE(wizard.err.find("msgbox:MSGBOX_OnInit"), std::string::npos) << "the failure was not told";

  EXPECT_EQ(Tree(app), appBefore);
  EXPECT_EQ(testing_support::ReadFile(movies + "/party.zmv"), movie);
  EXPECT_FALSE(Exists(movies + "/party.avi"));
  // The failed run's folder: the staged copy of the movie, beside the folder's marker.
  std::vector<std::string> staged;
  for (const std::string& e : Added(tempBefore, Tree(temp)))
    if (e.size() > 10 && e.compare(e.size() - 10, 10, "/party.zmv") == 0) staged.push_back(e);
  ASSERT_EQ(staged.size(), 1u) << "no staged movie in Temp";
  EXPECT_EQ(testing_support::ReadFile(temp + "/" + staged[0]), movie);

  // The next start clears it.
  ended = false;
  std::thread again([&] {
    wizard = prefix.Wine({dos(dosApp + "/Movrin GUI.exe")}, 300, movies);
    ended = true;
  });
  const std::string window = WaitForXWindow(x, xdotool, kWizardCaption);
  EXPECT_FALSE(window.empty()) << "no window titled \"" << kWizardCaption << "\"";
  if (!window.empty()) {
    EXPECT_TRUE(wine_testing::RepeatUntil(
        [&] {
          prefix.Wine({WindowsBin() + "/wineprobe.exe", "close", kWizardCaption}, 120, WindowsBin());
        },
        [&] { return ended.load(); }))
        << "the wizard did not end when its window was closed";
  }
  again.join();
  EXPECT_FALSE(wizard.timedOut);
  prefix.WaitForAll();
  for (const std::string& e : Added(tempBefore, Tree(temp))) ADD_FAILURE() << "left in Temp: " << e;
  EXPECT_EQ(Tree(app), appBefore);
}

}  // namespace
