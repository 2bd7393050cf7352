// What a module serves: its class table (g_Templates, g_cTemplates, defined by the module), the
// class factory made for a row, the helpers its exported DllGetClassObject / DllCanUnloadNow
// call, and the entry point its DllMain calls. One copy of these lives in each module (the
// static library is linked into each), so counts and handles are per module.
//
//   CFactoryTemplate g_Templates[] = {
//     {L"Tessary Vok Source Filter", &CLSID_VokSource, VokSourceFilter::CreateInstance, nullptr, &sudVokSource},
//   };
//   int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
//   extern "C" BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID pv) { return DllEntryPoint(h, reason, pv); }
//   STDAPI DllGetClassObject(REFCLSID c, REFIID i, void** pv) { return DllGetClassObjectFromTemplates(c, i, pv); }
//   STDAPI DllCanUnloadNow() { return DllCanUnloadNowFromTemplates(); }
//
// Thread safety: the factory and the counts may be used from any thread.
#pragma once

#include "com_base.h"

// The setup records a filter module hands to registration (g_Templates' setup column): the
// base classes' own, over the filter mapper's REGPINTYPES and REGFILTERPINS.
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};
using LPAMOVIESETUP_MEDIATYPE = AMOVIESETUP_MEDIATYPE*;
using LPAMOVIESETUP_PIN = AMOVIESETUP_PIN*;
using LPAMOVIESETUP_FILTER = AMOVIESETUP_FILTER*;

// Makes a new object; null with a failure in *phr (E_OUTOFMEMORY) when it cannot. An object
// returned with a failure in *phr is deleted by the factory.
using LPFNNewCOMObject = CUnknown*(WINAPI*)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module loads and FALSE when it unloads.
using LPFNInitRoutine = void(WINAPI*)(BOOL bLoading, const CLSID* rclsid);

struct CFactoryTemplate {
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;  // null: no filter-registry entry

  BOOL IsClassID(REFCLSID rclsid) const { return m_ClsID && *m_ClsID == rclsid; }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;
// The rows of g_Templates; 0 in a program that links the base classes without a class table
// (the library refers to the table weakly, so tests and tools need not define one).
int TemplateCount();
// The module's instance handle (its load address), kept by DllEntryPoint.
extern HINSTANCE g_hInst;

// The class factory of one row: IClassFactory and IUnknown only (E_NOINTERFACE otherwise).
// CreateInstance: E_POINTER for a null out pointer; CLASS_E_NOAGGREGATION for an outer object
// with an interface other than IUnknown; the creation function's failure; otherwise the new
// object's answer to riid. LockServer counts module locks.
class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate);
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override;
  STDMETHODIMP LockServer(BOOL fLock) override;
  static BOOL IsLocked();

 private:
  const CFactoryTemplate* m_pTemplate;
  std::atomic<ULONG> m_cRef{0};
};

// E_POINTER for a null out pointer; E_NOINTERFACE for riid other than IClassFactory/IUnknown;
// CLASS_E_CLASSNOTAVAILABLE for a class outside g_Templates; E_OUTOFMEMORY; else a new factory
// for the first row with that class.
HRESULT DllGetClassObjectFromTemplates(REFCLSID rClsID, REFIID riid, void** pv);
// S_OK when no object of the module (factories included) is alive and no lock is held, else
// S_FALSE.
HRESULT DllCanUnloadNowFromTemplates();
// Keeps the instance handle in g_hInst and calls each row's m_lpfnInit (TRUE on
// DLL_PROCESS_ATTACH, FALSE on DLL_PROCESS_DETACH). TRUE.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
// g_hInst, or when DllEntryPoint never ran (a module mapped without its entry point), the load
// address of the module this code is linked into.
HINSTANCE ModuleInstance();
