// See progress.h.
#include "progress.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "companion_path.h"
#include "zmv_layout.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "windows.h"

namespace {

constexpr LONG kTickMs = 250;

// What the movie holds, from its trailer and its chunk headers.
struct MovieSize {
  int64_t frames = 0;
  double frameSeconds = 0;  // the frame duration, in whole milliseconds as the source times it
  int64_t bytesToRead = 0;  // the video region and the sound the graph reads while it runs
};

// The length of a file, 0 when it cannot be read.
int64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// False when the movie cannot be read; the conversion then reports that itself.
bool ReadMovieSize(const std::string& input, MovieSize& out) {
  ZmvMovieFacts movie;
  if (!ReadZmvMovieFacts(input, &movie)) return false;
  const ZmvTrailer& t = movie.trailer;
  LONG frameMs = 0;
  if (ZmvFrameMilliseconds(t, &frameMs)) out.frameSeconds = frameMs / 1000.0;
  out.frames = movie.frames;
  out.bytesToRead = std::max<int64_t>(0, std::min<int64_t>(t.VideoLength, FileSize(input)));
  if (ZmvAudioKindOf(t) == ZMV_AUDIO_EMBEDDED) {
    out.bytesToRead += t.AudioLength;  // the exported sound, read back by the file source
  } else if (ZmvAudioKindOf(t) == ZMV_AUDIO_EXTERNAL) {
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
