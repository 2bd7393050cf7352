// A writer process for the registry's tests. `registry_writer NAME COUNT` writes COUNT DWORD
// values v0, v1, ... below HKCU\Software\Stress\NAME (COUNT 0: until killed), each the way
// the front-end writes a value: create the key, set, flush, close. It prints each value's
// name on its own line once the value is committed, so a test that kills it knows what
// must have survived.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "windows.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: registry_writer NAME COUNT\n");
    return 2;
  }
  std::string path = std::string("Software\\Stress\\") + argv[1];
  long count = std::atol(argv[2]);
  for (long i = 0; count == 0 || i < count; ++i) {
    std::string name = "v" + std::to_string(i);
    DWORD data = static_cast<DWORD>(i);
    HKEY key = nullptr;
    LONG rc = RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key);
    if (rc == ERROR_SUCCESS)
      rc = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    if (rc == ERROR_SUCCESS) rc = RegFlushKey(key);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "registry_writer %s: writing %s failed with %ld\n", argv[1], name.c_str(), long(rc));
      return 1;
    }
    std::printf("%s\n", name.c_str());
    std::fflush(stdout);
  }
  return 0;
}
