// The window table, message routing and the posted message queue (see window.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "record.h"
#include "window.h"

namespace plat::ui::detail {

namespace {

bool WantsFltk() {
  const char* ui = std::getenv("MOVRIN_UI");
  if (ui && std::strcmp(ui, "headless") == 0) return false;
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

bool IsTopLevelStyle(DWORD style, HWND parent) { return !(style & WS_CHILD) || parent == nullptr; }

}  // namespace

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

Core::Core() {
  if (WantsFltk()) backend_ = MakeFltkBackend();
  if (!backend_) backend_ = MakeHeadlessBackend();
}

Core& Core::Get() {
  static Core* core = new Core;  // never destroyed: windows may outlive static destructors
  return *core;
}

Backend& Core::backend() { return *backend_; }
bool Core::headless() { return backend_->headless(); }

WindowPtr Core::Find(HWND h) const {
  auto it = windows_.find(h);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<HWND> Core::TopLevels() const { return topLevels_; }

HWND Core::Create(const CREATESTRUCTA& cs, Kind kind, const std::string& className, WNDPROC proc, size_t extraBytes) {
  auto w = std::make_shared<Window>();
  w->handle = reinterpret_cast<HWND>(nextHandle_);
  nextHandle_ += 4;
  w->kind = kind;
  w->className = className;
  w->style = static_cast<DWORD>(cs.style);
  w->exStyle = cs.dwExStyle;
  w->text = cs.lpszName ? cs.lpszName : "";
  w->proc = proc;
  w->instance = cs.hInstance;
  w->extra.assign(extraBytes, 0);
  int x = cs.x, y = cs.y, cx = cs.cx, cy = cs.cy;
  const bool top = IsTopLevelStyle(w->style, cs.hwndParent);
  if (top) {
    if (cx == CW_USEDEFAULT) cx = 640, cy = 480;
    if (x == CW_USEDEFAULT) {
      const SIZE screen = backend_->ScreenSize();
      x = std::max<LONG>(0, (screen.cx - cx) / 2);
      y = std::max<LONG>(0, (screen.cy - cy) / 2);
    }
    w->owner = cs.hwndParent;
  } else {
    w->parent = cs.hwndParent;
    w->id = static_cast<int>(reinterpret_cast<intptr_t>(cs.hMenu));
  }
  w->rect = {x, y, x + std::max(0, cx), y + std::max(0, cy)};
  const HWND h = w->handle;
  windows_[h] = w;
  if (top) {
    topLevels_.push_back(h);
  } else {
    Find(w->parent)->children.push_back(h);
  }
  backend_->Created(*w);

  CREATESTRUCTA copy = cs;
  if (Send(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&copy)) == -1) {
    Destroy(h);
    return nullptr;
  }
  if (Find(h) && (w->style & WS_VISIBLE)) {
    Notify(*w, Change::Visible);
    if (top) w->recordPending = true;
  }
  return Find(h) ? h : nullptr;
}

void Core::Destroy(HWND h) {
  WindowPtr w = Find(h);
  if (!w || w->destroyed) return;
  w->destroyed = true;
  std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == h; });
  Send(h, WM_DESTROY, 0, 0);
  for (HWND child : std::vector<HWND>(w->children)) Destroy(child);
  for (HWND t : std::vector<HWND>(topLevels_)) {
    WindowPtr owned = Find(t);
    if (owned && owned->owner == h) Destroy(t);
  }
  Send(h, WM_NCDESTROY, 0, 0);
  backend_->Destroying(*w);
  if (w->parent) {
    if (WindowPtr p = Find(w->parent)) std::erase(p->children, h);
  } else {
    std::erase(topLevels_, h);
  }
  if (focus == h) focus = nullptr;
  windows_.erase(h);
}

LRESULT Core::Send(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WindowPtr w = Find(h);
  if (!w) return 0;
  const WNDPROC proc = w->proc ? w->proc : DefWindowProcA;
  return proc(h, msg, wp, lp);
}

void Core::Notify(const Window& w, Change what) { backend_->Changed(const_cast<Window&>(w), what); }

void Core::SetTextDirect(Window& w, std::string text) {
  w.text = std::move(text);
  Notify(w, Change::Text);
}

bool Core::Reparent(HWND h, HWND newParent) {
  WindowPtr w = Find(h);
  WindowPtr p = newParent ? Find(newParent) : nullptr;
  if (!w || (newParent && !p)) return false;
  for (HWND a = newParent; a; a = Find(a) ? Find(a)->parent : nullptr)
    if (a == h) return false;  // a window cannot go below itself
  const POINT screen = ScreenOrigin(h);
  if (w->parent) {
    if (WindowPtr old = Find(w->parent)) std::erase(old->children, h);
  } else {
    std::erase(topLevels_, h);
  }
  const LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
  if (p) {
    w->parent = newParent;
    w->owner = nullptr;
    p->children.push_back(h);
    // keeps its place on the screen, as SetParent does
    const POINT origin = ScreenOrigin(newParent);
    w->rect = {screen.x - origin.x, screen.y - origin.y, screen.x - origin.x + width, screen.y - origin.y + height};
  } else {
    w->parent = nullptr;
    topLevels_.push_back(h);
    w->rect = {screen.x, screen.y, screen.x + width, screen.y + height};
  }
  Notify(*w, Change::Parent);
  return true;
}

void Core::Restack(HWND h, HWND after) {
  WindowPtr w = Find(h);
  if (!w || !w->parent) return;
  WindowPtr p = Find(w->parent);
  if (!p) return;
  auto& list = p->children;
  std::erase(list, h);
  if (after == HWND_TOP) {
    list.push_back(h);
  } else if (after == HWND_BOTTOM) {
    list.insert(list.begin(), h);
  } else {
    auto it = std::find(list.begin(), list.end(), after);
    list.insert(it == list.end() ? list.begin() : it, h);
  }
  Notify(*w, Change::ZOrder);
}

bool Core::EnabledForInput(HWND h) const {
  for (WindowPtr w = Find(h); w; w = Find(w->parent)) {
    if ((w->style & WS_DISABLED) || !(w->style & WS_VISIBLE)) return false;
    if (!w->parent) break;
  }
  return Find(h) != nullptr;
}

bool Core::UserEdit(HWND edit, const std::string& newText) {
  WindowPtr w = Find(edit);
  if (!w || w->kind != Kind::Edit || !EnabledForInput(edit) || (w->style & ES_READONLY)) return false;
  if (w->limitText && newText.size() > w->limitText) {
    Notify(*w, Change::Text);  // puts the toolkit's text back
    return false;
  }
  if (newText == w->text) return true;
  SetTextDirect(*w, newText);
  if (w->parent)
    Send(w->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w->id), EN_CHANGE), reinterpret_cast<LPARAM>(edit));
  return true;
}

bool Core::UserClick(HWND h) {
  WindowPtr w = Find(h);
  if (!w || !EnabledForInput(h)) return false;
  if (w->kind == Kind::Button) {
    Send(h, BM_CLICK, 0, 0);
    return true;
  }
  if (w->kind == Kind::Static && (w->style & SS_NOTIFY) && w->parent) {
    Send(w->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w->id), STN_CLICKED), reinterpret_cast<LPARAM>(h));
    return true;
  }
  return false;
}

bool Core::UserClose(HWND h) {
  WindowPtr w = Find(h);
  if (!w || w->parent) return false;
  if (w->style & WS_DISABLED) return false;
  Send(h, WM_CLOSE, 0, 0);
  return true;
}

ATOM Core::RegisterClass(const WNDCLASSA& wc) {
  if (!wc.lpszClassName || !*wc.lpszClassName) return 0;
  const std::string key = UpperCase(wc.lpszClassName);
  if (key == "STATIC" || key == "EDIT" || key == "BUTTON" || key == "#32770" || classes_.count(key)) return 0;
  ClassInfo info;
  info.wc = wc;
  info.name = wc.lpszClassName;
  info.wc.lpszClassName = nullptr;  // the caller's text need not outlive the call
  info.wc.lpszMenuName = nullptr;
  classes_[key] = info;
  return nextAtom_++;
}

bool Core::UnregisterClass(const std::string& name) { return classes_.erase(UpperCase(name)) != 0; }

const Core::ClassInfo* Core::FindClass(const std::string& name) const {
  auto it = classes_.find(UpperCase(name));
  return it == classes_.end() ? nullptr : &it->second;
}

void Core::Post(const MSG& m) {
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(m);
  }
  queueCv_.notify_all();
  backend_->Wake();
}

void Core::PostQuit(int code) {
  MSG m{};
  m.message = WM_QUIT;
  m.wParam = static_cast<WPARAM>(code);
  Post(m);
}

bool Core::Take(MSG& out, HWND filter, UINT lo, UINT hi, bool remove) {
  std::lock_guard lock(queueMutex_);
  // WM_QUIT comes out only once nothing else is waiting, as on Windows.
  auto matches = [&](const MSG& m) {
    if (m.message == WM_QUIT) return false;
    if (filter && m.hwnd != filter && !IsChild(filter, m.hwnd)) return false;
    return (lo == 0 && hi == 0) || (m.message >= lo && m.message <= hi);
  };
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (!matches(*it)) continue;
    out = *it;
    if (remove) queue_.erase(it);
    return true;
  }
  if (filter == nullptr && (lo == 0 && hi == 0 ? true : (WM_QUIT >= lo && WM_QUIT <= hi))) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->message != WM_QUIT) continue;
      out = *it;
      if (remove) queue_.erase(it);
      return true;
    }
  }
  // Timers last, as Windows makes WM_TIMER only when nothing is queued.
  if ((lo == 0 && hi == 0) || (WM_TIMER >= lo && WM_TIMER <= hi)) return TakeDueTimer(out, filter, remove);
  return false;
}

bool Core::HasQueued() {
  std::lock_guard lock(queueMutex_);
  return !queue_.empty();
}

void Core::DispatchQueued() {
  size_t n;
  {
    std::lock_guard lock(queueMutex_);
    n = queue_.size();
  }
  // Only what was queued when the pump began: a handler that posts again runs next time.
  for (size_t i = 0; i < n; ++i) {
    MSG m;
    bool got = false;
    {
      std::lock_guard lock(queueMutex_);
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->message == WM_QUIT) continue;
        m = *it;
        queue_.erase(it);
        got = true;
        break;
      }
    }
    if (!got) break;
    DispatchMessageA(&m);
  }
  MSG timer;
  // Each due timer once: taking one makes it due again only an interval later.
  for (size_t i = 0, count = timers_.size(); i < count && TakeDueTimer(timer, nullptr, true); ++i)
    DispatchMessageA(&timer);
}

void Core::WaitForPost(long maxMs) {
  std::unique_lock lock(queueMutex_);
  if (maxMs < 0)
    queueCv_.wait(lock, [&] { return !queue_.empty(); });
  else
    queueCv_.wait_for(lock, std::chrono::milliseconds(maxMs), [&] { return !queue_.empty(); });
}

UINT_PTR Core::SetTimer(HWND h, UINT_PTR id, UINT ms, TIMERPROC proc) {
  WindowPtr w = Find(h);
  if (!w || w->destroyed) return 0;
  ms = std::max<UINT>(ms, 10);
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (Timer& t : timers_) {
    if (t.hwnd == h && t.id == id) {
      t = {h, id, ms, proc, due};
      return id;
    }
  }
  timers_.push_back({h, id, ms, proc, due});
  return id;
}

bool Core::KillTimer(HWND h, UINT_PTR id) {
  return std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == h && t.id == id; }) > 0;
}

long Core::MsToNextTimer() const {
  if (timers_.empty()) return -1;
  const auto now = std::chrono::steady_clock::now();
  long least = -1;
  for (const Timer& t : timers_) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
    const long left = ms < 0 ? 0 : static_cast<long>(ms);
    if (least < 0 || left < least) least = left;
  }
  return least;
}

bool Core::TakeDueTimer(MSG& out, HWND filter, bool remove) {
  const auto now = std::chrono::steady_clock::now();
  for (Timer& t : timers_) {
    if (t.due > now) continue;
    if (filter && t.hwnd != filter && !IsChild(filter, t.hwnd)) continue;
    out = MSG{};
    out.hwnd = t.hwnd;
    out.message = WM_TIMER;
    out.wParam = t.id;
    out.lParam = reinterpret_cast<LPARAM>(t.proc);
    out.time =
        static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    if (remove) t.due = now + std::chrono::milliseconds(t.ms);
    return true;
  }
  return false;
}

void Core::RunModal(const std::function<bool()>& done, const std::function<void()>& giveUp) {
  for (;;) {
    if (done()) return;
    SettleShownWindows();
    MSG m;
    if (Take(m, nullptr, 0, 0, true)) {
      if (m.message == WM_QUIT) {
        Post(m);
        giveUp();
        return;
      }
      DispatchMessageA(&m);
      continue;
    }
    if (backend_->headless()) {
      if (!drivenByTest) {
        giveUp();
        return;
      }
      WaitForPost(MsToNextTimer());
    } else {
      backend_->ProcessEvents(true, MsToNextTimer());
    }
  }
}

bool Core::AnyWindowForInput() const {
  for (HWND t : topLevels_) {
    WindowPtr w = Find(t);
    if (!w || !(w->style & WS_VISIBLE)) continue;
    if (!backend_->headless() || drivenByTest || !w->closeSent) return true;
  }
  return false;
}

namespace {

void AppendControls(const Core& core, const Window& w, std::string& out, bool& first) {
  for (HWND c : w.children) {
    WindowPtr child = core.Find(c);
    if (!child) continue;
    if (!first) out += ",";
    first = false;
    out += "{\"name\":" + JsonString(child->name) + ",\"text\":" + JsonString(child->text) +
           ",\"enabled\":" + ((child->style & WS_DISABLED) ? "false" : "true") +
           ",\"fore\":" + std::to_string(EffectiveFore(*child)) + "}";
    AppendControls(core, *child, out, first);
  }
}

}  // namespace

void Core::SettleShownWindows() {
  if (!backend_->headless()) return;
  for (HWND t : std::vector<HWND>(topLevels_)) {
    WindowPtr w = Find(t);
    if (!w || !w->recordPending) continue;
    w->recordPending = false;
    if (!(w->style & WS_VISIBLE)) continue;  // hidden again before anyone could see it
    std::string line = "{\"kind\":\"window\",\"title\":" + JsonString(w->text) + ",\"controls\":[";
    bool first = true;
    AppendControls(*this, *w, line, first);
    line += "]}";
    AppendRecord(line);
    if (!drivenByTest && !w->closeSent) {
      w->closeSent = true;
      MSG m{};
      m.hwnd = t;
      m.message = WM_CLOSE;
      Post(m);
    }
  }
}

HFONT Core::FontHandle(const Font& f) {
  for (size_t i = 0; i < fonts_.size(); ++i) {
    const Font& g = fonts_[i];
    if (g.face == f.face && g.points == f.points && g.bold == f.bold && g.italic == f.italic)
      return reinterpret_cast<HFONT>(i + 1);
  }
  fonts_.push_back(f);
  return reinterpret_cast<HFONT>(fonts_.size());
}

std::optional<Font> Core::FontFromHandle(HFONT h) {
  const auto i = reinterpret_cast<uintptr_t>(h);
  if (i == 0 || i > fonts_.size()) return std::nullopt;
  return fonts_[i - 1];
}

Font EffectiveFont(HWND h) {
  Core& core = Core::Get();
  for (WindowPtr w = core.Find(h); w; w = core.Find(w->parent ? w->parent : nullptr)) {
    if (!w->font.face.empty()) return w->font;
    if (!w->parent) break;
  }
  return Font{"MS Sans Serif", 8.25, false, false};
}

COLORREF EffectiveFore(const Window& w) { return w.fore == kDefaultColor ? RGB(0, 0, 0) : w.fore; }

HWND TopLevelOf(HWND h) {
  Core& core = Core::Get();
  WindowPtr w = core.Find(h);
  while (w && w->parent) w = core.Find(w->parent);
  return w ? w->handle : nullptr;
}

POINT OriginInTopLevel(HWND h) {
  Core& core = Core::Get();
  POINT p{0, 0};
  for (WindowPtr w = core.Find(h); w && w->parent; w = core.Find(w->parent)) {
    p.x += w->rect.left;
    p.y += w->rect.top;
  }
  return p;
}

POINT ScreenOrigin(HWND h) {
  POINT p = OriginInTopLevel(h);
  if (WindowPtr top = Core::Get().Find(TopLevelOf(h))) {
    p.x += top->rect.left;
    p.y += top->rect.top;
  }
  return p;
}

}  // namespace plat::ui::detail
