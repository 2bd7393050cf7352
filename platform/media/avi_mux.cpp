#include "avi_mux.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

using plat::avi::AudioFormat;
using plat::avi::AviError;
using plat::avi::AviSink;
using plat::avi::AviStatus;
using plat::avi::AviWriter;
using plat::avi::AviWriterOptions;
using plat::avi::PictureRect;
using plat::avi::VideoFormat;

namespace {

// Bytes a sample downstream holds: the writer collects its bytes straight in the sample, and
// hands it on full, so a file is written a megabyte at a time. Sizes are patched (a flush point)
// once kFlushEvery bytes more have gone downstream: each patch is a sample of its own.
constexpr LONG kOutputBuffer = 1024 * 1024;
constexpr uint64_t kFlushEvery = 4u << 20;
// A frame this large is not copied: it goes downstream in a sample that holds the input sample
// until the file writer has written it (so an input pin's allocator has two buffers at least:
// the upstream fills the next while the last is written). Smaller ones cost less to copy.
constexpr size_t kHeldPayload = 64 * 1024;
constexpr LONG kInputBuffers = 2;

// The input pins' allocator: what is asked for, with kInputBuffers buffers at least.
class CInputAllocator : public CMemAllocator {
 public:
  CInputAllocator(HRESULT* phr) : CMemAllocator(NAME("AVI mux input allocator"), nullptr, phr) {}
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    if (!pRequest) return E_POINTER;
    ALLOCATOR_PROPERTIES request = *pRequest;
    request.cBuffers = std::max(request.cBuffers, kInputBuffers);
    return CMemAllocator::SetProperties(&request, pActual);
  }
};

// Bytes inside an input sample, delivered downstream as they are: the sample stays held (a
// reference) for as long as this one lives.
class CHeldPayload : public CMediaSample {
 public:
  CHeldPayload(IMediaSample* held, BYTE* data, LONG size)
      : CMediaSample(NAME("AVI mux held payload"), nullptr, nullptr, data, size), m_held(held) {
    m_held->AddRef();
  }
  ~CHeldPayload() override { m_held->Release(); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG ref = --m_cRef;
    if (ref == 0) delete this;
    return static_cast<ULONG>(ref);
  }

 private:
  IMediaSample* m_held;
};

// The stream format of a video type: its BITMAPINFOHEADER with the colour table or bit masks
// that belong to it (a VIDEOINFO block has room for both whether they are used or not).
bool VideoFormatOf(const CMediaType& mt, VideoFormat* out) {
  if (*mt.Type() != MEDIATYPE_Video || *mt.FormatType() != FORMAT_VideoInfo || !mt.Format() ||
      mt.FormatLength() < sizeof(VIDEOINFOHEADER))
    return false;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt.Format(), sizeof vih);
  const BITMAPINFOHEADER& h = vih.bmiHeader;
  const BYTE* bmi = mt.Format() + offsetof(VIDEOINFOHEADER, bmiHeader);
  const size_t available = mt.FormatLength() - offsetof(VIDEOINFOHEADER, bmiHeader);
  size_t wanted = h.biSize;
  if (h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8)
    wanted += 4 * size_t(h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount));
  else if (h.biCompression == BI_BITFIELDS && h.biSize == sizeof(BITMAPINFOHEADER))
    wanted += 3 * sizeof(DWORD);
  else
    wanted += 4 * size_t(h.biClrUsed);
  out->bitmapInfo.assign(bmi, bmi + std::min(wanted, available));
  out->avgTimePerFrame = vih.AvgTimePerFrame;
  const PictureRect target{vih.rcTarget.left, vih.rcTarget.top, vih.rcTarget.right, vih.rcTarget.bottom};
  const PictureRect source{vih.rcSource.left, vih.rcSource.top, vih.rcSource.right, vih.rcSource.bottom};
  out->frame = target.empty() ? source : target;
  return true;
}

bool AudioFormatOf(const CMediaType& mt, AudioFormat* out) {
  if (*mt.Type() != MEDIATYPE_Audio || *mt.FormatType() != FORMAT_WaveFormatEx || !mt.Format() ||
      mt.FormatLength() < 16)
    return false;
  out->waveFormat.assign(mt.Format(), mt.Format() + mt.FormatLength());
  return true;
}

HRESULT HResultOf(const AviStatus& st) {
  switch (st.code()) {
    case AviError::kNone: return S_OK;
    case AviError::kInvalidArgument: return E_INVALIDARG;
    case AviError::kWrongState: return VFW_E_WRONG_STATE;
    case AviError::kTempFile: return HRESULT_FROM_WIN32(st.sysError() == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    case AviError::kLimit:
    case AviError::kWriteFailed: break;
  }
  return E_FAIL;
}

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},
                                             {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, TRUE, &CLSID_NULL, nullptr, 2, kInputTypes},
    {const_cast<LPWSTR>(L"AVI Out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};

}  // namespace

const AMOVIESETUP_FILTER CAviMux::kSetup = {&CLSID_AviDest, L"AVI Mux", MERIT_DO_NOT_USE, 2, kPins};

// --- the pins ----------------------------------------------------------------------------------

class CAviMuxInputPin : public CBaseInputPin {
 public:
  CAviMuxInputPin(CAviMux* mux, HRESULT* phr, LPCWSTR name)
      : CBaseInputPin(NAME("AVI mux input"), mux, &mux->m_stateLock, phr, name), m_mux(mux) {}

  // Video with a positive AvgTimePerFrame, audio with a usable WAVEFORMATEX: what the writer
  // takes, for the same reasons.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    VideoFormat video;
    AudioFormat audio;
    if (VideoFormatOf(*pmt, &video)) return AviWriter::CheckVideoFormat(video).ok() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    if (AudioFormatOf(*pmt, &audio)) return AviWriter::CheckAudioFormat(audio).ok() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT CompleteConnect(IPin* pReceivePin) override {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (SUCCEEDED(hr)) m_mux->InputConnected();
    return hr;
  }

  // The pin's own allocator (the base class hands it out) has room for a sample the file
  // writer still holds.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
    CAutoLock lock(m_pLock);
    if (ppAllocator && !m_pAllocator) {
      HRESULT hr = S_OK;
      auto* alloc = new (std::nothrow) CInputAllocator(&hr);
      if (!alloc) return E_OUTOFMEMORY;
      if (SUCCEEDED(hr))
        hr = alloc->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
      if (FAILED(hr)) {
        delete alloc;
        return hr;
      }
    }
    return CBaseInputPin::GetAllocator(ppAllocator);
  }

  STDMETHODIMP Receive(IMediaSample* pSample) override {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data) return E_POINTER;
    LONG size = pSample->GetActualDataLength();
    if (size < 0) return E_INVALIDARG;
    return m_mux->WriteSample(this, pSample, data, size, pSample->IsSyncPoint() == S_OK);
  }

  STDMETHODIMP EndOfStream() override {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_mux->EndStream(this);
  }

  STDMETHODIMP BeginFlush() override {
    HRESULT hr = CBaseInputPin::BeginFlush();
    m_mux->WakeStreams();
    return hr;
  }

  CAviMux* m_mux;
  // Set when the filter leaves the stopped state (under both locks); read under the writer lock.
  int m_stream = -1;
  bool m_endOfStream = false;
  bool m_holdSamples = false;  // its allocator has a buffer to spare for one held downstream
  // The pin's streaming thread waits on m_wake while its stream is ahead (m_waiting set, under
  // the writer lock); it is woken only when that wait can end.
  std::condition_variable m_wake;
  bool m_waiting = false;
};

class CAviMuxOutputPin : public CBaseOutputPin {
 public:
  CAviMuxOutputPin(CAviMux* mux, HRESULT* phr)
      : CBaseOutputPin(NAME("AVI mux output"), mux, &mux->m_stateLock, phr, L"AVI Out") {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    bool ok = *pmt->Type() == MEDIATYPE_Stream && (*pmt->Subtype() == MEDIASUBTYPE_Avi || *pmt->Subtype() == GUID_NULL);
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(&MEDIASUBTYPE_Avi);
    pmt->SetFormatType(&FORMAT_None);
    pmt->SetSampleSize(0);
    return S_OK;
  }

  // Any buffer size works (writes are cut to fit); the writer collects kOutputBuffer bytes.
  // Two samples at least: the writer holds one while it fills it, a patch takes another.
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override {
    pRequest->cBuffers = std::max<LONG>(pRequest->cBuffers, 2);
    pRequest->cbBuffer = std::max<LONG>(pRequest->cbBuffer, kOutputBuffer);
    pRequest->cbAlign = std::max<LONG>(pRequest->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    return actual.cBuffers >= 2 && actual.cbBuffer >= 1 ? S_OK : E_FAIL;
  }
};

// The writer's sink: each write goes downstream as samples timed with their file offsets. The
// buffer it lends the writer is a delivery sample, handed on as it is.
class CAviMux::OutputSink : public AviSink {
 public:
  explicit OutputSink(CAviMuxOutputPin* pin) : m_pin(pin) {}
  ~OutputSink() override { ReturnBuffer(); }

  AviStatus BorrowBuffer(uint64_t offset, size_t capacity, std::span<uint8_t>* buffer) override {
    ReturnBuffer();
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return Failed(hr, offset);
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const size_t n = std::min(capacity, size_t(std::max<LONG>(sample->GetSize(), 0)));
    if (n == 0 || !p) {
      sample->Release();
      return Failed(VFW_E_BUFFER_NOTSET, offset);
    }
    m_lent = sample;
    *buffer = std::span<uint8_t>(p, n);
    return {};
  }

  AviStatus WriteBuffer(uint64_t offset, size_t used) override {
    IMediaSample* sample = std::exchange(m_lent, nullptr);
    if (!sample) return Failed(VFW_E_BUFFER_NOTSET, offset);
    return Deliver(sample, offset, used);
  }

  void ReturnBuffer() override {
    if (m_lent) std::exchange(m_lent, nullptr)->Release();
  }

  // The input sample being written (under the writer lock, around the writer's Write): bytes
  // inside it are delivered in a sample that holds it, not copied.
  void Hold(IMediaSample* sample, const BYTE* data, size_t size) {
    m_held = sample;
    m_heldData = data;
    m_heldSize = size;
  }

  AviStatus WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override {
    if (m_held && !bytes.empty() && bytes.data() >= m_heldData &&
        bytes.data() + bytes.size() <= m_heldData + m_heldSize && bytes.size() <= 0x7FFFFFFF) {
      auto* sample =
          new (std::nothrow) CHeldPayload(m_held, const_cast<BYTE*>(bytes.data()), static_cast<LONG>(bytes.size()));
      if (!sample) return Failed(E_OUTOFMEMORY, offset);
      sample->AddRef();
      return Deliver(sample, offset, bytes.size());
    }
    for (size_t done = 0; done < bytes.size();) {
      IMediaSample* sample = nullptr;
      HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) return Failed(hr, offset + done);
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      size_t n = std::min(bytes.size() - done, size_t(std::max<LONG>(sample->GetSize(), 0)));
      if (n == 0 || !p) {
        sample->Release();
        return Failed(VFW_E_BUFFER_NOTSET, offset + done);
      }
      std::memcpy(p, bytes.data() + done, n);
      if (AviStatus st = Deliver(sample, offset + done, n); !st.ok()) return st;
      done += n;
    }
    return {};
  }

  HRESULT deliveryFailure = S_OK;

 private:
  // Sends `size` bytes of the sample downstream, to the file's `offset`; releases the sample.
  AviStatus Deliver(IMediaSample* sample, uint64_t offset, size_t size) {
    sample->SetActualDataLength(LONG(size));
    REFERENCE_TIME start = REFERENCE_TIME(offset), end = start + REFERENCE_TIME(size);
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    HRESULT hr = m_pin->Deliver(sample);
    sample->Release();
    if (hr != S_OK) return Failed(hr == S_FALSE ? VFW_E_WRONG_STATE : hr, offset);
    return {};
  }

  AviStatus Failed(HRESULT hr, uint64_t at) {
    deliveryFailure = hr;
    char text[96];
    std::snprintf(text, sizeof text, "delivering the bytes at offset %llu failed (0x%08X)", (unsigned long long)at,
                  unsigned(hr));
    return AviStatus::Error(AviError::kWriteFailed, text);
  }

  CAviMuxOutputPin* m_pin;
  IMediaSample* m_lent = nullptr;  // the sample the writer fills
  IMediaSample* m_held = nullptr;
  const BYTE* m_heldData = nullptr;
  size_t m_heldSize = 0;
};

// --- the filter --------------------------------------------------------------------------------

CUnknown* WINAPI CAviMux::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* mux = new (std::nothrow) CAviMux(pUnk, phr);
  if (!mux && phr) *phr = E_OUTOFMEMORY;
  return mux;
}

CAviMux::CAviMux(LPUNKNOWN pUnk, HRESULT* phr) : CBaseFilter(NAME("AVI Mux"), pUnk, &m_stateLock, CLSID_AviDest, phr) {
  HRESULT hr = S_OK;
  m_output = std::make_unique<CAviMuxOutputPin>(this, &hr);
  m_inputs.push_back(std::make_unique<CAviMuxInputPin>(this, &hr, L"Input 01"));
  if (phr && FAILED(hr)) *phr = hr;
}

CAviMux::~CAviMux() {
  m_writer.reset();
  m_sink.reset();
}

STDMETHODIMP CAviMux::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IConfigAviMux) return GetInterface(static_cast<IConfigAviMux*>(this), ppv);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CAviMux::GetPinCount() { return 1 + int(m_inputs.size()); }

CBasePin* CAviMux::GetPin(int n) {
  if (n == 0) return m_output.get();
  if (n < 0 || n > int(m_inputs.size())) return nullptr;
  return m_inputs[size_t(n - 1)].get();
}

void CAviMux::InputConnected() {
  for (auto& pin : m_inputs)
    if (!pin->IsConnected()) return;
  wchar_t name[16];
  std::swprintf(name, 16, L"Input %02d", int(m_inputs.size()) + 1);
  HRESULT hr = S_OK;
  m_inputs.push_back(std::make_unique<CAviMuxInputPin>(this, &hr, name));
  IncrementPinVersion();
}

STDMETHODIMP CAviMux::Pause() {
  CAutoLock lock(&m_stateLock);
  if (m_State == State_Stopped) {
    if (!m_output->IsConnected()) return VFW_E_NOT_CONNECTED;
    AviWriterOptions options;
    options.compatibilityIndex = m_compatibilityIndex != FALSE;
    options.masterStream = m_masterStream;
    options.writeBuffer = kOutputBuffer;
    options.flushEvery = kFlushEvery;
    options.directPayload = kHeldPayload;
    auto sink = std::make_unique<OutputSink>(m_output.get());
    auto writer = std::make_unique<AviWriter>(*sink, options);
    int streams = 0;
    std::vector<StreamProgress> progress;
    std::lock_guard<std::mutex> writerLock(m_writerMutex);
    for (auto& pin : m_inputs) {
      pin->m_stream = -1;
      pin->m_endOfStream = false;
      pin->m_holdSamples = false;
      if (!pin->IsConnected()) continue;
      ALLOCATOR_PROPERTIES props{};
      if (pin->Allocator() && SUCCEEDED(pin->Allocator()->GetProperties(&props)))
        pin->m_holdSamples = props.cBuffers >= kInputBuffers;
      VideoFormat video;
      AudioFormat audio;
      AviStatus st = AviStatus::Error(AviError::kInvalidArgument, "neither video nor audio");
      StreamProgress p;
      if (VideoFormatOf(pin->CurrentMediaType(), &video)) {
        st = writer->AddVideoStream(video, &pin->m_stream);
        p.video = true;
        p.unitTime = video.avgTimePerFrame;
      } else if (AudioFormatOf(pin->CurrentMediaType(), &audio)) {
        st = writer->AddAudioStream(audio, &pin->m_stream);
        WAVEFORMATEX wfx{};
        std::memcpy(&wfx, audio.waveFormat.data(), std::min(sizeof wfx, audio.waveFormat.size()));
        p.bytesPerSecond = wfx.nAvgBytesPerSec;
      }
      if (!st.ok()) return VFW_E_TYPE_NOT_ACCEPTED;
      progress.resize(std::max(progress.size(), size_t(pin->m_stream) + 1));
      progress[size_t(pin->m_stream)] = p;
      ++streams;
    }
    m_writer.reset();
    m_sink = std::move(sink);
    m_writer = std::move(writer);
    m_streams = streams;
    m_progress = std::move(progress);
    m_ended = 0;
    m_fileStarted = m_finished = m_stopping = false;
    m_halted = S_OK;
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CAviMux::Stop() {
  CAutoLock lock(&m_stateLock);
  {
    std::lock_guard<std::mutex> writerLock(m_writerMutex);
    m_stopping = true;
    WakeAll();
  }
  HRESULT hr = CBaseFilter::Stop();
  std::lock_guard<std::mutex> writerLock(m_writerMutex);
  m_writer.reset();
  m_sink.reset();
  m_stopping = false;
  return hr;
}

void CAviMux::WakeStreams() {
  std::lock_guard<std::mutex> writerLock(m_writerMutex);
  WakeAll();
}

void CAviMux::WakeAll() {
  for (auto& pin : m_inputs)
    if (pin->m_waiting) pin->m_wake.notify_one();
}

void CAviMux::WakeDrained() {
  for (auto& pin : m_inputs)
    if (pin->m_waiting && m_writer->HasRoom(pin->m_stream)) pin->m_wake.notify_one();
}

HRESULT CAviMux::StartFile() {
  if (m_fileStarted) return S_OK;
  m_fileStarted = true;
  AviStatus st = m_writer->Start();
  return st.ok() ? S_OK : Halt(st);
}

HRESULT CAviMux::Halt(const AviStatus& status) {
  if (m_halted == S_OK) {
    const HRESULT delivery = m_sink->deliveryFailure;
    m_halted = delivery != S_OK ? delivery : HResultOf(status);
    if (delivery == S_OK) NotifyEvent(EC_ERRORABORT, m_halted, 0);
  }
  WakeAll();
  return m_halted;
}

HRESULT CAviMux::WriteSample(CAviMuxInputPin* pin, IMediaSample* sample, const BYTE* data, LONG size, bool keyFrame) {
  std::unique_lock<std::mutex> lock(m_writerMutex);
  const int stream = pin->m_stream;
  pin->m_waiting = true;
  pin->m_wake.wait(lock, [&] {
    return m_stopping || !m_writer || stream < 0 || m_halted != S_OK || pin->IsFlushing() || !m_writer->IsAhead(stream);
  });
  pin->m_waiting = false;
  if (m_stopping || !m_writer || stream < 0) return VFW_E_WRONG_STATE;
  if (m_halted != S_OK) return m_halted;
  if (pin->IsFlushing()) return S_FALSE;
  if (pin->m_endOfStream) return VFW_E_SAMPLE_REJECTED_EOS;
  if (HRESULT hr = StartFile(); FAILED(hr)) return hr;
  if (pin->m_holdSamples) m_sink->Hold(sample, data, size_t(size));
  AviStatus st = m_writer->Write(stream, std::span<const uint8_t>(data, size_t(size)), keyFrame);
  m_sink->Hold(nullptr, nullptr, 0);
  WakeDrained();
  if (!st.ok()) return Halt(st);
  StreamProgress& p = m_progress[size_t(stream)];
  p.units += p.video ? 1 : size;
  return S_OK;
}

HRESULT CAviMux::EndStream(CAviMuxInputPin* pin) {
  std::lock_guard<std::mutex> lock(m_writerMutex);
  if (m_stopping || !m_writer || pin->m_stream < 0) return VFW_E_WRONG_STATE;
  if (m_halted != S_OK) return m_halted;
  if (pin->m_endOfStream) return S_OK;
  pin->m_endOfStream = true;
  if (HRESULT hr = StartFile(); FAILED(hr)) return hr;
  AviStatus st = m_writer->EndStream(pin->m_stream);
  WakeDrained();
  if (!st.ok()) return Halt(st);
  m_progress[size_t(pin->m_stream)].ended = true;
  if (++m_ended < m_streams) return S_OK;
  st = m_writer->Finish();
  if (!st.ok()) return Halt(st);
  m_finished = true;
  m_output->DeliverEndOfStream();
  return S_OK;
}

STDMETHODIMP CAviMux::SetMasterStream(LONG iStream) {
  CAutoLock lock(&m_stateLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (iStream < -1) return E_INVALIDARG;
  m_masterStream = iStream;
  return S_OK;
}

STDMETHODIMP CAviMux::GetMasterStream(LONG* pStream) {
  if (!pStream) return E_POINTER;
  CAutoLock lock(&m_stateLock);
  *pStream = m_masterStream;
  return S_OK;
}

STDMETHODIMP CAviMux::SetOutputCompatibilityIndex(BOOL fOldIndex) {
  CAutoLock lock(&m_stateLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  m_compatibilityIndex = fOldIndex ? TRUE : FALSE;
  return S_OK;
}

STDMETHODIMP CAviMux::GetOutputCompatibilityIndex(BOOL* pfOldIndex) {
  if (!pfOldIndex) return E_POINTER;
  CAutoLock lock(&m_stateLock);
  *pfOldIndex = m_compatibilityIndex;
  return S_OK;
}

// --- IMediaSeeking: how far the file has got ---------------------------------------------

STDMETHODIMP CAviMux::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = AM_SEEKING_CanGetCurrentPos;
  return S_OK;
}

STDMETHODIMP CAviMux::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  const DWORD asked = *pCapabilities;
  *pCapabilities &= AM_SEEKING_CanGetCurrentPos;
  return *pCapabilities == asked ? S_OK : *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CAviMux::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME || *pFormat == TIME_FORMAT_FRAME ? S_OK : S_FALSE;
}

STDMETHODIMP CAviMux::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CAviMux::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_writerMutex);
  *pFormat = m_timeFormat;
  return S_OK;
}

STDMETHODIMP CAviMux::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_writerMutex);
  return *pFormat == m_timeFormat ? S_OK : S_FALSE;
}

STDMETHODIMP CAviMux::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  if (IsFormatSupported(pFormat) != S_OK) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_writerMutex);
  m_timeFormat = *pFormat;
  return S_OK;
}

STDMETHODIMP CAviMux::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_writerMutex);
  if (m_timeFormat == TIME_FORMAT_FRAME) {
    *pCurrent = 0;
    for (const StreamProgress& p : m_progress)
      if (p.video) {
        *pCurrent = p.units;
        break;
      }
    return S_OK;
  }
  // The least far of the running streams; once all have ended, the furthest.
  LONGLONG running = -1, furthest = 0;
  for (const StreamProgress& p : m_progress) {
    const LONGLONG time = p.video                ? p.units * p.unitTime
                          : p.bytesPerSecond > 0 ? p.units * 10000000 / p.bytesPerSecond
                                                 : 0;
    furthest = std::max(furthest, time);
    if (!p.ended) running = running < 0 ? time : std::min(running, time);
  }
  *pCurrent = running >= 0 ? running : furthest;
  return S_OK;
}

STDMETHODIMP CAviMux::GetDuration(LONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP CAviMux::GetStopPosition(LONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP CAviMux::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) { return E_NOTIMPL; }
STDMETHODIMP CAviMux::SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) { return E_NOTIMPL; }
STDMETHODIMP CAviMux::GetPositions(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP CAviMux::GetAvailable(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP CAviMux::SetRate(double) { return E_NOTIMPL; }
STDMETHODIMP CAviMux::GetRate(double*) { return E_NOTIMPL; }
STDMETHODIMP CAviMux::GetPreroll(LONGLONG*) { return E_NOTIMPL; }
