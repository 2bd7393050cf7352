#include "find_pin.h"

HRESULT FindPinByDirection(IBaseFilter* pFilter, PIN_DIRECTION direction, IPin** ppPin) {
  if (pFilter == nullptr || ppPin == nullptr) return E_POINTER;
  *ppPin = nullptr;

  IEnumPins* pEnum = nullptr;
  if (FAILED(pFilter->EnumPins(&pEnum)) || pEnum == nullptr) return E_FAIL;

  IPin* pPin = nullptr;
  ULONG fetched = 0;
  while (pEnum->Next(1, &pPin, &fetched) == S_OK) {
    if (pPin == nullptr) break;  // S_OK without a pin: a broken enumerator, nothing more to take
    PIN_DIRECTION pinDirection;
    if (SUCCEEDED(pPin->QueryDirection(&pinDirection)) && pinDirection == direction) {
      pEnum->Release();
      *ppPin = pPin;
      return S_OK;
    }
    pPin->Release();
    pPin = nullptr;
  }
  pEnum->Release();
  return E_FAIL;
}
