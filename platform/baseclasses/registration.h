// Registration of a module's classes, from its class table (g_Templates). The module's
// DllRegisterServer calls AMovieDllRegisterServer2(TRUE), DllUnregisterServer (FALSE).
//
// Registering writes, for every row in table order, under HKEY_CLASSES_ROOT:
//   CLSID\{clsid}                  default value: the row's m_Name
//   CLSID\{clsid}\InprocServer32   default value: the module's path (GetModuleFileNameA, DOS form)
//                                  ThreadingModel: "Both"
// and, for every row with a setup record, the filter-registry entry through
// IFilterMapper2::RegisterFilter in CLSID_LegacyAmFilterCategory (the filter's name, merit,
// pins and media types). Writing replaces what was there, so registering twice equals once.
// The filter mapper is the module's own when a row of its table serves CLSID_FilterMapper2 (the
// media module registers itself that way), else CoCreateInstance's.
//
// Unregistering removes the filter-registry entries first, then each row's CLSID key with all
// its subkeys; what is already absent counts as removed, so unregistering a module that was
// never registered succeeds. When no filter mapper can be made there is no filter registry
// to remove entries from, and that step is skipped.
//
// The result: S_OK, or the first failure (a registry error as HRESULT_FROM_WIN32, the mapper's
// error, REGDB_E_CLASSNOTREG when registering a setup record without a filter mapper). Entries
// written before a failure stay. Call from one thread at a time (regsvr32, an installer).
#pragma once

#include "com_base.h"

HRESULT AMovieDllRegisterServer2(BOOL bRegister);
