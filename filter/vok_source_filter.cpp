#include "vok_source_filter.h"

#include <new>

#include "vok_output_pin.h"
#include "vok_source.h"

CUnknown* WINAPI VokSourceFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  HRESULT ignored = S_OK;
  if (phr == nullptr) phr = &ignored;
  CUnknown* filter = new (std::nothrow) VokSourceFilter(pUnk, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

VokSourceFilter::VokSourceFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CSource(NAME("Tessary Vok Source Filter"), pUnk, CLSID_VokSource) {
  CAutoLock lock(&m_cStateLock);
  m_paStreams = new (std::nothrow) CSourceStream*[1];
  if (m_paStreams == nullptr) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  // The pin adds itself to the filter (AddPin) as it is constructed.
  if (new (std::nothrow) VokOutputPin(phr, this) == nullptr) *phr = E_OUTOFMEMORY;
}

VokSourceFilter::~VokSourceFilter() = default;
