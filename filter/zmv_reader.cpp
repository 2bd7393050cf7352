#include "zmv_reader.h"

#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "kernel/kernel.h"

static_assert(std::endian::native == std::endian::little, "the trailer is read as stored, little-endian");

namespace {

constexpr size_t kExportBlockSize = 64 * 1024;

LONG ReadLong(const BYTE* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return static_cast<LONG>(v);
}

}  // namespace

ZmvReader::~ZmvReader() { Close(); }

bool ZmvReader::Open(const char* path) {
  Close();
  m_trailer = ZmvTrailer{};
  m_fileSize = 0;
  m_position = 0;
  m_exhausted = false;
  m_payload.clear();
  m_payload.shrink_to_fit();
  if (path == nullptr) return false;

  m_filePosition = -1;
  FILE* file = dos_fopen(path, "rb");
  if (file == nullptr) return false;
  int64_t size = -1;
  if (_fseeki64(file, 0, SEEK_END) == 0) size = _ftelli64(file);
  if (size < static_cast<int64_t>(sizeof(ZmvTrailer)) || _fseeki64(file, size - sizeof(ZmvTrailer), SEEK_SET) != 0 ||
      fread(&m_trailer, 1, sizeof(ZmvTrailer), file) != sizeof(ZmvTrailer)) {
    fclose(file);
    m_trailer = ZmvTrailer{};
    return false;
  }
  m_payload.assign(kPayloadBufferSize, 0);
  if (!IdentityOf(path, &m_identity)) m_identity = FileIdentity{};
  m_file = file;
  m_fileSize = size;
  m_position = m_trailer.VideoOffset;
  return true;
}

const ZmvChunk* ZmvReader::NextChunk(BYTE* into, size_t capacity) {
  if (m_file == nullptr || m_exhausted) return nullptr;
  if (!ZmvChunkStartsAt(m_trailer, m_fileSize, m_position)) {
    m_exhausted = true;
    return nullptr;
  }
  BYTE head[8];
  // A seek drops what the file's buffer holds: only when the position is not already there.
  if ((m_position != m_filePosition && _fseeki64(m_file, m_position, SEEK_SET) != 0) ||
      fread(head, 1, 4, m_file) != 4 || fread(head + 4, 1, 4, m_file) != 4) {
    m_exhausted = true;
    return nullptr;
  }
  m_filePosition = -1;
  const LONG length = ReadLong(head + 4);
  // A chunk the rest of the file cannot hold ends the movie; so the buffer never grows past
  // what the file really holds.
  if (!ZmvChunkFits(m_fileSize, m_position, length)) {
    m_exhausted = true;
    return nullptr;
  }
  BYTE* payload = into != nullptr && static_cast<size_t>(length) <= capacity ? into : nullptr;
  if (payload == nullptr && static_cast<size_t>(length) > m_payload.size()) {
    try {
      m_payload.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      m_exhausted = true;
      return nullptr;
    }
  }
  if (payload == nullptr) payload = m_payload.data();
  if (length > 0 && fread(payload, 1, static_cast<size_t>(length), m_file) != static_cast<size_t>(length)) {
    m_exhausted = true;
    return nullptr;
  }
  std::memcpy(m_chunk.Tag, head, 4);
  m_chunk.Length = length;
  m_chunk.Payload = payload;
  m_position += kZmvChunkHeaderSize + length;
  m_filePosition = m_position;
  return &m_chunk;
}

bool ZmvReader::ExportAudio(const char* path) {
  if (m_file == nullptr || path == nullptr || *path == '\0') return false;
  const int64_t offset = m_trailer.AudioOffset;
  const int64_t length = m_trailer.AudioLength;
  if (length <= 0 || offset < 0 || offset + length > m_fileSize) return false;

  std::vector<BYTE> block;
  try {
    block.resize(static_cast<size_t>(length < static_cast<int64_t>(kExportBlockSize) ? length : kExportBlockSize));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A movie named like its companion (party.zau) would have its audio renamed over it.
  FileIdentity target;
  if (IdentityOf(path, &target) && target == m_identity) return false;

  SetLastError(0);  // from here a failure leaves the file system's reason
  std::string temporary;
  // The platform's temporary: a run killed during the copy leaves one that a later run
  // removes.
  HANDLE out = plat::CreateReplacementFile(path, &temporary);
  if (out == INVALID_HANDLE_VALUE) return false;

  m_filePosition = -1;  // the next chunk is found again after the copy
  bool ok = _fseeki64(m_file, offset, SEEK_SET) == 0;
  for (int64_t left = length; ok && left > 0;) {
    const size_t want = static_cast<size_t>(left < static_cast<int64_t>(block.size()) ? left : block.size());
    DWORD written = 0;
    ok = fread(block.data(), 1, want, m_file) == want &&
         WriteFile(out, block.data(), static_cast<DWORD>(want), &written, nullptr) && written == want;
    left -= static_cast<int64_t>(want);
  }
  ok = FlushFileBuffers(out) && ok;
  ok = CloseHandle(out) && ok;
  if (ok) ok = MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING) != FALSE;
  if (!ok) DeleteFileA(temporary.c_str());
  return ok;
}

void ZmvReader::Close() {
  if (m_file != nullptr) {
    fclose(m_file);
    m_file = nullptr;
  }
}
