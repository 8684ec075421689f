/*
 * Calls psx_fatal_haltf in a child process, because it ends its caller, and checks the exit status
 * and the exact message.
 */
#include "diag/diag_services.h"

#include <gtest/gtest.h>

#include "testing/child_process.h"

namespace {

TEST(FatalHalt, ExitsWithStatusOneAndTheReason) {
  auto r = tv_run_in_child({}, []() -> int { psx_fatal_haltf("bad opcode 0x%08X at 0x%08X", 0x4A000000u, 0x80010000u); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "FATAL: bad opcode 0x4A000000 at 0x80010000\n");
}

}  // namespace
