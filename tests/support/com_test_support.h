// Small helpers shared by the COM tests: where the test modules are, and registering a class
// path by hand.
#pragma once

#include <filesystem>
#include <string>

#include "windows.h"

namespace com_test {

// The folder of the running test program, where comtest.dll, combare.dll and com_client are.
inline std::string TestsDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

// Writes HKCR\<classKey>\InprocServer32 with `path` as its default value.
inline LONG RegisterPath(const std::string& classKey, const std::string& path) {
  HKEY key = nullptr;
  LONG err = RegCreateKeyA(HKEY_CLASSES_ROOT, (classKey + "\\InprocServer32").c_str(), &key);
  if (err != ERROR_SUCCESS) return err;
  err = RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>(path.size() + 1));
  RegCloseKey(key);
  return err;
}

}  // namespace com_test
