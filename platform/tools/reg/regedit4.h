// The REGEDIT4 text format of `reg export` and `reg import`:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Example]
//   @="default value"
//   "Name"="text with \\ and \" escaped"
//   "Count"=dword:0000002a
//   "Blob"=hex:01,02,ff
//   "Path"=hex(2):25,00
//
// A REG_SZ whose data is one NUL-terminated line is written as a quoted string (the NUL is
// implied); every other REG_SZ, and every type but REG_DWORD and REG_BINARY, is written as
// hex(n) with n the type in hex, so that the exact bytes come back. Long hex lists continue on
// the next line after a backslash. Import also takes "[-KEY]" (delete the key and its tree)
// and "name"=- (delete the value), and ';' comment lines. Lines end with CR LF when written;
// either ending is read. Pure text functions: nothing here touches the registry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wintypes.h"

namespace reg_tool {

struct RegFileValue {
  std::string name;  // empty: the default value ("@")
  bool remove = false;
  DWORD type = 0;
  std::string data;
};

struct RegFileKey {
  std::string path;  // as written between the brackets, root name first
  bool remove = false;
  int line = 0;  // where the section began
  std::vector<RegFileValue> values;
};

std::string WriteRegedit4(const std::vector<RegFileKey>& keys);

struct ParseError {
  int line = 0;
  std::string message;
};

// Reads a whole file; false with `error` naming the line when it is not valid.
bool ParseRegedit4(std::string_view text, std::vector<RegFileKey>& keys, ParseError& error);

}  // namespace reg_tool
