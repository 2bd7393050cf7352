// What the tests of the INF engine, rundll32 and vokinst look at: the message boxes a
// program showed (read back from the MOVRIN_UI_RECORD file), and a snapshot of the machine
// state an installation can touch (the registry's three roots and drive C of the prefix).
#pragma once

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"
#include "windows.h"

namespace inf_testing {

struct RecordedBox {
  std::string title;
  std::string text;
  long style = -1;
};

// The JSON string value of `key` in one record line ("" when absent).
inline std::string JsonField(const std::string& line, const std::string& key) {
  std::string marker = "\"" + key + "\":\"";
  size_t i = line.find(marker);
  if (i == std::string::npos) return "";
  std::string out;
  for (i += marker.size(); i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      out += line[i];
      continue;
    }
    char e = line[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        unsigned cp = static_cast<unsigned>(std::stoul(line.substr(i + 1, 4), nullptr, 16));
        i += 4;
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        break;
      }
      default: out += e;  // \" \\ \/
    }
  }
  return out;
}

// The message boxes in the record file, in the order shown.
inline std::vector<RecordedBox> ReadMessageBoxes(const std::string& recordPath) {
  std::vector<RecordedBox> boxes;
  std::istringstream in(testing_support::ReadFile(recordPath));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"kind\":\"message\"") == std::string::npos) continue;
    RecordedBox box{JsonField(line, "title"), JsonField(line, "text")};
    size_t s = line.find("\"style\":");
    if (s != std::string::npos) box.style = std::stol(line.substr(s + 8));
    boxes.push_back(box);
  }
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
    if (e.is_symlink()) out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) out[rel] = testing_support::ReadFile(e.path().string());
    else out[rel] = "<dir>";
  }
  return out;
}

}  // namespace inf_testing
