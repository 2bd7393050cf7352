// tsvoksrc.ax as the platform sees it: the module file loaded as a module, its exports and class
// objects, its version and page resources read from the file, and its registration through
// the regsvr32 program, each in a private prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "dshow.h"
#include "testsupport.h"
#include "vok_source.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;

std::string ModulePath() { return testing_support::BinDir() + "/tsvoksrc.ax"; }

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using NoArgumentFn = HRESULT (*)();

constexpr CLSID kOtherClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(ModulePath().c_str());
    ASSERT_NE(module_, nullptr) << ModulePath();
    getClassObject_ = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<NoArgumentFn>(GetProcAddress(module_, "DllCanUnloadNow"));
    ASSERT_NE(getClassObject_, nullptr);
    ASSERT_NE(canUnloadNow_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  IClassFactory* Factory(REFCLSID clsid) {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(getClassObject_(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }

  // A new object of the class through its factory, as interface `iid`; null on a failure.
  void* Make(REFCLSID clsid, REFIID iid) {
    IClassFactory* factory = Factory(clsid);
    void* object = nullptr;
    if (factory && factory->CreateInstance(nullptr, iid, &object) != S_OK) object = nullptr;
    if (factory) factory->Release();
    return object;
  }

  testing_support::TempPrefix prefix_;
  HMODULE module_ = nullptr;
  GetClassObjectFn getClassObject_ = nullptr;
  NoArgumentFn canUnloadNow_ = nullptr;
};

TEST_F(ModuleTest, ExportsOnlyItsEntryPoints) {
  for (const char* name :
       {"DllMain", "DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
  for (const char* name : {"DllEntryPoint", "g_Templates", "g_cTemplates", "AMovieDllRegisterServer2"})
    EXPECT_EQ(GetProcAddress(module_, name), nullptr) << name;
}

TEST_F(ModuleTest, ClassObjectsAndTheirErrors) {
  const struct {
    const CLSID* clsid;
    const IID* iid;
    HRESULT result;
  } cases[] = {{&CLSID_VokSource, &IID_IClassFactory, S_OK},
               {&CLSID_VokSource, &IID_IUnknown, S_OK},
               {&CLSID_VokSourcePropertyPage, &IID_IClassFactory, S_OK},
               {&CLSID_VokSource, &IID_IPin, E_NOINTERFACE},
               {&IID_IVokSource, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
               {&kOtherClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
               {&CLSID_NULL, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE}};
  for (const auto& c : cases) {
    void* p = nullptr;
    EXPECT_EQ(getClassObject_(*c.clsid, *c.iid, &p), c.result) << plat::GuidToString(*c.clsid);
    if (p) static_cast<IUnknown*>(p)->Release();
  }
  EXPECT_EQ(getClassObject_(CLSID_VokSource, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ModuleTest, FactoriesMakeTheFilterAndThePage) {
  IClassFactory* filters = Factory(CLSID_VokSource);
  ASSERT_NE(filters, nullptr);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(filters->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_VokSource);
  void* none = nullptr;
  EXPECT_EQ(filters->CreateInstance(nullptr, IID_IVokSource, &none), E_NOINTERFACE);
  filter->Release();
  filters->Release();

  IClassFactory* pages = Factory(CLSID_VokSourcePropertyPage);
  ASSERT_NE(pages, nullptr);
  IPropertyPage* page = nullptr;
  ASSERT_EQ(pages->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
  pages->Release();
  RECT rect{0, 0, 100, 100};
  // The page's dialog is a child window: without the frame's window there is nowhere to put it.
  EXPECT_TRUE(FAILED(page->Activate(nullptr, &rect, FALSE)));
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  page->Release();
}

// Whether a library whose file name starts with `name` is mapped into this process.
bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, name.size(), name) == 0) return true;
  }
  return false;
}

// A process that makes the filter (the converter) never loads the user interface library or
// the font libraries; the page's first call on the user interface loads it.
TEST_F(ModuleTest, TheUserInterfaceLoadsOnlyForThePage) {
  const char* const kUiLibraries[] = {"libwinui.so", "libfontconfig.so", "libfreetype.so"};
  auto* filter = static_cast<IBaseFilter*>(Make(CLSID_VokSource, IID_IBaseFilter));
  auto* page = static_cast<IPropertyPage*>(Make(CLSID_VokSourcePropertyPage, IID_IPropertyPage));
  ASSERT_NE(filter, nullptr);
  ASSERT_NE(page, nullptr);
  for (const char* library : kUiLibraries) EXPECT_FALSE(Mapped(library)) << library;

  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_GT(info.size.cx, 0);  // the dialog's size, from the library's template reader
  EXPECT_GT(info.size.cy, 0);
  CoTaskMemFree(info.pszTitle);
  EXPECT_TRUE(Mapped("libwinui.so"));
  page->Release();
  filter->Release();
}

TEST_F(ModuleTest, CanUnloadOnlyWhenNothingIsAliveOrLocked) {
  EXPECT_EQ(canUnloadNow_(), S_OK);
  IClassFactory* factory = Factory(CLSID_VokSource);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  filter->Release();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);  // the lock still holds
  factory = Factory(CLSID_VokSource);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

// --- resources, read from the module file ----------------------------------------------------

std::string VersionString(const std::vector<BYTE>& block, const std::string& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::string path = "\\StringFileInfo\\040904E4\\" + name;
  if (!VerQueryValueA(block.data(), path.c_str(), &value, &length)) return "<missing>";
  return std::string(static_cast<const char*>(value));
}

TEST(TsvoksrcResources, VersionInformation) {
  testing_support::TempPrefix prefix;
  const std::string path = ModulePath();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, VFT_DLL);

  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_GE(length, 4u);
  const auto* translation = static_cast<const WORD*>(value);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);

  const std::map<std::string, std::string> expected = {
      {"FileVersion", "1.00"},
      {"ProductVersion", "1.00"},
      {"FileDescription", "Tessary Vok Source Filter"},
      {"ProductName", "Tessary Vok Source Filter"},
      {"OriginalFilename", "tsvoksrc.ax"},
      {"OLESelfRegister", "AM20"},
      {"ActiveMovie", "Filter dll"},
      {"Comments", ""},
      {"LegalTrademarks", ""},
      {"PrivateBuild", ""},
      {"SpecialBuild", ""},
      {"CompanyName", "Tessary"},
      {"LegalCopyright", "Copyright (C) Tessary"},
      {"InternalName", "tsvoksrc"},
  };
  for (const auto& [name, text] : expected) EXPECT_EQ(VersionString(block, name), text) << name;
}

// Little-endian readers for the compiled dialog (layout in kernel/resource_format.h).
struct Cursor {
  const BYTE* p;
  uint32_t U32() {
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    p += 4;
    return v;
  }
  int16_t I16() {
    int16_t v = static_cast<int16_t>(p[0] | (p[1] << 8));
    p += 2;
    return v;
  }
  uint16_t U16() { return static_cast<uint16_t>(I16()); }
  std::string Str() {
    const uint16_t n = U16();
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    return s;
  }
};

TEST_F(ModuleTest, PropertyPageTitleAndDialog) {
  char title[64] = {};
  EXPECT_EQ(LoadStringA(module_, 100, title, sizeof title), 25);
  EXPECT_STREQ(title, "Tessary Vok Source Filter");

  HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(101), RT_DIALOG);
  ASSERT_NE(found, nullptr);
  Cursor c{static_cast<const BYTE*>(LockResource(LoadResource(module_, found)))};
  ASSERT_NE(c.p, nullptr);
  EXPECT_EQ(c.U32(), 0x40000840u);  // WS_CHILD | DS_SETFONT | DS_CENTER
  EXPECT_EQ(c.U32(), 0u);
  EXPECT_EQ(c.I16(), 0);
  EXPECT_EQ(c.I16(), 0);
  EXPECT_EQ(c.I16(), 260);
  EXPECT_EQ(c.I16(), 59);
  EXPECT_EQ(c.U16(), 8);
  EXPECT_EQ(c.Str(), "MS Sans Serif");
  EXPECT_EQ(c.Str(), "");  // no caption
  EXPECT_EQ(c.Str(), "");  // the default dialog class
  ASSERT_EQ(c.U16(), 2);
  const struct {
    uint32_t style;
    int16_t x, y, cx, cy;
    int32_t id;
    const char* className;
    const char* text;
  } items[] = {{0x50810080u, 69, 11, 171, 14, 1007, "EDIT", ""},
               {0x50020000u, 15, 14, 30, 8, -1, "STATIC", "File Path:"}};
  for (const auto& item : items) {
    EXPECT_EQ(c.U32(), item.style) << item.id;
    EXPECT_EQ(c.U32(), 0u);
    EXPECT_EQ(c.I16(), item.x);
    EXPECT_EQ(c.I16(), item.y);
    EXPECT_EQ(c.I16(), item.cx);
    EXPECT_EQ(c.I16(), item.cy);
    EXPECT_EQ(static_cast<int32_t>(c.U32()), item.id);
    EXPECT_EQ(c.Str(), item.className);
    EXPECT_EQ(c.Str(), item.text);
  }
}

// --- registration ---------------------------------------------------------------------------------

// Every key and value below a root, as "path" -> "name=type:data" lines.
void Snapshot(HKEY key, const std::string& path, std::map<std::string, std::string>& out) {
  std::string values;
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD nameLength = sizeof name, type = 0, dataLength = 0;
    BYTE data[4096];
    dataLength = sizeof data;
    if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS) break;
    values += std::string(name, nameLength) + "=" + std::to_string(type) + ":" +
              std::string(reinterpret_cast<char*>(data), dataLength) + "\n";
  }
  out[path] = values;
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD nameLength = sizeof name;
    if (RegEnumKeyExA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    Snapshot(sub, path + "\\" + name, out);
    RegCloseKey(sub);
  }
}

std::map<std::string, std::string> Snapshot(HKEY root) {
  std::map<std::string, std::string> out;
  Snapshot(root, "", out);
  return out;
}

std::string TextValue(const std::string& keyPath, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char data[1024] = {};
  DWORD type = 0, length = sizeof data - 1;
  const LONG e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &length);
  RegCloseKey(key);
  if (e != ERROR_SUCCESS) return "<no value>";
  if (type != REG_SZ) return "<not REG_SZ>";
  return std::string(data);
}

bool KeyExists(const std::string& keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The registered filters the platform's filter mapper finds with an output pin of `type`, at
// `merit` or above.
std::vector<std::pair<CLSID, std::wstring>> MatchingFilters(DWORD merit, bool inputNeeded) {
  std::vector<std::pair<CLSID, std::wstring>> out;
  IFilterMapper2* mapper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(&mapper))))
    return out;
  const GUID outputTypes[2] = {MEDIATYPE_Video, MediaSubtypeFromFourCC(MAKEFOURCC('V', 'O', 'K', '1'))};
  IEnumRegFilters* e = nullptr;
  if (SUCCEEDED(mapper->EnumMatchingFilters(&e, 0, FALSE, merit, inputNeeded, 0, nullptr, nullptr, nullptr, FALSE, TRUE,
                                            1, outputTypes, nullptr, nullptr)) &&
      e) {
    REGFILTER* found = nullptr;
    ULONG got = 0;
    while (e->Next(1, &found, &got) == S_OK && got == 1) {
      out.emplace_back(found->Clsid, found->Name ? found->Name : L"");
      CoTaskMemFree(found);
    }
    e->Release();
  }
  mapper->Release();
  return out;
}

int CountOurs(const std::vector<std::pair<CLSID, std::wstring>>& filters) {
  int n = 0;
  for (const auto& f : filters)
    if (f.first == CLSID_VokSource) {
      ++n;
      EXPECT_EQ(f.second, L"Tessary Vok Source Filter");
    }
  return n;
}

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }

  // Through the build's regsvr32 program, as an installation does it.
  bool Registration(bool install) {
    std::vector<std::string> argv = {testing_support::BinDir() + "/regsvr32", "/s"};
    if (!install) argv.push_back("/u");
    argv.push_back(ModulePath());
    const auto r = testing_support::Run(argv, prefix_.Env());
    return r.status == 0;
  }

  testing_support::TempPrefix prefix_;
};

const std::string kFilterKey = "CLSID\\{71427D99-B269-4640-9F78-FCADBD6E5726}";
const std::string kPageKey = "CLSID\\{B394704A-5B01-4053-9E12-C0CCFA79EB7C}";

TEST_F(RegistrationTest, RegistersBothClassesAndTheFilter) {
  EXPECT_TRUE(Registration(false)) << "unregistering what was never registered succeeds";
  EXPECT_EQ(CountOurs(MatchingFilters(MERIT_DO_NOT_USE, false)), 0);
  ASSERT_TRUE(Registration(true));

  const std::string modulePath = plat::DosPath(ModulePath());
  const struct {
    std::string key;
    const char* name;
  } classes[] = {{kFilterKey, "Tessary Vok Source Filter"}, {kPageKey, "Tessary Vok Source Filter Property Page"}};
  for (const auto& c : classes) {
    EXPECT_EQ(TextValue(c.key, ""), c.name);
    EXPECT_EQ(TextValue(c.key + "\\InprocServer32", ""), modulePath);
    EXPECT_EQ(TextValue(c.key + "\\InprocServer32", "ThreadingModel"), "Both");
  }
  // The filter-registry entry: merit MERIT_DO_NOT_USE, one output pin of any type, no input.
  EXPECT_EQ(CountOurs(MatchingFilters(MERIT_DO_NOT_USE, false)), 1);
  EXPECT_EQ(CountOurs(MatchingFilters(MERIT_DO_NOT_USE + 1, false)), 0);
  EXPECT_EQ(CountOurs(MatchingFilters(MERIT_DO_NOT_USE, true)), 0);

  // The converter's way in: creation by class identifier through the registry.
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(
      CoCreateInstance(CLSID_VokSource, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                       IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
      S_OK);
  filter->Release();
}

TEST_F(RegistrationTest, RegisteringTwiceEqualsOnce) {
  ASSERT_TRUE(Registration(true));
  const auto once = Snapshot(HKEY_CLASSES_ROOT);
  const auto onceMachine = Snapshot(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(Registration(true));
  EXPECT_EQ(Snapshot(HKEY_CLASSES_ROOT), once);
  EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE), onceMachine);
  EXPECT_EQ(CountOurs(MatchingFilters(MERIT_DO_NOT_USE, false)), 1);
}

TEST_F(RegistrationTest, UnregisteringRemovesEverything) {
  const auto before = Snapshot(HKEY_CLASSES_ROOT);
  ASSERT_TRUE(Registration(true));
  ASSERT_TRUE(Registration(false));
  EXPECT_FALSE(KeyExists(kFilterKey));
  EXPECT_FALSE(KeyExists(kPageKey));
  EXPECT_EQ(CountOurs(MatchingFilters(MERIT_DO_NOT_USE, false)), 0);
  // Nothing of ours is left anywhere, and nothing that was there before went.
  const auto after = Snapshot(HKEY_CLASSES_ROOT);
  for (const auto& [path, values] : after)
    for (const char* ours : {"71427D99", "B394704A", "Tessary"}) {
      EXPECT_EQ(path.find(ours), std::string::npos) << path;
      EXPECT_EQ(values.find(ours), std::string::npos) << path << ": " << values;
    }
  for (const auto& [path, values] : before) {
    ASSERT_TRUE(after.count(path)) << path;
    EXPECT_EQ(after.at(path), values) << path;
  }
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_VokSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            REGDB_E_CLASSNOTREG);
  EXPECT_TRUE(Registration(false)) << "a second unregistration succeeds too";
}

// Without the right to write below HKEY_CLASSES_ROOT registration reports the failure.
TEST_F(RegistrationTest, FailsWhenTheRegistryRefusesTheWrite) {
  plat::PrefixDir();  // made, with its built-in entries, before the root turns read-only
  testing_support::WriteFile(prefix_.path() + "/readonly-roots", "HKEY_CLASSES_ROOT\n");
  EXPECT_FALSE(Registration(true));
  EXPECT_FALSE(KeyExists(kFilterKey));
}

}  // namespace
