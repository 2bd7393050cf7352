/*
 * Walks an AVI file, records its headers, streams and packets, and collects departures from the
 * format as texts with a file offset instead of stopping at the first. Run first lets WalkTop
 * descend through the RIFFs, header lists and movi lists by way of Children, which fills the
 * shared members. The checks then compare what the headers and both kinds of index claim with the
 * packets actually met, so they need the finished walk. CheckIdx1 must precede CheckSuperIndexes,
 * which compares its key flags with those CheckIdx1 stored.
 */
#include "riff_walker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>

namespace plat::riffwalk {
namespace {

// Packs the first character into the lowest byte, the way U32 reads it from the file, so a tag
// from disk compares directly. The parameter type accepts exactly four characters and the
// terminator, hence the blank in "AVI ".
constexpr uint32_t Tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

// These readers put little-endian numbers together byte by byte, so neither the host's byte order
// nor the alignment of p matters.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | (uint64_t(U32(p + 4)) << 32); }

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyFrame = 0x10;

// The payload starts at at + 8, and the children of a LIST or RIFF at at + 12, behind the list
// type. size is the stored number, without the header and the pad byte.
struct ChunkRef {
  uint32_t fourcc;
  uint64_t at;        // header
  uint32_t size;      // payload
  uint32_t listType;  // for LIST and RIFF
};

struct IndexChunk {  // an ix## chunk met in a movi
  uint64_t at;
  uint32_t fourcc;
  uint32_t size;
};

// Holds the open file and what has been gathered from it, for a single Run, which moves m_info out
// to the caller. m_superIndexes runs parallel to m_info.streams. m_order names packets by stream
// and index, not by pointer, because the packet vectors still grow while it is filled.
class Walker {
 public:
  Walker(const std::string& path, const WalkOptions& opts) : m_opts(opts) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open becomes an entry in errors. m_fd stays negative, which makes Run return at
    // once and the destructor skip close.
    if (m_fd < 0) {
      Error(0, "cannot open " + path + ": " + std::strerror(errno));
      return;
    }
    struct stat st;
    ::fstat(m_fd, &st);
    m_info.fileSize = uint64_t(st.st_size);
  }
  ~Walker() {
    if (m_fd >= 0) ::close(m_fd);
  }

  AviInfo Run() {
    if (m_fd < 0) return std::move(m_info);
    WalkTop();
    // Without a RIFF there is nothing to compare, and CheckIdx1 relies on riffs[0].
    if (m_info.riffs.empty()) return std::move(m_info);
    CheckHeaders();
    CheckIdx1();
    CheckSuperIndexes();
    CheckInterleave();
    return std::move(m_info);
  }

 private:
  void Error(uint64_t at, const std::string& what) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "offset %llu: ", static_cast<unsigned long long>(at));
    m_info.errors.push_back(buf + what);
  }

  // Reads exactly n bytes or returns false. out has n bytes either way, but after a failure they
  // need not be the file's. The loop is needed because pread may deliver fewer bytes than asked
  // for.
  bool Read(uint64_t at, size_t n, std::vector<uint8_t>& out) {
    out.resize(n);
    if (at + n > m_info.fileSize) return false;
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(m_fd, out.data() + done, n - done, off_t(at + done));
      if (r <= 0) return false;
      done += size_t(r);
    }
    return true;
  }

  // Calls fn for every child chunk in [begin, end), checking that each fits and that pad bytes
  // are zero. Returns false when the children do not tile the range exactly.
  bool Children(uint64_t begin, uint64_t end, const std::function<void(const ChunkRef&)>& fn) {
    std::vector<uint8_t> h;
    uint64_t pos = begin;
    while (pos < end) {
      if (end - pos < 8) {
        Error(pos, std::to_string(end - pos) + " stray bytes where a chunk header should be");
        return false;
      }
      if (!Read(pos, 8, h)) {
        Error(pos, "chunk header past the end of the file");
        return false;
      }
      ChunkRef c{U32(h.data()), pos, U32(h.data() + 4), 0};
      // Chunks are padded to an even length: a payload of 5 bytes takes 8 + 5 + 1 = 14, although
      // the size field says 5. Widening to 64 bits first keeps a size near 4 GiB from wrapping.
      uint64_t span = 8 + uint64_t(c.size) + (c.size & 1);
      // A chunk that outgrows its parent ends this level, since its size no longer tells where the
      // next header is. A bad pad byte is only reported, and the walk goes on at the place span
      // gives.
      if (pos + 8 + c.size > end) {
        Error(pos, "chunk '" + FourCCText(c.fourcc) + "' of " + std::to_string(c.size) +
                       " bytes runs past its parent's end at " + std::to_string(end));
        return false;
      }
      if (c.size & 1) {
        std::vector<uint8_t> pad;
        if (pos + 8 + c.size >= end || !Read(pos + 8 + c.size, 1, pad))
          Error(pos, "chunk '" + FourCCText(c.fourcc) + "' has an odd size and no pad byte");
        else if (pad[0] != 0)
          Error(pos + 8 + c.size, "pad byte is not zero");
      }
      if (c.fourcc == Tag("LIST") || c.fourcc == Tag("RIFF")) {
        std::vector<uint8_t> t;
        if (c.size < 4 || !Read(pos + 8, 4, t)) {
          Error(pos, "LIST without a type");
          return false;
        }
        c.listType = U32(t.data());
      }
      // fn may call Children again for a nested list; pos and h are local to each call, so the
      // levels do not disturb each other.
      fn(c);
      pos += span;
    }
    return true;
  }

  void WalkTop() {
    std::vector<uint8_t> h;
    uint64_t pos = 0;
    if (m_info.fileSize < 12) {
      Error(0, "the file is " + std::to_string(m_info.fileSize) + " bytes: no RIFF header");
      return;
    }
    while (pos < m_info.fileSize) {
      if (m_info.fileSize - pos < 12 || !Read(pos, 12, h)) {
        Error(pos, std::to_string(m_info.fileSize - pos) + " stray bytes after the last RIFF");
        return;
      }
      uint32_t fcc = U32(h.data()), size = U32(h.data() + 4), type = U32(h.data() + 8);
      if (fcc != Tag("RIFF")) {
        Error(pos, "expected RIFF, found '" + FourCCText(fcc) + "'");
        return;
      }
      bool first = m_info.riffs.empty();
      if (first && type != Tag("AVI ")) Error(pos, "the first RIFF is '" + FourCCText(type) + "', not 'AVI '");
      if (!first && type != Tag("AVIX")) Error(pos, "an extension RIFF is '" + FourCCText(type) + "', not 'AVIX'");
      uint64_t end = pos + 8 + uint64_t(size);
      if (end > m_info.fileSize) {
        Error(pos, "RIFF claims " + std::to_string(size) + " bytes; the file ends " +
                       std::to_string(m_info.fileSize - pos - 8) + " bytes after its header");
        // A file cut short is still walked as far as it goes. pos advances by the claimed size all
        // the same, so the check after the loop reports the file too.
        end = m_info.fileSize;
      }
      uint64_t span = 8 + uint64_t(size) + (size & 1);
      if (span > m_opts.riffLimit)
        Error(pos, "RIFF of " + std::to_string(span) + " bytes is larger than the limit " +
                       std::to_string(m_opts.riffLimit));
      // The entry must exist before WalkRiff runs, which stores moviOffset in it. The type field
      // has been read already, so the children begin 12 bytes in.
      m_info.riffs.push_back({pos, size, type, 0});
      WalkRiff(int(m_info.riffs.size() - 1), pos + 12, end);
      pos += span;
    }
    if (pos != m_info.fileSize) Error(m_info.fileSize, "the last RIFF's size does not end at the end of the file");
  }

  void WalkRiff(int riff, uint64_t begin, uint64_t end) {
    bool sawHdrl = false, sawMovi = false, first = true;
    Children(begin, end, [&](const ChunkRef& c) {
      if (riff == 0 && first && !(c.fourcc == Tag("LIST") && c.listType == Tag("hdrl")))
        Error(c.at, "the first chunk of RIFF 'AVI ' is not LIST 'hdrl'");
      first = false;
      if (c.fourcc == Tag("LIST") && c.listType == Tag("hdrl")) {
        if (riff != 0 || sawHdrl) Error(c.at, "LIST 'hdrl' outside the start of RIFF 'AVI '");
        sawHdrl = true;
        WalkHdrl(c);
      } else if (c.fourcc == Tag("LIST") && c.listType == Tag("movi")) {
        if (sawMovi) Error(c.at, "a second LIST 'movi' in one RIFF");
        sawMovi = true;
        // Data chunks are matched to the streams hdrl defined. With movi first there would be none
        // yet, and each data chunk would also be reported as naming no stream.
        if (riff == 0 && !sawHdrl) Error(c.at, "LIST 'movi' before LIST 'hdrl'");
        m_info.riffs[size_t(riff)].moviOffset = c.at;
        WalkMovi(riff, c.at + 12, c.at + 8 + c.size);
      } else if (c.fourcc == Tag("idx1")) {
        if (riff != 0) Error(c.at, "idx1 outside the first RIFF");
        if (!sawMovi) Error(c.at, "idx1 before LIST 'movi'");
        // Only the place is kept here; the entries are compared once the walk has found the
        // packets.
        m_idx1 = c;
        m_info.hasIdx1 = true;
      } else if (c.fourcc == Tag("JUNK") || (c.fourcc == Tag("LIST") && c.listType == Tag("INFO"))) {
      } else {
        Error(c.at, "unexpected chunk '" + FourCCText(c.fourcc) + "' in a RIFF");
      }
    });
    if (!sawMovi) Error(begin, "RIFF without LIST 'movi'");
    if (riff == 0 && !sawHdrl) Error(begin, "RIFF 'AVI ' without LIST 'hdrl'");
  }

  void WalkHdrl(const ChunkRef& hdrl) {
    bool first = true;
    std::vector<uint8_t> b;
    Children(hdrl.at + 12, hdrl.at + 8 + hdrl.size, [&](const ChunkRef& c) {
      if (first && c.fourcc != Tag("avih")) Error(c.at, "LIST 'hdrl' does not start with avih");
      first = false;
      if (c.fourcc == Tag("avih")) {
        // A longer avih is accepted, but just its first 56 bytes are read, and the last 16 of
        // those are not looked at.
        if (c.size < 56 || !Read(c.at + 8, 56, b)) {
          Error(c.at, "avih of " + std::to_string(c.size) + " bytes; it needs 56");
          return;
        }
        const uint8_t* p = b.data();
        m_info.microSecPerFrame = U32(p);
        m_info.maxBytesPerSec = U32(p + 4);
        m_info.paddingGranularity = U32(p + 8);
        m_info.flags = U32(p + 12);
        m_info.totalFrames = U32(p + 16);
        m_info.initialFrames = U32(p + 20);
        m_info.streamCount = U32(p + 24);
        m_info.suggestedBufferSize = U32(p + 28);
        m_info.width = U32(p + 32);
        m_info.height = U32(p + 36);
      } else if (c.fourcc == Tag("LIST") && c.listType == Tag("strl")) {
        WalkStrl(c);
      } else if (c.fourcc == Tag("LIST") && c.listType == Tag("odml")) {
        Children(c.at + 12, c.at + 8 + c.size, [&](const ChunkRef& d) {
          if (d.fourcc != Tag("dmlh")) return;
          if (d.size < 4 || !Read(d.at + 8, 4, b)) {
            Error(d.at, "dmlh too short");
            return;
          }
          // Set only for a dmlh that could be read, so an odml list without one counts as no
          // OpenDML header.
          m_info.hasOdml = true;
          m_info.dmlhTotalFrames = U32(b.data());
        });
      } else if (c.fourcc != Tag("JUNK")) {
        Error(c.at, "unexpected chunk '" + FourCCText(c.fourcc) + "' in LIST 'hdrl'");
      }
    });
  }

  void WalkStrl(const ChunkRef& strl) {
    StreamInfo s;
    ChunkRef indx{};
    bool sawStrh = false, sawStrf = false;
    std::vector<uint8_t> b;
    Children(strl.at + 12, strl.at + 8 + strl.size, [&](const ChunkRef& c) {
      if (c.fourcc == Tag("strh")) {
        sawStrh = true;
        if (c.size < 56 || !Read(c.at + 8, 56, b)) {
          Error(c.at, "strh of " + std::to_string(c.size) + " bytes; it needs 56");
          return;
        }
        const uint8_t* p = b.data();
        s.fccType = U32(p);
        s.fccHandler = U32(p + 4);
        s.flags = U32(p + 8);
        s.initialFrames = U32(p + 16);
        s.scale = U32(p + 20);
        s.rate = U32(p + 24);
        s.start = U32(p + 28);
        s.length = U32(p + 32);
        s.suggestedBufferSize = U32(p + 36);
        s.quality = U32(p + 40);
        s.sampleSize = U32(p + 44);
        // The rectangle's edges are signed 16-bit numbers. The cast keeps a negative edge
        // negative, so CheckHeaders can reject it instead of seeing a large positive one.
        s.frameLeft = int16_t(U16(p + 48));
        s.frameTop = int16_t(U16(p + 50));
        s.frameRight = int16_t(U16(p + 52));
        s.frameBottom = int16_t(U16(p + 54));
      } else if (c.fourcc == Tag("strf")) {
        sawStrf = true;
        if (!sawStrh) Error(c.at, "strf before strh");
        Read(c.at + 8, c.size, s.strf);
        // How strf is decoded depends on the stream type, which comes from strh; that is why strh
        // has to come first.
        DecodeStrf(s, c);
      } else if (c.fourcc == Tag("indx")) {
        s.hasSuperIndex = true;
        indx = c;
      } else if (c.fourcc != Tag("strn") && c.fourcc != Tag("strd") && c.fourcc != Tag("JUNK")) {
        Error(c.at, "unexpected chunk '" + FourCCText(c.fourcc) + "' in LIST 'strl'");
      }
    });
    if (!sawStrh || !sawStrf) Error(strl.at, "LIST 'strl' without strh and strf");
    // Pushed with the stream even when there is no indx, as a zeroed entry, so that both vectors
    // share one index. A strl with missing parts is kept as well: chunk ids count the strl lists
    // in order, and dropping one would shift the streams behind it.
    m_superIndexes.push_back(indx);
    m_info.streams.push_back(std::move(s));
  }

  void DecodeStrf(StreamInfo& s, const ChunkRef& c) {
    const auto& f = s.strf;
    if (s.isVideo()) {
      if (f.size() < 40) {
        Error(c.at, "video strf of " + std::to_string(f.size()) + " bytes; a BITMAPINFOHEADER needs 40");
        return;
      }
      // biSize counts the header itself. It may be smaller than the chunk, as a colour table can
      // follow the header.
      if (U32(f.data()) < 40 || U32(f.data()) > f.size()) Error(c.at, "biSize does not fit strf");
      s.width = int32_t(U32(f.data() + 4));
      // The height is signed, since a negative one marks a top-down picture; the checks compare
      // its absolute value.
      s.height = int32_t(U32(f.data() + 8));
      s.compression = U32(f.data() + 16);
    } else if (s.isAudio()) {
      if (f.size() < 16) {
        Error(c.at, "audio strf of " + std::to_string(f.size()) + " bytes; a WAVEFORMAT needs 16");
        return;
      }
      s.formatTag = U16(f.data());
      s.channels = U16(f.data() + 2);
      s.samplesPerSec = U32(f.data() + 4);
      s.avgBytesPerSec = U32(f.data() + 8);
      s.blockAlign = U16(f.data() + 12);
      s.bitsPerSample = U16(f.data() + 14);
      // A strf of 16 bytes has no cbSize and is accepted as it is. From 18 bytes on the length
      // must match exactly: a cbSize of 22 needs 40 bytes. 17 bytes fit neither form and are
      // reported below.
      if (f.size() >= 18 && f.size() != 18u + U16(f.data() + 16))
        Error(c.at,
              "audio strf of " + std::to_string(f.size()) + " bytes with cbSize " + std::to_string(U16(f.data() + 16)));
      if (f.size() == 17) Error(c.at, "audio strf of 17 bytes");
    }
  }

  // Stream number of a data chunk id ("01wb"), or -1.
  static int StreamOf(uint32_t fourcc) {
    // The first character sits in the low byte, so "01wb" gives 0 * 10 + 1 = 1.
    int a = int(fourcc & 0xFF) - '0', b = int((fourcc >> 8) & 0xFF) - '0';
    if (a < 0 || a > 9 || b < 0 || b > 9) return -1;
    return a * 10 + b;
  }

  void WalkMovi(int riff, uint64_t begin, uint64_t end) {
    std::vector<uint8_t> payload;
    Children(begin, end, [&](const ChunkRef& c) {
      // A 'rec ' list only groups chunks, so its contents are handled as if they lay directly in
      // movi, under the same RIFF number.
      if (c.fourcc == Tag("LIST") && c.listType == Tag("rec ")) {
        WalkMovi(riff, c.at + 12, c.at + 8 + c.size);
        return;
      }
      if (c.fourcc == Tag("JUNK")) return;
      char t0 = char(c.fourcc & 0xFF), t1 = char((c.fourcc >> 8) & 0xFF);
      // Has to come before StreamOf, which finds no digits in "ix" and would have the chunk
      // reported as naming no stream. CheckSuperIndexes looks these chunks up later.
      if (t0 == 'i' && t1 == 'x') {
        m_ixChunks.push_back({c.at, c.fourcc, c.size});
        return;
      }
      int n = StreamOf(c.fourcc);
      std::string kind{char((c.fourcc >> 16) & 0xFF), char(c.fourcc >> 24)};
      if (n < 0 || n >= int(m_info.streams.size())) {
        Error(c.at, "chunk '" + FourCCText(c.fourcc) + "' in LIST 'movi' names no stream");
        return;
      }
      StreamInfo& s = m_info.streams[size_t(n)];
      if ((s.isVideo() && kind != "dc" && kind != "db") || (s.isAudio() && kind != "wb"))
        Error(c.at, "chunk '" + FourCCText(c.fourcc) + "' does not match the type of stream " + std::to_string(n));
      Packet p;
      p.offset = c.at;
      p.size = c.size;
      p.riff = riff;
      if (!Read(c.at + 8, c.size, payload)) {
        Error(c.at, "chunk payload past the end of the file");
        return;
      }
      p.hash = HashBytes(payload.data(), payload.size());
      // The stream's hash goes on from its last value, so it depends on the bytes in order and not
      // on how they are cut into chunks. p.hash starts anew for each packet.
      s.hash = HashBytes(payload.data(), payload.size(), s.hash);
      if (m_opts.keepBytes) p.bytes = payload;
      s.totalBytes += c.size;
      s.maxChunk = std::max(s.maxChunk, c.size);
      if (s.isAudio() && s.blockAlign && c.size % s.blockAlign)
        Error(c.at, "audio chunk of " + std::to_string(c.size) + " bytes is not a whole number of " +
                        std::to_string(s.blockAlign) + "-byte blocks");
      // Must come before the push_back below: packets.size() is at this moment the index the new
      // packet will get.
      m_order.push_back({n, s.packets.size()});
      s.packets.push_back(std::move(p));
    });
  }

  void CheckHeaders() {
    AviInfo& a = m_info;
    if (a.streamCount != a.streams.size())
      Error(0, "avih says " + std::to_string(a.streamCount) + " streams; the file has " +
                   std::to_string(a.streams.size()));
    int v = a.FirstVideo();
    uint32_t maxChunk = 0;
    uint64_t dataBytes = 0;
    double duration = 0;
    for (auto& s : a.streams) {
      maxChunk = std::max(maxChunk, s.maxChunk);
      dataBytes += s.totalBytes;
      // The longest stream sets the duration by which the data rate is judged.
      duration = std::max(duration, s.durationSeconds());
    }
    if (a.suggestedBufferSize < maxChunk)
      Error(0, "avih dwSuggestedBufferSize " + std::to_string(a.suggestedBufferSize) +
                   " is smaller than the largest chunk " + std::to_string(maxChunk));
    // At least the average rate (over a second at least), at most all the data.
    double average = double(dataBytes) / std::max(duration, 1.0);
    // The 1 and the 0.99 allow for rounding. With 3,000,000 bytes over 2 seconds the average is
    // 1,500,000, so values from about 1,485,000 up to the file size pass. A file without data is
    // not judged.
    if (dataBytes && (a.maxBytesPerSec + 1 < average * 0.99 || a.maxBytesPerSec > a.fileSize))
      Error(0, "avih dwMaxBytesPerSec " + std::to_string(a.maxBytesPerSec) + " is implausible: the data averages " +
                   std::to_string(uint64_t(average)) + " bytes a second");
    if (bool(a.flags & kAvifHasIndex) != a.hasIdx1)
      Error(0, std::string("avih AVIF_HASINDEX is ") + (a.flags & kAvifHasIndex ? "set" : "clear") + " but the file " +
                   (a.hasIdx1 ? "has" : "has no") + " idx1");
    if (v >= 0) {
      const StreamInfo& s = a.streams[size_t(v)];
      uint64_t firstRiff = 0;
      // avih counts the frames of the first RIFF, while dmlh counts them all. With 1000 frames,
      // 600 of them in the first RIFF, avih must say 600 and dmlh 1000.
      for (auto& p : s.packets) firstRiff += p.riff == 0;
      if (a.totalFrames != firstRiff)
        Error(0, "avih dwTotalFrames " + std::to_string(a.totalFrames) + " but the first RIFF holds " +
                     std::to_string(firstRiff) + " frames");
      if (int64_t(a.width) != s.width || int64_t(a.height) != std::abs(int64_t(s.height)))
        Error(0, "avih picture size differs from the video strf");
      if (s.rate) {
        double us = 1e6 * s.scale / s.rate;
        // The field holds whole microseconds, so a difference of up to 1 is rounding: a scale of
        // 1001 and a rate of 30000 give 33366.67, and both 33366 and 33367 pass.
        if (std::fabs(us - a.microSecPerFrame) > 1)
          Error(0, "avih dwMicroSecPerFrame " + std::to_string(a.microSecPerFrame) + " but the video runs at " +
                       std::to_string(us) + " us a frame");
      }
      if (a.hasOdml && a.dmlhTotalFrames != s.packets.size())
        Error(0, "dmlh dwTotalFrames " + std::to_string(a.dmlhTotalFrames) + " but the video has " +
                     std::to_string(s.packets.size()) + " frames");
    }
    if (m_opts.requireOpenDml && !a.hasOdml) Error(0, "no LIST 'odml' with dmlh");
    for (size_t i = 0; i < a.streams.size(); ++i) {
      const StreamInfo& s = a.streams[i];
      std::string who = "stream " + std::to_string(i) + ": ";
      if (s.scale == 0 || s.rate == 0) Error(0, who + "dwScale or dwRate is 0");
      if (s.suggestedBufferSize < s.maxChunk)
        Error(0, who + "dwSuggestedBufferSize " + std::to_string(s.suggestedBufferSize) +
                     " is below its largest chunk " + std::to_string(s.maxChunk));
      if (s.isVideo()) {
        if (s.fccHandler != s.compression) Error(0, who + "fccHandler differs from biCompression");
        if (s.sampleSize != 0) Error(0, who + "video dwSampleSize is not 0");
        if (s.length != s.packets.size())
          Error(0,
                who + "dwLength " + std::to_string(s.length) + " but " + std::to_string(s.packets.size()) + " frames");
        // The right and bottom edges may equal the picture size, as they lie just behind the last
        // pixel.
        if (s.frameRight < s.frameLeft || s.frameBottom < s.frameTop || s.frameRight > s.width ||
            s.frameBottom > std::abs(s.height) || s.frameLeft < 0 || s.frameTop < 0)
          Error(0, who + "rcFrame lies outside the picture");
      } else if (s.isAudio()) {
        if (s.sampleSize != s.blockAlign)
          Error(0, who + "dwSampleSize " + std::to_string(s.sampleSize) + " differs from nBlockAlign " +
                       std::to_string(s.blockAlign));
        // Audio length is counted in blocks, not chunks: with 4-byte blocks a dwLength of 44100
        // needs exactly 176400 bytes of data. The 64-bit product cannot overflow.
        if (s.blockAlign && uint64_t(s.length) * s.blockAlign != s.totalBytes)
          Error(0, who + "dwLength " + std::to_string(s.length) + " blocks but the data holds " +
                       std::to_string(s.totalBytes / std::max<uint16_t>(s.blockAlign, 1)) + " blocks");
      } else {
        Error(0, who + "stream type '" + FourCCText(s.fccType) + "'");
      }
    }
  }

  // Data chunks of the first RIFF, in file order: (stream, packet).
  std::vector<std::pair<int, size_t>> FirstRiffChunks() const {
    std::vector<std::pair<int, size_t>> out;
    for (auto& o : m_order)
      if (m_info.streams[size_t(o.first)].packets[o.second].riff == 0) out.push_back(o);
    return out;
  }

  void CheckIdx1() {
    if (!m_info.hasIdx1) return;
    // idx1 offsets count from here to a chunk's header. The first chunk of movi lies 4 bytes
    // further on, so its entry holds 4.
    const uint64_t base = m_info.riffs[0].moviOffset + 8;  // the 'movi' FOURCC
    if (m_idx1.size % 16) Error(m_idx1.at, "idx1 size is not a multiple of 16");
    m_info.idx1Entries = m_idx1.size / 16;
    auto chunks = FirstRiffChunks();
    if (m_info.idx1Entries != chunks.size())
      Error(m_idx1.at, "idx1 has " + std::to_string(m_info.idx1Entries) + " entries; the first RIFF has " +
                           std::to_string(chunks.size()) + " data chunks");
    std::vector<uint8_t> b;
    const size_t kBlock = 4096;
    for (uint64_t i = 0; i < m_info.idx1Entries; ++i) {
      // Entries are read in blocks of 4096, so a long index is never in memory as a whole. Entry
      // 5000 belongs to the block read at i = 4096 and lies at 904 * 16 in b.
      if (i % kBlock == 0)
        Read(m_idx1.at + 8 + i * 16, size_t(std::min<uint64_t>(kBlock, m_info.idx1Entries - i) * 16), b);
      const uint8_t* e = b.data() + (i % kBlock) * 16;
      uint64_t at = m_idx1.at + 8 + i * 16;
      uint32_t ckid = U32(e), flags = U32(e + 4), off = U32(e + 8), size = U32(e + 12);
      // Surplus entries have no packet to be compared with; the difference in number is already
      // reported above.
      if (i >= chunks.size()) break;
      auto [sn, pi] = chunks[size_t(i)];
      StreamInfo& s = m_info.streams[size_t(sn)];
      Packet& p = s.packets[pi];
      std::vector<uint8_t> h;
      // The walk stores no chunk id with the packet, so it is read from the file again.
      Read(p.offset, 4, h);
      std::string who = "idx1 entry " + std::to_string(i) + ": ";
      if (ckid != U32(h.data()))
        Error(at, who + "names '" + FourCCText(ckid) + "' for chunk '" + FourCCText(U32(h.data())) + "'");
      if (base + off != p.offset)
        Error(at, who + "offset " + std::to_string(off) + " points at " + std::to_string(base + off) +
                      "; the chunk is at " + std::to_string(p.offset));
      if (size != p.size)
        Error(at, who + "size " + std::to_string(size) + "; the chunk holds " + std::to_string(p.size));
      if (s.isAudio() && !(flags & kAviifKeyFrame)) Error(at, who + "an audio chunk without AVIIF_KEYFRAME");
      // Only packets of the first RIFF get their key flag here. CheckStdIndex compares it with its
      // own flag and then overwrites it.
      p.key = flags & kAviifKeyFrame;
    }
  }

  void CheckSuperIndexes() {
    std::set<uint64_t> referenced;
    std::vector<uint8_t> b;
    for (size_t sn = 0; sn < m_info.streams.size(); ++sn) {
      StreamInfo& s = m_info.streams[sn];
      std::string who = "stream " + std::to_string(sn) + ": ";
      if (!s.hasSuperIndex) {
        if (m_opts.requireOpenDml) Error(0, who + "no indx super index");
        continue;
      }
      const ChunkRef& c = m_superIndexes[sn];
      if (c.size < 24 || !Read(c.at + 8, c.size, b)) {
        Error(c.at, who + "indx shorter than its 24-byte header");
        continue;
      }
      const uint8_t* p = b.data();
      uint32_t inUse = U32(p + 4), chunkId = U32(p + 8);
      // The room in the chunk, which may exceed the entries in use: an indx of 4120 bytes has
      // (4120 - 24) / 16 = 256 places. The check below keeps the entry loop inside b.
      s.superIndexCapacity = (c.size - 24) / 16;
      s.superIndexInUse = inUse;
      if (U16(p) != 4 || p[2] != 0 || p[3] != 0)
        Error(c.at, who + "indx is not an index of indexes with 4 longs an entry");
      if (inUse > s.superIndexCapacity) {
        Error(c.at, who + "indx uses " + std::to_string(inUse) + " entries of " + std::to_string(s.superIndexCapacity));
        continue;
      }
      if (StreamOf(chunkId) != int(sn)) Error(c.at, who + "indx dwChunkId '" + FourCCText(chunkId) + "'");
      size_t next = 0;  // the stream's next packet an index entry must point at
      for (uint32_t e = 0; e < inUse; ++e) {
        const uint8_t* q = p + 24 + e * 16;
        uint64_t ixAt = U64(q);
        uint32_t ixSize = U32(q + 8), duration = U32(q + 12);
        std::string ew = who + "indx entry " + std::to_string(e) + ": ";
        auto found =
            std::find_if(m_ixChunks.begin(), m_ixChunks.end(), [&](const IndexChunk& x) { return x.at == ixAt; });
        if (found == m_ixChunks.end()) {
          Error(c.at, ew + "points at " + std::to_string(ixAt) + ", where no ix## chunk of a movi is");
          // next stays where it was, so the following ix## chunks are then compared with packets
          // too early in the stream and report mismatches as well.
          continue;
        }
        referenced.insert(ixAt);
        // The expected id is "ix" followed by the stream number in two digits, so stream 12 needs
        // "ix12".
        if (found->fourcc != (Tag("ix00") & 0xFFFF) + (uint32_t('0' + sn / 10) << 16) +
                                 (uint32_t('0' + sn % 10) << 24))  // "ix" and the number
          Error(ixAt, ew + "the chunk is '" + FourCCText(found->fourcc) + "'");
        // dwSize includes the 8-byte chunk header, which found->size does not.
        if (ixSize != found->size + 8)
          Error(c.at,
                ew + "dwSize " + std::to_string(ixSize) + "; the ix## chunk spans " + std::to_string(found->size + 8));
        // Each ix## chunk goes on where the one before it ended. The entries together must list
        // the stream's packets once each and in file order, so next has to reach packets.size() at
        // the end.
        next = CheckStdIndex(sn, *found, next, duration, ew);
      }
      s.stdIndexEntries = next;
      if (next != s.packets.size())
        Error(c.at, who + "the standard indexes list " + std::to_string(next) + " chunks; the stream has " +
                        std::to_string(s.packets.size()));
    }
    // Catches the opposite case: an ix## chunk that lies in a movi but that no super index entry
    // points at.
    for (auto& ix : m_ixChunks)
      if (!referenced.count(ix.at)) Error(ix.at, "'" + FourCCText(ix.fourcc) + "' is listed in no super index");
  }

  // Compares one ix## chunk with the packets from next on and returns the index of the first
  // packet it did not cover. On a header too short or too many claimed entries it returns next
  // unchanged.
  size_t CheckStdIndex(size_t sn, const IndexChunk& ix, size_t next, uint32_t duration, const std::string& who) {
    StreamInfo& s = m_info.streams[sn];
    std::vector<uint8_t> b;
    if (ix.size < 24 || !Read(ix.at + 8, ix.size, b)) {
      Error(ix.at, who + "ix## shorter than its 24-byte header");
      return next;
    }
    const uint8_t* p = b.data();
    uint32_t n = U32(p + 4), chunkId = U32(p + 8);
    uint64_t base = U64(p + 12);
    if (U16(p) != 2 || p[2] != 0 || p[3] != 1)
      Error(ix.at, who + "ix## is not an index of chunks with 2 longs an entry");
    if (StreamOf(chunkId) != int(sn)) Error(ix.at, who + "ix## dwChunkId '" + FourCCText(chunkId) + "'");
    // Calculated in 64 bits, since n comes from the file and n * 8 could wrap in 32. It keeps the
    // entry loop inside b.
    if (24 + uint64_t(n) * 8 > ix.size) {
      Error(ix.at, who + "ix## claims " + std::to_string(n) + " entries in " + std::to_string(ix.size) + " bytes");
      return next;
    }
    uint64_t units = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t off = U32(p + 24 + i * 8), size = U32(p + 28 + i * 8);
      uint64_t at = ix.at + 8 + 24 + uint64_t(i) * 8;
      if (next >= s.packets.size()) {
        Error(at, who + "more index entries than chunks");
        return next;
      }
      Packet& pk = s.packets[next];
      // Unlike in idx1, these offsets point at the payload, 8 bytes behind the chunk header: a
      // chunk at 5000 must be listed as 5008. The 64-bit base lets 32-bit offsets reach places
      // beyond 4 GiB.
      if (base + off != pk.offset + 8)
        Error(at, who + "entry " + std::to_string(i) + " points at " + std::to_string(base + off) +
                      "; the payload is at " + std::to_string(pk.offset + 8));
      if ((size & 0x7FFFFFFF) != pk.size)
        Error(at, who + "entry " + std::to_string(i) + " size " + std::to_string(size & 0x7FFFFFFF) +
                      "; the chunk holds " + std::to_string(pk.size));
      // The top bit marks a frame that is not a key frame, and the lower 31 bits are the size:
      // 0x80000400 is a delta frame of 1024 bytes.
      bool key = !(size & 0x80000000u);
      if (s.isAudio() && !key) Error(at, who + "an audio chunk marked as a delta frame");
      // Packets in later RIFFs have no idx1 entry, so their flag has nothing to be compared with.
      if (m_info.hasIdx1 && pk.riff == 0 && key != pk.key) Error(at, who + "key frame flag differs from idx1");
      pk.key = key;
      // Durations are in the stream's own units: blocks for audio, one a chunk otherwise. An audio
      // chunk of 4096 bytes with 4-byte blocks adds 1024.
      units += s.isAudio() && s.blockAlign ? pk.size / s.blockAlign : 1;
      ++next;
    }
    if (duration != units)
      Error(ix.at, who + "dwDuration " + std::to_string(duration) + "; the ix## chunk covers " + std::to_string(units));
    return next;
  }

  // Measures how far the first audio and the first video stream run ahead of each other in file
  // order. It only fills in numbers and reports no errors; other streams are passed over.
  void CheckInterleave() {
    int v = m_info.FirstVideo(), a = m_info.FirstAudio();
    if (a >= 0) {
      const StreamInfo& s = m_info.streams[size_t(a)];
      if (s.rate && s.blockAlign) m_info.maxAudioChunk = double(s.maxChunk / s.blockAlign) * s.scale / s.rate;
    }
    if (v < 0 || a < 0) return;
    const StreamInfo& vs = m_info.streams[size_t(v)];
    const StreamInfo& as = m_info.streams[size_t(a)];
    if (!vs.rate || !as.rate || !as.blockAlign) return;
    size_t vLeft = vs.packets.size(), aLeft = as.packets.size();
    uint64_t frames = 0, blocks = 0;
    for (auto& [sn, pi] : m_order) {
      if (sn == v) {
        ++frames;
        --vLeft;
      } else if (sn == a) {
        blocks += as.packets[pi].size / as.blockAlign;
        --aLeft;
      } else {
        continue;
      }
      // Both times are what has been read so far, in seconds. After 10 frames at 25 a second and
      // 24000 blocks at 48000 a second, video stands at 0.4 and audio at 0.5, an audio lead of
      // 0.1.
      double vEnd = double(frames) * vs.scale / vs.rate, aEnd = double(blocks) * as.scale / as.rate;
      // A lead counts only while the other stream still has chunks to come. Otherwise a longer
      // stream's tail would look like bad interleaving.
      if (vLeft > 0) m_info.maxAudioLead = std::max(m_info.maxAudioLead, aEnd - vEnd);
      if (aLeft > 0) m_info.maxVideoLead = std::max(m_info.maxVideoLead, vEnd - aEnd);
    }
  }

  WalkOptions m_opts;
  int m_fd = -1;
  AviInfo m_info;
  std::vector<ChunkRef> m_superIndexes;         // per stream
  std::vector<IndexChunk> m_ixChunks;           // every ix## of every movi
  std::vector<std::pair<int, size_t>> m_order;  // data chunks in file order
  ChunkRef m_idx1{};
};

}  // namespace

// An FNV-1a hash: exclusive-or with the byte, then multiply, wrapping at 64 bits. Passing an
// earlier result as seed continues that hash, and an empty payload returns the seed itself.
uint64_t HashBytes(const uint8_t* data, size_t size, uint64_t seed) {
  uint64_t h = seed;
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string FourCCText(uint32_t fourcc) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = char((fourcc >> (8 * i)) & 0xFF);
    // Bytes outside printable ASCII become '?', so a damaged id cannot upset a message. Different
    // ids may therefore give the same text.
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

// Gives one error a line, and "" when there are none.
std::string AviInfo::Report() const {
  std::ostringstream o;
  for (auto& e : errors) o << e << "\n";
  return o.str();
}

int AviInfo::FirstVideo() const {
  for (size_t i = 0; i < streams.size(); ++i)
    if (streams[i].isVideo()) return int(i);
  return -1;
}

int AviInfo::FirstAudio() const {
  for (size_t i = 0; i < streams.size(); ++i)
    if (streams[i].isAudio()) return int(i);
  return -1;
}

AviInfo WalkAvi(const std::string& path, const WalkOptions& options) { return Walker(path, options).Run(); }

}  // namespace plat::riffwalk
