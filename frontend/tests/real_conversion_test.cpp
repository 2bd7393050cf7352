// Whole conversions through the real converter, source filter and media module: the
// converter's stand-in records its command line and hands over to movrin.exe, whose AVI
// file ffprobe then reads.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "conversion.h"
#include "frontend_fixture.h"
#include "process_utils.h"
#include "testsupport.h"
#include "windows.h"
#include "zmvgen.h"

namespace {

using frontend_test::Machine;
using frontend_test::Values;
using frontend_test::WithStagingAsS;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr uint32_t kFrames = 12;

// With External sound the movie carries no sound bytes, so the test has to write the .zau file
// beside it.
std::string Movie(zmvgen::Audio audio) {
  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(kFrames, 700);
  spec.audio = audio;
  if (audio == zmvgen::Audio::Embedded) spec.audioBytes = zmvgen::MakeToneWav({}, 800);
  return zmvgen::Build(spec).bytes;
}

class RealConversions : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no conversion runs without the
  // filter.
  void SetUp() override { ASSERT_TRUE(m_.RegisterFilter()); }

  // Without answers the run is silent; with answers it is not, and they reply to the message
  // boxes. The probe exits with 0 after a conversion whether or not it succeeded, so a test has to
  // look at the messages and files to learn the outcome.
  testing_support::RunResult Run(const std::string& procedure, const std::string& source,
                                 const std::string& destination, const Strings& answers = {}) {
    auto r = m_.RunProbe({procedure, source, destination, answers.empty() ? "1" : "0"}, answers,
                         {{"FE_CONVERTER", "real"}, {"FE_REAL_CONVERTER", testing_support::BinDir() + "/movrin.exe"}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  // ffprobe reads the file without an error: one video stream with the movie's frames, one
  // sound stream.
  static void ExpectReadableAvi(const std::string& path) {
    // The expected output is one line per stream, such as "video,12" and then "audio," with a
    // count.
    auto r = testing_support::Run({"/usr/bin/ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                   "stream=codec_type,nb_read_packets", "-of", "csv=p=0", path});
    // Leaves only this helper on failure; the calling test goes on.
    ASSERT_EQ(r.status, 0) << "ffprobe is needed to read the AVI files: " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "video," + std::to_string(kFrames));
    // The sound line must start right after the first newline: with "video,12" the newline is at 8
    // and "audio," at 9. If both are missing, npos is compared with npos + 1, which is 0, and the
    // check still fails.
    EXPECT_EQ(r.out.find("audio,"), r.out.find('\n') + 1) << r.out;
  }

  std::string App(const std::string& name) const { return m_.AppDir() + "/" + name; }

  Machine m_;
};

TEST_F(RealConversions, TheWizardsConversionFromC_ToD_) {
  WriteFile(m_.C("clips/party.zmv"), Movie(zmvgen::Audio::External));
  WriteFile(m_.C("clips/party.zau"), zmvgen::MakeToneWav({}, 800));
  Run("convert", "C:\\clips\\party.zmv", "D:\\out\\party.avi", {"IDNO"});
  // The staging folder's name is replaced by <S>, so the whole command line can be compared
  // whatever the folder was called.
  EXPECT_EQ(WithStagingAsS(Values(m_.HelperLog(), "cmdline")),
            Strings{"\"C:\\Tools\\Conv\\movrin.exe\" \"C:\\Tools\\Conv\\<S>\\party.zmv\" "
                    "\"C:\\Tools\\Conv\\<S>\\party.avi\""});
  ExpectReadableAvi(m_.D("out/party.avi"));
  for (const char* staged : {"party.zmv", "party.zau", "party.avi"}) EXPECT_FALSE(Exists(App(staged))) << staged;
  auto messages = m_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Success!");
}

TEST_F(RealConversions, EmbeddedSoundIsWrittenOutInTheApplicationDirectoryAndRemoved) {
  WriteFile(m_.C("clips/party.zmv"), Movie(zmvgen::Audio::Embedded));
  Run("convert", "C:\\clips\\party.zmv", "D:\\party\\party.avi");
  ExpectReadableAvi(m_.D("party/party.avi"));
  // The sound must be left neither in the application folder nor beside the user's source.
  EXPECT_FALSE(Exists(App("party.zau")));
  EXPECT_FALSE(Exists(m_.C("clips/party.zau")));
  EXPECT_TRUE(m_.Messages().empty());
}

TEST_F(RealConversions, ConvertPlayHandsThePlayerAGoodAvi) {
  m_.RegisterPlayer();
  WriteFile(m_.C("clips/party.zmv"), Movie(zmvgen::Audio::Embedded));
  Run("play", "C:\\clips\\party.zmv", "C:\\Tools\\Conv\\party.avi");
  auto log = m_.HelperLog();
  // The player gets the staged file, whose name is the destination's name with ".zmv.avi" added,
  // and not the destination path itself.
  ASSERT_EQ(WithStagingAsS(Values(log, "file")), Strings{"C:\\Tools\\Conv\\<S>\\party.avi.zmv.avi"});
  // The file is gone once the play ends, so the size the player logged is the evidence that it
  // held data.
  EXPECT_GT(std::stoll(Values(log, "size").at(0)), 0);
  EXPECT_FALSE(Exists(App("party.avi.zmv.avi")));
  EXPECT_EQ(frontend_test::StagingFolders(m_.AppDir()), Strings{});
  EXPECT_TRUE(m_.Messages().empty());
}

TEST_F(RealConversions, AMovieTheConverterRefusesGivesTheFailureMessage) {
  WriteFile(m_.C("clips/party.zmv"), "not a movie at all, too short for a trailer");
  // Even a silent run must report a failed conversion.
  Run("convert", "C:\\clips\\party.zmv", "D:\\out\\party.avi", {});
  auto messages = m_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, ConvertFailedText());
  EXPECT_FALSE(Exists(m_.D("out/party.avi")));
}

TEST_F(RealConversions, FivePlaysOfOneMovieAtOnceEachGiveTheirPlayerTheWholeFile) {
  m_.RegisterPlayer();
  WriteFile(m_.C("clips/party.zmv"), Movie(zmvgen::Audio::Embedded));
  // What a lone conversion of the movie gives.
  fs::create_directories(m_.D("lone"));
  // The lone conversion works on a copy in its own folder, because the converter writes embedded
  // sound out beside its source.
  fs::copy_file(m_.C("clips/party.zmv"), m_.D("lone/party.zmv"));
  auto lone =
      testing_support::Run({testing_support::BinDir() + "/movrin.exe", m_.D("lone/party.zmv"), m_.D("lone/party.avi")});
  ASSERT_EQ(lone.status, 0) << lone.err;
  const std::string avi = ReadFile(m_.D("lone/party.avi"));

  // All five plays use the same source and destination, so they stay apart only if each has its
  // own staging folder.
  std::vector<std::thread> plays;
  for (int i = 0; i < 5; ++i)
    plays.emplace_back([&] { Run("play", "C:\\clips\\party.zmv", "C:\\Tools\\Conv\\party.avi"); });
  for (auto& t : plays) t.join();
  auto log = m_.HelperLog();
  const auto files = Values(log, "file");
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), 5u) << "two players got one file";
  // Size and fingerprint must both equal the lone conversion's, so a player that saw a partly
  // written or mixed file fails the test.
  EXPECT_EQ(Values(log, "size"), Strings(5, std::to_string(avi.size())));
  EXPECT_EQ(Values(log, "sum"), Strings(5, testing_support::Fingerprint(avi)));
  EXPECT_EQ(frontend_test::StagingFolders(m_.AppDir()), Strings{});
  EXPECT_TRUE(m_.Messages().empty());
}

TEST_F(RealConversions, ExecCmdReturnsTheConvertersFailureStatus) {
  std::string converter = "\"" + plat::DosPath(testing_support::BinDir() + "/movrin.exe") + "\"";
  // ExecCmd returns 0 for a program it cannot start, so the 1 also shows that the converter ran.
  EXPECT_EQ(ExecCmd(converter + " \"D:\\missing.zmv\" \"D:\\out.avi\""), 1u);
  WriteFile(m_.D("party.zmv"), Movie(zmvgen::Audio::None));
  EXPECT_EQ(ExecCmd(converter + " \"D:\\party.zmv\" \"D:\\party.avi\""), 0u);
  // For the same reason a status of 0 proves little alone; the file shows that a conversion took
  // place.
  EXPECT_GT(fs::file_size(m_.D("party.avi")), 0u);
}

// What a syscall trace (strace -f -y) says about the replacement of `destination` (a host
// path): empty when the data of the file renamed over it was synced before the rename and the
// folder after it; otherwise what was missing.
std::string ReplacementOrderProblem(const std::string& tracePath, const std::string& destination) {
  std::vector<std::string> lines;
  std::ifstream in(tracePath);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string folder = fs::path(destination).parent_path().string();
  // Matches rename, renameat and renameat2, skips the optional folder arguments and captures the
  // old and new paths. The closing "= 0" leaves out failed calls. For renameat2(AT_FDCWD</w>,
  // "/o/t", AT_FDCWD</w>, "/o/a.avi", 0) = 0 the captures are /o/t and /o/a.avi.
  static const std::regex rename(R"re(rename(?:at2?)?\((?:[^,]*, )?"([^"]+)", (?:[^,]*, )?"([^"]+)"[^=]*= 0)re");
  for (size_t r = 0; r < lines.size(); ++r) {
    std::smatch m;
    if (!std::regex_search(lines[r], m, rename) || m[2].str() != destination) continue;
    const std::string from = m[1].str();
    // strace -y prints a descriptor's path in angle brackets, so a successful sync reads like
    // fsync(5</o/t>) = 0. A sync that returned an error does not count.
    const auto synced = [&](const std::string& path, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i)
        if ((lines[i].find("fsync(") != std::string::npos || lines[i].find("fdatasync(") != std::string::npos) &&
            lines[i].find("<" + path + ">) = 0") != std::string::npos)
          return true;
      return false;
    };
    // If the rename reached the disk before the data, a crash could leave the user's file name on
    // incomplete contents. The folder's sync has to follow the rename, since it is what makes the
    // new entry durable.
    if (!synced(from, 0, r)) return "the data of " + from + " was not synced before the rename";
    if (!synced(folder, r + 1, lines.size())) return "the folder " + folder + " was not synced after the rename";
    return "";
  }
  // A program that wrote straight into the destination ends up here, so writing in place is
  // reported as a problem too.
  return "no rename over " + destination + " in the trace";
}

TEST_F(RealConversions, EveryReplacementOfAUsersFileIsDurableAndKeepsItsModeAndOwner) {
  // Each path that replaces a file of the user's, on a file of the user's that is private
  // (0600) and belongs to another owner: the converter's AVI and its export of the sound, the
  // wizard's copy to the destination, and the registry export. strace shows the order.
  WriteFile(m_.D("clips/party.zmv"), Movie(zmvgen::Audio::Embedded));
  // The trace shows resolved paths, so the folder is made canonical before paths are built from it
  // and compared.
  const std::string out = fs::canonical(m_.D("")).string() + "/out";
  fs::create_directories(out);
  const std::string converter = testing_support::BinDir() + "/movrin.exe";
  const std::string trace = out + "/../trace";
  // The traced command is appended after env. Each run writes the same trace file anew, so a case
  // reads only its own calls.
  const std::vector<std::string> strace = {
      "/usr/bin/strace", "-f", "-y", "-qq", "-o", trace, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
      // The sanitizer build's leak checker refuses to run under a tracer and fails the run.
      "/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0"};
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\MovrinDurability", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  struct Case {
    std::string what;
    std::vector<std::string> replaced;  // host paths replaced by the run
    std::function<testing_support::RunResult()> run;
  } cases[] = {
      {"the converter and its export",
       {out + "/party.avi", m_.D("clips/party.zau")},
       [&] {
         std::vector<std::string> argv = strace;
         argv.insert(argv.end(), {converter, "D:\\clips\\party.zmv", "D:\\out\\party.avi"});
         return testing_support::Run(argv, {}, 120);
       }},
      {"the wizard's copy",
       {out + "/wizard.avi"},
       [&] {
         return m_.RunProbe({"convert", "D:\\clips\\party.zmv", "D:\\out\\wizard.avi", "1"}, {},
                            {{"FE_CONVERTER", "real"}, {"FE_REAL_CONVERTER", converter}}, strace);
       }},
      {"the registry export",
       {out + "/settings.reg"},
       [&] {
         std::vector<std::string> argv = strace;
         // /y lets the export overwrite the existing file without asking.
         argv.insert(argv.end(),
                     {App("reg"), "export", "HKCU\\Software\\MovrinDurability", "D:\\out\\settings.reg", "/y"});
         return testing_support::Run(argv, {}, 120);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& path : c.replaced) {
      WriteFile(path, "the user's earlier file");
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
      // Giving a file to another owner needs root rights on Linux, so the test stops here without
      // them.
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    auto r = c.run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& path : c.replaced) {
      SCOPED_TRACE(path);
      // Without this check a run that never touched the file would pass the mode and owner checks
      // below.
      EXPECT_NE(ReadFile(path), "the user's earlier file");
      EXPECT_EQ(ReplacementOrderProblem(trace, fs::canonical(path).string()), "");
      struct stat st;
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      // The mask drops the file type bits and keeps the permissions together with the setuid,
      // setgid and sticky bits.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
  }
}

}  // namespace
