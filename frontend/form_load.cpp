// Form_Load: the front-end's start-up, run once before the window is shown. It refuses to run
// without the converter, dims steps two and three, does the first-run set-up (the codec
// installer and the filter's registration, started minimized and not awaited), writes the
// shell association of ZMV files on every start, and handles the two command-line forms
// (convert beside the movie; "-play": convert into the application directory and play),
// after which the program ends without showing the window.
//
// Each step runs under the front-end's error rule (app.h): a failure abandons that
// step only; a failure while a condition is worked out counts as the condition holding.
//
// Beyond that sequence: a machine whose settings cannot be set up says so and ends; a
// registry another program keeps locked is named in a message; the staging folders of
// earlier runs are cleared; every start registers the source filter again when its
// registration names another module than this folder's (the folder moved); a conversion
// waits (bounded) for the set-up programs this start ran; a host path given as the argument
// is turned into DOS form before the rules below read it; a console event (Ctrl-C, SIGHUP,
// SIGTERM) closes the window, as the user may, at any step.
#include <string>
#include <vector>

#include "app.h"
#include "conversion.h"
#include "file_identity.h"
#include "frm_main.h"
#include "kernel/kernel.h"
#include "mod_general.h"
#include "path_utils.h"
#include "process_utils.h"
#include "program_end.h"
#include "shlobj.h"
#include "typed_path.h"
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

constexpr char kFilterServerKey[] = "CLSID\\{71427D99-B269-4640-9F78-FCADBD6E5726}\\InprocServer32";
constexpr DWORD kSetUpWaitMs = 60000;

// Text without its last four characters; fails (as Left with a negative length does) when it
// has fewer.
std::string DropLastFour(const std::string& text) {
  return forms::Left(text, static_cast<long long>(forms::Len(text)) - 4);
}

// The module file the source filter's registration names; empty when it is not registered.
std::string RegisteredFilterModule() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kFilterServerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  char path[MAX_PATH] = {};
  DWORD size = sizeof path - 1;
  DWORD type = 0;
  LONG e = RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
  RegCloseKey(key);
  return e == ERROR_SUCCESS && type == REG_SZ ? std::string(path) : std::string();
}

// A host path typed in a terminal, absolute ("/home/me/a.zmv") or relative ("a.zmv"), as the
// DOS path of the same file; any other text (a drive path, a quoted text) as it is. An absolute
// one with a backslash in a name has no DOS form and comes back as WithoutDosForm makes it.
std::string InDosForm(const std::string& text) {
  const bool hostPath =
      !text.empty() &&
      (text[0] == '/' || (text[0] != '\\' && text[0] != '"' && text[0] != ' ' && text.find(':') == std::string::npos));
  if (!hostPath) return text;
  // A backslash in a host name would be read as a separator: the movie is refused as one that
  // is not there, never taken as another file.
  if (HasNoDosForm(text)) return WithoutDosForm(text);
  std::vector<char> full(MAX_PATH);
  for (;;) {
    DWORD n = GetFullPathNameA(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return text;
    if (n < full.size()) return std::string(full.data(), n);
    full.resize(n);
  }
}

// The argument text with a host path in DOS form, after "-play" as well.
std::string ArgumentInDosForm(const std::string& A) {
  if (forms::Left(A, 5) == "-play") return "-play" + InDosForm(A.substr(5));
  return InDosForm(A);
}

}  // namespace

void frmMain::AwaitSetUp() {
  // Programs started minimized, whose windows the user may be answering: the wait keeps this
  // window alive and ends after a minute whatever they do.
  const DWORD start = GetTickCount();
  for (DWORD id : setUpPrograms_) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id);
    if (!process) continue;
    DWORD status = STILL_ACTIVE;
    while (GetExitCodeProcess(process, &status) && status == STILL_ACTIVE && GetTickCount() - start < kSetUpWaitMs &&
           !EndRequested())
      DoEvents();
    CloseHandle(process);
  }
  setUpPrograms_.clear();
}

void frmMain::Form_Load() {
  // Ctrl-C, SIGHUP and SIGTERM close the window, which ends the program by the one path that
  // stops a conversion under way.
  EndOnConsoleEvents(hWnd());

  // Without a prefix there are no drives, and every file would seem missing.
  const std::string problem = plat::PrefixProblem();
  if (!problem.empty()) {
    forms::MsgBox("Movrin cannot set up its settings and drives on this computer:\r\n\r\n" + problem,
                  MB_OK | MB_ICONERROR, "Setup failed");
    Unload();
    return;
  }

  const std::string app = AppPath();

  // Without the converter nothing else runs, and an argument is ignored.
  if (!FileExist(app + "\\movrin.exe")) {
    forms::MsgBox(kConverterMissing, MB_OK | MB_ICONERROR, "File not found");
    Unload();
    return;
  }

  // What earlier runs left: a failed conversion's staged files, a play file.
  Step([&] { RemoveEarlierStagings(); });

  // The wizard's starting state: steps two and three dimmed.
  Step([&] { EnableSteptwo(false); });
  Step([&] { EnableStepThree(false); });

  // First start for this user: the flag is absent, reads as 0, or cannot be read as a
  // number at all.
  const bool firstRun =
      Condition([&] { return forms::CDbl(forms::GetSetting(kSettingsApp, kSettingsSection, kFirstRunKey, "0")) == 0; });
  if (firstRun) {
    // The first-run set-up: the message, the codec installer, the filter's registration and the
    // flag. Both programs run on their own, at the same time; nothing waits for them.
    Step([&] { forms::MsgBox(kFirstRun, MB_OK | MB_ICONINFORMATION, "First Run"); });
    // Program paths are quoted: a folder with a blank ("My Apps") is never tried prefix by
    // prefix, which could start a program named like its first part.
    Step([&] { setUpPrograms_.push_back(forms::Shell("\"" + app + "\\vokinst.exe\"", SW_SHOWMINIMIZED)); });
    Step([&] { setUpPrograms_.push_back(forms::Shell("regsvr32 /s \"" + app + "\\tsvoksrc.ax\"", SW_SHOWMINIMIZED)); });
    Step([&] { forms::SaveSetting(kSettingsApp, kSettingsSection, kFirstRunKey, "1"); });
  }

  // The window's icon in the banner.
  Step([&] { imgIcon.SetPicture(Icon()); });

  // The shell association, rewritten on every start with the current folder.
  const std::string program = "\"" + app + "\\Movrin GUI.exe\"";
  Step([&] {
    WriteRegistryValue(HKEY_CLASSES_ROOT, ".zmv\\Shell\\Convert to AVI\\command", "", REG_SZ, program + " %1");
    WriteRegistryValue(HKEY_CLASSES_ROOT, ".zmv\\Shell\\.default", "", REG_SZ, std::string("Play Movie"));
    WriteRegistryValue(HKEY_CLASSES_ROOT, ".zmv\\Shell\\.default\\command", "", REG_SZ, program + " -play%1");
  });
  // The desktop shows the association as it now stands.
  Step([&] { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); });

  // Another program held the registry past the short wait: the first-run flag or the
  // association was not saved, and the user is told which registry, not left to wonder.
  Step([&] {
    const std::string locked = RegistryLockedText();
    if (!locked.empty()) forms::MsgBox(locked, MB_OK | MB_ICONEXCLAMATION, "Registry locked");
  });

  // The filter's registration follows the folder, as the association does: after the folder
  // moved, it names a module that is gone or another installation's.
  if (!firstRun) {
    Step([&] {
      const std::string own = app + "\\tsvoksrc.ax";
      if (!SameFile(RegisteredFilterModule(), own))
        setUpPrograms_.push_back(forms::Shell("regsvr32 /s \"" + own + "\"", SW_HIDE));
    });
  }

  // No argument: the wizard is shown.
  const std::string A = ArgumentInDosForm(forms::Command());
  const std::string T = Trim(A);
  if (T.empty()) return;

  // The conversion needs the filter registered.
  AwaitSetUp();

  if (forms::Left(T, 5) != "-play") {
    // Convert the movie to an AVI file beside it; the last four characters are dropped
    // whatever they are once ".zmv" appears anywhere.
    Step([&] {
      const std::string Destination = forms::InStr(1, A, ".zmv", true) == 0 ? A + ".avi" : DropLastFour(A) + ".avi";
      Convert(A, Destination, true);
    });
  } else {
    // Play mode: convert into the application directory and play. Without a backslash
    // in A, GetPath fails and nothing of this step happens.
    Step([&] {
      const std::string Source = forms::Mid(A, 6);
      const std::string name = GetPath(A);
      const std::string Destination = app + "\\" + DropLastFour(name) + ".avi";
      ConvertPlay(Source, Destination, true);
    });
  }

  // A command-line start ends here; the window is never shown.
  Unload();
}
