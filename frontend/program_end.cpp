// The end request of the front-end (see program_end.h). The state is a pair of atomics, so the
// console handler's thread and the window's thread share it without a lock, and nothing of it
// is destroyed while a handler may still run as the program exits.
#include "program_end.h"

#include <atomic>

#include "ui/ui.h"

namespace {

constexpr DWORD kHoldMs = 30000;
constexpr DWORD kHoldPollMs = 50;

std::atomic<bool> g_requested{false};
std::atomic<int> g_status{0};
std::atomic<HWND> g_window{nullptr};

// The exit status of a program that a signal ended (SIGINT 2 for Ctrl-C and Ctrl-Break, SIGHUP
// 1 for the terminal closing or a log-off, SIGTERM 15 for a shutdown).
int StatusOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return 128 + 2;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT: return 128 + 1;
    default: return 128 + 15;
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  RequestEnd(StatusOf(event));
  if (const HWND window = g_window.load()) PostMessageA(window, WM_CLOSE, 0, 0);
  // The window's thread stops the converter, removes the staging folder and ends the program;
  // returning would end it at once (a close or shutdown event) or let it run on (Ctrl-C).
  for (DWORD held = 0; held < kHoldMs; held += kHoldPollMs) Sleep(kHoldPollMs);
  return FALSE;  // it did not end in time: the signal ends it
}

}  // namespace

void EndOnConsoleEvents(HWND window) {
  g_window.store(window);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RequestEnd(int status) {
  bool expected = false;
  if (g_requested.compare_exchange_strong(expected, true)) g_status.store(status);
}

bool EndRequested() { return g_requested.load(); }

int EndStatus() { return g_status.load(); }
