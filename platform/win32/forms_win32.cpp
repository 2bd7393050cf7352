// The forms runtime's back end on user32 and gdi32, for the Windows build: what the runtime
// sets on its controls beyond the Win32 calls (colours, fonts, images, names, the window's
// icon), the settings store, text measurement, and the message pump of a polling loop.
//
// A control's settings are kept in a table by window. The first setting on a control
// subclasses its parent (the form or a picture box), which then answers WM_CTLCOLOR* with the
// control's colours and erases itself in its own back colour; an image static is subclassed
// to paint its pixels. The forms runtime sizes a form by its client area, as the stand-in's
// windows do, so a form's window is grown by its frame when it is first subclassed.
// Everything runs on the window thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "forms/forms.h"
#include "registry/registry.h"
#include "ui/ui.h"

namespace {

struct Settings {
  std::string name;
  COLORREF fore = plat::ui::kDefaultColor;
  COLORREF back = plat::ui::kDefaultColor;
  bool transparent = false;
  bool hasFont = false;
  plat::ui::Font font;
  HFONT hfont = nullptr;
  HBRUSH brush = nullptr;  // of `back`
  int imageWidth = 0, imageHeight = 0;
  std::vector<DWORD> image;    // 0x00RRGGBB, rows top to bottom
  WNDPROC original = nullptr;  // when this window is subclassed
  bool wait = false;           // top-level windows: the wait cursor over all of it
};

std::map<HWND, Settings>& Table() {
  static std::map<HWND, Settings> table;
  return table;
}

Settings& Of(HWND h) { return Table()[h]; }

const Settings* Find(HWND h) {
  const auto it = Table().find(h);
  return it == Table().end() ? nullptr : &it->second;
}

HBRUSH BackBrush(Settings& s) {
  if (s.back == plat::ui::kDefaultColor) return nullptr;
  if (!s.brush) s.brush = CreateSolidBrush(s.back);
  return s.brush;
}

void Forget(HWND h) {
  const auto it = Table().find(h);
  if (it == Table().end()) return;
  if (it->second.hfont) DeleteObject(it->second.hfont);
  if (it->second.brush) DeleteObject(it->second.brush);
  Table().erase(it);
}

LRESULT CALLBACK Subclassed(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Settings& self = Of(h);
  const WNDPROC original = self.original;
  switch (msg) {
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN: {
      const HWND child = reinterpret_cast<HWND>(lp);
      const auto it = Table().find(child);
      if (it == Table().end()) break;
      Settings& c = it->second;
      const HDC dc = reinterpret_cast<HDC>(wp);
      if (c.fore != plat::ui::kDefaultColor) SetTextColor(dc, c.fore);
      if (c.transparent) {
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
      }
      // A static without a colour of its own shows its parent's.
      HBRUSH brush = BackBrush(c);
      COLORREF back = c.back;
      if (!brush && msg == WM_CTLCOLORSTATIC) {
        brush = BackBrush(self);
        back = self.back;
      }
      if (!brush) break;
      SetBkColor(dc, back);
      return reinterpret_cast<LRESULT>(brush);
    }
    case WM_SETCURSOR:
      // The children ask their parents first, disabled ones included.
      if (self.wait) {
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_ERASEBKGND: {
      HBRUSH brush = BackBrush(self);
      RECT r;
      GetClientRect(h, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_PAINT:
      if (!self.image.empty()) {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = self.imageWidth;
        bi.bmiHeader.biHeight = -self.imageHeight;  // top row first
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, 0, 0, r.right, r.bottom, 0, 0, self.imageWidth, self.imageHeight, self.image.data(), &bi,
                      DIB_RGB_COLORS, SRCCOPY);
        EndPaint(h, &ps);
        return 0;
      }
      break;
    case WM_NCDESTROY: {
      SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
      const LRESULT r = CallWindowProcA(original, h, msg, wp, lp);
      Forget(h);
      return r;
    }
    default: break;
  }
  return CallWindowProcA(original, h, msg, wp, lp);
}

void Subclass(HWND h) {
  if (!h) return;
  Settings& s = Of(h);
  if (s.original) return;
  s.original = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclassed)));
  const LONG_PTR style = GetWindowLongPtrA(h, GWL_STYLE);
  if (!(style & WS_CHILD)) {
    // The runtime asked for this client size; the frame comes on top of it.
    RECT r;
    GetWindowRect(h, &r);
    RECT wanted{0, 0, r.right - r.left, r.bottom - r.top};
    AdjustWindowRectEx(&wanted, static_cast<DWORD>(style), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrA(h, GWL_EXSTYLE)));
    SetWindowPos(h, nullptr, 0, 0, wanted.right - wanted.left, wanted.bottom - wanted.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// A child's settings are answered by its parent; a form's by itself.
void Touch(HWND h) {
  if (!h) return;
  if (GetWindowLongPtrA(h, GWL_STYLE) & WS_CHILD)
    Subclass(GetParent(h));
  else
    Subclass(h);
}

std::vector<DWORD> ToDib(const std::vector<COLORREF>& pixels) {
  std::vector<DWORD> out(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i)
    out[i] = (DWORD(GetRValue(pixels[i])) << 16) | (DWORD(GetGValue(pixels[i])) << 8) | GetBValue(pixels[i]);
  return out;
}

HFONT MakeFont(const plat::ui::Font& font) {
  const int height = -static_cast<int>(font.points * 96.0 / 72.0 + 0.5);
  return CreateFontA(height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, font.italic, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     font.face.empty() ? "MS Sans Serif" : font.face.c_str());
}

// The nearest font set on the window or one of its parents: a control without a font of its
// own draws in its form's, as the forms runtime has it.
const Settings* FontHolder(HWND h) {
  for (; h; h = GetParent(h)) {
    const Settings* s = Find(h);
    if (s && s->hasFont) return s;
  }
  return nullptr;
}

BOOL CALLBACK InheritFont(HWND child, LPARAM font) {
  const Settings* s = Find(child);
  if (!s || !s->hasFont) SendMessageA(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
  return TRUE;
}

constexpr char kSettingsRoot[] = "Software\\VB and VBA Program Settings\\";

}  // namespace

namespace plat::ui {

void PumpPendingMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void SetName(HWND hWnd, std::string_view name) {
  if (!hWnd) return;
  Of(hWnd).name = std::string(name);
  Touch(hWnd);
  if (const Settings* holder = FontHolder(GetParent(hWnd)))
    SendMessageA(hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(holder->hfont), FALSE);
}

std::string Name(HWND hWnd) {
  const Settings* s = Find(hWnd);
  return s ? s->name : std::string();
}

void SetColors(HWND hWnd, COLORREF fore, COLORREF back) {
  if (!hWnd) return;
  Settings& s = Of(hWnd);
  s.fore = fore;
  if (s.back != back && s.brush) {
    DeleteObject(s.brush);
    s.brush = nullptr;
  }
  s.back = back;
  Touch(hWnd);
  InvalidateRect(hWnd, nullptr, TRUE);
}

COLORREF ForeColor(HWND hWnd) {
  const Settings* s = Find(hWnd);
  return s ? s->fore : kDefaultColor;
}

COLORREF BackColor(HWND hWnd) {
  const Settings* s = Find(hWnd);
  return s ? s->back : kDefaultColor;
}

void SetTransparent(HWND hWnd, bool transparent) {
  if (!hWnd) return;
  Of(hWnd).transparent = transparent;
  Touch(hWnd);
  InvalidateRect(hWnd, nullptr, TRUE);
}

void SetFont(HWND hWnd, const Font& font) {
  if (!hWnd) return;
  Settings& s = Of(hWnd);
  const HFONT made = MakeFont(font);
  SendMessageA(hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
  if (s.hfont) DeleteObject(s.hfont);
  s.hfont = made;
  s.font = font;
  s.hasFont = true;
  Touch(hWnd);
  EnumChildWindows(hWnd, InheritFont, reinterpret_cast<LPARAM>(made));
}

Font GetFont(HWND hWnd) {
  const Settings* s = FontHolder(hWnd);
  return s ? s->font : Font{};
}

void SetImage(HWND hWnd, int width, int height, std::vector<COLORREF> pixels) {
  if (!hWnd) return;
  Settings& s = Of(hWnd);
  const bool fits = width > 0 && height > 0 && pixels.size() == static_cast<size_t>(width) * height;
  s.imageWidth = fits ? width : 0;
  s.imageHeight = fits ? height : 0;
  s.image = fits ? ToDib(pixels) : std::vector<DWORD>();
  Touch(hWnd);
  Subclass(hWnd);
  InvalidateRect(hWnd, nullptr, TRUE);
}

void SetWindowIcon(HWND hWnd, int width, int height, std::vector<COLORREF> pixels) {
  if (!hWnd || width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) return;
  std::vector<DWORD> bits = ToDib(pixels);
  for (DWORD& b : bits) b |= 0xFF000000u;  // opaque
  const HBITMAP color = CreateBitmap(width, height, 1, 32, bits.data());
  const std::vector<BYTE> maskBits(static_cast<size_t>((width + 15) / 16 * 2) * height, 0);
  const HBITMAP mask = CreateBitmap(width, height, 1, 1, maskBits.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  const HICON icon = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  if (!icon) return;
  SendMessageA(hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageA(hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void SetWaitCursor(HWND hWnd, bool wait) {
  const HWND top = hWnd ? GetAncestor(hWnd, GA_ROOT) : nullptr;
  if (!top) return;
  Of(top).wait = wait;
  Touch(top);
  SetCursor(LoadCursor(nullptr, wait ? IDC_WAIT : IDC_ARROW));
}

bool HasWaitCursor(HWND hWnd) {
  const HWND top = hWnd ? GetAncestor(hWnd, GA_ROOT) : nullptr;
  const auto it = top ? Table().find(top) : Table().end();
  return it != Table().end() && it->second.wait;
}

bool Click(HWND hWnd) {
  if (!hWnd || !IsWindowEnabled(hWnd) || !IsWindowVisible(hWnd)) return false;
  char cls[16] = "";
  GetClassNameA(hWnd, cls, sizeof cls);
  if (lstrcmpiA(cls, "Button") == 0) {
    SendMessageA(hWnd, BM_CLICK, 0, 0);
    return true;
  }
  SendMessageA(GetParent(hWnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hWnd), STN_CLICKED),
               reinterpret_cast<LPARAM>(hWnd));
  return true;
}

}  // namespace plat::ui

namespace forms {

int TextWidth(const Font& font, std::string_view text) {
  const HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return 0;
  const HFONT f = MakeFont(font);
  const HGDIOBJ old = SelectObject(dc, f);
  SIZE size{0, 0};
  GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  DeleteObject(f);
  DeleteDC(dc);
  return size.cx;
}

}  // namespace forms

LONG GetSetting(const std::string& app, const std::string& section, const std::string& key,
                const std::string& defaultValue, std::string& value) {
  value = defaultValue;
  HKEY k = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, (kSettingsRoot + app + "\\" + section).c_str(), 0, KEY_READ, &k);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  DWORD type = 0, size = 0;
  rc = RegQueryValueExA(k, key.c_str(), nullptr, &type, nullptr, &size);
  if (rc == ERROR_SUCCESS && type == REG_SZ) {
    std::string data(size, '\0');
    rc = RegQueryValueExA(k, key.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc == ERROR_SUCCESS) {
      data.resize(strnlen(data.c_str(), data.size()));
      value = data;
    }
  } else if (rc == ERROR_FILE_NOT_FOUND) {
    rc = ERROR_SUCCESS;
  }
  RegCloseKey(k);
  return rc;
}

LONG SaveSetting(const std::string& app, const std::string& section, const std::string& key, const std::string& value) {
  HKEY k = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, (kSettingsRoot + app + "\\" + section).c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(k, key.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
  return rc;
}
