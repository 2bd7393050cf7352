// Dialogs from RT_DIALOG resources: reading the template, creating the dialog window and its
// controls at their converted positions, the modal loop of DialogBoxParamA, and the
// dialog-item calls.
#include <cstring>

#include "backend.h"
#include "dialog_template.h"
#include "kernel/kernel.h"
#include "window.h"

namespace plat::ui::detail {

namespace {

constexpr DWORD kErrorInvalidData = 13;

class Reader {
 public:
  Reader(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), size_(size) {}
  bool ok() const { return ok_; }
  uint32_t U32() {
    if (!Need(4)) return 0;
    const uint32_t v = uint32_t(p_[pos_]) | (uint32_t(p_[pos_ + 1]) << 8) | (uint32_t(p_[pos_ + 2]) << 16) |
                       (uint32_t(p_[pos_ + 3]) << 24);
    pos_ += 4;
    return v;
  }
  uint16_t U16() {
    if (!Need(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  std::string Str() {
    const uint16_t n = U16();
    if (!Need(n)) return {};
    std::string s(reinterpret_cast<const char*>(p_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  bool Need(size_t n) {
    if (!ok_ || size_ - pos_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

int MulDivRound(int a, int b, int c) {
  if (c == 0) return -1;
  int64_t n = int64_t(a) * b;
  int64_t d = c;
  const bool negative = (n < 0) != (d < 0);
  if (n < 0) n = -n;
  if (d < 0) d = -d;
  const int64_t q = (n + d / 2) / d;
  return static_cast<int>(negative ? -q : q);
}

std::optional<DialogTemplate> ParseDialogTemplate(const void* data, size_t size) {
  if (!data) return std::nullopt;
  Reader r(data, size);
  DialogTemplate t;
  t.style = r.U32();
  t.exStyle = r.U32();
  t.x = r.I16();
  t.y = r.I16();
  t.cx = r.I16();
  t.cy = r.I16();
  t.pointSize = r.U16();
  t.fontName = r.Str();
  t.caption = r.Str();
  t.className = r.Str();
  const uint16_t count = r.U16();
  for (uint16_t i = 0; i < count && r.ok(); ++i) {
    DialogItem item;
    item.style = r.U32();
    item.exStyle = r.U32();
    item.x = r.I16();
    item.y = r.I16();
    item.cx = r.I16();
    item.cy = r.I16();
    item.id = r.I32();
    item.className = r.Str();
    item.text = r.Str();
    t.items.push_back(std::move(item));
  }
  if (!r.ok()) return std::nullopt;
  return t;
}

std::optional<DialogTemplate> LoadDialogTemplate(HINSTANCE instance, LPCSTR name) {
  HRSRC res = FindResourceA(instance, name, RT_DIALOG);
  if (!res) return std::nullopt;
  HGLOBAL mem = LoadResource(instance, res);
  const void* data = mem ? LockResource(mem) : nullptr;
  const DWORD size = SizeofResource(instance, res);
  auto t = ParseDialogTemplate(data, size);
  if (!t) SetLastError(kErrorInvalidData);
  return t;
}

BaseUnits TemplateUnits(const DialogTemplate& t) {
  if (t.pointSize == 0) return {8, 16};
  return FontBaseUnits(t.fontName, t.pointSize);
}

namespace {

HWND CreateFromTemplate(const DialogTemplate& t, HINSTANCE instance, HWND parent, DLGPROC proc, LPARAM param) {
  Core& core = Core::Get();
  const BaseUnits u = TemplateUnits(t);
  int x = DialogX(t.x, u), y = DialogY(t.y, u);
  const int cx = DialogX(t.cx, u), cy = DialogY(t.cy, u);
  const bool child = (t.style & WS_CHILD) != 0;
  if (!child) {
    if (t.style & DS_CENTER) {
      const SIZE screen = core.backend().ScreenSize();
      x = std::max<int>(0, (screen.cx - cx) / 2);
      y = std::max<int>(0, (screen.cy - cy) / 2);
    } else if (parent) {
      const POINT o = ScreenOrigin(parent);
      x += o.x;
      y += o.y;
    }
  }
  const std::string cls = t.className.empty() ? "#32770" : t.className;
  const HWND dlg = CreateWindowExA(t.exStyle, cls.c_str(), t.caption.c_str(), t.style & ~WS_VISIBLE, x, y, cx, cy,
                                   parent, nullptr, instance, nullptr);
  if (!dlg) return nullptr;
  WindowPtr w = core.Find(dlg);
  w->dlgProc = proc;
  w->dialogUnits = u;
  HFONT font = nullptr;
  if (t.pointSize != 0) {
    const Font f{t.fontName, static_cast<double>(t.pointSize), false, false};
    font = core.FontHandle(f);
    w->font = f;
    w->fontHandle = font;
    core.Notify(*w, Change::Look);
  }
  for (const DialogItem& item : t.items) {
    const HWND c = CreateWindowExA(item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD,
                                   DialogX(item.x, u), DialogY(item.y, u), DialogX(item.cx, u), DialogY(item.cy, u),
                                   dlg, reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), instance, nullptr);
    if (!c) {
      // A dialog whose control cannot be made is not made at all.
      const DWORD err = GetLastError();
      core.Destroy(dlg);
      SetLastError(err);
      return nullptr;
    }
    if (font) core.Send(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  if (font) core.Send(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  HWND first = nullptr;
  for (HWND c : w->children) {
    WindowPtr cw = core.Find(c);
    if (cw && (cw->style & WS_TABSTOP) && (cw->style & WS_VISIBLE) && !(cw->style & WS_DISABLED)) {
      first = c;
      break;
    }
  }
  const LRESULT focusDefault = core.Send(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!core.Find(dlg)) return nullptr;  // the procedure destroyed it
  if (focusDefault && first && core.Find(first)) SetFocus(first);
  if ((t.style & WS_VISIBLE) && !w->endDialog) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

}  // namespace

}  // namespace plat::ui::detail

using plat::ui::detail::Core;
using plat::ui::detail::WindowPtr;

extern "C" {

HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  auto t = plat::ui::detail::LoadDialogTemplate(instance, name);
  if (!t) return nullptr;
  if ((t->style & WS_CHILD) && !parent) {
    SetLastError(1406);  // a child dialog needs its parent
    return nullptr;
  }
  return plat::ui::detail::CreateFromTemplate(*t, instance, parent, proc, param);
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  auto t = plat::ui::detail::LoadDialogTemplate(instance, name);
  if (!t) return -1;
  t->style &= ~WS_CHILD;
  t->style |= WS_VISIBLE;
  Core& core = Core::Get();
  const HWND dlg = plat::ui::detail::CreateFromTemplate(*t, instance, parent, proc, param);
  if (!dlg) return -1;
  const bool ownerWasEnabled = parent && IsWindowEnabled(parent);
  if (ownerWasEnabled) EnableWindow(parent, FALSE);
  INT_PTR result = IDCANCEL;
  core.RunModal(
      [&] {
        WindowPtr w = core.Find(dlg);
        if (w && w->endDialog) result = w->dialogResult;
        return !w || w->endDialog;
      },
      [] {});  // closed and still not ended: the dialog counts as cancelled
  if (ownerWasEnabled && core.Find(parent)) EnableWindow(parent, TRUE);
  if (core.Find(dlg)) DestroyWindow(dlg);
  return result;
}

BOOL WINAPI EndDialog(HWND dlg, INT_PTR result) {
  WindowPtr w = Core::Get().Find(dlg);
  if (!w) return FALSE;
  w->endDialog = true;
  w->dialogResult = result;
  ShowWindow(dlg, SW_HIDE);
  return TRUE;
}

HWND WINAPI GetDlgItem(HWND dlg, int id) {
  Core& core = Core::Get();
  WindowPtr w = core.Find(dlg);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    WindowPtr cw = core.Find(c);
    if (cw && cw->id == id) return c;
  }
  return nullptr;
}

int WINAPI GetDlgCtrlID(HWND h) {
  WindowPtr w = Core::Get().Find(h);
  return w && w->parent ? w->id : 0;
}

UINT WINAPI GetDlgItemTextA(HWND dlg, int id, LPSTR out, int max) {
  if (out && max > 0) out[0] = '\0';
  const HWND item = GetDlgItem(dlg, id);
  if (!item) return 0;
  return static_cast<UINT>(GetWindowTextA(item, out, max));
}

BOOL WINAPI SetDlgItemTextA(HWND dlg, int id, LPCSTR text) {
  const HWND item = GetDlgItem(dlg, id);
  return item ? SetWindowTextA(item, text) : FALSE;
}

LRESULT WINAPI SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
  const HWND item = GetDlgItem(dlg, id);
  return item ? SendMessageA(item, msg, wp, lp) : 0;
}

BOOL WINAPI MapDialogRect(HWND dlg, LPRECT r) {
  WindowPtr w = Core::Get().Find(dlg);
  if (!w || !r) return FALSE;
  plat::ui::BaseUnits u = w->dialogUnits;
  if (u.cx == 0 || u.cy == 0) u = {8, 16};
  r->left = plat::ui::detail::DialogX(r->left, u);
  r->right = plat::ui::detail::DialogX(r->right, u);
  r->top = plat::ui::detail::DialogY(r->top, u);
  r->bottom = plat::ui::detail::DialogY(r->bottom, u);
  return TRUE;
}

}  // extern "C"

namespace plat::ui {

bool DialogTemplateSize(HINSTANCE instance, int id, SIZE& size) {
  auto t = detail::LoadDialogTemplate(instance, MAKEINTRESOURCEA(id));
  if (!t) return false;
  const BaseUnits u = detail::TemplateUnits(*t);
  size = {detail::DialogX(t->cx, u), detail::DialogY(t->cy, u)};
  return true;
}

}  // namespace plat::ui
