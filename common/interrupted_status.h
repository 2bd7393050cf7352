// The exit status of a program that a console control event ended, as a shell reports a
// program its signal ended: 128 + the signal's number. The converter and the front-end both
// end with it when Ctrl-C, the terminal closing or a shutdown stops them, so a script that
// started either one reads the same status for the same cause.
#pragma once

#include "wintypes.h"

// SIGINT (2) for CTRL_C_EVENT and CTRL_BREAK_EVENT, SIGHUP (1) for CTRL_CLOSE_EVENT and
// CTRL_LOGOFF_EVENT, SIGTERM (15) for a shutdown and any other event.
int InterruptedStatus(DWORD event);
