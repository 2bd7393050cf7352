// Value data as text for the reg tool (see reg_text.h).
#include "reg_text.h"

#include <cstdio>

#include "registry/registry.h"

namespace reg_tool {
namespace {

struct TypeEntry {
  DWORD type;
  const char* name;
};

constexpr TypeEntry kTypes[] = {
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {5, "REG_DWORD_BIG_ENDIAN"},
    {6, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {8, "REG_RESOURCE_LIST"},
    {9, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {10, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {REG_QWORD, "REG_QWORD"},
};

// The types `reg add /t` accepts.
constexpr DWORD kAddable[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD};

// A whole number in decimal or 0x-hex, no sign, at most `max`.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0 || d >= base) return std::nullopt;
    if (v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

std::string LittleEndian(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

uint64_t FromLittleEndian(std::string_view data) {
  uint64_t v = 0;
  for (size_t i = data.size(); i-- > 0;) v = (v << 8) | static_cast<uint8_t>(data[i]);
  return v;
}

std::string UpperHex(std::string_view data) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (char c : data) {
    auto b = static_cast<uint8_t>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string TypeName(DWORD type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", type);
  return buf;
}

std::optional<DWORD> TypeFromName(std::string_view name) {
  for (DWORD type : kAddable)
    if (Lower(name) == Lower(TypeName(type))) return type;
  return std::nullopt;
}

std::string DisplayData(DWORD type, std::string_view data) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return std::string(data.substr(0, data.find('\0')));
    case REG_MULTI_SZ: {
      std::string out;
      size_t start = 0;
      while (start < data.size()) {
        size_t nul = data.find('\0', start);
        std::string_view item =
            data.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
        if (item.empty()) break;  // the empty string that ends the list
        if (!out.empty()) out += "\\0";
        out += item;
        if (nul == std::string_view::npos) break;
        start = nul + 1;
      }
      return out;
    }
    case REG_DWORD:
    case REG_QWORD:
      if (data.size() == (type == REG_DWORD ? 4u : 8u)) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(FromLittleEndian(data)));
        return buf;
      }
      return UpperHex(data);
    default: return UpperHex(data);
  }
}

std::optional<std::string> DataFromText(DWORD type, std::string_view text, std::string_view separator,
                                        std::string& error) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return std::string(text) + '\0';
    case REG_MULTI_SZ: {
      if (separator.empty()) {
        error = "the separator given with /s is empty";
        return std::nullopt;
      }
      std::string out;
      size_t start = 0;
      while (start < text.size()) {
        size_t cut = text.find(separator, start);
        std::string_view item =
            text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
        if (item.empty()) {
          error = "a REG_MULTI_SZ value cannot hold an empty string";
          return std::nullopt;
        }
        out += std::string(item) + '\0';
        if (cut == std::string_view::npos) break;
        start = cut + separator.size();
        if (start == text.size()) {
          error = "a REG_MULTI_SZ value cannot hold an empty string";
          return std::nullopt;
        }
      }
      return out + '\0';
    }
    case REG_DWORD:
    case REG_QWORD: {
      if (text.empty()) return LittleEndian(0, type == REG_DWORD ? 4 : 8);
      auto v = ParseNumber(text, type == REG_DWORD ? 0xFFFFFFFFull : ~0ull);
      if (!v) {
        error =
            "\"" + std::string(text) + "\" is not a " + TypeName(type) + " number (decimal, or hexadecimal after 0x)";
        return std::nullopt;
      }
      return LittleEndian(*v, type == REG_DWORD ? 4 : 8);
    }
    default: {  // REG_BINARY, REG_NONE
      if (text.size() % 2 != 0) {
        error = "binary data needs two hex digits per byte: \"" + std::string(text) + "\"";
        return std::nullopt;
      }
      std::string out;
      for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) {
          error =
              "\"" + std::string(text.substr(i, 2)) + "\" at position " + std::to_string(i + 1) + " is not a hex byte";
          return std::nullopt;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
      }
      return out;
    }
  }
}

}  // namespace reg_tool
