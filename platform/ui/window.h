// The window objects behind every HWND, shared by both back ends: the table of windows, their
// procedures (the built-in classes STATIC, EDIT, BUTTON and the dialog class), the posted
// message queue, and the entry points through which input reaches a window (the toolkit's
// events and the synthetic input of tests take the same path). Private to platform/ui.
//
// Everything here runs on the window thread, except Post, which any thread may call. A
// window object is held by shared_ptr while one of its procedures runs, so a window destroyed
// from inside its own handler stays valid until the handler returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace plat::ui::detail {

class Backend;

enum class Kind { Static, Edit, Button, Dialog, Custom };

struct Image {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;
  bool empty() const { return width <= 0 || height <= 0; }
};

struct Window {
  HWND handle = nullptr;
  Kind kind = Kind::Custom;
  std::string className;  // "STATIC", "EDIT", "BUTTON", "#32770", or a registered class
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  std::string text;
  RECT rect{};                 // children: in the parent's client area; top-level: on the screen
  HWND parent = nullptr;       // children only
  HWND owner = nullptr;        // top-level windows created with a parent
  std::vector<HWND> children;  // creation order: drawn in this order, tabbed in this order
  WNDPROC proc = nullptr;
  DLGPROC dlgProc = nullptr;
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR dlgUser = 0;
  LONG_PTR msgResult = 0;
  std::vector<uint8_t> extra;  // cbWndExtra of a registered class
  size_t limitText = 0;        // 0: no limit
  // look
  std::string name;
  COLORREF fore = kDefaultColor;
  COLORREF back = kDefaultColor;
  bool transparent = false;
  Font font;  // face empty: inherited from the parent chain
  HFONT fontHandle = nullptr;
  Image image;
  Image icon;
  bool waitCursor = false;  // top-level windows: the wait cursor over the whole window
  BaseUnits dialogUnits;    // dialogs: the base units of their font
  // state
  bool destroyed = false;
  bool closeSent = false;       // headless: WM_CLOSE already sent as if by the user
  bool recordPending = false;   // headless: record at the next look at the queue
  bool endDialog = false;       // modal dialogs: EndDialog was called
  int showCmd = SW_SHOWNORMAL;  // how it was last shown (minimized, maximized, normal)
  INT_PTR dialogResult = 0;
  void* peer = nullptr;  // the back end's object
};

using WindowPtr = std::shared_ptr<Window>;

// What changed on a window, for the back end to show.
enum class Change { Text, Geometry, Enabled, Visible, Look, Parent, ZOrder, Focus, Cursor };

class Core {
 public:
  static Core& Get();

  Backend& backend();
  bool headless();

  WindowPtr Find(HWND h) const;
  HWND Create(const CREATESTRUCTA& cs, Kind kind, const std::string& className, WNDPROC proc, size_t extraBytes);
  void Destroy(HWND h);
  std::vector<HWND> TopLevels() const;

  // Calls the window's procedure.
  LRESULT Send(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  void Notify(const Window& w, Change what);
  void SetTextDirect(Window& w, std::string text);
  // Moves a window under another parent (null: makes it top-level); false on a bad handle.
  bool Reparent(HWND h, HWND newParent);
  // Moves a window in its siblings' drawing order: to the top, the bottom, or just below
  // `after` (the SetWindowPos rule).
  void Restack(HWND h, HWND after);

  // Input entry points, from the toolkit and from tests.
  bool UserEdit(HWND edit, const std::string& newText);
  bool UserClick(HWND h);
  bool UserClose(HWND h);
  bool EnabledForInput(HWND h) const;

  // Window classes registered by the program.
  struct ClassInfo {
    WNDCLASSA wc{};
    std::string name;
  };
  ATOM RegisterClass(const WNDCLASSA& wc);
  bool UnregisterClass(const std::string& name);
  const ClassInfo* FindClass(const std::string& name) const;

  // The posted message queue.
  void Post(const MSG& m);
  void PostQuit(int code);
  // Takes the first queued message for `filter` (null: any); false when none is queued.
  bool Take(MSG& out, HWND filter, UINT lo, UINT hi, bool remove);
  bool HasQueued();
  // Dispatches every message queued now, leaving WM_QUIT in the queue.
  void DispatchQueued();
  // Headless: writes the records of windows shown since the last look and, unless a test
  // drives them, sends them WM_CLOSE.
  void SettleShownWindows();
  bool AnyWindowForInput() const;
  // Waits until something is posted, or at most maxMs milliseconds when that is not negative.
  void WaitForPost(long maxMs = -1);

  // Timers (SetTimer): a due timer comes out of Take as WM_TIMER once nothing else is queued,
  // and DispatchQueued runs the due ones; waits for messages end when the next one is due. A
  // timer fires again its interval after it was taken, never more than once per take.
  UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT ms, TIMERPROC proc);
  bool KillTimer(HWND h, UINT_PTR id);
  // Milliseconds until the next timer is due (0: one is due now), -1 when none is set.
  long MsToNextTimer() const;
  // A modal loop (dialog boxes, the property frame): dispatches queued messages and handles
  // the toolkit's events until done() holds. Headless, once nothing is queued and no test
  // drives the windows, nobody is left to end it: giveUp() runs and the loop ends. A WM_QUIT
  // ends it too (giveUp() runs) and stays queued for the program's own loop.
  void RunModal(const std::function<bool()>& done, const std::function<void()>& giveUp);

  HWND focus = nullptr;
  bool drivenByTest = false;
  DWORD lastDialogError = 0;

  HFONT FontHandle(const Font& f);
  std::optional<Font> FontFromHandle(HFONT h);

 private:
  Core();
  std::map<HWND, WindowPtr> windows_;
  std::vector<HWND> topLevels_;
  uintptr_t nextHandle_ = 0x1000;
  std::map<std::string, ClassInfo> classes_;  // by upper-case name
  ATOM nextAtom_ = 0xC000;
  std::unique_ptr<Backend> backend_;

  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<MSG> queue_;

  std::vector<Font> fonts_;

  struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT ms;
    TIMERPROC proc;
    std::chrono::steady_clock::time_point due;
  };
  std::vector<Timer> timers_;  // window thread only
  bool TakeDueTimer(MSG& out, HWND filter, bool remove);
};

// Built-in procedures.
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);

std::string UpperCase(std::string_view s);
// The font a window draws with: its own, else its parent chain's, else the default.
Font EffectiveFont(HWND h);
// The colour text is drawn in: its own, else black (the system's window text colour).
COLORREF EffectiveFore(const Window& w);
// Screen position of a window's client origin.
POINT ScreenOrigin(HWND h);
// Position of a child's client origin inside its top-level window's client area.
POINT OriginInTopLevel(HWND h);
HWND TopLevelOf(HWND h);

}  // namespace plat::ui::detail
