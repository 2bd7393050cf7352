// Enumerators over a filter's pins and a pin's proposed media types. Each holds a reference
// to what it enumerates. When the pins (or types) change after the enumerator started, Next and
// Skip answer VFW_E_ENUM_OUT_OF_SYNC until Reset. Next answers S_OK when it handed out all
// that was asked for, S_FALSE when fewer; pcFetched may be null only when one item is asked for.
// Each enumerator is used by one thread at a time. The pin enumerator takes the filter's state
// lock around each look at the pins; the type enumerator calls the pin's GetMediaType, which
// locks what it needs.
#pragma once

#include "base_filter.h"
#include "base_pin.h"

class CEnumPins : public IEnumPins {
 public:
  // pEnumPins: the enumerator being cloned, or null.
  CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);
  virtual ~CEnumPins();
  CEnumPins(const CEnumPins&) = delete;
  CEnumPins& operator=(const CEnumPins&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  CBaseFilter* m_pFilter;
  int m_Position = 0;
  LONG m_Version;
  std::atomic<LONG> m_cRef{1};
};

class CEnumMediaTypes : public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);
  virtual ~CEnumMediaTypes();
  CEnumMediaTypes(const CEnumMediaTypes&) = delete;
  CEnumMediaTypes& operator=(const CEnumMediaTypes&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // Each type is a CreateMediaType copy; free with DeleteMediaType.
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  CBasePin* m_pPin;
  int m_Position = 0;
  LONG m_Version;
  std::atomic<LONG> m_cRef{1};
};
