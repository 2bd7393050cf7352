// Writes and removes the registry entries of a module's classes and filters. Each
// registration or unregistration is one registry transaction: the filter mapper deletes and
// recreates a filter's entry, and a second registration running at the same time (two first
// starts, two regsvr32 runs) must neither see the entry half-written nor have its key deleted
// under its open handle. A failure rolls the whole registration back.
#include "registration.h"

#include <string>

#include "class_factory.h"
#include "registry/registry.h"

#ifndef _WIN32
// Weak, as in class_factory.cpp: a program without a class table links too.
#pragma weak g_Templates
#pragma weak g_cTemplates
#endif

namespace {

HRESULT FromWin32(LONG e) { return e == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(e)); }

// The ANSI form of a wide text; empty when it cannot be converted.
std::string Narrow(const WCHAR* text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), size, nullptr, nullptr) != size) return std::string();
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}

// CLSID\{...} in registry form: braces, upper-case hexadecimal.
std::string ClassKey(const CLSID& clsid) {
  WCHAR text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return "CLSID\\" + Narrow(text);
}

LONG SetText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

// Writes CLSID\{clsid} with its name, InprocServer32 with the module path and "Both".
HRESULT RegisterClass(const CFactoryTemplate& row, const std::string& modulePath) {
  HKEY classKey = nullptr;
  LONG e = RegCreateKeyA(HKEY_CLASSES_ROOT, ClassKey(*row.m_ClsID).c_str(), &classKey);
  if (e != ERROR_SUCCESS) return FromWin32(e);
  e = SetText(classKey, "", row.m_Name ? Narrow(row.m_Name) : std::string());
  HKEY serverKey = nullptr;
  if (e == ERROR_SUCCESS) e = RegCreateKeyA(classKey, "InprocServer32", &serverKey);
  if (e == ERROR_SUCCESS) {
    e = SetText(serverKey, "", modulePath);
    if (e == ERROR_SUCCESS) e = SetText(serverKey, "ThreadingModel", "Both");
    RegCloseKey(serverKey);
  }
  RegCloseKey(classKey);
  return FromWin32(e);
}

// The filter mapper: the module's own when its table serves one, else the registered one.
HRESULT CreateMapper(IFilterMapper2** ppMapper) {
  *ppMapper = nullptr;
  for (int i = 0; i < TemplateCount(); ++i) {
    const CFactoryTemplate& row = g_Templates[i];
    if (!row.IsClassID(CLSID_FilterMapper2)) continue;
    HRESULT hr = S_OK;
    CUnknown* object = row.CreateInstance(nullptr, &hr);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(IID_IFilterMapper2, reinterpret_cast<void**>(ppMapper));
    object->NonDelegatingRelease();
    return hr;
  }
  return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(ppMapper));
}

const CLSID& FilterClass(const CFactoryTemplate& row) {
  const AMOVIESETUP_FILTER* setup = row.m_pAMovieSetup_Filter;
  return setup->clsID ? *setup->clsID : *row.m_ClsID;
}

bool AnySetupRecord() {
  for (int i = 0; i < TemplateCount(); ++i)
    if (g_Templates[i].m_pAMovieSetup_Filter && g_Templates[i].m_ClsID) return true;
  return false;
}

HRESULT Register() {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(ModuleInstance(), path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  for (int i = 0; i < TemplateCount(); ++i) {
    if (!g_Templates[i].m_ClsID) continue;
    HRESULT hr = RegisterClass(g_Templates[i], path);
    if (FAILED(hr)) return hr;
  }
  if (!AnySetupRecord()) return S_OK;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CreateMapper(&mapper);
  if (FAILED(hr) || !mapper) return FAILED(hr) ? hr : REGDB_E_CLASSNOTREG;
  for (int i = 0; i < TemplateCount() && SUCCEEDED(hr); ++i) {
    const CFactoryTemplate& row = g_Templates[i];
    const AMOVIESETUP_FILTER* setup = row.m_pAMovieSetup_Filter;
    if (!setup || !row.m_ClsID) continue;
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = setup->dwMerit;
    rf2.cPins = setup->nPins;
    rf2.rgPins = setup->lpPin;
    hr = mapper->RegisterFilter(FilterClass(row), setup->strName ? setup->strName : row.m_Name, nullptr,
                                &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
  }
  mapper->Release();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT Unregister() {
  if (AnySetupRecord()) {
    IFilterMapper2* mapper = nullptr;
    if (SUCCEEDED(CreateMapper(&mapper)) && mapper) {
      HRESULT hr = S_OK;
      for (int i = 0; i < TemplateCount() && SUCCEEDED(hr); ++i) {
        const CFactoryTemplate& row = g_Templates[i];
        if (!row.m_pAMovieSetup_Filter || !row.m_ClsID) continue;
        hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, FilterClass(row));
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = S_OK;
      }
      mapper->Release();
      if (FAILED(hr)) return hr;
    }
  }
  for (int i = 0; i < TemplateCount(); ++i) {
    if (!g_Templates[i].m_ClsID) continue;
    LONG e = RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKey(*g_Templates[i].m_ClsID).c_str());
    if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return FromWin32(e);
  }
  return S_OK;
}

// Runs a registration inside one registry transaction, committed only when it succeeds.
HRESULT Transacted(HRESULT (*work)()) {
  bool ran = false;
  HRESULT hr = S_OK;
  LONG e = plat::RegistryTransaction([&] {
    ran = true;
    hr = work();
    return SUCCEEDED(hr) ? ERROR_SUCCESS : ERROR_CANTWRITE;
  });
  return ran && FAILED(hr) ? hr : FromWin32(e);
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  HRESULT init = CoInitialize(nullptr);
  HRESULT hr = Transacted(bRegister ? Register : Unregister);
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}
