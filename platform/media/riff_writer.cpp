#include "riff_writer.h"

namespace plat::riff {

void ByteBuffer::U16(uint16_t v) {
  uint8_t b[2];
  StoreU16(b, v);
  m_bytes.insert(m_bytes.end(), b, b + 2);
}

void ByteBuffer::U32(uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  m_bytes.insert(m_bytes.end(), b, b + 4);
}

void ByteBuffer::U64(uint64_t v) {
  uint8_t b[8];
  StoreU64(b, v);
  m_bytes.insert(m_bytes.end(), b, b + 8);
}

void ByteBuffer::Bytes(std::span<const uint8_t> bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }

size_t ByteBuffer::BeginChunk(uint32_t fourcc) {
  U32(fourcc);
  size_t at = m_bytes.size();
  U32(0);
  return at;
}

size_t ByteBuffer::BeginList(uint32_t listType, uint32_t fourcc) {
  size_t at = BeginChunk(fourcc);
  U32(listType);
  return at;
}

void ByteBuffer::EndChunk(size_t sizeAt) {
  size_t payload = m_bytes.size() - sizeAt - 4;
  PatchU32(sizeAt, uint32_t(payload));
  if (payload & 1) U8(0);
}

}  // namespace plat::riff
