#include "expression.h"

#include <string>

namespace rc {

TokenCursor::TokenCursor(const std::vector<Token>& tokens, const Location& endWhere) : tokens_(tokens) {
  end_.kind = TokenKind::End;
  end_.where = tokens.empty() ? endWhere : tokens.back().where;
}

const Token& TokenCursor::Peek(size_t ahead) const {
  return pos_ + ahead < tokens_.size() ? tokens_[pos_ + ahead] : end_;
}

const Token& TokenCursor::Next() {
  const Token& t = Peek();
  if (pos_ < tokens_.size()) ++pos_;
  return t;
}

bool TokenCursor::TakePunct(const char* p) {
  if (!Peek().IsPunct(p)) return false;
  Next();
  return true;
}

bool TokenCursor::TakeKeyword(const char* word) {
  if (!Peek().IsKeyword(word)) return false;
  Next();
  return true;
}

void TokenCursor::ExpectPunct(const char* p, const char* what) {
  if (TakePunct(p)) return;
  const Token& t = Peek();
  std::string found = t.kind == TokenKind::End ? "the end of the script" : "'" + t.text + "'";
  throw ScriptError(t.where, std::string("expected '") + p + "' " + what + ", found " + found);
}

namespace {

struct BinaryOp {
  const char* text;
  int level;  // higher binds tighter
};

constexpr BinaryOp kOps[] = {
    {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7},  {"<=", 7},
    {">", 7},  {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10},
};
constexpr int kOrLevel = 3;

const BinaryOp* FindOp(const Token& t) {
  if (t.kind != TokenKind::Punct) return nullptr;
  for (const BinaryOp& op : kOps)
    if (t.text == op.text) return &op;
  return nullptr;
}

int64_t S32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFF)); }

int64_t Apply(const std::string& op, int64_t a, int64_t b, const Location& where) {
  uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  if (op == "||") return (a || b) ? 1 : 0;
  if (op == "&&") return (a && b) ? 1 : 0;
  if (op == "|") return S32(ua | ub);
  if (op == "^") return S32(ua ^ ub);
  if (op == "&") return S32(ua & ub);
  if (op == "==") return a == b;
  if (op == "!=") return a != b;
  if (op == "<") return a < b;
  if (op == "<=") return a <= b;
  if (op == ">") return a > b;
  if (op == ">=") return a >= b;
  if (op == "<<") return S32(static_cast<int64_t>(ua) << (ub & 31));
  if (op == ">>") return S32(ua >> (ub & 31));
  if (op == "+") return S32(a + b);
  if (op == "-") return S32(a - b);
  if (op == "*") return S32(a * b);
  if (b == 0) throw ScriptError(where, "division by zero");
  if (op == "/") return S32(a / b);
  return S32(a % b);
}

}  // namespace

int32_t ExpressionParser::ParseAboveOr() { return Wrap(Binary(kOrLevel + 1)); }

int64_t ExpressionParser::Binary(int minLevel) {
  int64_t left = Unary();
  for (;;) {
    const BinaryOp* op = FindOp(in_.Peek());
    if (!op || op->level < minLevel) return left;
    Location where = in_.Next().where;
    int64_t right = Binary(op->level + 1);
    left = Apply(op->text, left, right, where);
  }
}

int64_t ExpressionParser::Unary() {
  const Token& t = in_.Next();
  switch (t.kind) {
    case TokenKind::Number: return S32(t.value);
    case TokenKind::Identifier: return S32(resolve_(t));
    case TokenKind::Punct:
      if (t.text == "(") {
        int64_t v = Binary(0);
        in_.ExpectPunct(")", "to close the parenthesis");
        return v;
      }
      if (t.text == "-") return S32(-Unary());
      if (t.text == "+") return Unary();
      if (t.text == "~") return S32(~Unary());
      if (t.text == "!") return Unary() == 0 ? 1 : 0;
      throw ScriptError(t.where, "expected a number, found '" + t.text + "'");
    case TokenKind::String: throw ScriptError(t.where, "expected a number, found the string \"" + t.text + "\"");
    case TokenKind::End: break;
  }
  throw ScriptError(t.where, "expected a number, found the end of the script");
}

}  // namespace rc
