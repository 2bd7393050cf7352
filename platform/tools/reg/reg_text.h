// Value data as the reg tool writes it on a command line and prints it: the type names,
// the text of `reg add /d` turned into the bytes stored, and the bytes shown by `reg query`.
// Pure functions; reg_main.cpp uses them, and so do the tool's unit tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wintypes.h"

namespace reg_tool {

// ASCII case folding, the way registry names compare.
std::string Lower(std::string_view s);
// The value of a hex digit, or -1.
int HexDigit(char c);

// "REG_SZ" for REG_SZ and so on; a type without a name shows as its number ("0x1234").
std::string TypeName(DWORD type);
// The type named by /t (any case), or nullopt.
std::optional<DWORD> TypeFromName(std::string_view name);

// The data as `reg query` prints it: text up to its NUL for REG_SZ and REG_EXPAND_SZ, the
// strings of a REG_MULTI_SZ joined by the two characters "\0", 0x-hex for REG_DWORD and
// REG_QWORD, upper-case hex digits for everything else.
std::string DisplayData(DWORD type, std::string_view data);

// The bytes `reg add /t TYPE /d TEXT` stores: texts with their NUL, a REG_MULTI_SZ split at
// `separator` with a NUL after each string and one at the end, numbers in decimal or 0x-hex
// (little-endian), REG_BINARY and REG_NONE as pairs of hex digits. nullopt with `error`
// set when the text does not fit the type.
std::optional<std::string> DataFromText(DWORD type, std::string_view text, std::string_view separator,
                                        std::string& error);

}  // namespace reg_tool
