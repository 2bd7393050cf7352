// Reading the user interface's record file (MOVRIN_UI_RECORD) in tests: one JSON object a line
// for every message box, file dialog and window shown. A small JSON reader, enough for the
// records: objects, arrays, strings (with \uXXXX escapes), numbers, true, false, null.
// Header-only; every test that reads a record file uses it.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace record_reader {

// One parsed JSON value: type says which member holds the data, and the others keep their
// defaults. The accessors do not complain about a wrong type: Str of a number is "" and Int of a
// string is 0, so a test that must tell these apart has to look at type.
struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Value> array;
  std::map<std::string, Value> object;

  bool Has(const std::string& key) const { return type == Type::Object && object.count(key) != 0; }
  // A missing key, or a value that is no object, gives a shared Null, so lookups can be chained
  // without a check at each step. Otherwise the reference points into this object and must not
  // outlive it.
  const Value& operator[](const std::string& key) const {
    static const Value none;
    auto it = object.find(key);
    return it == object.end() ? none : it->second;
  }
  bool IsNull() const { return type == Type::Null; }
  const std::string& Str() const { return string; }
  long long Int() const { return static_cast<long long>(number); }
};

// A recursive descent parser over one text: i_ is the next unread character, and a step leaves it
// just behind what it took. A mismatch ends in Fail, which throws. s_ is a reference, so the text
// must outlive the parser.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}
  Value Parse() {
    Value v = ParseValue();
    Blank();
    if (i_ != s_.size()) Fail("text after the value");
    return v;
  }

 private:
  [[noreturn]] void Fail(const std::string& why) {
    throw std::runtime_error("record line: " + why + " at " + std::to_string(i_) + " in " + s_);
  }
  void Blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  bool Word(const char* w) {
    const std::string word(w);
    // compare stops at the end of the text, so a cut-off "tru" just does not match. i_ moves only
    // on a match, which lets ParseValue try one word after another.
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  Value ParseValue() {
    Blank();
    if (i_ >= s_.size()) Fail("end of text");
    Value v;
    const char c = s_[i_];
    if (c == '{') {
      v.type = Value::Type::Object;
      ++i_;
      Blank();
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return v;
      }
      for (;;) {
        Blank();
        if (i_ >= s_.size() || s_[i_] != '"') Fail("a key");
        const std::string key = ParseString();
        Blank();
        if (i_ >= s_.size() || s_[i_++] != ':') Fail("a colon");
        // A key that occurs twice keeps its last value. After a comma the loop demands another
        // key, so a trailing comma fails.
        v.object[key] = ParseValue();
        Blank();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          return v;
        }
        Fail("a comma or a brace");
      }
    }
    if (c == '[') {
      v.type = Value::Type::Array;
      ++i_;
      Blank();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return v;
      }
      for (;;) {
        v.array.push_back(ParseValue());
        Blank();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return v;
        }
        Fail("a comma or a bracket");
      }
    }
    if (c == '"') {
      v.type = Value::Type::String;
      v.string = ParseString();
      return v;
    }
    if (Word("true")) {
      v.type = Value::Type::Bool;
      v.boolean = true;
      return v;
    }
    if (Word("false")) {
      v.type = Value::Type::Bool;
      return v;
    }
    if (Word("null")) return v;
    size_t end = i_;
    // Takes the longest run of characters a number may contain and leaves the conversion to
    // strtod: "-1.5e3," stops at the comma and gives -1500. An empty run means that no value
    // starts here.
    while (end < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[end])) || s_[end] == '-' || s_[end] == '+' ||
                               s_[end] == '.' || s_[end] == 'e' || s_[end] == 'E'))
      ++end;
    if (end == i_) Fail("a value");
    v.type = Value::Type::Number;
    v.number = std::strtod(s_.substr(i_, end - i_).c_str(), nullptr);
    i_ = end;
    return v;
  }
  // Three bytes are enough, as four hex digits reach 0xFFFF at most. For example 0xE9 takes the
  // two-byte branch: 0xC0 | 3 is 0xC3, and 0x80 | 0x29 is 0xA9.
  static void Utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Expects i_ at the opening quote, which the callers have checked, and leaves it behind the
  // closing one. A backslash takes the next character with it, so an escaped quote does not end
  // the loop.
  std::string ParseString() {
    std::string out;
    ++i_;  // the opening quote
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) Fail("an escape");
      c = s_[i_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (i_ + 4 > s_.size()) Fail("a \\u escape");
          Utf8(static_cast<uint32_t>(std::strtoul(s_.substr(i_, 4).c_str(), nullptr, 16)), out);
          i_ += 4;
          break;
        }
        default: out += c; break;
      }
    }
    if (i_ >= s_.size()) Fail("the closing quote");
    ++i_;
    return out;
  }

  const std::string& s_;
  size_t i_ = 0;
};

// Every record of a file, in order; an absent file gives none.
inline std::vector<Value> ReadRecords(const std::string& path) {
  std::vector<Value> out;
  std::ifstream in(path);
  std::string line;
  // Each line is parsed by itself; a malformed one throws out of this function instead of being
  // dropped.
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(Parser(line).Parse());
  return out;
}

// The records of one kind ("message", "open", "save", "window").
inline std::vector<Value> RecordsOf(const std::vector<Value>& records, const std::string& kind) {
  std::vector<Value> out;
  for (const Value& r : records)
    if (r["kind"].Str() == kind) out.push_back(r);
  return out;
}

// The control named `name` of a window record; a Null value when it has none.
inline const Value& ControlOf(const Value& window, const std::string& name) {
  static const Value none;
  // The first match wins. The result points into window, which must therefore outlive it.
  for (const Value& c : window["controls"].array)
    if (c["name"].Str() == name) return c;
  return none;
}

}  // namespace record_reader
