// The sample pool and the memory allocator.
#include "allocator.h"

#include <cstdlib>
#include <new>

namespace {
bool IsPowerOfTwo(LONG v) { return v > 0 && (v & (v - 1)) == 0; }
}  // namespace

CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL, BOOL) : CUnknown(pName, pUnk, phr) {}

CBaseAllocator::~CBaseAllocator() = default;

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  const ALLOCATOR_PROPERTIES request = *pRequest;
  if (request.cBuffers < 0 || request.cbBuffer < 0 || request.cbPrefix < 0 || request.cbAlign < 0) return E_INVALIDARG;
  const LONG align = request.cbAlign == 0 ? 1 : request.cbAlign;
  if (!IsPowerOfTwo(align)) return VFW_E_BADALIGN;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != m_lFree) return VFW_E_BUFFERS_OUTSTANDING;
  m_lCount = request.cBuffers;
  m_lSize = request.cbBuffer;
  m_lAlignment = align;
  m_lPrefix = request.cbPrefix;
  m_bChanged = TRUE;
  *pActual = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  *pProps = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bCommitted) return S_OK;
  if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  if (m_bDecommitInProgress) {
    // Samples of the old pool are still out; keep that pool, they come back to it.
    m_bDecommitInProgress = FALSE;
    m_bCommitted = TRUE;
    return S_OK;
  }
  HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  m_bCommitted = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = FALSE;
    if (m_lFree == m_lAllocated) {
      Free();
    } else {
      m_bDecommitInProgress = TRUE;
    }
  }
  m_freeCond.notify_all();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
    if (m_pFree) break;
    if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
    m_freeCond.wait(lock);
  }
  CMediaSample* sample = m_pFree;
  m_pFree = sample->m_pNext;
  sample->m_pNext = nullptr;
  --m_lFree;
  // Each sample out holds the allocator, so its last Release always finds it.
  NonDelegatingAddRef();
  sample->AddRef();
  *ppBuffer = sample;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (!pBuffer) return E_POINTER;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    AddFree(static_cast<CMediaSample*>(pBuffer));
    if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
      m_bDecommitInProgress = FALSE;
      Free();
    }
  }
  m_freeCond.notify_one();
  NonDelegatingRelease();
  return S_OK;
}

LONG CBaseAllocator::OutstandingSamples() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lAllocated - m_lFree;
}

BOOL CBaseAllocator::IsCommitted() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bCommitted;
}

HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  m_bChanged = FALSE;
  return S_OK;
}

void CBaseAllocator::AddFree(CMediaSample* pSample) {
  pSample->m_pNext = m_pFree;
  m_pFree = pSample;
  ++m_lFree;
}

void CBaseAllocator::DeleteFreeSamples() {
  while (m_pFree) {
    CMediaSample* s = m_pFree;
    m_pFree = s->m_pNext;
    delete s;
    --m_lFree;
    --m_lAllocated;
  }
}

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, FALSE) {}

CMemAllocator::~CMemAllocator() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ReallyFree();
}

CUnknown* WINAPI CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* p = new (std::nothrow) CMemAllocator(NAME("CMemAllocator"), pUnk, phr);
  if (!p && phr) *phr = E_OUTOFMEMORY;
  return p;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  ALLOCATOR_PROPERTIES request = *pRequest;
  if (request.cBuffers < 0 || request.cbBuffer < 0 || request.cbPrefix < 0 || request.cbAlign < 0) return E_INVALIDARG;
  const LONG align = request.cbAlign == 0 ? 1 : request.cbAlign;
  if (!IsPowerOfTwo(align)) return VFW_E_BADALIGN;
  if (request.cBuffers == 0) request.cBuffers = 1;
  if (request.cbBuffer == 0) request.cbBuffer = 1;
  // prefix + buffer rounded up to the alignment, so every buffer of the block is aligned.
  const int64_t slot = (int64_t(request.cbPrefix) + request.cbBuffer + align - 1) / align * align;
  if (slot - request.cbPrefix > 0x7FFFFFFF || slot * request.cBuffers > (int64_t(1) << 40)) return E_OUTOFMEMORY;
  request.cbBuffer = static_cast<LONG>(slot - request.cbPrefix);
  request.cbAlign = align;
  return CBaseAllocator::SetProperties(&request, pActual);
}

HRESULT CMemAllocator::Alloc() {
  const BOOL changed = m_bChanged;
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (m_pBuffer && !changed) return S_OK;
  ReallyFree();
  const size_t slot = size_t(m_lPrefix) + size_t(m_lSize);
  const size_t total = slot * size_t(m_lCount) + size_t(m_lAlignment);
  BYTE* raw = static_cast<BYTE*>(std::malloc(total));
  if (!raw) return E_OUTOFMEMORY;
  const uintptr_t align = uintptr_t(m_lAlignment);
  const uintptr_t firstData = (reinterpret_cast<uintptr_t>(raw) + m_lPrefix + align - 1) / align * align;
  BYTE* first = raw + (firstData - reinterpret_cast<uintptr_t>(raw)) - m_lPrefix;
  for (LONG i = 0; i < m_lCount; ++i) {
    auto* sample = new (std::nothrow)
        CMediaSample(NAME("Memory sample"), this, &hr, first + size_t(i) * slot + m_lPrefix, m_lSize);
    if (!sample) {
      m_pBuffer = raw;
      ReallyFree();
      return E_OUTOFMEMORY;
    }
    AddFree(sample);
    ++m_lAllocated;
  }
  m_pBuffer = raw;
  return S_OK;
}

void CMemAllocator::Free() { ReallyFree(); }

void CMemAllocator::ReallyFree() {
  DeleteFreeSamples();
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
}
