// The class factory over the module's class table, and the module's entry point.
#include "class_factory.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <new>

HINSTANCE g_hInst = nullptr;

#ifdef _WIN32
// Only modules with a class table link the base classes on Windows.
int TemplateCount() { return g_cTemplates; }
#else
#pragma weak g_Templates
#pragma weak g_cTemplates

int TemplateCount() { return &g_cTemplates != nullptr && g_Templates != nullptr ? g_cTemplates : 0; }
#endif

namespace {
std::atomic<LONG> g_cServerLocks{0};
}  // namespace

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(NAME("Class factory")), m_pTemplate(pTemplate) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IClassFactory || riid == IID_IUnknown) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CClassFactory::Release() {
  ULONG ref = --m_cRef;
  if (ref == 0) delete this;
  return ref;
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) {
  if (!pv) return E_POINTER;
  *pv = nullptr;
  // An aggregated object can only be asked for its inner IUnknown.
  if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  HRESULT hr = S_OK;
  CUnknown* object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, pv);
  object->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
  if (fLock)
    ++g_cServerLocks;
  else
    --g_cServerLocks;
  return S_OK;
}

BOOL CClassFactory::IsLocked() { return g_cServerLocks.load() > 0; }

HRESULT DllGetClassObjectFromTemplates(REFCLSID rClsID, REFIID riid, void** pv) {
  if (!pv) return E_POINTER;
  *pv = nullptr;
  if (riid != IID_IClassFactory && riid != IID_IUnknown) return E_NOINTERFACE;
  for (int i = 0; i < TemplateCount(); ++i) {
    const CFactoryTemplate* row = &g_Templates[i];
    if (!row->IsClassID(rClsID)) continue;
    auto* factory = new (std::nothrow) CClassFactory(row);
    if (!factory) return E_OUTOFMEMORY;
    factory->AddRef();
    *pv = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNowFromTemplates() {
  return (CBaseObject::ObjectsActive() == 0 && !CClassFactory::IsLocked()) ? S_OK : S_FALSE;
}

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID) {
  if (ulReason == DLL_PROCESS_ATTACH) {
    g_hInst = hInstance;
    for (int i = 0; i < TemplateCount(); ++i)
      if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
  } else if (ulReason == DLL_PROCESS_DETACH) {
    for (int i = 0; i < TemplateCount(); ++i)
      if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
  }
  return TRUE;
}

HINSTANCE ModuleInstance() {
  if (g_hInst) return g_hInst;
#ifdef _WIN32
  HMODULE module = nullptr;
  // Any address inside this module names it.
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&TemplateCount), &module))
    return module;
  return nullptr;
#else
  Dl_info info{};
  // Any address inside this module names it.
  if (::dladdr(reinterpret_cast<const void*>(&TemplateCount), &info) && info.dli_fbase)
    return static_cast<HINSTANCE>(info.dli_fbase);
  return nullptr;
#endif
}
