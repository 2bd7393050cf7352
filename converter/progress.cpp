// See progress.h.
#include "progress.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "kernel/kernel.h"
#include "progress_record.h"
#include "windows.h"
#include "zmv_layout.h"

namespace {

constexpr LONG kTickMs = 100;
constexpr LONGLONG kUnitsPerMs = 10000;  // media time is in 100-ns units

// The frames the multiplexer has handed to the file: in frames where it counts them, else
// from its media time and the movie's frame duration. 0 when it cannot tell.
class FramesWritten {
 public:
  FramesWritten(IBaseFilter* pMux, LONG frameMs) : m_frameTime(frameMs * kUnitsPerMs) {
    if (!pMux || FAILED(pMux->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seeking)))) return;
    m_inFrames = m_seeking->SetTimeFormat(&TIME_FORMAT_FRAME) == S_OK;
  }
  ~FramesWritten() {
    if (m_seeking) m_seeking->Release();
  }
  FramesWritten(const FramesWritten&) = delete;
  FramesWritten& operator=(const FramesWritten&) = delete;
  int64_t Now() {
    LONGLONG position = 0;
    if (!m_seeking || FAILED(m_seeking->GetCurrentPosition(&position)) || position < 0) return 0;
    if (m_inFrames) return position;
    return m_frameTime > 0 ? position / m_frameTime : 0;
  }

 private:
  IMediaSeeking* m_seeking = nullptr;
  bool m_inFrames = false;
  LONGLONG m_frameTime;
};

// The line on the terminal, rewritten in place.
class TerminalLine {
 public:
  void Show(const ConversionCount& count, double frameSeconds) {
    char line[128];
    const int n =
        std::snprintf(line, sizeof line, "\r%lld of %lld frames, %.1f of %.1f s", static_cast<long long>(count.written),
                      static_cast<long long>(count.total), static_cast<double>(count.written) * frameSeconds,
                      static_cast<double>(count.total) * frameSeconds);
    if (n <= 0) return;
    std::fputs(line, stderr);
    const size_t length = static_cast<size_t>(n) - 1;
    for (size_t i = length; i < m_shown; ++i) std::fputc(' ', stderr);  // the rest of a longer line before
    m_shown = std::max(m_shown, length);
    std::fflush(stderr);
  }
  void Erase() {
    if (m_shown == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(m_shown), "");
    std::fflush(stderr);
  }

 private:
  size_t m_shown = 0;  // characters of the line now on the terminal
};

}  // namespace

HRESULT WaitForCompletionShowingProgress(IMediaEvent* pEvent, IBaseFilter* pMux, const std::string& input,
                                         LONG* pEventCode) {
  DWORD consoleMode = 0;
  const bool terminal = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &consoleMode) != FALSE;
  ProgressRecordWriter record;
  ZmvMovieFacts movie;
  LONG frameMs = 0;
  if ((!terminal && !record) || !ReadZmvMovieFacts(input, &movie) || !ZmvFrameMilliseconds(movie.trailer, &frameMs))
    return pEvent->WaitForCompletion(static_cast<LONG>(INFINITE), pEventCode);

  FramesWritten frames(pMux, frameMs);
  TerminalLine line;
  const auto tell = [&] {
    const ConversionCount count{std::min(frames.Now(), movie.frames), movie.frames};
    record.Append(count);
    if (terminal) line.Show(count, frameMs / 1000.0);
  };
  tell();
  HRESULT hr = E_ABORT;
  while ((hr = pEvent->WaitForCompletion(kTickMs, pEventCode)) == E_ABORT) tell();
  if (hr == S_OK && *pEventCode == EC_COMPLETE) record.Append({movie.frames, movie.frames});
  if (terminal) line.Erase();
  return hr;
}
