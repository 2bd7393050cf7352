// The AVI multiplexer filter (CLSID_AviDest): input pins for video (FORMAT_VideoInfo) and
// audio (FORMAT_WaveFormatEx) streams, made on demand (a new free one appears each time one
// connects), and one output pin "AVI Out" that delivers the file's bytes downstream as
// MEDIATYPE_Stream samples whose start time is their byte offset in the file (the file
// writer writes each where its time says). The file itself is made by the AVI writer
// (avi_writer.h); IConfigAviMux sets its master stream and compatibility index.
//
// Copies. The writer collects headers and small chunks in the output sample it fills; a video
// frame of 64 KiB or more is not copied: it goes downstream in a sample of its own that holds
// the input sample until the file writer has written it. The input pins' own allocator grants
// two buffers at least, so the upstream fills its next sample meanwhile; an input whose
// allocator has a single buffer has its frames copied.
//
// Streams are numbered in the order of the input pins, which is the order they connected: the
// first connection is stream 0. A stream's pin is a stream only while connected when the
// filter leaves the stopped state.
//
// Threads and locks. Connection and state changes come on the application thread under the
// filter's state lock. Receive and EndOfStream come on each upstream streaming thread; they
// take the writer lock (never the state lock), under which the writer runs and the output pin
// delivers. A stream that is too far ahead of the others blocks in Receive (back-pressure)
// until another stream's data or end lets it drain, or the filter stops or flushes. Lock order:
// state lock, then writer lock. Stop wakes every blocked Receive before the pins go inactive.
//
// IMediaSeeking tells how far the file has got, as a file-writing application asks the
// multiplexer (not the graph, whose clock says nothing of writing): GetCurrentPosition is, in
// TIME_FORMAT_MEDIA_TIME (the default), the time up to which every stream still running has
// been handed to the file (a stream's samples times its frame duration, or its bytes over its
// byte rate; an ended stream holds nothing back); in TIME_FORMAT_FRAME, the frames of the first
// video stream handed to the file. It is 0 before the file starts. Nothing can be seeked:
// the other positions, rates and conversions are E_NOTIMPL. Any thread may ask.
//
// End of stream on every stream finishes the file (last index chunks, idx1, final header) and
// sends end-of-stream downstream. A failure of the writer (a limit, the temporary index file)
// posts EC_ERRORABORT; a failed delivery is the downstream filter's to report (the file writer
// posts EC_ERRORABORT itself), and it stops the streams here: every later Receive fails with it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "avi_writer.h"
#include "streams.h"

class CAviMuxInputPin;
class CAviMuxOutputPin;

class CAviMux : public CBaseFilter, public IConfigAviMux, public IMediaSeeking {
 public:
  // For the media module's class table.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CAviMux() override;

  DECLARE_IUNKNOWN
  // IConfigAviMux, then the filter interfaces.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Pin 0 is the output, then the input pins in the order they were made.
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // Leaving the stopped state sets up the writer for the connected inputs (the output must be
  // connected: VFW_E_NOT_CONNECTED). Stop wakes blocked streams and drops an unfinished file
  // where it stands (readable up to the last flush point).
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // IConfigAviMux. The master stream is -1 (none, the default) or a stream number; a number
  // with no stream behind it when the file starts paces nothing. The compatibility index (idx1)
  // is on by default. Both only while stopped (VFW_E_NOT_STOPPED).
  STDMETHODIMP SetMasterStream(LONG iStream) override;
  STDMETHODIMP GetMasterStream(LONG* pStream) override;
  STDMETHODIMP SetOutputCompatibilityIndex(BOOL fOldIndex) override;
  STDMETHODIMP GetOutputCompatibilityIndex(BOOL* pfOldIndex) override;

  // IMediaSeeking: how far the file has got (above).
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

  // The filter-registry entry.
  static const AMOVIESETUP_FILTER kSetup;

 private:
  friend class CAviMuxInputPin;
  friend class CAviMuxOutputPin;
  class OutputSink;

  CAviMux(LPUNKNOWN pUnk, HRESULT* phr);
  // Called by an input pin that just connected: adds a free pin when none is left.
  void InputConnected();
  // From the input pins' streaming threads.
  HRESULT WriteSample(CAviMuxInputPin* pin, IMediaSample* sample, const BYTE* data, LONG size, bool keyFrame);
  HRESULT EndStream(CAviMuxInputPin* pin);
  void WakeStreams();
  // Under m_writerMutex: wake every waiting stream (a stop, a flush, a failure), or only those
  // whose stream has drained to half the writer's bounds (after it took data or an end).
  void WakeAll();
  void WakeDrained();

  HRESULT StartFile();                               // under m_writerMutex
  HRESULT Halt(const plat::avi::AviStatus& status);  // under m_writerMutex

  CCritSec m_stateLock;
  std::unique_ptr<CAviMuxOutputPin> m_output;
  std::vector<std::unique_ptr<CAviMuxInputPin>> m_inputs;
  LONG m_masterStream = -1;
  BOOL m_compatibilityIndex = TRUE;

  // The run's file, under m_writerMutex.
  std::mutex m_writerMutex;
  std::unique_ptr<OutputSink> m_sink;
  std::unique_ptr<plat::avi::AviWriter> m_writer;
  int m_streams = 0;
  int m_ended = 0;
  bool m_fileStarted = false;
  bool m_finished = false;
  bool m_stopping = false;
  HRESULT m_halted = S_OK;  // the failure that stopped the run, or S_OK

  // How far each stream of the run has been handed to the file, by stream number, under
  // m_writerMutex: its samples (video) or bytes (audio), and what one of them lasts.
  struct StreamProgress {
    bool video = false;
    bool ended = false;
    LONGLONG units = 0;
    REFERENCE_TIME unitTime = 0;  // video: the frame duration
    LONGLONG bytesPerSecond = 0;  // audio
  };
  std::vector<StreamProgress> m_progress;
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;  // under m_writerMutex
};
