// See zmv_layout.h.
#include "zmv_layout.h"

#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kernel/kernel.h"

static_assert(std::endian::native == std::endian::little, "the trailer is read as stored, little-endian");

namespace {

// A movie file read through the C runtime, closed when it goes.
class MovieFile {
 public:
  explicit MovieFile(const std::string& path) : m_file(dos_fopen(path.c_str(), "rb")) {}
  ~MovieFile() {
    if (m_file) std::fclose(m_file);
  }
  MovieFile(const MovieFile&) = delete;
  MovieFile& operator=(const MovieFile&) = delete;
  explicit operator bool() const { return m_file != nullptr; }
  // -1 when the runtime cannot tell (a movie past 2 GiB on a 32-bit build).
  int64_t Size() {
    if (std::fseek(m_file, 0, SEEK_END) != 0) return -1;
    return std::ftell(m_file);
  }
  bool ReadAt(int64_t position, void* out, size_t length) {
    return position >= 0 && position <= LONG_MAX && std::fseek(m_file, static_cast<long>(position), SEEK_SET) == 0 &&
           std::fread(out, 1, length, m_file) == length;
  }

 private:
  FILE* m_file;
};

}  // namespace

ZmvAudioKind ZmvAudioKindOf(const ZmvTrailer& trailer) {
  if (trailer.AudioLength > 0) return ZMV_AUDIO_EMBEDDED;
  if (trailer.AudioLength == -1 && trailer.AudioOffset == -1) return ZMV_AUDIO_EXTERNAL;
  return ZMV_AUDIO_NONE;
}

bool ZmvFrameMilliseconds(const ZmvTrailer& trailer, LONG* milliseconds) {
  if (trailer.TimeDivisor == 0 || (trailer.TimeNumerator == INT_MIN && trailer.TimeDivisor == -1)) return false;
  *milliseconds = trailer.TimeNumerator / trailer.TimeDivisor;
  return true;
}

bool ZmvChunkStartsAt(const ZmvTrailer& trailer, int64_t fileSize, int64_t position) {
  const int64_t last = static_cast<int64_t>(trailer.VideoOffset) + trailer.VideoLength - kZmvChunkHeaderSize;
  return position < last && position >= 0 && position <= fileSize - kZmvChunkHeaderSize;
}

bool ZmvChunkFits(int64_t fileSize, int64_t position, LONG length) {
  return length >= 0 && length <= fileSize - (position + kZmvChunkHeaderSize);
}

bool ReadZmvMovieFacts(const std::string& path, ZmvMovieFacts* facts) {
  *facts = ZmvMovieFacts{};
  MovieFile in(path);
  if (!in) return false;
  const int64_t size = in.Size();
  if (size < static_cast<int64_t>(sizeof(ZmvTrailer)) ||
      !in.ReadAt(size - static_cast<int64_t>(sizeof(ZmvTrailer)), &facts->trailer, sizeof(ZmvTrailer)))
    return false;
  for (int64_t position = facts->trailer.VideoOffset; ZmvChunkStartsAt(facts->trailer, size, position);) {
    BYTE header[kZmvChunkHeaderSize];
    if (!in.ReadAt(position, header, sizeof header)) break;
    LONG length = 0;
    std::memcpy(&length, header + 4, sizeof length);
    if (!ZmvChunkFits(size, position, length)) break;
    ++facts->frames;
    position += kZmvChunkHeaderSize + length;
  }
  return true;
}
