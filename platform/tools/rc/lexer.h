// Tokens of a resource script and the error every stage of the resource compiler reports.
// The preprocessor cuts each line into tokens with Tokenize; the script parser and the
// expression evaluator read them. Every token carries the file and line it came from, so an
// error can name them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rc {

struct Location {
  std::string file;
  int line = 0;
};

// A fault in a script: what went wrong and where. The driver prints it as
// "file:line: error: message" and fails.
class ScriptError : public std::runtime_error {
 public:
  ScriptError(const Location& where, const std::string& message);
  const Location& where() const { return where_; }
  const std::string& message() const { return message_; }

 private:
  Location where_;
  std::string message_;
};

enum class TokenKind { Identifier, Number, String, Punct, End };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;   // identifier or punctuator text; a string's decoded bytes
  int64_t value = 0;  // a number's value
  Location where;

  bool IsPunct(const char* p) const { return kind == TokenKind::Punct && text == p; }
  // Keywords of the script language compare without regard to case, as the Windows
  // resource compiler's do.
  bool IsKeyword(const char* word) const;
};

// Cuts one line (comments already removed) into tokens. Strings take C escapes (\n \t \r
// \a \0 \\ \" \xHH and octal) and "" for a quote; an L prefix is accepted and ignored.
// Numbers are decimal, 0x hexadecimal or 0 octal, with optional U/L suffixes.
std::vector<Token> Tokenize(const std::string& line, const Location& where);

}  // namespace rc
