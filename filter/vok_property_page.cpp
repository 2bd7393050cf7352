#include "vok_property_page.h"

#include <new>

namespace {

// A page that can be created, attached and released but never shown.
class VokSourcePropertyPage : public CUnknown, public IPropertyPage {
 public:
  explicit VokSourcePropertyPage(LPUNKNOWN pUnk) : CUnknown(NAME("Vok source property page"), pUnk) {}

  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP SetPageSite(IPropertyPageSite*) override { return S_OK; }
  STDMETHODIMP Activate(HWND, LPCRECT, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP Deactivate() override { return S_OK; }
  STDMETHODIMP GetPageInfo(PROPPAGEINFO*) override { return E_NOTIMPL; }
  STDMETHODIMP SetObjects(ULONG, IUnknown**) override { return S_OK; }
  STDMETHODIMP Show(UINT) override { return E_NOTIMPL; }
  STDMETHODIMP Move(LPCRECT) override { return E_NOTIMPL; }
  STDMETHODIMP IsPageDirty() override { return S_FALSE; }
  STDMETHODIMP Apply() override { return E_NOTIMPL; }
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
};

}  // namespace

CUnknown* WINAPI CreateVokSourcePropertyPage(LPUNKNOWN pUnk, HRESULT* phr) {
  CUnknown* page = new (std::nothrow) VokSourcePropertyPage(pUnk);
  if (page == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return page;
}
