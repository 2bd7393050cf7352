// Dialog templates as the resource compiler writes them (the RT_DIALOG layout in
// kernel/resource_format.h), read back with every length checked, and the conversion of
// dialog units to pixels. Private to platform/ui.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace plat::ui::detail {

struct DialogItem {
  DWORD style = 0;
  DWORD exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  int32_t id = 0;
  std::string className;
  std::string text;
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint16_t pointSize = 0;  // 0: no font of its own (the system font)
  std::string fontName;
  std::string caption;
  std::string className;  // empty: the dialog class
  std::vector<DialogItem> items;
};

// Null when the bytes are shorter than the fields they announce.
std::optional<DialogTemplate> ParseDialogTemplate(const void* data, size_t size);

// The template of dialog `id` in module `instance`; null with GetLastError set when absent or
// damaged.
std::optional<DialogTemplate> LoadDialogTemplate(HINSTANCE instance, LPCSTR name);

// The base units of a template's font; the system font's (8 x 16) when it names none.
BaseUnits TemplateUnits(const DialogTemplate& t);

// MulDiv's rounding: a * b / c to the nearest integer, halves away from zero.
int MulDivRound(int a, int b, int c);
inline int DialogX(int x, const BaseUnits& u) { return MulDivRound(x, u.cx, 4); }
inline int DialogY(int y, const BaseUnits& u) { return MulDivRound(y, u.cy, 8); }

}  // namespace plat::ui::detail
