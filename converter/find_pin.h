// FindPinByDirection: the first pin of a filter that has the wanted direction. The converter
// finds the source filter's output pin with it, the one that carries the control interface.
#pragma once

#include "dshow.h"

// Enumerates the filter's pins one at a time; any status of IEnumPins::Next other than S_OK
// (the end of the list included) ends the scan. On a match returns S_OK and the pin in *ppPin,
// whose reference (the one Next handed out) passes to the caller; every other pin taken is
// released, and so is the enumerator. E_FAIL when no pin matches or the pins cannot be
// enumerated, E_POINTER for a null argument.
HRESULT FindPinByDirection(IBaseFilter* pFilter, PIN_DIRECTION direction, IPin** ppPin);
