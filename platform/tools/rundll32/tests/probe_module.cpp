// A library for the rundll32 tests: its entry point writes down how it was called, to the
// file named by RUNDLL32_PROBE_OUT, one line per call.
#include <cstdio>
#include <cstdlib>

#include "windows.h"

namespace {
HINSTANCE g_instance = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
  return TRUE;
}

extern "C" void CALLBACK ProbeEntry(HWND hwnd, HINSTANCE instance, LPSTR cmdLine, int show) {
  const char* out = std::getenv("RUNDLL32_PROBE_OUT");
  if (!out) return;
  FILE* f = std::fopen(out, "a");
  if (!f) return;
  std::fprintf(f, "hwnd=%s own-instance=%s show=%d text=[%s]\n", hwnd ? "set" : "null",
               instance && instance == g_instance ? "yes" : "no", show, cmdLine ? cmdLine : "(null)");
  std::fclose(f);
}
