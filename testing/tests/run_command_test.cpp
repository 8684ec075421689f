// Tools run through the shell: the command reaches the shell as written (quotes, redirections,
// environment prefixes), and one that never ends is stopped at its limit.
#include "testing/run_command.h"

#include <gtest/gtest.h>

TEST(RunCommand, TheShellSeesTheCommandAsWritten) {
  const struct {
    const char* command;
    const char* out;
    int exit;
  } cases[] = {
      {"printf '%s|' 'a b' \"c'd\"", "a b|c'd|", 0},
      {"X='it''s' sh -c 'echo \"$X\"'", "its\n", 0},
      {"echo out; sh -c 'echo err >&2'", "out\nerr\n", 0},  // the (last) command's stderr too
      {"echo 'a' | tr a b && exit 3", "b\n", 3},
  };
  for (const auto& c : cases) {
    const TvCommandResult r = tv_run_command(c.command);
    EXPECT_EQ(r.out, c.out) << c.command;
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == c.exit) << c.command << ": " << r.status;
  }
}

TEST(RunCommand, ACommandPastItsLimitIsEnded) {
  const TvCommandResult r = tv_run_command("echo started; sleep 30", 1);
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 124) << r.status;
  EXPECT_EQ(r.out.rfind("started\ntv_run_command: ended after ", 0), 0u) << r.out;
}
