// The source filter's only access to a ZMV movie: opens the file, reads the 44-byte trailer
// at its end, walks the chunks of the video region one per call and copies the embedded
// audio region out into a ZAU file. The output pin owns one reader at a time and serializes
// every call to it under its stream lock: a reader has one file position and one payload
// buffer and is not safe for concurrent use.
//
// A ZMV file holds a video region (chunks: 4-byte tag, int32 length, payload, back to back),
// optionally an embedded audio region, and the trailer as its last 44 bytes; all integers
// little-endian. The reader finds everything through the trailer and never scans the file.
// Paths are the system's narrow paths (DOS form, relative or host absolute).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "vok_source.h"  // ZmvAudioKind
#include "wintypes.h"

// The trailer as stored: the last 44 bytes of the file, little-endian. The unnamed fields
// are not interpreted.
struct ZmvTrailer {
  BYTE Reserved0[4];
  LONG AudioOffset;  // -1 together with AudioLength -1: the audio is in a companion ZAU file
  LONG AudioLength;  // above 0: the audio is embedded, AudioLength bytes at AudioOffset
  BYTE Reserved12[4];
  BYTE Reserved16[4];
  LONG VideoOffset;    // file offset of the first chunk
  LONG VideoLength;    // byte length of the video region
  LONG TimeNumerator;  // frame duration in ms = TimeNumerator / TimeDivisor (int32, truncated)
  BYTE Reserved32[4];
  LONG TimeDivisor;
  BYTE Width;  // picture size in pixels
  BYTE Height;
  BYTE Reserved42[2];
};
static_assert(sizeof(ZmvTrailer) == 44, "the trailer is the last 44 bytes of a movie");
static_assert(offsetof(ZmvTrailer, AudioOffset) == 4 && offsetof(ZmvTrailer, VideoOffset) == 20 &&
                  offsetof(ZmvTrailer, TimeDivisor) == 36 && offsetof(ZmvTrailer, Width) == 40,
              "trailer fields sit at their file offsets");

// The chunk last read. Payload points into the reader's buffer and stays valid until the
// next call on the reader.
struct ZmvChunk {
  BYTE Tag[4];  // not interpreted: every chunk of the video region is one frame
  LONG Length;  // payload bytes, 0 or more
  const BYTE* Payload;
};

// The audio classification of a trailer, tested in this order: AudioLength > 0 is embedded;
// AudioLength and AudioOffset both -1 is external; anything else is none.
ZmvAudioKind ZmvAudioKindOf(const ZmvTrailer& trailer);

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
  // delivered whole. Once null, always null.
  const ZmvChunk* NextChunk();

  // Copies the embedded audio region byte for byte to a new file at `path`. The bytes go to a
  // temporary file beside it (a new file with a short unpredictable name, created exclusively,
  // so a planted file or symlink of that name is never written through, and any name that
  // fits its folder fits its temporary file too), which replaces `path` only once the whole
  // region was copied; on
  // any failure (no embedded region, a region the file does not hold, a write error, `path`
  // naming the movie itself) nothing at `path` changes and false is returned. The next
  // NextChunk is unaffected.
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
  bool m_exhausted = false;
  // The movie's identity (volume serial, file index), taken at Open: an export never writes
  // over the movie itself, whatever its path's spelling.
  DWORD m_volume = 0, m_indexHigh = 0, m_indexLow = 0;
};
