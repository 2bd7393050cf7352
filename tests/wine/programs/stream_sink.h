// A file sink for wineprobe, built on our base classes: one input pin that offers IStream on
// the output file (a stream of Wine's shlwapi) beside IMemInputPin, and a renderer's
// end-of-stream (EC_COMPLETE). Wine 8's AVI Mux writes through the IStream of the pin it is
// connected to, which Wine 8's own File Writer does not offer, so the probe puts this sink
// where the File Writer would stand. Samples that arrive through Receive are written at the
// byte offset their start time carries, as a file writer does.
#pragma once

#include <windows.h>

#include "baseclasses/streams.h"

class StreamSink : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  // The sink writes `path`, created new (an existing file is replaced when the run begins).
  explicit StreamSink(const WCHAR* path, HRESULT* phr);
  ~StreamSink() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // IAMFilterMiscFlags: a renderer, so the graph waits for its EC_COMPLETE.
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  IStream* Stream() const { return m_stream; }
  // Closes the stream, which flushes the file; the probe calls it after the graph stopped.
  void Close();

 private:
  class InputPin;
  CCritSec m_lock;
  InputPin* m_pin = nullptr;
  IStream* m_stream = nullptr;
};
