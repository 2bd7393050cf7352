// The Vok source filter: a platform source filter with exactly one output pin, VokOutputPin
// "Output", which carries the control interface. The filter object itself answers only the
// platform's filter interfaces (IBaseFilter, IMediaFilter, IPersist, IUnknown) and reports
// CLSID_VokSource as its class. The module's class table creates it through CreateInstance.
#pragma once

#include "baseclasses/streams.h"

class VokSourceFilter : public CSource {
 public:
  // The class table's creation function: the new filter's non-delegating IUnknown, or null
  // with E_OUTOFMEMORY in *phr. A filter whose pin could not be made is returned with the
  // failure in *phr, for the class factory to discard.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

 private:
  VokSourceFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~VokSourceFilter() override;  // the platform destroys the pin
};
