// What the system's code includes to reach the platform: types, kernel, registry and
// component objects. The user interface (ui/ui.h), the shell (shell/shell.h) and the media
// headers (dshow.h) are included separately by the code that uses them.
#pragma once

#include "wintypes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "registry/registry.h"
#include "com/com.h"
