// Modules: LoadLibraryA and friends on the host's dynamic loader. A module handle is the
// address the module's first byte is mapped at, so a module finds its own handle from any
// of its addresses, and handles of libraries the loader mapped on its own (the program, the
// platform library) answer too. Modules loaded here are counted: the first load calls the
// module's exported DllMain with DLL_PROCESS_ATTACH, the last FreeLibrary calls it with
// DLL_PROCESS_DETACH before unmapping. One recursive lock covers the table and the DllMain
// calls (a DllMain may load further modules on its own thread), as the loader lock does on
// Windows.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "internal.h"
#include "kernel/kernel.h"

namespace {

using plat::kernel::EqualsNoCase;

struct Module {
  void* dl = nullptr;
  std::string path;  // as found (the name the caller used, resolved), for GetModuleFileNameA
  std::string real;  // without links, to recognise a second load of the same file
  int refs = 0;
};

std::recursive_mutex& Lock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::map<HMODULE, Module>& Table() {
  static auto* table = new std::map<HMODULE, Module>;
  return *table;
}

thread_local std::string t_loadError;

std::string RealPath(const std::string& path) {
  std::vector<char> buf(PATH_MAX + 1);
  return ::realpath(path.c_str(), buf.data()) ? std::string(buf.data()) : path;
}

std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

HMODULE BaseOfAddress(const void* address) {
  Dl_info info{};
  if (!address || !::dladdr(address, &info)) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE BaseOfHandle(void* dl) {
  link_map* map = nullptr;
  if (::dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  return BaseOfAddress(map->l_ld);
}

HMODULE ProgramBase() {
  static HMODULE base = BaseOfHandle(::dlopen(nullptr, RTLD_NOW));
  return base;
}

struct LoadedObject {
  HMODULE base;
  std::string path;
};

// Every object the loader has mapped, the program first.
std::vector<LoadedObject> LoadedObjects() {
  std::vector<LoadedObject> list;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* out = static_cast<std::vector<LoadedObject>*>(data);
        bool program = out->empty();
        if (!program && (!info->dlpi_name || !*info->dlpi_name)) return 0;  // the vDSO
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
          HMODULE base = BaseOfAddress(reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
          if (base) out->push_back({base, program ? plat::kernel::ProgramPath() : RealPath(info->dlpi_name)});
          break;
        }
        return 0;
      },
      &list);
  return list;
}

// The exported symbol `name` of the module at `base` itself, never one of its dependencies.
void* OwnSymbol(void* dl, HMODULE base, const char* name) {
  void* sym = ::dlsym(dl, name);
  return sym && BaseOfAddress(sym) == base ? sym : nullptr;
}

using DllMainFn = BOOL (*)(HINSTANCE, DWORD, LPVOID);

bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A bare name with the Windows rule for extensions: none means ".dll", a trailing dot means
// no extension at all.
std::string WithExtension(std::string name) {
  if (!name.empty() && name.back() == '.') {
    name.pop_back();
    return name;
  }
  return name.find('.') == std::string::npos ? name + ".dll" : name;
}

bool HasFolder(const std::string& name) {
  return name.find_first_of("\\/") != std::string::npos || (name.size() >= 2 && name[1] == ':');
}

std::string FindModuleFile(const std::string& name) {
  if (HasFolder(name)) {
    std::string host = plat::HostPath(name);
    return IsFile(host) ? host : std::string();
  }
  std::string file = WithExtension(name);
  for (const std::string& folder :
       {plat::kernel::ProgramFolder(), plat::PlatformHome(), plat::kernel::SystemFolder()}) {
    if (folder.empty()) continue;
    std::string host = plat::HostPath(folder + "/" + file);
    if (IsFile(host)) return host;
  }
  return {};
}

}  // namespace

namespace plat {
std::string ModuleLoadError() { return t_loadError; }
}  // namespace plat

namespace plat::kernel {

std::string ModulePath(HMODULE module) {
  if (!module || module == ProgramBase()) return ProgramPath();
  {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = Table().find(module);
    if (it != Table().end()) return it->second.path;
  }
  Dl_info info{};
  if (!::dladdr(module, &info) || info.dli_fbase != module) return {};
  if (!info.dli_fname || !*info.dli_fname) return ProgramPath();
  return RealPath(info.dli_fname);
}

}  // namespace plat::kernel

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string file = FindModuleFile(lpLibFileName);
  if (file.empty()) {
    t_loadError = std::string(lpLibFileName) + ": no such module";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string real = RealPath(file);
  std::lock_guard<std::recursive_mutex> g(Lock());
  for (auto& [base, m] : Table()) {
    if (m.real == real) {
      // The name it was loaded by may lead nowhere now (the prefix it was found in was
      // removed, and another prefix links to the same file): it takes the name it was just
      // found under, so GetModuleFileNameA names a file that is there. Registrations write
      // that name into the registry.
      if (m.path != file && RealPath(m.path) != real) m.path = file;
      ++m.refs;
      return base;
    }
  }
  ::dlerror();
  void* dl = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* why = ::dlerror();
    t_loadError = why ? why : file + ": cannot be loaded";
    // The file itself exists, so a missing file named in the message is a dependency.
    if (t_loadError.find("cannot open shared object file") != std::string::npos)
      SetLastError(ERROR_MOD_NOT_FOUND);
    else if (t_loadError.find("undefined symbol") != std::string::npos)
      SetLastError(ERROR_PROC_NOT_FOUND);
    else
      SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  HMODULE base = BaseOfHandle(dl);
  if (!base) {
    ::dlclose(dl);
    t_loadError = file + ": no load address";
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  auto it = Table().find(base);
  if (it != Table().end()) {  // the same object under another name
    ++it->second.refs;
    ::dlclose(dl);
    return base;
  }
  Table()[base] = Module{dl, file, real, 1};
  if (auto main = reinterpret_cast<DllMainFn>(OwnSymbol(dl, base, "DllMain"))) {
    if (!main(base, DLL_PROCESS_ATTACH, nullptr)) {
      main(base, DLL_PROCESS_DETACH, nullptr);
      Table().erase(base);
      ::dlclose(dl);
      t_loadError = file + ": DllMain refused to attach";
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  return base;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!lpProcName || IS_INTRESOURCE(lpProcName)) {  // exports have no ordinals here
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  HMODULE base = hModule ? hModule : ProgramBase();
  void* dl = nullptr;
  bool temporary = false;
  {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = Table().find(base);
    if (it != Table().end()) dl = it->second.dl;
  }
  if (!dl) {
    std::string path = base == ProgramBase() ? std::string() : plat::kernel::ModulePath(base);
    if (base != ProgramBase() && path.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    dl = ::dlopen(path.empty() ? nullptr : path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    temporary = dl != nullptr;
    if (!dl) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  }
  void* sym = OwnSymbol(dl, base, lpProcName);
  if (temporary) ::dlclose(dl);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  std::lock_guard<std::recursive_mutex> g(Lock());
  auto it = Table().find(hLibModule);
  if (it == Table().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--it->second.refs > 0) return TRUE;
  void* dl = it->second.dl;
  if (auto main = reinterpret_cast<DllMainFn>(OwnSymbol(dl, hLibModule, "DllMain")))
    main(hLibModule, DLL_PROCESS_DETACH, nullptr);
  Table().erase(hLibModule);
  ::dlclose(dl);
  return TRUE;
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path = plat::kernel::ModulePath(hModule);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::string dos = plat::DosPath(path);
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (dos.size() >= nSize) {  // cut, terminated, and the size given back as on Windows
    std::memcpy(lpFilename, dos.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, dos.c_str(), dos.size() + 1);
  return static_cast<DWORD>(dos.size());
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return ProgramBase();
  std::string name = lpModuleName;
  if (HasFolder(name)) {
    std::string real = RealPath(plat::HostPath(name));
    for (const auto& o : LoadedObjects())
      if (o.path == real) return o.base;
  } else {
    std::string file = WithExtension(name);
    {
      std::lock_guard<std::recursive_mutex> g(Lock());
      for (const auto& [base, m] : Table())
        if (EqualsNoCase(BaseName(m.path), file) || EqualsNoCase(BaseName(m.real), file)) return base;
    }
    for (const auto& o : LoadedObjects())
      if (EqualsNoCase(BaseName(o.path), file)) return o.base;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // extern "C"
