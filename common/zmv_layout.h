// The layout of a ZMV movie, written once for every program that reads one: the movie reader
// of the source filter (which streams it), and the converter and the wizard (which count its
// frames to tell how far a conversion has got).
//
// A ZMV file holds a video region (chunks: 4-byte tag, int32 length, payload, back to back),
// optionally an embedded audio region, and the trailer as its last 44 bytes; all integers
// little-endian. Everything is found through the trailer; the file is never scanned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "wintypes.h"

// Where a movie's sound is.
enum ZmvAudioKind : LONG {
  ZMV_AUDIO_NONE = 0,      // no sound
  ZMV_AUDIO_EMBEDDED = 1,  // inside the movie: the audio region, written out as a ZAU file
  ZMV_AUDIO_EXTERNAL = 2,  // in the companion ZAU file beside the movie
};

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

// A chunk's header: its tag and its payload's length.
constexpr int64_t kZmvChunkHeaderSize = 8;

// The audio classification of a trailer, tested in this order: AudioLength > 0 is embedded;
// AudioLength and AudioOffset both -1 is external; anything else is none.
ZmvAudioKind ZmvAudioKindOf(const ZmvTrailer& trailer);

// The frame duration in whole milliseconds (TimeNumerator / TimeDivisor, truncated); false
// when it cannot be computed (TimeDivisor 0, or INT_MIN / -1).
bool ZmvFrameMilliseconds(const ZmvTrailer& trailer, LONG* milliseconds);

// Whether a chunk header is read at `position` of a file of `fileSize` bytes: while at least
// 9 bytes of the video region remain from there (VideoOffset + VideoLength - 8, in 64 bits, so
// a negative VideoLength gives no chunk at all and a huge one reads until the file runs out)
// and the file holds a whole header there.
bool ZmvChunkStartsAt(const ZmvTrailer& trailer, int64_t fileSize, int64_t position);

// Whether the chunk whose header at `position` gives `length` is delivered: a length of 0 or
// more whose payload the file holds whole. A payload running past the region's end but not
// the file's is delivered; the movie ends at the first chunk that is not.
bool ZmvChunkFits(int64_t fileSize, int64_t position, LONG length);

// What a movie holds, as the reader will deliver it: its trailer and its frames, counted from
// the chunk headers alone (no payload is read).
struct ZmvMovieFacts {
  ZmvTrailer trailer{};
  int64_t frames = 0;
};
// False when the movie cannot be opened or is shorter than a trailer.
bool ReadZmvMovieFacts(const std::string& path, ZmvMovieFacts* facts);
