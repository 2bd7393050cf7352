// The Win32 window calls: classes, creation, text, state, geometry, window data and the
// message loop, all on the core's window objects (window.h).
#include <algorithm>
#include <cstring>

#include "backend.h"
#include "kernel/kernel.h"
#include "window.h"

using plat::ui::detail::Change;
using plat::ui::detail::Core;
using plat::ui::detail::Kind;
using plat::ui::detail::UpperCase;
using plat::ui::detail::WindowPtr;

namespace {

// The values match the system's own codes for the same failures, so a caller that compares
// GetLastError with the Win32 constants gets the expected answer.
constexpr DWORD kErrorInvalidWindowHandle = 1400;
constexpr DWORD kErrorTopLevelWithChildStyle = 1406;
constexpr DWORD kErrorCannotFindClass = 1407;
constexpr DWORD kErrorInvalidIndex = 1413;
constexpr DWORD kErrorClassAlreadyExists = 1410;

// Looks up a handle for the calls that must report a bad one through the last error; IsWindow and
// similar queries use Find directly and leave that error alone. The returned pointer also keeps
// the object valid when a message sent later by the caller destroys the window.
WindowPtr Must(HWND h) {
  WindowPtr w = Core::Get().Find(h);
  if (!w) SetLastError(kErrorInvalidWindowHandle);
  return w;
}

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

// Copies at most max - 1 bytes of `text` and a NUL, never ending inside a UTF-8 sequence.
int CopyOut(const std::string& text, LPSTR out, int max) {
  if (!out || max <= 0) return 0;
  size_t n = std::min(text.size(), static_cast<size_t>(max - 1));
  // Only cut text needs the step back, and only then is text[n] a byte of the text. With "aé" (3
  // bytes) and max 3, n starts at 2, the second byte of é, and drops to 1, so just "a" is copied
  // and 1 returned.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace

extern "C" {

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const ATOM atom = Core::Get().RegisterClass(*wc);
  if (!atom) SetLastError(kErrorClassAlreadyExists);
  return atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE) {
  // Classes are kept by name, so an atom passed in place of a name is refused.
  if (!name || IS_INTRESOURCE(name)) return FALSE;
  return Core::Get().UnregisterClass(name) ? TRUE : FALSE;
}

// Checks the arguments, picks the kind and procedure from the class name, and hands everything to
// Core::Create in a CREATESTRUCTA. Each refusal sets the last error and returns before any window
// exists.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int cx,
                            int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  Core& core = Core::Get();
  if (!className || IS_INTRESOURCE(className)) {
    SetLastError(kErrorCannotFindClass);
    return nullptr;
  }
  if (parent && !core.Find(parent)) {
    SetLastError(kErrorInvalidWindowHandle);
    return nullptr;
  }
  if ((style & WS_CHILD) && !parent) {
    SetLastError(kErrorTopLevelWithChildStyle);
    return nullptr;
  }
  // Upper-casing makes the match with the built-in names ignore case. They are tried first, so a
  // registered class is looked up only when none of the four fits.
  const std::string upper = UpperCase(className);
  Kind kind;
  WNDPROC proc;
  std::string name = upper;
  size_t extra = 0;
  if (upper == "STATIC") {
    kind = Kind::Static;
    proc = plat::ui::detail::StaticProc;
  } else if (upper == "EDIT") {
    kind = Kind::Edit;
    proc = plat::ui::detail::EditProc;
  } else if (upper == "BUTTON") {
    kind = Kind::Button;
    proc = plat::ui::detail::ButtonProc;
  } else if (upper == "#32770") {
    kind = Kind::Dialog;
    proc = plat::ui::detail::DialogProc;
  } else if (const auto* info = core.FindClass(className)) {
    kind = Kind::Custom;
    // A class registered without a procedure still gets text, font and close handling from
    // DefWindowProcA.
    proc = info->wc.lpfnWndProc ? info->wc.lpfnWndProc : DefWindowProcA;
    name = info->name;
    // A negative byte count is taken as zero; cast directly to size_t it would become a huge
    // allocation.
    extra = static_cast<size_t>(std::max(0, info->wc.cbWndExtra));
  } else {
    SetLastError(kErrorCannotFindClass);
    return nullptr;
  }
  CREATESTRUCTA cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = cx;
  cs.cy = cy;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  // The creation data carries the caller's spelling of the class, while `name` holds the
  // upper-case or registered one.
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  return core.Create(cs, kind, name, proc, extra);
}

// The fallback for messages a procedure does not handle itself: it works straight on the window
// object for text, font and closing, and answers 0 to the rest and to unknown handles.
LRESULT WINAPI DefWindowProcA(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Core& core = Core::Get();
  WindowPtr w = core.Find(h);
  if (!w) return 0;
  switch (msg) {
    case WM_SETTEXT: core.SetTextDirect(*w, lp ? reinterpret_cast<LPCSTR>(lp) : ""); return TRUE;
    case WM_GETTEXT: return CopyOut(w->text, reinterpret_cast<LPSTR>(lp), static_cast<int>(wp));
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    // A window that wants to stay open on WM_CLOSE has to handle the message itself and not pass
    // it on to here.
    case WM_CLOSE: core.Destroy(h); return 0;
    case WM_SETFONT:
      // The handle is stored even if no font is known for it, so WM_GETFONT returns what was set;
      // the drawn font changes only when the lookup succeeds.
      w->fontHandle = reinterpret_cast<HFONT>(wp);
      if (auto f = core.FontFromHandle(w->fontHandle)) {
        w->font = *f;
        core.Notify(*w, Change::Look);
      }
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->fontHandle);
    default: return 0;
  }
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  return proc ? proc(h, msg, wp, lp) : 0;
}

BOOL WINAPI DestroyWindow(HWND h) {
  if (!Must(h)) return FALSE;
  Core::Get().Destroy(h);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND h) { return Core::Get().Find(h) ? TRUE : FALSE; }

HWND WINAPI GetParent(HWND h) {
  WindowPtr w = Must(h);
  if (!w) return nullptr;
  // For a child this is the parent; a top-level window has none, so its owner is returned, or null
  // without one.
  return w->parent ? w->parent : w->owner;
}

HWND WINAPI SetParent(HWND child, HWND newParent) {
  WindowPtr w = Must(child);
  if (!w) return nullptr;
  // Read before Reparent changes it. A window that was top-level also yields null here, the same
  // result as a failure.
  const HWND old = w->parent;
  if (!Core::Get().Reparent(child, newParent)) {
    SetLastError(kErrorInvalidWindowHandle);
    return nullptr;
  }
  return old;
}

BOOL WINAPI IsChild(HWND parent, HWND h) {
  Core& core = Core::Get();
  // Climbs the parent links, so grandchildren count too. A window is not its own child, and owner
  // links are not followed.
  for (WindowPtr w = core.Find(h); w && w->parent; w = core.Find(w->parent))
    if (w->parent == parent) return TRUE;
  return FALSE;
}

int WINAPI GetWindowTextA(HWND h, LPSTR out, int max) {
  if (!Must(h)) return 0;
  // Emptied first, so the caller has a terminated string even when the window's procedure ignores
  // WM_GETTEXT.
  if (out && max > 0) out[0] = '\0';
  return static_cast<int>(
      SendMessageA(h, WM_GETTEXT, static_cast<WPARAM>(std::max(0, max)), reinterpret_cast<LPARAM>(out)));
}

int WINAPI GetWindowTextLengthA(HWND h) {
  if (!Must(h)) return 0;
  return static_cast<int>(SendMessageA(h, WM_GETTEXTLENGTH, 0, 0));
}

BOOL WINAPI SetWindowTextA(HWND h, LPCSTR text) {
  if (!Must(h)) return FALSE;
  // Sent as a message rather than written to the object, so a procedure that handles WM_SETTEXT
  // itself sees the change.
  return SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

BOOL WINAPI EnableWindow(HWND h, BOOL enable) {
  WindowPtr w = Must(h);
  if (!w) return FALSE;
  const bool wasDisabled = (w->style & WS_DISABLED) != 0;
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
  }
  // Already in the wanted state, so nothing is announced. Enabling an enabled window gives false
  // == false and returns FALSE.
  if (wasDisabled == !enable) return wasDisabled;
  Core& core = Core::Get();
  // Focus may not remain on a disabled window or on anything inside it. It is cleared directly,
  // without a WM_KILLFOCUS.
  if (!enable && core.focus && (core.focus == h || IsChild(h, core.focus))) core.focus = nullptr;
  core.Notify(*w, Change::Enabled);
  core.Send(h, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND h) {
  WindowPtr w = Core::Get().Find(h);
  // Looks at the window's own flag only; a disabled parent makes no difference here.
  return w && !(w->style & WS_DISABLED);
}

BOOL WINAPI ShowWindow(HWND h, int cmd) {
  WindowPtr w = Must(h);
  if (!w) return FALSE;
  const bool was = (w->style & WS_VISIBLE) != 0;
  const bool show = cmd != SW_HIDE;
  if (show) {
    w->style |= WS_VISIBLE;
    // Recorded only when showing, so hiding a window keeps the state it was last shown in.
    w->showCmd = cmd;
  } else {
    w->style &= ~WS_VISIBLE;
  }
  Core& core = Core::Get();
  // The back end is told of every show, even of a visible window, because the command may ask for
  // another state such as minimized. WM_SHOWWINDOW goes out only when visibility really changes.
  if (was != show || show) {
    if (was != show) core.Send(h, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    // The WM_SHOWWINDOW handler may have destroyed the window.
    if (Core::Get().Find(h)) core.Notify(*w, Change::Visible);
  }
  // Only a top-level window going from hidden to visible is marked for SettleShownWindows.
  // Resetting closeSent lets a window that is hidden and shown again be closed once more.
  if (show && !was && !w->parent) {
    w->recordPending = true;
    w->closeSent = false;
  }
  return was;
}

BOOL WINAPI IsWindowVisible(HWND h) {
  Core& core = Core::Get();
  WindowPtr w = core.Find(h);
  if (!w) return FALSE;
  // Each window up the parent chain must have the style, so a visible child of a hidden parent
  // counts as hidden. The owner of a top-level window does not matter.
  for (; w; w = core.Find(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) break;
  }
  return TRUE;
}

BOOL WINAPI UpdateWindow(HWND h) { return Core::Get().Find(h) ? TRUE : FALSE; }

BOOL WINAPI InvalidateRect(HWND h, const RECT*, BOOL) {
  WindowPtr w = Core::Get().Find(h);
  if (!w) return FALSE;
  // The rectangle is ignored: the back end is told that the whole window's look changed.
  Core::Get().Notify(*w, Change::Look);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL) {
  return SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL WINAPI SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  WindowPtr w = Must(h);
  if (!w) return FALSE;
  Core& core = Core::Get();
  RECT r = w->rect;
  if (!(flags & SWP_NOMOVE)) {
    // The far edges must be set before left and top, because Width and Height still read the old
    // ones. Moving a window from left 10, right 110 to x 30 gives right 130; with left set first
    // the width would come out as 80.
    r.right = x + Width(r);
    r.bottom = y + Height(r);
    r.left = x;
    r.top = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    // Measured from the edges after any move, with negative sizes taken as zero.
    r.right = r.left + std::max(0, cx);
    r.bottom = r.top + std::max(0, cy);
  }
  const bool moved = r.left != w->rect.left || r.top != w->rect.top;
  const bool sized = Width(r) != Width(w->rect) || Height(r) != Height(w->rect);
  // Stored and shown before any message goes out, so a WM_MOVE or WM_SIZE handler that asks for
  // the geometry gets the new one.
  w->rect = r;
  if (moved || sized) core.Notify(*w, Change::Geometry);
  if (!(flags & SWP_NOZORDER)) core.Restack(h, after);
  if (moved) core.Send(h, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(r.left), static_cast<WORD>(r.top)));
  // The WM_MOVE handler may have destroyed the window, so it is looked up again.
  if (sized && core.Find(h))
    core.Send(h, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(Width(r)), static_cast<WORD>(Height(r))));
  if (flags & SWP_SHOWWINDOW) ShowWindow(h, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(h, SW_HIDE);
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND h, LPRECT out) {
  WindowPtr w = Must(h);
  if (!w || !out) return FALSE;
  // A child's rect is relative to its parent, so the corner comes from ScreenOrigin and only the
  // size from the rect.
  const POINT o = plat::ui::detail::ScreenOrigin(h);
  *out = {o.x, o.y, o.x + Width(w->rect), o.y + Height(w->rect)};
  return TRUE;
}

// Window objects have no frame of their own, so the client area has the full size of the window
// rectangle.
BOOL WINAPI GetClientRect(HWND h, LPRECT out) {
  WindowPtr w = Must(h);
  if (!w || !out) return FALSE;
  *out = {0, 0, Width(w->rect), Height(w->rect)};
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND h, LPPOINT p) {
  if (!Must(h) || !p) return FALSE;
  const POINT o = plat::ui::detail::ScreenOrigin(h);
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

HWND WINAPI SetFocus(HWND h) {
  Core& core = Core::Get();
  const HWND old = core.focus;
  if (h && !Must(h)) return nullptr;
  if (h == old) return old;
  // Changed before either message is sent, so GetFocus inside the WM_KILLFOCUS handler already
  // names the new window.
  core.focus = h;
  if (old) core.Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  if (h) {
    // Looked up again because the WM_KILLFOCUS handler may have destroyed the window about to
    // receive focus.
    if (WindowPtr w = core.Find(h)) core.Notify(*w, Change::Focus);
    core.Send(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND WINAPI GetFocus() { return Core::Get().focus; }

// Tries the indexes common to every window, then the dialog's own, then the extra bytes of a
// registered class.
LONG_PTR WINAPI GetWindowLongPtrA(HWND h, int index) {
  WindowPtr w = Must(h);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    default: break;
  }
  // The dialog indexes are small offsets from zero that could also address extra bytes, so they
  // are settled first and only for dialogs.
  if (w->kind == Kind::Dialog) {
    if (index == DWLP_MSGRESULT) return w->msgResult;
    if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dlgProc);
    if (index == DWLP_USER) return w->dlgUser;
  }
  // The whole value must fit. With 16 extra bytes and an 8-byte LONG_PTR, index 8 is the last
  // accepted, since 9 + 8 exceeds 16.
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    LONG_PTR v;
    // Copied bytewise because the index need not be aligned for a LONG_PTR.
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  SetLastError(kErrorInvalidIndex);
  return 0;
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND h, int index, LONG_PTR value) {
  WindowPtr w = Must(h);
  if (!w) return 0;
  // Read before the change, since the caller gets the previous value. For a procedure, that is
  // what a subclass passes to CallWindowProcA.
  const LONG_PTR old = GetWindowLongPtrA(h, index);
  Core& core = Core::Get();
  switch (index) {
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); return old;
    case GWLP_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); return old;
    case GWLP_ID: w->id = static_cast<int>(value); return old;
    case GWLP_USERDATA: w->userData = value; return old;
    case GWL_STYLE: {
      // Showing, hiding, enabling and disabling go through their own calls.
      const DWORD keep = WS_VISIBLE | WS_DISABLED | WS_CHILD;
      // The kept bits come from the current style and the others from the value, so passing
      // WS_VISIBLE for a hidden window does not show it.
      w->style = (w->style & keep) | (static_cast<DWORD>(value) & ~keep);
      core.Notify(*w, Change::Look);
      return old;
    }
    case GWL_EXSTYLE:
      w->exStyle = static_cast<DWORD>(value);
      core.Notify(*w, Change::Look);
      return old;
    default: break;
  }
  if (w->kind == Kind::Dialog) {
    if (index == DWLP_MSGRESULT) {
      w->msgResult = value;
      return old;
    }
    if (index == DWLP_DLGPROC) {
      w->dlgProc = reinterpret_cast<DLGPROC>(value);
      return old;
    }
    if (index == DWLP_USER) {
      w->dlgUser = value;
      return old;
    }
  }
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  SetLastError(kErrorInvalidIndex);
  return 0;
}

LRESULT WINAPI SendMessageA(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return Core::Get().Send(h, msg, wp, lp); }

BOOL WINAPI PostMessageA(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  MSG m{};
  m.hwnd = h;
  m.message = msg;
  m.wParam = wp;
  m.lParam = lp;
  // The time is that of posting, not of the moment the message is taken from the queue.
  m.time = GetTickCount();
  Core::Get().Post(m);
  return TRUE;
}

void WINAPI PostQuitMessage(int code) { Core::Get().PostQuit(code); }

// Each round settles newly shown windows, tries to take a message, and only then waits. WM_QUIT is
// handed over with a return of FALSE, which ends the usual message loop.
BOOL WINAPI GetMessageA(LPMSG msg, HWND h, UINT lo, UINT hi) {
  if (!msg) return -1;
  Core& core = Core::Get();
  for (;;) {
    core.SettleShownWindows();
    if (core.Take(*msg, h, lo, hi, true)) return msg->message != WM_QUIT;
    // All three sources must be dry: no window that could get input, no queued message and no
    // timer set.
    if (!core.AnyWindowForInput() && !core.HasQueued() && core.MsToNextTimer() < 0) {
      // Nothing could ever arrive: end the loop rather than wait forever.
      *msg = MSG{};
      msg->message = WM_QUIT;
      return FALSE;
    }
    if (core.headless()) {
      // With a timer due in 40 ms the wait lasts at most that long, and the next round takes its
      // WM_TIMER. With no timer the value is -1, which waits until something is posted.
      core.WaitForPost(core.MsToNextTimer());
    } else {
      core.backend().ProcessEvents(true, core.MsToNextTimer());
    }
  }
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND h, UINT lo, UINT hi, UINT remove) {
  if (!msg) return FALSE;
  Core& core = Core::Get();
  core.SettleShownWindows();
  // Toolkit events are handled first, so messages they post can be found by the Take below.
  if (!core.headless()) core.backend().ProcessEvents(false);
  return core.Take(*msg, h, lo, hi, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd || msg->message == WM_QUIT) return 0;
  // A timer set with a procedure carries its address in lParam; it is called directly and the
  // window's own procedure does not see the message.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  return Core::Get().Send(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR WINAPI SetTimer(HWND h, UINT_PTR id, UINT ms, TIMERPROC proc) { return Core::Get().SetTimer(h, id, ms, proc); }

BOOL WINAPI KillTimer(HWND h, UINT_PTR id) { return Core::Get().KillTimer(h, id) ? TRUE : FALSE; }

BOOL WINAPI IsDialogMessageA(HWND dlg, LPMSG msg) {
  if (!msg || !dlg || !Core::Get().Find(dlg)) return FALSE;
  // Only messages for the dialog or a window inside it are dispatched here. TRUE tells the
  // caller's loop not to dispatch them a second time.
  if (msg->hwnd != dlg && !IsChild(dlg, msg->hwnd)) return FALSE;
  DispatchMessageA(msg);
  return TRUE;
}

}  // extern "C"

// --- the C++ section of ui.h ---------------------------------------------------------------
namespace plat::ui {

bool IsHeadless() { return Core::Get().headless(); }

void PumpPendingMessages() {
  Core& core = Core::Get();
  core.SettleShownWindows();
  if (!core.headless()) core.backend().ProcessEvents(false);
  core.DispatchQueued();
  // Handlers run by DispatchQueued may have shown more windows, so these are settled before
  // returning.
  core.SettleShownWindows();
}

void SetName(HWND h, std::string_view name) {
  if (WindowPtr w = Core::Get().Find(h)) w->name = std::string(name);
}

std::string Name(HWND h) {
  WindowPtr w = Core::Get().Find(h);
  return w ? w->name : std::string();
}

void SetWaitCursor(HWND h, bool wait) {
  // The flag lives on the top-level window, so setting it through any control covers the whole
  // window, and HasWaitCursor finds it from any other.
  WindowPtr w = Core::Get().Find(plat::ui::detail::TopLevelOf(h));
  if (!w || w->waitCursor == wait) return;
  w->waitCursor = wait;
  Core::Get().Notify(*w, Change::Cursor);
}

bool HasWaitCursor(HWND h) {
  WindowPtr w = Core::Get().Find(plat::ui::detail::TopLevelOf(h));
  return w && w->waitCursor;
}

void SetColors(HWND h, COLORREF fore, COLORREF back) {
  WindowPtr w = Core::Get().Find(h);
  if (!w) return;
  w->fore = fore;
  w->back = back;
  Core::Get().Notify(*w, Change::Look);
}

COLORREF ForeColor(HWND h) {
  WindowPtr w = Core::Get().Find(h);
  // The colour set on this window, which may be kDefaultColor, not the one finally drawn.
  return w ? w->fore : kDefaultColor;
}

COLORREF BackColor(HWND h) {
  WindowPtr w = Core::Get().Find(h);
  return w ? w->back : kDefaultColor;
}

void SetTransparent(HWND h, bool transparent) {
  WindowPtr w = Core::Get().Find(h);
  if (!w) return;
  w->transparent = transparent;
  Core::Get().Notify(*w, Change::Look);
}

void SetFont(HWND h, const Font& font) {
  WindowPtr w = Core::Get().Find(h);
  if (!w) return;
  w->font = font;
  // Kept in step with the font, so WM_GETFONT returns a handle for what was set here; WM_SETFONT
  // goes the other way, from handle to font.
  w->fontHandle = Core::Get().FontHandle(font);
  Core::Get().Notify(*w, Change::Look);
}

Font GetFont(HWND h) { return detail::EffectiveFont(h); }

namespace {

// An image from the caller's pixels; empty when the sizes do not match the pixels.
detail::Image MakeImage(int width, int height, std::vector<COLORREF> pixels) {
  // Multiplied as size_t because the product of two large int sizes can overflow int.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return {};
  return {width, height, std::move(pixels)};
}

}  // namespace

void SetImage(HWND h, int width, int height, std::vector<COLORREF> pixels) {
  WindowPtr w = Core::Get().Find(h);
  if (!w) return;
  // Pixels that do not match the sizes give an empty image, which also removes one set earlier.
  w->image = MakeImage(width, height, std::move(pixels));
  Core::Get().Notify(*w, Change::Look);
}

void SetWindowIcon(HWND h, int width, int height, std::vector<COLORREF> pixels) {
  WindowPtr w = Core::Get().Find(h);
  if (!w) return;
  w->icon = MakeImage(width, height, std::move(pixels));
  Core::Get().Notify(*w, Change::Look);
}

namespace {

// The next UTF-8 character of `s` from `i` (a lone byte when the sequence is broken).
size_t NextChar(std::string_view s, size_t i) {
  // Starting one past `i` makes the result at least 1, so the loop in TypeText moves on even over
  // broken bytes.
  size_t j = i + 1;
  while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
  return j - i;
}

}  // namespace

// Appends the text one character at a time, each as a full edit: typing "ab" after "x" passes "xa"
// and then "xab" to UserEdit. If it stops midway, the characters already entered stay.
bool TypeText(HWND edit, std::string_view text) {
  Core& core = Core::Get();
  WindowPtr w = core.Find(edit);
  if (!w || w->kind != Kind::Edit || !core.EnabledForInput(edit)) return false;
  for (size_t i = 0; i < text.size();) {
    const size_t n = NextChar(text, i);
    // Looked up again for each character, because a handler run by the previous edit may have
    // destroyed the control or changed its text.
    WindowPtr now = core.Find(edit);
    if (!now) return false;
    if (!core.UserEdit(edit, now->text + std::string(text.substr(i, n)))) return false;
    i += n;
  }
  return true;
}

// The whole text goes in as a single edit, unlike TypeText.
bool ReplaceText(HWND edit, std::string_view text) { return Core::Get().UserEdit(edit, std::string(text)); }

bool Click(HWND h) { return Core::Get().UserClick(h); }

bool CloseByUser(HWND h) { return Core::Get().UserClose(h); }

void SetDrivenByTest(bool driven) { Core::Get().drivenByTest = driven; }

std::vector<HWND> TopLevelWindows() { return Core::Get().TopLevels(); }

std::vector<HWND> Children(HWND h) {
  WindowPtr w = Core::Get().Find(h);
  // Returned as a copy, so a caller can destroy or move children while going through the list.
  return w ? w->children : std::vector<HWND>{};
}

std::string ClassName(HWND h) {
  WindowPtr w = Core::Get().Find(h);
  // Built-in classes give their upper-case name whatever spelling the window was created with;
  // registered ones give the name they were registered under.
  return w ? w->className : std::string();
}

}  // namespace plat::ui
