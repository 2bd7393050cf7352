// The string functions of the forms language on UTF-8 texts (see forms.h).
#include <vector>

#include "forms/forms.h"

namespace forms {

namespace {

// Bytes of the character at s[i]: a valid UTF-8 sequence, else the one byte.
size_t CharLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  uint32_t min;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, min = 0x10000;
  else
    return 1;
  if (i + n > s.size()) return 1;
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
  return n;
}

// The byte offset where each character starts, and the text's size at the end.
std::vector<size_t> Starts(std::string_view s) {
  std::vector<size_t> out;
  for (size_t i = 0; i < s.size(); i += CharLength(s, i)) out.push_back(i);
  out.push_back(s.size());
  return out;
}

[[noreturn]] void Invalid(const char* function, long long value) {
  throw Error(kErrInvalidProcedureCall,
              std::string("Invalid procedure call or argument: ") + function + " with " + std::to_string(value));
}

// Characters [first, first + count) of s, clipped to its end.
std::string Slice(std::string_view s, size_t first, size_t count) {
  const std::vector<size_t> at = Starts(s);
  const size_t chars = at.size() - 1;
  if (first >= chars) return {};
  const size_t last = count > chars - first ? chars : first + count;
  return std::string(s.substr(at[first], at[last] - at[first]));
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

size_t Len(std::string_view text) { return Starts(text).size() - 1; }

std::string Left(std::string_view text, long long length) {
  if (length < 0) Invalid("Left", length);
  return Slice(text, 0, static_cast<size_t>(length));
}

std::string Right(std::string_view text, long long length) {
  if (length < 0) Invalid("Right", length);
  const size_t chars = Len(text);
  const size_t n = static_cast<size_t>(length) > chars ? chars : static_cast<size_t>(length);
  return Slice(text, chars - n, n);
}

std::string Mid(std::string_view text, long long start) {
  if (start < 1) Invalid("Mid", start);
  return Slice(text, static_cast<size_t>(start - 1), text.size());
}

std::string Mid(std::string_view text, long long start, long long length) {
  if (start < 1) Invalid("Mid", start);
  if (length < 0) Invalid("Mid", length);
  return Slice(text, static_cast<size_t>(start - 1), static_cast<size_t>(length));
}

size_t InStr(long long start, std::string_view text, std::string_view find, bool textCompare) {
  if (start < 1) Invalid("InStr", start);
  const std::vector<size_t> at = Starts(text);
  const size_t chars = at.size() - 1;
  const size_t first = static_cast<size_t>(start - 1);
  if (first > chars) return 0;
  if (find.empty()) return first < chars ? first + 1 : 0;
  for (size_t c = first; c < chars; ++c) {
    const size_t i = at[c];
    if (text.size() - i < find.size()) return 0;
    bool same = true;
    for (size_t k = 0; k < find.size() && same; ++k)
      same = textCompare ? Fold(text[i + k]) == Fold(find[k]) : text[i + k] == find[k];
    if (same) return c + 1;
  }
  return 0;
}

}  // namespace forms
