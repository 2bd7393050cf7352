// Content checks in the registry: parsing and evaluating them, and the media module's own.
#include "content_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

namespace plat::media {
namespace {

// A group never reads more than this; a longer one in the registry is taken as damaged.
constexpr LONG kMaxGroupLength = 4096;

std::string StreamTypeKey() { return "Media Type\\" + plat::GuidToString(MEDIATYPE_Stream); }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    fields.push_back(Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

std::optional<LONGLONG> ParseDecimal(const std::string& s) {
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size() || s.size() > 19) return std::nullopt;
  for (size_t k = i; k < s.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return std::nullopt;
  return std::strtoll(s.c_str(), nullptr, 10);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly `length` bytes of hexadecimal text; an empty text is all ones when `emptyIsOnes`.
std::optional<std::vector<BYTE>> ParseHex(const std::string& s, LONG length, bool emptyIsOnes) {
  if (s.empty() && emptyIsOnes) return std::vector<BYTE>(static_cast<size_t>(length), 0xFF);
  if (s.size() != static_cast<size_t>(length) * 2) return std::nullopt;
  std::vector<BYTE> bytes(static_cast<size_t>(length));
  for (LONG i = 0; i < length; ++i) {
    int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<BYTE>(hi << 4 | lo);
  }
  return bytes;
}

bool GroupMatches(const std::string& offsetText, const std::string& lengthText, const std::string& maskText,
                  const std::string& bytesText, const ReadAt& read, LONGLONG fileLength) {
  std::optional<LONGLONG> offset = ParseDecimal(offsetText);
  std::optional<LONGLONG> length = ParseDecimal(lengthText);
  if (!offset || !length || *length <= 0 || *length > kMaxGroupLength) return false;
  const LONG n = static_cast<LONG>(*length);
  std::optional<std::vector<BYTE>> mask = ParseHex(maskText, n, true);
  std::optional<std::vector<BYTE>> want = ParseHex(bytesText, n, false);
  if (!mask || !want) return false;
  const LONGLONG at = *offset < 0 ? fileLength + *offset : *offset;
  if (at < 0 || at > fileLength - n) return false;
  std::vector<BYTE> got(static_cast<size_t>(n));
  if (!read(at, n, got.data())) return false;
  for (LONG i = 0; i < n; ++i)
    if ((got[i] & (*mask)[i]) != ((*want)[i] & (*mask)[i])) return false;
  return true;
}

std::optional<std::string> ReadText(HKEY key, const char* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
    return std::nullopt;
  }
  std::string text(size, '\0');
  if (size &&
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// True when any numbered check of the subtype key matches.
bool SubtypeMatches(HKEY subtypeKey, const ReadAt& read, LONGLONG fileLength) {
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD nameLength = sizeof name;
    DWORD type = 0;
    LONG e = RegEnumValueA(subtypeKey, i, name, &nameLength, nullptr, &type, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) return false;
    if (e != ERROR_SUCCESS && e != ERROR_MORE_DATA) return false;
    if (e != ERROR_SUCCESS || type != REG_SZ || !ParseDecimal(name)) continue;
    std::optional<std::string> check = ReadText(subtypeKey, name);
    if (check && ContentCheckMatches(*check, read, fileLength)) return true;
  }
}

LONG SetText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

struct BuiltInCheck {
  const GUID* subtype;
  const char* check;
  const CLSID* source;
};

const BuiltInCheck kBuiltIn[] = {
    {&MEDIASUBTYPE_WAVE, "0,4,,52494646,8,4,,57415645", &CLSID_AsyncReader},  // "RIFF" .... "WAVE"
};

}  // namespace

bool ContentCheckMatches(const std::string& check, const ReadAt& read, LONGLONG fileLength) {
  std::vector<std::string> f = SplitCommas(check);
  if (f.size() % 4 != 0 || f.empty()) return false;
  for (size_t g = 0; g < f.size(); g += 4)
    if (!GroupMatches(f[g], f[g + 1], f[g + 2], f[g + 3], read, fileLength)) return false;
  return true;
}

bool MatchContent(const ReadAt& read, LONGLONG fileLength, ContentMatch* match) {
  *match = ContentMatch{};
  HKEY typeKey = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, StreamTypeKey().c_str(), 0, KEY_READ, &typeKey) != ERROR_SUCCESS) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; !found; ++i) {
    char name[256];
    DWORD nameLength = sizeof name;
    LONG e = RegEnumKeyExA(typeKey, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (e != ERROR_SUCCESS) break;
    GUID subtype{};
    if (!plat::GuidFromString(name, subtype)) continue;
    HKEY subtypeKey = nullptr;
    if (RegOpenKeyExA(typeKey, name, 0, KEY_READ, &subtypeKey) != ERROR_SUCCESS) continue;
    if (SubtypeMatches(subtypeKey, read, fileLength)) {
      found = true;
      match->subtype = subtype;
      std::optional<std::string> source = ReadText(subtypeKey, "Source Filter");
      CLSID clsid{};
      if (source && plat::GuidFromString(Trim(*source), clsid)) match->sourceFilter = clsid;
    }
    RegCloseKey(subtypeKey);
  }
  RegCloseKey(typeKey);
  return found;
}

bool MatchFileContent(FILE* file, ContentMatch* match) {
  *match = ContentMatch{};
  const int fd = fileno(file);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  auto read = [fd](LONGLONG offset, LONG n, BYTE* out) {
    return ::pread(fd, out, static_cast<size_t>(n), offset) == static_cast<ssize_t>(n);
  };
  return MatchContent(read, static_cast<LONGLONG>(st.st_size), match);
}

HRESULT RegisterContentChecks(BOOL bRegister) {
  for (const BuiltInCheck& c : kBuiltIn) {
    const std::string key = StreamTypeKey() + "\\" + plat::GuidToString(*c.subtype);
    LONG e = ERROR_SUCCESS;
    if (bRegister) {
      HKEY k = nullptr;
      e = RegCreateKeyA(HKEY_CLASSES_ROOT, key.c_str(), &k);
      if (e == ERROR_SUCCESS) {
        e = SetText(k, "0", c.check);
        if (e == ERROR_SUCCESS) e = SetText(k, "Source Filter", plat::GuidToString(*c.source));
        RegCloseKey(k);
      }
    } else {
      e = RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
      if (e == ERROR_FILE_NOT_FOUND) e = ERROR_SUCCESS;
    }
    if (e != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(e));
  }
  return S_OK;
}

}  // namespace plat::media
