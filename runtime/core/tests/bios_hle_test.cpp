/*
 * Drives the high-level BIOS calls through g_psx_bios_hle_hook against a map that plays guest
 * memory, so no BIOS image is needed. The fixture lays out a small event control block array,
 * activates a fake backend and turns the calls on; tests then set argument registers, call the
 * hook and check v0, block status, cycle cost, the call ring and I/O writes. The recording globals
 * are cleared before each fixture test, but g_identity is shared, so a test that edits it must put
 * it back. The plan test at the end needs no fixture.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "runtime/core/bios_hle.h"
#include "runtime/core/bios_hle_plan.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/scheduler_machine.h"

namespace {

// Keyed by physical address; a word not yet set reads as 0, because operator[] creates it.
std::map<uint32_t, uint32_t> g_mem;
std::vector<std::pair<uint32_t, uint32_t>> g_io;
std::vector<uint32_t> g_touched;  // physical word addresses read or written

// The mask folds the segment aliases together, so 0x80001000 and 0xA0001000 reach the same word,
// 0x1000.
uint32_t rd(uint32_t a) {
  g_touched.push_back(a & 0x1FFFFFFFu);
  return g_mem[a & 0x1FFFFFFFu];
}
void wr(uint32_t a, uint32_t v) {
  g_touched.push_back(a & 0x1FFFFFFFu);
  // Logged in order of arrival, which lets the shell-skip test compare the whole GPU command
  // sequence.
  if ((a & 0x1FFFFFFFu) >= 0x1F800000u) g_io.emplace_back(a & 0x1FFFFFFFu, v);
  g_mem[a & 0x1FFFFFFFu] = v;
}
// These fill the remaining bus callbacks: reads give 0, writes vanish, and neither shows up in
// g_touched.
uint32_t rd16(uint32_t) { return 0; }
void wr16(uint32_t, uint32_t) {}

constexpr uint32_t kEvcb = 0x80001000u;
constexpr uint32_t kBlocks = 4;

// Not const, since ConfigureFollowsTheAnchors clears deliver_event_ret and activates again through
// the same pointer.
PsxBiosIdentity g_identity = {0, 0, 0, 0x80030000u, 0x80001234u, 0x80000, 0, 0, "", "SCPH-5552", 0};
void no_dispatch(CPUState*, uint32_t) {}
std::vector<uint32_t> g_calls;
// Notes the handler's address instead of running guest code.
void record_call(CPUState*, uint32_t a, uint32_t) { g_calls.push_back(a); }
const PsxBiosBackend g_backend = {&g_identity, no_dispatch, record_call, nullptr, 0, nullptr, 0, nullptr};

struct BiosHle : ::testing::Test {
  CPUState cpu;
  void SetUp() override {
    g_mem.clear();
    g_io.clear();
    g_touched.clear();
    g_calls.clear();
    psx_cpu_state_create(&cpu, PsxBusCallbacks{rd, wr, rd16, wr16, rd16, wr16});
    scheduler_machine_install();  // an activation turns the high-level calls off, as at set-up
    // The array's address and its size in bytes: 4 blocks of 28 make 112, so it spans physical
    // 0x1000 up to 0x1070.
    g_mem[0x00000120u] = kEvcb;
    g_mem[0x00000124u] = kBlocks * 28;
    psx_bios_activate(&g_backend);
    // Must follow the activation, which runs the installed table's backend_activated and so
    // switches the calls off again.
    psx_bios_hle_configure(1, 1);
  }
  // field is a byte offset, and 4 is the status: ev(1, 4) is physical 0x1000 + 28 + 4 = 0x1020.
  // Going straight to the map keeps the test's own accesses out of g_touched.
  uint32_t& ev(uint32_t i, uint32_t field) { return g_mem[(kEvcb & 0x1FFFFFFFu) + i * 28 + field]; }
  // The function number goes in register 9 and the arguments in 4 to 7, with 0xB0 as the call
  // address. 1 means the service was handled, 0 that it is left to the BIOS.
  int call(uint32_t f, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    cpu.gpr[9] = f, cpu.gpr[4] = a0, cpu.gpr[5] = a1, cpu.gpr[6] = a2, cpu.gpr[7] = a3;
    return g_psx_bios_hle_hook(&cpu, 0xB0);
  }
};

// Status values walked through here: 0 free, 0x1000 disabled, 0x2000 enabled, 0x4000 ready. Mode
// 0x2000 makes a delivery mark the block ready, while mode 0x1000 calls its handler.
TEST_F(BiosHle, EventServicesFollowTheControlBlocks) {
  ASSERT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
  ASSERT_EQ(call(0x08, 0xF0000003u, 0x20, 0x2000, 0), 1);  // OpenEvent, mark ready
  EXPECT_EQ(cpu.gpr[2], 0xF1000000u);
  EXPECT_EQ(ev(0, 4), 0x1000u);
  EXPECT_EQ(call(0x0B, 0xF1000000u), 1);  // TestEvent on a disabled block
  EXPECT_EQ(cpu.gpr[2], 0u);
  call(0x0C, 0xF1000000u);  // EnableEvent
  EXPECT_EQ(ev(0, 4), 0x2000u);
  call(0x0B, 0xF1000000u);  // TestEvent on an enabled, not ready block changes nothing
  EXPECT_EQ(cpu.gpr[2], 0u);
  EXPECT_EQ(ev(0, 4), 0x2000u);
  call(0x07, 0xF0000003u, 0x20);  // DeliverEvent
  EXPECT_EQ(ev(0, 4), 0x4000u);
  // Testing a ready block consumes the event: it answers 1 and the status falls back to 0x2000.
  call(0x0B, 0xF1000000u);
  EXPECT_EQ(cpu.gpr[2], 1u);
  EXPECT_EQ(ev(0, 4), 0x2000u);
  // A handler block: delivered through the dispatcher with ra at the delivery anchor.
  call(0x08, 0xF0000009u, 0x1, 0x1000, 0x80050000u);
  EXPECT_EQ(cpu.gpr[2], 0xF1000001u);
  call(0x0C, 0xF1000001u);
  // A recognisable return address, to show that delivery puts ra back after the handler call.
  cpu.gpr[31] = 0x80077777u;
  call(0x07, 0xF0000009u, 0x1);
  EXPECT_EQ(g_calls, std::vector<uint32_t>{0x80050000u});
  EXPECT_EQ(cpu.gpr[31], 0x80077777u);
  call(0x0D, 0xF1000001u);
  EXPECT_EQ(ev(1, 4), 0x1000u);
  call(0x09, 0xF1000001u);
  EXPECT_EQ(ev(1, 4), 0u);
  EXPECT_EQ(call(0x0A), 0);  // not replaced
}

// A non-zero status counts as in use, so the search visits all 4 blocks: 6 * 4 + 40 = 64 cycles,
// and the handle is all ones.
TEST_F(BiosHle, OpenEventWithAllBlocksInUse) {
  for (uint32_t i = 0; i < kBlocks; ++i) ev(i, 4) = 0x2000;
  const uint64_t before = psx_get_cycle_count();
  ASSERT_EQ(call(0x08, 1, 2, 0x2000, 0), 1);
  EXPECT_EQ(cpu.gpr[2], 0xFFFFFFFFu);
  EXPECT_EQ(psx_get_cycle_count() - before, 6u * kBlocks + 40);
}

// Handle-indexed services: the last block is served as before; a handle past the array is left to
// the BIOS (logged as passed, nothing charged, v0 untouched) and no word beyond the array is touched.
TEST_F(BiosHle, HandleIndexedServicesStayInsideTheArray) {
  struct Row {
    uint32_t function, handle;
    uint32_t status_before;
    int handled;
    uint32_t v0, status_after, cost;
  };
  constexpr uint32_t kLast = 0xF1000000u | (kBlocks - 1);
  const Row rows[] = {
      {0x09, kLast, 0x2000, 1, 1, 0, 36},            // CloseEvent
      {0x0B, kLast, 0x4000, 1, 1, 0x2000, 40},       // TestEvent, ready
      {0x0B, kLast, 0x2000, 1, 0, 0x2000, 40},       // TestEvent, not ready
      {0x0C, kLast, 0x1000, 1, 1, 0x2000, 40},       // EnableEvent
      {0x0D, kLast, 0x2000, 1, 1, 0x1000, 40},       // DisableEvent
      {0x0D, kLast, 0, 1, 1, 0, 40},                 // free blocks stay free
      {0x09, 0xF1000000u | kBlocks, 0x2000, 0, 0, 0, 0},  // one past the end
      {0x0B, 0xF1000000u | kBlocks, 0x4000, 0, 0, 0, 0},
      {0x0C, 0xF1000000u | kBlocks, 0x1000, 0, 0, 0, 0},
      {0x0D, 0xF1000000u | kBlocks, 0x2000, 0, 0, 0, 0},
      {0x09, 0xFFFFu, 0x2000, 0, 0, 0, 0},           // the largest index a handle can carry
      {0x0B, 0xF100FFFFu, 0x4000, 0, 0, 0, 0},
      {0x0C, 0x0000FFFFu, 0x1000, 0, 0, 0, 0},
      {0x0D, 0xF100FFFFu, 0x2000, 0, 0, 0, 0},
  };
  // Differs from the results 0 and 1, so an untouched v0 can be told from a written one.
  constexpr uint32_t kV0 = 0x5A5A5A5Au;
  const uint32_t array_end = (kEvcb & 0x1FFFFFFFu) + kBlocks * 28;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "function 0x" << r.function << " handle 0x" << r.handle);
    const uint32_t index = r.handle & 0xFFFFu;
    // A handle outside the array watches the last block instead: 0xF1000004 has index 4, so block
    // 3 must keep its status.
    const uint32_t target = index < kBlocks ? index : kBlocks - 1;
    for (uint32_t i = 0; i < kBlocks; ++i) ev(i, 4) = i == target ? r.status_before : 0x2000;
    g_mem[array_end + 4] = 0x4000;  // what a stray TestEvent/CloseEvent would see
    cpu.gpr[2] = kV0;
    g_touched.clear();
    const uint64_t before = psx_get_cycle_count();
    ASSERT_EQ(call(r.function, r.handle), r.handled);
    EXPECT_EQ(psx_get_cycle_count() - before, r.cost);
    // Only the upper end is checked; the table words at 0x120 and 0x124 lie below the array and
    // pass.
    for (uint32_t a : g_touched) EXPECT_LT(a, array_end) << std::hex << "touched 0x" << a;
    EXPECT_EQ(g_mem[array_end + 4], 0x4000u);
    const PsxHleRingEntry* logged = psx_hle_ring_entry(psx_hle_ring_seq() - 1);  // repeats share an entry
    ASSERT_NE(logged, nullptr);
    EXPECT_EQ(logged->function, r.function);
    EXPECT_EQ(logged->a[0], r.handle);
    EXPECT_EQ(logged->outcome, r.handled ? kHleHandled : kHlePassed);
    EXPECT_EQ(logged->result, r.handled ? r.v0 : 0u);
    if (r.handled) {
      EXPECT_EQ(cpu.gpr[2], r.v0);
      EXPECT_EQ(ev(target, 4), r.status_after);
    } else {
      EXPECT_EQ(cpu.gpr[2], kV0);
      EXPECT_EQ(ev(target, 4), r.status_before);
    }
  }
}

TEST_F(BiosHle, RepeatedCallsShareOneRingEntry) {
  // Counting from the current sequence number avoids assuming an empty ring.
  const uint64_t start = psx_hle_ring_seq();
  for (int i = 0; i < 8; ++i) call(0x07, 0xF0000001u, 2);
  ASSERT_EQ(psx_hle_ring_seq(), start + 1);
  const PsxHleRingEntry* e = psx_hle_ring_entry(start);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->repeat, 8u);
  EXPECT_EQ(e->outcome, kHleHandled);
  EXPECT_EQ(psx_hle_ring_entry(start + 1), nullptr);
}

// The address four bytes past the entry must not use up the single skip, and the second call at
// the entry itself answers 0.
TEST_F(BiosHle, ShellSkipHappensOnceAndProgramsTheGpu) {
  EXPECT_EQ(g_psx_bios_hle_hook(&cpu, 0x80030004u), 0);  // not the shell entry
  ASSERT_EQ(g_psx_bios_hle_hook(&cpu, 0x80030000u), 1);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {0x1F801814u, 0x0800002Fu}, {0x1F801814u, 0x05000800u}, {0x1F801814u, 0x06C7E27Eu},
      {0x1F801814u, 0x0704682Bu}, {0x1F801810u, 0xE100060Bu}, {0x1F801810u, 0xE3000800u},
      {0x1F801810u, 0xE4077E7Fu}, {0x1F801810u, 0xE5001000u}, {0x1F801814u, 0x03000000u}};
  EXPECT_EQ(g_io, want);
  EXPECT_EQ(g_psx_bios_hle_hook(&cpu, 0x80030000u), 0);
}

// Without the delivery anchor the event services stay off, yet the boot skip still works, so the
// hook remains installed and event calls through it answer 0.
TEST_F(BiosHle, ConfigureFollowsTheAnchors) {
  g_identity.deliver_event_ret = 0;
  psx_bios_activate(&g_backend);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
  psx_bios_hle_configure(1, 1);
  EXPECT_EQ(psx_bios_hle_enabled(), 0);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
  EXPECT_NE(g_psx_bios_hle_hook, nullptr);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
  EXPECT_EQ(call(0x08, 1, 2, 0x2000, 0), 0);
  // Later tests share this identity. The checks above are EXPECTs, which do not return early, so
  // the value is restored even when one fails.
  g_identity.deliver_event_ret = 0x80001234u;
}

TEST(BiosHlePlan, Decisions) {
  struct Row {
    int in[6];  // calls, keep intro, skip, deliver anchor, shell anchor, game entry
    PsxBiosHlePlan want;
  };
  // In the third row calls are asked for without a delivery anchor: they are reported unavailable,
  // but the skip they imply stays on. In the fourth the skip lacks its shell anchor and is itself
  // reported.
  const Row rows[] = {
      {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},  // calls imply the skip unless the intro is kept
      {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},
      {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},
      {{0, 0, 1, 0, 0, 1}, {0, 0, 0, 1}},
      {{0, 0, 1, 1, 1, 0}, {0, 0, 0, 0}},  // no game entry: silently off
      {{0, 1, 1, 1, 1, 1}, {0, 1, 0, 0}},
  };
  for (const Row& r : rows) {
    const PsxBiosHlePlan p = psx_bios_hle_plan(r.in[0], r.in[1], r.in[2], r.in[3], r.in[4], r.in[5]);
    EXPECT_EQ(p.calls_on, r.want.calls_on);
    EXPECT_EQ(p.boot_skip_on, r.want.boot_skip_on);
    EXPECT_EQ(p.calls_unavailable, r.want.calls_unavailable);
    EXPECT_EQ(p.skip_unavailable, r.want.skip_unavailable);
  }
}

}  // namespace
