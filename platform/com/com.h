// Component objects: apartments, creation by class identifier through the registry
// (HKCR\CLSID\{...}\InprocServer32, the module mapped once per process and asked through its
// DllGetClassObject), the task allocator, GUID text forms and text conversion (the ANSI code
// page is UTF-8).
//
// Apartments are bookkept per thread (CoInitialize counts, a second call in another mode is
// refused) but creation does not require them: a class can be created on any thread.
// Everything here is thread-safe.
#pragma once

#include "wintypes.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_INPROC = 0x3;
inline constexpr DWORD CLSCTX_ALL = 0x17;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;
// Code pages: the ANSI, OEM and thread code pages are all UTF-8 on this platform.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_PRECOMPOSED = 0x1;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;  // fail on bad input instead of U+FFFD
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr LONG ERROR_NO_UNICODE_TRANSLATION = 1113;

extern "C" {

// CoInitialize is CoInitializeEx(COINIT_APARTMENTTHREADED). S_OK the first time on a thread,
// S_FALSE when the thread is already initialised the same way (each success wants one
// CoUninitialize), RPC_E_CHANGED_MODE when it is in the other mode.
HRESULT WINAPI CoInitialize(LPVOID pvReserved);
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void WINAPI CoUninitialize();
// Finds HKCR\CLSID\{clsid}\InprocServer32, whose default value is the module's path (DOS or
// host form), loads the module once per process and asks its DllGetClassObject. Results:
// REGDB_E_CLASSNOTREG when the class, its InprocServer32 key or its path is missing or the
// context lacks CLSCTX_INPROC_SERVER; CO_E_DLLNOTFOUND when the module file does not exist;
// CO_E_ERRORINDLL when it cannot be loaded or exports no DllGetClassObject; otherwise what
// DllGetClassObject answers.
HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
// CoGetClassObject for IClassFactory, then CreateInstance.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Asks every module loaded for a class whether it can go (DllCanUnloadNow) and unmaps those
// that answer S_OK. A module without DllCanUnloadNow stays. DllCanUnloadNow must not call
// back into these functions.
void WINAPI CoFreeUnusedLibraries();

// The task allocator: memory handed between a component and its caller. Alloc(0) gives a
// valid block; Realloc(null, n) allocates, Realloc(p, 0) frees and gives null; Free(null)
// does nothing.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void WINAPI CoTaskMemFree(LPVOID pv);

// "{71427D99-B269-4640-9F78-FCADBD6E5726}": upper-case hexadecimal in braces, 39 characters
// with the NUL. StringFromGUID2 returns the characters written (NUL included), 0 when cchMax
// is too small.
int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);  // CoTaskMemFree the text
// Both parse the braced form (either case); a null text gives GUID_NULL. CO_E_CLASSSTRING on a
// bad digit, separator or length, E_INVALIDARG for a null result pointer.
HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

// Text conversion between the ANSI code page (UTF-8) and wide strings, with the Windows
// length rules: cbMultiByte/cchWideChar -1 means zero-terminated (the NUL is converted and
// counted); a zero output size asks for the size needed. Failures return 0 with
// GetLastError: ERROR_INVALID_PARAMETER (null or zero-length input, bad sizes, an unknown
// code page, a default character with CP_UTF8), ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER
// (nothing is written then), ERROR_NO_UNICODE_TRANSLATION (bad input with the *_ERR_INVALID_CHARS
// flag). Without the flag, so that host file names that are not UTF-8 survive both ways, each
// byte of a bad sequence becomes the lone surrogate U+DC00 + byte, and such a surrogate
// becomes its byte again; any other lone surrogate becomes U+FFFD or the default character.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

}  // extern "C"

#include <string>
namespace plat {
// "{...}" form of a GUID in narrow text, as the registry keys name classes.
std::string GuidToString(REFGUID guid);
// Parses "{...}" (braces required, either case); false on any bad digit or length.
bool GuidFromString(const std::string& text, GUID& guid);
// UTF-8 <-> wide with the escapes above: Narrow(Widen(bytes)) == bytes for any bytes.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
}  // namespace plat
