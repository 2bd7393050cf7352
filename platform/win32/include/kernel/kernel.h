// The Windows build's stand-in for our kernel header: the system's folders call a few of its
// functions that have no Windows twin, because on Windows a DOS path already is the file's
// path, there is no prefix to set up, and the command line is the program's own. Everything
// else the kernel header declares is Windows' own (windows.h).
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

// Windows needs no prefix: nothing can keep it from being ready.
inline std::string PrefixProblem() { return {}; }

// A file some process has open cannot be opened without sharing.
inline bool FileInUse(std::string_view path) {
  HANDLE h = CreateFileA(std::string(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return false;
}

// A Windows program always has its command line: there are no separately typed arguments.
inline bool TypedArguments(std::string&) { return false; }
}  // namespace plat
