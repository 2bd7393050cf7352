// movrin.exe as a whole program, in a private prefix with the Vok source filter registered by
// the build's regsvr32: its messages and exit statuses, the companion path rule, each kind of
// sound, and every way a run can fail, setup or streaming. Every AVI file it writes is read
// back by the strict RIFF walker, ffprobe and GStreamer and compared with the movie it came
// from, chunk by chunk and byte by byte.
#include <gtest/gtest.h>

#include <filesystem>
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

// Compared whole, after the banner, with everything a run prints when it gets fewer than two
// arguments. The doubled backslashes stand for single ones, so the example line reads
// c:\temp\1.zmv on the console.
constexpr char kUsage[] =
    "Usage: movrin <Input File> <Output File>\n"
    "  Input File - The .ZMV file to be converted\n"
    "  Output File - The name of the output AVI file\n"
    "Example: movrin c:\\temp\\1.zmv c:\\videos\\1.avi\n";
// Of this line and the next two, a run that gets as far as converting prints one, and then
// kConverting. The tests join them in that order and compare the whole output, so the line breaks
// belong to the text.
constexpr char kNoAudio[] = "No audio stream found\n";
constexpr char kEmbedded[] = "Audio is embedded. Exporting to zau file.\n";
constexpr char kLinked[] = "Audio is linked to external file.\n";
constexpr char kConverting[] = "Converting...\n";

std::string Banner(const std::string& rest) { return std::string(kBanner) + rest; }

// GoogleTest makes a new fixture object for each test, and with it a new rig, so no registration
// or file carries over. A failed ASSERT in SetUp skips the test body, which could only fail for
// the wrong reason without the filter.
class Movrin : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.RegisterFilter()); }
  std::string Work(const std::string& name) const { return rig_.work() / name; }

  ConverterRig rig_;
};

// A prefix where nothing is registered but what the platform registers itself.
class MovrinUnregistered : public ::testing::Test {
 protected:
  // There is no SetUp here, so RegisterFilter is never called and the prefix stays as the rig made
  // it.
  ConverterRig rig_;
};

// --- start-up and usage ---------------------------------------------------------------------

TEST_F(MovrinUnregistered, WithNoOrOneArgumentPrintsTheUsageAndBuildsNoGraph) {
  // An empty argument list, then one with the input alone. Both stop short of the two arguments a
  // conversion needs.
  const std::vector<std::vector<std::string>> argumentLists = {{}, {"C:\\temp\\1.zmv"}};
  for (const auto& args : argumentLists) {
    SCOPED_TRACE(args.size());
    // A new set for each round, so that a module traced in the first run cannot count for the
    // second.
    std::set<std::string> modules;
    const RunResult r = rig_.Movrin(args, "", &modules);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Banner(kUsage));
    EXPECT_EQ(r.err, "");
    // This positive check gives the two negative ones below their meaning: with an empty trace
    // they would pass whatever the program had loaded.
    EXPECT_TRUE(modules.count("libwinplat.so")) << "the loader trace is empty";
    EXPECT_FALSE(modules.count("quartz.dll")) << "a graph object was created";
    EXPECT_FALSE(modules.count("tsvoksrc.ax"));
    EXPECT_TRUE(fs::is_empty(rig_.prefix().path())) << "the platform was set up for a usage text";
  }
}

TEST_F(MovrinUnregistered, WithoutItsBannerResourceTheFrameworkFails) {
  // The program lies in a sibling of the binary folder: a BinDir() of /b/bin gives
  // /b/tests/movrin_without_resources.exe.
  const std::string bare = fs::path(BinDir()).parent_path() / "tests" / "movrin_without_resources.exe";
  ASSERT_TRUE(Exists(bare)) << bare;
  // The first element names its type in full because the type of the list is deduced from it; the
  // bare braces of the second give none. Both runs must fail alike, so the missing banner has to
  // be noticed before the arguments are counted: the empty list gets no usage text here.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"in.zmv", "out.avi"}}) {
    // The run starts in the work folder, so the relative out.avi would land where the check after
    // the loop looks for it.
    const RunResult r = rig_.Movrin(args, rig_.work().path(), nullptr, bare);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fatal Error: MFC initialization failed\n");
  }
  EXPECT_FALSE(Exists(rig_.work() / "out.avi"));
}

TEST_F(MovrinUnregistered, WithoutTheFilterRegisteredFailsAndLeavesNoFile) {
  // The movie itself is good and has no sound, which leaves the missing registration as the one
  // reason to fail.
  const Movie movie = WriteMovie(rig_.work() / "party.zmv", {});
  const RunResult r = rig_.Movrin({movie.path, rig_.work() / "party.avi"});
  EXPECT_EQ(r.status, 1);
  // The banner alone: the run must end before it says anything about sound or prints the
  // converting line.
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "Failed to load TSVOKSRC filter\n");
  EXPECT_FALSE(Exists(rig_.work() / "party.avi")) << "a failed run left its unfinished AVI file";
}

// --- conversions ----------------------------------------------------------------------------

struct SoundCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  const char* name;
  MovieOptions movie;
  const char* out;  // what standard output says after the banner
  const char* err;  // standard error
  // Kept apart from movie.sound because the two can differ: a movie linked to a missing companion
  // has sound, yet its AVI file has none.
  bool soundInAvi;
};

// Each case starts from the default options and changes just the fields it is about, so a changed
// default in MovieOptions reaches every case that does not set that field.
std::vector<SoundCase> SoundCases() {
  std::vector<SoundCase> cases;
  {
    SoundCase c{"NoSound", {}, "No audio stream found\nConverting...\n", "", false};
    cases.push_back(c);
  }
  {
    SoundCase c{"Embedded", {}, "Audio is embedded. Exporting to zau file.\nConverting...\n", "", true};
    c.movie.sound = Sound::kEmbedded;
    cases.push_back(c);
  }
  {
    SoundCase c{"EmbeddedBeforeTheVideo16BitStereo",
                {},
                "Audio is embedded. Exporting to zau file.\nConverting...\n",
                "",
                true};
    c.movie.sound = Sound::kEmbedded;
    c.movie.audioFirst = true;
    // Rate, channels and bits. One sample frame is 2 x 16 / 8 = 4 bytes, which makes 22050 x 4 =
    // 88200 bytes a second.
    c.movie.wav = {22050, 2, 16};
    c.movie.width = 255;
    c.movie.height = 255;
    cases.push_back(c);
  }
  {
    SoundCase c{"External", {}, "Audio is linked to external file.\nConverting...\n", "", true};
    c.movie.sound = Sound::kExternal;
    c.movie.wav = {11025, 1, 16};
    // The time of a frame in milliseconds is the numerator over the divisor: 100 / 1 gives 100 ms
    // in place of the default 66 ms.
    c.movie.timeNumerator = 100;
    c.movie.timeDivisor = 1;
    cases.push_back(c);
  }
  {
    // A lost companion is not fatal. The error line is printed, but the run goes on to convert,
    // ends with status 0 and writes the pictures alone.
    SoundCase c{"ExternalMissing",
                {},
                "Audio is linked to external file.\nConverting...\n",
                "Failed to render audio stream\n",
                false};
    c.movie.sound = Sound::kExternal;
    c.movie.writeCompanion = false;
    cases.push_back(c);
  }
  return cases;
}

// Movrin brings in the test base class and the SetUp that registers the filter; the interface adds
// only GetParam().
class MovrinSound : public Movrin, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(MovrinSound, ConvertsTheMovieWithItsSound) {
  const SoundCase& c = GetParam();
  // The returned Movie records what was written, and the finished AVI file is checked against it
  // rather than against the ZMV file.
  const Movie movie = WriteMovie(Work("party.zmv"), c.movie);
  const std::string avi = Work("party.avi");
  const RunResult r = rig_.Movrin({movie.path, avi});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Banner(c.out));
  EXPECT_EQ(r.err, c.err);
  ExpectAviHoldsMovie(avi, movie, c.soundInAvi);
  // Only embedded sound is exported. The file goes beside the movie, under the movie's name with
  // zau for its last three characters. Comparing inside EXPECT_TRUE keeps a mismatch from printing
  // both binary files, as EXPECT_EQ would.
  if (c.movie.sound == Sound::kEmbedded) {
    EXPECT_TRUE(ReadFile(Work("party.zau")) == movie.wavFile) << "the exported ZAU is not the embedded region";
  }
  if (c.movie.sound == Sound::kNone) {
    EXPECT_FALSE(Exists(Work("party.zau")));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MovrinSound, ::testing::ValuesIn(SoundCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Movrin, ACompanionThatIsNotSoundIsReportedAndTheVideoStillConverts) {
  MovieOptions o;
  o.sound = Sound::kExternal;
  // The movie links to a companion that WriteMovie does not write, so the test can put its own
  // file in that place.
  o.writeCompanion = false;
  const Movie movie = WriteMovie(Work("party.zmv"), o);
  WriteFile(Work("party.zau"), "This is a text file, not the movie's sound.\n");
  const RunResult r = rig_.Movrin({movie.path, Work("party.avi")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Banner(std::string(kLinked) + kConverting));
  // Not the message for a missing companion, which is "Failed to render audio stream": here the
  // file is found, and the run fails one step later, at the connection to the multiplexer.
  EXPECT_EQ(r.err, "Failed to connect audio source to mux\n");
  ExpectAviHoldsMovie(Work("party.avi"), movie, false);
}

TEST_F(Movrin, ACompanionInAFormatNoReaderPlaysIsRefusedAndTheVideoStillConverts) {
  MovieOptions o;
  o.sound = Sound::kExternal;
  o.writeCompanion = false;
  const Movie movie = WriteMovie(Work("party.zmv"), o);
  // A good 8 kHz mono 16-bit file with one field of its fmt chunk (at offset 20) made absurd.
  auto patched = [](size_t at, uint32_t value, size_t width) {
    // One second of sound: 8000 samples of 2 bytes are 16000 bytes. The unpatched header therefore
    // has a block align of 2 and a byte rate of 16000.
    std::string wav = zmvgen::MakeWav({8000, 1, 16}, std::string(16000, '\x11'));
    // Writes the value low byte first, as RIFF stores numbers. For 8193 channels (0x2001) at field
    // offset 2, byte 22 becomes 0x01 and byte 23 becomes 0x20.
    for (size_t i = 0; i < width; ++i) wav[20 + at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return wav;
  };
  struct Case {
    const char* what;
    std::string wav;
  } cases[] = {
      {"a rate of 0xFFFFFFFF", patched(4, 0xFFFFFFFFu, 4)},
      {"no channel", patched(2, 0, 2)},
      {"8193 channels", patched(2, 8193, 2)},
      {"a block align of 0", patched(12, 0, 2)},
      {"a byte rate that is not rate x block align", patched(8, 3, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every round overwrites the companion of the same movie, so the patched field is all that
    // differs between the runs.
    WriteFile(Work("party.zau"), c.wav);
    const RunResult r = rig_.Movrin({movie.path, Work("party.avi")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Banner(std::string(kLinked) + kConverting));
    EXPECT_EQ(r.err, "Failed to connect audio source to mux\n");
    ExpectAviHoldsMovie(Work("party.avi"), movie, false);  // the walker, ffprobe and GStreamer
    // A linked companion is input only. Unlike the export of embedded sound, the run must leave
    // its bytes alone, even when it refuses them.
    EXPECT_TRUE(ReadFile(Work("party.zau")) == c.wav);
  }
}

TEST_F(Movrin, EmbeddedSoundReplacesAnExistingCompanionFile) {
  MovieOptions o;
  o.sound = Sound::kEmbedded;
  const Movie movie = WriteMovie(Work("party.zmv"), o);
  // If the export wrote over the old bytes without cutting the file, a tail of x would remain and
  // the comparison below would fail.
  WriteFile(Work("party.zau"), std::string(300000, 'x'));  // longer than the region
  const RunResult r = rig_.Movrin({movie.path, Work("party.avi")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFile(Work("party.zau")) == movie.wavFile) << "the old companion file was not replaced exactly";
  ExpectAviHoldsMovie(Work("party.avi"), movie, true);
}

TEST_F(Movrin, TheSoundPacesTheFileWhenItsLengthDiffers) {
  MovieOptions o;
  o.sound = Sound::kExternal;
  // The sound outlasts the pictures by 4000 - 2640 = 1360 ms.
  o.soundMs = 4000;  // the pictures last 40 x 66 ms = 2.64 s
  const Movie movie = WriteMovie(Work("party.zmv"), o);
  const RunResult r = rig_.Movrin({movie.path, Work("party.avi")});
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectAviHoldsMovie(Work("party.avi"), movie, true, {.soundPacesVideo = true});
}

TEST_F(Movrin, ArgumentsAfterTheSecondAreIgnored) {
  MovieOptions o;
  o.sound = Sound::kEmbedded;
  const Movie movie = WriteMovie(Work("party.zmv"), o);
  const RunResult plain = rig_.Movrin({movie.path, Work("plain.avi")});
  // The extras are a third path and two words that look like switches. This run also exports
  // party.zau again, over the copy the first run made.
  const RunResult extra = rig_.Movrin({movie.path, Work("extra.avi"), Work("third.avi"), "/s", "-play"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(extra.status, 0);
  EXPECT_EQ(extra.out, plain.out);
  EXPECT_EQ(extra.err, plain.err);
  EXPECT_FALSE(Exists(Work("third.avi")));
  // Equal bytes also require that nothing particular to a run, such as its output name or the
  // time, gets into the AVI file.
  EXPECT_TRUE(ReadFile(Work("extra.avi")) == ReadFile(Work("plain.avi"))) << "the extra arguments changed the file";
  ExpectAviHoldsMovie(Work("extra.avi"), movie, true);
}

TEST_F(Movrin, TheCompanionIsTheInputLessItsLastThreeCharactersPlusZau) {
  struct Case {
    const char* movie;  // relative to the work folder, which is the current folder
    const char* companion;
  } cases[] = {
      {"movie", "mozau"},  // no extension: "vie" goes
      {"ab", "zau"},       // shorter than three: a relative "zau" in the current folder
      {"clip.mpeg", "clip.mzau"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movie);
    MovieOptions o;
    o.sound = Sound::kExternal;
    // The third argument puts the companion where the rule of the program should look, instead of
    // leaving the name to the fixture.
    const Movie movie = WriteMovie(Work(c.movie), o, Work(c.companion));
    // Both names are relative and the work folder is the current one. The case "ab" depends on
    // this, as its companion is a bare "zau" with no folder to go by.
    const RunResult r = rig_.Movrin({c.movie, "out.avi"}, rig_.work().path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Banner(std::string(kLinked) + kConverting));
    EXPECT_EQ(r.err, "") << "the companion " << c.companion << " was not found";
    ExpectAviHoldsMovie(Work("out.avi"), movie, true);
    // Leaves the next case with no companion but its own to find.
    fs::remove(Work(c.companion));
  }
}

TEST_F(Movrin, DrivePathsAndBlanksAsTheFrontEndPassesThem) {
  // D: stands for the folder d, so D:\My Clips\party 1.zmv is the file written below as d/My
  // Clips/party 1.zmv. Each path is passed as a single argument, blanks included.
  rig_.prefix().AddDrive('d', Work("d"));
  rig_.prefix().AddDrive('e', Work("e"));
  fs::create_directories(Work("d/My Clips"));
  fs::create_directories(Work("e/out"));
  MovieOptions o;
  o.sound = Sound::kEmbedded;
  const Movie movie = WriteMovie(Work("d/My Clips/party 1.zmv"), o);
  const RunResult r = rig_.Movrin({"D:\\My Clips\\party 1.zmv", "E:\\out\\party 1.avi"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Banner(std::string(kEmbedded) + kConverting));
  // The companion follows the input, not the output: it appears on D: although the AVI file goes
  // to E:.
  EXPECT_TRUE(ReadFile(Work("d/My Clips/party 1.zau")) == movie.wavFile);
  ExpectAviHoldsMovie(Work("e/out/party 1.avi"), movie, true);
}

TEST_F(Movrin, AMovieWithoutFramesGivesAnEmptyVideoStream) {
  MovieOptions o;
  // No frames is not an error: the run still succeeds, and its AVI file must still pass every
  // reader.
  o.frames = 0;
  const Movie movie = WriteMovie(Work("empty.zmv"), o);
  const RunResult r = rig_.Movrin({movie.path, Work("empty.avi")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Banner(std::string(kNoAudio) + kConverting));
  ExpectAviHoldsMovie(Work("empty.avi"), movie, false);
}

TEST_F(Movrin, TheBundledSampleIsWhatItsReadmeSaysAndConverts) {
  // samples/party.zmv, as samples/README.md says zmvgen made it.
  zmvgen::MovieSpec spec;
  // 300 frames with a payload of 600 bytes each.
  spec.chunks = zmvgen::Frames(300, 600);
  spec.width = 96;
  spec.height = 72;
  spec.audio = zmvgen::Audio::Embedded;
  const zmvgen::WavFormat wav{8000, 1, 8};
  // 300 frames of 66 ms last 19800 ms. At 8000 bytes a second (8 kHz, mono, 8-bit) that is 158400
  // bytes of sound after the headers.
  spec.audioBytes = zmvgen::MakeToneWav(wav, 300 * 66);
  const std::string sample = ReadFile(testing_support::SourceDir() + "/samples/party.zmv");
  // Has to be an ASSERT: everything expected below is taken from the spec, which describes the
  // sample only if the two are equal byte for byte.
  ASSERT_TRUE(sample == zmvgen::Build(spec).bytes) << "samples/party.zmv is not the movie its README describes";

  // Filled in by hand, since the movie comes from the sample and not from WriteMovie, which would
  // return this record.
  Movie movie;
  movie.path = Work("party.zmv");
  WriteFile(movie.path, sample);
  for (const auto& c : spec.chunks) movie.frames.push_back(c.payload);
  movie.width = 96;
  movie.height = 72;
  movie.frameMs = 66;
  movie.wav = wav;
  movie.wavFile = spec.audioBytes;
  // 44 = 12 for the RIFF header, 8 + 16 for the fmt chunk and 8 for the header of the data chunk.
  movie.pcm = spec.audioBytes.substr(44);  // after the RIFF, fmt and data headers
  const RunResult r = rig_.Movrin({movie.path, Work("party.avi")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Banner(std::string(kEmbedded) + kConverting));
  EXPECT_TRUE(ReadFile(Work("party.zau")) == movie.wavFile);
  ExpectAviHoldsMovie(Work("party.avi"), movie, true);
}

// --- setup failures ---------------------------------------------------------------------------

TEST_F(Movrin, AnOutputPathThePlatformRefusesEndsTheRunBeforeTheFilterIsMade) {
  const Movie movie = WriteMovie(Work("party.zmv"), {});
  fs::create_directories(Work("a folder.avi"));
  // Two ways to be refused: the parent folder does not exist, or the name already belongs to a
  // folder.
  const std::string refused[] = {Work("no such folder/party.avi"), Work("a folder.avi")};
  for (const std::string& out : refused) {
    SCOPED_TRACE(out);
    std::set<std::string> modules;
    const RunResult r = rig_.Movrin({movie.path, out}, "", &modules);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Cannot set output file\n");
    // Together with the next check this places the failure: the graph exists by then, but the
    // source filter has not been loaded.
    EXPECT_TRUE(modules.count("quartz.dll")) << "the graph was never made";
    EXPECT_FALSE(modules.count("tsvoksrc.ax")) << "the source filter was created";
  }
  // The refused run must neither create the missing folder nor, as checked next, replace the
  // folder that has the output's name.
  EXPECT_FALSE(Exists(Work("no such folder")));
  EXPECT_TRUE(fs::is_directory(Work("a folder.avi")));
}

TEST_F(Movrin, AMovieThatCannotBeLoadedEndsTheRun) {
  WriteFile(Work("short.zmv"), std::string(43, 'z'));  // one byte short of a trailer
  MovieOptions zeroDivisor;
  // The frame time is a quotient, so a divisor of 0 gives none, and the movie is refused at
  // loading. A numerator of 0 does load and fails later, at the multiplexer.
  zeroDivisor.timeDivisor = 0;
  WriteMovie(Work("zero.zmv"), zeroDivisor);
  // Nothing writes missing.zmv; its absence is the case.
  for (const char* name : {"missing.zmv", "short.zmv", "zero.zmv"}) {
    SCOPED_TRACE(name);
    const RunResult r = rig_.Movrin({Work(name), Work("out.avi")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Failed to load source ZMV file\n");
    EXPECT_FALSE(Exists(Work("out.avi"))) << "a failed run left its unfinished AVI file";
  }
}

TEST_F(Movrin, ASetupFailureLeavesAnExistingOutputFileAsItWas) {
  // The run never starts, so nothing was written: the file that was there keeps its bytes.
  WriteFile(Work("short.zmv"), std::string(43, 'z'));
  // 0 over the default divisor is 0 ms a frame. This movie loads, so the two cases fail on either
  // side of loading the source, and the old output must survive both.
  MovieOptions zeroDuration;
  zeroDuration.timeNumerator = 0;
  WriteMovie(Work("zero.zmv"), zeroDuration);
  struct Case {
    const char* movie;
    const char* err;
  } cases[] = {{"short.zmv", "Failed to load source ZMV file\n"},
               {"zero.zmv", "Failed to connect source filter to mux\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movie);
    const std::string old(5000, 'o');
    // Written anew for each case, so damage done by one run cannot show up in the next.
    WriteFile(Work("kept.avi"), old);
    const RunResult r = rig_.Movrin({Work(c.movie), Work("kept.avi")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(ReadFile(Work("kept.avi")) == old) << "a run that never started emptied the file";
  }
}

TEST_F(Movrin, AFrameDurationTheMultiplexerRefusesEndsTheRun) {
  struct Case {
    int32_t numerator, divisor;
  } cases[] = {{0, 15}, {-100, 3}};  // 0 ms and -33 ms a frame
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numerator);
    MovieOptions o;
    o.timeNumerator = c.numerator;
    o.timeDivisor = c.divisor;
    const Movie movie = WriteMovie(Work("odd.zmv"), o);
    const RunResult r = rig_.Movrin({movie.path, Work("odd.avi")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Failed to connect source filter to mux\n");
    EXPECT_FALSE(Exists(Work("odd.avi")));
  }
}

TEST_F(Movrin, AnExistingOutputFileIsReplaced) {
  const Movie movie = WriteMovie(Work("party.zmv"), {});
  // Any old bytes left past the end of the new file would show up when the AVI file is read back.
  WriteFile(Work("party.avi"), std::string(2'000'000, 'o'));  // larger than the new file
  const RunResult r = rig_.Movrin({movie.path, Work("party.avi")});
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectAviHoldsMovie(Work("party.avi"), movie, false);
}

// --- streaming failures --------------------------------------------------------------------------

TEST_F(Movrin, AFullDiskFailsTheRunWithAMessage) {
  // On Linux every write to this device fails as if the disk were full.
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  MovieOptions o;
  o.sound = Sound::kEmbedded;
  const Movie movie = WriteMovie(Work("party.zmv"), o);
  const RunResult r = rig_.Movrin({movie.path, "/dev/full"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, Banner(std::string(kEmbedded) + kConverting));
  EXPECT_NE(r.err.find("Conversion failed"), std::string::npos) << r.err;
  // Exactly one line break: the failure is reported once, on a single line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // A failed run removes its unfinished output, but here the output is a device and must stay.
  EXPECT_TRUE(Exists("/dev/full")) << "the device was removed";
}

TEST_F(Movrin, AWriteThatFailsMidwayFailsTheRunAndLeavesNoHalfFile) {
  // A file size limit makes the host refuse writes past 64 KiB (EFBIG; SIGXFSZ ignored), the
  // way a disk that fills up refuses them. The movie's AVI file is about 200 KiB.
  MovieOptions o;
  o.frames = 80;
  const Movie movie = WriteMovie(Work("party.zmv"), o);
  // bash counts ulimit -f in units of 1024 bytes, so 64 means 65536 bytes. The empty trap ignores
  // SIGXFSZ, and an ignored signal stays ignored across exec, so the write returns an error
  // instead of killing the program. The first argument after the script becomes $0, here
  // movrin.exe, and the rest become $@.
  const RunResult r = testing_support::Run({"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"",
                                            BinDir() + "/movrin.exe", movie.path, Work("party.avi")},
                                           rig_.prefix().Env(), 120);
  // The run has 120 seconds: a failed write must end it, not leave it waiting for a completion
  // that never comes.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, Banner(std::string(kNoAudio) + kConverting));
  EXPECT_NE(
      r.err.find("Conversion failed: the output file grew past what its disk allows (EC_ERRORABORT, hr=0x800700DF)"),
      std::string::npos)
      << r.err;
  EXPECT_FALSE(Exists(Work("party.avi"))) << "the half-written AVI file was left behind";
}

TEST_F(Movrin, AFrameTooLargeForItsSampleFailsTheRun) {
  // The pin's samples hold 250000 bytes; a frame of 300000 bytes makes FillBuffer fail after
  // ten good frames. The stream then ends (the writer completes) and the error follows: the run
  // is a failure all the same, whichever of the two the wait sees first.
  zmvgen::MovieSpec spec;
  spec.chunks = zmvgen::Frames(10, 700);
  // The payload alone is 50000 bytes over what a sample holds. The ten frames before it fit, so
  // streaming is under way when this one arrives.
  spec.chunks.push_back({"VOKF", zmvgen::FramePayload(10, 300000), std::nullopt});
  spec.width = 96;
  spec.height = 72;
  const std::string movie = Work("big.zmv");
  ASSERT_TRUE(zmvgen::WriteFile(movie, zmvgen::Build(spec).bytes));
  // The line names the cause and the chunk (the eleventh, after ten chunks of 8 + 700 bytes
  // from the start of the file). An older file of that name stays as it was.
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over an older file" : "a new file");
    // The round before left no big.avi, so the older file is there only when this line has written
    // it.
    if (existed) WriteFile(Work("big.avi"), std::string(5000, 'o'));
    const RunResult r = rig_.Movrin({movie, Work("big.avi")});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, Banner(std::string(kNoAudio) + kConverting));
    // The offset is that of the chunk's header: 10 x (8 + 700) = 7080.
    EXPECT_EQ(r.err,
              "Conversion failed: a frame of the movie is larger than the stream's buffers (the chunk at offset 7080) "
              "(EC_STREAM_ERROR_STOPPED, hr=0x8004020D)\n");
    if (existed)
      EXPECT_EQ(ReadFile(Work("big.avi")), std::string(5000, 'o')) << "the older file was touched";
    else
      EXPECT_FALSE(Exists(Work("big.avi"))) << "the unfinished AVI file was left behind";
    // Checked in both rounds: whatever the run wrote on the way, no temporary file may stay in the
    // work folder.
    EXPECT_EQ(TemporaryFiles(rig_.work().path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace movrin_test
