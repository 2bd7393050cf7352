/*
 * Builds test movies with known frames and sound, runs the converter on them and checks the
 * resulting AVI files. WriteMovie puts the same bytes into the movie on disk and into the Movie it
 * returns, so ExpectAviHoldsMovie has a reference that does not depend on the converter. Three
 * separate readers judge the AVI: the strict walker first, then ffprobe and GStreamer, whose
 * results are partly compared with the walker's. ConverterRig runs regsvr32 and the converter with
 * one prefix environment, so a registration made first is there for later runs.
 */
#include "movie_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "outside_readers.h"
#include "riff_walker.h"

namespace movrin_test {

namespace fs = std::filesystem;
using plat::riffwalk::AviInfo;
using plat::riffwalk::StreamInfo;
using testing_support::BinDir;
using testing_support::RunResult;

namespace {

constexpr uint32_t kVok1 = 0x314B4F56;  // 'V' 'O' 'K' '1', first character in the lowest byte

// Bytes of one sample across all channels, with the bits rounded up to whole bytes: 12 bits in 2
// channels give 2 * 2 = 4.
uint16_t BlockAlign(const zmvgen::WavFormat& fmt) {
  return static_cast<uint16_t>(fmt.channels * ((fmt.bitsPerSample + 7) / 8));
}

// Frame i's payload size: odd and even sizes up to 4,999 bytes, and frame 5 larger than the
// reader's first buffer.
size_t FrameSize(uint32_t i) { return i == 5 ? 9001 : 1 + (i * 389u + 117u) % 4999u; }

// How the sound is cut into packets is left open: only the bytes in packet order count.
std::string Joined(const StreamInfo& s) {
  std::string all;
  for (const auto& p : s.packets) all.append(p.bytes.begin(), p.bytes.end());
  return all;
}

}  // namespace

std::string Pcm(const zmvgen::WavFormat& fmt, uint32_t ms) {
  // Evaluated left to right in 64 bits; the last division and multiplication drop a partial sample
  // block. At 22050 Hz, 16-bit mono, 33 ms come to 1455 bytes, cut to 1454. Channels and bits must
  // not be zero, since the block size is a divisor.
  const uint64_t bytes = uint64_t(fmt.sampleRate) * BlockAlign(fmt) * ms / 1000 / BlockAlign(fmt) * BlockAlign(fmt);
  std::string pcm(bytes, '\0');
  // i * 131 alone would repeat every 256 bytes; the slower i / 251 term shifts the pattern, so a
  // block that is lost, doubled or moved shows up in a comparison.
  for (uint64_t i = 0; i < bytes; ++i) pcm[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return pcm;
}

Movie WriteMovie(const std::string& path, const MovieOptions& o, const std::string& companionPath) {
  Movie m;
  m.path = path;
  m.width = o.width;
  m.height = o.height;
  // Whole milliseconds, the fraction dropped: 1000 / 30 gives 33. A zero divisor is still written
  // to the movie, but counts as 0 ms here.
  m.frameMs = o.timeDivisor != 0 ? o.timeNumerator / o.timeDivisor : 0;

  zmvgen::MovieSpec spec;
  for (uint32_t i = 0; i < o.frames; ++i) {
    zmvgen::Chunk c;
    c.tag = i % 2 ? "VOKF" : "vok ";  // the tag plays no part
    c.payload = zmvgen::FramePayload(i, FrameSize(i));
    m.frames.push_back(c.payload);
    spec.chunks.push_back(c);
  }
  spec.width = o.width;
  spec.height = o.height;
  spec.timeNumerator = o.timeNumerator;
  spec.timeDivisor = o.timeDivisor;
  spec.audioFirst = o.audioFirst;

  if (o.sound != Sound::kNone) {
    // Without a length of its own the sound lasts as long as the frames: 25 frames of 40 ms give
    // 1000 ms. A negative frame time counts as 0, as the cast to unsigned would otherwise make it
    // huge.
    const uint32_t ms = o.soundMs ? o.soundMs : uint32_t(std::max(0, m.frameMs)) * o.frames;
    m.wav = o.wav;
    m.pcm = Pcm(o.wav, ms);
    m.wavFile = zmvgen::MakeWav(o.wav, m.pcm);
  }
  if (o.sound == Sound::kEmbedded) {
    spec.audio = zmvgen::Audio::Embedded;
    spec.audioBytes = m.wavFile;
    spec.between = "filler between the regions";
  } else if (o.sound == Sound::kExternal) {
    spec.audio = zmvgen::Audio::External;
    // With writeCompanion off the movie still names external sound, but no companion is written;
    // the returned Movie holds the sound all the same.
    if (o.writeCompanion) {
      const std::string zau = companionPath.empty() ? zmvgen::CompanionPath(path) : companionPath;
      EXPECT_TRUE(zmvgen::WriteFile(zau, m.wavFile)) << zau;
    }
  }
  spec.leading = "leading bytes nobody reads";
  // ASSERT needs a function returning void, so a failed write is only recorded and the Movie is
  // returned anyway.
  EXPECT_TRUE(zmvgen::WriteFile(path, zmvgen::Build(spec).bytes)) << path;
  return m;
}

// A failed ASSERT leaves this function but not the calling test. The ASSERTs on counts guard the
// indexing that follows them. With withSound false, a movie that has sound must give an AVI with
// the video stream alone.
void ExpectAviHoldsMovie(const std::string& avi, const Movie& movie, bool withSound, const AviExpectations& expect) {
  SCOPED_TRACE("AVI file " + avi);
  const bool sound = withSound && movie.wav.has_value();

  // --- the strict walker: every size, offset, count and index entry --------------------------
  const AviInfo info = plat::riffwalk::WalkAvi(avi);
  EXPECT_TRUE(info.ok()) << info.Report();
  ASSERT_EQ(info.streams.size(), sound ? 2u : 1u);
  EXPECT_EQ(info.width, movie.width);
  EXPECT_EQ(info.height, movie.height);
  EXPECT_TRUE(info.hasIdx1) << "the compatibility index was asked for";

  const StreamInfo& v = info.streams[0];
  ASSERT_TRUE(v.isVideo());
  EXPECT_EQ(v.compression, kVok1) << plat::riffwalk::FourCCText(v.compression);
  EXPECT_EQ(v.width, movie.width);
  EXPECT_EQ(v.height, movie.height);
  ASSERT_EQ(v.packets.size(), movie.frames.size());
  for (size_t i = 0; i < movie.frames.size(); ++i) {
    EXPECT_EQ(v.packets[i].size, movie.frames[i].size()) << "frame " << i;
    EXPECT_TRUE(std::string(v.packets[i].bytes.begin(), v.packets[i].bytes.end()) == movie.frames[i])
        << "frame " << i << " differs from the movie's chunk";
    EXPECT_TRUE(v.packets[i].key) << "frame " << i;
  }
  if (!expect.soundPacesVideo) {
    // dwScale / dwRate seconds a frame: the trailer's duration, exactly.
    EXPECT_EQ(uint64_t(v.scale) * 1000, uint64_t(v.rate) * uint64_t(movie.frameMs))
        << "scale " << v.scale << " rate " << v.rate << " for " << movie.frameMs << " ms";
    EXPECT_EQ(info.microSecPerFrame, uint32_t(movie.frameMs) * 1000);
  }
  EXPECT_EQ(v.length, movie.frames.size());
  EXPECT_EQ(info.totalFrames, movie.frames.size());

  // Null when no sound is expected; the later checks use it as their switch.
  const StreamInfo* a = sound ? &info.streams[1] : nullptr;
  if (a) {
    ASSERT_TRUE(a->isAudio());
    EXPECT_EQ(a->formatTag, 1);
    EXPECT_EQ(a->channels, movie.wav->channels);
    EXPECT_EQ(a->samplesPerSec, movie.wav->sampleRate);
    EXPECT_EQ(a->bitsPerSample, movie.wav->bitsPerSample);
    EXPECT_EQ(a->blockAlign, BlockAlign(*movie.wav));
    EXPECT_TRUE(Joined(*a) == movie.pcm) << "the audio is not the WAV file's data bytes (" << a->totalBytes << " of "
                                         << movie.pcm.size() << " bytes)";
    if (expect.soundPacesVideo && a->durationSeconds() > 0) {
      EXPECT_NEAR(v.durationSeconds(), a->durationSeconds(), 1e-3) << "the sound does not pace the file";
    }
  }
  EXPECT_EQ(info.idx1Entries, v.packets.size() + (a ? a->packets.size() : 0));

  // --- ffprobe: reads it without a complaint, the same packets in the same order ------------
  const auto probe = plat::riffwalk::Ffprobe(avi);
  ASSERT_TRUE(probe.available) << "ffprobe is missing (scripts/deps.sh installs it)";
  EXPECT_EQ(probe.status, 0);
  // No decoder knows VOK1; the lines that say so are all ffprobe may print.
  EXPECT_EQ(probe.ErrorsBesidesUnknownCodec(), "");
  ASSERT_EQ(probe.streams.size(), info.streams.size());
  EXPECT_EQ(probe.streams[0].codecType, "video");
  EXPECT_EQ(probe.streams[0].fields.count("codec_tag_string") ? probe.streams[0].fields.at("codec_tag_string") : "",
            "VOK1");
  EXPECT_EQ(probe.streams[0].Number("width"), movie.width);
  EXPECT_EQ(probe.streams[0].Number("height"), movie.height);
  std::vector<uint64_t> videoSizes, wantSizes;
  uint64_t audioBytes = 0;
  for (const auto& p : probe.packets) {
    // Sizes are compared frame by frame for the video, but only as a total for the sound.
    if (p.stream == 0) videoSizes.push_back(p.size);
    if (p.stream == 1) audioBytes += p.size;
  }
  for (const auto& f : movie.frames)
    if (!f.empty()) wantSizes.push_back(f.size());  // ffprobe passes over empty chunks
  EXPECT_EQ(videoSizes, wantSizes);
  if (a) {
    EXPECT_EQ(probe.streams[1].codecType, "audio");
    EXPECT_EQ(audioBytes, movie.pcm.size());
  }

  // --- GStreamer's avidemux: parses it and the streams last what the headers promise --------
  // It refuses every AVI file without a single chunk ("Could not demultiplex stream"), FFmpeg's
  // own as well, so a movie without frames or sound has nothing to show it.
  if (movie.frames.empty() && !a) return;
  testing_support::TempDir out;
  const auto gst = plat::riffwalk::GstDemux(avi, 1, a ? 1 : 0, out.path());
  ASSERT_TRUE(gst.available) << "gst-launch-1.0 is missing (scripts/deps.sh installs it)";
  EXPECT_FALSE(gst.Failed()) << gst.output.substr(0, 4000);
  ASSERT_EQ(gst.streams.size(), a ? 2u : 1u);
  const auto& gv = gst.streams[0];
  EXPECT_EQ(gv.bytes, v.totalBytes);
  if (!movie.frames.empty()) {
    EXPECT_NEAR(gv.end, v.durationSeconds(), 2e-3);
  }
  // Another number of buffers is no failure by itself; the byte total and end time above are
  // checked either way.
  if (gv.files.size() == movie.frames.size()) {
    for (size_t i = 0; i < movie.frames.size(); ++i) {
      EXPECT_TRUE(testing_support::ReadFile(gv.files[i]) == movie.frames[i]) << "GStreamer buffer " << i;
    }
  }
  if (a) {
    const auto& ga = gst.streams[1];
    EXPECT_EQ(ga.bytes, movie.pcm.size());
    EXPECT_NEAR(ga.end, a->durationSeconds(), 2e-3);
  }
}

ConverterRig::ConverterRig() = default;

// Looks only at the folder itself, not below it. The names come in no fixed order.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".~", 0) == 0 || name.find(".tmp") != std::string::npos) names.push_back(name);
  }
  return names;
}

// A failure is both recorded and returned, so the caller can stop before converting.
bool ConverterRig::RegisterFilter() {
  const RunResult r = testing_support::Run({BinDir() + "/regsvr32", "/s", BinDir() + "/tsvoksrc.ax"}, prefix_.Env());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return r.status == 0;
}

// Only a timeout fails here; the exit status is left to the caller, so runs meant to fail can use
// this too.
RunResult ConverterRig::Movrin(const std::vector<std::string>& args, const std::string& workDir,
                               std::set<std::string>* modules, const std::string& program) {
  std::vector<std::string> argv = {program.empty() ? BinDir() + "/movrin.exe" : program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = prefix_.Env();
  const std::string trace = work_ / "ld-trace";
  if (modules) {
    // The dynamic loader's own account of every object it maps: which modules the run loaded.
    env["LD_DEBUG"] = "files";
    // The loader adds a dot and the process id to this name, one file per process, hence the
    // search for "ld-trace." below.
    env["LD_DEBUG_OUTPUT"] = trace;
  }
  RunResult r = testing_support::Run(argv, env, 120, workDir);
  EXPECT_FALSE(r.timedOut) << "movrin.exe did not end";
  if (modules) {
    modules->clear();
    for (const auto& entry : fs::directory_iterator(work_.path())) {
      if (entry.path().filename().string().rfind("ld-trace.", 0) != 0) continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        const size_t at = line.find("file=");
        if (at == std::string::npos) continue;
        // The name starts after the five characters of "file=" and ends at a blank, tab or
        // bracket: "file=libc.so.6 [0]" gives libc.so.6. Without such an end, the rest of the line
        // is taken.
        const size_t end = line.find_first_of(" \t[", at + 5);
        modules->insert(fs::path(line.substr(at + 5, end - (at + 5))).filename().string());
      }
      // A trace left behind would be counted in the next traced run, as work_ is shared between
      // runs.
      fs::remove(entry.path());
    }
  }
  return r;
}

}  // namespace movrin_test
