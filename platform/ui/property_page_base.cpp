// CBasePropertyPage (see property_page_base.h).
#include "property_page_base.h"

#include "baseclasses/class_factory.h"

CBasePropertyPage::CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk), m_TitleId(TitleId), m_DialogId(DialogId) {}

CBasePropertyPage::~CBasePropertyPage() {
  // A frame that released the page without deactivating it must not leave a dialog whose
  // procedure would reach a destroyed page.
  if (m_hwnd && IsWindow(m_hwnd)) {
    SetWindowLongPtrA(m_hwnd, DWLP_USER, 0);
    DestroyWindow(m_hwnd);
  }
  if (m_pPageSite) m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePropertyPage::NonDelegatingRelease() {
  const LONG count = --m_cRef;
  if (count > 0) return static_cast<ULONG>(count);
  // Held while the page lets go of what it holds, so calls it makes on itself meanwhile do
  // not bring the count to zero a second time.
  m_cRef = 1;
  if (m_pPageSite) SetPageSite(nullptr);
  SetObjects(0, nullptr);
  m_cRef = 0;
  delete this;
  return 0;
}

HRESULT CBasePropertyPage::OnConnect(IUnknown*) { return NOERROR; }
HRESULT CBasePropertyPage::OnDisconnect() { return NOERROR; }
HRESULT CBasePropertyPage::OnActivate() { return NOERROR; }
HRESULT CBasePropertyPage::OnDeactivate() { return NOERROR; }
HRESULT CBasePropertyPage::OnApplyChanges() { return NOERROR; }
INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

STDMETHODIMP CBasePropertyPage::SetPageSite(LPPROPERTYPAGESITE pPageSite) {
  if (pPageSite) {
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
  } else {
    if (!m_pPageSite) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hwndParent, LPCRECT prect, BOOL) {
  if (prect == nullptr) return E_POINTER;
  if (m_hwnd) return E_UNEXPECTED;  // already active
  m_hwnd = CreateDialogParamA(ModuleInstance(), MAKEINTRESOURCEA(m_DialogId), hwndParent, DialogProc,
                              reinterpret_cast<LPARAM>(this));
  if (m_hwnd == nullptr) return E_OUTOFMEMORY;
  OnActivate();
  Move(prect);
  return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  OnDeactivate();
  const HWND dialog = m_hwnd;
  m_hwnd = nullptr;
  m_Dlg = nullptr;
  DestroyWindow(dialog);
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(LPPROPPAGEINFO pPageInfo) {
  if (pPageInfo == nullptr) return E_POINTER;
  char title[256] = "";
  LoadStringA(ModuleInstance(), static_cast<UINT>(m_TitleId), title, sizeof title);
  const int length = MultiByteToWideChar(CP_ACP, 0, title, -1, nullptr, 0);
  if (length <= 0) return E_FAIL;
  auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc(static_cast<size_t>(length) * sizeof(WCHAR)));
  if (text == nullptr) return E_OUTOFMEMORY;
  MultiByteToWideChar(CP_ACP, 0, title, -1, text, length);
  SIZE size{0, 0};
  plat::ui::DialogTemplateSize(ModuleInstance(), m_DialogId, size);
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  pPageInfo->pszTitle = text;
  pPageInfo->size = size;
  pPageInfo->pszDocString = nullptr;
  pPageInfo->pszHelpFile = nullptr;
  pPageInfo->dwHelpContext = 0;
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) {
  if (cObjects == 1) {
    if (ppUnk == nullptr || *ppUnk == nullptr) return E_POINTER;
    m_bObjectSet = TRUE;
    return OnConnect(*ppUnk);
  }
  if (cObjects == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) return E_INVALIDARG;
  ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
  InvalidateRect(m_hwnd, nullptr, TRUE);
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT prect) {
  if (prect == nullptr) return E_POINTER;
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  MoveWindow(m_hwnd, prect->left, prect->top, prect->right - prect->left, prect->bottom - prect->top, TRUE);
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!m_bObjectSet || m_pPageSite == nullptr) return E_UNEXPECTED;
  if (!m_bDirty) return NOERROR;
  const HRESULT hr = OnApplyChanges();
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }
STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG*) { return E_NOTIMPL; }

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    auto* page = reinterpret_cast<CBasePropertyPage*>(lParam);
    if (page == nullptr) return FALSE;
    page->m_Dlg = hwnd;
  }
  auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  if (page == nullptr) return FALSE;
  return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}
