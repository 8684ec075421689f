#include "runtime/exec/repeat_skip.h"

#include <algorithm>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "gpu/source_gpu_runtime.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/dma.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/interrupts_boundary.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/ram_store_plain.h"
#include "runtime/core/store_record.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

uint32_t g_repeat_skip_head = 0;
uint64_t g_repeat_skip_look_at = 0;
uint64_t g_repeat_skip_count = 0;
uint64_t g_repeat_skip_insns = 0;

namespace {

// A pass longer than this (guest cycles) is no wait loop worth the recording.
constexpr uint64_t kPassSpan = 8192;
// The span a new candidate is given to come back before another entry may take its place: short at
// first, so that a loop just begun is found soon after the last one ended; doubled (up to a pass's
// span) each time a candidate is dropped without having come back, so that a loop of long passes
// through several entries is still found.
constexpr uint64_t kSpanFirst = 128;
// Cycles a failing head waits before it is recorded again: doubled per failure, up to the cap.
constexpr uint64_t kBackoffFirst = 64, kBackoffCap = 1u << 16;
// One skip charges at most this many cycles (well inside the commit's 32 bits).
constexpr uint64_t kSkipCap = 1u << 26;

enum Phase { kArmed, kRecording };
Phase s_phase = kArmed;
uint64_t s_span = kSpanFirst;      // the current head's
uint64_t s_new_span = kSpanFirst;  // the next head's
uint64_t s_head_seen = 0;          // the cycle the head was last entered
bool s_head_came_back = false;
uint64_t s_retry_at = 0;
uint64_t s_backoff = kBackoffFirst;
int s_switch = -1;  // PSX_REPEAT_SKIP, read once

// The machine at the head when the recorded pass began.
struct HeadState {
  CPUState cpu;
  uint64_t cycle, insns, mmio, irqs, handoffs, vblanks;
  // The cycles of the next event that may change what a pass without I/O sees (an interrupt the mask
  // lets through, the VBlank edge, a DMA step) and of the next event of any device.
  uint64_t event_seen, event_any;
  uint32_t fetch_gen, exc, exc_depth, dispatch_hooks;
  int32_t depth;
};
HeadState s_head;

// The chained entries the recorded pass went through after the head, in order: with the head they cut
// the pass into blocks, each of which runs straight to its first control transfer where every transfer
// is chained (the kernel's pages).
constexpr uint32_t kPathMax = 16;
uint32_t s_path[kPathMax];
uint32_t s_path_len = 0;
bool s_path_lost = false;

bool switch_on() {
  if (s_switch < 0) {
    const char* v = psx_env_get("PSX_REPEAT_SKIP");
    s_switch = !v || v[0] != '0';
  }
  return s_switch != 0;
}

// No interrupt can be taken in a pass: outside a handler none is pending; inside one the CPU keeps them
// disabled, so each boundary check only counts and the pending line waits for the handler's own
// acknowledge (nor does a check there end a suppressed lockstep section: none is open).
bool irq_quiet(const CPUState* cpu) {
  if (in_exception == 0) return (i_stat & i_mask) == 0;
  return (cpu->cop0[PSX_COP0_SR] & 1u) == 0 && g_ls_suppress_record == 0;  // IEc clear
}

// Nothing that could see or count single passes is on (the read watch, the call/return ring and the
// instruction-freeze probe among them), and the machine at the head is quiet: no interrupt that a pass
// could take, no deferred load, no bus hook. The mod session's main-program writes wait for one entry,
// which no chained entry is while they are due; a pass that dispatched it would lower their bit, which
// the head's copy of the bits catches.
bool may_record(const CPUState* cpu) {
  return switch_on() && (g_ls_mode | g_ds_recording | g_psx_precise_slice | g_ram_read_watch_active) == 0 &&
         (g_psx_charge_rare | g_psx_render_pass_active | psx_cycle_sample_period |
          (g_psx_dispatch_hooks & ~uint32_t(kDispatchHookModMainWrites)) | g_dirty_ld_pend_armed | g_irq_defer_switch_pending |
          g_psx_savestate_pending) == 0 &&
         irq_quiet(cpu) &&
         g_psx_mod_function_entry_hooks == 0 && g_idle_skip_enabled == 0 &&
         g_overlay_flush_pending_cycles == nullptr && psx_event_horizon_exact() && !psx_store_hooks_live() &&
         cpu->delay_reg == 0 && !machine_session().selfcheck_enabled() && !machine_session().netplay_active() &&
         !source_gpu_runtime_active() && (g_callret_hi | g_insn_freeze_addr) == 0;
}

// The head entered again at `now`: another entry may take its place once it has stayed away for
// about two of its passes.
void head_back(uint64_t now) {
  const uint64_t q = now - s_head_seen;
  s_head_came_back = true;
  s_head_seen = now;
  s_span = std::clamp<uint64_t>(2 * q + kSpanFirst, kSpanFirst, kPassSpan);
}

void look_again_later() { g_repeat_skip_look_at = psx_cycle_count + s_span; }

// A new candidate head (or the same one seen again).
void arm(uint32_t target, uint64_t now) {
  if (target != g_repeat_skip_head) {
    s_new_span = s_head_came_back ? kSpanFirst : std::min(s_new_span * 2, kPassSpan);
    g_repeat_skip_head = target;
    s_backoff = kBackoffFirst;
    s_retry_at = 0;
    s_span = s_new_span;
    s_head_seen = now;
    s_head_came_back = false;
  } else {
    head_back(now);
  }
  look_again_later();
}

void back_off(uint64_t now) {
  s_retry_at = now + s_backoff;
  s_backoff = std::min(s_backoff * 2, kBackoffCap);
}

// The CPU record's fields that a pass reads, the two ready cycles aside.
bool same_cpu(const CPUState& a, const CPUState& b) {
  static_assert(offsetof(CPUState, muldiv_ready_cycle) < offsetof(CPUState, read_absorb));
  return std::memcmp(&a, &b, offsetof(CPUState, muldiv_ready_cycle)) == 0 &&
         std::memcmp(&a.read_absorb, &b.read_absorb, sizeof(CPUState) - offsetof(CPUState, read_absorb)) == 0;
}

// The recorded pass, now ending at the head, left the CPU, the counters that see interrupts, cache
// fills and native code, and (checked by the caller) memory as it found them; I/O only through
// accesses that repeat (the caller's record), none at all otherwise.
bool pass_repeats(const CPUState* cpu, uint64_t now, bool io) {
  const HeadState& h = s_head;
  return now > h.cycle && g_dirty_ram_insns_run > h.insns && (io || g_mmio_access_count == h.mmio) &&
         g_irq_deliver_count == h.irqs && g_dirty_ram_native_handoffs == h.handoffs &&
         g_vblank_raise_count == h.vblanks && g_psx_fetch_marks_gen == h.fetch_gen &&
         g_psx_dispatch_depth == h.depth && g_psx_dispatch_hooks == h.dispatch_hooks && in_exception == h.exc &&
         uint32_t(psx_exception_nest_depth()) == h.exc_depth && cpu->muldiv_ready_cycle <= now &&
         cpu->gte_ready_cycle <= now && same_cpu(*cpu, h.cpu) && may_record(cpu);
}

// ---- A counter register ----
// A pass may leave one register changed by the same amount every time when all it does with that
// register is that update (ADDIU of itself) and compares whose outcome decides no more than a branch
// or a set-on-less-than: every such compare keeps its outcome for a number of passes worked out from
// the pass's own words, and only those passes are skipped.

struct PassWord {
  uint32_t pc, word;
};
constexpr uint32_t kPassWordsMax = 128;

// 0: not a control transfer; 1: a conditional branch; 2: J/JAL; 3: JR/JALR; -1: a word the pass must
// not hold (exceptions, coprocessor branches, unknown transfers).
int transfer_kind(uint32_t w) {
  if (psx_cpu_refused_cause(w, 0) != 0) return -1;
  const uint32_t op = w >> 26, fn = w & 0x3F;
  if (op == 0) {
    if (fn == 0x08 || fn == 0x09) return 3;
    if (fn == 0x0C || fn == 0x0D) return -1;
    return 0;
  }
  if (op == 1 || (op >= 4 && op <= 7)) return 1;
  if (op == 2 || op == 3) return 2;
  if (op >= 0x10 && op <= 0x13) return ((w >> 21) & 31) == 8 || (w & 0x02000000u) ? -1 : 0;
  return 0;
}

// The pass's words in the order they ran: from the head, each block straight to its first transfer
// and its delay slot, which must lead to the next chained entry. False where the words do not add up
// to the pass (a transfer the run followed within a block, an entry not seen).
bool rebuild_pass(uint32_t head, uint64_t insns, PassWord* out, uint32_t* count) {
  uint32_t n = 0;
  for (uint32_t b = 0; b <= s_path_len; ++b) {
    const uint32_t next = b < s_path_len ? s_path[b] : head;
    uint32_t pc = b == 0 ? head : s_path[b - 1];
    for (;;) {
      uint32_t w = 0;
      const bool ok = memory_peek_instruction_word(pc, &w) != 0;
      const int kind = transfer_kind(w);
      if (!ok || kind < 0 || n + 2 > kPassWordsMax) return false;
      out[n++] = {pc, w};
      if (kind == 0) {
        pc += 4;
        continue;
      }
      uint32_t slot = 0;
      if (!memory_peek_instruction_word(pc + 4, &slot) || transfer_kind(slot) != 0) return false;
      out[n++] = {pc + 4, slot};
      if (kind == 1) {
        const uint32_t taken = pc + 4 + (uint32_t(int32_t(int16_t(w & 0xFFFF))) << 2);
        if (next != taken && next != pc + 8) return false;
      } else if (kind == 2) {
        if (next != (((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2))) return false;
      }
      break;
    }
  }
  *count = n;
  return n == insns;
}

// The register a word writes (0: none); -1 for a word this analysis does not know.
int word_writes(uint32_t w) {
  const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, fn = w & 0x3F;
  switch (op) {
    case 0:
      if (fn <= 0x07 || fn == 0x09 || fn == 0x10 || fn == 0x12 || (fn >= 0x20 && fn <= 0x2B)) return int(rd);
      if (fn == 0x08 || fn == 0x11 || fn == 0x13 || (fn >= 0x18 && fn <= 0x1B)) return 0;
      return -1;
    case 1: return (rt & 0x10) ? 31 : 0;
    case 2: return 0;
    case 3: return 31;
    case 0x10: case 0x12: return rs == 0 || rs == 2 ? int(rt) : 0;
    case 0x32: case 0x3A: return 0;
    default:
      if ((op >= 4 && op <= 7) || (op >= 0x28 && op <= 0x2E)) return 0;
      if ((op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x26)) return int(rt);
      return -1;
  }
}

// Whether a word reads register r (r != 0).
bool word_reads(uint32_t w, uint32_t r) {
  const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, fn = w & 0x3F;
  switch (op) {
    case 0:
      if (fn <= 0x03) return rt == r;
      if (fn == 0x10 || fn == 0x12) return false;
      if (fn == 0x08 || fn == 0x09 || fn == 0x11 || fn == 0x13) return rs == r;
      return rs == r || rt == r;
    case 1: case 6: case 7: return rs == r;
    case 2: case 3: return false;
    case 4: case 5: return rs == r || rt == r;
    case 0x0F: return false;
    case 0x10: case 0x12: return (rs == 4 || rs == 6) && rt == r;
    case 0x22: case 0x26: return rs == r || rt == r;  // LWL/LWR merge into rt
    default:
      if (op >= 0x28 && op <= 0x2E) return rs == r || rt == r;
      return rs == r;
  }
}

// A compare's outcome as a threshold: value < limit in the signed or unsigned order (an equality
// with zero is "below 1", unsigned).
struct Compare {
  bool is_signed;
  int64_t limit;
};

// How many steps of d from v (as the order reads it) stay on v's side of the limit and inside the
// order's range (a wrap may change the outcome).
uint64_t steps_on_side(uint32_t v, int32_t d, const Compare& c) {
  const int64_t x = c.is_signed ? int64_t(int32_t(v)) : int64_t(v);
  const int64_t lo_all = c.is_signed ? -(int64_t(1) << 31) : 0;
  const int64_t hi_all = c.is_signed ? (int64_t(1) << 31) : (int64_t(1) << 32);
  const int64_t lo = x < c.limit ? lo_all : c.limit, hi = x < c.limit ? c.limit : hi_all;  // [lo, hi)
  if (d > 0) return uint64_t((hi - 1 - x) / d);
  return uint64_t((x - lo) / -int64_t(d));
}

// The compare a word makes of its counter operand, if it is one the skip can follow: BEQ/BNE with
// zero, BLEZ/BGTZ, BLTZ/BGEZ, SLTI/SLTIU. The caller vouches that the counter is the operand compared.
bool counter_compare(uint32_t w, Compare* c) {
  const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
  const uint32_t imm = uint32_t(int32_t(int16_t(w & 0xFFFF)));
  if ((op == 4 || op == 5) && (rs == 0 || rt == 0)) {
    *c = {false, 1};
  } else if (op == 6 || op == 7) {  // BLEZ, BGTZ: below 1
    *c = {true, 1};
  } else if (op == 1 && (rt == 0 || rt == 1)) {  // BLTZ, BGEZ
    *c = {true, 0};
  } else if (op == 0x0A) {  // SLTI
    *c = {true, int64_t(int32_t(imm))};
  } else if (op == 0x0B) {  // SLTIU
    *c = {false, int64_t(imm)};
  } else {
    return false;
  }
  return true;
}

// For the pass just recorded (now at the head again): the register it changed, and how many more
// passes keep every compare of it; 0 where the pass is not of that shape.
uint64_t counter_passes(const CPUState* cpu, uint64_t now, bool io, uint32_t* reg, int32_t* delta) {
  const HeadState& h = s_head;
  uint32_t r = 0;
  for (uint32_t k = 1; k < 32; ++k)
    if (cpu->gpr[k] != h.cpu.gpr[k]) {
      if (r != 0) return 0;
      r = k;
    }
  if (r == 0 || s_path_lost) return 0;
  CPUState same = *cpu;
  same.gpr[r] = h.cpu.gpr[r];
  if (!pass_repeats(&same, now, io)) return 0;
  PassWord words[kPassWordsMax];
  uint32_t n = 0;
  if (!rebuild_pass(g_repeat_skip_head, g_dirty_ram_insns_run - h.insns, words, &n)) return 0;
  const uint32_t d = cpu->gpr[r] - h.cpu.gpr[r];
  uint32_t v = h.cpu.gpr[r], added = 0;
  uint64_t passes = ~uint64_t(0);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t w = words[k].word, op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    const int writes = word_writes(w);
    if (writes < 0) return 0;
    const bool reads = word_reads(w, r);
    if (!reads) {
      if (uint32_t(writes) == r) return 0;
      continue;
    }
    const uint32_t imm = uint32_t(int32_t(int16_t(w & 0xFFFF)));
    if (op == 0x09 && rs == r && rt == r) {  // the update
      v += imm;
      added += imm;
      continue;
    }
    if (uint32_t(writes) == r) return 0;
    Compare c;
    if (((op == 0x0A || op == 0x0B) && rs != r) || !counter_compare(w, &c)) return 0;
    passes = std::min(passes, steps_on_side(v, int32_t(d), c));
  }
  if (added != d || passes == ~uint64_t(0)) return 0;
  *reg = r;
  *delta = int32_t(d);
  return passes;
}

// ---- A counter word ----
// A pass may instead leave one RAM word changed by the same amount every time (a delay loop's count
// kept in memory), with the registers that carry the word's value changed by that amount too. The
// pass's words are followed with each register's value known as "the word's value at the pass's start
// plus an offset" or as one that is the same every pass: the word is only loaded whole, moved on by
// ADDIU and stored back whole, and its value decides no more than compares. Only the passes that keep
// every such compare's outcome are skipped; the word and those registers are moved on by their share,
// and so is the last load's value the CPU record keeps when that load read the word.

struct WordCounter {
  uint32_t offset;  // RAM offset of the word
  uint32_t delta;
  uint32_t regs;  // the registers that carry it, a bit each
  bool delay;     // whether the last load's value (kept past its delay slot) carries it
};

// A register in the recorded pass: `counter` when it is the word's value at the pass's start plus
// `off`; `value` its value in the recorded pass where `known`.
struct SymReg {
  bool counter, known;
  uint32_t off, value;
};

// RAM offset of the word an access at guest address a reaches; ~0u outside RAM.
uint32_t ram_word_of(uint32_t a) {
  if (a >= 0xC0000000u || (a & 0x1F800000u) != 0) return ~0u;
  return a & g_psx_ram_mask & ~3u;
}

uint64_t word_counter_passes(const CPUState* cpu, uint64_t now, bool io, const PsxStoreRecordChange& ch,
                             WordCounter* out) {
  const HeadState& h = s_head;
  if (s_path_lost) return 0;
  const uint32_t d = ch.now - ch.old, m0 = ch.old;
  SymReg r[32];
  uint32_t start_off[32] = {};
  uint32_t regs = 0;
  CPUState same = *cpu;
  for (uint32_t k = 0; k < 32; ++k) {
    r[k] = {false, true, 0, h.cpu.gpr[k]};
    if (k == 0 || cpu->gpr[k] == h.cpu.gpr[k]) continue;
    if (cpu->gpr[k] - h.cpu.gpr[k] != d) return 0;
    r[k].counter = true;
    r[k].off = start_off[k] = h.cpu.gpr[k] - m0;
    regs |= 1u << k;
    same.gpr[k] = h.cpu.gpr[k];
  }
  same.delay_value = h.cpu.delay_value;
  if (!pass_repeats(&same, now, io)) return 0;
  PassWord words[kPassWordsMax];
  uint32_t n = 0;
  if (!rebuild_pass(g_repeat_skip_head, g_dirty_ram_insns_run - h.insns, words, &n)) return 0;
  uint32_t mem_off = 0;  // the word's contents, as an offset from its value at the pass's start
  SymReg last_load = {false, true, 0, h.cpu.delay_value};
  uint64_t passes = ~uint64_t(0);
  const auto compare = [&](uint32_t v, uint32_t w) {
    Compare c;
    counter_compare(w, &c);
    passes = std::min(passes, steps_on_side(v, int32_t(d), c));
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t w = words[i].word, op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    const uint32_t imm = uint32_t(int32_t(int16_t(w & 0xFFFF)));
    const int writes = word_writes(w);
    if (writes < 0) return 0;
    const SymReg a = r[rs], b = r[rt];
    SymReg res = {false, false, 0, 0};
    bool reads_counter = false;
    for (uint32_t k = 1; k < 32; ++k)
      if (r[k].counter && word_reads(w, k)) reads_counter = true;
    const bool load = op >= 0x20 && op <= 0x26;
    const bool store = op == 0x28 || op == 0x29 || op == 0x2A || op == 0x2B || op == 0x2E;
    if (op == 0x32 || op == 0x3A) return 0;  // the GTE's loads and stores: not followed
    if (load || store) {
      if (!a.known || a.counter) return 0;
      const uint32_t address = a.value + imm;
      const bool on_word = ram_word_of(address) == ch.offset;
      if (load) {
        // A load's register is read by the next word only after the load delay: that word may not read
        // it at all.
        if (i + 1 < n && writes > 0 && word_reads(words[i + 1].word, uint32_t(writes))) return 0;
        if (op == 0x22 || op == 0x26) {  // LWL/LWR merge into rt
          if (b.counter || on_word) return 0;
        } else if (on_word) {
          if (op != 0x23 || (address & 3) != 0) return 0;
          res = {true, true, mem_off, m0 + mem_off};
        }
      } else if (on_word) {
        if (op != 0x2B || (address & 3) != 0 || !b.counter) return 0;
        mem_off = b.off;
      } else if (b.counter) {
        return 0;
      }
    } else if (op == 0x09) {  // ADDIU
      res = {a.counter, a.known, a.off + imm, a.value + imm};
    } else if (op == 0x0F) {  // LUI
      res = {false, true, 0, (w & 0xFFFF) << 16};
    } else if (op == 0x0A || op == 0x0B) {  // SLTI, SLTIU
      const bool sgn = op == 0x0A;
      if (a.counter) compare(a.value, w);
      res = {false, a.known, 0, sgn ? uint32_t(int32_t(a.value) < int32_t(imm)) : uint32_t(a.value < imm)};
    } else if (op == 0x0C || op == 0x0D || op == 0x0E) {  // ANDI, ORI, XORI
      if (a.counter) return 0;
      const uint32_t z = w & 0xFFFF;
      res = {false, a.known, 0, op == 0x0C ? a.value & z : op == 0x0D ? a.value | z : a.value ^ z};
    } else if (op == 4 || op == 5) {  // BEQ, BNE: with zero only
      if (a.counter || b.counter) {
        if (rs != 0 && rt != 0) return 0;
        compare(a.counter ? a.value : b.value, w);
      }
    } else if (op == 6 || op == 7 || (op == 1 && (rt == 0 || rt == 1))) {  // BLEZ, BGTZ, BLTZ, BGEZ
      if (a.counter) compare(a.value, w);
    } else if (reads_counter) {
      return 0;
    }
    if (writes > 0) r[writes] = res;
    if (load && writes > 0) last_load = res;
  }
  if (mem_off != d || passes == ~uint64_t(0)) return 0;
  const bool delay = last_load.counter;
  if (cpu->delay_value - h.cpu.delay_value != (delay ? d : 0) || (delay && cpu->delay_value != m0 + last_load.off))
    return 0;
  for (uint32_t k = 1; k < 32; ++k) {
    const bool carried = (regs >> k) & 1;
    if (r[k].counter != carried || (carried && r[k].off != start_off[k] + d)) return 0;
  }
  *out = {ch.offset, d, regs, delay};
  return passes;
}

// The cycles of the next events a pass may see: without I/O an interrupt the mask lets through, the
// VBlank edge or a DMA step (which may write RAM); with I/O accesses any device's next event (where a
// register's answer may change). The devices' answers count from their own time. ~0: none known.
void next_events(uint64_t* seen, uint64_t* any) {
  const uint64_t synced = psx_devices_synced_cycle();
  const uint64_t e = std::min(psx_idle_cycles_to_next_observable_event(), dma_cycles_to_internal_event());
  const uint64_t a = std::min<uint64_t>(e, psx_cycles_to_next_device_event());
  *seen = e == kPsxNoEvent ? ~uint64_t(0) : synced + e;
  *any = a == kPsxNoEvent ? ~uint64_t(0) : synced + a;
}

// Whole passes of q cycles that end a pass before the next event the pass may see.
uint64_t passes_before_event(uint64_t now, uint64_t q, bool io) {
  uint64_t seen = 0, any = 0;
  next_events(&seen, &any);
  const uint64_t at = io ? any : seen;
  if (at == ~uint64_t(0) || at <= now) return 0;
  const uint64_t e = at - now;
  const uint64_t whole = (e - 1) / q;
  return whole > 1 ? std::min(whole - 1, kSkipCap / q) : 0;
}

}  // namespace

uint64_t repeat_skip_at_chain(CPUState* cpu, uint32_t target) {
  if (!switch_on()) {
    // Switched off: no chained entry asks again until it is switched on (which forgets this).
    g_repeat_skip_head = 0;
    g_repeat_skip_look_at = ~uint64_t(0);
    return 0;
  }
  const uint64_t now = psx_get_cycle_count();
  if (s_phase == kRecording) {
    // An interrupt taken since the head already spoils the pass: the handler's own loops are looked
    // at from its next chained entry on.
    if (target != g_repeat_skip_head && now - s_head.cycle <= kPassSpan && g_irq_deliver_count == s_head.irqs) {
      if (s_path_len < kPathMax)
        s_path[s_path_len++] = target;
      else
        s_path_lost = true;
      return 0;
    }
    s_phase = kArmed;
    bool io = false;
    PsxStoreRecordChange change{};
    const bool memory_kept = psx_store_record_end(&io, &change) != 0;
    if (target != g_repeat_skip_head) {  // the pass outgrew its span or took an interrupt
      arm(target, now);
      return 0;
    }
    head_back(now);
    look_again_later();
    uint32_t reg = 0;
    int32_t delta = 0;
    WordCounter word{};
    uint64_t counted = ~uint64_t(0);
    // An event inside the recorded pass may have changed what it saw part way.
    const bool quiet = now < (io ? s_head.event_any : s_head.event_seen);
    if (memory_kept && quiet) {
      if (change.changed)
        counted = word_counter_passes(cpu, now, io, change, &word);
      else if (!pass_repeats(cpu, now, io))
        counted = counter_passes(cpu, now, io, &reg, &delta);
    }
    if (!memory_kept || !quiet || counted == 0) {
      back_off(now);
      return 0;
    }
    s_backoff = kBackoffFirst;
    const uint64_t q = now - s_head.cycle, insns = g_dirty_ram_insns_run - s_head.insns;
    const uint64_t k = std::min(counted, passes_before_event(now, q, io));
    if (k == 0) return 0;
    ++g_repeat_skip_count;
    g_repeat_skip_insns += k * insns;
    g_dirty_ram_insns_run += k * insns;
    if (reg != 0) cpu->gpr[reg] += uint32_t(k) * uint32_t(delta);
    if (change.changed) {
      const uint32_t step = uint32_t(k) * word.delta;
      for (uint32_t r = 1; r < 32; ++r)
        if ((word.regs >> r) & 1) cpu->gpr[r] += step;
      if (word.delay) cpu->delay_value += step;
      psx_write_word(0x80000000u | word.offset, change.now + step);
    }
    psx_cycles_commit_unscaled(uint32_t(k * q));
    s_head_seen = psx_cycle_count;
    look_again_later();
    return k * insns;
  }
  if (target != g_repeat_skip_head || now < s_retry_at) {
    arm(target, now);
    return 0;
  }
  head_back(now);
  look_again_later();
  if (!may_record(cpu)) {
    back_off(now);
    return 0;
  }
  HeadState& h = s_head;
  h.cpu = *cpu;
  h.cycle = now;
  h.insns = g_dirty_ram_insns_run;
  h.mmio = g_mmio_access_count;
  h.irqs = g_irq_deliver_count;
  h.handoffs = g_dirty_ram_native_handoffs;
  h.vblanks = g_vblank_raise_count;
  h.fetch_gen = g_psx_fetch_marks_gen;
  h.depth = g_psx_dispatch_depth;
  h.dispatch_hooks = g_psx_dispatch_hooks;
  h.exc = in_exception;
  h.exc_depth = uint32_t(psx_exception_nest_depth());
  next_events(&h.event_seen, &h.event_any);
  psx_store_record_begin();
  s_phase = kRecording;
  s_path_len = 0;
  s_path_lost = false;
  g_repeat_skip_look_at = 0;  // every chained entry of the pass is noted
  return 0;
}

bool repeat_skip_head_due() {
  if (s_phase == kRecording) return true;
  const uint64_t now = psx_get_cycle_count();
  if (now >= s_retry_at) return true;
  // As repeat_skip_at_chain would after committing the open batch.
  head_back(now);
  g_repeat_skip_look_at = now + s_span;
  return false;
}

void repeat_skip_set_switch(int on) {
  s_switch = on ? 1 : 0;
  repeat_skip_forget();
}

void repeat_skip_forget() {
  bool io = false;
  PsxStoreRecordChange change{};
  if (s_phase == kRecording) psx_store_record_end(&io, &change);
  s_phase = kArmed;
  g_repeat_skip_head = 0;
  g_repeat_skip_look_at = 0;
  s_retry_at = 0;
  s_backoff = kBackoffFirst;
  s_span = s_new_span = kSpanFirst;
  s_head_seen = 0;
  s_head_came_back = false;
}
