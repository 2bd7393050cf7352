// What the media module (quartz.dll) serves: its one class table and the module's exports.
// Adding a class to the module is one row here (and its sources in CMakeLists.txt). The
// module registers itself with DllRegisterServer, which the kernel calls when it creates a
// prefix: every row gets its CLSID keys, every row with a setup record its filter-registry
// entry (through the filter mapper of this very table).
#include "avi_mux.h"
#include "capture_graph_builder.h"
#include "content_check.h"
#include "file_source.h"
#include "file_writer.h"
#include "filter_mapper.h"
#include "graph_manager.h"
#include "streams.h"
#include "wave_parser.h"

CFactoryTemplate g_Templates[] = {
    // name, class, creation function, load/unload routine, filter setup record
    {L"Filter Mapper2", &CLSID_FilterMapper2, CFilterMapper2::CreateInstance, nullptr, nullptr},
    {L"Memory Allocator", &CLSID_MemoryAllocator, CMemAllocator::CreateInstance, nullptr, nullptr},
    {L"AVI Mux", &CLSID_AviDest, CAviMux::CreateInstance, nullptr, &CAviMux::kSetup},
    {L"File writer", &CLSID_FileWriter, CFileWriter::CreateInstance, nullptr, &CFileWriter::kSetup},
    {L"Filter Graph", &CLSID_FilterGraph, CFilterGraph::CreateInstance, nullptr, nullptr},
    {L"Capture Graph Builder 2", &CLSID_CaptureGraphBuilder2, CCaptureGraphBuilder2::CreateInstance, nullptr, nullptr},
    {L"File Source (Async.)", &CLSID_AsyncReader, CFileSource::CreateInstance, nullptr, nullptr},
    {L"Wave Parser", &CLSID_WAVEParser, CWaveParser::CreateInstance, nullptr, &sudWaveParser},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
  return DllEntryPoint(hInstance, dwReason, lpReserved);
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return DllGetClassObjectFromTemplates(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return DllCanUnloadNowFromTemplates(); }

// Besides the classes, the content checks that pick a source filter for a file.
STDAPI DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  return SUCCEEDED(hr) ? plat::media::RegisterContentChecks(TRUE) : hr;
}

STDAPI DllUnregisterServer() {
  HRESULT checks = plat::media::RegisterContentChecks(FALSE);
  HRESULT hr = AMovieDllRegisterServer2(FALSE);
  return FAILED(checks) ? checks : hr;
}
