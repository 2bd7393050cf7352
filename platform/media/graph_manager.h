// The graph manager (CLSID_FilterGraph): holds the filters of one graph, connects their pins
// (directly, or with intelligent connect through the filter mapper), runs and stops them, and
// passes their events to the application. The converter creates it first and releases it
// last; the capture graph builder works on it through IGraphBuilder.
//
// Interfaces: IFilterGraph / IGraphBuilder, IMediaControl, IMediaEvent / IMediaEventEx (the
// queue and its completion rule: event_queue.h), IMediaEventSink (what filters post through).
//
// Filters. AddFilter names every filter uniquely: a name in use gets " 0001", " 0002", ...
// (the first free) and VFW_S_DUPLICATE_NAME; a null name becomes "Filter" under the same rule.
// Names are cut to MAX_FILTER_NAME - 1 characters, the suffix kept. The graph holds one
// reference on each filter and gives it a weak pointer to itself (JoinFilterGraph), so
// filters never keep the graph alive. RemoveFilter (only while stopped) disconnects the
// filter's pins at both ends first.
//
// Connecting. ConnectDirect connects exactly the two pins. Connect tries that first; then
// intelligent connect: the output's proposed types go to IFilterMapper2::EnumMatchingFilters
// (merit above MERIT_DO_NOT_USE, an input pin of one of those types); each match in merit order
// is created, added, connected to the output, and its free outputs connected on to the target
// (directly or through further filters, at most kMaxChain filters in a row). A filter that
// leads nowhere is removed again, so a failed Connect leaves the graph as it was. Render does
// the same without a target: a chain ends at a filter with no output pins.
// AddSourceFilter opens the file (failing when it cannot), picks the source through the
// registry's content checks (content_check.h; the file source for unknown content, whose
// subtype MEDIASUBTYPE_NULL then connects to nothing) and adds it loaded.
//
// Running. Run, Pause and Stop reach the filters downstream first (renderers before their
// upstream filters), each filter once; Run from stopped pauses every filter first. If a filter
// refuses to pause or run, every filter is stopped again and the failure returned. There is no
// reference clock: samples are not scheduled, and filters run with a start time of 0.
// Releasing the last reference stops a running graph (joining every streaming thread),
// disconnects every pin and lets every filter go.
//
// Threads: the application's calls take the graph's lock (one at a time); the event calls
// (GetEvent, WaitForCompletion) wait without it, and Notify from streaming threads never takes
// it, so a streaming thread can always post while the application stops the graph.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "event_queue.h"
#include "graph_helpers.h"
#include "streams.h"

class CFilterGraph : public CUnknown,
                     public IGraphBuilder,
                     public IMediaControl,
                     public IMediaEventEx,
                     public IMediaEventSink {
 public:
  // Longest chain of filters intelligent connect and Render insert between two pins.
  static constexpr int kMaxChain = 4;

  // For the media module's class table.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The last release shuts the graph down before it goes.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  // A snapshot in the order of addition; VFW_E_ENUM_OUT_OF_SYNC after the graph changed.
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  // VFW_E_NOT_IN_GRAPH for a pin of a filter outside this graph.
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  // Breaks the pin's connection and makes it again (with no type given).
  STDMETHODIMP Reconnect(IPin* ppin) override;
  // This pin's side only, as IPin::Disconnect.
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;  // S_OK: the graph runs without a clock

  // IGraphBuilder
  STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override;
  STDMETHODIMP Render(IPin* ppinOut) override;
  // AddSourceFilter, then Render on each of its output pins.
  STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
  // The file's open failure (HRESULT_FROM_WIN32), the source's creation or Load failure,
  // else the source added (under the file's name when pName is null).
  STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override;
  STDMETHODIMP SetLogFile(DWORD_PTR hFile) override;  // S_OK, nothing is logged
  STDMETHODIMP Abort() override;                      // S_OK
  STDMETHODIMP ShouldOperationContinue() override;    // S_OK

  // IDispatch (of IMediaControl and IMediaEventEx): E_NOTIMPL, there is no automation.
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
  STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // IMediaControl
  STDMETHODIMP Run() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  // The state reached (state changes complete before they return): S_OK.
  STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override;
  STDMETHODIMP RenderFile(BSTR strFilename) override;
  STDMETHODIMP AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) override;  // E_NOTIMPL
  STDMETHODIMP get_FilterCollection(IDispatch** ppUnk) override;               // E_NOTIMPL
  STDMETHODIMP get_RegFilterCollection(IDispatch** ppUnk) override;            // E_NOTIMPL
  // Pauses, then stops.
  STDMETHODIMP StopWhenReady() override;

  // IMediaEvent / IMediaEventEx
  STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override;  // E_NOTIMPL: no event handles here
  STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
  STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
  STDMETHODIMP CancelDefaultHandling(LONG lEvCode) override;
  STDMETHODIMP RestoreDefaultHandling(LONG lEvCode) override;
  STDMETHODIMP FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;  // S_OK
  // Only a null window (no notification) is accepted: nothing here posts window messages.
  STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
  STDMETHODIMP SetNotifyFlags(LONG lNoNotifyFlags) override;
  STDMETHODIMP GetNotifyFlags(LONG* lplNoNotifyFlags) override;

  // IMediaEventSink: from filters, any thread.
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // For the filter enumerator: the filters now and the version that changes with them.
  std::vector<plat::media::ComPtr<IBaseFilter>> Snapshot(LONG* version);
  LONG Version() const { return m_version.load(); }

 private:
  struct Entry {
    IBaseFilter* filter;  // reference held
    IUnknown* identity;   // the filter's IUnknown, reference held
    std::wstring name;
  };

  CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr);
  ~CFilterGraph() override;

  // Stops, then lets every filter go (the last release).
  void Shutdown();
  // Index of the filter in m_filters, or -1 (identity comparison). Under m_lock.
  int Find(IUnknown* filter);
  bool InGraph(IPin* pin);
  std::wstring UniqueName(LPCWSTR wanted, bool* renamed);
  void DisconnectAll(IBaseFilter* filter);
  void RemoveAt(size_t index);
  // Filters downstream first; renderers (no output pin, a connected input pin). Under m_lock.
  std::vector<IBaseFilter*> DownstreamFirst();
  std::vector<IBaseFilter*> Renderers();
  // One state change over every filter, downstream first.
  HRESULT ChangeState(FILTER_STATE target);
  // Intelligent connect from `out` to `in` (null: render) through at most `chainLeft` filters.
  HRESULT ConnectThrough(IPin* out, IPin* in, int chainLeft);
  HRESULT ConnectOnward(IBaseFilter* filter, IPin* in, int chainLeft);

  std::recursive_mutex m_lock;
  std::vector<Entry> m_filters;
  std::atomic<LONG> m_version{1};
  FILTER_STATE m_state = State_Stopped;
  plat::media::EventQueue m_events;
};
