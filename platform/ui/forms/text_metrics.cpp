// The width of a line of text, for labels that size themselves to their caption: the face
// fontconfig picks for the font's name, weight and slant (Arial becomes Liberation Sans, as
// it does where the text is drawn), at the font's pixel size for 96 dots per inch, the glyph
// advances added up, scaled as the face's fontconfig matrix scales them where the text is
// drawn (a condensed stand-in is drawn narrower). Faces are kept open for the life of the
// process, with the advance of every character measured once: loading a glyph runs the face's
// hinting program, and the wizard's captions measure the same few dozen letters again and
// again before its window can be shown.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "forms/forms.h"

namespace forms {

namespace {

// The next code point of UTF-8 text (a lone byte as itself when the sequence is broken).
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (n <= 0 || i + static_cast<size_t>(n) >= s.size()) {
    ++i;
    return c;
  }
  uint32_t cp = c & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  i += static_cast<size_t>(n) + 1;
  return cp;
}

class Faces {
 public:
  static Faces& Get() {
    static Faces* f = new Faces;  // never destroyed: used until the process ends
    return *f;
  }

  int Width(const Font& font, std::string_view text) {
    std::lock_guard lock(mutex_);
    const int pixels = std::max(1, static_cast<int>(std::lround(font.points * 96.0 / 72.0)));
    OpenFace& open = Open(font, pixels);
    if (!open.face) return Estimate(pixels, text);
    long total = 0;
    for (size_t i = 0; i < text.size();) {
      const uint32_t cp = NextCodePoint(text, i);
      auto [it, added] = open.advances.try_emplace(cp, 0);
      if (added && FT_Load_Char(open.face, cp, FT_LOAD_DEFAULT) == 0) it->second = open.face->glyph->advance.x;
      total += it->second;
    }
    return static_cast<int>(std::lround(static_cast<double>(total) * open.scale / 64.0));
  }

 private:
  Faces() { libraryOk_ = FT_Init_FreeType(&library_) == 0; }

  // Only when no font can be loaded at all: the proportions of a common sans-serif face.
  static int Estimate(int pixels, std::string_view text) { return static_cast<int>(text.size()) * (pixels + 1) / 2; }

  // A face at one size, the horizontal scale of its matrix (1 without one), and the advances
  // measured so far (26.6 fixed point; 0 for a character the face cannot load).
  struct OpenFace {
    FT_Face face = nullptr;
    double scale = 1;
    std::unordered_map<uint32_t, long> advances;
  };

  OpenFace& Open(const Font& font, int pixels) {
    const auto key = std::make_tuple(font.face, pixels, font.bold, font.italic);
    if (auto it = faces_.find(key); it != faces_.end()) return it->second;
    FT_Face face = nullptr;
    double scale = 1;
    plat::ui::InstallFontSubstitutes();
    if (libraryOk_ && FcInit()) {
      if (FcPattern* pattern = FcPatternCreate()) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(font.face.c_str()));
        FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixels);
        FcPatternAddInteger(pattern, FC_WEIGHT, font.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, font.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
          FcChar8* file = nullptr;
          int index = 0;
          if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            FcMatrix* matrix = nullptr;
            if (FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix && matrix->xx > 0)
              scale = matrix->xx;
            if (FT_New_Face(library_, reinterpret_cast<const char*>(file), index, &face) != 0) face = nullptr;
            if (face && FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) {
              FT_Done_Face(face);
              face = nullptr;
            }
          }
          FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
      }
    }
    OpenFace& open = faces_[key];
    open.face = face;
    open.scale = scale;
    return open;
  }

  std::mutex mutex_;
  FT_Library library_ = nullptr;
  bool libraryOk_ = false;
  std::map<std::tuple<std::string, int, bool, bool>, OpenFace> faces_;
};

}  // namespace

int TextWidth(const Font& font, std::string_view text) { return Faces::Get().Width(font, text); }

}  // namespace forms
