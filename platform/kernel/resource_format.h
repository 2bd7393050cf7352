// The layout of compiled resources. The resource compiler (platform/tools/rc) turns a
// resource script into one blob placed in the module's ELF section ".movrin_rsrc"; the kernel
// finds that section in the module file and hands out the entries (FindResourceA and
// friends); the user interface reads dialog templates from it, the kernel version entries.
// All integers are little-endian; a "str" is a u16 byte count followed by that many UTF-8
// bytes (no terminating NUL).
//
// blob:
//   char magic[4] = "MVRS"; u32 version = 1; u32 count;
//   entry[count]: u32 type; u32 id; u32 offset (from the start of the blob); u32 size
//   data...
// Entries are identified by numeric type and id (named ids are not used by our scripts).
//
// RT_STRING (6), one entry per string id: the string's UTF-8 bytes, no NUL.
//
// RT_DIALOG (5), one entry per dialog id:
//   u32 style; u32 exStyle; i16 x, y, cx, cy (dialog units); u16 pointSize (0: no font);
//   str fontName; str caption; str className (empty: the default dialog class);
//   u16 itemCount; items[itemCount]:
//     u32 style; u32 exStyle; i16 x, y, cx, cy; i32 id; str className ("EDIT", "STATIC",
//     "BUTTON", upper case); str text
//   EDITTEXT, LTEXT, RTEXT, CTEXT, PUSHBUTTON, DEFPUSHBUTTON and CONTROL statements all come
//   out as items with the class and the full style they stand for (WS_CHILD | WS_VISIBLE and
//   the statement's defaults added as the resource compiler of Windows adds them).
//
// RT_VERSION (16), id 1:
//   u16 fileVersion[4]; u16 productVersion[4]; u32 fileFlagsMask; u32 fileFlags; u32 fileOS;
//   u32 fileType; u32 fileSubtype; u16 blockCount;
//   blocks[blockCount]: str blockName ("040904E4"); u16 stringCount; {str key; str value}...
//   u16 translationCount; {u16 language; u16 codePage}...
//
// RT_ICON (3), one entry per icon id: the bytes of the .ico file named in the script.
#pragma once

#include <cstdint>

namespace plat::rsrc {
inline constexpr char kMagic[4] = {'M', 'V', 'R', 'S'};
inline constexpr uint32_t kVersion = 1;
inline constexpr const char* kSectionName = ".movrin_rsrc";
}  // namespace plat::rsrc
