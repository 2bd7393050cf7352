// The parts of ShellExecuteA, shared by the shell's own files and its tests only: the
// registry's associations and their command templates (verbs.h, associations.cpp), and the
// desktop's default applications and their entries (desktop_apps.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/verbs.h"

namespace plat::shell {

// --- the desktop (desktop_apps.cpp) ---
struct DesktopEntry {
  std::string file;  // where it was read from (%k)
  std::string exec;  // the Exec key, escapes of the string type already decoded
  std::string name;  // %c
  std::string icon;  // %i
};

// Reads the [Desktop Entry] group of a desktop file's text. False without that group.
bool ParseDesktopEntry(std::string_view text, DesktopEntry& out);

// The arguments of an entry's Exec line for one file, field codes expanded. False when the
// line is empty or its quoting is broken.
bool ExpandExecLine(const DesktopEntry& entry, std::string_view hostFile, std::vector<std::string>& argv);

// The arguments of the desktop's default application for a file, or a SE_ERR_ code:
// SE_ERR_NOASSOC when the type, its default application or its entry cannot be found,
// SE_ERR_ASSOCINCOMPLETE when the entry has no usable Exec line.
int DesktopCommand(const std::string& hostFile, std::vector<std::string>& argv);

}  // namespace plat::shell
