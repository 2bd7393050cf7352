// The probe's file sink (see stream_sink.h).
#include "stream_sink.h"

#include <shlwapi.h>

#include <new>

// Data reaches the file by two routes that share the sink's one stream and its seek position: an
// upstream filter can ask this pin for IStream and write by itself, or it can deliver samples to
// Receive, which seeks before each write.
class StreamSink::InputPin : public CBaseInputPin {
 public:
  InputPin(StreamSink* sink, HRESULT* phr)
      : CBaseInputPin(NAME("Stream sink input"), sink, &sink->m_lock, phr, L"in"), m_sink(sink) {}

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IStream && m_sink->m_stream) {
      *ppv = m_sink->m_stream;
      // The caller gets a reference of its own, so the stream object outlives the sink's Release
      // in Close for as long as the caller holds it.
      m_sink->m_stream->AddRef();
      return S_OK;
    }
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
  }

  // The AVI Mux's output: MEDIATYPE_Stream, subtype Avi.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt && *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  STDMETHODIMP Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Success codes other than S_OK, such as S_FALSE, also go back to the caller here, with
    // nothing written.
    if (hr != S_OK) return hr;
    REFERENCE_TIME start = 0, end = 0;
    BYTE* data = nullptr;
    if (FAILED(sample->GetTime(&start, &end)) || FAILED(sample->GetPointer(&data))) return E_FAIL;
    LARGE_INTEGER at;
    // The start time is taken as a plain byte offset: a sample starting at 512 lands at byte 512,
    // so samples may arrive out of file order.
    at.QuadPart = start;
    const ULONG length = static_cast<ULONG>(sample->GetActualDataLength());
    ULONG written = 0;
    hr = m_sink->m_stream->Seek(at, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr)) hr = m_sink->m_stream->Write(data, length, &written);
    // A short write counts as a failure even when Write itself succeeds.
    return SUCCEEDED(hr) && written == length ? S_OK : E_FAIL;
  }

  STDMETHODIMP EndOfStream() override {
    m_sink->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_sink)));
    return S_OK;
  }

 private:
  StreamSink* m_sink;
};

StreamSink::StreamSink(const WCHAR* path, HRESULT* phr)
    : CBaseFilter(NAME("Stream sink"), nullptr, &m_lock, CLSID_NULL) {
  HRESULT hr = SHCreateStreamOnFileEx(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL,
                                      TRUE, nullptr, &m_stream);
  // Without a stream no pin is made, and GetPin(0) then returns null.
  if (SUCCEEDED(hr)) {
    m_pin = new (std::nothrow) InputPin(this, &hr);
    if (m_pin == nullptr) hr = E_OUTOFMEMORY;
  }
  if (phr) *phr = hr;
}

StreamSink::~StreamSink() {
  delete m_pin;
  Close();
}

STDMETHODIMP StreamSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* StreamSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

void StreamSink::Close() {
  if (m_stream) {
    m_stream->Commit(STGC_DEFAULT);
    m_stream->Release();
    // Clearing the pointer makes a second call, such as the destructor's after an explicit Close,
    // do nothing.
    m_stream = nullptr;
  }
}
