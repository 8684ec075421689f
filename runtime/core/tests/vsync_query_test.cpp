// The VSync-query replacement against the guest routine it replaces, run in the interpreter from
// the same state; its refusals and the event-horizon skip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/tests/vsync_query_routine.h"
#include "runtime/core/vsync_query.h"
#include "runtime/exec/tests/exec_test_support.h"

namespace {

// Stands in for the loader: the hook installed by SetUp returns this flag, so a test switches
// "loading" on and off by assigning it.
int g_load_in_progress = 0;
int load_in_progress() { return g_load_in_progress; }

constexpr uint32_t kF = 0x80030000;
using vsync_query_routine::kCache;
using vsync_query_routine::kCnt;
using vsync_query_routine::kGpuPtr;
using vsync_query_routine::kTimPtr;
constexpr uint32_t kCaller = 0x80031000;  // the return address
constexpr uint32_t kStack = 0x801FFF00;

class VsyncQuery : public ExecTest {
 protected:
  // Builds the state in which the guest has just called the routine. The comparison test calls
  // this a second time mid-test, so whatever either run depends on has to be set here, the
  // instruction cache included, or the cycle counts would differ.
  void SetUp() override {
    ExecTest::SetUp();
    psx_icache_reset();
    g_load_in_progress = 0;
    g_vsync_query_load_in_progress = load_in_progress;
    load(kF, vsync_query_routine::words(kF));
    load(kCaller, {mips::nop(), mips::nop()});
    // The four data words: 1234 must end up in r2 and 77 in r3, while the two pointers lead to the
    // GPU status register and timer 1's counter.
    psx_host_write_word(kCnt, 1234);
    psx_host_write_word(kGpuPtr, 0x1F801814);
    psx_host_write_word(kTimPtr, 0x1F801110);
    psx_host_write_word(kCache, 77);
    // A negative r4 makes the bltz at F+56 jump to F+64, the only path the assembled words fill
    // in.
    cpu.gpr[4] = 0xFFFFFFFF;
    // Recognisable values, because the routine overwrites r16 and r17 and must restore them from
    // its stack frame.
    cpu.gpr[16] = 0x16161616;
    cpu.gpr[17] = 0x17171717;
    cpu.gpr[29] = kStack;
    cpu.gpr[31] = kCaller;
    cpu.pc = kF;
  }
};

// Everything the two runs must agree on: registers, the three words saved on the stack, elapsed
// cycles and the CPU's load timing state.
struct Outcome {
  uint32_t gpr[32], pc;
  uint32_t stack[3];
  uint64_t cycles;
  uint8_t absorb[33];
  uint8_t absorb_which, fudge, ld_which;
  uint32_t ld_absorb;
};

Outcome outcome(const CPUState& cpu, uint64_t start) {
  Outcome o{};
  std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
  o.pc = cpu.pc;
  // The routine lowers r29 by 32 and saves at offsets 16, 20 and 24, so the words lie from kStack
  // - 16 upward: r16, r17, then r31.
  for (int k = 0; k < 3; ++k) psx_peek_word(kStack - 16 + 4 * k, &o.stack[k]);
  o.cycles = psx_get_cycle_count() - start;
  std::memcpy(o.absorb, cpu.read_absorb, sizeof o.absorb);
  o.absorb_which = cpu.read_absorb_which;
  o.fudge = cpu.read_fudge;
  o.ld_which = cpu.ld_which;
  o.ld_absorb = cpu.ld_absorb;
  return o;
}

TEST_F(VsyncQuery, ReplacementMatchesTheInterpretedRoutine) {
  const uint64_t start = psx_get_cycle_count();
  ASSERT_EQ(run(kF, kCaller), 1);
  ASSERT_EQ(cpu.pc, kCaller);
  const Outcome interpreted = outcome(cpu, start);

  // Rebuilds the fixture inside the same test so that the replacement starts from the state the
  // interpreter had. The cycle start is read again afterwards, since only differences are
  // compared.
  TearDown();
  SetUp();
  const uint64_t start2 = psx_get_cycle_count();
  ASSERT_EQ(psx_vsync_query_hle_enter(&cpu, kF, kCnt, kGpuPtr, kTimPtr, kCache), 1);
  const Outcome replaced = outcome(cpu, start2);

  // Fixed values first: without them the comparisons below would also pass if both runs were wrong
  // in the same way.
  EXPECT_EQ(replaced.gpr[2], 1234u);
  EXPECT_EQ(replaced.gpr[3], 77u);
  EXPECT_EQ(replaced.gpr[16], 0x16161616u);
  EXPECT_EQ(replaced.stack[2], kCaller);
  for (int r = 0; r < 32; ++r) EXPECT_EQ(replaced.gpr[r], interpreted.gpr[r]) << "r" << r;
  EXPECT_EQ(replaced.pc, interpreted.pc);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(replaced.stack[k], interpreted.stack[k]) << k;
  EXPECT_EQ(replaced.cycles, interpreted.cycles);
  EXPECT_EQ(std::memcmp(replaced.absorb, interpreted.absorb, sizeof replaced.absorb), 0);
  EXPECT_EQ(replaced.absorb_which, interpreted.absorb_which);
  EXPECT_EQ(replaced.fudge, interpreted.fudge);
  EXPECT_EQ(replaced.ld_which, interpreted.ld_which);
  EXPECT_EQ(replaced.ld_absorb, interpreted.ld_absorb);
}

std::string stats() {
  char buf[512];
  psx_vsync_query_hle_stats_json(buf, sizeof buf);
  return buf;
}

// The search key includes the opening quote and the colon, so "horizon_sites" cannot match inside
// "extra_horizon_sites". A key that is absent gives the largest 64-bit value, not 0.
uint64_t stat(const char* key) {
  const std::string s = stats(), k = std::string("\"") + key + "\":";
  const size_t at = s.find(k);
  return at == std::string::npos ? ~0ull : std::stoull(s.substr(at + k.size()));
}

// Breaks one condition at a time, restores it, and checks that registers and cycle count did not
// move. Counters are compared as differences because other tests may already have raised them.
TEST_F(VsyncQuery, RefusalsLeaveTheCpuUntouched) {
  const CPUState before = cpu;
  const uint64_t cycles = psx_get_cycle_count();
  const auto untouched = [&] {
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);
    EXPECT_EQ(psx_get_cycle_count(), cycles);
  };
  const uint64_t calls = stat("calls"), mode = stat("fallback_mode"), diag = stat("fallback_diagnostic"),
                 layout = stat("fallback_layout"), handled = stat("handled");
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kF), 0);  // nothing configured: not even counted
  EXPECT_EQ(stat("calls"), calls);
  psx_vsync_query_hle_configure(kF, kCnt, kGpuPtr, kTimPtr, kCache);
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kF + 4), 0);
  cpu.gpr[4] = 3;
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kF), 0);
  // r4 goes back before the check, which compares the whole CPU record byte by byte with the copy
  // from the start.
  cpu.gpr[4] = 0xFFFFFFFF;
  untouched();
  psx_host_write_word(kGpuPtr, 0x1F801810);
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kF), 0);
  untouched();
  psx_host_write_word(kGpuPtr, 0x1F801814);
  g_precise_mode = 1;
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kF), 0);
  g_precise_mode = 0;
  psx_vsync_query_hle_set_enabled(0);
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kF), 0);
  psx_vsync_query_hle_set_enabled(1);
  untouched();
  // Five tries follow the configuration but four are counted, and the reasons add up to the same
  // number: 2 + 1 + 1.
  EXPECT_EQ(stat("calls") - calls, 4u);
  EXPECT_EQ(stat("fallback_mode") - mode, 2u);
  EXPECT_EQ(stat("fallback_diagnostic") - diag, 1u);
  EXPECT_EQ(stat("fallback_layout") - layout, 1u);
  EXPECT_EQ(stat("handled"), handled);
  // With every condition restored the same call is accepted, which shows that the refusals came
  // from the changed conditions and not from the setup.
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kF), 1);
  EXPECT_EQ(cpu.pc, kCaller);
  // Clears the configuration so that it does not carry over into another test.
  psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
}

TEST_F(VsyncQuery, EventHorizonSkip) {
  psx_vsync_query_hle_add_event_horizon_site(kCaller);
  psx_vsync_query_hle_add_event_horizon_site(kCaller);  // counted once
  // Offers 60 different addresses to a list that holds 48. The first, 0x80040004, is the one used
  // as a caller further down.
  for (uint32_t k = 1; k <= 60; ++k) psx_vsync_query_hle_add_extra_event_horizon_site(0x80040000 + 4 * k);
  EXPECT_EQ(stat("horizon_sites"), 1u);
  EXPECT_EQ(stat("extra_horizon_sites"), 48u);
  i_mask = 1;  // the VBlank is the next interrupt the guest lets through (never taken: IEC is off)

  // A listed site without a load in progress: no skip; timing as without the lists.
  uint64_t hits = 0, skipped = 0;
  // Each later call starts again from this copy, since a handled call moves pc and changes
  // registers.
  const CPUState entry = cpu;
  uint64_t t0 = psx_get_cycle_count();
  ASSERT_EQ(psx_vsync_query_hle_enter(&cpu, kF, kCnt, kGpuPtr, kTimPtr, kCache), 1);
  EXPECT_LT(psx_get_cycle_count() - t0, 200u);
  psx_vsync_query_hle_horizon_totals(&hits, &skipped);
  EXPECT_EQ(hits, 0u);

  // Loading: the skip lands on the next event (the VBlank here, nothing else enabled).
  g_load_in_progress = 1;
  cpu = entry;
  // Read before the call, because the call itself advances the clock and so shortens the distance.
  const uint32_t h = cycles_to_next_event();
  ASSERT_GE(h, 65u);
  ASSERT_LE(h, 1200000u);
  t0 = psx_get_cycle_count();
  ASSERT_EQ(psx_vsync_query_hle_enter(&cpu, kF, kCnt, kGpuPtr, kTimPtr, kCache), 1);
  psx_vsync_query_hle_horizon_totals(&hits, &skipped);
  EXPECT_EQ(hits, 1u);
  EXPECT_EQ(skipped, h);
  // The elapsed time is the skip plus the routine's own cost, hence at least h and not exactly h.
  EXPECT_GE(psx_get_cycle_count() - t0, h);
  EXPECT_EQ(cpu.gpr[2], 1234u);

  // The same call again from another return address; the horizon hits of both lists so far.
  const auto hits_after_call_from = [&](uint32_t ra) {
    cpu = entry;
    cpu.gpr[31] = ra;
    psx_vsync_query_hle_enter(&cpu, kF, kCnt, kGpuPtr, kTimPtr, kCache);
    uint64_t n = 0;
    psx_vsync_query_hle_horizon_totals(&n, nullptr);
    return n;
  };
  // An unlisted caller skips only with the any-site switch.
  EXPECT_EQ(hits_after_call_from(0x80050000), 1u);
  psx_vsync_query_hle_set_horizon_any(1);
  EXPECT_EQ(hits_after_call_from(0x80050000), 2u);
  psx_vsync_query_hle_set_horizon_any(0);
  // An extra site counts in its own list, and only while extra sites are allowed.
  psx_vsync_query_hle_set_extra_horizon_enabled(0);
  EXPECT_EQ(hits_after_call_from(0x80040004), 2u);
  psx_vsync_query_hle_set_extra_horizon_enabled(1);
  EXPECT_EQ(hits_after_call_from(0x80040004), 3u);
  // The total of 3 splits into one hit from the extra list and two from the main one, the any-site
  // hit being counted with the latter.
  EXPECT_EQ(stat("extra_horizon_hits"), 1u);
  EXPECT_EQ(stat("horizon_hits"), 2u);
  i_mask = 0;
}

}  // namespace
