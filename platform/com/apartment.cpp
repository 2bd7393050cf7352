// Apartment bookkeeping for CoInitialize/CoUninitialize: each thread remembers its mode and
// how many successful initialisations it has not yet undone. Nothing else depends on it;
// creation works on any thread.
#include "com/com.h"

namespace {

constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

struct Apartment {
  int count = 0;  // successful initialisations not yet undone
  bool apartmentThreaded = false;
};

thread_local Apartment t_apartment;

}  // namespace

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved || (dwCoInit & ~kKnownFlags)) return E_INVALIDARG;
  bool sta = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;
  Apartment& a = t_apartment;
  if (a.count > 0 && a.apartmentThreaded != sta) return RPC_E_CHANGED_MODE;
  a.apartmentThreaded = sta;
  return a.count++ == 0 ? S_OK : S_FALSE;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void WINAPI CoUninitialize() {
  if (t_apartment.count > 0) --t_apartment.count;
}

}  // extern "C"
