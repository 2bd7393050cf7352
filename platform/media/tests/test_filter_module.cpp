// A small filter module for the registration tests: a source filter with a setup record and a
// second class without one, served and registered by the base classes exactly as the system's
// filter module is.
#include "streams.h"

// {7A0C1E52-8B3D-4F6A-9C21-5D4E3F2A1B01}
static constexpr CLSID CLSID_TestModuleFilter = {
    0x7A0C1E52, 0x8B3D, 0x4F6A, {0x9C, 0x21, 0x5D, 0x4E, 0x3F, 0x2A, 0x1B, 0x01}};
// {7A0C1E52-8B3D-4F6A-9C21-5D4E3F2A1B02}
static constexpr CLSID CLSID_TestModuleHelper = {
    0x7A0C1E52, 0x8B3D, 0x4F6A, {0x9C, 0x21, 0x5D, 0x4E, 0x3F, 0x2A, 0x1B, 0x02}};

namespace {

// Delivers no data: FillBuffer answers S_FALSE at the first call, which makes the base class end
// the stream.
class OutputPin : public CSourceStream {
 public:
  OutputPin(HRESULT* phr, CSource* filter) : CSourceStream(NAME("Test module pin"), phr, filter, L"Output") {}
  HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }
  // Overriding this overload hides the base's indexed one, which the using line below brings back.
  HRESULT GetMediaType(CMediaType* pmt) override {
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Video);
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    ALLOCATOR_PROPERTIES actual{};
    // Replaces whatever the downstream pin asked for with one buffer of 16 bytes; FillBuffer never
    // writes a sample, so the granted size is not checked.
    props->cBuffers = 1;
    props->cbBuffer = 16;
    return alloc->SetProperties(props, &actual);
  }
};

class Filter : public CSource {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* f = new Filter(outer, phr);
    return f;
  }

 private:
  Filter(LPUNKNOWN outer, HRESULT* phr) : CSource(NAME("Test module filter"), outer, CLSID_TestModuleFilter, phr) {
    CAutoLock lock(&m_cStateLock);
    // The pointer is not kept because the CSourceStream constructor adds the pin to its CSource,
    // which deletes it.
    new OutputPin(phr, this);
  }
};

class Helper : public CUnknown {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new Helper(outer, phr); }

 private:
  Helper(LPUNKNOWN outer, HRESULT* phr) : CUnknown(NAME("Test module helper"), outer, phr) {}
};

const AMOVIESETUP_MEDIATYPE kPinTypes = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};
// Declared as an output (the one TRUE is bOutput), so that a mapper query that needs an output pin
// finds the filter.
const AMOVIESETUP_PIN kPins = {
    const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPinTypes};
const AMOVIESETUP_FILTER kFilter = {&CLSID_TestModuleFilter, L"Movrin Test Module Filter", MERIT_DO_NOT_USE, 1, &kPins};

}  // namespace

// The base classes look for these two global names. The last field is the filter record: with one,
// registering also makes a filter mapper entry; with nullptr, it writes the class keys alone.
CFactoryTemplate g_Templates[] = {
    {L"Movrin Test Module Filter", &CLSID_TestModuleFilter, Filter::CreateInstance, nullptr, &kFilter},
    {L"Movrin Test Module Helper", &CLSID_TestModuleHelper, Helper::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID pv) { return DllEntryPoint(h, reason, pv); }
STDAPI DllGetClassObject(REFCLSID c, REFIID i, void** pv) { return DllGetClassObjectFromTemplates(c, i, pv); }
STDAPI DllCanUnloadNow() { return DllCanUnloadNowFromTemplates(); }
// One routine serves both ways: TRUE writes the entries, FALSE removes them.
STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
