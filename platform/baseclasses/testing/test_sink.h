// A renderer for tests: one input pin ("In") that accepts every type (or one given type),
// records every sample it receives (bytes, times, flags) and every end-of-stream, and lets a
// test shape allocator negotiation: the requirements it reports, and an allocator that grants
// less than asked. Tests connect an output pin to InputPin() directly through IPin::Connect and
// drive the filter through IBaseFilter::Pause/Run/Stop.
//
// Thread safety: Receive and EndOfStream come on the upstream streaming thread; the
// observations (Samples, counts, Wait*) may be read from any thread at any time.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "streams.h"

// A memory allocator that grants `fewerBuffers` buffers and `fewerBytes` bytes per buffer
// less than each request (never below 0).
class CStingyAllocator : public CMemAllocator {
 public:
  CStingyAllocator(LONG fewerBuffers, LONG fewerBytes);
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  // Made with one reference for the caller.
  static IMemAllocator* Create(LONG fewerBuffers, LONG fewerBytes);

 private:
  LONG m_fewerBuffers;
  LONG m_fewerBytes;
};

struct RecordedSample {
  std::vector<BYTE> bytes;    // the sample's first GetActualDataLength bytes
  LONG size = 0;              // GetSize
  HRESULT timeResult = S_OK;  // GetTime's result
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  bool syncPoint = false;
  bool discontinuity = false;
  bool preroll = false;
};

// What a recording pin keeps of a sample it received.
RecordedSample RecordSample(IMediaSample* sample);

class CTestSinkPin;

class CTestSink : public CBaseFilter {
 public:
  // A new sink with one reference for the caller. With `accept`, only that type (CMediaType
  // equality) is accepted; without, every type.
  static CTestSink* Create(const CMediaType* accept = nullptr);
  ~CTestSink() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* InputPin();

  // --- set up before connecting --------------------------------------------------------------
  // What GetAllocatorRequirements reports (by default it has none: E_NOTIMPL).
  void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props);
  // GetAllocator hands out a CStingyAllocator with these shortfalls.
  void GrantLess(LONG fewerBuffers, LONG fewerBytes);
  // GetAllocator fails with this result.
  void RefuseAllocator(HRESULT hr);
  // The types the pin proposes through EnumMediaTypes (default none).
  void SetProposedTypes(const std::vector<CMediaType>& types);
  // What Receive answers after it recorded a sample (default S_OK).
  void SetReceiveResult(HRESULT hr);
  // Keep a reference to every received sample until ReleaseHeld or the filter stops, so an
  // upstream pin runs out of buffers.
  void HoldSamples(bool hold);
  void ReleaseHeld();

  // --- observations ---------------------------------------------------------------------------
  std::vector<RecordedSample> Samples();
  size_t SampleCount();
  int EndOfStreamCount();
  int ReceiveCount();  // every Receive call, refused ones included
  // TRUE once end-of-stream arrived (or `count` samples) within `ms` milliseconds.
  bool WaitForEndOfStream(DWORD ms);
  bool WaitForSamples(size_t count, DWORD ms);
  // The connection type and the allocator the upstream pin chose (null when not connected).
  CMediaType ConnectionType();
  IMemAllocator* NotifiedAllocator();
  // The allocator this sink handed out through GetAllocator, if any.
  IMemAllocator* OwnAllocator();
  // Forgets the recorded samples and end-of-stream count.
  void ClearRecord();

 private:
  friend class CTestSinkPin;
  explicit CTestSink(const CMediaType* accept);
  void Record(IMediaSample* sample);
  void RecordEndOfStream();

  CCritSec m_stateLock;
  CTestSinkPin* m_pin = nullptr;
  std::mutex m_dataMutex;
  std::condition_variable m_dataCond;
  std::vector<RecordedSample> m_samples;
  std::vector<IMediaSample*> m_held;
  int m_endOfStream = 0;
  int m_receives = 0;
  bool m_hold = false;
};
