// The source filter's only access to a ZMV movie: opens the file, reads the 44-byte trailer
// at its end, walks the chunks of the video region one per call and copies the embedded
// audio region out into a ZAU file. The output pin owns one reader at a time and serializes
// every call to it under its stream lock: a reader has one file position and one payload
// buffer and is not safe for concurrent use.
//
// The movie's layout (the trailer, where the region ends, which chunk is delivered) is the
// system's own (zmv_layout.h); the reader finds everything through the trailer and never
// scans the file. Paths are the system's narrow paths (DOS form, relative or host absolute).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "file_identity.h"
#include "wintypes.h"
#include "zmv_layout.h"

// The chunk last read. Payload points into the reader's buffer and stays valid until the
// next call on the reader.
struct ZmvChunk {
  BYTE Tag[4];  // not interpreted: every chunk of the video region is one frame
  LONG Length;  // payload bytes, 0 or more
  const BYTE* Payload;
};

class ZmvReader {
 public:
  // The payload buffer starts at this size and grows only for a larger chunk that the file
  // really holds.
  static constexpr size_t kPayloadBufferSize = 5000;

  ZmvReader() = default;
  ~ZmvReader();
  ZmvReader(const ZmvReader&) = delete;
  ZmvReader& operator=(const ZmvReader&) = delete;

  // Opens the movie and reads its trailer; the next chunk is the one at VideoOffset. False
  // when the file cannot be opened or is shorter than a trailer; the reader then holds no file.
  bool Open(const char* path);

  // The next chunk of the video region, or null when it is exhausted. The region ends when
  // fewer than 9 bytes of it remain from the position (VideoOffset + VideoLength - 8, signed
  // and without overflow, so a negative VideoLength gives no chunk at all), or when the file
  // cannot supply a whole chunk: a header cut short, a negative length, or a payload running
  // past the end of the file. A payload running past the region's end but not the file's is
  // delivered whole. Once null, always null. With `into`, a payload of at most `capacity`
  // bytes is read straight into it (Payload then points there), so the caller's buffer takes
  // it without a copy; a larger one goes to the reader's buffer as without it.
  const ZmvChunk* NextChunk(BYTE* into = nullptr, size_t capacity = 0);

  // Copies the embedded audio region byte for byte to a new file at `path`. The bytes go to a
  // temporary file beside it (the platform's, plat::CreateReplacementFile: a new file with a
  // short unpredictable name, created exclusively, so a planted file or symlink of that name
  // is never written through, any name that fits its folder fits its temporary file too, and
  // one a killed run left is removed by a later run), which replaces `path` only once the
  // whole region was copied; on any failure (no embedded region, a region the file does not
  // hold, a write error, `path` naming the movie itself) nothing at `path` changes and false
  // is returned. The next NextChunk is unaffected.
  bool ExportAudio(const char* path);

  // Closes the movie file. The trailer stays readable.
  void Close();

  bool IsOpen() const { return m_file != nullptr; }
  // The file offset of the next chunk's header (after NextChunk: the one after it).
  int64_t Position() const { return m_position; }
  const ZmvTrailer& Trailer() const { return m_trailer; }
  ZmvAudioKind AudioKind() const { return ZmvAudioKindOf(m_trailer); }

 private:
  ZmvTrailer m_trailer{};
  FILE* m_file = nullptr;
  int64_t m_fileSize = 0;
  ZmvChunk m_chunk{};
  std::vector<BYTE> m_payload;
  // File offset of the next chunk header. Held in 64 bits so that a chunk ending past 2 GiB
  // cannot wrap it back into the region.
  int64_t m_position = 0;
  // Where the file's read position stands when it is known to be a chunk's end (-1: unknown),
  // so reading chunk after chunk seeks only when something else moved it.
  int64_t m_filePosition = -1;
  bool m_exhausted = false;
  // The movie's identity, taken at Open: an export never writes over the movie itself,
  // whatever its path's spelling.
  FileIdentity m_identity{};
};
