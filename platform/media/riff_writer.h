// Little-endian building blocks of RIFF files: a growable byte buffer that appends integers,
// FOURCCs and chunks, and patches fields it wrote earlier. The AVI writer builds its headers and
// index chunks in one of these and hands the bytes to its sink. No I/O happens here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plat::riff {

// A FOURCC from four characters, the first in the lowest byte ("movi", "00dc").
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void StoreU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The size of a chunk in the file: its 8-byte header, the payload and the pad byte that keeps
// the next chunk on an even offset.
constexpr uint64_t ChunkSpan(uint64_t payload) { return 8 + payload + (payload & 1); }

class ByteBuffer {
 public:
  void U8(uint8_t v) { m_bytes.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void I16(int16_t v) { U16(uint16_t(v)); }
  void I32(int32_t v) { U32(uint32_t(v)); }
  void Bytes(std::span<const uint8_t> bytes);
  void Zeros(size_t count) { m_bytes.resize(m_bytes.size() + count, 0); }

  // Opens a chunk: writes the FOURCC and a size placeholder, returns the placeholder's position
  // for EndChunk. A LIST (or RIFF) chunk also takes its type FOURCC, which counts in its size.
  size_t BeginChunk(uint32_t fourcc);
  size_t BeginList(uint32_t listType, uint32_t fourcc = FourCC("LIST"));
  // Closes the chunk opened at `sizeAt`: its size is everything after the size field (header and
  // pad byte excluded), and an odd payload gets its zero pad byte.
  void EndChunk(size_t sizeAt);

  void PatchU32(size_t at, uint32_t v) { StoreU32(m_bytes.data() + at, v); }
  void PatchU64(size_t at, uint64_t v) { StoreU64(m_bytes.data() + at, v); }

  size_t size() const { return m_bytes.size(); }
  const uint8_t* data() const { return m_bytes.data(); }
  std::span<const uint8_t> bytes() const { return m_bytes; }
  void clear() { m_bytes.clear(); }

 private:
  std::vector<uint8_t> m_bytes;
};

}  // namespace plat::riff
