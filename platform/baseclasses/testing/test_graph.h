// A stand-in for the graph manager in tests of filters: filters join it (JoinFilterGraph with
// this graph and a name), it holds a reference to each, connects pins directly, and records
// every event the filters post through IMediaEventSink. It does not run filters: tests call
// IBaseFilter::Pause/Run/Stop themselves.
//
// Thread safety: Notify comes from streaming threads; Events and WaitForEvent may be called
// from any thread. The filter list belongs to the test's thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "streams.h"

struct RecordedEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class CTestGraph : public IFilterGraph, public IMediaEventSink {
 public:
  // A new graph with one reference for the caller. Its last release stops every filter,
  // disconnects all their pins and makes them leave.
  static CTestGraph* Create();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;  // E_NOTIMPL
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override;  // E_NOTIMPL
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;  // S_OK, no clock

  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  std::vector<RecordedEvent> Events();
  // TRUE when an event with this code was posted (before or within `ms` milliseconds).
  bool WaitForEvent(LONG code, DWORD ms);

 private:
  CTestGraph() = default;
  virtual ~CTestGraph();

  std::atomic<LONG> m_cRef{1};
  std::vector<std::pair<IBaseFilter*, std::wstring>> m_filters;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<RecordedEvent> m_events;
};
