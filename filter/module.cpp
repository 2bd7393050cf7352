// What tsvoksrc.ax serves: its class table (the filter and its property page), the filter's
// setup records for the filter registry, and the module's exports. Registration and the class
// factory are the platform's; this file hands them the table.
#include "baseclasses/streams.h"
#include "vok_property_page.h"
#include "vok_source.h"
#include "vok_source_filter.h"

namespace {

constexpr const WCHAR* kFilterName = L"Tessary Vok Source Filter";

// The registered pin type matches any type: the real one is settled when the pin connects.
const AMOVIESETUP_MEDIATYPE sudOutputTypes = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};

// The pin record names the pin through a writable pointer, as the platform declares it.
WCHAR sudOutputPinName[] = L"Output";

const AMOVIESETUP_PIN sudOutputPin = {
    sudOutputPinName,  // strName
    FALSE,             // bRendered
    TRUE,              // bOutput
    FALSE,             // bZero
    FALSE,             // bMany
    &CLSID_NULL,       // clsConnectsToFilter
    nullptr,           // strConnectsToPin
    1,                 // nMediaTypes
    &sudOutputTypes,   // lpMediaType
};

// Clients add the filter to their graphs by hand, so intelligent connect never picks it.
const AMOVIESETUP_FILTER sudVokSource = {&CLSID_VokSource, kFilterName, MERIT_DO_NOT_USE, 1, &sudOutputPin};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_VokSource, VokSourceFilter::CreateInstance, nullptr, &sudVokSource},
    {L"Tessary Vok Source Filter Property Page", &CLSID_VokSourcePropertyPage, CreateVokSourcePropertyPage, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved) {
  return DllEntryPoint(hInstance, dwReason, pReserved);
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return DllGetClassObjectFromTemplates(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return DllCanUnloadNowFromTemplates(); }

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
