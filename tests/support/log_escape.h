// The escapes of the test probes' logs, one record a line: a newline in a text is written as
// \n and a backslash as \\, so a text of any bytes stays on its line. The probe programs
// (platform/shell/tests/shell_probe.cpp, frontend/tests/frontend_helper.cpp) escape what they
// log; the tests that read their logs unescape it.
#pragma once

#include <string>

namespace testing_support {

inline std::string EscapeLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

inline std::string UnescapeLine(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[i + 1] == 'n' ? '\n' : s[i + 1];
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace testing_support
