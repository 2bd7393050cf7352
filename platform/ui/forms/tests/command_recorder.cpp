// A stand-in program for tests that start others (Shell, the front-end's first start, a
// player registered for a file type): appends the exact command line it was started with to
// the file named by MOVRIN_TEST_RECORD. When MOVRIN_TEST_KEEP names a folder, it also copies
// the file its last argument names there (under that file's own name), so a test can look at
// a file that its starter deletes once this program has ended.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "windows.h"

int main() {
  const char* out = std::getenv("MOVRIN_TEST_RECORD");
  if (!out || !*out) return 2;
  const std::string line = GetCommandLineA();
  int status = 0;
  if (const char* keep = std::getenv("MOVRIN_TEST_KEEP"); keep && *keep) {
    const std::vector<std::string> args = plat::SplitCommandLine(line);
    if (args.size() >= 2) {
      const std::string& file = args.back();
      const size_t slash = file.find_last_of("\\/");
      const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
      if (!CopyFileA(file.c_str(), (std::string(keep) + "/" + name).c_str(), FALSE)) status = 3;
    }
  }
  FILE* f = std::fopen(out, "a");
  if (!f) return 2;
  std::fprintf(f, "%s\n", line.c_str());
  return std::fclose(f) == 0 ? status : 2;
}
