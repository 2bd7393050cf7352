// The Windows build's stand-in for our process header: processes are Windows' own.
#pragma once

#include <windows.h>
