// What the tests of the INF engine, rundll32 and vokinst look at: the message boxes a
// program showed (read back from the MOVRIN_UI_RECORD file), and a snapshot of the machine
// state an installation can touch (the registry's three roots and drive C of the prefix).
#pragma once

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "record_reader.h"
#include "testsupport.h"
#include "windows.h"

namespace inf_testing {

struct RecordedBox {
  std::string title;
  std::string text;
  long style = -1;
};

// The message boxes in the record file, in the order shown.
inline std::vector<RecordedBox> ReadMessageBoxes(const std::string& recordPath) {
  std::vector<RecordedBox> boxes;
  for (const auto& r : record_reader::RecordsOf(record_reader::ReadRecords(recordPath), "message"))
    boxes.push_back({r["title"].Str(), r["text"].Str(), r.Has("style") ? static_cast<long>(r["style"].Int()) : -1});
  return boxes;
}

// Every key and value below `path` of `root`, one map entry each.
inline void DumpKey(HKEY root, const std::string& path, std::map<std::string, std::string>& out,
                    const std::string& label) {
  HKEY key;
  if (RegOpenKeyExA(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  out[label + "\\" + path] = "<key>";
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD cchName = sizeof name, type = 0;
    BYTE data[4096];
    DWORD cbData = sizeof data;
    if (RegEnumValueA(key, i, name, &cchName, nullptr, &type, data, &cbData) != ERROR_SUCCESS) break;
    out[label + "\\" + path + "|" + name] =
        std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), cbData);
  }
  std::vector<std::string> subkeys;
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD cchName = sizeof name;
    if (RegEnumKeyExA(key, i, name, &cchName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(path.empty() ? name : path + "\\" + name);
  }
  RegCloseKey(key);
  for (const std::string& s : subkeys) DumpKey(root, s, out, label);
}

// The registry and the files of drive C of the prefix at `prefixPath`, which this process
// uses. Symbolic links are listed by their targets, files by their contents.
inline std::map<std::string, std::string> Snapshot(const std::string& prefixPath) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  DumpKey(HKEY_CLASSES_ROOT, "", out, "HKCR");
  DumpKey(HKEY_CURRENT_USER, "", out, "HKCU");
  DumpKey(HKEY_LOCAL_MACHINE, "", out, "HKLM");
  for (auto& e : fs::recursive_directory_iterator(prefixPath + "/drive_c")) {
    std::string rel = fs::relative(e.path(), prefixPath).string();
    if (e.is_symlink())
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[rel] = testing_support::ReadFile(e.path().string());
    else
      out[rel] = "<dir>";
  }
  return out;
}

}  // namespace inf_testing
