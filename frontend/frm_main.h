// frmMain, the front-end's only window: a three-step wizard. Step one names the ZMV movie
// (txtSource, "Browse..." opens a file-open dialog), step two the AVI file (txtDestination,
// "Browse..." opens a file-save dialog), step three converts ("Convert!"). Steps two and three
// are enabled by the validity of the entry before them, each at every change of that text.
//
// The controls are laid out in frm_main.cpp in the order they are drawn; the wizard's
// procedures live there too. Form_Load (form_load.cpp) is the start-up: the converter check,
// the first-run set-up, the shell association and the command-line starts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "conversion_progress.h"
#include "forms/forms.h"

class frmMain : public forms::Form {
 public:
  // Creates the window (hidden) with all its controls, in the state the layout gives them.
  frmMain();

  // The window's caption, also the banner's title.
  static constexpr const char* kCaption = "OKR Camcorder: ZMV to AVI Converter";

  // --- controls, in drawing order ---
  forms::PictureBox picBack{"picBack"};  // the banner; holds imgPic, imgIcon, lblInformation(0), (1)
  forms::Image imgPic{"imgPic"};
  forms::Image imgIcon{"imgIcon"};
  forms::ControlArray<forms::Line> linLine{"linLine"};                 // 0 to 7: four etched separators
  forms::ControlArray<forms::Label> lblInformation{"lblInformation"};  // 0 to 15 and 18
  forms::TextBox txtSource{"txtSource"};
  forms::TextBox txtDestination{"txtDestination"};
  forms::ControlArray<forms::CommandButton> cmdBrowse{"cmdBrowse"};  // 0, 1: "Browse...", 2: "Convert!"
  forms::ControlArray<forms::CommonDialog> cdgBrowse{"cdgBrowse"};   // 0: open, 1: save
  // While the converter runs: a thin bar in step three's band, between its instruction and
  // the support line (made at the first conversion, so the window's layout is the same
  // until then), filled as the converter gets on; the timer that follows it.
  forms::Label lblProgress{"lblProgress"};          // the trough
  forms::Label lblProgressDone{"lblProgressDone"};  // the part done, over the trough
  forms::Timer tmrProgress{"tmrProgress"};

  // --- the wizard ---
  // Colours and enables step two (digit pair 7/6, labels 11 and 14, txtDestination,
  // cmdBrowse(1)) or dims and disables it.
  void EnableSteptwo(bool Enabled);
  // The same for step three (digit pair 9/8, labels 12, 15 and 18, cmdBrowse(2)).
  void EnableStepThree(bool Enabled);
  // Step one's entry decides step two; step two's entry decides step three.
  void txtSource_Change();
  void txtDestination_Change();
  // 0: browse for the movie, 1: browse for the AVI file, 2: convert.
  void cmdBrowse_Click(int Index);
  // Moves the progress bar on; once the converter has ended, the bar and the wait cursor go.
  void tmrProgress_Timer();

 protected:
  // The start-up sequence (form_load.cpp).
  void Form_Load() override;
  // Closing the window ends the program, also while a conversion runs: the converter is
  // stopped and nothing more is shown (program_end.h).
  void Form_QueryUnload(bool& Cancel, int UnloadMode) override;

 private:
  void Layout();
  // The wait cursor and the empty bar (busy), or neither.
  void ShowBusy(bool busy);
  std::unique_ptr<ConversionProgress> progress_;
  // Waits until the set-up programs this start ran (the installer, the filter's registration)
  // have ended, at most a minute, dispatching the window's messages meanwhile.
  void AwaitSetUp();
  std::vector<DWORD> setUpPrograms_;
};
