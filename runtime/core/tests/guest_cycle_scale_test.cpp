// Guest cycle scale state and the idle-skip detector, driven check by check over the real timeline.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/tests/core_test_machine.h"

namespace {

uint32_t g_ram_words[4];
uint32_t read_ram(uint32_t address, uint32_t) { return g_ram_words[(address >> 2) & 3]; }

class GuestCycleScale : public ::testing::Test {
 protected:
  void SetUp() override {
    core_test_fresh_machine(&cpu_);
    reset_scale();
  }
  void TearDown() override { reset_scale(); }
  static void reset_scale() {
    psx_guest_cycle_scale_set_gated(false);
    psx_guest_cycle_scale_gate_open(0);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set(1);
    g_psx_gcs_batch = 0;
  }
  CPUState cpu_{};
};

TEST_F(GuestCycleScale, ConfiguredScaleAndReciprocal) {
  struct Case {
    uint32_t set, scale, recip;
  };
  const Case cases[] = {{0, 1, 0x10000}, {1, 1, 0x10000}, {2, 2, 0x8000}, {3, 3, 0x5555},
                        {4, 4, 0x4000}, {64, 64, 0x400}, {100, 64, 0x400}};
  for (const Case& c : cases) {
    psx_guest_cycle_scale_set(c.set);
    EXPECT_EQ(psx_guest_cycle_scale_config(), int(c.scale)) << c.set;
    EXPECT_EQ(psx_guest_cycle_scale(), c.scale);
    EXPECT_EQ(g_psx_gcs_recip_q16, c.recip);
  }
}

TEST_F(GuestCycleScale, ScaledChargesCarryTheFraction) {
  psx_guest_cycle_scale_set(3);
  std::vector<uint64_t> added;
  for (int k = 0; k < 4; ++k) {
    const uint64_t before = psx_get_cycle_count();
    psx_cyc_charge(1);
    added.push_back(psx_get_cycle_count() - before);
  }
  EXPECT_EQ(added, (std::vector<uint64_t>{0, 0, 0, 1}));
  EXPECT_EQ(g_psx_gcs_frac, 0x5554u);
}

TEST_F(GuestCycleScale, ModGateAndRamPredicates) {
  psx_guest_cycle_scale_set(4);
  psx_guest_cycle_scale_set_gated(true);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  g_psx_gcs_frac = 0x1234;
  psx_mod_set_guest_cycle_scale_gate(1);
  EXPECT_EQ(psx_mod_guest_cycle_scale(), 4u);
  EXPECT_EQ(g_psx_gcs_frac, 0u);
  psx_mod_set_guest_cycle_scale_gate(0);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  psx_guest_cycle_scale_set_gated(false);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);

  // Refused predicates: misaligned, outside main RAM, bad size; a ninth.
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000101, 2, 0xFFFF, 1), 0);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80800000, 4, 0xFFFF, 1), 0);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1F800000, 4, 0xFFFF, 1), 0);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000100, 3, 0xFF, 1), 0);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);  // nothing added, nothing gated
  psx_guest_cycle_scale_set_ram_reader(read_ram);
  g_ram_words[0] = 0x1205;
  g_ram_words[1] = 7;
  ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000000, 1, 0xFFFF, 0x105), 1);  // mask cut to 0xFF, value 5
  ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00000004, 4, 0xFFFFFFFF, 7), 1);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // closed until a VBlank looks
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
  uint32_t snap[3];
  psx_guest_cycle_scale_snapshot(snap);
  EXPECT_EQ(snap[2], 1u);
  g_ram_words[1] = 8;
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  for (int k = 0; k < 6; ++k) psx_guest_cycle_scale_ram_gate_add(0x8000, 4, 0, 0);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x8000, 4, 0, 0), 0);

  // Restore: gates from the record, the fraction only while scaled.
  const uint32_t open_record[3] = {0x12345, 0, 1};
  psx_guest_cycle_scale_restore(open_record);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
  EXPECT_EQ(g_psx_gcs_frac, 0x2345u);
  const uint32_t closed_record[3] = {0x12345, 0, 0};
  psx_guest_cycle_scale_restore(closed_record);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  EXPECT_EQ(g_psx_gcs_frac, 0u);
}

// The detector, with a loop simulated at one check site: each iteration runs the body, charges q
// cycles and reaches the interrupt check.
class IdleSkip : public ::testing::Test {
 protected:
  static constexpr uint32_t kSite = 0x80012000;
  static constexpr uint32_t kCounter = 0x80040000;
  void SetUp() override {
    core_test_fresh_machine(&cpu_);
    interrupts_init();
    i_mask = 0;
    g_idle_skip_enabled = 1;
    g_idle_skip_ext = 0;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    psx_idle_skip_set_store_counter_sites(nullptr, 0);
    psx_idle_skip_resync_after_restore(psx_get_cycle_count());
  }
  void TearDown() override {
    g_idle_skip_enabled = -1;
    g_idle_skip_ext = -1;
    g_psx_track_last_store = 0;
    psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
  }
  template <typename Body>
  uint64_t iterate(int n, uint32_t q, Body body) {
    const uint64_t skips = g_idle_skip_count;
    for (int k = 0; k < n; ++k) {
      body();
      psx_cycles_commit_unscaled(q);
      psx_idle_note_check(&cpu_, kSite);
    }
    return g_idle_skip_count - skips;
  }
  CPUState cpu_{};
};

TEST_F(IdleSkip, RegisterCountdownSkipsAtTheFourthIdenticalIteration) {
  cpu_.gpr[8] = 1000;
  const auto body = [&] { cpu_.gpr[8] -= 1; };
  EXPECT_EQ(iterate(5, 100, body), 0u);  // site, snapshot, then three identical iterations
  const uint64_t before = psx_get_cycle_count();
  const uint64_t skipped = g_idle_skip_cycles;  // a total for the whole process
  const uint32_t r8 = cpu_.gpr[8];
  EXPECT_EQ(iterate(1, 100, body), 1u);
  const uint64_t n = (g_idle_skip_cycles - skipped) / 100;
  EXPECT_EQ(g_idle_skip_last_quantum, 100u);
  EXPECT_EQ(g_idle_skip_last_pc, kSite);
  EXPECT_EQ(cpu_.gpr[8], r8 - 1 - n);
  EXPECT_EQ(psx_get_cycle_count() - before, 100 + n * 100);
  // Never below 1: the whole countdown in skips leaves the register at 1.
  for (int k = 0; k < 200 && cpu_.gpr[8] > 8; ++k) iterate(1, 100, body);
  EXPECT_GE(cpu_.gpr[8], 1u);
  cpu_.gpr[8] = 6;
  iterate(5, 100, body);
  EXPECT_EQ(cpu_.gpr[8], 1u);
  EXPECT_EQ(iterate(3, 100, [] {}), 0u);  // no progress register: nothing to count down
}

TEST_F(IdleSkip, LoopsThatTouchAnythingNeverSkip) {
  cpu_.gpr[8] = 100000;
  EXPECT_EQ(iterate(20, 100, [&] { cpu_.gpr[8] -= 1, psx_read_word(0x1F801070); }), 0u);  // I/O polling
  EXPECT_EQ(iterate(20, 0x8001, [&] { cpu_.gpr[8] -= 1; }), 0u);  // iterations too long
  EXPECT_EQ(iterate(20, 100, [&] { cpu_.gpr[8] -= 1, psx_write_word(0x80040000, cpu_.gpr[8]); }), 0u);  // a store
  EXPECT_EQ(iterate(20, 100, [&] { cpu_.gpr[8] -= 2; }), 0u);  // not a countdown by one
  EXPECT_EQ(iterate(20, 100, [&] { cpu_.gpr[8] -= 1, cpu_.gpr[9] += 1; }), 0u);  // two registers
  g_idle_skip_enabled = 0;
  EXPECT_EQ(iterate(20, 100, [&] { cpu_.gpr[8] -= 1; }), 0u);
}

TEST_F(IdleSkip, RamCounterAtAListedSite) {
  const uint32_t sites[1] = {kSite};
  psx_idle_skip_set_store_counter_sites(sites, 1);
  g_idle_skip_ext = 1;
  psx_host_write_word(kCounter, 500);
  const auto body = [&] { psx_write_word(kCounter, psx_read_word(kCounter) - 1); };
  EXPECT_EQ(iterate(6, 200, body), 1u);
  const uint32_t left = psx_read_word(kCounter);
  EXPECT_LT(left, 494u);
  EXPECT_GE(left, 1u);
  // Down to the end: the counter is written down by the skips but never below 1.
  for (int k = 0; k < 50 && psx_read_word(kCounter) > 1; ++k) iterate(1, 200, body);
  EXPECT_EQ(psx_read_word(kCounter), 1u);
  // A counter at 1 is never skipped over again.
  psx_host_write_word(kCounter, 3);
  EXPECT_EQ(iterate(6, 200, body), 0u);

  // Without extended mode the store breaks every iteration.
  g_idle_skip_ext = 0;
  psx_host_write_word(kCounter, 500);
  EXPECT_EQ(iterate(10, 200, body), 0u);
  // Nor at a site that is not listed.
  g_idle_skip_ext = 1;
  psx_idle_skip_set_store_counter_sites(nullptr, 0);
  EXPECT_EQ(iterate(10, 200, body), 0u);
}

TEST_F(IdleSkip, TheSkipEndsInTheIterationOfTheNextEvent) {
  cpu_.gpr[8] = 0x7FFFFFFF;
  const uint64_t start = psx_get_cycle_count();
  const uint64_t skipped = g_idle_skip_cycles;
  const uint32_t e = psx_idle_cycles_to_next_observable_event();  // the VBlank, with no line enabled
  ASSERT_GT(e, 1000u);
  ASSERT_EQ(iterate(6, 100, [&] { cpu_.gpr[8] -= 1; }), 1u);
  const uint64_t elapsed = psx_get_cycle_count() - start;
  EXPECT_GE(elapsed, e);
  EXPECT_LT(elapsed, uint64_t(e) + 100);
  EXPECT_LE(g_idle_skip_cycles - skipped, 1200000u);
}

// Each loop runs to the VBlank with the skip off and on. A skipped run must reach the line at the
// same cycle with the same registers and RAM; a loop that writes anything but its countdown must
// not be skipped at all, even when the write repeats a value.
struct RunToVblank {
  uint64_t cycle;
  uint32_t gpr[32], hi, lo, counter;
  uint64_t skips;
};

TEST_F(IdleSkip, ASkippedRunEndsWhereTheInterpretedRunEnds) {
  struct Case {
    const char* name;
    uint32_t quantum;
    void (*body)(CPUState*);
    bool skips;
  };
  const Case cases[] = {
      {"countdown register", 100, [](CPUState* c) { c->gpr[8] -= 1; }, true},
      {"no change at all", 114, [](CPUState*) {}, true},
      {"countdown, odd quantum", 37, [](CPUState* c) { c->gpr[8] -= 1; }, true},
      {"same value stored again", 114, [](CPUState* c) { psx_write_word(kCounter, c->gpr[9]); }, false},
      {"counter stored", 100,
       [](CPUState* c) { c->gpr[8] -= 1, psx_write_word(kCounter, c->gpr[8]); }, false},
      {"second register written", 100, [](CPUState* c) { c->gpr[8] -= 1, c->gpr[9] += 1; }, false},
      {"HI written", 100, [](CPUState* c) { c->gpr[8] -= 1, c->hi += 1; }, false},
      {"register counts up", 100, [](CPUState* c) { c->gpr[8] += 1; }, false},
      {"register counts down by two", 100, [](CPUState* c) { c->gpr[8] -= 2; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunToVblank run[2];
    for (int on = 0; on < 2; ++on) {
      SetUp();
      g_idle_skip_enabled = on;
      cpu_.gpr[8] = 0x100000;
      cpu_.gpr[9] = 0x1234;
      psx_host_write_word(kCounter, 0x1234);
      const uint64_t skips = g_idle_skip_count;
      for (int k = 0; k < 2000000 && !(i_stat & 1u); ++k) {
        c.body(&cpu_);
        psx_cycles_commit_unscaled(c.quantum);
        psx_idle_note_check(&cpu_, kSite);
      }
      ASSERT_TRUE(i_stat & 1u);
      RunToVblank& r = run[on];
      r.cycle = psx_get_cycle_count();
      for (int k = 0; k < 32; ++k) r.gpr[k] = cpu_.gpr[k];
      r.hi = cpu_.hi, r.lo = cpu_.lo;
      r.counter = psx_read_word(kCounter);
      r.skips = g_idle_skip_count - skips;
    }
    EXPECT_EQ(run[0].skips, 0u);
    EXPECT_EQ(run[1].skips > 0, c.skips);
    EXPECT_EQ(run[1].cycle, run[0].cycle);
    for (int k = 1; k < 32; ++k) EXPECT_EQ(run[1].gpr[k], run[0].gpr[k]) << "r" << k;
    EXPECT_EQ(run[1].hi, run[0].hi);
    EXPECT_EQ(run[1].lo, run[0].lo);
    EXPECT_EQ(run[1].counter, run[0].counter);
  }
}

// The shape of a VSync wait through a BIOS call: ten other check sites and one store of an
// unchanged word per iteration. No mode may skip it; the iteration is not a countdown.
TEST_F(IdleSkip, AMultiSiteWaitWithAStoreIsNeverSkipped) {
  const uint32_t sites[1] = {kSite};
  for (int ext = 0; ext < 2; ++ext) {
    SCOPED_TRACE(ext ? "listed site, store counters on" : "plain");
    SetUp();
    g_idle_skip_ext = ext;
    if (ext) psx_idle_skip_set_store_counter_sites(sites, 1);
    const uint64_t skips = g_idle_skip_count;
    for (int k = 0; k < 2000 && !(i_stat & 1u); ++k) {
      psx_write_word(kCounter, 0x1234);
      for (uint32_t edge = 1; edge <= 10; ++edge) {
        psx_cycles_commit_unscaled(10);
        psx_idle_note_check(&cpu_, kSite + 4 * edge);
      }
      psx_cycles_commit_unscaled(14);
      psx_idle_note_check(&cpu_, kSite);
    }
    EXPECT_EQ(g_idle_skip_count, skips);
  }
}

}  // namespace
