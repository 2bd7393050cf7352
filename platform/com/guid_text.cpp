// GUIDs as text: "{71427D99-B269-4640-9F78-FCADBD6E5726}", the form the registry names classes
// by. The narrow helpers do the work; the wide entry points convert.
#include <cstdio>
#include <cwchar>

#include "com/com.h"

namespace {

constexpr int kGuidChars = 38;  // without the NUL

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Parses exactly kGuidChars characters of braced text.
template <class Char>
bool Parse(const Char* s, size_t length, GUID& out) {
  if (length != kGuidChars || s[0] != '{' || s[37] != '}') return false;
  for (int dash : {9, 14, 19, 24})
    if (s[dash] != '-') return false;
  uint8_t bytes[16];
  int n = 0;
  for (int i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) continue;
    int hi = HexValue(static_cast<wchar_t>(s[i])), lo = HexValue(static_cast<wchar_t>(s[i + 1]));
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    ++i;
  }
  GUID g;
  g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  out = g;
  return true;
}

HRESULT FromWide(LPCOLESTR text, GUID* out) {
  if (!out) return E_INVALIDARG;
  if (!text) {
    *out = GUID_NULL;
    return S_OK;
  }
  return Parse(text, std::wcslen(text), *out) ? S_OK : CO_E_CLASSSTRING;
}

}  // namespace

namespace plat {

std::string GuidToString(REFGUID g) {
  char buf[kGuidChars + 1];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool GuidFromString(const std::string& text, GUID& guid) { return Parse(text.c_str(), text.size(), guid); }

}  // namespace plat

extern "C" {

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (!lpsz || cchMax < kGuidChars + 1) return 0;
  std::string text = plat::GuidToString(rguid);
  for (int i = 0; i < kGuidChars; ++i) lpsz[i] = static_cast<wchar_t>(text[i]);
  lpsz[kGuidChars] = L'\0';
  return kGuidChars + 1;
}

HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (!lplpsz) return E_INVALIDARG;
  *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
  if (!*lplpsz) return E_OUTOFMEMORY;
  StringFromGUID2(rclsid, *lplpsz, kGuidChars + 1);
  return S_OK;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) { return FromWide(lpsz, pclsid); }

HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid) { return FromWide(lpsz, lpiid); }

}  // extern "C"
