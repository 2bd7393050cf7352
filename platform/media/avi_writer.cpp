/*
 * Turns video frames and audio bytes into one interleaved AVI file with OpenDML indexes, starting
 * a further RIFF when the size limit is reached. Streams are added first, then a provisional
 * header goes out; after that packets are queued per stream, and the waiting chunk with the
 * earliest start time is written as long as no other stream could still deliver an earlier one.
 * Finishing closes the last RIFF and overwrites the header in place, which works because both
 * headers have the same length. Bytes pass through a buffer lent by the sink: m_pos is the logical
 * end of the file, m_outAt the file offset where that buffer begins. The first failure while
 * writing is kept and ends the run: later calls that would write return it.
 */
#include "avi_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "riff_writer.h"

namespace plat::avi {
namespace {

using riff::ByteBuffer;
using riff::ChunkSpan;
using riff::FourCC;
using riff::LoadU16;
using riff::LoadU32;
using u128 = unsigned __int128;

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAvifIsInterleaved = 0x100;
constexpr uint32_t kAviifKeyFrame = 0x10;
constexpr uint32_t kDeltaFrameBit = 0x80000000u;  // ix## entry: not a key frame
constexpr uint8_t kAviIndexOfIndexes = 0x00;
constexpr uint8_t kAviIndexOfChunks = 0x01;
constexpr size_t kDmlhSize = 248;
constexpr uint64_t kStdIndexHeader = 8 + 24;  // chunk header + AVISTDINDEX fields
constexpr uint64_t kStdIndexEntry = 8;
constexpr uint64_t kIdx1Entry = 16;
constexpr uint64_t kUnitsPerSecond = 10000000;     // 100-ns units
// The top bit of that size field is kDeltaFrameBit, so a larger payload would be taken for a delta
// frame of another size.
constexpr uint32_t kMaxChunkPayload = 0x7FFFFFFF;  // ix## sizes have 31 bits
constexpr uint16_t kTagPcm = 0x0001, kTagFloat = 0x0003, kTagImaAdpcm = 0x0011, kTagExtensible = 0xFFFE;
// A multiple of the 16-byte idx1 record, so a block fills exactly, with its 4096th record.
constexpr size_t kSpoolBlock = 64 * 1024;

enum class Kind { kVideo, kAudio };

// Units per second as num/den, so 30000/1001 is 29.97 frames a second. Neither term may be 0,
// because times and durations are computed by dividing by them.
struct Fraction {
  uint32_t num = 1;  // dwRate
  uint32_t den = 1;  // dwScale
};

// Euclid's algorithm. Gcd(10000000, 400000) leaves remainder 0 at the first step and returns
// 400000.
u128 Gcd(u128 a, u128 b) {
  while (b != 0) {
    u128 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// num/den as a fraction of 32-bit terms: exact when the reduced terms fit, else the closest
// convergent or semiconvergent of its continued fraction whose terms fit. Never 0/x or x/0.
Fraction FitFraction(u128 num, u128 den) {
  constexpr u128 kMax = 0xFFFFFFFFu;
  if (num == 0 || den == 0) return {1, 1};
  u128 g = Gcd(num, den);
  num /= g;
  den /= g;
  // The exact case: 10000000/400000 reduces to 25/1, and 10000000/333667 has no common factor and
  // stays as it is.
  if (num <= kMax && den <= kMax) return {uint32_t(num), uint32_t(den)};
  // p1/q1 is the latest convergent and p0/q0 the one before it. The seeds 0/1 and 1/0 make the
  // first step yield a/1, the whole part of the ratio.
  u128 p0 = 0, q0 = 1, p1 = 1, q1 = 0, n = num, d = den;
  u128 bestP = 0, bestQ = 0;
  while (d != 0) {
    u128 a = n / d;
    // Same as asking whether a * p1 + p0 and a * q1 + q0 stay within kMax, but written as a
    // division so that a huge quotient cannot overflow the product.
    bool fits = (p1 == 0 || a <= (kMax - p0) / p1) && (q1 == 0 || a <= (kMax - q0) / q1);
    if (!fits) {
      // The full step is too big, so take the largest part of it that fits and keep whichever is
      // closer, that semiconvergent or the last convergent. A ratio above 4294967295 ends here at
      // the first step, where q1 is still 0, and gives 4294967295/1.
      u128 t = a;
      if (p1 != 0) t = std::min(t, (kMax - p0) / p1);
      if (q1 != 0) t = std::min(t, (kMax - q0) / q1);
      u128 sp = p0 + t * p1, sq = q0 + t * q1;
      long double x = (long double)num / (long double)den;
      bool semiBetter =
          q1 == 0 || p1 == 0 ||
          (sq != 0 && sp != 0 &&
           std::abs((long double)sp / (long double)sq - x) < std::abs((long double)p1 / (long double)q1 - x));
      bestP = semiBetter ? sp : p1;
      bestQ = semiBetter ? sq : q1;
      break;
    }
    u128 p2 = a * p1 + p0, q2 = a * q1 + q0;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    u128 r = n - a * d;
    n = d;
    d = r;
    bestP = p1;
    bestQ = q1;
  }
  if (bestQ == 0) bestQ = 1;
  if (bestP == 0) return {1, uint32_t(kMax)};
  return {uint32_t(bestP), uint32_t(bestQ)};
}

uint32_t Clamp32(u128 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

int16_t Clamp16(int32_t v) { return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

// The first letter is in the low byte, so a little-endian store puts the letters in the file in
// reading order.
uint32_t Make4(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
         (uint32_t(uint8_t(d)) << 24);
}

// "00dc", "01wb": the stream number in two digits, then the kind.
uint32_t StreamFourCC(int number, const char* kind) {
  // Two digits are enough because AddStream refuses a stream numbered 100 or more; stream 7
  // becomes "07".
  return Make4(char('0' + number / 10), char('0' + number % 10), kind[0], kind[1]);
}

uint32_t IndexFourCC(int number) { return Make4('i', 'x', char('0' + number / 10), char('0' + number % 10)); }

}  // namespace

// The idx1 records of the first RIFF, 16 bytes each, in an unlinked temporary file; only the
// last block is in memory. The file is made when the first block fills, so a small movie never
// touches the disk for it.
class AviWriter::IndexSpool {
 public:
  explicit IndexSpool(std::string dir) : m_dir(std::move(dir)) { m_block.reserve(kSpoolBlock); }
  ~IndexSpool() {
    if (m_fd >= 0) ::close(m_fd);
  }
  IndexSpool(const IndexSpool&) = delete;
  IndexSpool& operator=(const IndexSpool&) = delete;

  // Adds one record, and every 4096th one moves the full block to the file. A failure to spill is
  // returned here and ends the run in the caller.
  AviStatus Append(uint32_t ckid, uint32_t flags, uint32_t offset, uint32_t size) {
    uint8_t rec[16];
    riff::StoreU32(rec, ckid);
    riff::StoreU32(rec + 4, flags);
    riff::StoreU32(rec + 8, offset);
    riff::StoreU32(rec + 12, size);
    m_block.insert(m_block.end(), rec, rec + 16);
    ++m_count;
    return m_block.size() >= kSpoolBlock ? Spill() : AviStatus();
  }

  // Counts the records in the file and in memory together; WriteChunk uses it to reserve room for
  // idx1, and CloseRiff to state its size before the records follow.
  uint64_t count() const { return m_count; }
  size_t heldBytes() const { return m_block.size(); }

  // Hands the records to `fn` in order, in blocks of at most kSpoolBlock bytes.
  AviStatus ForEachBlock(const std::function<AviStatus(std::span<const uint8_t>)>& fn) {
    std::vector<uint8_t> buf(kSpoolBlock);
    // The file holds the older records and m_block the newest, so reading the file first keeps
    // them in the order they were appended.
    for (uint64_t at = 0; at < m_fileSize;) {
      size_t want = size_t(std::min<uint64_t>(kSpoolBlock, m_fileSize - at));
      ssize_t got = ::pread(m_fd, buf.data(), want, off_t(at));
      if (got < 0 && errno == EINTR) continue;
      // A read of 0 bytes also fails: the file should hold m_fileSize bytes, and going on would
      // loop forever.
      if (got <= 0)
        return AviStatus::Error(
            AviError::kTempFile,
            "cannot read back the temporary idx1 file at offset " + std::to_string(at) + ": " + std::strerror(errno),
            errno);
      AviStatus st = fn(std::span<const uint8_t>(buf.data(), size_t(got)));
      if (!st.ok()) return st;
      // A short read is passed on as it is, so a block may end inside a record; `fn` must treat
      // the blocks as one run of bytes.
      at += uint64_t(got);
    }
    return m_block.empty() ? AviStatus() : fn(m_block);
  }

 private:
  AviStatus Open() {
    std::string dir = m_dir;
    if (dir.empty()) {
      const char* t = std::getenv("TMPDIR");
      dir = t && *t ? t : "/tmp";
    }
    // O_TMPFILE makes a file without a name. Where the file system does not support it, a named
    // file is made and unlinked at once; the open descriptor keeps its data until the destructor
    // closes it.
    m_fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0) {
      std::string tmpl = dir + "/movrin-idx1-XXXXXX";
      m_fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
      if (m_fd >= 0) ::unlink(tmpl.c_str());
    }
    if (m_fd < 0)
      return AviStatus::Error(AviError::kTempFile,
                              "cannot create a temporary idx1 file in " + dir + ": " + std::strerror(errno), errno);
    return {};
  }

  // Writes the block at the end of the file, going on after short writes. m_fileSize moves only
  // once the whole block is written, so it counts complete blocks.
  AviStatus Spill() {
    if (m_fd < 0) {
      AviStatus st = Open();
      if (!st.ok()) return st;
    }
    for (size_t done = 0; done < m_block.size();) {
      ssize_t n = ::pwrite(m_fd, m_block.data() + done, m_block.size() - done, off_t(m_fileSize + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        return AviStatus::Error(AviError::kTempFile,
                                std::string("cannot write the temporary idx1 file: ") + std::strerror(errno), errno);
      done += size_t(n);
    }
    m_fileSize += m_block.size();
    m_block.clear();
    return {};
  }

  std::string m_dir;
  int m_fd = -1;
  uint64_t m_fileSize = 0;
  uint64_t m_count = 0;
  std::vector<uint8_t> m_block;
};

// One chunk waiting in a stream's queue: a single video frame, or a run of whole audio blocks.
struct AviWriter::Chunk {
  uint64_t unit = 0;   // first frame or block
  uint64_t units = 0;  // frames or blocks it holds
  std::vector<uint8_t> bytes;
  bool key = true;
};

// What the writer knows of one stream: its format, the data waiting, and the totals that the final
// header reports. Position on the timeline comes from counting units alone, since packets arrive
// without a time.
struct AviWriter::Stream {
  // Describes one ix## chunk: the file offset of its chunk header, its size with that header, and
  // the units it covers. It takes 16 bytes in the header's indx chunk.
  struct SuperEntry {
    uint64_t offset;
    uint32_t size;
    uint32_t duration;
  };

  Kind kind = Kind::kVideo;
  int number = 0;
  uint32_t chunkId = 0;
  uint32_t ixId = 0;
  std::vector<uint8_t> strf;
  Fraction rate;  // declared units (frames, blocks) per second

  // video
  int64_t avgTimePerFrame = 0;
  uint32_t handler = 0;
  int32_t width = 0, height = 0;
  PictureRect frame;

  // audio
  uint32_t blockAlign = 0;
  // Blocks in a full audio chunk, about half a second of sound.
  uint64_t chunkBlocks = 0;
  std::vector<uint8_t> uncut;  // bytes not yet cut into chunks

  // waiting to be written
  std::deque<Chunk> queue;
  // The sum of the payloads in `queue`. Code that pushes or pops a chunk must adjust it too, since
  // back-pressure is decided on it.
  size_t queuedBytes = 0;
  uint64_t nextUnit = 0;  // the unit the next chunk will start at
  bool ended = false;

  // written
  uint64_t chunks = 0, chunksFirstRiff = 0, units = 0, chunkBytes = 0;
  uint32_t maxChunk = 0;

  // the current ix## chunk, and the super index
  std::vector<uint8_t> ix;
  uint32_t ixCount = 0;
  // Units covered by the entries in `ix`; becomes the duration in the super index when the ix##
  // chunk is written.
  uint64_t ixUnits = 0;
  std::vector<SuperEntry> super;

  // Start of `unit` on the file's timeline, in 100-ns units.
  uint64_t TimeOf(uint64_t unit) const {
    // Computed from the unit number each time, with the multiplication first and in 128 bits, so
    // rounding does not add up over a long file. For 44.1 kHz 16-bit stereo the rate is 176400/4,
    // and block 22050 starts at 22050 * 4 * 10000000 / 176400 = 5000000, half a second.
    u128 t =
        kind == Kind::kVideo ? u128(unit) * u128(avgTimePerFrame) : u128(unit) * rate.den * kUnitsPerSecond / rate.num;
    return t > u128(std::numeric_limits<int64_t>::max()) ? uint64_t(std::numeric_limits<int64_t>::max()) : uint64_t(t);
  }
};

// The default sink lends its own memory, which grows and is kept for the next loan. WriteBuffer
// sends from that same memory, so a sink that lends something else has to replace both methods.
AviStatus AviSink::BorrowBuffer(uint64_t, size_t capacity, std::span<uint8_t>* buffer) {
  if (m_buffer.size() < capacity) m_buffer.resize(capacity);
  *buffer = std::span<uint8_t>(m_buffer.data(), capacity);
  return {};
}

AviStatus AviSink::WriteBuffer(uint64_t offset, size_t used) {
  return WriteAt(offset, std::span<const uint8_t>(m_buffer.data(), used));
}

AviWriter::AviWriter(AviSink& sink, AviWriterOptions options) : m_sink(sink), m_opts(std::move(options)) {
  // A capacity of 0 would make the sink lend an empty buffer, which Emit reports as an error.
  if (m_opts.writeBuffer == 0) m_opts.writeBuffer = 1;
  if (m_opts.flushEvery == 0) m_opts.flushEvery = m_opts.writeBuffer;
}

// Only hands back a buffer still on loan; bytes in it are dropped and the file is not finished.
// The sink must therefore outlive the writer.
AviWriter::~AviWriter() {
  if (!m_out.empty()) m_sink.ReturnBuffer();
}

// Keeps the first failure, so later calls report the original cause, while this call returns its
// own status.
AviStatus AviWriter::Fail(AviStatus status) {
  if (m_failure.ok()) m_failure = status;
  return status;
}

// Builds the stream and throws it away, so a format is accepted here under exactly the rules that
// AddVideoStream applies.
AviStatus AviWriter::CheckVideoFormat(const VideoFormat& format) {
  std::unique_ptr<Stream> s;
  return MakeVideoStream(format, &s);
}

AviStatus AviWriter::CheckAudioFormat(const AudioFormat& format) {
  std::unique_ptr<Stream> s;
  return MakeAudioStream(format, &s);
}

AviStatus AviWriter::AddVideoStream(const VideoFormat& format, int* stream) {
  std::unique_ptr<Stream> s;
  AviStatus st = MakeVideoStream(format, &s);
  return st.ok() ? AddStream(std::move(s), "dc", stream) : st;
}

AviStatus AviWriter::AddAudioStream(const AudioFormat& format, int* stream) {
  std::unique_ptr<Stream> s;
  AviStatus st = MakeAudioStream(format, &s);
  return st.ok() ? AddStream(std::move(s), "wb", stream) : st;
}

AviStatus AviWriter::AddStream(std::unique_ptr<Stream> s, const char* kind, int* stream) {
  if (!m_failure.ok()) return m_failure;
  // The provisional header has a strl list for each stream, and its size is fixed once Start has
  // written it.
  if (m_started) return AviStatus::Error(AviError::kWrongState, "a stream cannot be added after Start");
  if (m_streams.size() >= 100) return AviStatus::Error(AviError::kLimit, "an AVI file holds at most 100 streams");
  s->number = int(m_streams.size());
  s->chunkId = StreamFourCC(s->number, kind);
  s->ixId = IndexFourCC(s->number);
  if (stream) *stream = s->number;
  m_streams.push_back(std::move(s));
  return {};
}

AviStatus AviWriter::MakeVideoStream(const VideoFormat& format, std::unique_ptr<Stream>* out) {
  const auto& bi = format.bitmapInfo;
  if (bi.size() < 40)
    return AviStatus::Error(AviError::kInvalidArgument, "the video format holds " + std::to_string(bi.size()) +
                                                            " bytes; a BITMAPINFOHEADER needs 40");
  uint32_t biSize = LoadU32(bi.data());
  // biSize may be smaller than the format, since a palette or colour masks can follow the header;
  // all those bytes are kept in strf.
  if (biSize < 40 || biSize > bi.size())
    return AviStatus::Error(
        AviError::kInvalidArgument,
        "biSize " + std::to_string(biSize) + " does not fit a video format of " + std::to_string(bi.size()) + " bytes");
  if (format.avgTimePerFrame <= 0)
    return AviStatus::Error(AviError::kInvalidArgument,
                            "AvgTimePerFrame must be positive, not " + std::to_string(format.avgTimePerFrame));
  auto s = std::make_unique<Stream>();
  s->kind = Kind::kVideo;
  s->strf = bi;
  s->avgTimePerFrame = format.avgTimePerFrame;
  // AvgTimePerFrame is in 100-ns units, so 400000 gives 10000000/400000, which reduces to 25/1.
  s->rate = FitFraction(kUnitsPerSecond, u128(format.avgTimePerFrame));
  // biCompression, at byte 16 of BITMAPINFOHEADER, serves as the handler code in strh.
  s->handler = LoadU32(bi.data() + 16);
  s->width = int32_t(LoadU32(bi.data() + 4));
  int32_t h = int32_t(LoadU32(bi.data() + 8));
  // A negative height marks a top-down picture, while the main header wants its size. INT32_MIN
  // has no positive counterpart, so abs of it would overflow.
  s->height = h == INT32_MIN ? INT32_MAX : std::abs(h);
  s->frame = format.frame.empty() ? PictureRect{0, 0, s->width, s->height} : format.frame;
  *out = std::move(s);
  return {};
}

AviStatus AviWriter::MakeAudioStream(const AudioFormat& format, std::unique_ptr<Stream>* out) {
  const auto& wf = format.waveFormat;
  if (wf.size() < 16)
    return AviStatus::Error(AviError::kInvalidArgument,
                            "the audio format holds " + std::to_string(wf.size()) + " bytes; a WAVEFORMAT needs 16");
  std::vector<uint8_t> strf(wf.begin(), wf.begin() + 16);
  uint16_t cbSize = wf.size() >= 18 ? LoadU16(wf.data() + 16) : 0;
  // With 16 or 17 bytes there is no cbSize field and it counts as 0, so the test passes; from 18
  // bytes on, the extra bytes announced must really be there.
  if (18u + cbSize > std::max<size_t>(wf.size(), 18))
    return AviStatus::Error(AviError::kInvalidArgument, "cbSize says " + std::to_string(cbSize) +
                                                            " extra bytes but the audio format has " +
                                                            std::to_string(wf.size() - 18) + " after its 18 bytes");
  // Bytes beyond those cbSize announces are dropped, so strf is exactly 18 + cbSize bytes long.
  if (wf.size() >= 18)
    strf.assign(wf.begin(), wf.begin() + 18 + cbSize);
  else
    strf.resize(18, 0);  // a bare WAVEFORMAT: cbSize 0
  uint16_t tag = LoadU16(wf.data());
  uint32_t samplesPerSec = LoadU32(wf.data() + 4);
  uint32_t avgBytesPerSec = LoadU32(wf.data() + 8);
  uint16_t blockAlign = LoadU16(wf.data() + 12);
  if (blockAlign == 0) return AviStatus::Error(AviError::kInvalidArgument, "the audio format's nBlockAlign is 0");
  if (samplesPerSec == 0) return AviStatus::Error(AviError::kInvalidArgument, "the audio format's nSamplesPerSec is 0");

  auto s = std::make_unique<Stream>();
  s->kind = Kind::kAudio;
  if (tag == kTagImaAdpcm) {
    // wSamplesPerBlock is the first extra field, at byte 18; cbSize of 2 or more guarantees that
    // strf reaches that far.
    uint16_t samplesPerBlock = cbSize >= 2 ? LoadU16(strf.data() + 18) : 0;
    if (samplesPerBlock == 0)
      return AviStatus::Error(AviError::kInvalidArgument, "IMA ADPCM format without wSamplesPerBlock");
    // The unit is a compressed block: 22050 Hz with 505 samples per block gives 4410/101 blocks a
    // second.
    s->rate = FitFraction(samplesPerSec, samplesPerBlock);
  } else if (tag == kTagPcm || tag == kTagFloat || tag == kTagExtensible) {
    // One block holds one sample of every channel, so blocks per second equal the sample rate,
    // written as bytes per second over block size: 44100 Hz at 4 bytes gives 176400/4. If the byte
    // rate exceeds 32 bits, the plain sample rate over 1 says the same.
    u128 rate = u128(samplesPerSec) * blockAlign;
    s->rate = rate <= 0xFFFFFFFFu ? Fraction{uint32_t(rate), blockAlign} : FitFraction(samplesPerSec, 1);
  } else {
    if (avgBytesPerSec == 0)
      return AviStatus::Error(AviError::kInvalidArgument, "the audio format's nAvgBytesPerSec is 0");
    // For other formats only the average byte rate tells how long a block lasts, so a 0 there has
    // to be refused above.
    s->rate = {avgBytesPerSec, blockAlign};
  }
  s->strf = std::move(strf);
  s->blockAlign = blockAlign;
  // A rate of 176400/4 gives 176400 / 8 = 22050 blocks, or 88200 bytes a chunk. The minimum of 1
  // matters for blocks longer than half a second, where the division gives 0.
  s->chunkBlocks = std::max<uint64_t>(1, s->rate.num / (2ull * s->rate.den));  // half a second
  if (s->chunkBlocks * blockAlign > kMaxChunkPayload)
    s->chunkBlocks = std::max<uint64_t>(1, kMaxChunkPayload / blockAlign);
  *out = std::move(s);
  return {};
}

AviStatus AviWriter::CheckStream(int stream, const char* what) const {
  if (stream < 0 || stream >= int(m_streams.size()))
    return AviStatus::Error(AviError::kInvalidArgument, std::string(what) + ": stream " + std::to_string(stream) +
                                                            " does not exist (the file has " +
                                                            std::to_string(m_streams.size()) + ")");
  return {};
}

// Fixes the set of streams and writes the provisional header with an empty movi list. The closing
// flush point hands both to the sink, so the file is a well-formed empty AVI before the first
// packet.
AviStatus AviWriter::Start() {
  if (!m_failure.ok()) return m_failure;
  if (m_started) return AviStatus::Error(AviError::kWrongState, "Start called twice");
  if (m_streams.empty()) return AviStatus::Error(AviError::kWrongState, "an AVI file needs at least one stream");
  if (m_opts.superIndexEntries < 32 || m_opts.stdIndexEntries < 1)
    return AviStatus::Error(AviError::kInvalidArgument,
                            "the super index needs room for 32 entries and a standard index one");

  // Finish overwrites these bytes at offset 0, so nothing that affects the header's length may
  // change from here on.
  std::vector<uint8_t> header = BuildHeader(false);
  m_headerSize = header.size();
  if (m_opts.riffLimit < m_headerSize + 4096)
    return AviStatus::Error(AviError::kInvalidArgument, "the RIFF limit is smaller than the header");
  m_started = true;
  m_riffAt = 0;
  m_moviAt = m_headerSize;
  ByteBuffer movi;
  movi.BeginList(FourCC("movi"));
  // The list size at byte 4 counts just the 'movi' code itself, as no chunk follows yet.
  movi.PatchU32(4, 4);
  AviStatus st = Emit(header);
  if (st.ok()) st = Emit(movi.bytes());
  if (m_opts.compatibilityIndex) m_idx1 = std::make_unique<IndexSpool>(m_opts.tempDir);
  NoteHeld();
  if (st.ok()) st = FlushPoint();
  return st.ok() ? st : Fail(st);
}

// For video each call is one frame and takes one unit of time, even with no bytes. For audio the
// bytes may be cut anywhere, blocks included; they are gathered in `uncut`, and keyFrame has no
// effect.
AviStatus AviWriter::Write(int stream, std::span<const uint8_t> bytes, bool keyFrame) {
  if (!m_failure.ok()) return m_failure;
  if (m_finished) return AviStatus::Error(AviError::kWrongState, "a packet after the file was finished");
  if (!m_started) return AviStatus::Error(AviError::kWrongState, "a packet before Start");
  if (AviStatus st = CheckStream(stream, "Write"); !st.ok()) return st;
  Stream& s = *m_streams[size_t(stream)];
  if (s.ended) return AviStatus::Error(AviError::kWrongState, "stream " + std::to_string(stream) + " has ended");
  if (s.kind == Kind::kVideo) {
    if (bytes.size() > kMaxChunkPayload)
      return AviStatus::Error(AviError::kLimit, "a video frame of " + std::to_string(bytes.size()) +
                                                    " bytes is larger than a chunk can be");
    // The frame the file waits for is written at once, without a copy in the queue.
    if (s.queue.empty() && Earliest() == &s) {
      // Writing this frame moves the stream's next start time on, which may release chunks of
      // other streams, hence the Drain that follows.
      AviStatus st = WriteChunk(s, s.nextUnit++, 1, bytes, keyFrame);
      if (!st.ok()) return Fail(st);
      return Drain();
    }
    Chunk c;
    c.unit = s.nextUnit++;
    c.units = 1;
    c.bytes.assign(bytes.begin(), bytes.end());
    c.key = keyFrame;
    s.queuedBytes += c.bytes.size();
    s.queue.push_back(std::move(c));
  } else {
    s.uncut.insert(s.uncut.end(), bytes.begin(), bytes.end());
    CutAudio(s, false);
  }
  // Measured before Drain empties the queues, so the peak includes this packet.
  NoteHeld();
  return Drain();
}

// Cuts full chunks off the gathered bytes and, when `last` is set, the rest as well. With chunks
// of 88200 bytes, 200000 bytes give two chunks and leave 23600; at the end those become a third
// chunk of 5900 blocks.
void AviWriter::CutAudio(Stream& s, bool last) {
  const size_t chunkBytes = size_t(s.chunkBlocks * s.blockAlign);
  size_t used = 0;
  while (s.uncut.size() - used >= chunkBytes || (last && used < s.uncut.size())) {
    size_t n = std::min(chunkBytes, s.uncut.size() - used);
    Chunk c;
    c.bytes.assign(s.uncut.begin() + ptrdiff_t(used), s.uncut.begin() + ptrdiff_t(used + n));
    // Rounds up to whole blocks and fills with zeros: 10 bytes with a block size of 4 become 12.
    // Full chunks are already a multiple and stay unchanged.
    c.bytes.resize((n + s.blockAlign - 1) / s.blockAlign * s.blockAlign, 0);  // a last partial block
    c.unit = s.nextUnit;
    c.units = c.bytes.size() / s.blockAlign;
    s.nextUnit += c.units;
    s.queuedBytes += c.bytes.size();
    s.queue.push_back(std::move(c));
    used += n;
  }
  // Erasing once after the loop moves the remaining bytes a single time, not once per chunk.
  s.uncut.erase(s.uncut.begin(), s.uncut.begin() + ptrdiff_t(used));
}

// Ending a stream twice, or after Finish, is harmless and returns success.
AviStatus AviWriter::EndStream(int stream) {
  if (!m_failure.ok()) return m_failure;
  if (AviStatus st = CheckStream(stream, "EndStream"); !st.ok()) return st;
  if (!m_started) return AviStatus::Error(AviError::kWrongState, "EndStream before Start");
  Stream& s = *m_streams[size_t(stream)];
  if (s.ended || m_finished) return {};
  if (s.kind == Kind::kAudio) CutAudio(s, true);
  s.ended = true;
  // An ended stream no longer holds the others back once its queue is empty, so this may write
  // much of what they have waiting.
  return Drain();
}

// Tells the caller to hold the stream back. With nothing queued the answer is no, even if audio
// bytes still wait to be cut, as the file may be waiting for this very stream.
bool AviWriter::IsAhead(int stream) const {
  if (stream < 0 || stream >= int(m_streams.size())) return false;
  const Stream& s = *m_streams[size_t(stream)];
  if (s.queue.empty()) return false;
  // The time bound keeps a slow stream's partner from piling up its whole length when the
  // partner is cheap to produce (sound read from a file while the video is paced): interleaving
  // needs no more than a second or two of lead.
  uint64_t span = s.TimeOf(s.nextUnit) - s.TimeOf(s.queue.front().unit);
  // Passing one bound is enough: many small chunks or a long time span count as much as many
  // bytes.
  return s.queuedBytes > m_opts.maxQueuedBytes || s.queue.size() > m_opts.maxQueuedChunks ||
         span > m_opts.maxQueuedTime;
}

// The counterpart of IsAhead, at half its bounds, so that a held stream resumes with real room and
// not after each single chunk. With a bound of 100 chunks, IsAhead turns true at 101 and this one
// at 50 or fewer. An unknown stream has room, so nobody waits for it.
bool AviWriter::HasRoom(int stream) const {
  if (stream < 0 || stream >= int(m_streams.size())) return true;
  const Stream& s = *m_streams[size_t(stream)];
  if (s.queue.empty()) return true;
  uint64_t span = s.TimeOf(s.nextUnit) - s.TimeOf(s.queue.front().unit);
  return s.queuedBytes <= m_opts.maxQueuedBytes / 2 && s.queue.size() <= m_opts.maxQueuedChunks / 2 &&
         span <= m_opts.maxQueuedTime / 2;
}

// Writes waiting chunks in order of their start times for as long as the earliest next chunk
// of all streams is known: a stream that has not delivered its next chunk yet (and has not
// ended) holds everything that starts after it.
AviStatus AviWriter::Drain() {
  // Suppose audio has delivered one half-second chunk and 25 fps video is queued: frames 0 to 12,
  // up to 480 ms, are written, and frame 13 at 520 ms waits because the next audio chunk starts at
  // 500 ms.
  for (;;) {
    Stream* best = Earliest();
    // No stream left means all have ended and are written out; an empty queue means the file must
    // wait for that stream's next packet.
    if (!best || best->queue.empty()) return {};
    Chunk c = std::move(best->queue.front());
    best->queue.pop_front();
    best->queuedBytes -= c.bytes.size();
    AviStatus st = WriteChunk(*best, c.unit, c.units, c.bytes, c.key);
    if (!st.ok()) return Fail(st);
  }
}

// The stream whose next chunk (waiting, or still to come) starts first; audio first on a tie.
AviWriter::Stream* AviWriter::Earliest() {
  Stream* best = nullptr;
  uint64_t bestTime = 0;
  for (auto& sp : m_streams) {
    Stream& s = *sp;
    // A finished stream has no next chunk; counting it would block the others for good.
    if (s.ended && s.queue.empty()) continue;
    uint64_t t = s.TimeOf(s.queue.empty() ? s.nextUnit : s.queue.front().unit);
    // Streams of the same kind that tie keep their order, since a later one must start strictly
    // earlier to win.
    bool earlier = !best || t < bestTime || (t == bestTime && s.kind == Kind::kAudio && best->kind == Kind::kVideo);
    if (earlier) {
      best = &s;
      bestTime = t;
    }
  }
  return best;
}

// Lays down one chunk and records it in the stream's ix## entries, in idx1 while in the first
// RIFF, and in the totals for the header. Before that it may close the RIFF or write a full ix##
// chunk, so that the new chunk has a place in the file and in the indexes.
AviStatus AviWriter::WriteChunk(Stream& s, uint64_t unit, uint64_t units, std::span<const uint8_t> bytes, bool key) {
  const uint64_t payload = bytes.size();
  const uint64_t span = ChunkSpan(payload);
  const uint32_t cap = m_opts.superIndexEntries;

  // What this RIFF still has to take besides the chunk: the ix## chunks of the entries held
  // (one more entry for this chunk, maybe in a new ix## chunk), and idx1 in the first RIFF.
  auto fits = [&] {
    // With one stream holding 10 entries, that is 32 + 80 bytes for its ix## chunk and 8 for the
    // new entry, plus 8 + 16 * 11 = 184 for idx1 in the first RIFF.
    uint64_t pending = 0;
    for (auto& t : m_streams)
      if (t->ixCount) pending += kStdIndexHeader + kStdIndexEntry * t->ixCount;
    pending += kStdIndexEntry + ((s.ixCount == 0 || s.ixCount >= m_opts.stdIndexEntries) ? kStdIndexHeader : 0);
    if (m_riffIndex == 0 && m_idx1) pending += 8 + kIdx1Entry * (m_idx1->count() + 1);
    return (m_pos - m_riffAt) + span + pending <= m_opts.riffLimit;
  };
  if (!fits()) {
    // A RIFF without chunks has nothing to close off, and a further one would not make the chunk
    // fit.
    if (m_riffChunks == 0)
      return AviStatus::Error(AviError::kLimit, "a chunk of " + std::to_string(payload) +
                                                    " bytes does not fit in a RIFF of " +
                                                    std::to_string(m_opts.riffLimit) + " bytes");
    if (AviStatus st = CloseRiff(); !st.ok()) return st;
    if (AviStatus st = OpenAvix(); !st.ok()) return st;
  }
  // The full index goes out ahead of the chunk, inside movi, and the chunk then starts a new one.
  if (s.ixCount >= m_opts.stdIndexEntries)
    if (AviStatus st = WriteStdIndex(s); !st.ok()) return st;
  // Tested as a new ix## chunk begins, so the one written later has its slot in the super index.
  // BuildHeader relies on `super` not outgrowing that room.
  if (s.ixCount == 0 && s.super.size() >= cap)
    return AviStatus::Error(AviError::kLimit, "stream " + std::to_string(s.number) + ": the super index has room for " +
                                                  std::to_string(cap) + " standard index chunks, and all are used");

  // Taken after the steps above, since closing a RIFF or writing an index moves m_pos.
  const uint64_t at = m_pos;
  // The header, payload and pad go into one buffer, so into one write, whenever they fit; a
  // large payload goes by itself.
  const bool direct = m_opts.directPayload > 0 && payload >= m_opts.directPayload;
  if (!direct && m_outUsed > 0 && m_out.size() - m_outUsed < span)
    if (AviStatus st = WriteOut(); !st.ok()) return st;
  if (AviStatus st = EmitChunkHeader(s.chunkId, uint32_t(payload)); !st.ok()) return st;
  if (AviStatus st = direct ? EmitDirect(bytes) : Emit(bytes); !st.ok()) return st;
  static constexpr uint8_t kPad[1] = {0};
  // RIFF chunks start at even offsets; the pad byte is not counted in the chunk's size field.
  if (payload & 1)
    if (AviStatus st = Emit(kPad); !st.ok()) return st;

  key = s.kind == Kind::kAudio || key;
  uint8_t entry[8];
  // Points at the payload, relative to the start of the LIST 'movi' header. For the first chunk of
  // a RIFF, `at` is m_moviAt + 12 and the entry holds 20.
  riff::StoreU32(entry, uint32_t(at + 8 - m_moviAt));
  riff::StoreU32(entry + 4, uint32_t(payload) | (key ? 0 : kDeltaFrameBit));
  s.ix.insert(s.ix.end(), entry, entry + 8);
  ++s.ixCount;
  s.ixUnits += units;
  if (m_riffIndex == 0 && m_idx1) {
    // An idx1 offset points at the chunk header and counts from the 'movi' code, 8 bytes into the
    // list, so the first chunk has offset 4 here against 20 in the ix## entry.
    AviStatus st =
        m_idx1->Append(s.chunkId, key ? kAviifKeyFrame : 0, uint32_t(at - (m_moviAt + 8)), uint32_t(payload));
    if (!st.ok()) return st;
  }

  ++s.chunks;
  if (m_riffIndex == 0) ++s.chunksFirstRiff;
  s.units += units;
  s.chunkBytes += span;
  s.maxChunk = std::max(s.maxChunk, uint32_t(payload));
  ++m_riffChunks;

  // The second in which the chunk starts: 1.48 s falls in slot 1. Chunks are written in order of
  // start time, so each second is one unbroken run and a change of slot closes its total; Finish
  // adds the last one.
  int64_t slot = int64_t(s.TimeOf(unit) / kUnitsPerSecond);
  if (slot != m_rateSlot) {
    m_maxBytesPerSec = std::max(m_maxBytesPerSec, m_rateSlotBytes);
    m_rateSlot = slot;
    m_rateSlotBytes = 0;
  }
  m_rateSlotBytes += span;

  NoteHeld();
  // Counts bytes already handed to the sink, not those still in the lent buffer.
  return m_outAt - m_flushedAt >= m_opts.flushEvery ? FlushPoint() : AviStatus();
}

// Writes the stream's held entries as one ix## chunk and starts afresh. It has to run while
// m_moviAt still belongs to the RIFF of those entries, because their offsets count from it.
AviStatus AviWriter::WriteStdIndex(Stream& s) {
  ByteBuffer b;
  size_t size = b.BeginChunk(s.ixId);
  b.U16(2);  // wLongsPerEntry
  b.U8(0);   // bIndexSubType
  b.U8(kAviIndexOfChunks);
  b.U32(s.ixCount);
  b.U32(s.chunkId);
  b.U64(m_moviAt);  // qwBaseOffset
  b.U32(0);
  b.Bytes(s.ix);
  b.EndChunk(size);
  // m_pos is read before Emit moves it, so the entry points at the chunk header. With 10 entries
  // the size is 8 + 24 + 80 = 112.
  s.super.push_back({m_pos, uint32_t(b.size()), Clamp32(s.ixUnits)});
  AviStatus st = Emit(b.bytes());
  s.ix.clear();
  s.ixCount = 0;
  s.ixUnits = 0;
  return st;
}

// The order sets the layout: the remaining ix## chunks belong inside movi, so its end is taken
// after them, and idx1 follows outside the list. The two sizes are patched last, when both ends
// are known.
AviStatus AviWriter::CloseRiff() {
  for (auto& t : m_streams)
    if (t->ixCount)
      if (AviStatus st = WriteStdIndex(*t); !st.ok()) return st;
  const uint64_t moviEnd = m_pos;
  if (m_riffIndex == 0 && m_idx1) {
    if (AviStatus st = EmitChunkHeader(FourCC("idx1"), uint32_t(m_idx1->count() * kIdx1Entry)); !st.ok()) return st;
    AviStatus st = m_idx1->ForEachBlock([this](std::span<const uint8_t> block) { return Emit(block); });
    if (!st.ok()) return st;
    // Closes the temporary file; with the spool gone, chunks of later RIFFs are no longer recorded
    // for idx1.
    m_idx1.reset();
    m_hasIdx1 = true;
  }
  // The final header starts with the first RIFF's size, so it is kept here for BuildHeader, which
  // may run many RIFFs later.
  if (m_riffIndex == 0) m_firstRiffSize = m_pos - 8;
  if (AviStatus st = WriteOut(); !st.ok()) return st;
  if (AviStatus st = PatchU32(m_moviAt + 4, uint32_t(moviEnd - m_moviAt - 8)); !st.ok()) return st;
  return PatchU32(m_riffAt + 4, uint32_t(m_pos - m_riffAt - 8));
}

AviStatus AviWriter::OpenAvix() {
  ++m_riffIndex;
  m_riffAt = m_pos;
  // The movi list comes after the 12 bytes of 'RIFF', size and 'AVIX'.
  m_moviAt = m_pos + 12;
  m_riffChunks = 0;
  ByteBuffer b;
  b.BeginList(FourCC("AVIX"), FourCC("RIFF"));
  b.BeginList(FourCC("movi"));
  b.PatchU32(4, 16);  // an empty movi: sizes stay consistent until the next flush point
  b.PatchU32(16, 4);
  return Emit(b.bytes());
}

AviStatus AviWriter::Flush() {
  if (!m_failure.ok()) return m_failure;
  if (!m_started || m_finished) return {};
  AviStatus st = FlushPoint();
  return st.ok() ? st : Fail(st);
}

// Hands over the data first and then patches the movi and RIFF sizes to cover it, so the sizes do
// not claim bytes that the sink has not been given. Index entries still held in memory are not
// written here.
AviStatus AviWriter::FlushPoint() {
  if (AviStatus st = WriteOut(); !st.ok()) return st;
  m_flushedAt = m_pos;
  if (AviStatus st = PatchU32(m_moviAt + 4, uint32_t(m_pos - m_moviAt - 8)); !st.ok()) return st;
  return PatchU32(m_riffAt + 4, uint32_t(m_pos - m_riffAt - 8));
}

AviStatus AviWriter::Finish() {
  if (!m_failure.ok()) return m_failure;
  if (m_finished) return {};
  // A file without a single packet still gets its header and an empty movi.
  if (!m_started)
    if (AviStatus st = Start(); !st.ok()) return st;
  // All streams are ended before the single Drain, so what is left of them is still interleaved by
  // time and nothing stays queued.
  for (auto& s : m_streams) {
    if (s->ended) continue;
    if (s->kind == Kind::kAudio) CutAudio(*s, true);
    s->ended = true;
  }
  if (AviStatus st = Drain(); !st.ok()) return st;
  m_maxBytesPerSec = std::max(m_maxBytesPerSec, m_rateSlotBytes);
  if (AviStatus st = CloseRiff(); !st.ok()) return Fail(st);
  // Must follow CloseRiff, which fills in the last super index entries, the first RIFF's size and
  // the idx1 flag used here.
  std::vector<uint8_t> header = BuildHeader(true);
  if (AviStatus st = m_sink.WriteAt(0, header); !st.ok()) return Fail(st);
  m_finished = true;
  return {};
}

// Gives the lent buffer's bytes to the sink; the buffer is the sink's again either way.
AviStatus AviWriter::WriteOut() {
  if (m_out.empty()) return {};
  const size_t used = m_outUsed;
  // The loan is forgotten before the sink is called, so after a failed write the destructor does
  // not return the same buffer again.
  m_out = {};
  m_outUsed = 0;
  if (used == 0) {
    m_sink.ReturnBuffer();
    return {};
  }
  AviStatus st = m_sink.WriteBuffer(m_outAt, used);
  m_outAt += used;
  return st;
}

// Overwrites a field that has already been emitted. With the buffer starting at 1024 and a field
// at 1022, two bytes go to the sink at 1022 and two into the start of the buffer.
AviStatus AviWriter::PatchU32(uint64_t offset, uint32_t value) {
  uint8_t b[4];
  riff::StoreU32(b, value);
  // A field may lie before the buffer (written already), in it, or across its start.
  size_t before = offset >= m_outAt ? 0 : size_t(std::min<uint64_t>(4, m_outAt - offset));
  if (before < 4) std::memcpy(m_out.data() + (offset + before - m_outAt), b + before, 4 - before);
  return before > 0 ? m_sink.WriteAt(offset, std::span<const uint8_t>(b, before)) : AviStatus();
}

// Appends to the file through the lent buffer, borrowing one when there is none and handing
// it on when it is full. A run of bytes is never cut across two buffers unless it is larger
// than one: such a run goes to the sink as it is.
AviStatus AviWriter::Emit(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (m_out.empty()) {
      std::span<uint8_t> buffer;
      if (AviStatus st = m_sink.BorrowBuffer(m_pos, m_opts.writeBuffer, &buffer); !st.ok()) return st;
      if (buffer.empty()) return AviStatus::Error(AviError::kWriteFailed, "the sink lent an empty buffer");
      // The size of the span lent counts from here on, whatever capacity was asked for.
      m_out = buffer;
      m_outUsed = 0;
      m_outAt = m_pos;
    }
    const size_t room = m_out.size() - m_outUsed;
    if (bytes.size() <= room) {
      std::memcpy(m_out.data() + m_outUsed, bytes.data(), bytes.size());
      m_outUsed += bytes.size();
      m_pos += bytes.size();
      return {};
    }
    // Sends the partly filled buffer and tries again with a fresh one, which keeps the run in one
    // piece.
    if (m_outUsed > 0) {
      if (AviStatus st = WriteOut(); !st.ok()) return st;
      continue;
    }
    if (bytes.size() > m_out.size()) {
      m_sink.ReturnBuffer();
      m_out = {};
      if (AviStatus st = m_sink.WriteAt(m_pos, bytes); !st.ok()) return st;
      m_pos += bytes.size();
      // With no buffer on loan, m_outAt must equal m_pos; PatchU32 uses it to tell bytes already
      // with the sink from those in the buffer.
      m_outAt = m_pos;
      return {};
    }
  }
  return {};
}

// Gives the buffered bytes to the sink, then `bytes` as they are.
AviStatus AviWriter::EmitDirect(std::span<const uint8_t> bytes) {
  // The chunk's own header is normally still in the buffer and has to reach the sink ahead of its
  // payload.
  if (AviStatus st = WriteOut(); !st.ok()) return st;
  if (AviStatus st = m_sink.WriteAt(m_pos, bytes); !st.ok()) return st;
  m_pos += bytes.size();
  m_outAt = m_pos;
  return {};
}

AviStatus AviWriter::EmitChunkHeader(uint32_t fourcc, uint32_t size) {
  uint8_t b[8];
  riff::StoreU32(b, fourcc);
  riff::StoreU32(b + 4, size);
  return Emit(b);
}

// Counts the bytes waiting in the lent buffer, the idx1 block, the queues, the uncut audio and the
// open ix## entries; the super index is not included.
size_t AviWriter::heldBytes() const {
  size_t n = m_outUsed + (m_idx1 ? m_idx1->heldBytes() : 0);
  for (auto& s : m_streams) n += s->queuedBytes + s->uncut.size() + s->ix.size();
  return n;
}

void AviWriter::NoteHeld() { m_peakHeld = std::max(m_peakHeld, heldBytes()); }

// The header from RIFF 'AVI ' to the end of LIST 'hdrl'. The provisional one (final false)
// has the final one's size and layout, with the counts, lengths and indexes still empty.
std::vector<uint8_t> AviWriter::BuildHeader(bool final) const {
  // Final rates: the master paces the others (see the header comment).
  std::vector<Fraction> rates;
  for (auto& s : m_streams) rates.push_back(s->rate);
  const int m = m_opts.masterStream;
  // Each other stream gets the rate that makes it last as long as the master. A master of 441000
  // blocks at 176400/4 runs 10 seconds, so 299 video frames get 299/10, or 29.9 a second. Streams
  // without data keep their declared rate, which avoids a rate of 0.
  if (final && m >= 0 && m < int(m_streams.size()) && m_streams[size_t(m)]->units > 0) {
    const Stream& master = *m_streams[size_t(m)];
    for (size_t i = 0; i < m_streams.size(); ++i)
      if (int(i) != m && m_streams[i]->units > 0)
        rates[i] = FitFraction(u128(m_streams[i]->units) * master.rate.num, u128(master.units) * master.rate.den);
  }
  const Stream* video = nullptr;
  size_t videoIndex = 0;
  for (size_t i = 0; i < m_streams.size() && !video; ++i)
    if (m_streams[i]->kind == Kind::kVideo) {
      video = m_streams[i].get();
      videoIndex = i;
    }
  // The stream whose chunks are reported as the frame count: the first video stream, or stream 0
  // in a file with sound only.
  const Stream& main = video ? *video : *m_streams[0];
  uint32_t maxChunk = 0;
  for (auto& s : m_streams) maxChunk = std::max(maxChunk, s->maxChunk);
  // The busiest second of the declared timeline; a master's pacing may shorten the file, so
  // never less than the average over the final duration (a second at least).
  uint64_t maxBytesPerSec = m_maxBytesPerSec, allBytes = 0;
  long double seconds = 1;
  for (size_t i = 0; i < m_streams.size(); ++i) {
    allBytes += m_streams[i]->chunkBytes;
    seconds = std::max(seconds, (long double)m_streams[i]->units * rates[i].den / rates[i].num);
  }
  maxBytesPerSec = std::max(maxBytesPerSec, uint64_t(std::ceil((long double)allBytes / seconds)));

  ByteBuffer b;
  b.BeginList(FourCC("AVI "), FourCC("RIFF"));
  size_t hdrl = b.BeginList(FourCC("hdrl"));

  size_t avih = b.BeginChunk(FourCC("avih"));
  const Fraction vr = video ? rates[videoIndex] : Fraction{};
  // Rounded to the nearest microsecond: 30000/1001 gives 33366.67, stored as 33367.
  b.U32(video ? Clamp32((u128(vr.den) * 1000000 + vr.num / 2) / vr.num) : 0);  // dwMicroSecPerFrame
  b.U32(final ? Clamp32(maxBytesPerSec) : 0);
  b.U32(0);  // dwPaddingGranularity
  b.U32(kAvifIsInterleaved | (final && m_hasIdx1 ? kAvifHasIndex : 0));
  b.U32(final ? Clamp32(main.chunksFirstRiff) : 0);  // dwTotalFrames: the first RIFF only
  b.U32(0);                                          // dwInitialFrames
  b.U32(uint32_t(m_streams.size()));
  b.U32(final ? maxChunk : 0);
  b.U32(video ? uint32_t(video->width) : 0);
  b.U32(video ? uint32_t(video->height) : 0);
  b.Zeros(16);
  b.EndChunk(avih);

  for (size_t i = 0; i < m_streams.size(); ++i) {
    const Stream& s = *m_streams[i];
    const bool isVideo = s.kind == Kind::kVideo;
    size_t strl = b.BeginList(FourCC("strl"));
    size_t strh = b.BeginChunk(FourCC("strh"));
    b.U32(isVideo ? FourCC("vids") : FourCC("auds"));
    b.U32(isVideo ? s.handler : 0);
    b.U32(0);  // dwFlags
    b.U16(0);  // wPriority
    b.U16(0);  // wLanguage
    b.U32(0);  // dwInitialFrames
    b.U32(rates[i].den);
    b.U32(rates[i].num);
    b.U32(0);  // dwStart
    // The length is in the same units as the rate, frames or audio blocks, so length * scale /
    // rate is the duration in seconds.
    b.U32(final ? Clamp32(s.units) : 0);
    b.U32(final ? s.maxChunk : 0);
    b.U32(0xFFFFFFFFu);  // dwQuality: the default
    // A sample size of 0 tells readers that each chunk is one sample, as with frames; audio chunks
    // hold many blocks of this size.
    b.U32(isVideo ? 0 : s.blockAlign);
    // These four fields are 16 bits wide in strh, so larger picture coordinates are held at the
    // limit and do not wrap.
    b.I16(isVideo ? Clamp16(s.frame.left) : 0);
    b.I16(isVideo ? Clamp16(s.frame.top) : 0);
    b.I16(isVideo ? Clamp16(s.frame.right) : 0);
    b.I16(isVideo ? Clamp16(s.frame.bottom) : 0);
    b.EndChunk(strh);

    size_t strf = b.BeginChunk(FourCC("strf"));
    b.Bytes(s.strf);
    b.EndChunk(strf);

    size_t indx = b.BeginChunk(FourCC("indx"));
    b.U16(4);  // wLongsPerEntry
    b.U8(0);   // bIndexSubType
    b.U8(kAviIndexOfIndexes);
    b.U32(final ? uint32_t(s.super.size()) : 0);
    b.U32(s.chunkId);
    b.Zeros(12);
    size_t used = 0;
    if (final)
      for (const auto& e : s.super) {
        b.U64(e.offset);
        b.U32(e.size);
        b.U32(e.duration);
        ++used;
      }
    // Unused slots are filled with zeros, 16 bytes each, so indx has one length however many are
    // used: with room for 256 and 3 used, 253 * 16 = 4048 bytes.
    b.Zeros((m_opts.superIndexEntries - used) * 16);
    b.EndChunk(indx);
    b.EndChunk(strl);
  }

  size_t odml = b.BeginList(FourCC("odml"));
  size_t dmlh = b.BeginChunk(FourCC("dmlh"));
  b.U32(final ? Clamp32(main.chunks) : 0);  // the true total frame count
  b.Zeros(kDmlhSize - 4);
  b.EndChunk(dmlh);
  b.EndChunk(odml);
  b.EndChunk(hdrl);

  // The first RIFF's size: final, or what an empty movi gives the provisional header.
  b.PatchU32(4, uint32_t(final ? m_firstRiffSize : b.size() + 12 - 8));
  return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

}  // namespace plat::avi
