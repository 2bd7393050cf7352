/*
 * Maps a console control event to a shell-style exit status.
 */
#include "interrupted_status.h"

#include "kernel/kernel.h"

int InterruptedStatus(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return 128 + 2;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT: return 128 + 1;
    // Shutdown also lands here, giving 143.
    default: return 128 + 15;
  }
}
