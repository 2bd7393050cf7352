// Convert and ConvertPlay as whole procedures: the probe runs them from the application
// directory C:\Tools\Conv (an installation's layout, with the helper standing in for the
// converter so its command line and what it found can be checked), with the drives C: and
// D: on temporary folders and the message boxes answered and recorded by the headless user
// interface.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conversion.h"
#include "frontend_fixture.h"
#include "testsupport.h"
#include "zmvgen.h"

namespace {

using frontend_test::Machine;
using frontend_test::Message;
using frontend_test::StagingFolders;
using frontend_test::Values;
using frontend_test::WaitForKey;
using frontend_test::WithStagingAsS;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const char kA[] = "C:\\Tools\\Conv";

std::string MovieBytes(zmvgen::Audio audio) {
  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(6, 300);
  spec.audio = audio;
  if (audio == zmvgen::Audio::Embedded) spec.audioBytes = zmvgen::MakeToneWav({}, 400);
  return zmvgen::Build(spec).bytes;
}

class Conversions : public ::testing::Test {
 protected:
  // A movie with external audio and its companion, at a host path.
  void PutMovie(const std::string& hostPath, bool companion = true) {
    WriteFile(hostPath, movie_);
    if (companion) WriteFile(zmvgen::CompanionPath(hostPath), audio_);
  }

  testing_support::RunResult Run(const std::string& procedure, const std::string& source,
                                 const std::string& destination, bool silent, const Strings& answers = {},
                                 const std::string& converter = "copy") {
    auto r = m_.RunProbe({procedure, source, destination, silent ? "1" : "0"}, answers, {{"FE_CONVERTER", converter}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  std::string App(const std::string& name) const { return m_.AppDir() + "/" + name; }

  // Nothing staged is left: no staging folder, and none of these names in A.
  void ExpectNoStagedFiles(const Strings& names) const {
    for (const auto& n : names) EXPECT_FALSE(Exists(App(n))) << n << " is in the application directory";
    EXPECT_EQ(StagingFolders(m_.AppDir()), Strings{}) << "a staging folder stayed";
  }

  // A file a failed run left in its staging folder.
  std::string Staged(const std::string& name) const { return m_.Staging() + "/" + name; }

  static void ExpectMessage(const std::vector<Message>& messages, const std::string& title, const std::string& text,
                            long style) {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, title);
    EXPECT_EQ(messages[0].text, text);
    EXPECT_EQ(messages[0].style, style);
  }

  Machine m_;
  std::string movie_ = MovieBytes(zmvgen::Audio::External);
  std::string audio_ = zmvgen::MakeToneWav({}, 400);
};

TEST_F(Conversions, RunsTheConverterOnTheStagedCopyAndLeavesOnlyTheDestination) {
  PutMovie(m_.C("clips/party.zmv"));
  Run("convert", "C:\\clips\\party.zmv", "D:\\out\\party.avi", false, {"IDNO"});
  auto log = m_.HelperLog();
  EXPECT_EQ(WithStagingAsS(Values(log, "cmdline")),
            Strings{"\"C:\\Tools\\Conv\\movrin.exe\" \"C:\\Tools\\Conv\\<S>\\party.zmv\" "
                    "\"C:\\Tools\\Conv\\<S>\\party.avi\""});
  // Both staged copies were in place when the converter started.
  EXPECT_EQ(Values(log, "input"), Strings{std::to_string(movie_.size())});
  EXPECT_EQ(Values(log, "companion"), Strings{std::to_string(audio_.size())});
  EXPECT_EQ(ReadFile(m_.D("out/party.avi")), movie_);  // the stand-in's output, copied
  ExpectNoStagedFiles({"party.zmv", "party.zau", "party.avi"});
  EXPECT_EQ(ReadFile(m_.C("clips/party.zmv")), movie_);
  EXPECT_EQ(ReadFile(m_.C("clips/party.zau")), audio_);
  ExpectMessage(m_.Messages(), "Success!", ConvertedText(), 36);
  EXPECT_EQ(m_.Messages()[0].answer, 7);
}

TEST_F(Conversions, AQuoteInAMoviesNameReachesTheConverterAsPartOfTheName) {
  // Windows names never hold a quote, host names can: the quote is escaped, so the converter
  // still sees two arguments, the staged movie and the output.
  PutMovie(m_.C("clips/say \"hi\".zmv"));
  Run("convert", "C:\\clips\\say \"hi\".zmv", "D:\\out\\hi.avi", true, {});
  auto log = m_.HelperLog();
  EXPECT_EQ(WithStagingAsS(Values(log, "cmdline")),
            Strings{"\"C:\\Tools\\Conv\\movrin.exe\" \"C:\\Tools\\Conv\\<S>\\say \\\"hi\\\".zmv\" "
                    "\"C:\\Tools\\Conv\\<S>\\hi.avi\""});
  EXPECT_EQ(Values(log, "input"), Strings{std::to_string(movie_.size())});
  EXPECT_EQ(ReadFile(m_.D("out/hi.avi")), movie_);
  EXPECT_TRUE(m_.Messages().empty());
}

TEST_F(Conversions, ASourceFollowedByBlanksConvertsAsOnWindows) {
  // The wizard takes a movie path with blanks after it; as on Windows, the blanks at the end of
  // a name do not count, so the movie is found and staged. Its companion is not: the companion
  // rule cuts the last three characters, blanks included ("party.zmzau").
  PutMovie(m_.C("clips/party.zmv"));
  Run("convert", "C:\\clips\\party.zmv  ", "D:\\out\\party.avi", true, {});
  auto log = m_.HelperLog();
  EXPECT_EQ(Values(log, "input"), Strings{std::to_string(movie_.size())});
  EXPECT_EQ(Values(log, "companion"), Strings{"-1"});
  EXPECT_EQ(ReadFile(m_.D("out/party.avi")), movie_);
  EXPECT_TRUE(m_.Messages().empty());
  ExpectNoStagedFiles({"party.zmv", "party.zmv  ", "party.zau", "party.avi"});
}

TEST_F(Conversions, TheCompanionIsNamedByDroppingTheLastThreeCharacters) {
  PutMovie(m_.C("clips/party.movie"));
  WriteFile(m_.C("clips/party.mozau"), audio_);
  Run("convert", "C:\\clips\\party.movie", "D:\\out\\party.avi", true, {}, "fail");
  auto log = m_.HelperLog();
  EXPECT_EQ(WithStagingAsS(Values(log, "cmdline")),
            Strings{"\"C:\\Tools\\Conv\\movrin.exe\" \"C:\\Tools\\Conv\\<S>\\party.movie\" "
                    "\"C:\\Tools\\Conv\\<S>\\party.avi\""});
  EXPECT_EQ(Values(log, "companion"), Strings{std::to_string(audio_.size())});
  // A failed conversion leaves the staged files, in its staging folder.
  EXPECT_EQ(ReadFile(Staged("party.movie")), movie_);
  EXPECT_EQ(ReadFile(Staged("party.mozau")), audio_);
  EXPECT_FALSE(Exists(m_.D("out/party.avi")));
  ExpectMessage(m_.Messages(), "Sorry!", ConvertFailedText(), 16);
}

TEST_F(Conversions, ACharacterWrittenInSeveralBytesIsDroppedWhole) {
  // "soirée" without its last three characters is "soi": the é is one character of two bytes,
  // as the converter counts it when it looks for the staged companion.
  PutMovie(m_.C("clips/soirée"), false);
  WriteFile(m_.C("clips/soizau"), audio_);
  Run("convert", "C:\\clips\\soirée", "D:\\out\\soirée.avi", true, {}, "fail");
  EXPECT_EQ(Values(m_.HelperLog(), "companion"), Strings{std::to_string(audio_.size())});
  EXPECT_TRUE(ReadFile(Staged("soizau")) == audio_) << "the companion was not staged as soizau";
  EXPECT_FALSE(Exists(Staged("soirzau")));
}

// A movie at a memory card's root, or a destination at a drive's root: the names are the whole
// rest after the drive prefix, and the conversion runs as for any other folder.
TEST_F(Conversions, AMovieOrDestinationAtADriveRootConvertsAsAnyOther) {
  m_.RegisterPlayer();
  PutMovie(m_.D("MOV001.ZMV"));
  PutMovie(m_.C("clips/party.zmv"));
  struct Case {
    std::string procedure, source, destination, staged, output, result;
  } cases[] = {
      {"convert", "D:\\MOV001.ZMV", "D:\\out\\MOV001.avi", "MOV001.ZMV", "MOV001.avi", "out/MOV001.avi"},
      {"convert", "D:\\MOV001.ZMV", "D:\\MOV001.avi", "MOV001.ZMV", "MOV001.avi", "MOV001.avi"},
      {"convert", "C:\\clips\\party.zmv", "D:\\party.avi", "party.zmv", "party.avi", "party.avi"},
      {"play", "D:\\MOV001.ZMV", "C:\\Tools\\Conv\\MOV001.avi", "MOV001.ZMV", "MOV001.avi", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.procedure + " " + c.source + " -> " + c.destination);
    fs::remove(m_.RecordPath());
    fs::remove(m_.LogPath());
    Run(c.procedure, c.source, c.destination, true);
    const auto log = c.procedure == "play" ? WaitForKey(m_.LogPath(), "player-end") : m_.HelperLog();
    EXPECT_EQ(WithStagingAsS(Values(log, "cmdline")),
              Strings{"\"C:\\Tools\\Conv\\movrin.exe\" \"C:\\Tools\\Conv\\<S>\\" + c.staged +
                      "\" \"C:\\Tools\\Conv\\<S>\\" + c.output + "\""});
    EXPECT_EQ(Values(log, "companion"), Strings{std::to_string(audio_.size())});
    EXPECT_TRUE(m_.Messages().empty());
    if (c.procedure == "play") {
      EXPECT_EQ(Values(log, "size"), Strings{std::to_string(movie_.size())});
    } else {
      EXPECT_EQ(ReadFile(m_.D(c.result)), movie_);
    }
    ExpectNoStagedFiles({c.staged, c.output});
  }
  EXPECT_EQ(ReadFile(m_.D("MOV001.ZMV")), movie_);
}

TEST_F(Conversions, TheDestinationsFolderIsCreatedOneLevelOnly) {
  PutMovie(m_.C("clips/party.zmv"));
  Run("convert", "C:\\clips\\party.zmv", "D:\\new\\party.avi", true);
  EXPECT_EQ(ReadFile(m_.D("new/party.avi")), movie_);
  EXPECT_TRUE(m_.Messages().empty());

  Run("convert", "C:\\clips\\party.zmv", "D:\\a\\b\\party.avi", true);
  EXPECT_FALSE(Exists(m_.D("a")));
  ExpectMessage(m_.Messages(), "Sorry!", ConvertFailedText(), 16);
}

TEST_F(Conversions, AnEmptyOutputIsCopiedAndThenFails) {
  PutMovie(m_.C("clips/party.zmv"));
  Run("convert", "C:\\clips\\party.zmv", "D:\\out\\party.avi", false, {}, "empty");
  ASSERT_TRUE(Exists(m_.D("out/party.avi")));
  EXPECT_EQ(fs::file_size(m_.D("out/party.avi")), 0u);
  ExpectMessage(m_.Messages(), "Sorry!", ConvertFailedText(), 16);
  EXPECT_TRUE(Exists(Staged("party.zmv")));
  EXPECT_TRUE(Exists(Staged("party.zau")));
  EXPECT_TRUE(Exists(Staged("party.avi")));
}

TEST_F(Conversions, TheSuccessQuestionAndItsAnswers) {
  m_.RegisterPlayer();
  PutMovie(m_.C("clips/party.zmv"));
  struct Case {
    bool silent;
    Strings answers;
    size_t messages;
    bool opened;
  } cases[] = {{true, {}, 0, false}, {false, {"IDNO"}, 1, false}, {false, {"IDYES"}, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.empty() ? "silent" : c.answers[0]);
    fs::remove(m_.RecordPath());
    fs::remove(m_.LogPath());
    fs::remove(m_.D("out/party.avi"));
    Run("convert", "C:\\clips\\party.zmv", "D:\\out\\party.avi", c.silent, c.answers);
    EXPECT_EQ(m_.Messages().size(), c.messages);
    EXPECT_EQ(ReadFile(m_.D("out/party.avi")), movie_);
    ExpectNoStagedFiles({"party.zmv", "party.zau", "party.avi"});
    if (c.opened) {
      EXPECT_EQ(Values(WaitForKey(m_.LogPath(), "player-end"), "file"), Strings{"D:\\out\\party.avi"});
    } else {
      EXPECT_TRUE(Values(m_.HelperLog(), "player-start").empty());
    }
  }
}

TEST_F(Conversions, ConvertPlayPlaysTheTemporaryFileWaitsAndLeavesNothing) {
  m_.RegisterPlayer();
  PutMovie(m_.C("clips/party.zmv"));
  WriteFile(App("party.avi"), "an earlier run's file");
  TempDir io;
  frontend_test::EnvVar release("FE_RELEASE", (io / "release").c_str());
  // The player is released once it has started; had the procedure not waited, the file
  // would be gone by then.
  std::thread releaser([&] {
    WaitForKey(m_.LogPath(), "player-start");
    WriteFile(io / "release", "");
  });
  Run("play", "C:\\clips\\party.zmv", "C:\\Tools\\Conv\\party.avi", true);
  WriteFile(io / "release", "");
  releaser.join();
  auto log = m_.HelperLog();
  EXPECT_EQ(Values(log, "output-before"), Strings{"-1"}) << "the converter's output name was not new";
  EXPECT_EQ(WithStagingAsS(Values(log, "file")), Strings{"C:\\Tools\\Conv\\<S>\\party.avi.zmv.avi"});
  EXPECT_EQ(Values(log, "size"), Strings{std::to_string(movie_.size())});
  EXPECT_EQ(Values(log, "size-at-end"), Strings{std::to_string(movie_.size())});
  EXPECT_EQ(Values(log, "player-end").size(), 1u);
  ExpectNoStagedFiles({"party.zmv", "party.zau", "party.avi.zmv.avi"});
  EXPECT_EQ(ReadFile(App("party.avi")), "an earlier run's file") << "a file that was not staged was touched";
  EXPECT_TRUE(m_.Messages().empty());
}

TEST_F(Conversions, ConvertPlayShowsItsFailureEvenWhenSilent) {
  m_.RegisterPlayer();
  PutMovie(m_.C("clips/party.zmv"));
  Run("play", "C:\\clips\\party.zmv", "C:\\Tools\\Conv\\party.avi", true, {}, "fail");
  ExpectMessage(m_.Messages(), "Sorry!", PlayFailedText(), 16);
  EXPECT_TRUE(Values(m_.HelperLog(), "player-start").empty());
  EXPECT_TRUE(Exists(Staged("party.zmv")));
  EXPECT_TRUE(Exists(Staged("party.zau")));
}

TEST_F(Conversions, ConvertPlayWithoutAPlayerShowsErrorOpeningFileAndDeletesTheFile) {
  PutMovie(m_.C("clips/party.zmv"));
  Run("play", "C:\\clips\\party.zmv", "C:\\Tools\\Conv\\party.avi", true);
  auto messages = m_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  messages[0].text = WithStagingAsS(messages[0].text);
  ExpectMessage(messages, "Error Opening File", "Unable to open this file: \n C:\\Tools\\Conv\\<S>\\party.avi.zmv.avi",
                48);
  ExpectNoStagedFiles({"party.zmv", "party.zau", "party.avi", "party.avi.zmv.avi"});
}

TEST_F(Conversions, AMovieInsideTheApplicationDirectoryIsNeverDeleted) {
  m_.RegisterPlayer();
  PutMovie(App("party.zmv"));
  Run("convert", "C:\\Tools\\Conv\\party.zmv", "D:\\out\\party.avi", true);
  EXPECT_EQ(ReadFile(m_.D("out/party.avi")), movie_);
  EXPECT_FALSE(Exists(App("party.avi")));
  EXPECT_EQ(ReadFile(App("party.zmv")), movie_);
  EXPECT_EQ(ReadFile(App("party.zau")), audio_);

  // Named in another letter case, through the case-insensitive match of the file system.
  Run("play", "C:\\TOOLS\\conv\\PARTY.ZMV", "C:\\Tools\\Conv\\PARTY.avi", true);
  EXPECT_EQ(Values(WaitForKey(m_.LogPath(), "player-end"), "size"), Strings{std::to_string(movie_.size())});
  EXPECT_EQ(ReadFile(App("party.zmv")), movie_);
  EXPECT_EQ(ReadFile(App("party.zau")), audio_);
  EXPECT_TRUE(m_.Messages().empty());
}

TEST_F(Conversions, ADestinationInsideTheApplicationDirectoryIsKept) {
  PutMovie(m_.C("clips/party.zmv"));
  Run("convert", "C:\\clips\\party.zmv", "C:\\Tools\\Conv\\party.avi", true);
  EXPECT_EQ(ReadFile(App("party.avi")), movie_);
  ExpectNoStagedFiles({"party.zmv", "party.zau"});
  EXPECT_TRUE(m_.Messages().empty());
}

TEST_F(Conversions, WhatAnEarlierRunLeftNeverPassesForThisRunsResult) {
  m_.RegisterPlayer();
  PutMovie(m_.C("clips/party.zmv"), false);  // no companion this time
  struct Case {
    std::string procedure, destination;
    Strings leftovers;  // in the application directory, or at the destination
    std::string failure;
  } cases[] = {
      {"convert", "D:\\out\\party.avi", {"party.avi", "party.zau", "party.zmv"}, ConvertFailedText()},
      {"play", "C:\\Tools\\Conv\\party.avi", {"party.avi.zmv.avi", "party.zau", "party.zmv"}, PlayFailedText()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.procedure);
    fs::remove(m_.RecordPath());
    fs::remove(m_.LogPath());
    for (const auto& name : c.leftovers) WriteFile(App(name), "left by an earlier run");
    Run(c.procedure, "C:\\clips\\party.zmv", c.destination, true, {}, "fail");
    auto log = m_.HelperLog();
    EXPECT_EQ(Values(log, "companion"), Strings{"-1"}) << "another movie's staged audio was used";
    EXPECT_EQ(Values(log, "input"), Strings{std::to_string(movie_.size())});
    ExpectMessage(m_.Messages(), "Sorry!", c.failure, 16);
    EXPECT_TRUE(Values(log, "player-start").empty());
  }
  // A destination that exists from before is no result of a failed run either.
  fs::remove(m_.RecordPath());
  WriteFile(m_.D("out/party.avi"), "an older conversion");
  Run("convert", "C:\\clips\\party.zmv", "D:\\out\\party.avi", true, {}, "fail");
  ExpectMessage(m_.Messages(), "Sorry!", ConvertFailedText(), 16);
  EXPECT_EQ(ReadFile(m_.D("out/party.avi")), "an older conversion");
}

TEST_F(Conversions, ADestinationNamedInOtherLettersThanAnEarlierAviIsAFileOfItsOwn) {
  PutMovie(m_.C("clips/CLIP.ZMV"));
  WriteFile(m_.D("out/clip.avi"), "the AVI of clip.zmv");
  Run("convert", "C:\\clips\\CLIP.ZMV", "D:\\out\\CLIP.avi", true);
  EXPECT_EQ(ReadFile(m_.D("out/CLIP.avi")), movie_);
  EXPECT_EQ(ReadFile(m_.D("out/clip.avi")), "the AVI of clip.zmv");
  EXPECT_TRUE(m_.Messages().empty());
}

TEST_F(Conversions, TheMovieIsNeverWrittenOverByItsOwnConversion) {
  PutMovie(m_.C("clips/party.zmv"));
  Run("convert", "C:\\clips\\party.zmv", "C:\\clips\\PARTY.ZMV", true);
  ExpectMessage(m_.Messages(), "Sorry!", ConvertFailedText(), 16);
  EXPECT_EQ(ReadFile(m_.C("clips/party.zmv")), movie_);
  EXPECT_EQ(ReadFile(m_.C("clips/party.zau")), audio_);
}

// Every regular file below a folder with its bytes (symbolic links not followed), to compare a
// drive before and after a run.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::error_code ec;
    if (!it->is_symlink(ec) && it->is_regular_file(ec)) files[fs::weakly_canonical(it->path())] = ReadFile(it->path());
  }
  return files;
}

TEST_F(Conversions, NoNameOfTheDestinationOrMovieReachesAFileOutsideTheStagingFolder) {
  // The user's files beside the application folder, named as a movie staged with ".." would
  // reach them; the movie itself, named with "/" and ".." in its last name.
  PutMovie(m_.C("clips/party.zmv"));
  PutMovie(m_.C("clips/s/m.zmv"));
  fs::create_directories(m_.C("clips/s/a/b/c"));
  for (const char* name : {"Tools/m.zmv", "Tools/m.zau", "Tools/m.avi"}) WriteFile(m_.C(name), "the user's own");
  std::string inf;
  for (const auto& entry : fs::directory_iterator(m_.AppDir()))
    if (entry.path().extension() == ".inf") inf = entry.path().filename();
  ASSERT_FALSE(inf.empty()) << "no INF in the application directory";
  struct Case {
    std::string source, destination;
    bool converts;  // false: the destination's name is a staged name, which cannot be told apart
  } cases[] = {
      {"C:\\clips\\party.zmv", "D:\\out\\movrin.exe", true},
      {"C:\\clips\\party.zmv", "D:\\out\\tsvoksrc.ax", true},
      {"C:\\clips\\party.zmv", "D:\\out\\vokinst.exe", true},
      {"C:\\clips\\party.zmv", "D:\\out\\" + inf, true},
      {"C:\\clips\\party.zmv", "D:\\out\\Movrin GUI.exe", true},
      {"C:\\clips\\party.zmv", "D:\\out\\../m.avi", true},
      {"C:\\clips\\s\\a\\b\\c\\../../../m.zmv", "D:\\out\\m.avi", true},
      {"C:\\clips\\party.zmv", "D:\\out\\party.zmv", false},
      {"C:\\clips\\party.zmv", "D:\\out\\PARTY.ZAU", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination);
    fs::remove_all(m_.D("out"));
    fs::create_directories(m_.D("out"));
    for (const auto& folder : StagingFolders(m_.AppDir())) fs::remove_all(folder);
    fs::remove(m_.RecordPath());
    const auto before = Snapshot(m_.C("")), beforeD = Snapshot(m_.D(""));
    Run("convert", c.source, c.destination, true);
    // The application directory and everything else on C: are as they were; D: holds the
    // destination at most.
    auto after = Snapshot(m_.C(""));
    for (const auto& folder : StagingFolders(m_.AppDir()))
      for (auto it = after.begin(); it != after.end();)
        it = it->first.rfind(folder + "/", 0) == 0 ? after.erase(it) : ++it;
    EXPECT_TRUE(after == before) << "a file on C: outside the staging folder changed";
    auto afterD = Snapshot(m_.D(""));
    const std::string written = fs::weakly_canonical(plat::HostPath(c.destination));
    if (c.converts) {
      EXPECT_TRUE(afterD[written] == movie_) << written << " is not the converter's output";
      EXPECT_TRUE(m_.Messages().empty());
      EXPECT_EQ(StagingFolders(m_.AppDir()), Strings{});
    } else {
      ExpectMessage(m_.Messages(), "Sorry!", ConvertFailedText(), 16);
    }
    afterD.erase(written);
    EXPECT_TRUE(afterD == beforeD) << "a file on D: besides the destination changed";
  }
}

TEST_F(Conversions, TheStartUpCleanUpEmptiesOnlyItsOwnEndedStagingFolders) {
  // The user's files that attacks on the clean-up reached: a folder a link points at, the
  // folder above A, a user's own folder named like a staging folder.
  const std::string a = m_.AppDir(), victims = m_.C("Videos");
  const Strings victimFiles = {victims + "/holiday.avi", m_.C("Tools/victim"), a + "/victim"};
  for (const auto& v : victimFiles) WriteFile(v, "the user's own " + v);
  const std::string ended = "~mv7ffffffe-";  // no process has this id
  char running[32];
  std::snprintf(running, sizeof running, "~mv%lx-0001", static_cast<unsigned long>(::getpid()));
  const auto marked = [&](const std::string& folder) {
    fs::create_directories(folder);
    WriteFile(folder + "/~mvstage", "");
    WriteFile(folder + "/party.zmv", "staged");
    return folder;
  };
  enum class Outcome { Untouched, OnlyUnnameableLeft, Removed };
  using enum Outcome;
  struct Case {
    std::string what;
    std::function<std::string()> plant;  // gives the folder planted in A
    Outcome outcome;
  } cases[] = {
      {"a link named like a staging folder",
       [&] {
         WriteFile(victims + "/~mvstage", "");
         fs::create_directory_symlink(victims, a + "/" + ended + "0000");
         return a + "/" + ended + "0000";
       },
       Untouched},
      {"a name with backslashes climbing out",
       [&] {
         const std::string f = a + "/" + ended + "0001";
         marked(f);
         WriteFile(f + "/..\\..\\victim", "staged");
         return f;
       },
       OnlyUnnameableLeft},
      {"the user's own folder without the marker",
       [&] {
         WriteFile(a + "/~mvcafe-beef/notes.txt", "the user's own notes");
         return a + "/~mvcafe-beef";
       },
       Untouched},
      {"a marker that is a link",
       [&] {
         const std::string f = a + "/" + ended + "0002";
         fs::create_directories(f);
         WriteFile(f + "/party.zmv", "staged");
         fs::create_symlink(victims + "/holiday.avi", f + "/~mvstage");
         return f;
       },
       Untouched},
      {"another user's folder",
       [&] {
         const std::string f = a + "/" + ended + "0003";
         marked(f);
         EXPECT_EQ(::lchown(f.c_str(), 65534, 65534), 0);
         return f;
       },
       Untouched},
      {"a running owner", [&] { return marked(a + "/" + running); }, Untouched},
      {"a name read loosely as a number: 0x", [&] { return marked(a + "/~mv0x7ffffffe-0000"); }, Untouched},
      {"a name in capitals", [&] { return marked(a + "/~MV7FFFFFFE-0000"); }, Untouched},
      {"a name with more after it", [&] { return marked(a + "/" + ended + "00000"); }, Untouched},
      {"a name with a leading zero", [&] { return marked(a + "/~mv07ffffffe-0000"); }, Untouched},
      {"an ended run's own folder", [&] { return marked(a + "/" + ended + "0004"); }, Removed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = c.plant();
    const auto before = Snapshot(m_.C(""));
    auto r = m_.RunProbe({"cleanup"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& v : victimFiles) EXPECT_EQ(ReadFile(v), "the user's own " + v);
    auto after = Snapshot(m_.C(""));
    if (c.outcome == Untouched) {
      EXPECT_TRUE(after == before) << "a file was changed or removed";
    } else {
      // Only the folder's own files went; with a name it cannot reach, it stays marked.
      for (const auto& [path, bytes] : before)
        EXPECT_TRUE(path.rfind(folder + "/", 0) == 0 || (after.count(path) && after[path] == bytes)) << path;
      const Strings left = {folder + "/..\\..\\victim", folder + "/~mvstage"};
      for (const auto& name : left) EXPECT_EQ(Exists(name), c.outcome == OnlyUnnameableLeft) << name;
      EXPECT_FALSE(Exists(folder + "/party.zmv"));
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(folder)), c.outcome != Removed);
    std::error_code ec;
    if (fs::is_symlink(folder, ec))
      fs::remove(folder);
    else
      fs::remove_all(folder, ec);
    fs::remove(victims + "/~mvstage", ec);
  }
}

TEST_F(Conversions, AnApplicationDirectoryTheUserCannotWriteStagesInTheTemporaryFolder) {
  PutMovie(m_.C("clips/party.zmv"));
  const auto before = Snapshot(m_.AppDir());
  const std::string temporary = plat::DosPath(m_.TempFolder());
  auto r = m_.RunProbe({"convert", "C:\\clips\\party.zmv", "D:\\out\\party.avi", "1"}, {}, {}, m_.ReadOnlyApp());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WithStagingAsS(Values(m_.HelperLog(), "cmdline")),
            Strings{"\"C:\\Tools\\Conv\\movrin.exe\" \"" + temporary + "\\<S>\\party.zmv\" \"" + temporary +
                    "\\<S>\\party.avi\""});
  EXPECT_EQ(Values(m_.HelperLog(), "companion"), Strings{std::to_string(audio_.size())});
  EXPECT_EQ(ReadFile(m_.D("out/party.avi")), movie_);
  EXPECT_TRUE(m_.Messages().empty());
  EXPECT_EQ(StagingFolders(m_.TempFolder()), Strings{});

  // A failed run leaves its folder there, and the next start clears it.
  fs::remove(m_.LogPath());
  r = m_.RunProbe({"convert", "C:\\clips\\party.zmv", "D:\\out\\again.avi", "1"}, {}, {{"FE_CONVERTER", "fail"}},
                  m_.ReadOnlyApp());
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectMessage(m_.Messages(), "Sorry!", ConvertFailedText(), 16);
  ASSERT_EQ(StagingFolders(m_.TempFolder()).size(), 1u);
  EXPECT_TRUE(Exists(StagingFolders(m_.TempFolder())[0] + "/party.zmv"));
  r = m_.RunProbe({"cleanup"}, {}, {}, m_.ReadOnlyApp());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StagingFolders(m_.TempFolder()), Strings{});
  EXPECT_TRUE(Snapshot(m_.AppDir()) == before) << "the application directory changed";
  EXPECT_EQ(ReadFile(m_.C("clips/party.zmv")), movie_);
}

TEST_F(Conversions, AStagingFolderLeftWithAFileInUseStaysMarkedUntilItIsFree) {
  const std::string folder = m_.AppDir() + "/~mv7ffffffe-0005";
  fs::create_directories(folder + "/sub");
  WriteFile(folder + "/~mvstage", "");
  WriteFile(folder + "/party.avi.zmv.avi", "played");
  WriteFile(folder + "/sub/kept", "not ours to remove");
  {
    std::ifstream reading(folder + "/party.avi.zmv.avi");  // a player reading it still
    EXPECT_EQ(m_.RunProbe({"cleanup"}).status, 0);
    EXPECT_TRUE(Exists(folder + "/party.avi.zmv.avi"));
    EXPECT_TRUE(Exists(folder + "/~mvstage"));
  }
  EXPECT_EQ(m_.RunProbe({"cleanup"}).status, 0);
  EXPECT_FALSE(Exists(folder + "/party.avi.zmv.avi"));
  EXPECT_EQ(ReadFile(folder + "/sub/kept"), "not ours to remove");
  EXPECT_TRUE(Exists(folder + "/~mvstage")) << "a folder with something left lost its marker";
}

TEST_F(Conversions, ASourceThatIsNoPlainFileFailsWithoutBlockingAndStagesNothing) {
  PutMovie(m_.C("clips/party.zmv"));
  ASSERT_EQ(::mkfifo(m_.C("clips/fifo.zmv").c_str(), 0644), 0);
  fs::create_directories(m_.C("clips/folder.zmv"));
  struct Case {
    std::string source;
  } cases[] = {{"Z:\\dev\\zero"}, {"C:\\clips\\fifo.zmv"}, {"C:\\clips\\folder.zmv"}, {"C:\\clips\\none.zmv"}};
  for (const auto& c : cases) {
    for (const std::string& procedure : {std::string("convert"), std::string("play")}) {
      SCOPED_TRACE(procedure + " " + c.source);
      fs::remove(m_.RecordPath());
      fs::remove(m_.LogPath());
      // It returns: neither a device nor a fifo blocks it.
      Run(procedure, c.source, procedure == "play" ? "C:\\Tools\\Conv\\party.avi" : "D:\\out\\party.avi", true);
      ExpectMessage(m_.Messages(), "Sorry!", procedure == "play" ? PlayFailedText() : ConvertFailedText(), 16);
      EXPECT_TRUE(m_.HelperLog().empty()) << "the converter ran";
      EXPECT_EQ(StagingFolders(m_.AppDir()), Strings{});
      EXPECT_FALSE(Exists(m_.D("out")));
    }
  }
}

TEST_F(Conversions, APlayerThatHandsTheFileToItsRunningInstanceStillReadsItWhole) {
  // A single-instance player: the program the shell starts passes the file on to the
  // instance that already runs and ends at once; the instance opens it a moment later.
  m_.RegisterPlayer("handoff");
  PutMovie(m_.C("clips/party.zmv"));
  TempDir io;
  frontend_test::EnvVar handoff("FE_HANDOFF", (io / "request").c_str());
  std::thread instance([&] {
    testing_support::Run({frontend_test::HelperPath(), "instance", io / "request"}, {}, 120);
  });
  Run("play", "C:\\clips\\party.zmv", "C:\\Tools\\Conv\\party.avi", true);
  instance.join();
  auto log = m_.HelperLog();
  EXPECT_EQ(Values(log, "handoff").size(), 1u);
  EXPECT_EQ(Values(log, "instance-read"), Strings{std::to_string(movie_.size())});
  EXPECT_EQ(Values(log, "instance-sum"), Strings{testing_support::Fingerprint(movie_)});
  ExpectNoStagedFiles({"party.avi.zmv.avi"});
  EXPECT_TRUE(m_.Messages().empty());
}

TEST(AppPath, IsTheProgramsFolderInDosFormWithoutATrailingBackslash) {
  Machine m;
  auto r = m.RunProbe({"apppath"});
  EXPECT_EQ(r.out, std::string(kA) + "\n") << r.err;
  // At a drive's root: the drive alone. The libraries stay where the installation has them.
  fs::create_hard_link(m.AppDir() + "/frontend_probe.exe", m.D("frontend_probe.exe"));
  r = testing_support::Run({m.D("frontend_probe.exe"), "apppath"});
  EXPECT_EQ(r.out, "D:\n") << r.err;
}

}  // namespace
