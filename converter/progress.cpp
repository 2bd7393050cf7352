// See progress.h.
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>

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

int64_t FileSize(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary | std::ios::ate);
  return in ? static_cast<int64_t>(in.tellg()) : 0;
}

// False when the movie cannot be read; the conversion then reports that itself.
bool ReadMovieSize(const std::string& input, MovieSize& out) {
  const std::string host = plat::HostPath(input);
  std::ifstream in(host, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const int64_t size = in.tellg();
  if (size < kTrailerSize) return false;
  char t[kTrailerSize];
  in.seekg(size - kTrailerSize);
  if (!in.read(t, kTrailerSize)) return false;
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
    in.seekg(position);
    if (!in.read(header, kChunkHeaderSize)) break;
    const int32_t length = Int32At(header + 4);
    if (length < 0 || position + kChunkHeaderSize + length > size) break;
    ++out.frames;
    position += kChunkHeaderSize + length;
  }
  out.bytesToRead = std::max<int64_t>(0, std::min(videoLength, size));
  if (audioLength > 0) {
    out.bytesToRead += audioLength;  // the exported sound, read back by the file source
  } else if (audioLength == -1 && audioOffset == -1 && input.size() > 3) {
    out.bytesToRead += FileSize(plat::HostPath(input.substr(0, input.size() - 3) + "zau"));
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
  if (!::isatty(STDERR_FILENO) || !ReadMovieSize(input, movie))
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
