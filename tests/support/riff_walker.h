// A strict reader of AVI files for tests: walks every RIFF and LIST, checks each size, pad
// byte, header field, count and index entry against the data, and returns the streams with
// their packets so a test can compare them with what it wrote. Outside readers (ffprobe,
// GStreamer) are forgiving and print nothing for a missing idx1 or a wrong size; this one
// reports each fault with its offset. It shares no code with the writer, so a mistake in one
// is not hidden by the same mistake in the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::riffwalk {

struct Packet {
  uint64_t offset = 0;         // of the chunk header
  uint32_t size = 0;           // payload bytes
  int riff = 0;                // which RIFF holds it (0: 'AVI ', then the AVIX ones)
  bool key = true;             // from the indexes (true when no index says otherwise)
  uint64_t hash = 0;           // FNV-1a of the payload
  std::vector<uint8_t> bytes;  // the payload, when WalkOptions::keepBytes
};

struct StreamInfo {
  // strh
  uint32_t fccType = 0, fccHandler = 0, flags = 0, initialFrames = 0, scale = 0, rate = 0, start = 0, length = 0,
           suggestedBufferSize = 0, quality = 0, sampleSize = 0;
  int16_t frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
  std::vector<uint8_t> strf;
  // strf, decoded
  int32_t width = 0, height = 0;                                            // video
  uint32_t compression = 0;                                                 // video biCompression
  uint16_t formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;  // audio
  uint32_t samplesPerSec = 0, avgBytesPerSec = 0;
  // the data
  std::vector<Packet> packets;
  uint64_t totalBytes = 0;
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a of all its payloads in order, as HashBytes chains
  uint32_t maxChunk = 0;
  // indexes
  bool hasSuperIndex = false;
  uint32_t superIndexCapacity = 0, superIndexInUse = 0;
  uint64_t stdIndexEntries = 0;

  bool isVideo() const { return fccType == 0x73646976; }  // 'vids'
  bool isAudio() const { return fccType == 0x73647561; }  // 'auds'
  // dwLength x dwScale / dwRate.
  double durationSeconds() const { return rate ? double(length) * scale / rate : 0; }
};

struct RiffInfo {
  uint64_t offset = 0, size = 0;  // size as its header says
  uint32_t type = 0;
  uint64_t moviOffset = 0;  // its LIST 'movi' header
};

struct AviInfo {
  // avih
  uint32_t microSecPerFrame = 0, maxBytesPerSec = 0, paddingGranularity = 0, flags = 0, totalFrames = 0,
           initialFrames = 0, streamCount = 0, suggestedBufferSize = 0, width = 0, height = 0;
  bool hasOdml = false;
  uint32_t dmlhTotalFrames = 0;
  bool hasIdx1 = false;
  uint64_t idx1Entries = 0;
  std::vector<RiffInfo> riffs;
  std::vector<StreamInfo> streams;
  uint64_t fileSize = 0;

  // Interleaving, over the first video and the first audio stream in file order: how far the
  // audio written so far runs past the video written so far (while video chunks remain), and
  // the other way round (while audio chunks remain); the longest audio chunk. Seconds.
  double maxAudioLead = 0;
  double maxVideoLead = 0;
  double maxAudioChunk = 0;

  std::vector<std::string> errors;  // every fault found, with its offset
  bool ok() const { return errors.empty(); }
  std::string Report() const;  // the errors, one a line
  int FirstVideo() const;      // index of the first video stream, or -1
  int FirstAudio() const;
};

struct WalkOptions {
  bool keepBytes = true;            // keep every payload (false: sizes and hashes only)
  uint64_t riffLimit = 1ull << 30;  // no RIFF may be larger
  bool requireOpenDml = true;       // every stream must have a complete super index, and odml
};

AviInfo WalkAvi(const std::string& path, const WalkOptions& options = {});

// FNV-1a, as Packet::hash has it, for tests that compare hashes instead of bytes; pass the
// last result as `seed` to hash a run of pieces as one (StreamInfo::hash).
uint64_t HashBytes(const uint8_t* data, size_t size, uint64_t seed = 0xcbf29ce484222325ull);

std::string FourCCText(uint32_t fourcc);

}  // namespace plat::riffwalk
