// The runtime functions beside the controls: message boxes, the argument text, DoEvents, the
// settings store, Shell and reading a text as a number.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "forms/forms.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "registry/registry.h"

namespace forms {

int MsgBox(const std::string& prompt, UINT buttons, const std::string& title) {
  return MessageBoxA(ActiveFormWindow(), prompt.c_str(), title.c_str(), buttons);
}

std::string ArgumentText(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // The program's own path: between quotes when it starts with one, else up to a blank.
  if (i < line.size() && line[i] == '"') {
    const size_t close = line.find('"', i + 1);
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return std::string(line.substr(i));
}

// The argument text as the user gave it: from a Windows command line as it stands, from a
// host shell without the quotes a rebuilt command line would add around a blank.
std::string Command() {
  std::string typed;
  if (plat::TypedArguments(typed)) return typed;
  const char* line = GetCommandLineA();
  return ArgumentText(line ? line : "");
}

void DoEvents() { plat::ui::PumpPendingMessages(); }

std::string GetSetting(const std::string& app, const std::string& section, const std::string& key,
                       const std::string& defaultValue) {
  std::string value;
  const LONG rc = ::GetSetting(app, section, key, defaultValue, value);
  if (rc != ERROR_SUCCESS)
    throw Error(kErrInvalidProcedureCall,
                "cannot read the setting " + app + "\\" + section + "\\" + key + " (error " + std::to_string(rc) + ")");
  return value;
}

void SaveSetting(const std::string& app, const std::string& section, const std::string& key, const std::string& value) {
  const LONG rc = ::SaveSetting(app, section, key, value);
  if (rc != ERROR_SUCCESS)
    throw Error(kErrInvalidProcedureCall,
                "cannot save the setting " + app + "\\" + section + "\\" + key + " (error " + std::to_string(rc) + ")");
}

DWORD Shell(const std::string& commandLine, int windowStyle) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = static_cast<WORD>(windowStyle);
  PROCESS_INFORMATION pi{};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi))
    throw Error(kErrFileNotFound, "File not found: " + commandLine + " (error " + std::to_string(GetLastError()) + ")");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

[[noreturn]] void Mismatch(std::string_view text) {
  throw Error(kErrTypeMismatch, "Type mismatch: \"" + std::string(text) + "\" is not a number");
}

// &H / &O followed by digits of that base (a 32-bit value, as a Long reads it).
double RadixNumber(std::string_view text, std::string_view digits, int base) {
  if (digits.empty()) Mismatch(text);
  uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      Mismatch(text);
    if (d >= base) Mismatch(text);
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) Mismatch(text);
  }
  return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

}  // namespace

double CDbl(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  const std::string_view t = text.substr(b, e - b);
  if (t.empty()) Mismatch(text);
  if (t.size() >= 2 && t[0] == '&') {
    if (t[1] == 'h' || t[1] == 'H') return RadixNumber(text, t.substr(2), 16);
    if (t[1] == 'o' || t[1] == 'O') return RadixNumber(text, t.substr(2), 8);
    Mismatch(text);
  }
  // [sign] digits [. digits] [(e|d) [sign] digits], at least one digit in the mantissa.
  size_t i = 0;
  std::string normal;
  if (t[i] == '+' || t[i] == '-') normal += t[i++];
  size_t mantissaDigits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') normal += t[i++], ++mantissaDigits;
  if (i < t.size() && t[i] == '.') {
    normal += t[i++];
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') normal += t[i++], ++mantissaDigits;
  }
  if (mantissaDigits == 0) Mismatch(text);
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    normal += 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) normal += t[i++];
    size_t expDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') normal += t[i++], ++expDigits;
    if (expDigits == 0) Mismatch(text);
  }
  if (i != t.size()) Mismatch(text);
  errno = 0;
  const double v = std::strtod(normal.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(v)) throw Error(kErrOverflow, "Overflow: \"" + std::string(text) + "\"");
  return v;
}

}  // namespace forms
