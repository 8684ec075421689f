/*
 * Emulates what the guest CPU does on a trap and keeps the run going where it can. A syscall is
 * either answered natively, ending with pc = 0, or turned into a real exception by filling EPC,
 * Cause and SR and moving pc to the vector. For a jump to an address without code,
 * psx_unknown_dispatch decodes the guest words found there and follows small jump stubs; an
 * address that stays unresolved ends in trap_crash unless fail-fast is switched off. The bail
 * ledger, the tripwire and the break counters only record, and no trap decision depends on them.
 */
#include "runtime/core/traps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "gpu/source_gpu_runtime.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_threads.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

int g_pc0_reason = 0;
int32_t g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;

namespace {

// Must stay a power of two, since slots are picked by masking with kLedgerSize - 1.
constexpr uint32_t kLedgerSize = 1024;

// One distinct pair of site and wild address. The stack pointers and the frame are those of its
// first hit; later hits only raise count.
struct BailEntry {
  uint32_t site, wild, site_sp, guest_sp;
  uint64_t count;
  uint32_t frame;
  uint8_t used;
};
BailEntry s_ledger[kLedgerSize];
uint32_t s_ledger_distinct = 0;
// Filled once, by the first bail of the run; latched then keeps later ones out.
struct {
  uint32_t site, wild, site_sp, guest_sp, frame, in_exc, latched;
} s_first_bail = {};
struct {
  uint32_t site, address, prev_ra, frame, in_exc, sp, latched;
} s_tripwire = {};

uint32_t s_break_count = 0, s_break_first_addr = 0, s_break_first_code = 0;
// -1 means the environment has not been read yet. The first use stores 0 or 1, so changing a
// variable later has no effect.
int s_syscall_model = -1, s_critical_model = -1, s_fail_fast = -1;
uint64_t s_sentinel_dispatches = 0, s_async_rfe_fires = 0;

bool syscall_model_guest() {
  if (s_syscall_model < 0) {
    const char* v = psx_env_get("PSX_SYSCALL_MODEL");
    s_syscall_model = v && std::strcmp(v, "guest-exception") == 0;
  }
  return s_syscall_model;
}

bool critical_model_exception() {
  if (s_critical_model < 0) {
    const char* v = psx_env_get("PSX_CRITICAL_SECTION_MODEL");
    s_critical_model = v && std::strcmp(v, "exception") == 0;
  }
  return s_critical_model;
}

// On unless the variable starts with '0': unset, empty or "1" all give fail-fast.
bool fail_fast() {
  if (s_fail_fast < 0) {
    const char* v = psx_env_get("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    s_fail_fast = !(v && v[0] == '0');
  }
  return s_fail_fast;
}

inline uint32_t sext16(uint32_t w) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF))); }
inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline bool is_jr(uint32_t w, uint32_t rs) { return op_of(w) == 0 && (w & 0x3F) == 0x08 && rs_of(w) == rs; }
// Cause bits that outlive a new exception. 0xFF00 keeps just the interrupt-pending field;
// 0x7FFFFF83 drops the branch-delay bit (31) and the exception code (bits 2 to 6) and keeps the
// rest.
inline uint32_t cause_mask() { return source_gpu_runtime_active() ? 0xFF00u : 0x7FFFFF83u; }

// LUI rX, hi then ORI/ADDIU rX, rX, lo: the address and rX, or false.
bool lui_pair(uint32_t w0, uint32_t w1, uint32_t* address, uint32_t* reg) {
  // ORI zero-extends its half and ADDIU sign-extends it, so the forms differ once bit 15 is set:
  // LUI 0x8009 with 0x8000 gives 0x80098000 for ORI but 0x80088000 for ADDIU. On false neither
  // output is written.
  if (op_of(w0) != 0x0F) return false;
  const uint32_t x = rt_of(w0);
  if (rs_of(w1) != x || rt_of(w1) != x) return false;
  const uint32_t hi = (w0 & 0xFFFF) << 16;
  if (op_of(w1) == 0x0D)
    *address = hi | (w1 & 0xFFFF);
  else if (op_of(w1) == 0x09)
    *address = hi + sext16(w1);
  else
    return false;
  *reg = x;
  return true;
}

uint32_t word_at(CPUState* cpu, uint32_t a) { return cpu->read_word(a); }

// Builds one text from the registers, the latest dispatches and the RAM words equal to the bad
// target, which hint at where the stray pointer is stored, then crashes with it.
[[noreturn]] void misaligned_report(CPUState* cpu, uint32_t target) {
  static char buf[16384];
  const uint32_t* r = cpu->gpr;
  const uint32_t* c0 = cpu->cop0;
  int n = std::snprintf(buf, sizeof buf,
                        "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                        "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
                        "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
                        "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                        target, target & ~3u, target & 0x1FFFFFFFu, cpu->pc, r[31], r[25], r[2], r[4], r[5], r[6], r[7],
                        c0[PSX_COP0_EPC], c0[PSX_COP0_SR], c0[PSX_COP0_CAUSE]);
  // The loops stop once fewer than 256 bytes are left. sizeof buf - n is unsigned and would wrap
  // to a huge size if n passed the end.
  auto room = [&] { return n >= 0 && static_cast<size_t>(n) < sizeof buf - 256; };
  const uint64_t seq = crash_trace_dispatch_seq_get();
  // With 100 dispatches so far, tail is 32 and the loop prints entries 68 to 99, oldest first;
  // with 5 it prints 0 to 4.
  const int tail = seq < 32 ? static_cast<int>(seq) : 32;
  n += std::snprintf(buf + n, sizeof buf - n, "\n  dispatch_tail (last %d of %llu):\n", tail,
                     static_cast<unsigned long long>(seq));
  for (int i = 0; i < tail && room(); ++i)
    n += std::snprintf(buf + n, sizeof buf - n, "    [%3d] 0x%08X\n", i,
                       crash_trace_dispatch_ring_get(seq - static_cast<uint64_t>(tail) + static_cast<uint64_t>(i)));
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t ram_bytes = memory_get_ram_bytes();
  // The aligned value is searched too, so a pointer stored aligned and altered after loading can
  // still be found. Each scan stops at 16 hits.
  for (const uint32_t v : {target, target & ~3u}) {
    if (!room()) break;
    n += std::snprintf(buf + n, sizeof buf - n, "\n  RAM scan for 0x%08X:\n", v);
    int found = 0;
    for (uint32_t a = 0; ram && a + 4 <= ram_bytes && found < 16 && room(); a += 4) {
      uint32_t w;
      std::memcpy(&w, ram + a, 4);
      if (w != v) continue;
      n += std::snprintf(buf + n, sizeof buf - n, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u | a, w);
      ++found;
    }
    if (!found && room()) n += std::snprintf(buf + n, sizeof buf - n, "    (not found in live PSX RAM)\n");
  }
  std::fputs(buf, stderr);
  trap_crash(buf);
}

}  // namespace

void trap_crash(const char* message) {
  const std::string line = std::string(message) + "\n";
  psx::atomic_write_file("psx_crash.txt", line.data(), line.size());
  psx_fatal_halt(message);
}

int psx_guest_syscalls_active() { return syscall_model_guest() ? 1 : 0; }

int psx_syscall(CPUState* cpu, uint32_t) {
  // Has to come before a0 is read, because a load still in flight may be the one that sets it.
  psx_cpu_commit_delayed_load(cpu);
  uint32_t* const c0 = cpu->cop0;
  const uint32_t s = c0[PSX_COP0_SR];
  const uint32_t fn = cpu->gpr[4];
  // Guest-exception mode sends every function to the guest's own handler, the critical-section
  // mode only 1 and 2. pc is left on the vector for the caller to continue from; nothing is
  // dispatched here.
  if (syscall_model_guest() || (critical_model_exception() && (fn == 1 || fn == 2))) {
    if (in_exception) {
      std::fprintf(stderr, "Guest syscall exception model: nested synchronous IRQ entry unsupported at %08X\n", cpu->pc);
      std::exit(1);
    }
    c0[PSX_COP0_EPC] = cpu->pc;
    // 0x20 is exception code 8, Syscall, placed in bits 2 to 6.
    c0[PSX_COP0_CAUSE] = (c0[PSX_COP0_CAUSE] & cause_mask()) | 0x20u;
    c0[PSX_COP0_SR] = psx_sr_exception_enter(s);
    cpu->pc = (s & kPsxSrBev) ? kPsxExceptionVectorRom : kPsxExceptionVectorRam;
    return 1;
  }
  switch (fn) {
    case 1:
      // Called before v0 and SR change, with pc + 4 as the address after the SYSCALL.
      psx_save_critical_context(cpu, cpu->pc + 4, 1);
      // v0 tells the guest whether interrupts were enabled before the call.
      cpu->gpr[2] = s & 1;
      c0[PSX_COP0_SR] = s & ~1u;
      g_pc0_reason = 3;
      cpu->pc = 0;
      return 0;
    case 2:
      psx_save_critical_context(cpu, cpu->pc + 4, 2);
      // Bit 0 is the interrupt enable and bit 10 the mask bit of the hardware interrupt line; an
      // interrupt needs both to get through.
      c0[PSX_COP0_SR] = s | 0x401u;
      g_pc0_reason = 3;
      cpu->pc = 0;
      return 0;
    case 3:
      psx_changethread(cpu);
      return cpu->pc == 0 ? 0 : 1;
    default: break;
  }
  // A zero first word at the RAM vector is taken to mean that no handler is installed.
  if (cpu->read_word(kPsxExceptionVectorRam) == 0) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", fn, cpu->pc);
    trap_crash(msg);
  }
  c0[PSX_COP0_EPC] = cpu->pc;
  c0[PSX_COP0_CAUSE] = (c0[PSX_COP0_CAUSE] & ~0x7Cu) | 0x20u;
  c0[PSX_COP0_SR] = psx_sr_exception_enter(s);
  cpu->pc = psx_exception_vector(s);
  // Unlike the exception path above, the handler is dispatched from here, so 1 is returned only
  // once that dispatch comes back.
  psx_dispatch(cpu, cpu->pc);
  return 1;
}

void psx_break(CPUState* cpu, uint32_t code, uint32_t address) {
  psx_cpu_commit_delayed_load(cpu);
  char msg[64];
  std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", address, code);
  trap_crash(msg);
}

// Returns 1 when the guest's own handler takes the BREAK; otherwise psx_break ends the run, so 0
// is never returned.
int psx_game_break(CPUState* cpu, uint32_t code, uint32_t address, int skip_vector) {
  psx_timing_commit_batch();
  if (!skip_vector && psx_break_enter_guest_vector(cpu, address)) return 1;
  psx_break(cpu, code, address);
}

// Delivers a BREAK as an exception only if the guest has put a LUI, ORI or ADDIU, JR stub at the
// RAM vector. On 0 nothing has changed except that the delayed load is committed.
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t address) {
  psx_cpu_commit_delayed_load(cpu);
  uint32_t* const c0 = cpu->cop0;
  if ((c0[PSX_COP0_SR] & kPsxSrBev) || in_exception) return 0;
  const uint32_t w0 = word_at(cpu, 0x80000080u), w1 = word_at(cpu, 0x80000084u), w2 = word_at(cpu, 0x80000088u);
  uint32_t handler = 0, reg = 0;
  if (!lui_pair(w0, w1, &handler, &reg) || !is_jr(w2, reg)) return 0;
  // Accepts handlers at physical 0x10000 to 0x1FFFFF. The unsigned subtraction lets one compare
  // check both ends: 0x80000C80 gives 0xC80 - 0x10000 = 0xFFFF0C80 and is refused, 0x80012000
  // gives 0x2000 and passes.
  if ((handler & 0x1FFFFFFFu) - 0x10000u > 0x1EFFFFu) return 0;
  c0[PSX_COP0_EPC] = address;
  // pc goes to the vector, not to the decoded handler, so the guest's stub still runs itself.
  cpu->pc = kPsxExceptionVectorRam;
  // 0x24 is exception code 9, Breakpoint, placed in bits 2 to 6.
  c0[PSX_COP0_CAUSE] = (c0[PSX_COP0_CAUSE] & cause_mask()) | 0x24u;
  c0[PSX_COP0_SR] = psx_sr_exception_enter(c0[PSX_COP0_SR]);
  if (s_break_count == 0) {
    s_break_first_addr = address;
    // The 20-bit break code sits in bits 6 to 25 of the instruction word.
    s_break_first_code = (word_at(cpu, address) >> 6) & 0xFFFFF;
  }
  // Stops at the maximum. Wrapping to 0 would make the next BREAK overwrite the first one's
  // address and code.
  if (s_break_count != 0xFFFFFFFFu) ++s_break_count;
  return 1;
}

void psx_break_guest_vector_stats(uint32_t out[3]) {
  if (!out) return;
  out[0] = s_break_count;
  out[1] = s_break_first_addr;
  out[2] = s_break_first_code;
}

void psx_arith_overflow(CPUState* cpu) {
  char msg[48];
  std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", cpu->pc);
  trap_crash(msg);
}

void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t insn_address) {
  char buf[1024];
  const uint32_t* r = cpu->gpr;
  int n = std::snprintf(buf, sizeof buf,
                        "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                        "  Callback table at 0x800DFEE0:",
                        address, insn_address, r[31], r[2], r[4], r[25], 1);
  // Eleven words from 0x800DFEE0 end just before 0x800DFF0C, the word printed next as Mask. Both
  // addresses are fixed, so the values mean something only for a guest that keeps its table there.
  for (int i = 0; i < 11; ++i)
    n += std::snprintf(buf + n, sizeof buf - n, " [%d]=0x%08X", i, word_at(cpu, 0x800DFEE0u + 4u * i));
  std::snprintf(buf + n, sizeof buf - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", word_at(cpu, 0x800DFF0Cu),
                r[16], r[17], r[18]);
  trap_crash(buf);
}

// Tries each known kind of target in turn and leaves pc where the guest goes on. The order
// matters: 0, a handled sentinel and 0xE10 are settled before guest words at the target are read,
// and the misaligned check keeps those reads aligned.
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t physical) {
  if (target == 0) {
    g_pc0_reason = 4;
    cpu->pc = 0;
    return;
  }
  if (target == kPsxExceptionSentinel) {
    // Inside an exception the sentinel unwinds through psx_exception_longjmp. Outside one, a
    // nonzero g_async_rfe_resume_pc says where to go on; if it is 0, the sentinel falls through to
    // the checks below like any other address.
    if (in_exception) {
      cpu->pc = 0;
      psx_exception_longjmp();
    }
    ++s_sentinel_dispatches;
    if (g_async_rfe_resume_pc != 0) {
      ++s_async_rfe_fires;
      cpu->pc = g_async_rfe_resume_pc;
      return;
    }
  }
  if (physical == 0x00000E10u) {
    cpu->pc = 0;
    return;
  }
  if (target & 3) misaligned_report(cpu, target);

  const uint32_t w0 = word_at(cpu, target), w1 = word_at(cpu, target + 4), w2 = word_at(cpu, target + 8);
  if (op_of(w0) == 0x02) {
    // J replaces the low 28 bits and keeps the top four: 0x08004000 found at 0x80001000 leads to
    // 0x80010000.
    cpu->pc = (target & 0xF0000000u) | ((w0 << 2) & 0x0FFFFFFCu);
    return;
  }
  if (op_of(w0) == 0 && (w0 & 0x3F) == 0x08) {
    cpu->pc = cpu->gpr[rs_of(w0)];
    return;
  }
  if (op_of(w0) == 0x09 && rs_of(w0) == 0 && is_jr(w1, rt_of(w0))) {
    // The delay slot of a BIOS call stub loads the function number, which the call needs. With
    // ADDIU t2, 0xA0; JR t2; ADDIU t1, 0x3F this sets t1 = 0x3F and pc = 0xA0.
    if (op_of(w2) == 0x09 && rs_of(w2) == 0 && rt_of(w2) != 0) cpu->gpr[rt_of(w2)] = sext16(w2);
    cpu->pc = sext16(w0);
    return;
  }
  uint32_t q = 0, x = 0;
  if (lui_pair(w0, w1, &q, &x)) {
    if (is_jr(w2, x)) {
      cpu->pc = q;
      return;
    }
    // Jump-table stub: SLL rT, rI, 2; ADD(U) rX, rX, rT; LW rX, off(rX); [NOP]; JR rX.
    const uint32_t w3 = word_at(cpu, target + 12), w4 = word_at(cpu, target + 16);
    const uint32_t w5 = word_at(cpu, target + 20), w6 = word_at(cpu, target + 24);
    const uint32_t t = rd_of(w2), i = rt_of(w2);
    const bool sll = op_of(w2) == 0 && (w2 & 0x3F) == 0 && ((w2 >> 6) & 31) == 2 && rs_of(w2) == 0;
    // The two operands may come in either order.
    const bool add = op_of(w3) == 0 && ((w3 & 0x3F) == 0x20 || (w3 & 0x3F) == 0x21) && rd_of(w3) == x &&
                     ((rs_of(w3) == x && rt_of(w3) == t) || (rs_of(w3) == t && rt_of(w3) == x));
    const bool lw = op_of(w4) == 0x23 && rs_of(w4) == x && rt_of(w4) == x;
    const bool jr = is_jr(w5, x) || (w5 == 0 && is_jr(w6, x));
    if (sll && add && lw && jr) {
      cpu->pc = word_at(cpu, q + 4 * cpu->gpr[i]);
      return;
    }
  }
  // Recorded before the fail-fast check, so the entry is made even when the run stops here.
  psx_unknown_dispatch_record(target, physical, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
  if (fail_fast()) {
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X — see "
                  "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it — "
                  "recompiler/seeds/ — and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                  target, physical, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    trap_crash(msg);
  }
  g_pc0_reason = 4;
  cpu->pc = 0;
}

void psx_bail_record(uint32_t site, uint32_t site_sp, uint32_t wild, uint32_t guest_sp) {
  if (!s_first_bail.latched)
    s_first_bail = {site, wild, site_sp, guest_sp, static_cast<uint32_t>(s_frame_count), in_exception, 1};
  // Open addressing over at most 16 neighbouring slots, wrapping at the table's end. Entries are
  // never removed, so the first unused slot proves that the pair is new.
  const uint32_t home = ((site * 0x9E3779B1u) ^ (wild * 0x9E37u)) & (kLedgerSize - 1);
  for (uint32_t k = 0; k < 16; ++k) {
    BailEntry& e = s_ledger[(home + k) & (kLedgerSize - 1)];
    if (e.used && e.site == site && e.wild == wild) {
      ++e.count;
      return;
    }
    if (!e.used) {
      e = {site, wild, site_sp, guest_sp, 1, static_cast<uint32_t>(s_frame_count), 1};
      ++s_ledger_distinct;
      return;
    }
  }
  // With all 16 slots taken by other pairs, the hit goes to the home slot's count. That count can
  // then include foreign hits, and s_ledger_distinct stays as it is.
  ++s_ledger[home].count;
}

// Reports the entry with the highest count, the lowest slot winning a tie. An empty ledger gives
// zeros, and null outputs are skipped.
void psx_bail_ledger_top(uint32_t* site, uint32_t* wild, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                         uint32_t* distinct) {
  const BailEntry* best = nullptr;
  for (const BailEntry& e : s_ledger)
    if (e.used && (!best || e.count > best->count)) best = &e;
  const BailEntry none = {};
  if (!best) best = &none;
  if (site) *site = best->site;
  if (wild) *wild = best->wild;
  if (site_sp) *site_sp = best->site_sp;
  if (guest_sp) *guest_sp = best->guest_sp;
  if (count) *count = best->count;
  if (distinct) *distinct = s_ledger_distinct;
}

void psx_ra_tripwire(CPUState* cpu, uint32_t previous_ra, uint32_t address, uint32_t site) {
  // Latches only the first time ra turns into 1 from another value; a ra that was already 1 is not
  // news.
  if (s_tripwire.latched || cpu->gpr[31] != 1 || previous_ra == 1) return;
  s_tripwire = {site, address, previous_ra, static_cast<uint32_t>(s_frame_count), in_exception, cpu->gpr[29], 1};
}
