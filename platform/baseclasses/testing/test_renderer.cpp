// The recording renderer and its input pin.
#include "test_renderer.h"

#include <chrono>

class CTestRendererPin : public CBaseInputPin {
 public:
  CTestRendererPin(CTestRenderer* renderer, HRESULT* phr, const GUID* major)
      : CBaseInputPin(NAME("Test renderer pin"), renderer, &renderer->m_stateLock, phr, L"In"),
        m_renderer(renderer),
        m_major(major ? *major : GUID_NULL) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return m_major == GUID_NULL || *pmt->Type() == m_major ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  STDMETHODIMP Receive(IMediaSample* pSample) override {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    m_renderer->Record(pSample);
    return S_OK;
  }

  STDMETHODIMP EndOfStream() override {
    m_renderer->EndOfStream();
    return S_OK;
  }

 private:
  CTestRenderer* m_renderer;
  GUID m_major;
};

// {5F1E7A30-3C2B-4D7E-9A61-0B7C2E4D9F11}: the test renderer's class identifier.
static constexpr CLSID kClsidTestRenderer = {
    0x5F1E7A30, 0x3C2B, 0x4D7E, {0x9A, 0x61, 0x0B, 0x7C, 0x2E, 0x4D, 0x9F, 0x11}};

CTestRenderer::CTestRenderer(const GUID* major)
    : CBaseFilter(NAME("Test renderer"), nullptr, &m_stateLock, kClsidTestRenderer) {
  HRESULT hr = S_OK;
  m_pin = new CTestRendererPin(this, &hr, major);
}

CTestRenderer::~CTestRenderer() { delete m_pin; }

CTestRenderer* CTestRenderer::Create(const GUID* major) {
  auto* renderer = new CTestRenderer(major);
  renderer->NonDelegatingAddRef();
  return renderer;
}

CBasePin* CTestRenderer::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

IPin* CTestRenderer::InputPin() { return m_pin; }

STDMETHODIMP CTestRenderer::Run(REFERENCE_TIME tStart) {
  HRESULT hr = CBaseFilter::Run(tStart);
  if (SUCCEEDED(hr)) PostCompleteIfDue();
  return hr;
}

STDMETHODIMP CTestRenderer::Stop() {
  HRESULT hr = CBaseFilter::Stop();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_endPending = false;
  return hr;
}

void CTestRenderer::Record(IMediaSample* sample) {
  RecordedSample r = RecordSample(sample);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.push_back(std::move(r));
  }
  m_cond.notify_all();
}

void CTestRenderer::EndOfStream() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_endOfStream;
    m_endPending = true;
  }
  m_cond.notify_all();
  PostCompleteIfDue();
}

void CTestRenderer::PostCompleteIfDue() {
  {
    // The decision and the state it reads are taken under one lock, so an end-of-stream that
    // races with Run is posted by exactly one of them.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_endPending || State() != State_Running) return;
    m_endPending = false;
    ++m_completes;
  }
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

std::vector<RecordedSample> CTestRenderer::Samples() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_samples;
}

int CTestRenderer::EndOfStreamCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_endOfStream;
}

int CTestRenderer::CompletesPosted() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_completes;
}

bool CTestRenderer::WaitForSamples(size_t count, DWORD ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_samples.size() >= count; });
}

bool CTestRenderer::WaitForEndOfStream(DWORD ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_endOfStream > 0; });
}

CMediaType CTestRenderer::ConnectionType() {
  CAutoLock lock(&m_stateLock);
  return m_pin->CurrentMediaType();
}

void CTestRenderer::ClearRecord() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_samples.clear();
  m_endOfStream = 0;
}
