// The capture graph builder (CLSID_CaptureGraphBuilder2): the converter's helper for building
// a graph that ends in a file. It works on a graph manager given with SetFiltergraph (or one
// it creates when asked for it first) and holds a reference to it.
//
// SetOutputFileName(MEDIASUBTYPE_Avi, path, &mux, &sink) creates the AVI multiplexer
// (CLSID_AviDest) and the file writer (CLSID_FileWriter), gives the writer the path
// (IFileSinkFilter::SetFileName, which fails when the file cannot be created), adds both to the
// graph ("AVI Mux", "File writer") and connects the multiplexer's output to the writer. It
// returns the multiplexer and, when asked, the writer's IFileSinkFilter. Every failure
// (creation, the file, adding, connecting) is returned as it is and leaves neither filter in
// the graph. Any other type: E_INVALIDARG.
//
// RenderStream(category, type, source, intermediate, sink): the source is a pin (asked for
// IPin first) or a filter, whose first unconnected output pin (of a major type `type`, when
// given) is used. With a sink, that pin goes through the intermediate filter, when given, to a
// free input pin of the sink, each step by the graph's intelligent Connect so parsers are
// inserted as needed; each free input pin of the sink is tried in turn. Without a sink the pin
// is rendered (IGraphBuilder::Render). A category other than null is not supported
// (E_NOTIMPL: no pin here has one). FindPin answers the same pin search.
//
// Threads: one caller at a time (the application thread).
#pragma once

#include "graph_helpers.h"
#include "streams.h"

class CCaptureGraphBuilder2 : public CUnknown, public ICaptureGraphBuilder2 {
 public:
  // For the media module's class table.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // E_POINTER for null, E_UNEXPECTED when a graph is set already.
  STDMETHODIMP SetFiltergraph(IGraphBuilder* pfg) override;
  // The graph, made now (CLSID_FilterGraph) when none was set.
  STDMETHODIMP GetFiltergraph(IGraphBuilder** ppfg) override;
  STDMETHODIMP SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                                 IFileSinkFilter** ppSink) override;
  // The filter's own interface (category and type are not supported: E_NOTIMPL when given).
  STDMETHODIMP FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                             void** ppint) override;
  STDMETHODIMP RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource, IBaseFilter* pfCompressor,
                            IBaseFilter* pfRenderer) override;
  STDMETHODIMP ControlStream(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter, REFERENCE_TIME* pstart,
                             REFERENCE_TIME* pstop, WORD wStartCookie, WORD wStopCookie) override;  // E_NOTIMPL
  STDMETHODIMP AllocCapFile(LPCOLESTR lpstr, DWORDLONG dwlSize) override;                           // E_NOTIMPL
  STDMETHODIMP CopyCaptureFile(LPOLESTR lpwstrOld, LPOLESTR lpwstrNew, int fAllowEscAbort,
                               IAMCopyCaptureFileProgress* pCallback) override;  // E_NOTIMPL
  // The num-th (from 0) pin of the direction (a pin given as source is its own only pin),
  // unconnected ones only when fUnconnected, of a major type `pType` when given.
  STDMETHODIMP FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                       BOOL fUnconnected, int num, IPin** ppPin) override;

 private:
  CCaptureGraphBuilder2(LPUNKNOWN pUnk, HRESULT* phr);
  ~CCaptureGraphBuilder2() override;
  // The graph, made if need be; null on failure (with the reason).
  HRESULT Graph(plat::media::ComPtr<IGraphBuilder>* graph);
  // `out` to a free input pin of `sink`, trying each in turn.
  HRESULT ConnectToFreeInput(IGraphBuilder* graph, IPin* out, IBaseFilter* sink);

  CCritSec m_lock;
  IGraphBuilder* m_graph = nullptr;  // reference held
};
