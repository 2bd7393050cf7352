// CBasePropertyPage: the base of a filter's property page (static library strmbase_ui, linked
// into the filter modules beside strmbase). It implements IPropertyPage on a dialog resource
// of the module and a title string; a page derives from it and overrides the On* operations.
//
// The rules a page relies on:
// - SetObjects with one object sets m_bObjectSet and calls OnConnect(object); with none it
//   resets m_bObjectSet and calls OnDisconnect. More than one object: E_UNEXPECTED.
// - Activate creates dialog m_DialogId of the module as a child of the frame's window (the
//   page's DialogProc as its procedure), calls OnActivate, then moves the dialog to the rect
//   and shows it. Deactivate calls OnDeactivate and destroys the dialog.
// - GetPageInfo gives the title from string m_TitleId (CoTaskMemAlloc'd, the caller frees it)
//   and the dialog's pixel size from its template.
// - IsPageDirty answers from m_bDirty (S_OK dirty, S_FALSE clean); Help and
//   TranslateAccelerator answer E_NOTIMPL.
// - Apply returns E_UNEXPECTED without an object or without a site, S_OK at once when the
//   page is clean, and otherwise OnApplyChanges's result, resetting m_bDirty only when it
//   succeeded.
// - Every message the dialog receives from WM_INITDIALOG on reaches OnReceiveMessage; what it
//   returns is the dialog procedure's answer (FALSE: the dialog's defaults apply). The base's
//   own OnReceiveMessage handles nothing.
// - On the last release the page drops its site (SetPageSite(NULL)) and its objects
//   (SetObjects(0, NULL)) before it is destroyed; a dialog still up then is destroyed with it.
// All calls come on the window thread.
#pragma once

#include "baseclasses/com_base.h"
#include "ui/ui.h"

using LPPROPERTYPAGESITE = IPropertyPageSite*;
using LPPROPPAGEINFO = PROPPAGEINFO*;

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // What a page overrides; the base's do nothing and succeed.
  virtual HRESULT OnConnect(IUnknown* pUnknown);
  virtual HRESULT OnDisconnect();
  virtual HRESULT OnActivate();
  virtual HRESULT OnDeactivate();
  virtual HRESULT OnApplyChanges();
  virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  // IPropertyPage
  STDMETHODIMP SetPageSite(LPPROPERTYPAGESITE pPageSite) override;
  STDMETHODIMP Activate(HWND hwndParent, LPCRECT prect, BOOL fModal) override;
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(LPPROPPAGEINFO pPageInfo) override;
  STDMETHODIMP SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) override;
  STDMETHODIMP Show(UINT nCmdShow) override;
  STDMETHODIMP Move(LPCRECT prect) override;
  STDMETHODIMP IsPageDirty() override;
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR lpszHelpDir) override;
  STDMETHODIMP TranslateAccelerator(MSG* lpMsg) override;

 protected:
  // The dialog procedure of every page: finds the page from the dialog's DWLP_USER (set at
  // WM_INITDIALOG from its parameter) and hands it the message.
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  HWND m_hwnd = nullptr;  // the dialog, from Activate until Deactivate
  HWND m_Dlg = nullptr;   // the same dialog, as its procedure first saw it
  LPPROPERTYPAGESITE m_pPageSite = nullptr;
  BOOL m_bDirty = FALSE;
  int m_TitleId;
  int m_DialogId;
  BOOL m_bObjectSet = FALSE;
};
