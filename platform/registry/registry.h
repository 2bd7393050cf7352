// The registry: a tree of keys with named, typed values under three roots, kept in
// <prefix>/registry.db (SQLite, one transaction per write). Key and value names compare
// case-insensitively and keep the case they were created with. Results are Win32 error codes.
// Several processes may write at once; no write is lost.
//
// A root can be made read-only for a prefix (how tests meet a user without the right to write
// below a root): every write below it gives ERROR_ACCESS_DENIED and changes nothing. The
// setting lives in <prefix>/readonly-roots, one root name per line ("HKEY_CLASSES_ROOT" or
// "HKCR"), read at every write (a fifo, device or folder there is no setting). Opening an
// existing key below such a root still works (it is a read); creating a key, setting or
// deleting a value and deleting a key are refused.
//
// Paths: subkeys are written with backslashes, several levels at once ("a\b\c"); empty levels
// (a leading, trailing or doubled backslash) are ignored. Enumeration runs in name order,
// compared case-insensitively, and stays stable while nothing changes. A handle whose key was
// deleted gives ERROR_KEY_DELETED. A registry.db that cannot be read as a database (not a
// file, not a database, damaged pages, a write-ahead log that is not one) is moved aside with
// the date in its name ("registry.db.damaged-20261219-061502", kept as it was) and the prefix
// is set up again with its built-in registrations, one line on standard error saying so. A
// database of someone else's gives ERROR_BADDB from every call and is never replaced. Reads
// never take the write lock; a write that cannot take it within a few seconds (another
// program holds it) gives ERROR_CANTWRITE, with one line on standard error naming the file.
//
// Writes are durable against the death of the writing process as soon as they return;
// RegFlushKey makes everything written so far durable against a loss of power too.
//
// HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE also show the machine-wide part, as on Windows
// (machine classes under the user's own): <machine prefix>/registry.db, the machine prefix
// being $MOVRIN_MACHINE_PREFIX, else /var/lib/movrin. It is written once, at installation, by
// a process whose own prefix is that folder (MOVRIN_PREFIX set to it), and every other process
// reads it read-only under its own registry: a key of either part exists, a value is the
// user's when the user's key has it, and a class registration (HKCR\CLSID\{...}) whose
// module file is gone gives way to the machine part's working one. Writes and deletes work
// on the user's part only. A missing, unreadable, damaged or locked machine part is absent.
// HKEY_CURRENT_USER is the user's alone.
//
// All functions are thread-safe; one connection to the database serves the whole process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "wintypes.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

extern "C" {

// Opens or creates a key with every missing level above it. RegCreateKeyA with no subkey
// hands back hKey itself; its keys are opened with KEY_ALL_ACCESS. A handle's access mask
// is honoured: values are set and deleted with KEY_SET_VALUE, read with KEY_QUERY_VALUE,
// subkeys listed with KEY_ENUMERATE_SUB_KEYS and created with KEY_CREATE_SUB_KEY.
LONG WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                            REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition);
LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                           DWORD cbData);
LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData);
LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                          LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise, as on Windows).
LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// Deletes a key with all its subkeys and values; a null subkey empties hKey itself.
LONG WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);
LONG WINAPI RegFlushKey(HKEY hKey);
LONG WINAPI RegCloseKey(HKEY hKey);

}  // extern "C"

// The per-user settings store of an application (what a Visual Basic program reaches with
// GetSetting and SaveSetting): HKCU\Software\VB and VBA Program Settings\<app>\<section>,
// values of type REG_SZ. Both return a Win32 error code; GetSetting gives the default when
// the value is absent and ERROR_SUCCESS.
LONG GetSetting(const std::string& app, const std::string& section, const std::string& key,
                const std::string& defaultValue, std::string& value);
LONG SaveSetting(const std::string& app, const std::string& section, const std::string& key, const std::string& value);

namespace plat {

// Runs `body` with every registry call of this thread inside one transaction, so that a
// batch of writes (an import) takes effect whole or not at all: the writes are committed
// when body returns ERROR_SUCCESS and rolled back otherwise (also when it throws). Other
// threads' registry calls wait until it ends. The result is body's, or the commit's failure.
LONG RegistryTransaction(const std::function<LONG()>& body);

// The file of the registry a write of this process gave up on because another program held
// its lock past the short wait (the write gave ERROR_CANTWRITE and the line on standard
// error named it); empty while every write got through. A program with windows shows it, so
// that a change that was not saved is not silently lost.
std::string RegistryLockedOut();

// The root named "HKEY_CURRENT_USER" or "HKCU" (any case), or null; and the full name of a
// root handle, or null for any other handle.
HKEY RegRootFromName(std::string_view name);
const char* RegRootName(HKEY root);

}  // namespace plat
