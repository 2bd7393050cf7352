// The movie's layout as the system's programs share it: the trailer's fields, the audio kinds,
// the frame duration and the frames counted from the chunk headers of real files (the reader's
// own walk is checked against the same count in filter/tests/zmv_reader_test.cpp).
#include "zmv_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "testsupport.h"
#include "zmvgen.h"

namespace {

using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

TEST(ZmvLayout, ReadsEveryTrailerFieldAtItsOffset) {
  zmvgen::Trailer t;
  t.audioOffset = 0x01020304;
  t.audioLength = -7;
  t.videoOffset = 1234;
  t.videoLength = 5678;
  t.timeNumerator = 1000;
  t.timeDivisor = 15;
  t.width = 200;
  t.height = 99;
  const std::string bytes = zmvgen::TrailerBytes(t);
  ASSERT_EQ(bytes.size(), sizeof(ZmvTrailer));
  ZmvTrailer read;
  std::memcpy(&read, bytes.data(), sizeof read);
  EXPECT_EQ(read.AudioOffset, 0x01020304);
  EXPECT_EQ(read.AudioLength, -7);
  EXPECT_EQ(read.VideoOffset, 1234);
  EXPECT_EQ(read.VideoLength, 5678);
  EXPECT_EQ(read.TimeNumerator, 1000);
  EXPECT_EQ(read.TimeDivisor, 15);
  EXPECT_EQ(read.Width, 200);
  EXPECT_EQ(read.Height, 99);
}

TEST(ZmvLayout, AudioKindAndFrameDurationFollowTheTrailer) {
  struct Case {
    LONG audioOffset, audioLength;
    ZmvAudioKind kind;
  } kinds[] = {
      {0, 0, ZMV_AUDIO_NONE},       {100, 1, ZMV_AUDIO_EMBEDDED}, {-1, 5, ZMV_AUDIO_EMBEDDED},
      {-1, -1, ZMV_AUDIO_EXTERNAL}, {0, -1, ZMV_AUDIO_NONE},      {-1, 0, ZMV_AUDIO_NONE},
  };
  for (const Case& c : kinds) {
    ZmvTrailer t{};
    t.AudioOffset = c.audioOffset;
    t.AudioLength = c.audioLength;
    EXPECT_EQ(ZmvAudioKindOf(t), c.kind) << c.audioOffset << "/" << c.audioLength;
  }
  struct Duration {
    LONG numerator, divisor;
    bool valid;
    LONG ms;
  } durations[] = {{1000, 15, true, 66},
                   {-1000, 15, true, -66},
                   {7, 0, false, 0},
                   {INT_MIN, -1, false, 0},
                   {INT_MIN, 1, true, INT_MIN}};
  for (const Duration& d : durations) {
    ZmvTrailer t{};
    t.TimeNumerator = d.numerator;
    t.TimeDivisor = d.divisor;
    LONG ms = 0;
    EXPECT_EQ(ZmvFrameMilliseconds(t, &ms), d.valid) << d.numerator << "/" << d.divisor;
    if (d.valid) {
      EXPECT_EQ(ms, d.ms) << d.numerator << "/" << d.divisor;
    }
  }
}

TEST(ZmvLayout, CountsTheFramesOfARealMovie) {
  TempPrefix prefix;
  TempDir dir;
  struct Case {
    const char* name;
    zmvgen::MovieSpec spec;
    int64_t frames;
  };
  zmvgen::MovieSpec plain;
  plain.chunks = zmvgen::Frames(120, 300);
  zmvgen::MovieSpec embedded = plain;
  embedded.audio = zmvgen::Audio::Embedded;
  embedded.audioBytes = zmvgen::MakeToneWav({}, 500);
  embedded.audioFirst = true;
  zmvgen::MovieSpec cut = plain;
  cut.chunks.push_back({"VOKF", "", 1 << 30});  // claims more than the file holds
  Case cases[] = {{"plain", plain, 120}, {"embedded sound first", embedded, 120}, {"a lying last chunk", cut, 120}};
  for (const Case& c : cases) {
    WriteFile(dir / "m.zmv", zmvgen::Build(c.spec).bytes);
    ZmvMovieFacts facts;
    ASSERT_TRUE(ReadZmvMovieFacts(dir / "m.zmv", &facts)) << c.name;
    EXPECT_EQ(facts.frames, c.frames) << c.name;
  }
  ZmvMovieFacts facts;
  WriteFile(dir / "short.zmv", std::string(43, 'x'));
  EXPECT_FALSE(ReadZmvMovieFacts(dir / "short.zmv", &facts));
  EXPECT_FALSE(ReadZmvMovieFacts(dir / "missing.zmv", &facts));
}

}  // namespace
