// Component objects: apartments, creation by class identifier through the registry
// (HKCR\CLSID\{...}\InprocServer32, the module mapped once per process and asked through its
// DllGetClassObject), the task allocator, GUID text forms and text conversion (the ANSI code
// page is UTF-8).
#pragma once

#include "wintypes.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_INPROC = 0x3;
inline constexpr DWORD CLSCTX_ALL = 0x17;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

extern "C" {

HRESULT WINAPI CoInitialize(LPVOID pvReserved);
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void WINAPI CoUninitialize();
HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Asks every module loaded for a class whether it can go (DllCanUnloadNow) and unmaps those
// that answer S_OK.
void WINAPI CoFreeUnusedLibraries();

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void WINAPI CoTaskMemFree(LPVOID pv);

// "{71427D99-B269-4640-9F78-FCADBD6E5726}": upper-case hexadecimal in braces, 39 characters
// with the NUL. StringFromGUID2 returns the characters written (NUL included), 0 when cchMax
// is too small.
int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);  // CoTaskMemFree the text
HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);     // CO_E_CLASSSTRING on bad text
HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

// Text conversion between the ANSI code page (UTF-8) and wide strings, with the Windows
// length rules: cbMultiByte/cchWideChar -1 means zero-terminated (the NUL is converted and
// counted); a zero output size asks for the size needed.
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
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
}  // namespace plat
