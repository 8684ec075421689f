/*
 * Checks the policy that skips, or sheds, stereo pairs when their average cost exceeds a
 * millisecond budget. Pair costs feed the average, and the shed query compares it with the budget
 * and keeps a streak. After enough sheds or enough time it lets one pair through as a probe, whose
 * cost decides whether shedding goes on. Times are passed in as plain numbers, so no test waits on
 * a clock. Settings from the environment are tried in child processes.
 */
#include "render/pass/stereo_shed_policy.h"

#include <gtest/gtest.h>

#include "testing/child_process.h"

namespace {

// Defaults, a 10 ms budget, and an average of 20 ms from one costly pair.
StereoShedPolicy shedding_at_20ms() {
  StereoShedPolicy p;
  stereo_shed_policy_init(&p);
  stereo_shed_policy_set_budget(&p, 10);
  stereo_shed_policy_note_pair(&p, 0, 1, 20);
  return p;
}

TEST(StereoShed, EightShedsThenAProbe) {
  // 9 is exactly the budget of 10 x 0.9 and ends the shedding; 15 is still over budget and starts
  // another streak.
  for (double probe_cost : {9.0, 15.0}) {
    StereoShedPolicy p = shedding_at_20ms();
    for (int i = 1; i <= 8; ++i) ASSERT_EQ(stereo_shed_policy_should_shed(&p, 100 + i), 1) << i;
    EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 8u);
    // The streak is timed from its first shed at 101, so 109 gives 8.
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 109), 8u);
    ASSERT_EQ(stereo_shed_policy_should_shed(&p, 109), 0);  // the probe
    stereo_shed_policy_note_pair(&p, 120, 1, probe_cost);
    // The probe's cost replaces the average instead of being blended in, so the old 20 ms cannot
    // prolong the shedding.
    EXPECT_EQ(stereo_shed_policy_avg_ms(&p), probe_cost);
    if (probe_cost == 9.0) {
      EXPECT_EQ(p.shedding, 0);
      EXPECT_EQ(stereo_shed_policy_should_shed(&p, 121), 0);
    } else {
      EXPECT_EQ(p.shedding, 1);
      for (int i = 1; i <= 8; ++i) EXPECT_EQ(stereo_shed_policy_should_shed(&p, 120 + i), 1) << i;
      EXPECT_EQ(stereo_shed_policy_should_shed(&p, 130), 0);
    }
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 150), 30u);
  }
}

TEST(StereoShed, HysteresisAndProbeTime) {
  StereoShedPolicy p = shedding_at_20ms();
  ASSERT_EQ(stereo_shed_policy_should_shed(&p, 0), 1);
  // Writing the average directly places it in a chosen band without working back through the
  // blending.
  p.avg_ms = 9.5;  // between budget x 0.9 and the budget: the streak goes on
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1), 1);
  p.avg_ms = 8.9;
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 2), 0);
  EXPECT_EQ(p.shedding, 0);
  p.avg_ms = 9.5;  // not shedding: the middle band renders
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 3), 0);

  StereoShedPolicy q = shedding_at_20ms();
  EXPECT_EQ(stereo_shed_policy_should_shed(&q, 1000), 1);
  EXPECT_EQ(stereo_shed_policy_should_shed(&q, 1249), 1);
  // Only two sheds have happened, so it is the time since 1000 that brings on the probe.
  EXPECT_EQ(stereo_shed_policy_should_shed(&q, 1250), 0);  // 250 ms: probe before the eighth shed
  EXPECT_EQ(q.probe_pending, 1);

  stereo_shed_policy_reset(&q);
  EXPECT_EQ(q.avg_ms, 0);
  EXPECT_EQ(q.shedding, 0);
  EXPECT_EQ(q.budget_ms, 10);
  stereo_shed_policy_note_pair(&q, 0, 0, 3);  // first pair after a reset sets the average alone
  EXPECT_EQ(q.avg_ms, 3);
  // Later pairs count for a tenth: 3 + (13 - 3) x 0.1 = 4.
  stereo_shed_policy_note_pair(&q, 0, 0, 13);
  EXPECT_DOUBLE_EQ(q.avg_ms, 4);
  EXPECT_EQ(stereo_shed_policy_set_budget(&q, -5), 0);
  EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 0), 0);
}

TEST(StereoShed, EnvironmentAndBudget) {
  // Values outside the range are pulled to its ends: a streak of -3 becomes 1 and 999 becomes 240,
  // a probe time of 5 becomes 10 and 9000 becomes 5000. Hexadecimal is read too, so 0x10 is 16.
  // Unset variables keep the defaults 250 and 0.9.
  struct Case {
    TvChildEnv env;
    int enabled;
    unsigned max_streak;
    double probe_ms, hysteresis;
  } cases[] = {
      {{{{"PSX_STEREO_SHED_MAX_STREAK", "0x10"}, {"PSX_STEREO_SHED_PROBE_MS", "5"},
         {"PSX_STEREO_SHED_HYSTERESIS", "2"}}, {}},
       1, 16, 10, 1.0},
      {{{{"PSX_STEREO_SHED", "0"}, {"PSX_STEREO_SHED_MAX_STREAK", "-3"}, {"PSX_STEREO_SHED_PROBE_MS", "9000"},
         {"PSX_STEREO_SHED_HYSTERESIS", "x"}}, {}},
       0, 1, 5000, 0.5},
      {{{{"PSX_STEREO_SHED", ""}, {"PSX_STEREO_SHED_MAX_STREAK", "999"}}, {}}, 0, 240, 250, 0.9},
  };
  for (const Case& c : cases) {
    // The environment belongs to the whole process, so each case gets its own child. Exit code 1
    // means wrong settings, 2 a disabled policy that still shed.
    const TvChildResult r = tv_run_in_child(c.env, [&] {
      StereoShedPolicy p;
      stereo_shed_policy_init(&p);
      stereo_shed_policy_configure_from_env(&p);
      const bool ok = p.enabled == c.enabled && p.max_streak == c.max_streak && p.probe_ms == c.probe_ms &&
                      p.hysteresis == c.hysteresis;
      if (!ok) std::fprintf(stderr, "%d %u %g %g\n", p.enabled, p.max_streak, p.probe_ms, p.hysteresis);
      if (!p.enabled) {
        // An average of 50 against a budget of 1 would shed at once if the policy were enabled.
        stereo_shed_policy_set_budget(&p, 1);
        stereo_shed_policy_note_pair(&p, 0, 1, 50);
        if (stereo_shed_policy_should_shed(&p, 1)) return 2;
      }
      return ok ? 0 : 1;
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  }

  const TvChildResult derived = tv_run_in_child({{{"PSX_STEREO_SHED_BUDGET_MS", "1000"}}, {}}, [] {
    // Starts at a value that no case expects, so a source left unwritten is noticed.
    uint32_t source = 9;
    // The 1000 ms from the environment is not used and the derived budget applies, with source 0.
    // An explicit 5 gives source 1.
    const double b = stereo_shed_budget_ms(0, 564480, 1, &source);
    if (source != 0 || b < 13.333 || b > 13.334) return 1;
    if (stereo_shed_budget_ms(5, 564480, 1, &source) != 5 || source != 1) return 2;
    return 0;
  });
  EXPECT_TRUE(derived.exited && derived.exit_code == 0);
  const TvChildResult env = tv_run_in_child({{{"PSX_STEREO_SHED_BUDGET_MS", "7.5"}}, {}}, [] {
    uint32_t source = 9;
    // A usable environment value wins over the explicit 5 and reports source 2.
    return stereo_shed_budget_ms(5, 564480, 1, &source) == 7.5 && source == 2 ? 0 : 1;
  });
  EXPECT_TRUE(env.exited && env.exit_code == 0);
}

}  // namespace
