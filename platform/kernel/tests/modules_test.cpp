// Modules: loading by DOS path and by bare name, reference counts and DllMain, handles as
// load addresses, exports of the module itself only, file names in DOS form, failures.
#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "probe_support.h"
#include "testsupport.h"
#include "windows.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempPrefix;
using testing_support::WriteFile;

// Logs DllMain calls of the test module into a fresh file for the life of the object.
struct ModuleLog {
  // Destroyed after the destructor's body has run, so the variable is unset before the folder it
  // points into is removed.
  TempDir dir;
  // The environment belongs to the whole process, so keep one ModuleLog alive at a time and create
  // it before the load whose attach it should record.
  ModuleLog() { setenv("KERNEL_TESTMOD_LOG", (dir / "log").c_str(), 1); }
  ~ModuleLog() { unsetenv("KERNEL_TESTMOD_LOG"); }
  std::string text() const { return ReadFile(dir / "log"); }
};

// The cast is unchecked: F must match the export's real signature, and a failed lookup comes back
// as a null pointer, which must be tested before it is called.
template <class F>
F Proc(HMODULE m, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(m, name));
}

TEST(Modules, LoadOnceCountReferencesAndCallDllMain) {
  TempPrefix prefix;
  ModuleLog log;
  std::string dos = plat::DosPath(TestModulePath());
  HMODULE a = LoadLibraryA(dos.c_str());
  ASSERT_NE(a, nullptr) << plat::ModuleLoadError();
  // The host spelling of the same file adds a second reference to the loaded module; DllMain does
  // not run again, so the log still holds one attach.
  HMODULE b = LoadLibraryA(TestModulePath().c_str());
  EXPECT_EQ(a, b);
  EXPECT_EQ(log.text(), "attach\n");

  // The handle is the load address and what DllMain was given.
  auto answer = Proc<int (*)()>(a, "ModuleAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  Dl_info info{};
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(answer), &info));
  EXPECT_EQ(info.dli_fbase, static_cast<void*>(a));
  EXPECT_EQ(Proc<HINSTANCE (*)()>(a, "ModuleInstance")(), a);
  // Lookup ignores case and takes no reference: the two frees below still bring the count to zero.
  EXPECT_EQ(GetModuleHandleA("KERNEL_TESTMOD.DLL"), a);

  // Two loads need two frees: 2 to 1 leaves the log as it was, 1 to 0 runs the detach.
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(log.text(), "attach\n");
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(log.text(), "attach\ndetach\n");
  // The handle is stale by now and has to be refused as invalid.
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetModuleHandleA("kernel_testmod.dll"), nullptr);
}

TEST(Modules, BareNamesAreFoundBesideThePlatformWithDllImplied) {
  TempPrefix prefix;
  HMODULE m = LoadLibraryA("Kernel_TestMod");
  ASSERT_NE(m, nullptr) << plat::ModuleLoadError();
  char name[MAX_PATH];
  DWORD n = GetModuleFileNameA(m, name, sizeof name);
  // n is the length without the NUL; a count that included it would make this string one character
  // longer and unequal.
  EXPECT_EQ(std::string(name, n), plat::DosPath(TestModulePath()));
  EXPECT_TRUE(FreeLibrary(m));
}

TEST(Modules, OnlyTheModulesOwnExportsAreFound) {
  TempPrefix prefix;
  HMODULE m = LoadLibraryA(TestModulePath().c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "ModuleLastError"), nullptr);
  // A plain dlsym on a module's handle also searches its dependencies and would find GetLastError
  // there, so the lookup has to reject a symbol that another library defines.
  for (const char* missing : {"NoSuchExport", "GetLastError" /* the platform's, a dependency */}) {
    EXPECT_EQ(GetProcAddress(m, missing), nullptr) << missing;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << missing;
  }
  // An ordinal travels as a small number in the pointer itself, so it must be recognised before
  // anything reads it as a string.
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(1)), nullptr);
  HMODULE platform = GetModuleHandleA("libwinplat.so");
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(GetProcAddress(platform, "GetLastError"), reinterpret_cast<FARPROC>(&GetLastError));
  FreeLibrary(m);
}

TEST(Modules, FileNamesAreInDosForm) {
  TempPrefix prefix;
  char name[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, name, sizeof name);
  EXPECT_EQ(std::string(name, n), plat::DosPath(std::filesystem::read_symlink("/proc/self/exe").string()));
  EXPECT_EQ(GetModuleHandleA(nullptr) != nullptr, true);
  n = GetModuleFileNameA(GetModuleHandleA(nullptr), name, sizeof name);
  EXPECT_EQ(std::string(name, n), plat::DosPath(std::filesystem::read_symlink("/proc/self/exe").string()));
  // A library the loader mapped by itself.
  n = GetModuleFileNameA(GetModuleHandleA("libwinplat.so"), name, sizeof name);
  EXPECT_EQ(std::string(name, n), plat::DosPath(plat::PlatformHome() + "/libwinplat.so"));
  // Too small: cut, terminated, the size returned.
  char tiny[6];
  // Six bytes hold five characters and the NUL; the return value is the buffer's size, which is
  // how a caller tells a cut name from a whole one.
  EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), 6u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(tiny), std::string(name, 5));
  // An address on the stack lies in no loaded module, so it serves as a handle that names nothing.
  int local = 0;
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&local), name, sizeof name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// One process using one prefix after another (as a test suite does): a module still loaded
// from a prefix that was removed, loaded again through the next prefix's link, names the
// file that is there, so what registers it writes a path that works.
TEST(Modules, AModuleWhoseNameWentAwayTakesTheNameItIsFoundUnder) {
  // Declared outside the block so that its reference keeps the module loaded after the folder
  // holding its link is gone.
  HMODULE first = nullptr;
  {
    TempDir gone;
    std::filesystem::create_symlink(TestModulePath(), gone / "kernel_testmod.dll");
    first = LoadLibraryA((gone / "kernel_testmod.dll").c_str());
    ASSERT_NE(first, nullptr) << plat::ModuleLoadError();
  }
  TempDir next;
  std::filesystem::create_symlink(TestModulePath(), next / "kernel_testmod.dll");
  HMODULE again = LoadLibraryA((next / "kernel_testmod.dll").c_str());
  // Both links lead to one file, so this is the module already loaded, with one more reference.
  EXPECT_EQ(again, first);
  char name[MAX_PATH];
  DWORD n = GetModuleFileNameA(again, name, sizeof name);
  EXPECT_EQ(std::string(name, n), plat::DosPath(next / "kernel_testmod.dll"));
  // A name that still leads to the module is kept.
  HMODULE third = LoadLibraryA(TestModulePath().c_str());
  n = GetModuleFileNameA(third, name, sizeof name);
  EXPECT_EQ(std::string(name, n), plat::DosPath(next / "kernel_testmod.dll"));
  // Three loads, three frees: a reference left over would keep the module loaded, and tests that
  // expect an attach on their first load would not see one.
  FreeLibrary(third);
  FreeLibrary(again);
  FreeLibrary(first);
}

TEST(Modules, FailuresSayWhy) {
  TempPrefix prefix;
  TempDir t;
  // This file exists but is no library, which separates a bad format from a name that was not
  // found.
  WriteFile(t / "text.dll", "not a module");
  struct Case {
    std::string name;
    LONG error;
  } cases[] = {
      {t / "missing.dll", ERROR_MOD_NOT_FOUND},
      {"no_such_module", ERROR_MOD_NOT_FOUND},
      {"C:\\windows\\system32\\none.dll", ERROR_MOD_NOT_FOUND},
      {t / "text.dll", ERROR_BAD_EXE_FORMAT},
      {t.path(), ERROR_MOD_NOT_FOUND},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(LoadLibraryA(k.name.c_str()), nullptr) << k.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(k.error)) << k.name;
    EXPECT_NE(plat::ModuleLoadError(), "") << k.name;
  }
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetModuleHandleA("none.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Modules, RefusedAttachUnloadsAgain) {
  TempPrefix prefix;
  ModuleLog log;
  // Set around this one load, since later loads in the process would see it too.
  setenv("KERNEL_TESTMOD_REFUSE", "1", 1);
  HMODULE m = LoadLibraryA(TestModulePath().c_str());
  unsetenv("KERNEL_TESTMOD_REFUSE");
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  // A refused attach is still followed by a detach, and no reference remains for the caller to
  // free.
  EXPECT_EQ(log.text(), "attach\ndetach\n");
  EXPECT_EQ(GetModuleHandleA("kernel_testmod.dll"), nullptr);
}

TEST(Modules, ThreadsLoadingAtOnceShareOneModule) {
  TempPrefix prefix;
  ModuleLog log;
  // Held until the threads are done, so their frees never bring the count to zero; otherwise the
  // module could unload and attach again midway, and the log would show more than one pair.
  HMODULE first = LoadLibraryA(TestModulePath().c_str());
  ASSERT_NE(first, nullptr);
  // Counts failures from all eight threads, 400 load and free pairs in total, and is checked once
  // after the join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        HMODULE m = LoadLibraryA(TestModulePath().c_str());
        if (m != first) ++wrong;
        if (!FreeLibrary(m)) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(log.text(), "attach\ndetach\n");
}

}  // namespace
