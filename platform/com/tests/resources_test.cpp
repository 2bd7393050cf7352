// The test server's resources, compiled by movrin_rc from test_server.rc, read back through
// the kernel's resource functions exactly as the script wrote them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "com_test_support.h"
#include "test_server.h"
#include "testsupport.h"

namespace {

class ServerResources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(path_.c_str());
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  testing_support::TempPrefix prefix_;
  std::string path_ = com_test::TestsDir() + "/comtest.dll";
  HMODULE module_ = nullptr;
};

TEST_F(ServerResources, StringsComeBackWithEscapesResolved) {
  char buf[64];
  const std::string expected = "Component \"test\" server\tone";
  EXPECT_EQ(LoadStringA(module_, IDS_COMTEST_NAME, buf, sizeof buf), static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(buf), expected);
  EXPECT_EQ(LoadStringA(module_, IDS_COMTEST_NAME, buf, 10), 9);  // cut to the buffer, NUL kept
  EXPECT_EQ(std::string(buf), expected.substr(0, 9));
  EXPECT_EQ(LoadStringA(module_, IDS_COMTEST_EMPTY, buf, sizeof buf), 0);
  EXPECT_EQ(LoadStringA(module_, 77, buf, sizeof buf), 0);
}

uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int16_t I16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

TEST_F(ServerResources, DialogTemplateHoldsTheScriptsValues) {
  HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(IDD_COMTEST), RT_DIALOG);
  ASSERT_NE(found, nullptr);
  const auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(module_, found)));
  ASSERT_NE(p, nullptr);
  DWORD size = SizeofResource(module_, found);

  // The whole template as the layout spells it: dialog header, then the two items.
  std::string expected;
  auto u16 = [&](uint16_t v) { expected += char(v & 0xFF), expected += char(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
  auto str = [&](const std::string& s) { u16(uint16_t(s.size())), expected += s; };
  u32(0x40000840), u32(0), u16(0), u16(0), u16(260), u16(59), u16(8);
  str("MS Sans Serif"), str(""), str(""), u16(2);
  u32(0x50810080), u32(0), u16(69), u16(11), u16(171), u16(14), u32(IDC_COMTEST_EDIT), str("EDIT"), str("");
  u32(0x50020000), u32(0), u16(15), u16(14), u16(30), u16(8), u32(0xFFFFFFFF), str("STATIC"), str("File Path:");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), size), expected);
  EXPECT_EQ(U32(p), 0x40000840u);
  EXPECT_EQ(I16(p + 12), 260);

  EXPECT_EQ(FindResourceA(module_, MAKEINTRESOURCEA(IDD_COMTEST + 1), RT_DIALOG), nullptr);
}

TEST_F(ServerResources, VersionEntriesAreReadFromTheFile) {
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeA(path_.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA(path_.c_str(), handle, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, VFT_DLL);

  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  const auto* pair = static_cast<const WORD*>(value);
  EXPECT_EQ(pair[0], 0x409);
  EXPECT_EQ(pair[1], 1252);

  struct Text {
    const char* key;
    const char* value;
  };
  const Text texts[] = {{"FileDescription", "Component Test Object"},
                        {"FileVersion", "1.23"},
                        {"OriginalFilename", "comtest.dll"},
                        {"OLESelfRegister", "AM20"},
                        {"Comments", ""}};
  for (const Text& t : texts) {
    SCOPED_TRACE(t.key);
    std::string query = std::string("\\StringFileInfo\\040904E4\\") + t.key;
    ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), &value, &length));
    EXPECT_EQ(std::string(static_cast<const char*>(value)), t.value);
  }
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904E4\\CompanyName", &value, &length));

  std::string bare = com_test::TestsDir() + "/combare.dll";  // a module without resources
  EXPECT_EQ(GetFileVersionInfoSizeA(bare.c_str(), &handle), 0u);
}

}  // namespace
