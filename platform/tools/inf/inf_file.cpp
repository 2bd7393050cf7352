/*
 * Turns the bytes of an INF file into sections of tokenized lines and answers lookups on them.
 * Parse decodes the bytes to one string, strips comments, joins continued lines and hands each
 * logical line to Tokenize, stopping at the first error. Once all sections are read it fills the
 * string table from [Strings], which may therefore stand anywhere in the file. Expand replaces
 * %name% only when a caller asks, so parsed fields still hold their raw text. Section names and
 * string keys are stored and looked up through Lower, which makes both case-insensitive.
 */
#include "inf_file.h"

#include <cctype>
#include <cstdint>

namespace inf {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return TrimRight(s);
}

// The caller must keep surrogates out and stay at or below 0x10FFFF, as nothing is checked here.
// For example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 (after its byte-order mark) to UTF-8. An unpaired surrogate becomes U+FFFD.
InfResult<std::string> FromUtf16(std::string_view b, bool bigEndian) {
  if (b.size() % 2 != 0) return InfError{0, "the UTF-16 text has an odd number of bytes"};
  auto unit = [&](size_t i) -> uint32_t {
    // Going through unsigned char keeps bytes of 0x80 and above from sign-extending into the upper
    // bits.
    uint32_t lo = static_cast<unsigned char>(b[i]), hi = static_cast<unsigned char>(b[i + 1]);
    return bigEndian ? (lo << 8) | hi : (hi << 8) | lo;
  };
  std::string out;
  for (size_t i = 0; i < b.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      uint32_t v = unit(i + 2);
      if (v >= 0xDC00 && v < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return out;
}

// Without a byte-order mark the bytes pass through unchanged and are not checked to be UTF-8.
InfResult<std::string> Decode(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return FromUtf16(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return FromUtf16(bytes.substr(2), true);
  return std::string(bytes);
}

// Splits one logical line (comments and continuations already gone) into key and fields.
InfLine Tokenize(std::string_view s, int number) {
  InfLine line;
  line.number = number;
  InfField cur;
  size_t keep = 0;  // length of cur.text without its trailing unquoted blanks
  bool started = false, inQuote = false;
  // Ends the current field and resets the state for the next one. Cutting to keep drops trailing
  // blanks that stood outside quotes: x = "a, b" , c=d yields key x and the fields "a, b" and
  // "c=d".
  auto finish = [&] {
    cur.text.resize(keep);
    InfField done = std::move(cur);
    cur = InfField{};
    keep = 0;
    started = false;
    return done;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inQuote) {
      if (c == '"') {
        // A doubled quote inside quotes stands for one literal quote.
        if (i + 1 < s.size() && s[i + 1] == '"') {
          cur.text += '"';
          ++i;
        } else {
          inQuote = false;
        }
      } else {
        cur.text += c;
      }
      // Blanks inside quotes count as content, so keep moves past them.
      keep = cur.text.size();
      continue;
    }
    if (c == '"') {
      inQuote = true;
      // The flag distinguishes an explicit "" from a field that was left empty.
      cur.quoted = true;
      started = true;
    } else if (c == ',') {
      // Once a field has been stored, a later '=' is ordinary text, so a,b=c has no key.
      line.fields.push_back(finish());
    } else if (c == '=' && !line.key && line.fields.empty()) {
      line.key = finish();
    } else if (IsBlank(c) && !started) {
      // blanks before a field
    } else {
      started = true;
      cur.text += c;
      if (!IsBlank(c)) keep = cur.text.size();
    }
  }
  // The last field is pushed even when empty, so fields always has at least one element; the
  // [Strings] loop in Parse relies on that.
  line.fields.push_back(finish());
  return line;
}

}  // namespace

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

InfResult<InfFile> InfFile::Parse(std::string_view bytes) {
  auto decoded = Decode(bytes);
  if (!decoded.ok()) return decoded.error();
  const std::string& text = decoded.value();

  InfFile file;
  InfSection* current = nullptr;
  std::string logical;
  int logicalStart = 0;

  auto addLine = [&](std::string_view s, int number) -> std::optional<InfError> {
    s = Trim(s);
    if (s.empty()) return std::nullopt;
    if (s.front() == '[') {
      size_t close = s.find(']');
      if (close == std::string_view::npos) return InfError{number, "the section name has no closing ']'"};
      std::string name(Trim(s.substr(1, close - 1)));
      if (name.empty()) return InfError{number, "the section has no name"};
      if (!Trim(s.substr(close + 1)).empty()) return InfError{number, "text follows the section name [" + name + "]"};
      // emplace leaves an existing entry alone, so a repeated section adds its lines to the first
      // one, which keeps its own name and number.
      auto [it, fresh] = file.index_.emplace(Lower(name), file.sections_.size());
      if (fresh) file.sections_.push_back(InfSection{name, number, {}});
      // push_back may have moved the sections, so the pointer is taken anew after it; the index
      // stores positions for the same reason.
      current = &file.sections_[it->second];
      return std::nullopt;
    }
    if (!current) return InfError{number, "a line comes before the first section"};
    current->lines.push_back(Tokenize(s, number));
    return std::nullopt;
  };

  int number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view raw(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // This also stops UTF-16 text that came without a byte-order mark, since its ASCII characters
    // carry zero bytes.
    if (raw.find('\0') != std::string_view::npos) return InfError{number, "the line holds a NUL byte"};

    // Cut the comment off and check that every quote closes on this line.
    bool inQuote = false;
    size_t cut = raw.size();
    for (size_t i = 0; i < raw.size(); ++i) {
      // A doubled quote toggles twice and leaves the state unchanged, which agrees with Tokenize.
      if (raw[i] == '"') inQuote = !inQuote;
      if (raw[i] == ';' && !inQuote) {
        cut = i;
        break;
      }
    }
    if (inQuote) return InfError{number, "a quoted text is not closed on its line"};
    std::string_view content = TrimRight(raw.substr(0, cut));

    // Errors and InfLine numbers refer to the first physical line of a continued one.
    if (logical.empty() && logicalStart == 0) logicalStart = number;
    // The test runs after the comment is cut, so a backslash followed by a comment still continues
    // the line. A value that ends in a backslash must be quoted, or it swallows the next line.
    if (!content.empty() && content.back() == '\\') {
      content.remove_suffix(1);
      logical += content;
      continue;
    }
    logical += content;
    if (auto err = addLine(logical, logicalStart)) return *err;
    logical.clear();
    logicalStart = 0;
  }
  // The start is still set only if the last line read asked for a continuation.
  if (logicalStart != 0) return InfError{logicalStart, "the line ends in '\\' but no line follows it"};

  if (const InfSection* strings = file.Find("Strings")) {
    for (const InfLine& l : strings->lines) {
      if (!l.key || !l.key->present()) return InfError{l.number, "a line in [Strings] has no key"};
      if (l.fields.size() > 1)
        return InfError{l.number, "the value of " + l.key->text + " holds a comma outside quotes"};
      // A key given twice keeps its last value.
      file.strings_[Lower(l.key->text)] = l.fields[0].text;
    }
  }
  return file;
}

// The pointer refers into this object's sections, so it must not outlive the InfFile; null means
// there is no such section.
const InfSection* InfFile::Find(std::string_view name) const {
  auto it = index_.find(Lower(name));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

InfResult<std::string> InfFile::Expand(const InfField& field, int line, const DirIdResolver& dirs) const {
  const std::string& s = field.text;
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    size_t close = s.find('%', i + 1);
    if (close == std::string::npos) return InfError{line, "a '%' has no closing '%' (write %% for a percent sign)"};
    std::string name = s.substr(i + 1, close - i - 1);
    // Continue after the closing percent sign, whichever branch below handles the name.
    i = close;
    if (name.empty()) {
      out += '%';
      continue;
    }
    // A name of digits with an optional leading minus is a directory identifier and is never
    // looked up in [Strings]; a lone "-" is an ordinary name.
    bool numeric = true;
    for (size_t k = 0; k < name.size(); ++k)
      if (!std::isdigit(static_cast<unsigned char>(name[k])) && !(k == 0 && name[k] == '-' && name.size() > 1))
        numeric = false;
    if (numeric) {
      std::optional<std::string> dir;
      // Nine characters at most keep stol in range even where long has 32 bits: 999999999 is below
      // 2147483647. Longer numbers, or an empty resolver, end in the error below.
      if (name.size() <= 9 && dirs) dir = dirs(std::stol(name));
      if (!dir) return InfError{line, "%" + name + "% is not a known directory identifier"};
      out += *dir;
      continue;
    }
    auto it = strings_.find(Lower(name));
    if (it == strings_.end()) return InfError{line, "%" + name + "% is not defined in [Strings]"};
    // The value is inserted without another scan, so percent signs in it stay literal and strings
    // cannot refer to each other in a loop.
    out += it->second;
  }
  return out;
}

}  // namespace inf
