#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>

#include "runtime/core/psx_cycles.h"
#include "runtime/core/tests/fakes/fakes.h"
#include "testing/child_process.h"

namespace {

using fakes::state;

class CyclesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::reset();
    psx_cycles_reset_for_boot();
    psx_set_event_step_conservative(0);
    psx_set_guest_time_frozen(0);
    g_psx_render_pass_active = 0;
    psx_set_ls_replay_active(0);
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    state().recording = true;
  }
  void TearDown() override {
    psx_cycle_freeze_end(nullptr);
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    psx_set_event_step_conservative(0);
    psx_set_ls_replay_active(0);
  }

  static std::vector<uint32_t> steps(fakes::Device d) { return state().steps[d]; }
  static auto snapshot() {
    return std::make_tuple(psx_cycle_count, psx_next_service_cycle, g_psx_cyc_batch, g_psx_cyc_batch_limit,
                           psx_in_device_service, g_psx_guest_time_frozen, g_psx_render_pass_active);
  }
};

TEST_F(CyclesTest, CatchUpLandsExactlyOnEveryDeviceEvent) {
  state().events[fakes::kTimers] = {3};
  state().events[fakes::kSio] = {7};
  state().events[fakes::kVblank] = {7};
  psx_devices_service_to_now();
  EXPECT_EQ(psx_next_service_cycle, 3u);
  psx_cyc_charge(10);
  EXPECT_EQ(psx_cycle_count, 10u);
  EXPECT_EQ(state().fired[fakes::kTimers], (std::vector<uint64_t>{3}));
  EXPECT_EQ(state().fired[fakes::kSio], (std::vector<uint64_t>{7}));
  EXPECT_EQ(state().fired[fakes::kVblank], (std::vector<uint64_t>{7}));
  // One short of each event, then onto it, then the rest in one step.
  EXPECT_EQ(steps(fakes::kTimers), (std::vector<uint32_t>{2, 1, 3, 1, 3}));
  EXPECT_EQ(steps(fakes::kDma), steps(fakes::kTimers));
  EXPECT_EQ(psx_next_service_cycle, 10u + kPsxServiceHorizon);
}

struct DistanceCase {
  const char* what;
  std::deque<uint64_t> timer_events;  // absolute cycles; the counter is 100
  uint64_t next_service;
};

TEST_F(CyclesTest, NextServiceIsTheNearestEventWithinTheHorizon) {
  const DistanceCase cases[] = {
      {"no event", {}, 100 + 0x4000},
      {"event due now", {100}, 101},
      {"event ahead", {130}, 130},
      {"event past the horizon", {100 + 0x10000}, 100 + 0x4000},
  };
  for (const DistanceCase& c : cases) {
    SetUp();
    psx_advance_cycles_slow(100);
    state().events[fakes::kTimers] = c.timer_events;
    psx_devices_mmio_sync();  // devices already at the counter: only the distance is recomputed
    EXPECT_EQ(psx_next_service_cycle, c.next_service) << c.what;
  }
}

TEST_F(CyclesTest, ChargesBatchBelowTheLimitAndCommitOnReachingIt) {
  psx_devices_service_to_now();  // next service at 0x4000: the cap of 64 applies
  for (int i = 0; i < 6; ++i) psx_cyc_charge(10);
  EXPECT_EQ(g_psx_cyc_batch, 60u);
  EXPECT_EQ(psx_cycle_count, 0u);
  EXPECT_EQ(psx_get_cycle_count(), 60u);
  psx_cyc_charge(4);
  EXPECT_EQ(psx_cycle_count, 64u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);

  // Close to the service cycle the limit shrinks to the distance; the commit catches the devices up.
  psx_next_service_cycle = 70;
  psx_cyc_charge(5);
  EXPECT_EQ(g_psx_cyc_batch_limit, 6u);
  EXPECT_EQ(g_psx_cyc_batch, 5u);
  state().steps[fakes::kTimers].clear();
  psx_cyc_charge(1);
  EXPECT_EQ(psx_cycle_count, 70u);
  EXPECT_EQ(steps(fakes::kTimers), (std::vector<uint32_t>{70}));

  // Past the service cycle the limit is 1: every charge commits.
  psx_next_service_cycle = 50;
  psx_cyc_charge(1);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 71u);
}

struct InLineCase {
  const char* what;
  uint32_t batch, limit;  // the open batch (0: none) and its limit
  uint64_t to_service;    // the service cycle's distance from the counter
  uint32_t cycles;
  bool in_line;  // whether the in-line charge takes it
};

// The in-line charge leaves counter, batch, limit and devices exactly as the full path does, including
// a batch that meets its cap and is committed; where it refuses it changes nothing.
TEST_F(CyclesTest, InLineChargeMatchesTheFullPath) {
  const InLineCase cases[] = {
      {"growing below the cap", 20, 64, 1000, 5, true},
      {"meeting the cap short of the service cycle", 60, 64, 1000, 4, true},
      {"a long charge past the cap", 60, 64, 1000, 500, true},
      {"meeting the limit one short of the service cycle", 10, 20, 30, 19, true},
      {"meeting the limit at the service cycle", 10, 20, 20, 10, false},
      {"a charge past the service cycle", 10, 30, 30, 40, false},
      {"opening below the distance", 0, 0, 30, 5, true},
      {"opening at the distance", 0, 0, 30, 30, false},
  };
  for (const InLineCase& c : cases) {
    const auto set_up = [&] {
      SetUp();
      psx_advance_cycles_slow(500);
      psx_devices_service_to_now();
      psx_next_service_cycle = psx_cycle_count + c.to_service;
      g_psx_cyc_batch = c.batch;
      g_psx_cyc_batch_limit = c.limit;
      state().steps[fakes::kTimers].clear();
    };
    set_up();
    const auto before = snapshot();
    const bool taken = psx_cyc_charge_in_line(c.cycles);
    EXPECT_EQ(taken, c.in_line) << c.what;
    if (!taken) {
      EXPECT_EQ(snapshot(), before) << c.what;
      continue;
    }
    const auto in_line = snapshot();
    const auto in_line_steps = steps(fakes::kTimers);
    set_up();
    psx_cyc_charge_slow(c.cycles);
    EXPECT_EQ(in_line, snapshot()) << c.what;
    EXPECT_EQ(in_line_steps, steps(fakes::kTimers)) << c.what;
  }
}

TEST_F(CyclesTest, NestedServiceAndChargesInsideAServiceStayFlat) {
  psx_advance_cycles_slow(100);
  psx_in_device_service = 1;
  const uint64_t next = psx_next_service_cycle;
  psx_cycle_count += 50;
  state().steps[fakes::kTimers].clear();
  psx_devices_service_to_now();
  EXPECT_TRUE(steps(fakes::kTimers).empty());
  EXPECT_EQ(psx_next_service_cycle, next);
  psx_cyc_charge(7);
  EXPECT_EQ(psx_cycle_count, 157u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  psx_in_device_service = 0;
}

TEST_F(CyclesTest, FreezeRunsTimeWithoutDevicesAndRestoresTheCounter) {
  psx_devices_service_to_now();
  psx_cyc_charge(1000);
  psx_cyc_charge(5);
  const auto before = snapshot();
  state().scale[0] = 0x1234;
  PsxCycleFreeze rec{};
  ASSERT_EQ(psx_cycle_freeze_begin(&rec, 0, nullptr), 1);
  EXPECT_EQ(g_psx_render_pass_active, 1u);
  EXPECT_EQ(g_psx_charge_rare, kPsxChargeRareFrozen);
  EXPECT_EQ(g_psx_cyc_batch, 0u);

  PsxCycleFreeze other{};
  const auto frozen = snapshot();
  EXPECT_EQ(psx_cycle_freeze_begin(&other, 0, nullptr), 0);
  EXPECT_EQ(psx_cycle_uncharged_begin(&other, 0), 0);
  EXPECT_EQ(snapshot(), frozen);

  state().steps[fakes::kTimers].clear();
  psx_cyc_charge(0x5000);
  psx_devices_service_to_now();
  psx_devices_mmio_sync();
  EXPECT_EQ(psx_cycle_count, 1000u + 0x5000);
  EXPECT_TRUE(steps(fakes::kTimers).empty());

  state().scale[0] = 0;
  psx_cycle_freeze_end(&rec);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(g_psx_charge_rare, 0u);
  EXPECT_EQ(state().scale[0], 0x1234u);
}

TEST_F(CyclesTest, RefusedBeginsChangeNothing) {
  psx_cyc_charge(3);
  const auto before = snapshot();
  EXPECT_EQ(psx_cycle_freeze_begin(nullptr, 0, nullptr), 0);
  EXPECT_EQ(psx_cycle_uncharged_begin(nullptr, 0), 0);
  EXPECT_EQ(psx_cycle_replay_begin(999), 0);  // no lockstep replay
  EXPECT_EQ(snapshot(), before);
}

int g_overruns = 0;

TEST_F(CyclesTest, RenderPassOverrunCallsItsHandlerOnce) {
  g_overruns = 0;
  PsxCycleFreeze rec{};
  ASSERT_EQ(psx_cycle_freeze_begin(&rec, 100, [] { ++g_overruns; }), 1);
  psx_advance_cycles_slow(50);
  psx_devices_mmio_sync();
  EXPECT_EQ(g_overruns, 0);
  psx_advance_cycles_slow(51);
  psx_devices_mmio_sync();
  psx_devices_mmio_sync();
  EXPECT_EQ(g_overruns, 1);
  psx_cycle_freeze_end(&rec);
  EXPECT_EQ(psx_cycle_count, 0u);
}

TEST_F(CyclesTest, UnchargedSpanWithinItsLimitCostsNothing) {
  psx_advance_cycles_slow(200);
  PsxCycleFreeze rec{};
  ASSERT_EQ(psx_cycle_uncharged_begin(&rec, 1000), 1);
  EXPECT_EQ(g_psx_render_pass_active, 0u);
  psx_cyc_charge(300);
  psx_devices_mmio_sync();
  EXPECT_EQ(psx_cycle_uncharged_counted(), 300u);
  EXPECT_EQ(psx_cycle_uncharged_end(&rec), 1);
  EXPECT_EQ(psx_cycle_count, 200u);
  EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);
}

TEST_F(CyclesTest, UnchargedSpanPastItsLimitThawsAndIsCharged) {
  psx_advance_cycles_slow(200);
  state().steps[fakes::kTimers].clear();
  PsxCycleFreeze rec{};
  ASSERT_EQ(psx_cycle_uncharged_begin(&rec, 100), 1);
  psx_advance_cycles_slow(150);
  psx_devices_mmio_sync();  // the frozen check notices the overrun
  EXPECT_EQ(g_psx_guest_time_frozen, 0u);
  EXPECT_EQ(g_psx_charge_rare, 0u);
  EXPECT_EQ(psx_next_service_cycle, 0u);
  EXPECT_EQ(psx_cycle_uncharged_end(&rec), 0);
  EXPECT_EQ(psx_cycle_count, 350u);
  psx_cyc_charge(1);  // the devices catch up over the whole span
  EXPECT_EQ(steps(fakes::kTimers), (std::vector<uint32_t>{151}));
}

TEST_F(CyclesTest, SampleHookGetsEverySampleItMissed) {
  static std::vector<std::tuple<uint64_t, uint32_t, uint32_t, uint64_t>> seen;
  seen.clear();
  psx_cycle_sample_period = 1000;
  psx_cycle_sample_hook = [](uint64_t t, uint32_t k, uint32_t phase, uint64_t next) { seen.emplace_back(t, k, phase, next); };
  psx_advance_cycles_slow(500);  // arms the first sample at 1500
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(psx_next_service_cycle, 1500u);
  psx_advance_cycles_slow(3200);
  EXPECT_EQ(seen, (std::vector<std::tuple<uint64_t, uint32_t, uint32_t, uint64_t>>{{3700, 3, 200, 4500}}));
}

TEST_F(CyclesTest, ConservativeModeStepsOneCycleAtATime) {
  psx_set_event_step_conservative(1);
  psx_cyc_charge(5);
  EXPECT_EQ(psx_cycle_count, 5u);
  EXPECT_EQ(steps(fakes::kTimers), (std::vector<uint32_t>(5, 1)));
  EXPECT_EQ(psx_next_service_cycle, 0u);
}

TEST_F(CyclesTest, CycleReplayRunsItsOwnCounter) {
  psx_advance_cycles_slow(40);
  psx_cyc_charge(3);  // a live batch left open: the live machine's, not the replay's
  const auto live = snapshot();
  ASSERT_NE(g_psx_cyc_batch, 0u);
  psx_set_ls_replay_active(1);
  ASSERT_EQ(psx_cycle_replay_begin(1000), 1);
  EXPECT_EQ(psx_cycle_replay_begin(5), 0);
  psx_cyc_charge(25);
  EXPECT_EQ(psx_cycle_replay_end(), 1025u);
  EXPECT_EQ(snapshot(), live);
  psx_cyc_charge(25);  // replay without a cycle replay drops the cycles
  EXPECT_EQ(psx_cycle_count, 40u);
}

TEST_F(CyclesTest, ResyncAfterRestoreForcesAFullServiceNext) {
  psx_advance_cycles_slow(100);
  psx_cyc_charge(3);
  psx_cycle_count = 5000;  // as a loaded state sets it
  psx_cycles_resync_after_restore();
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_next_service_cycle, 0u);
  EXPECT_EQ(fakes::calls({"psx_idle_skip_resync_after_restore", "dirty_ram_irq_ambient_resync_after_restore"}),
            (std::vector<fakes::Call>{{"psx_idle_skip_resync_after_restore", 5000}, {"dirty_ram_irq_ambient_resync_after_restore"}}));
  state().steps[fakes::kTimers].clear();
  psx_cyc_charge(2);
  EXPECT_EQ(steps(fakes::kTimers), (std::vector<uint32_t>{2}));  // no catch-up over the restored jump
}

// A script over the fake devices: charges small and large, I/O syncs after which an access changed a
// device, and events scheduled by such accesses. The counter and the service cycle after every
// operation, then each device's steps and the cycles its events fired at, as text.
std::string horizon_script_trace() {
  fakes::reset();
  psx_event_step_conservative_env_init();
  psx_cycles_reset_for_boot();
  uint32_t lcg = 2024;
  auto next = [&lcg](uint32_t n) {
    lcg = lcg * 1103515245u + 12345u;
    return (lcg >> 8) % n;
  };
  auto schedule = [&](int d, uint64_t at) {
    auto& q = state().events[d];
    q.insert(std::upper_bound(q.begin(), q.end(), at), at);
  };
  for (int d = 0; d < fakes::kDeviceCount; ++d)
    for (int k = 0; k < 6; ++k) schedule(d, 1 + next(0x30000));
  std::string out;
  for (int op = 0; op < 4000; ++op) {
    const uint32_t kind = next(16);
    if (kind < 2) {
      psx_devices_mmio_sync();
      if (kind == 1) schedule(static_cast<int>(next(fakes::kDeviceCount)), psx_cycle_count + 1 + next(0x6000));
      g_psx_horizon_stale = 1;
    } else {
      psx_cyc_charge(1 + next(kind < 10 ? 48 : 0x2800));
    }
    out += std::to_string(psx_get_cycle_count()) + ":" + std::to_string(psx_next_service_cycle) + " ";
  }
  for (int d = 0; d < fakes::kDeviceCount; ++d) {
    out += "\n";
    for (uint32_t n : state().steps[d]) out += std::to_string(n) + " ";
    for (uint64_t c : state().fired[d]) out += "@" + std::to_string(c) + " ";
  }
  return out;
}

// Catch-ups that take their steps from the horizon (one that reaches it, one that ends short of the
// event it asked for, one before it) step every device as asking every device every time does; the
// checking mode compares each such answer with the devices' and aborts on a difference.
TEST(CyclesEnv, HorizonAnswersStepTheDevicesAsAskingEveryTimeDoes) {
  auto run = [](const TvChildEnv& env) {
    const TvChildResult r = tv_run_in_child(env, [] {
      const std::string t = horizon_script_trace();
      std::fwrite(t.data(), 1, t.size(), stdout);
      std::fflush(stdout);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    return r.out;
  };
  const std::string asked = run({{{"PSX_EVENT_HORIZON", "0"}}, {}});
  EXPECT_GT(asked.size(), 40000u);
  EXPECT_EQ(run({{{"PSX_EVENT_HORIZON", "check"}}, {}}), asked);
  EXPECT_EQ(run({{}, {"PSX_EVENT_HORIZON"}}), asked);
}

TEST(CyclesEnv, ConservativeSwitchNeedsALeadingOne) {
  const std::pair<const char*, uint32_t> cases[] = {{"1", 1}, {"10", 1}, {"0", 0}, {"yes", 0}};
  for (const auto& [value, expect] : cases) {
    const TvChildResult r = tv_run_in_child({{{"PSX_EVENT_STEP_CONSERVATIVE", value}}, {}}, [] {
      psx_event_step_conservative_env_init();
      return static_cast<int>(g_event_step_conservative);
    });
    EXPECT_EQ(r.exit_code, static_cast<int>(expect)) << value;
  }
}

}  // namespace
