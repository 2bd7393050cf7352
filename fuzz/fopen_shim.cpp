// The few kernel functions the movie reader calls, mapped straight onto the host for the fuzz
// build, which is compiled with clang and libFuzzer apart from the platform. Paths here are
// host paths only; the real kernel (platform/kernel) also maps DOS paths.
#include <cstdio>
#include <string>
#include <string_view>

#include "kernel/kernel.h"

extern "C" {

FILE* dos_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }

BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD) { return std::rename(from, to) == 0 ? TRUE : FALSE; }

BOOL WINAPI DeleteFileA(LPCSTR path) { return std::remove(path) == 0 ? TRUE : FALSE; }

}  // extern "C"

namespace plat {
std::string HostPath(std::string_view path) { return std::string(path); }
}  // namespace plat
