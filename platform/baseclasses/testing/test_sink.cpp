// The recording sink and its allocator that grants too little.
#include "test_sink.h"

#include <algorithm>
#include <chrono>

CStingyAllocator::CStingyAllocator(LONG fewerBuffers, LONG fewerBytes)
    : CMemAllocator(NAME("Stingy allocator"), nullptr, nullptr),
      m_fewerBuffers(fewerBuffers),
      m_fewerBytes(fewerBytes) {}

STDMETHODIMP CStingyAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  ALLOCATOR_PROPERTIES less = *pRequest;
  less.cBuffers = std::max<LONG>(0, less.cBuffers - m_fewerBuffers);
  less.cbBuffer = std::max<LONG>(0, less.cbBuffer - m_fewerBytes);
  // The base grants exactly what it is given (no rounding up, no minimum).
  return CBaseAllocator::SetProperties(&less, pActual);
}

IMemAllocator* CStingyAllocator::Create(LONG fewerBuffers, LONG fewerBytes) {
  auto* a = new CStingyAllocator(fewerBuffers, fewerBytes);
  IMemAllocator* out = nullptr;
  a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&out));
  return out;
}

class CTestSinkPin : public CBaseInputPin {
 public:
  CTestSinkPin(CTestSink* sink, CCritSec* lock, HRESULT* phr, const CMediaType* accept)
      : CBaseInputPin(NAME("Test sink pin"), sink, lock, phr, L"In"), m_sink(sink) {
    if (accept) {
      m_accept = *accept;
      m_hasAccept = true;
    }
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (!m_hasAccept) return S_OK;
    return *pmt == m_accept ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    CAutoLock lock(m_pLock);
    if (iPosition < 0) return E_INVALIDARG;
    if (static_cast<size_t>(iPosition) >= m_proposed.size()) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(m_proposed[iPosition]);
  }

  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
    if (!ppAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    *ppAllocator = nullptr;
    if (FAILED(m_refuseAllocator)) return m_refuseAllocator;
    if (m_stingy && !m_pAllocator) m_pAllocator = CStingyAllocator::Create(m_fewerBuffers, m_fewerBytes);
    HRESULT hr = CBaseInputPin::GetAllocator(ppAllocator);
    if (SUCCEEDED(hr) && !m_own) {
      m_own = *ppAllocator;
      m_own->AddRef();
    }
    return hr;
  }

  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override {
    if (!pProps) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_hasRequirements) return E_NOTIMPL;
    *pProps = m_requirements;
    return S_OK;
  }

  STDMETHODIMP Receive(IMediaSample* pSample) override {
    {
      std::lock_guard<std::mutex> lock(m_sink->m_dataMutex);
      ++m_sink->m_receives;
    }
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    m_sink->Record(pSample);
    return m_receiveResult.load();
  }

  STDMETHODIMP EndOfStream() override {
    m_sink->RecordEndOfStream();
    return S_OK;
  }

  HRESULT Inactive() override {
    HRESULT hr = CBaseInputPin::Inactive();
    m_sink->ReleaseHeld();
    return hr;
  }

  HRESULT BreakConnect() override {
    if (m_own) {
      m_own->Release();
      m_own = nullptr;
    }
    return CBaseInputPin::BreakConnect();
  }

  ~CTestSinkPin() override {
    if (m_own) m_own->Release();
  }

  CTestSink* m_sink;
  CMediaType m_accept;
  bool m_hasAccept = false;
  std::vector<CMediaType> m_proposed;
  ALLOCATOR_PROPERTIES m_requirements{};
  bool m_hasRequirements = false;
  bool m_stingy = false;
  LONG m_fewerBuffers = 0;
  LONG m_fewerBytes = 0;
  HRESULT m_refuseAllocator = S_OK;
  std::atomic<HRESULT> m_receiveResult{S_OK};
  IMemAllocator* m_own = nullptr;
};

// {5F1E7A30-3C2B-4D7E-9A61-0B7C2E4D9F10}: the test sink's class identifier.
static constexpr CLSID kClsidTestSink = {0x5F1E7A30, 0x3C2B, 0x4D7E, {0x9A, 0x61, 0x0B, 0x7C, 0x2E, 0x4D, 0x9F, 0x10}};

CTestSink::CTestSink(const CMediaType* accept) : CBaseFilter(NAME("Test sink"), nullptr, &m_stateLock, kClsidTestSink) {
  HRESULT hr = S_OK;
  m_pin = new CTestSinkPin(this, &m_stateLock, &hr, accept);
}

CTestSink::~CTestSink() {
  ReleaseHeld();
  delete m_pin;
}

CTestSink* CTestSink::Create(const CMediaType* accept) {
  auto* sink = new CTestSink(accept);
  sink->NonDelegatingAddRef();
  return sink;
}

CBasePin* CTestSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

IPin* CTestSink::InputPin() { return m_pin; }

void CTestSink::SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props) {
  CAutoLock lock(&m_stateLock);
  m_pin->m_requirements = props;
  m_pin->m_hasRequirements = true;
}

void CTestSink::GrantLess(LONG fewerBuffers, LONG fewerBytes) {
  CAutoLock lock(&m_stateLock);
  m_pin->m_stingy = true;
  m_pin->m_fewerBuffers = fewerBuffers;
  m_pin->m_fewerBytes = fewerBytes;
}

void CTestSink::RefuseAllocator(HRESULT hr) {
  CAutoLock lock(&m_stateLock);
  m_pin->m_refuseAllocator = hr;
}

void CTestSink::SetProposedTypes(const std::vector<CMediaType>& types) {
  CAutoLock lock(&m_stateLock);
  m_pin->m_proposed = types;
  m_pin->IncrementTypeVersion();
}

void CTestSink::SetReceiveResult(HRESULT hr) { m_pin->m_receiveResult = hr; }

void CTestSink::HoldSamples(bool hold) {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  m_hold = hold;
}

void CTestSink::ReleaseHeld() {
  std::vector<IMediaSample*> held;
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    held.swap(m_held);
  }
  for (IMediaSample* s : held) s->Release();
}

RecordedSample RecordSample(IMediaSample* sample) {
  RecordedSample r;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  if (data && length > 0) r.bytes.assign(data, data + length);
  r.size = sample->GetSize();
  r.timeResult = sample->GetTime(&r.start, &r.end);
  r.syncPoint = sample->IsSyncPoint() == S_OK;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  r.preroll = sample->IsPreroll() == S_OK;
  return r;
}

void CTestSink::Record(IMediaSample* sample) {
  RecordedSample r = RecordSample(sample);
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_samples.push_back(std::move(r));
    if (m_hold) {
      sample->AddRef();
      m_held.push_back(sample);
    }
  }
  m_dataCond.notify_all();
}

void CTestSink::RecordEndOfStream() {
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    ++m_endOfStream;
  }
  m_dataCond.notify_all();
}

std::vector<RecordedSample> CTestSink::Samples() {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  return m_samples;
}

size_t CTestSink::SampleCount() {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  return m_samples.size();
}

int CTestSink::EndOfStreamCount() {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  return m_endOfStream;
}

int CTestSink::ReceiveCount() {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  return m_receives;
}

bool CTestSink::WaitForEndOfStream(DWORD ms) {
  std::unique_lock<std::mutex> lock(m_dataMutex);
  return m_dataCond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_endOfStream > 0; });
}

bool CTestSink::WaitForSamples(size_t count, DWORD ms) {
  std::unique_lock<std::mutex> lock(m_dataMutex);
  return m_dataCond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_samples.size() >= count; });
}

CMediaType CTestSink::ConnectionType() {
  CAutoLock lock(&m_stateLock);
  return m_pin->CurrentMediaType();
}

IMemAllocator* CTestSink::NotifiedAllocator() {
  CAutoLock lock(&m_stateLock);
  return m_pin->Allocator();
}

IMemAllocator* CTestSink::OwnAllocator() {
  CAutoLock lock(&m_stateLock);
  return m_pin->m_own;
}

void CTestSink::ClearRecord() {
  std::lock_guard<std::mutex> lock(m_dataMutex);
  m_samples.clear();
  m_endOfStream = 0;
  m_receives = 0;
}
