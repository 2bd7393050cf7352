// A renderer for tests of whole graphs: one input pin ("In") that records every sample and
// end-of-stream, like CTestSink, and that behaves as a renderer toward its graph: when its
// input reaches end-of-stream it posts EC_COMPLETE (at once while running; while paused, when
// the filter next runs), which is how the graph manager learns that the stream was rendered.
// It accepts every type, or only types of one major type, so a test can make a connection fail.
// A test adds it to a graph manager and lets the graph connect and run it.
//
// Thread safety: Receive and EndOfStream come on the upstream streaming thread; the
// observations may be read from any thread at any time.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "test_sink.h"

class CTestRendererPin;

class CTestRenderer : public CBaseFilter {
 public:
  // A new renderer with one reference for the caller; with `major`, only that major type.
  static CTestRenderer* Create(const GUID* major = nullptr);
  ~CTestRenderer() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* InputPin();

  // Posts a pending EC_COMPLETE once running; Stop forgets a pending one.
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Stop() override;

  // --- observations (any thread) --------------------------------------------------------------
  std::vector<RecordedSample> Samples();
  int EndOfStreamCount();
  int CompletesPosted();
  bool WaitForSamples(size_t count, DWORD ms);
  bool WaitForEndOfStream(DWORD ms);
  CMediaType ConnectionType();
  // Forgets the samples and end-of-stream count (between runs).
  void ClearRecord();

 private:
  friend class CTestRendererPin;
  explicit CTestRenderer(const GUID* major);
  void Record(IMediaSample* sample);
  void EndOfStream();
  // Posts EC_COMPLETE when end-of-stream came, the filter runs and none was posted yet.
  void PostCompleteIfDue();

  CCritSec m_stateLock;
  CTestRendererPin* m_pin = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<RecordedSample> m_samples;
  int m_endOfStream = 0;
  bool m_endPending = false;  // end-of-stream arrived, EC_COMPLETE not yet posted
  int m_completes = 0;
};
