/*
 * Checks the background compile runner from outside: a shell command is configured, requested and
 * polled until idle, then its outcome is read back as JSON. Whatever starts a run does so in a
 * child process, which reports failure by a nonzero exit code and prints its JSON, so the parent
 * can match the captured stdout and stderr. Parsing, backoff and quoting are called directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/exec/autocompile.h"
#include "testing/child_process.h"
#include "testing/test_time.h"

namespace {

// Runs one compile command to its end and returns the status object.
std::string run_once(const std::string& cmd) {
  autocompile_configure(cmd.c_str(), nullptr);
  // The early returns hold no JSON, so a caller searching for a status field fails and its printed
  // text says why.
  if (!autocompile_request()) return "not started";
  const bool ended = tv_wait_until([] {
    autocompile_poll_main();
    return !autocompile_busy();
  }, 120, 5);
  if (!ended) return "still running";
  char buf[8192];
  autocompile_status_json(buf, sizeof buf);
  return buf;
}

// All three counts are required. Further key=value pairs may follow, parted by a space or tab, and
// a trailing carriage return is accepted; a bare key or empty value rejects the line.
TEST(ShardResultLine, Grammar) {
  struct Row {
    const char* line;
    int valid;
  };
  const Row rows[] = {
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1", 1},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 extra=7", 1},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 extra=7\tkey_2=0\r", 1},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 extra", 0},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 extra=", 0},
      {"PSX_SHARD_RESULT ok=3 failed=0", 0},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1x", 0},
  };
  for (const Row& r : rows) EXPECT_EQ(shard_result_values(r.line, nullptr, nullptr, nullptr), r.valid) << r.line;
  unsigned ok, failed, skipped;
  ASSERT_EQ(shard_result_values("PSX_SHARD_RESULT ok=3 failed=2 skipped=1", &ok, &failed, &skipped), 1);
  // Each count gets its own decimal digit, 3 + 20 + 100 = 123, so counts stored in the wrong
  // outputs change the sum.
  EXPECT_EQ(ok + failed * 10 + skipped * 100, 123u);
}

TEST(Autocompile, BackoffAndQuoting) {
  // The delay doubles from 1000 ms: the ninth step is 1000 * 2^8 = 256000, the tenth would be
  // 512000 and is capped. At 31 the uncapped product no longer fits in 32 bits.
  const uint64_t want[][2] = {{1, 1000}, {2, 2000}, {9, 256000}, {10, 300000}, {19, 300000}, {31, 300000}};
  for (const auto& w : want) EXPECT_EQ(autocompile_backoff_ms(static_cast<uint32_t>(w[0])), w[1]);
  // Single quotes cannot hold a single quote, so it closes the string, adds an escaped one and
  // reopens.
  EXPECT_EQ(shell_quote("a b'c"), "'a b'\\''c'");
}

struct RunCase {
  const char* name;
  const char* cmd;
  const char* status_has;
  // Counts failed runs, not units: two failed units in one run give 1.
  int fails;
};

// Each case runs in a child: the module is one instance per process.
TEST(Autocompile, RunOutcomes) {
  const RunCase cases[] = {
      {"success", "echo 'PSX_SHARD_RESULT ok=2 failed=0 skipped=1'", "\"shard_ok\":2", 0},
      {"failed units", "echo 'PSX_SHARD_RESULT ok=1 failed=2 skipped=0'", "\"shard_fail\":2", 1},
      {"no result line", "echo hello", "\"shard_result_seen\":0", 1},
      {"exit code", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'; exit 4", "\"last_exit\":4", 1},
      {"unterminated result", "printf 'PSX_SHARD_RESULT ok=5 failed=0 skipped=0'", "\"shard_ok\":5", 1},
      {"missing interpreter", "/nonexistent/python3 x.py", "\"last_exit\":127", 1},
      {"environment", "test \"$PSX_OVERLAY_LIVE_AUTOCOMPILE$PSX_OVERLAY_ARCH_ABI\" = 1linux-x64 && "
                      "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", "\"last_exit\":0", 0},
      // The output tail is JSON text: UTF-8 kept, control characters and quotes escaped.
      {"output text", "printf 'caf\\303\\251 \\001\"q\\n'; echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'",
       "\"output_tail\":\"caf\xC3\xA9 \\u0001\\\"q\\u000A", 0},
  };
  for (const RunCase& c : cases) {
    const TvChildResult r = tv_run_in_child({}, [&c] {
      const std::string status = run_once(c.cmd);
      std::printf("STATUS %s\n", status.c_str());
      if (status.find(c.status_has) == std::string::npos) return 1;
      // The comma ends the number, so an expected 1 does not match 10.
      return status.find("\"fails\":" + std::to_string(c.fails) + ",") == std::string::npos ? 2 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.out << r.err;
  }
}

TEST(Autocompile, FailureClassesAndCompileErrors) {
  const TvChildResult r = tv_run_in_child({}, [] {
    std::string cmd = "echo 'COMPILE ERROR: unit 1'; echo 'x.c:1: error: bad'; echo 'SHARD FAIL [cc] unit 1';"
                      "echo 'SHARD FAIL [cc] unit 2';";
    // With cc these make ten classes. Eight are named, cc and k0 to k6; k7 and k8 give the 2
    // unnamed lines out of 2 + 9 = 11.
    for (int i = 0; i < 9; ++i) cmd += "echo 'SHARD FAIL [k" + std::to_string(i) + "] u';";
    cmd += "echo 'PSX_SHARD_RESULT ok=0 failed=11 skipped=0'";
    run_once(cmd);
    char buf[16384];
    autocompile_report_json(buf, sizeof buf);
    std::printf("REPORT %s\n", buf);
    // A report too long for the buffer becomes an empty object of length 2, never cut-off JSON.
    return autocompile_report_json(buf, 40) == 2 && std::string(buf) == "{}" ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("{\"class\":\"cc\",\"count\":2,\"first\":\"SHARD FAIL [cc] unit 1\",\"first_error\":\"x.c:1: error: bad\"}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"fail_lines\":11,"), std::string::npos);
  EXPECT_NE(r.out.find("\"fail_lines_in_unnamed_classes\":2,"), std::string::npos);
  EXPECT_NE(r.err.find("a unit failed and runs interpreted: SHARD FAIL [cc] unit 1 | x.c:1: error: bad"), std::string::npos);
  const std::string more = "more than 8 failure classes";
  ASSERT_NE(r.err.find(more), std::string::npos);
  // Two classes overflow the limit, yet the warning may appear only once.
  EXPECT_EQ(r.err.find(more, r.err.find(more) + 1), std::string::npos);
}

TEST(Autocompile, ConfigurationLimitsAndWarnings) {
  const TvChildResult r = tv_run_in_child({}, [] {
    autocompile_configure(std::string(8192, 'x').c_str(), nullptr);
    if (autocompile_configured()) return 1;
    autocompile_configure(std::string(8191, 'x').c_str(), nullptr);
    if (!autocompile_configured()) return 2;
    // A failed run backs off: the next request waits.
    run_once("exit 1");
    if (autocompile_request()) return 3;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("is 8192 chars, over the 8191-char limit"), std::string::npos);
}

TEST(Autocompile, ShutdownStopsAHungRun) {
  const TvChildResult r = tv_run_in_child({}, [] {
    // Programs started by the shell inherit the ignored signal, so sleep outlives TERM as well.
    autocompile_configure("trap '' TERM; echo started; sleep 3600", nullptr);
    if (!autocompile_request()) return 1;
    // The shell ignores TERM once it has said so: only then is the stop's KILL what ends it. The run
    // lasts far longer than a loaded machine takes to say so.
    char buf[8192];
    if (!tv_wait_until(
            [&] {
              autocompile_status_json(buf, sizeof buf);
              return std::strstr(buf, "\"output_tail\":\"started") != nullptr;
            },
            240, 5))
      return 2;
    autocompile_shutdown();
    autocompile_status_json(buf, sizeof buf);
    std::printf("STATUS %s\n", buf);
    autocompile_report_json(buf, sizeof buf);
    std::printf("REPORT %s\n", buf);
    // No poll follows the shutdown, so it must itself leave the module idle.
    return autocompile_busy();
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\"runs_stopped_at_quit\":1,"), std::string::npos) << r.out;
  // 137 is 128 + 9, a death by KILL; TERM would give 143.
  EXPECT_NE(r.out.find("\"last_exit\":137"), std::string::npos) << "killed, not terminated\n" << r.out;
}

}  // namespace
