// movrin.exe never loses or damages a file: an output that is an input is refused before
// anything is written, an interrupted or failed run leaves the destination as it was and no
// temporary file behind, outputs that are not files are written in place or refused, a
// closed standard output does not stop a conversion, and the error line names the cause.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "movie_fixture.h"
#include "testsupport.h"

namespace movrin_test {
namespace {

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::WriteFile;

// Every entry of a folder (recursively) with its kind and, for files, its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(e.path(), folder).string();
    if (name == "ld-trace" || name.rfind("prefix", 0) == 0) continue;
    if (e.is_symlink())
      entries[name] = "symlink -> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      entries[name] = ReadFile(e.path().string());
    else
      entries[name] = e.is_directory() ? "folder" : "special";
  }
  return entries;
}

class MovrinFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.RegisterFilter());
    fs::create_directories(Work("d"));
    rig_.prefix().AddDrive('d', Work("d"));
  }
  std::string Work(const std::string& name) const { return rig_.work() / name; }
  std::string D(const std::string& name) const { return Work("d/" + name); }

  // Runs movrin through bash, which sends `signal` once standard output holds `after` and the
  // temporary files beside `out` hold `written` bytes (two minutes at most for each), and
  // prints the converter's exit status last. Both outputs are emptied first, so that the
  // previous run's words are never taken for this one's.
  RunResult RunAndSignal(const std::string& movie, const std::string& out, const std::string& signal,
                         const std::string& after, long long written) {
    const std::string script =
        ": >\"$3\"; : >\"$4\"\n"
        "\"$0\" \"$1\" \"$2\" >\"$3\" 2>\"$4\" & pid=$!\n"
        "end=$((SECONDS + 120))\n"
        "until grep -q \"$5\" \"$3\" || [ $SECONDS -ge $end ]; do sleep 0.01; done\n"
        "until [ \"$(cat \"${2%/*}\"/.~*.tmp 2>/dev/null | wc -c)\" -ge \"$6\" ] || [ $SECONDS -ge $end ]; do\n"
        "  sleep 0.01\n"
        "done\n"
        "kill -s \"$7\" $pid; wait $pid; echo \"status=$?\"\n";
    return testing_support::Run({"/bin/bash", "-c", script, BinDir() + "/movrin.exe", movie, out, Work("stdout"),
                                 Work("stderr"), after, std::to_string(written), signal},
                                rig_.prefix().Env(), 300);
  }

  ConverterRig rig_;
};

TEST_F(MovrinFiles, AnOutputThatIsTheMovieOrItsSoundIsRefusedAndNothingIsTouched) {
  MovieOptions embedded;
  embedded.sound = Sound::kEmbedded;
  WriteMovie(D("party.zmv"), embedded);  // its companion party.zau is not there yet
  MovieOptions external;
  external.sound = Sound::kExternal;
  WriteMovie(D("linked.zmv"), external);  // with linked.zau beside it
  fs::create_directories(D("sub"));
  ASSERT_EQ(::link(D("party.zmv").c_str(), D("hard.avi").c_str()), 0);
  ASSERT_EQ(::link(D("linked.zau").c_str(), D("sound.avi").c_str()), 0);
  ASSERT_EQ(::symlink("party.zmv", D("soft.avi").c_str()), 0);

  const std::string isMovie = "The output file is the input movie itself: choose another output file\n";
  const std::string isSound = "The output file is the movie's sound file: choose another output file\n";
  struct Case {
    std::string movie, out, err;
  } cases[] = {
      {D("party.zmv"), D("party.zmv"), isMovie},
      {D("party.zmv"), "D:\\PARTY.ZMV", isMovie},         // letter case, DOS form
      {"D:\\party.zmv", D("sub/../party.zmv"), isMovie},  // another spelling of the folder
      {D("party.zmv"), "D:\\party.zmv. ", isMovie},       // trailing dot and blank, dropped as DOS does
      {D("party.zmv"), D("hard.avi"), isMovie},           // a hard link to the movie
      {D("party.zmv"), D("soft.avi"), isMovie},           // a symlink to it
      {D("party.zmv"), D("party.zau"), isSound},          // the companion an export would write
      {D("party.zmv"), "d:\\Party.ZAU", isSound},
      {D("linked.zmv"), D("linked.zau"), isSound},  // the companion that is there
      {D("linked.zmv"), "D:\\LINKED.zau", isSound},
      {D("linked.zmv"), D("sound.avi"), isSound},  // a hard link to it
  };
  const auto before = Snapshot(Work("d"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movie + " -> " + c.out);
    const RunResult r = rig_.Movrin({c.movie, c.out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(Snapshot(Work("d")) == before) << "a file was touched";
  }
}

TEST_F(MovrinFiles, ASignalStopsTheRunAndLeavesTheDestinationAsItWas) {
  MovieOptions o;
  o.frames = 3000;  // 15 s of streaming: every signal comes while it runs
  o.sound = Sound::kEmbedded;
  o.width = 32;
  o.height = 24;
  const Movie movie = WriteMovie(D("long.zmv"), o);
  const long long size = static_cast<long long>(fs::file_size(movie.path));
  struct Case {
    const char* signal;
    int status;
    const char* after;  // what standard output holds when the signal is sent
    int percent;        // how much of the movie's size the unfinished AVI holds by then
    bool existed;
  } cases[] = {
      {"INT", 130, "Exporting", 0, false},   {"INT", 130, "Converting", 0, true},
      {"INT", 130, "Converting", 20, false}, {"TERM", 143, "Converting", 0, false},
      {"TERM", 143, "Converting", 30, true}, {"HUP", 129, "Converting", 10, true},
  };
  const std::string old = "the previous good AVI";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + " after " + c.after + " and " + std::to_string(c.percent) + "% written");
    const std::string out = D("long.avi");
    if (c.existed) WriteFile(out, old);
    // The status proves the signal ended it: a run that went on to its end would give 0.
    const RunResult r = RunAndSignal(movie.path, out, c.signal, c.after, size * c.percent / 100);
    EXPECT_FALSE(r.timedOut) << "it did not stop";
    EXPECT_EQ(r.out, "status=" + std::to_string(c.status) + "\n") << ReadFile(Work("stderr"));
    EXPECT_EQ(ReadFile(Work("stderr")), "Conversion interrupted: the output file was not written\n");
    if (c.existed)
      EXPECT_EQ(ReadFile(out), old);
    else
      EXPECT_FALSE(Exists(out));
    EXPECT_EQ(TemporaryFiles(Work("d")), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(D("long.zmv")), ReadFile(movie.path));
    fs::remove(out);
  }
}

TEST_F(MovrinFiles, TemporariesAKilledRunLeftAreRemovedByTheNextAndNoFileOfTheUsers) {
  // Killed as its export renames the sound into place (strace sends SIGKILL at the run's
  // first rename), a run leaves the export's temporary and the AVI's beside the movie, no
  // longer locked by anyone. Once they are half a minute old, the next run into that folder
  // removes both, and nothing else of a similar name.
  MovieOptions o;
  o.sound = Sound::kEmbedded;
  const Movie movie = WriteMovie(D("m.zmv"), o);
  const RunResult killed =
      testing_support::Run({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                            "-e", "inject=rename,renameat,renameat2:signal=SIGKILL:when=1", "/usr/bin/env",
                            "ASAN_OPTIONS=detect_leaks=0", BinDir() + "/movrin.exe", "D:\\m.zmv", "D:\\m.avi"},
                           rig_.prefix().Env(), 120);
  ASSERT_NE(killed.out.find("Exporting"), std::string::npos) << killed.out << killed.err;
  EXPECT_EQ(killed.out.find("Converting"), std::string::npos) << "the run was not killed at the export";
  const std::vector<std::string> left = TemporaryFiles(Work("d"));
  ASSERT_EQ(left.size(), 2u) << "the export's and the AVI's temporaries";
  EXPECT_FALSE(Exists(D("m.zau")));
  EXPECT_FALSE(Exists(D("m.avi")));

  const std::vector<std::string> users = {".~abcdefghij.tmp", ".~backup0001.tmp", "~m.zau.tmp"};
  for (const auto& name : users) WriteFile(D(name), "the user's own");
  for (const auto& name : TemporaryFiles(Work("d"))) {
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, D(name).c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << name;
  }

  const RunResult r = rig_.Movrin({"D:\\m.zmv", "D:\\m.avi"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> after = TemporaryFiles(Work("d"));
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, users);
  for (const auto& name : users) EXPECT_EQ(ReadFile(D(name)), "the user's own") << name;
  EXPECT_EQ(ReadFile(D("m.zau")), movie.wavFile);
  ExpectAviHoldsMovie(D("m.avi"), movie, true);
}

TEST_F(MovrinFiles, AnyStandardDescriptorClosedAtTheStartLeavesTheProgramsWorking) {
  // The platform's own descriptors (the console's signal pipe, the registry) never take 0 to
  // 2, so nothing the program writes to its output is read back as a signal.
  MovieOptions withSound;
  withSound.sound = Sound::kEmbedded;
  const Movie movie = WriteMovie(D("m.zmv"), withSound);
  for (const std::string closed : {"<&-", ">&-", "2>&-", "<&- >&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    fs::remove(D("m.avi"));
    RunResult r = testing_support::Run(
        {"/bin/bash", "-c",
         "eval '\"$0\" \"$1\" \"$2\" '\"$3\"; echo $? >\"$4\"; eval '\"$5\" query HKCR\\\\CLSID '\"$3\"; echo $? "
         ">>\"$4\"",
         BinDir() + "/movrin.exe", D("m.zmv"), D("m.avi"), closed, Work("status"), BinDir() + "/reg"},
        rig_.prefix().Env(), 120);
    EXPECT_EQ(ReadFile(Work("status")), "0\n0\n") << r.err;
    ExpectAviHoldsMovie(D("m.avi"), movie, true);
  }
}

TEST_F(MovrinFiles, AClosedStandardOutputDoesNotStopTheConversion) {
  MovieOptions o;
  o.sound = Sound::kEmbedded;
  const Movie movie = WriteMovie(D("party.zmv"), o);
  const RunResult r = testing_support::Run(
      {"/bin/bash", "-c", "\"$0\" \"$1\" \"$2\" | head -c 1 >/dev/null; echo \"status=${PIPESTATUS[0]}\"",
       BinDir() + "/movrin.exe", movie.path, D("party.avi")},
      rig_.prefix().Env(), 120);
  EXPECT_EQ(r.out, "status=0\n") << r.err;
  ExpectAviHoldsMovie(D("party.avi"), movie, true);
  EXPECT_EQ(TemporaryFiles(Work("d")), std::vector<std::string>{});
}

TEST_F(MovrinFiles, AFailedReconversionKeepsThePreviousAvi) {
  // A file size limit makes the host refuse writes past 64 KiB, as a disk that fills up does.
  MovieOptions o;
  o.frames = 80;
  const Movie movie = WriteMovie(D("party.zmv"), o);
  ASSERT_EQ(rig_.Movrin({movie.path, D("party.avi")}).status, 0);
  const std::string good = ReadFile(D("party.avi"));
  ASSERT_GT(good.size(), 64u * 1024);
  const RunResult r = testing_support::Run({"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"",
                                            BinDir() + "/movrin.exe", movie.path, D("party.avi")},
                                           rig_.prefix().Env(), 120);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Conversion failed: the output file grew past what its disk allows (EC_ERRORABORT, hr=0x800700DF)\n");
  EXPECT_TRUE(ReadFile(D("party.avi")) == good) << "the previous AVI changed";
  EXPECT_EQ(TemporaryFiles(Work("d")), std::vector<std::string>{});
}

TEST_F(MovrinFiles, OutputsThatAreNotFilesAreWrittenInPlaceOrRefusedAtOnce) {
  const Movie movie = WriteMovie(D("party.zmv"), {});
  ASSERT_EQ(::mkfifo(D("fifo.avi").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", D("null.avi").c_str()), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = D("sock.avi");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string out;
    int status;
    std::string err;
  } cases[] = {
      {D("fifo.avi"), 1, "Cannot set output file\n"},
      {sockPath, 1, "Cannot set output file\n"},
      {"/dev/null", 0, ""},
      {D("null.avi"), 0, ""},
      {"/dev/full", 1, "Conversion failed: the disk is full (EC_ERRORABORT, hr=0x80070070)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const RunResult r = rig_.Movrin({movie.path, c.out});  // it ends: none of them blocks it
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fs::is_fifo(D("fifo.avi")));
  EXPECT_TRUE(fs::is_socket(sockPath));
  EXPECT_TRUE(fs::is_symlink(D("null.avi")));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_EQ(TemporaryFiles(Work("d")), std::vector<std::string>{});
  ::close(sock);
}

TEST_F(MovrinFiles, MoviesAndCompanionsThatAreNotFilesFailWithoutBlocking) {
  ASSERT_EQ(::mkfifo(D("fifo.zmv").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", D("zero.zmv").c_str()), 0);
  fs::create_directories(D("folder.zmv"));
  MovieOptions external;
  external.sound = Sound::kExternal;
  external.writeCompanion = false;
  WriteMovie(D("a.zmv"), external);
  ASSERT_EQ(::mkfifo(D("a.zau").c_str(), 0600), 0);
  WriteMovie(D("b.zmv"), external);
  ASSERT_EQ(::symlink("/dev/zero", D("b.zau").c_str()), 0);
  WriteMovie(D("c.zmv"), external);
  fs::create_directories(D("c.zau"));
  struct Case {
    const char* movie;
    int status;
    const char* err;
  } cases[] = {
      {"fifo.zmv", 1, "Failed to load source ZMV file\n"},   {"zero.zmv", 1, "Failed to load source ZMV file\n"},
      {"folder.zmv", 1, "Failed to load source ZMV file\n"}, {"a.zmv", 0, "Failed to render audio stream\n"},
      {"b.zmv", 0, "Failed to render audio stream\n"},       {"c.zmv", 0, "Failed to render audio stream\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movie);
    const RunResult r = rig_.Movrin({D(c.movie), D("out.avi")});  // it ends: none of them blocks it
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    fs::remove(D("out.avi"));
  }
  EXPECT_TRUE(fs::is_fifo(D("fifo.zmv")));
  EXPECT_TRUE(fs::is_fifo(D("a.zau")));
}

TEST_F(MovrinFiles, TheExportFollowsNoPlantedSymlinkAndALongNameKeepsItsSound) {
  MovieOptions o;
  o.sound = Sound::kEmbedded;
  // A 250-byte movie name: its companion fits, and so must the export's temporary file. The
  // path stays within the 255 bytes the control interface takes ("D:\" and the name).
  const std::string longName = std::string(246, 'm') + ".zmv";
  const Movie movie = WriteMovie(D(longName), o);
  // Symlinks planted under every name the old export would have used, and a few random ones.
  WriteFile(Work("victim"), "precious");
  for (int pid = 1; pid < 64; ++pid)
    for (int n = 0; n < 3; ++n) {
      const std::string planted = D("party.zau.~" + std::to_string(pid) + "-" + std::to_string(n) + ".tmp");
      ASSERT_EQ(::symlink(Work("victim").c_str(), planted.c_str()), 0);
    }
  const Movie party = WriteMovie(D("party.zmv"), o);
  RunResult r = rig_.Movrin({party.path, D("party.avi")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Work("victim")), "precious");
  EXPECT_TRUE(ReadFile(D("party.zau")) == party.wavFile);

  r = rig_.Movrin({"D:\\" + longName, D("long.avi")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ReadFile(D(std::string(246, 'm') + ".zau")) == movie.wavFile);
  ExpectAviHoldsMovie(D("long.avi"), movie, true);
  EXPECT_EQ(TemporaryFiles(Work("d")).size(), 63u * 3) << "only the planted links remain";
}

TEST_F(MovrinFiles, NamesThatDifferOnlyOnThisHostNeverWriteOverAnotherMoviesFiles) {
  // Beside the user's clip.zmv with its sound and its AVI: CLIP.ZMV, a movie of its own with
  // embedded sound; and a file named "DCIM\MOV001.ZMV" beside a real folder DCIM/ holding
  // MOV001.zmv and its sound. Converting the second movie of each pair writes its own files.
  MovieOptions external;
  external.sound = Sound::kExternal;
  MovieOptions embedded;
  embedded.sound = Sound::kEmbedded;
  embedded.frames = 25;
  fs::create_directories(D("DCIM"));
  WriteMovie(D("clip.zmv"), external);
  WriteFile(D("clip.avi"), "the AVI of clip.zmv");
  WriteMovie(D("DCIM/MOV001.zmv"), external);
  const Movie upper = WriteMovie(D("CLIP.ZMV"), embedded);
  const Movie slashed = WriteMovie(D("DCIM\\MOV001.ZMV"), embedded);
  const auto before = Snapshot(Work("d"));
  struct Case {
    const Movie& movie;
    std::string output, sound;  // host names in D: the run must write
  } cases[] = {
      {upper, D("CLIP.avi"), D("CLIP.zau")},
      {slashed, D("DCIM\\MOV001.avi"), D("DCIM\\MOV001.zau")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.movie.path);
    RunResult r = rig_.Movrin({c.movie.path, c.output});
    EXPECT_EQ(r.status, 0) << r.err;
    // Read under a plain name: outside readers take a backslash for a separator too.
    fs::copy_file(c.output, Work("written.avi"), fs::copy_options::overwrite_existing);
    ExpectAviHoldsMovie(Work("written.avi"), c.movie, true);
    EXPECT_EQ(ReadFile(c.sound), c.movie.wavFile);
  }
  auto after = Snapshot(Work("d"));
  for (const auto& c : cases) {
    after.erase(fs::relative(c.output, Work("d")).string());
    after.erase(fs::relative(c.sound, Work("d")).string());
  }
  EXPECT_TRUE(after == before) << "a file of another movie changed";
}

TEST_F(MovrinFiles, ALinkAnotherUserPlantedInASharedStickyFolderIsNotFollowed) {
  // As the kernel's protected-symlinks rule: in a folder everyone may write that keeps its
  // entries to their owners (/tmp), a link made by neither this user nor the folder's owner
  // is not followed. Elsewhere a link's file gets the result, as before.
  WriteMovie(D("m.zmv"), MovieOptions{});
  const std::string shared = Work("shared"), victim = Work("victim"), link = Work("shared/out.avi");
  fs::create_directories(shared);
  struct Case {
    std::string what;
    mode_t folderMode;
    uid_t linkOwner;
    bool refused;
  } cases[] = {
      {"another user's link in a shared sticky folder", 01777, 65534, true},
      {"the user's own link there", 01777, ::geteuid(), false},
      {"another user's link in a folder only its owner writes", 0755, 65534, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(victim, "the user's own file");
    fs::remove(link);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    fs::create_symlink(victim, link);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    RunResult r = rig_.Movrin({D("m.zmv"), link});
    EXPECT_TRUE(fs::is_symlink(link));
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("Cannot set output file"), std::string::npos) << r.err;
      EXPECT_EQ(ReadFile(victim), "the user's own file");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(victim).substr(0, 4), "RIFF");
    }
    EXPECT_EQ(TemporaryFiles(shared), std::vector<std::string>{});
  }
}

TEST_F(MovrinFiles, AFailedExportNeverTakesAnOlderSoundFileForTheMovies) {
  // The movie on a card of its own (a small tmpfs in a mount namespace of the run's own):
  // nearly full, with an older m.zau beside the movie; or read-only. The export fails, the
  // line says why, and the AVI is written without sound.
  MovieOptions embedded;
  embedded.sound = Sound::kEmbedded;
  embedded.soundMs = 3000;  // longer than the pictures: a sound taken would pace the video
  const Movie movie = WriteMovie(Work("m.zmv"), embedded);
  WriteFile(Work("old.zau"), zmvgen::MakeToneWav({8000, 1, 8}, 900));
  const std::string script =
      "card=\"$0\"; out=\"$1\"; mode=\"$2\"\n"
      "mount -t tmpfs -o size=1m tmpfs \"$card\" || exit 90\n"
      "cp \"$3\" \"$card/m.zmv\" || exit 91\n"
      "if [ \"$mode\" = full ]; then cp \"$4\" \"$card/m.zau\"; dd if=/dev/zero of=\"$card/fill\" bs=1k 2>/dev/null; "
      "fi\n"
      "if [ \"$mode\" = readonly ]; then mount -o remount,ro \"$card\" || exit 92; fi\n"
      "\"$5\" \"$card/m.zmv\" \"$out\" >\"$out.stdout\" 2>\"$out.stderr\"; status=$?\n"
      "if [ -e \"$card/m.zau\" ]; then cp \"$card/m.zau\" \"$out.zau\"; fi\n"
      "exit $status\n";
  struct Case {
    std::string mode, cause;
    bool olderCompanion;
  } cases[] = {
      {"full", "the disk is full", true},
      {"readonly", "read-only", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string card = Work("card-" + c.mode), out = Work(c.mode + ".avi");
    fs::create_directories(card);
    RunResult r =
        testing_support::Run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, card,
                              out, c.mode, movie.path, Work("old.zau"), BinDir() + "/movrin.exe"},
                             rig_.prefix().Env(), 120);
    EXPECT_EQ(r.status, 0) << ReadFile(out + ".stderr");
    const std::string err = ReadFile(out + ".stderr");
    EXPECT_NE(err.find("Cannot export the embedded sound to"), std::string::npos) << err;
    EXPECT_NE(err.find(c.cause), std::string::npos) << err;
    EXPECT_EQ(err.find("Failed to render audio stream"), std::string::npos) << err;
    ExpectAviHoldsMovie(out, movie, false);
    if (c.olderCompanion) {
      EXPECT_EQ(ReadFile(out + ".zau"), ReadFile(Work("old.zau"))) << "the older file changed";
    }
  }
}

TEST_F(MovrinFiles, AMovieWhoseNameIsNotUtf8ConvertsUnderTheNamesTheUserExpects) {
  // A Latin-1 name from an old memory card, and an output name that is no UTF-8 either.
  MovieOptions o;
  o.sound = Sound::kEmbedded;
  const std::string latin1 = "lat\xe9";
  const Movie movie = WriteMovie(D(latin1 + ".zmv"), o);
  for (const std::string& input : {D(latin1 + ".zmv"), "D:\\" + latin1 + ".zmv"}) {
    SCOPED_TRACE(input);
    const RunResult r = rig_.Movrin({input, D("o\xff.avi")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::set<std::string> expected = {latin1 + ".zmv", latin1 + ".zau", "o\xff.avi"};
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Work("d"))) names.insert(e.path().filename().string());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(ReadFile(D(latin1 + ".zau")) == movie.wavFile);
    // GStreamer's command line takes UTF-8 names only: the readers see the file by another name.
    fs::create_hard_link(D("o\xff.avi"), Work("readable.avi"));
    ExpectAviHoldsMovie(Work("readable.avi"), movie, true);
    fs::remove(Work("readable.avi"));
    fs::remove(D("o\xff.avi"));
    fs::remove(D(latin1 + ".zau"));
  }
}

}  // namespace
}  // namespace movrin_test
