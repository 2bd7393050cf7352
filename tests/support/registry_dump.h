// A test helper: the whole tree below a key as text, through the public registry calls, so
// that two registries (or one before and after) compare with one EXPECT_EQ. Every key is a
// "[path]" line, every value a line "name=type:hex bytes". An absent key gives "".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "windows.h"

namespace registry_dump {

inline void DumpKey(HKEY key, const std::string& path, std::string& out) {
  out += "[" + path + "]\n";
  std::vector<char> name(16384);
  for (DWORD i = 0;; ++i) {
    DWORD n = static_cast<DWORD>(name.size()), type = 0, size = 0;
    if (RegEnumValueA(key, i, name.data(), &n, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size + 1);
    n = static_cast<DWORD>(name.size());
    if (RegEnumValueA(key, i, name.data(), &n, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    out += "  " + std::string(name.data(), n) + "=" + std::to_string(type) + ":";
    for (DWORD b = 0; b < size; ++b) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", data[b]);
      out += hex;
    }
    out += "\n";
  }
  for (DWORD i = 0;; ++i) {
    DWORD n = static_cast<DWORD>(name.size());
    if (RegEnumKeyExA(key, i, name.data(), &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::string child(name.data(), n);
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    DumpKey(sub, path.empty() ? child : path + "\\" + child, out);
    RegCloseKey(sub);
  }
}

inline std::string Dump(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  std::string out;
  DumpKey(key, path, out);
  RegCloseKey(key);
  return out;
}

}  // namespace registry_dump
