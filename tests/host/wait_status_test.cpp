// What a command's status says, from statuses real shells give: how it
// ended, and whether a SIGINT or SIGQUIT ended it, which ends the run.
#include "common/wait_status.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

TEST(WaitStatus, InterruptsAreTheStatusesOfSigintAndSigquit) {
  struct row {
    const char* command;
    int interrupt;
  };
  // clang-format off
  const row rows[] = {
    {"true",          0},
    {"exit 1",        0},
    {"kill -INT $$",  SIGINT},
    {"kill -QUIT $$", SIGQUIT},
    {"kill -TERM $$", 0},
    // A shell that catches the signal exits with 128 plus it.
    {"exit 130",      SIGINT},
    {"exit 131",      SIGQUIT},
    {"exit 129",      0},
    {"exit 143",      0},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.command);
    EXPECT_EQ(mmi::interrupt_signal(std::system(each.command)), each.interrupt);
  }
  EXPECT_EQ(mmi::interrupt_signal(-1), 0);  // the call failed: nothing ran
}

TEST(WaitStatus, DecodedAsExitCodeSignalOrFailedCall) {
  mmi::command_status exited = mmi::decode_status(std::system("exit 3"));
  EXPECT_EQ(exited.exit_code, 3);
  EXPECT_FALSE(exited.signal.has_value());
  mmi::command_status killed = mmi::decode_status(std::system("kill -TERM $$"));
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_FALSE(killed.exit_code.has_value());
  mmi::command_status failed = mmi::decode_status(-1);
  EXPECT_TRUE(failed.call_failed);
  EXPECT_FALSE(failed.exit_code || failed.signal);
}

}  // namespace
