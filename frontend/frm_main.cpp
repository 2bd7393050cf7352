// frmMain: the layout of the wizard's window (every control at its pixel position, in drawing
// order: a label's shadow copy before the label, the focusable controls last, in tab order)
// and the wizard's procedures: the validity of the two entries, the two file dialogs and
// "Convert!".
#include "frm_main.h"

#include <algorithm>
#include <array>
#include <vector>

#include "app.h"
#include "conversion.h"
#include "frm_main_layout.h"
#include "path_utils.h"
#include "program_end.h"
#include "typed_path.h"
#include "windows.h"

namespace {

constexpr int kIconId = 1;  // the ICON resource of frontend.rc

constexpr COLORREF kWindowColor = RGB(204, 204, 204);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kDimmed = RGB(128, 128, 128);
constexpr COLORREF kDimmedCopy = RGB(64, 64, 64);
constexpr COLORREF kDark = RGB(128, 128, 128);
constexpr COLORREF kLight = RGB(224, 224, 224);
constexpr COLORREF kProgressTrough = RGB(160, 160, 160);
constexpr COLORREF kProgressDone = RGB(0, 0, 128);
using frm_main_layout::kProgressBar;
constexpr UINT kProgressInterval = 200;

const forms::Font kDefaultFont{"Arial", 8.25, false, false};
const forms::Font kHeadingFont{"Arial", 8.25, true, false};
const forms::Font kDigitFont{"Arial", 48, true, true};
const forms::Font kTitleFont{"Abadi MT Condensed", 18, false, false};

// The banner: one pixel wide, 64 high, grey levels top to bottom; stretched to the width.
constexpr std::array<BYTE, 64> kBanner = {
    164, 168, 173, 177, 182, 186, 190, 195, 199, 204, 208, 212, 216, 221, 225, 229, 233, 238, 242, 246, 250, 255,
    254, 252, 251, 250, 248, 247, 246, 244, 243, 242, 240, 239, 238, 236, 235, 234, 232, 231, 230, 228, 227, 226,
    225, 223, 222, 220, 219, 218, 216, 215, 213, 212, 211, 209, 208, 206, 205, 204, 202, 201, 199, 198};

forms::Picture BannerPicture() {
  forms::Picture p;
  p.width = 1;
  p.height = static_cast<int>(kBanner.size());
  for (BYTE level : kBanner) p.pixels.push_back(RGB(level, level, level));
  return p;
}

// The test of a path's start, end and characters that both entries share: a drive prefix
// ("X:\"), longer than three characters, no trailing backslash, no forbidden character.
// Every part is evaluated.
bool LooksLikeAPath(const std::string& text) {
  const bool drive = forms::Mid(text, 2, 2) == ":\\";
  const bool longEnough = forms::Len(text) > 3;
  const bool noTrailingBackslash = forms::Right(text, 1) != "\\";
  const bool allowed = CheckPath(text);
  return drive && longEnough && noTrailingBackslash && allowed;
}

}  // namespace

frmMain::frmMain() { Layout(); }

void frmMain::Layout() {
  Create(kCaption, frm_main_layout::kWidth, frm_main_layout::kHeight);
  SetBackColor(kWindowColor);
  SetFont(kDefaultFont);
  SetIcon(forms::LoadIconPicture(GetModuleHandleA(nullptr), kIconId, kWindowColor));

  // A label: transparent, with its own font and colour when given. The widths were made for
  // Arial as Windows draws it; its stand-in here draws some captions a few pixels wider, and a
  // label then grows rather than cut the end of its caption.
  const auto label = [this](forms::Container& parent, int index, forms::Bounds b, const std::string& text,
                            const forms::Font* font, COLORREF fore) {
    forms::Label& l = lblInformation.Add(index);
    l.Create(parent, b, text);
    l.SetTransparent(true);
    if (font) l.SetFont(*font);
    if (fore != plat::ui::kDefaultColor) l.SetForeColor(fore);
    l.SetGrowToCaption(true);
    return &l;
  };
  constexpr COLORREF kOwn = plat::ui::kDefaultColor;

  // The banner.
  picBack.Create(*this, frm_main_layout::kBanner);
  imgPic.Create(picBack, frm_main_layout::kBanner);
  imgPic.SetStretch(true);
  imgPic.SetPicture(BannerPicture());
  imgIcon.Create(picBack, {9, 14, 32, 32});
  imgIcon.SetStretch(true);
  // The title and its shadow: a system without the title's face draws a wider stand-in, and
  // the title then takes a smaller size rather than lose its end at the window's edge.
  label(picBack, 1, {161, 19, 312, 27}, kCaption, &kTitleFont, RGB(192, 192, 192))->SetShrinkToFit(true);
  label(picBack, 0, frm_main_layout::kTitle, kCaption, &kTitleFont, RGB(64, 64, 64))->SetShrinkToFit(true);

  // The etched separators: a dark line with a light one below it.
  const struct {
    int dark, light, y;
  } separators[] = {{5, 4, frm_main_layout::kSeparatorY[0]},
                    {3, 2, frm_main_layout::kSeparatorY[1]},
                    {7, 6, frm_main_layout::kSeparatorY[2]},
                    {1, 0, frm_main_layout::kSeparatorY[3]}};
  for (const auto& s : separators) {
    linLine.Add(s.dark).Create(*this, 0, s.y, 552, s.y);
    linLine(s.dark).SetBorderColor(kDark);
    linLine.Add(s.light).Create(*this, 0, s.y + 1, 552, s.y + 1);
    linLine(s.light).SetBorderColor(kLight);
  }

  // Step one.
  label(*this, 4, {11, 66, 36, 74}, "1", &kDigitFont, RGB(255, 255, 0));
  label(*this, 5, frm_main_layout::kDigit[0], "1", &kDigitFont, RGB(255, 0, 0));
  label(*this, 10, {56, 72, 50, 14}, "Step One", &kHeadingFont, kOwn);
  label(*this, 13, {56, 88, 221, 14}, "Choose the location of the ZMV file to convert.", nullptr, kOwn);
  // Step two.
  label(*this, 6, {11, 154, 36, 74}, "2", &kDigitFont, RGB(0, 255, 0));
  label(*this, 7, frm_main_layout::kDigit[1], "2", &kDigitFont, RGB(0, 128, 0));
  label(*this, 11, {56, 160, 52, 14}, "Step Two", &kHeadingFont, kOwn);
  label(*this, 14, {56, 176, 257, 14}, "Pick a destination path to save the converted AVI file.", nullptr, kBlack);
  // Step three.
  label(*this, 8, {11, 242, 36, 74}, "3", &kDigitFont, RGB(0, 255, 255));
  label(*this, 9, frm_main_layout::kDigit[2], "3", &kDigitFont, RGB(0, 0, 255));
  label(*this, 12, {56, 248, 61, 14}, "Step Three", &kHeadingFont, kOwn);
  label(*this, 15, {56, 264, 265, 14}, "Do the conversion! Thank you for using OKR Camcorder.", nullptr, kOwn);
  label(*this, 18, {56, 296, 331, 14}, "If there are any problems, please e-mail " + SupportEmail() + ".", nullptr,
        kOwn)
      ->SetAutoSize(true);  // as wide as its text, which holds the build's address
  // The version line.
  label(*this, 3, {1, 328, 56, 14}, "Version 1.1", nullptr, RGB(224, 224, 224));
  label(*this, 2, {0, 327, 56, 14}, "Version 1.1", nullptr, kBlack);

  // The entries and buttons, in tab order.
  txtSource.Create(*this, frm_main_layout::kSource);
  txtDestination.Create(*this, frm_main_layout::kDestination);
  cmdBrowse.Add(0).Create(*this, frm_main_layout::kBrowseSource, "Browse...");
  cmdBrowse.Add(1).Create(*this, frm_main_layout::kBrowseDestination, "Browse...");
  cmdBrowse.Add(2).Create(*this, frm_main_layout::kConvert, "Convert!");
  for (int i : cmdBrowse.Indexes()) cmdBrowse(i).SetBackColor(kWindowColor);
  SetTabOrder({&txtSource, &txtDestination, &cmdBrowse(0), &cmdBrowse(1), &cmdBrowse(2)});

  cdgBrowse.Add(0).Create(*this);
  cdgBrowse.Add(1).Create(*this);
  tmrProgress.Create(*this);
  tmrProgress.SetInterval(kProgressInterval);
  tmrProgress.Timer_ = [this] { tmrProgress_Timer(); };

  txtSource.Change = [this] { txtSource_Change(); };
  txtDestination.Change = [this] { txtDestination_Change(); };
  cmdBrowse.Click = [this](int index) { cmdBrowse_Click(index); };
}

void frmMain::EnableSteptwo(bool Enabled) {
  lblInformation(7).SetForeColor(Enabled ? RGB(0, 128, 0) : kDimmed);
  lblInformation(6).SetForeColor(Enabled ? RGB(0, 255, 0) : kDimmedCopy);
  lblInformation(11).SetForeColor(Enabled ? kBlack : kDimmed);
  lblInformation(14).SetForeColor(Enabled ? kBlack : kDimmed);
  cmdBrowse(1).SetEnabled(Enabled);
  txtDestination.SetEnabled(Enabled);
}

void frmMain::EnableStepThree(bool Enabled) {
  lblInformation(9).SetForeColor(Enabled ? RGB(0, 0, 255) : kDimmed);
  lblInformation(8).SetForeColor(Enabled ? RGB(0, 255, 255) : kDimmedCopy);
  for (int i : {12, 15, 18}) lblInformation(i).SetForeColor(Enabled ? kBlack : kDimmed);
  cmdBrowse(2).SetEnabled(Enabled);
}

// The rules read each box's text in DOS form: a host path, a ~/ path or a file URI is taken as
// the drive path of the same file.
void frmMain::txtSource_Change() {
  const std::string S = TypedPathInDosForm(txtSource.Text());
  const std::string D = TypedPathInDosForm(txtDestination.Text());
  if (S == D) {
    EnableSteptwo(false);
    return;
  }
  const bool exists = FileExist(Trim(S));
  const bool path = LooksLikeAPath(S);
  EnableSteptwo(exists && path);
}

void frmMain::txtDestination_Change() {
  const std::string S = TypedPathInDosForm(txtSource.Text());
  const std::string D = TypedPathInDosForm(txtDestination.Text());
  if (D == S) {
    EnableStepThree(false);
    return;
  }
  EnableStepThree(LooksLikeAPath(D));
}

void frmMain::cmdBrowse_Click(int Index) {
  switch (Index) {
    case 0: {
      forms::CommonDialog& dialog = cdgBrowse(0);
      dialog.DialogTitle = "Select ZMV File";
      dialog.Filter = "ZMV File|*.zmv|All Files|*.*";
      dialog.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
      dialog.ShowOpen();
      if (FileExist(dialog.FileName)) txtSource.SetText(dialog.FileName);
      break;
    }
    case 1: {
      forms::CommonDialog& dialog = cdgBrowse(1);
      dialog.DialogTitle = "Select AVI File";
      dialog.Filter = "Audio Video Interleave (AVI) File|*.avi|All Files|*.*";
      dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
      dialog.ShowSave();
      txtDestination.SetText(dialog.FileName);  // after a cancel too: the name it last returned
      break;
    }
    case 2: {
      const std::string P = AppPath() + "\\";
      const std::string source = TypedPathInDosForm(txtSource.Text());
      const std::string destination = TypedPathInDosForm(txtDestination.Text());
      if (forms::InStr(1, source, P, true) != 0) {
        forms::MsgBox("The ZMV file cannot be in the same directory as the Movrin GUI.", MB_OK | MB_ICONERROR,
                      "Problem");
        break;
      }
      if (forms::InStr(1, destination, P, true) != 0) {
        forms::MsgBox("The AVI file cannot be in the same directory as the Movrin GUI.", MB_OK | MB_ICONERROR,
                      "Problem");
        break;
      }
      // The window keeps handling input while the converter runs: nothing may start a second
      // conversion on the same staged names, or change the names under it. Each control gets
      // back the state it had.
      std::vector<std::pair<forms::Control*, bool>> saved;
      for (forms::Control* c : TabOrder()) {
        saved.emplace_back(c, c->Enabled());
        c->SetEnabled(false);
      }
      progress_ = std::make_unique<ConversionProgress>();
      ShowBusy(true);
      try {
        AwaitSetUp();
        Convert(source, destination, false, hWnd());
      } catch (...) {
        ShowBusy(false);
        for (auto& [c, enabled] : saved) c->SetEnabled(enabled);
        throw;
      }
      ShowBusy(false);
      for (auto& [c, enabled] : saved) c->SetEnabled(enabled);
      break;
    }
    default: break;
  }
}

void frmMain::Form_QueryUnload(bool&, int) { RequestEnd(0); }

void frmMain::ShowBusy(bool busy) {
  if (busy && !lblProgress.hWnd()) {
    lblProgress.Create(*this, kProgressBar, "");
    lblProgress.SetBackColor(kProgressTrough);
    lblProgressDone.Create(*this, {kProgressBar.left, kProgressBar.top, 0, kProgressBar.height}, "");
    lblProgressDone.SetBackColor(kProgressDone);
  }
  if (busy) lblProgressDone.Move({kProgressBar.left, kProgressBar.top, 0, kProgressBar.height});
  lblProgress.SetVisible(busy);
  lblProgressDone.SetVisible(busy);
  SetMousePointer(busy ? forms::vbHourglass : forms::vbDefault);
  tmrProgress.SetEnabled(busy);
  if (!busy) progress_.reset();
}

void frmMain::tmrProgress_Timer() {
  if (!progress_) return;
  const std::optional<double> done = progress_->Done();
  if (done) {
    // Full only at the end: the last frame handed over, the file is still to be finished.
    const int width = std::min(static_cast<int>(*done * kProgressBar.width + 0.5), kProgressBar.width - 1);
    lblProgressDone.Move({kProgressBar.left, kProgressBar.top, width, kProgressBar.height});
  } else if (progress_->Ended()) {
    ShowBusy(false);  // the conversion is over; what follows (copying, the question) is quick
  }
}
