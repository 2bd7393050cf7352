// Ending the front-end before its work is done, on one path whichever way it comes: the user
// closes the wizard's window, or the system asks the program to end (Ctrl-C, SIGHUP and
// SIGTERM, which reach it as console events; each one closes the window as its close button
// does). A request is final. The waits for another program see it at their next poll:
// ExecCmd stops the converter (asking it first, so that it removes its unfinished output,
// and ending it when it does not stop), ShellExecAndWait and the set-up wait stop waiting;
// the conversion then removes its staging folder, copies and shows nothing more, and the
// program ends.
#pragma once

#include "windows.h"

// From now on a console event requests the end (status 128 + the signal's number, as a shell
// reports a program a signal ended) and closes `window`; the event's handler holds the
// process until the program has ended on its own, at most half a minute, after which the
// signal ends it. Start-up calls it.
void EndOnConsoleEvents(HWND window);

// Requests the end; any thread may call it. The first request's status is the program's exit
// status.
void RequestEnd(int status);
bool EndRequested();
int EndStatus();  // 0 while no end is requested
