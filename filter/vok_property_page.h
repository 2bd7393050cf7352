// The creation function of the filter's property page (row 1 of the module's class table).
// Kept in a file of its own so the page can be replaced without touching the rest of the
// module: the page object made here answers IPropertyPage but refuses to activate
// (E_NOTIMPL) until the page with its dialog takes its place.
#pragma once

#include "baseclasses/com_base.h"

// Returns the new page's non-delegating IUnknown, or null with E_OUTOFMEMORY in *phr.
CUnknown* WINAPI CreateVokSourcePropertyPage(LPUNKNOWN pUnk, HRESULT* phr);
