// The AVI writer: turns stream descriptions and packets into an AVI file (AVI 1.0 headers with
// the OpenDML extensions), written through a positioned-write sink. The AVI multiplexer filter
// owns one per run and feeds it from its input pins; tests drive it directly. It is not thread
// safe: the caller serialises every call (the filter holds its own lock around it).
//
// The file, in order:
//   RIFF 'AVI ' { LIST 'hdrl' { avih, LIST 'strl' { strh, strf, indx } per stream,
//                               LIST 'odml' { dmlh } },
//                 LIST 'movi' { 00dc / 01wb chunks interleaved by time, ix## chunks },
//                 idx1 (with the compatibility index) }
//   RIFF 'AVIX' { LIST 'movi' { chunks, ix## chunks } }   (as many as needed)
// A new RIFF 'AVIX' starts before the current RIFF would pass the RIFF limit (1 GiB), counting
// the index chunks it still has to take. idx1 covers the first RIFF; the super index 'indx' of
// each stream (room reserved in the header) lists that stream's ix## chunks in every RIFF.
//
// Timing is positional, as AVI readers see it: video frame n starts at n x AvgTimePerFrame,
// audio block b at b / (blocks per second). Packets carry no times; the chunks of all streams
// are written in order of these start times (audio first on a tie), so the audio leads the
// video by at most one audio chunk (half a second) while video remains.
//
// Audio is re-chunked: its bytes are collected and cut into chunks of at most half a second,
// in whole blocks (nBlockAlign). A stream's last bytes that do not fill a block are padded with
// zeros to a whole block, so nothing the caller gave is dropped.
//
// Rates. Video: dwRate/dwScale = 10^7 / AvgTimePerFrame, reduced. Audio, in blocks per second:
// PCM (tags 1, 3 and 0xFFFE) dwRate = nSamplesPerSec x nBlockAlign, dwScale = nBlockAlign;
// IMA ADPCM (tag 0x11) dwRate/dwScale = nSamplesPerSec / wSamplesPerBlock, reduced; any other
// tag dwRate = nAvgBytesPerSec, dwScale = nBlockAlign. With a master stream m whose length is L_m units at rate
// R_m/S_m, every other stream s of length L_s gets dwRate/dwScale = L_s x R_m / (L_m x S_m),
// reduced (and approximated by the nearest fraction of 32-bit terms if it does not fit), so that
// its duration L_s x dwScale / dwRate equals the master's; avih.dwMicroSecPerFrame follows the
// video stream's final rate. A stream without data, or a master without data, changes nothing.
// Pacing is known only at the end, when the lengths are: chunks are interleaved on the
// declared timelines, so where the master's and a stream's declared durations differ by a
// factor k, the stream's final timeline is stretched by k and the audio's lead over the video
// in the finished file can grow by |1 - k| of the time elapsed (a camcorder movie declares
// whole milliseconds a frame: 66 ms for a fifteenth of a second is 1% short).
//
// Memory. What the writer holds does not grow with the movie: per stream the chunks waiting for
// the other streams (IsAhead tells the caller to wait once they pass a bound), the audio bytes
// not yet cut, and the current ix## chunk's entries (at most stdIndexEntries x 8 bytes: a full
// one is written into the movi at once); one write buffer; the super index entries (bounded by
// the room reserved for them). The idx1 records (16 bytes per chunk of the first RIFF) go to an
// unlinked temporary file in blocks of 64 KiB and are copied into the file when the first RIFF
// ends, so a first RIFF of a million chunks costs 16 MB of temporary disk, not memory.
//
// Copies. A video frame that the file is waiting for (no other stream's chunk starts before
// it) is written at once, without a copy in the queue: its header and payload are copied once,
// together, into the buffer the sink lent (AviSink); only a payload larger than that buffer, or
// of directPayload bytes or more, goes to the sink as it is (WriteAt, with the bytes of the
// packet the caller passed), after the bytes buffered before it and its chunk header. A sink
// that can keep the caller's bytes (the multiplexer holds its input sample) copies nothing.
//
// What a reader finds at any moment. Data is written in file order; the writer goes back only
// to patch sizes and headers. At every flush point (each time flushEvery bytes have gone to the
// sink since the last one, every RIFF boundary, Flush, Finish) the sizes of the current RIFF and
// its LIST 'movi' are patched to cover exactly the bytes written, so every chunk up to the last
// flush point can be read by a reader that walks the movi; what was written after it (about
// flushEvery bytes at most) lies past those sizes until the next one. Until Finish the header
// is provisional: frame counts and lengths are 0, the super indexes are empty and
// AVIF_HASINDEX is clear, so readers do not trust an index that is not complete yet; Finish
// writes the final header over it (same size, same layout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace plat::avi {

enum class AviError {
  kNone,
  kInvalidArgument,  // a bad format or stream number
  kWrongState,       // a call out of order (a stream added after Start, a packet after Finish)
  kLimit,            // a fixed capacity reached (super index room, chunk larger than a RIFF)
  kWriteFailed,      // the sink refused a write
  kTempFile,         // the temporary index file could not be created or written
};

// The result of every writer and sink call: a code, a message naming what failed and where,
// and for write failures the host's errno (ENOSPC for a full disk).
class AviStatus {
 public:
  AviStatus() = default;
  static AviStatus Error(AviError code, std::string message, int sysError = 0) {
    AviStatus s;
    s.m_code = code;
    s.m_message = std::move(message);
    s.m_sysError = sysError;
    return s;
  }
  bool ok() const { return m_code == AviError::kNone; }
  AviError code() const { return m_code; }
  const std::string& message() const { return m_message; }
  int sysError() const { return m_sysError; }

 private:
  AviError m_code = AviError::kNone;
  std::string m_message;
  int m_sysError = 0;
};

// Where the file's bytes go. Calls come in file order, except the patches of sizes and headers,
// which go back to offsets written before: the file grows only at its end, never with a hole.
//
// The writer collects the bytes of its next write in a buffer the sink lends it, so a sink that
// hands its buffers on as they are (the multiplexer's output samples) copies nothing: at most one
// buffer is lent at a time, and it comes back through WriteBuffer or ReturnBuffer. By default
// the sink lends a buffer of its own and writes it with WriteAt.
class AviSink {
 public:
  virtual ~AviSink() = default;
  virtual AviStatus WriteAt(uint64_t offset, std::span<const uint8_t> bytes) = 0;
  // A buffer for the bytes that will start at `offset`: up to `capacity` bytes (fewer when the
  // sink's buffers are smaller, never none on success).
  virtual AviStatus BorrowBuffer(uint64_t offset, size_t capacity, std::span<uint8_t>* buffer);
  // The lent buffer's first `used` bytes go to `offset`; the buffer is the sink's again, also
  // when the write fails.
  virtual AviStatus WriteBuffer(uint64_t offset, size_t used);
  // The lent buffer goes back unwritten (the writer stops, or failed).
  virtual void ReturnBuffer() {}

 private:
  std::vector<uint8_t> m_buffer;
};

struct PictureRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
};

struct VideoFormat {
  std::vector<uint8_t> bitmapInfo;  // BITMAPINFOHEADER (biSize >= 40) and what follows it, as strf holds it
  int64_t avgTimePerFrame = 0;      // 100-ns units, > 0
  PictureRect frame;                // the picture; empty means the whole bitmap
};

struct AudioFormat {
  std::vector<uint8_t> waveFormat;  // WAVEFORMATEX with its cbSize extra bytes (16 bytes: cbSize 0)
};

struct AviWriterOptions {
  bool compatibilityIndex = true;     // write idx1 for the first RIFF
  int masterStream = -1;              // the stream that paces the file, -1 for none
  uint64_t riffLimit = 1ull << 30;    // no RIFF grows past this many bytes, header included
  uint32_t superIndexEntries = 256;   // room for ix## chunks per stream, reserved in the header (>= 32)
  uint32_t stdIndexEntries = 16384;   // entries of one ix## chunk before it is written out
  size_t maxQueuedBytes = 4u << 20;   // a stream is "ahead" past this many waiting bytes...
  size_t maxQueuedChunks = 512;       // ...or this many waiting chunks...
  uint64_t maxQueuedTime = 20000000;  // ...or once its waiting chunks span this long (100 ns units)
  size_t writeBuffer = 1u << 20;      // bytes collected before a write to the sink
  size_t directPayload = 0;           // a payload this large goes to the sink by itself; 0: none
  uint64_t flushEvery = 0;            // bytes written between flush points; 0: writeBuffer
  std::string tempDir;                // for the idx1 records; empty: $TMPDIR, else /tmp
};

class AviWriter {
 public:
  AviWriter(AviSink& sink, AviWriterOptions options = {});
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Whether AddVideoStream / AddAudioStream would take the format (the multiplexer asks at
  // connection time), with the same reason when not.
  static AviStatus CheckVideoFormat(const VideoFormat& format);
  static AviStatus CheckAudioFormat(const AudioFormat& format);
  // Streams are numbered in the order they are added (00dc, 01wb, ...). Before Start only.
  AviStatus AddVideoStream(const VideoFormat& format, int* stream = nullptr);
  AviStatus AddAudioStream(const AudioFormat& format, int* stream = nullptr);
  // Writes the provisional header and opens the first movi.
  AviStatus Start();
  // One packet: a video frame (zero bytes: a dropped frame, still one frame long) or any run of
  // audio bytes. The caller keeps the bytes: what cannot be written at once is copied, and is
  // written once every other stream has reached its time (or ended).
  AviStatus Write(int stream, std::span<const uint8_t> bytes, bool keyFrame = true);
  // The stream delivers nothing more; the others no longer wait for it.
  AviStatus EndStream(int stream);
  // True while the stream has more waiting than the bounds allow: its deliverer should wait
  // until another stream's Write or EndStream has let it drain.
  bool IsAhead(int stream) const;
  // True once the stream has half the bounds' room again (or nothing waiting): the moment to
  // wake its waiting deliverer, so that a stream far ahead (sound read from a file beside paced
  // video) delivers in bursts instead of once per chunk the others let through.
  bool HasRoom(int stream) const;
  // A flush point: everything so far goes to the sink and the sizes are patched.
  AviStatus Flush();
  // Ends every stream, writes what waits, the last index chunks and idx1, and the final header.
  // After Finish (or any failure) every call returns the same result.
  AviStatus Finish();

  int streamCount() const { return int(m_streams.size()); }
  bool finished() const { return m_finished; }
  uint64_t bytesWritten() const { return m_pos; }
  // Payload bytes held for later (waiting chunks, uncut audio, the write buffer, index entries),
  // and the most ever held: what the memory bound is about.
  size_t heldBytes() const;
  size_t peakHeldBytes() const { return m_peakHeld; }

 private:
  struct Stream;
  struct Chunk;
  class IndexSpool;

  static AviStatus MakeVideoStream(const VideoFormat& format, std::unique_ptr<Stream>* out);
  static AviStatus MakeAudioStream(const AudioFormat& format, std::unique_ptr<Stream>* out);
  AviStatus AddStream(std::unique_ptr<Stream> s, const char* kind, int* stream);
  AviStatus Fail(AviStatus status);
  AviStatus CheckStream(int stream, const char* what) const;
  AviStatus Drain();
  Stream* Earliest();
  AviStatus WriteChunk(Stream& s, uint64_t unit, uint64_t units, std::span<const uint8_t> bytes, bool key);
  AviStatus WriteStdIndex(Stream& s);
  AviStatus CloseRiff();
  AviStatus OpenAvix();
  AviStatus FlushPoint();
  AviStatus WriteOut();
  AviStatus Emit(std::span<const uint8_t> bytes);
  AviStatus EmitDirect(std::span<const uint8_t> bytes);
  AviStatus EmitChunkHeader(uint32_t fourcc, uint32_t size);
  AviStatus PatchU32(uint64_t offset, uint32_t value);
  std::vector<uint8_t> BuildHeader(bool final) const;
  void CutAudio(Stream& s, bool last);
  void NoteHeld();

  AviSink& m_sink;
  AviWriterOptions m_opts;
  std::vector<std::unique_ptr<Stream>> m_streams;
  std::unique_ptr<IndexSpool> m_idx1;
  AviStatus m_failure;
  bool m_started = false;
  bool m_finished = false;
  bool m_hasIdx1 = false;

  std::span<uint8_t> m_out;  // the buffer the sink lent, or none
  size_t m_outUsed = 0;      // its bytes so far: the file from m_outAt on, not yet given to the sink
  uint64_t m_outAt = 0;
  uint64_t m_flushedAt = 0;  // the file's end at the last flush point
  uint64_t m_pos = 0;        // the file's logical end
  size_t m_headerSize = 0;
  uint64_t m_firstRiffSize = 0;

  int m_riffIndex = 0;        // 0: RIFF 'AVI ', then the AVIX ones
  uint64_t m_riffAt = 0;      // the current RIFF's first byte
  uint64_t m_moviAt = 0;      // its LIST 'movi' first byte (the ix## base offset)
  uint64_t m_riffChunks = 0;  // data chunks in the current RIFF

  // dwMaxBytesPerSec: bytes per one-second slot of stream time, chunks arriving in time order.
  int64_t m_rateSlot = -1;
  uint64_t m_rateSlotBytes = 0;
  uint64_t m_maxBytesPerSec = 0;
  size_t m_peakHeld = 0;
};

}  // namespace plat::avi
