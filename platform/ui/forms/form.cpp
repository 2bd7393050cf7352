// Forms: the top-level window, the routing of its controls' notifications to their events,
// loading, showing and unloading, and the message loop that runs until every form is gone.
#include <algorithm>

#include "forms/forms.h"
#include "kernel/kernel.h"

namespace forms {

namespace {

constexpr char kFormClass[] = "MovrinForm";
constexpr char kPictureBoxClass[] = "MovrinPictureBox";
// There is no sizing border or maximize box, so the user cannot resize the form, and no
// WS_VISIBLE, so it stays hidden until Show.
constexpr DWORD kFixedSingle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Goes up in WM_CREATE and down in Destroyed, so it counts windows rather than Form objects; Run
// loops while it is above 0.
int g_loadedForms = 0;
HWND g_shownLast = nullptr;  // the window of the form shown last, while it exists

// A picture box passes its children's notifications on to the window above it, so they
// reach the form whatever the nesting.
LRESULT CALLBACK PictureBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND) {
    // wp and lp go up unchanged, so lp still names the control that sent the notification and the
    // form can look it up. A box inside a box repeats the step.
    if (HWND parent = GetParent(h)) return SendMessageA(parent, msg, wp, lp);
    return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

}  // namespace

Error::Error(int number, const std::string& description) : std::runtime_error(description), number_(number) {}

namespace detail {

// Registers the runtime's window classes once per process.
void RegisterClasses(WNDPROC formProc) {
  static bool done = false;
  if (done) return;
  WNDCLASSA wc{};
  wc.lpfnWndProc = formProc;
  wc.lpszClassName = kFormClass;
  RegisterClassA(&wc);
  WNDCLASSA pb{};
  pb.lpfnWndProc = PictureBoxProc;
  pb.lpszClassName = kPictureBoxClass;
  RegisterClassA(&pb);
  done = true;
}

const char* PictureBoxClass() { return kPictureBoxClass; }

}  // namespace detail

Form::Form() = default;

Form::~Form() {
  // DestroyWindow sends WM_DESTROY before it returns, so Destroyed runs while the form's maps
  // still exist.
  if (hwnd_) DestroyWindow(hwnd_);
}

void Form::Create(const std::string& caption, int clientWidth, int clientHeight) {
  if (hwnd_) throw Error(kErrInvalidProcedureCall, "the form \"" + caption + "\" has a window already");
  detail::RegisterClasses(WindowProc);
  // The last argument, this, comes back in WM_CREATE as lpCreateParams, which is how the static
  // WindowProc finds its object.
  const HWND h = CreateWindowExA(0, kFormClass, caption.c_str(), kFixedSingle, CW_USEDEFAULT, CW_USEDEFAULT,
                                 clientWidth, clientHeight, nullptr, nullptr, nullptr, this);
  if (!h) throw Error(kErrInvalidProcedureCall, "cannot create the window of the form \"" + caption + "\"");
  // WM_CREATE has set hwnd_ already; the count follows the window.
}

LRESULT CALLBACK Form::WindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lp);
    auto* form = static_cast<Form*>(cs->lpCreateParams);
    SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->hwnd_ = h;
    ++g_loadedForms;
    return 0;
  }
  auto* form = reinterpret_cast<Form*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  // Messages that arrive before WM_CREATE or after Destroyed find no form here and get the default
  // handling.
  if (!form) return DefWindowProcA(h, msg, wp, lp);
  switch (msg) {
    case WM_COMMAND: {
      const auto it = form->controls_.find(reinterpret_cast<HWND>(lp));
      // A notification whose window is not an adopted control is dropped.
      if (it != form->controls_.end()) it->second->OnCommand(HIWORD(wp));
      return 0;
    }
    case WM_TIMER: {
      // wp is the timer's id. A WM_TIMER already queued when its Timer was destroyed finds no
      // entry and is ignored.
      const auto it = form->timers_.find(wp);
      if (it != form->timers_.end() && it->second->Timer_) it->second->Timer_();
      return 0;
    }
    case WM_CLOSE: {
      bool cancel = false;
      form->Form_QueryUnload(cancel, vbFormControlMenu);
      if (!cancel) form->Unload();
      // Returning without DefWindowProcA matters: its default for WM_CLOSE destroys the window,
      // which would override a cancel. Calling Unload directly skips Form_QueryUnload.
      return 0;
    }
    case WM_DESTROY: form->Destroyed(); return 0;
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

// Cuts every link between the form, its window, controls and timers. The form does not own the
// control and timer objects, so they are only detached, and their later destructors must not reach
// back into this form.
void Form::Destroyed() {
  SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
  for (auto& [h, control] : controls_) {
    control->hwnd_ = nullptr;
    control->form_ = nullptr;
  }
  controls_.clear();
  tabOrder_.clear();
  for (auto& [id, timer] : timers_) timer->form_ = nullptr;
  timers_.clear();
  if (g_shownLast == hwnd_) g_shownLast = nullptr;
  hwnd_ = nullptr;
  if (--g_loadedForms == 0) {
    // Wakes a message loop that waits, so that it sees no form is left.
    PostMessageA(nullptr, WM_NULL, 0, 0);
  }
}

int Form::MousePointer() const { return hwnd_ && plat::ui::HasWaitCursor(hwnd_) ? vbHourglass : vbDefault; }

void Form::SetMousePointer(int pointer) {
  if (hwnd_) plat::ui::SetWaitCursor(hwnd_, pointer == vbHourglass);
}

Timer::~Timer() {
  // The window may be gone while the Timer lives on; Destroyed then has cleared form_, and both
  // steps are skipped.
  if (form_ && form_->hwnd_) KillTimer(form_->hwnd_, id_);
  if (form_) form_->timers_.erase(id_);
}

void Timer::Create(Form& form) {
  if (form_) throw Error(kErrInvalidProcedureCall, name_ + " exists already");
  form_ = &form;
  // Ids need to be unique only within one form, because Windows keeps timers per window: the first
  // timer of each form gets 100, the next 101.
  id_ = form.nextId_++;
  form.timers_[id_] = this;
  Apply();
}

void Timer::SetInterval(UINT milliseconds) {
  interval_ = milliseconds;
  Apply();
}

void Timer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Apply();
}

// Brings the window's timer in line with the fields. Settings made before Create are only stored,
// and Create applies them. SetTimer with an id already running replaces that timer, so changing
// the interval starts the wait afresh.
void Timer::Apply() {
  if (!form_ || !form_->hwnd_) return;
  if (enabled_ && interval_ > 0)
    SetTimer(form_->hwnd_, id_, interval_, nullptr);
  else
    KillTimer(form_->hwnd_, id_);
}

void Form::Adopt(Control& control) { controls_[control.hwnd_] = &control; }

void Form::Forget(HWND window) {
  const auto it = controls_.find(window);
  if (it == controls_.end()) return;
  // The tab order holds the same pointer, so it goes first, while the iterator is still valid;
  // Show would otherwise use a control that is gone.
  std::erase(tabOrder_, it->second);
  controls_.erase(it);
}

std::string Form::Caption() const {
  if (!hwnd_) return {};
  // One extra byte holds the terminator GetWindowTextA writes, and the resize cuts it off: a
  // 6-character caption uses a buffer of 7 and ends at 6.
  std::string text(static_cast<size_t>(GetWindowTextLengthA(hwnd_)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(hwnd_, text.data(), static_cast<int>(text.size()))));
  return text;
}

void Form::SetCaption(const std::string& caption) {
  if (hwnd_) SetWindowTextA(hwnd_, caption.c_str());
}

void Form::SetBackColor(COLORREF color) {
  // SetColors takes both colours, so the current text colour is passed back unchanged.
  if (hwnd_) plat::ui::SetColors(hwnd_, plat::ui::ForeColor(hwnd_), color);
}

void Form::SetFont(const Font& font) {
  if (hwnd_) plat::ui::SetFont(hwnd_, font);
}

Font Form::GetFont() const { return hwnd_ ? plat::ui::GetFont(hwnd_) : Font{}; }

void Form::SetIcon(const Picture& icon) {
  icon_ = icon;
  if (hwnd_) plat::ui::SetWindowIcon(hwnd_, icon.width, icon.height, icon.pixels);
}

void Form::SetTabOrder(std::initializer_list<Control*> controls) {
  tabOrder_.assign(controls.begin(), controls.end());
  // The window layer visits siblings in their order: put these last, in the order given.
  for (Control* c : tabOrder_)
    if (c->hWnd()) SetWindowPos(c->hWnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Form::Load() {
  if (loadRan_) return;
  // Set before the call, so a Form_Load that itself calls Show or Load does not run again.
  loadRan_ = true;
  Form_Load();
}

void Form::Show() {
  Load();
  if (!hwnd_) return;  // Form_Load unloaded it
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  g_shownLast = hwnd_;
  for (Control* c : tabOrder_) {
    // Skips controls that cannot take the focus; if none qualifies, the focus is left alone.
    if (c->hWnd() && c->Enabled() && c->Visible()) {
      c->SetFocus();
      break;
    }
  }
}

void Form::Unload() {
  if (hwnd_) DestroyWindow(hwnd_);
}

HWND ActiveFormWindow() { return g_shownLast && IsWindowVisible(g_shownLast) ? g_shownLast : nullptr; }

int Run() {
  MSG msg;
  while (g_loadedForms > 0) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    // GetMessageA gives 0 for WM_QUIT and -1 for an error; either ends the loop even with forms
    // still loaded.
    if (got <= 0) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

}  // namespace forms
