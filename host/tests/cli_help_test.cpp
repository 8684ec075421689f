/*
 * Checks which command lines count as a request for help, and how the usage text begins, divides
 * into sections and ends. Recognition is tested in the test process; the usage text is printed in
 * a child so that its output can be captured.
 */
#include "host/cli_help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/child_process.h"

namespace {

// Takes a copy because argv needs writable characters. The closing null is not counted in argc.
bool help_for(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return cli_help_requested(int(args.size()), argv.data());
}

TEST(CliHelp, RecognisesHelpButNotAsAnOptionValue) {
  struct Case {
    std::vector<std::string> args;
    bool help;
  };
  // An option that takes a value consumes the next word: --window-title takes --help, so only the
  // -h after it asks for help.
  const Case cases[] = {
      {{"tessivane"}, false},
      {{"tessivane", "--help"}, true},
      {{"tessivane", "-h"}, true},
      {{"tessivane", "--disc", "-h"}, false},
      {{"tessivane", "--window-title", "--help", "-h"}, true},
      {{"tessivane", "--netplay-query", "--help"}, false},
      {{"tessivane", "--headless", "--help"}, true},
      {{"tessivane", "--helpme"}, false},
      {{"tessivane", "--set"}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(help_for(c.args), c.help) << joined;
  }
}

TEST(CliHelp, UsageNamesTheProgramAndEndsWithNewline) {
  auto r = tv_run_in_child({}, [] {
    cli_print_usage(exe_file_from_argv("/opt/games/tessivane"));
    return 0;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.out.rfind("Usage: tessivane [options] [bios-path]\n\nStart:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n\nTesting and tools:\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n  -h, --help                print this help and exit\n")) << r.out;
}

}  // namespace
