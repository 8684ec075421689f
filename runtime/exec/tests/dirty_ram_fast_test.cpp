// The block loop's fast path against the general instruction step: the same programs run once as
// usual and once with a live instruction histogram (no callback), which keeps every instruction on
// the general step; the CPU record, the cycle count, the instruction count, the data areas, the
// code-page store notes, the store count and the instruction cache tags must match.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "diag/diag_services.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/mmio.h"
#include "runtime/core/mmio_held.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/hot_blocks.h"
#include "runtime/exec/repeat_skip.h"
#include "runtime/exec/straight_runs.h"
#include "runtime/exec/tests/exec_test_support.h"

using namespace mips;

namespace {

constexpr uint32_t kBase = 9;  // holds kData
constexpr uint32_t kVector = 0x80000080u;
// The other base registers of random loads and stores (no random instruction writes them): the
// scratchpad, kData through KSEG1, a kernel page and a watched code page (each store to it is noted).
constexpr uint32_t kScratchBase = 12, kUncachedBase = 13, kKernelBase = 14, kCodePageBase = 15;
constexpr uint32_t kScratchpad = 0x1F800000u, kKernelPage = 0x80001000u, kCodePage = 0x801C0000u;

struct Outcome {
  CPUState cpu;
  uint64_t cycles;
  uint64_t insns;
  std::vector<uint32_t> data;
  std::vector<std::pair<uint32_t, uint32_t>> exec_bits;  // the execution bitmap, then the page bitmap
  // The dispatcher's own record of blocks: blocks run and window dispatches (deltas), the dispatch
  // bitmap and each PC-table entry's dispatches and instructions (deltas).
  uint64_t blocks, window_dispatches;
  std::vector<std::pair<uint32_t, uint32_t>> dispatch_bits;
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> entries;
};

using EntryCounts = std::map<uint32_t, std::pair<uint64_t, uint64_t>>;

// A bitmap's words that are not zero, with their indices after `first`: two bitmaps are equal when
// these are. A copy of each whole 256 KiB bitmap per run was most of this file's time.
void add_set_words(std::vector<std::pair<uint32_t, uint32_t>>* out, const uint32_t* words, uint32_t count,
                   uint32_t first = 0) {
  for (uint32_t k = 0; k < count; ++k)
    if (words[k] != 0) out->emplace_back(first + k, words[k]);
}

EntryCounts pc_table_counts() {
  EntryCounts out;
  dirty_ram_pc_table_for_each_span(
      [](DirtyRamPcEntry* first, uint32_t count, void* ctx) {
        auto& m = *static_cast<EntryCounts*>(ctx);
        for (uint32_t k = 0; k < count; ++k)
          if (first[k].address != 0) m[first[k].address] = {first[k].dispatches, first[k].instructions};
      },
      &out);
  return out;
}

// A runner that would dispatch every block's next address at once: the dispatcher may chain.
bool chain_always(uint32_t) { return true; }

// A mod session's main-program writes as the guest hooks present them: while their dispatch bit is
// up, the first dispatch of the entry they wait for stores the write there, as the mod runtime
// stores one (byte by byte, then the range marked as code), and puts the bit down.
uint32_t s_writes_at = 0;
bool s_writes_done = false;
void main_writes_on_dispatch(uint32_t target) {
  if (s_writes_done || (target & 0x1FFFFFFFu) != g_psx_dispatch_main_entry) return;
  s_writes_done = true;
  psx_dispatch_hook_set(kDispatchHookModMainWrites, false);
  const uint32_t word = addiu(5, 0, 0x77);
  for (uint32_t k = 0; k < 4; ++k) psx_host_write_byte(s_writes_at + k, uint8_t(word >> (8 * k)));
  dirty_ram_mark_executable_range(s_writes_at & 0x1FFFFFFFu, 4);
}
GuestHooks main_writes_hooks() {
  GuestHooks hooks = guest_hooks_idle();
  hooks.on_dispatch = main_writes_on_dispatch;
  return hooks;
}
const GuestHooks kMainWritesHooks = main_writes_hooks();

class FastPathTest : public ExecTest {
 protected:
  static constexpr uint32_t kDataAreas[] = {kData, kScratchpad, kKernelPage, kCodePage};

  void TearDown() override {
    g_input_instruction_histogram_active = 0;
    psx_set_event_step_conservative(0);
    psx_set_ls_replay_active(0);
    guest_hooks_install(nullptr);
    ExecTest::TearDown();
  }
  // The cycle model's modes for run_once: conservative stepping, lockstep replay; and the cache
  // isolated (SR bit 16), so stores reach only the instruction cache.
  uint32_t conservative_ = 0;
  uint32_t replay_ = 0;
  bool isolated_ = false;
  bool chained_ = false;  // run_once dispatches as a runner with a chain gate does
  DirtyRamChainGate runner_gate_ = chain_always;  // that runner's gate
  // Root counter 0 raises its interrupt (0 = off) `timer_target_ + phase_` cycles into the program,
  // the CPU taking it at its next check; the program starts `phase_` cycles before a service.
  uint32_t timer_target_ = 0, phase_ = 0;
  uint32_t writes_due_at_ = 0;  // a mod session's main-program writes wait for this entry (0: none)
  uint32_t stop_ = 0;           // the stop address when not the program's end

  // A mod session whose one main-program write turns the entry's first word into addiu r5, r0, 0x77
  // (main_writes_on_dispatch); entry 0: none due.
  static void writes_due_at(uint32_t entry) {
    guest_hooks_install(&kMainWritesHooks);
    s_writes_at = entry;
    s_writes_done = false;
    g_psx_dispatch_main_entry = entry & 0x1FFFFFFFu;
    psx_dispatch_hook_set(kDispatchHookModMainWrites, entry != 0);
  }
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> more_code_;  // loaded with the program

  // A fresh machine, the program at `at` and an exception handler that jumps to `stop`.
  Outcome run_once(uint32_t at, const std::vector<uint32_t>& program, bool general_only,
                   const std::vector<std::pair<int, uint32_t>>& regs = {}) {
    SetUp();
    psx_icache_reset();
    hot_blocks_forget();  // each run decodes its own blocks, whatever ran before
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    for (const uint32_t at : kDataAreas)
      for (uint32_t k = 0; k < 16; ++k) psx_host_write_word(at + 4 * k, 0x01234567u * (k + 3) ^ 0x8F00F00Fu ^ at);
    load(at, program);
    const uint32_t stop = stop_ != 0 ? stop_ : at + 4 * uint32_t(program.size());
    load(kVector, {j(stop), nop()});
    for (const auto& [where, words] : more_code_) load(where, words);
    if (writes_due_at_ != 0) writes_due_at(writes_due_at_);
    for (uint32_t k = 1; k < 32; ++k) cpu.gpr[k] = 0x9E3779B9u * k;
    cpu.gpr[kBase] = kData;
    cpu.gpr[kScratchBase] = kScratchpad;
    cpu.gpr[kUncachedBase] = 0xA0000000u | (kData & 0x1FFFFFFFu);
    cpu.gpr[kKernelBase] = kKernelPage;
    cpu.gpr[kCodePageBase] = kCodePage;
    for (const auto& [reg, value] : regs) cpu.gpr[reg] = value;
    const uint32_t code_page = kCodePage & 0x1FFFFFFFu;
    overlay_watch_set_range(code_page, 0x1000);
    const uint32_t code_gen = overlay_watch_pagegen_sum(code_page, 0x1000);
    const uint64_t stores = g_guest_store_count;
    g_debug_last_store_pc = 0;
    if (isolated_) cpu.cop0[PSX_COP0_SR] |= kPsxSrIsolateCache;
    g_input_instruction_histogram_active = general_only ? 1 : 0;
    psx_set_event_step_conservative(conservative_);
    psx_set_ls_replay_active(replay_);
    if (timer_target_ != 0) {
      // No delivery cooldown or checked cycle left from the run before.
      interrupts_init();
      psx_irq_clear_resume_latches();
      psx_advance_cycles_slow(0x4000 - phase_);
      psx_write_word(0x1F801108, timer_target_ + phase_);
      psx_write_word(0x1F801104, 0x0018);  // reset and interrupt at the target
      i_mask = 1u << 4;
      cpu.cop0[PSX_COP0_SR] = 0x401;
    }
    const uint64_t insns_before = g_dirty_ram_insns_run, blocks_before = g_dirty_ram_blocks_run,
                   window_before = g_dirty_window_dispatches;
    const EntryCounts entries_before = pc_table_counts();
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    ++g_psx_fetch_marks_gen;  // as every clear of the dispatch bitmaps moves it
    if (chained_) {
      cpu.pc = at;
      for (int guard = 0; guard < 100000 && cpu.pc != 0 && cpu.pc != stop; ++guard) {
        dirty_ram_chain_next_dispatch(runner_gate_);
        if (!dirty_ram_dispatch(&cpu, cpu.pc, stop)) break;
      }
    } else {
      run(at, stop);
    }
    g_input_instruction_histogram_active = 0;
    psx_set_event_step_conservative(0);
    psx_set_ls_replay_active(0);
    cpu.cop0[PSX_COP0_SR] &= ~kPsxSrIsolateCache;
    i_mask = 0;
    Outcome out{cpu, psx_get_cycle_count(), g_dirty_ram_insns_run - insns_before, {}, {},
                g_dirty_ram_blocks_run - blocks_before, g_dirty_window_dispatches - window_before, {}, {}};
    add_set_words(&out.dispatch_bits, g_dirty_ram_dispatch_pc_bitmap, uint32_t(std::size(g_dirty_ram_dispatch_pc_bitmap)));
    for (const auto& [address, counts] : pc_table_counts()) {
      const auto it = entries_before.find(address);
      const auto before = it == entries_before.end() ? std::pair<uint64_t, uint64_t>{0, 0} : it->second;
      if (counts != before) out.entries[address] = {counts.first - before.first, counts.second - before.second};
    }
    out.data.push_back(overlay_watch_pagegen_sum(code_page, 0x1000) - code_gen);
    out.data.push_back(uint32_t(g_guest_store_count - stores));
    overlay_watch_clear_range(code_page, 0x1000);
    for (const uint32_t at : kDataAreas)
      for (uint32_t k = 0; k < 16; ++k) out.data.push_back(psx_read_word(at + 4 * k));
    for (uint32_t k = 0; k < 1024; ++k) out.data.push_back(g_psx_icache_tv[k]);
    out.data.push_back(g_debug_last_store_pc);
    for (uint32_t k = 0; k < 2; ++k) out.data.push_back(g_dirty_ram_pages[k]);  // the kernel pages' notes
    add_set_words(&out.exec_bits, g_dirty_ram_exec_pc_bitmap, uint32_t(std::size(g_dirty_ram_exec_pc_bitmap)));
    add_set_words(&out.exec_bits, g_dirty_ram_exec_page_bitmap, uint32_t(std::size(g_dirty_ram_exec_page_bitmap)),
                  uint32_t(std::size(g_dirty_ram_exec_pc_bitmap)));
    return out;
  }

  // The RAM vector's LUI/ADDIU pair names the handler; it acknowledges, counts and returns.
  void add_interrupt_handler() {
    constexpr uint32_t kHandler = 0x80110000u;
    more_code_.push_back({kVector, {lui(26, kHandler >> 16), addiu(26, 26, 0)}});
    more_code_.push_back({kHandler, {lui(27, 0x1F80), sw(0, 0x1070, 27), lui(27, kData >> 16), lw(26, 0x3C, 27),
                                     nop(), addiu(26, 26, 1), sw(26, 0x3C, 27), jr(0), nop()}});
  }

  // Returns the general step's outcome.
  Outcome expect_same(uint32_t at, const std::vector<uint32_t>& program, const char* what,
                      const std::vector<std::pair<int, uint32_t>>& regs = {}) {
    const Outcome fast = run_once(at, program, false, regs);
    const Outcome general = run_once(at, program, true, regs);
    for (int k = 0; k < 32; ++k) EXPECT_EQ(fast.cpu.gpr[k], general.cpu.gpr[k]) << what << ": r" << k;
    EXPECT_EQ(fast.cpu.pc, general.cpu.pc) << what;
    EXPECT_EQ(fast.cpu.delay_reg, general.cpu.delay_reg) << what;
    EXPECT_EQ(fast.cpu.delay_value, general.cpu.delay_value) << what;
    EXPECT_EQ(fast.cpu.delay_aged, general.cpu.delay_aged) << what;
    EXPECT_EQ(0, std::memcmp(fast.cpu.read_absorb, general.cpu.read_absorb, sizeof fast.cpu.read_absorb)) << what;
    EXPECT_EQ(fast.cpu.read_absorb_which, general.cpu.read_absorb_which) << what;
    EXPECT_EQ(fast.cpu.read_fudge, general.cpu.read_fudge) << what;
    EXPECT_EQ(fast.cpu.ld_which, general.cpu.ld_which) << what;
    EXPECT_EQ(fast.cpu.ld_absorb, general.cpu.ld_absorb) << what;
    for (int k = 0; k < 32; ++k) EXPECT_EQ(fast.cpu.cop0[k], general.cpu.cop0[k]) << what << ": cop0 r" << k;
    EXPECT_EQ(fast.cpu.hi, general.cpu.hi) << what;
    EXPECT_EQ(fast.cpu.lo, general.cpu.lo) << what;
    EXPECT_EQ(fast.cpu.muldiv_ready_cycle, general.cpu.muldiv_ready_cycle) << what;
    EXPECT_EQ(fast.cycles, general.cycles) << what;
    EXPECT_EQ(fast.insns, general.insns) << what;
    EXPECT_EQ(fast.data, general.data) << what << ": memory, code-page notes, store count, last store or cache tags";
    EXPECT_TRUE(fast.exec_bits == general.exec_bits) << what << ": execution bitmaps differ";
    EXPECT_EQ(fast.blocks, general.blocks) << what;
    EXPECT_EQ(fast.window_dispatches, general.window_dispatches) << what;
    EXPECT_TRUE(fast.dispatch_bits == general.dispatch_bits) << what << ": dispatch bitmaps differ";
    EXPECT_EQ(fast.entries, general.entries) << what;
    return general;
  }
};

// Random straight-line code with forward branches: every fast instruction kind, loads meeting
// pending loads, branches with any slot, the odd misaligned access and general-only instructions.
std::vector<uint32_t> random_program(std::mt19937& rng, size_t length) {
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  auto reg = [&] {
    static const uint32_t kRegs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 31};
    return kRegs[pick(12)];
  };
  // Mostly plain RAM; the rest through the bus's other paths.
  auto base = [&] {
    static const uint32_t kBases[] = {kBase, kBase, kBase, kBase, kScratchBase, kUncachedBase, kKernelBase, kCodePageBase};
    return kBases[pick(8)];
  };
  std::vector<uint32_t> p;
  while (p.size() < length) {
    const uint32_t kind = pick(100);
    const uint32_t left = uint32_t(length - p.size());
    if (kind < 30) {
      static const uint32_t kFn[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x20, 0x21,
                                     0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
      p.push_back(r(kFn[pick(16)], reg(), reg(), reg(), pick(32)));
    } else if (kind < 45) {
      p.push_back(i(0x08 + pick(8), reg(), reg(), pick(2) ? rng() : pick(16) - 8));
    } else if (kind < 62) {
      static const uint32_t kLoad[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
      const uint32_t op = kLoad[pick(7)];
      uint32_t off = pick(56);
      if (pick(40) != 0) off &= (op == 0x21 || op == 0x25) ? ~1u : (op == 0x23 ? ~3u : ~0u);
      p.push_back(i(op, base(), reg(), off));
    } else if (kind < 74) {
      static const uint32_t kStore[] = {0x28, 0x29, 0x2A, 0x2B, 0x2E};
      const uint32_t op = kStore[pick(5)];
      uint32_t off = pick(56);
      if (pick(40) != 0) off &= op == 0x29 ? ~1u : (op == 0x2B ? ~3u : ~0u);
      uint32_t rt = reg();
      if (rt == kBase) rt = 1;
      p.push_back(i(op, base(), rt, off));
    } else if (kind < 90 && left > 2) {
      const int32_t off = int32_t(1 + pick(4));
      static const uint32_t kRegimm[] = {0, 1, 16, 17};
      switch (pick(6)) {
        case 0: p.push_back(beq(reg(), reg(), off)); break;
        case 1: p.push_back(bne(reg(), reg(), off)); break;
        case 2: p.push_back(i(0x06, reg(), 0, uint32_t(off))); break;
        case 3: p.push_back(i(0x07, reg(), 0, uint32_t(off))); break;
        case 4: p.push_back(i(0x01, reg(), kRegimm[pick(4)], uint32_t(off))); break;
        default: p.push_back(0); break;
      }
    } else if (kind < 94) {
      // The multiplier: operations, moves in and out (stalling or not), and a divide by zero.
      static const uint32_t kFn[] = {0x10, 0x11, 0x12, 0x13, 0x18, 0x19, 0x1A, 0x1B};
      const uint32_t fn = kFn[pick(8)];
      if (fn == 0x10 || fn == 0x12)
        p.push_back(r(fn, 0, 0, reg()));
      else
        p.push_back(r(fn, reg(), fn >= 0x18 && pick(4) != 0 ? reg() : 0, 0));
    } else if (kind < 95) {
      p.push_back(i(0x12, 0, reg(), 0));  // MFC2: general only
    } else {
      p.push_back(nop());
    }
  }
  return p;
}

// Also with every cycle charge a call out (conservative stepping), and during a lockstep replay, where
// the step's own cycle is no charge but a load's charge still calls out: the run's held state is then
// re-read in the middle of a load, before its register is marked in flight. With the cache isolated
// every store retags the instruction cache instead of writing memory.
TEST_F(FastPathTest, RandomProgramsMatchTheGeneralStep) {
  const struct {
    const char* name;
    uint32_t conservative, replay;
    bool isolated;
  } modes[] = {{"", 0, 0, false},
               {", conservative stepping", 1, 0, false},
               {", lockstep replay", 0, 1, false},
               {", cache isolated", 0, 0, true}};
  for (const auto& mode : modes) {
    conservative_ = mode.conservative;
    replay_ = mode.replay;
    isolated_ = mode.isolated;
    std::mt19937 rng(20261214);
    for (int round = 0; round < 150; ++round) {
      // Some programs start near the end of a page and run into the next one.
      const uint32_t at = kCode + (round % 3 == 0 ? 0xF00u : 4u * uint32_t(round % 7));
      const std::vector<uint32_t> program = random_program(rng, 40 + size_t(rng() % 200));
      expect_same(at, program, ("round " + std::to_string(round) + mode.name).c_str());
      if (HasFailure()) return;
    }
  }
}

// Loops whose bodies are mostly register ALU work and stores, run often enough that their words
// are fetched already and cycle batches end inside them: stretches on a quiet pipeline, broken by
// the odd load, stores that are not plain RAM (scratchpad, KSEG1, a kernel page, a watched code
// page, misaligned) and the page's end.
TEST_F(FastPathTest, LoopsOfAluWorkAndStoresMatchTheGeneralStep) {
  const struct {
    const char* name;
    uint32_t conservative, replay;
    bool isolated;
  } modes[] = {{"", 0, 0, false},
               {", conservative stepping", 1, 0, false},
               {", lockstep replay", 0, 1, false},
               {", cache isolated", 0, 0, true}};
  constexpr uint32_t kCounter = 16;  // no body word names it
  for (const auto& mode : modes) {
    conservative_ = mode.conservative;
    replay_ = mode.replay;
    isolated_ = mode.isolated;
    std::mt19937 rng(20261216);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (int round = 0; round < 40; ++round) {
      std::vector<uint32_t> p;
      const size_t length = 4 + pick(40);
      while (p.size() < length) {
        const uint32_t kind = pick(100);
        const uint32_t rd = pick(9), rs = pick(12), rt = pick(12);
        if (kind < 45) {
          static const uint32_t kFn[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x20, 0x21,
                                         0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
          p.push_back(r(kFn[pick(16)], rs, rt, rd, pick(32)));
        } else if (kind < 70) {
          p.push_back(i(0x08 + pick(8), rs, rd, pick(2) ? rng() : pick(16) - 8));
        } else if (kind < 94) {
          static const uint32_t kStore[] = {0x28, 0x29, 0x2B, 0x28, 0x29, 0x2B, 0x2A, 0x2E};
          static const uint32_t kBases[] = {kBase, kBase, kBase, kBase, kBase,
                                            kScratchBase, kUncachedBase, kKernelBase, kCodePageBase};
          const uint32_t op = kStore[pick(8)];
          uint32_t off = pick(56);
          if (pick(30) != 0) off &= op == 0x29 ? ~1u : (op == 0x2B ? ~3u : ~0u);
          p.push_back(i(op, kBases[pick(9)], rt, off));
        } else {
          p.push_back(lw(rd, 4 * pick(14), kBase));
        }
      }
      const int32_t back = -int32_t(p.size()) - 2;
      p.insert(p.end(), {addiu(kCounter, kCounter, -1), bne(kCounter, 0, back), nop(), nop()});
      // Every third loop ends its page, its last words on the next.
      const uint32_t at = kCode + (round % 3 == 0 ? 0x1000u - 4u * uint32_t(p.size() / 2) : 4u * uint32_t(round % 5));
      expect_same(at, p, ("round " + std::to_string(round) + mode.name).c_str(), {{kCounter, 30 + pick(60)}});
      if (HasFailure()) return;
    }
  }
}

// Loops of RAM loads whose registers are read soon after, as the load/store benchmark's: the
// pipeline stays busy from load to load, with a load or an ALU word in the closing branch's delay
// slot, loads meeting the one in flight, a loaded base register, stall cycles left to run out and
// a scratchpad load's call out between them.
TEST_F(FastPathTest, LoadLoopsOnABusyPipelineMatchTheGeneralStep) {
  constexpr uint32_t kCounter = 16;
  struct Loop {
    const char* name;
    std::vector<uint32_t> body;
    uint32_t slot;  // of the loop's closing branch
  };
  const std::vector<Loop> loops = {
      {"the load/store benchmark's loop",
       {lw(1, 0, kBase), addiu(1, 1, 1), sw(1, 4, kBase), lh(2, 2, kBase), i(0x29, kBase, 2, 8),
        i(0x20, kBase, 3, 5), i(0x28, kBase, 3, 12)},
       lw(4, 16, kBase)},
      {"a load before the branch, its register read in the slot", {addu(5, 5, 6), lw(1, 8, kBase)}, addu(2, 1, 3)},
      {"a load before the branch, another register in the slot", {addu(5, 5, 6), lw(1, 8, kBase)}, addu(2, 3, 3)},
      {"loads into the register in flight, r0 and r31, the link register written while r31 stalls",
       {lw(1, 0, kBase), lw(1, 4, kBase), lw(0, 8, kBase), addu(2, 1, 0), lw(31, 12, kBase), nop(),
        i(0x01, 0, 17, 1), nop(), addu(6, 6, 6), addu(5, 31, 0)},
       nop()},
      {"a loaded base register, then stall cycles run out",
       {sw(kBase, 40, kBase), lw(1, 40, kBase), nop(), lw(2, 0, 1), nop(), nop(), nop(), nop(), nop(), nop(), nop(),
        lw(3, 4, kBase)},
       addu(4, 3, 0)},
      {"stall cycles run out in a delay slot, then a load in the next branch's slot",
       {lw(1, 0, kBase), nop(), beq(0, 0, 1), addu(2, 1, 0), beq(0, 0, 1), lw(3, 4, kBase), addu(4, 4, 4)},
       nop()},
      {"a scratchpad load between RAM loads",
       {lw(1, 0, kBase), lw(2, 0, kScratchBase), addu(3, 1, 2), lw(4, 4, kBase), addu(5, 4, 0)},
       lw(6, 8, kBase)},
  };
  const struct {
    const char* name;
    uint32_t conservative, replay;
  } modes[] = {{"", 0, 0}, {", conservative stepping", 1, 0}, {", lockstep replay", 0, 1}};
  for (const auto& mode : modes) {
    conservative_ = mode.conservative;
    replay_ = mode.replay;
    for (const Loop& l : loops) {
      std::vector<uint32_t> p = l.body;
      const int32_t back = -int32_t(p.size()) - 2;
      p.insert(p.end(), {addiu(kCounter, kCounter, -1), bne(kCounter, 0, back), l.slot, nop()});
      expect_same(kCode, p, (std::string(l.name) + mode.name).c_str(), {{kCounter, 300}});
    }
  }
}

TEST_F(FastPathTest, ChosenShapesMatchTheGeneralStep) {
  const uint32_t loop = kCode;
  struct Shape {
    const char* name;
    std::vector<uint32_t> program;
    std::vector<std::pair<int, uint32_t>> regs;
  };
  const std::vector<Shape> shapes = {
      {"backward loop past the instruction guard",
       {addiu(1, 1, -1), bne(1, 0, -2), addiu(2, 2, 3), nop()},
       {{1, 400000}}},
      {"jumps and JR through registers",
       {j(loop + 16), lw(1, 0, kBase), nop(), nop(), jr(5), addu(6, 1, 0), nop(), nop(), addiu(7, 7, 1)},
       {{5, loop + 32}}},
      {"a call within the page, its return and a load in its slot",
       {j(loop + 20) | 0x04000000u, lw(1, 0, kBase), addiu(2, 1, 5), beq(0, 0, 3), nop(), jr(31), addiu(3, 31, 7),
        nop()},
       {}},
      {"JR to a misaligned target and a load in its slot", {jr(5), lw(1, 0, kBase), nop()}, {{5, loop + 2}}},
      {"link register meets a pending load", {lw(31, 4, kBase), i(0x01, 0, 17, 2), nop(), nop(), addu(3, 31, 0)}, {}},
      {"a control transfer in a delay slot", {addiu(1, 1, 1), beq(0, 0, 2), j(loop), nop(), nop()}, {}},
      {"a store rewrites the next instruction",
       {lui(1, 0x2402), ori(1, 1, 0x0055), sw(1, 12, 8), addiu(2, 0, 1), nop()},
       {{8, loop}}},
      {"a delay slot rewrites the branch's target in its own page",
       {lui(1, 0x2402), ori(1, 1, 0x0055), beq(0, 0, 1), sw(1, 16, 8), addiu(2, 0, 1), nop()},
       {{8, loop}}},
      {"a misaligned load in a delay slot",
       {beq(0, 0, 2), lw(1, 2, kBase), nop(), nop()},
       {}},
      {"a misaligned store in a delay slot", {bne(0, 5, 2), i(0x29, kBase, 2, 1), nop(), nop()}, {{5, 1}}},
      // The second call finds its callee's first word rewritten in line since the first.
      {"a callee's first word rewritten between two calls",
       {j(loop + 32) | 0x04000000u, nop(), sw(5, 32, 8), j(loop + 32) | 0x04000000u, nop(), beq(0, 0, 4), nop(), nop(),
        jr(31), addiu(2, 2, 3)},
       {{5, addiu(2, 2, 9)}, {8, loop}}},
      {"JR into the same page through another segment, a loop there",
       {jr(5), addiu(1, 0, 3), nop(), nop(), addiu(1, 1, -1), bne(1, 0, -2), lw(2, 0, kBase), nop()},
       {{5, (loop + 16) & 0x1FFFFFFFu}}},
      {"loads on a quiet pipeline after a batch end and after a call out",
       [] {
         // The nops outlast any cycle batch: its end is a call out within straight code, after which
         // the pipeline is asked again and found quiet; the multiply's call out empties the batch.
         std::vector<uint32_t> p = {lw(1, 0, kBase), addu(2, 1, 1), addu(3, 1, 0)};
         p.insert(p.end(), 80, nop());
         p.insert(p.end(), {lw(6, 4, kBase), addu(7, 6, 0), addu(8, 9, 10), nop(), nop(), r(0x18, 4, 5, 0),
                            lw(9, 8, kBase), addu(10, 9, 0), nop()});
         return p;
       }(),
       {}},
      {"stores and byte loads on and off plain RAM: scratchpad, a KSEG1 mirror, a kernel page",
       {i(0x28, 12, 1, 3), i(0x29, 12, 2, 6), sw(3, 8, 12), i(0x20, 12, 4, 3), i(0x24, 12, 5, 6), lw(6, 8, 12),
        i(0x28, 13, 1, 5), i(0x20, 13, 7, 5), i(0x24, kBase, 10, 5), i(0x29, 14, 2, 0), lh(11, 0, 14),
        addu(3, 4, 5), nop()},
       {{12, 0x1F800000u}, {13, 0xA0180000u}, {14, 0x80001000u}}},
  };
  for (const Shape& s : shapes) expect_same(loop, s.program, s.name, s.regs);
}

// Control transfers the fast run follows up itself and those it hands back to the block loop: a
// loop, a branch onto the stop address, a jump to another dirty page, a delay slot on the next page
// and a jump below 64 KiB.
TEST_F(FastPathTest, ControlTransfersLeaveTheRunAsTheLoopWould) {
  const uint32_t loop = kCode;
  std::vector<uint32_t> pages(0x403, nop());
  pages[0] = addiu(1, 1, -1);
  pages[1] = j(loop + 0x1000);
  pages[0x400] = bne(1, 0, -0x401);
  // A branch on a page's last word: its delay slot starts the next page.
  std::vector<uint32_t> edge(0x403, nop());
  edge[0] = addiu(1, 1, -1);
  edge[0x3FF] = bne(1, 0, -0x400);
  edge[0x400] = addiu(2, 2, 1);
  const std::vector<std::pair<const char*, std::vector<uint32_t>>> shapes = {
      {"a loop that leaves by a branch onto the stop address",
       {addiu(1, 1, -1), bne(1, 0, -2), addiu(2, 2, 1), beq(0, 0, 1), nop()}},
      {"a loop through two dirty pages", pages},
      {"a branch whose delay slot starts the next page", edge},
      {"a jump into the low 64 KiB", {addiu(1, 1, 1), lw(2, 0, kBase), j(kVector), addu(3, 2, 0)}},
  };
  for (const auto& [name, program] : shapes) expect_same(loop, program, name, {{1, 40}});
  // On RAM's last page the next page is RAM's first (a mirror).
  expect_same(0x801FF000u, edge, "a delay slot on the mirror of RAM's first page", {{1, 40}});
}

// A runner that chains blocks: a loop through a kernel routine (entered by JR and left by JR, as a
// BIOS call is), a second dirty page and back, each reading a multiplier result it must wait for, and
// calls into the kernel that return into a dirty page and into the kernel, run with its blocks chained
// inside the run or each through the dispatcher's entry (every 64th entry polls interrupts and is
// never chained in the run); then with root counter 0 interrupting at points spread over the
// loop, each taken at the same instruction.
TEST_F(FastPathTest, ChainedBlocksMatchTheDispatchersEntries) {
  constexpr uint32_t kKernel = 0x8000C000u, kLeaf = kKernel + 0x100;
  const uint32_t ret = kCode + 0x2C, far = kCode + 0x1000;
  std::vector<uint32_t> program(0x405, nop());
  const uint32_t main[] = {addiu(1, 1, -1), jal(kLeaf), nop(), lui(31, ret >> 16), ori(31, 31, ret & 0xFFFF),
                           lui(10, kKernel >> 16), ori(10, 10, kKernel & 0xFFFF), jr(10), addiu(11, 0, 11), nop(),
                           nop(), lw(2, 0, kBase), j(far), addu(3, 2, 1)};
  std::copy(std::begin(main), std::end(main), program.begin());
  // Each multiplier result is read while the multiplier is still busy (a division by zero at the end).
  program[0x400] = addiu(4, 4, 1);
  program[0x401] = mult(4, 1);
  program[0x402] = mfhi(12);
  program[0x403] = bne(1, 0, -0x404);
  program[0x404] = sw(4, 8, kBase);
  // The kernel routine and the main loop each call a kernel leaf (a dispatch of its own) and go on
  // after its return.
  more_code_ = {{kKernel,
                 {lw(5, 4, kBase), addiu(6, 5, 3), divu(6, 1), i(0x0C, 5, 5, 0xFF), mflo(8), addu(19, 31, 0), jal(kLeaf),
                  nop(), addu(31, 19, 0), bne(6, 0, 1), nop(), jr(31), addiu(7, 7, 1)}},
                {kLeaf, {addiu(16, 16, 1), mult(16, 1), mflo(17), jr(31), addu(18, 17, 16)}}};
  chained_ = true;
  // Long enough to cross many device services, each ending the cycle batch mid-block.
  expect_same(kCode, program, "chained blocks", {{1, 3000}});
  // With the main-program writes still due (they rewrite their entry's first word), blocks chain
  // everywhere but into the one entry they wait for: the writes land at its first arrival, as in the
  // general step.
  for (const uint32_t entry : {kKernel, ret}) {
    writes_due_at_ = entry;
    expect_same(kCode, program, "chained blocks, main-program writes due", {{1, 3000}});
    EXPECT_TRUE(s_writes_done) << std::hex << entry;
  }
  writes_due_at_ = 0;
  writes_due_at(0);
  // A kernel block and a RAM block 1 MiB above it share their first PC-table slot: whichever came
  // second is found past it.
  {
    constexpr uint32_t kTwin = kKernel + 0x100000;
    const auto kept = more_code_;
    more_code_ = {{kKernel, {addiu(5, 5, 1), j(kTwin), nop()}}, {kTwin, {addiu(6, 6, 1), j(kCode + 20), nop()}}};
    expect_same(kCode, {addiu(1, 1, -1), lui(10, kKernel >> 16), ori(10, 10, kKernel & 0xFFFF), jr(10), nop(),
                        bne(1, 0, -6), nop()},
                "blocks sharing a PC-table slot", {{1, 200}});
    more_code_ = kept;
  }
  add_interrupt_handler();
  timer_target_ = 40;
  for (uint32_t phase = 0; phase < 120; phase += 7) {
    phase_ = phase;
    expect_same(kCode, program, ("chained blocks, interrupt at phase " + std::to_string(phase)).c_str(), {{1, 300}});
    if (HasFailure()) break;
  }
  timer_target_ = phase_ = 0;
  chained_ = false;
  more_code_.clear();
}

// A kernel wait loop's shape: blocks in one kernel page that branch to each other, so every turn
// chains again into entries the run has just entered (two blocks, three and eight in rotation, and
// three whose entries share one set of the chained entries' memo, which holds two). Their
// dispatch counts and bits, the main-program writes due at one of them and interrupts taken inside
// must come out as the dispatcher's own entries leave them, also when a run starts at the entries the
// run before ended with (the bitmaps cleared in between) and enters them too few times for the
// dispatcher's every-64th poll to take one.
TEST_F(FastPathTest, KernelBlocksChainingInTurnMatchTheDispatchersEntries) {
  constexpr uint32_t kLoop = 0x8000D000u, kSecond = kLoop + 0x1C, kThird = kLoop + 0x40;
  // Jumped to, not called (a call runs as a dispatch of its own); the loop returns to the stop address.
  const std::vector<uint32_t> main = {j(kLoop), nop()};
  const uint32_t back = kCode + 8;
  // kLoop: load and count down; on to the second block until the count runs out, then back.
  const std::vector<uint32_t> first = {lw(5, 0, kBase), addiu(1, 1, -1), addu(6, 6, 5), bne(1, 0, 3), nop(),
                                       jr(31), nop()};
  // The blocks after the second: each counts in its own register and jumps to the next, the last back.
  const auto rotation = [&](std::vector<uint32_t> at) {
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> code = {
        {kLoop, first}, {kSecond, {addiu(7, 7, 1), j(at.empty() ? kLoop : at[0]), nop()}}};
    for (size_t k = 0; k < at.size(); ++k)
      code.push_back({at[k], {addiu(uint32_t(8 + k), uint32_t(8 + k), 3), j(k + 1 < at.size() ? at[k + 1] : kLoop), nop()}});
    return code;
  };
  const std::vector<std::pair<const char*, std::vector<std::pair<uint32_t, std::vector<uint32_t>>>>> shapes = {
      {"two blocks", rotation({})},
      {"three blocks", rotation({kThird})},
      {"eight blocks", rotation({kThird, kLoop + 0x60, kLoop + 0x80, kLoop + 0xA0, kLoop + 0xC4, kLoop + 0xE8})},
      {"three blocks of one memo set", rotation({kLoop + 0x80, kLoop + 0x100})},
  };
  chained_ = true;
  for (const auto& [shape, code] : shapes) {
    more_code_ = code;
    for (const uint32_t count : {500u, 2u, 3u, 2u})
      expect_same(kCode, main, (std::string(shape) + ", count " + std::to_string(count)).c_str(),
                  {{1, count}, {31, back}});
    // The writes replace the second block's counting step.
    writes_due_at_ = kSecond;
    expect_same(kCode, main, (std::string(shape) + ", main-program writes due").c_str(), {{1, 500}, {31, back}});
    EXPECT_TRUE(s_writes_done) << shape;
    writes_due_at_ = 0;
    writes_due_at(0);
    add_interrupt_handler();
    timer_target_ = 40;
    for (uint32_t phase = 0; phase < 30 && !HasFailure(); phase += 3) {
      phase_ = phase;
      expect_same(kCode, main, (std::string(shape) + ", interrupt at phase " + std::to_string(phase)).c_str(),
                  {{1, 200}, {31, back}});
    }
    timer_target_ = phase_ = 0;
  }
  chained_ = false;
  more_code_.clear();
}

// A chained entry's run ends at the stop of the dispatch it is chained in. A kernel block entered by a
// jump from the outer run (its run may go on to the page's end) is entered again inside a call made
// just before it, whose return address falls through from it: there the nested dispatch stops at that
// address, as the general step's does. Two blocks whose cache lines evict each other run between the
// call's return and the outer jump, so that the outer entry is found again each turn and the nested
// one right after it.
TEST_F(FastPathTest, AChainedEntrysRunEndsAtTheStopOfItsDispatch) {
  constexpr uint32_t kPage = 0x8000E000u, kCall = kPage + 0x78, kEntry = kPage + 0x7C, kRoutine = kPage + 0x200;
  constexpr uint32_t kEvictor = 0x8000F0A0u, kEvicted = kPage + 0xA0;  // one cache line apart by 4 KiB
  const uint32_t stop = kCode + 8;
  more_code_ = {
      // The count down, the outer run's jump into the entry, and the way out.
      {kPage, {addiu(1, 1, -1), beq(1, 0, 3), nop(), j(kEntry), nop(), j(stop), nop()}},
      // The call whose return address follows the entry; the entry, and what follows it.
      {kCall, {jal(kRoutine), nop(), addiu(3, 3, 1), bne(5, 0, 2), addiu(5, 0, 1), j(kCall), nop(), addiu(5, 0, 0),
               j(kEvictor), nop()}},
      {kEvictor, {j(kEvicted), nop()}},
      {kEvicted, {j(kPage), nop()}},
      // The called routine goes back through the entry, falling through to its own return address.
      {kRoutine, {addiu(4, 4, 1), j(kEntry), nop()}},
  };
  chained_ = true;
  ExecTest::call_gate = chain_always;
  expect_same(kCode, {j(kPage), nop()}, "an entry chained under two stops", {{1, 40}, {5, 0}});
  // The call's return is a boundary check of its own: interrupts land where the general step takes them.
  add_interrupt_handler();
  timer_target_ = 40;
  for (uint32_t phase = 0; phase < 60 && !HasFailure(); phase += 5) {
    phase_ = phase;
    expect_same(kCode, {j(kPage), nop()}, ("an entry chained under two stops, interrupt at phase " + std::to_string(phase)).c_str(),
                {{1, 40}, {5, 0}});
  }
  timer_target_ = phase_ = 0;
  ExecTest::call_gate = nullptr;
  chained_ = false;
  more_code_.clear();
}

// A runner whose gate answers with registered words, as psxrun's does: its loop for a call is its loop
// of dispatches until the call's return.
uint64_t s_words_edge = 0;
DirtyRamChainWords s_runner_words = {&s_words_edge, 0, 0, {0, 0, 0}};
bool words_gate(uint32_t target) { return dirty_ram_chain_words_agree(s_runner_words, target); }

// Under that runner a chain makes a kernel routine's calls to a kernel leaf in place, the leaf's blocks
// running as the call's nested dispatch runs them, and a chain that would leave inside the leaf (at a
// store, a call of its own, a leaf outside its return's page, the dispatcher's every-64th poll or an
// interrupt) hands the call back to the step first. Each comes out as the general step's calls leave
// it: registers, cycles, counts, dispatch bits and entries; the plain leaf is called in place.
TEST_F(FastPathTest, KernelCallsMadeInPlaceMatchTheGeneralStep) {
  constexpr uint32_t kLoop = 0x8000D000u, kLeaf = kLoop + 0x200, kInner = kLoop + 0x300, kFar = 0x8000E000u;
  // Jumped to, as a BIOS call is: count down in r1, calling the leaf each turn, then back by r19.
  const std::vector<uint32_t> main = {j(kLoop), nop()};
  const uint32_t back = kCode + 8;
  const auto routine = [](uint32_t leaf) {
    return std::vector<uint32_t>{addu(19, 31, 0), addiu(1, 1, -1), jal(leaf), nop(), addu(6, 6, 2),
                                 bne(1, 0, -5),   nop(),           jr(19),    nop()};
  };
  // A leaf of two blocks (a load, a branch that falls through), as the kernel's event lookup is.
  const std::vector<uint32_t> plain = {lw(2, 4, kBase), addiu(3, 2, 5), beq(3, 0, 2), nop(), addiu(7, 7, 1),
                                       jr(31), addu(8, 8, 3)};
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> code;
    int in_place;  // most calls are made in place (1), few (0), either (-1)
  };
  const std::vector<Case> cases = {
      {"a plain leaf", {{kLoop, routine(kLeaf)}, {kLeaf, plain}}, 1},
      {"a leaf of four blocks",
       {{kLoop, routine(kLeaf)},
        {kLeaf, {addiu(7, 7, 1), j(kLeaf + 0x20), nop()}},
        {kLeaf + 0x20, {addiu(8, 8, 1), j(kLeaf + 0x40), nop()}},
        {kLeaf + 0x40, {addiu(9, 9, 1), j(kLeaf + 0x60), nop()}},
        {kLeaf + 0x60, {jr(31), addiu(10, 10, 1)}}},
       1},
      // Its every pass an entry: some calls meet the every-64th poll inside.
      {"a leaf that loops",
       {{kLoop, routine(kLeaf)}, {kLeaf, {addiu(11, 0, 20), addiu(11, 11, -1), bne(11, 0, -2), nop(), jr(31), nop()}}},
       -1},
      {"a leaf waiting for the multiplier", {{kLoop, routine(kLeaf)}, {kLeaf, {mult(1, 1), mflo(9), jr(31), addu(8, 8, 9)}}}, 1},
      {"a leaf that stores", {{kLoop, routine(kLeaf)}, {kLeaf, {sw(1, 0x20, kBase), jr(31), nop()}}}, 0},
      {"a leaf that calls another",
       {{kLoop, routine(kLeaf)}, {kLeaf, {addu(20, 31, 0), jal(kInner), nop(), jr(20), nop()}}, {kInner, {addiu(21, 21, 1), jr(31), nop()}}},
       0},
      {"a leaf outside its return's page", {{kLoop, routine(kFar)}, {kFar, plain}}, 0},
  };
  dirty_ram_chain_gate_words(words_gate, &s_runner_words);
  runner_gate_ = words_gate;
  ExecTest::call_gate = words_gate;
  chained_ = true;
  for (const auto& c : cases) {
    more_code_ = c.code;
    // Counts from one call to many, so that the every-64th poll falls inside calls at every phase.
    for (const uint32_t count : {300u, 1u, 2u, 37u})
      expect_same(kCode, main, (std::string(c.what) + ", count " + std::to_string(count)).c_str(),
                  {{1, count}, {31, back}});
    ExecTest::backend_calls = 0;
    run_once(kCode, main, false, {{1, 300}, {31, back}});
    const uint64_t fast_calls = ExecTest::backend_calls;
    ExecTest::backend_calls = 0;
    run_once(kCode, main, true, {{1, 300}, {31, back}});
    if (c.in_place >= 0) {
      EXPECT_EQ(c.in_place == 1, fast_calls * 4 < ExecTest::backend_calls)
          << c.what << ": " << fast_calls << " of " << ExecTest::backend_calls << " calls made by the backend";
    }
    add_interrupt_handler();
    timer_target_ = 40;
    for (uint32_t phase = 0; phase < 40 && !HasFailure(); phase += 3) {
      phase_ = phase;
      expect_same(kCode, main, (std::string(c.what) + ", interrupt at phase " + std::to_string(phase)).c_str(),
                  {{1, 120}, {31, back}});
    }
    timer_target_ = phase_ = 0;
  }
  chained_ = false;
  ExecTest::call_gate = nullptr;
  runner_gate_ = chain_always;
  dirty_ram_chain_gate_words(words_gate, nullptr);
  more_code_.clear();
}

constexpr uint32_t kChainedLoop = 0x8000D000u, kChainedSecond = kChainedLoop + 0x1C;

// A runner that chains only into the loop's two blocks: its way out is dispatched, so the last two
// chained entries before the clear are the loop's.
bool chain_in_loop(uint32_t target) { return target == kChainedLoop || target == kChainedSecond; }

// A two-block kernel loop chains through a run, the dispatch bitmaps are cleared for a new boot and
// the loop runs again with its cache warm and its table entries kept: the second run must mark the
// loop's entries again, as the general step does, not trust what the first run marked.
TEST_F(FastPathTest, AChainedLoopMarksItsEntriesAgainAfterTheDispatchBitmapsAreCleared) {
  constexpr uint32_t kLoop = kChainedLoop, kSecond = kChainedSecond;
  const uint32_t stop = kCode + 8;
  const auto marks = [&](bool general_only) {
    SetUp();
    psx_icache_reset();
    load(kCode, {j(kLoop), nop()});
    load(kLoop, {lw(5, 0, kBase), addiu(1, 1, -1), addu(6, 6, 5), bne(1, 0, 3), nop(), jr(31), nop()});
    load(kSecond, {addiu(7, 7, 1), j(kLoop), nop()});
    cpu.gpr[kBase] = kData;
    g_input_instruction_histogram_active = general_only ? 1 : 0;
    std::vector<std::pair<uint32_t, uint32_t>> bits;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        dirty_ram_reset_for_boot();
        dirty_ram_mark_executable_range(kCode & 0x1FFFFFFFu, 8);
        dirty_ram_mark_executable_range(kLoop & 0x1FFFFFFFu, 0x28);
      }
      // Few turns: the every-64th entry poll would send one block through the dispatcher anyway.
      cpu.gpr[1] = 10;
      cpu.gpr[31] = stop;
      cpu.pc = kCode;
      for (int guard = 0; guard < 1000 && cpu.pc != 0 && cpu.pc != stop; ++guard) {
        dirty_ram_chain_next_dispatch(chain_in_loop);
        if (!dirty_ram_dispatch(&cpu, cpu.pc, stop)) break;
      }
      EXPECT_EQ(cpu.pc, stop) << "pass " << pass;
      EXPECT_EQ(cpu.gpr[1], 0u) << "pass " << pass;
    }
    g_input_instruction_histogram_active = 0;
    add_set_words(&bits, g_dirty_ram_dispatch_pc_bitmap, uint32_t(std::size(g_dirty_ram_dispatch_pc_bitmap)));
    for (uint32_t s = 0; s < 3; ++s)
      add_set_words(&bits, g_dirty_ram_dispatch_seg_bitmap[s], uint32_t(std::size(g_dirty_ram_dispatch_seg_bitmap[s])),
                    (s + 1) << 16);
    return bits;
  };
  const auto general = marks(true);
  const auto fast = marks(false);
  EXPECT_TRUE(fast == general) << "dispatch bitmaps differ after the clear";
  // The general step's own marks hold both of the loop's blocks.
  const auto has = [&](uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    for (const auto& [word, value] : general)
      if (word == (p >> 7) && (value >> ((p >> 2) & 31)) & 1) return true;
    return false;
  };
  EXPECT_TRUE(has(kLoop));
  EXPECT_TRUE(has(kSecond));
}

// A loop that never leaves its page, its interrupt raised in turn during each of its instructions,
// with and without chaining: the fast run follows the branch itself, so it must take the interrupt
// where the general step does.
TEST_F(FastPathTest, InterruptsReachALoopThatStaysInItsPage) {
  add_interrupt_handler();
  const std::vector<uint32_t> loop = {addiu(1, 1, -1), nop(), nop(), bne(1, 0, -4), nop()};
  timer_target_ = 40;
  for (const bool chained : {false, true}) {
    chained_ = chained;
    for (uint32_t phase = 0; phase < 12; ++phase) {
      phase_ = phase;
      const std::string what = "phase " + std::to_string(phase) + (chained ? ", chained" : "");
      const Outcome general = expect_same(kCode, loop, what.c_str(), {{1, 300}});
      // Taken inside the loop (which then runs to its end).
      EXPECT_EQ(general.cpu.cop0[PSX_COP0_EPC] & ~0x1Fu, kCode) << what;
      if (HasFailure()) break;
    }
  }
  timer_target_ = phase_ = 0;
  chained_ = false;
  more_code_.clear();
}

// A loop whose words hit the instruction cache in line, until a store made with the cache isolated
// invalidates the loop's first line from the second pass on: the words after it are fetched again
// (misses) in the next pass, as the general step fetches them.
TEST_F(FastPathTest, ALoopRefetchesItsWordsAfterAStoreInvalidatesTheirLine) {
  isolated_ = true;
  const uint32_t ctrl = cache_ctrl;
  cache_ctrl = 0x801;  // the instruction cache on, its tags written invalid
  const std::vector<uint32_t> loop = {addiu(1, 1, -1), nop(), nop(), nop(), sw(2, 0, 8), addu(8, 10, 0),
                                      bne(1, 0, -7), nop()};
  expect_same(kCode, loop, "isolated stores into the loop's line", {{1, 4}, {8, kData + 0x100}, {10, kCode}});
  cache_ctrl = ctrl;
  isolated_ = false;
}

// A random plain word (every kind, r0 among the destinations) over registers no loop counts with.
uint32_t random_plain_word(std::mt19937& rng) {
  static const uint32_t kRegs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11};
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  auto reg = [&] { return kRegs[pick(11)]; };
  static const uint32_t kFn[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x21, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
  const uint32_t w = pick(3) != 0 ? r(kFn[pick(14)], reg(), reg(), reg(), pick(32))
                                  : i(0x09 + pick(7), reg(), reg(), pick(2) ? rng() : pick(16) - 8);
  EXPECT_TRUE(straight_run_word_is_plain(w));
  return w;
}

// A load or store of every width a run may hold (LB, LBU, LH, LHU, LW, SB, SH, SW) into registers
// r0-r8: through kBase or its uncached mirror; unless ram_only, now and then through the scratchpad,
// a kernel page or the watched code page, or unaligned (an address error).
uint32_t random_access_word(std::mt19937& rng, bool ram_only) {
  static const uint32_t kOps[] = {0x20, 0x24, 0x21, 0x25, 0x23, 0x28, 0x29, 0x2B};
  static const uint32_t kBases[] = {kBase, kBase, kBase, kUncachedBase, kScratchBase, kKernelBase, kCodePageBase};
  const uint32_t op = kOps[rng() % 8];
  const uint32_t width = (op & 3) == 0 ? 1 : (op & 3) == 1 ? 2 : 4;
  const uint32_t base = kBases[rng() % (ram_only ? 4 : 7)];
  const uint32_t offset = width * uint32_t(rng() % (64 / width)) + (!ram_only && width > 1 && rng() % 64 == 0 ? 1 : 0);
  return i(op, base, uint32_t(rng() % 9), offset);
}

// Loops of plain words and RAM loads and stores, broken now and then by a word that is not (an
// access elsewhere, an ADD that may trap, a multiply): the decoded runs against the general step with
// the cycle batch's limit and the interrupt landing inside runs, a delayed load at a loop's head, and
// under the modes that keep them off.
TEST_F(FastPathTest, StraightRunsMatchTheGeneralStep) {
  constexpr uint32_t kCounter = 16;
  add_interrupt_handler();
  const struct {
    const char* name;
    uint32_t conservative, replay;
    bool isolated;
    uint32_t timer;  // root counter 0's target, 0: off
    int load_timing;
  } modes[] = {{"", 0, 0, false, 0, 1},
               {", conservative stepping", 1, 0, false, 0, 1},
               {", lockstep replay", 0, 1, false, 0, 1},
               {", cache isolated", 0, 0, true, 0, 1},
               {", an interrupt", 0, 0, false, 300, 1},
               // The pipeline stays quiet while a slot's load is still delayed.
               {", loads untimed", 0, 0, false, 0, 0}};
  const int load_timing = g_psx_load_delay;
  for (const auto& mode : modes) {
    g_psx_load_delay = mode.load_timing;
    conservative_ = mode.conservative;
    replay_ = mode.replay;
    isolated_ = mode.isolated;
    timer_target_ = mode.timer;
    std::mt19937 rng(20261217);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    const int rounds = 24;
    const uint64_t hits = straight_runs_taken();
    for (int round = 0; round < rounds; ++round) {
      phase_ = mode.timer != 0 ? uint32_t(round) : 0;
      std::vector<uint32_t> p;
      const size_t length = 3 + pick(40);
      while (p.size() < length) {
        const uint32_t kind = pick(100);
        if (kind < 76)
          p.push_back(random_plain_word(rng));
        else if (kind < 96)
          p.push_back(random_access_word(rng, false));
        else if (kind < 98)
          p.push_back(add(pick(9), pick(12), pick(12)));
        else
          p.push_back(mult(pick(12), pick(12)));
      }
      const int32_t back = -int32_t(p.size()) - 2;
      // The slot's load is read by the loop's first words now and then.
      const uint32_t slot = pick(3) == 0  ? lw(pick(9), 4 * int32_t(pick(14)), kBase)
                            : pick(2) != 0 ? random_plain_word(rng)
                                           : random_access_word(rng, true);
      p.insert(p.end(), {addiu(kCounter, kCounter, -1), bne(kCounter, 0, back), slot, nop()});
      const uint32_t at = kCode + (round % 4 == 0 ? 0x1000u - 4u * uint32_t(p.size() / 2) : 4u * uint32_t(round % 5));
      expect_same(at, p, ("round " + std::to_string(round) + mode.name).c_str(), {{kCounter, 40}});
      if (HasFailure()) break;
    }
    if (mode.conservative + mode.replay == 0 && !mode.isolated) {
      EXPECT_GT(straight_runs_taken(), hits) << mode.name << ": no decoded run";
    }
  }
  g_psx_load_delay = load_timing;
  timer_target_ = phase_ = 0;
  conservative_ = replay_ = 0;
  isolated_ = false;
  more_code_.clear();
}

// Loops of plain words closed by BNE or BEQ with a plain slot, run pass after pass while each
// transfer's follow-up would find nothing to do: the root counter's interrupt lands in every phase of
// a pass, and so do the cycle batch's limit and the service cycle.
TEST_F(FastPathTest, StraightLoopsTakeTheirInterruptWhereTheStepDoes) {
  constexpr uint32_t kCounter = 16, kOne = 17;  // no plain word here writes either
  add_interrupt_handler();
  std::mt19937 rng(5);
  const struct {
    const char* name;
    uint32_t body;  // plain words before the closing branch, the counter's among them
    bool beq;       // BEQ of a set-on-less-than against r17 = 1, else BNE of the counter
    bool ram;       // every other word and the slot a RAM load or store
  } loops[] = {{"BNE after 9 words", 9, false, false},
               {"BNE after 16 words", 16, false, false},
               {"BNE after 2 words", 2, false, false},
               {"BEQ after 6 words", 6, true, false},
               {"BNE after 9 words, loads and stores", 9, false, true},
               {"BEQ after 6 words, loads and stores", 6, true, true}};
  for (const auto& l : loops) {
    std::vector<uint32_t> p = {addiu(kCounter, kCounter, -1)};
    while (p.size() < l.body - (l.beq ? 1 : 0))
      p.push_back(l.ram && p.size() % 2 == 1 ? random_access_word(rng, true) : random_plain_word(rng));
    if (l.beq) p.push_back(r(0x2B, 0, kCounter, 1));  // r1 = counter != 0
    const int32_t back = -int32_t(p.size()) - 1;
    p.push_back(l.beq ? beq(1, kOne, back) : bne(kCounter, 0, back));
    p.push_back(l.ram ? random_access_word(rng, true) : random_plain_word(rng));
    p.push_back(nop());
    timer_target_ = 300;
    for (uint32_t phase = 0; phase < 24; phase += 1 + phase / 6) {
      phase_ = phase;
      const std::string what = std::string(l.name) + ", phase " + std::to_string(phase);
      const uint64_t taken = straight_runs_taken();
      const Outcome general = expect_same(kCode, p, what.c_str(), {{kCounter, 200}, {kOne, 1}});
      EXPECT_EQ(general.cpu.cop0[PSX_COP0_EPC] & ~0xFFu, kCode) << what << ": taken inside the loop";
      EXPECT_GT(straight_runs_taken(), taken + 10) << what;
      if (HasFailure()) break;
    }
  }
  timer_target_ = phase_ = 0;
  more_code_.clear();
}

// Loops of plain words closed by J with a plain slot never end by themselves: the root counter's
// interrupt ends them (its handler acknowledges and returns to the program's end), landing in every
// phase of a pass, a few cycle batches in or after many (the passes commit each batch on the way, and
// the last one before the interrupt is short of the cap). So do loops of loads and stores, whose
// steady passes are charged many at a time up to the interrupt: the benchmark's (a load in the slot)
// and one with a store in the slot.
TEST_F(FastPathTest, StraightJumpLoopsTakeTheirInterruptWhereTheStepDoes) {
  constexpr uint32_t kHandler = 0x80110000u;
  std::mt19937 rng(9);
  const std::vector<uint32_t> bench = {lw(1, 0, kBase), addiu(1, 1, 1), sw(1, 4, kBase), lh(2, 2, kBase),
                                       i(0x29, kBase, 2, 8), i(0x20, kBase, 3, 5), i(0x28, kBase, 3, 12),
                                       addiu(10, 10, 1)};
  const std::vector<uint32_t> stores = {lw(5, 0, kBase), addu(6, 6, 5), sw(6, 20, kBase), i(0x24, kBase, 7, 21),
                                        i(0x29, kBase, 7, 26), addiu(10, 10, 1)};
  const struct {
    uint32_t body, target;
    int ram;  // 0 plain words, 1 the benchmark's loads and stores, 2 the store in the slot
  } loops[] = {{2, 300, 0}, {8, 300, 0},  {15, 300, 0}, {8, 5000, 0}, {13, 9000, 0},
               {8, 300, 1}, {8, 5000, 1}, {8, 9000, 1}, {6, 700, 2},  {6, 7000, 2}};
  for (const auto& [body, target, ram] : loops) {
    std::vector<uint32_t> p = ram == 1 ? bench : ram == 2 ? stores : std::vector<uint32_t>{};
    while (p.size() < body) p.push_back(random_plain_word(rng));
    // The slot counts the passes in a register no plain word here touches (a RAM loop counts them in
    // its body).
    const uint32_t slot = ram == 1 ? lw(4, 16, kBase) : ram == 2 ? sw(10, 28, kBase) : addiu(9, 9, 1);
    p.insert(p.end(), {j(kCode), slot, nop()});
    const uint32_t end = kCode + 4 * uint32_t(p.size());
    more_code_ = {{kVector, {lui(26, kHandler >> 16), addiu(26, 26, 0)}},
                  {kHandler, {lui(27, 0x1F80), sw(0, 0x1070, 27), lui(26, end >> 16), ori(26, 26, end & 0xFFFF),
                              jr(26), rfe()}}};
    timer_target_ = target;
    for (uint32_t phase = 0; phase < 24; phase += 1 + phase / 6) {
      phase_ = phase;
      const std::string what = std::to_string(body) + " words" + (ram != 0 ? " with RAM accesses" : "") +
                               ", target " + std::to_string(target) + ", phase " + std::to_string(phase);
      const uint64_t taken = straight_runs_taken();
      const Outcome general = expect_same(kCode, p, what.c_str());
      EXPECT_EQ(general.cpu.pc, end) << what;
      EXPECT_GT(straight_runs_taken(), taken + 5) << what;
      if (HasFailure()) break;
    }
  }
  timer_target_ = phase_ = 0;
  more_code_.clear();
}

// A run is compared with its words at every use: a loop that rewrites a word of its own run each
// pass, and words rewritten between two runs of a program behind the CPU's back (as a loader, a DMA
// or a state load writes them), plain into other plain words, or into a store, or back.
TEST_F(FastPathTest, StraightRunsFollowTheirRewrittenWords) {
  constexpr uint32_t kCounter = 16, kWord = 20, kWhere = 21;
  // The loop's fourth word is addiu r5, r5, n, with n one more each pass.
  const std::vector<uint32_t> self = {addu(1, 1, 5), r(0x26, 1, 3, 2),  addiu(6, 6, 7), addiu(5, 5, 1), r(0x00, 0, 5, 7, 2),
                                      addu(8, 7, 6), addiu(kWord, kWord, 1), sw(kWord, 12, kWhere),
                                      addiu(kCounter, kCounter, -1), bne(kCounter, 0, -10), addu(3, 3, 1), nop()};
  expect_same(kCode, self, "a store into the run", {{kCounter, 50}, {kWord, addiu(5, 5, 1)}, {kWhere, kCode}});

  std::mt19937 rng(7);
  std::vector<uint32_t> base;
  for (int k = 0; k < 12; ++k) base.push_back(random_plain_word(rng));
  base.insert(base.end(), {addiu(kCounter, kCounter, -1), bne(kCounter, 0, -14), nop(), nop()});
  const struct {
    const char* name;
    uint32_t at;
    uint32_t word;
  } rewrites[] = {{"the first word, plain", 0, addiu(4, 4, 0x55)},
                  {"a middle word, plain", 6, lui(3, 0x1234)},
                  {"a middle word, into r0", 6, addu(0, 1, 2)},
                  {"the last word, plain", 11, r(0x2B, 4, 1, 2)},
                  {"a middle word, into a store", 5, sw(1, 8, kBase)},
                  {"the first word, into a trapping add", 0, add(1, 2, 3)}};
  for (const auto& c : rewrites) {
    expect_same(kCode, base, c.name, {{kCounter, 30}});
    std::vector<uint32_t> changed = base;
    changed[c.at] = c.word;
    expect_same(kCode, changed, c.name, {{kCounter, 30}});
    expect_same(kCode, base, c.name, {{kCounter, 30}});
    if (HasFailure()) break;
  }
}

// A kept run is also compared with the word that ended it: rewritten into a word a run takes, the run
// is found at its new length; into another that ends it, or into a RAM access (a timed run's), the
// plain run answers as the words now read. A caller whose limit stops short of the end never asks it.
TEST(StraightRuns, ARunWhoseEndingWordIsRewrittenIsDecodedAgain) {
  constexpr uint32_t kAt = 0x80170000u;
  const struct {
    const char* name;
    uint32_t end;      // the fourth word, which ended the three-word run
    uint32_t limit;    // of the second call
    uint32_t length;   // the second call's words
    uint32_t r6;       // r6 after it
  } cases[] = {{"into a plain word", addiu(6, 0, 9), 16, 6, 9},
               {"into a plain word, the limit at the old end", addiu(6, 0, 9), 3, 3, 0},
               {"into another word no run takes", add(6, 1, 2), 16, 3, 0},
               {"into a load", lw(6, 0, 1), 16, 0, 0}};
  for (const auto& c : cases) {
    uint32_t words[16] = {addiu(1, 0, 5), addiu(2, 0, 7), addu(3, 1, 2), mult(1, 2), addiu(4, 3, 1), ori(5, 4, 0x10)};
    for (uint32_t k = 6; k < 16; ++k) words[k] = mult(3, 4);
    uint32_t gpr[32] = {};
    const auto host = reinterpret_cast<const uint8_t*>(words);
    ASSERT_EQ(straight_run_exec(gpr, host, kAt, 16), 3u) << c.name;
    words[3] = c.end;
    std::fill(std::begin(gpr), std::end(gpr), 0u);
    EXPECT_EQ(straight_run_exec(gpr, host, kAt, c.limit), c.length) << c.name;
    EXPECT_EQ(gpr[6], c.r6) << c.name;
    EXPECT_EQ(gpr[5], c.length == 6 ? 0x1Du : 0u) << c.name;
  }
}

// Loops of loads and stores run as timed straight runs, against the general step: the load delay
// slot, a store into the loop's own next word, and a base that leaves RAM or its alignment part-way
// through the loop's passes.
TEST_F(FastPathTest, StraightLoadStoreLoopsMatchTheGeneralStep) {
  constexpr uint32_t kCounter = 16, kWord = 20, kWhere = 21, kWalk = 22, kToggle = 23;
  const struct {
    const char* name;
    std::vector<uint32_t> body;  // before the counter's decrement and the closing BNE
    uint32_t slot;
    std::vector<std::pair<int, uint32_t>> regs;
  } loops[] = {
      {"the load/store benchmark's loop",
       {lw(1, 0, kBase), addiu(1, 1, 1), sw(1, 4, kBase), lh(2, 2, kBase), i(0x29, kBase, 2, 8), i(0x20, kBase, 3, 5),
        i(0x28, kBase, 3, 12), i(0x24, kBase, 4, 7), i(0x25, kBase, 5, 10)},
       lw(6, 16, kBase),
       {}},
      // r1's old value goes to word 8, its loaded one to word 9; the slot's load reaches the loop's head late.
      {"the word after a load reads the old value",
       {addu(7, 6, 7), lw(1, 0, kBase), addu(2, 1, 0), addu(3, 1, 0), sw(2, 32, kBase), sw(3, 36, kBase),
        addiu(1, 1, 3), sw(1, 0, kBase)},
       lw(6, 4, kBase),
       {}},
      // r7, a new base every pass, is read while its load is still on its way; r1's second load
      // replaces its first.
      {"a delayed value as a base and loads back to back",
       {addiu(2, 2, 4), addu(10, kBase, 2), sw(10, 40, kBase), lw(7, 40, kBase), addiu(11, 11, 1), sw(11, 44, 7),
        lw(1, 0, kBase), lw(1, 4, kBase), lw(3, 8, kBase), lw(4, 12, kBase), addu(5, 3, 4),
        sw(5, 52, kBase)},
       lw(8, 52, kBase),
       {{2, 0}}},
      {"a result replacing a pending load, a load into r0 and the slot's load read early in the next pass",
       {lw(6, 16, kBase), lw(0, 0, kBase), addiu(6, 0, 9), sw(6, 56, kBase), lw(3, 56, kBase), addu(4, 3, 8), sw(4, 0, kBase),
        addiu(8, 8, 2)},
       lw(8, 0, kBase),
       {}},
      {"a store rewriting the word after it",
       {lw(1, 0, kBase), sw(kWord, 8, kWhere), addiu(5, 5, 1), addiu(kWord, kWord, 1), sw(5, 8, kBase)},
       lw(2, 4, kBase),
       {{kWord, addiu(5, 5, 1)}, {kWhere, kCode}}},
      {"a base that leaves RAM for the scratchpad every other pass",
       {r(0x26, kWalk, kToggle, kWalk), lw(1, 0, kWalk), addiu(1, 1, 1), sw(1, 4, kWalk), lw(2, 8, kBase)},
       i(0x29, kBase, 2, 8),
       {{kWalk, kData}, {kToggle, kData ^ kScratchpad}}},
      // Ten passes in, the base is kData + 1: an address error.
      {"a base that leaves a word's alignment",
       {i(0x0B, kCounter, kToggle, 390), addu(kWalk, kBase, kToggle), i(0x21, kBase, 1, 2), sw(1, 4, kBase),
        lw(2, 8, kWalk)},
       sw(2, 12, kBase),
       {}},
  };
  for (const auto& l : loops) {
    std::vector<uint32_t> p = l.body;
    const int32_t back = -int32_t(p.size()) - 2;
    p.insert(p.end(), {addiu(kCounter, kCounter, -1), bne(kCounter, 0, back), l.slot, nop()});
    std::vector<std::pair<int, uint32_t>> regs = l.regs;
    regs.push_back({kCounter, 400});
    const uint64_t taken = straight_runs_taken();
    expect_same(kCode, p, l.name, regs);
    EXPECT_GT(straight_runs_taken(), taken) << l.name << ": no decoded run";
  }
}

// Steady passes charged many at a time leave the counter, the held batch and its stop, the published
// batch, its limit, the registers, the load delay, RAM and the store notes where the same passes run
// one to a call (each noted word by word) leave them: far from the service cycle and near it, from an
// empty batch, one part-way, and one whose stop is short of the cap, with a bound short of the service.
TEST_F(FastPathTest, StraightLoopPassesInARowEndAsOnePassACallDoes) {
  constexpr uint32_t kCounter = 16, kWalk = 22, kToggle = 23;
  const struct {
    const char* name;
    std::vector<uint32_t> body;  // from kCode to the closing branch
    uint32_t branch, slot;
  } loops[] = {
      {"the load/store benchmark's loop",
       {lw(1, 0, kBase), addiu(1, 1, 1), sw(1, 4, kBase), lh(2, 2, kBase), i(0x29, kBase, 2, 8), i(0x20, kBase, 3, 5),
        i(0x28, kBase, 3, 12)},
       j(kCode), lw(4, 16, kBase)},
      // 32 cycles a pass: every other pass ends on the charge that commits the batch.
      {"the benchmark's loop and one more word",
       {lw(1, 0, kBase), addiu(1, 1, 1), sw(1, 4, kBase), addiu(10, 10, 1), lh(2, 2, kBase), i(0x29, kBase, 2, 8),
        i(0x20, kBase, 3, 5), i(0x28, kBase, 3, 12)},
       j(kCode), lw(4, 16, kBase)},
      // Ends by itself after 300 passes; the branch's value lands at the branch.
      {"a counted loop with a store in its slot",
       {lw(5, 0, kBase), addu(6, 6, 5), sw(6, 20, kBase), lw(7, 24, kBase), addiu(kCounter, kCounter, -1), nop()},
       bne(kCounter, 0, -7), sw(7, 28, kBase)},
      // Ten passes in, the load's base is kData + 1: the pass stops before it, after the slot's store
      // and short of the pass's last one.
      {"a pass stopping between its stores",
       {addiu(kCounter, kCounter, -1), i(0x0B, kCounter, kToggle, 290), addu(kWalk, kBase, kToggle),
        lw(2, 8, kWalk), sw(1, 4, kBase)},
       bne(kCounter, 0, -6), i(0x29, kBase, 2, 12)},
      // Ten passes in, the slot's base is kData + 1: the branch has moved the delayed load's value
      // (a new one every pass) into r3, and the pass is not begun.
      {"a slot that cannot run after the branch moved a delayed value",
       {addiu(kCounter, kCounter, -1), i(0x0B, kCounter, kToggle, 290), addu(kWalk, kBase, kToggle),
        sw(kCounter, 0, kBase), lw(3, 0, kBase), nop()},
       bne(kCounter, 0, -7), lw(2, 8, kWalk)},
  };
  struct Start {
    std::string name;
    uint64_t next;  // the service cycle, this far from the counter
    uint64_t end;   // the bound, this far (0: the service cycle)
    uint32_t batch, stop;
  };
  std::vector<Start> starts = {{"far from the service cycle", 1u << 30, 0, 0, 0},
                               {"a batch part-way", 1u << 30, 0, 17, 64},
                               {"a stop short of the cap", 1u << 30, 0, 5, 37},
                               {"a batch that later passes commit at their ends", 1u << 30, 0, 30, 64}};
  // Every remainder of the room left by a pass's cycles.
  for (uint32_t d = 0; d < 32; ++d) {
    starts.push_back({"the service cycle " + std::to_string(3000 + d) + " cycles away", 3000 + d, 0, 0, 0});
    starts.push_back({"a bound " + std::to_string(2501 + d) + " cycles away", 1u << 30, 2501 + d, 40, 64});
  }
  const uint64_t count0 = psx_cycle_count, next0 = psx_next_service_cycle;
  for (const auto& l : loops) {
    std::vector<uint32_t> p = l.body;
    p.insert(p.end(), {l.branch, l.slot});
    const uint32_t k = uint32_t(l.body.size());
    for (const auto& st : starts) {
      struct End {
        CPUState cpu;
        uint64_t counter;
        uint32_t batch, stop, published, limit, passes, after, last_store;
        uint64_t stores;
        std::vector<uint32_t> ram;
      };
      // Passes `chunk` to a call (all in one with chunk >= most).
      const auto run_passes = [&](uint32_t chunk, uint32_t most) {
        SetUp();
        load(kCode, p);
        for (uint32_t w = 0; w < 16; ++w) psx_host_write_word(kData + 4 * w, 0x01234567u * (w + 3));
        for (uint32_t r = 1; r < 32; ++r) cpu.gpr[r] = 0x9E3779B9u * r;
        cpu.gpr[kBase] = kData;
        cpu.gpr[kCounter] = 300;
        cpu.gpr[kToggle] = 0;
        cpu.gpr[kWalk] = kData;
        psx_cycle_count = 1000;
        psx_next_service_cycle = 1000 + st.next;
        g_psx_cyc_batch = st.batch;
        g_psx_cyc_batch_limit = st.stop;
        g_debug_last_store_pc = 0;
        const uint64_t stores = g_guest_store_count;
        StraightTimed t{&cpu,
                        memory_get_ram_ptr(),
                        g_psx_ram_mask,
                        st.batch,
                        st.stop,
                        st.end != 0 ? 1000 + st.end : ~uint64_t(0),
                        uint8_t(kStraightTimed | kStraightLoads | kStraightByteLoads | kStraightStores |
                                kStraightLoadDelay | kStraightCommits)};
        const uint8_t* words = memory_get_ram_ptr() + (kCode & g_psx_ram_mask);
        End e{};
        while (e.passes < most) {
          const StraightLoopTimed r =
              straight_loop_exec_timed(t, words, kCode, k, l.branch, l.slot, std::min(chunk, most - e.passes));
          e.passes += r.passes;
          if (r.passes != 0) e.after = r.after;
          if (r.passes == 0 || r.after < k || e.passes >= most || chunk >= most) break;
        }
        e.cpu = cpu;
        e.counter = psx_cycle_count;
        e.batch = t.batch;
        e.stop = t.stop;
        e.published = g_psx_cyc_batch;
        e.limit = g_psx_cyc_batch_limit;
        e.last_store = g_debug_last_store_pc;
        e.stores = g_guest_store_count - stores;
        for (uint32_t w = 0; w < 16; ++w) e.ram.push_back(psx_read_word(kData + 4 * w));
        return e;
      };
      // One pass a call charges every pass by itself, the first noted word by word, which asks for
      // room for its most cycles: passes in a row (two, three or all to a call) run as many, and by
      // themselves at least as many, every one ending below the bound.
      const End one = run_passes(1, 999), free = run_passes(999, 999);
      const std::string what = std::string(l.name) + ", " + st.name;
      EXPECT_GE(one.passes, 10u) << what;
      EXPECT_GE(free.passes, one.passes) << what;
      EXPECT_LT(free.counter + free.batch, 1000 + (st.end != 0 ? st.end : st.next)) << what;
      if (one.after < k) {
        // Stopped part-way: the last store is the stopped pass's last before the stop, else a whole
        // pass's last.
        uint32_t part = 0, whole = 0;
        for (uint32_t w = 0; w <= k; ++w) {
          const uint32_t word = w == 0 ? l.slot : l.body[w - 1], at = w == 0 ? kCode + 4 * (k + 1) : kCode + 4 * (w - 1);
          const bool store = (word >> 26) == 0x28 || (word >> 26) == 0x29 || (word >> 26) == 0x2B;
          if (store) whole = at;
          if (store && w <= one.after) part = at;
        }
        EXPECT_EQ(one.last_store, part != 0 ? part : whole) << what;
      }
      const End in_one = free.passes == one.passes ? free : run_passes(999, one.passes);
      for (const auto& [many, how] : {std::pair{in_one, "in one call"}, {run_passes(2, one.passes), "two a call"},
                                      {run_passes(3, one.passes), "three a call"}}) {
        const std::string w = what + ", " + how;
        EXPECT_EQ(many.passes, one.passes) << w;
        EXPECT_EQ(many.after, one.after) << w;
        for (int r = 0; r < 32; ++r) EXPECT_EQ(many.cpu.gpr[r], one.cpu.gpr[r]) << w << ": r" << r;
        EXPECT_EQ(many.cpu.delay_reg, one.cpu.delay_reg) << w;
        EXPECT_EQ(many.cpu.delay_value, one.cpu.delay_value) << w;
        EXPECT_EQ(many.cpu.delay_aged, one.cpu.delay_aged) << w;
        EXPECT_EQ(0, std::memcmp(many.cpu.read_absorb, one.cpu.read_absorb, sizeof one.cpu.read_absorb)) << w;
        EXPECT_EQ(many.cpu.ld_which, one.cpu.ld_which) << w;
        EXPECT_EQ(many.counter, one.counter) << w;
        EXPECT_EQ(many.batch, one.batch) << w;
        EXPECT_EQ(many.stop, one.stop) << w;
        EXPECT_EQ(many.published, one.published) << w;
        EXPECT_EQ(many.limit, one.limit) << w;
        EXPECT_EQ(many.stores, one.stores) << w;
        EXPECT_EQ(many.last_store, one.last_store) << w;
        EXPECT_EQ(many.ram, one.ram) << w;
      }
      if (HasFailure()) break;
    }
  }
  psx_cycle_count = count0;
  psx_next_service_cycle = next0;
  g_psx_cyc_batch = g_psx_cyc_batch_limit = 0;
}

// A loop's steady pass is kept from one call to the next: a call that finds the pipeline, the load
// delay, the kinds it may run, a word of the loop or a store's page changed comes out as it does with
// another loop run in between (which leaves nothing kept).
TEST_F(FastPathTest, AKeptLoopPassRunsOnlyWhereANewOneWould) {
  constexpr uint32_t kOther = kCode + 0x100;
  const std::vector<uint32_t> loop = {lw(1, 0, kBase),      addiu(1, 1, 1),       sw(1, 4, kBase),
                                      lh(2, 2, kBase),      i(0x29, kBase, 2, 8), i(0x20, kBase, 3, 5),
                                      i(0x28, kBase, 3, 12), j(kCode),             lw(4, 16, kBase)};
  const std::vector<uint32_t> other = {addiu(5, 5, 1), lw(6, 0, kBase), j(kOther), nop()};
  const struct {
    const char* name;
    void (*change)(CPUState& cpu, StraightTimed& t);
  } changes[] = {
      {"nothing", [](CPUState&, StraightTimed&) {}},
      {"a load pending into a register the loop leaves alone",
       [](CPUState& cpu, StraightTimed&) { cpu.delay_reg = 7, cpu.delay_value = 0x1234, cpu.delay_aged = 0; }},
      {"that load landing at the branch",
       [](CPUState& cpu, StraightTimed&) { cpu.delay_reg = 7, cpu.delay_value = 0x5678, cpu.delay_aged = 1; }},
      {"a new value landing where the kept pass lands one",
       [](CPUState& cpu, StraightTimed&) { cpu.delay_value = 0x9ABC; }},
      {"an absorb count", [](CPUState& cpu, StraightTimed&) { cpu.read_absorb[1] = 3; }},
      {"no stores allowed", [](CPUState&, StraightTimed& t) { t.allow &= uint8_t(~kStraightStores); }},
      {"no byte loads allowed", [](CPUState&, StraightTimed& t) { t.allow &= uint8_t(~kStraightByteLoads); }},
      {"the stores' page watched",
       [](CPUState&, StraightTimed&) { overlay_watch_set_range(kData & 0x1FFFFFFFu, 0x1000); }},
      {"the loop's third word rewritten", [](CPUState&, StraightTimed&) { psx_host_write_word(kCode + 8, sw(1, 8, kBase)); }},
  };
  const uint64_t count0 = psx_cycle_count, next0 = psx_next_service_cycle;
  for (const auto& c : changes) {
    struct End {
      CPUState cpu;
      uint64_t counter, stores;
      uint32_t batch, stop, passes, after;
      std::vector<uint32_t> ram;
    };
    const auto run_twice = [&](bool other_between) {
      SetUp();
      load(kCode, loop);
      load(kOther, other);
      for (uint32_t w = 0; w < 16; ++w) psx_host_write_word(kData + 4 * w, 0x01234567u * (w + 3));
      for (uint32_t r = 1; r < 32; ++r) cpu.gpr[r] = 0x9E3779B9u * r;
      cpu.gpr[kBase] = kData;
      psx_cycle_count = 1000;
      psx_next_service_cycle = 1000 + (1u << 30);
      g_psx_cyc_batch = g_psx_cyc_batch_limit = 0;
      uint8_t* const ram = memory_get_ram_ptr();
      const uint8_t all = kStraightTimed | kStraightLoads | kStraightByteLoads | kStraightStores | kStraightLoadDelay |
                          kStraightCommits;
      StraightTimed t{&cpu, ram, g_psx_ram_mask, 0, 0, ~uint64_t(0), all};
      straight_loop_exec_timed(t, ram + (kCode & g_psx_ram_mask), kCode, 7, loop[7], loop[8], 50);
      if (other_between) {
        const CPUState kept = cpu;
        const uint64_t counter = psx_cycle_count;
        const uint32_t published = g_psx_cyc_batch, limit = g_psx_cyc_batch_limit;
        StraightTimed o{&cpu, ram, g_psx_ram_mask, 0, 0, ~uint64_t(0), all};
        EXPECT_GT(straight_loop_exec_timed(o, ram + (kOther & g_psx_ram_mask), kOther, 2, other[2], other[3], 5).passes, 0u);
        cpu = kept;
        psx_cycle_count = counter;
        g_psx_cyc_batch = published;
        g_psx_cyc_batch_limit = limit;
      }
      c.change(cpu, t);
      const uint64_t stores = g_guest_store_count;
      End e{};
      const StraightLoopTimed r = straight_loop_exec_timed(t, ram + (kCode & g_psx_ram_mask), kCode, 7,
                                                           psx_read_word(kCode + 28), loop[8], 50);
      e = {cpu, psx_cycle_count, g_guest_store_count - stores, t.batch, t.stop, r.passes, r.after, {}};
      for (uint32_t w = 0; w < 16; ++w) e.ram.push_back(psx_read_word(kData + 4 * w));
      overlay_watch_clear_range(kData & 0x1FFFFFFFu, 0x1000);
      return e;
    };
    const End kept = run_twice(false), fresh = run_twice(true);
    EXPECT_EQ(kept.passes, fresh.passes) << c.name;
    EXPECT_EQ(kept.after, fresh.after) << c.name;
    for (int r = 0; r < 32; ++r) EXPECT_EQ(kept.cpu.gpr[r], fresh.cpu.gpr[r]) << c.name << ": r" << r;
    EXPECT_EQ(kept.cpu.delay_reg, fresh.cpu.delay_reg) << c.name;
    EXPECT_EQ(kept.cpu.delay_value, fresh.cpu.delay_value) << c.name;
    EXPECT_EQ(kept.cpu.delay_aged, fresh.cpu.delay_aged) << c.name;
    EXPECT_EQ(0, std::memcmp(kept.cpu.read_absorb, fresh.cpu.read_absorb, sizeof kept.cpu.read_absorb)) << c.name;
    EXPECT_EQ(kept.counter, fresh.counter) << c.name;
    EXPECT_EQ(kept.batch, fresh.batch) << c.name;
    EXPECT_EQ(kept.stop, fresh.stop) << c.name;
    EXPECT_EQ(kept.stores, fresh.stores) << c.name;
    EXPECT_EQ(kept.ram, fresh.ram) << c.name;
  }
  psx_cycle_count = count0;
  psx_next_service_cycle = next0;
  g_psx_cyc_batch = g_psx_cyc_batch_limit = 0;
}

// The block's instruction guard falls inside a run: the run ends there, as the step's stretch does.
// ---- Hot blocks ----

constexpr uint32_t kTimerBase = 18;  // root counter 0's registers: an I/O word that moves with time
constexpr uint32_t kCaseBase = 17;   // a jump table's first case

// A random loop of general code at `at`: forward branches and jumps inside its body, loads (some read
// while still delayed, some onto a register an ADD or ADDI that may overflow writes next) and stores of
// every width, mostly to RAM but now and then through the scratchpad, a kernel page, the watched code
// page or the timer's counter; multiplies and moves from HI and LO, calls to a subroutine after the loop
// and jumps through a four-way table there. `regs` gets the table's address.
std::vector<uint32_t> random_general_loop(std::mt19937& rng, uint32_t at, size_t length,
                                          std::vector<std::pair<int, uint32_t>>& regs) {
  constexpr uint32_t kCounter = 16;
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  auto reg = [&] {
    static const uint32_t kRegs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 19, 20};
    return kRegs[pick(13)];
  };
  auto alu = [&] {
    static const uint32_t kFn[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x20, 0x21,
                                   0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
    return pick(2) ? r(kFn[pick(16)], reg(), reg(), reg(), pick(32))
                   : i(0x08 + pick(8), reg(), reg(), pick(2) ? rng() : pick(16) - 8);
  };
  auto access = [&] {
    static const uint32_t kOps[] = {0x20, 0x24, 0x21, 0x25, 0x23, 0x28, 0x29, 0x2B};
    static const uint32_t kBases[] = {kBase, kBase, kBase, kBase, kBase, kBase, kUncachedBase,
                                      kScratchBase, kKernelBase, kCodePageBase, kTimerBase};
    const uint32_t op = kOps[pick(8)];
    const uint32_t width = (op & 3) == 0 ? 1 : (op & 3) == 1 ? 2 : 4;
    uint32_t base = kBases[pick(11)];
    if (base == kTimerBase && op >= 0x28) base = kBase;  // the timer is read, not written
    const uint32_t offset = base == kTimerBase ? 0 : width * pick(64 / width) + (width > 1 && pick(80) == 0 ? 1 : 0);
    return i(op, base, op >= 0x28 ? reg() : reg(), offset);
  };
  // The body, then the loop's end, a subroutine and the table's cases (filled in below).
  std::vector<uint32_t> p;
  std::vector<size_t> calls, tables;
  while (p.size() < length) {
    const uint32_t kind = pick(100);
    if (kind < 34) {
      p.push_back(alu());
    } else if (kind < 58) {
      p.push_back(access());
    } else if (kind < 62) {
      const uint32_t t = reg() == 0 ? 1 : 2 + pick(6);
      p.push_back(lw(t, 4 * pick(16), kBase));
      p.push_back(pick(2) ? addi(t, t, 0x7FF0) : add(t, t, t));
    } else if (kind < 74 && length - p.size() > 5) {
      const int32_t off = int32_t(1 + pick(3));
      static const uint32_t kRegimm[] = {0, 1, 16, 17};
      switch (pick(7)) {
        case 0: p.push_back(beq(reg(), reg(), off)); break;
        case 1: p.push_back(bne(reg(), reg(), off)); break;
        case 2: p.push_back(i(0x06, reg(), 0, uint32_t(off))); break;
        case 3: p.push_back(i(0x07, reg(), 0, uint32_t(off))); break;
        case 4: p.push_back(i(0x01, reg(), kRegimm[pick(2)], uint32_t(off))); break;  // no link: r31 is the call's
        case 5: p.push_back(beq(0, 0, off)); break;                                     // always taken
        default: p.push_back(j(at + 4 * uint32_t(p.size() + 1 + off))); break;
      }
      p.push_back(pick(3) ? alu() : access());  // the slot
    } else if (kind < 82) {
      static const uint32_t kFn[] = {0x10, 0x12, 0x18, 0x19, 0x1A, 0x1B};
      const uint32_t fn = kFn[pick(6)];
      p.push_back(fn <= 0x12 ? r(fn, 0, 0, reg()) : r(fn, reg(), reg(), 0));
    } else if (kind < 90 && length - p.size() > 3) {
      calls.push_back(p.size());
      p.push_back(0);                          // jal sub
      p.push_back(pick(3) ? alu() : access());  // the slot
    } else if (kind < 95 && length - p.size() > 6) {
      tables.push_back(p.size());
      const uint32_t x = reg();
      p.insert(p.end(), {i(0x0C, x, 24, 3), r(0x00, 0, 24, 24, 3), addu(24, 24, kCaseBase), jr(24), nop()});
    } else {
      p.push_back(nop());
    }
  }
  const int32_t back = -int32_t(p.size()) - 2;
  p.insert(p.end(), {addiu(kCounter, kCounter, -1), bne(kCounter, 0, back), alu(), 0, nop()});
  const size_t leave = p.size() - 2;
  const size_t sub = p.size();
  p.insert(p.end(), {alu(), pick(2) ? access() : alu(), alu(), jr(31), alu()});
  const size_t cases = p.size();
  for (uint32_t c = 0; c < 4; ++c) p.insert(p.end(), {0, alu()});
  for (const size_t k : calls) p[k] = jal(at + 4 * uint32_t(sub));
  // Every table goes back to the word after its own jump; the cases serve the last one's.
  const uint32_t resume = tables.empty() ? uint32_t(leave) : uint32_t(tables.back() + 5);
  for (uint32_t c = 0; c < 4; ++c) p[cases + 2 * c] = j(at + 4 * resume);
  for (size_t t = 0; t + 1 < tables.size(); ++t) p[tables[t] + 3] = nop();  // only the last one jumps
  p[leave] = j(at + 4 * uint32_t(p.size()));                                // out, to the stop address
  regs.push_back({kCaseBase, at + 4 * uint32_t(cases)});
  regs.push_back({kTimerBase, 0x1F801100u});
  regs.push_back({kCounter, 40 + pick(40)});
  return p;
}

// Loops of general code run as hot blocks against the general step: in any page placement (a loop
// across two pages among them), with the cycle batch's limit and the service cycle falling inside
// blocks, an interrupt falling due part-way, chained through the dispatcher's entries, in the low
// 64 KiB (where every transfer ends a block: chains start at the chained entries and make them on
// the way), and under the modes that keep chains off.
TEST_F(FastPathTest, HotBlockLoopsMatchTheGeneralStep) {
  add_interrupt_handler();
  const struct {
    const char* name;
    uint32_t conservative, replay;
    uint32_t timer;  // root counter 0's target, 0: off
    bool chained;
    uint32_t code;  // where the loops are placed
  } modes[] = {{"", 0, 0, 0, false, kCode},
               {", an interrupt", 0, 0, 700, false, kCode},
               {", chained", 0, 0, 0, true, kCode},
               {", in the low 64 KiB, chained", 0, 0, 0, true, 0x8000C000u},
               {", in the low 64 KiB, chained, an interrupt", 0, 0, 700, true, 0x8000C000u},
               {", conservative stepping", 1, 0, 0, false, kCode},
               {", lockstep replay", 0, 1, 0, false, kCode}};
  for (const auto& mode : modes) {
    conservative_ = mode.conservative;
    replay_ = mode.replay;
    chained_ = mode.chained;
    std::mt19937 rng(20270105);
    uint64_t ran = 0;
    const uint64_t entries = hot_chain_entries();
    for (int round = 0; round < 60; ++round) {
      timer_target_ = mode.timer;
      phase_ = mode.timer != 0 ? uint32_t(round * 37 % 200) : 0;
      std::vector<std::pair<int, uint32_t>> regs;
      const size_t length = 12 + rng() % 60;
      const uint32_t at = mode.code + (round % 4 == 0 ? 0x1000u - 4u * uint32_t(length / 2) : 4u * uint32_t(round % 9));
      const std::vector<uint32_t> p = random_general_loop(rng, at, length, regs);
      const uint64_t taken = hot_blocks_taken();
      expect_same(at, p, ("round " + std::to_string(round) + mode.name).c_str(), regs);
      ran += hot_blocks_taken() - taken;
      if (HasFailure()) break;
    }
    if (mode.conservative == 0 && mode.replay == 0) {
      EXPECT_GT(ran, 1000u) << "hot blocks hardly ran" << mode.name;
      if (mode.code != kCode) {
        EXPECT_GT(hot_chain_entries() - entries, 1000u) << "chains made no entries" << mode.name;
      }
    }
    if (HasFailure()) break;
  }
  conservative_ = replay_ = 0;
  chained_ = false;
  timer_target_ = phase_ = 0;
  more_code_.clear();
}

// Chosen shapes run as hot blocks: code rewritten under a running chain (a later word of the running
// block, the first word of the block it goes on to, a callee's first word from the call's slot, each
// in turn between two forms), a loop through two dirty pages, a call and return between them, blocks
// going on through jumps past a stop address in their page, and a multiply read at once while a
// service falls due.
TEST_F(FastPathTest, HotBlockShapesMatchTheGeneralStep) {
  constexpr uint32_t kCounter = 16, kForm = 21, kOther = 22, kWhere = 23, kFar = kCode + 0x1000;
  const uint32_t one = addiu(5, 5, 1), two = addiu(5, 5, 2);
  struct Shape {
    const char* name;
    std::vector<uint32_t> program;
    std::vector<std::pair<int, uint32_t>> regs;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> more;
    uint32_t stop;
  };
  // Swaps kForm and kOther (the two forms) with three XORs.
  const std::vector<uint32_t> swap = {r(0x26, kForm, kOther, kForm), r(0x26, kForm, kOther, kOther),
                                      r(0x26, kForm, kOther, kForm)};
  auto loop = [&](std::vector<uint32_t> body, uint32_t slot) {
    const int32_t back = -int32_t(body.size()) - 2;
    body.insert(body.end(), {addiu(kCounter, kCounter, -1), bne(kCounter, 0, back), slot, nop()});
    return body;
  };
  std::vector<Shape> shapes;
  {
    // A branch always taken (r5 stays positive) to the next word keeps the loop two blocks, not a
    // straight run's; eight words before the swap keep the second worth running up to the store.
    std::vector<uint32_t> b = {addiu(1, 1, 1), i(0x01, 5, 1, 0), addiu(2, 2, 1), addiu(3, 3, 1), addiu(4, 4, 1),
                               addiu(6, 6, 1), addiu(7, 7, 1), addiu(8, 8, 1), addiu(10, 10, 1)};
    b.insert(b.end(), swap.begin(), swap.end());
    b.insert(b.end(), {sw(kForm, 4 * 15, kWhere), addiu(6, 6, 1), one, addiu(7, 7, 1)});
    shapes.push_back({"a store rewriting a later word of its own block", loop(b, nop()),
                      {{kForm, one}, {kOther, two}, {kWhere, kCode}, {kCounter, 60}, {5, 0}}, {}, 0});
  }
  {
    // The block after the branch (always taken: r5 stays positive) is the loop's second half, its
    // first word rewritten each pass; the block before it goes on through a jump.
    std::vector<uint32_t> b = swap;
    b.insert(b.end(), {j(kCode + 20), addiu(1, 1, 1), sw(kForm, 32, kWhere), i(0x01, 5, 1, 1), addiu(6, 6, 1), one,
                       addiu(7, 7, 1)});
    shapes.push_back({"a store rewriting the first word of the block it goes on to", loop(b, nop()),
                      {{kForm, one}, {kOther, two}, {kWhere, kCode}, {kCounter, 60}, {5, 0}}, {}, 0});
  }
  {
    std::vector<uint32_t> b = swap;
    b.insert(b.end(), {jal(kCode + 0x200), sw(kForm, 0x200, kWhere), addu(7, 7, 5)});
    shapes.push_back({"a call's slot rewriting its callee's first word", loop(b, nop()),
                      {{kForm, one}, {kOther, two}, {kWhere, kCode}, {kCounter, 60}},
                      {{kCode + 0x200, {one, addiu(6, 6, 3), jr(31), nop()}}}, 0});
  }
  shapes.push_back({"a loop through two dirty pages, a call from one into the other",
                    loop({addiu(1, 1, 1), j(kFar), lw(2, 0, kBase)}, addu(3, 3, 2)),
                    {{kCounter, 80}},
                    {{kFar, {addu(4, 4, 2), jal(kFar + 0x40), nop(), j(kCode + 12), addiu(6, 6, 1)}},
                     {kFar + 0x40, {mult(4, 1), mflo(8), jr(31), addu(9, 9, 8)}}},
                    0});
  // The stop address lies between the loop's two pieces: the one jumped over it and the one after.
  shapes.push_back({"blocks going on through jumps past a stop address in their page",
                    {addiu(1, 1, 1), j(kCode + 24), nop(), addiu(2, 2, 1), addiu(3, 3, 1), nop(), addiu(4, 4, 1),
                     addiu(kCounter, kCounter, -1), bne(kCounter, 0, -9), nop(), j(kCode + 12), nop()},
                    {{kCounter, 50}},
                    {},
                    kCode + 16});
  shapes.push_back({"a loop of two blocks left by a branch onto the stop address",
                    {addiu(1, 1, -1), i(0x01, 5, 1, 1), nop(), addiu(2, 2, 1), beq(1, 0, 3), nop(), j(kCode), nop()},
                    {{1, 30}, {5, 0}},
                    {},
                    0});
  shapes.push_back({"a multiply read at once, its result a loop's branch",
                    loop({addiu(1, 1, 7), r(0x19, 1, 1, 0), mflo(2), r(0x10, 0, 0, 3), bne(2, 0, 1), addu(4, 4, 2),
                          r(0x1B, 2, 1, 0), mfhi(5)},
                         mflo(6)),
                    {{kCounter, 200}},
                    {},
                    0});
  add_interrupt_handler();
  const auto handler = more_code_;
  for (const Shape& shape : shapes) {
    for (const uint32_t timer : {0u, 300u}) {
      more_code_ = handler;
      more_code_.insert(more_code_.end(), shape.more.begin(), shape.more.end());
      stop_ = shape.stop;
      timer_target_ = timer;
      for (uint32_t phase = 0; phase < (timer != 0 ? 60u : 1u); phase += 7) {
        phase_ = phase;
        const uint64_t taken = hot_blocks_taken();
        expect_same(kCode, shape.program, (std::string(shape.name) + (timer ? ", an interrupt" : "")).c_str(),
                    shape.regs);
        if (timer == 0) {
          EXPECT_GT(hot_blocks_taken(), taken) << shape.name << ": no hot block ran";
        }
      }
    }
  }
  stop_ = 0;
  timer_target_ = phase_ = 0;
  more_code_.clear();
}

TEST_F(FastPathTest, StraightRunsEndAtTheGuard) {
  constexpr uint32_t kCounter = 16;
  std::mt19937 rng(11);
  std::vector<uint32_t> loop;
  for (int k = 0; k < 15; ++k) loop.push_back(random_plain_word(rng));
  loop.insert(loop.end(), {addiu(kCounter, kCounter, -1), bne(kCounter, 0, -17), nop()});
  // 18 words a pass: the guard falls on the tenth word of a pass.
  static_assert((kDirtyRamInstructionGuard - 1) % 18 == 9);
  const uint64_t taken = straight_runs_taken();
  expect_same(kCode, loop, "the guard inside a run", {{kCounter, 60000}});
  EXPECT_GT(straight_runs_taken(), taken + 50000);
}

// Short loops run past the block's guard: whichever way the budget meets a run's end, the block
// still yields there, as the step's does.
TEST_F(FastPathTest, StraightLoopsYieldAtTheGuard) {
  constexpr uint32_t kCounter = 16;
  const struct {
    const char* name;
    std::vector<uint32_t> body;  // after the counter's decrement
  } loops[] = {{"one plain word", {nop()}},
               {"two plain words", {addiu(1, 1, 1), nop()}},
               {"three plain words", {addiu(1, 1, 1), addu(2, 2, 1), nop()}},
               {"a load", {lw(1, 0, kBase)}},
               {"a load and a store", {lw(1, 0, kBase), sw(1, 4, kBase)}}};
  for (const auto& l : loops) {
    std::vector<uint32_t> p = {addiu(kCounter, kCounter, -1)};
    p.insert(p.end(), l.body.begin(), l.body.end());
    const int32_t back = -int32_t(p.size()) - 1;
    p.insert(p.end(), {bne(kCounter, 0, back), nop(), nop()});
    const std::vector<std::pair<int, uint32_t>> regs = {{kCounter, uint32_t(2500000 / (p.size() - 1))}};
    const uint64_t yields = g_dirty_ram_guard_yields;
    run_once(kCode, p, false, regs);
    EXPECT_GE(g_dirty_ram_guard_yields - yields, 1u) << l.name;
    expect_same(kCode, p, l.name, regs);
  }
}

// While a debug server runs, a long loop stops for its poll at least every 4,096 of the block loop's
// own instructions (delay slots are not counted), on the fast path as on the general step; with none
// running it never polls (its passes run on to the service cycle). Either way the loop ends as the
// general step leaves it.
TEST_F(FastPathTest, LongLoopsPollTheDebugServerOnlyWhileOneRuns) {
  constexpr uint32_t kCounter = 16, kPasses = 3000;
  std::mt19937 rng(13);
  std::vector<uint32_t> plain = {addiu(kCounter, kCounter, -1)}, ram = plain;
  for (int k = 0; k < 6; ++k) plain.push_back(random_plain_word(rng));
  ram.insert(ram.end(), {lw(1, 0, kBase), addiu(1, 1, 1), sw(1, 4, kBase), addu(2, 2, 1)});
  for (std::vector<uint32_t>* p : {&plain, &ram}) {
    const int32_t back = -int32_t(p->size()) - 1;
    p->insert(p->end(), {bne(kCounter, 0, back), nop(), nop()});
  }
  const struct {
    const char* name;
    const std::vector<uint32_t>& program;
    bool general_only;
  } loops[] = {{"plain words", plain, false}, {"loads and stores", ram, false}, {"the general step", plain, true}};
  const uint32_t running = g_debug_server_running;
  for (const auto& l : loops) {
    for (const uint32_t server : {0u, 1u}) {
      const std::string what = std::string(l.name) + (server ? ", a server running" : ", no server");
      const std::vector<std::pair<int, uint32_t>> regs = {{kCounter, kPasses}};
      g_debug_server_running = server;
      const uint64_t polls = g_dirty_ram_debug_polls;
      const Outcome o = run_once(kCode, l.program, l.general_only, regs);
      const uint64_t made = g_dirty_ram_debug_polls - polls;
      if (server)
        EXPECT_GE(made, (o.insns - kPasses) / 4096) << what << ", " << o.insns << " instructions";
      else
        EXPECT_EQ(made, 0u) << what;
      if (!l.general_only) expect_same(kCode, l.program, what.c_str(), regs);
    }
  }
  g_debug_server_running = running;
}

// Between runs of one loop, its cache tags come back from a snapshot taken before the first run, then
// the execution bits are cleared for a new boot: the next runs fetch and mark as the first did, not as
// the warm run before them.
TEST_F(FastPathTest, RunsAfterTheFetchMarksAreResetFetchAsTheFirstDid) {
  psx_icache_reset();
  load(kCode, {addiu(1, 1, -1), nop(), bne(1, 0, -3), nop(), nop()});
  std::vector<uint8_t> cold(psx_icache_snapshot_bytes());
  psx_icache_snapshot_write(cold.data());
  const auto run_loop = [&] {
    cpu.gpr[1] = 20;
    const uint64_t before = psx_get_cycle_count();
    run(kCode, kCode + 20);
    EXPECT_EQ(cpu.gpr[1], 0u);
    return psx_get_cycle_count() - before;
  };
  const uint64_t first = run_loop();
  EXPECT_LT(run_loop(), first) << "the warm run misses nothing";
  ASSERT_EQ(psx_icache_snapshot_read(cold.data(), uint32_t(cold.size())), 1);
  EXPECT_EQ(run_loop(), first);
  const uint32_t idx = (kCode & 0x1FFFFFFFu) & g_psx_ram_mask;
  const auto marked = [&] { return (g_dirty_ram_exec_pc_bitmap[idx >> 7] >> ((kCode >> 2) & 31)) & 1; };
  dirty_ram_reset_for_boot();
  ASSERT_EQ(marked(), 0u);
  run_loop();
  EXPECT_EQ(marked(), 1u);
}

TEST_F(FastPathTest, StopAddressInsideAPageEndsTheRun) {
  load(kCode, {addiu(1, 1, 1), addiu(1, 1, 1), addiu(1, 1, 1), addiu(1, 1, 1)});
  cpu.gpr[1] = 0;
  cpu.pc = kCode;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
  EXPECT_EQ(cpu.pc, kCode + 8);
  EXPECT_EQ(cpu.gpr[1], 2u);
}

// Transfers inside the page: the run's end is asked again for a target past the stop and for one
// before it again (an end remembered from an earlier address must not carry over).
TEST_F(FastPathTest, StopAddressReachedAfterJumpsOverItInThePage) {
  load(kCode, {addiu(1, 1, 1), beq(0, 0, 4), nop(), addiu(3, 3, 1), addiu(4, 4, 1), nop(), addiu(2, 2, 1),
               beq(0, 0, -5), nop()});
  psx_advance_cycles_slow(1);  // a service cycle ahead: the boundary checks pass in line
  // Twice: the second run meets no instruction-cache miss (a call out) between the transfers.
  for (uint32_t pass = 1; pass <= 2; ++pass) {
    cpu.pc = kCode;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 16), 1);
    EXPECT_EQ(cpu.pc, kCode + 16);
    EXPECT_EQ(std::make_tuple(cpu.gpr[1], cpu.gpr[2], cpu.gpr[3], cpu.gpr[4]),
              std::make_tuple(pass, pass, pass, 0u));
  }
}

// A switch turned on by a call out's side effect (here a store through a hooked bus) in the middle of
// a run: every instruction after the store takes the general step, which reports it.
std::vector<uint32_t> g_seen_pcs;
void note_histogram(uint32_t pc) { g_seen_pcs.push_back(pc); }
void note_boundary(CPUState*, uint32_t pc, uint64_t) { g_seen_pcs.push_back(pc); }
int g_switch_to_raise = 0;
void store_raising_a_switch(uint32_t address, uint32_t value) {
  psx_write_word(address, value);
  if (g_switch_to_raise == 1) {
    g_input_instruction_histogram_callback = note_histogram;
    g_input_instruction_histogram_active = 1;
  } else {
    g_psx_cpu_step_boundary_callback = note_boundary;
  }
  g_switch_to_raise = 0;
}

TEST_F(FastPathTest, ASwitchRaisedByACallOutHoldsFromTheNextInstruction) {
  for (const int which : {1, 2}) {
    SetUp();
    psx_icache_reset();
    g_seen_pcs.clear();
    load(kCode, {addiu(1, 1, 1), addiu(1, 1, 1), sw(1, 0, kBase), addiu(1, 1, 1), addiu(2, 1, 1), addiu(3, 2, 1)});
    cpu.gpr[kBase] = kData;
    cpu.gpr[1] = 0;
    cpu.write_word = store_raising_a_switch;
    g_switch_to_raise = which;
    run(kCode, kCode + 24);
    const std::vector<uint32_t> after = {kCode + 12, kCode + 16, kCode + 20};
    EXPECT_EQ(g_seen_pcs, after) << (which == 1 ? "histogram" : "step-boundary callback");
    EXPECT_EQ(cpu.gpr[3], 5u);
    EXPECT_EQ(psx_read_word(kData), 2u);
    g_input_instruction_histogram_active = 0;
    g_input_instruction_histogram_callback = nullptr;
    g_psx_cpu_step_boundary_callback = nullptr;
  }
}

// Wait loops and the repeat skip. The loop calls a kernel routine (a chained entry each way) and
// polls a RAM word until the root counter's interrupt handler changes it. A pass that leaves the
// machine as it found it is skipped up to a pass before the interrupt, and the run must end exactly as
// with the skip off: registers, pipeline, memory, cache tags, cycle and instruction count. A pass that
// changes memory or a device, reads a register that can change or misses the cache is never skipped.
class RepeatSkipTest : public FastPathTest {
 protected:
  static constexpr uint32_t kLeaf = 0x8000C400u;    // its lines miss none of the main loop's
  static constexpr uint32_t kAlias = kLeaf + 0x1000;  // the same cache lines as kLeaf

  void TearDown() override {
    repeat_skip_set_switch(1);
    psx_mmio_held_set_switch(1);
    FastPathTest::TearDown();
  }

  static std::vector<uint32_t> wait_loop() {
    const uint32_t ret = kCode + 0x1C;
    return {lw(17, 0x3C, kBase), lui(31, ret >> 16), ori(31, 31, ret & 0xFFFF), lui(10, kLeaf >> 16),
            ori(10, 10, kLeaf & 0xFFFF), jr(10), nop(), beq(2, 17, -7), nop()};
  }

  // The loop with `leaf` as its routine, skip on and off; returns the skips the first run took.
  uint64_t expect_same_with_and_without(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& leaf,
                                        uint32_t phase, const std::string& what,
                                        const std::vector<uint32_t>& program = wait_loop(), uint32_t count = 0) {
    more_code_ = leaf;
    add_interrupt_handler();
    chained_ = true;
    timer_target_ = 6000;
    phase_ = phase;
    const std::vector<std::pair<int, uint32_t>> regs = {{29, kData + 0x28}, {3, count}};
    repeat_skip_set_switch(1);
    const uint64_t skips = g_repeat_skip_count, skipped_before = g_repeat_skip_insns;
    const Outcome on = run_once(kCode, program, false, regs);
    const uint64_t taken = g_repeat_skip_count - skips, skipped = g_repeat_skip_insns - skipped_before;
    repeat_skip_set_switch(0);
    const Outcome off = run_once(kCode, program, false, regs);
    // The instructions counted without running are reported apart, and only while skips are taken.
    EXPECT_EQ(taken != 0, skipped != 0) << what;
    EXPECT_LT(skipped, on.insns) << what;
    chained_ = false;
    timer_target_ = phase_ = 0;
    more_code_.clear();
    EXPECT_EQ(0, std::memcmp(&on.cpu, &off.cpu, sizeof on.cpu)) << what << ": CPU record";
    EXPECT_EQ(on.cycles, off.cycles) << what;
    EXPECT_EQ(on.insns, off.insns) << what;
    // Skipped passes store nothing: the store count is the one figure allowed to differ.
    EXPECT_EQ(on.data.size(), off.data.size()) << what;
    for (size_t k = 0; k < std::min(on.data.size(), off.data.size()); ++k) {
      if (k == 1) continue;
      EXPECT_EQ(on.data[k], off.data[k]) << what << ": memory, code-page notes or cache tags at " << k;
    }
    // data[2 + 15] is the word the handler counts in: the wait ended through the interrupt (or, for
    // a count-down, ran out first).
    const bool handled = on.data.at(2 + 15) != ((0x01234567u * 18) ^ 0x8F00F00Fu ^ kData);
    EXPECT_TRUE(handled || on.cpu.gpr[3] == 0) << what << ": the handler never ran";
    return taken;
  }
};

uint32_t sb(uint32_t t, int32_t off, uint32_t base) { return i(0x28, base, t, uint32_t(off)); }
uint32_t lbu(uint32_t t, int32_t off, uint32_t base) { return i(0x24, base, t, uint32_t(off)); }

TEST_F(RepeatSkipTest, WaitLoopsEndAsTheirUnskippedRuns) {
  const std::vector<std::pair<const char*, std::vector<uint32_t>>> leaves = {
      {"stack stores", {addiu(29, 29, -8), sw(31, 4, 29), sw(16, 0, 29), lw(2, 0x3C, kBase), nop(), lw(31, 4, 29),
                        addiu(29, 29, 8), jr(31), nop()}},
      // The drive's index written with the index it holds, its flag, status and the interrupt
      // registers read: the same answers until a device's next event.
      {"drive and interrupt polls", {lui(5, 0x1F80), addiu(6, 0, 1), sb(6, 0x1800, 5), lbu(7, 0x1803, 5),
                                     lbu(8, 0x1800, 5), lw(3, 0x1070, 5), lw(4, 0x1074, 5), lw(2, 0x3C, kBase), jr(31),
                                     nop()}},
  };
  // The interrupt at several cycles of a pass and of a device service.
  for (const auto& [shape, leaf] : leaves)
    for (const uint32_t phase : {0u, 3u, 7u, 13u, 29u, 61u}) {
      const std::string what = std::string(shape) + ", phase " + std::to_string(phase);
      EXPECT_GT(expect_same_with_and_without({{kLeaf, leaf}}, phase, what), 0u) << what << ": nothing was skipped";
      if (HasFailure()) return;
    }
}

// Held poll answers, the wait-loop skip off: a wait whose routine polls the drive (its index written
// with the index it holds, its flag and status read), I_STAT (a word and a half at a time) or the DMA
// registers ends, its root counter's interrupt at several cycles of a pass and of a service, as it does
// with every poll taken through the bus, in the fast run (whose index stores take the held answers in
// line, as its chains of hot blocks take them) and in the general step: the CPU record with its load pipeline, the cycle and instruction
// counts, memory, the store count and the cache tags.
TEST_F(RepeatSkipTest, HeldPollAnswersEndAWaitAsTheBusAnswersDo) {
  const auto leaf = [](std::vector<uint32_t> polls) {
    polls.insert(polls.begin(), lui(5, 0x1F80));
    polls.insert(polls.end(), {lw(2, 0x3C, kBase), jr(31), nop()});
    return polls;
  };
  const std::pair<const char*, std::vector<uint32_t>> leaves[] = {
      {"drive", leaf({addiu(6, 0, 1), sb(6, 0x1800, 5), lbu(7, 0x1803, 5), addiu(7, 7, 1), lbu(8, 0x1800, 5)})},
      // The index held and stored again, then changed: that store and the status after it see the drive.
      {"drive index", leaf({addiu(6, 0, 1), sb(6, 0x1800, 5), lbu(7, 0x1803, 5), lbu(7, 0x1803, 5), sb(6, 0x1800, 5),
                            lbu(8, 0x1803, 5), sb(0, 0x1800, 5), lbu(8, 0x1800, 5)})},
      {"I_STAT", leaf({lw(3, 0x1070, 5), i(0x25, 5, 4, 0x1070), addiu(4, 4, 2)})},
      {"DMA", leaf({lw(6, 0x10B8, 5), lw(8, 0x10F4, 5), nop()})},
      // Loads back to back into one register (no fudge), I_STAT a byte at a time, and a poll in a
      // return's delay slot.
      {"back to back", leaf({lbu(7, 0x1803, 5), lbu(7, 0x1803, 5), lw(7, 0x1070, 5), lbu(3, 0x1070, 5), addiu(3, 3, 1)})},
      {"delay slot", {lui(5, 0x1F80), lw(2, 0x3C, kBase), jr(31), lbu(7, 0x1803, 5)}},
  };
  repeat_skip_set_switch(0);
  const uint64_t chain_polls = hot_chain_polls();
  for (const auto& [shape, code] : leaves)
    for (const uint32_t phase : {0u, 3u, 7u, 13u, 29u, 61u})
      for (const bool general : {false, true}) {
        const std::string what = std::string(shape) + ", phase " + std::to_string(phase) + (general ? ", general step" : "");
        Outcome runs[2];
        uint64_t taken[2] = {};
        for (int held = 0; held < 2; ++held) {
          hot_blocks_forget();  // the polls the run before missed are planned again
          more_code_ = {{kLeaf, code}};
          add_interrupt_handler();
          chained_ = true;
          timer_target_ = 6000;
          phase_ = phase;
          psx_mmio_held_set_switch(held);
          const uint64_t before = g_psx_mmio_held_taken;
          runs[held] = run_once(kCode, wait_loop(), general, {{29, kData + 0x28}});
          taken[held] = g_psx_mmio_held_taken - before;
        }
        chained_ = false;
        timer_target_ = phase_ = 0;
        more_code_.clear();
        EXPECT_EQ(taken[0], 0u) << what;
        EXPECT_GT(taken[1], 200u) << what << ": the polls were not held";
        EXPECT_EQ(0, std::memcmp(&runs[1].cpu, &runs[0].cpu, sizeof runs[0].cpu)) << what << ": CPU record";
        EXPECT_EQ(runs[1].cycles, runs[0].cycles) << what;
        EXPECT_EQ(runs[1].insns, runs[0].insns) << what;
        EXPECT_EQ(runs[1].data, runs[0].data) << what << ": memory, store count or cache tags";
        EXPECT_NE(runs[1].data.at(2 + 15), (0x01234567u * 18) ^ 0x8F00F00Fu ^ kData) << what << ": the handler never ran";
        if (HasFailure()) return;
      }
  // Chains of hot blocks took held answers too (where a pass's run of blocks is long enough to pay).
  EXPECT_GT(hot_chain_polls() - chain_polls, 1000u) << "no chain took a held answer";
}

// The mod session's main-program writes wait for the program's entry through the whole boot: a wait
// that never reaches that entry is still skipped, and ends as its unskipped run.
TEST_F(RepeatSkipTest, WaitsAreSkippedWhileTheModWritesWaitForAnotherEntry) {
  const uint32_t saved_entry = g_psx_dispatch_main_entry;
  g_psx_dispatch_main_entry = 0x00010000u;
  psx_dispatch_hook_set(kDispatchHookModMainWrites, true);
  const std::vector<uint32_t> leaf = {lw(2, 0x3C, kBase), jr(31), nop()};
  const uint64_t taken = expect_same_with_and_without({{kLeaf, leaf}}, 7, "mod writes due");
  psx_dispatch_hook_set(kDispatchHookModMainWrites, false);
  g_psx_dispatch_main_entry = saved_entry;
  EXPECT_GT(taken, 0u) << "nothing was skipped";
}

TEST_F(RepeatSkipTest, PassesThatChangeMemoryOrADeviceReadAChangingRegisterOrMissTheCacheAreNeverSkipped) {
  const std::vector<std::pair<const char*, std::vector<std::pair<uint32_t, std::vector<uint32_t>>>>> cases = {
      // A counter in RAM goes up every pass; the registers come back as they were.
      {"memory", {{kLeaf, {lw(5, 0x30, kBase), nop(), addiu(5, 5, 1), sw(5, 0x30, kBase), addu(5, 0, 0),
                           lw(2, 0x3C, kBase), jr(31), nop()}}}},
      // Root counter 1's value, read and dropped.
      {"root counter", {{kLeaf, {lui(5, 0x1F80), lw(6, 0x1110, 5), nop(), addu(6, 0, 0), addu(5, 0, 0),
                                 lw(2, 0x3C, kBase), jr(31), nop()}}}},
      // The drive's response FIFO, which a read moves on.
      {"drive response", {{kLeaf, {lui(5, 0x1F80), lbu(6, 0x1801, 5), nop(), addu(6, 0, 0), addu(5, 0, 0),
                                   lw(2, 0x3C, kBase), jr(31), nop()}}}},
      // The drive's index changed and changed back.
      {"drive index", {{kLeaf, {lui(5, 0x1F80), sb(0, 0x1800, 5), addiu(6, 0, 1), sb(6, 0x1800, 5), addu(6, 0, 0),
                                lw(2, 0x3C, kBase), jr(31), nop()}}}},
      // The routine goes on in a word that shares its cache line: each pass fills both again.
      {"cache", {{kLeaf, {j(kAlias), nop()}}, {kAlias, {lw(2, 0x3C, kBase), jr(31), nop()}}}},
  };
  for (const auto& [what, leaf] : cases) {
    EXPECT_EQ(expect_same_with_and_without(leaf, 5, what), 0u) << what;
  }
}

// A kernel poll with a count-down, as a driver waits for its device with a timeout: the count is
// only decremented and compared with zero, so the passes that keep that comparison are skipped, and
// the loop must leave at the same pass whether the count runs out or the interrupt comes first.
// A count read any other way (here masked into another register) is never skipped.
TEST_F(RepeatSkipTest, ACountDownIsSkippedOnlyWhileItsComparisonsKeepTheirOutcome) {
  constexpr uint32_t kPoll = 0x8000C800u;
  const uint32_t ret = kCode + 0x1C;
  const std::vector<uint32_t> main = {lw(17, 0x3C, kBase), lui(31, ret >> 16), ori(31, 31, ret & 0xFFFF),
                                      lui(10, kPoll >> 16), ori(10, 10, kPoll & 0xFFFF), jr(10), nop(), nop()};
  const auto poll = [&](uint32_t extra) {
    return std::vector<std::pair<uint32_t, std::vector<uint32_t>>>{
        {kPoll,
         {lw(2, 0x3C, kBase), extra, bne(2, 17, 4), nop(), addiu(3, 3, -1), bne(3, 0, -6), nop(), jr(31), nop()}}};
  };
  const uint32_t andi_4_3 = i(0x0C, 3, 4, 0x10);
  struct Case {
    const char* what;
    uint32_t extra, count;
    bool skips;
  };
  const Case cases[] = {
      {"count runs out first", nop(), 200, true},
      {"interrupt first", nop(), 1000000, true},
      {"count masked into another register", andi_4_3, 1000000, false},
  };
  for (const Case& c : cases)
    for (const uint32_t phase : {0u, 5u, 11u}) {
      const std::string what = std::string(c.what) + ", phase " + std::to_string(phase);
      const uint64_t taken = expect_same_with_and_without(poll(c.extra), phase, what, main, c.count);
      EXPECT_EQ(taken > 0, c.skips) << what;
    }
}

// A delay counted in a memory word (a volatile count on a stack, the kernel's or a data page's): the
// word is loaded, moved on by one, stored back and compared with its end, so the passes that keep the
// comparison are skipped and the word, the register and the kept load value move on with them; the
// run must end as the unskipped run does whether the count or the interrupt comes first. A count read
// any other way (masked into another register) or kept as a byte is never skipped.
TEST_F(RepeatSkipTest, ADelayCountedInAMemoryWordIsSkippedOnlyWhileItsComparisonsKeepTheirOutcome) {
  constexpr uint32_t kDelay = 0x8000C800u;
  const uint32_t ret = kCode + 0x1C;
  const std::vector<uint32_t> main = {lw(17, 0x3C, kBase), lui(31, ret >> 16), ori(31, 31, ret & 0xFFFF),
                                      lui(10, kDelay >> 16), ori(10, 10, kDelay & 0xFFFF), jr(10), nop(), nop()};
  struct Case {
    const char* what;
    uint32_t base, extra, limit;
    bool as_byte, skips;
  };
  const Case cases[] = {
      {"kernel page, the count runs out first", kKernelBase, nop(), 200, false, true},
      {"kernel page, the interrupt first", kKernelBase, nop(), 3000, false, true},
      {"data page", kBase, nop(), 3000, false, true},
      {"count masked into another register", kBase, i(0x0C, 4, 5, 0x10), 3000, false, false},
      {"count kept as a byte", kBase, nop(), 200, true, false},
  };
  for (const Case& c : cases)
    for (const uint32_t phase : {0u, 7u}) {
      const std::string what = std::string(c.what) + ", phase " + std::to_string(phase);
      const uint32_t load = c.as_byte ? lbu(4, 0x30, c.base) : lw(4, 0x30, c.base);
      const uint32_t store = c.as_byte ? sb(4, 0x30, c.base) : sw(4, 0x30, c.base);
      const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> delay = {
          {kDelay,
           {sw(0, 0x30, c.base), load, nop(), c.extra, addiu(4, 4, 1), store, i(0x0B, 4, 6, c.limit), bne(6, 0, -7),
            nop(), jr(31), nop()}}};
      const uint64_t taken = expect_same_with_and_without(delay, phase, what, main);
      EXPECT_EQ(taken > 0, c.skips) << what;
      EXPECT_EQ(c.limit, psx_read_word((c.base == kBase ? kData : kKernelPage) + 0x30)) << what << ": the count's end";
      if (HasFailure()) return;
    }
}

// The pad reader's acknowledge timeout, inside the VBlank handler: the handler polls I_STAT for a
// line with a count-down while its own line is still pending and the CPU has interrupts disabled. Run
// as a runner's nested loop runs it (chained), its passes are skipped, and the handler must leave at
// the same pass whether the count runs out or the line comes first. The interrupted code may itself be
// a wait whose pass was being recorded: the handler's poll is still skipped (a skip before the
// interrupt and one in the handler). A short poll right after a delay counted in memory is found in
// time to be skipped too.
TEST_F(RepeatSkipTest, AHandlersTimedPollIsSkippedAsItsUnskippedRun) {
  constexpr uint32_t kHandler = 0x8000CC00u;
  const auto handler = [](uint32_t line, uint32_t count, bool delay) {
    std::vector<uint32_t> code;
    if (delay)  // 40 passes over a word in memory, as a select delay counts a volatile
      code = {lui(27, kData >> 16), sw(0, 0x30, 27),  lw(4, 0x30, 27), nop(), addiu(4, 4, 1), sw(4, 0x30, 27),
              i(0x0B, 4, 6, 40),    bne(6, 0, -6), nop()};
    const std::vector<uint32_t> rest{
        lui(27, 0x1F80), lui(2, count >> 16), ori(2, 2, count & 0xFFFF),
        lw(4, 0x1070, 27), nop(), i(0x0C, 4, 4, line), beq(4, 0, 3), addiu(2, 2, -1),  // the poll
        beq(0, 0, 3), nop(),                                                            // the line came
        bne(2, 0, -8), nop(),                                                           // the count is left
        sw(0, 0x1070, 27), lui(27, kData >> 16), sw(2, 0x38, 27), lw(26, 0x3C, 27), nop(), addiu(26, 26, 1),
        sw(26, 0x3C, 27), jr(0), nop()};
    code.insert(code.end(), rest.begin(), rest.end());
    return code;
  };
  const std::vector<uint32_t> plain_wait = {lw(17, 0x3C, kBase), lw(2, 0x3C, kBase), nop(), beq(2, 17, -3), nop()};
  struct Case {
    const char* what;
    uint32_t line, count;
    bool chained_wait;  // the interrupted code waits through a kernel routine (wait_loop)
    uint64_t skips;     // at least
    bool delay = false;
  };
  const Case cases[] = {
      {"the line never comes: the count runs out", 0x80, 3000, false, 1},
      {"the VBlank comes first", 0x01, 1000000, false, 1},
      {"a recorded wait interrupted, the count runs out", 0x80, 600, true, 2},
      {"a short poll right after a delay in memory", 0x80, 400, false, 1, true},
  };
  ExecTest::handler_gate = chain_always;
  for (const Case& c : cases)
    for (const uint32_t phase : {0u, 7u}) {
      const std::string what = std::string(c.what) + ", phase " + std::to_string(phase);
      more_code_ = {{kVector, {lui(26, (kHandler + 0x8000) >> 16), addiu(26, 26, int32_t(int16_t(kHandler & 0xFFFF)))}},
                    {kHandler, handler(c.line, c.count, c.delay)},
                    {kLeaf, {lw(2, 0x3C, kBase), jr(31), nop()}}};
      const std::vector<uint32_t> main = c.chained_wait ? wait_loop() : plain_wait;
      chained_ = true;
      timer_target_ = 6000;
      phase_ = phase;
      repeat_skip_set_switch(1);
      const uint64_t skips = g_repeat_skip_count;
      const Outcome on = run_once(kCode, main, false);
      const uint64_t taken = g_repeat_skip_count - skips;
      repeat_skip_set_switch(0);
      const Outcome off = run_once(kCode, main, false);
      EXPECT_GE(taken, c.skips) << what;
      EXPECT_EQ(0, std::memcmp(&on.cpu, &off.cpu, sizeof on.cpu)) << what << ": CPU record";
      EXPECT_EQ(on.cycles, off.cycles) << what;
      EXPECT_EQ(on.insns, off.insns) << what;
      ASSERT_EQ(on.data.size(), off.data.size()) << what;
      for (size_t k = 2; k < on.data.size(); ++k)
        EXPECT_EQ(on.data[k], off.data[k]) << what << ": memory or cache tags at " << k;
      // data[2 + 14]: the count the handler left; data[2 + 15]: its entries.
      EXPECT_EQ(on.data[2 + 14] == 0, c.line == 0x80) << what << ": " << on.data[2 + 14];
      EXPECT_EQ(on.data[2 + 15], ((0x01234567u * 18) ^ 0x8F00F00Fu ^ kData) + 1) << what;
    }
  ExecTest::handler_gate = nullptr;
  chained_ = false;
  timer_target_ = phase_ = 0;
  more_code_.clear();
}

}  // namespace
