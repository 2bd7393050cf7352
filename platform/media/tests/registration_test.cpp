// A filter module built on the base classes, loaded as the platform loads modules: its class
// factory, its object count, and what registering and unregistering leave in the registry.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "streams.h"
#include "testsupport.h"

namespace {

// Loads the filter module with LoadLibraryA and calls its exports through GetProcAddress pointers,
// then checks the results both directly and through the registry. The fixture owns the module
// handle, and TearDown frees it before closing COM. ModuleState and Text turn registry contents
// into plain strings, so that whole states can be compared and a missing key shows up in the
// failure message. Tests that read registered entries call registerServer first; the class factory
// test needs no registration, because it asks the module itself for the factory.
constexpr CLSID kFilter = {0x7A0C1E52, 0x8B3D, 0x4F6A, {0x9C, 0x21, 0x5D, 0x4E, 0x3F, 0x2A, 0x1B, 0x01}};
constexpr CLSID kHelper = {0x7A0C1E52, 0x8B3D, 0x4F6A, {0x9C, 0x21, 0x5D, 0x4E, 0x3F, 0x2A, 0x1B, 0x02}};
constexpr CLSID kUnknownClass = {0x7A0C1E52, 0x8B3D, 0x4F6A, {0x9C, 0x21, 0x5D, 0x4E, 0x3F, 0x2A, 0x1B, 0x03}};

using ServerFn = HRESULT (*)();
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    module = LoadLibraryA((testing_support::BinDir() + "/strmbase_test_filter.ax").c_str());
    // A failed ASSERT here makes gtest skip the test body but still run TearDown, which is why
    // TearDown checks the handle for null.
    ASSERT_NE(module, nullptr);
    registerServer = reinterpret_cast<ServerFn>(GetProcAddress(module, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<ServerFn>(GetProcAddress(module, "DllUnregisterServer"));
    canUnload = reinterpret_cast<ServerFn>(GetProcAddress(module, "DllCanUnloadNow"));
    getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    ASSERT_TRUE(registerServer && unregisterServer && canUnload && getClassObject);
  }
  void TearDown() override {
    // From here the four function pointers dangle, and so would a factory or filter still held, so
    // a test must release its objects before it ends.
    if (module) FreeLibrary(module);
    CoUninitialize();
  }

  testing_support::TempPrefix prefix;
  HMODULE module = nullptr;
  ServerFn registerServer = nullptr, unregisterServer = nullptr, canUnload = nullptr;
  GetClassObjectFn getClassObject = nullptr;
};

// Every key below `path` with its values, as text, for comparing registry states.
void Dump(HKEY root, const std::string& path, std::vector<std::string>& out) {
  // A key that cannot be opened adds no line, so an empty result means that none of the dumped
  // keys could be opened.
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  out.push_back("[" + path + "]");
  for (DWORD i = 0;; ++i) {
    char name[256];
    // RegEnumValueA overwrites both lengths with what it returned, so they are set back to the
    // full buffer sizes on every pass.
    DWORD nameLen = sizeof(name), type = 0;
    BYTE data[4096];
    DWORD size = sizeof(data);
    if (RegEnumValueA(key, i, name, &nameLen, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    out.push_back(std::string(name, nameLen) + "=" + std::to_string(type) + ":" +
                  std::string(reinterpret_cast<char*>(data), size));
  }
  std::vector<std::string> subkeys;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD len = sizeof(name);
    if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, len);
  }
  // The subkey names were gathered first so that the handle can be closed before the recursion;
  // one key is open at a time however deep the tree goes.
  RegCloseKey(key);
  for (const std::string& s : subkeys) Dump(root, path + "\\" + s, out);
}

std::vector<std::string> ModuleState() {
  std::vector<std::string> state;
  Dump(HKEY_CLASSES_ROOT, "CLSID\\" + plat::GuidToString(kFilter), state);
  Dump(HKEY_CLASSES_ROOT, "CLSID\\" + plat::GuidToString(kHelper), state);
  // The listing as a filter is a separate entry under the category's Instance key, so the class
  // keys alone would not show whether it was removed.
  Dump(HKEY_CLASSES_ROOT,
       "CLSID\\" + plat::GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + plat::GuidToString(kFilter),
       state);
  return state;
}

// The two markers differ, so a failed comparison tells a missing key from a missing value.
std::string Text(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char buf[512] = {};
  DWORD size = sizeof(buf), type = 0;
  LONG e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return e == ERROR_SUCCESS ? std::string(buf) : "<no value>";
}

}  // namespace

TEST_F(RegistrationTest, RegisterWritesClassKeysAndTheFilterEntry) {
  ASSERT_EQ(registerServer(), S_OK);
  char path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(module, path, MAX_PATH), 0u);
  const std::string filterKey = "CLSID\\{7A0C1E52-8B3D-4F6A-9C21-5D4E3F2A1B01}";
  EXPECT_EQ(Text(filterKey, ""), "Movrin Test Module Filter");
  EXPECT_EQ(Text(filterKey + "\\InprocServer32", ""), path);
  EXPECT_EQ(Text(filterKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(Text("CLSID\\{7A0C1E52-8B3D-4F6A-9C21-5D4E3F2A1B02}", ""), "Movrin Test Module Helper");
  const std::string entry = "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + plat::GuidToString(kFilter);
  EXPECT_EQ(Text(entry, "FriendlyName"), "Movrin Test Module Filter");
  EXPECT_EQ(Text(entry, "CLSID"), plat::GuidToString(kFilter));

  // The mapper finds it with its merit (MERIT_DO_NOT_USE) and output pin.
  IFilterMapper2* mapper = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             reinterpret_cast<void**>(&mapper)),
            S_OK);
  IEnumRegFilters* e = nullptr;
  // Zero type counts set no type condition; the query asks for an output pin and no input pin. The
  // merit floor equals the filter's own MERIT_DO_NOT_USE, so the filter just passes.
  ASSERT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, MERIT_DO_NOT_USE, FALSE, 0, nullptr, nullptr, nullptr, FALSE,
                                        TRUE, 0, nullptr, nullptr, nullptr),
            S_OK);
  int found = 0;
  REGFILTER* rf = nullptr;
  while (e->Next(1, &rf, nullptr) == S_OK) {
    if (rf->Clsid == kFilter) ++found;
    CoTaskMemFree(rf);
  }
  e->Release();
  mapper->Release();
  EXPECT_EQ(found, 1);

  // Created through the registry, as the converter creates the system's filter.
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(
      CoCreateInstance(kFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
      S_OK);
  IPin* pin = nullptr;
  EXPECT_EQ(filter->FindPin(L"Output", &pin), S_OK);
  if (pin) pin->Release();
  filter->Release();
}

TEST_F(RegistrationTest, RegisteringTwiceEqualsOnceAndUnregisteringRemovesAll) {
  ASSERT_EQ(registerServer(), S_OK);
  const auto once = ModuleState();
  ASSERT_EQ(registerServer(), S_OK);
  EXPECT_EQ(ModuleState(), once);
  ASSERT_EQ(unregisterServer(), S_OK);
  EXPECT_TRUE(ModuleState().empty());
  // The fixture still has the module loaded; creation must fail all the same, because COM finds
  // the server through the CLSID key.
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(
      CoCreateInstance(kFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
      REGDB_E_CLASSNOTREG);
  // Nothing registered: unregistering still succeeds.
  EXPECT_EQ(unregisterServer(), S_OK);
  // The media module's own entries are untouched.
  EXPECT_EQ(Text("CLSID\\" + plat::GuidToString(CLSID_FilterMapper2), ""), "Filter Mapper2");
}

TEST_F(RegistrationTest, AReadOnlyClassesRootFailsRegistration) {
  Text("CLSID", "");  // the prefix exists from here on
  // The temporary stream closes at the end of this statement, so the line is in the file before
  // registerServer runs.
  std::ofstream(prefix.path() + "/readonly-roots") << "HKEY_CLASSES_ROOT\n";
  const HRESULT hr = registerServer();
  EXPECT_TRUE(FAILED(hr));
  // ERROR_ACCESS_DENIED is 5, so the expected code is 0x80070005.
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(ModuleState().empty());
}

TEST_F(RegistrationTest, ClassFactoryAnswers) {
  void* out = nullptr;
  EXPECT_EQ(getClassObject(kFilter, IID_IPin, &out), E_NOINTERFACE);
  EXPECT_EQ(getClassObject(kUnknownClass, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(getClassObject(kFilter, IID_IClassFactory, nullptr), E_POINTER);

  EXPECT_EQ(canUnload(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(kFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);  // a live factory keeps the module
  struct Case {
    const IID* iid;
    bool answered;
  } cases[] = {{&IID_IClassFactory, true}, {&IID_IUnknown, true}, {&IID_IBaseFilter, false}};
  for (const Case& c : cases) {
    void* q = nullptr;
    EXPECT_EQ(SUCCEEDED(factory->QueryInterface(*c.iid, &q)), c.answered);
    // A successful QueryInterface added a reference; left in place, it would keep canUnload at
    // S_FALSE to the end of the test.
    if (q) static_cast<IUnknown*>(q)->Release();
  }
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
  // COM lets an outer object ask for nothing but IUnknown at creation, so an outer pointer
  // together with IID_IBaseFilter is refused.
  EXPECT_EQ(
      factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
      CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPin, reinterpret_cast<void**>(&filter)), E_NOINTERFACE);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kFilter);
  // Locking before the two releases leaves the lock as the one thing holding the module when
  // canUnload is asked next.
  factory->LockServer(TRUE);
  factory->Release();
  filter->Release();
  EXPECT_EQ(canUnload(), S_FALSE);  // the lock
  // The lock was taken through a factory that is gone; a new factory releases it.
  ASSERT_EQ(getClassObject(kHelper, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
  // The lock count belongs to the module, not to a class: it was raised through the kFilter
  // factory and falls through the kHelper one.
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(canUnload(), S_OK);
}
