// A stand-in for RUNDLL32 in the vokinst tests: appends the exact command line it was
// started with to the file named by VOKINST_RECORD, and installs nothing.
#include <cstdio>
#include <cstdlib>

#include "windows.h"

int main() {
  const char* out = std::getenv("VOKINST_RECORD");
  if (!out) return 2;
  FILE* f = std::fopen(out, "a");
  if (!f) return 2;
  std::fprintf(f, "%s\n", GetCommandLineA());
  return std::fclose(f) == 0 ? 0 : 2;
}
