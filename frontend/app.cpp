// The application directory from the program's own module name, and the support address
// compiled in.
#include "app.h"

#include <vector>

#include "windows.h"

#ifndef MOVRIN_SUPPORT_EMAIL
#error "MOVRIN_SUPPORT_EMAIL must be defined by the build"
#endif

std::string AppPath() {
  std::vector<char> buffer(MAX_PATH);
  DWORD n = 0;
  for (;;) {
    n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) break;
    buffer.resize(buffer.size() * 2);  // cut: ask again with room to spare
  }
  std::string path(buffer.data(), n);
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const std::string& SupportEmail() {
  static const std::string address = MOVRIN_SUPPORT_EMAIL;
  return address;
}
