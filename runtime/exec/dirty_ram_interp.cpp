// The dispatcher entry, the block loop and the MIPS I interpreter share one file so that the
// instruction step inlines into the loop: this is the hot path of interpreted guest code.
#include "runtime/exec/dirty_ram_interp.h"

#include <array>
#include <bit>
#include <climits>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/guest_trace.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_sites.h"
#include "gpu/source_gpu_runtime.h"
#include "render/wide/pgxp.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/dma.h"
#include "runtime/core/gte.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/interrupts_boundary.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio_held.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/ram_store_plain.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/traps.h"
#include "runtime/exec/bios_rom_dispatch.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/hot_blocks.h"
#include "runtime/exec/muldiv_results.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/repeat_skip.h"
#include "runtime/exec/pipeline_roles.h"
#include "runtime/exec/straight_runs.h"
#include "runtime/exec/ws_interp_sites.h"

uint64_t g_dirty_ram_insns_run = 0;
// No block or flow log is kept yet, so no record was ever written.
DirtyRamBlockRecord g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;
DirtyRamFlowRecord g_dirty_ram_flow_log = {};
uint64_t g_dirty_ram_flow_log_seq = 0;
uint64_t g_async_rfe_set_count = 0;
uint64_t g_dirty_ram_blocks_run = 0;
uint64_t g_dirty_ram_native_handoffs = 0;
uint64_t g_dirty_ram_guard_yields = 0;
uint64_t g_dirty_ram_debug_polls = 0;
uint64_t g_dirty_window_dispatches = 0;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint64_t g_dirty_ram_aborts = 0;
uint32_t g_dirty_ram_last_unsupported_entry = 0;
uint32_t g_dirty_ram_last_unsupported_entry_ra = 0;
uint32_t g_dirty_ram_last_unsupported_entry_sp = 0;
uint32_t g_dirty_ram_last_unsupported_insns = 0;
uint32_t g_dirty_ram_last_unsupported_pc = 0;
uint32_t g_dirty_ram_last_unsupported_insn = 0;
const char* g_dirty_ram_last_unsupported_reason = nullptr;
int g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char* g_unsupported_reason = nullptr;
uint32_t g_dirty_interp_chain_target = 0;
uint32_t g_dirty_safe_resume_pc = 0;
int g_cosim_dirty_pump_site = 0;
uint64_t g_dirty_pump_max_gap_insns = 0;
uint64_t g_dirty_pump_count = 0;
uint64_t g_async_rfe_fire_count = 0;
uint64_t g_pczero_count = 0;
uint32_t g_pczero_latched = 0, g_pczero_addr = 0, g_pczero_ra = 0, g_pczero_in_exc = 0, g_pczero_async_rfe = 0,
         g_pczero_dirty_safe = 0;
uint64_t g_sentinel_reach_dirty = 0;
uint64_t g_sentinel_reach_traps = 0;
uint32_t g_sentinel_reach_async = 0;
uint32_t g_nl_exit_code = 0;
uint32_t g_dirty_ram_dispatch_pc_bitmap[0x10000];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][0x10000];
uint32_t g_dirty_ram_exec_pc_bitmap[0x10000];
uint32_t g_dirty_ram_exec_page_bitmap[64];

int g_dirty_interp_active = 0;
int g_exec_phase = 0;

namespace {

uint64_t s_last_dirty_irq_pump_insns = 0;
uint32_t s_span_lo = 0, s_span_hi = 0;
uint32_t s_interp_entry_poll = 0;
DirtyRamChainGate s_chain_next = nullptr;
DirtyRamChainGate s_words_gate = nullptr;  // the gate whose answer s_gate_words holds
const DirtyRamChainWords* s_gate_words = nullptr;
int s_recursion_limit = -1;
bool s_recursion_tripped = false;
int s_entry_poll = -1;

// Sampled at every entry: whether the faithful GPU model runs and whether loads are timed.
int s_precise_gpu = 0;
// The latest entry's CPU record (nested dispatches run on the same one), for the step boundary's owner.
const CPUState* s_dispatch_cpu = nullptr;
int s_load_delay = 0;
// Byte loads from RAM may take the fast run's RAM path: no poll-proof charge owed.
int s_ram_byte_fast = 0;
// Set when the instruction in a delay slot entered an exception vector.
int s_slot_exception = 0;
// The fast run's fetched range (FastRun::fetched_lo) between runs, with the RAM mask it was found under.
uint32_t s_fetched_lo = 0, s_fetched_len = 0, s_fetched_gen = 0, s_fetched_mask = 0;
// Words the fast run found fetched (execution bit set, cache tag its own address), by cache index:
// (fetch-marks generation << 32) | address | 1 (zero never matches). Each is still fetched while the
// generation holds, and no two words of one index are tagged in one generation, so every word of the
// fetched range (FastRun::fetched_lo) is here too.
uint64_t s_fetched_words[1024];

// Ages the pending load after an instruction: it becomes visible to the instruction after its
// delay slot. Both interpreter paths run this once per instruction.
inline __attribute__((always_inline)) void interp_age_load(CPUState* cpu) {
  if (cpu->delay_reg != 0) [[unlikely]] {
    if (cpu->delay_aged == 0) {
      cpu->delay_aged = 1;
    } else {
      cpu->gpr[cpu->delay_reg & 31] = cpu->delay_value;
      cpu->gpr[0] = 0;
      cpu->delay_reg = 0;
      cpu->delay_aged = 0;
    }
  }
}

DirtyRamPcEntry g_dirty_ram_pc_table[kDirtyRamPcTableEntries];
// One bit per span of kPcTableSpan slots that has held an entry: sweeps visit only those.
constexpr uint32_t kPcTableSpan = 64;
uint64_t s_pc_table_spans[kDirtyRamPcTableEntries / kPcTableSpan / 64];

constexpr uint32_t kRamRegionBits = 0x1F800000u;
constexpr uint32_t kBiosRomLo = 0x1FC00000u, kBiosRomHi = 0x1FC80000u;
constexpr uint32_t kExcInstructionBusError = 6;

const char* const kReasonRegimm = "REGIMM rt";
const char* const kReasonCop2 = "COP2 op";
const char* const kReasonSlotTransfer = "control-transfer in delay slot";
const char* const kReasonGuard = "instruction guard";


inline uint32_t ram_index(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFFu;
  return (p & kRamRegionBits) ? p : (p & g_psx_ram_mask);
}

// The bus's RAM storage never moves; cached at the first entry.
uint8_t* s_ram = nullptr;

inline uint32_t ram_load32(uint32_t index) {
  uint32_t v;
  std::memcpy(&v, s_ram + index, 4);
  return v;
}

inline uint32_t fetch_word(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFCu;
  if ((p & kRamRegionBits) == 0) return ram_load32(p & g_psx_ram_mask);
  uint32_t w = 0;
  memory_peek_instruction_word(address & ~3u, &w);
  return w;
}

inline bool word_plausible(uint32_t w) {
  return w != 0xFFFFFFFFu && w != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(w);
}

void set_unsupported(uint32_t pc, uint32_t word, const char* reason) {
  g_unsupported_seen = 1;
  g_unsupported_pc = pc;
  g_unsupported_insn = word;
  g_unsupported_reason = reason;
  ++g_dirty_ram_aborts;
}

// The reason text when the interpreter does not handle the word, else null. Every other word runs or
// raises the exception the CPU raises for it.
inline const char* unsupported_reason(uint32_t word) {
  const uint32_t op = word >> 26;
  if (op != 0x01 && op != 0x12) [[likely]]
    return nullptr;
  const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31;
  if (op == 0x01) return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? nullptr : kReasonRegimm;
  return (rs == 0 || rs == 2 || rs == 4 || rs == 6 || (rs & 16)) ? nullptr : kReasonCop2;
}

inline bool is_control_transfer(uint32_t word) {
  const uint32_t op = word >> 26;
  if (op >= 1 && op <= 7) return true;
  return op == 0 && ((word & 63) == 0x08 || (word & 63) == 0x09);
}

// A write by a non-load instruction: it wins over a load still in its delay slot.
inline void write_reg(CPUState* cpu, uint32_t r, uint32_t v) {
  if (r == 0) return;
  if (r == cpu->delay_reg) {
    cpu->delay_reg = 0;
    cpu->delay_aged = 0;
  }
  cpu->gpr[r] = v;
}

// ADD, ADDI and SUB wrap instead of trapping; an overflowing result does not count as a write by a
// non-load instruction, so a load still in its delay slot keeps its claim on the register.
inline bool add_overflows(uint32_t a, uint32_t b, uint32_t sum) { return ((a ^ sum) & (b ^ sum)) >> 31; }
inline bool sub_overflows(uint32_t a, uint32_t b, uint32_t diff) { return ((a ^ b) & (a ^ diff)) >> 31; }
inline void write_wrapped(CPUState* cpu, uint32_t r, uint32_t v, bool overflowed) {
  if (!overflowed)
    write_reg(cpu, r, v);
  else if (r != 0)
    cpu->gpr[r] = v;
}

// A load's value becomes visible one instruction late.
__attribute__((always_inline)) inline void write_delayed(CPUState* cpu, uint32_t r, uint32_t v) {
  if (r == 0) return;
  if (cpu->delay_reg != 0 && cpu->delay_reg != r) {
    cpu->gpr[cpu->delay_reg & 31] = cpu->delay_value;
    cpu->gpr[0] = 0;
  }
  cpu->delay_reg = r;
  cpu->delay_value = v;
  cpu->delay_aged = 0;
}

__attribute__((always_inline)) inline void charge_step_cycle() {
  if (!g_ls_replay_active) psx_cyc_charge(1);
}

inline uint8_t& absorb_slot(CPUState* cpu, uint32_t which) {
  return cpu->read_absorb[which <= PSX_CPU_NO_REG ? which : PSX_CPU_NO_REG];
}

// Runs once per instruction; left to itself the compiler outlines it once the charge is inline.
__attribute__((always_inline)) inline void pipeline_step(CPUState* cpu, uint32_t word) {
  uint8_t& a = absorb_slot(cpu, cpu->read_absorb_which);
  if (a != 0)
    --a;
  else
    charge_step_cycle();
  const uint32_t op = word >> 26;
  const uint8_t roles = op == 0 ? kSpecialRoles[word & 63] : kPrimaryRoles[op];
  if (roles) {
    const uint8_t keep_r0 = cpu->read_absorb[0];
    if (roles & 1) cpu->read_absorb[(word >> 21) & 31] = 0;
    if (roles & 2) cpu->read_absorb[(word >> 16) & 31] = 0;
    if (roles & 4) cpu->read_absorb[(word >> 11) & 31] = 0;
    if (roles & 8) cpu->read_absorb[31] = 0;
    cpu->read_absorb[0] = keep_r0;
  }
  psx_cpu_retire_load(cpu);
}

// A main-RAM load: the stall cycles a following reader may absorb, and the two more it is charged
// when no load was in flight before it.
constexpr uint32_t kRamLoadAbsorb = 5, kRamLoadFirstExtra = 2;

// The load-timing share of a main-RAM load on the fast path.
inline void ram_load_timing(CPUState* cpu, uint32_t rs, uint32_t rt) {
  uint8_t& a = absorb_slot(cpu, cpu->read_absorb_which);
  if (a != 0)
    --a;
  else
    charge_step_cycle();
  if (rs != 0) cpu->read_absorb[rs] = 0;
  if (rt == cpu->ld_which) cpu->ld_which = 0;
  const uint32_t w = cpu->ld_which;
  psx_cpu_retire_load(cpu);
  absorb_slot(cpu, (w & 31) | cpu->read_absorb_which) = 0;
  cpu->read_absorb_which = 0;
  cpu->ld_absorb = kRamLoadAbsorb;
  psx_cyc_charge(kRamLoadAbsorb + (w == PSX_CPU_NO_REG ? kRamLoadFirstExtra : 0));
  cpu->ld_which = static_cast<uint8_t>(rt);
}

inline bool ram_fast_path(uint32_t address) {
  return address < 0xC0000000u && (address & kRamRegionBits) == 0 && g_ls_mode == 0 && g_dma_cpu_read_wait == 0 &&
         g_ds_recording == 0;
}

inline uint32_t ram_fast_load(uint32_t address, uint32_t bytes) {
  const uint32_t idx = (address & 0x1FFFFFFFu) & g_psx_ram_mask;
  uint32_t v;
  if (bytes == 2) {
    uint16_t h;
    std::memcpy(&h, s_ram + idx, 2);
    v = h;
  } else {
    v = ram_load32(idx);
  }
  if (g_ram_read_watch_active) machine_debug().ram_read_watch(idx, v);
  return v;
}

// The scratchpad (not executable), the gap after it and the I/O ports answer an instruction fetch
// with a bus error; KSEG1 has no scratchpad mirror, so the same addresses fail there too.
inline bool fetch_raises_bus_error(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFFu;
  return p >= 0x1F800000u && p < 0x1F802000u;
}

// The jump itself completes; the fetch at its target reports the target in EPC (BadVaddr is kept).
void instruction_bus_error(CPUState* cpu, uint32_t address) {
  psx_cpu_commit_delayed_load(cpu);
  uint32_t* c0 = cpu->cop0;
  c0[PSX_COP0_EPC] = address;
  c0[PSX_COP0_CAUSE] = (c0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (kExcInstructionBusError << 2);
  c0[PSX_COP0_SR] = psx_sr_exception_enter(c0[PSX_COP0_SR]);
  cpu->pc = psx_exception_vector(c0[PSX_COP0_SR]);
}

// Enters the exception vector for an exception the instruction at pc raised: Cause keeps the bits of
// keep_mask and takes cause_bits (the code, and CE where it applies).
int raise_exception(CPUState* cpu, uint32_t pc, uint32_t cause_bits, uint32_t keep_mask, int in_slot) {
  psx_cpu_commit_delayed_load(cpu);
  uint32_t* c0 = cpu->cop0;
  uint32_t cause = (c0[PSX_COP0_CAUSE] & keep_mask) | cause_bits;
  // In a delay slot the hardware reports the branch and sets BD, so the handler re-runs the branch.
  if (in_slot) {
    cause |= 0x80000000u;
    c0[PSX_COP0_EPC] = pc - 4;
    s_slot_exception = 1;
  } else {
    c0[PSX_COP0_EPC] = pc;
  }
  c0[PSX_COP0_CAUSE] = cause;
  c0[PSX_COP0_SR] = psx_sr_exception_enter(c0[PSX_COP0_SR]);
  cpu->pc = psx_exception_vector(c0[PSX_COP0_SR]);
  return 1;
}

int address_error(CPUState* cpu, uint32_t pc, uint32_t bad, uint32_t code, int in_slot) {
  cpu->cop0[PSX_COP0_BADVADDR] = bad;
  return raise_exception(cpu, pc, code << 2, 0x7FFFFF83u, in_slot);
}

// A word the CPU refuses at decode raises Reserved Instruction or Coprocessor Unusable (CE set,
// BadVaddr kept); 0 when it runs, as nothing.
int refused_instruction(CPUState* cpu, uint32_t pc, uint32_t word, int in_slot) {
  const uint32_t cause = psx_cpu_refused_cause(word, cpu->cop0[PSX_COP0_SR]);
  if (cause == 0) return 0;
  return raise_exception(cpu, pc, cause, 0x7FFFFF83u & ~kPsxCauseCeMask, in_slot);
}

inline void pump_bookkeeping_gap() {
  const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
  if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
}

// A check with a safe resume address published for the duration.
void checked_interrupts(CPUState* cpu, uint32_t resume, int site) {
  const uint32_t saved_resume = g_dirty_safe_resume_pc;
  const int saved_site = g_cosim_dirty_pump_site;
  g_dirty_safe_resume_pc = resume;
  g_cosim_dirty_pump_site = site;
  psx_check_interrupts(cpu);
  g_dirty_safe_resume_pc = saved_resume;
  g_cosim_dirty_pump_site = saved_site;
}

// In line: a control transfer in the block loop runs one.
// called_out: set when the full check ran (anything may have changed); else the check at most
// committed the cycle batch in line.
// keep_batch: the caller commits the cycle batch (fast_run_commit_batch) before anything reads the
// counter alone.
// counted: set when the check took its counted exit (nothing pending, nothing changed).
__attribute__((always_inline)) inline int pump_boundary(CPUState* cpu, uint32_t resume, int site,
                                                        bool deferred_switch_step, bool* called_out = nullptr,
                                                        bool keep_batch = false, bool* counted = nullptr) {
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  const PsxIrqQuiet quiet = psx_check_interrupts_boundary_quiet(cpu, resume, keep_batch);
  // Nothing changed and no switch is pending: the tests below only find the resume address again.
  if (quiet == kPsxIrqQuietCounted && cpu->pc == resume && !g_psx_call_bail) [[likely]] {
    if (counted) *counted = true;
    return 0;
  }
  if (quiet == kPsxIrqQuietNo) {
    psx_check_interrupts_boundary(cpu, resume, site);
    if (called_out) *called_out = true;
  }
  if (g_psx_call_bail) return 1;
  if (cpu->pc == 0 && resume != 0)
    ++g_async_rfe_fire_count;
  else if (((cpu->pc ^ resume) & 0x1FFFFFFFu) != 0)
    return 1;
  cpu->pc = resume;
  if (deferred_switch_step && site == 1 && g_irq_defer_switch_pending && !in_exception) return 1;
  return 0;
}

// A fast run keeps its cycle batch open across the boundary checks of the transfers it follows; it is
// committed (in line, servicing nothing, as those checks would have) before the run hands anything
// else the machine: its end, a function replacement, the debug server.
inline void fast_run_commit_batch() {
  if (g_psx_cyc_batch != 0) psx_cyc_commit_in_line();
}

bool in_span(uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFFu;
  return s_span_hi != 0 && p >= s_span_lo && p < s_span_hi;
}

// JAL, and JALR with rd = 31, after the link register and the delay slot. kRecord notes the exit
// code for the call/return ring; the unrecorded instance carries none of it.
template <bool kRecord>
int call_handling(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t* next, bool is_jal,
                  uint32_t* exit_code = nullptr) {
  const auto note = [exit_code](uint32_t code) {
    if constexpr (kRecord) *exit_code = code;
    else (void)exit_code, (void)code;
  };
  if (psx_dispatch_hook_up(kDispatchHookTrace)) [[unlikely]]
    guest_trace_entry(cpu, target, 1);
  const uint32_t ret = pc + 8;
  if (g_precise_mode || g_ls_replay_active || in_span(pc)) {
    note(1);
    cpu->pc = target;
    return 1;
  }
  const uint32_t sp_before = cpu->gpr[29];
  int ran = 0;
  if (g_psx_func_override_hook) {
    cpu->pc = 0;
    ran = g_psx_func_override_hook(cpu, target & 0x1FFFFFFFu);
  }
  const uint32_t ran_code = ran ? 6 : 10;
  if (!ran) {
    cpu->pc = 0;
    ran = overlay_loader_call_native(cpu, target);
  }
  if (ran) {
    note(g_psx_call_bail ? 7 : 8);
    if (g_psx_call_bail || cpu->pc != 0) return 1;
    note(9);
    if (psx_call_contract(cpu, ret, sp_before)) return 1;
    note(ran_code | 0x100);
    cpu->pc = ret;
    guest_trace_exit(cpu, ret);
    if (dirty_ram_pump_boundary(cpu, ret, 5)) return 1;
    note(ran_code);
    cpu->pc = 0;
    *next = ret;
    return 0;
  }
  const uint32_t idx = ram_index(target);
  if (idx > 0xFFFF && dirty_ram_is_dirty_in_line(target) && (!is_jal || word_plausible(fetch_word(target)))) {
    note(14);
    cpu->pc = target;
    return 1;
  }
  const int moved = dispatch_nonlocal_call(cpu, target, ret, next);
  note(g_nl_exit_code == 13 && moved ? 0x10D : g_nl_exit_code);
  return moved;
}

// Whether call_handling would interpret a JAL's callee in place without asking anything that could take
// the call (no function override, no shard loader ever started, no trace of entries): a call the fast
// run makes with no call out. 0 no; 1 yes, for the call's own address; 2 yes for any call to the
// target while nothing is called out and its word stays.
__attribute__((noinline)) int jal_in_place(uint32_t pc, uint32_t target) {
  if (g_precise_mode || g_ls_replay_active || in_span(pc)) return 1;
  return g_psx_func_override_hook == nullptr &&
                 (g_psx_dispatch_hooks & (kDispatchHookOverlayLoader | kDispatchHookTrace)) == 0 &&
                 ram_index(target) > 0xFFFF && dirty_ram_is_dirty_in_line(target) &&
                 word_plausible(fetch_word(target))
             ? 2
             : 0;
}

// JALR while the call/return ring is armed: records the calls made from the watched range.
int callret_jalr(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t rd, uint32_t* next) {
  const uint64_t handle = dirty_ram_callret_open(cpu, pc, target);
  uint32_t code = 14;  // not a call
  int moved = 1;
  if (rd != 31)
    cpu->pc = target;
  else
    moved = call_handling<true>(cpu, pc, target, next, false, &code);
  dirty_ram_callret_close(handle, cpu, code);
  return moved;
}

// Runs the delay slot, then moves pc to the branch's target.
inline int branch(CPUState* cpu, uint32_t pc, bool taken, uint32_t offset_target) {
  const uint32_t target = taken ? offset_target : pc + 8;
  if (exec_delay_slot(cpu, pc + 4, target, taken)) return 1;
  cpu->pc = target;
  return 1;
}

// ---- Widescreen site hook points ----
//
// Run only while g_psx_ws_interp_hooks is raised (some site list is set, or automatic culling or
// backdrops are on), so an unconfigured machine pays one test of a global per instruction. The first
// rule that applies decides; with no rule the instruction runs as it stands.

constexpr int kWsNotClaimed = -1;

constexpr uint64_t kWsAluOps = (1ull << 0x00) | (1ull << 0x08) | (1ull << 0x09) | (1ull << 0x0A) | (1ull << 0x0B) |
                               (1ull << 0x0D) | (1ull << 0x0F) | (1ull << 0x29);
constexpr uint64_t kWsBranchOps = (1ull << 0x01) | (1ull << 0x04) | (1ull << 0x05) | (1ull << 0x06) | (1ull << 0x07);
constexpr uint64_t kWsLoadOps = (1ull << 0x21) | (1ull << 0x23) | (1ull << 0x25);

// The branch rules: the kind's own test, then branch-keep, masked reject and NCLIP.
__attribute__((noinline)) int ws_branch(CPUState* cpu, uint32_t pc, uint32_t word) {
  const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31;
  const uint32_t a = cpu->gpr[rs], b = cpu->gpr[rt];
  const uint32_t target = pc + 4 + (static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word))) << 2);
  const auto keep = [&](int d) { return d && !(psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() > 0); };
  int taken;
  switch (op) {
    case 0x04: taken = keep(a == b); break;
    case 0x05: taken = psx_ws_masked_reject_site(pc, word, a, keep(a != b)); break;
    case 0x06: taken = psx_ws_nclip_branch(pc, word, a, keep(int32_t(a) <= 0)); break;
    case 0x07: taken = psx_ws_nclip_branch(pc, word, a, keep(int32_t(a) > 0)); break;
    default: {
      if (rt == 0) {
        taken = dirty_ram_bltz_taken(pc, word, a);
      } else {
        int d = (rt & 1) ? int32_t(a) >= 0 : int32_t(a) < 0;
        if (rt == 1 && psx_ws_is_cull_bgez_site(pc)) d = psx_ws_cull_bgez(a);
        taken = psx_ws_nclip_branch(pc, word, a, psx_ws_masked_reject_site(pc, word, a, keep(d)));
      }
      if (rt & 16) write_reg(cpu, 31, pc + 8);
      break;
    }
  }
  return branch(cpu, pc, taken != 0, target);
}

// A diagnostics read of the guest: RAM and the scratchpad only, so a stray register never reads
// a device port (whose read may have side effects).
uint32_t bd_peek_word(const CPUState* cpu, uint32_t address) {
  const uint32_t p = address & 0x1FFFFFFCu;
  const bool ram = p < 0x00800000u, scratch = p >= 0x1F800000u && p < 0x1F800400u;
  return (ram || scratch) && cpu->read_word ? cpu->read_word(address & ~3u) : 0;
}

// The backdrop offset sites the classifier finds (ADDI, ADDIU, and the ADDU or OR moves): the offset
// is replaced by the engine's backdrop value, and the site is noted for diagnostics.
__attribute__((noinline)) int ws_backdrop(CPUState* cpu, uint32_t pc, uint32_t word) {
  int32_t extent = 0;
  const int kind = ws_backdrop_site_kind(pc, &extent);
  if (kind == 0) return kWsNotClaimed;
  const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
  uint32_t* const r = cpu->gpr;
  const bool add_imm = op == 0x08 || op == 0x09;
  const uint32_t source = add_imm ? r[rs] + uint32_t(int32_t(int16_t(word & 0xFFFF))) : (rt == 0 ? r[rs] : r[rt]);
  g_ws_bd_from_interp = 1;
  const uint32_t result = psx_ws_backdrop_value(source, kind == 2, extent, 0, 0);
  write_reg(cpu, add_imm ? rt : rd, result);
  r[0] = 0;
  const int32_t ext = int16_t(r[23] & 0xFFFF);
  const uint32_t cam = bd_peek_word(cpu, 0x1F800174u) >> 16;
  const uint32_t at = r[16] + 3;
  const uint32_t cnt = (bd_peek_word(cpu, at) >> ((at & 3) * 8)) & 0xFF;
  psx_ws_backdrop_ring_note(pc, kind, extent, int32_t(source), int32_t(result), ext, int32_t(cam), cnt, r[20], r[16]);
  if (ext >= 1 && ext <= 256) {
    g_ws_backdrop_lo = r[20];
    g_ws_backdrop_hi = r[20] + 0x400 + bd_peek_word(cpu, r[20] + 4 + 4 * uint32_t(ext - 1));
  }
  return 0;
}

// The ALU and store rules: the replacement result, or kWsNotClaimed to run the instruction as it is.
__attribute__((noinline)) int ws_alu(CPUState* cpu, uint32_t pc, uint32_t word, int in_slot) {
  const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
  const uint32_t fn = word & 63;
  if ((op == 0x08 || op == 0x09 || (op == 0 && (fn == 0x21 || fn == 0x25))) && psx_ws_backdrop_preload())
    if (const int h = ws_backdrop(cpu, pc, word); h != kWsNotClaimed) return h;
  uint32_t* const r = cpu->gpr;
  const uint32_t imm = word & 0xFFFF;
  const uint32_t simm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm)));
  const uint32_t a = r[rs], b = r[rt];
  int out = 0;
  const auto put = [&](uint32_t reg, uint32_t v, bool overflowed = false) {
    write_wrapped(cpu, reg, v, overflowed);
    r[0] = 0;
    return 0;
  };
  const bool auto_cull = psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(int(imm)) && ws_cull_site(pc);
  switch (op) {
    case 0x00:
      switch (word & 63) {
        case 0x22:
        case 0x23:
          if (rs == 0 && psx_ws_is_cull_negsub_site(pc)) {
            const uint32_t v = 0u - (uint32_t(psx_ws_x_margin()) + b);
            return put(rd, v, (word & 63) == 0x22 && sub_overflows(0, b, v));
          }
          break;
        case 0x24:
          if (g_psx_ws_sxy_cull_n > 0)
            // A site whose vertex register the AND does not read is not this AND's fold.
            if (const uint32_t v = uint32_t(psx_ws_sxy_cull_vertex_reg(pc, word, sxy_fold_word));
                v != 0 && (v == rs || v == rt))
              return put(rd, psx_ws_cull_sxy_and(v == rs ? b : a, r[v]));
          break;
        case 0x2A: {
          const int vanilla = int32_t(a) < int32_t(b);
          if (psx_ws_cull_scale_site(pc, word, a, b, &out) || psx_ws_aspect_cone_site(cpu, pc, word, vanilla, &out) ||
              psx_ws_cull_keep_site(pc, word, vanilla, &out))
            return put(rd, uint32_t(out));
          break;
        }
        case 0x2B:
          if (psx_ws_cull_packed_x_site(pc, word, a, b, &out) || psx_ws_cull_scale_site(pc, word, a, b, &out) ||
              psx_ws_cull_keep_site(pc, word, a < b, &out))
            return put(rd, uint32_t(out));
          if (psx_ws_is_cull_screen_x_site(pc)) return put(rd, psx_ws_cull_sltu_band(a, b));
          break;
        default: break;
      }
      return kWsNotClaimed;
    case 0x08:
    case 0x09: {
      uint32_t v;
      // An angle site names an immediate load (rs = $zero); any other word there is not the site.
      if (rs == 0 && psx_ws_angle_site(pc, word, &v)) return put(rt, v);
      if (op == 0x09 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, word))
        return put(rt, psx_ws_screen_x_bound(simm));
      const bool lower = psx_ws_is_cull_bias_lower_site(pc);
      if (!lower && !psx_ws_is_cull_bias_site(pc)) return kWsNotClaimed;
      const uint32_t act = uint32_t(psx_ws_activation_margin());
      v = lower ? a + simm - act : a + simm + act;
      return put(rt, v, op == 0x08 && act == 0 && add_overflows(a, simm, v));
    }
    case 0x0A: {
      const int vanilla = int32_t(a) < int32_t(simm);
      if (psx_ws_aspect_cone_site(cpu, pc, word, vanilla, &out) || psx_ws_cull_keep_site(pc, word, vanilla, &out))
        return put(rt, uint32_t(out));
      if (psx_ws_is_cull_depth_site(pc)) return put(rt, int32_t(a) < psx_ws_depth_bound(int32_t(simm)));
      if (imm == 0 && psx_ws_is_cull_screen_x_site(pc)) return put(rt, uint32_t(psx_ws_cull_bltz_hi(a)));
      if (psx_ws_is_cull_slti_lower_site(pc)) return put(rt, psx_ws_cull_slti_lower(a, imm));
      if (psx_ws_is_cull_slti_site(pc) || auto_cull) return put(rt, psx_ws_cull_slti(a, simm));
      return kWsNotClaimed;
    }
    case 0x0B:
      if (psx_ws_cull_keep_site(pc, word, a < simm, &out)) return put(rt, uint32_t(out));
      if (psx_ws_is_cull_depth_site(pc)) return put(rt, a < uint32_t(psx_ws_depth_bound(int32_t(simm))));
      if (psx_ws_is_cull_vxrange_site(pc)) return put(rt, psx_ws_cull_vxrange(a, imm));
      if (psx_ws_is_cull_range_site(pc)) return put(rt, a < simm + 2 * uint32_t(psx_ws_activation_margin()));
      if (psx_ws_is_cull_screen_x_site(pc) || auto_cull) return put(rt, psx_ws_cull_sltiu(a, imm));
      return kWsNotClaimed;
    case 0x0D:
      if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, word)) return put(rt, psx_ws_screen_x_bound(imm));
      return kWsNotClaimed;
    case 0x0F:
      if (psx_ws_is_signed_x_bound_site(pc, word)) return put(rt, psx_ws_player_x_bound(imm << 16));
      if (psx_ws_is_cull_screen_x_site(pc)) return put(rt, psx_ws_cull_lui_hi(imm));
      return kWsNotClaimed;
    case 0x29: {
      if (!psx_ws_is_backdrop_site(pc)) return kWsNotClaimed;
      uint32_t addr = a + simm;
      if (g_psx_mod_instruction_hooks) addr = guest_hooks().memory_address(cpu, pc, word, addr);
      if (addr & 1) return address_error(cpu, pc, addr, 5, in_slot);
      g_debug_last_store_pc = pc;
      cpu->write_half(addr, psx_ws_backdrop_x(static_cast<uint32_t>(static_cast<int16_t>(b))) & 0xFFFF);
      r[0] = 0;
      return 0;
    }
    default: return kWsNotClaimed;
  }
}

// The load rules, applied to the value a LW, LH or LHU left in its delay slot.
// The precision layer's CPU hooks, after the instruction took effect. `a` and `b` are rs and rt as
// they were before it. Run only while g_pgxp_active is raised; LWC2 and SWC2 call their hook in place.
__attribute__((noinline)) void pgxp_after(CPUState* cpu, uint32_t word, uint32_t a, uint32_t b) {
  const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
  const uint32_t simm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word & 0xFFFF)));
  const auto final_rt = [&] { return (rt != 0 && rt == cpu->delay_reg) ? cpu->delay_value : cpu->gpr[rt]; };
  if (op == 0x00) {
    const uint32_t fn = word & 63;
    if (fn <= 0x03) return psx_pgxp_alu(cpu, word, cpu->gpr[rd], b, (word >> 6) & 31);
    if (fn <= 0x07) return psx_pgxp_alu(cpu, word, cpu->gpr[rd], b, a);
    if (fn == 0x10 || fn == 0x12) return psx_pgxp_alu(cpu, word, cpu->gpr[rd], fn == 0x10 ? cpu->hi : cpu->lo, 0);
    if (fn == 0x11 || fn == 0x13) return psx_pgxp_alu(cpu, word, a, a, 0);
    if (fn >= 0x18 && fn <= 0x1B) return psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, a, b);
    if (fn >= 0x20) return psx_pgxp_alu(cpu, word, cpu->gpr[rd], a, b);
    return;
  }
  if (op >= 0x08 && op <= 0x0F) return psx_pgxp_alu(cpu, word, cpu->gpr[rt], a, b);
  if (op == 0x10) {
    if (rs == 0 || rs == 2) psx_pgxp_alu(cpu, word, final_rt(), 0, 0);
    return;
  }
  if (op == 0x12) {
    if (rs & 16) return;
    if (rs == 0 || rs == 2) return psx_pgxp_cop2(cpu, word, final_rt(), 0);
    if (rs == 4 || rs == 6) return psx_pgxp_cop2(cpu, word, b, 0);
    return;
  }
  if (op >= 0x20 && op <= 0x26) return psx_pgxp_load(cpu, word, a + simm, final_rt());
  if (op >= 0x28 && op <= 0x2E) return psx_pgxp_store(cpu, word, a + simm, b);
}

__attribute__((noinline)) void ws_load(CPUState* cpu, uint32_t pc, uint32_t word) {
  const uint32_t op = word >> 26, rt = (word >> 16) & 31;
  if (rt == 0 || cpu->delay_reg != rt) return;
  uint32_t& v = cpu->delay_value;
  if (op == 0x23) {
    if (psx_ws_is_local_viewport_width_site(pc)) return void(v = uint32_t(psx_ws_local_viewport_width(int32_t(v))));
    if (psx_ws_is_cull_plane_nx_site(pc)) return void(v = psx_ws_plane_nx(v));
    if (psx_ws_is_cull_xclip_load_site(pc)) return void(v = psx_ws_xclip_bound(v));
  }
  if (psx_ws_is_cull_clip_edge_x_load_site(pc)) v = psx_ws_clip_edge_x(v, psx_ws_clip_edge_width());
}

// After the instruction at a site ran: the load rules, then a background streamer site's value in its
// destination (a load's in its delay slot). `a` and `b` are rs and rt as they were before it.
__attribute__((noinline)) void ws_after(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t a, uint32_t b) {
  const uint32_t op = word >> 26, rt = (word >> 16) & 31;
  if ((kWsLoadOps >> op) & 1) ws_load(cpu, pc, word);
  const int kind = psx_ws_bg2d_site_kind(pc);
  if (kind == kWsBg2dNoSite || kind >= kWsBg2dInit) return;
  if (op >= 0x20 && op <= 0x26) {
    if (rt != 0 && cpu->delay_reg == rt) cpu->delay_value = psx_ws_bg2d_site_result(kind, cpu->delay_value, a, b);
    return;
  }
  const uint32_t dest = op == 0 ? (word >> 11) & 31 : (op >= 0x08 && op <= 0x0F) ? rt : 0;
  if (dest == 0) return;
  const uint32_t operand = op == 0 ? b : uint32_t(int32_t(int16_t(word & 0xFFFF)));
  cpu->gpr[dest] = psx_ws_bg2d_site_result(kind, cpu->gpr[dest], a, operand);
}

// Which primary opcodes have hook points (bit per opcode; SPECIAL and REGIMM included).
void muldiv_op(CPUState* cpu, uint32_t funct, uint32_t a, uint32_t b) {
  psx_muldiv_set(cpu, muldiv_results(cpu, funct, a, b));
}

__attribute__((always_inline)) inline int exec_core(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next,
                                                    int in_slot, uint32_t slot_target, int slot_taken) {
  if (const char* why = unsupported_reason(word)) [[unlikely]] {
    set_unsupported(pc, word, why);
    return 1;
  }

  if (s_precise_gpu) [[unlikely]] {
    // A state saved from the step-boundary callback names this instruction.
    g_interp_boundary_in_progress = 1;
    dirty_ram_checkpoint_enter(pc, in_slot, slot_target, static_cast<uint32_t>(slot_taken));
    psx_cpu_step_boundary_fn(cpu, pc);
    dirty_ram_checkpoint_leave();
    g_interp_boundary_in_progress = 0;
    if ((word >> 26) != 0x12) {
      const uint64_t taken_before = g_slice_irq_taken;
      const uint32_t at = in_slot ? pc - 4 : pc;
      const uint32_t p = at & 0x1FFFFFFFu;
      const bool outside_rom = p < kBiosRomLo || p >= kBiosRomHi;
      const int deliverable = precise_irq_deliverable(cpu);
      sd_watch(in_slot ? "exec_ctx_slot" : "exec_ctx", &cpu->cop0[PSX_COP0_SR], pc, deliverable);
      if (deliverable && (outside_rom || psx_is_dispatchable(at))) {
        if (!in_slot) {
          cpu->pc = pc;
          checked_interrupts(cpu, pc, 7);
          if (cpu->pc == 0) cpu->pc = pc;
          if (cpu->pc != pc) ++g_slice_irq_taken;
        } else if (psx_check_interrupts_delay_slot(cpu, pc, slot_target, slot_taken != 0, word)) {
          ++g_slice_irq_taken;
        }
      }
      if (g_slice_irq_taken != taken_before) return 1;
    }
  }

  interp_age_load(cpu);

  if (g_psx_mod_instruction_hooks) [[unlikely]]
    guest_hooks().instruction(cpu, pc, word);
  if (g_psx_mod_immediate_live) [[unlikely]]
    word = guest_hooks().immediate_patch(pc, word);

  *next = pc + 4;
  {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if ((p & (kRamRegionBits | 3u)) == 0) {
      const uint32_t idx = p & g_psx_ram_mask;
      uint32_t& w = g_dirty_ram_exec_pc_bitmap[idx >> 7];
      const uint32_t bit = 1u << ((idx >> 2) & 31);
      if (!(w & bit)) [[unlikely]] {
        w |= bit;
        g_dirty_ram_exec_page_bitmap[idx >> 17] |= 1u << ((idx >> 12) & 31);
      }
    }
  }

  if (!s_precise_gpu && g_psx_cpu_step_boundary_callback) [[unlikely]]
    psx_cpu_step_boundary_fn(cpu, pc);
  if (g_input_instruction_histogram_active) [[unlikely]]
    input_instruction_histogram_sample(pc);
  if (g_psx_icache_active != 0 && g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc && !g_ls_replay_active) [[unlikely]]
    psx_icache_fetch_miss(cpu, pc);

  const uint32_t op = word >> 26;
  const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
  uint32_t* const r = cpu->gpr;
  const uint32_t imm = word & 0xFFFF;
  const uint32_t simm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm)));

  if (op < 0x20 || op > 0x26) pipeline_step(cpu, word);

  const bool ws_here = psx_ws_hooks_at(pc);
  if (ws_here) [[unlikely]] {
    if (const int bg = psx_ws_bg2d_site_kind(pc); bg >= kWsBg2dInit) psx_ws_bg2d_site_call(bg, r);
    if ((kWsBranchOps >> op) & 1) return ws_branch(cpu, pc, word);
    if ((kWsAluOps >> op) & 1) {
      const uint32_t a = r[rs], b = r[rt];
      if (const int h = ws_alu(cpu, pc, word, in_slot); h != kWsNotClaimed) {
        // A replaced result still reaches the precision layer, as every result does.
        if (h == 0 && g_pgxp_active) pgxp_after(cpu, word, a, b);
        return h;
      }
    }
  }

  const uint32_t pre_rs = r[rs], pre_rt = r[rt];
  switch (op) {
    case 0x00: {
      const uint32_t a = r[rs], b = r[rt];
      switch (word & 63) {
        case 0x00: write_reg(cpu, rd, b << ((word >> 6) & 31)); break;
        case 0x02: write_reg(cpu, rd, b >> ((word >> 6) & 31)); break;
        case 0x03: write_reg(cpu, rd, static_cast<uint32_t>(static_cast<int32_t>(b) >> ((word >> 6) & 31))); break;
        case 0x04: write_reg(cpu, rd, b << (a & 31)); break;
        case 0x06: write_reg(cpu, rd, b >> (a & 31)); break;
        case 0x07: write_reg(cpu, rd, static_cast<uint32_t>(static_cast<int32_t>(b) >> (a & 31))); break;
        case 0x08:
          if (a & 3) return address_error(cpu, pc, a, 4, in_slot);
          if (exec_delay_slot(cpu, pc + 4, a, 1)) return 1;
          if (rs == 31) guest_trace_exit(cpu, a);
          cpu->pc = a;
          return 1;
        case 0x09: {
          if (a & 3) return address_error(cpu, pc, a, 4, in_slot);
          write_reg(cpu, rd, pc + 8);
          if (exec_delay_slot(cpu, pc + 4, a, 1)) return 1;
          if (callret_armed()) [[unlikely]] return callret_jalr(cpu, pc, a, rd, next);
          if (rd != 31) {
            cpu->pc = a;
            return 1;
          }
          return call_handling<false>(cpu, pc, a, next, false);
        }
        case 0x0C: {
          cpu->pc = pc;
          psx_syscall(cpu, (word >> 6) & 0xFFFFF);
          if (cpu->pc != 0) {
            if (in_slot) s_slot_exception = 1;
            return 1;
          }
          return 0;
        }
        case 0x0D: {
          const uint32_t code = (word >> 6) & 0xFFFFF;
          if (in_slot || !psx_break_enter_guest_vector(cpu, pc)) psx_break(cpu, code, pc);
          return 1;
        }
        case 0x10: psx_muldiv_stall(cpu); write_reg(cpu, rd, cpu->hi); break;
        case 0x11: cpu->hi = a; break;
        case 0x12: psx_muldiv_stall(cpu); write_reg(cpu, rd, cpu->lo); break;
        case 0x13: cpu->lo = a; break;
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B: muldiv_op(cpu, word & 63, a, b); break;
        case 0x20: write_wrapped(cpu, rd, a + b, add_overflows(a, b, a + b)); break;
        case 0x21: write_reg(cpu, rd, a + b); break;
        case 0x22: write_wrapped(cpu, rd, a - b, sub_overflows(a, b, a - b)); break;
        case 0x23: write_reg(cpu, rd, a - b); break;
        case 0x24: write_reg(cpu, rd, a & b); break;
        case 0x25: write_reg(cpu, rd, a | b); break;
        case 0x26: write_reg(cpu, rd, a ^ b); break;
        case 0x27: write_reg(cpu, rd, ~(a | b)); break;
        case 0x2A: write_reg(cpu, rd, int32_t(a) < int32_t(b) ? 1u : 0u); break;
        case 0x2B: write_reg(cpu, rd, a < b ? 1u : 0u); break;
        default: return refused_instruction(cpu, pc, word, in_slot);
      }
      r[0] = 0;
      if (g_pgxp_active) [[unlikely]]
        pgxp_after(cpu, word, a, b);
      return 0;
    }
    case 0x01: {
      const int32_t a = static_cast<int32_t>(r[rs]);
      const bool taken = (rt & 1) ? a >= 0 : a < 0;
      if (rt & 16) write_reg(cpu, 31, pc + 8);
      return branch(cpu, pc, taken, pc + 4 + (simm << 2));
    }
    case 0x02:
    case 0x03: {
      const uint32_t target = ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
      if (op == 0x03) write_reg(cpu, 31, pc + 8);
      if (exec_delay_slot(cpu, pc + 4, target, 1)) return 1;
      if (op == 0x02) {
        cpu->pc = target;
        return 1;
      }
      return call_handling<false>(cpu, pc, target, next, true);
    }
    case 0x04: return branch(cpu, pc, r[rs] == r[rt], pc + 4 + (simm << 2));
    case 0x05: return branch(cpu, pc, r[rs] != r[rt], pc + 4 + (simm << 2));
    case 0x06: return branch(cpu, pc, int32_t(r[rs]) <= 0, pc + 4 + (simm << 2));
    case 0x07: return branch(cpu, pc, int32_t(r[rs]) > 0, pc + 4 + (simm << 2));
    case 0x08: write_wrapped(cpu, rt, r[rs] + simm, add_overflows(r[rs], simm, r[rs] + simm)); break;
    case 0x09: write_reg(cpu, rt, r[rs] + simm); break;
    case 0x0A: write_reg(cpu, rt, int32_t(r[rs]) < int32_t(simm) ? 1u : 0u); break;
    case 0x0B: write_reg(cpu, rt, r[rs] < simm ? 1u : 0u); break;
    case 0x0C: write_reg(cpu, rt, r[rs] & imm); break;
    case 0x0D: write_reg(cpu, rt, r[rs] | imm); break;
    case 0x0E: write_reg(cpu, rt, r[rs] ^ imm); break;
    case 0x0F: write_reg(cpu, rt, imm << 16); break;
    case 0x10: {
      uint32_t* c0 = cpu->cop0;
      if (refused_instruction(cpu, pc, word, in_slot)) return 1;
      if (rs == 0 || rs == 2) {
        const uint32_t v = c0[rd];
        // Registers with a load delay; the others land at once and leave a pending load alone.
        if (rd < 16 && ((0xFBE8u >> rd) & 1)) {
          write_delayed(cpu, rt, v);
        } else if (rt) {
          r[rt] = v;
        }
        cpu->ld_which = static_cast<uint8_t>(rt);
        cpu->ld_absorb = 0;
      } else if (rs == 4 || rs == 6) {
        const uint32_t v = r[rt];
        if (rd == PSX_COP0_CAUSE)
          c0[rd] = (c0[rd] & ~0x300u) | (v & 0x300u);
        else
          c0[rd] = v;
        if ((rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) &&
            (c0[PSX_COP0_CAUSE] & c0[PSX_COP0_SR] & 0x300u) != 0 && (c0[PSX_COP0_SR] & 1)) {
          if (cpu->delay_reg | g_dirty_ld_pend_armed) dirty_ram_ld_delay_flush(cpu);
          cpu->pc = pc + 4;
          checked_interrupts(cpu, pc + 4, 0);
          if (cpu->pc != pc + 4) return 1;
        }
      } else {
        c0[PSX_COP0_SR] = psx_sr_rfe(c0[PSX_COP0_SR]);
        psx_rfe_mark_escape();
      }
      break;
    }
    case 0x12: {
      if (rs & 16) {
        gte_execute(cpu, word & 0x1FFFFFFu);
      } else if (rs == 0 || rs == 2) {
        psx_gte_read(cpu, static_cast<uint8_t>(rt));
        const uint32_t v = rs == 0 ? gte_read_data(cpu, rd) : gte_read_ctrl(cpu, rd);
        if (cpu->cop0[PSX_COP0_SR] & 0x40000000u) {
          if (s_precise_gpu && rt == cpu->ld_which) {
            cpu->read_absorb[0] = static_cast<uint8_t>(cpu->ld_absorb);
            cpu->read_fudge = cpu->ld_which;
            cpu->read_absorb_which |= cpu->ld_which & 31;
            cpu->ld_which = PSX_CPU_NO_REG;
          }
          write_delayed(cpu, rt, v);
        } else if (rt) {
          r[rt] = v;
        }
      } else {
        psx_gte_stall(cpu);
        if (rs == 4)
          gte_write_data(cpu, rd, r[rt]);
        else
          gte_write_ctrl(cpu, rd, r[rt]);
      }
      break;
    }
    case 0x20:
    case 0x24: {
      uint32_t addr = r[rs] + simm;
      if (g_psx_mod_instruction_hooks) addr = guest_hooks().memory_address(cpu, pc, word, addr);
      const uint32_t v = psx_cyc_load_byte(cpu, addr, rt, 1u << rs) & 0xFF;
      write_delayed(cpu, rt, op == 0x20 ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v))) : v);
      break;
    }
    case 0x21:
    case 0x25: {
      uint32_t addr = r[rs] + simm;
      if (g_psx_mod_instruction_hooks) addr = guest_hooks().memory_address(cpu, pc, word, addr);
      if (addr & 1) return address_error(cpu, pc, addr, 4, in_slot);
      uint32_t v;
      if (ram_fast_path(addr)) {
        if (s_load_delay) ram_load_timing(cpu, rs, rt);
        v = ram_fast_load(addr, 2);
      } else {
        v = psx_cyc_load_half_slow(cpu, addr, rt, 1u << rs);
      }
      v &= 0xFFFF;
      write_delayed(cpu, rt, op == 0x21 ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))) : v);
      break;
    }
    case 0x22:
    case 0x23:
    case 0x26: {
      uint32_t addr = r[rs] + simm;
      if (g_psx_mod_instruction_hooks) addr = guest_hooks().memory_address(cpu, pc, word, addr);
      if (op == 0x23 && (addr & 3)) return address_error(cpu, pc, addr, 4, in_slot);
      uint32_t v;
      if (ram_fast_path(addr)) {
        if (s_load_delay) ram_load_timing(cpu, rs, rt);
        v = ram_fast_load(addr & ~3u, 4);
      } else {
        v = psx_cyc_load_word_slow(cpu, addr & ~3u, rt, 1u << rs);
      }
      if (op != 0x23) {
        const uint32_t cur = (rt != 0 && rt == cpu->delay_reg) ? cpu->delay_value : r[rt];
        const uint32_t sh = (addr & 3) * 8;
        if (op == 0x22)
          v = (cur & (0x00FFFFFFu >> sh)) | (v << (24 - sh));
        else
          v = (cur & ~(0xFFFFFFFFu >> sh)) | (v >> sh);
      }
      write_delayed(cpu, rt, v);
      break;
    }
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
    case 0x2E: {
      uint32_t addr = r[rs] + simm;
      if (g_psx_mod_instruction_hooks) addr = guest_hooks().memory_address(cpu, pc, word, addr);
      const uint32_t v = r[rt];
      if (op == 0x29 && (addr & 1)) return address_error(cpu, pc, addr, 5, in_slot);
      if (op == 0x2B && (addr & 3)) return address_error(cpu, pc, addr, 5, in_slot);
      g_debug_last_store_pc = pc;
      // A narrow store puts its whole register on the bus (the on-die registers latch it all).
      if (op == 0x28) {
        cpu->write_byte(addr, v);
      } else if (op == 0x29) {
        cpu->write_half(addr, v);
      } else if (op == 0x2B) {
        cpu->write_word(addr, v);
      } else {
        const uint32_t aligned = addr & ~3u;
        const uint32_t mem = cpu->read_word(aligned);
        const uint32_t sh = (addr & 3) * 8;
        const uint32_t out = op == 0x2A ? (mem & (0xFFFFFF00u << sh)) | (v >> (24 - sh))
                                        : (mem & ~(0xFFFFFFFFu << sh)) | (v << sh);
        cpu->write_word(aligned, out);
      }
      break;
    }
    case 0x32: {
      const uint32_t addr = r[rs] + simm;
      psx_gte_stall(cpu);
      const uint32_t v = psx_cyc_lwc2_read(cpu, addr);
      gte_write_data(cpu, rt, v);
      if (g_pgxp_active) [[unlikely]]
        psx_pgxp_cop2(cpu, word, v, addr);
      break;
    }
    case 0x3A: {
      const uint32_t addr = r[rs] + simm;
      psx_gte_stall(cpu);
      const uint32_t v = gte_read_data(cpu, rt);
      g_debug_last_store_pc = pc;
      cpu->write_word(addr, v);
      gte_precision_store_word(addr, rt);
      if (g_pgxp_active) [[unlikely]]
        psx_pgxp_cop2(cpu, word, v, addr);
      break;
    }
    default:
      if (refused_instruction(cpu, pc, word, in_slot)) return 1;
      break;
  }
  if (g_pgxp_active && op != 0x32 && op != 0x3A) [[unlikely]]
    pgxp_after(cpu, word, pre_rs, pre_rt);
  if (ws_here) [[unlikely]]
    ws_after(cpu, pc, word, pre_rs, pre_rt);
  r[0] = 0;
  return 0;
}

// ---- Fast path: plain instructions with no hook live ----
//
// The common case of the block loop: a run of plain instructions (ALU, shifts, loads, stores,
// branches and jumps that make no call) inside one dirty page, each decoded once through one table,
// with the hook tests done once per run, the page, stop and guard tests folded into one address
// and one count, no load-pipeline write-back while no load is in flight, and the delay slot run in
// line. The steps, their order and every charge are exec_core's; anything else (and every word
// exec_core must see, such as a control transfer in a delay slot) goes to exec_core. Every call
// out of the run (the full cycle charge, an instruction-cache miss, a bus access, an address error,
// a general delay slot) first publishes the instruction count, so other modules observe exactly
// what the one-instruction-at-a-time loop would have left.
//
// Invariant: fast_path_blocked() tests every switch that makes exec_core do per-instruction work the
// run does not repeat (precise slices, mod instruction hooks and immediate patches, the step-boundary
// callback unless its owner finds it quiet, the instruction histogram, the widescreen rules that apply
// anywhere, the precision hooks, the trace of function returns). A new per-instruction hook in
// exec_core must be added there and in FastRun::resync's one test. The switches are re-read after
// every call out. The trace of function returns alone stays out of resync (there it cost every run's
// step): a run under way when a client asks for it finishes before the trace starts.
// Widescreen sites named by address leave the run only at their own words (FastRun::ws_sites).
//
// The step boundary (and the faithful GPU model's checks around it) can only find work after a call
// out: while its owner answers quiet, the SD watch is spent and committing the held batch could not
// serve the devices, skipping it before each instruction leaves the machine as running it would (the
// closed checkpoint keeps the last boundary's address instead of the last instruction's).
__attribute__((noinline)) bool step_boundary_loud() {
  const PsxStepBoundaryQuiet quiet = g_psx_cpu_step_boundary_quiet;
  if (!quiet || !g_sd_watch_off ||
      ((g_psx_charge_rare & kPsxChargeRareCommit) | psx_in_device_service) != 0)
    return true;
  if (g_psx_cyc_batch != 0 &&
      (psx_next_service_cycle == 0 || psx_cycle_count + g_psx_cyc_batch_limit > psx_next_service_cycle))
    return true;
  return quiet(s_dispatch_cpu) == 0;
}

inline bool fast_path_blocked() {
  return (g_psx_mod_instruction_hooks | g_psx_mod_immediate_live | g_input_instruction_histogram_active |
          (g_psx_ws_interp_hooks & kWsHooksEverywhere) | g_pgxp_active |
          (g_guest_trace_on & kGuestTraceReturns)) != 0 ||
         ((s_precise_gpu != 0 || g_psx_cpu_step_boundary_callback != nullptr) && step_boundary_loud());
}

// Handler of a word on the fast path, indexed by the primary opcode, or 64 + the function field for
// SPECIAL. 0 = not a fast instruction (exec_core takes it).
enum FastOp : uint8_t {
  kFxNone, kFxRegimm, kFxSll, kFxSrl, kFxSra, kFxSllv, kFxSrlv, kFxSrav, kFxAdd, kFxAddu, kFxSub, kFxSubu, kFxAnd, kFxOr,
  kFxXor, kFxNor, kFxSlt, kFxSltu, kFxAddi, kFxAddiu, kFxSlti, kFxSltiu, kFxAndi, kFxOri, kFxXori, kFxLui,
  kFxMfhi, kFxMthi, kFxMflo, kFxMtlo, kFxMult, kFxMultu, kFxDiv, kFxDivu,
  kFxSb, kFxSh, kFxSwl, kFxSw, kFxSwr,
  kFxJr, kFxJ, kFxBeq, kFxBne, kFxBlez, kFxBgtz, kFxJal,
  kFxLb, kFxLh, kFxLwl, kFxLw, kFxLbu, kFxLhu, kFxLwr,  // last: one test finds a load
};
constexpr uint8_t kFxFirstBranch = kFxJr, kFxLastBranch = kFxJal, kFxFirstLoad = kFxLb;

constexpr std::array<uint8_t, 128> make_fast_ops() {
  std::array<uint8_t, 128> t{};
  const uint8_t primary[][2] = {
      {0x01, kFxRegimm}, {0x02, kFxJ},    {0x03, kFxJal},   {0x04, kFxBeq},   {0x05, kFxBne},  {0x06, kFxBlez},  {0x07, kFxBgtz},
      {0x08, kFxAddi},   {0x09, kFxAddiu}, {0x0A, kFxSlti}, {0x0B, kFxSltiu}, {0x0C, kFxAndi}, {0x0D, kFxOri},
      {0x0E, kFxXori},   {0x0F, kFxLui},  {0x20, kFxLb},    {0x21, kFxLh},   {0x22, kFxLwl},   {0x23, kFxLw},
      {0x24, kFxLbu},    {0x25, kFxLhu},  {0x26, kFxLwr},   {0x28, kFxSb},   {0x29, kFxSh},    {0x2A, kFxSwl},
      {0x2B, kFxSw},     {0x2E, kFxSwr}};
  for (const auto& e : primary) t[e[0]] = e[1];
  const uint8_t special[][2] = {{0x00, kFxSll},  {0x02, kFxSrl},  {0x03, kFxSra}, {0x04, kFxSllv}, {0x06, kFxSrlv},
                                {0x07, kFxSrav}, {0x08, kFxJr},   {0x20, kFxAdd}, {0x21, kFxAddu}, {0x22, kFxSub},
                                {0x23, kFxSubu}, {0x24, kFxAnd},  {0x25, kFxOr},  {0x26, kFxXor},  {0x27, kFxNor},
                                {0x2A, kFxSlt},  {0x2B, kFxSltu}, {0x10, kFxMfhi}, {0x11, kFxMthi},
                                {0x12, kFxMflo}, {0x13, kFxMtlo}, {0x18, kFxMult}, {0x19, kFxMultu},
                                {0x1A, kFxDiv},  {0x1B, kFxDivu}};
  for (const auto& e : special) t[64 + e[0]] = e[1];
  return t;
}
constexpr std::array<uint8_t, 128> kFastOps = make_fast_ops();

constexpr std::array<uint8_t, 128> make_fast_roles() {
  std::array<uint8_t, 128> t{};
  for (int k = 1; k < 64; ++k) t[k] = kPrimaryRoles[k];
  for (int k = 0; k < 64; ++k) t[64 + k] = kSpecialRoles[k];
  return t;
}
constexpr std::array<uint8_t, 128> kFastRoles = make_fast_roles();

// The same roles by handler: every handler stands for one slot (REGIMM's four branches share theirs),
// so a handler known at compile time has its roles known too.
constexpr std::array<uint8_t, 64> make_roles_by_op() {
  std::array<uint8_t, 64> t{};
  for (int k = 0; k < 128; ++k)
    if (kFastOps[k] != kFxNone) t[kFastOps[k]] = kFastRoles[k];
  return t;
}
constexpr std::array<uint8_t, 64> kRolesByOp = make_roles_by_op();
constexpr bool roles_by_op_agree() {
  for (int k = 0; k < 128; ++k)
    if (kFastOps[k] != kFxNone && kRolesByOp[kFastOps[k]] != kFastRoles[k]) return false;
  return true;
}
static_assert(roles_by_op_agree(), "two slots of one handler touch different registers");

// kFastOps by the word's function field and primary opcode side by side, (function << 6) | opcode:
// one rotate of the word finds both, with no test for SPECIAL.
constexpr std::array<uint8_t, 4096> make_fast_ops_by_fields() {
  std::array<uint8_t, 4096> t{};
  for (uint32_t k = 0; k < 4096; ++k) t[k] = kFastOps[(k & 63) == 0 ? 64 + (k >> 6) : (k & 63)];
  return t;
}
constexpr std::array<uint8_t, 4096> kFastOpsByFields = make_fast_ops_by_fields();

// The handler for a word; REGIMM only for the four branches it has.
inline uint32_t fast_op(uint32_t word) {
  const uint32_t h = kFastOpsByFields[std::rotl(word, 6) & 0xFFFu];
  if (h <= kFxRegimm) [[unlikely]] {  // one test for both in the common case
    if (h == kFxNone) return h;
    const uint32_t rt = (word >> 16) & 31;
    return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? h : uint32_t(kFxNone);
  }
  return h;
}

// The handlers straight_run_exec takes: the ALU kinds that cannot trap.
constexpr bool fast_op_plain(uint32_t h) {
  return (h >= kFxSll && h <= kFxLui && h != kFxAdd && h != kFxSub && h != kFxAddi);
}
// And the RAM accesses a timed run takes (not LWL, LWR, SWL, SWR).
constexpr bool fast_op_straight(uint32_t h) {
  return fast_op_plain(h) || h == kFxLb || h == kFxLbu || h == kFxLh || h == kFxLhu || h == kFxLw || h == kFxSb ||
         h == kFxSh || h == kFxSw;
}
// Whether the two words at a host address may both be run straight: a run may start there.
inline bool straight_pair_at(uintptr_t host) {
  uint32_t w[2];
  std::memcpy(w, reinterpret_cast<const void*>(host), 8);
  return fast_op_straight(kFastOpsByFields[std::rotl(w[0], 6) & 0xFFFu]) &&
         fast_op_straight(kFastOpsByFields[std::rotl(w[1], 6) & 0xFFFu]);
}

inline uint32_t absorb_index(uint32_t which) { return which <= PSX_CPU_NO_REG ? which : PSX_CPU_NO_REG; }

// The switches a run holds, read when one of them is on.
struct FastHeld {
  bool blocked, replay, icache_on, batch_open;
  uint32_t batch, batch_stop;
};
__attribute__((noinline)) FastHeld fast_held_full(uint32_t ws_gen) {
  FastHeld h;
  h.blocked = fast_path_blocked() || g_psx_ws_site_gen != ws_gen;
  h.replay = g_ls_replay_active != 0;
  h.icache_on = g_psx_icache_active != 0 && !h.replay;
  const bool batch_open = (g_psx_charge_rare | psx_in_device_service) == 0;
  h.batch_open = batch_open;
  h.batch = g_psx_cyc_batch;
  h.batch_stop = batch_open && h.batch != 0 ? g_psx_cyc_batch_limit : 0;
  return h;
}

// The multiplier's moves and operations; its busy-cycle model commits the cycle batch.
__attribute__((noinline)) void fast_muldiv(CPUState* cpu, uint32_t h, uint32_t rd, uint32_t a, uint32_t b) {
  if (h == kFxMfhi || h == kFxMflo) {
    psx_muldiv_stall(cpu);
    write_reg(cpu, rd, h == kFxMfhi ? cpu->hi : cpu->lo);
  } else {
    muldiv_op(cpu, h == kFxMult ? 0x18 : h == kFxMultu ? 0x19 : h == kFxDiv ? 0x1A : 0x1B, a, b);
  }
}

// fast_muldiv on a fast run's held cycle batch (no rare charge, none in a device service), where the
// batch's commit and a move's stall service nothing (the service cycle lies beyond both): 0 nothing
// done; 1 done, the batch committed; 2 the same, and a stall moved the absorb entry.
__attribute__((noinline)) int fast_muldiv_held(CPUState* cpu, uint32_t h, uint32_t rd, uint32_t a, uint32_t b,
                                               uint32_t batch) {
  const uint64_t next = psx_next_service_cycle, now = psx_cycle_count + batch;
  const uint64_t ready = cpu->muldiv_ready_cycle;
  const bool moves = h == kFxMfhi || h == kFxMflo;
  if ((batch != 0 && (next == 0 || now >= next)) || (moves && now + 1 < ready && (next == 0 || ready >= next)))
    return 0;
  psx_cycle_count = now;
  g_psx_cyc_batch = g_psx_cyc_batch_limit = 0;
  if (!moves) {
    const uint32_t funct = h == kFxMult ? 0x18 : h == kFxMultu ? 0x19 : h == kFxDiv ? 0x1A : 0x1B;
    cpu->muldiv_ready_cycle = now + muldiv_results(cpu, funct, a, b);
    return 1;
  }
  int moved = 1;
  if (now + 1 == ready) {
    cpu->muldiv_ready_cycle = now;  // one cycle short is hidden by the move's own issue
  } else if (now < ready) {
    const uint64_t d = ready - now;
    uint8_t& slot = cpu->read_absorb[absorb_index(cpu->read_absorb_which)];
    slot = d >= slot ? 0 : static_cast<uint8_t>(slot - d);
    psx_cycle_count = ready;
    moved = 2;
  }
  write_reg(cpu, rd, h == kFxMfhi ? cpu->hi : cpu->lo);
  return moved;
}

inline uint32_t fast_run_end(uint32_t pc, uint32_t stop, uint32_t dirty_page);

// A straight run from pc on a quiet pipeline (straight_run_exec), its limits found from the held batch,
// stretch and fetched range; an empty batch opens as the first word's charge would open it (its stop
// comes back). Else, or where a RAM access lies among its words, a timed run (straight_run_exec_timed)
// where `t` allows one. Out of line: the fast run's held state stays in registers.
struct StraightRunDone {
  uint32_t words, batch_stop, batch;
  bool timed;
};
__attribute__((noinline)) StraightRunDone straight_run_at(CPUState* cpu, uint32_t pc, uintptr_t host_minus_pc,
                                                          uint32_t batch, uint32_t batch_stop, bool batch_open,
                                                          uint64_t left, uint32_t fetched_lo, uint32_t fetched_len,
                                                          StraightTimed t, bool quiet) {
  uint64_t limit = left - 1;
  const uint64_t fetched = (fetched_len - (pc - fetched_lo)) >> 2;
  if (fetched < limit) limit = fetched;
  const uint8_t* const words = reinterpret_cast<const uint8_t*>(host_minus_pc + pc);
  if (quiet) {
    uint32_t stop = batch_stop;
    const bool opens = batch == 0 && stop <= 1 && batch_open;
    if (opens) stop = psx_cyc_open_limit();
    if (uint64_t(batch) + 2 < stop) {
      const uint64_t room = stop - batch - 1;
      const uint64_t most = room < limit ? room : limit;
      const uint32_t k =
          straight_run_exec(cpu->gpr, words, pc, uint32_t(most < kStraightRunMaxWords ? most : kStraightRunMaxWords));
      if (k != 0) {
        if (opens) g_psx_cyc_batch_limit = stop;
        return {k, stop, batch + k, false};
      }
    }
  }
  t.cpu = cpu;
  t.batch = batch;
  t.stop = batch_stop;
  t.end = ~uint64_t(0);
  const uint32_t k =
      straight_run_exec_timed(t, words, pc, uint32_t(limit < kStraightRunMaxWords ? limit : kStraightRunMaxWords));
  return {k, t.stop, t.batch, k != 0};
}

// The passes of a loop positioned at its closing branch at pc (J, BEQ or BNE back to `head`, its slot
// plain), its k plain words from head just run, that run while each pass is what the step and the
// transfer's follow-up would make of it with nothing to do: the branch and slot charged in line, the
// boundary check's quiet exit (nothing pending, no host poll due, the batch left open short of the
// service cycle), the budget short of its end and of the debug poll. Nothing a pass does can change
// what those read but the counts and the batch, so they are asked once and the passes bounded by the
// counts. A batch meeting its cap on the way is committed and opened again as the charges would (the
// service cycle lies beyond the passes, so neither services anything): the counter, the batch and its
// limit come back as the last charge left them, and the last boundary check's batch is published. With
// `t` allowing it and the run before timed (or the slot not plain), the passes are timed
// (straight_loop_exec_timed): the last may end part-way, `after` words past its slot. Counts the passes'
// quiet exits; the caller the rest. Out of line: the run's held state stays in registers.
struct StraightLoopDone {
  uint32_t passes, after;
  uint32_t batch, batch_stop;  // the batch as the last word left it
  bool timed;
};
__attribute__((noinline)) StraightLoopDone straight_loop_passes(CPUState* cpu, uint32_t pc, uint32_t head, uint32_t k,
                                                                int64_t poll_at, uint32_t batch, uint32_t batch_stop,
                                                                uint64_t budget, uintptr_t host_minus_pc,
                                                                StraightTimed t, bool run_timed) {
  uint32_t w[2];
  std::memcpy(w, reinterpret_cast<const void*>(host_minus_pc + pc), 8);
  const uint32_t op = w[0] >> 26;
  const uint32_t to = op == 0x02 ? ((pc + 4) & 0xF0000000u) | ((w[0] & 0x03FFFFFFu) << 2)
                                 : pc + 4 + (uint32_t(int32_t(int16_t(w[0]))) << 2);
  if ((op != 0x02 && op != 0x04 && op != 0x05) || to != head) return {};
  const bool timed = run_timed || !straight_run_word_is_plain(w[1]);
  if ((timed ? (t.allow & kStraightTimed) == 0 : cpu->delay_reg != 0) ||
      (g_unsupported_seen | g_psx_call_bail | g_rfe_escape_pending | in_exception |
       g_psx_savestate_pending | g_irq_defer_switch_pending | (i_stat & i_mask) | g_idle_skip_enabled |
       g_psx_charge_rare | psx_in_device_service) != 0 ||
      (cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) != 0)
    return {};
  const uint64_t count = psx_cycle_count, now = count + batch, next = psx_next_service_cycle;
  // A run that spent the budget leaves the branch to the step, which ends the block at its guard.
  if (budget == 0 || next <= now || (!timed && batch_stop <= batch)) return {};
  // Every pass ends below `end`: the service cycle, and no pass's boundary check may find its cycle
  // checked already.
  uint64_t end = next;
  if (const uint64_t checked = g_irq_last_check_cycle; checked > now) end = std::min(end, checked);
  const uint32_t maint = (g_irq_fast_maintenance + 1) % 0x4000u;
  const uint64_t maint_room = maint == 0 ? 0 : 0x4000u - maint;
  if (timed) {
    uint64_t n = (budget - 1) / (k + 1);
    if (poll_at >= 0) n = std::min(n, budget >= uint64_t(poll_at) + 2 ? (budget - 2 - uint64_t(poll_at)) / (k + 1) : 0);
    n = std::min(n, maint_room);
    if (n == 0) return {};
    // The batch's own stop is the timed words' charge to meet: in line, as the step's.
    t.cpu = cpu;
    t.batch = batch;
    t.stop = batch_stop;
    t.end = end;
    const StraightLoopTimed r = straight_loop_exec_timed(t, reinterpret_cast<const uint8_t*>(host_minus_pc + head),
                                                         head, k, w[0], w[1], uint32_t(n));
    g_irq_path_quiet += r.passes;
    g_irq_fast_maintenance += r.passes;
    return {r.passes, r.after, t.batch, t.stop, true};
  }
  const uint64_t per = k + 2;  // cycles and instructions of a pass; its budget is k + 1
  const uint64_t cycles = end - now - 1;
  // Their budget ends short of its end, and pass j's follow-up finds it at budget - 1 - (j - 1)(k + 1):
  // the debug poll is due the pass after the last.
  uint64_t insns = budget - 1;
  if (poll_at >= 0) insns = budget >= uint64_t(poll_at) + 2 ? std::min(insns, budget - 1 - uint64_t(poll_at) + k) : 0;
  const uint64_t n = std::min(std::min(cycles / per, insns / (k + 1)), maint_room);
  if (n == 0) return {};
  const uint32_t done = straight_loop_exec(cpu->gpr, reinterpret_cast<const uint8_t*>(host_minus_pc + head), head, k,
                                           w[0], w[1], uint32_t(n));
  if (done == 0) return {};
  g_irq_path_quiet += done;
  g_irq_fast_maintenance += done;
  // The charge that meets the batch's limit commits it with itself; the next opens one of up to the
  // cap's cycles (the service cycle lies past the passes' last one). The last pass's boundary check
  // published the batch of then; a commit in the k words after it left none.
  const uint64_t last = now + uint64_t(done) * per, first = count + batch_stop;
  if (last < first) {
    g_psx_cyc_batch = uint32_t(last - k - count);
    return {done, k, uint32_t(last - count), batch_stop, false};
  }
  const uint64_t at = first + (last - first) / kPsxCycBatchCap * kPsxCycBatchCap;
  psx_cycle_count = at;
  const uint32_t left = uint32_t(last - at);
  const uint32_t stop = left == 0 ? 0 : uint32_t(std::min<uint64_t>(next - at, kPsxCycBatchCap));
  g_psx_cyc_batch = left >= k ? left - k : 0;
  g_psx_cyc_batch_limit = stop;
  return {done, k, left, stop, false};
}

// Where a delay slot lies: the branch's own page (its words and execution bits found from the run's
// page) or anywhere.
constexpr int kSlotInPage = 2, kSlotAnywhere = 1;

// Where the block loop keeps going after the last instruction of a run: the loop's own state (its
// variables are these fields), which a run following a transfer moves on as the loop would.
struct FastRunLoop {
  uint32_t stop;
  uint32_t dirty_page;
  uint64_t last_poll_n;  // the loop's debug-server poll mark
  // The block being run: its entry (a chained block replaces it) and the runner's chain gate (null:
  // the runner looks at every block's end itself).
  uint32_t& address;
  uint32_t entry_idx;
  uint32_t entry_ra;
  uint32_t entry_sp;
  DirtyRamPcEntry* entry;
  DirtyRamChainGate gate;
  const DirtyRamChainWords* gate_words;  // the gate's answer as words, when registered
  bool fp_log;
  bool gate_refused;  // the gate was asked about the transfer's target and said no
};

// A chained block's instruction budget (the guard needs the loop's follow-up), and the budget at or below
// which its debug-server poll is due: 4,096 instructions in, -1 (never) while no server runs.
constexpr uint64_t kChainedBudget = kDirtyRamInstructionGuard - 1;
inline int64_t chained_poll_at() { return g_debug_server_running != 0 ? int64_t(kChainedBudget) - 4096 : -1; }

// A chained entry made by a chain of hot blocks (ctx: a ChainEntryAt), and whether a chain may make
// them at all: what only a call out changes lets chain_in_run make one.
template <bool kInCall = false>
uint32_t chained_entry_in_chain(void* ctx, uint32_t target, uint64_t done);
inline bool chain_in_chain_may(const CPUState* cpu, const FastRunLoop& loop);
// A call into the low 64 KiB a chain makes in place (HotChain::call_entry): the block loop's state and
// the counts its nested dispatch and the callee's chained entries move, kept to put back.
struct ChainCall {
  bool gate_refused;
  uint32_t address, entry_idx, entry_ra, entry_sp, dirty_page, chain_target, entry_poll, ret;
  uint64_t last_poll_n, blocks_run, window_dispatches;
  DirtyRamPcEntry* entry;
  uint32_t kept_n;
  struct {
    DirtyRamPcEntry* at;
    DirtyRamPcEntry was;
  } kept[8];
};
struct ChainEntryAt {
  CPUState* cpu;
  FastRunLoop* loop;
  ChainCall call;
};
uint32_t call_entry_in_chain(void* ctx, uint32_t target, uint64_t done);
void call_return_in_chain(void* ctx, uint64_t done);
void call_undo_in_chain(void* ctx);
inline bool call_in_chain_may(const FastRunLoop& loop);

struct FastRun {
  CPUState* cpu;
  // Instructions completed in the run: budget counts down from budget0 in the block loop's own
  // instructions, slots counts delay slots since the last publish; flushed_budget is the budget last
  // added to g_dirty_ram_insns_run.
  uint64_t budget0, budget, slots, flushed_budget;
  uint8_t* ram;
  uint32_t ram_mask;
  // Instructions the stretch in progress may still run (its end, the budget); a hook coming live
  // sets 1, so the stretch ends after the instruction in progress.
  uint64_t left;
  bool blocked;  // a hook came live: finish this instruction, then leave
  bool plain_bus;  // the CPU record's stores are the bus's own entry points
  // And no bus hook is live, so a RAM data page store is its bytes and the counter: 1 yes, 0 no, -1 not
  // asked since the last call out (asked at the first store).
  int8_t store_plain;
  int8_t load_plain;  // see ask_load_plain
  // Widescreen site lists are set (as of ws_gen): a run ends before a word that may be a site, which
  // exec_core runs; a change of the lists leaves the run.
  bool ws_sites;
  uint32_t ws_gen;
  // Switches and cycle batch held for the run; only calls out change them, so they are re-read after
  // each (resync) and written back before each (publish).
  bool replay;      // a lockstep replay runs: the step charges nothing
  bool icache_on;   // the instruction cache model runs (or is still unresolved) outside a replay
  uint32_t batch;       // g_psx_cyc_batch while held
  uint32_t batch_stop;  // its limit while a charge may grow it in line (an open batch under no scale,
                        // replay, conservative step or service); else 0, which no charge is below
  bool batch_open;      // no scale, replay, conservative step or service: an empty batch opens in line
  // No register 1-31 has stall cycles to absorb: the pipeline step's clears would change nothing.
  // 1 yes, 0 no, -1 not asked since the last call out; cleared when a load retires.
  int8_t absorb_quiet;
  // And the pipeline step of a non-load instruction is its one cycle: nothing to absorb, no load in
  // flight, and the retire step's fields already hold what it would write. 1 yes, 0 no, -1 not asked
  // since the last call out (asked at the next step); cleared with absorb_quiet.
  int8_t timing_quiet;
  // While timing_quiet is 0, the two busy shapes a load leaves behind when no stall cycles of an
  // earlier load are left to absorb, known from the run's own steps since the last call out or read
  // from the record after a load through the bus (0: neither known; a quiet pipeline holds neither):
  // kBusyInFlight: the load into busy_reg (1-31) is in flight, the consumed register is r0 and every
  //   entry of r0-r31 is 0;
  // kBusyRetired: it has retired, busy_reg is the consumed register and its entry the only one of
  //   r0-r31 that may not be 0 (a delay slot's full step keeps this shape: a branch leaves no load in
  //   flight).
  // The load's stall cycles (ld_absorb, as the entries hold them) are busy_absorb in both; neither
  // holds under a replay.
  int8_t load_busy;
  uint8_t busy_reg, busy_absorb;
  static constexpr int8_t kBusyInFlight = 1, kBusyRetired = 2;
  // The execution bitmap word of the stretch's page, less its address's share: the word of a run
  // instruction at pc is exec_base + (pc >> 7) * 4 (one page, whose RAM index and address differ by
  // a multiple of the page).
  uintptr_t exec_base;
  // The host address of the stretch's page's words, less the page's guest address.
  uintptr_t host_minus_pc;
  uint32_t call_next;  // where a JAL whose call returned in place goes on
  // The last run end asked in the dirty page, from end_from: it holds for every address from there up
  // to it (no stop or patch-range end lies between) while the patch ranges stay (end_gen).
  // end_at == end_from: none held.
  uint32_t end_from, end_at, end_gen;
  // Addresses from fetched_lo, fetched_len bytes, whose fetch-side bookkeeping would change nothing:
  // execution bits set and cache tags holding their own address, as of g_psx_fetch_marks_gen ==
  // fetched_gen (only calls out move it: resync asks). The straight runs' bound; the step asks
  // s_fetched_words.
  uint32_t fetched_lo, fetched_len, fetched_gen;
  uint64_t fetched_key_hi;  // fetched_gen's share of a s_fetched_words entry
  // The target of the last transfer followed in the run: a straight run is tried only where a held
  // target (g_fast_known_targets) comes again at once, as a loop's jump back does.
  uint32_t last_target;
  // A JAL target whose call jal_in_place found made in place for any caller, with the word it found
  // there; 1, never a target: none (every call out resyncs, which forgets it).
  uint32_t jal_target, jal_word;
  // A transfer's boundary check took its counted exit with the batch open since the last call out (1),
  // and the last check's cycle lies behind the run (2): its tests of what only a call
  // out can change (an unsupported word, a call bail or RFE escape, anything pending, switched or
  // frozen, a rare charge or a device service) hold until then, and cycles only grow, so no later
  // transfer's cycle is the checked one. 0: none. The host-poll count and the service cycle are asked
  // at each transfer.
  int8_t transfer_quiet;

  // The CPU record's load-delay and load-timing fields stay in memory: with no load in flight the step
  // only reads the record's fields. The instruction count and the cycle batch are held back; calls out
  // publish them first and re-read the switches after (resync).
  __attribute__((always_inline)) void resync() {
    ++g_fast_known_epoch;
    jal_target = 1;
    transfer_quiet = 0;
    // The common case, every switch off (and the cache model on, no cycle scale): one test of all of
    // them, no branch per switch; resync_full's reads otherwise. A switch read there or in
    // fast_path_blocked is added here.
    const uintptr_t any_on =
        uint32_t(s_precise_gpu | g_psx_mod_instruction_hooks | g_psx_mod_immediate_live |
                 g_input_instruction_histogram_active | g_pgxp_active) |
        (g_psx_ws_interp_hooks & kWsHooksEverywhere) | (g_psx_ws_site_gen ^ ws_gen) | g_psx_charge_rare |
        psx_in_device_service |
        uint32_t(g_psx_icache_active == 0) | reinterpret_cast<uintptr_t>(g_psx_cpu_step_boundary_callback);
    if (any_on == 0) [[likely]] {
      blocked = false;
      store_plain = plain_bus ? -1 : 0;
      load_plain = -1;
      replay = false;
      icache_on = true;
      batch_open = true;
      batch = g_psx_cyc_batch;
      batch_stop = batch != 0 ? g_psx_cyc_batch_limit : 0;
      absorb_quiet = -1;
      timing_quiet = -1;
      load_busy = 0;
      fetched_resync();
      return;
    }
    resync_full();
  }
  // Every field the run holds must stay out of memory (no call takes the run's address), so the
  // rare case's reads come back by value.
  __attribute__((always_inline)) void resync_full() {
    const FastHeld h = fast_held_full(ws_gen);
    blocked = h.blocked;
    if (blocked) left = 1;
    store_plain = plain_bus ? -1 : 0;
    load_plain = -1;
    replay = h.replay;
    icache_on = h.icache_on;
    batch_open = h.batch_open;
    batch = h.batch;
    batch_stop = h.batch_stop;
    absorb_quiet = -1;
    timing_quiet = -1;
    load_busy = 0;
    fetched_resync();
  }
  __attribute__((always_inline)) void fetched_resync() {
    if (g_psx_fetch_marks_gen != fetched_gen) [[unlikely]] {
      fetched_gen = g_psx_fetch_marks_gen;
      fetched_key_hi = uint64_t(fetched_gen) << 32 | 1u;
      fetched_len = 0;
    }
  }
  // After a boundary check that called nothing out: the batch may have been committed in line; the
  // other held switches and states are still what they were.
  __attribute__((always_inline)) void reread_batch() {
    if (g_psx_cyc_batch != batch) {
      batch = g_psx_cyc_batch;
      batch_stop = 0;
    }
  }
  // After a call out: where a boundary check now would take the quiet counted exit (the held batch and
  // the host-poll count are asked at each transfer), as the next transfer's full check would find, the
  // hoisted tests hold.
  __attribute__((always_inline)) void ask_transfer_quiet() {
    if ((g_unsupported_seen | g_psx_call_bail | g_rfe_escape_pending) == 0 && batch_open &&
        psx_check_interrupts_boundary_would_count(cpu))
      transfer_quiet = 1;
  }
  // Whether the transfer's boundary check takes its counted exit with the batch left open, as the
  // counted exit before it found (transfer_quiet).
  __attribute__((always_inline)) bool transfer_quiet_holds() {
    if (transfer_quiet == 1) [[unlikely]] {
      if (g_irq_last_check_cycle + 1 > psx_cycle_count + batch) {  // none made yet: ~0
        transfer_quiet = 0;
        return false;
      }
      transfer_quiet = 2;
    }
    const uint64_t service = psx_next_service_cycle;
    return (g_irq_fast_maintenance + 1) % 0x4000u != 0 &&
           (batch == 0 || (service != 0 && psx_cycle_count + batch < service));
  }
  __attribute__((always_inline)) void publish() {
    g_dirty_ram_insns_run += (flushed_budget - budget) + slots;
    flushed_budget = budget;
    slots = 0;
    g_psx_cyc_batch = batch;
  }

  __attribute__((always_inline)) void charge(uint32_t cycles) {
    // psx_cyc_charge_in_line's common case on the held batch.
    if (uint64_t(batch) + cycles < batch_stop) [[likely]] {
      batch += cycles;
      return;
    }
    // Opening a batch, as psx_cyc_charge_in_line does (the boundary check at each transfer commits
    // the last one); the held batch is published before any call out.
    if (batch == 0 && batch_open) {
      const uint32_t limit = psx_cyc_open_limit();
      if (cycles < limit) [[likely]] {
        g_psx_cyc_batch_limit = limit;
        batch = cycles;
        batch_stop = limit;
        return;
      }
    }
    g_psx_cyc_batch = batch;
    if (psx_cyc_charge_in_line(cycles)) {
      // An open batch grew in line, or met its cap and was committed (empty now, with no limit).
      batch = g_psx_cyc_batch;
      batch_stop = g_psx_cyc_batch_limit;
      return;
    }
    // The full path is a call out.
    publish();
    psx_cyc_charge_slow(cycles);
    resync();
  }
  __attribute__((always_inline)) void absorb_or_charge() {
    uint8_t& a = cpu->read_absorb[absorb_index(cpu->read_absorb_which)];
    if (a != 0)
      --a;
    else if (!replay)
      charge(1);
  }
  __attribute__((always_inline)) void retire() {
    const uint8_t ldw = cpu->ld_which;
    if (ldw == PSX_CPU_NO_REG) [[likely]] {
      // Nothing in flight: read_absorb_which and ld_which keep their values.
      cpu->read_absorb[PSX_CPU_NO_REG] = static_cast<uint8_t>(cpu->ld_absorb);
      cpu->read_fudge = PSX_CPU_NO_REG;
      return;
    }
    absorb_quiet = 0;
    timing_quiet = 0;
    psx_cpu_retire_load(cpu);
  }
  // Asked only where the answer saves work: the entries are read as words, which waits for the byte
  // stores of the steps just before, and r0's entry is masked in a register.
  __attribute__((always_inline)) bool ask_absorb_quiet() {
    if (absorb_quiet < 0) [[unlikely]] {
      uint64_t words[4];
      std::memcpy(words, cpu->read_absorb, sizeof words);
      words[0] &= std::endian::native == std::endian::little ? ~uint64_t(0xFF) : ~(uint64_t(0xFF) << 56);
      absorb_quiet = (words[0] | words[1] | words[2] | words[3]) == 0;
    }
    return absorb_quiet != 0;
  }
  // A replay charges no cycle: its steps take the full path, which charges nothing either.
  __attribute__((always_inline)) bool ask_timing_quiet() {
    if (timing_quiet > 0) [[likely]]
      return true;
    if (timing_quiet < 0) [[unlikely]] {
      // The single fields first: a load in flight after a call out answers without reading the entries.
      timing_quiet = !replay && cpu->ld_which == PSX_CPU_NO_REG && cpu->read_fudge == PSX_CPU_NO_REG &&
                     cpu->read_absorb[absorb_index(cpu->read_absorb_which)] == 0 &&
                     cpu->read_absorb[PSX_CPU_NO_REG] == static_cast<uint8_t>(cpu->ld_absorb) && ask_absorb_quiet();
      // A quiet pipeline holds no busy shape: only a load leaves it, and the load names its shape.
      if (timing_quiet) load_busy = 0;
    }
    return timing_quiet != 0;
  }
  // A pipeline left busy by a load is often quiet again a few steps later, at a branch or its target:
  // asked again at the next step unless a load is still in flight or the next step has a cycle to absorb.
  __attribute__((always_inline)) void ask_quiet_again() {
    if (timing_quiet == 0 && cpu->ld_which == PSX_CPU_NO_REG &&
        cpu->read_absorb[absorb_index(cpu->read_absorb_which)] == 0) {
      timing_quiet = -1;
      if (absorb_quiet == 0) absorb_quiet = -1;
    }
  }
  template <bool kSlot>
  __attribute__((always_inline)) void pipeline(uint32_t word, uint32_t h) {
    if (ask_timing_quiet()) [[likely]] {
      // charge's common case first: nothing is called out, so the pipeline is still quiet.
      if (uint64_t(batch) + 1 < batch_stop) [[likely]] {
        ++batch;
        return;
      }
      charge(1);
      if (ask_timing_quiet()) return;  // else a call out in the charge moved the pipeline: the full step
    } else if (!kSlot && load_busy != 0) {
      if (busy_step(word, h)) return;  // else a call out in the charge: the clears and the retire
    } else {
      absorb_or_charge();
    }
    const uint8_t roles = kRolesByOp[h];
    if (roles && absorb_quiet <= 0) {  // not known quiet: the clears leave a quiet pipeline as it was
      // r0's entry is kept: clearing the others only leaves the same as clear-all-then-restore.
      uint8_t* ra = cpu->read_absorb;
      const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
      if ((roles & 1) && rs != 0) ra[rs] = 0;
      if ((roles & 2) && rt != 0) ra[rt] = 0;
      if ((roles & 4) && rd != 0) ra[rd] = 0;
      if (roles & 8) ra[31] = 0;
    }
    retire();
  }
  // The pipeline step of a non-load instruction in a busy shape. False: a call out in the absorb
  // step's charge, after which the record is asked again (the absorb step is done).
  __attribute__((always_inline)) bool busy_step(uint32_t word, uint32_t h) {
    uint8_t* const ra = cpu->read_absorb;
    const uint32_t r = busy_reg;
    if (load_busy == kBusyInFlight) {
      // r0's entry is 0: the step is a cycle; the clears find nothing; the load retires.
      charge(1);
      if (load_busy == 0) return false;
      ra[r] = busy_absorb;
      cpu->read_fudge = static_cast<uint8_t>(r);
      cpu->read_absorb_which = static_cast<uint8_t>(r);
      cpu->ld_which = PSX_CPU_NO_REG;
      absorb_quiet = 0;
      load_busy = kBusyRetired;
      return true;
    }
    // Retired: only r's entry can be absorbed or cleared.
    uint32_t a = ra[r];
    if (a != 0) {
      ra[r] = static_cast<uint8_t>(--a);
    } else {
      charge(1);
      if (load_busy == 0) return false;
    }
    const uint32_t roles = kRolesByOp[h];
    const bool reads = ((roles & 1) && ((word >> 21) & 31) == r) || ((roles & 2) && ((word >> 16) & 31) == r) ||
                       ((roles & 4) && ((word >> 11) & 31) == r) || ((roles & 8) && r == 31);
    if (reads && a != 0) {
      ra[r] = 0;
      a = 0;
    }
    ra[PSX_CPU_NO_REG] = busy_absorb;
    cpu->read_fudge = PSX_CPU_NO_REG;
    if (a == 0) {
      // Every entry 0, nothing in flight, the retire fields written: the quiet pipeline.
      load_busy = 0;
      absorb_quiet = 1;
      timing_quiet = 1;
    }
    return true;
  }
  __attribute__((always_inline)) void age() { interp_age_load(cpu); }
  // fast_run_end for a run from pc in the dirty page.
  __attribute__((always_inline)) uint32_t run_end_in_page(uint32_t pc, uint32_t stop, uint32_t dirty_page) {
    if (pc - end_from >= end_at - end_from || g_psx_kernel_patch_ranges_gen != end_gen) {
      end_from = pc;
      end_at = fast_run_end(pc, stop, dirty_page);
      end_gen = g_psx_kernel_patch_ranges_gen;
    }
    return end_at;
  }
  // Followed by r0 = 0 at the end of the instruction, as in exec_core.
  __attribute__((always_inline)) void write_reg(uint32_t r, uint32_t v) {
    if (r == cpu->delay_reg && r != 0) [[unlikely]] {
      cpu->delay_reg = 0;
      cpu->delay_aged = 0;
    }
    cpu->gpr[r] = v;
  }
  // write_wrapped of the general path: an overflowing ADD, ADDI or SUB result leaves a pending
  // load's claim on the register.
  __attribute__((always_inline)) void write_wrapped(uint32_t r, uint32_t v, bool overflowed) {
    if (overflowed)
      cpu->gpr[r] = v;
    else
      write_reg(r, v);
  }
  // The fetch-side bookkeeping of exec_core: execution bits, then the instruction-cache tag.
  // The run's own instructions are word-aligned RAM in the stretch's page, and so is a delay slot
  // of kSlotInPage; a kSlotAnywhere one may lie anywhere.
  template <int in_slot>
  __attribute__((always_inline)) void fetch_side(uint32_t pc) {
    constexpr bool anywhere = in_slot == kSlotAnywhere;
    if constexpr (!anywhere) {
      if (s_fetched_words[(pc >> 2) & 0x3FF] == fetched_key(pc)) [[likely]]
        return;  // straight runs find their range again from the table (fetched_from_table)
    }
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (anywhere ? (p & (kRamRegionBits | 3u)) == 0 : true) [[likely]] {
      const uint32_t idx = p & ram_mask;
      uint32_t& w = anywhere ? g_dirty_ram_exec_pc_bitmap[idx >> 7]
                             : *reinterpret_cast<uint32_t*>(exec_base + uintptr_t(pc >> 7) * 4);
      const uint32_t bit = 1u << ((pc >> 2) & 31);
      if (!((w >> ((pc >> 2) & 31)) & 1)) [[unlikely]] {
        w |= bit;
        g_dirty_ram_exec_page_bitmap[idx >> 17] |= 1u << ((idx >> 12) & 31);
      }
    }
    const bool tagged = g_psx_icache_tv[(pc >> 2) & 0x3FF] == pc;
    if (!tagged && icache_on) [[unlikely]] {
      publish();
      psx_icache_fetch_miss(cpu, pc);
      resync();
      return;
    }
    // A slot anywhere leaves the range as it is: the loops this serves stay in one page. A word whose
    // tag differs (the cache model off) is not kept: the model may come on.
    if constexpr (!anywhere) {
      if (tagged) {
        s_fetched_words[(pc >> 2) & 0x3FF] = fetched_key(pc);
        if (pc - fetched_lo == fetched_len) {
          fetched_len += 4;
        } else {
          fetched_lo = pc;
          fetched_len = 4;
        }
      }
    }
  }
  __attribute__((always_inline)) uint64_t fetched_key(uint32_t pc) const { return fetched_key_hi | pc; }
  // Where the range holds fewer words from pc than a straight loop can use (its run, branch and slot,
  // up to end): the range from pc as far as the table holds its words.
  __attribute__((always_inline)) void fetched_from_table(uint32_t pc, uint32_t end) {
    const uint32_t most = std::min<uint32_t>(end - pc, 4 * (kStraightRunMaxWords + 2));
    if (pc - fetched_lo < fetched_len && fetched_len - (pc - fetched_lo) >= most) return;
    uint32_t len = 0;
    while (len < most && s_fetched_words[((pc + len) >> 2) & 0x3FF] == fetched_key(pc + len)) len += 4;
    if (pc - fetched_lo < fetched_len && fetched_len - (pc - fetched_lo) >= len) return;  // as long already
    fetched_lo = pc;
    fetched_len = len;
  }
  __attribute__((always_inline)) int address_error_out(uint32_t pc, uint32_t bad, uint32_t code, int in_slot) {
    publish();
    address_error(cpu, pc, bad, code, in_slot);
    resync();
    return 1;
  }

  // Loads from RAM the run may do in line, held like store_plain: kLoadRam for words and halves (no
  // lockstep mode, DMA read wait or shard recording), kLoadRamByte for bytes too (no poll-proof charge,
  // no replay, not the faithful GPU model's bus timing), kLoadWatched when RAM reads are traced. -1: not
  // asked since the last call out.
  static constexpr int8_t kLoadRam = 1, kLoadRamByte = 2, kLoadWatched = 4;
  __attribute__((always_inline)) int8_t ask_load_plain() {
    if (load_plain < 0) [[unlikely]] {
      load_plain = 0;
      if ((g_ls_mode | g_dma_cpu_read_wait | g_ds_recording) == 0)
        load_plain = int8_t(kLoadRam | (s_ram_byte_fast && !g_ls_replay_active && !s_precise_gpu ? kLoadRamByte : 0));
      if (g_ram_read_watch_active) load_plain = int8_t(load_plain | kLoadWatched);
    }
    return load_plain;
  }

  // The load-timing share of a main-RAM load: the pipeline step, then the load in flight retires and
  // this one takes its place. The record's fields are read once; the stores keep exec_core's order.
  template <bool kSlot>
  __attribute__((always_inline)) void load_timing(uint32_t rs, uint32_t rt) {
    if (ask_timing_quiet()) [[likely]] {
      // The absorb step of a quiet pipeline is its cycle. When no call out came of it and the load's
      // own charge stays in line, the clears, the retire of nothing and the emptying of the consumed
      // entry change nothing: only the load's fields are left.
      charge(1);
      constexpr uint32_t kCharge = kRamLoadAbsorb + kRamLoadFirstExtra;  // nothing was in flight
      if (timing_quiet > 0 && uint64_t(batch) + kCharge < batch_stop) [[likely]] {
        batch += kCharge;
        cpu->read_absorb_which = 0;
        cpu->ld_absorb = kRamLoadAbsorb;
        cpu->ld_which = static_cast<uint8_t>(rt);
        timing_quiet = 0;  // the load is in flight now; the entries stay as quiet as they were
        if constexpr (!kSlot) busy_from(rt, cpu->read_absorb[0] == 0);
        return;
      }
    } else if (!kSlot && load_busy != 0) {
      if (busy_load(rt)) return;
      load_busy = 0;  // the charge does not stay in line: the full step on the record, untouched
      absorb_or_charge();
    } else {
      absorb_or_charge();
    }
    uint8_t* const ra = cpu->read_absorb;
    uint32_t w = cpu->ld_which;
    const uint32_t which = cpu->read_absorb_which;
    const uint8_t left = static_cast<uint8_t>(cpu->ld_absorb);
    if (rs != 0) ra[rs] = 0;
    if (rt == w) w = 0;
    ra[absorb_index(w)] = left;
    cpu->read_fudge = static_cast<uint8_t>(w);
    ra[absorb_index(which | (w & 31))] = 0;
    cpu->read_absorb_which = 0;
    cpu->ld_which = PSX_CPU_NO_REG;
    cpu->ld_absorb = kRamLoadAbsorb;
    absorb_quiet = 0;
    charge(kRamLoadAbsorb + (w == PSX_CPU_NO_REG ? kRamLoadFirstExtra : 0));
    cpu->ld_which = static_cast<uint8_t>(rt);
    timing_quiet = 0;  // the load is in flight now (also after a call out in the charge)
    // The busy shape, when the record shows it: no register's entry left to absorb.
    load_busy = 0;
    if (!kSlot && rt != 0 && !replay && ra[0] == 0 && cpu->read_absorb_which == 0 && cpu->ld_absorb == kRamLoadAbsorb) {
      absorb_quiet = -1;
      busy_from(rt, ask_absorb_quiet());
    }
  }
  __attribute__((always_inline)) void busy_from(uint32_t rt, bool entries_clear) {
    load_busy = rt != 0 && !replay && entries_clear ? kBusyInFlight : 0;
    busy_reg = static_cast<uint8_t>(rt);
    busy_absorb = kRamLoadAbsorb;
  }
  // After a load through the bus (a call out): the in-flight shape, when the record shows it.
  __attribute__((always_inline)) void busy_after_bus_load() {
    const uint32_t l = cpu->ld_which;
    if (l - 1 < 31 && !replay && cpu->read_absorb_which == 0 && cpu->read_absorb[0] == 0 && ask_absorb_quiet()) {
      load_busy = kBusyInFlight;
      busy_reg = static_cast<uint8_t>(l);
      busy_absorb = static_cast<uint8_t>(cpu->ld_absorb);
    }
  }
  // A RAM load's timing in a busy shape, when its whole charge stays in line: the in-flight load
  // retires (its entry is emptied again at once, or r's is, as the consumed register's) and this one
  // takes its place. False: nothing done.
  __attribute__((always_inline)) bool busy_load(uint32_t rt) {
    uint8_t* const ra = cpu->read_absorb;
    const uint32_t r = busy_reg;
    if (load_busy == kBusyInFlight) {
      // r0's entry is 0: the absorb step is a cycle.
      constexpr uint32_t kCharge = 1 + kRamLoadAbsorb;
      if (uint64_t(batch) + kCharge >= batch_stop) [[unlikely]]
        return false;
      batch += kCharge;
      cpu->read_fudge = static_cast<uint8_t>(rt == r ? 0 : r);
    } else {
      const uint32_t charged = kRamLoadAbsorb + kRamLoadFirstExtra + (ra[r] == 0 ? 1 : 0);
      if (uint64_t(batch) + charged >= batch_stop) [[unlikely]]
        return false;
      batch += charged;
      ra[r] = 0;
      ra[PSX_CPU_NO_REG] = busy_absorb;
      cpu->read_fudge = PSX_CPU_NO_REG;
      cpu->read_absorb_which = 0;
    }
    cpu->ld_absorb = kRamLoadAbsorb;
    cpu->ld_which = static_cast<uint8_t>(rt);
    busy_from(rt, true);
    return true;
  }

  // A load of kind H into rt (delayed): 0 done, 1 address error taken.
  template <uint32_t H, bool kSlot>
  __attribute__((always_inline)) int load(uint32_t pc, uint32_t addr, uint32_t rs, uint32_t rt, int in_slot) {
    constexpr bool byte = H == kFxLb || H == kFxLbu;
    constexpr bool half = H == kFxLh || H == kFxLhu;
    constexpr uint32_t align = H == kFxLw ? 3 : half ? 1 : 0;  // LWL and LWR read the aligned word
    const uint32_t at = byte || half ? addr : addr & ~3u;
    uint32_t v;
    if (addr < 0xC0000000u && (addr & (kRamRegionBits | align)) == 0 &&
        (ask_load_plain() & (byte ? kLoadRamByte : kLoadRam)) != 0) [[likely]] {
      if (s_load_delay) load_timing<kSlot>(rs, rt);
      const uint32_t idx = at & ram_mask;
      if constexpr (byte) {
        v = ram[idx];  // byte loads are not traced
      } else {
        if constexpr (half) {
          uint16_t hv;
          std::memcpy(&hv, ram + idx, 2);
          v = hv;
        } else {
          std::memcpy(&v, ram + idx, 4);
        }
        // Not asked since a call out in the timing (-1) has the watched bit too.
        if ((load_plain & kLoadWatched) && (ask_load_plain() & kLoadWatched)) [[unlikely]] {
          publish();
          machine_debug().ram_read_watch(idx, v);
          resync();
        }
      }
    } else {
      if (addr & align) [[unlikely]]
        return address_error_out(pc, addr, 4, in_slot);
      publish();
      v = byte   ? psx_cyc_load_byte(cpu, addr, rt, 1u << rs) & 0xFF
          : half ? psx_cyc_load_half_slow(cpu, addr, rt, 1u << rs) & 0xFFFF
                 : psx_cyc_load_word_slow(cpu, at, rt, 1u << rs);
      resync();
      if constexpr (!kSlot) busy_after_bus_load();
    }
    if constexpr (H == kFxLb) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
    if constexpr (H == kFxLh) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
    if constexpr (H == kFxLwl || H == kFxLwr) {
      const uint32_t cur = (rt != 0 && rt == cpu->delay_reg) ? cpu->delay_value : cpu->gpr[rt];
      const uint32_t sh = (addr & 3) * 8;
      v = H == kFxLwl ? (cur & (0x00FFFFFFu >> sh)) | (v << (24 - sh)) : (cur & ~(0xFFFFFFFFu >> sh)) | (v >> sh);
    }
    write_delayed(cpu, rt, v);
    cpu->gpr[0] = 0;
    return 0;
  }

  // A store of W bytes (SB, SH, SW) of register value v, passed whole to the bus: 0 done, 1 address
  // error taken.
  template <unsigned W>
  __attribute__((always_inline)) int store(uint32_t pc, uint32_t addr, uint32_t v, int in_slot) {
    // The plain RAM store calls nothing out: no publish needed, no switch can have changed.
    const uint32_t p = psx_ram_store_plain_offset<W>(addr, ram_mask);
    if (p != ~0u && store_plain != 0) [[likely]] {
      if (store_plain < 0) store_plain = psx_store_hooks_live() ? 0 : 1;
      if (store_plain != 0 && psx_ram_store_plain_unhooked<W>(ram, p, v, pc)) [[likely]] {
        g_debug_last_store_pc = pc;
        return 0;
      }
    }
    if (addr & (W - 1)) [[unlikely]]
      return address_error_out(pc, addr, 5, in_slot);
    g_debug_last_store_pc = pc;
    if constexpr (W == 1) {
      // The drive's index it holds, under held answers: the bus would only count the store.
      if (addr < 0xC0000000u && (addr & 0x1FFFFFFFu) == 0x1F801800u && plain_bus && g_psx_mmio_held.before != 0 &&
          psx_mmio_held_index_store(v & 0xFF, batch, cpu->cop0[PSX_COP0_SR])) {
        batch = batch_stop = 0;
        return 0;
      }
    }
    publish();
    if constexpr (W == 1) cpu->write_byte(addr, v);
    if constexpr (W == 2) cpu->write_half(addr, v);
    if constexpr (W == 4) cpu->write_word(addr, v);
    resync();
    return 0;
  }

  // SWL and SWR: the word they merge into is read through the bus.
  __attribute__((always_inline)) void store_partial(uint32_t pc, uint32_t h, uint32_t addr, uint32_t v) {
    g_debug_last_store_pc = pc;
    publish();
    const uint32_t aligned = addr & ~3u;
    const uint32_t mem = cpu->read_word(aligned);
    const uint32_t sh = (addr & 3) * 8;
    const uint32_t out = h == kFxSwl ? (mem & (0xFFFFFF00u << sh)) | (v >> (24 - sh))
                                     : (mem & ~(0xFFFFFFFFu << sh)) | (v << sh);
    cpu->write_word(aligned, out);
    resync();
  }

  // One instruction with handler h (not kFxNone; no branch in a delay slot), as exec_core runs it with
  // no hook live. 0 = continue at pc + 4; 1 = control moved (pc is the next address or an exception
  // vector); 2 = a call ran and returned: no control transfer, continue at call_next.
  template <int in_slot>
  __attribute__((always_inline)) int exec(uint32_t pc, uint32_t word, uint32_t h) {
    age();
    fetch_side<in_slot>(pc);
    uint32_t* const r = cpu->gpr;
    const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31;
    // The destination field, the shift amount and the zero-extended immediate are decoded only by the
    // kinds that read them: held for every word, they were kept on the stack.
    const auto rd_of = [word] { return (word >> 11) & 31; };
    const uint32_t simm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word)));
    if (h >= kFxFirstLoad) {
      const uint32_t addr = r[rs] + simm;
      if (h == kFxLw) return load<kFxLw, in_slot != 0>(pc, addr, rs, rt, in_slot != 0);
      if (h == kFxLbu) return load<kFxLbu, in_slot != 0>(pc, addr, rs, rt, in_slot != 0);
      if (h == kFxLhu) return load<kFxLhu, in_slot != 0>(pc, addr, rs, rt, in_slot != 0);
      if (h == kFxLb) return load<kFxLb, in_slot != 0>(pc, addr, rs, rt, in_slot != 0);
      if (h == kFxLh) return load<kFxLh, in_slot != 0>(pc, addr, rs, rt, in_slot != 0);
      if (h == kFxLwl) return load<kFxLwl, in_slot != 0>(pc, addr, rs, rt, in_slot != 0);
      return load<kFxLwr, in_slot != 0>(pc, addr, rs, rt, in_slot != 0);
    }
    pipeline<in_slot != 0>(word, h);
    const uint32_t a = r[rs], b = r[rt];
    switch (h) {
      case kFxSll: write_reg(rd_of(), b << ((word >> 6) & 31)); break;
      case kFxSrl: write_reg(rd_of(), b >> ((word >> 6) & 31)); break;
      case kFxSra: write_reg(rd_of(), static_cast<uint32_t>(static_cast<int32_t>(b) >> ((word >> 6) & 31))); break;
      case kFxSllv: write_reg(rd_of(), b << (a & 31)); break;
      case kFxSrlv: write_reg(rd_of(), b >> (a & 31)); break;
      case kFxSrav: write_reg(rd_of(), static_cast<uint32_t>(static_cast<int32_t>(b) >> (a & 31))); break;
      case kFxAdd: write_wrapped(rd_of(), a + b, add_overflows(a, b, a + b)); break;
      case kFxAddu: write_reg(rd_of(), a + b); break;
      case kFxSub: write_wrapped(rd_of(), a - b, sub_overflows(a, b, a - b)); break;
      case kFxSubu: write_reg(rd_of(), a - b); break;
      case kFxAnd: write_reg(rd_of(), a & b); break;
      case kFxOr: write_reg(rd_of(), a | b); break;
      case kFxXor: write_reg(rd_of(), a ^ b); break;
      case kFxNor: write_reg(rd_of(), ~(a | b)); break;
      case kFxSlt: write_reg(rd_of(), int32_t(a) < int32_t(b) ? 1u : 0u); break;
      case kFxSltu: write_reg(rd_of(), a < b ? 1u : 0u); break;
      case kFxAddi: write_wrapped(rt, a + simm, add_overflows(a, simm, a + simm)); break;
      case kFxAddiu: write_reg(rt, a + simm); break;
      case kFxSlti: write_reg(rt, int32_t(a) < int32_t(simm) ? 1u : 0u); break;
      case kFxSltiu: write_reg(rt, a < simm ? 1u : 0u); break;
      case kFxAndi: write_reg(rt, a & (word & 0xFFFF)); break;
      case kFxOri: write_reg(rt, a | (word & 0xFFFF)); break;
      case kFxXori: write_reg(rt, a ^ (word & 0xFFFF)); break;
      case kFxLui: write_reg(rt, word << 16); break;
      case kFxMthi: cpu->hi = a; break;
      case kFxMtlo: cpu->lo = a; break;
      case kFxMfhi:
      case kFxMflo:
      case kFxMult:
      case kFxMultu:
      case kFxDiv:
      case kFxDivu: muldiv(h, rd_of(), a, b); break;
      case kFxSb:
        if (store<1>(pc, a + simm, b, in_slot != 0)) return 1;
        break;
      case kFxSh:
        if (store<2>(pc, a + simm, b, in_slot != 0)) return 1;
        break;
      case kFxSw:
        if (store<4>(pc, a + simm, b, in_slot != 0)) return 1;
        break;
      case kFxSwl:
      case kFxSwr: store_partial(pc, h, a + simm, b); break;
      case kFxRegimm:
      case kFxJr:
      case kFxJ:
      case kFxBeq:
      case kFxBne:
      case kFxBlez:
      case kFxBgtz:
      case kFxJal:
        if constexpr (!in_slot) return exec_branch(pc, word, h, a, b, rt, simm);
        break;
      // Loads left above and a word with no handler never gets here: the table needs no range test.
      default: __builtin_unreachable();
    }
    r[0] = 0;
    return 0;
  }

  // What a timed straight run may do here: none under a replay (its steps charge nothing); RAM loads
  // unless traced, byte loads where the step's own take RAM in line, stores while no hook is live.
  __attribute__((always_inline)) StraightTimed straight_timed() {
    StraightTimed t{nullptr, ram, ram_mask, 0, 0, 0, 0};
    if (replay) return t;
    const int8_t l = ask_load_plain();
    if (store_plain < 0) store_plain = psx_store_hooks_live() ? 0 : 1;
    t.allow = uint8_t(kStraightTimed | (s_load_delay ? kStraightLoadDelay : 0) | (store_plain > 0 ? kStraightStores : 0) |
                      (batch_open ? kStraightCommits : 0));
    if (!(l & kLoadWatched)) {
      if (l & kLoadRam) t.allow |= kStraightLoads;
      if (l & kLoadRamByte) t.allow |= kStraightByteLoads;
    }
    return t;
  }
  // A timed run leaves the record's pipeline as its steps would: what the run knew of it is asked again.
  __attribute__((always_inline)) void straight_timed_done() {
    timing_quiet = -1;
    absorb_quiet = -1;
    load_busy = 0;
  }

  // Runs the words from pc as straight_run_exec_timed decoded them, each charged and counted as its
  // step would (the caller found pc fetched, and the pipeline quiet with no load delay unless the run
  // may be timed); pc moves past them. An empty batch opens as the first word's charge would open it.
  // 0: nothing run; else the words, with kStraightRunTimed where they were timed.
  static constexpr uint32_t kStraightRunTimed = 0x100;
  __attribute__((always_inline)) uint32_t straight_run(uint32_t& pc, uintptr_t host_minus_pc, bool quiet) {
    const StraightRunDone d = straight_run_at(cpu, pc, host_minus_pc, batch, batch_stop, batch_open, left, fetched_lo,
                                              fetched_len, straight_timed(), quiet);
    if (d.words == 0) return 0;
    batch_stop = d.batch_stop;
    batch = d.batch;
    left -= d.words;
    budget -= d.words;
    pc += 4 * d.words;
    if (!d.timed) return d.words;
    straight_timed_done();
    return d.words | kStraightRunTimed;
  }

  // After a straight run of k words from the held loop target `head` to the loop's closing branch at
  // pc: whole passes (straight_loop_passes), then the counts and batch as their follow-ups left them:
  // each published its count and batch at its boundary check. A timed pass may end part-way: pc moves
  // to its next word.
  __attribute__((always_inline)) void straight_loop(uint32_t& pc, uint32_t head, uint32_t k, bool timed,
                                                    int64_t poll_at) {
    if (blocked || ws_sites || (!timed && timing_quiet <= 0) || ((pc + 4) & 0xFFFu) == 0 ||
        pc + 8 - fetched_lo > fetched_len)
      return;
    const StraightLoopDone d = straight_loop_passes(cpu, pc, head, k, poll_at, batch, batch_stop, budget,
                                                    host_minus_pc, straight_timed(), timed);
    if (d.passes == 0) return;
    const uint64_t last = budget - uint64_t(d.passes) * (k + 1) + k;  // the budget at the last publish
    g_dirty_ram_insns_run += (flushed_budget - last) + slots + d.passes;
    flushed_budget = last;
    slots = 0;
    budget = last - d.after;
    batch = d.batch;
    batch_stop = d.batch_stop;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    pc = head + 4 * d.after;
    if (d.timed) straight_timed_done();
  }

  // Whether a chain of hot blocks may take the run's place: no replay, the cache model on, the batch
  // opening in line, RAM stores and loads plain (bytes too) and unwatched, and the transfer's boundary
  // check holding its hoisted tests (a check found behind the run holds from now on).
  __attribute__((always_inline)) bool hot_chain_ready() {
    if (replay || !icache_on || !batch_open || transfer_quiet == 0) return false;
    if (transfer_quiet == 1) {
      if (g_irq_last_check_cycle + 1 > psx_cycle_count + batch) return false;
      transfer_quiet = 2;
    }
    if (store_plain < 0) store_plain = psx_store_hooks_live() ? 0 : 1;
    return store_plain > 0 && (ask_load_plain() & (kLoadRam | kLoadRamByte | kLoadWatched)) == (kLoadRam | kLoadRamByte);
  }
  // Runs the chain from pc (the run's count published) and takes back what it held.
  __attribute__((always_inline)) HotExit hot_chain(HotChain& c, uint32_t pc, uint32_t run_end, FastRunLoop& loop,
                                                   int64_t& poll_at, uint64_t& n) {
    c.cpu = cpu;
    c.ram = ram;
    c.ram_mask = ram_mask;
    c.load_delay = s_load_delay != 0;
    c.pc = pc;
    c.run_end = run_end;
    c.dirty_page = loop.dirty_page;
    c.stop = loop.stop;
    c.targets_plain = s_span_hi == 0 && g_psx_mod_function_entry_hooks == 0 &&
                      (g_psx_dispatch_hooks & (kDispatchHookOverlayLoader | kDispatchHookReplacements)) == 0;
    c.jal_in_place = jal_in_place;
    c.batch = batch;
    c.batch_stop = batch_stop;
    c.budget = budget;
    c.flushed_budget = flushed_budget;
    c.poll_at = poll_at;
    c.last_target = last_target;
    c.jal_target = jal_target;
    c.jal_word = jal_word;
    c.slots = uint32_t(slots);
    c.entry_low = loop.entry_idx <= 0xFFFF;
    c.n = n;
    c.budget0 = budget0;
    ChainEntryAt at;
    at.cpu = cpu;
    at.loop = &loop;
    // A new block's budget and debug-poll mark, as the run's chained entry sets them.
    c.entry_budget = kChainedBudget;
    c.entry_poll_at = chained_poll_at();
    const bool chained = chain_in_chain_may(cpu, loop);
    c.chained_entry = chained ? chained_entry_in_chain<false> : nullptr;
    c.call_entry = chained && call_in_chain_may(loop) ? call_entry_in_chain : nullptr;
    c.call_chained_entry = chained_entry_in_chain<true>;
    c.call_return = call_return_in_chain;
    c.call_undo = call_undo_in_chain;
    c.entry_ctx = &at;
    const HotExit e = hot_chain_run(c);
    if (c.entries != 0) {
      // It made chained entries: a new block, whose run ends are asked anew.
      n = c.n;
      budget0 = c.budget0;
      poll_at = c.poll_at;
      end_from = end_at = 0;
    }
    batch = c.batch;
    batch_stop = c.batch_stop;
    budget = c.budget;
    flushed_budget = c.flushed_budget;
    slots = c.slots;
    last_target = c.last_target;
    loop.dirty_page = c.dirty_page;
    jal_target = c.jal_target;
    jal_word = c.jal_word;
    if (c.checks != 0) {
      g_dirty_ram_insns_run += c.insns_published;
      s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
      g_irq_path_quiet += c.checks;
      g_irq_fast_maintenance += c.checks;
    }
    // The chain leaves the record's pipeline as the step would: what the run knew of it is asked again.
    timing_quiet = -1;
    absorb_quiet = -1;
    load_busy = 0;
    return e;
  }

  // The multiplier's moves and operations. Its busy-cycle model commits the cycle batch first: where
  // that commit and a move's stall charge service nothing, they are done on the held batch without a
  // call out; else the general step's code is one.
  __attribute__((always_inline)) void muldiv(uint32_t h, uint32_t rd, uint32_t a, uint32_t b) {
    if (batch_open) [[likely]] {
      if (const int m = fast_muldiv_held(cpu, h, rd, a, b, batch)) [[likely]] {
        batch = batch_stop = 0;
        if (m == 2) {  // the absorb entry moved: the pipeline is asked again
          absorb_quiet = timing_quiet = -1;
          load_busy = 0;
        }
        return;
      }
    }
    publish();
    fast_muldiv(cpu, h, rd, a, b);
    resync();
  }

  // A branch or jump with its delay slot, after the pipeline step; a and b are rs and rt.
  __attribute__((always_inline)) int exec_branch(uint32_t pc, uint32_t word, uint32_t h, uint32_t a, uint32_t b,
                                                 uint32_t rt, uint32_t simm) {
    ask_quiet_again();
    const uint32_t offset_target = pc + 4 + (simm << 2);
    bool taken = true;
    uint32_t target;
    switch (h) {
      case kFxJr:
        target = a;
        if (target & 3) [[unlikely]]
          return address_error_out(pc, target, 4, 0);
        break;
      case kFxRegimm:
        taken = (rt & 1) ? int32_t(a) >= 0 : int32_t(a) < 0;
        if (rt & 16) write_reg(31, pc + 8);
        break;
      case kFxJ: target = ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2); break;
      case kFxJal:
        target = ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
        write_reg(31, pc + 8);
        break;
      case kFxBeq: taken = a == b; break;
      case kFxBne: taken = a != b; break;
      case kFxBlez: taken = int32_t(a) <= 0; break;
      default: taken = int32_t(a) > 0; break;  // kFxBgtz
    }
    if (h != kFxJr && h != kFxJ && h != kFxJal) target = taken ? offset_target : pc + 8;
    // The delay slot, as exec_delay_slot runs it with no precise slice.
    const uint32_t slot_pc = pc + 4;
    const bool in_page = (slot_pc & 0xFFFu) != 0;
    uint32_t sw;
    if (in_page) [[likely]]
      std::memcpy(&sw, reinterpret_cast<const uint8_t*>(host_minus_pc + slot_pc), 4);
    else
      sw = fetch_word(slot_pc);
    const uint32_t sh = fast_op(sw);
    int entered;
    const bool sh_branch = sh - kFxFirstBranch <= uint32_t(kFxLastBranch - kFxFirstBranch);
    if (sh > kFxRegimm && !sh_branch && !blocked && !(ws_sites && psx_ws_site_filter_has(slot_pc))) [[likely]] {
      const uint64_t taken_before = g_slice_irq_taken;
      s_slot_exception = 0;
      if (in_page) [[likely]]
        exec<kSlotInPage>(slot_pc, sw, sh);
      else
        exec<kSlotAnywhere>(slot_pc, sw, sh);
      ++slots;
      entered = s_slot_exception || g_slice_irq_taken != taken_before;
      s_slot_exception = 0;
    } else {
      publish();
      entered = exec_delay_slot(cpu, slot_pc, target, taken ? 1 : 0);
      resync();
    }
    if (h == kFxJal && !entered) {
      // A call the general step's call handling would interpret in place: no call out.
      const uint32_t callee = fetch_word(target);
      if (target == jal_target && callee == jal_word) {
        cpu->pc = target;
        return 1;
      }
      // A callee in the low 64 KiB is never made in place but in the modes that make every call so.
      const bool never = ram_index(target) <= 0xFFFF && !g_precise_mode && !g_ls_replay_active && !in_span(pc);
      if (const int in_place = never ? 0 : jal_in_place(pc, target)) {
        if (in_place == 2) {
          jal_target = target;
          jal_word = callee;
        }
        cpu->pc = target;
        return 1;
      }
      return call_out(pc, target);
    }
    if (!entered) cpu->pc = target;
    return 1;
  }

  // A JAL's call, after its slot, as the general step's call handling makes it: 1 control moved, 2 the
  // call returned in place (it goes on at call_next).
  __attribute__((noinline)) int call_out(uint32_t pc, uint32_t target) {
    publish();
    uint32_t next = 0;
    const int moved = call_handling<false>(cpu, pc, target, &next, true);
    call_next = next;
    resync();
    return moved ? 1 : 2;
  }
};

// The first address whose follow-up is more than "go on", for a run from pc (word-aligned RAM): the
// end of a dirty page, the stop address inside it, or in the low 64 KiB the first end of a kernel patch
// range inside it (where the loop may hand over to blessed native code); else the next address.
inline uint32_t fast_run_end(uint32_t pc, uint32_t stop, uint32_t dirty_page) {
  uint32_t run_end = pc + 4;
  if (((pc & 0x1FFFFFFFu) >> 12) == dirty_page) {
    run_end = (pc | 0xFFFu) + 1;
    if (stop != 0 && ((stop - pc) & 3) == 0 && stop - pc - 4 < run_end - pc - 4) run_end = stop;
    if (ram_index(pc & ~0xFFFu) < 0x10000) {
      const uint32_t patch_end = psx_kernel_patch_range_first_end_in(pc, run_end);
      if (patch_end != 0) run_end = patch_end;
    }
  }
  return run_end;
}

// The first word after pc and before end that may be a widescreen site, else end (both in one page).
uint32_t ws_site_cut(uint32_t pc, uint32_t end) {
  if (((g_psx_ws_site_pages >> ((pc >> 12) & 63)) & 1) == 0) return end;
  for (uint32_t a = pc + 4; a != end;) {
    const uint32_t k = (a >> 2) & (kWsSiteFilterWords * 64 - 1);
    const uint64_t bits = g_psx_ws_site_filter[k >> 6] >> (k & 63);
    if (bits != 0) {
      const uint32_t at = a + 4 * uint32_t(__builtin_ctzll(bits));
      return at - pc < end - pc ? at : end;
    }
    const uint32_t next = a + 4 * (64 - (k & 63));
    if (next - pc >= end - pc) break;
    a = next;
  }
  return end;
}


DirtyRamPcEntry* pc_table_entry(uint32_t p);
bool entry_poll_read();
// Asked at every block entry and chained block: the switch's answer, once read, in line.
inline bool entry_poll_enabled() { return s_entry_poll > 0 || (s_entry_poll < 0 && entry_poll_read()); }

// Where the entry poll is on, a block entry stops to check interrupts for an enabled interrupt
// pending or a deferred switch, outside an exception (besides every 64th entry).
__attribute__((always_inline)) inline bool entry_interrupt_due(const CPUState* cpu) {
  if (((i_stat & i_mask) | g_irq_defer_switch_pending) == 0 || in_exception != 0) [[likely]]
    return false;
  return g_irq_defer_switch_pending != 0 || (cpu->cop0[PSX_COP0_SR] & 0x401u) == 0x401u;
}

// pc_table_entry where the address sits in its first slot (every entry a loop keeps coming back to).
inline DirtyRamPcEntry* pc_table_entry_first(uint32_t p) {
  DirtyRamPcEntry& e = g_dirty_ram_pc_table[(p * 0x9E3779B1u) & (kDirtyRamPcTableEntries - 1)];
  return e.address == p && p != 0 ? &e : pc_table_entry(p);
}

__attribute__((always_inline)) inline void mark_dispatch_bitmaps(uint32_t address, uint32_t p) {
  if (p >= 0x800000u) return;
  const uint32_t word = p >> 7, bit = 1u << ((p >> 2) & 31);
  g_dirty_ram_dispatch_pc_bitmap[word] |= bit;
  const uint32_t seg = address >> 29;
  if (seg == 0)
    g_dirty_ram_dispatch_seg_bitmap[0][word] |= bit;
  else if (seg == 4)
    g_dirty_ram_dispatch_seg_bitmap[1][word] |= bit;
  else if (seg == 5)
    g_dirty_ram_dispatch_seg_bitmap[2][word] |= bit;
}

// The chained entries met lately, found in the PC table with their dispatch bits set, each with the
// run's end from it: the entries of a loop through several kernel blocks come back in turn (a wait on
// an event through the BIOS's tables chains at eight of them, a loop between two blocks at two). Two
// ways to a set, the newest first. One holds while its table slot keeps its address and no dispatch
// bitmap was cleared (each clear moves the fetch marks); its run's end while the stop and the kernel
// patch ranges are those it was found under.
struct ChainedEntry {
  uint32_t target;
  uint32_t gen;
  DirtyRamPcEntry* entry;
  uint32_t stop, run_end, run_end_gen;  // run_end 0: none found yet
};
constexpr uint32_t kChainedSets = 32;
ChainedEntry s_chained[kChainedSets][2];
ChainedEntry* s_chained_last = nullptr;  // the last chained entry's, or null (not kept)

// pc_table_entry_first and mark_dispatch_bitmaps for a chained entry at `target`.
__attribute__((always_inline)) inline DirtyRamPcEntry* chained_entry_marked(uint32_t target, uint32_t tp) {
  const uint32_t gen = g_psx_fetch_marks_gen;
  ChainedEntry* const set = s_chained[(target >> 2) & (kChainedSets - 1)];
  for (int way = 0; way < 2; ++way) {
    ChainedEntry& c = set[way];
    if (c.target == target && c.gen == gen && c.entry->address == tp) [[likely]] {
      s_chained_last = &c;
      return c.entry;
    }
  }
  DirtyRamPcEntry* const entry = pc_table_entry_first(tp);
  mark_dispatch_bitmaps(target, tp);
  s_chained_last = nullptr;
  if (entry) {
    set[1] = set[0];
    set[0] = {target, gen, entry, 0, 0, 0};
    s_chained_last = &set[0];
  }
  return entry;
}

// A dispatch's entry at `address` (physical p) in its table entry and the dispatch bitmaps.
inline void dispatch_entry_marks(const CPUState* cpu, uint32_t address, uint32_t p, DirtyRamPcEntry* entry) {
  mark_dispatch_bitmaps(address, p);
  if (entry) {
    ++entry->dispatches;
    if (address != g_dirty_interp_chain_target) {
      ++entry->fresh_entries;
      entry->resident_crc = psx_overlay_resident_crc_at(address, &entry->resident);
      entry->last_ra = cpu->gpr[31];
    }
  }
}

// Whether a dispatch entry at physical address tp would ask no hook anything: the main-program writes
// wait for one entry only.
__attribute__((always_inline)) inline bool entry_hooks_quiet_at(uint32_t tp) {
  const uint32_t h = g_psx_dispatch_hooks, m = uint32_t(g_psx_mod_function_entry_hooks);
  if ((h | m) == 0) [[likely]]
    return true;
  return ((h & ~uint32_t(kDispatchHookModMainWrites)) | m) == 0 && tp != g_psx_dispatch_main_entry;
}

// A runner's chain gate asked about `target`. The built-in BIOS loop's gate always agrees, and a gate
// with registered words answers with them: neither is called.
__attribute__((always_inline)) inline bool chain_gate_agrees(DirtyRamChainGate gate, const DirtyRamChainWords* words,
                                                             uint32_t target) {
  if (words) return dirty_ram_chain_words_agree(*words, target);
  return gate == psx_bios_runner_only_dispatches || gate(target);
}

// The block loop's state at a new block entered at `target` (its table entry `entry`).
__attribute__((always_inline)) inline void loop_enter(const CPUState* cpu, FastRunLoop& loop, uint32_t target,
                                                      DirtyRamPcEntry* entry) {
  loop.address = target;
  loop.entry_idx = ram_index(target);
  loop.entry_ra = cpu->gpr[31];
  loop.entry_sp = cpu->gpr[29];
  loop.entry = entry;
  loop.dirty_page = (target & 0x1FFFFFFFu) >> 12;
  loop.last_poll_n = 0;
}

// A transfer that ends the block (into or out of the low 64 KiB, or to a page not found dirty) whose
// target the runner would dispatch next as a chained block: that block's end, the runner's gate and the
// chained entry up to its first instruction, done here when each step is plain. The block's end finds
// no interrupt check due (the boundary check just ran); the entry has no hook to ask, no interrupt
// pending and no entry poll due. False: nothing done, the loop takes the transfer (a gate that said no
// is not asked again: nothing it reads changes before the loop would ask). The caller found the target
// word-aligned RAM; `quiet`: its boundary check called nothing out, so no instruction ran since it.
// kInChain: a chain of hot blocks asks, which found what only a call out changes as chain_in_chain_may
// does (and the target not the stop address).
template <bool kInChain = false>
__attribute__((always_inline)) inline bool chain_in_run(CPUState* cpu, FastRunLoop& loop, uint32_t target,
                                                         uint64_t done, bool quiet) {
  const uint32_t tp = target & 0x1FFFFFFFu;
  if (!kInChain && (!loop.gate || loop.fp_log || target == loop.stop || in_span(target) || !entry_hooks_quiet_at(tp)))
    return false;
  if (target == kPsxExceptionReturnSentinel || !dirty_ram_is_dirty_in_line(target)) return false;
  // The dispatcher's entry would stop here: it takes the block.
  const bool poll = entry_poll_enabled();
  if (poll && ((!kInChain && entry_interrupt_due(cpu)) || ((s_interp_entry_poll + 1) & 63) == 0)) return false;
  if (kInChain && loop.gate_words) {
    const DirtyRamChainWords& w = *loop.gate_words;  // its switches as the chain found them
    if (target == w.acts_at[0] || target == w.acts_at[1] || target == w.acts_at[2]) {
      loop.gate_refused = true;
      return false;
    }
  } else if (!chain_gate_agrees(loop.gate, loop.gate_words, target)) {
    loop.gate_refused = true;
    return false;
  }
  // The block's end.
  if (loop.entry) loop.entry->instructions += done;
  ++g_dirty_ram_blocks_run;
  if (!quiet) pump_bookkeeping_gap();  // else the check just noted the instruction count
  // The chained entry.
  dirty_ram_note_watched_dispatch(target);
  // The poll-proof charge is fixed once read: the byte-load switch follows the load delay alone.
  if (const int delay = psx_load_delay_enabled(); !kInChain && delay != s_load_delay) {
    s_load_delay = delay;
    s_ram_byte_fast = !delay || psx_load_poll_proof() == 0;
  }
  ++g_dirty_window_dispatches;
  DirtyRamPcEntry* const entry = chained_entry_marked(target, tp);
  if (entry) ++entry->dispatches;
  if (poll) ++s_interp_entry_poll;
  loop_enter(cpu, loop, target, entry);
  // s_precise_gpu stays as the dispatch's entry read it (the GPU runtime only starts before guest code
  // runs), and with it the run's blocked flag.
  return true;
}

__attribute__((always_inline)) inline bool chain_in_chain_may(const CPUState* cpu, const FastRunLoop& loop) {
  // The load delay as the run read it (the chain's shapes hold it), no entry hook, no interrupt the
  // entry would stop for, and a gate with registered words whose switches let it agree.
  return loop.gate && !loop.fp_log && s_span_hi == 0 && psx_load_delay_enabled() == s_load_delay &&
         (g_psx_dispatch_hooks | uint32_t(g_psx_mod_function_entry_hooks)) == 0 &&
         !(entry_poll_enabled() && entry_interrupt_due(cpu)) &&
         (!loop.gate_words || ((*loop.gate_words->edge ^ loop.gate_words->edge_seen) | loop.gate_words->stopped) == 0);
}

// Keeps an entry's counts to put back (false: no room left); one kept last already holds them.
inline bool call_keep(ChainCall& k, DirtyRamPcEntry* e) {
  if (e == nullptr || (k.kept_n != 0 && k.kept[k.kept_n - 1].at == e)) return true;
  if (k.kept_n == std::size(k.kept)) return false;
  k.kept[k.kept_n++] = {e, *e};
  return true;
}

template <bool kInCall>
uint32_t chained_entry_in_chain(void* ctx, uint32_t target, uint64_t done) {
  ChainEntryAt& at = *static_cast<ChainEntryAt*>(ctx);
  FastRunLoop& loop = *at.loop;
  // Inside a call made in place, what the entry moves is kept (the new block's entry before its count),
  // and the callee stays in its return's page.
  if (kInCall && (((target ^ at.call.ret) & 0x1FFFF000u) != 0 || at.call.kept_n + 2 > std::size(at.call.kept) ||
                  !call_keep(at.call, loop.entry)))
    return 0;
  // The skip's turn is the run's.
  if (repeat_skip_wants(target) || !chain_in_run<true>(at.cpu, loop, target, done, true)) return 0;
  if (kInCall && loop.entry) {
    // Kept as it was before this entry's count (an entry kept earlier in the call holds older counts).
    const uint32_t n = at.call.kept_n;
    call_keep(at.call, loop.entry);
    if (at.call.kept_n != n) --at.call.kept[n].was.dispatches;
  }
  ++g_fast_known_epoch;
  ChainedEntry* const c = s_chained_last;
  if (!c) [[unlikely]]
    return fast_run_end(target, loop.stop, loop.dirty_page);
  if (c->run_end == 0 || c->stop != loop.stop || c->run_end_gen != g_psx_kernel_patch_ranges_gen) {
    c->stop = loop.stop;
    c->run_end_gen = g_psx_kernel_patch_ranges_gen;
    c->run_end = fast_run_end(target, loop.stop, loop.dirty_page);
  }
  return c->run_end;
}

// Whether a chain may make calls into the low 64 KiB in place: nothing the call's handling asks could
// take the call (no function override or trace; the chained entries' own conditions hold too), no mode
// makes every call in place, no debug server polls, and the runner registered its gate's words, whose
// dispatch of a call is its loop of dispatches until the return (doing nothing else while they agree).
inline bool call_in_chain_may(const FastRunLoop& loop) {
  return loop.gate_words != nullptr && g_psx_func_override_hook == nullptr && g_guest_trace_on == 0 &&
         g_debug_server_running == 0 && !g_precise_mode && !g_ls_replay_active;
}

// The entry the call's nested dispatch makes at the callee, where it stops for nothing: the runner's
// loop agrees to dispatch it, its page is dirty, no watched site, no entry poll due. The block loop's
// state becomes the callee's; what it was and the counts moved are kept.
uint32_t call_entry_in_chain(void* ctx, uint32_t target, uint64_t) {
  ChainEntryAt& at = *static_cast<ChainEntryAt*>(ctx);
  FastRunLoop& loop = *at.loop;
  CPUState* const cpu = at.cpu;
  const uint32_t tp = target & 0x1FFFFFFFu;
  if (target == kPsxExceptionReturnSentinel || dirty_ram_dispatch_watched(target) ||
      (g_unsupported_seen | g_psx_call_bail | g_rfe_escape_pending) != 0 ||
      !dirty_ram_chain_words_agree(*loop.gate_words, target) || !dirty_ram_is_dirty_in_line(target))
    return 0;
  const bool poll = entry_poll_enabled();
  if (poll && (entry_interrupt_due(cpu) || ((s_interp_entry_poll + 1) & 63) == 0)) return 0;
  ChainCall& k = at.call;
  k.gate_refused = loop.gate_refused;
  k.address = loop.address;
  k.entry_idx = loop.entry_idx;
  k.entry_ra = loop.entry_ra;
  k.entry_sp = loop.entry_sp;
  k.dirty_page = loop.dirty_page;
  k.last_poll_n = loop.last_poll_n;
  k.entry = loop.entry;
  k.chain_target = g_dirty_interp_chain_target;
  k.entry_poll = s_interp_entry_poll;
  k.blocks_run = g_dirty_ram_blocks_run;
  k.window_dispatches = g_dirty_window_dispatches;
  k.ret = cpu->gpr[31];
  k.kept_n = 0;
  ++g_dirty_window_dispatches;
  DirtyRamPcEntry* const entry = pc_table_entry(tp);
  call_keep(k, entry);
  dispatch_entry_marks(cpu, target, tp, entry);
  g_dirty_interp_chain_target = 0;
  if (poll) ++s_interp_entry_poll;
  loop_enter(cpu, loop, target, entry);
  loop.gate_refused = false;
  ++g_fast_known_epoch;
  return fast_run_end(target, loop.stop, loop.dirty_page);
}

// The block loop is the caller's again: the call is closed.
void call_close(FastRunLoop& loop, ChainCall& k) {
  loop.gate_refused = k.gate_refused;
  loop.address = k.address;
  loop.entry_idx = k.entry_idx;
  loop.entry_ra = k.entry_ra;
  loop.entry_sp = k.entry_sp;
  loop.dirty_page = k.dirty_page;
  loop.last_poll_n = k.last_poll_n;
  loop.entry = k.entry;
  ++g_fast_known_epoch;
}

// The callee's return to the stop of its nested dispatch: that dispatch's block ends, and the block loop
// is the caller's again.
void call_return_in_chain(void* ctx, uint64_t done) {
  ChainEntryAt& at = *static_cast<ChainEntryAt*>(ctx);
  FastRunLoop& loop = *at.loop;
  ChainCall& k = at.call;
  if (loop.entry) loop.entry->instructions += done;
  ++g_dirty_ram_blocks_run;
  g_dirty_interp_chain_target = k.ret;
  g_nl_exit_code = 13;
  call_close(loop, k);
}

// A chain leaving inside the callee: everything the call's entries moved, put back.
void call_undo_in_chain(void* ctx) {
  ChainEntryAt& at = *static_cast<ChainEntryAt*>(ctx);
  FastRunLoop& loop = *at.loop;
  ChainCall& k = at.call;
  for (uint32_t i = k.kept_n; i-- > 0;) *k.kept[i].at = k.kept[i].was;
  g_dirty_window_dispatches = k.window_dispatches;
  g_dirty_ram_blocks_run = k.blocks_run;
  s_interp_entry_poll = k.entry_poll;
  g_dirty_interp_chain_target = k.chain_target;
  call_close(loop, k);
}

// A chained entry's turn at the wait-loop skip. Skipped instructions leave the boundary check's
// instruction gap as it was. The caller re-reads what the run holds afterwards.
__attribute__((noinline)) void repeat_at_chain(CPUState* cpu, uint32_t target) {
  s_last_dirty_irq_pump_insns += repeat_skip_at_chain(cpu, target);
}

// Runs instructions from `cur` while no hook is live. Instructions whose block-loop follow-up is only
// "go on" are finished here; the last one run is handed back for the loop's full follow-up (its word
// and next address; result 0 = no control transfer, 1 = control moved). -1: the instruction at `cur`
// was not run (not a fast instruction, or the address is not word-aligned RAM); exec_core takes it.
// A control transfer within the dirty page is followed up here, in the loop's order, while each step
// is plain: 2 = control moved, the transfer counted and its boundary check passed (the loop goes on
// from its target tests); 3 = the boundary check or a function replacement took control (leave).
int fast_run(CPUState* cpu, uint32_t& cur, uint64_t& n, FastRunLoop& loop, uint32_t* word_out,
             uint32_t* next_out) {
  uint32_t pc = cur;
  uint32_t p0 = pc & 0x1FFFFFFFu;
  if ((p0 & (kRamRegionBits | 3u)) != 0) return -1;
  if (g_psx_ws_interp_hooks != 0 && psx_ws_site_filter_has(pc)) return -1;
  uint32_t run_end = fast_run_end(pc, loop.stop, loop.dirty_page);
  const uint32_t patch_gen = g_psx_kernel_patch_ranges_gen;  // every run end below was found under it
  FastRun f;
  f.cpu = cpu;
  f.ws_sites = g_psx_ws_interp_hooks != 0;
  f.ws_gen = g_psx_ws_site_gen;
  if (f.ws_sites) [[unlikely]]
    run_end = ws_site_cut(pc, run_end);
  f.budget0 = f.budget = f.flushed_budget = kDirtyRamInstructionGuard - 1 - n;  // the guard needs the
                                                                                 // loop's follow-up
  f.slots = 0;
  f.ram = s_ram;  // neither moves while guest code runs
  f.ram_mask = g_psx_ram_mask;
  f.plain_bus = cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
                cpu->write_byte == psx_write_byte;
  f.end_from = f.end_at = f.end_gen = 0;
  // The fetched range carries over from the run before while nothing moved its marks.
  f.fetched_lo = s_fetched_lo;
  f.fetched_len = s_fetched_mask == f.ram_mask ? s_fetched_len : 0;
  if (s_fetched_mask != f.ram_mask) [[unlikely]]
    std::memset(s_fetched_words, 0, sizeof s_fetched_words);  // execution bits found under another mask
  f.fetched_gen = s_fetched_gen;
  f.fetched_key_hi = uint64_t(f.fetched_gen) << 32 | 1u;
  f.host_minus_pc = f.exec_base = 0;
  f.last_target = 1;
  f.resync();
  f.ask_transfer_quiet();
  // The run's first words may start a chain of hot blocks, as a transfer's target does (and the words
  // after a call that returned in place).
  const bool chains_on = g_hot_blocks_on && !f.ws_sites;
  bool chain_first = chains_on;
  // The budget at or below which the loop's debug-server poll is due: 4,096 instructions after its mark;
  // -1 (never) while no server runs, so that passes run on to the service cycle with the batch open.
  const auto poll_budget = [&] {
    return g_debug_server_running != 0 ? int64_t(n + f.budget0) - int64_t(loop.last_poll_n) - 4096 : -1;
  };
  int64_t poll_at = poll_budget();
  // Whether a JAL at `at` whose call returned in place goes on inside the stretch, as the loop's follow-up
  // of it would only go on there (the step's switches were read again after the call).
  const auto returned_here = [&](uint32_t at) {
    return f.call_next == at + 8 && run_end - at > 8 && f.budget > 1 && !f.blocked &&
           g_psx_kernel_patch_ranges_gen == patch_gen && (g_guest_trace_on & kGuestTraceReturns) == 0;
  };
  int result = -1;
  uint32_t word = 0, next_pc = pc + 4;
  // The page (with its segment) the host addresses below were found for: a loop in one page keeps them.
  uint32_t page = ~0u;
  bool called_out = false;
  int left = 0;
  for (;;) {
    // The whole run lies in one RAM page, checked above: its words follow each other in host memory.
    if ((pc >> 12) != page) {
      page = pc >> 12;
      f.host_minus_pc = uintptr_t(f.ram + (p0 & f.ram_mask)) - pc;
      f.exec_base = uintptr_t(&g_dirty_ram_exec_pc_bitmap[(p0 & f.ram_mask) >> 7]) - uintptr_t(pc >> 7) * 4;
    }
    const uintptr_t host_minus_pc = f.host_minus_pc;
    {
      const uint64_t words = (run_end - pc) >> 2;
      f.left = f.budget < words ? f.budget + 1 : words;
    }
    if (chain_first) [[unlikely]] {
      chain_first = false;
      if (!f.blocked && hot_chain_wanted(pc) && f.hot_chain_ready()) {
        HotChain hc;
        const HotExit e = f.hot_chain(hc, pc, run_end, loop, poll_at, n);
        pc = hc.pc;
        p0 = pc & 0x1FFFFFFFu;
        if (e == kHotGoOn) {
          run_end = hc.run_end;
          continue;
        }
        word = hc.word;
        next_pc = pc + 4;
        if (e == kHotCall) {
          run_end = hc.run_end;
          goto call_left;
        }
        if (e == kHotTransfer) {
          result = 1;
          goto follow_up;
        }
        called_out = false;
        result = 2;
        goto target_tests;
      }
    }
    // After the first word the end test below sees a hook come live.
    if (!f.blocked) for (;;) {
      std::memcpy(&word, reinterpret_cast<const uint8_t*>(host_minus_pc + pc), 4);
      const uint32_t h = fast_op(word);
      if (h == kFxNone) break;
      if (const int e = f.exec<0>(pc, word, h)) {
        // A call that returned in place: where its return lies inside the stretch, the loop's follow-up
        // of the JAL would only go on there (the step's switches were read again after the call).
        if (e == 2 && returned_here(pc)) {
          --f.budget;
          pc += 8;
          if (chains_on) {
            f.ask_transfer_quiet();
            chain_first = true;  // the words after the call may start a chain
            break;
          }
          const uint64_t words = (run_end - pc) >> 2;
          f.left = f.budget < words ? f.budget + 1 : words;
          continue;
        }
        result = e == 1 ? 1 : 0;
        next_pc = e == 1 ? pc + 4 : f.call_next;
        break;
      }
      const uint32_t next = pc + 4;
      if (--f.left == 0) {  // the run's end, the budget's, or a hook came live
        result = 0;
        next_pc = next;
        break;
      }
      --f.budget;
      pc = next;
    }
    if (chain_first) [[unlikely]] {
      result = -1;
      continue;  // the stretch again from the call's return
    }
    if (false) {
    call_left:
      // A chain left its JAL's call to the run: the call as the step makes it, and what the step does
      // after it.
      const int e = f.call_out(pc, cpu->pc);
      if (e == 2 && returned_here(pc)) {
        --f.budget;
        pc += 8;
        p0 = pc & 0x1FFFFFFFu;
        f.ask_transfer_quiet();
        chain_first = true;
        result = -1;
        continue;
      }
      result = e == 1 ? 1 : 0;
      next_pc = e == 1 ? pc + 4 : f.call_next;
    }
    // The loop's follow-up of a control transfer, up to its boundary check: anything but the plain
    // case goes back to the loop untouched.
  follow_up:
    if (result != 1 || f.budget == 0 || f.blocked || cpu->pc == 0) break;
    called_out = false;
    left = 0;
    if (f.transfer_quiet != 0 && f.transfer_quiet_holds()) [[likely]] {
      // pump_boundary's counted exit with the batch left open, its other tests hoisted.
      --f.budget;
      f.publish();
      s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
      ++g_irq_path_quiet;
      ++g_irq_fast_maintenance;
    } else {
      if ((g_unsupported_seen | g_psx_call_bail | g_rfe_escape_pending) != 0) break;
      --f.budget;
      f.publish();
      bool counted = false;
      left = pump_boundary(cpu, cpu->pc, 1, true, &called_out, true, &counted);
      if (called_out) {
        f.resync();
      } else {
        f.reread_batch();
        if (counted) f.transfer_quiet = f.batch_open ? 1 : 0;
      }
    }
    f.ask_quiet_again();
    result = 2;
    if (left) {
      result = 3;
      break;
    }
    // The target tests, all without effect; a target with more to do goes back to the loop.
  target_tests:
    const uint32_t target = cpu->pc;
    const uint32_t tp = target & 0x1FFFFFFFu;
    KnownTarget& kt = fast_known_target_slot(target);
    const bool known = kt.target == target && kt.epoch == g_fast_known_epoch && (tp >> 12) == loop.dirty_page;
    if (!known) {
      if ((tp & (kRamRegionBits | 3u)) != 0 || (f.ws_sites && psx_ws_site_filter_has(target))) break;
      const bool ends_block = target == loop.stop || loop.entry_idx <= 0xFFFF || ram_index(target) <= 0xFFFF ||
                              ((tp >> 12) != loop.dirty_page && !dirty_ram_is_dirty(target));
      if (ends_block) {
        if (!chain_in_run(cpu, loop, target, n + (f.budget0 - f.budget), !called_out)) break;
        // The entry's bookkeeping moves no switch and makes no check: a quiet transfer stays quiet.
        // The skip reads and charges the committed count: the batch the run keeps open goes in first.
        if (repeat_skip_wants(target)) [[unlikely]] {
          fast_run_commit_batch();
          repeat_at_chain(cpu, target);
          f.resync();
        }
        // A new block: its own instruction count and guard, and its own entry for the tests.
        ++g_fast_known_epoch;
        n = 0;
        f.budget0 = f.budget = f.flushed_budget = kChainedBudget;
        // poll_budget() with no mark yet
        poll_at = chained_poll_at();
        result = -1;
        pc = target;
        p0 = tp;
        if (ChainedEntry* const c = s_chained_last) [[likely]] {
          // The entry's run end as it was found, while the stop and the patch ranges stay.
          if (c->run_end == 0 || c->stop != loop.stop || c->run_end_gen != g_psx_kernel_patch_ranges_gen) {
            c->stop = loop.stop;
            c->run_end_gen = g_psx_kernel_patch_ranges_gen;
            c->run_end = fast_run_end(pc, loop.stop, loop.dirty_page);
          }
          f.end_from = pc;
          f.end_at = run_end = c->run_end;
          f.end_gen = c->run_end_gen;
        } else {
          run_end = f.run_end_in_page(pc, loop.stop, loop.dirty_page);
        }
        if (f.ws_sites) [[unlikely]]
          run_end = ws_site_cut(pc, run_end);
        goto hot_chain;
      }
      loop.dirty_page = tp >> 12;
      if (in_span(target) || (psx_dispatch_hook_up(kDispatchHookOverlayLoader) && overlay_loader_is_candidate(target)) ||
          g_psx_mod_function_entry_hooks)
        break;
      kt = {g_fast_known_epoch, target, 0, -1};
      if (psx_dispatch_hook_up(kDispatchHookReplacements)) [[unlikely]] {
        fast_run_commit_batch();
        const int replaced = guest_hooks().try_function_replacement(cpu, target);
        f.resync();
        if (replaced) {
          ++g_dirty_ram_native_handoffs;
          result = 3;
          break;
        }
      }
    }
    if (int64_t(f.budget) <= poll_at) [[unlikely]] {
      loop.last_poll_n = n + (f.budget0 - f.budget);
      poll_at = poll_budget();
      fast_run_commit_batch();
      ++g_dirty_ram_debug_polls;
      machine_debug().poll();
      f.resync();
    }
    // Go on at the target, as the loop's next fast run would.
    result = -1;
    pc = target;
    p0 = tp;
    {
      const bool again = target == f.last_target;
      f.last_target = target;
      if (known && kt.epoch == g_fast_known_epoch) {  // not forgotten by a call out above
        run_end = kt.run_end;
        // A loop's jump back to words whose step would charge each one cycle in line and do no more
        // (a quiet pipeline, no load delay, every word fetched already, the batch, stretch and budget
        // taking them) may run them as a straight run; the last word of the stretch is left to the step.
        if (again && kt.straight != 0 && (pc >> 12) == page && !f.blocked) [[unlikely]] {
          const uint64_t words = (run_end - pc) >> 2;
          f.left = f.budget < words ? f.budget + 1 : words;
          if (f.left > 2) {  // both words of the pair in the stretch's page
            if (kt.straight < 0) kt.straight = straight_pair_at(f.host_minus_pc + pc);
            if (kt.straight) f.fetched_from_table(pc, run_end);
            if (kt.straight && pc - f.fetched_lo < f.fetched_len) {
              const uint32_t head = pc;
              const bool quiet = f.ask_timing_quiet() && cpu->delay_reg == 0;
              if (const uint32_t k = f.straight_run(pc, f.host_minus_pc, quiet))
                f.straight_loop(pc, head, k & 0xFF, (k & FastRun::kStraightRunTimed) != 0, poll_at);
            }
          }
          continue;
        }
      } else {
        run_end = f.run_end_in_page(pc, loop.stop, loop.dirty_page);
        if (f.ws_sites) [[unlikely]]
          run_end = ws_site_cut(pc, run_end);
        kt.run_end = run_end;
      }
    }
    // Words the run keeps coming back to run as hot blocks while each may (a chained entry's too).
  hot_chain:
    if (g_hot_blocks_on && !f.blocked && !f.ws_sites && hot_chain_wanted(pc) && f.hot_chain_ready()) {
      HotChain hc;
      const HotExit e = f.hot_chain(hc, pc, run_end, loop, poll_at, n);
      if (e == kHotTransfer) {
        pc = hc.pc;
        p0 = pc & 0x1FFFFFFFu;
        word = hc.word;
        next_pc = pc + 4;
        result = 1;
        goto follow_up;
      }
      if (e == kHotTargetTests) {
        pc = hc.pc;
        p0 = pc & 0x1FFFFFFFu;
        word = hc.word;
        next_pc = pc + 4;
        called_out = false;
        result = 2;
        goto target_tests;
      }
      if (e == kHotCall) {
        pc = hc.pc;
        p0 = pc & 0x1FFFFFFFu;
        word = hc.word;
        run_end = hc.run_end;
        goto call_left;
      }
      pc = hc.pc;
      p0 = pc & 0x1FFFFFFFu;
      run_end = hc.run_end;
    }
  }
  n += f.budget0 - f.budget;
  f.publish();
  fast_run_commit_batch();
  s_fetched_lo = f.fetched_lo;
  s_fetched_len = f.fetched_len;
  s_fetched_gen = f.fetched_gen;
  s_fetched_mask = f.ram_mask;
  *word_out = word;
  *next_out = next_pc;
  cur = pc;
  return result;
}

// Leaves a PC-table entry for the address, or null when its probe window is full.
DirtyRamPcEntry* pc_table_entry(uint32_t p) {
  if (p == 0) return nullptr;
  const uint32_t mask = kDirtyRamPcTableEntries - 1;
  uint32_t slot = (p * 0x9E3779B1u) & mask;
  for (int i = 0; i < 128; ++i, slot = (slot + 1) & mask) {
    DirtyRamPcEntry& e = g_dirty_ram_pc_table[slot];
    if (e.address == p) return &e;
    if (e.address == 0) {
      e.address = p;
      s_pc_table_spans[slot / kPcTableSpan / 64] |= 1ull << ((slot / kPcTableSpan) & 63);
      return &e;
    }
  }
  return nullptr;
}

int recursion_limit() {
  if (s_recursion_limit < 0) {
    const int64_t v = psx_env_int("PSX_RECURSION_LIMIT", 256, INT_MIN, INT_MAX);
    s_recursion_limit = v < 32 ? 32 : static_cast<int>(v);
  }
  return s_recursion_limit;
}

bool entry_poll_read() {
  const char* v = psx_env_get("PSX_DIRTY_ENTRY_POLL");
  s_entry_poll = (v && v[0] == '0') ? 0 : 1;
  return s_entry_poll != 0;
}

bool admitted_clean(uint32_t address) {
  const uint32_t idx = ram_index(address);
  if (idx >= g_psx_ram_size) return false;
  if (!(idx >= g_overlay_region_floor || (idx >= 0x10000 && idx < g_text_image_lo))) return false;
  return word_plausible(fetch_word(address));
}

// A clean text function a plug-in hooks at its entry: the shard loader leaves it to this dispatch,
// so its page is admitted here and the hook is asked once, where every other entry asks it.
bool hooked_clean_entry(uint32_t address) {
  const uint32_t idx = ram_index(address);
  return idx >= 0x10000 && idx < g_psx_ram_size && guest_hooks().function_entry_has_hook(address) &&
         word_plausible(fetch_word(address));
}

}  // namespace

int exec_one_fetched_context(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, int in_delay_slot,
                             uint32_t branch_target, int taken) {
  if (!s_ram) s_ram = memory_get_ram_ptr();
  uint32_t scratch;
  return exec_core(cpu, pc, word, next ? next : &scratch, in_delay_slot, branch_target, taken);
}

int exec_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t branch_target, int taken) {
  if (!s_ram) s_ram = memory_get_ram_ptr();
  const uint32_t word = fetch_word(slot_pc);
  if (s_precise_gpu) {
    const uint32_t bp = (slot_pc - 4) & 0x1FFFFFFFu, sp = slot_pc & 0x1FFFFFFFu;
    const bool slot_ok = sp < kBiosRomLo || sp >= kBiosRomHi || psx_is_dispatchable(slot_pc);
    const bool branch_ok = bp < kBiosRomLo || bp >= kBiosRomHi || psx_is_dispatchable(slot_pc - 4);
    if (precise_irq_deliverable(cpu) && psx_irq_opcode_eligible(slot_pc) && slot_ok && branch_ok &&
        psx_check_interrupts_delay_slot(cpu, slot_pc, branch_target, taken != 0, word)) {
      ++g_slice_irq_taken;
      return 1;
    }
  }
  if (is_control_transfer(word)) {
    set_unsupported(slot_pc, word, kReasonSlotTransfer);
    return 0;
  }
  const uint64_t taken_before = g_slice_irq_taken;
  s_slot_exception = 0;
  uint32_t next;
  exec_one_fetched_context(cpu, slot_pc, word, &next, 1, branch_target, taken);
  ++g_dirty_ram_insns_run;
  const int entered = s_slot_exception;
  s_slot_exception = 0;
  return (g_slice_irq_taken != taken_before || entered) ? 1 : 0;
}

int psx_call_contract(CPUState* cpu, uint32_t return_address, uint32_t sp_before) {
  if (g_psx_call_bail) {
    if (cpu->pc != return_address || cpu->gpr[29] != sp_before) return 1;
    cpu->pc = 0;
    ++g_psx_bail_resolved;
    g_psx_call_bail = 0;
    return 0;
  }
  if (cpu->gpr[29] == sp_before && cpu->gpr[31] == return_address) return 0;
  ++g_psx_bail_first;
  g_psx_call_bail = 1;
  psx_bail_record(return_address, sp_before, cpu->gpr[31], cpu->gpr[29]);
  cpu->pc = cpu->gpr[31];
  return 1;
}

int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t* next) {
  const int saved_phase = g_exec_phase;
  cpu->pc = 0;
  g_exec_phase = 3;
  psx_dispatch_call(cpu, target, return_address);
  g_exec_phase = saved_phase;
  if (g_psx_call_bail) {
    g_nl_exit_code = 11;
    return 1;
  }
  if (cpu->pc != 0) {
    g_nl_exit_code = 12;
    return 1;
  }
  cpu->pc = return_address;
  g_nl_exit_code = 13;
  guest_trace_exit(cpu, return_address);
  if (pump_boundary(cpu, return_address, 5, false)) return 1;
  cpu->pc = 0;
  *next = return_address;
  return 0;
}

int dirty_ram_pump_boundary(CPUState* cpu, uint32_t resume, int site) { return pump_boundary(cpu, resume, site, true); }

void dirty_ram_irq_ambient_resync_after_restore() {
  s_interp_entry_poll = 0;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  repeat_skip_forget();
}

// Code never holds a word the CPU refuses on a console without COP1 and COP3.
int dirty_ram_word_looks_decodable(uint32_t w) {
  if (psx_cpu_refused_cause(w, 0) != 0) return 0;
  if ((w >> 26) == 1) {
    const uint32_t rt = (w >> 16) & 31;
    return rt == 0 || rt == 1 || rt == 16 || rt == 17;
  }
  return 1;
}

int dirty_ram_interp_is_active() { return g_dirty_interp_active; }
int psx_exec_phase() { return g_exec_phase; }

void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
  if (lo) *lo = s_span_lo;
  if (hi) *hi = s_span_hi;
}

void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
  s_span_lo = lo;
  s_span_hi = hi;
}

DirtyRamPcEntry* dirty_ram_pc_table_entries() { return g_dirty_ram_pc_table; }

void dirty_ram_pc_table_for_each_span(void (*visit)(DirtyRamPcEntry* first, uint32_t count, void* ctx), void* ctx) {
  constexpr uint32_t kSpans = kDirtyRamPcTableEntries / kPcTableSpan;
  for (uint32_t s = 0; s < kSpans;) {
    if (!((s_pc_table_spans[s / 64] >> (s & 63)) & 1)) {
      ++s;
      continue;
    }
    uint32_t end = s + 1;  // adjacent used spans go in one visit
    while (end < kSpans && ((s_pc_table_spans[end / 64] >> (end & 63)) & 1)) ++end;
    visit(g_dirty_ram_pc_table + s * kPcTableSpan, (end - s) * kPcTableSpan, ctx);
    s = end;
  }
}

const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t p) {
  if (p == 0) return nullptr;
  const uint32_t mask = kDirtyRamPcTableEntries - 1;
  uint32_t slot = (p * 0x9E3779B1u) & mask;
  for (int i = 0; i < 128; ++i, slot = (slot + 1) & mask) {
    const DirtyRamPcEntry& e = g_dirty_ram_pc_table[slot];
    if (e.address == p) return &e;
    if (e.address == 0) return nullptr;
  }
  return nullptr;
}

void dirty_ram_chain_next_dispatch(DirtyRamChainGate gate) { s_chain_next = gate; }

void dirty_ram_chain_gate_words(DirtyRamChainGate gate, const DirtyRamChainWords* words) {
  s_words_gate = words ? gate : nullptr;
  s_gate_words = words;
}

int dirty_ram_dispatch(CPUState* cpu, uint32_t address, uint32_t stop) {
  const DirtyRamChainGate chain_gate = s_chain_next;
  const DirtyRamChainWords* const chain_words = chain_gate && chain_gate == s_words_gate ? s_gate_words : nullptr;
  s_chain_next = nullptr;
  bool chained = false;  // this entry is a chained one: its page was found dirty just before
  // A chained block starts here exactly as the runner's next dispatch would.
dispatch_entry:
  if (!s_recursion_tripped && g_psx_dispatch_depth > recursion_limit()) {
    s_recursion_tripped = true;
    psx_fatal_halt(
        "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + dirty_block cycle for "
        "the recursing PC)");
  }
  // The mod session's main-program writes land at the entry's first dispatch, before it runs.
  if (g_psx_dispatch_hooks & (kDispatchHookModMainWrites | kDispatchHookGameStart | kDispatchHookTrace)) [[unlikely]] {
    if (psx_dispatch_hook_up(kDispatchHookModMainWrites)) guest_hooks().on_dispatch(address);
    if (psx_dispatch_hook_up(kDispatchHookGameStart)) fntrace_maybe_mark_game_started(cpu, address);
    if (psx_dispatch_hook_up(kDispatchHookTrace)) guest_trace_entry(cpu, address, 0);
  }
  dirty_ram_note_watched_dispatch(address);

  const int saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;
  if (!s_ram) s_ram = memory_get_ram_ptr();
  s_precise_gpu = source_gpu_runtime_active();
  s_dispatch_cpu = cpu;
  s_load_delay = psx_load_delay_enabled();
  s_ram_byte_fast = !s_load_delay || psx_load_poll_proof() == 0;

  const uint32_t p = address & 0x1FFFFFFFu;
  uint32_t fp_before[34];  // registers at entry, kept only while the function-pointer log is on
  const bool fp_log = dirty_ram_fp_logging();
  if (fp_log) [[unlikely]] overlay_regs_snap(fp_before, cpu);
  // The block loop's state, held where each fast run moves it on (a chained entry replaces the block):
  // the names below are its fields.
  FastRunLoop run_loop{stop,    0xFFFFFFFFu, 0,          address, ram_index(address), cpu->gpr[31], cpu->gpr[29],
                       nullptr, chain_gate,  chain_words, fp_log,  false};
  uint32_t& entry_idx = run_loop.entry_idx;
  uint32_t& entry_ra = run_loop.entry_ra;
  uint32_t& entry_sp = run_loop.entry_sp;
  DirtyRamPcEntry*& entry = run_loop.entry;
  uint64_t n = 0;
  uint32_t cur = address;
  uint32_t& dirty_page = run_loop.dirty_page;  // last page found dirty (physical page number)
  int entry_dirty = -1;                         // the entry's page is dirty (1) or not yet asked (-1)
  uint64_t& last_poll_n = run_loop.last_poll_n;
  bool may_chain = false;                    // left at a transfer to a dirty page the runner could dispatch next
  bool& gate_refused = run_loop.gate_refused;  // the fast run asked the gate about that transfer's target
  uint32_t chain_to = 0;

  if (in_span(address) && address != kPsxExceptionReturnSentinel) goto block_setup;

  if (address == kPsxExceptionReturnSentinel) {
    ++g_sentinel_reach_dirty;
    const int in_exc = psx_get_in_exception();
    if (!in_exc) ++g_sentinel_reach_traps;
    cpu->pc = 0;
    g_sentinel_reach_async = g_async_rfe_resume_pc;
    if (in_exc) {
      g_dirty_interp_active = saved_active;
      g_exec_phase = saved_phase;
      psx_exception_longjmp();
    }
    if (g_async_rfe_resume_pc != 0) {
      ++g_async_rfe_fire_count;
      cpu->pc = g_async_rfe_resume_pc;
      goto end_check;
    }
    goto pc_zero;
  }

  if (fetch_raises_bus_error(address)) {
    instruction_bus_error(cpu, address);
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
  }

  if (fp_log ? dirty_ram_probe_native_dispatch(cpu, address, fp_before)
             : psx_dispatch_hook_up(kDispatchHookOverlayLoader) && overlay_loader_dispatch(cpu, address))
    goto pc_zero;

  {
    const int dirty = chained || dirty_ram_is_dirty_in_line(address);
    if (!dirty) {
      if (!admitted_clean(address) && !(g_psx_mod_function_entry_hooks && hooked_clean_entry(address))) {
        g_dirty_interp_active = saved_active;
        g_exec_phase = saved_phase;
        return 0;
      }
      dirty_ram_mark_executable_range(entry_idx, 4);
    }
    if (entry_idx < 0x10000 || entry_idx >= g_overlay_region_floor || dirty) ++g_dirty_window_dispatches;
    if (dirty) entry_dirty = 1;
  }
  g_unsupported_seen = 0;
  if ((g_psx_mod_function_entry_hooks && guest_hooks().function_entry(cpu, address)) ||
      (psx_dispatch_hook_up(kDispatchHookReplacements) && guest_hooks().try_function_replacement(cpu, address)))
    goto pc_zero;

  entry = pc_table_entry(p);
  dispatch_entry_marks(cpu, address, p, entry);

block_setup:
  g_dirty_interp_chain_target = 0;
  g_unsupported_seen = 0;
  if (entry_dirty > 0 || dirty_ram_is_dirty_in_line(address)) dirty_page = p >> 12;
  if (entry_poll_enabled()) {
    if (entry_interrupt_due(cpu) || ((++s_interp_entry_poll & 63) == 0)) {
      cpu->pc = address;
      s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
      psx_check_interrupts_at(cpu, address);
      if (cpu->pc == 0) cpu->pc = address;
      if (cpu->pc != address) {
        g_dirty_interp_chain_target = cpu->pc;
        goto block_exit;
      }
    }
  }

  for (;;) {
    uint32_t word, next;
    int moved = -1;
    if (!fast_path_blocked()) {
      moved = fast_run(cpu, cur, n, run_loop, &word, &next);
      if (moved == 3) goto block_exit;
    }
    if (moved < 0) {
      word = fetch_word(cur);
      moved = exec_core(cpu, cur, word, &next, 0, 0, 0);
    }
    if (moved == 2) goto transfer_checked;
    if (moved && g_unsupported_seen) [[unlikely]] {
      if (n == 0) {
        g_dirty_interp_active = saved_active;
        g_exec_phase = saved_phase;
        return 0;
      }
      g_dirty_ram_last_unsupported_entry = address;
      g_dirty_ram_last_unsupported_entry_ra = entry_ra;
      g_dirty_ram_last_unsupported_entry_sp = entry_sp;
      g_dirty_ram_last_unsupported_insns = static_cast<uint32_t>(n);
      g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
      g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
      g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
      ++g_dirty_ram_unsupported_midblock;
      cpu->pc = 0;
      goto block_exit;
    }
    ++n;
    ++g_dirty_ram_insns_run;

    if ((word & 0xFFE00000u) == 0x40800000u) [[unlikely]] {
      const uint32_t rd = (word >> 11) & 31;
      const uint32_t* c0 = cpu->cop0;
      if (!moved && (rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) &&
          (c0[PSX_COP0_CAUSE] & c0[PSX_COP0_SR] & 0x300u) != 0 && (c0[PSX_COP0_SR] & 1)) {
        psx_cpu_commit_delayed_load(cpu);
        cpu->pc = next;
        checked_interrupts(cpu, next, 0);
        if (cpu->pc != next && cpu->pc != 0) {
          g_dirty_interp_chain_target = cpu->pc;
          goto block_exit;
        }
      }
    }

    if (!moved) {
      if (stop != 0 && next == stop) {
        cpu->pc = next;
        pump_bookkeeping_gap();
        pump_boundary(cpu, next, 2, false);
        goto block_exit;
      }
      const uint32_t np = next & 0x1FFFFFFFu;
      if (ram_index(next) < 0x10000 && cpu->delay_reg == 0 && psx_kernel_patch_range_ends_at(next) &&
          psx_kernel_bless_dispatchable(next)) {
        ++g_dirty_ram_native_handoffs;
        cpu->pc = next;
        goto block_exit;
      }
      if ((np >> 12) != dirty_page) {
        if (!dirty_ram_is_dirty(next)) {
          cpu->pc = next;
          psx_publish_note(10, next, 0);
          pump_bookkeeping_gap();
          pump_boundary(cpu, next, 3, false);
          g_dirty_interp_chain_target = cpu->pc;
          goto block_exit;
        }
        dirty_page = np >> 12;
      }
      cur = next;
    } else {
      if (g_psx_call_bail) goto block_exit;
      if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
      if (cpu->pc != 0 && pump_boundary(cpu, cpu->pc, 1, true)) goto block_exit;
    transfer_checked:
      const uint32_t target = cpu->pc;
      const uint32_t tp = target & 0x1FFFFFFFu;
      if (target == 0 || target == stop || entry_idx <= 0xFFFF || ram_index(target) <= 0xFFFF ||
          ((tp >> 12) != dirty_page && !dirty_ram_is_dirty(target))) {
        g_dirty_interp_chain_target = target;
        may_chain = chain_gate && target != 0 && target != stop && (target & 3) == 0 && (tp & kRamRegionBits) == 0 &&
                    dirty_ram_is_dirty(target);
        chain_to = target;
        goto block_exit;
      }
      dirty_page = tp >> 12;
      // Inside a render-pass span every instruction stays interpreted.
      if (!in_span(target)) {
        if (psx_dispatch_hook_up(kDispatchHookOverlayLoader) && overlay_loader_is_candidate(target) &&
            overlay_loader_dispatch(cpu, target)) {
          ++g_dirty_ram_native_handoffs;
          goto block_exit;
        }
        if (g_psx_mod_function_entry_hooks && guest_hooks().function_entry(cpu, target)) {
          ++g_dirty_ram_native_handoffs;
          goto block_exit;
        }
        if (psx_dispatch_hook_up(kDispatchHookReplacements) && guest_hooks().try_function_replacement(cpu, target)) {
          ++g_dirty_ram_native_handoffs;
          goto block_exit;
        }
      }
      cur = target;
      if (n - last_poll_n >= 4096 && g_debug_server_running != 0) {
        last_poll_n = n;
        ++g_dirty_ram_debug_polls;
        machine_debug().poll();
      }
    }

    if (n >= kDirtyRamInstructionGuard) [[unlikely]] {
      ++g_dirty_ram_guard_yields;
      g_dirty_ram_last_unsupported_entry = address;
      g_dirty_ram_last_unsupported_entry_ra = entry_ra;
      g_dirty_ram_last_unsupported_entry_sp = entry_sp;
      g_dirty_ram_last_unsupported_insns = static_cast<uint32_t>(n);
      g_dirty_ram_last_unsupported_pc = cur;
      g_dirty_ram_last_unsupported_insn = fetch_word(cur);
      g_dirty_ram_last_unsupported_reason = kReasonGuard;
      cpu->pc = cur;
      g_dirty_interp_chain_target = cur;
      if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns >= 4096) {
        psx_cpu_commit_delayed_load(cpu);
        if (g_dirty_ld_pend_armed) dirty_ram_ld_delay_flush(cpu);
        pump_bookkeeping_gap();
        pump_boundary(cpu, cur, 4, false);
      }
      goto block_exit;
    }
  }

block_exit:
  if (entry) entry->instructions += n;
  ++g_dirty_ram_blocks_run;
  if (fp_log) [[unlikely]] overlay_fp_log(address, fp_before, cpu, 0);
  if (cpu->pc != 0) goto end_check;

pc_zero:
  ++g_pczero_count;
  if (!g_pczero_latched) {
    g_pczero_latched = 1;
    g_pczero_addr = address;
    g_pczero_ra = cpu->gpr[31];
    g_pczero_in_exc = static_cast<uint32_t>(psx_get_in_exception());
    g_pczero_async_rfe = g_async_rfe_resume_pc;
    g_pczero_dirty_safe = g_dirty_safe_resume_pc;
  }

end_check: {
  pump_bookkeeping_gap();
  if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > 4095) {
    ++g_dirty_pump_count;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    const uint32_t resume = cpu->pc;
    checked_interrupts(cpu, resume, 6);
    if (cpu->pc == 0 && resume != 0) {
      ++g_async_rfe_fire_count;
      cpu->pc = resume;
    }
  }
}
  g_dirty_interp_active = saved_active;
  g_exec_phase = saved_phase;
  if (may_chain) {
    // What the runner's loop would dispatch next, when that loop has nothing else to do there.
    // Only the transfer's own target, found dirty above: an interrupt taken since goes back to the runner.
    const uint32_t next = cpu->pc;
    if (next == chain_to && next != kPsxExceptionReturnSentinel && !gate_refused &&
        chain_gate_agrees(chain_gate, chain_words, next)) {
      address = next;
      chained = true;
      goto dispatch_entry;
    }
  }
  return 1;
}
