// Runs one of the front-end's procedures as a program of its own, so that a test can place
// it in an application directory of its choice (AppPath() is this program's folder):
//   frontend_probe apppath                              prints AppPath()
//   frontend_probe convert|play <source> <destination> <silent 0|1>
//   frontend_probe cleanup                              calls RemoveEarlierStagings()
//   frontend_probe register <module>                    calls the module's DllRegisterServer
//                                                        (in a process of its own, as regsvr32)
#include <cstdio>
#include <string>

#include "app.h"
#include "conversion.h"
#include "windows.h"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "apppath") {
    std::printf("%s\n", AppPath().c_str());
    return 0;
  }
  if (mode == "cleanup") {
    RemoveEarlierStagings();
    return 0;
  }
  if (mode == "register" && argc == 3) {
    HMODULE module = LoadLibraryA(argv[2]);
    auto entry = module ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
    HRESULT hr = entry ? entry() : E_FAIL;
    if (FAILED(hr)) std::fprintf(stderr, "cannot register %s: 0x%08X\n", argv[2], static_cast<unsigned>(hr));
    return FAILED(hr) ? 1 : 0;
  }
  if ((mode == "convert" || mode == "play") && argc == 5) {
    bool silent = std::string(argv[4]) == "1";
    if (mode == "convert")
      Convert(argv[2], argv[3], silent);
    else
      ConvertPlay(argv[2], argv[3], silent);
    return 0;
  }
  std::fprintf(stderr, "usage: frontend_probe apppath | convert|play <source> <destination> <silent>\n");
  return 2;
}
