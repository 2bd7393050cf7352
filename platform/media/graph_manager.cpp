// The graph manager: filters, connections, state changes and events.
#include "graph_manager.h"

#include <algorithm>
#include <cwchar>
#include <functional>
#include <new>

#include "content_check.h"
#include "run_end.h"

using plat::media::ComPtr;
using plat::media::FilterPins;
using plat::media::Identity;
using plat::media::IsConnected;
using plat::media::PinDirection;
using plat::media::PinOwner;

namespace {

constexpr const wchar_t* kDefaultName = L"Filter";

// Failures that only say "not this way": intelligent connect tries the next way after them
// and reports them only when nothing better is known.
bool IsRefusal(HRESULT hr) {
  return hr == VFW_E_TYPE_NOT_ACCEPTED || hr == VFW_E_INVALIDMEDIATYPE || hr == VFW_E_INVALIDSUBTYPE ||
         hr == VFW_E_NO_ACCEPTABLE_TYPES || hr == VFW_E_NO_TRANSPORT || hr == E_NOINTERFACE ||
         hr == VFW_E_CANNOT_CONNECT || hr == VFW_E_CANNOT_RENDER || hr == VFW_E_NOT_CONNECTED ||
         hr == VFW_E_INVALID_DIRECTION;
}

// Keeps the first failure that says more than a refusal.
void Note(HRESULT hr, HRESULT* best) {
  if (FAILED(hr) && !IsRefusal(hr) && IsRefusal(*best)) *best = hr;
}

CLSID ClassOf(IBaseFilter* filter) {
  CLSID clsid = GUID_NULL;
  if (filter) filter->GetClassID(&clsid);
  return clsid;
}

struct Candidate {
  CLSID clsid;
  std::wstring name;
};

// The registered filters, in merit order, with an input pin for one of the pin's types.
std::vector<Candidate> Candidates(IPin* out) {
  std::vector<Candidate> found;
  std::vector<GUID> types;
  for (const auto& [major, minor] : plat::media::ProposedTypes(out)) {
    types.push_back(major);
    types.push_back(minor);
  }
  if (types.empty()) types = {GUID_NULL, GUID_NULL};
  ComPtr<IFilterMapper2> mapper;
  if (FAILED(
          CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.OutVoid())) ||
      !mapper) {
    return found;
  }
  ComPtr<IEnumRegFilters> e;
  if (FAILED(mapper->EnumMatchingFilters(e.Out(), 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE,
                                         static_cast<DWORD>(types.size() / 2), types.data(), nullptr, nullptr, FALSE,
                                         FALSE, 0, nullptr, nullptr, nullptr)) ||
      !e) {
    return found;
  }
  for (;;) {
    REGFILTER* rf = nullptr;
    ULONG fetched = 0;
    if (e->Next(1, &rf, &fetched) != S_OK || fetched != 1 || !rf) break;
    found.push_back({rf->Clsid, rf->Name ? rf->Name : L""});
    CoTaskMemFree(rf);
  }
  return found;
}

// The filters of a graph as they were when it was made; out of sync once the graph changes.
class CEnumGraphFilters : public IEnumFilters {
 public:
  explicit CEnumGraphFilters(CFilterGraph* graph) : m_graph(graph) {
    m_graph->AddRef();
    m_filters = m_graph->Snapshot(&m_version);
  }
  CEnumGraphFilters(const CEnumGraphFilters& other)
      : m_graph(other.m_graph), m_filters(other.m_filters), m_version(other.m_version), m_position(other.m_position) {
    m_graph->AddRef();
  }
  CEnumGraphFilters& operator=(const CEnumGraphFilters&) = delete;
  virtual ~CEnumGraphFilters() { m_graph->Release(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEnumFilters || riid == IID_IUnknown) {
      *ppv = static_cast<IEnumFilters*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --m_cRef;
    if (n == 0) delete this;
    return n;
  }

  STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
    if (!ppFilter || (cFilters > 1 && !pcFetched)) return E_POINTER;
    if (pcFetched) *pcFetched = 0;
    if (m_graph->Version() != m_version) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG n = 0;
    while (n < cFilters && m_position < m_filters.size()) {
      ppFilter[n] = m_filters[m_position++].Get();
      ppFilter[n]->AddRef();
      ++n;
    }
    if (pcFetched) *pcFetched = n;
    return n == cFilters ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cFilters) override {
    if (m_graph->Version() != m_version) return VFW_E_ENUM_OUT_OF_SYNC;
    const size_t left = m_filters.size() - m_position;
    m_position += std::min<size_t>(left, cFilters);
    return cFilters <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_filters = m_graph->Snapshot(&m_version);
    m_position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumFilters** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumGraphFilters(*this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  CFilterGraph* m_graph;  // reference held
  std::vector<ComPtr<IBaseFilter>> m_filters;
  LONG m_version = 0;
  size_t m_position = 0;
  std::atomic<ULONG> m_cRef{1};
};

}  // namespace

// --- object -----------------------------------------------------------------------------------------

CFilterGraph::CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(NAME("Filter graph"), pUnk, phr) {}

CFilterGraph::~CFilterGraph() = default;

CUnknown* WINAPI CFilterGraph::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* graph = new (std::nothrow) CFilterGraph(pUnk, phr);
  if (!graph && phr) *phr = E_OUTOFMEMORY;
  return graph;
}

STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
  if (riid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
  if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IDispatch) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), ppv);
  if (riid == IID_IMediaEventEx) return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CFilterGraph::NonDelegatingRelease() {
  const LONG left = --m_cRef;
  if (left != 0) return static_cast<ULONG>(left);
  // Filters may add and drop references to the graph while they stop and leave it.
  m_cRef = 1;
  Shutdown();
  delete this;
  return 0;
}

void CFilterGraph::Shutdown() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ChangeState(State_Stopped);
  while (!m_filters.empty()) RemoveAt(m_filters.size() - 1);
}

// --- filters ----------------------------------------------------------------------------------------

int CFilterGraph::Find(IUnknown* filter) {
  ComPtr<IUnknown> id = Identity(filter);
  if (!id) return -1;
  for (size_t i = 0; i < m_filters.size(); ++i)
    if (m_filters[i].identity == id.Get()) return static_cast<int>(i);
  return -1;
}

bool CFilterGraph::InGraph(IPin* pin) {
  ComPtr<IBaseFilter> owner = PinOwner(pin);
  return owner && Find(owner.Get()) >= 0;
}

std::wstring CFilterGraph::UniqueName(LPCWSTR wanted, bool* renamed) {
  *renamed = false;
  auto taken = [this](const std::wstring& name) {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == name; });
  };
  const size_t limit = MAX_FILTER_NAME - 1;
  const std::wstring base = std::wstring(wanted ? wanted : kDefaultName).substr(0, limit);
  if (!taken(base)) return base;
  for (unsigned n = 1;; ++n) {
    wchar_t suffix[16];
    std::swprintf(suffix, 16, L" %04u", n);
    const std::wstring tail = suffix;
    const std::wstring candidate = base.substr(0, limit - tail.size()) + tail;
    if (!taken(candidate)) {
      *renamed = wanted != nullptr;
      return candidate;
    }
  }
}

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ComPtr<IUnknown> id = Identity(pFilter);
  if (!id) return E_NOINTERFACE;
  if (Find(id.Get()) >= 0) return E_INVALIDARG;
  bool renamed = false;
  const std::wstring name = UniqueName(pName, &renamed);
  HRESULT hr = pFilter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), name.c_str());
  if (FAILED(hr)) return hr;
  pFilter->AddRef();
  m_filters.push_back({pFilter, id.Detach(), name});
  ++m_version;
  return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

void CFilterGraph::DisconnectAll(IBaseFilter* filter) {
  for (ComPtr<IPin>& pin : FilterPins(filter)) {
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer) peer->Disconnect();
    pin->Disconnect();
  }
}

void CFilterGraph::RemoveAt(size_t index) {
  Entry e = m_filters[index];
  m_filters.erase(m_filters.begin() + static_cast<std::ptrdiff_t>(index));
  ++m_version;
  DisconnectAll(e.filter);
  e.filter->JoinFilterGraph(nullptr, nullptr);
  e.identity->Release();
  e.filter->Release();
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (!pFilter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const int index = Find(pFilter);
  if (index < 0) return VFW_E_NOT_FOUND;
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  RemoveAt(static_cast<size_t>(index));
  return S_OK;
}

std::vector<ComPtr<IBaseFilter>> CFilterGraph::Snapshot(LONG* version) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  std::vector<ComPtr<IBaseFilter>> filters;
  for (const Entry& e : m_filters) filters.push_back(ComPtr<IBaseFilter>::Share(e.filter));
  *version = m_version.load();
  return filters;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumGraphFilters(this);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!pName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (const Entry& e : m_filters) {
    if (e.name == pName) {
      e.filter->AddRef();
      *ppFilter = e.filter;
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// --- connections ------------------------------------------------------------------------------------

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!InGraph(ppinOut) || !InGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
  if (PinDirection(ppinOut) != PINDIR_OUTPUT || PinDirection(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP CFilterGraph::Reconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ComPtr<IPin> peer;
  if (FAILED(ppin->ConnectedTo(peer.Out())) || !peer) return VFW_E_NOT_CONNECTED;
  IPin* out = PinDirection(ppin) == PINDIR_OUTPUT ? ppin : peer.Get();
  IPin* in = out == ppin ? peer.Get() : ppin;
  CMediaType mt;
  out->ConnectionMediaType(&mt);
  HRESULT hr = out->Disconnect();
  if (FAILED(hr)) return hr;
  in->Disconnect();
  hr = ConnectDirect(out, in, &mt);
  return SUCCEEDED(hr) ? hr : ConnectDirect(out, in, nullptr);
}

STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return ppin->Disconnect();
}

STDMETHODIMP CFilterGraph::SetDefaultSyncSource() { return S_OK; }

STDMETHODIMP CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  HRESULT direct = ConnectDirect(ppinOut, ppinIn, nullptr);
  if (SUCCEEDED(direct)) return direct;
  if (direct == VFW_E_NOT_IN_GRAPH || direct == VFW_E_INVALID_DIRECTION || direct == VFW_E_NOT_STOPPED ||
      IsConnected(ppinOut) || IsConnected(ppinIn)) {
    return direct;
  }
  HRESULT hr = ConnectThrough(ppinOut, ppinIn, kMaxChain);
  if (SUCCEEDED(hr)) return hr;
  if (!IsRefusal(hr)) return hr;
  return IsRefusal(direct) ? VFW_E_CANNOT_CONNECT : direct;
}

STDMETHODIMP CFilterGraph::Render(IPin* ppinOut) {
  if (!ppinOut) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!InGraph(ppinOut)) return VFW_E_NOT_IN_GRAPH;
  if (PinDirection(ppinOut) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (IsConnected(ppinOut)) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = ConnectThrough(ppinOut, nullptr, kMaxChain);
  return SUCCEEDED(hr) || !IsRefusal(hr) ? hr : VFW_E_CANNOT_RENDER;
}

HRESULT CFilterGraph::ConnectThrough(IPin* out, IPin* in, int chainLeft) {
  const HRESULT nothing = in ? VFW_E_CANNOT_CONNECT : VFW_E_CANNOT_RENDER;
  if (chainLeft <= 0) return nothing;
  HRESULT best = nothing;
  // A filter is never inserted right after one of its own class, nor in front of one.
  const CLSID from = ClassOf(PinOwner(out).Get());
  const CLSID to = in ? ClassOf(PinOwner(in).Get()) : GUID_NULL;
  for (const Candidate& c : Candidates(out)) {
    if (c.clsid == from || (in && c.clsid == to)) continue;
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.OutVoid());
    if (FAILED(hr) || !filter) continue;
    hr = AddFilter(filter.Get(), c.name.empty() ? nullptr : c.name.c_str());
    if (FAILED(hr)) continue;
    for (ComPtr<IPin>& input : FilterPins(filter.Get(), PINDIR_INPUT)) {
      if (IsConnected(input.Get())) continue;
      hr = out->Connect(input.Get(), nullptr);
      if (FAILED(hr)) {
        Note(hr, &best);
        continue;
      }
      hr = ConnectOnward(filter.Get(), in, chainLeft - 1);
      if (SUCCEEDED(hr)) return hr;
      Note(hr, &best);
      input->Disconnect();
      out->Disconnect();
      break;
    }
    const int index = Find(filter.Get());
    if (index >= 0) RemoveAt(static_cast<size_t>(index));
  }
  return best;
}

HRESULT CFilterGraph::ConnectOnward(IBaseFilter* filter, IPin* in, int chainLeft) {
  std::vector<ComPtr<IPin>> outputs;
  for (ComPtr<IPin>& pin : FilterPins(filter, PINDIR_OUTPUT))
    if (!IsConnected(pin.Get())) outputs.push_back(std::move(pin));
  if (!in) {
    // Rendering: a filter without outputs ends the chain; otherwise each output is rendered.
    if (outputs.empty()) return S_OK;
    size_t rendered = 0;
    HRESULT best = VFW_E_CANNOT_RENDER;
    for (ComPtr<IPin>& pin : outputs) {
      HRESULT hr = ConnectThrough(pin.Get(), nullptr, chainLeft);
      if (SUCCEEDED(hr)) {
        ++rendered;
      } else {
        Note(hr, &best);
      }
    }
    if (rendered == outputs.size()) return S_OK;
    return rendered ? VFW_S_PARTIAL_RENDER : best;
  }
  HRESULT best = VFW_E_CANNOT_CONNECT;
  for (ComPtr<IPin>& pin : outputs) {
    HRESULT hr = pin->Connect(in, nullptr);
    if (SUCCEEDED(hr)) return hr;
    Note(hr, &best);
    hr = ConnectThrough(pin.Get(), in, chainLeft);
    if (SUCCEEDED(hr)) return hr;
    Note(hr, &best);
  }
  return best;
}

// --- sources ----------------------------------------------------------------------------------------

STDMETHODIMP CFilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) {
  if (!lpcwstrFileName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const std::string path = plat::Narrow(lpcwstrFileName);
  SetLastError(ERROR_SUCCESS);
  FILE* file = dos_fopen(path.c_str(), "rb");
  if (!file) {
    DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
  plat::media::ContentMatch match;
  plat::media::MatchFileContent(file, &match);
  std::fclose(file);

  ComPtr<IBaseFilter> source;
  HRESULT hr = CoCreateInstance(match.sourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.OutVoid());
  if (FAILED(hr) || !source) return FAILED(hr) ? hr : VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  ComPtr<IFileSourceFilter> load;
  if (FAILED(source->QueryInterface(IID_IFileSourceFilter, load.OutVoid())) || !load) {
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  }
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Stream);
  mt.SetSubtype(&match.subtype);
  hr = load->Load(lpcwstrFileName, &mt);
  if (FAILED(hr)) return hr;
  hr = AddFilter(source.Get(), lpcwstrFilterName ? lpcwstrFilterName : lpcwstrFileName);
  if (FAILED(hr)) return hr;
  *ppFilter = source.Detach();
  return hr;
}

STDMETHODIMP CFilterGraph::RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) {
  if (!lpcwstrFile) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ComPtr<IBaseFilter> source;
  HRESULT hr = AddSourceFilter(lpcwstrFile, nullptr, source.Out());
  if (FAILED(hr)) return hr;
  size_t rendered = 0, outputs = 0;
  HRESULT failure = VFW_E_CANNOT_RENDER;
  for (ComPtr<IPin>& pin : FilterPins(source.Get(), PINDIR_OUTPUT)) {
    ++outputs;
    hr = Render(pin.Get());
    if (SUCCEEDED(hr)) {
      ++rendered;
    } else {
      failure = hr;
    }
  }
  if (rendered == 0) {
    RemoveFilter(source.Get());
    return failure;
  }
  return rendered == outputs ? S_OK : VFW_S_PARTIAL_RENDER;
}

STDMETHODIMP CFilterGraph::SetLogFile(DWORD_PTR) { return S_OK; }
STDMETHODIMP CFilterGraph::Abort() { return S_OK; }
STDMETHODIMP CFilterGraph::ShouldOperationContinue() { return S_OK; }

// --- running ----------------------------------------------------------------------------------------

std::vector<IBaseFilter*> CFilterGraph::DownstreamFirst() {
  const size_t n = m_filters.size();
  std::vector<std::vector<size_t>> downstream(n);
  for (size_t i = 0; i < n; ++i) {
    for (ComPtr<IPin>& pin : FilterPins(m_filters[i].filter, PINDIR_OUTPUT)) {
      ComPtr<IPin> peer;
      if (FAILED(pin->ConnectedTo(peer.Out())) || !peer) continue;
      const int j = Find(PinOwner(peer.Get()).Get());
      if (j >= 0) downstream[i].push_back(static_cast<size_t>(j));
    }
  }
  std::vector<IBaseFilter*> order;
  std::vector<bool> seen(n, false);
  std::function<void(size_t)> visit = [&](size_t i) {
    if (seen[i]) return;
    seen[i] = true;
    for (size_t j : downstream[i]) visit(j);
    order.push_back(m_filters[i].filter);
  };
  for (size_t i = 0; i < n; ++i) visit(i);
  return order;
}

std::vector<IBaseFilter*> CFilterGraph::Renderers() {
  std::vector<IBaseFilter*> renderers;
  for (const Entry& e : m_filters) {
    bool output = false, connectedInput = false;
    for (ComPtr<IPin>& pin : FilterPins(e.filter)) {
      if (PinDirection(pin.Get()) == PINDIR_OUTPUT) {
        output = true;
      } else if (IsConnected(pin.Get())) {
        connectedInput = true;
      }
    }
    if (!output && connectedInput) renderers.push_back(e.filter);
  }
  return renderers;
}

HRESULT CFilterGraph::ChangeState(FILTER_STATE target) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (target == m_state) return S_OK;
  const std::vector<IBaseFilter*> order = DownstreamFirst();
  auto stopAll = [&] {
    HRESULT result = S_OK;
    for (IBaseFilter* f : order) {
      HRESULT hr = f->Stop();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    m_state = State_Stopped;
    m_events.SetState(State_Stopped);
    // Every thread of the run has been joined: its outcome is final. (A start that failed
    // half-way ends its run here too.)
    const HRESULT outcome = m_events.RunOutcome();
    for (IBaseFilter* f : order) {
      ComPtr<plat::media::IRunEndSink> sink;
      if (SUCCEEDED(f->QueryInterface(plat::media::IID_IRunEndSink, sink.OutVoid())) && sink) sink->RunEnded(outcome);
    }
    return result;
  };
  if (target == State_Stopped) return stopAll();

  if (m_state == State_Stopped) m_events.BeginRun(Renderers());
  if (m_state == State_Stopped || target == State_Paused) {
    for (IBaseFilter* f : order) {
      HRESULT hr = f->Pause();
      if (FAILED(hr)) {
        stopAll();
        return hr;
      }
    }
  }
  if (target == State_Running) {
    for (IBaseFilter* f : order) {
      HRESULT hr = f->Run(0);
      if (FAILED(hr)) {
        stopAll();
        return hr;
      }
    }
  }
  m_state = target;
  m_events.SetState(target);
  return S_OK;
}

STDMETHODIMP CFilterGraph::Run() { return ChangeState(State_Running); }
STDMETHODIMP CFilterGraph::Pause() { return ChangeState(State_Paused); }
STDMETHODIMP CFilterGraph::Stop() { return ChangeState(State_Stopped); }

STDMETHODIMP CFilterGraph::GetState(LONG, OAFilterState* pfs) {
  if (!pfs) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  *pfs = m_state;
  return S_OK;
}

STDMETHODIMP CFilterGraph::StopWhenReady() {
  HRESULT hr = Pause();
  return FAILED(hr) ? hr : Stop();
}

STDMETHODIMP CFilterGraph::RenderFile(BSTR strFilename) { return RenderFile(strFilename, nullptr); }
STDMETHODIMP CFilterGraph::AddSourceFilter(BSTR, IDispatch**) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::get_FilterCollection(IDispatch**) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::get_RegFilterCollection(IDispatch**) { return E_NOTIMPL; }

STDMETHODIMP CFilterGraph::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo) *pctinfo = 0;
  return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// --- events -----------------------------------------------------------------------------------------

STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT* hEvent) {
  if (hEvent) *hEvent = 0;
  return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  return m_events.GetEvent(lEventCode, lParam1, lParam2, msTimeout);
}

STDMETHODIMP CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  return m_events.WaitForCompletion(msTimeout, pEvCode);
}

STDMETHODIMP CFilterGraph::CancelDefaultHandling(LONG lEvCode) { return m_events.CancelDefaultHandling(lEvCode); }
STDMETHODIMP CFilterGraph::RestoreDefaultHandling(LONG lEvCode) { return m_events.RestoreDefaultHandling(lEvCode); }
STDMETHODIMP CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

STDMETHODIMP CFilterGraph::SetNotifyWindow(OAHWND hwnd, LONG, LONG_PTR) { return hwnd == 0 ? S_OK : E_NOTIMPL; }
STDMETHODIMP CFilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) { return m_events.SetNotifyFlags(lNoNotifyFlags); }
STDMETHODIMP CFilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
  if (!lplNoNotifyFlags) return E_POINTER;
  *lplNoNotifyFlags = m_events.NotifyFlags();
  return S_OK;
}

STDMETHODIMP CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  return m_events.Notify(EventCode, EventParam1, EventParam2);
}
