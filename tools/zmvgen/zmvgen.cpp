#include "zmvgen.h"

#include <cmath>
#include <fstream>

namespace zmvgen {
namespace {

void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutI32(std::string& out, int32_t v) { PutU32(out, static_cast<uint32_t>(v)); }

void PutTag(std::string& out, std::string_view tag) {
  for (size_t i = 0; i < 4; ++i) out.push_back(i < tag.size() ? tag[i] : '\0');
}

}  // namespace

std::string TrailerBytes(const Trailer& t) {
  std::string out;
  out.reserve(kTrailerSize);
  PutU32(out, t.unknown0);
  PutI32(out, t.audioOffset);
  PutI32(out, t.audioLength);
  PutU32(out, t.unknown12);
  PutU32(out, t.unknown16);
  PutI32(out, t.videoOffset);
  PutI32(out, t.videoLength);
  PutI32(out, t.timeNumerator);
  PutU32(out, t.unknown32);
  PutI32(out, t.timeDivisor);
  out.push_back(static_cast<char>(t.width));
  out.push_back(static_cast<char>(t.height));
  PutU16(out, t.unknown42);
  return out;
}

std::string ChunkBytes(const Chunk& c) {
  std::string out;
  out.reserve(kChunkHeaderSize + c.payload.size());
  PutTag(out, c.tag);
  PutI32(out, c.declaredLength ? *c.declaredLength : static_cast<int32_t>(c.payload.size()));
  out += c.payload;
  return out;
}

std::string FramePayload(uint32_t frameIndex, size_t size) {
  std::string out(size, '\0');
  // A small linear congruential generator seeded by the frame index: repeatable, and every
  // frame differs from its neighbours in its first bytes already.
  uint32_t state = frameIndex * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    out[i] = static_cast<char>(state >> 24);
  }
  for (size_t i = 0; i < 4 && i < size; ++i) out[i] = static_cast<char>((frameIndex >> (8 * i)) & 0xFF);
  return out;
}

std::vector<Chunk> Frames(uint32_t frames, size_t payloadSize) {
  std::vector<Chunk> chunks;
  chunks.reserve(frames);
  for (uint32_t i = 0; i < frames; ++i) chunks.push_back(Chunk{"VOKF", FramePayload(i, payloadSize), std::nullopt});
  return chunks;
}

BuiltMovie Build(const MovieSpec& spec) {
  BuiltMovie movie;
  std::string video;
  std::vector<int64_t> relative;
  for (const Chunk& c : spec.chunks) {
    relative.push_back(static_cast<int64_t>(video.size()));
    video += ChunkBytes(c);
  }
  const bool embedded = spec.audio == Audio::Embedded;

  std::string& out = movie.bytes;
  out = spec.leading;
  int64_t videoAt = 0, audioAt = 0;
  if (embedded && spec.audioFirst) {
    audioAt = static_cast<int64_t>(out.size());
    out += spec.audioBytes;
    out += spec.between;
    videoAt = static_cast<int64_t>(out.size());
    out += video;
  } else {
    videoAt = static_cast<int64_t>(out.size());
    out += video;
    if (embedded) {
      out += spec.between;
      audioAt = static_cast<int64_t>(out.size());
      out += spec.audioBytes;
    }
  }
  out += spec.beforeTrailer;
  for (int64_t r : relative) movie.chunkOffsets.push_back(videoAt + r);

  Trailer& t = movie.trailer;
  t.unknown0 = spec.unknown0;
  t.unknown12 = spec.unknown12;
  t.unknown16 = spec.unknown16;
  t.unknown32 = spec.unknown32;
  t.unknown42 = spec.unknown42;
  t.timeNumerator = spec.timeNumerator;
  t.timeDivisor = spec.timeDivisor;
  t.width = spec.width;
  t.height = spec.height;
  t.videoOffset = static_cast<int32_t>(videoAt);
  t.videoLength = static_cast<int32_t>(video.size());
  switch (spec.audio) {
    case Audio::None:
      t.audioOffset = 0;
      t.audioLength = 0;
      break;
    case Audio::Embedded:
      t.audioOffset = static_cast<int32_t>(audioAt);
      t.audioLength = static_cast<int32_t>(spec.audioBytes.size());
      break;
    case Audio::External:
      t.audioOffset = -1;
      t.audioLength = -1;
      break;
  }
  if (spec.audioOffset) t.audioOffset = *spec.audioOffset;
  if (spec.audioLength) t.audioLength = *spec.audioLength;
  if (spec.videoOffset) t.videoOffset = *spec.videoOffset;
  if (spec.videoLength) t.videoLength = *spec.videoLength;
  out += TrailerBytes(t);
  return movie;
}

std::string MakeWav(const WavFormat& fmt, std::string_view pcm) {
  const uint16_t blockAlign = static_cast<uint16_t>(fmt.channels * ((fmt.bitsPerSample + 7) / 8));
  const uint32_t byteRate = fmt.sampleRate * blockAlign;
  const uint32_t padded = static_cast<uint32_t>(pcm.size() + (pcm.size() & 1));
  std::string out;
  out.reserve(44 + padded);
  out += "RIFF";
  PutU32(out, 4 + (8 + 16) + (8 + padded));
  out += "WAVE";
  out += "fmt ";
  PutU32(out, 16);
  PutU16(out, 1);  // PCM
  PutU16(out, fmt.channels);
  PutU32(out, fmt.sampleRate);
  PutU32(out, byteRate);
  PutU16(out, blockAlign);
  PutU16(out, fmt.bitsPerSample);
  out += "data";
  PutU32(out, static_cast<uint32_t>(pcm.size()));
  out += pcm;
  if (pcm.size() & 1) out.push_back('\0');
  return out;
}

std::string MakeToneWav(const WavFormat& fmt, uint32_t milliseconds, double frequency) {
  const uint64_t frames = static_cast<uint64_t>(fmt.sampleRate) * milliseconds / 1000;
  const bool eightBit = fmt.bitsPerSample == 8;
  std::string pcm;
  pcm.reserve(frames * fmt.channels * (eightBit ? 1 : 2));
  const double step = 2.0 * 3.14159265358979323846 * frequency / fmt.sampleRate;
  for (uint64_t i = 0; i < frames; ++i) {
    const double v = std::sin(step * static_cast<double>(i)) * 0.5;
    for (uint16_t ch = 0; ch < fmt.channels; ++ch) {
      if (eightBit) {
        pcm.push_back(static_cast<char>(static_cast<uint8_t>(128 + std::lround(v * 127))));
      } else {
        PutU16(pcm, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
      }
    }
  }
  return MakeWav(fmt, pcm);
}

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

std::string CompanionPath(const std::string& moviePath) {
  const size_t keep = moviePath.size() > 3 ? moviePath.size() - 3 : 0;
  return moviePath.substr(0, keep) + "zau";
}

}  // namespace zmvgen
