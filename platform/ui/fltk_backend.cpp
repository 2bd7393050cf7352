// The FLTK back end: one FLTK widget per window object. Top-level windows are double-buffered
// FLTK windows; statics, dialogs and registered-class children are groups (so any of them can
// hold children, as a picture box does); edits and buttons are FLTK inputs and buttons. FLTK
// places a widget relative to its window, so a child's place is worked out from the chain
// of its parents. Input from FLTK goes to the core's User* entry points, the same path the
// synthetic input of tests takes.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <deque>
#include <map>

#include "backend.h"
#include "fltk_file_chooser.h"
#include "fltk_owner.h"
#include "kernel/kernel.h"
#include "message_box_layout.h"

namespace plat::ui::detail {

namespace {

constexpr Fl_Color kFace = 0xF0F0F000;  // the face colour of dialogs and buttons

Fl_Color ToFl(COLORREF c) { return fl_rgb_color(GetRValue(c), GetGValue(c), GetBValue(c)); }

HWND HandleOf(Fl_Widget* w) { return static_cast<HWND>(w->user_data()); }

// Windows text conventions on an FLTK string: "\r\n" is one line break, "&x" marks a
// mnemonic (shown without the ampersand, "&&" is one), and '@' is not FLTK's symbol escape.
std::string DisplayText(const std::string& s, bool prefix) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    if (prefix && c == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += c;
  }
  return out;
}

// A label for an FLTK widget: FLTK keeps "&x" as a mnemonic itself; '@' must be doubled.
std::string LabelText(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    if (s[i] == '@') out += '@';
    out += s[i];
  }
  return out;
}

class Fonts {
 public:
  Fl_Font Index(const Font& f) {
    const std::string key = std::string(f.bold ? (f.italic ? "P" : "B") : (f.italic ? "I" : " ")) + f.face;
    auto it = index_.find(key);
    if (it != index_.end()) return it->second;
    names_.push_back(key);
    const Fl_Font i = static_cast<Fl_Font>(FL_FREE_FONT + index_.size());
    Fl::set_font(i, names_.back().c_str());
    index_[key] = i;
    return i;
  }
  static Fl_Fontsize Size(const Font& f) {
    return static_cast<Fl_Fontsize>(std::max(1L, std::lround(f.points * 96.0 / 72.0)));
  }

 private:
  std::map<std::string, Fl_Font> index_;
  std::deque<std::string> names_;  // FLTK keeps the pointers
};

Fonts& TheFonts() {
  static Fonts* f = new Fonts;
  return *f;
}

// A scaled copy of a window's image, remade when the image or the size changes.
class ScaledImage {
 public:
  void Draw(const Image& img, int x, int y, int w, int h) {
    if (img.empty() || w <= 0 || h <= 0) return;
    if (!scaled_ || source_ != &img || version_ != img.pixels.data() || sw_ != w || sh_ != h) Make(img, w, h);
    if (scaled_) scaled_->draw(x, y);
  }
  void Reset() {
    delete scaled_;
    scaled_ = nullptr;
  }
  ~ScaledImage() { Reset(); }

 private:
  void Make(const Image& img, int w, int h) {
    Reset();
    rgb_.resize(static_cast<size_t>(w) * h * 3);
    // Nearest pixel: a one-pixel-wide gradient stretched to a banner keeps its rows exact.
    for (int y = 0; y < h; ++y) {
      const int sy = std::min(img.height - 1, y * img.height / h);
      for (int x = 0; x < w; ++x) {
        const int sx = std::min(img.width - 1, x * img.width / w);
        const COLORREF c = img.pixels[static_cast<size_t>(sy) * img.width + sx];
        uint8_t* p = &rgb_[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = GetRValue(c);
        p[1] = GetGValue(c);
        p[2] = GetBValue(c);
      }
    }
    scaled_ = new Fl_RGB_Image(rgb_.data(), w, h, 3);
    source_ = &img;
    version_ = img.pixels.data();
    sw_ = w;
    sh_ = h;
  }
  Fl_RGB_Image* scaled_ = nullptr;
  std::vector<uint8_t> rgb_;
  const Image* source_ = nullptr;
  const void* version_ = nullptr;
  int sw_ = 0, sh_ = 0;
};

class TopWindow : public Fl_Double_Window {
 public:
  TopWindow(HWND h, int x, int y, int w, int hgt) : Fl_Double_Window(x, y, w, hgt) {
    user_data(h);
    box(FL_FLAT_BOX);
    callback(OnClose);
    end();
  }
  Fl_RGB_Image* iconImage = nullptr;
  ~TopWindow() override { delete iconImage; }

 private:
  static void OnClose(Fl_Widget* w, void*) {
    const HWND h = HandleOf(w);
    Core& core = Core::Get();
    WindowPtr win = core.Find(h);
    if (!win) return;
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
      // Escape closes a dialog through its Cancel button, presses the Cancel button of a
      // window that has one (the property frame), and does nothing elsewhere.
      if (win->kind == Kind::Dialog) {
        core.Send(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(h, IDCANCEL)));
      } else if (const HWND cancel = GetDlgItem(h, IDCANCEL); cancel && core.EnabledForInput(cancel)) {
        core.UserClick(cancel);
      }
      return;
    }
    core.UserClose(h);
  }
};

// Statics, dialogs inside other windows and registered-class children.
class Panel : public Fl_Group {
 public:
  Panel(HWND h, int x, int y, int w, int hgt) : Fl_Group(x, y, w, hgt) {
    user_data(h);
    box(FL_NO_BOX);
    end();
  }
  void draw() override {
    WindowPtr w = Core::Get().Find(HandleOf(this));
    if (!w) return;
    fl_push_clip(x(), y(), this->w(), h());
    if ((damage() & ~FL_DAMAGE_CHILD) == 0) {
      // Only a child changed (an edit that lost the focus): it draws itself, and the panel's
      // background must not be painted over the children that are not drawn again.
      draw_children();
      fl_pop_clip();
      return;
    }
    if (!w->transparent) {
      COLORREF back = w->back;
      fl_color(back == kDefaultColor ? kFace : ToFl(back));
      fl_rectf(x(), y(), this->w(), h());
    }
    image_.Draw(w->image, x(), y(), this->w(), h());
    if (w->kind == Kind::Static && !w->text.empty() && (w->style & SS_TYPEMASK) != SS_BITMAP) {
      const Font f = EffectiveFont(w->handle);
      fl_font(TheFonts().Index(f), Fonts::Size(f));
      const Fl_Color c = ToFl(EffectiveFore(*w));
      fl_color(active_r() ? c : fl_inactive(c));
      Fl_Align align = FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP;
      const DWORD type = w->style & SS_TYPEMASK;
      align |= type == SS_CENTER ? 0 : type == SS_RIGHT ? FL_ALIGN_RIGHT : FL_ALIGN_LEFT;
      const std::string text = DisplayText(w->text, !(w->style & SS_NOPREFIX));
      fl_draw(text.c_str(), x(), y(), this->w(), h(), align, nullptr, 0);
    }
    draw_children();
    fl_pop_clip();
  }
  int handle(int event) override {
    WindowPtr w = Core::Get().Find(HandleOf(this));
    const bool notify = w && w->kind == Kind::Static && (w->style & SS_NOTIFY);
    if (notify && event == FL_PUSH && !Fl_Group::handle(event)) return 1;
    if (notify && event == FL_RELEASE && Fl::event_inside(this)) {
      Core::Get().UserClick(HandleOf(this));
      return 1;
    }
    return Fl_Group::handle(event);
  }
  void ImageChanged() { image_.Reset(); }

 private:
  ScaledImage image_;
};

bool IsEnterKey() { return Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter; }

// The enabled, visible default push button (BS_DEFPUSHBUTTON) of the window that holds `h`,
// as the dialog manager finds it for Enter; null when there is none.
HWND DefaultButtonOf(HWND h) {
  Core& core = Core::Get();
  std::vector<HWND> pending = {TopLevelOf(h)};
  while (!pending.empty()) {
    WindowPtr w = core.Find(pending.back());
    pending.pop_back();
    if (!w) continue;
    if (w->kind == Kind::Button && (w->style & 0xF) == BS_DEFPUSHBUTTON && core.EnabledForInput(w->handle))
      return w->handle;
    pending.insert(pending.end(), w->children.rbegin(), w->children.rend());
  }
  return nullptr;
}

class EditBox : public Fl_Input {
 public:
  EditBox(HWND h, int x, int y, int w, int hgt) : Fl_Input(x, y, w, hgt) {
    user_data(h);
    when(FL_WHEN_CHANGED);
    callback(OnChange);
  }
  // Enter in a one-line box presses the window's default push button, when it has one, and
  // otherwise does nothing (it never moves the focus).
  int handle(int event) override {
    if (event == FL_KEYBOARD && IsEnterKey() && !(input_type() == FL_MULTILINE_INPUT)) {
      if (const HWND button = DefaultButtonOf(HandleOf(this))) Core::Get().UserClick(button);
      return 1;
    }
    return Fl_Input::handle(event);
  }

 private:
  static void OnChange(Fl_Widget* w, void*) {
    const HWND h = HandleOf(w);
    Core::Get().UserEdit(h, static_cast<Fl_Input*>(w)->value());
  }
};

// Enter presses the focused button, as Space does.
template <class Base>
class EnterPresses : public Base {
 public:
  using Base::Base;
  int handle(int event) override {
    if (event == FL_KEYBOARD && IsEnterKey() && Fl::focus() == this) {
      this->do_callback();
      return 1;
    }
    return Base::handle(event);
  }
};

class PushButton : public EnterPresses<Fl_Button> {
 public:
  PushButton(HWND h, int x, int y, int w, int hgt) : EnterPresses<Fl_Button>(x, y, w, hgt) {
    user_data(h);
    callback(OnClick);
  }
  // A disabled button keeps its face colour, as Windows draws it; only its caption is
  // greyed, etched (grey with a white copy one pixel right and down).
  void draw() override {
    if (active_r()) {
      Fl_Button::draw();
      return;
    }
    fl_draw_box(box(), x(), y(), w(), h(), color());  // drawn outside a widget: not dimmed
    const std::string text = DisplayText(label() ? label() : "", true);
    fl_font(labelfont(), labelsize());
    fl_color(FL_WHITE);
    fl_draw(text.c_str(), x() + 1, y() + 1, w(), h(), FL_ALIGN_CENTER | FL_ALIGN_CLIP, nullptr, 0);
    fl_color(fl_rgb_color(128, 128, 128));
    fl_draw(text.c_str(), x(), y(), w(), h(), FL_ALIGN_CENTER | FL_ALIGN_CLIP, nullptr, 0);
  }

 private:
  static void OnClick(Fl_Widget* w, void*) { Core::Get().UserClick(HandleOf(w)); }
};

// The icon of a message box, drawn rather than loaded.
class BoxIcon : public Fl_Widget {
 public:
  BoxIcon(int x, int y, UINT icon) : Fl_Widget(x, y, BoxLayout::kIconSize, BoxLayout::kIconSize), icon_(icon) {}
  void draw() override {
    const int s = BoxLayout::kIconSize;
    const char* mark = "i";
    Fl_Color face = fl_rgb_color(30, 90, 200), ink = FL_WHITE;
    switch (icon_) {
      case MB_ICONERROR:
        face = fl_rgb_color(210, 30, 30);
        mark = "X";
        break;
      case MB_ICONQUESTION: mark = "?"; break;
      case MB_ICONEXCLAMATION:
        face = fl_rgb_color(250, 200, 0);
        ink = FL_BLACK;
        mark = "!";
        break;
      default: break;
    }
    fl_color(face);
    if (icon_ == MB_ICONEXCLAMATION) {
      fl_polygon(x() + s / 2, y() + 1, x() + s - 1, y() + s - 2, x() + 1, y() + s - 2);
    } else {
      fl_pie(x(), y(), s, s, 0, 360);
    }
    fl_color(ink);
    fl_font(FL_HELVETICA_BOLD, 20);
    fl_draw(mark, x(), y() + 3, s, s, FL_ALIGN_CENTER, nullptr, 0);
  }

 private:
  UINT icon_;
};

// The class of every window of the program (WM_CLASS, by which a taskbar groups and names
// windows, where FLTK would say "FLTK"): the program's file name without ".exe", as Windows
// names a program's windows, so "Movrin GUI" for Movrin GUI.exe.
std::string ProgramClass() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string name(path, n < sizeof path ? n : 0);
  name = name.substr(name.find_last_of("\\/") + 1);
  if (name.size() > 4 && lstrcmpiA(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  return name.empty() ? std::string("Movrin") : name;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

class FltkBackend final : public Backend {
 public:
  bool headless() const override { return false; }

  void Created(Window& w) override {
    Fl_Group::current(nullptr);
    const POINT o = w.parent ? OriginInTopLevel(w.handle) : POINT{w.rect.left, w.rect.top};
    const int cw = std::max<LONG>(1, w.rect.right - w.rect.left), ch = std::max<LONG>(1, w.rect.bottom - w.rect.top);
    Fl_Widget* widget = nullptr;
    if (!w.parent) {
      auto* top = new TopWindow(w.handle, o.x, o.y, cw, ch);
      top->copy_label(LabelText(w.text).c_str());
      widget = top;
    } else if (w.kind == Kind::Edit) {
      auto* edit = new EditBox(w.handle, o.x, o.y, cw, ch);
      if (w.style & ES_PASSWORD) edit->input_type(FL_SECRET_INPUT);
      edit->value(w.text.c_str());
      widget = edit;
    } else if (w.kind == Kind::Button) {
      auto* button = new PushButton(w.handle, o.x, o.y, cw, ch);
      button->copy_label(LabelText(w.text).c_str());
      widget = button;
    } else {
      widget = new Panel(w.handle, o.x, o.y, cw, ch);
    }
    Fl_Group::current(nullptr);
    w.peer = widget;
    if (w.parent) {
      if (Fl_Group* g = GroupOf(w.parent)) g->add(widget);
      if (!(w.style & WS_VISIBLE)) widget->hide();
    }
    ApplyLook(w);
    ApplyEnabled(w);
  }

  void Destroying(Window& w) override {
    auto* widget = static_cast<Fl_Widget*>(w.peer);
    if (!widget) return;
    w.peer = nullptr;
    Fl_Window* top = widget->window();
    widget->hide();
    if (Fl_Group* p = widget->parent()) p->remove(widget);
    widget->user_data(nullptr);
    Fl::delete_widget(widget);
    if (top) top->redraw();
  }

  void Changed(Window& w, Change what) override {
    auto* widget = static_cast<Fl_Widget*>(w.peer);
    if (!widget) return;
    switch (what) {
      case Change::Text:
        if (!w.parent) {
          widget->copy_label(LabelText(w.text).c_str());
        } else if (w.kind == Kind::Edit) {
          auto* edit = static_cast<Fl_Input*>(widget);
          if (w.text != edit->value()) edit->value(w.text.c_str());
        } else if (w.kind == Kind::Button) {
          widget->copy_label(LabelText(w.text).c_str());
        }
        Redraw(widget);
        break;
      case Change::Geometry: Place(w); break;
      case Change::Enabled: ApplyEnabled(w); break;
      case Change::Visible:
        if (!w.parent) {
          auto* top = static_cast<TopWindow*>(widget);
          if (w.style & WS_VISIBLE) {
            top->show();
            if (w.showCmd == SW_SHOWMINIMIZED || w.showCmd == SW_MINIMIZE || w.showCmd == SW_SHOWMINNOACTIVE)
              top->iconize();
          } else {
            top->hide();
          }
        } else {
          if (w.style & WS_VISIBLE)
            widget->show();
          else
            widget->hide();
          Redraw(widget);
        }
        break;
      case Change::Look: ApplyLook(w); break;
      case Change::Parent: Rebuild(w); break;
      case Change::ZOrder:
        if (WindowPtr p = Core::Get().Find(w.parent)) Reorder(*p);
        break;
      case Change::Focus: widget->take_focus(); break;
      case Change::Cursor:
        if (!w.parent) static_cast<TopWindow*>(widget)->cursor(w.waitCursor ? FL_CURSOR_WAIT : FL_CURSOR_DEFAULT);
        break;
    }
  }

  void ProcessEvents(bool block, long maxMs) override {
    if (block) {
      Fl::wait(maxMs < 0 ? 1e20 : maxMs / 1000.0);
    } else {
      Fl::check();
    }
  }

  void Wake() override { Fl::awake(); }

  SIZE ScreenSize() override { return {Fl::w(), Fl::h()}; }

  int MessageBox(const MessageBoxRequest& req) override {
    const std::vector<BoxButton> buttons = ButtonsOf(req.style);
    const UINT iconKind = req.style & MB_ICONMASK;
    const bool hasIcon = iconKind == MB_ICONERROR || iconKind == MB_ICONQUESTION || iconKind == MB_ICONEXCLAMATION ||
                         iconKind == MB_ICONINFORMATION;
    const std::string text = DisplayText(req.text, false);
    fl_font(FL_HELVETICA, 14);
    // A sentence stays on one line up to the width a box may take on this screen; longer text
    // wraps into lines of even length rather than leave one word alone on the last.
    const int widest = std::clamp(Fl::w() * 5 / 8, 240, 600);
    int tw = widest, th = 0;
    fl_measure(text.c_str(), tw, th, 0);
    if (tw > widest) tw = widest;
    const int lines = th;
    for (int lo = 120, hi = tw; lo < hi;) {  // the narrowest width that needs no more lines
      const int mid = (lo + hi) / 2;
      int w = mid, h = 0;
      fl_measure(text.c_str(), w, h, 0);
      if (h <= lines && w <= mid)
        hi = mid;
      else
        lo = mid + 1;
      tw = hi;
    }
    {
      int w = tw;
      th = 0;
      fl_measure(text.c_str(), w, th, 0);
    }
    const int n = static_cast<int>(buttons.size());
    const int W = BoxLayout::Width(tw, hasIcon, n), H = BoxLayout::Height(th, hasIcon);

    Fl_Group::current(nullptr);
    Fl_Double_Window box(W, H);
    box.copy_label(LabelText(req.title).c_str());
    box.color(kFace);
    int result = 0;
    const int closeAnswer = CloseAnswer(buttons);
    struct Ctx {
      int* result;
      int answer;
    };
    std::vector<Ctx> ctx(buttons.size());
    if (hasIcon) new BoxIcon(BoxLayout::kMargin, BoxLayout::kMargin, iconKind);
    const int textX = BoxLayout::kMargin + (hasIcon ? BoxLayout::kIconSize + BoxLayout::kMargin : 0);
    // FLTK draws a left-aligned label 3 pixels in from each side of its box.
    auto* label = new Fl_Box(textX - 3, BoxLayout::kMargin, tw + 6, std::max(th, hasIcon ? BoxLayout::kIconSize : 0));
    label->copy_label(LabelText(text).c_str());
    label->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    label->labelfont(FL_HELVETICA);
    label->labelsize(14);
    const int defaultIndex = std::min(n - 1, static_cast<int>((req.style >> 8) & 0xF));
    Fl_Button* defaultButton = nullptr;
    for (int i = 0; i < n; ++i) {
      auto* b = new EnterPresses<Fl_Button>(BoxLayout::ButtonX(W, n, i), BoxLayout::ButtonY(H), BoxLayout::kButtonWidth,
                                            BoxLayout::kButtonHeight);
      b->copy_label(buttons[i].label);
      b->color(kFace);
      ctx[i] = {&result, buttons[i].answer};
      b->callback([](Fl_Widget*, void* p) { *static_cast<Ctx*>(p)->result = static_cast<Ctx*>(p)->answer; }, &ctx[i]);
      if (i == defaultIndex) defaultButton = b;
    }
    box.end();
    Fl_Group::current(nullptr);
    if (defaultButton) defaultButton->take_focus();  // after end(): focusing resets the current group
    Ctx closeCtx{&result, closeAnswer};
    box.callback(
        [](Fl_Widget*, void* p) {
          auto* c = static_cast<Ctx*>(p);
          if (c->answer) *c->result = c->answer;
        },
        &closeCtx);
    box.set_modal();
    // Centred on its owner and kept above it; on the screen without one.
    Fl_Window* owner = ShownOwner(req.owner);
    PlaceOver(box, owner);
    box.show();
    KeepAbove(fl_xid(&box), owner);
    RunModal([&] { return result != 0; });
    box.hide();
    return result;
  }

  FileDialogAnswer FileDialog(const FileDialogRequest& req) override {
    std::string initial = req.initialFile.empty() ? std::string() : plat::HostPath(req.initialFile);
    for (;;) {
      const std::optional<std::string> answer = ChooseFile(
          req, initial, ShownOwner(req.owner), [this](const std::function<bool()>& done) { RunModal(done); });
      if (!answer) return std::nullopt;
      const std::string chosen = *answer;
      initial = chosen;
      if ((req.flags & OFN_FILEMUSTEXIST) && !IsFile(chosen)) {
        MessageBoxA(req.owner, (chosen + "\r\nFile not found.\r\nCheck the file name and try again.").c_str(),
                    req.title.c_str(), MB_OK | MB_ICONEXCLAMATION);
        continue;
      }
      if (req.save && (req.flags & OFN_OVERWRITEPROMPT) && IsFile(chosen)) {
        const std::string q = plat::DosPath(chosen) + " already exists.\r\nDo you want to replace it?";
        if (MessageBoxA(req.owner, q.c_str(), req.title.c_str(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES) continue;
      }
      return chosen;
    }
  }

 private:
  template <typename Done>
  void RunModal(Done done) {
    Core& core = Core::Get();
    while (!done()) {
      core.DispatchQueued();
      if (done()) break;
      const long timer = core.MsToNextTimer();  // the owner's timers go on meanwhile
      Fl::wait(timer < 0 ? 1e20 : timer / 1000.0);
    }
  }

  static int CloseAnswer(const std::vector<BoxButton>& buttons) {
    for (const BoxButton& b : buttons)
      if (b.answer == IDCANCEL) return IDCANCEL;
    if (buttons.size() == 1) return buttons[0].answer;
    return 0;  // Yes/No: the title bar's close does nothing
  }

  static Fl_Group* GroupOf(HWND h) {
    Core& core = Core::Get();
    for (WindowPtr w = core.Find(h); w; w = core.Find(w->parent)) {
      auto* widget = static_cast<Fl_Widget*>(w->peer);
      if (widget && widget->as_group()) return widget->as_group();
      if (!w->parent) break;
    }
    return nullptr;
  }

  static void Redraw(Fl_Widget* widget) {
    if (Fl_Window* top = widget->window()) {
      top->redraw();  // transparent labels need what lies behind them drawn again
    } else {
      widget->redraw();
    }
  }

  void Place(Window& w) {
    auto* widget = static_cast<Fl_Widget*>(w.peer);
    if (!widget) return;
    const int cw = std::max<LONG>(1, w.rect.right - w.rect.left), ch = std::max<LONG>(1, w.rect.bottom - w.rect.top);
    if (!w.parent) {
      widget->resize(w.rect.left, w.rect.top, cw, ch);
    } else {
      const POINT o = OriginInTopLevel(w.handle);
      widget->resize(o.x, o.y, cw, ch);
    }
    // FLTK moves a group's children with it, but by its own rule: put each back exactly.
    Core& core = Core::Get();
    for (HWND c : w.children)
      if (WindowPtr cw2 = core.Find(c)) Place(*cw2);
    Redraw(widget);
  }

  void ApplyEnabled(Window& w) {
    auto* widget = static_cast<Fl_Widget*>(w.peer);
    if (!widget) return;
    if (w.style & WS_DISABLED)
      widget->deactivate();
    else
      widget->activate();
    Redraw(widget);
  }

  void ApplyLook(Window& w) {
    auto* widget = static_cast<Fl_Widget*>(w.peer);
    if (!widget) return;
    const Font f = EffectiveFont(w.handle);
    if (!w.parent) {
      auto* top = static_cast<TopWindow*>(widget);
      top->color(w.back == kDefaultColor ? kFace : ToFl(w.back));
      if (!w.icon.empty()) {
        std::vector<uint8_t> rgba(w.icon.pixels.size() * 4);
        for (size_t i = 0; i < w.icon.pixels.size(); ++i) {
          const COLORREF c = w.icon.pixels[i];
          rgba[i * 4] = GetRValue(c);
          rgba[i * 4 + 1] = GetGValue(c);
          rgba[i * 4 + 2] = GetBValue(c);
          rgba[i * 4 + 3] = 255;
        }
        Fl_RGB_Image image(rgba.data(), w.icon.width, w.icon.height, 4);
        top->icon(&image);  // FLTK keeps a copy
        // The program's icon: its message boxes and dialogs shown from now on carry it too,
        // so that a taskbar shows every window of the program with it.
        Fl_Window::default_icon(&image);
      }
    } else if (w.kind == Kind::Edit) {
      auto* edit = static_cast<Fl_Input*>(widget);
      edit->box((w.style & WS_BORDER) || (w.exStyle & WS_EX_CLIENTEDGE) ? FL_DOWN_BOX : FL_FLAT_BOX);
      edit->color(w.back == kDefaultColor ? FL_WHITE : ToFl(w.back));
      edit->textcolor(ToFl(EffectiveFore(w)));
      edit->textfont(TheFonts().Index(f));
      edit->textsize(Fonts::Size(f));
      edit->readonly((w.style & ES_READONLY) ? 1 : 0);
      edit->maximum_size(w.limitText ? static_cast<int>(w.limitText) : 30000);
    } else if (w.kind == Kind::Button) {
      widget->color(w.back == kDefaultColor ? kFace : ToFl(w.back));
      widget->labelcolor(ToFl(EffectiveFore(w)));
      widget->labelfont(TheFonts().Index(f));
      widget->labelsize(Fonts::Size(f));
    } else {
      static_cast<Panel*>(widget)->ImageChanged();
    }
    // Children that take the font of their parent follow it.
    Core& core = Core::Get();
    for (HWND c : w.children)
      if (WindowPtr cw = core.Find(c); cw && cw->font.face.empty()) ApplyLook(*cw);
    Redraw(widget);
  }

  void Rebuild(Window& w) {
    // Moving between a top-level window and a child changes the kind of FLTK widget: make
    // the subtree's widgets again.
    Core& core = Core::Get();
    std::vector<WindowPtr> subtree;
    Collect(core, w.handle, subtree);
    for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) Destroying(**it);
    for (const WindowPtr& s : subtree) {
      Created(*s);
      if (!s->parent && (s->style & WS_VISIBLE)) Changed(*s, Change::Visible);
    }
  }

  static void Collect(Core& core, HWND h, std::vector<WindowPtr>& out) {
    WindowPtr w = core.Find(h);
    if (!w) return;
    out.push_back(w);
    for (HWND c : w->children) Collect(core, c, out);
  }

  void Reorder(Window& parent) {
    Fl_Group* g = GroupOf(parent.handle);
    if (!g || g != parent.peer) return;
    Core& core = Core::Get();
    for (HWND c : parent.children) {
      WindowPtr cw = core.Find(c);
      if (!cw || !cw->peer) continue;
      auto* widget = static_cast<Fl_Widget*>(cw->peer);
      g->remove(widget);
      g->add(widget);
    }
    Redraw(g);
  }
};

}  // namespace

}  // namespace plat::ui::detail

// The module's one export, which MakeFltkBackend (fltk_loader.cpp) calls once it has loaded
// the module: the back end on the display, or null when no display can be opened.
extern "C" plat::ui::detail::Backend* MovrinFltkBackend() {
  using namespace plat::ui::detail;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  Fl_Window::default_xclass(ProgramClass().c_str());
  plat::ui::InstallFontSubstitutes();
  fl_open_display(display);
  Fl::lock();  // lets other threads wake the loop with Fl::awake
  Fl::background(0xF0, 0xF0, 0xF0);
  return new FltkBackend;
}
