// The Vok source filter's one output pin, "Output": turns a ZMV movie into timed media samples,
// one per chunk, on the platform's worker thread. It offers exactly one media type (compressed
// video, FOURCC VOK0 or VOK1, built from the movie's trailer), sizes the sample buffers, and
// carries the filter's control interface IVokSource and its ISpecifyPropertyPages: clients
// reach both by querying the pin, never the filter.
//
// Threads and locks:
// - the application thread: connection (GetMediaType, CheckMediaType, DecideBufferSize, under
//   the filter's state lock), state changes (Inactive, under the state lock) and IVokSource;
// - the pin's worker thread: OnThreadStartPlay and FillBuffer (and the LoadFile a restart
//   makes), which never take the state lock;
// - downstream threads: Notify.
// The stream lock (m_streamLock) guards the reader, the running time, the frame counter, the
// offered type and the movie fields. Order: state lock before stream lock, never the reverse;
// the application thread may hold the state lock while it waits for the worker thread, which
// is safe because the worker never asks for it.
#pragma once

#include <memory>

#include "baseclasses/streams.h"
#include "vok_source.h"
#include "zmv_reader.h"

class VokOutputPin : public CSourceStream, public IVokSource, public ISpecifyPropertyPages {
 public:
  // Every sample buffer holds at least this much; the buffer size chosen for a connection
  // made with the offered type (variable-sized samples).
  static constexpr LONG kDefaultBufferSize = 250000;
  static constexpr ULONG kMinFixedSampleSize = 10240;
  // The stored path holds at most this many bytes of narrow text.
  static constexpr size_t kMaxPathBytes = 255;

  VokOutputPin(HRESULT* phr, CSource* pFilter);
  ~VokOutputPin() override;

  DECLARE_IUNKNOWN
  // IVokSource and ISpecifyPropertyPages besides the pin's own interfaces; E_POINTER for a
  // null out pointer.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // --- worker thread ---
  // The next chunk into the sample: its payload, the times (k-1)*d*10000 .. k*d*10000 for
  // the k-th sample of the run (frame duration d ms), sync point, discontinuity, not preroll.
  // S_FALSE when the movie has no more chunks. A failure, with nothing written, when the pin
  // holds no movie or the payload does not fit the sample.
  HRESULT FillBuffer(IMediaSample* pSample) override;
  // Times and frame counter back to 0; a movie closed by a stop is loaded again by its path.
  HRESULT OnThreadStartPlay() override;

  // --- application thread ---
  // Stops the worker (platform), then closes the movie; its path stays for the next start.
  HRESULT Inactive() override;
  // Exactly the offered type (media-type equality), else E_INVALIDARG.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // Position 0 is the offered type; VFW_S_NO_MORE_ITEMS above, E_INVALIDARG below.
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  using CSourceStream::GetMediaType;
  // One buffer: the connection type's fixed sample size when it is 10240 bytes or more,
  // else 250000. Fails when the allocator refuses or grants less.
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

  // --- any thread ---
  // A positive Late moves the next sample's start (only) later. Never passed on.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  // IVokSource (vok_source.h)
  STDMETHODIMP LoadFile(LPCWSTR path) override;
  STDMETHODIMP GetAudioKind(LONG* kind) override;
  STDMETHODIMP SetMode(LONG mode) override;
  STDMETHODIMP ExportAudio(LPCWSTR path) override;

  // ISpecifyPropertyPages: one page, CLSID_VokSourcePropertyPage, in a CoTaskMemAlloc array.
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // Rebuilds the offered type for a picture of width x height and a frame duration in ms,
  // with the FOURCC of the current mode. E_OUTOFMEMORY leaves it in its initial empty state.
  // Call under the stream lock.
  HRESULT BuildMediaType(int width, int height, LONG durationMs);

 private:
  // Forgets the movie: reader, path, offered type. Under the stream lock.
  void Unload();

  CCritSec m_streamLock;
  REFERENCE_TIME m_rtRunning = 0;  // end of the last sample filled: the next one's start
  CMediaType m_offered;
  std::unique_ptr<ZmvReader> m_reader;
  char m_path[kMaxPathBytes + 1] = {};
  LONG m_frameDuration = 0;  // ms
  LONG m_mode = 0;           // 1 VOK0, 2 VOK1
  LONG m_frameCount = 0;     // samples filled since the stream started
  // What the last successful LoadFile read, kept when a stop closes the reader.
  bool m_loaded = false;
  ZmvTrailer m_trailer{};
};
