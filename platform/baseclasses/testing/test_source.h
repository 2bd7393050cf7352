// A source filter for tests: one CSourceStream output pin ("Out") that offers one media type
// and delivers the given payloads, one per sample, timed k*d .. (k+1)*d for a frame duration d,
// then ends as the script says (S_FALSE: end-of-stream; a failure: the loop's error path).
// Each start of the worker loop begins again at the first payload. It counts the worker's
// hooks, so tests can tell a restarted loop from a continued one.
//
// Thread safety: FillBuffer and the hooks run on the pin's worker thread; the counters and
// Wait* may be read from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "streams.h"

struct TestSourceScript {
  CMediaType type;                          // offered through the one-argument GetMediaType
  std::vector<std::vector<BYTE>> payloads;  // one sample each
  // With payloads: this many samples, sample k carrying payload k % payloads.size(), so a long
  // stream can be made of bytes prepared before it starts without holding all of it (0: one
  // sample per payload).
  int repeatedCount = 0;
  // Instead of payloads: `generatedCount` samples, each made by `generate` (index, into the
  // vector it fills) as it is delivered, so a long stream never sits in memory whole.
  std::function<void(int, std::vector<BYTE>&)> generate;
  int generatedCount = 0;
  REFERENCE_TIME frameDuration = 400000;  // 40 ms
  HRESULT endResult = S_FALSE;            // what FillBuffer answers after the last payload
  int failAt = -1;                        // FillBuffer of this sample (0-based) answers failResult
  HRESULT failResult = E_FAIL;
  ALLOCATOR_PROPERTIES buffers{1, 4096, 1, 0};  // what DecideBufferSize asks for
  DWORD fillDelayMs = 0;                        // a pause in every FillBuffer
};

class CTestSourcePin;

class CTestSource : public CSource {
 public:
  // A new source with one reference for the caller.
  static CTestSource* Create(const TestSourceScript& script);
  ~CTestSource() override;

  IPin* OutputPin();
  CSourceStream* Stream();

  int ThreadCreates();
  int ThreadDestroys();
  int StartPlays();
  int Fills();
  // The id of the last worker thread that ran a hook.
  std::thread::id WorkerId();
  bool WaitForFills(int count, DWORD ms);

 private:
  friend class CTestSourcePin;
  explicit CTestSource(const TestSourceScript& script);

  std::mutex m_mutex;
  std::condition_variable m_cond;
  int m_creates = 0;
  int m_destroys = 0;
  int m_startPlays = 0;
  int m_fills = 0;
  std::thread::id m_worker;
};
