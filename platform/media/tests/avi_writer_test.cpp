// The AVI writer, held against the strict RIFF walker and two outside readers (ffprobe,
// GStreamer's avidemux): round trips of video and audio, OpenDML extension RIFFs, the master
// stream, interleaving, memory bounds, bad input and failing writes.
#include "avi_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>

#include "avi_test_support.h"
#include "riff_writer.h"
#include "outside_readers.h"
#include "riff_walker.h"
#include "testsupport.h"

namespace {

using namespace plat::avi;
using namespace avitest;
using plat::riffwalk::AviInfo;
using plat::riffwalk::StreamInfo;
using plat::riffwalk::WalkAvi;
using plat::riffwalk::WalkOptions;
using testing_support::TempDir;

struct Movie {
  std::optional<VideoFormat> video;
  std::optional<AudioFormat> audio;
  int frames = 0;
  std::function<size_t(int)> frameSize = [](int) { return size_t(768); };
  std::function<bool(int)> keyFrame = [](int i) { return i % 10 == 0; };
  std::function<size_t(int)> audioAfterFrame = [](int) { return size_t(0); };  // bytes after frame i
  AviWriterOptions options;
};

struct Written {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<bool> keys;
  std::vector<uint8_t> audio;
  int videoStream = -1, audioStream = -1;
};

Written WriteMovie(const std::string& path, const Movie& m) {
  Written w;
  FileSink sink(path);
  EXPECT_TRUE(sink.ok());
  AviWriter writer(sink, m.options);
  if (m.video) {
    EXPECT_TRUE(writer.AddVideoStream(*m.video, &w.videoStream).ok());
  }
  if (m.audio) {
    EXPECT_TRUE(writer.AddAudioStream(*m.audio, &w.audioStream).ok());
  }
  AviStatus st = writer.Start();
  EXPECT_TRUE(st.ok()) << st.message();
  for (int i = 0; i < m.frames; ++i) {
    if (m.video) {
      w.frames.push_back(Payload(0, uint64_t(i), m.frameSize(i)));
      w.keys.push_back(m.keyFrame(i));
      st = writer.Write(w.videoStream, w.frames.back(), w.keys.back());
      EXPECT_TRUE(st.ok()) << st.message();
    }
    if (m.audio && m.audioAfterFrame(i)) {
      auto a = Payload(1, uint64_t(i), m.audioAfterFrame(i));
      w.audio.insert(w.audio.end(), a.begin(), a.end());
      st = writer.Write(w.audioStream, a);
      EXPECT_TRUE(st.ok()) << st.message();
    }
  }
  st = writer.Finish();
  EXPECT_TRUE(st.ok()) << st.message();
  return w;
}

uint16_t BlockAlign(const AudioFormat& f) { return plat::riff::LoadU16(f.waveFormat.data() + 12); }

// The walker must find nothing wrong, and give back exactly what was written.
AviInfo WalkAndCompare(const std::string& path, const Movie& m, const Written& w, WalkOptions opts = {},
                       double maxAudioLead = 0.75) {
  AviInfo info = WalkAvi(path, opts);
  EXPECT_TRUE(info.ok()) << info.Report();
  if (m.video) {
    const StreamInfo& v = info.streams.at(size_t(w.videoStream));
    EXPECT_EQ(v.packets.size(), w.frames.size());
    for (size_t i = 0; i < std::min(v.packets.size(), w.frames.size()); ++i) {
      EXPECT_EQ(v.packets[i].bytes, w.frames[i]) << "frame " << i;
      EXPECT_EQ(v.packets[i].key, bool(w.keys[i])) << "frame " << i;
    }
  }
  if (m.audio) {
    const StreamInfo& a = info.streams.at(size_t(w.audioStream));
    std::vector<uint8_t> got;
    for (auto& p : a.packets) got.insert(got.end(), p.bytes.begin(), p.bytes.end());
    std::vector<uint8_t> want = w.audio;
    uint16_t block = BlockAlign(*m.audio);
    want.resize((want.size() + block - 1) / block * block, 0);  // the last block filled with zeros
    EXPECT_EQ(got, want);
    EXPECT_LE(info.maxAudioChunk, 0.5 + 1e-9);
    EXPECT_LE(info.maxAudioLead, maxAudioLead);
  }
  return info;
}

// ffprobe reads every chunk of every stream, in order, without a word on its error stream.
// It hands PCM audio out in pieces of its own choosing, so audio packets must tile the chunks.
void CheckFfprobe(const std::string& path, const AviInfo& info, bool unknownCodec = false) {
  auto probe = plat::riffwalk::Ffprobe(path);
  ASSERT_TRUE(probe.available) << "ffprobe is missing (scripts/deps.sh installs it)";
  EXPECT_EQ(probe.status, 0);
  std::string errors = unknownCodec ? probe.ErrorsBesidesUnknownCodec() : probe.errors;
  // Without video ffprobe has no stream duration to go by (it never takes one from PCM in
  // AVI) and says so for every audio-only file, whoever wrote it.
  const std::string estimating = "Estimating duration from bitrate, this may be inaccurate\n";
  if (info.FirstVideo() < 0 && errors.size() >= estimating.size() &&
      errors.compare(errors.size() - estimating.size(), estimating.size(), estimating) == 0 &&
      errors.find('\n') == errors.size() - 1)
    errors.clear();
  EXPECT_EQ(errors, "");
  ASSERT_EQ(probe.streams.size(), info.streams.size());
  for (size_t s = 0; s < info.streams.size(); ++s) {
    SCOPED_TRACE("ffprobe stream " + std::to_string(s));
    std::vector<plat::riffwalk::Packet> want;  // ffprobe passes over empty chunks (dropped frames)
    for (auto& p : info.streams[s].packets)
      if (p.size) want.push_back(p);
    std::vector<plat::riffwalk::ProbePacket> got;
    for (auto& p : probe.packets)
      if (p.stream == int(s)) got.push_back(p);
    if (info.streams[s].isVideo()) {
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].size, want[i].size) << "packet " << i;
        EXPECT_EQ(got[i].pos, int64_t(want[i].offset + 8)) << "packet " << i;
        if (info.streams[s].compression != 0) {  // ffprobe calls every raw frame a key frame
          EXPECT_EQ(got[i].key, want[i].key) << "packet " << i;
        }
      }
      if (!unknownCodec) {
        EXPECT_NEAR(probe.streams[s].Number("duration"), info.streams[s].durationSeconds(), 1e-3);
      }
    } else {
      size_t chunk = 0;
      uint64_t within = 0;
      for (auto& p : got) {
        ASSERT_LT(chunk, want.size());
        EXPECT_EQ(p.pos, int64_t(want[chunk].offset + 8 + within));
        within += p.size;
        ASSERT_LE(within, want[chunk].size);
        if (within == want[chunk].size) {
          ++chunk;
          within = 0;
        }
      }
      EXPECT_EQ(chunk, want.size());
      if (info.streams[s].length) {
        EXPECT_EQ(probe.streams[s].Number("nb_frames"), double(info.streams[s].length));
      }
    }
  }
}

// GStreamer's demuxer reads the file through, gives back the same data, and its streams last
// what the headers promise.
void CheckGstreamer(const std::string& path, const AviInfo& info) {
  // avidemux makes no pad for a stream without chunks, and a pad asked for but never made
  // would keep gst-launch waiting: only streams with data are read.
  int v = 0, a = 0;
  for (auto& s : info.streams)
    if (!s.packets.empty()) (s.isVideo() ? v : a) += 1;
  TempDir out;
  auto gst = plat::riffwalk::GstDemux(path, v, a, out.path());
  ASSERT_TRUE(gst.available) << "gst-launch-1.0 is missing (scripts/deps.sh installs it)";
  EXPECT_FALSE(gst.Failed()) << gst.output.substr(0, 4000);
  ASSERT_EQ(gst.streams.size(), size_t(v + a));
  int vi = 0, ai = 0;
  for (auto& s : info.streams) {
    if (s.packets.empty()) continue;
    std::string pad = s.isVideo() ? "video_" + std::to_string(vi++) : "audio_" + std::to_string(ai++);
    SCOPED_TRACE("GStreamer " + pad);
    auto it = std::find_if(gst.streams.begin(), gst.streams.end(), [&](auto& g) { return g.pad == pad; });
    ASSERT_NE(it, gst.streams.end());
    // GStreamer's avidemux times PCM by the format's byte rate whatever strh says (a master
    // stream may have paced it), and IMA ADPCM at half its length (files of other writers too).
    if (s.formatTag == 1) {
      EXPECT_NEAR(it->end, double(s.totalBytes) / s.avgBytesPerSec, 2e-3);
    } else if (s.formatTag != 0x11) {
      EXPECT_NEAR(it->end, s.durationSeconds(), 2e-3);
    }
    EXPECT_EQ(it->bytes, s.totalBytes);
    if (s.isVideo() && it->files.size() == s.packets.size())
      for (size_t i = 0; i < s.packets.size(); ++i) {
        std::string b = testing_support::ReadFile(it->files[i]);
        std::vector<uint8_t> want = s.packets[i].bytes;
        size_t stride = (size_t(s.width) * 3 + 3) / 4 * 4;
        if (s.compression == 0 && s.height > 0 && want.size() == stride * size_t(s.height)) {
          std::vector<uint8_t> topDown;  // GStreamer turns bottom-up RGB frames the right way up
          for (int32_t row = s.height - 1; row >= 0; --row)
            topDown.insert(topDown.end(), want.begin() + ptrdiff_t(row * stride),
                           want.begin() + ptrdiff_t((row + 1) * stride));
          want = topDown;
        }
        EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.end()), want) << "buffer " << i;
      }
  }
}

uint32_t Field(const std::vector<uint8_t>& b, size_t at) { return plat::riff::LoadU32(b.data() + at); }

// --- round trips ---------------------------------------------------------------------------

struct RoundTripCase {
  const char* name;
  Movie movie;
  bool unknownCodec = false;
};

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  {
    RoundTripCase c{"VideoOnlyRaw", {}};
    c.movie.video = RawVideo(16, 16, 400000);  // 25 frames a second
    c.movie.frames = 60;
    cases.push_back(c);
  }
  {
    RoundTripCase c{"VideoOnlyVokOddAndEmptyFrames", {}, true};
    c.movie.video = VokVideo(255, 144, 666667);
    c.movie.frames = 45;
    c.movie.frameSize = [](int i) { return i % 7 == 3 ? size_t(0) : size_t(1 + 2 * (i * 37 % 2500)); };  // odd sizes
    cases.push_back(c);
  }
  {
    RoundTripCase c{"VideoAndPcmStereoNtsc", {}};
    c.movie.video = RawVideo(32, 24, 333667);  // 29.97 frames a second
    c.movie.audio = Pcm(44100, 2, 16);
    c.movie.frames = 120;
    c.movie.frameSize = [](int i) { return size_t(32 * 24 * 3 - (i % 3) * 101); };
    c.movie.audioAfterFrame = [](int i) { return size_t(4 * (700 + i * 13 % 900)); };  // irregular, whole blocks
    cases.push_back(c);
  }
  {
    RoundTripCase c{"VideoAndPcm8BitMonoWithPartialLastBlock", {}};
    c.movie.video = RawVideo(16, 16, 1000000);  // 10 frames a second
    c.movie.audio = Pcm(11025, 1, 8);           // one-byte blocks: odd chunk sizes and pad bytes
    c.movie.frames = 33;
    c.movie.audioAfterFrame = [](int i) { return size_t(1103 + (i % 2)); };
    cases.push_back(c);
  }
  {
    RoundTripCase c{"VideoAndPcm16BitWithPartialLastBlock", {}};
    c.movie.video = RawVideo(16, 16, 400000);
    c.movie.audio = Pcm(8000, 2, 16);
    c.movie.frames = 25;
    c.movie.audioAfterFrame = [](int i) { return i == 24 ? size_t(1281) : size_t(1280); };  // 1 byte past a block
    cases.push_back(c);
  }
  {
    RoundTripCase c{"VideoAndImaAdpcm", {}};
    c.movie.video = RawVideo(16, 16, 400000);
    c.movie.audio = ImaAdpcm(22050, 1);
    c.movie.frames = 100;
    c.movie.audioAfterFrame = [](int i) { return i % 5 == 4 ? size_t(2048) : size_t(0); };
    cases.push_back(c);
  }
  {
    RoundTripCase c{"AllAudioBeforeAnyVideo", {}};
    c.movie.video = RawVideo(16, 16, 400000);
    c.movie.audio = Pcm(22050, 1, 16);
    c.movie.frames = 50;
    c.movie.audioAfterFrame = [](int i) { return i == 0 ? size_t(2 * 22050 * 2) : size_t(0); };  // 2 s at once
    cases.push_back(c);
  }
  {
    RoundTripCase c{"AudioStreamThatNeverGetsData", {}};
    c.movie.video = RawVideo(16, 16, 400000);
    c.movie.audio = Pcm(22050, 1, 16);
    c.movie.frames = 20;
    c.movie.options.masterStream = 1;  // a master without data paces nothing
    cases.push_back(c);
  }
  {
    RoundTripCase c{"AudioOnly", {}};
    c.movie.audio = Pcm(44100, 2, 16);
    c.movie.frames = 30;
    c.movie.audioAfterFrame = [](int) { return size_t(7056); };
    cases.push_back(c);
  }
  {
    RoundTripCase c{"WithoutCompatibilityIndex", {}};
    c.movie.video = RawVideo(16, 16, 400000);
    c.movie.audio = Pcm(22050, 1, 16);
    c.movie.frames = 30;
    c.movie.audioAfterFrame = [](int) { return size_t(1764); };
    c.movie.options.compatibilityIndex = false;
    cases.push_back(c);
  }
  return cases;
}

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class AviRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(AviRoundTrip, WalkerAndOutsideReadersGetBackWhatWasWritten) {
  const RoundTripCase& c = GetParam();
  TempDir dir;
  std::string path = dir / "movie.avi";
  Written w = WriteMovie(path, c.movie);
  AviInfo info = WalkAndCompare(path, c.movie, w);
  ASSERT_EQ(info.riffs.size(), 1u);
  EXPECT_EQ(info.hasIdx1, c.movie.options.compatibilityIndex);
  EXPECT_EQ(info.streamCount, (c.movie.video ? 1u : 0u) + (c.movie.audio ? 1u : 0u));
  uint32_t largest = 0;
  for (auto& s : info.streams) {
    EXPECT_EQ(s.suggestedBufferSize, s.maxChunk);  // measured, not guessed
    EXPECT_EQ(s.superIndexCapacity, c.movie.options.superIndexEntries);
    largest = std::max(largest, s.maxChunk);
  }
  EXPECT_EQ(info.suggestedBufferSize, largest);
  EXPECT_EQ(info.flags & 0x100u, 0x100u);  // AVIF_ISINTERLEAVED

  if (c.movie.video) {
    const StreamInfo& v = info.streams[size_t(w.videoStream)];
    const auto& bi = c.movie.video->bitmapInfo;
    EXPECT_EQ(v.strf, bi);
    EXPECT_EQ(v.fccHandler, Field(bi, 16));
    EXPECT_EQ(v.length, uint32_t(c.movie.frames));
    EXPECT_EQ(info.totalFrames, uint32_t(c.movie.frames));
    EXPECT_EQ(info.dmlhTotalFrames, uint32_t(c.movie.frames));
    // rate/scale = 10^7 / AvgTimePerFrame exactly, reduced
    int64_t avg = c.movie.video->avgTimePerFrame;
    EXPECT_EQ(uint64_t(v.rate) * uint64_t(avg), uint64_t(v.scale) * 10000000u);
    EXPECT_EQ(std::gcd(v.rate, v.scale), 1u);
    EXPECT_EQ(info.microSecPerFrame, uint32_t((avg + 5) / 10));
    EXPECT_EQ(info.width, uint32_t(Field(bi, 4)));
    EXPECT_EQ(v.frameRight, int16_t(Field(bi, 4)));
    EXPECT_EQ(v.frameBottom, int16_t(Field(bi, 8)));
  }
  if (c.movie.audio) {
    const StreamInfo& a = info.streams[size_t(w.audioStream)];
    const auto& wf = c.movie.audio->waveFormat;
    EXPECT_EQ(a.strf, wf);  // cbSize extra bytes included
    EXPECT_EQ(a.sampleSize, a.blockAlign);
    EXPECT_EQ(uint64_t(a.length) * a.blockAlign, a.totalBytes);
    if (a.formatTag == 0x11) {
      uint16_t samplesPerBlock = plat::riff::LoadU16(wf.data() + 18);
      EXPECT_EQ(uint64_t(a.rate) * samplesPerBlock, uint64_t(a.scale) * a.samplesPerSec);  // not a rounded byte rate
    } else {
      EXPECT_EQ(a.scale, a.blockAlign);
      EXPECT_EQ(a.rate, a.avgBytesPerSec);
    }
  }
  CheckFfprobe(path, info, c.unknownCodec);
  if (!c.unknownCodec) CheckGstreamer(path, info);
}

INSTANTIATE_TEST_SUITE_P(Cases, AviRoundTrip, testing::ValuesIn(RoundTripCases()),
                         [](const testing::TestParamInfo<RoundTripCase>& p) { return std::string(p.param.name); });

// --- OpenDML extensions ---------------------------------------------------------------------

TEST(AviWriter, StartsAvixRiffsBeforeTheLimitAndIndexesEveryOne) {
  TempDir dir;
  std::string path = dir / "long.avi";
  Movie m;
  m.video = RawVideo(32, 32, 400000);
  m.audio = Pcm(22050, 1, 16);
  m.frames = 400;
  m.frameSize = [](int i) { return size_t(3072 - (i % 5)); };
  m.audioAfterFrame = [](int) { return size_t(1764); };
  m.options.riffLimit = 256 * 1024;
  m.options.stdIndexEntries = 20;  // several ix## chunks in each RIFF
  Written w = WriteMovie(path, m);
  WalkOptions opts;
  opts.riffLimit = m.options.riffLimit;
  AviInfo info = WalkAndCompare(path, m, w, opts);
  ASSERT_GE(info.riffs.size(), 5u);
  for (size_t i = 1; i < info.riffs.size(); ++i) EXPECT_EQ(info.riffs[i].type, plat::riff::FourCC("AVIX"));
  const StreamInfo& v = info.streams[0];
  uint32_t firstRiffFrames =
      uint32_t(std::count_if(v.packets.begin(), v.packets.end(), [](auto& p) { return p.riff == 0; }));
  EXPECT_LT(firstRiffFrames, 400u);
  EXPECT_EQ(info.totalFrames, firstRiffFrames);  // avih: the first RIFF only
  EXPECT_EQ(info.dmlhTotalFrames, 400u);         // dmlh and strh: all of them
  EXPECT_EQ(v.length, 400u);
  EXPECT_EQ(info.idx1Entries,
            firstRiffFrames + std::count_if(info.streams[1].packets.begin(), info.streams[1].packets.end(),
                                            [](auto& p) { return p.riff == 0; }));
  EXPECT_GT(v.superIndexInUse, info.riffs.size());
  CheckFfprobe(path, info);
  CheckGstreamer(path, info);
}

TEST(AviWriter, RiffLimitCountsTheIndexChunksStillToCome) {
  // Chunks sized so that the data alone would fit exactly: the index must push it into AVIX.
  TempDir dir;
  std::string path = dir / "edge.avi";
  for (uint64_t limit : {uint64_t(64 * 1024), uint64_t(64 * 1024 + 8), uint64_t(64 * 1024 + 40)}) {
    Movie m;
    m.video = RawVideo(16, 16, 400000);
    m.frames = 200;
    m.frameSize = [](int) { return size_t(992); };  // 1000-byte chunks
    m.options.riffLimit = limit;
    Written w = WriteMovie(path, m);
    WalkOptions opts;
    opts.riffLimit = limit;
    AviInfo info = WalkAndCompare(path, m, w, opts);
    for (auto& r : info.riffs) EXPECT_LE(r.size + 8, limit);
  }
}

// --- timing ---------------------------------------------------------------------------------

TEST(AviWriter, MasterStreamPacesTheOthers) {
  struct Case {
    const char* name;
    int master;
    int audioBytesPerFrame;  // at 22050 Hz mono 16-bit, 1764 bytes is one 25-fps frame
    bool videoAdjusted, audioAdjusted;
  };
  const Case cases[] = {
      {"audio master, audio longer", 1, 1900, true, false},
      {"audio master, audio shorter", 1, 1500, true, false},
      {"video master", 0, 1900, false, true},
      {"no master", -1, 1900, false, false},
      {"master out of range", 5, 1900, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir / "m.avi";
    Movie m;
    m.video = RawVideo(16, 16, 400000);
    m.audio = Pcm(22050, 1, 16);
    m.frames = 75;
    m.audioAfterFrame = [&](int) { return size_t(c.audioBytesPerFrame); };
    m.options.masterStream = c.master;
    Written w = WriteMovie(path, m);
    // The chunks were interleaved on the declared timeline; pacing stretches the video's by
    // the ratio of the durations, so the lead may grow by that drift over the movie.
    double declaredVideo = 75 * 0.04, audio = 75.0 * c.audioBytesPerFrame / 44100;
    double drift = c.videoAdjusted ? std::fabs(audio - declaredVideo) : 0;
    AviInfo info = WalkAndCompare(path, m, w, {}, 0.5 + drift + 1e-9);
    const StreamInfo &v = info.streams[0], &a = info.streams[1];
    EXPECT_EQ(v.rate != 25 || v.scale != 1, c.videoAdjusted);
    EXPECT_EQ(a.rate != 44100 || a.scale != 2, c.audioAdjusted);
    if (c.videoAdjusted || c.audioAdjusted) {
      // equal durations: v.length * v.scale / v.rate == a.length * a.scale / a.rate, exactly
      unsigned __int128 lhs = (unsigned __int128)v.length * v.scale * a.rate;
      unsigned __int128 rhs = (unsigned __int128)a.length * a.scale * v.rate;
      EXPECT_TRUE(lhs == rhs) << v.durationSeconds() << " s against " << a.durationSeconds() << " s";
    }
    EXPECT_NEAR(info.microSecPerFrame, 1e6 * v.scale / v.rate, 1.0);
    CheckFfprobe(path, info);
    CheckGstreamer(path, info);
  }
}

TEST(AviWriter, AudioNeverLeadsVideoByMoreThanItsChunk) {
  // However the audio arrives (all at once, in tiny packets, late), the file interleaves it.
  struct Case {
    const char* name;
    int64_t avgTimePerFrame;
    std::function<size_t(int)> audio;
  };
  const Case cases[] = {
      {"everything with the first frame", 400000, [](int i) { return i == 0 ? size_t(88200 * 3) : size_t(0); }},
      {"tiny packets", 400000, [](int) { return size_t(40); }},
      {"with the last frame", 400000, [](int i) { return i == 79 ? size_t(88200 * 3) : size_t(0); }},
      {"slow video, two seconds a frame", 20000000, [](int) { return size_t(88200); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir / "lead.avi";
    Movie m;
    m.video = RawVideo(16, 16, c.avgTimePerFrame);
    m.audio = Pcm(22050, 1, 16);
    m.frames = 80;
    m.audioAfterFrame = c.audio;
    Written w = WriteMovie(path, m);
    AviInfo info = WalkAndCompare(path, m, w);
    EXPECT_LE(info.maxAudioLead, 0.5 + 1e-9);
    EXPECT_LE(info.maxVideoLead, c.avgTimePerFrame / 1e7 + 1e-9);
  }
}

// --- memory and back-pressure ----------------------------------------------------------------

// Two deliverers, as two pin threads would be: each step delivers to a stream that is not
// ahead. Returns the writer's peak of held bytes.
size_t DeliverWithBackPressure(const std::string& path, int seconds, bool* sawAhead) {
  FileSink sink(path);
  AviWriterOptions o;
  o.maxQueuedBytes = 64 * 1024;
  o.maxQueuedChunks = 64;
  o.writeBuffer = 64 * 1024;
  o.stdIndexEntries = 256;
  AviWriter w(sink, o);
  int v = -1, a = -1;
  EXPECT_TRUE(w.AddVideoStream(RawVideo(16, 16, 400000), &v).ok());
  EXPECT_TRUE(w.AddAudioStream(Pcm(22050, 1, 16), &a).ok());
  EXPECT_TRUE(w.Start().ok());
  const int frames = seconds * 25;
  const size_t audioBytes = size_t(seconds) * 44100;
  int sent = 0;
  size_t audioSent = 0;
  bool videoDone = false, audioDone = false;
  // The video source runs ahead by design: it is tried first at every step.
  while (!videoDone || !audioDone) {
    bool vAhead = w.IsAhead(v), aAhead = w.IsAhead(a);
    EXPECT_FALSE(vAhead && aAhead) << "both streams wait: a deadlock";
    if (vAhead || aAhead) *sawAhead = true;
    if (!videoDone && !vAhead) {
      EXPECT_TRUE(w.Write(v, Payload(0, uint64_t(sent), 700)).ok());
      if (++sent == frames) videoDone = w.EndStream(v).ok();
    } else if (!audioDone) {
      size_t n = std::min<size_t>(3000, audioBytes - audioSent);
      EXPECT_TRUE(w.Write(a, Payload(1, audioSent, n)).ok());
      audioSent += n;
      if (audioSent == audioBytes) audioDone = w.EndStream(a).ok();
    }
  }
  EXPECT_TRUE(w.Finish().ok());
  return w.peakHeldBytes();
}

TEST(AviWriter, PeakMemoryDoesNotGrowWithTheMovie) {
  TempDir dir;
  bool sawAhead = false;
  size_t shortPeak = DeliverWithBackPressure(dir / "short.avi", 300, &sawAhead);
  size_t longPeak = DeliverWithBackPressure(dir / "long.avi", 1200, &sawAhead);
  EXPECT_TRUE(sawAhead);
  // The bound: a queue limit and one packet per stream, a write buffer and a chunk, the
  // index entries of one ix## chunk per stream, one block of idx1 records.
  EXPECT_LE(longPeak, size_t(64 * 1024 + 3000 + 44100 / 2 + 64 * 1024 + 44100 / 2 + 2 * 256 * 8 + 64 * 1024 + 4096));
  EXPECT_LE(longPeak, shortPeak + 4096);
  AviInfo info = WalkAvi(dir / "long.avi", {false});
  EXPECT_TRUE(info.ok()) << info.Report();
  EXPECT_EQ(info.streams[0].packets.size(), 1200u * 25);
  EXPECT_LE(info.maxAudioLead, 0.5 + 1e-9);
}

TEST(AviWriter, AStreamFarAheadIsToldToWaitUntilTheOtherCatchesUp) {
  TempDir dir;
  FileSink sink(dir / "wait.avi");
  AviWriterOptions o;
  o.maxQueuedChunks = 10;
  AviWriter w(sink, o);
  ASSERT_TRUE(w.AddVideoStream(RawVideo(16, 16, 400000)).ok());
  ASSERT_TRUE(w.AddAudioStream(Pcm(22050, 1, 16)).ok());
  ASSERT_TRUE(w.Start().ok());
  for (int i = 0; i < 11; ++i) {
    EXPECT_FALSE(w.IsAhead(0)) << i;
    ASSERT_TRUE(w.Write(0, Payload(0, uint64_t(i), 100)).ok());
  }
  EXPECT_TRUE(w.IsAhead(0));                           // 11 frames wait for audio that has not come
  EXPECT_FALSE(w.IsAhead(1));                          // the one that is behind never waits
  ASSERT_TRUE(w.Write(1, Payload(1, 0, 44100)).ok());  // one second of audio
  EXPECT_FALSE(w.IsAhead(0));
  ASSERT_TRUE(w.EndStream(1).ok());
  EXPECT_FALSE(w.IsAhead(0));
  ASSERT_TRUE(w.Finish().ok());
}

TEST(AviWriter, AStreamThatWaitedHasRoomOnlyOnceHalfItsQueueIsWritten) {
  TempDir dir;
  FileSink sink(dir / "room.avi");
  AviWriterOptions o;
  o.maxQueuedChunks = 40;
  AviWriter w(sink, o);
  ASSERT_TRUE(w.AddVideoStream(RawVideo(16, 16, 400000)).ok());  // 40 ms frames
  ASSERT_TRUE(w.AddAudioStream(Pcm(22050, 1, 16)).ok());         // cut into chunks of half a second
  ASSERT_TRUE(w.Start().ok());
  for (int i = 0; i < 41; ++i) ASSERT_TRUE(w.Write(0, Payload(0, uint64_t(i), 100)).ok());
  EXPECT_TRUE(w.IsAhead(0));
  EXPECT_FALSE(w.HasRoom(0));
  EXPECT_TRUE(w.HasRoom(1));  // nothing of the audio waits
  struct Step {
    size_t audioBytes;
    bool ahead, room;
  };
  // Each half second of audio lets the frames before it through: 28 frames wait after the
  // first (fewer than the bound, more than half of it), 16 after the second.
  for (const Step& step : {Step{22050, false, false}, Step{22050, false, true}}) {
    ASSERT_TRUE(w.Write(1, Payload(1, 0, step.audioBytes)).ok());
    EXPECT_EQ(w.IsAhead(0), step.ahead);
    EXPECT_EQ(w.HasRoom(0), step.room);
  }
  ASSERT_TRUE(w.Finish().ok());
}

// A sink that lends buffers of its own, as the multiplexer lends its output samples, and
// records every write it gets.
class LendingSink : public AviSink {
 public:
  explicit LendingSink(const std::string& path) : m_file(path) {}
  AviStatus WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override {
    direct.push_back({offset, bytes.size(), bytes.data()});
    return m_file.WriteAt(offset, bytes);
  }
  AviStatus BorrowBuffer(uint64_t, size_t capacity, std::span<uint8_t>* buffer) override {
    EXPECT_FALSE(m_lent) << "a second buffer lent before the first came back";
    m_lent = true;
    m_buffer.assign(std::min(capacity, kSize), 0xEE);
    *buffer = m_buffer;
    return {};
  }
  AviStatus WriteBuffer(uint64_t offset, size_t used) override {
    EXPECT_TRUE(m_lent);
    m_lent = false;
    lent.push_back({offset, used});
    return m_file.WriteAt(offset, std::span<const uint8_t>(m_buffer.data(), used));
  }
  void ReturnBuffer() override { m_lent = false; }
  bool outstanding() const { return m_lent; }

  static constexpr size_t kSize = 64 * 1024;
  struct Write {
    uint64_t offset, size;
    const uint8_t* data = nullptr;  // a direct write's bytes
  };
  std::vector<Write> lent, direct;

 private:
  FileSink m_file;
  std::vector<uint8_t> m_buffer;
  bool m_lent = false;
};

TEST(AviWriter, WritesIntoTheBufferItsSinkLendsEachChunkWhole) {
  TempDir dir;
  const std::string lentPath = dir / "lent.avi", ownPath = dir / "own.avi";
  // Frames of 30000 bytes, two to a buffer, and one of 100000: larger than a buffer.
  auto frameSize = [](int i) { return i == 7 ? size_t(100000) : size_t(30000); };
  AviWriterOptions o;
  o.writeBuffer = 1u << 20;  // more than the sink lends: its buffers are the limit
  o.flushEvery = 1u << 20;
  {
    LendingSink sink(lentPath);
    AviWriter w(sink, o);
    ASSERT_TRUE(w.AddVideoStream(VokVideo(160, 120, 666666)).ok());
    ASSERT_TRUE(w.Start().ok());
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(w.Write(0, Payload(0, uint64_t(i), frameSize(i)), i % 10 == 0).ok());
    ASSERT_TRUE(w.Finish().ok());
    EXPECT_FALSE(sink.outstanding());
    AviInfo info = WalkAvi(lentPath);
    ASSERT_TRUE(info.ok()) << info.Report();
    ASSERT_EQ(info.streams.at(0).packets.size(), 40u);
    // No lent buffer ends inside a chunk that fits one: header, payload and pad go together.
    for (const auto& write : sink.lent) {
      EXPECT_LE(write.size, LendingSink::kSize);
      for (const auto& packet : info.streams[0].packets) {
        const uint64_t end = packet.offset + 8 + packet.size;
        const uint64_t cut = write.offset + write.size;
        if (packet.size + 8 <= LendingSink::kSize) {
          EXPECT_FALSE(cut > packet.offset && cut < end) << cut;
        }
      }
    }
    // The large frame went to the sink as it is.
    const auto& big = info.streams[0].packets.at(7);
    EXPECT_TRUE(std::any_of(sink.direct.begin(), sink.direct.end(),
                            [&](auto& d) { return d.offset == big.offset + 8 && d.size == 100000; }));
  }
  Movie m;
  m.video = VokVideo(160, 120, 666666);
  m.frames = 40;
  m.frameSize = frameSize;
  m.options = o;
  WriteMovie(ownPath, m);  // the default sink: a buffer of its own
  EXPECT_EQ(testing_support::ReadFile(lentPath), testing_support::ReadFile(ownPath));
}

TEST(AviWriter, APayloadOfTheDirectSizeGoesToTheSinkAsTheCallerPassedIt) {
  // Frames below, at and above the size, odd ones among them (a pad byte follows); with sound,
  // most frames wait in the queue for it and go from the writer's copy.
  auto frameSize = [](int i) { return size_t(i % 3 == 0 ? 20000 : i % 3 == 1 ? 20001 : 19999); };
  for (const bool sound : {false, true}) {
    SCOPED_TRACE(sound ? "with sound" : "video only");
    TempDir dir;
    const std::string directPath = dir / "direct.avi", ownPath = dir / "own.avi";
    Movie m;
    m.video = VokVideo(160, 120, 666666);
    if (sound) m.audio = Pcm(8000, 1, 8);
    m.frames = 30;
    m.frameSize = frameSize;
    m.audioAfterFrame = [&](int) { return size_t(sound ? 533 : 0); };
    m.options.writeBuffer = 1u << 20;
    m.options.flushEvery = 64 * 1024;  // flush points between direct writes patch what lies before them
    m.options.directPayload = 20000;
    LendingSink sink(directPath);
    AviWriter w(sink, m.options);
    ASSERT_TRUE(w.AddVideoStream(*m.video).ok());
    if (sound) {
      ASSERT_TRUE(w.AddAudioStream(*m.audio).ok());
    }
    ASSERT_TRUE(w.Start().ok());
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < m.frames; ++i) {
      frames.push_back(Payload(0, uint64_t(i), frameSize(i)));
      ASSERT_TRUE(w.Write(0, frames.back(), m.keyFrame(i)).ok());
      if (sound) {
        ASSERT_TRUE(w.Write(1, Payload(1, uint64_t(i), m.audioAfterFrame(i))).ok());
      }
    }
    ASSERT_TRUE(w.Finish().ok());
    EXPECT_FALSE(sink.outstanding());
    AviInfo info = WalkAvi(directPath);
    ASSERT_TRUE(info.ok()) << info.Report();
    ASSERT_EQ(info.streams.at(0).packets.size(), 30u);
    for (size_t i = 0; i < frames.size(); ++i) {
      const auto& packet = info.streams[0].packets[i];
      auto d = std::find_if(sink.direct.begin(), sink.direct.end(),
                            [&](auto& d) { return d.offset == packet.offset + 8 && d.size == packet.size; });
      EXPECT_EQ(d != sink.direct.end(), packet.size >= 20000) << "frame " << i;
      // A frame the file waited for is not copied before it reaches the sink.
      if (!sound && d != sink.direct.end()) {
        EXPECT_EQ(d->data, frames[i].data()) << "frame " << i;
      }
    }
    m.options.directPayload = 0;
    WriteMovie(ownPath, m);  // the same movie, every payload through the buffer
    EXPECT_EQ(testing_support::ReadFile(directPath), testing_support::ReadFile(ownPath));
  }
}

// --- what a reader sees before the end ------------------------------------------------------

TEST(AviWriter, FileIsReadableUpToTheLastFlushPoint) {
  TempDir dir;
  std::string path = dir / "growing.avi";
  FileSink sink(path);
  AviWriter w(sink);
  ASSERT_TRUE(w.AddVideoStream(RawVideo(16, 16, 400000)).ok());
  ASSERT_TRUE(w.AddAudioStream(Pcm(22050, 1, 16)).ok());
  ASSERT_TRUE(w.Start().ok());

  auto snapshot = [&](const std::string& name) {
    std::string copy = dir / name;
    std::filesystem::copy_file(path, copy);
    std::string bytes = testing_support::ReadFile(copy);
    EXPECT_EQ(Field(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), 4), bytes.size() - 8) << name;  // RIFF size
    return copy;
  };
  std::string empty = snapshot("empty.avi");  // headers only
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(w.Write(0, Payload(0, uint64_t(i), 768)).ok());
    ASSERT_TRUE(w.Write(1, Payload(1, uint64_t(i), 1764)).ok());
  }
  ASSERT_TRUE(w.Flush().ok());
  std::string half = snapshot("half.avi");

  auto probe = plat::riffwalk::Ffprobe(half);
  ASSERT_TRUE(probe.available) << "ffprobe is missing (scripts/deps.sh installs it)";
  EXPECT_EQ(probe.errors, "");
  size_t video = std::count_if(probe.packets.begin(), probe.packets.end(), [](auto& p) { return p.stream == 0; });
  EXPECT_GE(video, 49u);  // the writer holds at most the frames the audio has not reached
  EXPECT_EQ(plat::riffwalk::Ffprobe(empty).errors, "");
  auto gst = plat::riffwalk::GstDemux(half, 1, 1, dir.path());
  ASSERT_TRUE(gst.available) << "gst-launch-1.0 is missing (scripts/deps.sh installs it)";
  EXPECT_FALSE(gst.Failed()) << gst.output.substr(0, 2000);
  WalkOptions structural;
  structural.requireOpenDml = false;
  AviInfo info = WalkAvi(half, structural);  // sizes all agree; only the counts are provisional
  for (auto& e : info.errors)
    EXPECT_TRUE(e.find("dwLength") != std::string::npos || e.find("dwTotalFrames") != std::string::npos ||
                e.find("dwSuggestedBufferSize") != std::string::npos ||
                e.find("dwMaxBytesPerSec") != std::string::npos || e.find("standard indexes list") != std::string::npos)
        << e;
  ASSERT_TRUE(w.Finish().ok());
  EXPECT_TRUE(WalkAvi(path).ok());
}

// --- bad input ------------------------------------------------------------------------------

TEST(AviWriter, RefusesBadFormatsWithAReasonAndKeepsTheGoodStreams) {
  auto shortBitmap = RawVideo(16, 16, 400000);
  shortBitmap.bitmapInfo.resize(39);
  auto bigBiSize = RawVideo(16, 16, 400000);
  bigBiSize.bitmapInfo[0] = 44;
  auto noBlockAlign = Pcm(22050, 1, 16);
  noBlockAlign.waveFormat[12] = 0;
  auto cbSizeTooBig = Pcm(22050, 1, 16);
  cbSizeTooBig.waveFormat[16] = 4;
  auto shortWave = Pcm(22050, 1, 16);
  shortWave.waveFormat.resize(14);
  auto imaWithoutSamples = ImaAdpcm(22050, 1);
  imaWithoutSamples.waveFormat[18] = imaWithoutSamples.waveFormat[19] = 0;
  auto noRate = Pcm(0, 1, 16);
  struct Case {
    const char* name;
    std::function<AviStatus(AviWriter&)> add;
    const char* says;
  };
  const Case cases[] = {
      {"zero AvgTimePerFrame", [](AviWriter& w) { return w.AddVideoStream(RawVideo(16, 16, 0)); }, "AvgTimePerFrame"},
      {"negative AvgTimePerFrame", [](AviWriter& w) { return w.AddVideoStream(RawVideo(16, 16, -400000)); },
       "AvgTimePerFrame"},
      {"39-byte bitmap header", [&](AviWriter& w) { return w.AddVideoStream(shortBitmap); }, "40"},
      {"biSize past the format", [&](AviWriter& w) { return w.AddVideoStream(bigBiSize); }, "biSize"},
      {"nBlockAlign 0", [&](AviWriter& w) { return w.AddAudioStream(noBlockAlign); }, "nBlockAlign"},
      {"cbSize past the format", [&](AviWriter& w) { return w.AddAudioStream(cbSizeTooBig); }, "cbSize"},
      {"14-byte wave format", [&](AviWriter& w) { return w.AddAudioStream(shortWave); }, "16"},
      {"IMA ADPCM without samples per block", [&](AviWriter& w) { return w.AddAudioStream(imaWithoutSamples); },
       "wSamplesPerBlock"},
      {"no sample rate", [&](AviWriter& w) { return w.AddAudioStream(noRate); }, "nSamplesPerSec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir / "x.avi";
    FileSink sink(path);
    AviWriter w(sink);
    int good = -1;
    ASSERT_TRUE(w.AddVideoStream(RawVideo(16, 16, 400000), &good).ok());
    AviStatus st = c.add(w);
    EXPECT_EQ(st.code(), AviError::kInvalidArgument);
    EXPECT_NE(st.message().find(c.says), std::string::npos) << st.message();
    EXPECT_EQ(w.streamCount(), 1);
    ASSERT_TRUE(w.Start().ok());
    ASSERT_TRUE(w.Write(good, Payload(0, 0, 768)).ok());
    ASSERT_TRUE(w.Finish().ok());
    EXPECT_TRUE(WalkAvi(path).ok());
  }
}

TEST(AviWriter, RefusesCallsOutOfOrder) {
  TempDir dir;
  FileSink sink(dir / "x.avi");
  AviWriter w(sink);
  EXPECT_EQ(w.Start().code(), AviError::kWrongState);  // no stream
  ASSERT_TRUE(w.AddVideoStream(RawVideo(16, 16, 400000)).ok());
  EXPECT_EQ(w.Write(0, Payload(0, 0, 10)).code(), AviError::kWrongState);  // before Start
  ASSERT_TRUE(w.Start().ok());
  EXPECT_EQ(w.Start().code(), AviError::kWrongState);
  EXPECT_EQ(w.AddAudioStream(Pcm(22050, 1, 16)).code(), AviError::kWrongState);
  EXPECT_EQ(w.Write(1, Payload(0, 0, 10)).code(), AviError::kInvalidArgument);
  EXPECT_EQ(w.Write(-1, Payload(0, 0, 10)).code(), AviError::kInvalidArgument);
  EXPECT_TRUE(w.Write(0, Payload(0, 0, 10)).ok());
  EXPECT_TRUE(w.EndStream(0).ok());
  EXPECT_EQ(w.Write(0, Payload(0, 1, 10)).code(), AviError::kWrongState);
  EXPECT_TRUE(w.Finish().ok());
  EXPECT_TRUE(w.Finish().ok());
  EXPECT_EQ(w.Write(0, Payload(0, 2, 10)).code(), AviError::kWrongState);
  EXPECT_TRUE(WalkAvi(dir / "x.avi").ok());
}

TEST(AviWriter, FullSuperIndexIsAClearError) {
  TempDir dir;
  FileSink sink(dir / "x.avi");
  AviWriterOptions o;
  o.superIndexEntries = 32;
  o.stdIndexEntries = 1;
  AviWriter w(sink, o);
  ASSERT_TRUE(w.AddVideoStream(RawVideo(16, 16, 400000)).ok());
  ASSERT_TRUE(w.Start().ok());
  AviStatus st;
  int i = 0;
  for (; i < 40 && st.ok(); ++i) st = w.Write(0, Payload(0, uint64_t(i), 10));
  EXPECT_EQ(i, 33);
  EXPECT_EQ(st.code(), AviError::kLimit);
  EXPECT_NE(st.message().find("super index"), std::string::npos) << st.message();
  EXPECT_EQ(w.Finish().code(), AviError::kLimit);
}

// --- failing writes -------------------------------------------------------------------------

TEST(AviWriter, FullDiskIsReportedAndEveryLaterCallRepeatsIt) {
  FileSink sink("/dev/full");
  ASSERT_TRUE(sink.ok());
  AviWriter w(sink);
  ASSERT_TRUE(w.AddVideoStream(RawVideo(16, 16, 400000)).ok());
  AviStatus st = w.Start();
  EXPECT_EQ(st.code(), AviError::kWriteFailed);
  EXPECT_EQ(st.sysError(), ENOSPC);
  EXPECT_EQ(w.Write(0, Payload(0, 0, 10)).code(), AviError::kWriteFailed);
  EXPECT_EQ(w.Finish().code(), AviError::kWriteFailed);
}

TEST(AviWriter, DiskFillingMidwayFailsTheWriteThatHitIt) {
  // A file size limit is a real fault of the host: writes past it fail with EFBIG.
  TempDir dir;
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {256 * 1024, old.rlim_max};
  AviStatus failure;
  {
    FileSink sink(dir / "x.avi");
    AviWriterOptions o;
    o.writeBuffer = 16 * 1024;
    AviWriter w(sink, o);
    ASSERT_TRUE(w.AddVideoStream(RawVideo(16, 16, 400000)).ok());
    ASSERT_TRUE(w.Start().ok());
    setrlimit(RLIMIT_FSIZE, &small);
    for (int i = 0; i < 1000 && failure.ok(); ++i) failure = w.Write(0, Payload(0, uint64_t(i), 768));
    if (failure.ok()) failure = w.Finish();
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(w.Finish().code(), AviError::kWriteFailed);
  }
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(failure.code(), AviError::kWriteFailed);
  EXPECT_EQ(failure.sysError(), EFBIG);
  EXPECT_NE(failure.message().find("offset"), std::string::npos) << failure.message();
}

TEST(AviWriter, IdxRecordsOfAVeryLongFirstRiffSpillToATemporaryFile) {
  // 100000 chunks: 1.6 MB of idx1 records, held in memory 64 KiB at a time.
  TempDir dir;
  std::string path = dir / "many.avi";
  FileSink sink(path);
  AviWriterOptions o;
  o.tempDir = dir.path();
  AviWriter w(sink, o);
  ASSERT_TRUE(w.AddVideoStream(RawVideo(16, 16, 100000)).ok());
  ASSERT_TRUE(w.Start().ok());
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(w.Write(0, Payload(0, uint64_t(i), 3 + i % 5), i % 25 == 0).ok());
  ASSERT_TRUE(w.Finish().ok());
  EXPECT_LT(w.peakHeldBytes(), size_t(1 << 20) + 200 * 1024);
  AviInfo info = WalkAvi(path, {false});
  EXPECT_TRUE(info.ok()) << info.Report().substr(0, 2000);
  EXPECT_EQ(info.idx1Entries, 100000u);
  // The temporary file is gone with the writer (it never had a name).
  size_t left = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) left += e.path().filename() != "many.avi";
  EXPECT_EQ(left, 0u);
}

}  // namespace
