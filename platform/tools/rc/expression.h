// Integer expressions of resource scripts and of #if lines: numbers, names, parentheses and
// the C operators (unary - + ~ !, then * / %, + -, << >>, comparisons, & ^ |, && ||) with C
// precedence. Values are 32-bit two's complement, as the Windows resource compiler computes
// them. Used by the preprocessor (#if) and the script parser (ids, coordinates, styles).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "lexer.h"

namespace rc {

// Reads tokens one at a time; the end of the vector reads as an End token at the last
// token's place.
class TokenCursor {
 public:
  TokenCursor(const std::vector<Token>& tokens, const Location& endWhere);
  const Token& Peek(size_t ahead = 0) const;
  const Token& Next();
  bool AtEnd() const { return pos_ >= tokens_.size(); }
  bool TakePunct(const char* p);
  bool TakeKeyword(const char* word);
  void ExpectPunct(const char* p, const char* what);

 private:
  const std::vector<Token>& tokens_;
  size_t pos_ = 0;
  Token end_;
};

// Gives the value of a name, or throws a ScriptError naming it.
using NameResolver = std::function<int64_t(const Token& name)>;

class ExpressionParser {
 public:
  ExpressionParser(TokenCursor& cursor, NameResolver resolve) : in_(cursor), resolve_(std::move(resolve)) {}
  // A whole expression.
  int32_t Parse() { return Wrap(Binary(0)); }
  // An expression whose operators all bind tighter than `|`, so that style lists
  // ("A | NOT B | C") can be read term by term.
  int32_t ParseAboveOr();
  int32_t ParseUnary() { return Wrap(Unary()); }

 private:
  static int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFF)); }
  int64_t Binary(int minLevel);
  int64_t Unary();

  TokenCursor& in_;
  NameResolver resolve_;
};

}  // namespace rc
