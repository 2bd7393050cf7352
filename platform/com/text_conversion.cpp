// Text conversion between the ANSI code page, which is UTF-8 on this platform, and wide
// strings (wchar_t, one code point each). The Windows entry points keep the Windows rules
// for lengths, buffers and errors; plat::Widen and plat::Narrow are the short forms the
// platform's own code uses.
//
// Host file names are bytes, and not every name is UTF-8 (a Latin-1 "lat\xe9.zmv" from an
// old memory card). So that every name survives the trip to wide and back, a byte that is
// no part of a well-formed sequence becomes the lone surrogate U+DC00 + byte (U+DC80 to
// U+DCFF) in wide form, and that surrogate becomes the byte again in narrow form.
#include <cstring>
#include <cwchar>
#include <string>

#include "com/com.h"
#include "kernel/kernel.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEscapeFirst = 0xDC80;  // U+DC80..U+DCFF stand for the bytes 0x80..0xFF
constexpr char32_t kEscapeLast = 0xDCFF;

bool IsUtf8CodePage(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8; }

bool IsScalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Decodes one UTF-8 sequence at s[i] (n bytes available); returns its length, or 0 when the
// bytes there are not a well-formed sequence (the caller then takes one byte as bad).
size_t DecodeOne(const unsigned char* s, size_t n, char32_t& out) {
  unsigned char b = s[0];
  if (b < 0x80) {
    out = b;
    return 1;
  }
  size_t len;
  char32_t c, min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (s[k] & 0x3F);
  }
  if (c < min || !IsScalar(c)) return 0;  // overlong forms and encoded surrogates
  out = c;
  return len;
}

void EncodeOne(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-8 to wide; false on the first bad sequence when `strict`, else each byte of it becomes
// its escape. Bytes below 0x80 always decode, so every bad byte has one.
bool ToWide(const char* s, size_t n, bool strict, std::wstring& out) {
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  for (size_t i = 0; i < n;) {
    char32_t c;
    size_t len = DecodeOne(u + i, n - i, c);
    if (len == 0) {
      if (strict) return false;
      c = kEscapeFirst - 0x80 + u[i];
      len = 1;
    }
    out += static_cast<wchar_t>(c);
    i += len;
  }
  return true;
}

// Wide to UTF-8. A value that is no Unicode scalar (a lone surrogate, past U+10FFFF) fails
// when `strict`; otherwise an escape becomes its byte again, and anything else the character
// `fallback` points at (U+FFFD without one), setting `usedDefault`.
bool ToUtf8(const wchar_t* s, size_t n, bool strict, const char* fallback, bool& usedDefault, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    char32_t c = static_cast<char32_t>(s[i]);
    if (IsScalar(c)) {
      EncodeOne(c, out);
      continue;
    }
    if (strict) return false;
    if (c >= kEscapeFirst && c <= kEscapeLast) {
      out += static_cast<char>(c - kEscapeFirst + 0x80);
      continue;
    }
    usedDefault = true;
    if (fallback)
      out += *fallback;
    else
      EncodeOne(kReplacement, out);
  }
  return true;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

namespace plat {

std::wstring Widen(const std::string& text) {
  std::wstring out;
  ToWide(text.data(), text.size(), false, out);
  return out;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  bool used = false;
  ToUtf8(text.data(), text.size(), false, nullptr, used, out);
  return out;
}

}  // namespace plat

extern "C" {

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  if (!IsUtf8CodePage(CodePage)) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS) || (CodePage == CP_UTF8 && (dwFlags & MB_PRECOMPOSED)))
    return Fail(ERROR_INVALID_FLAGS);
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr))
    return Fail(ERROR_INVALID_PARAMETER);
  size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  std::wstring wide;
  if (!ToWide(lpMultiByteStr, n, (dwFlags & MB_ERR_INVALID_CHARS) != 0, wide))
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (cchWideChar == 0) return static_cast<int>(wide.size());
  if (wide.size() > static_cast<size_t>(cchWideChar)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::wmemcpy(lpWideCharStr, wide.data(), wide.size());
  return static_cast<int>(wide.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!IsUtf8CodePage(CodePage)) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & ~WC_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
  // As on Windows, UTF-8 has no default character: every character converts.
  if (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar)) return Fail(ERROR_INVALID_PARAMETER);
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr))
    return Fail(ERROR_INVALID_PARAMETER);
  size_t n = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  std::string narrow;
  bool usedDefault = false;
  if (!ToUtf8(lpWideCharStr, n, (dwFlags & WC_ERR_INVALID_CHARS) != 0, lpDefaultChar, usedDefault, narrow))
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (cbMultiByte == 0) {
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault;
    return static_cast<int>(narrow.size());
  }
  if (narrow.size() > static_cast<size_t>(cbMultiByte)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpMultiByteStr, narrow.data(), narrow.size());
  if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault;
  return static_cast<int>(narrow.size());
}

}  // extern "C"
