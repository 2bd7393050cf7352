// The forms runtime (library winforms): what a form-based Windows program is written against.
// A Form is a top-level window holding controls (labels, text boxes, command buttons, images,
// picture boxes, lines) at fixed pixel positions; events are std::function members that the
// form's code sets (TextBox::Change, CommandButton::Click, ControlArray::Click(Index)). Beside
// the controls: the common-dialog control, message boxes, the argument text, DoEvents, the
// per-user settings store and Shell.
//
// It is built on the user interface layer (ui/ui.h): every control is a window of that layer,
// named for its records ("txtSource", "lblInformation(5)"), so the same form runs on FLTK
// and headless. Nothing here knows FLTK.
//
// Life of a form: construct it (no window yet), Create() makes its hidden window, the form's
// own code creates the controls in drawing order (a later control is drawn over an earlier
// one), Load() runs Form_Load once, Show() shows it, forms::Run() handles messages until every
// form is unloaded. Closing a form's window by the user unloads it. Everything runs on the
// window thread.
//
// Failures are reported as the Basic runtime reports them: by throwing forms::Error with a
// run-time error number. Code that follows an error rule catches it around each step.
#pragma once

#include <concepts>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.h"
#include "wintypes.h"

namespace forms {

// --- run-time errors ----------------------------------------------------------------------
inline constexpr int kErrInvalidProcedureCall = 5;  // "Invalid procedure call or argument"
inline constexpr int kErrOverflow = 6;
inline constexpr int kErrTypeMismatch = 13;
inline constexpr int kErrFileNotFound = 53;
inline constexpr int kErrNoSuchElement = 340;  // "Control array element does not exist"
inline constexpr int kErrCancel = 32755;       // a common dialog cancelled with CancelError set
inline constexpr int kErrDialog = 32765;       // a common dialog failed (its extended error in the text)

class Error : public std::runtime_error {
 public:
  Error(int number, const std::string& description);
  int Number() const { return number_; }

 private:
  int number_;
};

// --- values ---------------------------------------------------------------------------------
using Font = plat::ui::Font;  // face, points, bold, italic

// Left, top, width and height in pixels of the parent's client area.
struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// A picture: rows top to bottom, each pixel a COLORREF (red in the low byte).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;
  bool empty() const { return width <= 0 || height <= 0; }
};

// The image of an .ico file's bytes whose size is closest to 32 x 32 (BMP images of 1, 4, 8,
// 24 or 32 bits per pixel); pixels its mask leaves transparent take `transparent`. Empty when
// the bytes hold no such image.
Picture PictureFromIcon(std::string_view icoBytes, COLORREF transparent);
// The same for the ICON resource `id` of a module (RT_ICON entries hold the .ico file).
Picture LoadIconPicture(HMODULE module, int id, COLORREF transparent);

// Width in pixels of one line of `text` drawn in `font` (the face fontconfig picks for it).
int TextWidth(const Font& font, std::string_view text);

// --- controls -------------------------------------------------------------------------------
class Form;
class Container;

// What every control has: its window, name, enabled state, colours and font. A control is
// made in two steps, so that a form can declare its controls as members and create them in
// the order it draws them: the constructor gives the name, Create (of each kind) the window.
// Before Create, and after the form is unloaded, the setters do nothing and the getters give
// the defaults.
class Control {
 public:
  explicit Control(std::string name = {}) : name_(std::move(name)) {}
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  HWND hWnd() const { return hwnd_; }
  const std::string& Name() const { return name_; }
  Form* ParentForm() const { return form_; }

  bool Enabled() const;
  void SetEnabled(bool enabled);
  bool Visible() const;
  void SetVisible(bool visible);
  // plat::ui::kDefaultColor stands for the control kind's own colour.
  COLORREF ForeColor() const;
  void SetForeColor(COLORREF color);
  COLORREF BackColor() const;
  void SetBackColor(COLORREF color);
  // The control's own font, or its form's when it has none.
  Font GetFont() const;
  virtual void SetFont(const Font& font);
  Bounds GetBounds() const;
  void Move(const Bounds& bounds);
  // Takes the keyboard focus.
  void SetFocus();

 protected:
  // Makes the window; a second call throws.
  void MakeWindow(Container& parent, const char* windowClass, DWORD style, DWORD exStyle, const Bounds& bounds,
                  const std::string& text);
  // A WM_COMMAND notification from the window (EN_CHANGE, BN_CLICKED).
  virtual void OnCommand(WORD) {}

 private:
  friend class Form;
  template <class T>
  friend class ControlArray;
  std::string name_;
  HWND hwnd_ = nullptr;
  Form* form_ = nullptr;
};

// A window that holds controls: a form or a picture box.
class Container {
 public:
  virtual ~Container() = default;
  virtual HWND ContainerWindow() const = 0;
  virtual Form& OwnerForm() = 0;
};

// A caption. Transparent labels draw only their text over what lies behind them; AutoSize
// makes the label as wide as its caption. What does not fit in the label's box is cut, unless
// GrowToCaption is set: then a caption wider than the box widens it (never beyond the right
// edge of its container), and the box's own width stays the least it has. That is for layouts
// made with a font whose stand-in here draws a few pixels wider. ShrinkToFit is for a face the
// system may lack altogether: when the label's own font draws the caption wider than the
// box, the font is made smaller, a pixel of height at a time, until the caption fits; the
// font it was given stays the largest it takes, so two labels with boxes of one width and one
// caption always get the same size.
class Label : public Control {
 public:
  using Control::Control;
  void Create(Container& parent, const Bounds& bounds, const std::string& caption);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  void SetTransparent(bool transparent);
  void SetAutoSize(bool autoSize);
  void SetGrowToCaption(bool grow);
  void SetShrinkToFit(bool shrink);
  void SetFont(const Font& font) override;  // and fits the new caption width

 private:
  void Fit();
  bool autoSize_ = false;
  bool grow_ = false;
  bool shrink_ = false;
  int designWidth_ = 0;
  bool ownFont_ = false;
  Font designFont_;
};

// A one-line text box. Change runs on every change of the text, by typing or by SetText.
class TextBox : public Control {
 public:
  using Control::Control;
  void Create(Container& parent, const Bounds& bounds, const std::string& text = {});
  std::string Text() const;
  // Setting the text it already has changes nothing and fires no Change.
  void SetText(const std::string& text);
  std::function<void()> Change;

 private:
  void OnCommand(WORD code) override;
};

// A push button; BackColor is its face colour.
class CommandButton : public Control {
 public:
  using Control::Control;
  void Create(Container& parent, const Bounds& bounds, const std::string& caption);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // Clicks it as the user would: nothing when it is disabled or hidden.
  bool Press();
  std::function<void()> Click;

 private:
  void OnCommand(WORD code) override;
};

// A picture, stretched to the control's size or (Stretch off) sizing the control to itself.
class Image : public Control {
 public:
  using Control::Control;
  void Create(Container& parent, const Bounds& bounds);
  void SetStretch(bool stretch);
  void SetPicture(const Picture& picture);
  const Picture& GetPicture() const { return picture_; }

 private:
  void Apply();
  Picture picture_;
  bool stretch_ = false;
};

// A container of other controls, positioned inside it.
class PictureBox : public Control, public Container {
 public:
  using Control::Control;
  void Create(Container& parent, const Bounds& bounds);
  HWND ContainerWindow() const override { return hWnd(); }
  Form& OwnerForm() override { return *ParentForm(); }
};

// A line one pixel wide from (x1, y1) towards (x2, y2), the end point not drawn (as a pen
// draws). Lines run horizontally or vertically; a slanted line throws
// kErrInvalidProcedureCall.
class Line : public Control {
 public:
  using Control::Control;
  void Create(Container& parent, int x1, int y1, int x2, int y2);
  COLORREF BorderColor() const { return ForeColor(); }
  void SetBorderColor(COLORREF color);
};

// The common-dialog control: no window of its own. ShowOpen and ShowSave show the file
// dialogs with DialogTitle, Filter ("description|pattern|..."), Flags (OFN_) and FileName as
// the initial name. A chosen file becomes FileName; a cancel keeps FileName and raises
// nothing unless CancelError is set (kErrCancel then). A dialog that fails throws kErrDialog.
class CommonDialog {
 public:
  explicit CommonDialog(std::string name = {}) : name_(std::move(name)) {}
  CommonDialog(const CommonDialog&) = delete;
  CommonDialog& operator=(const CommonDialog&) = delete;
  void Create(Container& owner);
  const std::string& Name() const { return name_; }

  std::string DialogTitle;
  std::string Filter;
  DWORD Flags = 0;
  std::string FileName;
  bool CancelError = false;

  void ShowOpen();
  void ShowSave();

 private:
  void Show(bool save);
  std::string name_;
  HWND owner_ = nullptr;
};

// The timer control: no window of its own. While it is enabled and its interval is above 0,
// Timer_ runs every Interval milliseconds on the window thread, from the form's message loop
// or from DoEvents in a polling loop. It starts disabled with an interval of 0.
class Timer {
 public:
  explicit Timer(std::string name = {}) : name_(std::move(name)) {}
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void Create(Form& form);
  const std::string& Name() const { return name_; }

  UINT Interval() const { return interval_; }
  void SetInterval(UINT milliseconds);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  std::function<void()> Timer_;  // the control's Timer event

 private:
  friend class Form;
  void Apply();
  std::string name_;
  Form* form_ = nullptr;
  UINT interval_ = 0;
  bool enabled_ = false;
  UINT_PTR id_ = 0;
};

// The mouse pointer over a form (MousePointer): the default arrow or the hourglass.
inline constexpr int vbDefault = 0;
inline constexpr int vbHourglass = 11;

// Controls that share a name and one event procedure with an Index: element i is named
// "name(i)"; the indexes need not be contiguous. Click and Change of the elements, where the
// kind has them, call the array's Click(Index) and Change(Index).
template <class T>
class ControlArray {
 public:
  explicit ControlArray(std::string name) : name_(std::move(name)) {}
  ControlArray(const ControlArray&) = delete;
  ControlArray& operator=(const ControlArray&) = delete;

  // A new element, still to be created with its kind's Create.
  T& Add(int index) {
    if (elements_.count(index))
      throw Error(kErrInvalidProcedureCall, name_ + "(" + std::to_string(index) + ") exists already");
    auto element = std::make_unique<T>(name_ + "(" + std::to_string(index) + ")");
    T& e = *element;
    if constexpr (requires(T & t) { t.Click = std::function<void()>(); })
      e.Click = [this, index] {
        if (Click) Click(index);
      };
    if constexpr (requires(T & t) { t.Change = std::function<void()>(); })
      e.Change = [this, index] {
        if (Change) Change(index);
      };
    elements_.emplace(index, std::move(element));
    return e;
  }
  T& operator()(int index) const {
    auto it = elements_.find(index);
    if (it == elements_.end())
      throw Error(kErrNoSuchElement, name_ + "(" + std::to_string(index) + "): control array element does not exist");
    return *it->second;
  }
  std::vector<int> Indexes() const {
    std::vector<int> out;
    for (const auto& [i, e] : elements_) out.push_back(i);
    return out;
  }
  const std::string& Name() const { return name_; }

  std::function<void(int)> Click;
  std::function<void(int)> Change;

 private:
  std::string name_;
  std::map<int, std::unique_ptr<T>> elements_;
};

// --- forms ------------------------------------------------------------------------------------
class Form : public Container {
 public:
  Form();
  ~Form() override;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Makes the hidden window: a fixed border, a client area of clientWidth x clientHeight,
  // centred on the screen.
  void Create(const std::string& caption, int clientWidth, int clientHeight);
  HWND hWnd() const { return hwnd_; }
  HWND ContainerWindow() const override { return hwnd_; }
  Form& OwnerForm() override { return *this; }

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  void SetBackColor(COLORREF color);
  // The font of every control that has none of its own.
  void SetFont(const Font& font);
  Font GetFont() const;
  void SetIcon(const Picture& icon);
  const Picture& Icon() const { return icon_; }
  // vbDefault or vbHourglass, over the whole window and its controls.
  int MousePointer() const;
  void SetMousePointer(int pointer);

  // The controls that take the keyboard focus, in the order the Tab key visits them.
  void SetTabOrder(std::initializer_list<Control*> controls);
  std::vector<Control*> TabOrder() const { return tabOrder_; }

  // Runs Form_Load the first time; later calls do nothing.
  void Load();
  // Shows the window (loading it first) and gives the first control of the tab order the
  // focus.
  void Show();
  // Destroys the window and its controls. The program ends once every form is unloaded.
  void Unload();
  bool Loaded() const { return hwnd_ != nullptr; }

 protected:
  virtual void Form_Load() {}
  // Runs when the window is asked to close (the title bar's close button, a close message),
  // before the form is unloaded; setting Cancel keeps it loaded.
  virtual void Form_QueryUnload(bool& /*Cancel*/, int /*UnloadMode*/) {}

 private:
  friend class Control;
  friend class CommonDialog;
  friend class Timer;
  static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
  void Adopt(Control& control);
  void Forget(HWND window);
  void Destroyed();

  HWND hwnd_ = nullptr;
  bool loadRan_ = false;
  Picture icon_;
  std::vector<Control*> tabOrder_;
  std::map<HWND, Control*> controls_;
  std::map<UINT_PTR, Timer*> timers_;
  WORD nextId_ = 100;
};

// Handles messages until every form is unloaded; returns 0.
int Run();

// Form_QueryUnload's UnloadMode: the user closed the window from its title bar (or the program
// was asked to close it, as a close message does).
inline constexpr int vbFormControlMenu = 0;

// --- the rest of the runtime ------------------------------------------------------------------
// A modal message box (MB_ styles); the answer (IDOK, IDYES, ...). It belongs to the active
// form, so it comes up over that form's window; with no form shown, on its own.
int MsgBox(const std::string& prompt, UINT buttons, const std::string& title);

// The window of the form shown last that is still loaded and visible (Screen.ActiveForm);
// null when there is none.
HWND ActiveFormWindow();

// The argument text: the command line after the program's own path and the blanks that
// follow it, the rest exactly as given (quotes kept, trailing blanks kept). A program started
// from a host shell has no such line: its arguments are joined by blanks as they arrived,
// without quotes added (plat::TypedArguments).
std::string Command();
// Splits a command line as Command() does, for a given text.
std::string ArgumentText(std::string_view commandLine);

// Handles every pending event and message, so windows stay responsive in a polling loop.
void DoEvents();

// The per-user settings store (HKCU\Software\VB and VBA Program Settings\<app>\<section>).
// GetSetting gives `defaultValue` when the value is absent; a store that cannot be read or
// written throws kErrInvalidProcedureCall.
std::string GetSetting(const std::string& app, const std::string& section, const std::string& key,
                       const std::string& defaultValue);
void SaveSetting(const std::string& app, const std::string& section, const std::string& key, const std::string& value);

// Starts a program from a complete command line with its window in `windowStyle` (SW_HIDE,
// SW_SHOWNORMAL, SW_SHOWMINIMIZED, ...), does not wait, and returns its process id. Throws
// kErrFileNotFound when it cannot be started.
DWORD Shell(const std::string& commandLine, int windowStyle = SW_SHOWMINIMIZED);

// Texts as the string functions of the forms language see them: a character is one UTF-8
// sequence (a byte that belongs to none counts as a character of its own), positions count
// from 1. A negative length or a start below 1 throws kErrInvalidProcedureCall; lengths past
// the end give what there is.
size_t Len(std::string_view text);
std::string Left(std::string_view text, long long length);
std::string Right(std::string_view text, long long length);
std::string Mid(std::string_view text, long long start);  // to the end
std::string Mid(std::string_view text, long long start, long long length);
// The position of the first `find` in `text` at or after character `start`, 0 when there is
// none. textCompare compares letters without regard to case (A-Z and a-z); otherwise the
// characters must be equal. An empty `find` is found at `start` (0 past the end).
size_t InStr(long long start, std::string_view text, std::string_view find, bool textCompare);

// A text read as a number, as a comparison with a number reads it: blanks around it, a sign,
// digits with a decimal point and an exponent, or &H / &O followed by hexadecimal / octal
// digits. Anything else (the empty text too) throws kErrTypeMismatch.
double CDbl(std::string_view text);

}  // namespace forms
