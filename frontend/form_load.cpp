// Form_Load: the front-end's start-up, run once before the window is shown. It refuses to run
// without the converter, dims steps two and three, does the first-run set-up (the codec
// installer and the filter's registration, started minimized and not awaited), writes the
// shell association of ZMV files on every start, and handles the two command-line forms
// (convert beside the movie; "-play": convert into the application directory and play),
// after which the program ends without showing the window.
//
// Each numbered step runs under the front-end's error rule (app.h): a failure abandons that
// step only; a failure while a condition is worked out counts as the condition holding.
#include <string>

#include "app.h"
#include "conversion.h"
#include "frm_main.h"
#include "mod_general.h"
#include "path_utils.h"
#include "shlobj.h"
#include "windows.h"

namespace {

constexpr char kSettingsApp[] = "ZMV Converter";
constexpr char kSettingsSection[] = "Init";
constexpr char kFirstRunKey[] = "FirstRun";

constexpr char kConverterMissing[] =
    "Movrin.exe not found. Please make sure Movrin.exe is in the Movrin GUI directory and try again.";
constexpr char kFirstRun[] =
    "This is the first time the ZMV to AVI Converter GUI has been loaded.\r\n\r\n"
    "It will now install some required files. You may be prompted to install some drivers. If you are prompted, "
    "you must click Continue.";

// Text without its last four characters; fails (as Left with a negative length does) when it
// has fewer.
std::string DropLastFour(const std::string& text) {
  return forms::Left(text, static_cast<long long>(forms::Len(text)) - 4);
}

}  // namespace

void frmMain::Form_Load() {
  const std::string app = AppPath();

  // 1. Without the converter nothing else runs, and an argument is ignored.
  if (!FileExist(app + "\\movrin.exe")) {
    forms::MsgBox(kConverterMissing, MB_OK | MB_ICONERROR, "File not found");
    Unload();
    return;
  }

  // 2, 3. The starting state of the wizard.
  Step([&] { EnableSteptwo(false); });
  Step([&] { EnableStepThree(false); });

  // 4. First start for this user: the flag is absent, reads as 0, or cannot be read as a
  // number at all.
  const bool firstRun = Condition([&] {
    return forms::CDbl(forms::GetSetting(kSettingsApp, kSettingsSection, kFirstRunKey, "0")) == 0;
  });
  if (firstRun) {
    // 5 to 8. Both programs run on their own, at the same time; nothing waits for them.
    Step([&] { forms::MsgBox(kFirstRun, MB_OK | MB_ICONINFORMATION, "First Run"); });
    Step([&] { forms::Shell(app + "\\vokinst.exe", SW_SHOWMINIMIZED); });
    Step([&] { forms::Shell("regsvr32 /s \"" + app + "\\tsvoksrc.ax\"", SW_SHOWMINIMIZED); });
    Step([&] { forms::SaveSetting(kSettingsApp, kSettingsSection, kFirstRunKey, "1"); });
  }

  // 9. The window's icon in the banner.
  Step([&] { imgIcon.SetPicture(Icon()); });

  // 10. The shell association, rewritten on every start with the current folder.
  const std::string program = "\"" + app + "\\Movrin GUI.exe\"";
  Step([&] {
    WriteRegistryValue(HKEY_CLASSES_ROOT, ".zmv\\Shell\\Convert to AVI\\command", "", REG_SZ, program + " %1");
    WriteRegistryValue(HKEY_CLASSES_ROOT, ".zmv\\Shell\\.default", "", REG_SZ, std::string("Play Movie"));
    WriteRegistryValue(HKEY_CLASSES_ROOT, ".zmv\\Shell\\.default\\command", "", REG_SZ, program + " -play%1");
  });
  // The desktop shows the association as it now stands.
  Step([&] { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); });

  // 11. No argument: the wizard is shown.
  const std::string A = forms::Command();
  const std::string T = Trim(A);
  if (T.empty()) return;

  if (forms::Left(T, 5) != "-play") {
    // 12. Convert the movie to an AVI file beside it; the last four characters are dropped
    // whatever they are once ".zmv" appears anywhere.
    Step([&] {
      const std::string Destination =
          forms::InStr(1, A, ".zmv", true) == 0 ? A + ".avi" : DropLastFour(A) + ".avi";
      Convert(A, Destination, true);
    });
  } else {
    // 13. Play mode: convert into the application directory and play. Without a backslash
    // in A, GetPath fails and nothing of this step happens.
    Step([&] {
      const std::string Source = forms::Mid(A, 6);
      const std::string name = GetPath(A);
      const std::string Destination = app + "\\" + DropLastFour(name) + ".avi";
      ConvertPlay(Source, Destination, true);
    });
  }

  // 14. A command-line start ends here; the window is never shown.
  Unload();
}
