// The exit status of an interrupted program: 128 + the number of the signal the event stands for.
#include <gtest/gtest.h>

#include "interrupted_status.h"
#include "kernel/kernel.h"

namespace {

TEST(InterruptedStatus, IsTheShellsStatusForTheEventsSignal) {
  struct Case {
    DWORD event;
    int status;
  } cases[] = {
      {CTRL_C_EVENT, 130},        {CTRL_BREAK_EVENT, 130},   // SIGINT
      {CTRL_CLOSE_EVENT, 129},    {CTRL_LOGOFF_EVENT, 129},  // SIGHUP
      {CTRL_SHUTDOWN_EVENT, 143}, {0x7FFFu, 143},            // SIGTERM, also for an unknown event
  };
  for (const Case& c : cases) EXPECT_EQ(InterruptedStatus(c.event), c.status) << "event " << c.event;
}

}  // namespace
