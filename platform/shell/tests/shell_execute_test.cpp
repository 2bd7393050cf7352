// ShellExecuteA: associations from the registry (file type, extension key, verbs), the
// command templates, the desktop's default applications, the result codes, and file names
// that hold shell characters reaching the program as text.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "shell_internal.h"
#include "shell_probe_log.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::EnvVar;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using shell_probe::ProbeRun;
using shell_probe::ReadRun;
using shell_probe::WaitForRun;

// Sets the unnamed value of a key under HKEY_CLASSES_ROOT, creating the key when needed; a file
// type's name and a verb's command are both such values. The ASSERT macros return from the
// function they stand in, so this must return void, and a failure here ends the helper but not the
// test that called it.
void SetDefault(const std::string& subkey, const std::string& value, DWORD type = REG_SZ) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, subkey.c_str(), &key), ERROR_SUCCESS);
  // String data in the registry is counted with its terminating zero, hence the + 1.
  ASSERT_EQ(RegSetValueExA(key, "", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// ShellExecuteA's HINSTANCE is only a number; as an integer it compares with SHELL_EXECUTE_SUCCESS
// and the SE_ERR_ codes.
INT_PTR Open(const std::string& file, const char* verb = "open", const char* params = nullptr,
             const char* folder = nullptr) {
  return reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, verb, file.c_str(), params, folder, SW_SHOW));
}

// A private prefix with drive D:, the probe's log, and a desktop of our own: no MIME default
// of the machine's can answer, and xdg-mime takes its generic path.
class ShellExecute : public ::testing::Test {
 protected:
  // Drive D: is the folder d_, so a file written at d_ / "a.avi" is opened as D:\a.avi.
  void SetUp() override {
    prefix_.AddDrive('d', d_.path());
    fs::create_directories(desktop_ / "data/applications");
    fs::create_directories(desktop_ / "config");
    probeDos_ = plat::DosPath(SHELL_PROBE);
  }

  // Registers the probe for files of `extension`, through a file type.
  void RegisterProbe(const std::string& extension, const std::string& templ = "\"{probe}\" \"%1\"") {
    // Two steps, as the registry has them: ".avi" names the type "ShellProbe.avi", and that type's
    // key holds the open command. A test can replace the command afterwards by writing the second
    // key again.
    SetDefault(extension, "ShellProbe" + extension);
    SetDefault("ShellProbe" + extension + "\\shell\\open\\command", Probe(templ));
  }

  // Puts the probe's DOS path in place of the first "{probe}", whose length is the 7 below. A
  // template without it comes back unchanged.
  std::string Probe(std::string templ) const {
    auto at = templ.find("{probe}");
    if (at != std::string::npos) templ.replace(at, 7, probeDos_);
    return templ;
  }

  // The probe as the desktop's default application for `mime`, with this Exec line.
  void DesktopDefault(const std::string& mime, const std::string& exec, const std::string& id = "probe.desktop") {
    // An entry in a subfolder is known by an id with dashes for slashes: "vendor/probe.desktop" is
    // written at that path, but mimeapps.list must name it "vendor-probe.desktop".
    std::string path = desktop_ / ("data/applications/" + id);
    std::string dashed = id;
    for (char& c : dashed)
      if (c == '/') c = '-';
    WriteFile(path, "[Desktop Entry]\nType=Application\nName=Probe Player\nIcon=probe-icon\nExec=" + exec +
                        "\nMimeType=" + mime + ";\n");
    WriteFile(desktop_ / "config/mimeapps.list", "[Default Applications]\n" + mime + "=" + dashed + "\n");
  }

  // Members are built in the order declared and destroyed in reverse. The folders and log_ must
  // stay above the EnvVar members, whose initializers read their paths.
  TempPrefix prefix_;
  TempDir d_, desktop_;
  std::string log_ = d_ / "probe.log";
  std::string probeDos_;
  EnvVar logVar_{"SHELL_PROBE_LOG", log_.c_str()};
  EnvVar home_{"HOME", desktop_.path().c_str()};
  EnvVar dataHome_{"XDG_DATA_HOME", (desktop_ / "data").c_str()};
  // A folder that is never created, rather than an empty value: with XDG_DATA_DIRS empty or unset,
  // readers fall back to /usr/local/share and /usr/share, and the machine's own entries would
  // answer.
  EnvVar dataDirs_{"XDG_DATA_DIRS", (desktop_ / "none").c_str()};
  EnvVar configHome_{"XDG_CONFIG_HOME", (desktop_ / "config").c_str()};
  EnvVar configDirs_{"XDG_CONFIG_DIRS", (desktop_ / "none").c_str()};
  EnvVar currentDesktop_{"XDG_CURRENT_DESKTOP", nullptr};
  EnvVar session_{"DESKTOP_SESSION", nullptr};
  EnvVar kde_{"KDE_FULL_SESSION", nullptr};
  EnvVar gnome_{"GNOME_DESKTOP_SESSION_ID", nullptr};
};

TEST_F(ShellExecute, OpensWithTheFileTypesCommandAsADirectChild) {
  RegisterProbe(".avi");
  WriteFile(d_ / "clips/party.avi", "RIFF");
  EXPECT_EQ(Open("D:\\clips\\party.avi"), SHELL_EXECUTE_SUCCESS);
  ProbeRun run = WaitForRun(log_);
  // The probe logs its end line last, so an ended run has already written its arguments, command
  // line and folder.
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.args, Args{"D:\\clips\\party.avi"});
  EXPECT_EQ(run.cmdline, "\"" + probeDos_ + "\" \"D:\\clips\\party.avi\"");
  // The parent is this process itself, so no shell or helper stands between ShellExecuteA and the
  // program.
  EXPECT_EQ(run.parent, static_cast<long>(::getpid()));
}

TEST_F(ShellExecute, NullVerbIsOpenAndVerbsCompareWithoutCase) {
  SetDefault(".avi", "ShellProbe.File");
  SetDefault("ShellProbe.File\\shell\\Open\\command", Probe("\"{probe}\" open \"%1\""));
  SetDefault("ShellProbe.File\\shell\\Play Movie\\command", Probe("\"{probe}\" play \"%1\""));
  WriteFile(d_ / "a.avi", "x");
  // The word after the program in each template tells which verb's command ran. The keys are
  // spelled "Open" and "Play Movie", so "OPEN" and "play movie" match only when case is ignored.
  struct Case {
    const char* verb;
    const char* expectedFirst;
  } cases[] = {{nullptr, "open"}, {"", "open"}, {"OPEN", "open"}, {"play movie", "play"}};
  for (const auto& c : cases) {
    // The probe appends to its log, so the lines of the run before must go first, or they would be
    // read as this one's.
    fs::remove(log_);
    EXPECT_EQ(Open("D:\\a.avi", c.verb), SHELL_EXECUTE_SUCCESS) << (c.verb ? c.verb : "(null)");
    ProbeRun run = WaitForRun(log_);
    EXPECT_EQ(run.args, (Args{c.expectedFirst, "D:\\a.avi"})) << (c.verb ? c.verb : "(null)");
  }
  // Neither the file type nor the extension key has a print command, and a verb other than open
  // does not go on to the desktop.
  EXPECT_EQ(Open("D:\\a.avi", "print"), SE_ERR_NOASSOC);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_ASSOCIATION));
}

TEST_F(ShellExecute, TheExtensionKeysOwnCommandServesWhenTheFileTypeHasNone) {
  // The type named here has no key at all, so the lookup has to go on to the verbs under .zmv
  // itself.
  SetDefault(".zmv", "NoSuch.File");
  SetDefault(".zmv\\Shell\\Convert to AVI\\command", Probe("\"{probe}\" %1"));
  WriteFile(d_ / "party.zmv", "x");
  EXPECT_EQ(Open("D:\\party.zmv", "Convert to AVI"), SHELL_EXECUTE_SUCCESS);
  EXPECT_EQ(WaitForRun(log_).args, Args{"D:\\party.zmv"});
}

TEST_F(ShellExecute, AHostOrRelativePathReachesTheProgramInDosForm) {
  RegisterProbe(".avi");
  WriteFile(d_ / "sub/m.avi", "x");
  EXPECT_EQ(Open(d_ / "sub/m.avi"), SHELL_EXECUTE_SUCCESS);
  EXPECT_EQ(WaitForRun(log_).args, Args{"D:\\sub\\m.avi"});
  fs::remove(log_);
  // Relative to the working folder given, which the program also starts in.
  EXPECT_EQ(Open("m.avi", "open", nullptr, "D:\\sub"), SHELL_EXECUTE_SUCCESS);
  ProbeRun run = WaitForRun(log_);
  EXPECT_EQ(run.args, Args{"D:\\sub\\m.avi"});
  // getcwd reports a path with its links resolved, so the expected folder is made canonical too,
  // in case the temporary folder is reached through a link.
  EXPECT_EQ(fs::path(run.cwd), fs::canonical(d_ / "sub"));
}

TEST_F(ShellExecute, ResultCodes) {
  RegisterProbe(".avi");
  WriteFile(d_ / "here.avi", "x");
  WriteFile(d_ / "plain.txt", "just text\n");
  // The extension has a working association, so these codes come from the file: its folder exists
  // in the first case (SE_ERR_FNF) and is missing in the next (SE_ERR_PNF).
  EXPECT_EQ(Open("D:\\missing.avi"), SE_ERR_FNF);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Open("D:\\no folder\\missing.avi"), SE_ERR_PNF);
  EXPECT_EQ(Open(""), SE_ERR_FNF);
  // No association in the registry nor on the desktop.
  EXPECT_EQ(Open("D:\\plain.txt"), SE_ERR_NOASSOC);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_ASSOCIATION));
  // The associated program is missing.
  SetDefault("ShellProbe.avi\\shell\\open\\command", "\"D:\\no such player.exe\" \"%1\"");
  EXPECT_EQ(Open("D:\\here.avi"), SE_ERR_FNF);
  // The log is created by the probe's first line, so its absence shows that none of these calls
  // started it.
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(ShellExecute, AProgramRunsItselfWithTheParameters) {
  // No association is registered here: the file is the program, and its parameters are split as a
  // command line, the quotes joining "two three" into one argument.
  EXPECT_EQ(Open(probeDos_, "open", "one \"two three\""), SHELL_EXECUTE_SUCCESS);
  ProbeRun run = WaitForRun(log_);
  EXPECT_EQ(run.args, (Args{"one", "two three"}));
  EXPECT_EQ(run.parent, static_cast<long>(::getpid()));
}

TEST(ShellCommandTemplate, PlacesTheFileAndTheParameters) {
  EnvVar dir("PROBE_DIR", "C:\\tools");
  // The rows differ in how parameters go in: %* copies their text as it stands, quotes included,
  // while %2 and %3 take single words without quotes, so a "b c" gives a and b c. Blanks at the
  // end of a template without a placeholder shrink to one before the file is added.
  struct Case {
    std::string templ;
    bool expand;
    std::string file, params, expected;
  } cases[] = {
      {"\"p.exe\" \"%1\"", false, "D:\\a b\\c.avi", "", "\"p.exe\" \"D:\\a b\\c.avi\""},
      // Unquoted, the path goes in as it is, as on Windows; the front-end's play verb.
      {"p.exe %1", false, "D:\\a b\\c.avi", "", "p.exe D:\\a b\\c.avi"},
      {"\"G.exe\" -play%1", false, "C:\\clips\\party.zmv", "", "\"G.exe\" -playC:\\clips\\party.zmv"},
      {"p.exe %L /x %V", false, "D:\\c.avi", "", "p.exe D:\\c.avi /x D:\\c.avi"},
      {"p.exe \"%1\" %*", false, "D:\\c.avi", "-x \"y z\"", "p.exe \"D:\\c.avi\" -x \"y z\""},
      {"p.exe %2 %3 \"%1\"", false, "D:\\c.avi", "a \"b c\"", "p.exe a b c \"D:\\c.avi\""},
      {"p.exe 100%% \"%1\"", false, "D:\\c.avi", "", "p.exe 100% \"D:\\c.avi\""},
      // No placeholder: the file is appended in quotes.
      {"p.exe /open  ", false, "D:\\a b.avi", "", "p.exe /open \"D:\\a b.avi\""},
      // A quote in a host file name stays text inside the quotes.
      {"p.exe \"%1\"", false, "Z:\\t\\a\"b.avi", "", "p.exe \"Z:\\t\\a\\\"b.avi\""},
      {"%PROBE_DIR%\\p.exe \"%1\"", true, "D:\\c.avi", "", "C:\\tools\\p.exe \"D:\\c.avi\""},
      {"%PROBE_DIR%\\p.exe \"%1\"", false, "D:\\c.avi", "", "%PROBE_DIR%\\p.exe \"D:\\c.avi\""},
      {"%NO_SUCH_VARIABLE_HERE%\\p.exe %1", true, "D:\\c.avi", "", "%NO_SUCH_VARIABLE_HERE%\\p.exe D:\\c.avi"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::shell::ExpandCommandTemplate({c.templ, c.expand}, c.file, c.params), c.expected) << c.templ;
  // The quoted forms read back as the path itself.
  std::string line = plat::shell::ExpandCommandTemplate({"p.exe \"%1\"", false}, "Z:\\t\\a\"b\\", "");
  // This path ends in a backslash, which must be doubled before the closing quote; a single one
  // would escape that quote and the argument would not end there.
  EXPECT_EQ(plat::SplitCommandLine(line), (Args{"p.exe", "Z:\\t\\a\"b\\"}));
}

TEST_F(ShellExecute, AFileNameWithShellCharactersIsPassedAsTextAndNeverRun) {
  RegisterProbe(".avi");
  RegisterProbe(".txt", "{probe} %1");  // unquoted: the name splits at blanks, nothing runs
  const std::string name = "a b;$(touch PWNED)`touch PWNED`&|'q'\"x.avi";
  WriteFile(d_ / name, "x");
  WriteFile(d_ / "x;$(touch PWNED) `id`.txt", "x");
  // A relative "touch PWNED" would leave its file in the folder the program starts in, so that
  // folder is a fresh one, checked at the end together with the file's own.
  TempDir work;
  EXPECT_EQ(Open("D:\\" + name, "open", nullptr, plat::DosPath(work.path()).c_str()), SHELL_EXECUTE_SUCCESS);
  EXPECT_EQ(WaitForRun(log_).args, Args{"D:\\" + name});
  fs::remove(log_);
  EXPECT_EQ(Open("D:\\x;$(touch PWNED) `id`.txt", "open", nullptr, plat::DosPath(work.path()).c_str()),
            SHELL_EXECUTE_SUCCESS);
  // Without quotes the name is cut at its two blanks into three arguments; the characters $, ;, (
  // and ` arrive as they are.
  EXPECT_EQ(WaitForRun(log_).args, (Args{"D:\\x;$(touch", "PWNED)", "`id`.txt"}));
  EXPECT_FALSE(fs::exists(work / "PWNED"));
  EXPECT_FALSE(fs::exists(d_ / "PWNED"));
}

TEST_F(ShellExecute, TheDesktopsDefaultApplicationOpensWhatTheRegistryDoesNot) {
  // No registry command exists for .txt, so the open falls through to this entry.
  DesktopDefault("text/plain", "\"" + std::string(SHELL_PROBE) + "\" --from %c %f");
  const std::string name = "notes $(touch PWNED) `id`;\".txt";
  WriteFile(d_ / name, "plain text\n");
  TempDir work;
  EXPECT_EQ(Open("D:\\" + name, nullptr, nullptr, plat::DosPath(work.path()).c_str()), SHELL_EXECUTE_SUCCESS);
  ProbeRun run = WaitForRun(log_);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.args, (Args{"--from", "Probe Player", (fs::path(d_.path()) / name).string()}));
  EXPECT_EQ(run.parent, static_cast<long>(::getpid()));
  EXPECT_FALSE(fs::exists(work / "PWNED"));
  // Only "open" goes to the desktop.
  EXPECT_EQ(Open("D:\\" + name, "edit"), SE_ERR_NOASSOC);
}

TEST_F(ShellExecute, ADesktopEntryInAVendorFolderIsFoundByItsDashedName) {
  DesktopDefault("text/plain", std::string(SHELL_PROBE) + " %U", "vendor/probe.desktop");
  WriteFile(d_ / "a.txt", "plain text\n");
  EXPECT_EQ(Open("D:\\a.txt"), SHELL_EXECUTE_SUCCESS);
  EXPECT_EQ(WaitForRun(log_).args, Args{d_ / "a.txt"});
}

TEST_F(ShellExecute, ADesktopEntryWithoutAUsableExecLineIsAnIncompleteAssociation) {
  // xdg-mime checks the programs of mimeapps.list but not those of the MIME cache.
  const std::string cache = desktop_ / "data/applications/mimeinfo.cache";
  // Three ways to fail, told apart by code: an entry without Exec is SE_ERR_ASSOCINCOMPLETE, an
  // Exec whose program is not found is SE_ERR_FNF, and a default whose entry file does not exist
  // is SE_ERR_NOASSOC.
  WriteFile(desktop_ / "data/applications/broken.desktop", "[Desktop Entry]\nType=Application\nName=Broken\n");
  WriteFile(desktop_ / "data/applications/gone.desktop", "[Desktop Entry]\nExec=no-such-program-anywhere %f\n");
  WriteFile(d_ / "a.txt", "plain text\n");
  WriteFile(cache, "[MIME Cache]\ntext/plain=broken.desktop;\n");
  EXPECT_EQ(Open("D:\\a.txt"), SE_ERR_ASSOCINCOMPLETE);
  WriteFile(cache, "[MIME Cache]\ntext/plain=gone.desktop;\n");
  EXPECT_EQ(Open("D:\\a.txt"), SE_ERR_FNF);
  WriteFile(cache, "[MIME Cache]\ntext/plain=absent.desktop;\n");
  EXPECT_EQ(Open("D:\\a.txt"), SE_ERR_NOASSOC);
}

TEST(DesktopEntry, ReadsTheEntryGroupAndDecodesItsStrings) {
  plat::shell::DesktopEntry e;
  ASSERT_TRUE(
      plat::shell::ParseDesktopEntry("# comment\n[Other]\nExec=wrong\n[Desktop Entry]\r\nName = Player\n"
                                     "Name[de]=Spieler\nIcon=pl\nExec=play\\s-x\\t%f\\\\\n[Later]\nExec=no\n",
                                     e));
  // The file's text is play\s-x\t%f\\, which decodes to a blank, a tab and one backslash. The
  // field code %f is left for ExpandExecLine, and the Exec keys of the groups before and after are
  // ignored.
  EXPECT_EQ(e.exec, "play -x\t%f\\");
  // The blanks around the equals sign are dropped, and the localized Name[de] does not replace the
  // plain key.
  EXPECT_EQ(e.name, "Player");
  EXPECT_EQ(e.icon, "pl");
  plat::shell::DesktopEntry none;
  EXPECT_FALSE(plat::shell::ParseDesktopEntry("[Other]\nExec=x\n", none));
}

TEST(DesktopEntry, ExecLineFieldCodesAndQuoting) {
  plat::shell::DesktopEntry entry;
  entry.file = "/apps/p.desktop";
  entry.name = "Pl Ayer";
  entry.icon = "ic";
  const std::string f = "/m/a b.avi";
  // Codes such as %d and %n expand to nothing and their argument disappears, while %u inside a
  // word is replaced in place. Backslash escapes are undone inside double quotes, and shell
  // operators outside them are ordinary arguments.
  struct Case {
    std::string exec;
    bool ok;
    Args expected;
  } cases[] = {
      {"prog %f", true, {"prog", f}},
      {"\"/opt/a b/prog\" --file=%u", true, {"/opt/a b/prog", "--file=" + f}},
      {"prog %F %U", true, {"prog", f, f}},
      {"prog %i --name %c %k", true, {"prog", "--icon", "ic", "--name", "Pl Ayer", "/apps/p.desktop"}},
      {"prog %d %D %n %N %v %m %f", true, {"prog", f}},
      {"prog \"a \\\"q\\\" \\$x \\`b\\` \\\\\" 100%%", true, {"prog", "a \"q\" $x `b` \\", "100%"}},
      {"prog $(id) `id` ; | &", true, {"prog", "$(id)", "`id`", ";", "|", "&"}},
      {"prog \"unterminated", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    entry.exec = c.exec;
    Args argv;
    EXPECT_EQ(plat::shell::ExpandExecLine(entry, f, argv), c.ok) << c.exec;
    // For a broken line only the result is checked, not what argv holds.
    if (c.ok) {
      EXPECT_EQ(argv, c.expected) << c.exec;
    }
  }
  // With an icon, %i becomes two arguments, --icon and its name; with an empty one it must leave
  // neither behind.
  entry.icon.clear();
  entry.exec = "prog %i";
  Args argv;
  ASSERT_TRUE(plat::shell::ExpandExecLine(entry, f, argv));
  EXPECT_EQ(argv, Args{"prog"}) << "an empty expansion alone drops the argument";
}

}  // namespace
