// What the media module (quartz.dll) serves: its one class table and the module's exports.
// Adding a class to the module is one row here (and its sources in CMakeLists.txt). The
// module registers itself with DllRegisterServer, which the kernel calls when it creates a
// prefix: every row gets its CLSID keys, every row with a setup record its filter-registry
// entry (through the filter mapper of this very table).
#include "avi_mux.h"
#include "file_writer.h"
#include "filter_mapper.h"
#include "streams.h"

CFactoryTemplate g_Templates[] = {
    // name, class, creation function, load/unload routine, filter setup record
    {L"Filter Mapper2", &CLSID_FilterMapper2, CFilterMapper2::CreateInstance, nullptr, nullptr},
    {L"Memory Allocator", &CLSID_MemoryAllocator, CMemAllocator::CreateInstance, nullptr, nullptr},
    {L"AVI Mux", &CLSID_AviDest, CAviMux::CreateInstance, nullptr, &CAviMux::kSetup},
    {L"File writer", &CLSID_FileWriter, CFileWriter::CreateInstance, nullptr, &CFileWriter::kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
  return DllEntryPoint(hInstance, dwReason, lpReserved);
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return DllGetClassObjectFromTemplates(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return DllCanUnloadNowFromTemplates(); }

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
