// The faithful runtime at the CPU step boundary: frame boundaries taken before an instruction, the
// CPU held while GPU DMA halts it, and a pending interrupt handed to compiled code at an exact
// instruction, a branch delay slot included.
#include <cstdio>
#include <cstdlib>

#include "gpu/source_gpu_internal.h"
#include "input/input_route.h"
#include "media/mdec.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/ws_interp_sites.h"

namespace {

uint64_t s_slot_skipped = 0, s_slot_taken = 0, s_taken = 0;
uint32_t s_first_pc = 0;

// Registers a branch touches: bit 0 reads rs, bit 1 uses rt, bit 2 uses rd, bit 3 writes r31.
uint8_t op_role(uint32_t word) {
  const uint32_t op = word >> 26;
  if (op == 0x01) return (((word >> 16) & 0x1E) == 0x10) ? 9 : 1;
  if (op == 0x03) return 8;
  if (op == 0x04 || op == 0x05) return 3;
  if (op == 0x06 || op == 0x07) return 1;
  if (op >= 0x08 && op <= 0x0E) return 3;
  if (op == 0x0F) return 2;
  if (op >= 0x20 && op <= 0x26) return 1;
  if ((op >= 0x28 && op <= 0x2B) || op == 0x2E) return 3;
  return 0;
}

uint8_t special_role(uint32_t funct) {
  switch (funct) {
    case 0x00: case 0x02: case 0x03: return 6;
    case 0x04: case 0x06: case 0x07: return 7;
    case 0x08: case 0x09: return 5;
    case 0x10: case 0x12: return 4;
    case 0x11: case 0x13: return 1;
    default: break;
  }
  if (funct >= 0x18 && funct <= 0x1B) return 3;
  if ((funct >= 0x20 && funct <= 0x27) || funct == 0x2A || funct == 0x2B) return 7;
  return 0;
}

bool is_branch(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op >= 0x01 && op <= 0x07) return true;
  if (op == 0x00) return (w & 0x3F) == 0x08 || (w & 0x3F) == 0x09;
  return op >= 0x10 && op <= 0x13 && ((w >> 21) & 31) == 0x08;
}

[[noreturn]] void end_run_ok() {
  source_gpu_probe_at_exit();
  std::fflush(nullptr);
  std::_Exit(0);
}

void hold_one_cycle(CPUState* cpu, uint32_t pc) {
  psx_icache_fetch_miss(cpu, pc);
  uint8_t& slot = cpu->read_absorb[cpu->read_absorb_which <= 32 ? cpu->read_absorb_which : 32];
  if (slot)
    --slot;
  else
    psx_timing_charge(1);
  psx_timing_commit_batch();
}

[[gnu::noinline]] void boundary_loop(CPUState* cpu, uint32_t pc, uint64_t cycle) {
  SourceGpuClockState& c = g_sgr.clock;
  for (;;) {
    if (c.frame_request_pending) {
      psx_devices_service_to_now();
      if (cycle < c.service_cycle || !source_gpu_service_to(cycle)) source_gpu_fail("invalid CPU boundary");
      if (c.frame_request_pending) {
        if (!source_gpu_service_to(cycle)) source_gpu_fail("invalid CPU boundary");
        source_gpu_service(cycle, 4);
        c.gpu_due = source_gpu_next_gpu_due();
        source_gpu_service(cycle, 2);
        c.field_started = 0;
        c.frame_request_pending = 0;
        ++c.frame_returns;
      }
      source_gpu_runtime_rederive_returns();
      source_gpu_probe_frame(cpu, pc, cycle, c.frame_returns);
      const uint32_t terminal = (uint32_t)input_route_observer_terminal_frame();
      if (terminal) {
        if (terminal == c.frame_returns) end_run_ok();
        source_gpu_fail("terminal observer return does not match declared input endpoint");
      }
      ++g_psx_device_gen;
      psx_next_service_cycle = 0;
      g_psx_cycle_fast_limit = 0;
    }
    const uint32_t terminal = (uint32_t)input_route_observer_terminal_frame();
    if (terminal) {
      if (terminal == g_sgr.return_clock.frame_returns && terminal == c.frame_returns) end_run_ok();
      source_gpu_fail("terminal observer missed its source CPU boundary");
    }
    dma_cpu_read_wait_boundary();
    source_gpu_probe_cpu(cpu, pc, cycle);
    if (!dma_cpu_source_halted()) return;
    if ((cpu->read_word(pc) >> 26) == 0x12) return;  // GTE instructions are not held
    hold_one_cycle(cpu, pc);
    psx_devices_service_to_now();
    cycle = psx_get_cycle_count();
  }
}

// The loop's first pass where no frame boundary is due and no terminal observer waits: the
// boundary before almost every instruction.
inline void boundary_inner(CPUState* cpu, uint32_t pc, uint64_t cycle) {
  if (g_sgr.clock.frame_request_pending || input_route_observer_terminal_frame()) [[unlikely]]
    return boundary_loop(cpu, pc, cycle);
  dma_cpu_read_wait_boundary();
  source_gpu_probe_cpu(cpu, pc, cycle);
  if (!dma_cpu_source_halted()) [[likely]]
    return;
  if ((cpu->read_word(pc) >> 26) == 0x12) return;  // GTE instructions are not held
  hold_one_cycle(cpu, pc);
  psx_devices_service_to_now();
  boundary_loop(cpu, pc, psx_get_cycle_count());
}

// The load-delay step after an instruction, for a branch completed by the hand-off.
void complete_branch_timing(CPUState* cpu, uint32_t word) {
  uint8_t& slot = cpu->read_absorb[cpu->read_absorb_which <= 32 ? cpu->read_absorb_which : 32];
  if (slot)
    --slot;
  else
    psx_timing_charge_scaled(1);
  const uint8_t roles = (word >> 26) == 0 ? special_role(word & 0x3F) : op_role(word);
  const uint32_t regs[4] = {(word >> 21) & 31, (word >> 16) & 31, (word >> 11) & 31, 31};
  for (int i = 0; i < 4; ++i)
    if ((roles >> i) & 1 && regs[i] != 0) cpu->read_absorb[regs[i]] = 0;
  const uint8_t ld = cpu->ld_which;
  if (ld <= 32) cpu->read_absorb[ld] = (uint8_t)(cpu->ld_absorb & 0xFF);
  cpu->read_fudge = ld;
  cpu->read_absorb_which = (uint8_t)(cpu->read_absorb_which | (ld & 0x1F));
  cpu->ld_which = 32;
}

void ordinary_handoff(CPUState* cpu, uint32_t resume) {
  const uint64_t before = g_irq_deliver_count;
  cpu->pc = resume;
  const uint32_t saved = g_dirty_safe_resume_pc;
  g_dirty_safe_resume_pc = resume;
  g_sgr.handoff_active = 1;
  psx_check_interrupts(cpu);
  g_sgr.handoff_active = 0;
  g_dirty_safe_resume_pc = saved;
  if (g_irq_deliver_count != before) {
    ++s_taken;
    if (s_first_pc == 0) s_first_pc = resume;
  }
}

// Decides the branch at b from the registers; false when the hand-off must be skipped.
bool decide_branch(CPUState* cpu, uint32_t b, uint32_t word, uint32_t resume, uint32_t* target, bool* taken) {
  const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31;
  const int32_t vs = (int32_t)cpu->gpr[rs], vt = (int32_t)cpu->gpr[rt];
  const uint32_t offset_target = resume + ((uint32_t)(int32_t)(int16_t)(word & 0xFFFF) << 2);
  *target = offset_target;
  switch (op) {
    case 0x02:
    case 0x03:
      *taken = true;
      *target = (b & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
      return true;
    case 0x00:
      if ((word & 0x3F) == 0x09 && ((word >> 11) & 31) == rs) return false;
      *taken = true;
      *target = (uint32_t)vs;
      return true;
    case 0x01:
      if (rt & 1)
        *taken = vs >= 0;
      else if (rt != 0)
        *taken = vs < 0;
      else if (g_sgr.bltz_valid && g_sgr.bltz_pc == b) {
        *taken = g_sgr.bltz_taken != 0;
        g_sgr.bltz_valid = 0;
      } else {
        *taken = dirty_ram_bltz_taken(b, word, (uint32_t)vs) != 0;
      }
      return true;
    case 0x04: *taken = vs == vt; return true;
    case 0x05: *taken = vs != vt; return true;
    case 0x06: *taken = vs <= 0; return true;
    case 0x07: *taken = vs > 0; return true;
    default: return false;  // coprocessor branches
  }
}

void compiled_irq_handoff(CPUState* cpu, uint32_t resume) {
  const uint32_t b = resume - 4;
  uint32_t word = 0;
  if (!memory_peek_instruction_word(b, &word) || !is_branch(word)) {
    ordinary_handoff(cpu, resume);
    return;
  }
  uint32_t slot_word = 0;
  if (!g_psx_slice_slot_take || !memory_peek_instruction_word(resume, &slot_word)) {
    ++s_slot_skipped;
    return;
  }
  uint32_t target = 0;
  bool taken = false;
  if (!decide_branch(cpu, b, word, resume, &target, &taken)) {
    ++s_slot_skipped;
    return;
  }
  const uint64_t before = g_irq_deliver_count;
  g_sgr.handoff_active = 1;
  const bool ran = psx_check_interrupts_delay_slot(cpu, resume, target, taken, slot_word);
  g_sgr.handoff_active = 0;
  if (!ran || g_irq_deliver_count == before) return;
  ++s_slot_taken;
  boundary_inner(cpu, b, psx_get_cycle_count());
  psx_icache_fetch(cpu, b);
  complete_branch_timing(cpu, word);
  cpu->pc = 0;
}

inline bool handoff_wanted(CPUState* cpu, uint32_t pc) {
  return g_psx_slice_irq_handoff && !g_precise_mode && !g_interp_boundary_in_progress && !g_sgr.handoff_active &&
         !g_psx_irq_delivering && psx_precise_irq_before_public(cpu, pc);
}

}  // namespace

void source_gpu_cpu_boundary(CPUState* cpu, uint32_t pc, uint64_t cycle) {
  if (g_psx_guest_time_frozen || g_psx_render_pass_active) return;
  const bool latch_noted = g_sgr.bltz_valid && !g_sgr.handoff_active && !g_psx_irq_delivering;
  if (handoff_wanted(cpu, pc)) compiled_irq_handoff(cpu, pc);
  boundary_inner(cpu, pc, cycle);
  if (handoff_wanted(cpu, pc)) compiled_irq_handoff(cpu, pc);
  if (latch_noted) g_sgr.bltz_valid = 0;
}

// Every test of the boundary's common pass that can find work: a frame boundary or terminal
// observer due, a probe still writing, a BLTZ latch or hand-off open, the DMA read wait to publish or
// the CPU held, and an interrupt the status register lets through (pending lines count only with
// interrupts and line 2 enabled; the cooldown after an exception is not asked, it ends with time).
// Each moves only in a device service, a register access or a coprocessor move.
int source_gpu_cpu_boundary_quiet(const CPUState* cpu) {
  const SourceGpuClockState& c = g_sgr.clock;
  if (g_psx_cpu_step_boundary_callback != source_gpu_cpu_boundary || !g_source_gpu_runtime_running) return 0;
  if (c.frame_request_pending | g_sgr.bltz_valid | g_sgr.handoff_active | (g_source_gpu_cpu_probes_done == 0)) return 0;
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  if ((sr & 1u) && (((sr & 0x400u) && (i_stat & i_mask)) || (cpu->cop0[PSX_COP0_CAUSE] & sr & 0x300u))) return 0;
  return !input_route_observer_terminal_frame() && dma_cpu_read_wait_settled() && !dma_cpu_source_halted();
}

void source_gpu_boundary_reset() {
  g_sgr.bltz_valid = g_sgr.bltz_pc = g_sgr.bltz_taken = 0;
  g_sgr.handoff_active = 0;
}

int source_gpu_runtime_latch_bltz(uint32_t pc, int taken) {
  g_sgr.bltz_valid = 1;
  g_sgr.bltz_pc = pc;
  g_sgr.bltz_taken = taken != 0;
  return taken != 0;
}

void source_gpu_runtime_cpu_boundary() {}

void source_gpu_runtime_handoff_counters(SourceGpuHandoffCounters* out) {
  out->slot_skipped = s_slot_skipped;
  out->slot_taken = s_slot_taken;
  out->taken = s_taken;
  out->first_pc = s_first_pc;
}
