// A small program the kernel's tests start as a child: it reports what the platform shows a
// process (its prefix, its command line, its environment) and ends with a chosen status.
//   kernel_probe prefix        creates/uses the prefix, prints "ok" when its layout is whole
//   kernel_probe cmdline ...   prints GetCommandLineA() on one line
//   kernel_probe env NAME      prints the variable's value or "(unset)"
//   kernel_probe exit N        ends with status N
//   kernel_probe sleep MS      sleeps, then ends with status 0
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int Prefix() {
  std::string p = plat::PrefixDir();
  for (const char* part : {"/.initialized", "/dosdevices/c:", "/dosdevices/z:", "/drive_c/windows/system32"}) {
    if (!Exists(p + part)) {
      std::printf("missing %s\n", part);
      return 1;
    }
  }
  std::printf("ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string what = argv[1];
  if (what == "prefix") return Prefix();
  if (what == "cmdline") {
    std::printf("%s\n", GetCommandLineA());
    return 0;
  }
  if (what == "env" && argc > 2) {
    const char* v = std::getenv(argv[2]);
    std::printf("%s\n", v ? v : "(unset)");
    return 0;
  }
  if (what == "exit" && argc > 2) return std::atoi(argv[2]);
  if (what == "sleep" && argc > 2) {
    Sleep(static_cast<DWORD>(std::atoi(argv[2])));
    return 0;
  }
  return 2;
}
