// The names of the platform that resource scripts use without defining them (window,
// dialog, edit, static and button styles, dialog result ids, version-resource flags,
// languages), with their documented Win32 values. A script's own #define of the same name
// takes precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rc {

std::optional<int64_t> BuiltinConstant(const std::string& name);

// Window styles the dialog statements add of their own accord.
inline constexpr uint32_t kWS_POPUP = 0x80000000u;
inline constexpr uint32_t kWS_CHILD = 0x40000000u;
inline constexpr uint32_t kWS_VISIBLE = 0x10000000u;
inline constexpr uint32_t kWS_CAPTION = 0x00C00000u;
inline constexpr uint32_t kWS_BORDER = 0x00800000u;
inline constexpr uint32_t kWS_SYSMENU = 0x00080000u;
inline constexpr uint32_t kWS_GROUP = 0x00020000u;
inline constexpr uint32_t kWS_TABSTOP = 0x00010000u;
inline constexpr uint32_t kDS_SETFONT = 0x40u;

}  // namespace rc
