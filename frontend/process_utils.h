// Starting another program and waiting for it on the window's thread: ExecCmd runs the
// converter, ShellExecAndWait plays a movie with the program the shell associates with it.
// Both poll the process's exit status and dispatch the thread's pending window messages
// between polls, so the window stays responsive (and its handlers may run, even call these
// again) while a child runs. Between polls with nothing to dispatch the thread sleeps for a
// millisecond, so a wait does not keep a processor busy. There is no time-out: a wait lasts
// as long as the child runs, or until the program is to end (program_end.h): then ExecCmd
// stops its child and ShellExecAndWait stops waiting. Every handle opened is closed before
// they return.
#pragma once

#include <string>

#include "windows.h"

// Starts cmdline (the program's path and its arguments with their quotes) as a new process
// with its window hidden (no terminal, standard input empty), waits for its end and returns
// its exit status; 0 at once when it cannot be started, or when the program is ending. Once
// the end is requested, the child is asked to stop (Ctrl-Break to its process group) and
// ended when it cannot be asked or has not stopped within ten seconds.
DWORD ExecCmd(const std::string& cmdline);

// Opens sFilename with the shell's "open" verb (oForm, when given, as the owner window) and,
// when bWaitToEnd, waits until the program the shell started has ended: the first process
// whose parent is this one, found through the process list of the system's platform.
// Messages: "Error Opening File" when the shell cannot open the file, "Sorry!" when the
// system's major version is below 4 (the file is opened all the same, with no wait).
void ShellExecAndWait(const std::string& sFilename, bool bWaitToEnd, HWND oForm = nullptr);

// Dispatches the pending window messages (the forms language's DoEvents), then, when there
// were none, yields the processor for a millisecond.
void DoEvents();
