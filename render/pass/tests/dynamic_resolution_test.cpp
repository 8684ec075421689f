// The dynamic-resolution controllers on synthetic time: defaults and limits, samples that must change
// nothing, the doubling down-step and up-step blocks, the undo of a step that did not help, and the
// render-thread controller's strikes, thin and guest-bound windows and fast step-down.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "render/pass/dynamic_resolution.h"

namespace {

constexpr double kFrame = 1.0 / 60;

// Feeds main-thread samples until `until` (seconds), each frame costing load(level) of its budget
// and lasting `late` budgets; calls `seen` after every sample.
void run_main(DynresState* s, double* now, double until, const std::function<double(int)>& load, double late,
              const std::function<void()>& seen = [] {}) {
  while (*now < until) {
    const double interval = kFrame * late;
    *now += interval;
    const DynresSample x{kFrame, interval, kFrame * load(s->level), 0};
    dynres_sample(s, &x, *now);
    seen();
  }
}

TEST(DynresController, DefaultsAndLimits) {
  DynresParams p{};
  dynres_default_params(&p);
  EXPECT_EQ(p.window_s, 0.5);
  EXPECT_EQ(p.busy_late, 2);
  EXPECT_EQ(p.down_block_max_s, 480.0);
  EXPECT_EQ(p.step_cost_s, 0.004);
  DynrtParams q{};
  dynrt_default_params(&q);
  EXPECT_EQ(q.window_s, 0.25);
  EXPECT_EQ(q.over_windows, 2);
  EXPECT_EQ(q.strike_s, 2.0);
  EXPECT_EQ(q.fast_target_load, 0.78);
  DynresState s;
  dynres_init(&s, nullptr, 0, 40, 50);
  EXPECT_EQ(s.ceiling, 32);
  EXPECT_EQ(s.floor, 1);
  EXPECT_EQ(s.level, 32);
  EXPECT_STREQ(s.last_reason, "start");
  EXPECT_EQ(s.prev_load, -1);
  EXPECT_EQ(dynres_force(&s, 40), 32) << "a forced level is clamped";
  EXPECT_EQ(dynres_force(&s, 0), 32);
  EXPECT_STREQ(s.last_reason, "force released");
  EXPECT_EQ(dynres_up_blocked_s(&s, 33, 0), 0);
  EXPECT_EQ(dynres_up_blocked_s(&s, -1, 0), 0);
  DynrtState r;
  dynrt_init(&r, nullptr, 3, 2, 1);
  EXPECT_EQ(r.floor, 2);
  EXPECT_EQ(r.level, 2);
  EXPECT_EQ(r.stepdown_armed, 1);
  EXPECT_NEAR(dynrt_predict(&r, 2, 4, 0.5), 0.5 * (4 * 0.8 + 0.2), 1e-12);
  EXPECT_EQ(dynrt_predict(&r, 0, 4, 0.5), 0.5);
}

TEST(DynresController, ZeroBudgetOrAForcedLevelChangesNothing) {
  DynresState s;
  dynres_init(&s, nullptr, 1, 8, 4);
  DynresSample x{kFrame, kFrame, kFrame, 0};
  dynres_sample(&s, &x, 1.0);
  DynresState before = s;
  x.budget_s = 0;
  EXPECT_EQ(dynres_sample(&s, &x, 2.0), 4);
  EXPECT_EQ(std::memcmp(&before, &s, sizeof(s)), 0);
  dynres_force(&s, 6);
  before = s;
  x.budget_s = kFrame;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(dynres_sample(&s, &x, 3.0 + i), 6);
  EXPECT_EQ(std::memcmp(&before, &s, sizeof(s)), 0) << "not even counters";
  DynrtState r;
  dynrt_init(&r, nullptr, 1, 8, 4);
  dynrt_force(&r, 2);
  const DynrtState rb = r;
  const DynrtSample y{kFrame, kFrame, 1, kFrame * 2, 0, 0, 0};
  EXPECT_EQ(dynrt_sample(&r, &y, 5.0), 2);
  EXPECT_EQ(std::memcmp(&rb, &r, sizeof(r)), 0);
}

TEST(DynresController, StepsThatDoNotLowerTheLoadAreUndoneAndBlockDownStepsLongerEachTime) {
  DynresState s;
  dynres_init(&s, nullptr, 1, 8, 4);
  double now = 0;
  std::vector<double> blocks, lengths;
  double verdict = -1, undone_at = -1;
  // Late frames at 95% of the budget whatever the level: never resolution-bound.
  run_main(&s, &now, 1600, [](int) { return 0.95; }, 1.2, [&] {
    if (s.decision_time == now && std::strcmp(s.last_reason, "down step did not lower the load (not resolution-bound)") == 0) {
      blocks.push_back(s.down_blocked_until - now);
      lengths.push_back(s.down_block_len);
      verdict = now;
    }
    if (s.decision_time == now && std::strcmp(s.last_reason, "undo") == 0 && undone_at < 0) {
      undone_at = now;
      EXPECT_EQ(s.level, 4) << "back to the level before the step";
      EXPECT_GE(now - verdict, 1.0);
      EXPECT_LT(now - verdict, 1.0 + 0.7) << "at the first window close past the delay";
    }
  });
  // A failure more than 300 s after the last one starts over at 30 s; the next length stays at 480.
  const std::vector<double> want = {30, 60, 120, 240, 480, 30};
  ASSERT_GE(blocks.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(blocks[i], want[i]) << i;
  EXPECT_DOUBLE_EQ(lengths[4], 480.0);
  EXPECT_GT(undone_at, 0);
  EXPECT_EQ(s.undos, s.downs - (s.level == 4 ? 0 : 1));
}

TEST(DynresController, ARelapseBlocksTheLevelAboveLongerEachTimeUntilItSettles) {
  DynresState s;
  dynres_init(&s, nullptr, 1, 3, 2);
  double now = 0;
  std::vector<double> blocks;
  uint64_t relapses = 0;
  // Comfortable at level 2, overloaded with late frames at 3.
  auto load = [](int level) { return level >= 3 ? 0.95 : 0.3; };
  auto lateness = [&] { return s.level >= 3 ? 1.2 : 1.0; };
  while (now < 700) {
    const double interval = kFrame * lateness();
    now += interval;
    const DynresSample x{kFrame, interval, kFrame * load(s.level), 0};
    dynres_sample(&s, &x, now);
    if (s.relapses != relapses) {
      relapses = s.relapses;
      blocks.push_back(s.up_blocked_until[3] - now);
    }
  }
  const std::vector<double> want = {10, 20, 40, 80, 160, 160};
  ASSERT_GE(blocks.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(blocks[i], want[i]) << i;
  EXPECT_GT(dynres_up_blocked_s(&s, 3, now - 1), 0.0);

  // Sixty seconds at the level above, comfortable there, forget its relapses.
  dynres_force(&s, 3);
  dynres_force(&s, 0);
  s.up_since[3] = now;
  run_main(&s, &now, now + 61, [](int) { return 0.3; }, 1.0);
  EXPECT_EQ(s.level, 3);
  EXPECT_EQ(s.up_block_len[3], 10.0);
}

TEST(DynresController, HeadroomStepsUpOneLevelOnAFrameWithTimeToSpare) {
  DynresState s;
  dynres_init(&s, nullptr, 1, 8, 2);
  double now = 0;
  run_main(&s, &now, 20, [](int level) { return 0.05 * level * level; }, 1.0);
  EXPECT_GE(s.ups, 1u);
  EXPECT_EQ(s.downs, 0u);
  EXPECT_STREQ(s.last_reason, "headroom");
  EXPECT_LE(dynres_predict(&s, s.level - 1, s.level, 0.05 * (s.level - 1) * (s.level - 1)), 0.75 + 1e-9);
}

// Render-thread samples: one frame per sample at `load` of the budget, waiting `blocked` on the queue.
void run_rt(DynrtState* s, double* now, double until, const std::function<double(int)>& load, double blocked = 0,
            const std::function<void()>& seen = [] {}) {
  while (*now < until) {
    *now += kFrame;
    const DynrtSample x{kFrame, kFrame, 1, kFrame * load(s->level), kFrame * blocked, 0, 0};
    dynrt_sample(s, &x, *now);
    seen();
  }
}

TEST(DynrtController, TwoStepsThatDoNotHelpAreUndoneAndBlockDownSteps) {
  DynrtParams p;
  dynrt_default_params(&p);
  p.stepdown_armed_s = 0;
  DynrtState s;
  dynrt_init(&s, &p, 1, 8, 4);
  double now = 0;
  bool struck = false;
  run_rt(&s, &now, 5, [](int) { return 0.95; }, 0, [&] {
    if (s.decision_time == now && std::strcmp(s.last_reason, "down step removed less than predicted (one strike)") == 0)
      struck = true;
  });
  EXPECT_TRUE(struck);
  EXPECT_EQ(s.undos, 1u);
  EXPECT_EQ(s.level, 4) << "back to the higher of the two levels the steps left";
  EXPECT_STREQ(s.last_reason, "two down steps did not lower the cost: undone, down steps blocked");
  EXPECT_NEAR(s.down_blocked_until - s.decision_time, 20.0, 1e-9);
  EXPECT_EQ(s.downs, 2u);
}

TEST(DynrtController, ThinAndGuestBoundWindowsNeverStepDown) {
  DynrtState s;
  dynrt_init(&s, nullptr, 1, 8, 4);
  double now = 0;
  // No render-thread frames at all: thin windows.
  for (int i = 0; i < 60; ++i) {
    now += kFrame;
    const DynrtSample x{kFrame, kFrame, 0, 0, 0, 0, 0};
    dynrt_sample(&s, &x, now);
  }
  EXPECT_GE(s.thin_windows, 3u);
  EXPECT_EQ(s.level, 4);
  // The guest runs slow (intervals 1.5 budgets) while the render cost is 90% of the budget: the guest
  // is the bottleneck, and stepping down would not help.
  for (int i = 0; i < 120; ++i) {
    now += kFrame * 1.5;
    const DynrtSample x{kFrame, kFrame * 1.5, 1, kFrame * 0.9, 0, 0, 0};
    dynrt_sample(&s, &x, now);
  }
  EXPECT_GE(s.guest_bound_windows, 3u);
  EXPECT_EQ(s.downs, 0u);
  EXPECT_EQ(s.level, 4);
  EXPECT_STREQ(s.last_reason, "guest-bound (no step)");
}

TEST(DynrtController, AnArmedControllerStepsDownFastToThePredictedLevel) {
  const struct {
    int level;
    double load;
    int floor, want;
  } targets[] = {{8, 2.0, 1, 4}, {8, 0.5, 1, 7}, {8, 40, 1, 1}, {2, 3.0, 1, 1}, {3, 3.0, 3, 3}};
  for (const auto& c : targets) {
    DynrtState s;
    dynrt_init(&s, nullptr, c.floor, 8, c.level);
    EXPECT_EQ(dynrt_stepdown_target(&s, c.level, c.load), c.want) << c.level << " at " << c.load;
  }
  DynrtState s;
  dynrt_init(&s, nullptr, 1, 8, 8);
  double now = 0;
  // The render cost at level 8 is twice the interval; it falls with the area.
  run_rt(&s, &now, 0.6, [](int level) { return 2.0 * level * level / 64; });
  EXPECT_EQ(s.fast_downs, 1u);
  EXPECT_EQ(s.level, 4);
  EXPECT_EQ(s.stepdown_fired, 1);
  // Without arming the same overload steps one level at a time.
  DynrtParams p;
  dynrt_default_params(&p);
  p.stepdown_armed_s = 0;
  dynrt_init(&s, &p, 1, 8, 8);
  now = 0;
  run_rt(&s, &now, 0.6, [](int level) { return 2.0 * level * level / 64; });
  EXPECT_EQ(s.fast_downs, 0u);
  EXPECT_EQ(s.level, 7);
  EXPECT_STREQ(s.last_reason, "render cost over the interval");
}

TEST(DynrtController, AFullQueueStepsDownAndAClearOneLetsItStepUp) {
  DynrtParams p;
  dynrt_default_params(&p);
  p.stepdown_armed_s = 0;
  DynrtState s;
  dynrt_init(&s, &p, 1, 8, 4);
  double now = 0;
  run_rt(&s, &now, 0.3, [](int) { return 0.5; }, 0.1);
  EXPECT_EQ(s.level, 3);
  EXPECT_STREQ(s.last_reason, "queue full (render thread behind)");
  run_rt(&s, &now, 12, [](int level) { return 0.02 * level * level; });
  EXPECT_GT(s.level, 3);
  EXPECT_STREQ(s.last_reason, "headroom");
}

}  // namespace
