// The shell's notifications (SHChangeNotify), declared with the rest of the shell.
#pragma once

#include "shell/shell.h"
