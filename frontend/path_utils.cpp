// GetPath, StrReverse, CheckPath, FileExist and the small file and text helpers under them.
#include "path_utils.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "windows.h"

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte length of the character starting at s[i]: a well-formed UTF-8 sequence, else 1.
size_t CharLength(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
  if (n == 1 || i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if (!IsContinuation(static_cast<unsigned char>(s[i + k]))) return 1;
  return n;
}

struct FileFacts {
  DWORD type = FILE_TYPE_UNKNOWN;  // FILE_TYPE_DISK, FILE_TYPE_CHAR, FILE_TYPE_PIPE
  bool folder = false;
};

// What a path names, looked at without reading it; false when it names nothing.
bool Facts(const std::string& path, FileFacts& out) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileInformationByHandle(h, &info) != FALSE;
  out.type = GetFileType(h);
  CloseHandle(h);
  if (!ok) return false;
  out.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

}  // namespace

bool IsPlainFile(const std::string& FileName) {
  FileFacts f;
  return Facts(FileName, f) && f.type == FILE_TYPE_DISK && !f.folder;
}

std::string StrReverse(const std::string& sIn) {
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < sIn.size();) {
    size_t n = CharLength(sIn, i);
    chars.emplace_back(sIn.data() + i, n);
    i += n;
  }
  std::string out;
  out.reserve(sIn.size());
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) out += *it;
  return out;
}

std::string GetPath(const std::string& PathLocation) {
  std::string reversed = StrReverse(PathLocation);
  size_t p = reversed.find('\\');
  if (p == std::string::npos) throw std::invalid_argument("GetPath: no backslash in \"" + PathLocation + "\"");
  // The p bytes before the first backslash of the reversed text are the last p bytes of
  // the path, in reverse order of characters: the name, which is taken from the path itself
  // so that it comes back byte for byte whatever its characters are.
  return PathLocation.substr(PathLocation.size() - p);
}

bool CheckPath(const std::string& FileName) {
  size_t character = 0;  // counted from 1
  for (char c : FileName) {
    if (!IsContinuation(static_cast<unsigned char>(c))) ++character;
    switch (c) {
      case '*':
      case '/':
      case '<':
      case '>':
      case '?':
      case '|':
      case '"': return false;
      case ':':
        if (character >= 3) return false;
        break;
      default: break;
    }
  }
  return true;
}

int64_t FileLen(const std::string& FileName) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (FileName.empty() || !GetFileAttributesExA(FileName.c_str(), GetFileExInfoStandard, &data))
    throw std::runtime_error("FileLen: cannot read the length of \"" + FileName + "\" (error " +
                             std::to_string(GetLastError()) + ")");
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    throw std::runtime_error("FileLen: \"" + FileName + "\" is a folder");
  return static_cast<int64_t>((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool FileExist(const std::string& FileName) {
  try {
    FileLen(FileName);
    return true;
  } catch (...) {
    return false;
  }
}

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}
