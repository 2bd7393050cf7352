// Pictures from icon files: each colour depth, the mask and the alpha channel, the choice among
// several images, and files that are cut short or lie about their parts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "forms/forms.h"
#include "windows.h"

namespace {

constexpr COLORREF kBehind = RGB(1, 2, 3);

void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<uint16_t>(v >> 16));
}

// The palette of the 4- and 8-bit images: entry i is RGB(i * 10, i * 10 + 1, i * 10 + 2).
COLORREF PaletteColour(unsigned i) {
  return RGB(static_cast<BYTE>(i * 10), static_cast<BYTE>(i * 10 + 1), static_cast<BYTE>(i * 10 + 2));
}

struct ImageSpec {
  int width = 32;
  int height = 32;
  int bits = 4;
  // the palette index (1 to 8 bits) or the colour (24 and 32 bits) of a pixel, top-down
  std::function<uint32_t(int x, int y)> pixel = [](int x, int y) { return static_cast<uint32_t>((x + y) % 16); };
  std::function<bool(int x, int y)> clear = [](int x, int y) { return x == 0 && y == 0; };
  std::function<uint8_t(int x, int y)> alpha = [](int, int) { return 0; };
};

size_t RowBytes(int width, int bits) { return ((static_cast<size_t>(width) * bits + 31) / 32) * 4; }

// The BMP part of one icon image.
std::string ImageBytes(const ImageSpec& spec) {
  std::string s;
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(spec.width));
  Put32(s, static_cast<uint32_t>(spec.height * 2));
  Put16(s, 1);
  Put16(s, static_cast<uint16_t>(spec.bits));
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, 0);
  if (spec.bits <= 8)
    for (unsigned i = 0; i < (1u << spec.bits); ++i) {
      const COLORREF c = PaletteColour(i);
      s += static_cast<char>(GetBValue(c));
      s += static_cast<char>(GetGValue(c));
      s += static_cast<char>(GetRValue(c));
      s += '\0';
    }
  for (int y = spec.height - 1; y >= 0; --y) {
    std::string row(RowBytes(spec.width, spec.bits), '\0');
    for (int x = 0; x < spec.width; ++x) {
      const uint32_t v = spec.pixel(x, y);
      if (spec.bits <= 8) {
        const size_t bit = static_cast<size_t>(x) * spec.bits;
        row[bit / 8] = static_cast<char>(row[bit / 8] | (v << (8 - spec.bits - bit % 8)));
      } else {
        const size_t at = static_cast<size_t>(x) * (spec.bits / 8);
        row[at] = static_cast<char>(GetBValue(v));
        row[at + 1] = static_cast<char>(GetGValue(v));
        row[at + 2] = static_cast<char>(GetRValue(v));
        if (spec.bits == 32) row[at + 3] = static_cast<char>(spec.alpha(x, y));
      }
    }
    s += row;
  }
  for (int y = spec.height - 1; y >= 0; --y) {
    std::string row(RowBytes(spec.width, 1), '\0');
    for (int x = 0; x < spec.width; ++x)
      if (spec.clear(x, y)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    s += row;
  }
  return s;
}

std::string IconFile(const std::vector<std::pair<ImageSpec, std::string>>& images) {
  std::string s;
  Put16(s, 0);
  Put16(s, 1);
  Put16(s, static_cast<uint16_t>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const auto& [spec, bytes] : images) {
    s += static_cast<char>(spec.width & 0xFF);
    s += static_cast<char>(spec.height & 0xFF);
    s += static_cast<char>(spec.bits == 4 ? 16 : 0);
    s += '\0';
    Put16(s, 1);
    Put16(s, static_cast<uint16_t>(spec.bits));
    Put32(s, static_cast<uint32_t>(bytes.size()));
    Put32(s, offset);
    offset += static_cast<uint32_t>(bytes.size());
  }
  for (const auto& image : images) s += image.second;
  return s;
}

std::string IconFile(const ImageSpec& spec) { return IconFile({{spec, ImageBytes(spec)}}); }

TEST(PictureFromIcon, ReadsEveryColourDepthWithItsMask) {
  for (int bits : {1, 4, 8, 24}) {
    ImageSpec spec;
    spec.bits = bits;
    spec.width = 20;  // rows that need padding
    spec.height = 7;
    spec.pixel = [bits](int x, int y) -> uint32_t {
      if (bits > 8) return RGB(static_cast<BYTE>(x), static_cast<BYTE>(y), 200);
      return static_cast<uint32_t>((x + y) % (1 << bits));
    };
    spec.clear = [](int x, int y) { return x == 19 && y == 6; };
    const forms::Picture p = forms::PictureFromIcon(IconFile(spec), kBehind);
    ASSERT_EQ(p.width, 20) << bits;
    ASSERT_EQ(p.height, 7) << bits;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 20; ++x) {
        const COLORREF want = spec.clear(x, y) ? kBehind
                              : bits > 8       ? spec.pixel(x, y)
                                               : PaletteColour(spec.pixel(x, y));
        ASSERT_EQ(p.pixels[static_cast<size_t>(y) * 20 + x], want) << bits << " bits at " << x << "," << y;
      }
  }
}

TEST(PictureFromIcon, AlphaDecidesForThirtyTwoBitsWhenItIsThere) {
  ImageSpec spec;
  spec.bits = 32;
  spec.width = spec.height = 4;
  spec.pixel = [](int, int) { return RGB(9, 8, 7); };
  spec.clear = [](int, int) { return false; };
  spec.alpha = [](int x, int) { return x < 2 ? 0 : 255; };
  forms::Picture p = forms::PictureFromIcon(IconFile(spec), kBehind);
  ASSERT_EQ(p.width, 4);
  EXPECT_EQ(p.pixels[0], kBehind);
  EXPECT_EQ(p.pixels[3], RGB(9, 8, 7));
  // Without any alpha, the mask decides.
  spec.alpha = [](int, int) { return 0; };
  spec.clear = [](int x, int) { return x == 3; };
  p = forms::PictureFromIcon(IconFile(spec), kBehind);
  EXPECT_EQ(p.pixels[0], RGB(9, 8, 7));
  EXPECT_EQ(p.pixels[3], kBehind);
}

TEST(PictureFromIcon, PrefersTheImageClosestToThirtyTwo) {
  ImageSpec small, big, right;
  small.width = small.height = 16;
  big.width = big.height = 48;
  right.pixel = [](int, int) { return 5u; };
  std::string png = "\x89PNG\r\n\x1a\n" + std::string(40, '\0');
  ImageSpec pngSpec;  // a 32 x 32 entry stored as PNG: not read, the next best is taken
  const std::string file =
      IconFile({{small, ImageBytes(small)}, {pngSpec, png}, {big, ImageBytes(big)}, {right, ImageBytes(right)}});
  const forms::Picture p = forms::PictureFromIcon(file, kBehind);
  ASSERT_EQ(p.width, 32);
  EXPECT_EQ(p.pixels[1], PaletteColour(5));
}

TEST(PictureFromIcon, BrokenFilesGiveAnEmptyPicture) {
  const std::string good = IconFile(ImageSpec{});
  ASSERT_FALSE(forms::PictureFromIcon(good, kBehind).empty());
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
  };
  const auto patched = [&](size_t at, std::string with) {
    std::string s = good;
    s.replace(at, with.size(), with);
    return s;
  };
  const size_t image = 6 + 16;
  const Case cases[] = {
      {"empty", [] { return std::string(); }},
      {"only the header", [&] { return good.substr(0, 6); }},
      {"cut in the directory", [&] { return good.substr(0, 12); }},
      {"cut in the image header", [&] { return good.substr(0, image + 20); }},
      {"cut in the mask", [&] { return good.substr(0, good.size() - 1); }},
      {"a cursor, not an icon", [&] { return patched(2, std::string("\x02\x00", 2)); }},
      {"no images", [&] { return patched(4, std::string("\x00\x00", 2)); }},
      {"image offset past the end", [&] { return patched(6 + 12, "\xff\xff\x00\x00"); }},
      {"image size past the end", [&] { return patched(6 + 8, "\xff\xff\xff\x7f"); }},
      {"negative width", [&] { return patched(image + 4, "\xff\xff\xff\xff"); }},
      {"odd height", [&] { return patched(image + 8, std::string("\x41\x00", 2)); }},
      {"compressed", [&] { return patched(image + 16, std::string("\x01", 1)); }},
      {"unknown depth", [&] { return patched(image + 14, std::string("\x05", 1)); }},
      {"colour index past a short palette", [&] { return patched(image + 32, std::string("\x02", 1)); }},
  };
  for (const Case& c : cases) EXPECT_TRUE(forms::PictureFromIcon(c.bytes(), kBehind).empty()) << c.what;
}

TEST(LoadIconPicture, AModuleWithoutTheIconGivesAnEmptyPicture) {
  EXPECT_TRUE(forms::LoadIconPicture(GetModuleHandleA(nullptr), 1, kBehind).empty());
}

}  // namespace
