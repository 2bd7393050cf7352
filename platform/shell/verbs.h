// The shell's reading of the registry's associations, for the platform's own tools (the
// desktop bridge runs a verb exactly as ShellExecuteA would): the command template of a verb,
// its expansion for one file, and programs found on PATH. Plain C++ of the platform, beside
// the Windows calls of shell.h.
#pragma once

#include <string>
#include <string_view>

namespace plat::shell {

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

// The host path of a program named on PATH (or given with a folder); empty when absent.
std::string FindOnPath(const std::string& name);

}  // namespace plat::shell
