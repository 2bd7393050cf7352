// The property frame (see property_frame.h): a registered window class whose procedure owns
// the frame's state (pages, tabs, buttons) and whose site object the pages call back.
#include "property_frame.h"

#include <algorithm>
#include <string>

#include "com/com.h"
#include "uuids.h"
#include "window.h"

namespace plat::ui::detail {

namespace {

constexpr const char* kFrameClass = "MovrinPropertyFrame";
constexpr int kMargin = FrameLayout::kMargin;
constexpr int kTabWidth = FrameLayout::kTabWidth;
constexpr int kTabHeight = FrameLayout::kTabHeight;
constexpr int kButtonWidth = FrameLayout::kButtonWidth;
constexpr int kButtonHeight = FrameLayout::kButtonHeight;
constexpr int kButtonGap = FrameLayout::kButtonGap;

class FrameSite;

struct Frame {
  struct Page {
    IPropertyPage* page = nullptr;
    std::string title;
    SIZE size{0, 0};
  };
  HWND hwnd = nullptr;
  HWND ok = nullptr, cancel = nullptr, apply = nullptr;
  std::vector<HWND> tabs;
  std::vector<Page> pages;
  int active = -1;
  RECT pageRect{};
  FrameSite* site = nullptr;
};

// The page site every page of one frame shares. It outlives the frame when a page keeps a
// reference to it; it then forgets the frame.
class FrameSite final : public IPropertyPageSite {
 public:
  explicit FrameSite(Frame* frame) : frame_(frame) {}
  void Forget() { frame_ = nullptr; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    if (frame_ && (flags & PROPPAGESTATUS_DIRTY)) EnableWindow(frame_->apply, TRUE);
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID* id) override {
    if (!id) return E_POINTER;
    *id = 0x0409;
    return S_OK;
  }
  STDMETHODIMP GetPageContainer(IUnknown** unk) override {
    if (unk) *unk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

 private:
  ~FrameSite() = default;
  Frame* frame_;
  ULONG refs_ = 1;
};

Frame* FrameOf(HWND h) { return reinterpret_cast<Frame*>(GetWindowLongPtrA(h, GWLP_USERDATA)); }

void ActivatePage(Frame& f, int index) {
  if (index == f.active || index < 0 || index >= static_cast<int>(f.pages.size())) return;
  if (f.active >= 0) f.pages[static_cast<size_t>(f.active)].page->Deactivate();
  f.active = index;
  f.pages[static_cast<size_t>(index)].page->Activate(f.hwnd, &f.pageRect, TRUE);
}

bool AnyDirty(const Frame& f) {
  for (const auto& p : f.pages)
    if (p.page->IsPageDirty() == S_OK) return true;
  return false;
}

// Applies every dirty page; false when one of them failed (it stays dirty).
bool ApplyAll(Frame& f) {
  bool ok = true;
  for (size_t i = 0; i < f.pages.size(); ++i) {
    IPropertyPage* page = f.pages[i].page;
    if (page->IsPageDirty() != S_OK) continue;
    if (FAILED(page->Apply())) {
      ok = false;
      ActivatePage(f, static_cast<int>(i));  // show the user what did not take
    }
  }
  EnableWindow(f.apply, AnyDirty(f) ? TRUE : FALSE);
  return ok;
}

void TearDown(Frame* f) {
  if (f->active >= 0) f->pages[static_cast<size_t>(f->active)].page->Deactivate();
  for (auto& p : f->pages) {
    p.page->SetObjects(0, nullptr);
    p.page->SetPageSite(nullptr);
    p.page->Release();
  }
  f->site->Forget();
  f->site->Release();
  delete f;
}

LRESULT CALLBACK FrameProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Frame* f = FrameOf(h);
  switch (msg) {
    case WM_COMMAND: {
      if (!f) return 0;
      const int id = LOWORD(wp);
      if (id == IDOK) {
        if (ApplyAll(*f)) DestroyWindow(h);
      } else if (id == IDCANCEL) {
        DestroyWindow(h);
      } else if (id == kFrameApplyId) {
        ApplyAll(*f);
      } else if (id >= kFrameFirstTabId && id < kFrameFirstTabId + static_cast<int>(f->tabs.size())) {
        ActivatePage(*f, id - kFrameFirstTabId);
      }
      return 0;
    }
    case WM_DESTROY:
      if (f) {
        SetWindowLongPtrA(h, GWLP_USERDATA, 0);
        TearDown(f);
      }
      return 0;
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

void RegisterFrameClass() {
  static bool done = false;
  if (done) return;
  WNDCLASSA wc{};
  wc.lpfnWndProc = FrameProc;
  wc.lpszClassName = kFrameClass;
  RegisterClassA(&wc);
  done = true;
}

HWND Button(HWND parent, const char* text, const char* name, int id, int x, int y, int w, int h, DWORD style = 0) {
  HWND b = CreateWindowExA(0, "BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  SetName(b, name);
  return b;
}

}  // namespace

}  // namespace plat::ui::detail

namespace plat::ui {

HRESULT CreatePropertyFrame(HWND owner, int x, int y, LPCOLESTR caption, ULONG cObjects, LPUNKNOWN* ppUnk,
                            const std::vector<IPropertyPage*>& pages, HWND* frameOut) {
  using namespace detail;
  if (!frameOut) return E_POINTER;
  *frameOut = nullptr;
  if (pages.empty() || (cObjects && !ppUnk)) return E_INVALIDARG;
  RegisterFrameClass();

  auto* f = new Frame;
  f->site = new FrameSite(f);
  LONG width = 0, height = 0;
  for (IPropertyPage* page : pages) {
    page->AddRef();
    Frame::Page p;
    p.page = page;
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    if (SUCCEEDED(page->GetPageInfo(&info))) {
      if (info.pszTitle) p.title = plat::Narrow(info.pszTitle);
      p.size = info.size;
      CoTaskMemFree(info.pszTitle);
      CoTaskMemFree(info.pszDocString);
      CoTaskMemFree(info.pszHelpFile);
    }
    width = std::max(width, p.size.cx);
    height = std::max(height, p.size.cy);
    page->SetPageSite(f->site);
    page->SetObjects(cObjects, ppUnk);
    f->pages.push_back(std::move(p));
  }
  const int count = static_cast<int>(f->pages.size());
  // A tab is as wide as its title needs (in the frame's font, measured by its average letter
  // with room on both sides), never narrower than the usual width.
  const BaseUnits letters = FontBaseUnits("MS Sans Serif", 8);
  std::vector<int> tabWidths;
  int tabsWidth = 0;
  for (const auto& p : f->pages) {
    const int needed = static_cast<int>(p.title.size()) * letters.cx + 2 * kMargin;
    tabWidths.push_back(std::max(kTabWidth, needed));
    tabsWidth += tabWidths.back();
  }
  const int buttonsWidth = 3 * kButtonWidth + 2 * kButtonGap;
  const int clientWidth =
      std::max({static_cast<int>(width) + 2 * kMargin, buttonsWidth + 2 * kMargin, tabsWidth + 2 * kMargin});
  const int pageTop = FrameLayout::kPageTop;
  const int buttonsTop = FrameLayout::ButtonsTop(static_cast<int>(height));
  const int clientHeight = buttonsTop + kButtonHeight + kMargin;
  f->pageRect = {FrameLayout::kPageLeft, pageTop, FrameLayout::kPageLeft + width, pageTop + height};

  if (owner) {
    const POINT o = ScreenOrigin(owner);
    x += o.x;
    y += o.y;
  }
  std::string title = caption ? plat::Narrow(caption) : std::string();
  title += title.empty() ? "Properties" : " Properties";
  const HWND h = CreateWindowExA(0, kFrameClass, title.c_str(), WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, x, y,
                                 clientWidth, clientHeight, owner, nullptr, nullptr, nullptr);
  if (!h) {
    TearDown(f);
    return E_OUTOFMEMORY;
  }
  f->hwnd = h;
  SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(f));
  for (int i = 0, left = kMargin; i < count; left += tabWidths[static_cast<size_t>(i)], ++i) {
    const std::string name = "tab(" + std::to_string(i) + ")";
    f->tabs.push_back(Button(h, f->pages[static_cast<size_t>(i)].title.c_str(), name.c_str(), kFrameFirstTabId + i,
                             left, kMargin, tabWidths[static_cast<size_t>(i)], kTabHeight));
  }
  f->ok = Button(h, "OK", "OK", IDOK, FrameLayout::ButtonLeft(clientWidth, 0), buttonsTop, kButtonWidth, kButtonHeight,
                 BS_DEFPUSHBUTTON);
  f->cancel = Button(h, "Cancel", "Cancel", IDCANCEL, FrameLayout::ButtonLeft(clientWidth, 1), buttonsTop, kButtonWidth,
                     kButtonHeight);
  f->apply = Button(h, "&Apply", "Apply", kFrameApplyId, FrameLayout::ButtonLeft(clientWidth, 2), buttonsTop,
                    kButtonWidth, kButtonHeight, WS_DISABLED);
  ActivatePage(*f, 0);
  ShowWindow(h, SW_SHOWNORMAL);
  *frameOut = h;
  return S_OK;
}

}  // namespace plat::ui

extern "C" HRESULT WINAPI OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                                                 LPUNKNOWN* ppUnk, ULONG cPages, LPCLSID pPageClsID, LCID, DWORD,
                                                 LPVOID) {
  if (cPages == 0) return S_OK;
  if (!pPageClsID) return E_POINTER;
  std::vector<IPropertyPage*> pages;
  HRESULT hr = S_OK;
  for (ULONG i = 0; i < cPages && SUCCEEDED(hr); ++i) {
    IPropertyPage* page = nullptr;
    hr = CoCreateInstance(pPageClsID[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                          reinterpret_cast<void**>(&page));
    if (SUCCEEDED(hr)) pages.push_back(page);
  }
  HWND frame = nullptr;
  if (SUCCEEDED(hr))
    hr = plat::ui::CreatePropertyFrame(hwndOwner, static_cast<int>(x), static_cast<int>(y), lpszCaption, cObjects,
                                       ppUnk, pages, &frame);
  for (IPropertyPage* page : pages) page->Release();  // the frame holds its own references
  if (FAILED(hr)) return hr;

  auto& core = plat::ui::detail::Core::Get();
  const bool ownerWasEnabled = hwndOwner && IsWindowEnabled(hwndOwner);
  if (ownerWasEnabled) EnableWindow(hwndOwner, FALSE);
  core.RunModal([&] { return !IsWindow(frame); }, [&] { DestroyWindow(frame); });
  if (IsWindow(frame)) DestroyWindow(frame);
  if (ownerWasEnabled && IsWindow(hwndOwner)) EnableWindow(hwndOwner, TRUE);
  return S_OK;
}
