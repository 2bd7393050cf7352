// The registry calls with their Win32 results, each test on a real registry.db in its own
// prefix: creating paths, names that compare case-insensitively, the buffer rules of the
// queries, enumeration order, deletion, handles of deleted keys, read-only roots, damaged
// database files and the transaction of a batch.
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "registry_dump.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempPrefix;
using testing_support::WriteFile;

// Drives the registry calls through handles and predefined roots, then checks both the returned
// code and what is left stored. A TempPrefix comes first in each test, so that nothing stored by
// one is seen by the next. Results are read back by a query, by the two name listers, or as a text
// dump of a subtree; comparing dumps from before and after shows that a refused or rolled back
// write left no trace. Some tests also put files straight into the prefix: a readonly-roots list
// or a foreign registry.db. SetString counts the NUL, so "abcdef" is stored as 7 bytes.
LONG SetString(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

// Returns the call's result unchecked, because many tests expect the write to be refused.
LONG SetDword(HKEY key, const char* name, DWORD v) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// The key's subkey names in enumeration order.
std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    // Goes in as the buffer size and comes back as the name's length without the NUL, so it is
    // reset for each index.
    DWORD n = sizeof name;
    LONG rc = RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    // Any other error would otherwise repeat for every following index and the loop might not end.
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, n);
  }
  return names;
}

// Works like SubkeyNames; type and data are passed as null because only the names are wanted.
std::vector<std::string> ValueNames(HKEY key) {
  std::vector<std::string> names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD n = sizeof name;
    LONG rc = RegEnumValueA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, n);
  }
  return names;
}

TEST(Registry, ThreeLevelCreateStoresPlayMovieWithItsNul) {
  TempPrefix prefix;
  // What the front-end's registry writer does: create, set, flush, close.
  HKEY key = nullptr;
  // One call has to create all three levels; the loop below opens each of them on its own.
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "One\\Two\\Three", &key), ERROR_SUCCESS);
  ASSERT_NE(key, nullptr);
  const char text[] = "Play Movie";
  // sizeof counts the NUL: ten characters and one more make the 11 bytes expected below.
  ASSERT_EQ(RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  for (const char* level : {"One", "One\\Two", "One\\Two\\Three"}) {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, level, 0, KEY_READ, &k), ERROR_SUCCESS) << level;
    RegCloseKey(k);
  }
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "One\\Two\\Three", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // A null data pointer asks only for type and size.
  ASSERT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 11u);
  char buf[32] = {};
  // size still holds 11 from the call before, so the buffer is declared exactly as large as the
  // data.
  ASSERT_EQ(RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  // Both strings are built with an explicit length, so the stored NUL takes part in the
  // comparison.
  EXPECT_EQ(std::string(buf, size), std::string("Play Movie\0", 11));
  RegCloseKey(key);
}

TEST(Registry, NullAndEmptyValueNamesBothAddressTheDefaultValue) {
  TempPrefix prefix;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Defaults", &key), ERROR_SUCCESS);
  // Written through a null name, read through an empty one and deleted through null again: all
  // three must reach the same value.
  ASSERT_EQ(SetString(key, nullptr, "by null"), ERROR_SUCCESS);
  char buf[32] = {};
  DWORD type = 0, size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "by null");
  ASSERT_EQ(RegDeleteValueA(key, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST(Registry, CreateReportsWhetherTheKeyIsNew) {
  TempPrefix prefix;
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // The same path in other case must find the existing key, not make a second one.
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, "software\\NEW", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
}

TEST(Registry, PathsTolerateLeadingTrailingAndDoubledBackslashes) {
  TempPrefix prefix;
  HKEY key = nullptr;
  // Empty path parts are skipped, so this creates Software\Vendor, which the next open finds under
  // its plain spelling.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "\\Software\\\\Vendor\\", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vendor", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // key still held the value of the handle closed above, so null here shows that a failed open
  // resets it.
  EXPECT_EQ(key, nullptr);
  // A single key name of 256 characters is refused as a bad parameter.
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, std::string(256, 'k').c_str(), &key), ERROR_INVALID_PARAMETER);
}

TEST(Registry, NamesCompareCaseInsensitivelyAndKeepTheirCase) {
  TempPrefix prefix;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\MixedCase", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, "ValueName", "first"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, "VALUENAME", "second"), ERROR_SUCCESS);  // the same value
  RegCloseKey(key);

  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\mixedcase", 0, KEY_READ, &again), ERROR_SUCCESS);
  // The second write replaced the data but kept the spelling of the first, and there is still one
  // value.
  EXPECT_EQ(ValueNames(again), std::vector<std::string>{"ValueName"});
  char buf[16];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(again, "valuename", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "second");
  RegCloseKey(again);

  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, KEY_READ, &software), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(software), std::vector<std::string>{"MixedCase"});
  RegCloseKey(software);

  // Bytes outside ASCII are kept exactly and compared exactly.
  HKEY utf = nullptr;
  // The two escaped bytes are the UTF-8 form of the capital letter. The escape ends before "r",
  // which is no hexadecimal digit.
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\\xC3\x84rger", &utf), ERROR_SUCCESS);  // "Ärger"
  RegCloseKey(utf);
  // The small letter ends in byte A4 instead of 84. Only ASCII letters are folded, so this is
  // another name.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\\xC3\xA4rger", 0, KEY_READ, &utf), ERROR_FILE_NOT_FOUND);
  // Here the two bytes match exactly and only ASCII letters differ in case, so the key is found
  // under its old spelling.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\\xC3\x84RGER", 0, KEY_READ, &utf), ERROR_SUCCESS);
  RegCloseKey(utf);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &software), ERROR_SUCCESS);
  // The byte C3 sorts after every ASCII letter, which puts this name last.
  EXPECT_EQ(SubkeyNames(software), (std::vector<std::string>{"MixedCase", "\xC3\x84rger"}));
  RegCloseKey(software);
}

TEST(Registry, QueryFollowsTheBufferRules) {
  TempPrefix prefix;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Buffers", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, "Text", "abcdef"), ERROR_SUCCESS);  // 7 bytes
  ASSERT_EQ(SetDword(key, "Number", 0x01020304), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "NoNul", 0, REG_SZ, reinterpret_cast<const BYTE*>("xyz"), 3), ERROR_SUCCESS);

  // One query each: the name, whether a buffer is passed and its declared size, then the result,
  // size and type expected afterwards.
  struct Case {
    const char* name;
    bool buffer;
    DWORD bufferSize;
    LONG rc;
    DWORD size;
    DWORD type;
  } cases[] = {
      {"Text", false, 0, ERROR_SUCCESS, 7, REG_SZ},       // the size is asked for
      {"Text", true, 6, ERROR_MORE_DATA, 7, REG_SZ},      // one byte short
      {"Text", true, 7, ERROR_SUCCESS, 7, REG_SZ},        // exactly
      {"Number", true, 64, ERROR_SUCCESS, 4, REG_DWORD},  // larger than needed
      {"Empty", true, 8, ERROR_SUCCESS, 0, REG_BINARY},   // zero bytes
      {"NoNul", true, 8, ERROR_SUCCESS, 3, REG_SZ},       // stored exactly as given
      {"Missing", true, 8, ERROR_FILE_NOT_FOUND, 8, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " buffer " + std::to_string(c.bufferSize));
    BYTE buf[64];
    std::memset(buf, 0xEE, sizeof buf);
    // The type starts at 99, a marker that no stored value has here. The "Missing" row expects 99
    // and 8 back, so a failed lookup must leave both outputs alone.
    DWORD size = c.bufferSize, type = 99;
    EXPECT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, c.buffer ? buf : nullptr, &size), c.rc);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(type, c.type);
  }
  BYTE buf[8];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(key, "Number", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
  DWORD n;
  // Copied out because a byte array need not be aligned for a DWORD.
  std::memcpy(&n, buf, 4);
  EXPECT_EQ(n, 0x01020304u);
  // A buffer without a size is refused, since the call could not know how much fits. With both
  // null, as in the next line, the query only tests that the value exists.
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(Registry, EnumerationRunsInCaseInsensitiveNameOrder) {
  TempPrefix prefix;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Order", &key), ERROR_SUCCESS);
  // Created out of order and in mixed case: a plain byte comparison would put "Bravo" and "Delta"
  // before "alpha".
  for (const char* name : {"charlie", "Bravo", "alpha", "Delta"}) {
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyA(key, name, &sub), ERROR_SUCCESS);
    RegCloseKey(sub);
    ASSERT_EQ(SetDword(key, name, 1), ERROR_SUCCESS);
  }
  std::vector<std::string> expected{"alpha", "Bravo", "charlie", "Delta"};
  EXPECT_EQ(SubkeyNames(key), expected);
  EXPECT_EQ(ValueNames(key), expected);

  // A name buffer without room for the NUL is too small; the count stays the caller's.
  char name[8];
  DWORD n = 5;  // "alpha" needs 6
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  n = 6;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // On success the count is the length without the NUL, although 6 bytes had to be offered.
  EXPECT_EQ(n, 5u);
  n = sizeof name;
  // Four subkeys have the indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(RegEnumKeyExA(key, 4, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  // RegEnumValueA fills type and data like a query.
  DWORD type = 0, size = 2;
  BYTE data[4];
  n = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 1, name, &n, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, REG_DWORD);
  size = sizeof data;
  n = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 1, name, &n, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Bravo");
  n = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 4, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

TEST(Registry, DeleteKeyRefusesSubkeysAndDeleteTreeRemovesAll) {
  TempPrefix prefix;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Tree\\A\\B", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "deep", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Tree\\C", &key), ERROR_SUCCESS);
  RegCloseKey(key);

  // A still holds B, so the plain delete is refused; C has no subkeys and goes.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Tree\\A"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Tree\\C"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Tree\\C"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);  // a root stays

  // With no subkey, the tree call empties the key and keeps it.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tree", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "top", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeA(key, nullptr), ERROR_SUCCESS);
  // A and its subkey B went with their values, while the handle to Tree still works.
  EXPECT_TRUE(SubkeyNames(key).empty());
  EXPECT_TRUE(ValueNames(key).empty());
  RegCloseKey(key);

  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Tree\\X\\Y", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // Given a subkey name, the tree call removes that key as well as its contents, unlike the null
  // form above.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "software\\tree"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tree", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tree"), ERROR_FILE_NOT_FOUND);
  // Only the line of Software itself is left, so no key or value below it survived.
  EXPECT_EQ(registry_dump::Dump(HKEY_CURRENT_USER, "Software"), "[Software]\n");
}

TEST(Registry, HandleOfADeletedKeyReportsItDeleted) {
  TempPrefix prefix;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Doomed", &key), ERROR_SUCCESS);
  // The key is deleted while a handle to it is open; the handle stays allocated and must still be
  // closed.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Doomed"), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key, "v", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyA(key, "Child", &sub), ERROR_KEY_DELETED);
  // A key of the same name made later is another key.
  HKEY other = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Doomed", &other), ERROR_SUCCESS);
  // A handle belongs to the key it was opened on, not to the path, so the new key of that name
  // does not revive it.
  EXPECT_EQ(SetDword(key, "v", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The first close released the handle, so a second one finds nothing to close.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(other), ERROR_SUCCESS);
  // Predefined roots are not opened handles; closing one succeeds.
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(reinterpret_cast<HKEY>(uintptr_t{0x12345678}), "v", 1), ERROR_INVALID_HANDLE);
}

TEST(Registry, HandlesHonourTheirAccessMask) {
  TempPrefix prefix;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Rights", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  // Rights come from the mask given at opening: this handle may query, but not set or delete.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Rights", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key, "v", 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
  // The reverse case: this handle may not query, but deleting a value needs only the right to set.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Rights", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_SUCCESS);
  // The right is there but the value is gone, so the answer is "not found" and not "denied".
  EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// Every write below a read-only root is refused and changes nothing; reads still work, and
// the other roots stay writable.
TEST(Registry, ReadOnlyRootRefusesEveryWrite) {
  // The long name, the short one in lower case, and the short one with spaces before it and a
  // carriage return after it must all name the same root.
  for (const char* spelling : {"HKEY_CLASSES_ROOT", "hkcr", "  HKCR\r"}) {
    SCOPED_TRACE(spelling);
    TempPrefix prefix;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, ".zmv\\Shell", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, "", "before"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "keep", 7), ERROR_SUCCESS);
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyA(key, "Leaf", &sub), ERROR_SUCCESS);
    RegCloseKey(sub);
    std::string before = registry_dump::Dump(HKEY_CLASSES_ROOT, "");
    // Written while key is open, so handles opened earlier must be refused too. The first line
    // names no root and must not keep the second from taking effect.
    WriteFile(prefix.path() + "/readonly-roots", std::string("HKEY_LOCAL_MACHINE_NOT\n") + spelling + "\n");

    EXPECT_EQ(SetString(key, "", "after"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(key, "new", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(key, "keep"), ERROR_ACCESS_DENIED);
    // Neither of the two levels exists. The dump compared below would also show a first level
    // created before the refusal.
    EXPECT_EQ(RegCreateKeyA(key, "Convert to AVI\\command", &sub), ERROR_ACCESS_DENIED);
    // sub held the value of the closed "Leaf" handle, so a refused create must reset it.
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Elsewhere", &sub), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(key, "Leaf"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, ".zmv"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeA(key, nullptr), ERROR_ACCESS_DENIED);
    // Flushing changes no data, so it succeeds on a read-only root.
    EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(registry_dump::Dump(HKEY_CLASSES_ROOT, ""), before);

    // Reads, and opening what exists, still work.
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, ".zmv\\Shell", &key), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // "before" and its NUL are 7 bytes; the refused "after" would have given 6.
    EXPECT_EQ(size, 7u);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Writable", &key), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
    RegCloseKey(key);
  }
}

// A database that is not a registry of ours gives an error from every call and stays as it is
// (files that are no database at all are set aside: damaged_registry_test.cpp).
TEST(Registry, DatabaseThatIsNotOursGivesAnErrorFromEveryCall) {
  // Makes a sound SQLite file, so only its contents can show that it is no registry. A failing
  // ASSERT leaves just this lambda, not the test.
  auto foreignDatabase = [](const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE keys(x); INSERT INTO keys VALUES(1);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  };
  struct Case {
    const char* what;
    std::string bytes;  // empty: a foreign SQLite database
  } cases[] = {
      {"a foreign database", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempPrefix prefix;
    std::string db = prefix.path() + "/registry.db";
    if (c.bytes.empty())
      foreignDatabase(db);
    else
      WriteFile(db, c.bytes);
    // Taken before the first registry call, so a change made by merely opening the database would
    // show at the end.
    std::string original = ReadFile(db);

    // Either code is accepted; what counts is that no call reports success or a plain "not found".
    auto bad = [](LONG rc) { return rc == ERROR_BADDB || rc == ERROR_REGISTRY_CORRUPT; };
    HKEY key = nullptr;
    EXPECT_PRED1(bad, RegCreateKeyA(HKEY_CURRENT_USER, "Software\\X", &key));
    EXPECT_EQ(key, nullptr);
    EXPECT_PRED1(bad, RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key));
    EXPECT_PRED1(bad, SetDword(HKEY_CURRENT_USER, "v", 1));
    EXPECT_PRED1(bad, RegQueryValueExA(HKEY_CURRENT_USER, "v", nullptr, nullptr, nullptr, nullptr));
    char name[64];
    DWORD n = sizeof name;
    EXPECT_PRED1(bad, RegEnumKeyExA(HKEY_CURRENT_USER, 0, name, &n, nullptr, nullptr, nullptr, nullptr));
    n = sizeof name;
    EXPECT_PRED1(bad, RegEnumValueA(HKEY_CURRENT_USER, 0, name, &n, nullptr, nullptr, nullptr, nullptr));
    EXPECT_PRED1(bad, RegDeleteValueA(HKEY_CURRENT_USER, "v"));
    EXPECT_PRED1(bad, RegDeleteKeyA(HKEY_CURRENT_USER, "Software"));
    EXPECT_PRED1(bad, RegDeleteTreeA(HKEY_CURRENT_USER, "Software"));
    EXPECT_PRED1(bad, RegFlushKey(HKEY_CURRENT_USER));
    std::string setting;
    EXPECT_PRED1(bad, GetSetting("ZMV Converter", "Init", "FirstRun", "0", setting));
    EXPECT_PRED1(bad, SaveSetting("ZMV Converter", "Init", "FirstRun", "1"));
    // The callback touches nothing and succeeds, so the error must come from the transaction
    // itself.
    EXPECT_PRED1(bad, plat::RegistryTransaction([] { return ERROR_SUCCESS; }));
    // Compared as a bool, so a failure prints the message and not the bytes of the database.
    EXPECT_TRUE(ReadFile(db) == original) << "the file was changed";
  }
}

TEST(Registry, TransactionCommitsWholeOrNotAtAll) {
  TempPrefix prefix;
  // The callback's result decides: ERROR_SUCCESS commits, and another code undoes the batch and is
  // returned to the caller.
  LONG rc = plat::RegistryTransaction([] {
    HKEY key = nullptr;
    LONG r = RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Batch\\Kept", &key);
    if (r == ERROR_SUCCESS) r = SetDword(key, "one", 1);
    RegCloseKey(key);
    return r;
  });
  EXPECT_EQ(rc, ERROR_SUCCESS);
  std::string committed = registry_dump::Dump(HKEY_CURRENT_USER, "Software");

  // Gives the next batch a step that fails while its writes to the other root succeed.
  WriteFile(prefix.path() + "/readonly-roots", "HKLM\n");
  rc = plat::RegistryTransaction([] {
    HKEY key = nullptr;
    LONG r = RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Batch\\Lost", &key);
    if (r == ERROR_SUCCESS) r = SetDword(key, "two", 2);
    RegCloseKey(key);
    // Reads inside see the batch's own writes.
    if (r == ERROR_SUCCESS && registry_dump::Dump(HKEY_CURRENT_USER, "Software\\Batch\\Lost").empty())
      return ERROR_INVALID_FUNCTION;
    // Placed last, so that "Lost" and its value are already written when the refusal comes and
    // there is something to undo.
    if (r == ERROR_SUCCESS) r = RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Refused", &key);
    return r;
  });
  EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
  // Equal dumps show that the key and value the batch could read inside are gone.
  EXPECT_EQ(registry_dump::Dump(HKEY_CURRENT_USER, "Software"), committed);

  // An exception must undo the batch and still reach the caller. The return type is spelled out
  // because a body that only throws would be deduced as void.
  EXPECT_THROW(plat::RegistryTransaction([]() -> LONG {
                 HKEY key = nullptr;
                 RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Thrown", &key);
                 RegCloseKey(key);
                 throw std::runtime_error("stop");
               }),
               std::runtime_error);
  EXPECT_EQ(registry_dump::Dump(HKEY_CURRENT_USER, "Software"), committed);
}

TEST(Registry, ThreadsOfOneProcessShareTheConnection) {
  TempPrefix prefix;
  constexpr int kThreads = 4, kValues = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      for (int i = 0; i < kValues; ++i) {
        // The key is opened and closed again for each value, so the threads compete over handles
        // as well as over writes.
        HKEY key = nullptr;
        std::string path = "Software\\Threads\\T" + std::to_string(t);
        EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key), ERROR_SUCCESS);
        EXPECT_EQ(SetDword(key, ("v" + std::to_string(i)).c_str(), static_cast<DWORD>(i)), ERROR_SUCCESS);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
      }
    });
  }
  // A transaction on another thread meanwhile: the others wait for it.
  EXPECT_EQ(plat::RegistryTransaction([] { return SetDword(HKEY_CURRENT_USER, "during", 1); }), ERROR_SUCCESS);
  // The counts below are final only once all threads have ended.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, ("Software\\Threads\\T" + std::to_string(t)).c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // Each thread wrote v0 to v99 under its own key, so a smaller count means a lost write.
    EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(kValues));
    RegCloseKey(key);
  }
}

}  // namespace
