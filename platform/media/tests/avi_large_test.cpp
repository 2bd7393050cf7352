// A movie past 1 GiB: the writer starts a RIFF 'AVIX' before the first RIFF passes 1 GiB,
// indexes every chunk of both, holds a small, fixed amount of memory however long the movie
// is, and both outside readers read the whole file. Slow (it writes 1.2 GB, and the readers
// read it); skipped with a message when the disk has less than 3 GiB free.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>

#include "avi_test_support.h"
#include "avi_writer.h"
#include "outside_readers.h"
#include "riff_walker.h"
#include "testsupport.h"

namespace {

using namespace plat::avi;
using namespace avitest;
using plat::riffwalk::HashBytes;

uint64_t FreeBytes(const std::string& dir) {
  struct statvfs st;
  return statvfs(dir.c_str(), &st) == 0 ? uint64_t(st.f_bavail) * st.f_frsize : 0;
}

uint64_t HashFile(const std::string& path, uint64_t* size) {
  uint64_t h = 0xcbf29ce484222325ull;
  *size = 0;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return h;
  std::vector<uint8_t> buf(1 << 20);
  for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) {
    h = HashBytes(buf.data(), n, h);
    *size += n;
  }
  std::fclose(f);
  return h;
}

TEST(AviWriterLarge, MoviePastOneGibibyteStaysValidAndBothReadersReadItWhole) {
  testing_support::TempDir dir;
  uint64_t free = FreeBytes(dir.path());
  if (free < (3ull << 30))
    GTEST_SKIP() << "only " << (free >> 20) << " MiB free in " << dir.path() << "; the 1 GiB movie needs 3 GiB";

  const std::string path = dir / "large.avi";
  const int kFrames = 69000;  // 16 KB frames and 0.04 s of audio each: about 1.23 GB
  std::vector<uint64_t> frameHashes;
  uint64_t audioHash = 0xcbf29ce484222325ull, audioBytes = 0;
  size_t peakHeld = 0;
  long rssAfterWriting = 0;
  {
    FileSink sink(path);
    ASSERT_TRUE(sink.ok());
    AviWriter w(sink);
    int v = -1, a = -1;
    ASSERT_TRUE(w.AddVideoStream(RawVideo(96, 56, 400000), &v).ok());
    ASSERT_TRUE(w.AddAudioStream(Pcm(22050, 1, 16), &a).ok());
    ASSERT_TRUE(w.Start().ok());
    for (int i = 0; i < kFrames; ++i) {
      auto frame = Payload(0, uint64_t(i), 16128 - size_t(i % 7));  // odd sizes among them
      frameHashes.push_back(HashBytes(frame.data(), frame.size()));
      ASSERT_TRUE(w.Write(v, frame, i % 25 == 0).ok());
      auto audio = Payload(1, uint64_t(i), 1764);
      audioHash = HashBytes(audio.data(), audio.size(), audioHash);
      audioBytes += audio.size();
      ASSERT_TRUE(w.Write(a, audio).ok());
    }
    AviStatus st = w.Finish();
    ASSERT_TRUE(st.ok()) << st.message();
    peakHeld = w.peakHeldBytes();
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    rssAfterWriting = ru.ru_maxrss;  // KiB
  }
  // A write buffer, the audio waiting for its chunk, an ix## chunk's entries, one idx1 block.
  EXPECT_LT(peakHeld, size_t(3) << 20);
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer keeps freed memory in quarantine, a few hundred MB
  EXPECT_LT(rssAfterWriting, 200L * 1024) << "KiB of peak memory while writing 1.2 GB";
#else
  (void)rssAfterWriting;
#endif
  EXPECT_GT(std::filesystem::file_size(path), 1ull << 30);

  plat::riffwalk::WalkOptions opts;
  opts.keepBytes = false;
  auto info = plat::riffwalk::WalkAvi(path, opts);
  ASSERT_TRUE(info.ok()) << info.Report().substr(0, 4000);
  ASSERT_GE(info.riffs.size(), 2u);
  EXPECT_EQ(info.riffs[1].type, 0x58495641u);  // 'AVIX'
  for (auto& r : info.riffs) EXPECT_LE(r.size + 8, 1ull << 30);
  ASSERT_EQ(info.streams.size(), 2u);
  const auto& video = info.streams[0];
  ASSERT_EQ(video.packets.size(), size_t(kFrames));
  for (size_t i = 0; i < video.packets.size(); ++i) ASSERT_EQ(video.packets[i].hash, frameHashes[i]) << "frame " << i;
  EXPECT_EQ(info.streams[1].totalBytes, audioBytes);
  EXPECT_EQ(info.streams[1].hash, audioHash);
  EXPECT_EQ(info.dmlhTotalFrames, uint32_t(kFrames));
  EXPECT_LT(info.totalFrames, uint32_t(kFrames));
  EXPECT_LE(info.maxAudioLead, 0.5 + 1e-9);

  auto probe = plat::riffwalk::Ffprobe(path);
  ASSERT_TRUE(probe.available) << "ffprobe is missing (scripts/deps.sh installs it)";
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.errors, "");
  size_t frames = 0;
  uint64_t bytes[2] = {0, 0};
  for (auto& p : probe.packets) {
    ASSERT_TRUE(p.stream == 0 || p.stream == 1);
    bytes[p.stream] += p.size;
    if (p.stream == 0) {
      ASSERT_LT(frames, video.packets.size());
      EXPECT_EQ(p.pos, int64_t(video.packets[frames].offset + 8)) << "frame " << frames;
      ++frames;
    }
  }
  EXPECT_EQ(frames, size_t(kFrames));
  EXPECT_EQ(bytes[0], video.totalBytes);
  EXPECT_EQ(bytes[1], audioBytes);

  auto gst = plat::riffwalk::GstDemux(path, 1, 1, dir.path(), false);
  ASSERT_TRUE(gst.available) << "gst-launch-1.0 is missing (scripts/deps.sh installs it)";
  EXPECT_FALSE(gst.Failed()) << gst.output.substr(0, 4000);
  ASSERT_EQ(gst.streams.size(), 2u);
  EXPECT_EQ(gst.streams[0].bytes, video.totalBytes);
  uint64_t size = 0;
  EXPECT_EQ(HashFile(gst.streams[1].files[0], &size), audioHash);
  EXPECT_EQ(size, audioBytes);
}

}  // namespace
