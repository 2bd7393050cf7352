// Writes ZMV movies for tests and benchmarks; nothing in the product writes ZMV files.
//
// A movie is laid out as: leading bytes, then the video region (the chunks) and the embedded
// audio region in the chosen order with optional filler between them, then optional filler,
// then the 44-byte trailer. Every trailer field is computed from that layout unless the
// movie's description (MovieSpec) overrides it, so tests can build both sound movies and
// every kind of damaged one: lying lengths, offsets past the end, truncated chunks, negative
// sizes.
//
// Also builds RIFF WAVE files (PCM) to embed as audio or to write as a companion ZAU file.
// Plain C++; it uses nothing of the platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zmvgen {

inline constexpr size_t kTrailerSize = 44;
inline constexpr size_t kChunkHeaderSize = 8;

// The trailer, field by field, at the offsets the reader uses (0, 4, 8, ... 42).
struct Trailer {
  uint32_t unknown0 = 0;  // offset 0, not interpreted by the reader
  int32_t audioOffset = 0;
  int32_t audioLength = 0;
  uint32_t unknown12 = 0;
  uint32_t unknown16 = 0;
  int32_t videoOffset = 0;
  int32_t videoLength = 0;
  int32_t timeNumerator = 1000;
  uint32_t unknown32 = 0;
  int32_t timeDivisor = 15;
  uint8_t width = 160;
  uint8_t height = 120;
  uint16_t unknown42 = 0;
};

// The 44 little-endian bytes of a trailer.
std::string TrailerBytes(const Trailer& t);

// One chunk: 4-byte tag, little-endian int32 length, payload. The declared length is the
// payload's size unless given, so a chunk can claim more (or less, or a negative count) than
// it carries.
struct Chunk {
  std::string tag = "VOKF";  // exactly 4 bytes are written: cut or padded with NULs
  std::string payload;
  std::optional<int32_t> declaredLength;
};
std::string ChunkBytes(const Chunk& c);

// A frame payload of `size` bytes that differs from frame to frame (frame index and a
// repeatable pseudo-random pattern), so a test can tell frames apart and compare them.
std::string FramePayload(uint32_t frameIndex, size_t size);

enum class Audio {
  None,      // AudioOffset 0, AudioLength 0
  Embedded,  // the bytes of `audio` form the audio region
  External,  // AudioOffset -1, AudioLength -1: the sound lives in a companion ZAU file
};

struct MovieSpec {
  std::vector<Chunk> chunks;
  Audio audio = Audio::None;
  std::string audioBytes;     // the embedded audio region (Audio::Embedded)
  bool audioFirst = false;    // embedded region placed before the video region
  std::string leading;        // bytes at the start of the file, before the first region
  std::string between;        // filler between the two regions (only with embedded audio)
  std::string beforeTrailer;  // filler after the last region, before the trailer

  int32_t timeNumerator = 1000;
  int32_t timeDivisor = 15;
  uint8_t width = 160;
  uint8_t height = 120;
  uint32_t unknown0 = 0, unknown12 = 0, unknown16 = 0, unknown32 = 0;
  uint16_t unknown42 = 0;

  // Overrides of the fields computed from the layout.
  std::optional<int32_t> audioOffset, audioLength, videoOffset, videoLength;
};

struct BuiltMovie {
  std::string bytes;  // the whole file, trailer included
  Trailer trailer;    // as written
  // Where each chunk's header starts, in file order, as laid out (not as claimed).
  std::vector<int64_t> chunkOffsets;
};

BuiltMovie Build(const MovieSpec& spec);

// `frames` chunks of `payloadSize` bytes each made by FramePayload.
std::vector<Chunk> Frames(uint32_t frames, size_t payloadSize);

// --- WAVE ------------------------------------------------------------------------------------
struct WavFormat {
  uint32_t sampleRate = 8000;
  uint16_t channels = 1;
  uint16_t bitsPerSample = 16;
};

// A RIFF WAVE file: "fmt " (16-byte PCM WAVEFORMAT, tag 1) then "data" holding `pcm`
// (padded to an even size as RIFF asks; the data chunk's length is the unpadded size).
std::string MakeWav(const WavFormat& fmt, std::string_view pcm);
// A sine tone of `milliseconds`, at `frequency` Hz, in the given format (8 or 16 bits).
std::string MakeToneWav(const WavFormat& fmt, uint32_t milliseconds, double frequency = 440.0);

// --- files -------------------------------------------------------------------------------------
// Writes `bytes` to `path` (a host path), replacing it; false when the file cannot be written.
bool WriteFile(const std::string& path, std::string_view bytes);
// The companion audio path of a movie: the path without its last three characters, then "zau".
std::string CompanionPath(const std::string& moviePath);

}  // namespace zmvgen
