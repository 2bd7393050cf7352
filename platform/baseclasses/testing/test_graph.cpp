// The recording stand-in graph.
#include "test_graph.h"

#include <chrono>

CTestGraph* CTestGraph::Create() { return new CTestGraph(); }

CTestGraph::~CTestGraph() {
  // As a graph manager does when it goes: stop everything, break every connection (which
  // otherwise keeps both filters alive through their pins), then let the filters go.
  for (auto& f : m_filters) f.first->Stop();
  for (auto& f : m_filters) {
    IEnumPins* pins = nullptr;
    if (FAILED(f.first->EnumPins(&pins)) || !pins) continue;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      pin->Disconnect();
      pin->Release();
    }
    pins->Release();
  }
  while (!m_filters.empty()) RemoveFilter(m_filters.back().first);
}

STDMETHODIMP CTestGraph::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
    *ppv = static_cast<IFilterGraph*>(this);
  } else if (riid == IID_IMediaEventSink) {
    *ppv = static_cast<IMediaEventSink*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CTestGraph::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CTestGraph::Release() {
  LONG ref = --m_cRef;
  if (ref == 0) delete this;
  return static_cast<ULONG>(ref);
}

STDMETHODIMP CTestGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  std::wstring name = pName ? pName : L"";
  for (auto& f : m_filters)
    if (f.second == name) return VFW_E_DUPLICATE_NAME;
  HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
  if (FAILED(hr)) return hr;
  pFilter->AddRef();
  m_filters.emplace_back(pFilter, name);
  return S_OK;
}

STDMETHODIMP CTestGraph::RemoveFilter(IBaseFilter* pFilter) {
  for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
    if (it->first != pFilter) continue;
    m_filters.erase(it);
    pFilter->JoinFilterGraph(nullptr, nullptr);
    pFilter->Release();
    return S_OK;
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CTestGraph::EnumFilters(IEnumFilters**) { return E_NOTIMPL; }

STDMETHODIMP CTestGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!pName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  for (auto& f : m_filters) {
    if (f.second != pName) continue;
    *ppFilter = f.first;
    f.first->AddRef();
    return S_OK;
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CTestGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP CTestGraph::Reconnect(IPin*) { return E_NOTIMPL; }

STDMETHODIMP CTestGraph::Disconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  return ppin->Disconnect();
}

STDMETHODIMP CTestGraph::SetDefaultSyncSource() { return S_OK; }

STDMETHODIMP CTestGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({EventCode, EventParam1, EventParam2});
  }
  m_cond.notify_all();
  return S_OK;
}

std::vector<RecordedEvent> CTestGraph::Events() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

bool CTestGraph::WaitForEvent(LONG code, DWORD ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (auto& e : m_events)
      if (e.code == code) return true;
    return false;
  });
}
