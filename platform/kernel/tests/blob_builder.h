// Builds a resource blob at compile time, so a test module can carry resources in its
// ".movrin_rsrc" section without the resource compiler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace blob {

struct Bytes {
  unsigned char b[1024] = {};
  size_t n = 0;
  constexpr void U8(unsigned v) { b[n++] = static_cast<unsigned char>(v & 0xFF); }
  constexpr void U16(unsigned v) { U8(v), U8(v >> 8); }
  constexpr void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
  constexpr void Raw(std::string_view s) {
    for (char c : s) U8(static_cast<unsigned char>(c));
  }
  constexpr void Str(std::string_view s) { U16(static_cast<unsigned>(s.size())), Raw(s); }
  constexpr void Append(const Bytes& o) {
    for (size_t i = 0; i < o.n; ++i) U8(o.b[i]);
  }
};

struct Resource {
  uint32_t type, id;
  Bytes data;
};

// magic, version, count, the table, then the data, padded to 8 bytes.
template <size_t N>
constexpr Bytes Blob(const Resource (&items)[N]) {
  Bytes out;
  out.Raw("MVRS");
  out.U32(1);
  out.U32(N);
  uint32_t offset = 12 + 16 * N;
  for (const auto& r : items) {
    out.U32(r.type), out.U32(r.id), out.U32(offset), out.U32(static_cast<uint32_t>(r.data.n));
    offset += static_cast<uint32_t>(r.data.n);
  }
  for (const auto& r : items) out.Append(r.data);
  while (out.n % 8) out.U8(0);
  return out;
}

constexpr Bytes Text(std::string_view s) {
  Bytes b;
  b.Raw(s);
  return b;
}

template <size_t N>
constexpr std::array<unsigned char, N> Array(const Bytes& b) {
  std::array<unsigned char, N> a{};
  for (size_t i = 0; i < N; ++i) a[i] = b.b[i];
  return a;
}

}  // namespace blob
