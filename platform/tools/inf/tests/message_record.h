// Reads back the message boxes the user interface recorded (MOVRIN_UI_RECORD): what the
// tests of the INF engine, rundll32 and vokinst check a program showed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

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

}  // namespace inf_testing
