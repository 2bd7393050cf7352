// WriteRegistryValue, in four steps under the error rule.
#include "mod_general.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "app.h"

namespace {

// The value as a 32-bit integer, as the forms language converts it: a number rounded half
// to even; a text read as a number, blanks around it allowed. Throws when the value is no
// number or lies outside the 32-bit range.
int32_t ToLong(const RegistryData& value) {
  if (const auto* i = std::get_if<long long>(&value)) {
    if (*i < std::numeric_limits<int32_t>::min() || *i > std::numeric_limits<int32_t>::max())
      throw std::overflow_error("WriteRegistryValue: number out of range");
    return static_cast<int32_t>(*i);
  }
  const std::string& text = std::get<std::string>(value);
  size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
  if (b == std::string::npos) throw std::invalid_argument("WriteRegistryValue: empty text is no number");
  std::string digits = text.substr(b, e - b + 1);
  char* end = nullptr;
  errno = 0;
  double number = std::strtod(digits.c_str(), &end);
  if (end != digits.c_str() + digits.size() || errno == ERANGE || !std::isfinite(number))
    throw std::invalid_argument("WriteRegistryValue: \"" + text + "\" is no number");
  double rounded = std::nearbyint(number);  // the default rounding mode: half to even
  if (rounded < std::numeric_limits<int32_t>::min() || rounded > std::numeric_limits<int32_t>::max())
    throw std::overflow_error("WriteRegistryValue: \"" + text + "\" is out of range");
  return static_cast<int32_t>(rounded);
}

std::string ToText(const RegistryData& value) {
  if (const auto* i = std::get_if<long long>(&value)) return std::to_string(*i);
  return std::get<std::string>(value);
}

}  // namespace

void WriteRegistryValue(HKEY RootKey, const std::string& SubKey, const std::string& ValueName, DWORD ValueType,
                        const RegistryData& Value) noexcept {
  HKEY key = nullptr;
  Step([&] {
    if (RegCreateKeyA(RootKey, SubKey.c_str(), &key) != ERROR_SUCCESS) key = nullptr;
  });
  Step([&] {
    if (ValueType == REG_DWORD) {
      int32_t number = ToLong(Value);
      DWORD data = static_cast<DWORD>(number);
      RegSetValueExA(key, ValueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4);
    } else {
      std::string text = ToText(Value);
      if (ValueType == REG_SZ) text += '\0';
      RegSetValueExA(key, ValueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                     static_cast<DWORD>(text.size()));
    }
  });
  Step([&] {
    RegFlushKey(key);
    RegCloseKey(key);
  });
}
