// The preprocessing subset of the resource compiler: comments, #include, #define (object
// names; names with parameters are recorded as defined and never expanded), #undef, #ifdef,
// #ifndef, #if/#elif with defined() and integer expressions, #else, #endif, #pragma once
// (other pragmas are ignored) and #error. RC_INVOKED is predefined, as the Windows resource
// compiler predefines it, so a header can hide its C++ text from the compiler.
//
// Like the Windows resource compiler, a C or C++ header (.h, .hpp, .c, ...) contributes only
// its directives; its other lines are skipped. The platform's own headers (windows.h,
// winres.h, afxres.h, winver.h, commctrl.h, ...) are never read: the names of theirs that
// scripts use are built into the script parser.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "lexer.h"

namespace rc {

class Preprocessor {
 public:
  // Includes are looked for beside the including file, then beside the script, then in
  // `includeDirs` in order.
  explicit Preprocessor(std::vector<std::string> includeDirs = {});

  // Reads the script and whatever it includes; returns the tokens of the script's own
  // statements, every defined name already replaced by its value.
  std::vector<Token> Run(const std::string& scriptPath);

  // Every file that was read, the script first (for a dependency file).
  const std::vector<std::string>& files() const { return files_; }

 private:
  struct Macro {
    bool hasParameters = false;
    std::string value;
  };
  struct Conditional {
    bool parentActive = true;  // the region around this #if is kept
    bool taken = false;        // some branch of this #if has been kept
    bool active = true;        // the current branch is kept
    bool seenElse = false;
    Location where;
  };

  void ReadFile(const std::string& path, bool directivesOnly, int depth, std::vector<Token>& out);
  void Directive(const std::string& text, const Location& where, const std::string& path, int depth,
                 std::vector<Conditional>& conds, std::vector<Token>& out);
  std::string FindInclude(const std::string& name, const std::string& fromPath, const Location& where) const;
  bool Evaluate(const std::string& expr, const Location& where) const;
  void Expand(const std::vector<Token>& in, std::set<std::string>& active, std::vector<Token>& out) const;

  std::vector<std::string> includeDirs_;
  std::string scriptDir_;
  std::map<std::string, Macro> macros_;
  std::set<std::string> onceFiles_;
  std::vector<std::string> files_;
};

}  // namespace rc
