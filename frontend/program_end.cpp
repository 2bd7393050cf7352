// The end request of the front-end (see program_end.h). The state is a pair of atomics, so the
// console handler's thread and the window's thread share it without a lock, and nothing of it
// is destroyed while a handler may still run as the program exits.
#include "program_end.h"

#include <atomic>

#include "interrupted_status.h"
#include "ui/ui.h"

namespace {

constexpr DWORD kHoldMs = 30000;
constexpr DWORD kHoldPollMs = 50;

std::atomic<bool> g_requested{false};
std::atomic<int> g_status{0};
std::atomic<HWND> g_window{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  RequestEnd(InterruptedStatus(event));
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
