// Reads the statements of a preprocessed resource script into a Script: STRINGTABLE,
// DIALOG and DIALOGEX with their controls, VERSIONINFO, ICON and LANGUAGE (accepted, not
// kept). Any other resource type, a name where a number belongs, a duplicate resource or a
// value out of range is a ScriptError at the offending token.
#pragma once

#include <string>
#include <vector>

#include "lexer.h"
#include "script.h"

namespace rc {

struct ParsedScript {
  Script script;
  std::vector<std::string> dataFiles;  // files the script reads besides its includes (icons, manifests)
};

ParsedScript ParseScript(const std::vector<Token>& tokens, const std::string& scriptPath);

// Preprocesses and parses the script at `path`; `files` receives every file read.
ParsedScript CompileScript(const std::string& path, const std::vector<std::string>& includeDirs,
                           std::vector<std::string>* files = nullptr);

}  // namespace rc
