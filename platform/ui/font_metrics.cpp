// The base units of a font for dialog units: the average width of the 52 Latin letters and
// the font's height (ascent plus descent), in pixels at 96 dots per inch, measured on the
// font fontconfig picks for the face (so Arial is measured on Liberation Sans). Both back
// ends use these figures, so a dialog has the same layout with and without a display.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <mutex>

#include "dialog_template.h"

namespace plat::ui {

namespace {

// Only when no font can be loaded at all: the proportions of a common sans-serif face.
BaseUnits Estimate(int pixels) { return {std::max(1, (pixels + 1) / 2), std::max(1, pixels + pixels / 5)}; }

BaseUnits Measure(const std::string& face, int pixels) {
  BaseUnits units = Estimate(pixels);
  InstallFontSubstitutes();
  if (!FcInit()) return units;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return units;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixels);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return units;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FT_Library lib;
    if (FT_Init_FreeType(&lib) == 0) {
      FT_Face ftFace;
      if (FT_New_Face(lib, reinterpret_cast<const char*>(file), index, &ftFace) == 0) {
        if (FT_Set_Pixel_Sizes(ftFace, 0, static_cast<FT_UInt>(pixels)) == 0) {
          long total = 0;
          bool ok = true;
          for (const char* p = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"; *p && ok; ++p) {
            if (FT_Load_Char(ftFace, static_cast<FT_ULong>(*p), FT_LOAD_DEFAULT) != 0)
              ok = false;
            else
              total += (ftFace->glyph->advance.x + 32) >> 6;
          }
          const long height = (ftFace->size->metrics.ascender - ftFace->size->metrics.descender + 32) >> 6;
          if (ok && total > 0 && height > 0) units = {static_cast<int>((total / 26 + 1) / 2), static_cast<int>(height)};
        }
        FT_Done_Face(ftFace);
      }
      FT_Done_FreeType(lib);
    }
  }
  FcPatternDestroy(match);
  return units;
}

}  // namespace

BaseUnits FontBaseUnits(const std::string& face, int pointSize) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, int>, BaseUnits>* cache = new std::map<std::pair<std::string, int>, BaseUnits>;
  std::lock_guard lock(mutex);
  const auto key = std::make_pair(face, pointSize);
  if (auto it = cache->find(key); it != cache->end()) return it->second;
  // The character height of a point size at 96 dots per inch, as a font's height is asked for.
  const int pixels = std::max(1, detail::MulDivRound(pointSize, 96, 72));
  const BaseUnits units = Measure(face, pixels);
  (*cache)[key] = units;
  return units;
}

}  // namespace plat::ui
