// See file_identity.h.
#include "file_identity.h"

#include "kernel/kernel.h"

namespace {

size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// The folder a path names its file in ("." for a bare name, "D:\" for a file at a root).
std::string FolderOf(const std::string& path) {
  const size_t at = LastSeparator(path);
  if (at == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  if (at == 0 || (at == 2 && path[1] == ':')) return path.substr(0, at + 1);
  return path.substr(0, at);
}

// The last name of a path as the file system sees it: trailing dots and blanks are dropped.
std::string NameOf(const std::string& path) {
  const size_t at = LastSeparator(path);
  std::string name =
      at == std::string::npos ? (path.size() >= 2 && path[1] == ':' ? path.substr(2) : path) : path.substr(at + 1);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

}  // namespace

bool IdentityOf(const std::string& path, FileIdentity* id) {
  if (path.empty()) return false;
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != FALSE;
  CloseHandle(h);
  if (ok) *id = FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return ok;
}

bool SameFile(const std::string& a, const std::string& b) {
  FileIdentity ia, ib;
  const bool hasA = IdentityOf(a, &ia), hasB = IdentityOf(b, &ib);
  if (hasA || hasB) return hasA && hasB && ia == ib;
  const std::string nameA = NameOf(a), nameB = NameOf(b);
  FileIdentity fa, fb;
  return !nameA.empty() && IdentityOf(FolderOf(a), &fa) && IdentityOf(FolderOf(b), &fb) && fa == fb &&
         lstrcmpiA(nameA.c_str(), nameB.c_str()) == 0;
}
