// What the AVI tests share: the stream formats they write (raw and Vok video, PCM and IMA
// ADPCM audio), deterministic packet contents, and a sink that writes a real file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "avi_writer.h"

namespace avitest {

// A BITMAPINFOHEADER (40 bytes).
std::vector<uint8_t> BitmapInfo(int32_t width, int32_t height, uint32_t compression, uint16_t bitCount);
// Uncompressed 24-bit frames (width x height x 3 bytes each), which every reader knows.
plat::avi::VideoFormat RawVideo(int32_t width, int32_t height, int64_t avgTimePerFrame);
// The camcorder's Vok frames (FOURCC VOK1), which no reader decodes.
plat::avi::VideoFormat VokVideo(int32_t width, int32_t height, int64_t avgTimePerFrame);
plat::avi::AudioFormat Pcm(uint32_t samplesPerSec, uint16_t channels, uint16_t bitsPerSample);
// IMA ADPCM, 512-byte blocks per channel pair as the common encoders make them.
plat::avi::AudioFormat ImaAdpcm(uint32_t samplesPerSec, uint16_t channels);

// `size` bytes that differ from one stream and packet to the next.
std::vector<uint8_t> Payload(int stream, uint64_t index, size_t size);

// Writes a host file with pwrite; a failed write reports errno.
class FileSink : public plat::avi::AviSink {
 public:
  explicit FileSink(const std::string& path);
  ~FileSink() override;
  bool ok() const { return m_fd >= 0; }
  plat::avi::AviStatus WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override;
  uint64_t writes() const { return m_writes; }

 private:
  int m_fd = -1;
  uint64_t m_writes = 0;
};

}  // namespace avitest
