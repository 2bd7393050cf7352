// The worker thread of a source pin: pulls one sample at a time from FillBuffer and pushes it
// downstream. Start and stop come from the application thread; the rest runs here.
//
// Active (the filter pauses or runs, the pin is connected; under the filter's state lock):
// commits the allocator and starts the pin's one worker thread, which calls OnThreadCreate and
// then enters the loop. A pin already streaming ignores a second Active, and the filter's Run
// after Pause does not reach the thread at all: a run request never restarts the loop.
//
// The loop (worker thread, no state lock held):
//   OnThreadStartPlay()                       result ignored
//   until the application asks the thread to stop:
//     GetDeliveryBuffer                       failure: sleep 1 ms, try again
//     FillBuffer(sample)
//       S_OK        -> Deliver(sample), release it; a Deliver result other than S_OK ends the loop
//       S_FALSE     -> release it, DeliverEndOfStream, end the loop
//       a failure   -> release it, DeliverEndOfStream, post EC_ERRORABORT (the failure as
//                      parameter 1) to the graph, end the loop
// After the loop ends by itself the thread idles until it is stopped; it does not start again.
//
// Inactive (the filter stops; under the filter's state lock): decommits the allocator (which
// wakes a GetBuffer that waits), then asks the thread to stop, to exit, and joins it;
// OnThreadDestroy runs on the worker just before it ends. So the worker's code must never take
// the filter's state lock: the application thread holds it while it waits for the worker.
//
// A derived pin implements FillBuffer and its media types: either GetMediaType(int, ...) and
// CheckMediaType, or only the one-argument GetMediaType (the defaults then offer that one type
// and accept exactly it), and DecideBufferSize.
#pragma once

#include "output_pin.h"
#include "source_filter.h"
#include "worker_thread.h"

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  // Adds itself to pms's pins; E_OUTOFMEMORY in *phr when that fails.
  CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  // Removes itself from its filter. A pin still streaming is stopped here as a last resort;
  // by then the derived pin's FillBuffer is gone, so a filter stops (the graph does) before it
  // is destroyed, or the derived pin calls Inactive in its own destructor.
  ~CSourceStream() override;

  // Worker thread: fill the sample (data, length, times, flags). S_OK: deliver it; S_FALSE:
  // end of stream; a failure: end of stream and EC_ERRORABORT.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  // Worker thread, once when the thread starts / just before it ends. A failing OnThreadCreate
  // makes Active fail.
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  // Worker thread, each time the loop starts; its result is ignored.
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  // The loop above. Returns S_OK when it ended by itself after end-of-stream or a refused
  // delivery, the failure of FillBuffer, or S_FALSE when it was asked to stop.
  virtual HRESULT DoBufferProcessingLoop();

  // The one type the pin offers, for pins with a single type. Default: E_UNEXPECTED.
  virtual HRESULT GetMediaType(CMediaType* pMediaType);
  // Position 0 is the one-argument GetMediaType's type; E_INVALIDARG below 0,
  // VFW_S_NO_MORE_ITEMS above.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // S_OK for a type equal to the one-argument GetMediaType's, E_FAIL otherwise.
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;

  HRESULT Active() override;
  HRESULT Inactive() override;

  // The commands the application thread sends the worker.
  enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

 protected:
  DWORD ThreadProc() override;
  // The application thread's side of the commands.
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT StopWorker() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }
  HRESULT StartWorker() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }

  CSource* m_pFilter;

 private:
  // Ends and joins a running worker (Inactive and the destructor).
  void StopThread();
};
