// Starts of "Movrin GUI.exe" as a new user and a terminal meet them: first starts with a movie
// argument in fresh prefixes, an application folder that moved or lies under a name with a
// blank, concurrent registrations of the filter, host paths typed in a terminal, sources that
// are no files, and a prefix that cannot be made. Every AVI is read by ffprobe.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "window_support.h"

namespace {

namespace fs = std::filesystem;
using window_test::Machine;
using Strings = std::vector<std::string>;

constexpr char kFilterServerKey[] = "CLSID\\{71427D99-B269-4640-9F78-FCADBD6E5726}\\InprocServer32";

// The names in a folder, in order.
Strings FilesIn(const std::string& folder) {
  Strings names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void ExpectAvi(const std::string& hostPath) {
  std::string why;
  EXPECT_TRUE(window_test::ProbeAvi(hostPath, &why)) << hostPath << ": " << why;
}

TEST(FirstStart, WithAMovieArgumentConvertsInEveryFreshPrefix) {
  // The shell's verb is offered before the first start: the conversion must wait for the
  // registration that start runs.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("start " + std::to_string(i));
    Machine m;
    m.PutMovie(m.C("clips/party.zmv"));
    const auto run = m.RunGui("C:\\clips\\party.zmv");
    EXPECT_EQ(run.status, 0u);
    const auto messages = run.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["title"].Str(), "First Run");
    ExpectAvi(m.C("clips/party.avi"));
    EXPECT_TRUE(m.WaitForItsProgramsToEnd());
  }
}

TEST(Startup, AMovedApplicationFolderConvertsOnItsNextStart) {
  Machine m;
  m.Install();
  m.PutMovie(m.C("clips/party.zmv"));
  fs::create_directories(m.C("Moved"));
  fs::rename(m.AppHost(), m.C("Moved/Conv"));
  const auto run = m.RunGui("C:\\clips\\party.zmv", {}, "C:\\Moved\\Conv");
  EXPECT_EQ(run.status, 0u);
  EXPECT_TRUE(run.Messages().empty()) << run.Messages()[0]["text"].Str();
  ExpectAvi(m.C("clips/party.avi"));
  EXPECT_EQ(m.DefaultValue(HKEY_CLASSES_ROOT, kFilterServerKey), "C:\\Moved\\Conv\\tsvoksrc.ax");
}

TEST(Startup, AFolderNamedWithABlankNeverStartsAProgramNamedLikeItsFirstWord) {
  // "C:\Tools\My Apps\vokinst.exe" unquoted would be tried as "C:\Tools\My" first.
  Machine m;
  window_test::LinkFolder(testing_support::BinDir(), m.C("Tools/My Apps"));
  for (const char* planted : {"Tools/My", "Tools/My.exe"}) fs::copy_file(window_test::RecorderPath(), m.C(planted));
  m.PutMovie(m.C("clips/party.zmv"));
  const auto run = m.RunGui("C:\\clips\\party.zmv", {}, "C:\\Tools\\My Apps");
  EXPECT_EQ(run.status, 0u);
  EXPECT_TRUE(m.WaitForItsProgramsToEnd());
  EXPECT_EQ(m.Recorded(), Strings{}) << "a planted program ran";
  ExpectAvi(m.C("clips/party.avi"));
}

TEST(Startup, RegistrationsRunningAtOnceNeverFail) {
  Machine m;
  const std::string regsvr32 = m.AppHost() + "/regsvr32";
  const std::string module = std::string(Machine::kAppDos) + "\\tsvoksrc.ax";
  std::atomic<int> failures{0};
  std::string firstFailure;
  std::vector<std::thread> loops;
  for (int loop = 0; loop < 4; ++loop) {
    loops.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        for (const Strings& args : {Strings{regsvr32, "/s", module}, Strings{regsvr32, "/u", "/s", module}}) {
          const auto r = testing_support::Run(args, m.prefix().Env(), 120);
          if (r.status != 0 && failures++ == 0) firstFailure = args[1] + ": " + r.err;
        }
      }
    });
  }
  for (auto& t : loops) t.join();
  EXPECT_EQ(failures.load(), 0) << firstFailure;
}

// The program started the way a terminal starts it: its arguments as separate texts, no
// Windows command line, in a folder of the user's.
testing_support::RunResult FromATerminal(const Machine& m, const Strings& args, const std::string& folder) {
  Strings argv = {m.AppHost() + "/Movrin GUI.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::Run(argv, {}, 240, folder);
}

TEST(Startup, HostRelativeAndQuotedPathsFromATerminalConvert) {
  Machine m;
  m.Install();
  m.RegisterPlayer();
  m.PutMovie(m.D("clips/party.zmv"));
  m.PutMovie(m.D("clips/a b.zmv"));
  m.PutMovie(m.D("here/rel.zmv"));
  struct Case {
    Strings args;
    std::string folder, avi;
  } cases[] = {
      {{m.D("clips/party.zmv")}, m.D(""), m.D("clips/party.avi")},
      {{"rel.zmv"}, m.D("here"), m.D("here/rel.avi")},
      {{"D:\\clips\\a b.zmv"}, m.D(""), m.D("clips/a b.avi")},  // typed in quotes: one argument
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    m.ClearRecords();
    const auto r = FromATerminal(m, c.args, c.folder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "the converter wrote to the terminal";
    EXPECT_TRUE(m.Records().empty()) << "something was shown";
    ExpectAvi(c.avi);
  }
  // Play mode with a host path after "-play".
  m.ClearRecords();
  const auto r = FromATerminal(m, {"-play" + m.D("clips/party.zmv")}, m.D(""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(m.Records().empty()) << "something was shown";
  EXPECT_EQ(m.Recorded().size(), 1u) << "nothing was played";
}

TEST(Startup, ASourceThatIsNoFileFailsWithoutBlockingAndTouchesNothing) {
  Machine m;
  m.Install();
  ASSERT_EQ(::mkfifo(m.C("fifo.zmv").c_str(), 0644), 0);
  fs::create_directories(m.C("folder.zmv"));
  for (const char* argument :
       {"Z:\\dev\\zero", "C:\\fifo.zmv", "C:\\folder.zmv", "-playZ:\\dev\\zero", "-playC:\\fifo.zmv"}) {
    SCOPED_TRACE(argument);
    const auto run = m.RunGui(argument);  // it ends: neither a device nor a fifo blocks it
    ASSERT_EQ(run.Messages().size(), 1u);
    EXPECT_EQ(run.Messages()[0]["title"].Str(), "Sorry!");
    EXPECT_EQ(FilesIn(m.AppHost()), FilesIn(testing_support::BinDir()));
    EXPECT_TRUE(fs::is_empty(m.D(""))) << "something was written on D:";
  }
}

TEST(Startup, APrefixThatCannotBeMadeIsReportedAsSuch) {
  testing_support::TempDir io;
  testing_support::WriteFile(io / "not a folder", "");
  const auto r = testing_support::Run({testing_support::BinDir() + "/Movrin GUI.exe"},
                                      {{"MOVRIN_PREFIX", io / "not a folder/prefix"},
                                       {"MOVRIN_UI", "headless"},
                                       {"MOVRIN_UI_RECORD", io / "record.jsonl"}},
                                      120);
  const auto messages = record_reader::RecordsOf(record_reader::ReadRecords(io / "record.jsonl"), "message");
  ASSERT_EQ(messages.size(), 1u) << r.err;
  EXPECT_EQ(messages[0]["title"].Str(), "Setup failed");
  EXPECT_NE(messages[0]["text"].Str().find("cannot create the prefix"), std::string::npos) << messages[0]["text"].Str();
  EXPECT_NE(messages[0]["text"].Str().find(io / "not a folder/prefix"), std::string::npos);
}

}  // namespace
