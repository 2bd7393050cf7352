// A module the kernel's tests load: it logs its DllMain calls to the file named by
// KERNEL_TESTMOD_LOG, refuses to attach when KERNEL_TESTMOD_REFUSE is set, registers like
// the media module does when a prefix is created, and carries
// strings and a version entry in its resource section (a second blob is in
// test_module_more.cpp).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "blob_builder.h"
#include "windows.h"

namespace {

HINSTANCE g_instance = nullptr;

constexpr blob::Bytes Version() {
  blob::Bytes v;
  for (unsigned x : {1, 2, 3, 4}) v.U16(x);
  for (unsigned x : {5, 6, 7, 8}) v.U16(x);
  v.U32(0x3F), v.U32(0), v.U32(0x40004), v.U32(2), v.U32(0);
  v.U16(1);
  v.Str("040904E4");
  v.U16(2);
  v.Str("FileVersion"), v.Str("1.2.3.4");
  v.Str("ProductName"), v.Str("Tessary Vok");
  v.U16(1);
  v.U16(0x0409), v.U16(0x04E4);
  return v;
}

constexpr blob::Resource kItems[] = {
    {6, 1, blob::Text("Hello")},
    {6, 2, blob::Text("")},
    {16, 1, Version()},
    {5, 100, blob::Text("dialog bytes")},
};
constexpr blob::Bytes kBlob = blob::Blob(kItems);

__attribute__((section(".movrin_rsrc"), used, aligned(8))) const std::array<unsigned char, kBlob.n> kResources =
    blob::Array<kBlob.n>(kBlob);

void Log(const char* what) {
  const char* file = std::getenv("KERNEL_TESTMOD_LOG");
  if (!file) return;
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

}  // namespace

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    Log("attach");
    return std::getenv("KERNEL_TESTMOD_REFUSE") ? FALSE : TRUE;
  }
  if (reason == DLL_PROCESS_DETACH) Log("detach");
  return TRUE;
}

extern "C" int ModuleAnswer() { return 42; }

// Stands in for the media module's registration when a prefix is created: it reaches the
// prefix again from inside its creation (as the registry does) and notes that it ran.
extern "C" HRESULT DllRegisterServer() {
  std::string prefix = plat::PrefixDir();
  if (!plat::CreatingPrefix()) return E_UNEXPECTED;
  char system[MAX_PATH];
  if (!GetSystemDirectoryA(system, sizeof system)) return E_FAIL;
  FILE* f = std::fopen((prefix + "/registrations").c_str(), "a");
  if (!f) return E_FAIL;
  std::fprintf(f, "registered\n");
  std::fclose(f);
  return std::getenv("KERNEL_TESTMOD_FAIL_REGISTER") ? E_FAIL : S_OK;
}

// Reaches into the platform library, so the module depends on it.
extern "C" DWORD ModuleLastError() { return GetLastError(); }

extern "C" HINSTANCE ModuleInstance() { return g_instance; }
