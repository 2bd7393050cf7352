#include "avi_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "riff_writer.h"

namespace avitest {

using plat::avi::AudioFormat;
using plat::avi::AviError;
using plat::avi::AviStatus;
using plat::avi::VideoFormat;
using plat::riff::StoreU16;
using plat::riff::StoreU32;

std::vector<uint8_t> BitmapInfo(int32_t width, int32_t height, uint32_t compression, uint16_t bitCount) {
  std::vector<uint8_t> b(40, 0);
  StoreU32(&b[0], 40);
  StoreU32(&b[4], uint32_t(width));
  StoreU32(&b[8], uint32_t(height));
  StoreU16(&b[12], 1);
  StoreU16(&b[14], bitCount);
  StoreU32(&b[16], compression);
  StoreU32(&b[20], compression == 0 ? uint32_t(width * std::abs(height) * bitCount / 8) : 0);
  return b;
}

VideoFormat RawVideo(int32_t width, int32_t height, int64_t avgTimePerFrame) {
  return {BitmapInfo(width, height, 0, 24), avgTimePerFrame, {}};
}

VideoFormat VokVideo(int32_t width, int32_t height, int64_t avgTimePerFrame) {
  return {BitmapInfo(width, height, plat::riff::FourCC("VOK1"), 0), avgTimePerFrame, {0, 0, width, height}};
}

AudioFormat Pcm(uint32_t samplesPerSec, uint16_t channels, uint16_t bitsPerSample) {
  std::vector<uint8_t> w(18, 0);
  uint16_t blockAlign = uint16_t(channels * bitsPerSample / 8);
  StoreU16(&w[0], 1);
  StoreU16(&w[2], channels);
  StoreU32(&w[4], samplesPerSec);
  StoreU32(&w[8], samplesPerSec * blockAlign);
  StoreU16(&w[12], blockAlign);
  StoreU16(&w[14], bitsPerSample);
  return {w};
}

AudioFormat ImaAdpcm(uint32_t samplesPerSec, uint16_t channels) {
  std::vector<uint8_t> w(20, 0);
  uint16_t blockAlign = uint16_t(512 * channels);
  uint16_t samplesPerBlock = uint16_t((blockAlign - 4 * channels) * 8 / (4 * channels) + 1);  // 1017 for 512 bytes
  StoreU16(&w[0], 0x11);
  StoreU16(&w[2], channels);
  StoreU32(&w[4], samplesPerSec);
  StoreU32(&w[8], uint32_t(uint64_t(samplesPerSec) * blockAlign / samplesPerBlock));
  StoreU16(&w[12], blockAlign);
  StoreU16(&w[14], 4);
  StoreU16(&w[16], 2);
  StoreU16(&w[18], samplesPerBlock);
  return {w};
}

std::vector<uint8_t> Payload(int stream, uint64_t index, size_t size) {
  std::vector<uint8_t> p(size);
  uint64_t x = (uint64_t(stream) << 40) ^ (index * 0x9E3779B97F4A7C15ull) ^ 0x1234567;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    p[i] = uint8_t(x);
  }
  return p;
}

FileSink::FileSink(const std::string& path) {
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

FileSink::~FileSink() {
  if (m_fd >= 0) ::close(m_fd);
}

AviStatus FileSink::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
  ++m_writes;
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : ENOSPC;
      return AviStatus::Error(AviError::kWriteFailed,
                              "write at offset " + std::to_string(offset + done) + ": " + std::strerror(e), e);
    }
    done += size_t(n);
  }
  return {};
}

}  // namespace avitest
