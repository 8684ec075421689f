#include "runtime/exec/precise_slice.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/byte_cursor.h"
#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "gpu/source_gpu_runtime.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"

int g_psx_precise_slice = 0;
int g_psx_slice_irq_handoff = 0;
int g_psx_slice_slot_take = 0;

int32_t g_precise_mode = 0;
uint64_t g_slice_fired = 0;
uint64_t g_slice_irq_taken = 0;
int g_slice_entry_deliverable = 0;
int32_t g_interp_boundary_in_progress = 0;

uint32_t g_slice_probe_pc = 0, g_slice_probe_bound = 0, g_slice_probe_deadline = 0;
uint64_t g_slice_probe_cycle = 0;
uint32_t g_slice_exit_pc = 0, g_slice_exit_iter = 0;
int g_slice_exit_reason = 0, g_slice_exit_want = 0, g_slice_exit_dispatchable = 0, g_slice_exit_dirty = 0,
    g_slice_exit_in_text = 0;
uint32_t g_slice_last_committed = 0, g_slice_last_istat = 0, g_slice_last_imask = 0, g_slice_last_sr = 0;
uint32_t g_slice_last_block = 0, g_slice_last_first_pc = 0, g_slice_last_first_insn = 0;
uint64_t g_source_cpu_facts_hits = 0, g_source_cpu_facts_fills = 0, g_source_cpu_facts_uncached = 0;

uint32_t g_dirty_ld_pend_armed = 0;

namespace {

enum class Bound { Default, NoSteal, Icache, None };

bool s_env_read = false;
bool s_always = false;
uint64_t s_margin = 0;
bool s_gpu_modes_read = false;
bool s_phase_deadline = false;
Bound s_bound = Bound::Default;

uint64_t s_refusals = 0;
uint32_t s_first_refused_pc = 0;

struct Checkpoint {
  uint32_t active, pc, in_slot, target, taken;
};
Checkpoint s_checkpoint{};
uint32_t s_checkpoint_resume = 0;
uint32_t s_ld_pend_rt = 0, s_ld_pend_val = 0, s_ld_pend_age = 0;

constexpr uint32_t kBiosLo = 0x1FC00000u, kBiosHi = 0x1FC80000u;
constexpr uint32_t kScanLimit = 0x80000;

void read_env() {
  if (s_env_read) return;
  s_env_read = true;
  s_always = psx_env_leading_one("PSX_PRECISE_ALWAYS");
  s_margin = static_cast<uint64_t>(psx_env_int("PSX_PRECISE_MARGIN", 0, 0, INT64_MAX));
}

// The four settings of the faithful GPU model, read at its first decision.
void read_gpu_modes() {
  if (s_gpu_modes_read) return;
  s_gpu_modes_read = true;
  const char* dl = psx_env_get("PSX_SLICE_GPU_DEADLINE");
  s_phase_deadline = dl && std::strcmp(dl, "phase") == 0;
  const char* b = psx_env_get("PSX_SLICE_BOUND");
  s_bound = !b                              ? Bound::Default
            : std::strcmp(b, "nosteal") == 0 ? Bound::NoSteal
            : std::strcmp(b, "icache") == 0  ? Bound::Icache
            : std::strcmp(b, "none") == 0    ? Bound::None
                                             : Bound::Default;
  const char* h = psx_env_get("PSX_SLICE_IRQ_HANDOFF");
  g_psx_slice_irq_handoff = h ? std::strcmp(h, "1") == 0 : s_phase_deadline;
  const char* t = psx_env_get("PSX_SLICE_SLOT_TAKE");
  g_psx_slice_slot_take = t && std::strcmp(t, "1") == 0;
}

bool in_bios(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFFu;
  return p >= kBiosLo && p < kBiosHi;
}

uint32_t ram_word(uint32_t address) {
  const uint8_t* ram = memory_get_ram_ptr();
  uint32_t w = 0;
  if (ram) std::memcpy(&w, ram + ((address & 0x1FFFFCu) & g_psx_ram_mask), 4);
  return w;
}

// What a block holds, read from RAM; scanned = false when it reaches past the first 2 MiB.
struct BlockFacts {
  bool scanned = false;
  uint64_t loads = 0, gte_cycles = 0, muldiv = 0;
  bool cop2_read = false;
};

BlockFacts scan_block(uint32_t block, uint32_t count) {
  BlockFacts f;
  const uint64_t start = block & 0x1FFFFFFFu;
  if (count > kScanLimit || start + uint64_t(count) * 4 > 0x200000u) return f;
  f.scanned = true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t w = ram_word(static_cast<uint32_t>(start + i * 4));
    const uint32_t op = w >> 26;
    if ((op >= 0x20 && op <= 0x26) || op == 0x32) ++f.loads;
    if (op == 0x12) {
      const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31;
      if (w & (1u << 25)) f.gte_cycles += psx_gte_cmd_latency(w);
      else if ((rs == 0 || rs == 2) && rt != 0) f.cop2_read = true;
    }
    if (op == 0 && (w & 0x3F) >= 0x18 && (w & 0x3F) <= 0x1B) ++f.muldiv;
  }
  return f;
}

uint64_t ready_stall(const CPUState* cpu) {
  const uint64_t now = psx_get_cycle_count();
  uint64_t stall = 0;
  if (cpu->muldiv_ready_cycle > now) stall += cpu->muldiv_ready_cycle - now;
  if (cpu->gte_ready_cycle > now) stall += cpu->gte_ready_cycle - now;
  return stall;
}

// Instruction-cache refill cycles of the block: 7 per line whose tag misses, or 7 per instruction
// when the cache state cannot be used.
uint64_t icache_penalty(uint32_t block, uint32_t count) {
  if (g_psx_icache_active <= 0) return 0;
  if (block >= 0xA0000000u || count > 1024) return 7ull * count;
  uint64_t cycles = 0;
  const uint32_t end = block + count * 4;
  for (uint32_t line = block & ~15u; line < end; line += 16)
    if (g_psx_icache_tv[(line >> 2) & 0x3FF] != line) cycles += 7;
  return cycles;
}

// The estimated cycles of a block with the faithful GPU model; *fire when it cannot be estimated.
uint64_t estimate_cost(const CPUState* cpu, uint32_t block, uint32_t count, bool halted, const BlockFacts& f,
                       uint32_t deadline, bool* fire) {
  const uint64_t stall = ready_stall(cpu);
  if (s_bound == Bound::None) return 0;
  uint64_t per_insn = 328, per_load = 240;
  if (s_bound == Bound::NoSteal && !dma_source_transfer_active() && !halted) per_insn = 128, per_load = 40;
  const uint64_t latencies = f.gte_cycles + 37 * f.muldiv;
  if (s_bound == Bound::Icache) {
    ++g_source_cpu_facts_uncached;
    const uint64_t cost = count + per_load * f.loads + latencies + stall + icache_penalty(block, count);
    return cost > 0xFFFFFFFFull ? 0xFFFFFFFFull : cost;
  }
  const uint64_t quick = per_insn * count + stall;
  if (quick < deadline) return quick;
  if (!f.scanned) {
    *fire = true;
    return quick;
  }
  const uint64_t cost = stall + 8ull * count + per_load * f.loads + latencies;
  if (cost >= 0x100000000ull) *fire = true;
  return cost;
}

void run_site7_check(CPUState* cpu, uint32_t pc) {
  g_slice_last_committed = pc;
  g_slice_last_istat = i_stat;
  g_slice_last_imask = i_mask;
  g_slice_last_sr = cpu->cop0[PSX_COP0_SR];
  cpu->pc = pc;
  const uint32_t saved_resume = g_dirty_safe_resume_pc;
  const int saved_site = g_cosim_dirty_pump_site;
  g_dirty_safe_resume_pc = pc;
  g_cosim_dirty_pump_site = 7;
  psx_check_interrupts(cpu);
  g_dirty_safe_resume_pc = saved_resume;
  g_cosim_dirty_pump_site = saved_site;
  if (cpu->pc == 0) {
    ++g_async_rfe_fire_count;
    cpu->pc = pc;
  }
}

}  // namespace

int psx_precise_slice_init_from_env() {
  const char* v = psx_env_get("PSX_PRECISE_SLICE");
  g_psx_precise_slice = v && std::strcmp(v, "1") == 0;
  read_env();
  return g_psx_precise_slice;
}

void psx_precise_slice_reset_for_tests() {
  s_env_read = s_gpu_modes_read = false;
  s_always = false;
  s_margin = 0;
  s_bound = Bound::Default;
  s_phase_deadline = false;
  s_refusals = 0;
  s_first_refused_pc = 0;
  s_checkpoint = {};
  s_checkpoint_resume = 0;
  s_ld_pend_rt = s_ld_pend_val = s_ld_pend_age = g_dirty_ld_pend_armed = 0;
  g_slice_fired = 0;
}

int precise_irq_deliverable(CPUState* cpu) {
  psx_timing_commit_batch();
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  const uint32_t sw = cpu->cop0[PSX_COP0_CAUSE] & sr & 0x300u;
  if ((i_stat & i_mask) == 0 && sw == 0) return 0;
  if (!(sr & 1u) || !((sr & 0x400u) || sw)) return 0;
  if (psx_get_in_exception() || psx_interrupt_cooldown_active()) {
    if (!g_precise_mode) {
      if (s_refusals++ == 0) s_first_refused_pc = cpu->pc;
    }
    return 0;
  }
  return 1;
}

void precise_irq_refusals(uint64_t* count, uint32_t* first_pc) {
  if (count) *count = s_refusals;
  if (first_pc) *first_pc = s_first_refused_pc;
}

int psx_precise_irq_before_public(CPUState* cpu, uint32_t pc) {
  return precise_irq_deliverable(cpu) && psx_irq_opcode_eligible(pc) && (!in_bios(pc) || psx_is_dispatchable(pc));
}

int psx_slice_block_impl(CPUState* cpu, uint32_t block, uint32_t count, int force) {
  if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
  read_env();
  uint64_t cost = count;
  uint32_t deadline = cycles_to_next_event();
  bool halted = false, cop2 = false, fire = false;
  if (source_gpu_runtime_active()) {
    read_gpu_modes();
    psx_timing_commit_batch();
    psx_devices_service_to_now();
    deadline = cycles_to_next_event();
    const uint32_t gpu = s_phase_deadline ? source_gpu_runtime_cycles_to_slice_deadline()
                                          : source_gpu_runtime_cycles_to_event();
    if (gpu < deadline) deadline = gpu;
    halted = dma_cpu_source_halted() != 0;
    const bool outside = (block & 0x1FE00000u) != 0;
    const BlockFacts facts = scan_block(block, count);
    if (!outside && !force) cost = estimate_cost(cpu, block, count, halted, facts, deadline, &fire);
    if (cpu->cop0[PSX_COP0_SR] & (1u << 30)) cop2 = facts.cop2_read || !facts.scanned;
  }
  uint64_t bound = cost + s_margin;
  if (bound < cost) fire = true;
  if (bound > 0xFFFFFFFFull) bound = 0xFFFFFFFFull;
  g_slice_probe_pc = block;
  g_slice_probe_bound = static_cast<uint32_t>(bound);
  g_slice_probe_deadline = deadline;
  g_slice_probe_cycle = psx_get_cycle_count();
  const int deliverable = precise_irq_deliverable(cpu);
  if (!halted && !deliverable && !s_always && !fire && bound < deadline && !cop2 && !force) return 0;
  cpu->pc = block;
  ++g_slice_fired;
  g_slice_entry_deliverable = deliverable;
  g_slice_last_block = block;
  psx_run_precise(cpu);
  return 1;
}

void psx_run_precise(CPUState* cpu) {
  const int32_t saved_mode = g_precise_mode;
  const int saved_active = g_dirty_interp_active;
  const int saved_phase = g_exec_phase;
  g_precise_mode = 1;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;
  uint32_t pc = cpu->pc;
  uint32_t word = 0;
  memory_peek_instruction_word(pc & ~3u, &word);
  g_slice_last_first_pc = pc;
  g_slice_last_first_insn = word;
  g_slice_exit_pc = 0;
  g_slice_exit_reason = 0;
  g_slice_exit_iter = 0;
  g_slice_exit_want = 0;
  g_slice_exit_dispatchable = 0;
  g_slice_exit_dirty = dirty_ram_is_dirty(pc) ? 1 : 0;
  g_slice_exit_in_text = 0;

  bool irq = false;
  if (s_checkpoint_resume) {
    const Checkpoint c = s_checkpoint;
    s_checkpoint_resume = 0;
    s_checkpoint = {};
    if (c.in_slot) {
      const uint64_t taken_before = g_slice_irq_taken;
      if (exec_delay_slot(cpu, pc, c.target, static_cast<int>(c.taken))) {
        pc = cpu->pc;
        irq = g_slice_irq_taken != taken_before;
      } else {
        pc = c.taken ? c.target : pc + 4;
      }
    }
  }

  uint32_t iter = 0, executed = 0;
  int reason = 4;
  for (; iter < kPreciseRunIterations; ++iter) {
    if (!irq) {
      const int deliverable = precise_irq_deliverable(cpu);
      sd_watch("dirty_irq_before", &cpu->cop0[PSX_COP0_SR], pc, deliverable);
      if (deliverable) {
        run_site7_check(cpu, pc);
        pc = cpu->pc;
        ++g_slice_irq_taken;
        irq = true;
        if (iter > 0 && g_psx_call_bail) {
          reason = 3;
          g_slice_exit_want = 1;
          break;
        }
        if (cpu->delay_reg == 0 && psx_is_dispatchable(pc)) {
          reason = 1;
          g_slice_exit_want = 1;
          break;
        }
      }
    }
    word = 0;
    memory_peek_instruction_word(pc & ~3u, &word);
    uint32_t next = pc + 4;
    cpu->pc = pc;
    const uint64_t taken_before = g_slice_irq_taken;
    const int moved = exec_one_fetched_context(cpu, pc, word, &next, 0, 0, 0);
    ++g_dirty_ram_insns_run;
    ++executed;
    if (g_unsupported_seen) {
      g_unsupported_seen = 0;
      pc = moved ? cpu->pc : next;
      reason = 2;
      break;
    }
    if (g_slice_irq_taken != taken_before) irq = true;
    pc = moved ? cpu->pc : next;
    cpu->pc = pc;
    if (g_psx_call_bail) {
      reason = 3;
      break;
    }
    if (pc == 0) {
      reason = 1;
      break;
    }
    if ((moved || irq) && cpu->delay_reg == 0 && psx_is_dispatchable(pc)) {
      reason = 1;
      g_slice_exit_want = 1;
      break;
    }
  }
  cpu->pc = pc;
  g_slice_exit_pc = pc;
  g_slice_exit_reason = reason;
  g_slice_exit_iter = executed;
  psx_publish_note(9, pc, g_slice_last_first_pc);
  g_slice_exit_dispatchable = cpu->delay_reg == 0 && psx_is_dispatchable(pc) ? 1 : 0;
  g_slice_exit_dirty = dirty_ram_is_dirty(pc) ? 1 : 0;
  g_precise_mode = saved_mode;
  g_dirty_interp_active = saved_active;
  g_exec_phase = saved_phase;
}

// ---- Checkpoint ----

void dirty_ram_checkpoint_enter(uint32_t pc, int in_delay_slot, uint32_t branch_target, uint32_t taken) {
  s_checkpoint = {1, pc, in_delay_slot ? 1u : 0u, branch_target, taken ? 1u : 0u};
}

void dirty_ram_checkpoint_leave() { s_checkpoint.active = 0; }

uint32_t dirty_ram_checkpoint_pc(uint32_t pc) { return s_checkpoint.active ? s_checkpoint.pc : pc; }

void dirty_ram_checkpoint_write(uint8_t* out) {
  PsxByteWriter w(out, kCheckpointSectionBytes);
  w.u32(s_checkpoint.active);
  w.u32(s_checkpoint.pc);
  w.u32(s_checkpoint.in_slot);
  w.u32(s_checkpoint.target);
  w.u32(s_checkpoint.taken);
  if (source_gpu_runtime_active()) {
    w.zeros(16);
  } else {
    w.u32(s_ld_pend_rt);
    w.u32(s_ld_pend_val);
    w.u32(s_ld_pend_age);
    w.u32(g_dirty_ld_pend_armed);
  }
}

namespace {
struct CheckpointSection {
  uint32_t resume, pc, in_slot, target, taken, rt, value, age, armed;
};

bool parse_section(const uint8_t* data, uint32_t size, CheckpointSection* s) {
  if (!data || size != kCheckpointSectionBytes) return false;
  PsxByteReader r(data, size);
  *s = {r.u32(), r.u32(), r.u32(), r.u32(), r.u32(), r.u32(), r.u32(), r.u32(), r.u32()};
  if (!r.ok() || s->resume > 1 || s->in_slot > 1 || s->taken > 1) return false;
  if (source_gpu_runtime_active()) {
    if (s->rt | s->value | s->age | s->armed) return false;
  } else if (s->rt > 31 || s->age > 1 || s->armed > 1 || (s->age == 1 && s->armed != 1)) {
    return false;
  }
  if ((s->pc & 3) || (s->target & 3)) return false;
  if (s->resume == 0 && (s->in_slot | s->taken | s->pc | s->target)) return false;
  return true;
}
}  // namespace

int dirty_ram_checkpoint_validate(const uint8_t* data, uint32_t size) {
  CheckpointSection s;
  return parse_section(data, size, &s) ? 1 : 0;
}

int dirty_ram_checkpoint_read(const uint8_t* data, uint32_t size) {
  CheckpointSection s;
  if (!parse_section(data, size, &s)) return 0;
  if (!source_gpu_runtime_active()) {
    s_ld_pend_rt = s.rt;
    s_ld_pend_val = s.value;
    s_ld_pend_age = s.age;
    g_dirty_ld_pend_armed = s.armed;
  }
  s_checkpoint_resume = s.resume;
  s_checkpoint = {s.resume, s.pc, s.in_slot, s.target, s.taken};
  return 1;
}

int dirty_ram_checkpoint_resume_pending() { return s_checkpoint_resume ? 1 : 0; }

void dirty_ram_checkpoint_resume(CPUState* cpu) {
  if (s_checkpoint_resume) psx_run_precise(cpu);
}

// ---- Saved pending load ----

void dirty_ram_ld_delay_save(DirtyRamLdDelay* out) {
  if (out) *out = {s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, g_dirty_ld_pend_armed};
}

void dirty_ram_ld_delay_restore(const DirtyRamLdDelay* in) {
  if (!in) return;
  s_ld_pend_rt = in->rt;
  s_ld_pend_val = in->value;
  s_ld_pend_age = in->age;
  g_dirty_ld_pend_armed = in->armed;
}

uint32_t dirty_ram_ld_delay_flush(CPUState* cpu) {
  if (cpu->delay_reg != 0) {
    cpu->gpr[cpu->delay_reg & 31] = cpu->delay_value;
    cpu->delay_reg = 0;
    cpu->delay_aged = 0;
    cpu->gpr[0] = 0;
  }
  if (!g_dirty_ld_pend_armed) return 0;
  g_dirty_ld_pend_armed = 0;
  s_ld_pend_age = 0;
  cpu->gpr[s_ld_pend_rt & 31] = s_ld_pend_val;
  cpu->gpr[0] = 0;
  return s_ld_pend_rt;
}

void dirty_ram_ld_delay_discard() { s_ld_pend_rt = s_ld_pend_val = s_ld_pend_age = g_dirty_ld_pend_armed = 0; }

// ---- Diagnostics file ----

void psx_slice_diag_write(const char* directory) {
  if (!directory) return;
  const std::string path = std::string(directory) + "/slice-diag.json";
  if (path.size() >= 4096) return;
  char text[1024];
  const int n = std::snprintf(
      text, sizeof text,
      "{\n  \"schema\": \"psx-slice-diag-v2\",\n"
      "  \"scope\": \"composed counters; legacy phase/deadline histograms not collected\",\n"
      "  \"precise_slice_enabled\": %d,\n  \"slices_fired\": %llu,\n  \"slice_irqs\": %llu,\n"
      "  \"interpreted_instructions\": %llu,\n"
      "  \"last_gate\": {\"pc\": %u, \"deadline\": %u, \"bound\": %u, \"cycle\": %llu},\n"
      "  \"last_exit\": {\"pc\": %u, \"reason\": %d, \"iterations\": %u},\n"
      "  \"block_facts_cache\": {\"hits\": %llu, \"fills\": %llu, \"uncached\": %llu}\n}\n",
      g_psx_precise_slice ? 1 : 0, static_cast<unsigned long long>(g_slice_fired),
      static_cast<unsigned long long>(g_slice_irq_taken), static_cast<unsigned long long>(g_dirty_ram_insns_run),
      g_slice_probe_pc, g_slice_probe_deadline, g_slice_probe_bound,
      static_cast<unsigned long long>(g_slice_probe_cycle), g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter,
      static_cast<unsigned long long>(g_source_cpu_facts_hits),
      static_cast<unsigned long long>(g_source_cpu_facts_fills),
      static_cast<unsigned long long>(g_source_cpu_facts_uncached));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return;
  psx::atomic_write_file(path, text, static_cast<size_t>(n));
}
