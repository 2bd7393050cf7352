// The capture graph builder: the output file pair and connecting streams into it.
#include "capture_graph_builder.h"

#include <new>

using plat::media::ComPtr;
using plat::media::FilterPins;
using plat::media::IsConnected;
using plat::media::PinDirection;

namespace {

bool OffersMajorType(IPin* pin, const GUID& major) {
  for (const auto& type : plat::media::ProposedTypes(pin))
    if (type.first == major) return true;
  return false;
}

// Removes what SetOutputFileName added when a later step fails.
void RemoveAll(IGraphBuilder* graph, std::initializer_list<IBaseFilter*> filters) {
  for (IBaseFilter* f : filters)
    if (f) graph->RemoveFilter(f);
}

}  // namespace

CCaptureGraphBuilder2::CCaptureGraphBuilder2(LPUNKNOWN pUnk, HRESULT* phr)
    : CUnknown(NAME("Capture graph builder"), pUnk, phr) {}

CCaptureGraphBuilder2::~CCaptureGraphBuilder2() {
  if (m_graph) m_graph->Release();
}

CUnknown* WINAPI CCaptureGraphBuilder2::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* builder = new (std::nothrow) CCaptureGraphBuilder2(pUnk, phr);
  if (!builder && phr) *phr = E_OUTOFMEMORY;
  return builder;
}

STDMETHODIMP CCaptureGraphBuilder2::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_ICaptureGraphBuilder2) return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CCaptureGraphBuilder2::SetFiltergraph(IGraphBuilder* pfg) {
  if (!pfg) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_graph) return E_UNEXPECTED;
  pfg->AddRef();
  m_graph = pfg;
  return S_OK;
}

HRESULT CCaptureGraphBuilder2::Graph(ComPtr<IGraphBuilder>* graph) {
  CAutoLock lock(&m_lock);
  if (!m_graph) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&m_graph));
    if (FAILED(hr) || !m_graph) {
      m_graph = nullptr;
      return FAILED(hr) ? hr : E_FAIL;
    }
  }
  *graph = ComPtr<IGraphBuilder>::Share(m_graph);
  return S_OK;
}

STDMETHODIMP CCaptureGraphBuilder2::GetFiltergraph(IGraphBuilder** ppfg) {
  if (!ppfg) return E_POINTER;
  *ppfg = nullptr;
  ComPtr<IGraphBuilder> graph;
  HRESULT hr = Graph(&graph);
  if (FAILED(hr)) return hr;
  *ppfg = graph.Detach();
  return S_OK;
}

STDMETHODIMP CCaptureGraphBuilder2::SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                                                      IFileSinkFilter** ppSink) {
  if (!pType || !lpstrFile || !ppf) return E_POINTER;
  *ppf = nullptr;
  if (ppSink) *ppSink = nullptr;
  if (*pType != MEDIASUBTYPE_Avi) return E_INVALIDARG;
  ComPtr<IGraphBuilder> graph;
  HRESULT hr = Graph(&graph);
  if (FAILED(hr)) return hr;

  ComPtr<IBaseFilter> mux, writer;
  hr = CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, mux.OutVoid());
  if (FAILED(hr) || !mux) return FAILED(hr) ? hr : E_FAIL;
  hr = CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, writer.OutVoid());
  if (FAILED(hr) || !writer) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IFileSinkFilter> sink;
  hr = writer->QueryInterface(IID_IFileSinkFilter, sink.OutVoid());
  if (FAILED(hr) || !sink) return FAILED(hr) ? hr : E_NOINTERFACE;
  hr = sink->SetFileName(lpstrFile, nullptr);
  if (FAILED(hr)) return hr;

  hr = graph->AddFilter(mux.Get(), L"AVI Mux");
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(writer.Get(), L"File writer");
  if (FAILED(hr)) {
    RemoveAll(graph.Get(), {mux.Get()});
    return hr;
  }
  std::vector<ComPtr<IPin>> muxOut = FilterPins(mux.Get(), PINDIR_OUTPUT);
  std::vector<ComPtr<IPin>> writerIn = FilterPins(writer.Get(), PINDIR_INPUT);
  hr = muxOut.empty() || writerIn.empty() ? VFW_E_NOT_FOUND
                                          : graph->ConnectDirect(muxOut[0].Get(), writerIn[0].Get(), nullptr);
  if (FAILED(hr)) {
    RemoveAll(graph.Get(), {writer.Get(), mux.Get()});
    return hr;
  }
  *ppf = mux.Detach();
  if (ppSink) *ppSink = sink.Detach();
  return S_OK;
}

STDMETHODIMP CCaptureGraphBuilder2::FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf,
                                                  REFIID riid, void** ppint) {
  if (!pf || !ppint) return E_POINTER;
  *ppint = nullptr;
  if (pCategory || pType) return E_NOTIMPL;
  return pf->QueryInterface(riid, ppint);
}

STDMETHODIMP CCaptureGraphBuilder2::FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory,
                                            const GUID* pType, BOOL fUnconnected, int num, IPin** ppPin) {
  if (!pSource || !ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (pCategory) return E_NOTIMPL;
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IPin> asPin;
  ComPtr<IBaseFilter> asFilter;
  if (SUCCEEDED(pSource->QueryInterface(IID_IPin, asPin.OutVoid())) && asPin) {
    pins.push_back(asPin);
  } else if (SUCCEEDED(pSource->QueryInterface(IID_IBaseFilter, asFilter.OutVoid())) && asFilter) {
    pins = FilterPins(asFilter.Get());
  } else {
    return E_NOINTERFACE;
  }
  int seen = 0;
  for (ComPtr<IPin>& pin : pins) {
    if (PinDirection(pin.Get()) != pindir) continue;
    if (fUnconnected && IsConnected(pin.Get())) continue;
    if (pType && !OffersMajorType(pin.Get(), *pType)) continue;
    if (seen++ == num) {
      *ppPin = pin.Detach();
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT CCaptureGraphBuilder2::ConnectToFreeInput(IGraphBuilder* graph, IPin* out, IBaseFilter* sink) {
  HRESULT last = VFW_E_NOT_FOUND;
  for (ComPtr<IPin>& in : FilterPins(sink, PINDIR_INPUT)) {
    if (IsConnected(in.Get())) continue;
    last = graph->Connect(out, in.Get());
    if (SUCCEEDED(last)) return last;
  }
  return last;
}

STDMETHODIMP CCaptureGraphBuilder2::RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                                                 IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) {
  if (!pSource) return E_POINTER;
  if (pCategory) return E_NOTIMPL;
  ComPtr<IGraphBuilder> graph;
  HRESULT hr = Graph(&graph);
  if (FAILED(hr)) return hr;
  ComPtr<IPin> out;
  hr = FindPin(pSource, PINDIR_OUTPUT, nullptr, pType, TRUE, 0, out.Out());
  if (FAILED(hr) || !out) return FAILED(hr) ? hr : E_FAIL;
  if (pfCompressor) {
    hr = ConnectToFreeInput(graph.Get(), out.Get(), pfCompressor);
    if (FAILED(hr)) return hr;
    hr = FindPin(pfCompressor, PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, out.Out());
    if (FAILED(hr) || !out) return FAILED(hr) ? hr : E_FAIL;
  }
  if (!pfRenderer) return graph->Render(out.Get());
  return ConnectToFreeInput(graph.Get(), out.Get(), pfRenderer);
}

STDMETHODIMP CCaptureGraphBuilder2::ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*,
                                                  REFERENCE_TIME*, WORD, WORD) {
  return E_NOTIMPL;
}

STDMETHODIMP CCaptureGraphBuilder2::AllocCapFile(LPCOLESTR, DWORDLONG) { return E_NOTIMPL; }

STDMETHODIMP CCaptureGraphBuilder2::CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) {
  return E_NOTIMPL;
}
