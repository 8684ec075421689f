// Self-relaunch in a child that re-runs this test binary (the probe case prints the new process's
// arguments and environment), the menu's relaunch arguments and the command-line quoting table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/self_relaunch.h"
#include "host/tests/relaunch_probe.h"
#include "testing/child_process.h"

namespace {

// Run by the relaunched copy only: prints the arguments it was started with.
TEST(RelaunchProbe, PrintsItsArguments) {
  // A run without the probe's setting skips here, so the case does not fail in the ordinary suite.
  if (!relaunch_probe_print()) GTEST_SKIP();
}

// The pointers refer to the strings inside v, so v must outlive the result and stay unchanged. The
// closing null makes the result one longer than v, which is why callers pass v's size as argc.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

TEST(SelfRelaunch, KeepsTheArgumentsInOrderAndAppendsTheExtraOnes) {
  const TvChildResult r = tv_run_in_child({{{"TV_RELAUNCH_PROBE", "1"}, {"PSX_LOAD_SLOT", "3"}}, {}}, [] {
    // argv[0] names no real program, so the relaunch has to find its executable some other way;
    // the filter makes the new process run the probe alone.
    std::vector<std::string> args = {"self-under-another-name", "--gtest_filter=RelaunchProbe.*", "two words"};
    std::vector<char*> argv = pointers(args);
    std::string extra_text = "--launcher";
    char* extra[] = {extra_text.data()};
    psx_relaunch_self_with(int(args.size()), argv.data(), extra, 1);
    return 9;  // only reached when the exec failed
  });
  // Zero is the exit code of the relaunched test run; 9 would mean the call returned.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A bar ends each argument, so "two words" split in two would not match.
  EXPECT_NE(r.out.find("argv=self-under-another-name|--gtest_filter=RelaunchProbe.*|two words|--launcher|"),
            std::string::npos)
      << r.out;
  // The variable set for the child must survive the relaunch.
  EXPECT_NE(r.out.find("load_slot=3"), std::string::npos) << r.out;
}

TEST(SelfRelaunch, NullArgvReturnsAtOnce) {
  // Returning at all is the check, with argv null or holding only its terminator.
  psx_relaunch_self(0, nullptr);
  char* argv[] = {nullptr};
  psx_relaunch_self(0, argv);
}

TEST(SelfRelaunch, MenuArgumentsDropTheOriginalLauncherChoice) {
  std::vector<std::string> in = {"tessivane", "--launcher", "--disc", "a.cue", "--no-launcher", "--resume-game", "-w"};
  std::vector<char*> argv = pointers(in);
  const std::vector<std::string> out = relaunch_arguments(int(in.size()), argv.data(), {"--no-launcher"});
  EXPECT_EQ(out, (std::vector<std::string>{"tessivane", "--disc", "a.cue", "-w", "--no-launcher"}));
}

// Empty text, whitespace or a quote brings on quoting. Backslashes double only before a quote, the
// closing one included: two before an inner quote become five.
TEST(CommandLineQuoting, Table) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"abc", "abc"},
      {"", "\"\""},
      {nullptr, "\"\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"a b\\", "\"a b\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"c:\\dir\\x y", "\"c:\\dir\\x y\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const Case& c : cases) {
    char buf[64];
    EXPECT_EQ(psx_win_cmdline_quote(c.arg, buf, sizeof buf), std::strlen(c.quoted)) << c.quoted;
    EXPECT_STREQ(buf, c.quoted);
    EXPECT_EQ(psx_win_cmdline_quote(c.arg, nullptr, 0), std::strlen(c.quoted));
  }
  char small[4];
  // Returns the full length, 10, though only three characters and the terminator fit.
  EXPECT_EQ(psx_win_cmdline_quote("abcdefghij", small, sizeof small), 10u);
  EXPECT_STREQ(small, "abc");
  std::vector<std::string> two = {"x", "y z"};
  std::vector<char*> argv = pointers(two);
  char* joined = psx_win_cmdline_join(2, argv.data());
  ASSERT_NE(joined, nullptr);
  EXPECT_STREQ(joined, "x \"y z\"");
  std::free(joined);
  char* empty = psx_win_cmdline_join(0, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
}

}  // namespace
