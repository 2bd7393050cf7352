// The Windows build's stand-in for our kernel header: the system's folders call a few of its
// functions that have no Windows twin, because on Windows a DOS path already is the file's
// path, there is no prefix to set up, and the command line is the program's own; and two whose
// Windows form (a file opened without sharing, the owner in a file's security descriptor) the
// platform does not offer, since its host has neither. Everything else the kernel header
// declares is Windows' own (windows.h). The structure check lets the system's code use only
// the plat:: names declared here and in the other headers of this folder.
#pragma once

#include <windows.h>

#include <cstdio>
#include <random>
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

// The owner of a file or folder is the user, or the owner the user's token gives the objects
// it creates (an elevated program's files belong to the Administrators group). False when
// the owner cannot be read.
inline bool OwnedByUser(std::string_view path) {
  DWORD size = 0;
  const std::string name(path);
  GetFileSecurityA(name.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
  if (size == 0) return false;
  std::string descriptor(size, '\0');
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetFileSecurityA(name.c_str(), OWNER_SECURITY_INFORMATION, descriptor.data(), size, &size) ||
      !GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) || owner == nullptr)
    return false;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  bool mine = false;
  for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD needed = 0;
    GetTokenInformation(token, kind, nullptr, 0, &needed);
    std::string info(needed, '\0');
    if (needed == 0 || !GetTokenInformation(token, kind, info.data(), needed, &needed)) continue;
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
    if (EqualSid(owner, sid)) mine = true;
  }
  CloseHandle(token);
  return mine;
}

// A new file beside the file `path` is to replace: ".~", ten random letters or digits and
// ".tmp" in its folder, created exclusively (a name that exists, a planted link included, is
// never opened: another name is drawn). Its path in *temporary.
inline HANDLE CreateReplacementFile(const std::string& path, std::string* temporary) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? (path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : "")
                                                        : path.substr(0, slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".~";
    for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    *temporary = folder + name + ".tmp";
    HANDLE h = CreateFileA(temporary->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != static_cast<DWORD>(ERROR_FILE_EXISTS)) return h;
  }
  return INVALID_HANDLE_VALUE;
}

// A Windows program always has its command line: there are no separately typed arguments.
inline bool TypedArguments(std::string&) { return false; }
}  // namespace plat
