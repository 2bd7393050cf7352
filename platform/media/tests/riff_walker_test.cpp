// The RIFF walker is the strict check of every AVI test, so it is tested too: a good file
// passes, and each kind of damage is found and named.
#include "riff_walker.h"

#include <gtest/gtest.h>

#include <functional>

#include "avi_test_support.h"
#include "avi_writer.h"
#include "riff_writer.h"
#include "testsupport.h"

namespace {

using namespace plat::avi;
using namespace avitest;
using plat::riff::LoadU32;
using plat::riff::StoreU32;
using plat::riffwalk::WalkAvi;
using testing_support::TempDir;

// A small movie: 20 video frames with odd sizes, PCM audio, idx1 and ix## chunks.
std::string GoodMovie(const std::string& path) {
  FileSink sink(path);
  AviWriterOptions o;
  o.stdIndexEntries = 8;
  AviWriter w(sink, o);
  EXPECT_TRUE(w.AddVideoStream(RawVideo(16, 16, 400000)).ok());
  EXPECT_TRUE(w.AddAudioStream(Pcm(22050, 1, 16)).ok());
  EXPECT_TRUE(w.Start().ok());
  for (int i = 0; i < 20; ++i) {
    // Sizes run 101, 103 and so on up to 139, all odd, so each video chunk needs a pad byte;
    // frames 0, 5, 10 and 15 are key frames.
    EXPECT_TRUE(w.Write(0, Payload(0, uint64_t(i), 101 + i * 2), i % 5 == 0).ok());
    // 1764 bytes at 22050 samples of 2 bytes a second last 40 ms, which matches the 400000 units
    // of 100 ns given for the video stream.
    EXPECT_TRUE(w.Write(1, Payload(1, uint64_t(i), 1764)).ok());
  }
  EXPECT_TRUE(w.Finish().ok());
  // The sink is still open here, so Finish must already have put the whole file on disk.
  return testing_support::ReadFile(path);
}

size_t Find(const std::string& bytes, const std::string& what, size_t from = 0) {
  // The result is the position of the FOURCC itself: the size field is at +4 and the chunk body at
  // +8.
  size_t at = bytes.find(what, from);
  EXPECT_NE(at, std::string::npos) << what;
  return at;
}

// A data chunk in the movi (the same FOURCC also names the stream in its indexes).
size_t FindChunk(const std::string& bytes, const std::string& what) { return Find(bytes, what, Find(bytes, "movi")); }

// Overwrites four bytes in place, so the file keeps its length and other offsets stay valid.
void Put32(std::string& bytes, size_t at, uint32_t v) { StoreU32(reinterpret_cast<uint8_t*>(&bytes[at]), v); }
uint32_t Get32(const std::string& bytes, size_t at) { return LoadU32(reinterpret_cast<const uint8_t*>(&bytes[at])); }

TEST(RiffWalker, GoodFilePassesAndGivesThePacketsBack) {
  TempDir dir;
  GoodMovie(dir / "a.avi");
  auto info = WalkAvi(dir / "a.avi");
  EXPECT_TRUE(info.ok()) << info.Report();
  ASSERT_EQ(info.streams.size(), 2u);
  ASSERT_EQ(info.streams[0].packets.size(), 20u);
  EXPECT_EQ(info.streams[0].packets[3].bytes, Payload(0, 3, 107));
  EXPECT_TRUE(info.streams[0].packets[5].key);
  EXPECT_FALSE(info.streams[0].packets[6].key);
  EXPECT_EQ(info.streams[1].totalBytes, 20u * 1764);
  EXPECT_TRUE(info.hasIdx1);
}

TEST(RiffWalker, FindsEveryKindOfDamage) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* says;
  };
  // Offsets are counted from the FOURCC: 8 skips the chunk header, and the rest is the field's
  // place in the body. So avih + 8 + 16 is dwTotalFrames and strh + 8 + 32 is dwLength; the second
  // strh, found by searching past the first, is the audio stream's. Entries of idx1 are 16 bytes
  // long (id, flags, offset, size). An ix## body has 24 bytes before its entries of 8 (offset,
  // size). The pad byte of the first video chunk lies at 8 + 101, right after its 101 data bytes.
  const Case cases[] = {
      {"RIFF size past the end", [](std::string& b) { Put32(b, 4, Get32(b, 4) + 2); }, "RIFF claims"},
      {"trailing garbage", [](std::string& b) { b += "JUNKJUNK"; }, "stray bytes"},
      {"avih frame count", [](std::string& b) { Put32(b, Find(b, "avih") + 8 + 16, 19); }, "dwTotalFrames"},
      {"avih stream count", [](std::string& b) { Put32(b, Find(b, "avih") + 8 + 24, 3); }, "streams"},
      {"avih suggested buffer", [](std::string& b) { Put32(b, Find(b, "avih") + 8 + 28, 100); },
       "dwSuggestedBufferSize"},
      {"avih has-index flag", [](std::string& b) { Put32(b, Find(b, "avih") + 8 + 12, 0x100); }, "AVIF_HASINDEX"},
      {"avih bytes a second", [](std::string& b) { Put32(b, Find(b, "avih") + 8 + 4, 10); }, "dwMaxBytesPerSec"},
      {"video length", [](std::string& b) { Put32(b, Find(b, "strh") + 8 + 32, 21); }, "dwLength"},
      {"audio length", [](std::string& b) { Put32(b, Find(b, "strh", Find(b, "strh") + 4) + 8 + 32, 1); }, "dwLength"},
      {"audio sample size", [](std::string& b) { Put32(b, Find(b, "strh", Find(b, "strh") + 4) + 8 + 44, 1); },
       "dwSampleSize"},
      {"dmlh frame count", [](std::string& b) { Put32(b, Find(b, "dmlh") + 8, 7); }, "dmlh"},
      {"idx1 offset", [](std::string& b) { Put32(b, Find(b, "idx1") + 8 + 16 * 3 + 8, 4); }, "idx1 entry 3"},
      {"idx1 size", [](std::string& b) { Put32(b, Find(b, "idx1") + 8 + 16 * 4 + 12, 1); }, "idx1 entry 4"},
      {"idx1 audio flag", [](std::string& b) { Put32(b, Find(b, "idx1") + 8 + 4, 0); },
       "AVIIF_KEYFRAME"},  // audio leads
      {"idx1 video key flag", [](std::string& b) { Put32(b, Find(b, "idx1") + 8 + 16 + 4, 0); },
       "key frame flag differs"},
      {"idx1 missing an entry",
       [](std::string& b) {
         // Cuts the last entry off the end of the file, which works because idx1 is the last
         // chunk. The idx1 and RIFF sizes shrink by 16 too, so the sizes still agree and the
         // missing entry is the one thing wrong.
         size_t at = Find(b, "idx1");
         Put32(b, at + 4, Get32(b, at + 4) - 16);
         Put32(b, 4, Get32(b, 4) - 16);
         b.erase(b.size() - 16);
       },
       "entries"},
      {"ix00 offset", [](std::string& b) { Put32(b, Find(b, "ix00") + 8 + 24 + 8 * 2, 5); }, "points at"},
      {"ix00 size", [](std::string& b) { Put32(b, Find(b, "ix00") + 8 + 24 + 8 * 2 + 4, 3); }, "size"},
      {"ix01 delta audio",
       [](std::string& b) {
         // The size field of the first entry: 8 + 24 + 4. Its top bit marks a delta frame, and the
         // OR leaves the size in the low 31 bits intact.
         size_t at = Find(b, "ix01") + 8 + 24 + 4;
         Put32(b, at, Get32(b, at) | 0x80000000u);
       },
       "delta frame"},
      {"indx entry count",
       [](std::string& b) {
         size_t at = Find(b, "indx") + 8 + 4;
         Put32(b, at, Get32(b, at) - 1);
       },
       "standard indexes list"},
      {"indx entry offset", [](std::string& b) { Put32(b, Find(b, "indx") + 8 + 24, 12); }, "no ix## chunk"},
      {"pad byte", [](std::string& b) { b[FindChunk(b, "00dc") + 8 + 101] = 'x'; }, "pad byte"},
      {"chunk past its LIST", [](std::string& b) { Put32(b, FindChunk(b, "01wb") + 4, 0x7FFFFFF0); }, "runs past"},
      {"audio chunk in a video stream's name", [](std::string& b) { b[FindChunk(b, "01wb") + 1] = '0'; },
       "does not match"},
      {"wrong handler", [](std::string& b) { Put32(b, Find(b, "strh") + 8 + 4, 0x31564944); }, "fccHandler"},
  };
  TempDir dir;
  std::string good = GoodMovie(dir / "good.avi");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    std::string path = dir / "bad.avi";
    testing_support::WriteFile(path, bytes);
    auto info = WalkAvi(path);
    EXPECT_FALSE(info.ok());
    // Failing is not enough: the report must name this damage, or a case could pass on some
    // unrelated complaint.
    EXPECT_NE(info.Report().find(c.says), std::string::npos) << info.Report();
  }
}

TEST(RiffWalker, ShortAndMissingFilesAreErrorsNotCrashes) {
  TempDir dir;
  // The literals with zero bytes give their length of 12, since a plain C string would end at the
  // first zero. In the run of 0xFF bytes, any size field would read as its largest value.
  for (std::string bytes : {std::string(), std::string("RIFF"), std::string("RIFF\x04\0\0\0AVI ", 12),
                            std::string("RIFX\x04\0\0\0AVI ", 12), std::string(5000, '\xff')}) {
    testing_support::WriteFile(dir / "s.avi", bytes);
    EXPECT_FALSE(WalkAvi(dir / "s.avi").ok()) << bytes.size();
  }
  EXPECT_FALSE(WalkAvi(dir / "missing.avi").ok());
}

}  // namespace
