// CBaseFilter: the filter object seen by a graph: IBaseFilter (and IMediaFilter, IPersist),
// its state, clock, graph membership and name, pin enumeration and events to the graph.
//
// Locks and threads: every state change and query runs on the caller's (application or graph)
// thread under the filter's state lock (m_pLock, given by the derived class, which may hold it
// around its own work). NotifyEvent may be called from any thread, the streaming threads
// included, and takes no state lock.
//
// State changes go to the pins: Pause from stopped calls Active on every connected pin; Stop
// calls Inactive on every connected pin; Run from stopped pauses first, then calls Run on every
// connected pin. A pin failing Active/Inactive fails the state change (the filter state is
// still changed, as the platform does, so a following Stop cleans up).
//
// The graph is held weakly (no reference), as the graph holds the filter; the graph's
// IMediaEventSink is found when the filter joins and held weakly too.
#pragma once

#include <mutex>
#include <string>

#include "com_base.h"
#include "sync.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  // IBaseFilter, IMediaFilter, IPersist, IUnknown.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;

  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  // The pin whose QueryId equals Id; VFW_E_NOT_FOUND otherwise.
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  // Null graph: the filter leaves its graph. The name is copied (cut to MAX_FILTER_NAME - 1).
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;  // E_NOTIMPL

  // The pins, numbered from 0. GetPin answers null outside 0..GetPinCount()-1. Called under
  // the state lock.
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  // Posts an event to the graph's IMediaEventSink. E_NOTIMPL when the filter is in no graph (or
  // the graph takes no events). Any thread.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

  // Lock-free reads of the state, for any thread (streaming threads check it in Receive).
  BOOL IsActive() const { return m_State.load() != State_Stopped; }
  BOOL IsStopped() const { return m_State.load() == State_Stopped; }
  FILTER_STATE State() const { return m_State.load(); }
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  CCritSec* StateLock() { return m_pLock; }

  // Enumerators compare this to notice pins that came or went since they started.
  LONG GetPinVersion() { return m_PinVersion.load(); }
  void IncrementPinVersion() { ++m_PinVersion; }

 protected:
  std::atomic<FILTER_STATE> m_State{State_Stopped};  // written under the state lock
  IReferenceClock* m_pClock = nullptr;               // reference held
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  std::wstring m_Name;                 // the name given by the graph
  IFilterGraph* m_pGraph = nullptr;    // weak
  IMediaEventSink* m_pSink = nullptr;  // weak; guarded by m_sinkMutex

 private:
  std::mutex m_sinkMutex;
  std::atomic<LONG> m_PinVersion{1};
};
