// The Windows build's stand-in for our kernel header: the system's folders call two of its
// functions that have no Windows twin, because on Windows a DOS path already is the file's
// path. Everything else the kernel header declares is Windows' own (windows.h).
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

// fopen of a DOS path.
inline FILE* dos_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }

namespace plat {
// The path the file system knows a DOS path by: the path itself.
inline std::string HostPath(std::string_view path) { return std::string(path); }
}  // namespace plat
