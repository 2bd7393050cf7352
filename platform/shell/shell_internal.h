// The parts of ShellExecuteA, shared by the shell's own files and its tests only: the
// registry's associations and their command templates, and the desktop's default
// applications and their entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat::shell {

// --- the registry (associations.cpp) ---
struct Template {
  std::string text;
  bool expand = false;  // REG_EXPAND_SZ: %NAME% environment references are expanded first
};

// The command template of `verb` for files with `extension` (".avi", dot included): the
// file type named by the extension key first, then the extension key itself. False when
// neither has one.
bool RegistryCommand(const std::string& extension, const std::string& verb, Template& out);

// The command line for one file: the rules of shell.h for %1, %*, %2..%9 and %%.
std::string ExpandCommandTemplate(const Template& templ, std::string_view dosFile, std::string_view parameters);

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

// The host path of a program named on PATH (or given with a folder); empty when absent.
std::string FindOnPath(const std::string& name);

}  // namespace plat::shell
