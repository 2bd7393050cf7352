// See progress.h.
#include "progress.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "companion_path.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "windows.h"

namespace {

constexpr LONG kTickMs = 250;
constexpr int64_t kTrailerSize = 44;
constexpr int64_t kChunkHeaderSize = 8;

// What the movie holds, from its trailer and its chunk headers.
struct MovieSize {
  int64_t frames = 0;
  double frameSeconds = 0;  // the frame duration, in whole milliseconds as the source times it
  int64_t bytesToRead = 0;  // the video region and the sound the graph reads while it runs
};

int32_t Int32At(const char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
                              static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                              static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24);
}

// A movie file read through the C runtime; a movie the runtime cannot seek in (past 2 GiB on
// a 32-bit build) shows no progress, and the conversion goes on without it.
class MovieFile {
 public:
  explicit MovieFile(const std::string& path) : m_file(dos_fopen(path.c_str(), "rb")) {}
  ~MovieFile() {
    if (m_file) std::fclose(m_file);
  }
  MovieFile(const MovieFile&) = delete;
  MovieFile& operator=(const MovieFile&) = delete;
  explicit operator bool() const { return m_file != nullptr; }
  int64_t Size() {
    if (std::fseek(m_file, 0, SEEK_END) != 0) return -1;
    return std::ftell(m_file);
  }
  bool ReadAt(int64_t position, char* out, size_t length) {
    return std::fseek(m_file, static_cast<long>(position), SEEK_SET) == 0 &&
           std::fread(out, 1, length, m_file) == length;
  }

 private:
  FILE* m_file;
};

int64_t FileSize(const std::string& path) {
  MovieFile file(path);
  return file ? std::max<int64_t>(0, file.Size()) : 0;
}

// False when the movie cannot be read; the conversion then reports that itself.
bool ReadMovieSize(const std::string& input, MovieSize& out) {
  MovieFile in(input);
  if (!in) return false;
  const int64_t size = in.Size();
  if (size < kTrailerSize) return false;
  char t[kTrailerSize];
  if (!in.ReadAt(size - kTrailerSize, t, kTrailerSize)) return false;
  const int32_t audioOffset = Int32At(t + 4), audioLength = Int32At(t + 8);
  const int64_t videoOffset = Int32At(t + 20), videoLength = Int32At(t + 24);
  const int32_t numerator = Int32At(t + 28), divisor = Int32At(t + 36);
  if (divisor != 0 && !(numerator == INT32_MIN && divisor == -1)) out.frameSeconds = (numerator / divisor) / 1000.0;
  // The chunks the reader delivers: one while more than a header's worth of the region is
  // left, each header's length taking it to the next.
  const int64_t end = videoOffset + videoLength - kChunkHeaderSize;
  int64_t position = videoOffset;
  while (position < end && position >= 0 && position + kChunkHeaderSize <= size) {
    char header[kChunkHeaderSize];
    if (!in.ReadAt(position, header, kChunkHeaderSize)) break;
    const int32_t length = Int32At(header + 4);
    if (length < 0 || position + kChunkHeaderSize + length > size) break;
    ++out.frames;
    position += kChunkHeaderSize + length;
  }
  out.bytesToRead = std::max<int64_t>(0, std::min(videoLength, size));
  if (audioLength > 0) {
    out.bytesToRead += audioLength;  // the exported sound, read back by the file source
  } else if (audioLength == -1 && audioOffset == -1) {
    out.bytesToRead += FileSize(CompanionAudioPath(input));
  }
  return true;
}

ULONGLONG BytesReadSoFar(HANDLE self) {
  IO_COUNTERS io{};
  return GetProcessIoCounters(self, &io) ? io.ReadTransferCount : 0;
}

}  // namespace

HRESULT WaitForCompletionShowingProgress(IMediaEvent* pEvent, const std::string& input, LONG* pEventCode) {
  MovieSize movie;
  DWORD consoleMode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &consoleMode) || !ReadMovieSize(input, movie))
    return pEvent->WaitForCompletion(static_cast<LONG>(INFINITE), pEventCode);

  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  const ULONGLONG start = BytesReadSoFar(self);
  const double totalSeconds = static_cast<double>(movie.frames) * movie.frameSeconds;
  size_t shown = 0;  // characters of the progress line now on the terminal
  HRESULT hr = E_ABORT;
  while ((hr = pEvent->WaitForCompletion(kTickMs, pEventCode)) == E_ABORT) {
    const double read = static_cast<double>(BytesReadSoFar(self) - start);
    const double share = movie.bytesToRead > 0 ? std::min(1.0, read / static_cast<double>(movie.bytesToRead)) : 0;
    const auto frames = static_cast<long long>(share * static_cast<double>(movie.frames));
    char line[128];
    const int n = std::snprintf(line, sizeof line, "\r%lld of %lld frames, %.1f of %.1f s", frames,
                                static_cast<long long>(movie.frames), static_cast<double>(frames) * movie.frameSeconds,
                                totalSeconds);
    if (n <= 0) continue;
    std::fputs(line, stderr);
    const size_t length = static_cast<size_t>(n) - 1;
    for (size_t i = length; i < shown; ++i) std::fputc(' ', stderr);  // the rest of a longer line before
    shown = std::max(shown, length);
    std::fflush(stderr);
  }
  if (shown > 0) {
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown), "");
    std::fflush(stderr);
  }
  if (self) CloseHandle(self);
  return hr;
}
