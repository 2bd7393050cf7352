#include "script_parser.h"

#include <strings.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "constants.h"
#include "expression.h"
#include "preprocessor.h"

namespace rc {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxText = 0xFFFF;  // a "str" field holds at most a u16 byte count

const char* const kLoadOptions[] = {"DISCARDABLE", "MOVEABLE",   "FIXED",  "PURE",     "IMPURE",
                                    "PRELOAD",     "LOADONCALL", "SHARED", "NONSHARED"};

// The control statements other than CONTROL: the class they make and the style they stand
// for besides WS_CHILD | WS_VISIBLE, as the Windows resource compiler documents them.
struct ControlStatement {
  const char* keyword;
  const char* className;
  bool hasText;
  uint32_t defaultStyle;
};

constexpr uint32_t kSS_LEFT = 0x0, kSS_CENTER = 0x1, kSS_RIGHT = 0x2, kES_LEFT = 0x0;
constexpr uint32_t kBS_PUSHBUTTON = 0x0, kBS_DEFPUSHBUTTON = 0x1, kBS_CHECKBOX = 0x2, kBS_AUTOCHECKBOX = 0x3,
                   kBS_RADIOBUTTON = 0x4, kBS_GROUPBOX = 0x7, kBS_AUTORADIOBUTTON = 0x9;

constexpr ControlStatement kControls[] = {
    {"LTEXT", "STATIC", true, kSS_LEFT | kWS_GROUP},
    {"RTEXT", "STATIC", true, kSS_RIGHT | kWS_GROUP},
    {"CTEXT", "STATIC", true, kSS_CENTER | kWS_GROUP},
    {"EDITTEXT", "EDIT", false, kES_LEFT | kWS_BORDER | kWS_TABSTOP},
    {"PUSHBUTTON", "BUTTON", true, kBS_PUSHBUTTON | kWS_TABSTOP},
    {"DEFPUSHBUTTON", "BUTTON", true, kBS_DEFPUSHBUTTON | kWS_TABSTOP},
    {"GROUPBOX", "BUTTON", true, kBS_GROUPBOX},
    {"CHECKBOX", "BUTTON", true, kBS_CHECKBOX | kWS_TABSTOP},
    {"AUTOCHECKBOX", "BUTTON", true, kBS_AUTOCHECKBOX | kWS_TABSTOP},
    {"RADIOBUTTON", "BUTTON", true, kBS_RADIOBUTTON},
    {"AUTORADIOBUTTON", "BUTTON", true, kBS_AUTORADIOBUTTON},
};

// Window classes a CONTROL statement may name by keyword or in any case; they are stored in
// upper case, the way the dialog code looks them up.
const char* const kPredefinedClasses[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"};

std::string Describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::End: return "the end of the script";
    case TokenKind::String: return "the string \"" + t.text + "\"";
    default: return "'" + t.text + "'";
  }
}

class Parser {
 public:
  Parser(const std::vector<Token>& tokens, const std::string& scriptPath)
      : in_(tokens, Location{scriptPath, 1}), expr_(in_, &Parser::Resolve) {}

  ParsedScript Run() {
    while (!in_.AtEnd()) Statement();
    return std::move(out_);
  }

 private:
  static int64_t Resolve(const Token& name) {
    if (auto v = BuiltinConstant(name.text)) return *v;
    throw ScriptError(name.where, "'" + name.text + "' is not defined");
  }

  [[noreturn]] void Fail(const Token& at, const std::string& message) { throw ScriptError(at.where, message); }

  void Statement() {
    const Token& first = in_.Peek();
    if (in_.TakeKeyword("STRINGTABLE")) return StringTable();
    if (in_.TakeKeyword("LANGUAGE")) {
      Language();
      return;
    }
    uint16_t id = ResourceId();
    const Token& type = in_.Next();
    if (type.IsKeyword("DIALOG")) return DialogResource(first, id, false);
    if (type.IsKeyword("DIALOGEX")) return DialogResource(first, id, true);
    if (type.IsKeyword("VERSIONINFO")) return VersionResource(first, id);
    if (type.IsKeyword("ICON")) return IconResource(first, id);
    // An application manifest: RT_MANIFEST, or its number as a script may spell it.
    if (type.IsKeyword("RT_MANIFEST") || (type.kind == TokenKind::Number && type.text == "24"))
      return ManifestResource(first, id);
    if (type.kind == TokenKind::Identifier) Fail(type, "resource type '" + type.text + "' is not supported");
    Fail(type, "expected a resource type after the id, found " + Describe(type));
  }

  void Language() {
    expr_.Parse();
    in_.ExpectPunct(",", "between the language and the sublanguage");
    expr_.Parse();
  }

  uint16_t ResourceId() {
    const Token& t = in_.Peek();
    if (t.kind == TokenKind::Identifier && !BuiltinConstant(t.text))
      Fail(t, "'" + t.text + "' is not a defined number (resources are identified by number)");
    if (t.kind != TokenKind::Identifier && t.kind != TokenKind::Number && t.kind != TokenKind::Punct)
      Fail(t, "expected a resource id, found " + Describe(t));
    int32_t v = expr_.Parse();
    if (v < 1 || v > 0xFFFF) Fail(t, "resource id " + std::to_string(v) + " is outside 1 to 65535");
    return static_cast<uint16_t>(v);
  }

  void LoadOptions() {
    for (bool more = true; more;) {
      more = false;
      for (const char* o : kLoadOptions)
        if (in_.TakeKeyword(o)) more = true;
    }
  }

  // LANGUAGE, CHARACTERISTICS and VERSION may follow a resource's header; none is kept.
  bool CommonOption() {
    if (in_.TakeKeyword("LANGUAGE")) {
      Language();
      return true;
    }
    if (in_.TakeKeyword("CHARACTERISTICS") || in_.TakeKeyword("VERSION")) {
      expr_.Parse();
      return true;
    }
    return false;
  }

  // BEGIN (or {), then `item` until END (or }); `what` names the block in messages.
  template <class Item>
  void Block(const std::string& what, Item item) {
    if (!in_.TakeKeyword("BEGIN") && !in_.TakePunct("{"))
      Fail(in_.Peek(), "expected BEGIN or { to open " + what + ", found " + Describe(in_.Peek()));
    for (;;) {
      if (in_.AtEnd()) Fail(in_.Peek(), "END missing at the end of " + what);
      if (in_.TakeKeyword("END") || in_.TakePunct("}")) return;
      item();
    }
  }

  // One string, or several written side by side, joined.
  std::string Text(const char* what, bool limited = true) {
    const Token& t = in_.Peek();
    if (t.kind != TokenKind::String) Fail(t, std::string("expected ") + what + ", found " + Describe(t));
    std::string s;
    while (in_.Peek().kind == TokenKind::String) s += in_.Next().text;
    if (limited && s.size() > kMaxText) Fail(t, std::string(what) + " is longer than 65535 bytes");
    return s;
  }

  int16_t Coordinate(const char* what) {
    const Token& t = in_.Peek();
    int32_t v = expr_.Parse();
    if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
      Fail(t, std::string(what) + " " + std::to_string(v) + " does not fit in 16 bits");
    return static_cast<int16_t>(v);
  }

  uint16_t Word(const char* what) {
    const Token& t = in_.Peek();
    int32_t v = expr_.Parse();
    if (v < 0 || v > 0xFFFF) Fail(t, std::string(what) + " " + std::to_string(v) + " is outside 0 to 65535");
    return static_cast<uint16_t>(v);
  }

  // "A | B | NOT C": each term is added to `base`, a NOT term is taken out of it.
  uint32_t Style(uint32_t base) {
    uint32_t v = base;
    do {
      if (in_.TakeKeyword("NOT"))
        v &= ~static_cast<uint32_t>(expr_.ParseUnary());
      else
        v |= static_cast<uint32_t>(expr_.ParseAboveOr());
    } while (in_.TakePunct("|"));
    return v;
  }

  void Comma(const char* what) { in_.ExpectPunct(",", what); }

  // --- STRINGTABLE ---------------------------------------------------------------------
  void StringTable() {
    LoadOptions();
    while (CommonOption()) {
    }
    Block("the string table", [&] {
      const Token& at = in_.Peek();
      uint16_t id = Word("string id");
      in_.TakePunct(",");
      std::string text = Text("the text of the string", false);
      if (!out_.script.strings.emplace(id, std::move(text)).second)
        Fail(at, "string " + std::to_string(id) + " is defined twice");
    });
  }

  // --- DIALOG and DIALOGEX ---------------------------------------------------------------
  void DialogResource(const Token& start, uint16_t id, bool ex) {
    if (out_.script.dialogs.count(id)) Fail(start, "dialog " + std::to_string(id) + " is defined twice");
    Dialog d;
    LoadOptions();
    d.x = Coordinate("x");
    Comma("after the dialog's x");
    d.y = Coordinate("y");
    Comma("after the dialog's y");
    d.cx = Coordinate("width");
    Comma("after the dialog's width");
    d.cy = Coordinate("height");
    if (ex && in_.TakePunct(",")) expr_.Parse();  // help id

    bool hasStyle = false;
    uint32_t style = 0;
    for (;;) {
      const Token& t = in_.Peek();
      if (t.IsKeyword("BEGIN") || t.IsPunct("{") || in_.AtEnd()) break;
      if (in_.TakeKeyword("STYLE")) {
        style = Style(hasStyle ? style : 0);
        hasStyle = true;
      } else if (in_.TakeKeyword("EXSTYLE")) {
        d.exStyle = Style(d.exStyle);
      } else if (in_.TakeKeyword("CAPTION")) {
        d.caption = Text("the caption");
      } else if (in_.TakeKeyword("FONT")) {
        d.pointSize = Word("font size");
        if (d.pointSize == 0) Fail(t, "font size 0");
        Comma("after the font size");
        d.fontName = Text("the font name");
        for (int extra = 0; extra < 3 && in_.TakePunct(","); ++extra) expr_.Parse();  // weight, italic, charset
      } else if (in_.TakeKeyword("CLASS")) {
        d.className = Text("the dialog class");
      } else if (in_.TakeKeyword("MENU")) {
        in_.Next();  // the menu is not used on this platform
      } else if (!CommonOption()) {
        Fail(t, "unknown dialog statement " + Describe(t));
      }
    }
    // The Windows resource compiler's rules: without STYLE a dialog is a popup with a border
    // and a system menu; FONT adds DS_SETFONT and CAPTION adds WS_CAPTION.
    d.style = hasStyle ? style : (kWS_POPUP | kWS_BORDER | kWS_SYSMENU);
    if (d.pointSize) d.style |= kDS_SETFONT;
    if (!d.caption.empty()) d.style |= kWS_CAPTION;

    Block("the dialog", [&] {
      d.items.push_back(Control());
      if (d.items.size() > 0xFFFF) Fail(start, "more than 65535 controls in one dialog");
    });
    out_.script.dialogs.emplace(id, std::move(d));
  }

  DialogItem Control() {
    const Token& kw = in_.Next();
    if (kw.IsKeyword("CONTROL")) return GenericControl();
    for (const ControlStatement& c : kControls) {
      if (!kw.IsKeyword(c.keyword)) continue;
      DialogItem item;
      item.className = c.className;
      if (c.hasText) {
        item.text = Text("the control's text");
        Comma("after the control's text");
      }
      item.id = expr_.Parse();
      Position(item);
      item.style = kWS_CHILD | kWS_VISIBLE | c.defaultStyle;
      if (in_.TakePunct(",")) {
        item.style = Style(item.style);
        if (in_.TakePunct(",")) {
          item.exStyle = Style(0);
          if (in_.TakePunct(",")) expr_.Parse();  // help id
        }
      }
      return item;
    }
    Fail(kw, "unknown control statement " + Describe(kw));
  }

  // CONTROL "text", id, class, style, x, y, cx, cy [, exstyle [, helpid]]
  DialogItem GenericControl() {
    DialogItem item;
    const Token& text = in_.Peek();
    if (text.kind == TokenKind::Number) {
      item.text = "#" + std::to_string(expr_.Parse());  // an ordinal, e.g. an icon's id
    } else {
      item.text = Text("the control's text");
    }
    Comma("after the control's text");
    item.id = expr_.Parse();
    Comma("after the control's id");
    const Token& cls = in_.Next();
    if (cls.kind != TokenKind::String && cls.kind != TokenKind::Identifier)
      Fail(cls, "expected the control's class, found " + Describe(cls));
    item.className = cls.text;
    bool predefined = false;
    for (const char* p : kPredefinedClasses)
      if (strcasecmp(cls.text.c_str(), p) == 0) {
        item.className = p;
        predefined = true;
      }
    if (cls.kind == TokenKind::Identifier && !predefined)
      Fail(cls, "unknown window class '" + cls.text + "' (write a class name as a string)");
    if (item.className.size() > kMaxText) Fail(cls, "class name longer than 65535 bytes");
    Comma("after the control's class");
    item.style = Style(kWS_CHILD | kWS_VISIBLE);
    Position(item);
    if (in_.TakePunct(",")) {
      item.exStyle = Style(0);
      if (in_.TakePunct(",")) expr_.Parse();  // help id
    }
    return item;
  }

  // ", x, y, cx, cy" after a control's id or style.
  void Position(DialogItem& item) {
    Comma("before the control's x");
    item.x = Coordinate("x");
    Comma("after the control's x");
    item.y = Coordinate("y");
    Comma("after the control's y");
    item.cx = Coordinate("width");
    Comma("after the control's width");
    item.cy = Coordinate("height");
  }

  // --- VERSIONINFO ------------------------------------------------------------------------
  void VersionResource(const Token& start, uint16_t id) {
    if (out_.script.versions.count(id)) Fail(start, "version resource " + std::to_string(id) + " is defined twice");
    VersionInfo v;
    for (;;) {
      const Token& t = in_.Peek();
      if (t.IsKeyword("BEGIN") || t.IsPunct("{") || in_.AtEnd()) break;
      if (in_.TakeKeyword("FILEVERSION")) {
        VersionNumber(v.fileVersion);
      } else if (in_.TakeKeyword("PRODUCTVERSION")) {
        VersionNumber(v.productVersion);
      } else if (in_.TakeKeyword("FILEFLAGSMASK")) {
        v.fileFlagsMask = static_cast<uint32_t>(expr_.Parse());
      } else if (in_.TakeKeyword("FILEFLAGS")) {
        v.fileFlags = static_cast<uint32_t>(expr_.Parse());
      } else if (in_.TakeKeyword("FILEOS")) {
        v.fileOS = static_cast<uint32_t>(expr_.Parse());
      } else if (in_.TakeKeyword("FILETYPE")) {
        v.fileType = static_cast<uint32_t>(expr_.Parse());
      } else if (in_.TakeKeyword("FILESUBTYPE")) {
        v.fileSubtype = static_cast<uint32_t>(expr_.Parse());
      } else if (!CommonOption()) {
        Fail(t, "unknown version statement " + Describe(t));
      }
    }
    Block("the version resource", [&] {
      const Token& kw = in_.Next();
      if (!kw.IsKeyword("BLOCK")) Fail(kw, "expected BLOCK, found " + Describe(kw));
      const Token& nameTok = in_.Peek();
      std::string name = Text("the block's name");
      if (strcasecmp(name.c_str(), "StringFileInfo") == 0)
        StringFileInfo(v);
      else if (strcasecmp(name.c_str(), "VarFileInfo") == 0)
        VarFileInfo(v);
      else
        Fail(nameTok, "unknown version block \"" + name + "\" (StringFileInfo or VarFileInfo)");
    });
    out_.script.versions.emplace(id, std::move(v));
  }

  void VersionNumber(uint16_t (&parts)[4]) {
    for (int i = 0; i < 4; ++i) {
      parts[i] = Word("version number part");
      if (!in_.TakePunct(",")) break;
      if (i == 3) Fail(in_.Peek(), "a version number has at most four parts");
    }
  }

  void StringFileInfo(VersionInfo& v) {
    Block("StringFileInfo", [&] {
      const Token& kw = in_.Next();
      if (!kw.IsKeyword("BLOCK")) Fail(kw, "expected BLOCK \"<language><code page>\", found " + Describe(kw));
      VersionStringBlock block;
      block.name = Text("the language block's name");
      Block("the language block", [&] {
        const Token& value = in_.Next();
        if (!value.IsKeyword("VALUE")) Fail(value, "expected VALUE, found " + Describe(value));
        const Token& keyTok = in_.Peek();
        std::string key = Text("the value's name");
        in_.TakePunct(",");
        std::string text = Text("the value's text");
        // Scripts often end the texts with an explicit "\0"; the stored text never holds it.
        while (!text.empty() && text.back() == '\0') text.pop_back();
        for (const auto& kv : block.values)
          if (strcasecmp(kv.first.c_str(), key.c_str()) == 0)
            Fail(keyTok, "value \"" + key + "\" is given twice in block \"" + block.name + "\"");
        block.values.emplace_back(std::move(key), std::move(text));
        if (block.values.size() > 0xFFFF) Fail(keyTok, "more than 65535 values in one block");
      });
      v.blocks.push_back(std::move(block));
      if (v.blocks.size() > 0xFFFF) Fail(kw, "more than 65535 language blocks");
    });
  }

  void VarFileInfo(VersionInfo& v) {
    Block("VarFileInfo", [&] {
      const Token& value = in_.Next();
      if (!value.IsKeyword("VALUE")) Fail(value, "expected VALUE, found " + Describe(value));
      const Token& keyTok = in_.Peek();
      std::string key = Text("the value's name");
      if (strcasecmp(key.c_str(), "Translation") != 0)
        Fail(keyTok, "VarFileInfo holds only \"Translation\", not \"" + key + "\"");
      do {
        Comma("before the language");
        uint16_t language = Word("language");
        Comma("between the language and its code page");
        uint16_t codePage = Word("code page");
        v.translations.emplace_back(language, codePage);
      } while (in_.Peek().IsPunct(","));
      if (v.translations.size() > 0xFFFF) Fail(keyTok, "more than 65535 translations");
    });
  }

  // --- ICON and RT_MANIFEST: a file's bytes --------------------------------------------------
  // The file named next, relative to the script that names it; `what` names it in messages.
  std::string FileResource(const char* what, const Token*& nameTok) {
    LoadOptions();
    nameTok = &in_.Peek();
    std::string name = Text((std::string("the ") + what + "'s file name").c_str());
    fs::path file = fs::path(name).is_absolute() ? fs::path(name) : fs::path(nameTok->where.file).parent_path() / name;
    std::ifstream in(file, std::ios::binary);
    if (!in) Fail(*nameTok, std::string("cannot open the ") + what + " file \"" + file.string() + "\"");
    std::ostringstream buf;
    buf << in.rdbuf();
    out_.dataFiles.push_back(file.string());
    return buf.str();
  }

  void IconResource(const Token& start, uint16_t id) {
    if (out_.script.icons.count(id)) Fail(start, "icon " + std::to_string(id) + " is defined twice");
    const Token* nameTok = nullptr;
    std::string bytes = FileResource("icon", nameTok);
    // An .ico file starts with reserved 0, type 1 and a non-zero image count.
    if (bytes.size() < 6 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != 0 ||
        (bytes[4] == 0 && bytes[5] == 0))
      Fail(*nameTok, "\"" + out_.dataFiles.back() + "\" is not an icon file");
    out_.script.icons.emplace(id, std::move(bytes));
  }

  void ManifestResource(const Token& start, uint16_t id) {
    if (out_.script.manifests.count(id)) Fail(start, "manifest " + std::to_string(id) + " is defined twice");
    const Token* nameTok = nullptr;
    std::string bytes = FileResource("manifest", nameTok);
    if (bytes.rfind("<?xml", 0) != 0) Fail(*nameTok, "\"" + out_.dataFiles.back() + "\" is not an XML manifest");
    out_.script.manifests.emplace(id, std::move(bytes));
  }

  TokenCursor in_;
  ExpressionParser expr_;
  ParsedScript out_;
};

}  // namespace

ParsedScript ParseScript(const std::vector<Token>& tokens, const std::string& scriptPath) {
  return Parser(tokens, scriptPath).Run();
}

ParsedScript CompileScript(const std::string& path, const std::vector<std::string>& includeDirs,
                           std::vector<std::string>* files) {
  Preprocessor pre(includeDirs);
  std::vector<Token> tokens = pre.Run(path);
  ParsedScript parsed = ParseScript(tokens, path);
  if (files) {
    *files = pre.files();
    files->insert(files->end(), parsed.dataFiles.begin(), parsed.dataFiles.end());
  }
  return parsed;
}

}  // namespace rc
