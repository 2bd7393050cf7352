// Pictures from icons: the .ico format (a directory of images, each a BMP without its file
// header: a BITMAPINFOHEADER whose height counts the colour rows and the mask rows, a palette
// for 1, 4 and 8 bits per pixel, the colour rows bottom-up, then a 1-bit mask bottom-up, every
// row padded to 4 bytes). Every offset and size is checked against the bytes; anything that
// does not fit gives an empty picture.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "forms/forms.h"
#include "kernel/kernel.h"

namespace forms {

namespace {

class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  bool Has(size_t at, size_t n) const { return at <= data_.size() && n <= data_.size() - at; }
  uint8_t U8(size_t at) const { return static_cast<uint8_t>(data_[at]); }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(U8(at) | (U8(at + 1) << 8)); }
  uint32_t U32(size_t at) const { return U16(at) | (static_cast<uint32_t>(U16(at + 2)) << 16); }
  size_t size() const { return data_.size(); }

 private:
  std::string_view data_;
};

struct Entry {
  int width;
  int height;
  uint32_t offset;
  uint32_t size;
};

size_t RowBytes(int width, int bits) {
  return ((static_cast<size_t>(width) * static_cast<size_t>(bits) + 31) / 32) * 4;
}

std::optional<Picture> DecodeImage(const Bytes& all, const Entry& e, COLORREF transparent) {
  if (!all.Has(e.offset, e.size) || e.size < 40) return std::nullopt;
  const size_t base = e.offset;
  if (all.U32(base) < 40) return std::nullopt;  // a PNG image or an older header: not read
  const int32_t width = static_cast<int32_t>(all.U32(base + 4));
  const int32_t doubleHeight = static_cast<int32_t>(all.U32(base + 8));
  const uint16_t bits = all.U16(base + 14);
  const uint32_t compression = all.U32(base + 16);
  uint32_t colours = all.U32(base + 32);
  if (width <= 0 || width > 1024 || doubleHeight <= 0 || doubleHeight % 2 != 0 || doubleHeight > 2048)
    return std::nullopt;
  if (compression != 0) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
  const int height = doubleHeight / 2;
  if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
  if (bits > 8) colours = 0;
  const size_t palette = base + all.U32(base);
  const size_t pixels = palette + static_cast<size_t>(colours) * 4;
  const size_t colourRow = RowBytes(width, bits), maskRow = RowBytes(width, 1);
  const size_t mask = pixels + colourRow * static_cast<size_t>(height);
  const size_t end = mask + maskRow * static_cast<size_t>(height);
  if (end > base + e.size || !all.Has(palette, end - palette)) return std::nullopt;

  Picture p;
  p.width = width;
  p.height = height;
  p.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  bool anyAlpha = false;
  if (bits == 32)
    for (int y = 0; y < height && !anyAlpha; ++y)
      for (int x = 0; x < width && !anyAlpha; ++x) anyAlpha = all.U8(pixels + y * colourRow + x * 4 + 3) != 0;
  for (int y = 0; y < height; ++y) {
    const size_t row = pixels + static_cast<size_t>(height - 1 - y) * colourRow;
    const size_t mrow = mask + static_cast<size_t>(height - 1 - y) * maskRow;
    for (int x = 0; x < width; ++x) {
      uint8_t r, g, b;
      bool clear = (all.U8(mrow + x / 8) >> (7 - x % 8)) & 1;
      if (bits <= 8) {
        const size_t bit = static_cast<size_t>(x) * bits;
        const unsigned index = (all.U8(row + bit / 8) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= colours) return std::nullopt;
        const size_t c = palette + index * 4;
        b = all.U8(c), g = all.U8(c + 1), r = all.U8(c + 2);
      } else {
        const size_t c = row + static_cast<size_t>(x) * (bits / 8);
        b = all.U8(c), g = all.U8(c + 1), r = all.U8(c + 2);
        if (anyAlpha) clear = all.U8(c + 3) < 128;
      }
      p.pixels[static_cast<size_t>(y) * width + x] = clear ? transparent : RGB(r, g, b);
    }
  }
  return p;
}

}  // namespace

Picture PictureFromIcon(std::string_view ico, COLORREF transparent) {
  const Bytes all(ico);
  if (!all.Has(0, 6) || all.U16(0) != 0 || all.U16(2) != 1) return {};
  const unsigned count = all.U16(4);
  if (count == 0 || !all.Has(6, static_cast<size_t>(count) * 16)) return {};
  std::vector<Entry> entries;
  for (unsigned i = 0; i < count; ++i) {
    const size_t at = 6 + static_cast<size_t>(i) * 16;
    entries.push_back(
        {all.U8(at) ? all.U8(at) : 256, all.U8(at + 1) ? all.U8(at + 1) : 256, all.U32(at + 12), all.U32(at + 8)});
  }
  // Closest to 32 x 32 first; among equals, the order of the file.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::abs(a.width - 32) + std::abs(a.height - 32) < std::abs(b.width - 32) + std::abs(b.height - 32);
  });
  for (const Entry& e : entries)
    if (auto p = DecodeImage(all, e, transparent)) return *p;
  return {};
}

namespace {

// The bytes of resource `id` of `type`, or empty.
std::string_view ResourceBytes(HMODULE module, LPCSTR id, LPCSTR type) {
  HRSRC res = FindResourceA(module, id, type);
  if (!res) return {};
  HGLOBAL data = LoadResource(module, res);
  const void* bytes = data ? LockResource(data) : nullptr;
  return bytes ? std::string_view(static_cast<const char*>(bytes), SizeofResource(module, res)) : std::string_view();
}

// An .ico file made of an icon group (RT_GROUP_ICON: a 6-byte header, then 14 bytes an image
// naming its RT_ICON resource) and its images, as a Windows resource compiler lays them out.
std::string IcoFromGroup(HMODULE module, std::string_view group) {
  const Bytes g(group);
  if (!g.Has(0, 6) || g.U16(2) != 1) return {};
  const unsigned count = g.U16(4);
  if (count == 0 || !g.Has(6, static_cast<size_t>(count) * 14)) return {};
  std::string header(6 + static_cast<size_t>(count) * 16, '\0'), images;
  header.replace(0, 6, group.substr(0, 6));
  for (unsigned i = 0; i < count; ++i) {
    const size_t at = 6 + static_cast<size_t>(i) * 14;
    const std::string_view image = ResourceBytes(module, MAKEINTRESOURCEA(g.U16(at + 12)), RT_ICON);
    if (image.empty()) return {};
    const uint32_t size = static_cast<uint32_t>(image.size());
    const uint32_t offset = static_cast<uint32_t>(header.size() + images.size());
    char* e = header.data() + 6 + static_cast<size_t>(i) * 16;
    std::memcpy(e, group.data() + at, 8);  // width, height, colours, reserved, planes, bit count
    std::memcpy(e + 8, &size, 4);
    std::memcpy(e + 12, &offset, 4);
    images.append(image);
  }
  return header + images;
}

}  // namespace

Picture LoadIconPicture(HMODULE module, int id, COLORREF transparent) {
  // An icon group with its images, where the resource compiler made one; else the .ico file
  // held whole as the icon resource.
  const std::string_view group = ResourceBytes(module, MAKEINTRESOURCEA(id), RT_GROUP_ICON);
  if (!group.empty()) return PictureFromIcon(IcoFromGroup(module, group), transparent);
  HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(id), RT_ICON);
  if (!res) return {};
  HGLOBAL data = LoadResource(module, res);
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) return {};
  return PictureFromIcon(std::string_view(static_cast<const char*>(bytes), SizeofResource(module, res)), transparent);
}

}  // namespace forms
