// The scripted source.
#include "test_source.h"

#include <chrono>

class CTestSourcePin : public CSourceStream {
 public:
  CTestSourcePin(CTestSource* filter, HRESULT* phr, const TestSourceScript& script)
      : CSourceStream(NAME("Test source pin"), phr, filter, L"Out"), m_owner(filter), m_script(script) {}

  ~CTestSourcePin() override {
    // FillBuffer is ours: the worker must be gone before this object is.
    Inactive();
  }

  HRESULT GetMediaType(CMediaType* pmt) override {
    CAutoLock lock(m_pFilter->pStateLock());
    return pmt->Set(m_script.type);
  }
  using CSourceStream::GetMediaType;

  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want = m_script.buffers;
    if (request->cbAlign > want.cbAlign) want.cbAlign = request->cbAlign;
    if (request->cbPrefix > want.cbPrefix) want.cbPrefix = request->cbPrefix;
    if (request->cBuffers > want.cBuffers) want.cBuffers = request->cBuffers;
    if (request->cbBuffer > want.cbBuffer) want.cbBuffer = request->cbBuffer;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < want.cBuffers || actual.cbBuffer < want.cbBuffer) return E_FAIL;
    return S_OK;
  }

  HRESULT OnThreadCreate() override {
    Note([](CTestSource* s) { ++s->m_creates; });
    return S_OK;
  }
  HRESULT OnThreadDestroy() override {
    Note([](CTestSource* s) { ++s->m_destroys; });
    return S_OK;
  }
  HRESULT OnThreadStartPlay() override {
    m_next = 0;
    Note([](CTestSource* s) { ++s->m_startPlays; });
    return S_OK;
  }

  HRESULT FillBuffer(IMediaSample* sample) override {
    if (m_script.fillDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(m_script.fillDelayMs));
    const int k = m_next++;
    Note([](CTestSource* s) { ++s->m_fills; });
    if (k == m_script.failAt) return m_script.failResult;
    const int count = m_script.generate ? m_script.generatedCount
                      : m_script.repeatedCount && !m_script.payloads.empty()
                          ? m_script.repeatedCount
                          : static_cast<int>(m_script.payloads.size());
    if (k >= count) return m_script.endResult;
    if (m_script.generate) m_script.generate(k, m_generated);
    const std::vector<BYTE>& payload =
        m_script.generate ? m_generated : m_script.payloads[static_cast<size_t>(k) % m_script.payloads.size()];
    if (static_cast<LONG>(payload.size()) > sample->GetSize()) return E_FAIL;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (!payload.empty()) std::memcpy(data, payload.data(), payload.size());
    sample->SetActualDataLength(static_cast<LONG>(payload.size()));
    REFERENCE_TIME start = k * m_script.frameDuration;
    REFERENCE_TIME end = start + m_script.frameDuration;
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(k == 0);
    sample->SetPreroll(FALSE);
    return S_OK;
  }

 private:
  template <typename F>
  void Note(F change) {
    {
      std::lock_guard<std::mutex> lock(m_owner->m_mutex);
      change(m_owner);
      m_owner->m_worker = std::this_thread::get_id();
    }
    m_owner->m_cond.notify_all();
  }

  CTestSource* m_owner;
  TestSourceScript m_script;
  int m_next = 0;                 // worker thread only
  std::vector<BYTE> m_generated;  // the generated payload being delivered; worker thread only
};

// {5F1E7A31-3C2B-4D7E-9A61-0B7C2E4D9F10}: the test source's class identifier.
static constexpr CLSID kClsidTestSource = {
    0x5F1E7A31, 0x3C2B, 0x4D7E, {0x9A, 0x61, 0x0B, 0x7C, 0x2E, 0x4D, 0x9F, 0x10}};

CTestSource::CTestSource(const TestSourceScript& script) : CSource(NAME("Test source"), nullptr, kClsidTestSource) {
  CAutoLock lock(&m_cStateLock);
  HRESULT hr = S_OK;
  new CTestSourcePin(this, &hr, script);  // adds itself to the pins
}

CTestSource::~CTestSource() = default;

CTestSource* CTestSource::Create(const TestSourceScript& script) {
  auto* source = new CTestSource(script);
  source->NonDelegatingAddRef();
  return source;
}

IPin* CTestSource::OutputPin() { return m_iPins > 0 ? m_paStreams[0] : nullptr; }
CSourceStream* CTestSource::Stream() { return m_iPins > 0 ? m_paStreams[0] : nullptr; }

int CTestSource::ThreadCreates() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_creates;
}
int CTestSource::ThreadDestroys() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_destroys;
}
int CTestSource::StartPlays() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_startPlays;
}
int CTestSource::Fills() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fills;
}
std::thread::id CTestSource::WorkerId() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_worker;
}
bool CTestSource::WaitForFills(int count, DWORD ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_fills >= count; });
}
