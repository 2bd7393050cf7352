// Creation through the registry, in this process: registration by the server itself, the
// class factory and reference counts, unloading, DOS paths, and the result for every piece
// that can be missing or wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "com_test_support.h"
#include "test_server.h"
#include "testsupport.h"

namespace {

using com_test::RegisterPath;
using com_test::TestsDir;

std::string ServerPath() { return TestsDir() + "/comtest.dll"; }

// Whether comtest.dll is mapped into this process.
bool ServerMapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("/comtest.dll") != std::string::npos;
}

using EntryPoint = HRESULT (*)();

// Calls one of the server's entry points on a reference of our own, dropped again after.
HRESULT CallServer(const char* name) {
  HMODULE module = LoadLibraryA(ServerPath().c_str());
  if (!module) return E_FAIL;
  auto fn = reinterpret_cast<EntryPoint>(GetProcAddress(module, name));
  HRESULT hr = fn ? fn() : E_NOTIMPL;
  FreeLibrary(module);
  return hr;
}

std::string ReadText(HKEY root, const std::string& subkey, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char buf[MAX_PATH] = {};
  DWORD size = sizeof buf, type = 0;
  LONG err = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return err == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : "<no value>";
}

IComTestCounter* Create(HRESULT* result = nullptr) {
  IComTestCounter* counter = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IComTestCounter,
                                reinterpret_cast<void**>(&counter));
  if (result) *result = hr;
  return SUCCEEDED(hr) ? counter : nullptr;
}

class ClassLoader : public ::testing::Test {
 protected:
  testing_support::TempPrefix prefix_;
};

TEST_F(ClassLoader, ServerRegistersItselfAndIsCreatedWithRightCounts) {
  ASSERT_EQ(CallServer("DllRegisterServer"), S_OK);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, kComTestKey, ""), kComTestName);
  std::string inproc = std::string(kComTestKey) + "\\InprocServer32";
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, inproc, "ThreadingModel"), "Both");
  std::string registered = ReadText(HKEY_CLASSES_ROOT, inproc, "");
  EXPECT_EQ(plat::HostPath(registered), std::filesystem::canonical(ServerPath()).string()) << registered;

  HRESULT hr = E_FAIL;
  IComTestCounter* counter = Create(&hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_NE(counter, nullptr);
  LONG total = 0;
  EXPECT_EQ(counter->Add(40, &total), S_OK);
  EXPECT_EQ(counter->Add(2, &total), S_OK);
  EXPECT_EQ(total, 42);
  LONG objects = -1, locks = -1;
  EXPECT_EQ(counter->GetServerState(&objects, &locks), S_OK);
  EXPECT_EQ(objects, 1);  // the factory is gone again
  EXPECT_EQ(locks, 0);
  EXPECT_EQ(CallServer("DllCanUnloadNow"), S_FALSE);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(counter->AddRef(), 3u);
  EXPECT_EQ(counter->Release(), 2u);
  EXPECT_EQ(unknown->Release(), 1u);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(counter->Release(), 0u);
  EXPECT_EQ(CallServer("DllCanUnloadNow"), S_OK);

  // A second object is independent of the first.
  IComTestCounter* second = Create();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Add(1, &total), S_OK);
  EXPECT_EQ(total, 1);
  EXPECT_EQ(second->Release(), 0u);
}

TEST_F(ClassLoader, FreeUnusedLibrariesUnloadsOnlyAServerThatAgrees) {
  ASSERT_EQ(CallServer("DllRegisterServer"), S_OK);
  IComTestCounter* counter = Create();
  ASSERT_NE(counter, nullptr);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerMapped());  // an object is alive

  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_ComTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  counter->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerMapped());  // the lock holds it

  ASSERT_EQ(CoGetClassObject(CLSID_ComTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ServerMapped());

  IComTestCounter* again = Create();  // loaded anew on demand
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(ServerMapped());
  again->Release();
}

TEST_F(ClassLoader, UnregisteredClassIsNotFoundAgain) {
  ASSERT_EQ(CallServer("DllRegisterServer"), S_OK);
  IComTestCounter* counter = Create();
  ASSERT_NE(counter, nullptr);
  counter->Release();
  ASSERT_EQ(CallServer("DllUnregisterServer"), S_OK);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, kComTestKey, ""), "<no key>");
  HRESULT hr = S_OK;
  EXPECT_EQ(Create(&hr), nullptr);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CallServer("DllUnregisterServer"), S_OK);  // unregistering twice is fine
}

TEST_F(ClassLoader, DosPathInAnyCaseFindsTheServer) {
  prefix_.AddDrive('d', TestsDir());
  ASSERT_EQ(RegisterPath(kComTestKey, "d:\\COMTEST.DLL"), ERROR_SUCCESS);
  HRESULT hr = E_FAIL;
  IComTestCounter* counter = Create(&hr);
  ASSERT_EQ(hr, S_OK);
  counter->Release();
}

TEST_F(ClassLoader, FactoryAnswersOnlyItsInterfaces) {
  ASSERT_EQ(RegisterPath(kComTestKey, ServerPath()), ERROR_SUCCESS);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoGetClassObject(CLSID_ComTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IComTestCounter, &p),
            E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  IUnknown* outer = reinterpret_cast<IUnknown*>(&p);  // never called: the factory refuses first
  EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(CoGetClassObject(CLSID_ComTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr),
            E_INVALIDARG);
}

// Each way the registration or the module can be wrong, with the result creation gives.
TEST_F(ClassLoader, EveryMissingOrBadPieceHasItsResult) {
  testing_support::TempDir files;
  testing_support::WriteFile(files / "text.dll", "this is not a module\n");
  prefix_.AddDrive('d', files.path());
  struct Case {
    const char* name;
    bool classKey;       // HKCR\CLSID\{...} exists
    const char* inproc;  // default value of InprocServer32; null: no such subkey
    DWORD context;
    HRESULT expected;
  };
  std::string bare = TestsDir() + "/combare.dll";
  std::string server = ServerPath();
  const Case cases[] = {
      {"nothing registered", false, nullptr, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"class without InprocServer32", true, nullptr, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"empty module path", true, "", CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"module file missing", true, "d:\\nowhere\\missing.dll", CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {"drive not mapped", true, "q:\\missing.dll", CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {"bare name found nowhere", true, "nosuchserver.dll", CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {"file that is no module", true, "d:\\text.dll", CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {"module without DllGetClassObject", true, bare.c_str(), CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {"out-of-process context", true, server.c_str(), CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
      {"in-process context among others", true, server.c_str(), CLSCTX_ALL, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kComTestKey);
    if (c.classKey) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, kComTestKey, &key), ERROR_SUCCESS);
      RegCloseKey(key);
    }
    if (c.inproc) {
      ASSERT_EQ(RegisterPath(kComTestKey, c.inproc), ERROR_SUCCESS);
    }
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, c.context, IID_IUnknown, &p), c.expected);
    if (SUCCEEDED(c.expected)) {
      ASSERT_NE(p, nullptr);
      static_cast<IUnknown*>(p)->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
}

TEST_F(ClassLoader, ThreadsCreatingAtOnceShareOneServer) {
  ASSERT_EQ(RegisterPath(kComTestKey, ServerPath()), ERROR_SUCCESS);
  constexpr int kThreads = 8;
  std::vector<HRESULT> results(kThreads, S_OK);  // each thread's first failure
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&results, i] {
      for (int round = 0; round < 20; ++round) {
        HRESULT hr = E_FAIL;
        IComTestCounter* counter = Create(&hr);
        if (FAILED(hr) && SUCCEEDED(results[i])) results[i] = hr;
        if (counter) counter->Release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(CallServer("DllCanUnloadNow"), S_OK);
}

}  // namespace
