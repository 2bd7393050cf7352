// What a resource script defines, as the script parser hands it to the blob writer. Field
// meanings follow kernel/resource_format.h; styles are already complete (statement defaults
// added, NOT terms removed).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rc {

struct DialogItem {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  int32_t id = 0;
  std::string className;  // "EDIT", "STATIC", "BUTTON", ... or a custom class as written
  std::string text;
};

struct Dialog {
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint16_t pointSize = 0;  // 0: no FONT statement
  std::string fontName;
  std::string caption;
  std::string className;
  std::vector<DialogItem> items;
};

struct VersionStringBlock {
  std::string name;  // "040904E4"
  std::vector<std::pair<std::string, std::string>> values;
};

struct VersionInfo {
  uint16_t fileVersion[4] = {0, 0, 0, 0};
  uint16_t productVersion[4] = {0, 0, 0, 0};
  uint32_t fileFlagsMask = 0;
  uint32_t fileFlags = 0;
  uint32_t fileOS = 0;
  uint32_t fileType = 0;
  uint32_t fileSubtype = 0;
  std::vector<VersionStringBlock> blocks;
  std::vector<std::pair<uint16_t, uint16_t>> translations;  // (language, code page)
};

struct Script {
  std::map<uint16_t, std::string> strings;
  std::map<uint16_t, Dialog> dialogs;
  std::map<uint16_t, VersionInfo> versions;
  std::map<uint16_t, std::string> icons;      // the bytes of each .ico file
  std::map<uint16_t, std::string> manifests;  // the bytes of each application manifest
};

}  // namespace rc
