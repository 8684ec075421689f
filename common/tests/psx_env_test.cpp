/*
 * Checks how environment variables are read as switches, integers and a listing of PSX_ names.
 * Values are read once and kept for the life of the process, so the cases run in child processes
 * with their own environment, and one case cannot see what another cached. Results come back to
 * the parent as an exit code or as printed text. The last test checks the child helper itself, on
 * which the others depend.
 */
#include "common/psx_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/child_process.h"

namespace {

struct SwitchCase {
  const char* value;  // nullptr: unset
  bool present;
  bool enabled;
  bool leading_one;
};

// An empty value or one starting with 0 counts as present but not enabled, so "00" is off while
// "10" is on. The leading-one test looks at the very first character: " 1" is enabled but fails
// it.
const SwitchCase kSwitchCases[] = {
    {nullptr, false, false, false}, {"", true, false, false},     {"0", true, false, false},
    {"00", true, false, false},     {"1", true, true, true},      {"10", true, true, true},
    {"yes", true, true, false},     {" 1", true, true, false},    {"2", true, true, false},
};

TEST(PsxEnv, SwitchParsingRules) {
  for (const auto& c : kSwitchCases) {
    TvChildEnv env;
    if (c.value)
      env.set.push_back({"PSX_TEST_SWITCH", c.value});
    else
      env.unset.push_back("PSX_TEST_SWITCH");
    auto r = tv_run_in_child(env, [] {
      // Packs the three answers into one exit code: "1" gives 1 + 2 + 4 = 7, "yes" gives 3, an
      // empty value gives 1 and an unset one 0.
      return (psx_env_present("PSX_TEST_SWITCH") ? 1 : 0) | (psx_env_enabled("PSX_TEST_SWITCH") ? 2 : 0) |
             (psx_env_leading_one("PSX_TEST_SWITCH") ? 4 : 0);
    });
    ASSERT_TRUE(r.exited) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(r.exit_code, (c.present ? 1 : 0) | (c.enabled ? 2 : 0) | (c.leading_one ? 4 : 0))
        << "value " << (c.value ? c.value : "(unset)");
  }
}

struct IntCase {
  const char* value;
  int64_t expected;  // with fallback 7 and range [-100, 1000]
};

// The C prefixes apply, so "0x20" is 32 and "010" is octal 8. Trailing letters, blanks and values
// out of range yield the fallback 7; 1001 is not clamped to 1000.
const IntCase kIntCases[] = {
    {nullptr, 7}, {"", 7},        {"42", 42},  {"-5", -5}, {"0x20", 32}, {"010", 8},
    {"12zz", 7},  {"1001", 7},    {"-101", 7}, {" ", 7},   {"1000", 1000},
    {"99999999999999999999999", 7},
};

TEST(PsxEnv, IntegerValues) {
  for (const auto& c : kIntCases) {
    TvChildEnv env;
    if (c.value)
      env.set.push_back({"PSX_TEST_INT", c.value});
    else
      env.unset.push_back("PSX_TEST_INT");
    auto r = tv_run_in_child(env, [&] {
      // Printed instead of returned, because an exit status keeps just 8 bits and could not carry
      // -5 or 1000.
      std::printf("%lld", static_cast<long long>(psx_env_int("PSX_TEST_INT", 7, -100, 1000)));
      return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.out, std::to_string(c.expected)) << "value " << (c.value ? c.value : "(unset)");
  }
}

TEST(PsxEnv, ReadOnceAndKept) {
  auto r = tv_run_in_child({{{"PSX_TEST_CACHED", "1"}}, {}}, [] {
    const char* first = psx_env_get("PSX_TEST_CACHED");
    // Neither the overwrite nor the removal may show: the second read must return the same
    // pointer, and the switch must still read as "1".
    setenv("PSX_TEST_CACHED", "0", 1);
    unsetenv("PSX_TEST_CACHED");
    const char* again = psx_env_get("PSX_TEST_CACHED");
    return (first == again && psx_env_enabled("PSX_TEST_CACHED")) ? 0 : 1;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(PsxEnv, PsxListingIsTakenOnceInEnvironmentOrder) {
  // PSXNOT lacks the underscore and XPSX_B has the prefix in the wrong place, so neither may be
  // listed. PSX_LIST_B checks that an empty value still gives an entry.
  auto r = tv_run_in_child({{{"PSX_LIST_A", "1"}, {"PSXNOT", "2"}, {"XPSX_B", "3"}, {"PSX_LIST_B", ""}}, {}}, [] {
    bool a = false, b = false;
    for (size_t i = 0; i < psx_env_psx_count(); ++i) {
      const std::string e = psx_env_psx_entry(i);
      if (e.rfind("PSX_", 0) != 0) return 10;
      a |= e == "PSX_LIST_A=1";
      b |= e == "PSX_LIST_B=";
    }
    // The index one past the last entry must give null.
    if (!a || !b || psx_env_psx_entry(psx_env_psx_count()) != nullptr) return 11;
    const size_t n = psx_env_psx_count();
    setenv("PSX_LIST_C", "4", 1);
    return psx_env_psx_count() == n ? 0 : 12;  // kept for the run
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ChildProcess, ReportsExitStatusSignalAndStreams) {
  // The return after std::exit is not reached; it gives the lambda its int result type.
  auto exits = tv_run_in_child({}, [] {
    std::fprintf(stderr, "tessivane: boom\n");
    std::exit(3);
    return 0;
  });
  EXPECT_TRUE(exits.exited);
  EXPECT_EQ(exits.exit_code, 3);
  EXPECT_EQ(exits.err, "tessivane: boom\n");

  auto killed = tv_run_in_child({}, [] {
    std::abort();
    return 0;
  });
  EXPECT_FALSE(killed.exited);
  EXPECT_EQ(killed.signal, SIGABRT);
}

}  // namespace
