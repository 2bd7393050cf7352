// The per-user settings store of an application (GetSetting and SaveSetting of registry.h):
// HKCU\Software\VB and VBA Program Settings\<app>\<section>, one REG_SZ value per key.
// The front-end keeps its first-start flag here.

#include <vector>

#include "registry/registry.h"

namespace {

constexpr const char* kSettingsRoot = "Software\\VB and VBA Program Settings\\";

// An empty name would leave a level out of the path and address another key.
bool ValidNames(const std::string& app, const std::string& section, const std::string& key) {
  return !app.empty() && !section.empty() && !key.empty();
}

std::string SectionPath(const std::string& app, const std::string& section) {
  return kSettingsRoot + app + "\\" + section;
}

}  // namespace

LONG GetSetting(const std::string& app, const std::string& section, const std::string& key,
                const std::string& defaultValue, std::string& value) {
  try {
    if (!ValidNames(app, section, key)) return ERROR_INVALID_PARAMETER;
    HKEY hkey = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, SectionPath(app, section).c_str(), 0, KEY_QUERY_VALUE, &hkey);
    if (rc == ERROR_FILE_NOT_FOUND) {
      value = defaultValue;
      return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) return rc;
    // Ask for the size, then for the data; again if the value grew in between.
    DWORD type = 0, size = 0;
    std::vector<BYTE> data;
    for (;;) {
      rc = RegQueryValueExA(hkey, key.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
      if (rc != ERROR_MORE_DATA && !(rc == ERROR_SUCCESS && size > data.size())) break;
      data.resize(size);
    }
    RegCloseKey(hkey);
    if (rc == ERROR_FILE_NOT_FOUND) {
      value = defaultValue;
      return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) return rc;
    std::string text(data.begin(), data.begin() + size);
    value = text.substr(0, text.find('\0'));  // the text ends at its NUL
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

LONG SaveSetting(const std::string& app, const std::string& section, const std::string& key, const std::string& value) {
  try {
    if (!ValidNames(app, section, key)) return ERROR_INVALID_PARAMETER;
    HKEY hkey = nullptr;
    LONG rc = RegCreateKeyA(HKEY_CURRENT_USER, SectionPath(app, section).c_str(), &hkey);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExA(hkey, key.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
    RegCloseKey(hkey);
    return rc;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}
