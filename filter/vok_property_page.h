// The filter's property page: a dialog (101) with one edit field, "File Path:", whose text is
// loaded into the source filter through its control interface when the user applies. The
// frame hands the page the filter's output pin, which gives IVokSource. The module's class
// table creates it through CreateVokSourcePropertyPage, in the page's entry.
//
// Each change of the field's text marks the page dirty and tells the page site, every time.
// Applying reads at most 249 characters of the field and calls LoadFile with them; the page
// is clean again only when LoadFile succeeded. Without the control interface (the object did
// not offer it) or without the dialog (the page is not active), applying fails with
// E_UNEXPECTED and nothing is loaded. The interface reference is kept from OnConnect until the
// next OnConnect or the page's destruction; disconnecting leaves it held.
#pragma once

#include "baseclasses/com_base.h"
#include "ui/property_page_base.h"
#include "vok_source.h"

class VokSourcePropertyPage : public CBasePropertyPage {
 public:
  // The class table's creation function: the new page's non-delegating IUnknown, or null
  // with E_OUTOFMEMORY in *phr.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  HRESULT OnConnect(IUnknown* pUnknown) override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  explicit VokSourcePropertyPage(LPUNKNOWN pUnk);
  ~VokSourcePropertyPage() override;
  void MarkPageDirty();

  IVokSource* m_pVokSource = nullptr;
};

// The page's entry in the module's class table (module.cpp) creates it with this.
CUnknown* WINAPI CreateVokSourcePropertyPage(LPUNKNOWN pUnk, HRESULT* phr);
