// The path and file utilities and WriteRegistryValue, case by case.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mod_general.h"
#include "path_utils.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// Runs tables of inputs through the path and file helpers, then checks WriteRegistryValue by what
// it leaves in the registry. The registry tests create a TempPrefix first, write through
// WriteRegistryValue and read back with ReadValue, which goes to the Windows API directly. The
// comparison covers the raw type and bytes, so a missing NUL or a wrong type fails a test. Failed
// rows print their input, so one bad case can be told from the rest of its table.
TEST(PathUtils, EdgeCases) {
  // GetPath: the text after the last backslash, or the invalid-argument error.
  struct GetPathCase {
    std::string in;
    std::optional<std::string> out;  // nullopt: fails
  } getPath[] = {
      {"C:\\clips\\party.zmv", "party.zmv"},
      {"C:\\clips\\", ""},
      {"\\\\server\\share\\party.zmv", "party.zmv"},
      {"C:\\clips/party.zmv", "clips/party.zmv"},
      {"C:\\clips\\F\xC3\xAAte \xE2\x82\xAC.zmv", "F\xC3\xAAte \xE2\x82\xAC.zmv"},
      {"C:\\odd\\\xFF\x80\xC3.zmv", "\xFF\x80\xC3.zmv"},  // bytes of no character come back as they were
      {"C:party.zmv", std::nullopt},
      {"party.zmv", std::nullopt},
      {"", std::nullopt},
  };
  // An empty result counts as success and is not the same as nullopt: "C:\clips\" must return "",
  // while "C:party.zmv" has no backslash and must throw.
  for (const auto& c : getPath) {
    if (c.out) {
      EXPECT_EQ(GetPath(c.in), *c.out) << c.in;
    } else {
      EXPECT_THROW(GetPath(c.in), std::invalid_argument) << c.in;
    }
  }

  // Reversal goes by character, not by byte: the two bytes C3 AA keep their order in the result.
  // The expected text is split into two literals because the compiler would otherwise take the F
  // after \xAA as one more hex digit.
  struct Pair {
    std::string in, out;
  } reverse[] = {{"abc", "cba"},
                 {"a", "a"},
                 {"", ""},
                 {"F\xC3\xAAte",
                  "et\xC3\xAA"
                  "F"},
                 {"\\a\\", "\\a\\"}};
  for (const auto& c : reverse) EXPECT_EQ(StrReverse(c.in), c.out) << c.in;

  // A colon passes as the first or second character. C3 A9 is one character in two bytes, so its
  // colon is the third byte yet still character 2. One good colon does not excuse a later one, as
  // "C:\clips\pa:rty.zmv" shows.
  struct CheckCase {
    std::string in;
    bool ok;
  } check[] = {
      {"C:\\clips\\party.zmv", true},
      {"C:\\my clips\\a b (1).zmv", true},
      {"", true},
      {"a:", true},
      {":", true},
      {"\xC3\xA9:", true},  // colon is character 2
      {"ab:", false},
      {"C:\\clips\\pa:rty.zmv", false},
      {"C:/clips", false},
      {"C:\\a\"b", false},
      {"C:\\a*", false},
      {"C:\\a?", false},
      {"C:\\a<", false},
      {"C:\\a>", false},
      {"C:\\a|b", false},
  };
  for (const auto& c : check) EXPECT_EQ(CheckPath(c.in), c.ok) << c.in;

  TempDir dir;
  WriteFile(dir / "empty.zmv", "");
  WriteFile(dir / "movie.zmv", "12345");
  // An empty file exists, but a folder does not count as a file, and neither does a path that
  // continues below a file.
  struct ExistCase {
    std::string path;
    bool exists;
  } exist[] = {
      {dir / "empty.zmv", true}, {dir / "movie.zmv", true},    {dir / "missing.zmv", false}, {"", false},
      {dir.path(), false},       {dir / "movie.zmv/x", false},
  };
  for (const auto& c : exist) EXPECT_EQ(FileExist(c.path), c.exists) << c.path;
  EXPECT_EQ(FileLen(dir / "movie.zmv"), 5);
  // A missing file must throw, so that it cannot be mistaken for one of length 0.
  EXPECT_THROW(FileLen(dir / "missing.zmv"), std::runtime_error);
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("   "), "");
}

// The default value's type and bytes.
std::optional<std::pair<DWORD, std::string>> ReadValue(HKEY root, const std::string& subkey, const std::string& name) {
  HKEY key = nullptr;
  // A missing key and a missing value both give nullopt, so callers that need to tell them apart
  // use KeyExists.
  if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<std::pair<DWORD, std::string>> out;
  // The first query passes no buffer and only fetches the size; the second fills a buffer of that
  // size. The size includes a stored NUL, which is why "Play Movie" is expected as 11 bytes.
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::string data(size, '\0');
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
        ERROR_SUCCESS)
      out = std::make_pair(type, data.substr(0, size));
  }
  RegCloseKey(key);
  return out;
}

// Looks for the key alone, whether or not it holds a value. A key that cannot be opened for
// another reason also counts as absent.
bool KeyExists(HKEY root, const std::string& subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Gives the four bytes as they lie in memory, to match the raw data ReadValue returns: on a
// little-endian machine 0x01020304 becomes 04 03 02 01.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(WriteRegistryValue, WritesTextsAndNumbersByTheirType) {
  TempPrefix prefix;
  struct Case {
    std::string key, name;
    DWORD type;
    RegistryData value;
    std::optional<std::pair<DWORD, std::string>> stored;  // nullopt: nothing written
  } cases[] = {
      // Three new levels at once and the default value with its NUL: 11 bytes.
      {".zmvtest\\Shell\\.default", "", 1, std::string("Play Movie"),
       std::make_pair(REG_SZ, std::string("Play Movie\0", 11))},
      {"Test\\Values", "Named", 1, std::string(""), std::make_pair(REG_SZ, std::string("\0", 1))},
      // Any type other than 1 and 4 is written as REG_SZ without a NUL.
      {"Test\\Values", "Expand", 2, std::string("%PATH%"), std::make_pair(REG_SZ, std::string("%PATH%"))},
      {"Test\\Values", "Number as text", 1, 42LL, std::make_pair(REG_SZ, std::string("42\0", 3))},
      {"Test\\Values", "Dword", 4, 0x01020304LL, std::make_pair(REG_DWORD, Dword(0x01020304))},
      {"Test\\Values", "Negative", 4, -1LL, std::make_pair(REG_DWORD, Dword(0xFFFFFFFFu))},
      {"Test\\Values", "From text", 4, std::string(" 2.5 "), std::make_pair(REG_DWORD, Dword(2))},  // half to even
      {"Test\\Values", "Not a number", 4, std::string("twelve"), std::nullopt},
      {"Test\\Values", "Too big", 4, 4294967296LL, std::nullopt},
  };
  // The rows share one prefix, so a row that expects nullopt needs a value name no earlier row has
  // written. 4294967296 is one more than 32 bits can hold and is not stored, while -1 is stored as
  // FFFFFFFF.
  for (const auto& c : cases) {
    WriteRegistryValue(HKEY_CLASSES_ROOT, c.key, c.name, c.type, c.value);
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, c.key, c.name), c.stored) << c.key << " " << c.name;
  }
  // No row names this key; it must have been created on the way to .default.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ".zmvtest\\Shell"));
}

TEST(WriteRegistryValue, WithoutTheRightToWriteChangesNothingAndReturns) {
  TempPrefix prefix;
  WriteRegistryValue(HKEY_CLASSES_ROOT, ".zmv\\Shell\\.default", "", 1, std::string("Play Movie"));
  // The first write has to come before this line, which makes the root read-only; the later checks
  // need an old value to find unchanged.
  WriteFile(prefix.path() + "/readonly-roots", "HKEY_CLASSES_ROOT\n");
  WriteRegistryValue(HKEY_CLASSES_ROOT, ".zmv\\Shell\\.default", "", 1, std::string("Changed"));
  WriteRegistryValue(HKEY_CLASSES_ROOT, ".zmv\\Shell\\Convert to AVI\\command", "", 1, std::string("x"));
  EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, ".zmv\\Shell\\.default", ""),
            std::make_pair(REG_SZ, std::string("Play Movie\0", 11)));
  // Checks the parent of the refused key, so a write that created some levels before failing would
  // show.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ".zmv\\Shell\\Convert to AVI"));
  // Another root stays writable.
  WriteRegistryValue(HKEY_CURRENT_USER, "Software\\Test", "v", 1, std::string("ok"));
  EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, "Software\\Test", "v"), std::make_pair(REG_SZ, std::string("ok\0", 3)));
}

}  // namespace
