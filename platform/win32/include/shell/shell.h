// The Windows build's stand-in for our shell header: ShellExecuteA is Windows' own.
#pragma once

#include <windows.h>
#include <shellapi.h>
