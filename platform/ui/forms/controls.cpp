// The controls of a form, each a window of the user interface layer: labels and images are
// statics, text boxes edits, command buttons buttons, picture boxes windows of the runtime's
// container class, lines one-pixel statics filled with their colour.
#include <algorithm>
#include <cstdlib>

#include "forms/forms.h"

namespace forms {

namespace detail {
// Gives each control a real window and passes calls on to it. A control's Create method goes
// through MakeWindow, which makes the window and registers the control with the form that owns the
// container; the destructor undoes both. Caption, text, colours, font and bounds are read back
// from the window instead of being stored twice, while labels and images also keep their settings
// in members and reapply them in Fit and Apply. Before Create, a control's setters do nothing or
// only store the setting, and its getters give defaults. CommonDialog has no window of its own: it
// keeps its owner's handle and runs the file dialog on request.
const char* PictureBoxClass();
}

namespace {

std::string WindowText(HWND h) {
  if (!h) return {};
  // One byte more than the text, because GetWindowTextA also writes the terminator; the resize to
  // the count it returns drops that byte again.
  std::string text(static_cast<size_t>(GetWindowTextLengthA(h)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(h, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

// --- Control ------------------------------------------------------------------------------
Control::~Control() {
  if (!hwnd_) return;
  // The form drops its record while the handle still names a live window; only then is the window
  // destroyed.
  if (form_) form_->Forget(hwnd_);
  DestroyWindow(hwnd_);
}

void Control::MakeWindow(Container& parent, const char* windowClass, DWORD style, DWORD exStyle, const Bounds& bounds,
                         const std::string& text) {
  if (hwnd_) throw Error(kErrInvalidProcedureCall, name_ + " has a window already");
  Form& form = parent.OwnerForm();
  if (!form.hWnd() || !parent.ContainerWindow())
    throw Error(kErrInvalidProcedureCall, "the container of " + name_ + " has no window");
  // For a child window the menu argument of CreateWindowExA carries the control's id, hence the
  // cast below.
  const WORD id = form.nextId_++;
  const HWND h = CreateWindowExA(exStyle, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, bounds.left,
                                 bounds.top, bounds.width, bounds.height, parent.ContainerWindow(),
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
  if (!h) throw Error(kErrInvalidProcedureCall, "cannot create the window of " + name_);
  // Set only once the window exists, so a failed creation leaves the control without a window and
  // Create can be tried again. Both members are filled in before Adopt hands the control to the
  // form.
  hwnd_ = h;
  form_ = &form;
  plat::ui::SetName(h, name_);
  form.Adopt(*this);
}

bool Control::Enabled() const { return hwnd_ && IsWindowEnabled(hwnd_); }

void Control::SetEnabled(bool enabled) {
  if (hwnd_) EnableWindow(hwnd_, enabled ? TRUE : FALSE);
}

bool Control::Visible() const {
  // Reads the control's own style bit. IsWindowVisible would also answer false while the container
  // or form is hidden.
  return hwnd_ && (static_cast<DWORD>(GetWindowLongPtrA(hwnd_, GWL_STYLE)) & WS_VISIBLE) != 0;
}

void Control::SetVisible(bool visible) {
  // SW_SHOWNA shows the window without activating it.
  if (hwnd_) ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE);
}

COLORREF Control::ForeColor() const { return hwnd_ ? plat::ui::ForeColor(hwnd_) : plat::ui::kDefaultColor; }

void Control::SetForeColor(COLORREF color) {
  // SetColors takes both colours at once, so the one that stays is read back and passed along.
  if (hwnd_) plat::ui::SetColors(hwnd_, color, plat::ui::BackColor(hwnd_));
}

COLORREF Control::BackColor() const { return hwnd_ ? plat::ui::BackColor(hwnd_) : plat::ui::kDefaultColor; }

void Control::SetBackColor(COLORREF color) {
  if (hwnd_) plat::ui::SetColors(hwnd_, plat::ui::ForeColor(hwnd_), color);
}

Font Control::GetFont() const { return hwnd_ ? plat::ui::GetFont(hwnd_) : Font{}; }

void Control::SetFont(const Font& font) {
  if (hwnd_) plat::ui::SetFont(hwnd_, font);
}

Bounds Control::GetBounds() const {
  if (!hwnd_) return {};
  // In the parent's client coordinates, which begin inside its frame.
  RECT r{};
  // Screen coordinates, turned into the parent's below so that the result can be handed to Move.
  // With the parent's client area starting at (100, 120), a window at (110, 140) gives left 10,
  // top 20.
  GetWindowRect(hwnd_, &r);
  POINT origin{r.left, r.top};
  if (HWND parent = GetParent(hwnd_)) ScreenToClient(parent, &origin);
  return {origin.x, origin.y, r.right - r.left, r.bottom - r.top};
}

void Control::Move(const Bounds& b) {
  if (hwnd_) MoveWindow(hwnd_, b.left, b.top, b.width, b.height, TRUE);
}

void Control::SetFocus() {
  // The leading colons reach the system call; without them the name would find this method.
  if (hwnd_) ::SetFocus(hwnd_);
}

// --- Label --------------------------------------------------------------------------------
void Label::Create(Container& parent, const Bounds& bounds, const std::string& caption) {
  MakeWindow(parent, "STATIC", SS_LEFT, 0, bounds, caption);
  // Fit measures against this width, not the current one, so repeated fitting never builds on an
  // earlier result.
  designWidth_ = bounds.width;
}

std::string Label::Caption() const { return WindowText(hWnd()); }

void Label::SetCaption(const std::string& caption) {
  if (!hWnd()) return;
  SetWindowTextA(hWnd(), caption.c_str());
  Fit();
}

void Label::SetTransparent(bool transparent) {
  if (hWnd()) plat::ui::SetTransparent(hWnd(), transparent);
}

void Label::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  Fit();
}

void Label::SetGrowToCaption(bool grow) {
  grow_ = grow;
  Fit();
}

void Label::SetShrinkToFit(bool shrink) {
  shrink_ = shrink;
  Fit();
}

void Label::SetFont(const Font& font) {
  ownFont_ = true;
  // Each Fit starts shrinking from this font, so a shorter caption gets its larger size back.
  designFont_ = font;
  Control::SetFont(font);
  Fit();
}

void Label::Fit() {
  if (!hWnd()) return;
  // Shrinking comes before the width is worked out, since the width is measured in the font chosen
  // here. From 8 points the steps are 7.25 and 6.5; 5.75 would be below the limit, so 6.5 stays
  // even if the text is still too wide.
  if (shrink_ && ownFont_) {
    // One pixel of height is 0.75 points at 96 dots per inch; 6 points is the least.
    Font font = designFont_;
    while (TextWidth(font, Caption()) + 2 > designWidth_ && font.points - 0.75 >= 6) font.points -= 0.75;
    const Font now = GetFont();
    if (now.points != font.points || now.face != font.face || now.bold != font.bold || now.italic != font.italic)
      Control::SetFont(font);
  }
  if (!autoSize_ && !grow_) return;
  Bounds b = GetBounds();
  // Two pixels beyond the measured text, so that a drawing toolkit whose advances round
  // differently never breaks the last word onto a line of its own.
  const int text = TextWidth(GetFont(), Caption()) + 2;
  if (autoSize_) {
    b.width = text;
  } else {
    RECT parent{};
    GetClientRect(GetParent(hWnd()), &parent);
    // Grows up to the parent's right edge but never below the design width. With design width 100,
    // text 180 and a parent 250 wide, a label at left 100 becomes 150 wide; at left 200 it stays
    // at 100.
    b.width = std::max(designWidth_, std::min(text, static_cast<int>(parent.right) - b.left));
  }
  Move(b);
}

// --- TextBox ------------------------------------------------------------------------------
void TextBox::Create(Container& parent, const Bounds& bounds, const std::string& text) {
  MakeWindow(parent, "EDIT", WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, bounds, text);
}

std::string TextBox::Text() const { return WindowText(hWnd()); }

void TextBox::SetText(const std::string& text) {
  // Unchanged text is not written again, so a Change handler that sets the text already there does
  // not set itself off once more.
  if (!hWnd() || Text() == text) return;
  SetWindowTextA(hWnd(), text.c_str());  // the edit reports the change: Change runs
}

void TextBox::OnCommand(WORD code) {
  if (code == EN_CHANGE && Change) Change();
}

// --- CommandButton ------------------------------------------------------------------------
void CommandButton::Create(Container& parent, const Bounds& bounds, const std::string& caption) {
  MakeWindow(parent, "BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0, bounds, caption);
}

std::string CommandButton::Caption() const { return WindowText(hWnd()); }

void CommandButton::SetCaption(const std::string& caption) {
  if (hWnd()) SetWindowTextA(hWnd(), caption.c_str());
}

// Qualified because the member Click, the handler, hides the function of that name.
bool CommandButton::Press() { return hWnd() && plat::ui::Click(hWnd()); }

void CommandButton::OnCommand(WORD code) {
  if (code == BN_CLICKED && Click) Click();
}

// --- Image --------------------------------------------------------------------------------
void Image::Create(Container& parent, const Bounds& bounds) {
  MakeWindow(parent, "STATIC", SS_BITMAP, 0, bounds, "");
  plat::ui::SetTransparent(hWnd(), true);  // without a picture, what lies behind shows
  // Applies a picture or stretch setting that was stored before the window existed.
  Apply();
}

void Image::SetStretch(bool stretch) {
  stretch_ = stretch;
  Apply();
}

void Image::SetPicture(const Picture& picture) {
  picture_ = picture;
  Apply();
}

void Image::Apply() {
  if (!hWnd()) return;
  // Without stretching, the window takes the picture's size; with it, or with no picture, the
  // bounds stay as they are.
  if (!stretch_ && !picture_.empty()) {
    Bounds b = GetBounds();
    b.width = picture_.width;
    b.height = picture_.height;
    Move(b);
  }
  plat::ui::SetImage(hWnd(), picture_.width, picture_.height, picture_.pixels);
}

// --- PictureBox ---------------------------------------------------------------------------
void PictureBox::Create(Container& parent, const Bounds& bounds) {
  MakeWindow(parent, detail::PictureBoxClass(), WS_CLIPCHILDREN, 0, bounds, "");
}

// --- Line ---------------------------------------------------------------------------------
void Line::Create(Container& parent, int x1, int y1, int x2, int y2) {
  if (x1 != x2 && y1 != y2)
    throw Error(kErrInvalidProcedureCall, Name() + ": only horizontal and vertical lines are drawn");
  // The ends may come in either order: (8, 40) to (8, 12) gives left 8, top 12, width 1, height
  // 28. Equal ends give a single pixel.
  const Bounds b = y1 == y2 ? Bounds{std::min(x1, x2), y1, std::max(1, std::abs(x2 - x1)), 1}
                            : Bounds{x1, std::min(y1, y2), 1, std::max(1, std::abs(y2 - y1))};
  MakeWindow(parent, "STATIC", SS_LEFT, 0, b, "");
  SetBorderColor(RGB(0, 0, 0));
}

void Line::SetBorderColor(COLORREF color) {
  // The fore colour names it in records; the back colour is what fills the pixel row.
  if (hWnd()) plat::ui::SetColors(hWnd(), color, color);
}

// --- CommonDialog ---------------------------------------------------------------------------
void CommonDialog::Create(Container& owner) { owner_ = owner.OwnerForm().hWnd(); }

void CommonDialog::ShowOpen() { Show(false); }
void CommonDialog::ShowSave() { Show(true); }

void CommonDialog::Show(bool save) {
  // "a|b|c|d" becomes "a\0b\0c\0d\0\0".
  std::string filter = Filter;
  std::replace(filter.begin(), filter.end(), '|', '\0');
  filter.append(2, '\0');
  // Room for the longest path a dialog can hand back, so no answer is ever cut.
  std::vector<char> file(0x10000, '\0');
  // At most 65535 bytes are copied, so the buffer always keeps a terminating zero.
  std::copy_n(FileName.begin(), std::min(FileName.size(), file.size() - 1), file.begin());

  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  // The form's window may have gone since Create; the dialog then opens without an owner.
  ofn.hwndOwner = IsWindow(owner_) ? owner_ : nullptr;
  // Tests the original string, because the copy holds at least its two closing zeros and is never
  // empty.
  ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = DialogTitle.empty() ? nullptr : DialogTitle.c_str();
  ofn.Flags = Flags;
  const BOOL ok = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
  if (ok) {
    FileName.assign(file.data());
    return;
  }
  // Zero here means the user cancelled; any other value is a real failure and throws whatever
  // CancelError says.
  const DWORD error = CommDlgExtendedError();
  if (error != 0)
    throw Error(kErrDialog, name_ + ": the file dialog failed with extended error " + std::to_string(error));
  // Without CancelError a cancel returns normally and FileName keeps its earlier value.
  if (CancelError) throw Error(kErrCancel, "Cancel was selected.");
}

}  // namespace forms
