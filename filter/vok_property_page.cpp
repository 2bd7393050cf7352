// The filter's property page (see vok_property_page.h).
#include "vok_property_page.h"

#include <new>

#include "resource.h"

namespace {
// The field is read into a buffer of this many characters, its terminating NUL included.
constexpr int kPathBuffer = 250;
}  // namespace

VokSourcePropertyPage::VokSourcePropertyPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(nullptr, pUnk, IDD_VOKSOURCE_PAGE, IDS_VOKSOURCE_PAGE_TITLE) {}

VokSourcePropertyPage::~VokSourcePropertyPage() {
  if (m_pVokSource) m_pVokSource->Release();
}

CUnknown* WINAPI VokSourcePropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CUnknown* page = new (std::nothrow) VokSourcePropertyPage(pUnk);
  if (page == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return page;
}

CUnknown* WINAPI CreateVokSourcePropertyPage(LPUNKNOWN pUnk, HRESULT* phr) {
  return VokSourcePropertyPage::CreateInstance(pUnk, phr);
}

HRESULT VokSourcePropertyPage::OnConnect(IUnknown* pUnknown) {
  if (m_pVokSource) {
    m_pVokSource->Release();
    m_pVokSource = nullptr;
  }
  IVokSource* source = nullptr;
  const HRESULT hr = pUnknown->QueryInterface(IID_IVokSource, reinterpret_cast<void**>(&source));
  if (FAILED(hr)) return hr;
  m_pVokSource = source;
  return S_OK;
}

HRESULT VokSourcePropertyPage::OnApplyChanges() {
  if (m_pVokSource == nullptr || m_Dlg == nullptr || !IsWindow(m_Dlg)) return E_UNEXPECTED;
  char path[kPathBuffer] = "";
  GetDlgItemTextA(m_Dlg, IDC_VOKSOURCE_FILE_PATH, path, kPathBuffer);
  WCHAR wide[kPathBuffer] = L"";
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide, kPathBuffer);
  return m_pVokSource->LoadFile(wide);
}

INT_PTR VokSourcePropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
      if (HIWORD(wParam) == EN_CHANGE) MarkPageDirty();
      return TRUE;
    default: return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  }
}

void VokSourcePropertyPage::MarkPageDirty() {
  m_bDirty = TRUE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}
