// The hooks guest execution calls: read watch, cycle watch and dispatch-range break.
#include <gtest/gtest.h>

#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"

namespace {

TEST(DebugHooks, ReadWatchWithLowEqualHighNeverRecords) {
  // The recorder is armed for the current frame first, so that only the watch range can keep the
  // read from being recorded.
  debug_frame_record_arm(5);
  s_frame_count = 5;
  g_debug_read_watch = {0x100, 0x100};
  debug_server_trace_ram_read_watch(0x100, 1);
  EXPECT_EQ(g_debug_frame_rec.count, 0u);
  // The same read is now inside the half-open range 0x100 to 0x104 and is recorded, which shows
  // that the empty range alone stopped it before.
  g_debug_read_watch = {0x100, 0x104};
  debug_server_trace_ram_read_watch(0x100, 1);
  EXPECT_EQ(g_debug_frame_rec.count, 1u);
  // Any negative frame is stored as -1, and arming also starts the count again: it was 1 and must
  // be 0 below.
  debug_frame_record_arm(-5);
  EXPECT_EQ(g_debug_frame_rec.armed_frame, -1);
  debug_server_trace_ram_read_watch(0x100, 1);
  EXPECT_EQ(g_debug_frame_rec.count, 0u);
  g_debug_read_watch = {};
}

TEST(DebugHooks, CycleWatchTable) {
  // One arrival of guest execution at an address, with the clock value it happens at.
  struct Step {
    uint64_t cycle;
    uint32_t target;
  };
  const struct {
    const char* name;
    // An end of 0 means that no end address is given.
    uint32_t anchor, end, limit;
    std::vector<Step> steps;
    std::vector<DebugCycHit> hits;
    int armed_after;
  } cases[] = {
      {"limit 1 disarms after the first hit", 0x80010000, 0, 1, {{100, 0x80010000}, {200, 0x80010000}}, {{0, 0x80010000, 100}}, 0},
      {"without an end each arrival is an absolute cycle", 0x80010000, 0, 3,
       {{100, 0xA0010000}, {150, 0x80020000}, {180, 0x80010000}}, {{0, 0x80010000, 100}, {1, 0x80010000, 180}}, 1},
      {"with an end the hit is a duration", 0x80010000, 0x80010040, 2,
       {{100, 0x80010000}, {130, 0x80010040}, {500, 0x80010040}, {600, 0x80010000}, {650, 0x80010040}},
       {{0, 0x80010040, 30}, {1, 0x80010040, 50}}, 0},
      {"the same address at the same cycle counts once", 0x80010000, 0, 4, {{100, 0x80010000}, {100, 0x80010000}},
       {{0, 0x80010000, 100}}, 1},
  };
  for (const auto& c : cases) {
    // Arming starts the ring afresh, so hits from the case before are not counted. In the duration
    // case 100 to 130 gives 30, the arrival at 500 has no open start and is ignored, and 600 to
    // 650 gives 50, which reaches the limit of 2 and disarms.
    debug_cyc_watch_arm(c.anchor, c.end, c.limit);
    for (const Step& s : c.steps) {
      // The hook takes the time from this global, so it is set before the call. The result stays 0
      // because a cycle watch hit does not ask for a pause.
      psx_cycle_count = s.cycle;
      EXPECT_EQ(debug_server_dirty_break_maybe_pause(s.target, nullptr), 0);
    }
    const DebugCycWatch& w = g_debug_cyc_watch;
    // A fatal check, because the loop below reads as many ring entries as the case expects.
    ASSERT_EQ(w.hits, c.hits.size()) << c.name;
    for (size_t i = 0; i < c.hits.size(); ++i) {
      EXPECT_EQ(w.ring[i].index, c.hits[i].index) << c.name;
      EXPECT_EQ(w.ring[i].addr, c.hits[i].addr) << c.name;
      EXPECT_EQ(w.ring[i].cycles, c.hits[i].cycles) << c.name;
    }
    EXPECT_EQ(w.armed, c.armed_after) << c.name;
  }
  g_debug_cyc_watch.armed = 0;
  psx_cycle_count = 0;
}

TEST(DebugHooks, DispatchRangeBreakIsOneShot) {
  CPUState cpu{};
  // Each register holds 0x1000 plus its own index, so a captured value tells where it came from:
  // ra is register 31 and must read 0x101F.
  for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x1000u + static_cast<uint32_t>(i);
  s_frame_count = 77;
  g_debug_dirty_break = DebugDirtyBreak{};
  g_debug_dirty_break.active = 1;
  g_debug_dirty_break.lo = 0x80010000;
  g_debug_dirty_break.hi = 0x80010100;
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010100, &cpu), 0);  // high is exclusive
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x00010080, &cpu), 0);  // compared unmasked
  // The hit clears the active flag, so the same address just after it passes without a pause.
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010080, &cpu), 1);
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010080, &cpu), 0);
  const DebugDirtyBreak& b = g_debug_dirty_break;
  EXPECT_EQ(b.hits, 1u);
  EXPECT_EQ(b.target, 0x80010080u);
  EXPECT_EQ(b.ra, 0x101Fu);
  EXPECT_EQ(b.a0, 0x1004u);
  EXPECT_EQ(b.a3, 0x1007u);
  EXPECT_EQ(b.sp, 0x101Du);
  EXPECT_EQ(b.frame, 77u);
  // Raising the flag alone arms the same range again. The low bound is inclusive, and without a
  // CPU state ra must read 0, not the 0x101F of the hit before.
  g_debug_dirty_break.active = 1;
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000, nullptr), 1);
  EXPECT_EQ(g_debug_dirty_break.ra, 0u);
  debug_server_log_call_entry_fn(0x80045678);
  EXPECT_EQ(g_psx_last_fn_entry, 0x80045678u);
}

}  // namespace
