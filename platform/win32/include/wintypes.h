// The Windows build's stand-in for our wintypes.h: on Windows the basic types, result codes,
// GUIDs and the COM base interfaces are the system's own.
#pragma once

#include <windows.h>
