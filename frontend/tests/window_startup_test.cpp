// "Movrin GUI.exe" as a whole program, headless, in a private prefix with its application
// directory C:\Tools\Conv: the converter check, the first start (the installer and the
// registration started, the flag stored), the shell association written on every start, and
// the command-line forms, with the real converter and source filter where a movie is
// converted; and a registry that another program keeps locked or that is damaged. What the
// program showed is read from its record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "ui/ui.h"
#include "window_support.h"

namespace {

namespace fs = std::filesystem;
using window_test::Machine;

constexpr char kConverterMissing[] =
    "Movrin.exe not found. Please make sure Movrin.exe is in the Movrin GUI directory and try again.";
constexpr char kFirstRun[] =
    "This is the first time the ZMV to AVI Converter GUI has been loaded.\r\n\r\n"
    "It will now install some required files. You may be prompted to install some drivers. If you are prompted, "
    "you must click Continue.";
constexpr char kConvertFailed[] = "An error occured while converting the file. Sorry!";
constexpr char kPlayFailed[] = "An error occured while trying to play the file. Sorry!";

constexpr char kConvertKey[] = ".zmv\\Shell\\Convert to AVI\\command";
constexpr char kPlayKey[] = ".zmv\\Shell\\.default";
constexpr char kPlayCommandKey[] = ".zmv\\Shell\\.default\\command";

// The files of a folder, by name.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// What a conversion may leave in the application directory: nothing of the movie.
void ExpectNothingStaged(const Machine& m) {
  for (const std::string& name : FilesIn(m.AppHost()))
    EXPECT_EQ(name.find("party"), std::string::npos) << name << " left in the application directory";
  EXPECT_EQ(frontend_test::StagingFolders(m.AppHost()), std::vector<std::string>{});
}

TEST(WindowStartup, WithoutTheConverterOnlyItsMessageShowsAndNothingIsWritten) {
  Machine m;
  m.RemoveFromApp("movrin.exe");
  m.PutRecorder("vokinst.exe");
  m.PutRecorder("regsvr32");
  m.PutMovie(m.C("clips/party.zmv"));
  const auto run = m.RunGui("C:\\clips\\party.zmv");
  EXPECT_EQ(run.status, 0u);
  ASSERT_EQ(run.records.size(), 1u);  // no window either
  EXPECT_EQ(run.records[0]["kind"].Str(), "message");
  EXPECT_EQ(run.records[0]["title"].Str(), "File not found");
  EXPECT_EQ(run.records[0]["text"].Str(), kConverterMissing);
  EXPECT_EQ(run.records[0]["style"].Int(), MB_OK | MB_ICONERROR);
  EXPECT_FALSE(m.FirstRun());
  EXPECT_FALSE(m.DefaultValue(HKEY_CLASSES_ROOT, kPlayKey));
  EXPECT_FALSE(m.DefaultValue(HKEY_CLASSES_ROOT, kConvertKey));
  EXPECT_TRUE(m.Recorded().empty());
  EXPECT_EQ(FilesIn(m.C("clips")), std::vector<std::string>{"party.zmv"});
}

TEST(WindowStartup, TheFirstRunFlagDecidesTheSetUp) {
  struct Case {
    std::optional<std::string> flag;
    bool firstRun;
  };
  const Case cases[] = {
      {std::nullopt, true},   {"0", true}, {" 0 ", true}, {"0.0", true},
      {"not a number", true}, {"", true},  {"1", false},  {"2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag ? "FirstRun \"" + *c.flag + "\"" : std::string("FirstRun absent"));
    Machine m;
    m.PutRecorder("vokinst.exe");
    m.PutRecorder("regsvr32");
    m.SetFirstRun(c.flag);
    const auto run = m.RunGui("");
    EXPECT_EQ(run.status, 0u);
    const auto messages = run.Messages();
    ASSERT_EQ(run.Windows().size(), 1u);  // the wizard, in every case
    if (!c.firstRun) {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(m.FirstRun(), c.flag);
      // No installer; the registration only because no filter is registered on this machine.
      EXPECT_EQ(m.WaitForRecorded(1), std::vector<std::string>{"regsvr32 /s \"C:\\Tools\\Conv\\tsvoksrc.ax\""});
      continue;
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["title"].Str(), "First Run");
    EXPECT_EQ(messages[0]["text"].Str(), kFirstRun);
    EXPECT_EQ(messages[0]["style"].Int(), MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(m.FirstRun(), "1");
    // Both were started; they run at the same time, so either may write first.
    std::vector<std::string> started = m.WaitForRecorded(2);
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"\"C:\\Tools\\Conv\\vokinst.exe\"",
                                                 "regsvr32 /s \"C:\\Tools\\Conv\\tsvoksrc.ax\""}));
  }
}

TEST(WindowStartup, AMissingInstallerIsPassedOverAndTheFlagIsStillSet) {
  Machine m;
  m.RemoveFromApp("vokinst.exe");
  m.PutRecorder("regsvr32");
  const auto run = m.RunGui("");
  const auto messages = run.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["title"].Str(), "First Run");
  EXPECT_EQ(m.WaitForRecorded(1), std::vector<std::string>{"regsvr32 /s \"C:\\Tools\\Conv\\tsvoksrc.ax\""});
  EXPECT_EQ(m.FirstRun(), "1");
  EXPECT_EQ(run.Windows().size(), 1u);
}

TEST(WindowStartup, TheAssociationIsWrittenOnEveryStartWithTheCurrentFolder) {
  Machine m;
  m.SetFirstRun("1");
  EXPECT_EQ(m.RunGui("").status, 0u);
  const auto expectAssociation = [&](const std::string& app) {
    EXPECT_EQ(m.DefaultValue(HKEY_CLASSES_ROOT, kConvertKey), "\"" + app + "\\Movrin GUI.exe\" %1");
    EXPECT_EQ(m.DefaultValue(HKEY_CLASSES_ROOT, kPlayKey), "Play Movie");
    EXPECT_EQ(m.DefaultValue(HKEY_CLASSES_ROOT, kPlayCommandKey), "\"" + app + "\\Movrin GUI.exe\" -play%1");
    for (const char* key : {kConvertKey, kPlayKey, kPlayCommandKey})
      EXPECT_EQ(m.DefaultValueType(HKEY_CLASSES_ROOT, key), REG_SZ) << key;
    // Nothing else: neither the extension key's nor the verb list's own value.
    EXPECT_FALSE(m.DefaultValue(HKEY_CLASSES_ROOT, ".zmv"));
    EXPECT_FALSE(m.DefaultValue(HKEY_CLASSES_ROOT, ".zmv\\Shell"));
    EXPECT_FALSE(m.DefaultValue(HKEY_CLASSES_ROOT, ".zmv\\Shell\\Convert to AVI"));
  };
  expectAssociation("C:\\Tools\\Conv");

  // The folder moved, and the program started once from there: the association follows.
  window_test::LinkFolder(m.AppHost(), m.C("Other Place/App"));
  EXPECT_EQ(m.RunGui("", {}, "C:\\Other Place\\App").status, 0u);
  expectAssociation("C:\\Other Place\\App");
}

TEST(WindowStartup, OnlyBlanksGiveTheWizardInItsStartingState) {
  for (const std::string args : {"", "   "}) {
    Machine m;
    m.SetFirstRun("1");
    const auto run = m.RunGui(args);
    EXPECT_EQ(run.status, 0u);
    EXPECT_TRUE(run.Messages().empty()) << "\"" << args << "\"";
    const auto windows = run.Windows();
    ASSERT_EQ(windows.size(), 1u);
    const auto& window = windows[0];
    EXPECT_EQ(window["title"].Str(), "OKR Camcorder: ZMV to AVI Converter");
    using record_reader::ControlOf;
    EXPECT_EQ(ControlOf(window, "txtSource")["text"].Str(), "");
    EXPECT_TRUE(ControlOf(window, "txtSource")["enabled"].boolean);
    EXPECT_TRUE(ControlOf(window, "cmdBrowse(0)")["enabled"].boolean);
    for (const char* off : {"txtDestination", "cmdBrowse(1)", "cmdBrowse(2)"})
      EXPECT_FALSE(ControlOf(window, off)["enabled"].boolean) << off;
    EXPECT_EQ(ControlOf(window, "lblInformation(7)")["fore"].Int(), RGB(128, 128, 128));
    EXPECT_EQ(ControlOf(window, "lblInformation(6)")["fore"].Int(), RGB(64, 64, 64));
    EXPECT_EQ(ControlOf(window, "lblInformation(9)")["fore"].Int(), RGB(128, 128, 128));
    EXPECT_EQ(ControlOf(window, "lblInformation(18)")["fore"].Int(), RGB(128, 128, 128));
    EXPECT_EQ(ControlOf(window, "lblInformation(5)")["fore"].Int(), RGB(255, 0, 0));  // step one is never dimmed
  }
}

TEST(WindowStartup, AMoviePathIsConvertedBesideItselfWithoutAWindow) {
  struct Case {
    const char* argument;
    const char* movie;        // below C:\, host form
    const char* destination;  // below C:\, host form
  };
  const Case cases[] = {
      {"C:\\clips\\party.ZMV", "clips/party.ZMV", "clips/party.avi"},
      {"C:\\clips\\party", "clips/party", "clips/party.avi"},  // no ".zmv": appended
      {"C:\\a.zmv\\party", "a.zmv/party", "a.zmv/p.avi"},      // ".zmv" somewhere: four dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Machine m;
    m.Install();
    m.PutMovie(m.C(c.movie));
    const auto run = m.RunGui(c.argument);
    EXPECT_EQ(run.status, 0u);
    EXPECT_TRUE(run.records.empty()) << "something was shown";
    std::string why;
    EXPECT_TRUE(window_test::ProbeAvi(m.C(c.destination), &why)) << why;
    ExpectNothingStaged(m);
  }
}

TEST(WindowStartup, AFirstStartWithAnArgumentSetsUpThenConverts) {
  Machine m;
  m.Install();
  m.SetFirstRun(std::nullopt);
  m.PutRecorder("vokinst.exe");
  m.PutRecorder("regsvr32");
  m.PutMovie(m.C("clips/party.zmv"));
  const auto run = m.RunGui("C:\\clips\\party.zmv");
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.records[0]["title"].Str(), "First Run");
  EXPECT_EQ(m.FirstRun(), "1");
  EXPECT_EQ(m.DefaultValue(HKEY_CLASSES_ROOT, kPlayKey), "Play Movie");
  std::string why;
  EXPECT_TRUE(window_test::ProbeAvi(m.C("clips/party.avi"), &why)) << why;
  EXPECT_EQ(m.WaitForRecorded(2).size(), 2u);
}

TEST(WindowStartup, PlayModeConvertsIntoTheApplicationDirectoryAndPlays) {
  Machine m;
  m.Install();
  m.RegisterPlayer();
  m.PutMovie(m.C("clips/party.zmv"));
  const auto run = m.RunGui("-playC:\\clips\\party.zmv");
  EXPECT_EQ(run.status, 0u);
  EXPECT_TRUE(run.records.empty()) << "something was shown";
  // The player got the temporary file; the front-end waited for it and then deleted it.
  EXPECT_EQ(frontend_test::WithStagingAsS(m.Recorded()),
            std::vector<std::string>{"\"" + plat::DosPath(window_test::RecorderPath()) +
                                     "\" \"C:\\Tools\\Conv\\<S>\\party.avi.zmv.avi\""});
  std::string why;
  EXPECT_TRUE(window_test::ProbeAvi(m.KeepDir() + "/party.avi.zmv.avi", &why)) << why;
  ExpectNothingStaged(m);
  EXPECT_EQ(FilesIn(m.C("clips")), std::vector<std::string>{"party.zmv"});
}

// A memory card's movie at the root of its drive: "Convert to AVI" writes the AVI beside it,
// "Play Movie" plays it, with the real converter.
TEST(WindowStartup, BothVerbsTakeAMovieAtADrivesRoot) {
  Machine m;
  m.Install();
  m.RegisterPlayer();
  m.PutMovie(m.D("MOV001.ZMV"));
  const auto convert = m.RunGui("D:\\MOV001.ZMV");
  EXPECT_EQ(convert.status, 0u);
  EXPECT_TRUE(convert.records.empty()) << "something was shown";
  std::string why;
  EXPECT_TRUE(window_test::ProbeAvi(m.D("MOV001.avi"), &why)) << why;
  ExpectNothingStaged(m);

  const auto play = m.RunGui("-playD:\\MOV001.ZMV");
  EXPECT_EQ(play.status, 0u);
  EXPECT_TRUE(play.records.empty()) << "something was shown";
  EXPECT_EQ(frontend_test::WithStagingAsS(m.Recorded()),
            std::vector<std::string>{"\"" + plat::DosPath(window_test::RecorderPath()) +
                                     "\" \"C:\\Tools\\Conv\\<S>\\MOV001.avi.zmv.avi\""});
  EXPECT_TRUE(window_test::ProbeAvi(m.KeepDir() + "/MOV001.avi.zmv.avi", &why)) << why;
  ExpectNothingStaged(m);
}

// A command-line conversion (either verb) that the system ends: the converter is stopped and
// gone, the staging folder removed, nothing is shown or played, and the program ends as the
// signal's status says.
TEST(WindowStartup, ASignalDuringACommandLineConversionStopsTheConverterAndLeavesNothing) {
  for (const std::string argument : {"D:\\clips\\long.zmv", "-playD:\\clips\\long.zmv"}) {
    SCOPED_TRACE(argument);
    Machine m;
    m.Install();
    m.RegisterPlayer();
    m.PutLongMovie(m.D("clips/long.zmv"), 6000);
    HANDLE gui = m.StartGui(argument);
    ASSERT_NE(gui, nullptr);
    const std::string prefix = m.prefix().path();
    ASSERT_TRUE(testing_support::WaitUntil([&] {
      return !window_test::ProgramsInPrefix(prefix, "movrin.exe").empty();
    })) << "the converter did not start";
    const std::vector<int> guis = window_test::ProgramsInPrefix(prefix, "Movrin GUI.exe");
    ASSERT_EQ(guis.size(), 1u);
    ASSERT_EQ(::kill(guis[0], SIGTERM), 0);
    const auto run = m.WaitGui(gui);
    EXPECT_EQ(run.status, 128u + SIGTERM);
    EXPECT_TRUE(window_test::ProgramsInPrefix(prefix, "movrin.exe").empty()) << "the converter runs on";
    EXPECT_TRUE(run.Messages().empty()) << "a box came up";
    EXPECT_TRUE(m.Recorded().empty()) << "something was played";
    ExpectNothingStaged(m);
    EXPECT_EQ(FilesIn(m.D("clips")), std::vector<std::string>{"long.zmv"});
  }
}

// "Convert to AVI" from a launcher that starts the program with standard error and another
// standard descriptor closed, while another program holds the registry's lock: the platform
// says on standard error that the registry is locked, and that line once went into the
// console's signal pipe, which had taken the free numbers, so the start ended as if
// interrupted (143) and wrote nothing. The platform's own descriptors never take 0 to 2: the
// box names the registry and the movie converts.
TEST(WindowStartup, StandardDescriptorsClosedAtTheStartLeaveTheConversionWorking) {
  Machine m;
  m.Install();
  m.PutMovie(m.D("clips/party.zmv"));
  LockHolder other(m.prefix().path() + "/registry.db", "BEGIN IMMEDIATE");
  ASSERT_TRUE(other.locked());
  const std::string status = m.D("status");
  for (const std::string closed : {"<&- 2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    std::error_code ec;
    fs::remove(m.D("clips/party.avi"), ec);
    fs::remove(status, ec);
    m.ClearRecords();
    const auto r = testing_support::Run({"/bin/bash", "-c", "eval '\"$0\" \"$1\" '\"$2\"; echo $? >\"$3\"",
                                         m.AppHost() + "/Movrin GUI.exe", "D:\\clips\\party.zmv", closed, status},
                                        {}, 300);
    EXPECT_EQ(testing_support::ReadFile(status), "0\n") << r.err;
    std::vector<std::string> titles;
    for (const auto& box : record_reader::RecordsOf(m.Records(), "message")) titles.push_back(box["title"].Str());
    EXPECT_EQ(titles, std::vector<std::string>{"Registry locked"});
    std::string why;
    EXPECT_TRUE(window_test::ProbeAvi(m.D("clips/party.avi"), &why)) << why;
    EXPECT_EQ(FilesIn(m.D("clips")), (std::vector<std::string>{"party.avi", "party.zmv"}));
    ExpectNothingStaged(m);
  }
}

TEST(WindowStartup, ArgumentsThatAreNoPlayModeGoToConvertAsTheyAre) {
  // Upper-case -PLAY is not play mode, and quotes are not removed: both are handed to
  // Convert as the movie's path, which does not exist, so the conversion fails visibly.
  for (const char* argument : {"-PLAYC:\\clips\\party.zmv", "\"C:\\clips\\party.zmv\""}) {
    SCOPED_TRACE(argument);
    Machine m;
    m.Install();
    m.RegisterPlayer();
    m.PutMovie(m.C("clips/party.zmv"));
    const auto run = m.RunGui(argument);
    EXPECT_EQ(run.status, 0u);
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0]["title"].Str(), "Sorry!");
    EXPECT_EQ(run.records[0]["text"].Str().rfind(kConvertFailed, 0), 0u);
    EXPECT_EQ(run.records[0]["style"].Int(), MB_OK | MB_ICONERROR);
    EXPECT_TRUE(m.Recorded().empty()) << "something was played";
    EXPECT_EQ(FilesIn(m.C("clips")), std::vector<std::string>{"party.zmv"});
  }
}

// A Linux name may hold a backslash, which the Windows side reads as a folder separator:
// "DCIM\MOV001.ZMV" beside a real folder DCIM has no DOS form, and the one it would get names
// DCIM/MOV001.ZMV, another movie whose AVI is there. Given as a host path, for either verb, it
// is refused as a movie that cannot be used, and nothing is converted, written or played.
TEST(WindowStartup, AHostPathWithABackslashInANameIsRefusedAndNoOtherMovieConverts) {
  Machine m;
  m.Install();
  m.RegisterPlayer();
  m.PutMovie(m.D("DCIM\\MOV001.ZMV"));
  m.PutMovie(m.D("DCIM/MOV001.ZMV"));
  m.PutMovie(m.D("a\\b/party.zmv"));
  m.PutMovie(m.D("a/b/party.zmv"));
  testing_support::WriteFile(m.D("DCIM/MOV001.avi"), "that movie's earlier AVI");
  std::map<std::string, std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(m.D("")))
    if (e.is_regular_file()) before[e.path().string()] = testing_support::ReadFile(e.path().string());
  struct Case {
    std::string argument;
    const char* says;
  } cases[] = {
      {m.D("DCIM\\MOV001.ZMV"), kConvertFailed},      {m.D("DCIM\\MOV001.ZMV") + "  ", kConvertFailed},
      {m.D("a\\b/party.zmv"), kConvertFailed},        {"-play" + m.D("DCIM\\MOV001.ZMV"), kPlayFailed},
      {"-play" + m.D("a\\b/party.zmv"), kPlayFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const auto run = m.RunGui(c.argument);
    EXPECT_EQ(run.status, 0u);
    ASSERT_EQ(run.Messages().size(), 1u);
    EXPECT_EQ(run.Messages()[0]["title"].Str(), "Sorry!");
    EXPECT_EQ(run.Messages()[0]["text"].Str().rfind(c.says, 0), 0u);
    EXPECT_EQ(run.Messages()[0]["style"].Int(), MB_OK | MB_ICONERROR);
    EXPECT_TRUE(m.Recorded().empty()) << "something was played";
    EXPECT_EQ(frontend_test::StagingFolders(m.AppHost()), std::vector<std::string>{});
    for (const std::string& name : FilesIn(m.AppHost()))
      EXPECT_EQ(name.find(".avi"), std::string::npos) << name << " left in the application directory";
  }
  std::map<std::string, std::string> after;
  for (const auto& e : fs::recursive_directory_iterator(m.D("")))
    if (e.is_regular_file()) after[e.path().string()] = testing_support::ReadFile(e.path().string());
  EXPECT_TRUE(after == before) << "a file was written, replaced or removed";

  // The movie in the real folder is converted as ever.
  const auto run = m.RunGui(m.D("DCIM/MOV001.ZMV"));
  EXPECT_TRUE(run.records.empty()) << "something was shown";
  std::string why;
  EXPECT_TRUE(window_test::ProbeAvi(m.D("DCIM/MOV001.avi"), &why)) << why;
}

TEST(WindowStartup, PlayModeTakesANameWithoutABackslashInTheCurrentFolder) {
  // A relative name is a path against the current folder, which holds no such movie here: the
  // play fails visibly instead of ending without a word.
  Machine m;
  m.Install();
  m.RegisterPlayer();
  const auto run = m.RunGui("-playno such movie here.zmv");
  EXPECT_EQ(run.status, 0u);
  ASSERT_EQ(run.Messages().size(), 1u);
  EXPECT_EQ(run.Messages()[0]["title"].Str(), "Sorry!");
  EXPECT_TRUE(m.Recorded().empty());
  EXPECT_EQ(m.DefaultValue(HKEY_CLASSES_ROOT, kPlayKey), "Play Movie");  // the start-up ran
}

// Another program holds the registry's write lock for the whole run. Reads go on, so a
// registered filter converts the movie as ever; the writes of the start give up after the
// short wait, and one box names the registry instead of a silent wait.
TEST(WindowStartup, ARegistryAnotherProgramKeepsLockedIsNamedAndTheMovieStillConverts) {
  Machine m;
  m.Install();
  m.PutMovie(m.C("clips/party.zmv"));
  const std::string registry = m.prefix().path() + "/registry.db";
  LockHolder other(registry, "BEGIN IMMEDIATE");
  ASSERT_TRUE(other.locked());
  const auto run = m.RunGui("C:\\clips\\party.zmv");
  EXPECT_EQ(run.status, 0u);
  ASSERT_EQ(run.Messages().size(), 1u);
  EXPECT_EQ(run.Messages()[0]["title"].Str(), "Registry locked");
  EXPECT_NE(run.Messages()[0]["text"].Str().find("the registry " + registry + " is locked by another program"),
            std::string::npos)
      << run.Messages()[0]["text"].Str();
  EXPECT_EQ(run.Messages()[0]["style"].Int(), MB_OK | MB_ICONEXCLAMATION);
  std::string why;
  EXPECT_TRUE(window_test::ProbeAvi(m.C("clips/party.avi"), &why)) << why;
}

// A first start while another program holds the lock: the filter's registration cannot be
// saved, so the conversion fails, and its message names the registry, not the movie. Once
// the lock is gone, the next start sets up again and converts.
TEST(WindowStartup, AFirstStartAgainstALockedRegistryBlamesTheRegistryNotTheMovie) {
  Machine m;
  m.PutMovie(m.C("clips/party.zmv"));
  const std::string registry = m.prefix().path() + "/registry.db";
  LockHolder other(registry, "BEGIN IMMEDIATE");
  ASSERT_TRUE(other.locked());
  auto run = m.RunGui("C:\\clips\\party.zmv");
  ASSERT_TRUE(m.WaitForItsProgramsToEnd());
  // The wizard's boxes, and the installer's (it runs beside the wizard): each names the
  // registry.
  std::vector<std::string> titles;
  std::string failure, installer;
  for (const auto& box : m.Records()) {
    if (box["kind"].Str() != "message") continue;
    if (box["title"].Str() == "Installation Error") {
      installer = box["text"].Str();
      continue;
    }
    titles.push_back(box["title"].Str());
    if (box["title"].Str() == "Sorry!") failure = box["text"].Str();
  }
  ASSERT_EQ(titles, (std::vector<std::string>{"First Run", "Registry locked", "Sorry!"}));
  EXPECT_NE(installer.find("the registry " + registry + " is locked by another program"), std::string::npos)
      << installer;
  EXPECT_EQ(failure.rfind(kConvertFailed, 0), 0u) << failure;
  EXPECT_NE(failure.find("the registry " + registry + " is locked by another program"), std::string::npos) << failure;
  EXPECT_EQ(failure.find("Make sure you specified an ZMV file"), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(m.C("clips/party.avi")));

  other.Release();
  run = m.RunGui("C:\\clips\\party.zmv");
  titles.clear();
  for (const auto& box : run.Messages()) titles.push_back(box["title"].Str());
  EXPECT_EQ(titles, std::vector<std::string>{"First Run"});
  std::string why;
  EXPECT_TRUE(window_test::ProbeAvi(m.C("clips/party.avi"), &why)) << why;
}

// A registry that is no database any more (here garbage in its place) used to give "First
// Run" at every start and then a "Sorry!" about the movie. It is moved aside, kept as it was
// under a dated name, and set up again: one first start, then conversions as ever.
TEST(WindowStartup, ADamagedRegistryIsSetAsideAndTheStartAfterSetsUpAndConverts) {
  Machine m;
  m.Install();
  m.PutMovie(m.C("clips/party.zmv"));
  const std::string prefix = m.prefix().path();
  const std::string garbage(30000, '\x5A');
  testing_support::WriteFile(prefix + "/garbage", garbage);
  fs::rename(prefix + "/garbage", prefix + "/registry.db");
  for (const char* extra : {"/registry.db-wal", "/registry.db-shm"}) fs::remove(prefix + extra);

  auto run = m.RunGui("C:\\clips\\party.zmv");
  ASSERT_EQ(run.Messages().size(), 1u);
  EXPECT_EQ(run.Messages()[0]["title"].Str(), "First Run");
  std::string why;
  EXPECT_TRUE(window_test::ProbeAvi(m.C("clips/party.avi"), &why)) << why;
  std::vector<std::string> aside;
  for (const std::string& name : FilesIn(prefix))
    if (name.rfind("registry.db.damaged-", 0) == 0) aside.push_back(name);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(testing_support::ReadFile(prefix + "/" + aside[0]) == garbage) << "the damaged registry was not kept";
  ASSERT_TRUE(m.WaitForItsProgramsToEnd());

  fs::remove(m.C("clips/party.avi"));
  run = m.RunGui("C:\\clips\\party.zmv");
  EXPECT_TRUE(run.Messages().empty()) << run.Messages()[0]["title"].Str();
  EXPECT_TRUE(window_test::ProbeAvi(m.C("clips/party.avi"), &why)) << why;
}

// "Play Movie" as a system package runs it: the application directory root's and read-only to
// the user (as /usr/lib/movrin is), the user an ordinary account (nobody; the tests run as
// root) with a prefix of their own made on this first start. The run stages in the user's
// temporary folder (a shared sticky one, as /tmp), the player gets a whole AVI, and nothing
// is left there or written in the application directory.
TEST(WindowStartup, PlayMovieWorksForAUserFromAReadOnlyApplicationDirectory) {
  constexpr uid_t kUser = 65534;
  testing_support::TempDir root, home;
  const std::string app = root / "app", temporary = root / "tmp";
  window_test::LinkFolder(testing_support::BinDir(), app);
  fs::create_directories(temporary);
  fs::permissions(root.path(), fs::perms(0755));
  fs::permissions(temporary, fs::perms(01777));
  fs::create_directories(home / "clips");
  fs::copy_file(testing_support::SourceDir() + "/samples/party.zmv", home / "clips/party.zmv");
  fs::create_directories(home / "kept");
  for (const auto& e : fs::recursive_directory_iterator(home.path()))
    ASSERT_EQ(::lchown(e.path().c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown(home.path().c_str(), kUser, kUser), 0);
  fs::permissions(home.path(), fs::perms(0755));
  const std::vector<std::string> appBefore = FilesIn(app);

  const std::map<std::string, std::string> env = {
      {"HOME", home.path()},
      {"MOVRIN_PREFIX", home / "prefix"},
      {"TMPDIR", temporary},
      {"TMP", temporary},
      {"TEMP", temporary},
      {"MOVRIN_UI", "headless"},
      {"MOVRIN_UI_RECORD", home / "record.jsonl"},
      {"MOVRIN_TEST_RECORD", home / "played.txt"},
      {"MOVRIN_TEST_KEEP", home / "kept"},
  };
  const auto asUser = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return testing_support::Run(argv, env, 300, home.path());
  };
  // The user's player for AVI files.
  auto r = asUser({app + "/reg", "add", "HKCR\\.avi\\shell\\open\\command", "/ve", "/d",
                   "\"" + plat::DosPath(window_test::RecorderPath()) + "\" \"%1\"", "/f"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  r = asUser({app + "/Movrin GUI.exe", "-play" + plat::DosPath(home / "clips/party.zmv")});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(window_test::WaitForProgramsInPrefix(home / "prefix"));
  const auto messages = record_reader::RecordsOf(record_reader::ReadRecords(home / "record.jsonl"), "message");
  std::vector<std::string> titles;
  for (const auto& box : messages) titles.push_back(box["title"].Str());
  EXPECT_EQ(titles, std::vector<std::string>{"First Run"});
  const std::string played = testing_support::ReadFile(home / "played.txt");
  EXPECT_NE(played.find(plat::DosPath(temporary) + "\\~mv"), std::string::npos) << played;
  std::string why;
  EXPECT_TRUE(window_test::ProbeAvi(home / "kept/party.avi.zmv.avi", &why)) << why;
  EXPECT_EQ(FilesIn(temporary), std::vector<std::string>{}) << "the staging folder was left";
  EXPECT_EQ(FilesIn(app), appBefore);
}

}  // namespace
