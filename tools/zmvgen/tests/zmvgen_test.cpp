// The movie writer is the ground truth of the reader's tests, so its layout is checked here
// byte by byte, and its WAV files are read back by ffprobe as an outside reader.
#include "zmvgen.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testsupport.h"

namespace {

using testing_support::TempDir;

int32_t I32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + i));
  return static_cast<int32_t>(v);
}

TEST(ZmvGen, TrailerFieldsSitAtTheirOffsets) {
  zmvgen::Trailer t;
  t.unknown0 = 0x11111111;
  t.audioOffset = -1;
  t.audioLength = 0x22222222;
  t.unknown12 = 0x33333333;
  t.unknown16 = 0x44444444;
  t.videoOffset = 0x55555555;
  t.videoLength = -8;
  t.timeNumerator = 1000;
  t.unknown32 = 0x66666666;
  t.timeDivisor = 15;
  t.width = 255;
  t.height = 7;
  t.unknown42 = 0x7788;
  const std::string b = zmvgen::TrailerBytes(t);
  ASSERT_EQ(b.size(), 44u);
  const struct {
    size_t offset;
    int32_t value;
  } fields[] = {{0, 0x11111111},  {4, -1},  {8, 0x22222222}, {12, 0x33333333}, {16, 0x44444444},
                {20, 0x55555555}, {24, -8}, {28, 1000},      {32, 0x66666666}, {36, 15}};
  for (const auto& f : fields) EXPECT_EQ(I32At(b, f.offset), f.value) << "offset " << f.offset;
  EXPECT_EQ(static_cast<uint8_t>(b[40]), 255);
  EXPECT_EQ(static_cast<uint8_t>(b[41]), 7);
  EXPECT_EQ(static_cast<uint8_t>(b[42]), 0x88);
  EXPECT_EQ(static_cast<uint8_t>(b[43]), 0x77);
}

TEST(ZmvGen, LaysOutRegionsInEitherOrder) {
  for (bool audioFirst : {false, true}) {
    zmvgen::MovieSpec spec;
    spec.chunks = zmvgen::Frames(3, 10);
    spec.audio = zmvgen::Audio::Embedded;
    spec.audioBytes = "AUDIOBYTES";
    spec.audioFirst = audioFirst;
    spec.leading = "LEAD";
    spec.between = "JUNK!";
    spec.beforeTrailer = "TAIL";
    const zmvgen::BuiltMovie m = zmvgen::Build(spec);
    const zmvgen::Trailer& t = m.trailer;
    EXPECT_EQ(m.bytes.size(), 4 + 3 * 18 + 5 + 10 + 4 + 44u);
    EXPECT_EQ(m.bytes.substr(m.bytes.size() - 44), zmvgen::TrailerBytes(t));
    EXPECT_EQ(m.bytes.substr(t.audioOffset, t.audioLength), "AUDIOBYTES");
    EXPECT_EQ(t.videoLength, 3 * 18);
    EXPECT_EQ(t.videoOffset, audioFirst ? 4 + 10 + 5 : 4);
    ASSERT_EQ(m.chunkOffsets.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(m.chunkOffsets[k], t.videoOffset + static_cast<int64_t>(18 * k));
      EXPECT_EQ(I32At(m.bytes, m.chunkOffsets[k] + 4), 10);
      EXPECT_EQ(m.bytes.substr(m.chunkOffsets[k] + 8, 10), zmvgen::FramePayload(static_cast<uint32_t>(k), 10));
    }
  }
}

TEST(ZmvGen, AudioKindsAndOverrides) {
  zmvgen::MovieSpec spec;
  spec.audio = zmvgen::Audio::External;
  EXPECT_EQ(zmvgen::Build(spec).trailer.audioOffset, -1);
  EXPECT_EQ(zmvgen::Build(spec).trailer.audioLength, -1);
  spec.audio = zmvgen::Audio::None;
  spec.videoLength = -5;
  spec.audioOffset = 77;
  const zmvgen::Trailer t = zmvgen::Build(spec).trailer;
  EXPECT_EQ(t.audioOffset, 77);
  EXPECT_EQ(t.audioLength, 0);
  EXPECT_EQ(t.videoLength, -5);
}

TEST(ZmvGen, ChunkMayClaimAnyLength) {
  const std::string b = zmvgen::ChunkBytes({"AB", "xyz", -3});
  ASSERT_EQ(b.size(), 11u);
  EXPECT_EQ(std::memcmp(b.data(), "AB\0\0", 4), 0);
  EXPECT_EQ(I32At(b, 4), -3);
  EXPECT_EQ(b.substr(8), "xyz");
}

TEST(ZmvGen, CompanionPathDropsLastThreeCharacters) {
  EXPECT_EQ(zmvgen::CompanionPath("/a/party.zmv"), "/a/party.zau");
  EXPECT_EQ(zmvgen::CompanionPath("movie"), "mozau");
  EXPECT_EQ(zmvgen::CompanionPath("ab"), "zau");
}

// ffprobe reads back what MakeToneWav writes: codec, rate, channels and duration.
TEST(ZmvGen, ToneWavIsReadByFfprobe) {
  TempDir dir;
  const struct {
    zmvgen::WavFormat fmt;
    uint32_t ms;
    const char* codec;
  } cases[] = {{{8000, 1, 16}, 1000, "pcm_s16le"}, {{11025, 2, 8}, 500, "pcm_u8"}, {{22050, 1, 8}, 1, "pcm_u8"}};
  for (const auto& c : cases) {
    const std::string path = dir / "tone.wav";
    ASSERT_TRUE(zmvgen::WriteFile(path, zmvgen::MakeToneWav(c.fmt, c.ms)));
    const auto r =
        testing_support::Run({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,sample_rate,channels,duration", "-of", "default=nw=1", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(std::string("codec_name=") + c.codec), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sample_rate=" + std::to_string(c.fmt.sampleRate)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("channels=" + std::to_string(c.fmt.channels)), std::string::npos) << r.out;
    const size_t at = r.out.find("duration=");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NEAR(std::stod(r.out.substr(at + 9)), c.ms / 1000.0, 0.001) << r.out;
  }
}

TEST(ZmvGen, ProgramWritesMovieAndCompanion) {
  TempDir dir;
  const std::string tool = testing_support::BinDir() + "/zmvgen";
  const std::string movie = dir / "m.zmv";
  auto r = testing_support::Run({tool, "--frames", "4", "--size", "32x24", "--time", "-100/3", "--payload", "50",
                                 "--audio", "external", "--companion", movie});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = testing_support::ReadFile(movie);
  ASSERT_EQ(bytes.size(), 4 * 58 + 44u);
  const std::string t = bytes.substr(bytes.size() - 44);
  EXPECT_EQ(I32At(t, 4), -1);
  EXPECT_EQ(I32At(t, 8), -1);
  EXPECT_EQ(I32At(t, 20), 0);
  EXPECT_EQ(I32At(t, 24), 4 * 58);
  EXPECT_EQ(I32At(t, 28), -100);
  EXPECT_EQ(I32At(t, 36), 3);
  EXPECT_EQ(static_cast<uint8_t>(t[40]), 32);
  EXPECT_EQ(static_cast<uint8_t>(t[41]), 24);
  EXPECT_EQ(testing_support::ReadFile(dir / "m.zau").substr(0, 4), "RIFF");

  r = testing_support::Run({tool, "--frames", "2", "--frame-ms", "100", "--audio", "tone", "--audio-first", movie});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string tone = testing_support::ReadFile(movie);
  const std::string tt = tone.substr(tone.size() - 44);
  EXPECT_EQ(I32At(tt, 4), 0);
  EXPECT_EQ(tone.substr(0, 4), "RIFF");
  EXPECT_EQ(I32At(tt, 20), I32At(tt, 8));  // video right after the audio region

  for (const std::vector<std::string>& bad : {std::vector<std::string>{tool, "--size", "256x2", movie},
                                              {tool, "--frames", "x", movie},
                                              {tool, "--bogus"},
                                              {tool},
                                              {tool, "--audio", "wav:" + dir / "missing.wav", movie}}) {
    r = testing_support::Run(bad);
    EXPECT_EQ(r.status, 2) << bad.back();
    EXPECT_NE(r.err.find("zmvgen: "), std::string::npos);
  }
}

}  // namespace
