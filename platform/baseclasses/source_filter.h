// CSource: a filter whose pins are all CSourceStream output pins. It owns the filter's state
// lock (pStateLock) and the pin array: a pin constructed with the filter adds itself (AddPin),
// a pin destroyed removes itself (RemovePin), and destroying the filter destroys every pin it
// still has. It answers the filter interfaces of CBaseFilter (IBaseFilter, IMediaFilter,
// IPersist, IUnknown).
//
// m_paStreams/m_iPins are managed by AddPin/RemovePin. A derived filter may allocate
// m_paStreams itself (as new CSourceStream*[n]) before creating its pins; AddPin replaces that
// array with one holding the pins added so far. Call AddPin/RemovePin under the state lock
// (the constructors of a derived filter usually hold it while making their pins).
#pragma once

#include "base_filter.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  CCritSec* pStateLock() { return &m_cStateLock; }

  // E_OUTOFMEMORY when the array cannot grow.
  HRESULT AddPin(CSourceStream* pStream);
  // S_FALSE when the pin is not here.
  HRESULT RemovePin(CSourceStream* pStream);
  // The pin's index, or -1.
  int FindPinNumber(IPin* iPin);

 protected:
  int m_iPins = 0;
  CSourceStream** m_paStreams = nullptr;
  CCritSec m_cStateLock;
};
