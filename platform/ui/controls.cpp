// The procedures of the built-in window classes: STATIC, EDIT, BUTTON and the dialog class.
// Input from the toolkit and from tests reaches them through the core's User* entry points
// (window.h); what they tell their parent goes out as WM_COMMAND notifications.
#include "window.h"

namespace plat::ui::detail {

namespace {

constexpr size_t kDefaultEditLimit = 30000;  // a single-line edit's limit when none is set

void NotifyParent(const Window& w, WORD code) {
  if (!w.parent) return;
  Core::Get().Send(w.parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w.id), code), reinterpret_cast<LPARAM>(w.handle));
}

std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

void DropLastChar(std::string& s) {
  if (s.empty()) return;
  size_t n = s.size() - 1;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.erase(n);
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcA(h, msg, wp, lp); }

LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Core& core = Core::Get();
  WindowPtr w = core.Find(h);
  if (!w) return 0;
  switch (msg) {
    case WM_SETTEXT: {
      // A program's change of the text is a change like any other: the parent hears of it.
      const LRESULT r = DefWindowProcA(h, msg, wp, lp);
      NotifyParent(*w, EN_CHANGE);
      return r;
    }
    case WM_CHAR: {
      const auto cp = static_cast<uint32_t>(wp);
      std::string text = w->text;
      if (cp == 8) {
        DropLastChar(text);
      } else if (cp >= 0x20 && cp != 0x7F) {
        text += Utf8(cp);
      } else {
        return 0;
      }
      const size_t limit = w->limitText ? w->limitText : kDefaultEditLimit;
      if (text.size() > limit) return 0;
      core.UserEdit(h, text);
      return 0;
    }
    case EM_LIMITTEXT:
      w->limitText = static_cast<size_t>(wp);
      core.Notify(*w, Change::Look);
      return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(w->limitText ? w->limitText : kDefaultEditLimit);
    case EM_SETSEL: return 0;
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == BM_CLICK) {
    WindowPtr w = Core::Get().Find(h);
    if (w && Core::Get().EnabledForInput(h)) NotifyParent(*w, BN_CLICKED);
    return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// The dialog class: the dialog procedure sees each message first; what it leaves (returns
// FALSE for) gets the dialog defaults. A handled message's result is DWLP_MSGRESULT, except
// for WM_INITDIALOG, whose result is the procedure's own.
LRESULT CALLBACK DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Core& core = Core::Get();
  WindowPtr w = core.Find(h);
  if (!w) return 0;
  if (const DLGPROC proc = w->dlgProc) {
    const INT_PTR r = proc(h, msg, wp, lp);
    if (r) return msg == WM_INITDIALOG ? r : w->msgResult;
  }
  switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_CLOSE:
      // Closing a dialog is its Cancel button; the procedure decides what that does.
      core.Send(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(h, IDCANCEL)));
      return 0;
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace plat::ui::detail

extern "C" LRESULT WINAPI DefDlgProcA(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  return plat::ui::detail::DialogProc(h, msg, wp, lp);
}
