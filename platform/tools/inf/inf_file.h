// The INF text format, read into sections of lines: what the INF engine (inf_install.h)
// installs from. Nothing here touches the machine; the engine supplies what %dirid% stands
// for when it expands a field.
//
// The format, as this reader takes it:
//   - "[name]" opens a section; names compare case-insensitively; a section named twice is
//     one section with the lines of both, in file order.
//   - Every other line is "key = field, field, ..." or "field, field, ...". The first '='
//     outside quotes ends the key; commas outside quotes separate fields; blanks around a
//     key or field are dropped.
//   - '"' quotes a text (commas, semicolons, '=' and blanks in it are kept); "" inside quotes
//     is one quote. A quote must close on the line where it opens.
//   - ';' outside quotes starts a comment that runs to the end of the line.
//   - A backslash as the last character of a line (comment and blanks aside) joins the next
//     line to it.
//   - %key% is replaced by the key's value from [Strings], %number% by the folder of that
//     directory identifier, and %% by one '%'; in [Strings] itself nothing is replaced.
//   - The text is UTF-8 (a byte-order mark is dropped) or UTF-16LE with its byte-order mark.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace inf {

// What went wrong and on which line (1-based; 0 when it concerns the file as a whole).
struct InfError {
  int line = 0;
  std::string what;
};

// A value or the error that prevented it.
template <class T>
class InfResult {
 public:
  InfResult(T value) : v_(std::move(value)) {}
  InfResult(InfError error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const InfError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, InfError> v_;
};

struct InfField {
  std::string text;     // quotes removed, nothing substituted yet
  bool quoted = false;  // some part of it was quoted ("" is an empty but present field)
  // Present: written with text or quotes. "a,,b" has an absent middle field.
  bool present() const { return quoted || !text.empty(); }
};

struct InfLine {
  int number = 0;  // the line where it starts
  std::optional<InfField> key;
  std::vector<InfField> fields;
};

struct InfSection {
  std::string name;  // as first written
  int headerLine = 0;
  std::vector<InfLine> lines;
};

// The folder of a directory identifier (DOS form, no trailing backslash), or nothing when the
// identifier is unknown.
using DirIdResolver = std::function<std::optional<std::string>(long dirid)>;

class InfFile {
 public:
  // Reads the text of an INF file; fails on the first line it cannot read.
  static InfResult<InfFile> Parse(std::string_view bytes);

  // The section of that name (any case), or null.
  const InfSection* Find(std::string_view name) const;
  const std::vector<InfSection>& sections() const { return sections_; }

  // A field or key of `line` with %...% replaced. Fails on an unknown key, an unknown
  // directory identifier or a '%' without its closing '%'.
  InfResult<std::string> Expand(const InfField& field, int line, const DirIdResolver& dirs) const;

 private:
  std::vector<InfSection> sections_;
  std::map<std::string, size_t> index_;         // lower-case name -> position in sections_
  std::map<std::string, std::string> strings_;  // lower-case key -> value, from [Strings]
};

// Lower case of ASCII letters (section names, keys and directives compare this way).
std::string Lower(std::string_view s);

}  // namespace inf
