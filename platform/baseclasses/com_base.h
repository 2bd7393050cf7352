// The object model every base class builds on: a module-wide count of live objects (what
// DllCanUnloadNow answers from), the non-delegating IUnknown that makes aggregation work,
// and the DECLARE_IUNKNOWN macro that forwards a class's IUnknown to its owner.
//
// An object made with an outer IUnknown (aggregated) forwards QueryInterface/AddRef/Release to
// that outer object; otherwise its owner is its own non-delegating IUnknown. Reference counts
// are atomic, so any thread may add and release references.
#pragma once

#include <atomic>

#include "windows.h"
#include "dshow.h"

// Debug names of objects are narrow strings; the system is an ANSI program.
using TCHAR = char;
using LPTSTR = char*;
using LPCTSTR = const char*;
#ifndef NAME
#define NAME(x) (x)
#endif

// The IUnknown of an object seen by its aggregating owner.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

// Counts the live objects of this module (one strmbase copy is linked into each module, so the
// count is per module). Construct and destroy from any thread.
class CBaseObject {
 public:
  explicit CBaseObject(LPCTSTR pName);
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  virtual ~CBaseObject();
  static LONG ObjectsActive();
  LPCTSTR ObjectName() const { return m_pName; }

 private:
  LPCTSTR m_pName;
  static std::atomic<LONG> m_cObjects;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // pUnk is the aggregating outer object, or null. phr is accepted for the platform's
  // signature and never written.
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
  ~CUnknown() override;

  // Answers IUnknown (the non-delegating one); derived classes answer their interfaces and
  // end with the base call.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Atomic. The object deletes itself when the count reaches zero.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // The IUnknown that QueryInterface/AddRef/Release go to: the outer object or this one.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // This object's non-delegating IUnknown as an IUnknown: what an aggregating owner holds,
  // and the owner of an object made without one.
  LPUNKNOWN NonDelegatingUnknown() { return &m_inner; }

 protected:
  std::atomic<LONG> m_cRef;

 private:
  struct Inner : IUnknown {
    explicit Inner(CUnknown* o) : owner(o) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      return owner->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return owner->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner->NonDelegatingRelease(); }
    CUnknown* owner;
  };
  Inner m_inner;
  LPUNKNOWN m_pUnknown;
};

// Hands out `pUnk` through `ppv` with a reference added: what NonDelegatingQueryInterface
// uses for each interface it answers. E_POINTER when ppv is null.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// The IUnknown methods of a class derived from CUnknown, forwarded to its owner.
#define DECLARE_IUNKNOWN                                                                                          \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                                         \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
