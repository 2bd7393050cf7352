// Resources read from a module's section: entries by type and id, strings with their
// buffer rules, version information, and files that hold none or are no module at all.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "probe_support.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(TestModulePath().c_str());
    ASSERT_NE(module_, nullptr) << plat::ModuleLoadError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  TempPrefix prefix_;
  HMODULE module_ = nullptr;
};

TEST_F(Resources, EntriesAreFoundByTypeAndId) {
  HRSRC r = FindResourceA(module_, MAKEINTRESOURCEA(100), RT_DIALOG);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(SizeofResource(module_, r), 12u);
  const void* data = LockResource(LoadResource(module_, r));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(data), 12), "dialog bytes");
  EXPECT_EQ(FindResourceA(module_, "#100", RT_DIALOG), r);

  struct Case {
    LPCSTR name;
    LPCSTR type;
    LONG error;
  } cases[] = {
      {MAKEINTRESOURCEA(101), RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEA(100), RT_ICON, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"NAMED", RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(FindResourceA(module_, k.name, k.type), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(k.error));
  }
  EXPECT_EQ(LoadResource(module_, reinterpret_cast<HRSRC>(&cases)), nullptr);
  EXPECT_EQ(SizeofResource(module_, nullptr), 0u);
}

TEST_F(Resources, StringsAreCutToTheBufferAndTerminated) {
  char buf[16];
  EXPECT_EQ(LoadStringA(module_, 1, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "Hello");
  EXPECT_EQ(LoadStringA(module_, 1, buf, 4), 3);
  EXPECT_STREQ(buf, "Hel");
  EXPECT_EQ(LoadStringA(module_, 1, buf, 1), 0);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "x");
  EXPECT_EQ(LoadStringA(module_, 2, buf, sizeof buf), 0);  // present but empty
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(LoadStringA(module_, 3, buf, sizeof buf), 15);  // from the second blob, cut
  EXPECT_STREQ(buf, "From the second");
  std::strcpy(buf, "x");
  EXPECT_EQ(LoadStringA(module_, 99, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(LoadStringA(module_, 1, buf, 0), 0);
  EXPECT_EQ(LoadStringA(module_, 1, nullptr, 10), 0);
}

TEST_F(Resources, ProgramWithoutResourcesHasNone) {
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_STRING), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  char buf[8] = "x";
  EXPECT_EQ(LoadStringA(nullptr, 1, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(Resources, VersionInformationAnswersItsQueries) {
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(module_, path, sizeof path), 0u);
  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::string block(size, '\0');
  EXPECT_FALSE(GetFileVersionInfoA(path, 0, size - 1, block.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));

  void* value = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &len));
  ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00070008u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, VFT_DLL);

  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &len));
  ASSERT_EQ(len, 4u);
  EXPECT_EQ(*static_cast<const DWORD*>(value), 0x04E40409u);  // the language in the low word

  struct Case {
    const char* query;
    const char* text;
  } cases[] = {
      {"\\StringFileInfo\\040904E4\\FileVersion", "1.2.3.4"},
      {"\\stringfileinfo\\040904e4\\productname", "Tessary Vok"},
      {"\\StringFileInfo\\040904E4\\Comments", nullptr},
      {"\\StringFileInfo\\04070000\\FileVersion", nullptr},
      {"\\Nothing", nullptr},
  };
  for (const auto& k : cases) {
    BOOL ok = VerQueryValueA(block.data(), k.query, &value, &len);
    if (k.text) {
      ASSERT_TRUE(ok) << k.query;
      EXPECT_STREQ(static_cast<const char*>(value), k.text);
      EXPECT_EQ(len, std::strlen(k.text) + 1) << k.query;
    } else {
      EXPECT_FALSE(ok) << k.query;
    }
  }
}

TEST(VersionInfo, FilesWithoutItSayWhy) {
  TempPrefix prefix;
  TempDir t;
  WriteFile(t / "text.dll", "plain text, no module");
  std::string module = ReadFile(TestModulePath());
  WriteFile(t / "cut.dll", module.substr(0, module.size() / 3));  // section headers cut off
  struct Case {
    std::string path;
    LONG error;
  } cases[] = {
      {t / "missing.dll", ERROR_FILE_NOT_FOUND},
      {t / "text.dll", ERROR_BAD_EXE_FORMAT},
      {t / "cut.dll", ERROR_BAD_EXE_FORMAT},
      {BinFolder() + "/libwinplat.so", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& k : cases) {
    DWORD h;
    EXPECT_EQ(GetFileVersionInfoSizeA(k.path.c_str(), &h), 0u) << k.path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(k.error)) << k.path;
    char buf[256];
    EXPECT_FALSE(GetFileVersionInfoA(k.path.c_str(), 0, sizeof buf, buf)) << k.path;
  }
}

}  // namespace
