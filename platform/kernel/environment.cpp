// Environment variables and time: GetEnvironmentVariableA (names without case, as Windows
// compares them), SetEnvironmentVariableA, Sleep and GetTickCount.
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "internal.h"
#include "kernel/kernel.h"

// Maps Win32 environment, sleep and tick calls onto their POSIX counterparts. Lookups and changes
// work on the one environment of the process, so a value set here is found by a later lookup. An
// environment call that fails records its reason through SetLastError and returns 0 or FALSE.
extern char** environ;

extern "C" {

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
  if (!lpName || !*lpName) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // The exact spelling wins; the scan without case runs only when it finds nothing.
  const char* value = std::getenv(lpName);
  if (!value) {
    size_t n = std::strlen(lpName);
    for (char** e = environ; e && *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      // Comparing lengths first keeps PATH from matching an entry such as PATHEXT=x.
      if (eq && static_cast<size_t>(eq - *e) == n && plat::kernel::EqualsNoCase(std::string_view(*e, n), lpName)) {
        value = eq + 1;
        break;
      }
    }
  }
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return plat::kernel::CopyOut(value, lpBuffer, nSize);
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
  if (!lpName || !*lpName || std::strchr(lpName, '=')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (lpValue ? ::setenv(lpName, lpValue, 1) != 0 : ::unsetenv(lpName) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    for (;;) {
      timespec ts{3600, 0};
      ::nanosleep(&ts, nullptr);
    }
  }
  // 1500 ms becomes 1 s and 500000000 ns, since nanosleep rejects a tv_nsec of a full second.
  timespec ts{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  // A signal ends the sleep early with the remainder in ts, so only the rest is slept.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

DWORD WINAPI GetTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The cast wraps to 0 after 2^32 ms, about 49.7 days.
  return static_cast<DWORD>(ms);
}

}  // extern "C"
