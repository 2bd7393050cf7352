// Associations in the registry and their command templates: which command opens a file of
// a given extension with a given verb, and how the file and the parameters go into it.
#include <cctype>
#include <vector>

#include "kernel/kernel.h"
#include "registry/registry.h"
#include "shell_internal.h"

namespace plat::shell {
namespace {

// The default value of HKCR\<subkey> when it is a string; false otherwise.
bool DefaultString(const std::string& subkey, Template& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  bool ok = false;
  if (RegQueryValueExA(key, "", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    std::vector<BYTE> data(size + 1, 0);
    DWORD got = size;
    if (RegQueryValueExA(key, "", nullptr, &type, data.data(), &got) == ERROR_SUCCESS) {
      std::string text(reinterpret_cast<const char*>(data.data()), got);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      out.text = text;
      out.expand = type == REG_EXPAND_SZ;
      ok = true;
    }
  }
  RegCloseKey(key);
  return ok;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// %NAME% references replaced by the environment's values; unknown names stay as written.
std::string ExpandEnvironment(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
    if (end != std::string_view::npos && end > i + 1) {
      std::string name(text.substr(i + 1, end - i - 1));
      DWORD n = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
      if (n > 0) {
        std::string value(n, '\0');
        DWORD got = GetEnvironmentVariableA(name.c_str(), value.data(), n);
        value.resize(got);
        out += value;
        i = end + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The text placed inside quotes so that the command-line rules give it back: a quote in it is
// escaped with the backslashes before it doubled; backslashes before the closing quote too.
std::string InsideQuotes(std::string_view text, bool closingQuoteFollows) {
  std::string out;
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(closingQuoteFollows ? backslashes * 2 : backslashes, '\\');
  return out;
}

}  // namespace

bool RegistryCommand(const std::string& extension, const std::string& verb, Template& out) {
  if (extension.empty()) return false;
  std::vector<std::string> keys;
  Template type;
  if (DefaultString(extension, type) && !type.text.empty()) keys.push_back(type.text);
  keys.push_back(extension);
  for (const auto& key : keys) {
    Template command;
    if (DefaultString(key + "\\shell\\" + verb + "\\command", command) && !command.text.empty()) {
      out = command;
      return true;
    }
  }
  return false;
}

std::string ExpandCommandTemplate(const Template& templ, std::string_view dosFile, std::string_view parameters) {
  std::string text = templ.expand ? ExpandEnvironment(templ.text) : templ.text;
  // %2..%9 are the parameters one by one, read by the command-line rules.
  std::vector<std::string> params = SplitCommandLine("x " + std::string(parameters));
  std::string out;
  bool quoted = false, placedFile = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') quoted = !quoted;
    if (c != '%' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    char code = text[i + 1];
    switch (std::toupper(static_cast<unsigned char>(code))) {
      case '0':
      case '1':
      case 'L':
      case 'V':
        out += quoted ? InsideQuotes(dosFile, i + 2 < text.size() && text[i + 2] == '"') : std::string(dosFile);
        placedFile = true;
        break;
      case '*': out += parameters; break;
      case '%': out += '%'; break;
      default:
        if (code >= '2' && code <= '9') {
          size_t n = static_cast<size_t>(code - '1');
          if (n < params.size()) out += params[n];
        } else {
          out += c;
          continue;  // not a placeholder: the percent sign and what follows stay as written
        }
    }
    ++i;
  }
  if (!placedFile) {
    while (!out.empty() && IsBlank(out.back())) out.pop_back();
    out += " \"" + InsideQuotes(dosFile, true) + "\"";
  }
  return out;
}

}  // namespace plat::shell
