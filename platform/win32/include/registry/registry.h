// The Windows build's stand-in for our registry header: the registry is Windows' own. What
// remains of ours is the per-user settings store of the forms runtime (GetSetting and
// SaveSetting), kept where Windows keeps it (../forms_win32.cpp).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// HKCU\Software\VB and VBA Program Settings\<app>\<section>, values of type REG_SZ. Both
// return a Win32 error code; GetSetting gives the default when the value is missing.
LONG GetSetting(const std::string& app, const std::string& section, const std::string& key,
                const std::string& defaultValue, std::string& value);
LONG SaveSetting(const std::string& app, const std::string& section, const std::string& key, const std::string& value);

namespace plat {
// A filter's registration is one transaction of our registry; Windows' registry has none a
// registration could join, so the body runs as it is.
inline LONG RegistryTransaction(const std::function<LONG()>& body) { return body(); }
// Windows' registry has no lock another program can hold for long: no write is given up.
inline std::string RegistryLockedOut() { return {}; }
}  // namespace plat
