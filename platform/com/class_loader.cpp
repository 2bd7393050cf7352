// Creation by class identifier: the registry names the module of a class
// (HKCR\CLSID\{...}\InprocServer32), the module is loaded once per process with LoadLibraryA
// and kept in a table of in-process servers, and its DllGetClassObject hands out the class
// factory. CoFreeUnusedLibraries unloads the servers whose DllCanUnloadNow agrees.
//
// The table's lock is never held while module code runs that may create objects itself
// (DllMain through LoadLibraryA, DllGetClassObject); a server in use by such a call is
// counted busy, so that CoFreeUnusedLibraries on another thread leaves it alone.
#include <sys/stat.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "com/com.h"
#include "kernel/kernel.h"
#include "registry/registry.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowFn = HRESULT (*)();

struct Server {
  HMODULE module = nullptr;
  std::vector<std::string> paths;  // the registered paths that led here
  GetClassObjectFn getClassObject = nullptr;
  CanUnloadNowFn canUnloadNow = nullptr;
  int busy = 0;  // DllGetClassObject calls in progress
};

std::mutex& Lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Stable addresses: callers keep a Server* while they call into it.
std::list<Server>& Servers() {
  static auto* servers = new std::list<Server>;
  return *servers;
}

Server* FindByPath(const std::string& path) {
  for (Server& s : Servers())
    for (const std::string& p : s.paths)
      if (p == path) return &s;
  return nullptr;
}

// The module path registered for a class.
HRESULT RegisteredPath(REFCLSID clsid, std::string& path) {
  std::string subkey = "CLSID\\" + plat::GuidToString(clsid) + "\\InprocServer32";
  HKEY key = nullptr;
  LONG err = RegOpenKeyExA(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key);
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (err != ERROR_SUCCESS) return REGDB_E_READREGDB;
  DWORD type = 0, size = 0;
  // "" and null both name the default value; "" is the form every registry takes.
  err = RegQueryValueExA(key, "", nullptr, &type, nullptr, &size);
  std::string value(size, '\0');
  if (err == ERROR_SUCCESS && size > 0)
    err = RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
  RegCloseKey(key);
  if (err == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (err != ERROR_SUCCESS) return REGDB_E_READREGDB;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return REGDB_E_CLASSNOTREG;
  value.resize(size);
  while (!value.empty() && value.back() == '\0') value.pop_back();
  if (value.empty()) return REGDB_E_CLASSNOTREG;
  path = value;
  return S_OK;
}

bool NamesFolder(const std::string& path) {
  return path.find_first_of("\\/") != std::string::npos || (path.size() >= 2 && path[1] == ':');
}

bool FileExists(const std::string& path) {
  std::string host = plat::HostPath(path);
  struct stat st;
  return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The server for `path`, loaded if need be and marked busy; release it with Done.
HRESULT Acquire(const std::string& path, Server*& server) {
  {
    std::lock_guard<std::mutex> g(Lock());
    if ((server = FindByPath(path))) {
      ++server->busy;
      return S_OK;
    }
  }
  // A bare name is looked for by LoadLibraryA; a path must name an existing file.
  if (NamesFolder(path) && !FileExists(path)) return CO_E_DLLNOTFOUND;
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module)
    return GetLastError() == static_cast<DWORD>(ERROR_MOD_NOT_FOUND) && !NamesFolder(path) ? CO_E_DLLNOTFOUND
                                                                                           : CO_E_ERRORINDLL;
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
  bool extraReference = false;
  {
    std::lock_guard<std::mutex> g(Lock());
    for (Server& s : Servers()) {
      if (s.module != module) continue;
      // Loaded meanwhile, or registered under another spelling: the table already holds
      // the module's reference.
      s.paths.push_back(path);
      server = &s;
      extraReference = true;
      break;
    }
    if (!extraReference && getClassObject) {
      Servers().push_back(Server{module, {path}, getClassObject, canUnloadNow, 0});
      server = &Servers().back();
    }
    if (server) ++server->busy;
  }
  if (extraReference || !getClassObject) FreeLibrary(module);
  return server ? S_OK : CO_E_ERRORINDLL;
}

void Done(Server* server) {
  std::lock_guard<std::mutex> g(Lock());
  --server->busy;
}

}  // namespace

extern "C" {

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::string path;
  HRESULT hr = RegisteredPath(rclsid, path);
  if (FAILED(hr)) return hr;
  Server* server = nullptr;
  hr = Acquire(path, server);
  if (FAILED(hr)) return hr;
  hr = server->getClassObject(rclsid, riid, ppv);
  Done(server);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_NOINTERFACE;  // a server that claims success and hands out nothing
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

void WINAPI CoFreeUnusedLibraries() {
  std::vector<HMODULE> unload;
  {
    std::lock_guard<std::mutex> g(Lock());
    for (auto it = Servers().begin(); it != Servers().end();) {
      if (it->busy == 0 && it->canUnloadNow && it->canUnloadNow() == S_OK) {
        unload.push_back(it->module);
        it = Servers().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HMODULE m : unload) FreeLibrary(m);
}

}  // extern "C"
