// The module modGeneral: writing one registry value, which start-up uses for the shell
// association of ZMV files.
#pragma once

#include <string>
#include <variant>

#include "windows.h"

// A value of any type the callers hand over: a text or a number.
using RegistryData = std::variant<std::string, long long>;

// Opens or creates RootKey\SubKey (with the keys above it), writes ValueName ("" is the
// key's default value), flushes and closes. ValueType 4 (REG_DWORD) writes Value as a 32-bit
// integer; any other type writes Value as text of type REG_SZ, with a NUL appended (and
// counted in the length) only for type 1. A failing step is skipped and the next one runs;
// nothing is reported and nothing is thrown, so without the right to write nothing changes.
void WriteRegistryValue(HKEY RootKey, const std::string& SubKey, const std::string& ValueName, DWORD ValueType,
                        const RegistryData& Value) noexcept;
