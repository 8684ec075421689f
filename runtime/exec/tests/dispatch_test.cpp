// The dispatcher's decisions: which addresses it takes, where the block loop stops, the instruction
// guard, the sentinel and the recursion guard.
#include <string>

#include "runtime/exec/bios_rom_dispatch.h"
#include "runtime/exec/tests/exec_test_support.h"

using namespace mips;

namespace {

struct Admission {
  const char* name;
  uint32_t address;
  bool dirty;
  uint32_t word;
  int expected;
};

// Overlay floor 0x100000, text image from 0x30000. RAM is zero (NOP) unless a word is given; a
// store below 64 KiB would itself mark the kernel page, so the kernel row stores nothing.
const Admission kAdmissions[] = {
    {"unmarked kernel area is refused", 0x80000400, false, 0, 0},
    {"below the text image is taken", 0x80020000, false, 0, 1},
    {"unmarked static text is refused", 0x80040000, false, 0, 0},
    {"overlay region is taken", 0x80140000, false, 0, 1},
    {"erased word enters the reserved-instruction exception", 0x80150000, false, 0xFFFFFFFF, 1},
    {"COP3 word enters the coprocessor-unusable exception", 0x80160000, false, 0x4C000000, 1},
    {"unsupported word runs nothing", 0x80170000, false, 0x04020000, 0},
    {"marked static text is taken", 0x80050000, true, 0, 1},
    {"marked kernel page is taken", 0x80000800, true, 0, 1},
    {"BIOS ROM is refused", 0xBFC00000, false, 0, 0},
};

TEST_F(ExecTest, AdmissionFollowsDirtyPagesAndRegions) {
  g_overlay_region_floor = 0x100000;
  g_text_image_lo = 0x30000;
  for (const Admission& a : kAdmissions) {
    if ((a.address >> 29) == 4) {
      if (a.word != 0) psx_host_write_word(a.address, a.word);
      if (a.dirty) dirty_ram_mark_executable_range(a.address & 0x1FFFFF, 4);
    }
    const uint64_t before = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, a.address, a.address + 4), a.expected) << a.name;
    EXPECT_EQ(g_dirty_ram_insns_run - before, uint64_t(a.expected)) << a.name;
  }
}

TEST_F(ExecTest, InstructionGuardEndsTheDispatchAtExactlyOneMillion) {
  load(kCode, {addiu(8, 8, 1), j(kCode), nop()});
  const DirtyRamPcEntry* before = dirty_ram_pc_table_find(kCode & 0x1FFFFFFF);
  const uint64_t insns_before = before ? before->instructions : 0;
  const uint64_t yields = g_dirty_ram_guard_yields;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
  EXPECT_EQ(cpu.pc, kCode);
  EXPECT_EQ(cpu.gpr[8], 500000u);  // two counted instructions per turn: ADDIU and J with its slot
  EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
  EXPECT_EQ(g_dirty_interp_chain_target, kCode);
  const DirtyRamPcEntry* e = dirty_ram_pc_table_find(kCode & 0x1FFFFFFF);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->instructions - insns_before, kDirtyRamInstructionGuard);
}

TEST_F(ExecTest, FallingIntoACleanPageStopsAtItsFirstWord) {
  g_overlay_region_floor = 0x800000;  // no overlay space: only marked pages are interpretable
  g_text_image_lo = 0x10000;
  const uint32_t at = kCode + 0x1FF8;
  load(at, {ori(5, 0, 1), ori(6, 0, 2)});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, at, 0), 1);
  EXPECT_EQ(cpu.pc, kCode + 0x2000);
  EXPECT_EQ(g_dirty_interp_chain_target, kCode + 0x2000);
  EXPECT_EQ(cpu.gpr[6], 2u);
}

TEST_F(ExecTest, StopAddressEndsTheBlockMidPage) {
  load(kCode, {ori(5, 0, 1), ori(6, 0, 2), ori(7, 0, 3), nop()});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
  EXPECT_EQ(cpu.pc, kCode + 8);
  EXPECT_EQ(cpu.gpr[6], 2u);
  EXPECT_EQ(cpu.gpr[7], 0u);
}

TEST_F(ExecTest, CallsReturnThroughTheBackEnd) {
  // The callee lives in a page nobody marked, so the call leaves interpreted RAM and comes back.
  const uint32_t callee = 0x801F0000;
  psx_host_write_word(callee, jr(31));
  psx_host_write_word(callee + 4, ori(6, 0, 5));
  g_overlay_region_floor = 0;
  load(kCode, {jal(callee), nop(), addiu(7, 6, 1), nop()});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 12), 1);
  EXPECT_EQ(cpu.pc, kCode + 12);
  EXPECT_EQ(cpu.gpr[7], 6u);
  EXPECT_EQ(cpu.gpr[31], kCode + 8);
}

// Kernel blocks chained by jumps, then user code: every kernel transfer ends a plain dispatch.
constexpr uint32_t kK1 = 0x80001000u, kK2 = 0x80001100u, kK3 = 0x80001200u;

std::vector<uint32_t> s_gate_seen;
uint32_t s_gate_refuse = 0;
bool record_gate(uint32_t target) {
  s_gate_seen.push_back(target);
  return target != s_gate_refuse;
}

struct ChainEnd {
  uint32_t pc, r5, r6;
  uint64_t cycles, blocks, insns;
};

TEST_F(ExecTest, ChainedDispatchEndsWhereTheRunnersLoopEndsAndOnlyWhileItsGateSaysSo) {
  const uint32_t stop = kCode + 8;
  const auto load_kernel_chain = [] {
    load(kK1, {ori(5, 0, 1), j(kK2), nop()});
    load(kK2, {addiu(5, 5, 1), j(kK3), nop()});
    load(kK3, {addiu(5, 5, 1), j(kCode), nop()});
    load(kCode, {ori(6, 0, 7), nop(), nop()});
  };
  uint64_t blocks0 = 0, insns0 = 0;
  const auto begin = [&] {
    TearDown();
    SetUp();
    load_kernel_chain();
    blocks0 = g_dirty_ram_blocks_run;
    insns0 = g_dirty_ram_insns_run;
  };
  const auto end = [&] {
    return ChainEnd{cpu.pc, cpu.gpr[5], cpu.gpr[6], psx_get_cycle_count(), g_dirty_ram_blocks_run - blocks0,
                    g_dirty_ram_insns_run - insns0};
  };
  // The runner's loop, one dispatch per block; a first run warms the instruction cache for both.
  load_kernel_chain();
  ASSERT_EQ(run(kK1, stop), 1);
  begin();
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kK1, stop), 1);
  EXPECT_EQ(cpu.pc, kK2) << "without a gate a kernel transfer goes back to the runner";
  ASSERT_EQ(run(cpu.pc, stop), 1);
  const ChainEnd looped = end();
  ASSERT_EQ(looped.pc, stop);
  EXPECT_EQ(looped.r5, 3u);
  EXPECT_EQ(looped.r6, 7u);

  EXPECT_EQ(looped.blocks, 4u);
  EXPECT_EQ(looped.insns, 11u);

  // One dispatch with the gate: the same end, the same counts.
  begin();
  s_gate_seen.clear();
  s_gate_refuse = 0;
  dirty_ram_chain_next_dispatch(record_gate);
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kK1, stop), 1);
  const ChainEnd chained = end();
  EXPECT_EQ(chained.pc, looped.pc);
  EXPECT_EQ(chained.r5, looped.r5);
  EXPECT_EQ(chained.r6, looped.r6);
  EXPECT_EQ(chained.cycles, looped.cycles);
  EXPECT_EQ(chained.blocks, looped.blocks);
  EXPECT_EQ(chained.insns, looped.insns);
  EXPECT_EQ(s_gate_seen, (std::vector<uint32_t>{kK2, kK3, kCode}));

  // A refusal hands that target back; the gate served one dispatch only.
  begin();
  s_gate_seen.clear();
  s_gate_refuse = kK3;
  dirty_ram_chain_next_dispatch(record_gate);
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kK1, stop), 1);
  EXPECT_EQ(cpu.pc, kK3);
  EXPECT_EQ(cpu.gpr[5], 2u);
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kK3, stop), 1);
  EXPECT_EQ(cpu.pc, kCode);
  EXPECT_EQ(s_gate_seen, (std::vector<uint32_t>{kK2, kK3}));

  // The same gate answered by registered words: the same end and counts, and the function is never
  // called; each word refuses at the chain it concerns.
  struct WordsCase {
    const char* name;
    void (*set)(DirtyRamChainWords&);
    uint32_t pc;  // where the dispatch hands back
  };
  const WordsCase kWordsCases[] = {
      {"all words agree", [](DirtyRamChainWords&) {}, stop},
      {"an edge since the runner looked", [](DirtyRamChainWords& w) { ++w.edge_seen; }, kK2},
      {"the runner stops", [](DirtyRamChainWords& w) { w.stopped = 1; }, kK2},
      {"the runner acts at the target", [](DirtyRamChainWords& w) { w.acts_at[2] = kK3; }, kK3},
  };
  uint64_t edge = 5;
  for (const WordsCase& c : kWordsCases) {
    begin();
    s_gate_seen.clear();
    s_gate_refuse = 0;
    DirtyRamChainWords words = {&edge, edge, 0, {0, 0, 0}};
    c.set(words);
    dirty_ram_chain_gate_words(record_gate, &words);
    dirty_ram_chain_next_dispatch(record_gate);
    const int ran = dirty_ram_dispatch(&cpu, kK1, stop);
    dirty_ram_chain_gate_words(record_gate, nullptr);
    ASSERT_EQ(ran, 1) << c.name;
    EXPECT_EQ(cpu.pc, c.pc) << c.name;
    EXPECT_TRUE(s_gate_seen.empty()) << c.name;
    if (c.pc == stop) {
      const ChainEnd words_end = end();
      // (The cycles depend on the cache lines the run before left, so they are not compared here.)
      EXPECT_EQ(words_end.r5, looped.r5);
      EXPECT_EQ(words_end.blocks, looped.blocks);
      EXPECT_EQ(words_end.insns, looped.insns);
    }
  }
}

// The runners' shared loop chains its dispatches, yet ends exactly where its own loop ends: at its
// stop address even when that is a block the chain would otherwise run on into.
TEST_F(ExecTest, RunnerLoopChainsButStopsAtItsOwnStop) {
  const auto load_kernel_chain = [] {
    load(kK1, {ori(5, 0, 1), j(kK2), nop()});
    load(kK2, {addiu(5, 5, 1), j(kK3), nop()});
    load(kK3, {addiu(5, 5, 1), j(kCode), nop()});
    load(kCode, {ori(6, 0, 7), nop(), nop()});
  };
  load_kernel_chain();
  ASSERT_EQ(run(kK1, kCode + 8), 1);
  struct Case {
    uint32_t until, r5, r6;
  } cases[] = {{kCode + 8, 3, 7}, {kK3, 2, 0}, {kCode, 3, 0}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    load_kernel_chain();
    const uint64_t blocks0 = g_dirty_ram_blocks_run;
    psx_bios_interp_run(&cpu, kK1, c.until);
    EXPECT_EQ(cpu.pc, c.until) << std::hex << c.until;
    EXPECT_EQ(cpu.gpr[5], c.r5) << std::hex << c.until;
    EXPECT_EQ(cpu.gpr[6], c.r6) << std::hex << c.until;
    EXPECT_GT(g_dirty_ram_blocks_run, blocks0);
  }
}

TEST_F(ExecTest, SentinelOutsideAnExceptionEndsWithPcZero) {
  const uint64_t seen = g_sentinel_reach_dirty;
  cpu.pc = 0x1234;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kPsxExceptionReturnSentinel, 0), 1);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_sentinel_reach_dirty, seen + 1);
}

TEST(DirtyRamWordPlausibility, RejectsReservedEncodings) {
  struct Row {
    uint32_t word;
    int expected;
  } rows[] = {{0x00000000, 1}, {0x00000001, 0}, {0x0000002C, 0}, {0x04110000, 1}, {0x04020000, 0},
              {0x44000000, 0}, {0x48000000, 1}, {0x9C000000, 0}, {0xE8000000, 1}, {0xEC000000, 0}};
  for (const Row& r : rows) EXPECT_EQ(dirty_ram_word_looks_decodable(r.word), r.expected) << std::hex << r.word;
}

}  // namespace
