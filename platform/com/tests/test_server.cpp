// comtest.dll: a minimal in-process server. The class counts its objects and the factory
// its locks, so DllCanUnloadNow can be checked; registration writes and removes the class's
// HKCR\CLSID key with the module's own path, as a real server does.
#include "test_server.h"

#include <atomic>
#include <cstring>

namespace {

HINSTANCE g_instance = nullptr;
std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};

// Reference counting and QueryInterface for one interface; every live object of the server
// is counted, the factory included.
template <class Interface, const IID& kIid>
class ServerObject : public Interface {
 public:
  ServerObject() { ++g_objects; }
  virtual ~ServerObject() { --g_objects; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == kIid) {
      *ppv = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

class Counter final : public ServerObject<IComTestCounter, IID_IComTestCounter> {
 public:
  STDMETHODIMP Add(LONG amount, LONG* total) override {
    if (!total) return E_POINTER;
    *total = (total_ += amount);
    return S_OK;
  }
  STDMETHODIMP GetServerState(LONG* objects, LONG* locks) override {
    if (!objects || !locks) return E_POINTER;
    *objects = g_objects;
    *locks = g_locks;
    return S_OK;
  }

 private:
  LONG total_ = 0;
};

class Factory final : public ServerObject<IClassFactory, IID_IClassFactory> {
 public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new Counter;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      ++g_locks;
    else
      --g_locks;
    return S_OK;
  }
};

bool SetText(HKEY key, const char* name, const char* text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_ComTestObject) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new Factory;
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

STDAPI DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(g_instance, path, sizeof path);
  if (n == 0 || n >= sizeof path) return E_FAIL;
  HKEY key = nullptr, server = nullptr;
  if (RegCreateKeyA(HKEY_CLASSES_ROOT, kComTestKey, &key) != ERROR_SUCCESS) return SELFREG_E_CLASS;
  bool ok = SetText(key, "", kComTestName) && RegCreateKeyA(key, "InprocServer32", &server) == ERROR_SUCCESS &&
            SetText(server, "", path) && SetText(server, "ThreadingModel", "Both");
  if (server) RegCloseKey(server);
  RegCloseKey(key);
  return ok ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer() {
  LONG err = RegDeleteTreeA(HKEY_CLASSES_ROOT, kComTestKey);
  return err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

}  // extern "C"
