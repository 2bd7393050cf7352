// regsvr32: registers and unregisters component servers, as the Windows tool of that name:
//   regsvr32 [/s] [/u] [/i[:cmdline]] [/n] <module>...
// Loads each module with LoadLibraryA (DOS and host paths), calls DllRegisterServer, or
// DllUnregisterServer with /u; /i also calls DllInstall(install, cmdline) and /n leaves out
// the (un)registration entry. The exit status is the Windows tool's: 0 success, 1 bad
// arguments, 2 COM could not start, 3 the module could not be loaded, 4 the entry point is
// missing, 5 the entry point failed. Messages go to standard error and into a message box;
// /s silences both.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "windows.h"
#include "ui/ui.h"

namespace {

enum Status { kOk = 0, kBadArguments = 1, kComFailed = 2, kLoadFailed = 3, kNoEntryPoint = 4, kEntryFailed = 5 };

constexpr char kTitle[] = "RegSvr32";
constexpr char kUsage[] =
    "Usage: regsvr32 [/u] [/s] [/n] [/i[:cmdline]] dllname\n"
    "/u - Unregister server\n"
    "/s - Silent; display no message boxes\n"
    "/i - Call DllInstall passing it an optional [cmdline]; when it is used with /u, it calls dll uninstall\n"
    "/n - do not call DllRegisterServer; this option must be used with /i";

struct Options {
  bool silent = false;
  bool unregister = false;
  bool install = false;
  bool noRegister = false;
  std::string installText;
  std::vector<std::string> modules;
};

void Report(const Options& o, const std::string& text, bool error) {
  if (o.silent) return;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  MessageBoxA(nullptr, text.c_str(), kTitle, MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(hr));
  return buf;
}

std::string LoadFailureReason(DWORD error) {
  switch (error) {
    case ERROR_MOD_NOT_FOUND: return "The specified module could not be found.";
    case ERROR_BAD_EXE_FORMAT: return "The module is not a valid library for this platform.";
    case ERROR_PROC_NOT_FOUND: return "The specified procedure could not be found.";
    case ERROR_DLL_INIT_FAILED: return "A dynamic link library (DLL) initialization routine failed.";
    default: return "Error " + std::to_string(error) + ".";
  }
}

// A host path starts with a slash too: an argument that is no known flag but holds a further
// slash or a dot ("/home/me/a.ax", "/a.dll") names a module.
bool LooksLikeHostPath(const std::string& a) { return a[0] == '/' && a.find_first_of("/.", 1) != std::string::npos; }

// Reads the flags (with / or -, any case) and the module names; false on a bad flag.
bool ParseArguments(int argc, char** argv, Options& o, std::string& problem) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) {
      o.modules.push_back(a);
      continue;
    }
    char flag = static_cast<char>(std::tolower(static_cast<unsigned char>(a[1])));
    if (flag == 's' && a.size() == 2) {
      o.silent = true;
    } else if (flag == 'u' && a.size() == 2) {
      o.unregister = true;
    } else if (flag == 'n' && a.size() == 2) {
      o.noRegister = true;
    } else if (flag == 'c' && a.size() == 2) {
      // console output: what this tool does anyway
    } else if (flag == 'i' && (a.size() == 2 || a[2] == ':')) {
      o.install = true;
      o.installText = a.size() > 3 ? a.substr(3) : "";
    } else if (LooksLikeHostPath(a)) {
      o.modules.push_back(a);
    } else {
      problem = "Unrecognized flag: " + a;
      return false;
    }
  }
  if (o.modules.empty()) {
    problem = "No DLL name specified.";
    return false;
  }
  if (o.noRegister && !o.install) {
    problem = "The /n flag must be used with /i.";
    return false;
  }
  return true;
}

using RegisterFn = HRESULT (*)();
using InstallFn = HRESULT (*)(BOOL, LPCWSTR);

// Calls `name` in `module`: kNoEntryPoint when it is missing, kEntryFailed when it fails.
Status CallRegistration(const Options& o, HMODULE module, const std::string& file, const char* name) {
  auto fn = reinterpret_cast<RegisterFn>(GetProcAddress(module, name));
  if (!fn) {
    Report(o,
           "The module \"" + file + "\" was loaded but the entry-point " + name +
               " was not found.\n\nMake sure that \"" + file + "\" is a valid DLL or OCX file and then try again.",
           true);
    return kNoEntryPoint;
  }
  HRESULT hr = fn();
  if (FAILED(hr)) {
    Report(o,
           "The module \"" + file + "\" was loaded but the call to " + name + " failed with error code " + Hex(hr) +
               ".\n\nFor more information about this problem, search online using the error code as the search term.",
           true);
    return kEntryFailed;
  }
  return kOk;
}

Status CallInstall(const Options& o, HMODULE module, const std::string& file) {
  auto fn = reinterpret_cast<InstallFn>(GetProcAddress(module, "DllInstall"));
  if (!fn) {
    Report(o,
           "The module \"" + file + "\" was loaded but the entry-point DllInstall was not found.\n\nMake sure that \"" +
               file + "\" is a valid DLL or OCX file and then try again.",
           true);
    return kNoEntryPoint;
  }
  std::wstring text = plat::Widen(o.installText);
  HRESULT hr = fn(o.unregister ? FALSE : TRUE, text.c_str());
  if (FAILED(hr)) {
    Report(o,
           "The module \"" + file + "\" was loaded but the call to DllInstall failed with error code " + Hex(hr) +
               ".\n\nFor more information about this problem, search online using the error code as the search term.",
           true);
    return kEntryFailed;
  }
  return kOk;
}

Status Process(const Options& o, const std::string& file) {
  HMODULE module = LoadLibraryA(file.c_str());
  if (!module) {
    DWORD error = GetLastError();
    std::string detail = plat::ModuleLoadError();
    Report(o,
           "The module \"" + file +
               "\" failed to load.\n\nMake sure the binary is stored at the specified path or debug it to check for "
               "problems with the binary or dependent .DLL files.\n\n" +
               LoadFailureReason(error) + (detail.empty() ? "" : "\n(" + detail + ")"),
           true);
    return kLoadFailed;
  }
  const char* entry = o.unregister ? "DllUnregisterServer" : "DllRegisterServer";
  Status status = kOk;
  // Installing registers first; uninstalling undoes the installation first.
  if (o.install && o.unregister) status = CallInstall(o, module, file);
  if (status == kOk && !o.noRegister) status = CallRegistration(o, module, file, entry);
  if (status == kOk && o.install && !o.unregister) status = CallInstall(o, module, file);
  FreeLibrary(module);
  if (status != kOk) return status;

  std::string what = o.noRegister ? "DllInstall" : o.install ? std::string(entry) + " and DllInstall" : entry;
  Report(o, what + " in " + file + " succeeded.", false);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string problem;
  if (!ParseArguments(argc, argv, o, problem)) {
    Report(o, problem + "\n\n" + kUsage, true);
    return kBadArguments;
  }
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    Report(o, "OleInitialize failed with error code " + Hex(hr) + ".", true);
    return kComFailed;
  }
  Status status = kOk;
  for (const std::string& file : o.modules) {
    status = Process(o, file);
    if (status != kOk) break;
  }
  CoUninitialize();
  return status;
}
