// Interrupt check and exception delivery, traps, guest threads, the CPU timing model, timed loads and
// the instruction cache, on the real bus and interpreter.
#include "runtime/core/tests/irq_exec_fixture.h"

#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/interrupts_boundary.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/overlay_capture.h"
#include "testing/golden_bytes.h"

namespace {

using namespace mips;

// ---- CPU timing model ----

TEST(CpuTiming, LatencyTables) {
  struct Row {
    uint32_t x;
    bool sign;
    uint32_t lat;
  };
  // The latency depends on the size of the operand, and the rows sit on both sides of each step:
  // 0x7FF gives 7 and 0x800 gives 10, 0xFFFFF gives 10 and 0x100000 gives 14. A small negative
  // number counts as small when signed, whereas 0xFFFFFFFF read as unsigned is in the slowest
  // band.
  for (const Row& r : {Row{0x7FF, true, 7}, Row{0x800, true, 10}, Row{0xFFFFF, true, 10}, Row{0x100000, true, 14},
                       Row{uint32_t(-0x800), true, 7}, Row{0xFFFFFFFF, false, 14}, Row{0, false, 7}})
    EXPECT_EQ(r.sign ? psx_mult_latency_s(r.x) : psx_mult_latency_u(r.x), r.lat) << std::hex << r.x;
  // Only the low six bits select the command: 0x4A780016 & 0x3F is 0x16. A number with no command
  // behind it, such as 0x02 below, has no latency.
  EXPECT_EQ(psx_gte_cmd_latency(0x4A780016u), 43u);  // NCDT whatever the other bits
  EXPECT_EQ(psx_gte_cmd_latency(0x01), 14u);
  EXPECT_EQ(psx_gte_cmd_latency(0x3F), 38u);
  EXPECT_EQ(psx_gte_cmd_latency(0x02), 0u);
}

TEST_F(CoreExecTest, MultiplyAndGteInterlocks) {
  cpu.muldiv_ready_cycle = cycles() + 1;
  EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 0u);  // one short is hidden
  // The hidden cycle is not charged; instead the ready time is pulled back to the present, so a
  // second read does not find a wait either.
  EXPECT_EQ(cpu.muldiv_ready_cycle, cycles());
  cpu.muldiv_ready_cycle = cycles() + 2;
  // A credit left over from an earlier load. A real stall uses it up, so it must be gone
  // afterwards.
  cpu.read_absorb[0] = 1;
  EXPECT_EQ(cost([&] { psx_muldiv_stall(&cpu); }), 2u);
  EXPECT_EQ(cpu.read_absorb[0], 0);

  cpu.gte_ready_cycle = cycles() + 5;
  // The wait for a GTE result is recorded in the same fields as a memory load: the cycles waited
  // in ld_absorb and the destination register in ld_which.
  EXPECT_EQ(cost([&] { psx_gte_read(&cpu, 7); }), 5u);
  EXPECT_EQ(cpu.ld_absorb, 5u);
  EXPECT_EQ(cpu.ld_which, 7);

  // A command issued while the last still runs waits, then starts its own latency.
  cpu.gte_ready_cycle = cycles() + 3;
  EXPECT_EQ(cost([&] { psx_gte_set(&cpu, 14); }), 3u);
  // The latency counts from the end of the wait, so the command is ready 3 + 14 = 17 cycles after
  // the call began.
  EXPECT_EQ(cpu.gte_ready_cycle, cycles() + 14);
}

// A command's start with cycles still batched (folded in before the wait is measured) or under a
// cycle scale (the latency scaled, the wait not).
TEST_F(CoreExecTest, GteCommandStartFoldsTheBatchAndScalesTheLatency) {
  struct Row {
    const char* name;
    uint32_t batch, wait, recip_q16;
    uint64_t cost, busy;
  };
  // The wait counts from the committed clock, so batched cycles already cover part of it: a batch
  // of 2 against a wait of 5 leaves 3 to pay, and a batch of 4 covers a wait of 3 entirely. With
  // scale 2 the latency is 14 * 0x8000 >> 16 = 7.
  for (const Row& r : {Row{"batch covers the wait", 4, 3, 0x10000, 0, 14}, Row{"batch then wait", 2, 5, 0x10000, 3, 14},
                       Row{"scale 2", 0, 3, 0x8000, 3, 7}, Row{"scale 2 with a batch", 2, 5, 0x8000, 3, 7}}) {
    psx_set_gcs_recip_q16(r.recip_q16);
    g_psx_gcs_frac = 0;
    // Nothing may be pending here, because the ready time is set from psx_cycle_count, which
    // leaves the batch out.
    psx_timing_commit_batch();
    cpu.gte_ready_cycle = psx_cycle_count + r.wait;
    // Set directly, since a charge would pass through the cycle scale and leave a smaller batch
    // than the row asks for.
    g_psx_cyc_batch = r.batch;
    EXPECT_EQ(cost([&] { psx_gte_set(&cpu, 14); }), r.cost) << r.name;
    EXPECT_EQ(g_psx_cyc_batch, 0u) << r.name;
    EXPECT_EQ(cpu.gte_ready_cycle, cycles() + r.busy) << r.name;
  }
  // The scale and its fraction are global, so they go back to one and zero for the tests that
  // follow.
  psx_set_gcs_recip_q16(0x10000);
  g_psx_gcs_frac = 0;
}

// A command whose wait (after any batch) reaches the devices' service cycle services them there; one
// cycle short, nothing is serviced. Either way the command waits and starts its latency the same.
TEST_F(CoreExecTest, GteCommandStartServicesTheDevicesWhereItsWaitReachesThem) {
  struct Row {
    const char* name;
    uint32_t batch, wait, service_in;
    bool serviced;
  };
  // The wait and the service distance both start at the committed clock, so the batch lies inside
  // them and is not added: with a batch of 2, a wait of 5 reaches a service 5 away and misses one
  // 6 away. In the last row the wait is over first, and folding in the 4 batched cycles reaches
  // the service.
  for (const Row& r : {Row{"wait reaches the service", 0, 5, 5, true}, Row{"one short", 0, 5, 6, false},
                       Row{"batch and wait reach it", 2, 5, 5, true}, Row{"batch, one short", 2, 5, 6, false},
                       Row{"batch alone reaches it", 4, 3, 4, true}}) {
    psx_devices_service_to_now();
    // The subtraction on the next line is unsigned and would wrap if the service were nearer than
    // the row wants it.
    ASSERT_GT(psx_next_service_cycle, cycles() + r.service_in);
    psx_timing_charge(static_cast<uint32_t>(psx_next_service_cycle - cycles() - r.service_in));
    // A service moves the next service cycle, so a changed value is the evidence that one took
    // place.
    const uint64_t due = psx_next_service_cycle;
    cpu.gte_ready_cycle = psx_cycle_count + r.wait;
    g_psx_cyc_batch = r.batch;
    EXPECT_EQ(cost([&] { psx_gte_set(&cpu, 14); }), r.wait > r.batch ? r.wait - r.batch : 0u) << r.name;
    EXPECT_EQ(g_psx_cyc_batch, 0u) << r.name;
    EXPECT_EQ(cpu.gte_ready_cycle, cycles() + 14) << r.name;
    EXPECT_EQ(psx_next_service_cycle != due, r.serviced) << r.name;
    EXPECT_LT(psx_cycle_count, psx_next_service_cycle) << r.name;
  }
}

TEST_F(CoreExecTest, ScaledMultiplyLatencyCarriesTheFraction) {
  psx_set_gcs_recip_q16(0x8000);  // cycle scale 2
  g_psx_gcs_frac = 0;
  psx_muldiv_set(&cpu, 37);
  // 37 at scale 2 is 18.5 cycles. The first call gives 18 and keeps the half, and the second adds
  // it to its own half and gives 19, so two multiplies together take exactly 37.
  EXPECT_EQ(cpu.muldiv_ready_cycle - cycles(), 18u);
  psx_muldiv_set(&cpu, 37);
  EXPECT_EQ(cpu.muldiv_ready_cycle - cycles(), 19u);
  psx_set_gcs_recip_q16(0x10000);
  g_psx_gcs_frac = 0;
}

// ---- Timed loads ----

TEST_F(CoreExecTest, TimedLoadCyclesPerRegion) {
  struct Row {
    const char* name;
    uint32_t address;
    uint64_t cycles;
    uint32_t ld_absorb;
  };
  // issue 1 + latency + fudge 2 (no load in flight), I/O reads add their after-charge.
  for (const Row& r : {Row{"ram", 0x80010000, 1 + 5 + 2, 5}, Row{"scratchpad", 0x1F800010, 1, 0},
                       Row{"spu", 0x1F801C00, 1 + 38 + 2 - 2 + 2, 38}, Row{"bios", 0xBFC00000, 1 + 2 + 2, 2},
                       Row{"irq", 0x1F801070, 1 + 3 + 2 - 2 + 2, 3}}) {
    // Clears what the previous row left in flight. A load still recorded for the same register
    // would remove the fudge of 2, and an absorb credit could swallow the issue cycle.
    cpu.ld_which = PSX_CPU_NO_REG;
    cpu.read_fudge = PSX_CPU_NO_REG;
    std::memset(cpu.read_absorb, 0, sizeof cpu.read_absorb);
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, r.address, kT0, 1u << kT1); }), r.cycles) << r.name;
    // Only the latency can be absorbed by later instructions, not the issue cycle or the fudge:
    // for RAM that is 5 of the 8 cycles.
    EXPECT_EQ(cpu.ld_absorb, r.ld_absorb) << r.name;
    EXPECT_EQ(cpu.ld_which, kT0) << r.name;
  }
}

// The I/O wait states per device and width, at both ends of every device's range and just past it.
TEST_F(CoreExecTest, TimedIoLoadWaitStatesPerDeviceAndWidth) {
  struct Row {
    uint32_t address;
    int width;  // 1, 2, 4
    uint32_t wait;
  };
  // Pairs such as 0x1F801020 with 0x1F801024 show where a range ends: the first still waits and
  // the next word does not. The drive's wait grows with the width, 6, 12 and 24, while the SPU has
  // 16 for a half and 36 for a word, so one width cannot be derived from another for all devices.
  // The last row is an uncached alias and waits like the plain address.
  const Row rows[] = {
      {0x1F801000, 4, 1},  {0x1F801020, 4, 1},  {0x1F801024, 4, 0},  {0x1F801040, 1, 1}, {0x1F80105C, 4, 1},
      {0x1F801060, 4, 0},  {0x1F801070, 4, 1},  {0x1F801074, 2, 1},  {0x1F801078, 4, 0}, {0x1F801080, 4, 1},
      {0x1F80113C, 4, 1},  {0x1F801140, 4, 0},  {0x1F801800, 1, 6},  {0x1F801800, 2, 12}, {0x1F801800, 4, 24},
      {0x1F801803, 1, 6},  {0x1F801810, 4, 1},  {0x1F801814, 4, 1},  {0x1F801818, 4, 0}, {0x1F801820, 4, 1},
      {0x1F801824, 4, 1},  {0x1F801828, 4, 0},  {0x1F801C00, 2, 16}, {0x1F801C00, 4, 36}, {0x1F801FFE, 1, 16},
      {0x1F802000, 1, 0},  {0xBF801070, 4, 1},
  };
  for (const Row& r : rows) {
    cpu.ld_which = PSX_CPU_NO_REG;
    cpu.read_fudge = PSX_CPU_NO_REG;
    std::memset(cpu.read_absorb, 0, sizeof cpu.read_absorb);
    const uint64_t c = cost([&] {
      if (r.width == 1) psx_cyc_load_byte(&cpu, r.address, kT0, 1u << kT1);
      if (r.width == 2) psx_cyc_load_half_slow(&cpu, r.address, kT0, 1u << kT1);
      if (r.width == 4) psx_cyc_load_word_slow(&cpu, r.address, kT0, 1u << kT1);
    });
    // issue 1 + latency (2 + wait) + fudge 2, the after-charge of 2 moved behind the read
    EXPECT_EQ(c, 1u + 2u + r.wait + 2u) << std::hex << r.address << " width " << r.width;
    EXPECT_EQ(cpu.ld_absorb, 2u + r.wait) << std::hex << r.address << " width " << r.width;
  }
}

// A timed I/O load reads what the bus's own load gives, in every segment and width: KSEG2's alias of
// a register reads nothing, the lanes of a word come out of the half and byte loads, and the drive's
// byte registers repeat every four bytes (its index set through a mirror).
TEST_F(CoreExecTest, TimedIoLoadReadsWhatTheBusReads) {
  psx_write_word(0x1F801074, 0x5A5u);  // I_MASK keeps its line bits
  psx_write_word(0x1F801008, 0x12345678u);
  // 0x1F801804 is a mirror of the index register at 0x1F801800, reached here through the uncached
  // segment. The assertion that follows reads the index back at its usual address, so the later
  // expectations can build on index 1.
  psx_write_byte(0xBF801804, 1);
  ASSERT_EQ(psx_read_byte(0x1F801800) & 3, 1u);
  struct Row {
    uint32_t address;
    int width;
  };
  const Row rows[] = {{0x1F801074, 4}, {0xBF801074, 4}, {0x9F801074, 4}, {0xFF801074, 4}, {0x1F801008, 4},
                      {0x1F80100A, 2}, {0xBF801008, 2}, {0xFF801008, 2}, {0x1F801009, 1}, {0xBF80100B, 1},
                      {0xFF801009, 1}, {0x1F801074, 1}, {0x1F801800, 1}, {0xBF801803, 1}, {0x1F80180C, 1},
                      {0x9F80180F, 1}};
  // Each address is read untimed and then timed, with nothing in between that changes the
  // register.
  for (const Row& r : rows) {
    const uint32_t bus = r.width == 1 ? psx_read_byte(r.address)
                         : r.width == 2 ? psx_read_half(r.address)
                                        : psx_read_word(r.address);
    const uint32_t timed = r.width == 1 ? psx_cyc_load_byte(&cpu, r.address, kT0, 0)
                           : r.width == 2 ? psx_cyc_load_half_slow(&cpu, r.address, kT0, 0)
                                          : psx_cyc_load_word_slow(&cpu, r.address, kT0, 0);
    EXPECT_EQ(timed, bus) << std::hex << r.address << " width " << r.width;
  }
  // Words are little-endian, so offset 2 of 0x12345678 holds 0x34. These fixed values are needed
  // besides the comparison above, which would also pass if both paths were wrong in the same way.
  EXPECT_EQ(psx_cyc_load_byte(&cpu, 0xBF80100A, kT0, 0), 0x34u);
  // The register holds 0x5A5 at this point, so a zero shows that the alias does not reach it.
  EXPECT_EQ(psx_cyc_load_word_slow(&cpu, 0xFF801074, kT0, 0), 0u);
  // Index 1, parameter FIFO empty and not full; no interrupt flag raised (the upper bits read 1).
  EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x1F80180C, kT0, 0), 0x19u);
  EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x9F80180F, kT0, 0), 0xE0u);
}

// The issue cycle and the latency are one commit where the issue would only grow the batch; at a
// batch's limit, with the service a cycle away or the issue absorbed, they are charged as before.
TEST_F(CoreExecTest, TimedIoLoadChargesTheSameWhereverTheBatchStands) {
  enum Setup { kNoBatch, kOpenBatch, kBatchAtLimit, kServiceNext, kAbsorbed };
  for (Setup s : {kNoBatch, kOpenBatch, kBatchAtLimit, kServiceNext, kAbsorbed}) {
    SCOPED_TRACE(int(s));
    // Puts the next service in the future, so that each setup alone decides how near it is.
    psx_devices_service_to_now();
    cpu.ld_which = PSX_CPU_NO_REG;
    cpu.read_fudge = PSX_CPU_NO_REG;
    cpu.read_absorb_which = 0;
    std::memset(cpu.read_absorb, 0, sizeof cpu.read_absorb);
    if (s == kOpenBatch) psx_cyc_charge(3);
    if (s == kBatchAtLimit) {
      // The first charge opens the batch, and only then does it have a limit, which is 0 while no
      // batch is open. The second charge brings the total to 1 + (limit - 2), one cycle under the
      // limit, so the load's issue cycle is the one that meets it.
      psx_cyc_charge(1);
      ASSERT_GT(g_psx_cyc_batch_limit, 2u);
      psx_cyc_charge(g_psx_cyc_batch_limit - 2);
    }
    if (s == kServiceNext) {
      ASSERT_GT(psx_next_service_cycle, cycles() + 1);
      // Leaves the service one cycle away, so that the issue cycle itself lands on it.
      psx_timing_charge(static_cast<uint32_t>(psx_next_service_cycle - cycles() - 1));
    }
    // Entry 0 is the current absorb slot, as set above. Its credit swallows the issue cycle, hence
    // the issue of 0 below.
    if (s == kAbsorbed) cpu.read_absorb[0] = 2;
    const uint64_t before = cycles();
    psx_cyc_load_word_slow(&cpu, 0x1F801070, kT0, 1u << kT1);
    const uint32_t issue = s == kAbsorbed ? 0 : 1;
    // The latency is 2 + 1 wait and the fudge is 2, so the load costs 6 cycles, or 5 when the
    // issue is absorbed.
    EXPECT_EQ(cycles() - before, issue + 3u + 2u);
    // The load must leave no deferred cycles behind: the batch is closed and the committed clock
    // alone shows the full cost.
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
    EXPECT_EQ(psx_cycle_count, before + issue + 5u);
    EXPECT_LT(psx_cycle_count, psx_next_service_cycle);  // the service ran where it was reached
  }
}

TEST_F(CoreExecTest, BackToBackLoadsIntoOneRegisterLoseTheFudge) {
  psx_cyc_load_word_slow(&cpu, 0x80010000, kT0, 0);
  // The first load into this register is still recorded, so the second pays 6 cycles and not the 8
  // of a lone RAM load.
  EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&cpu, 0x80010004, kT0, 0); }), 1u + 5u);
  EXPECT_EQ(cpu.read_fudge, 0);
}

// ---- Instruction cache ----

TEST_F(CoreExecTest, IcacheMissFillAndUncachedFetch) {
  const uint32_t line = 0x80010040;
  // A miss fills from the requested word to the end of its four-word line and costs 3 cycles plus
  // one per word. Starting at word 2 fills two words for 5 cycles, word 1 costs 6 and word 0 costs
  // 7. The words before the start are tagged but marked invalid by bit 1.
  EXPECT_EQ(cost([&] { psx_icache_fetch_miss(&cpu, line + 8); }), 5u);
  EXPECT_EQ(g_psx_icache_tv[(line >> 2) & 0x3FF], line | 2);  // word 0 invalid
  EXPECT_EQ(g_psx_icache_tv[((line + 12) >> 2) & 0x3FF], line + 12);
  EXPECT_EQ(cost([&] { psx_icache_fetch_miss(&cpu, line + 12); }), 0u);  // hit
  EXPECT_EQ(cost([&] { psx_icache_fetch_miss(&cpu, line + 4); }), 6u);
  // The entry index ignores the segment, but the tag does not, so the alias finds the right entry
  // with the wrong tag and refills the line.
  EXPECT_EQ(cost([&] { psx_icache_fetch_miss(&cpu, line & 0x1FFFFFFF); }), 7u);  // KUSEG alias misses
  // An uncached fetch costs 4 both times because nothing is kept. Entry 0, where this address
  // would index, must still be without its tag.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(cost([&] { psx_icache_fetch_miss(&cpu, 0xBFC00000); }), 4u);
  EXPECT_EQ(g_psx_icache_tv[0], 1u);
}

TEST_F(CoreExecTest, IcacheIsolatedTagTestStore) {
  const uint32_t line = 0x80002000;
  psx_icache_isc_store(0x804, line, 0x05);
  // Bit i of the stored value makes word i of the line valid. 0x05 has bits 0 and 2 set, so words
  // 1 and 3 get the invalid mark of 2 in their tags.
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(g_psx_icache_tv[((line >> 2) & 0x3FF) + i], (line + 4 * i) | ((0x05 >> i) & 1 ? 0 : 2)) << i;
}

TEST_F(CoreExecTest, IcacheSnapshotSection) {
  psx_host_write_word(0x80010040, 0xCAFEF00D);
  psx_icache_fetch_miss(&cpu, 0x80010040);
  std::vector<uint8_t> s(psx_icache_snapshot_bytes());
  // 1024 entries take 4096 bytes of tags, 4096 bytes of data and one held flag each, 9216 bytes in
  // all.
  ASSERT_EQ(s.size(), 9216u);
  psx_icache_snapshot_write(s.data());
  // Empties the cache, so what is checked next can only have come from the snapshot. Address
  // 0x80010040 has index 0x10.
  psx_icache_reset();
  ASSERT_EQ(psx_icache_snapshot_read(s.data(), 9216), 1);
  EXPECT_EQ(g_psx_icache_data[0x10], 0xCAFEF00Du);
  EXPECT_EQ(g_psx_icache_held[0x10], 1);

  // Tags only: data comes from current RAM.
  psx_host_write_word(0x80010040, 0x11111111);
  // A 4096-byte section holds just the tags, and the words are then fetched from memory. RAM was
  // changed after the snapshot so that the two sources differ.
  ASSERT_EQ(psx_icache_snapshot_read(s.data(), 4096), 1);
  EXPECT_EQ(g_psx_icache_data[0x10], 0x11111111u);

  // This is the held flag of entry 5, and 2 is neither of its two values. The section must be
  // refused as a whole before anything is stored, which the unchanged tag shows.
  s[8192 + 5] = 2;
  const uint32_t tag = g_psx_icache_tv[0x10];
  EXPECT_EQ(psx_icache_snapshot_validate(s.data(), 9216), 0);
  EXPECT_EQ(psx_icache_snapshot_read(s.data(), 9216), 0);
  EXPECT_EQ(g_psx_icache_tv[0x10], tag);
  EXPECT_EQ(psx_icache_snapshot_validate(s.data(), 9215), 0);
  EXPECT_EQ(psx_icache_snapshot_validate(nullptr, 4096), 0);
}

// ---- Interrupt check and delivery ----

// A back-end whose dispatch runs a C++ handler in place of guest code.
std::function<void(CPUState*, uint32_t)> g_handler;
// The back-end table takes a plain function pointer, so this forwards to g_handler, which may
// capture. The captures refer to locals of the test that set them, so a test that can deliver an
// interrupt has to install its own handler first.
void handler_dispatch(CPUState* c, uint32_t a) { g_handler(c, a); }
// The table and its identity are static, so the pointer stays valid after the call and for later
// tests.
const PsxBiosBackend* handler_backend() {
  static const PsxBiosIdentity id = {0, 0, 0, 0, 0, 0, 0, 0, "", "irq-test", 0};
  static const PsxBiosBackend b = {&id, handler_dispatch, nullptr, nullptr, 0, nullptr, 0, nullptr};
  return &b;
}


TEST_F(CoreExecTest, IcacheSectionBytesAreFixed) {
  // The addresses are 0x130 bytes apart, a whole number of lines, and run past 4 KiB, so the fills
  // spread over the cache and wrap around. Each word has a different value.
  for (uint32_t i = 0; i < 24; ++i) {
    psx_host_write_word(0x80010040 + 0x130 * i, 0xCAFE0000u + i * 0x1111);
    psx_icache_fetch_miss(&cpu, 0x80010040 + 0x130 * i);
  }
  std::vector<uint8_t> s(psx_icache_snapshot_bytes());
  psx_icache_snapshot_write(s.data());
  // Pins the layout: the fingerprint begins with the length, and a change in the order or encoding
  // of the section changes the rest. States saved earlier could then no longer be read the same
  // way.
  EXPECT_EQ(tv_bytes_fingerprint(s), "9216:3d713d78e74badfd");
}

// The interrupt timing section carries the check's own cooldown, source slot and deferred switch:
// a state written with them set reads back with the same values, and the cooldown perturbation moves
// the check's real cooldown.
TEST_F(CoreExecTest, InterruptTimingSectionCarriesTheCheckState) {
  // The fields have different values, so two that were swapped in the wire format would be
  // noticed.
  const PsxIrqTimingFields set{0x123456789ull, 0x80010000u, 0x80020000u, 0x400u, 0x80030000u, 0x80040000u, 1};
  interrupts_timing_fields_set(&set);
  std::vector<uint8_t> wire(interrupts_timing_wire_bytes());
  interrupts_timing_wire_write(wire.data());
  const PsxIrqTimingFields zero{};
  // Without clearing them first, the fields would compare equal even if the read stored nothing.
  interrupts_timing_fields_set(&zero);
  ASSERT_TRUE(interrupts_timing_wire_read(wire.data(), uint32_t(wire.size())));
  PsxIrqTimingFields got{};
  interrupts_timing_fields_get(&got);
  EXPECT_EQ(got.cooldown_until, set.cooldown_until);
  EXPECT_EQ(got.slot_pc, set.slot_pc);
  EXPECT_EQ(got.jump_target, set.jump_target);
  EXPECT_EQ(got.cause_bits, set.cause_bits);
  EXPECT_EQ(got.defer_from, set.defer_from);
  EXPECT_EQ(got.defer_target, set.defer_target);
  EXPECT_EQ(got.defer_pending, set.defer_pending);

  interrupts_timing_fields_set(&zero);
  ASSERT_TRUE(interrupts_timing_perturb("irq_cooldown"));
  uint64_t left = 0;
  // The remaining cooldown is read through the diagnostic call and not through the fields, to show
  // that the perturbation reached the value the check uses.
  psx_get_freeze_diag(nullptr, nullptr, nullptr, &left, nullptr, nullptr);
  EXPECT_EQ(left, 1000000u);  // the check itself now waits
  interrupts_timing_fields_set(&zero);
}

class IrqTest : public CoreExecTest {
 protected:
  static constexpr uint32_t kHandler = 0x80101230, kResume = 0x80100000;
  void SetUp() override {
    CoreExecTest::SetUp();
    ASSERT_EQ(psx_bios_activate(handler_backend()), 1);
    // The two halves can be split plainly only because the low half, 0x1230, is below 0x8000.
    // addiu sign-extends, so a larger low half would need one more in the high half.
    psx_host_write_word(0x80000080, lui(kK0, kHandler >> 16));                   // RAM vector: lui k0
    psx_host_write_word(0x80000084, addiu(kK0, kK0, int32_t(kHandler & 0xFFFF)));  // addiu k0, k0, lo
    // 0x401 sets IEc and IM2, which hardware lines need to be delivered, and the mask lets all
    // eleven lines through.
    cpu.cop0[PSX_COP0_SR] = 0x401;
    i_mask = 0x7FF;
  }
  void raise(int line) { psx_irq_raise(line, 0); }
  // Ends the handler as the guest does: acknowledge, then RFE back to EPC.
  static void ack_and_return(CPUState* c) {
    // Writing the variable skips the register's own acknowledge path, so Cause has to be refreshed
    // by hand or IP2 would stay set.
    i_stat = 0;
    psx_irq_refresh_cause_ip2();
    c->cop0[PSX_COP0_SR] = psx_sr_rfe(c->cop0[PSX_COP0_SR]);
    c->pc = c->cop0[PSX_COP0_EPC];
  }
};

TEST_F(IrqTest, DeliveryRunsTheRamVectorHandlerAndRestores) {
  uint32_t seen_vector = 0, seen_k0 = 0, seen_sr = 0;
  g_handler = [&](CPUState* c, uint32_t a) {
    // The dispatch receives the handler's address and not 0x80000080: delivery works out the lui
    // and addiu pair at the vector itself and leaves the result in k0.
    seen_vector = a;
    seen_k0 = c->gpr[kK0];
    seen_sr = c->cop0[PSX_COP0_SR];
    // Spoils a register that the interrupted code uses, so that the restore after the return can
    // be seen.
    c->gpr[kT0] = 0xDEAD;
    ack_and_return(c);
  };
  cpu.gpr[kT0] = 0x1111;
  raise(3);
  psx_check_interrupts_at(&cpu, kResume);
  EXPECT_EQ(seen_vector, kHandler);
  EXPECT_EQ(seen_k0, kHandler);
  EXPECT_EQ(seen_sr & 0x3F, 0x04u);  // IEc pushed to IEp
  EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kResume);
  EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7C, 0u);
  EXPECT_EQ(cpu.gpr[kT0], 0x1111u);  // restored
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(psx_interrupt_last_refusal(), 0x100u);
  EXPECT_TRUE(psx_interrupt_cooldown_active());  // 128 cycles after an acknowledged return
}

TEST_F(IrqTest, BevVectorAndSentinelEpc) {
  uint32_t seen = 0, seen_epc = 0;
  g_handler = [&](CPUState* c, uint32_t a) {
    seen = a;
    seen_epc = c->cop0[PSX_COP0_EPC];
    ack_and_return(c);
  };
  // Bit 22 is added to the usual enable bits. It selects the vector in ROM, so the RAM handler set
  // up by the fixture is not used.
  cpu.cop0[PSX_COP0_SR] = 0x00400401;
  // The word at the sentinel address starts as all ones to show that the delivery itself writes a
  // zero there, which is a nop.
  psx_host_write_word(kPsxExceptionSentinel, 0xFFFFFFFF);
  raise(0);
  psx_check_interrupts_at(&cpu, 0);  // no resume address
  EXPECT_EQ(seen, 0xBFC00180u);
  EXPECT_EQ(seen_epc, kPsxExceptionSentinel);
  EXPECT_EQ(psx_read_word(kPsxExceptionSentinel), 0u);
}

TEST_F(IrqTest, RefusalsAndFastExits) {
  int runs = 0;
  g_handler = [&](CPUState* c, uint32_t) {
    ++runs;
    ack_and_return(c);
  };
  struct Row {
    const char* name;
    uint32_t sr;
    uint32_t cause_sw;
    uint32_t line;  // 32 = none
    int delivered;
  };
  // Delivery needs IEc together with the mask bit of the pending source, so the first two rows
  // each lack one of them. In the software row SR 0x101 enables the source whose pending bit in
  // Cause is 0x100, and the handler runs without a device line.
  for (const Row& r : {Row{"IEc clear", 0x400, 0, 2, 0}, Row{"IM2 clear", 0x001, 0, 2, 0},
                       Row{"software irq", 0x101, 0x100, 32, 1}, Row{"masked sw, line pending", 0x101, 0x100, 2, 0},
                       Row{"nothing pending", 0x401, 0, 32, 0}}) {
    // A delivery leaves a cooldown behind, which could refuse the next row for the wrong reason.
    interrupts_init();
    i_mask = 0x7FF;
    runs = 0;
    cpu.cop0[PSX_COP0_SR] = r.sr;
    cpu.cop0[PSX_COP0_CAUSE] = r.cause_sw;
    if (r.line < 32) raise(int(r.line));
    psx_check_interrupts_at(&cpu, kResume);
    EXPECT_EQ(runs, r.delivered) << r.name;
    i_stat = 0;
    cpu.cop0[PSX_COP0_CAUSE] = 0;
  }
}

// Inside a handler that keeps interrupts disabled, a transfer's check in line does what the full check
// does, whatever is pending: the batch committed, the entry counted, nothing delivered. Where the
// commit would serve the devices, or the handler enabled interrupts again, the full check must run.
TEST_F(IrqTest, AHandlersChecksInLineDoWhatTheFullCheckDoes) {
  int runs = 0;
  g_handler = [&](CPUState* c, uint32_t) {
    ++runs;
    ack_and_return(c);
  };
  struct Row {
    const char* name;
    uint32_t sr, cause, line;  // line 32: none
    uint32_t defer;
    bool service_due;  // a register write asked for a service at the next charge
    bool in_line;
  };
  const Row rows[] = {
      {"nothing pending", 0x400, 0, 32, 0, false, true},
      {"a line pending", 0x400, 0, 2, 0, false, true},
      {"a software interrupt", 0x101 & ~1u, 0x100, 32, 0, false, true},
      {"a deferred switch", 0x400, 0, 32, 1, false, true},
      {"the commit serves the devices", 0x400, 0, 2, 0, true, false},
      {"interrupts enabled again", 0x401, 0, 2, 0, false, false},
  };
  struct Seen {
    // The counters run on through the whole process, so only differences from the start of a pass
    // can be compared.
    uint64_t cycles, entries, quiet, maintenance, last_check;  // cycles from the row's start
    uint32_t batch, batch_limit, i_stat, pc, sr;
    int runs;
    bool operator==(const Seen&) const = default;
  };
  for (const Row& r : rows)
    for (const bool keep_batch : {false, true}) {
      Seen seen[2];
      PsxIrqQuiet quiet = kPsxIrqQuietNo;
      // Pass 0 runs the full check. Pass 1 tries the inline check from the same state and falls
      // back to the full one when it declines.
      for (int in_line = 0; in_line < 2; ++in_line) {
        interrupts_init();
        i_stat = 0;
        i_mask = 0x7FF;
        runs = 0;
        // Marks the code as running inside a handler; this is the situation the inline check is
        // meant for.
        in_exception = 1;
        g_irq_defer_switch_pending = r.defer;
        cpu.cop0[PSX_COP0_SR] = r.sr;
        cpu.cop0[PSX_COP0_CAUSE] = r.cause;
        if (r.line < 32) raise(int(r.line));
        const uint64_t start = psx_get_cycle_count();
        // The first call advances the clock, and the second leaves 9 cycles in the batch, so there
        // is something to commit.
        psx_advance_cycles_slow(100);
        psx_cyc_charge(9);
        if (r.service_due) psx_cycles_service_at_next_charge();
        const uint64_t entries = g_irq_path_entry, quiets = g_irq_path_quiet, maintenance = g_irq_fast_maintenance;
        cpu.pc = kResume;
        if (in_line) quiet = psx_check_interrupts_boundary_quiet(&cpu, kResume, keep_batch);
        // A declined inline check must have changed nothing: if it had already counted the entry
        // or committed the batch, the full check after it would make the results of the two passes
        // differ.
        if (!in_line || quiet == kPsxIrqQuietNo) psx_check_interrupts_boundary(&cpu, kResume, 1);
        // A last check cycle of all ones means that no check was recorded. It is kept as it is,
        // because subtracting the start would turn it into an ordinary number that differs between
        // the passes.
        seen[in_line] = {psx_get_cycle_count() - start, g_irq_path_entry - entries, g_irq_path_quiet - quiets,
                         g_irq_fast_maintenance - maintenance,
                         g_irq_last_check_cycle == ~uint64_t(0) ? ~uint64_t(0) : g_irq_last_check_cycle - start, g_psx_cyc_batch,
                         g_psx_cyc_batch_limit, i_stat, cpu.pc, cpu.cop0[PSX_COP0_SR], runs};
        // Both are globals that the next pass, and the tests after this one, need to find cleared.
        in_exception = 0;
        g_irq_defer_switch_pending = 0;
      }
      const std::string what = std::string(r.name) + (keep_batch ? ", batch kept" : "");
      EXPECT_EQ(quiet != kPsxIrqQuietNo, r.in_line) << what;
      EXPECT_TRUE(seen[1] == seen[0]) << what;
      if (r.in_line) {
        EXPECT_EQ(seen[1].runs, 0) << what;
      }
    }
  cpu.cop0[PSX_COP0_CAUSE] = 0;
}

TEST_F(IrqTest, CooldownAfterAnUnacknowledgedReturn) {
  int runs = 0;
  // This handler returns without acknowledging, so the line is still pending. Only the cooldown
  // then keeps the interrupt from being delivered again at once and without end.
  g_handler = [&](CPUState* c, uint32_t) {
    ++runs;
    c->cop0[PSX_COP0_SR] = psx_sr_rfe(c->cop0[PSX_COP0_SR]);
    c->pc = c->cop0[PSX_COP0_EPC];
  };
  raise(5);
  psx_check_interrupts_at(&cpu, kResume);
  psx_check_interrupts_at(&cpu, kResume);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(psx_interrupt_last_refusal(), 0x202u);
  // One cycle short of the 8192-cycle cooldown. The sync commits the batched cycles, so the next
  // check sees the clock at that point and still refuses; the 8 cycles charged after it take the
  // clock past the end.
  psx_cyc_charge(8192 - 1);
  psx_devices_mmio_sync();
  psx_check_interrupts_at(&cpu, kResume + 4);
  EXPECT_EQ(runs, 1);
  psx_cyc_charge(8);
  psx_check_interrupts_at(&cpu, kResume + 8);
  EXPECT_EQ(runs, 2);
}

TEST_F(IrqTest, NestedDeliveryOnceThenRefused) {
  std::vector<int> depths;
  g_handler = [&](CPUState* c, uint32_t) {
    depths.push_back(psx_exception_nest_depth());
    i_stat = 0;
    c->cop0[PSX_COP0_SR] |= 1;  // the handler re-enables interrupts
    psx_irq_raise(int(depths.size()), 0);
    psx_check_interrupts_at(c, kResume + 0x40);
    ack_and_return(c);
  };
  raise(0);
  psx_check_interrupts_at(&cpu, kResume);
  ASSERT_EQ(depths.size(), 2u);
  EXPECT_EQ(depths[0], 1);
  EXPECT_EQ(depths[1], 2);
  EXPECT_EQ(psx_exception_nest_depth(), 0);
  uint64_t blocks = 0;
  psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocks);
  EXPECT_EQ(blocks, 1u);  // the third raise, at depth 2
}

TEST_F(IrqTest, DelaySlotInterruptReportsTheBranch) {
  uint32_t epc = 0, cause = 0, target = 0;
  g_handler = [&](CPUState* c, uint32_t) {
    epc = c->cop0[PSX_COP0_EPC];
    cause = c->cop0[PSX_COP0_CAUSE];
    target = c->cop0[PSX_COP0_BPC_TARGET];
    ack_and_return(c);
  };
  raise(2);
  // The slot is at kResume + 4 and its branch was taken to 0x80100200. EPC has to name the branch,
  // since resuming in the slot would lose the jump. Cause bit 31 says that a slot was interrupted
  // and bit 30 that the branch was taken.
  EXPECT_TRUE(psx_check_interrupts_delay_slot(&cpu, kResume + 4, 0x80100200, true, 0));
  EXPECT_EQ(epc, kResume);
  EXPECT_EQ(cause & 0xC0000000u, 0xC0000000u);
  EXPECT_EQ(target, 0x80100200u);
  EXPECT_EQ(cpu.pc, kResume);  // the branch runs again
  // The recorded slot belongs to one delivery. If it stayed live, a later interrupt at an ordinary
  // address would be reported as one in a slot.
  EXPECT_FALSE(interrupts_source_irq_slot_live());
  EXPECT_FALSE(psx_check_interrupts_delay_slot(&cpu, kResume + 4, 0x80100200, false, 0));
}

TEST_F(IrqTest, DispatchEntryEvaluatesOncePerCycleAndPc) {
  int runs = 0;
  g_handler = [&](CPUState* c, uint32_t) {
    ++runs;
    ack_and_return(c);
  };
  const uint64_t before = psx_interrupt_total_checks();
  raise(1);
  psx_check_interrupts_dispatch_entry(&cpu, kResume);
  EXPECT_EQ(runs, 1);
  // A pending line makes the second call meaningful: it goes unevaluated because of the repeated
  // cycle and pc, not for want of an interrupt.
  raise(1);
  psx_check_interrupts_dispatch_entry(&cpu, kResume);  // same cycle, same pc: not evaluated
  EXPECT_EQ(psx_interrupt_total_checks(), before + 1);
  // The uncached alias of the same address counts as the same pc.
  EXPECT_TRUE(psx_interrupts_checked_at_current_cycle(kResume | 0xA0000000u));
}

TEST_F(IrqTest, FrozenTimeChangesNothing) {
  // A deliverable line is pending, so the check would act if time were not frozen. Neither the six
  // path counters nor the last check cycle may move.
  raise(0);
  uint64_t a[6] = {}, b[6] = {};
  psx_interrupt_check_path_diag(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
  psx_set_guest_time_frozen(1);
  psx_check_interrupts_at(&cpu, kResume);
  // The freeze is global, so it is lifted here for the later tests.
  psx_set_guest_time_frozen(0);
  psx_interrupt_check_path_diag(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(a[k], b[k]) << k;
  EXPECT_EQ(psx_last_irq_check_cycle(), ~0ull);
}

TEST_F(IrqTest, InterpretedHandlerEndsWithRfeThroughTheEscape) {
  // Replaces the fixture's C++ handler with the interpreter back-end, so the guest instructions
  // loaded below really run.
  ASSERT_EQ(psx_bios_activate(ExecTest::backend()), 1);
  // Handler: acknowledge all lines, then jr k0 back with RFE in the slot.
  load(kHandler & ~0xFu, std::vector<uint32_t>(4, 0));
  // Storing zero to the status register clears all its lines. The nop gives mfc0 time to deliver
  // EPC before jr uses it, and rfe runs in the delay slot. The handler overwrites t0, so the
  // 0x2222 checked later must come from the restore.
  load(kHandler, {lui(kT0, 0x1F80), sw(0, 0x1070, kT0), mfc0(kK0, PSX_COP0_EPC), nop(), jr(kK0), rfe()});
  load(kResume, {nop(), nop()});
  cpu.gpr[kT0] = 0x2222;
  raise(4);
  const uint64_t delivered = g_irq_deliver_count;
  psx_check_interrupts_at(&cpu, kResume);
  EXPECT_EQ(g_irq_deliver_count, delivered + 1);
  EXPECT_EQ(i_stat, 0u);
  EXPECT_EQ(cpu.gpr[kT0], 0x2222u);
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3F, 0x01u);
  EXPECT_EQ(psx_get_in_exception(), 0);
}

// ---- Traps ----

TEST_F(CoreExecTest, CriticalSectionSyscalls) {
  cpu.cop0[PSX_COP0_SR] = 0x401;
  // The call number is in a0: 1 clears IEc and returns 1 in v0, as interrupts were enabled, and 2
  // sets the bit again. A pc of 0 tells the caller to go on after the SYSCALL.
  cpu.gpr[4] = 1;
  cpu.pc = kCode;
  EXPECT_EQ(psx_syscall(&cpu, 0), 0);
  EXPECT_EQ(cpu.gpr[2], 1u);
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x400u);
  EXPECT_EQ(cpu.pc, 0u);
  cpu.gpr[4] = 2;
  cpu.pc = kCode;
  EXPECT_EQ(psx_syscall(&cpu, 0), 0);
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);
}

TEST_F(CoreExecTest, UnknownDispatchStubs) {
  struct Row {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t pc;
  };
  cpu.gpr[kT1] = 3;
  // The jump table row uses index 3, which its shift turns into a byte offset of 12, so this is
  // the one entry it can read.
  psx_host_write_word(0x80120000 + 12, 0x80123456);
  // The stubs compute their targets from the registers and from RAM. The same constants give
  // different answers: addiu sign-extends 0x8000 and lands on 0x80008000, while ori does not and
  // lands on 0x80018000.
  for (const Row& r : {Row{"j", {j(0x80104000)}, 0x80104000}, Row{"jr", {jr(kT1)}, 3},
                       Row{"lui/addiu/jr", {lui(kT0, 0x8001), addiu(kT0, kT0, int16_t(0x8000)), jr(kT0)}, 0x80008000},
                       Row{"lui/ori/jr", {lui(kT0, 0x8001), ori(kT0, kT0, 0x8000), jr(kT0)}, 0x80018000},
                       Row{"addiu/jr", {addiu(kT0, 0, -4), jr(kT0)}, 0xFFFFFFFC},
                       Row{"jump table",
                           {lui(kT0, 0x8012), ori(kT0, kT0, 0), r(0x00, 0, kT1, 10, 2), addu(kT0, kT0, 10),
                            lw(kT0, 0, kT0), nop(), jr(kT0)},
                           0x80123456}}) {
    const uint32_t at = 0x80110000;
    load(at, r.words);
    // Cleared so that a pc left by the previous row cannot pass for this one's answer.
    cpu.pc = 0;
    psx_unknown_dispatch(&cpu, at, at & 0x1FFFFFFF);
    EXPECT_EQ(cpu.pc, r.pc) << r.name;
    // The longest stub has seven words; clearing eight keeps its tail from following a shorter
    // stub in the next row.
    for (size_t k = 0; k < 8; ++k) psx_host_write_word(at + 4 * uint32_t(k), 0);
  }
}

TEST_F(CoreExecTest, GuestBreakVectorShape) {
  struct Row {
    uint32_t hi, lo;
    int entered;
  };
  // The handler address built at the vector decides whether it is entered: 0x80010000 is accepted,
  // while 0x80200000, just past 2 MiB of RAM, and 0x8000F000, below 0x80010000, are not.
  for (const Row& r : {Row{0x8001, 0x0000, 1}, Row{0x8020, 0x0000, 0}, Row{0x8000, 0xF000, 0}}) {
    psx_host_write_word(0x80000080, lui(kT0, r.hi));
    psx_host_write_word(0x80000084, ori(kT0, kT0, r.lo));
    psx_host_write_word(0x80000088, jr(kT0));
    cpu.cop0[PSX_COP0_SR] = 0x401;
    EXPECT_EQ(psx_break_enter_guest_vector(&cpu, 0x80100000), r.entered) << std::hex << r.hi;
    if (r.entered) {
      // Control goes to the vector and not straight to the handler. 0x24 is exception code 9, a
      // breakpoint, shifted into its place in Cause.
      EXPECT_EQ(cpu.pc, 0x80000080u);
      EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7C, 0x24u);
    }
  }
}

TEST(BailLedger, CountsPairsAndReportsTheTop) {
  // The same site and target three times must count as one pair with a count of 3. The report
  // returns the pair with the highest count, and outputs that are not wanted may be null.
  for (int k = 0; k < 3; ++k) psx_bail_record(0x100, 0, 0x200, 0);
  psx_bail_record(0x300, 0, 0x400, 0);
  uint32_t site = 0, wild = 0, distinct = 0;
  uint64_t count = 0;
  psx_bail_ledger_top(&site, &wild, nullptr, nullptr, &count, &distinct);
  EXPECT_EQ(site, 0x100u);
  EXPECT_EQ(wild, 0x200u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(distinct, 2u);
}

// ---- Guest threads ----

TEST_F(ThreadTest, ContextRoundTripGivesK0TheResumeAddress) {
  // Each register gets its own value, so a save or restore that mixed up two slots would be
  // noticed.
  for (uint32_t r = 1; r < 32; ++r) cpu.gpr[r] = 0x1000 + r;
  cpu.hi = 0xAA;
  cpu.lo = 0xBB;
  cpu.cop0[PSX_COP0_SR] = 0x401;
  psx_save_context_to_tcb(&cpu, tcb(1), 0x80105000);
  // Offset 148 holds SR as an exception would have left it: the enable bits move up by two,
  // turning 0x401 into 0x404. The restore moves them back down.
  EXPECT_EQ(psx_read_word(tcb(1) + 148), 0x404u);  // pushed
  std::memset(cpu.gpr, 0, sizeof cpu.gpr);
  EXPECT_EQ(psx_restore_context_from_tcb(&cpu, tcb(1)), 0x80105000u);
  // k0 held 0x101A when it was saved, but the restore puts the resume address there, so the value
  // it had is lost across a switch. Its neighbour, register 27, comes back unchanged.
  EXPECT_EQ(cpu.gpr[kK0], 0x80105000u);
  EXPECT_EQ(cpu.gpr[27], 0x1000u + 27);
  EXPECT_EQ(cpu.hi, 0xAAu);
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);
}

}  // namespace
