// GetFullPathNameA: a path made absolute and tidied by text alone, as Windows does it: a
// relative path is taken against the current folder, "." and ".." are folded, either slash
// separates. The answer is in DOS form, so a host path ("/home/me/a.zmv", or "a.zmv" typed in
// a terminal) comes back as the drive path that names the same file ("Z:\home\me\a.zmv").
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "kernel/kernel.h"

namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }

bool IsDriveAbsolute(const std::string& p) {
  return p.size() >= 3 && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':' && IsSlash(p[2]);
}

// "/a/./b/../c" -> "/a/c"; ".." at the root stays at the root.
std::string Fold(const std::string& hostAbsolute) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < hostAbsolute.size()) {
    while (i < hostAbsolute.size() && IsSlash(hostAbsolute[i])) ++i;
    size_t end = i;
    while (end < hostAbsolute.size() && !IsSlash(hostAbsolute[end])) ++end;
    std::string part = hostAbsolute.substr(i, end - i);
    i = end;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

}  // namespace

extern "C" DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path = lpFileName;
  std::string dos;
  if (IsDriveAbsolute(path)) {
    // The drive stays as written; only the rest is folded.
    std::string rest = Fold(path.substr(2));
    for (char& c : rest)
      if (c == '/') c = '\\';
    dos = path.substr(0, 2) + rest;
  } else {
    std::string host = path;
    if (!IsSlash(path[0])) {
      std::vector<char> cwd(PATH_MAX);
      if (!::getcwd(cwd.data(), cwd.size())) {
        plat::kernel::SetLastErrorFromErrno();
        return 0;
      }
      host = std::string(cwd.data()) + "/" + path;
    }
    dos = plat::DosPath(Fold(host));
  }
  DWORD n = plat::kernel::CopyOut(dos, lpBuffer, nBufferLength);
  if (lpFilePart && lpBuffer && n < nBufferLength) {
    char* last = std::strrchr(lpBuffer, '\\');
    *lpFilePart = last && last[1] ? last + 1 : nullptr;
  }
  return n;
}
