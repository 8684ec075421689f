/*
 * Drives guest code from a start address until pc equals an end address. The bounds are published
 * through dirty_ram_span_set, then a loop hands each pc inside them to dirty_ram_dispatch and each
 * call that leaves them to psx_dispatch_call. Failures after the bounds are set go through
 * span_fail, which records the state and clears them, so that another span can start.
 */
#include "runtime/exec/dirty_ram_span.h"

#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

namespace {

DirtyRamSpanFailure s_span_failure = {};

bool span_contains(uint32_t address, uint32_t lo, uint32_t hi) {
  const uint32_t p = address & 0x1FFFFFFFu;
  return p >= lo && p < hi;
}

// JAL (opcode 3) or JALR (opcode 0, function 9); the branch-and-link forms do not count as calls
// here.
bool is_call_word(uint32_t w) { return (w >> 26) == 0x03 || ((w >> 26) == 0 && (w & 63) == 0x09); }

int span_fail(CPUState* cpu, uint32_t reason, uint32_t start, uint32_t end, uint32_t detail, uint64_t insns) {
  s_span_failure = {reason, cpu->pc, start, end, cpu->gpr[31], detail, insns};
  dirty_ram_span_set(0, 0);
  return 0;
}

}  // namespace

int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t budget) {
  uint32_t lo = 0, hi = 0;
  dirty_ram_span_get(&lo, &hi);
  // Non-zero bounds mean a span is already running, so this refusal leaves them alone. Equal top
  // three bits keep lo below hi once both are masked.
  if (!cpu || end <= start || (start & 3) || (end & 3) || (start >> 29) != (end >> 29) || lo != 0 || hi != 0) {
    s_span_failure = {kSpanFailBadArguments, start, start, end, 0, 0, 0};
    return 0;
  }
  lo = start & 0x1FFFFFFFu;
  hi = end & 0x1FFFFFFFu;
  dirty_ram_span_set(lo, hi);
  cpu->pc = start;
  const uint64_t first = g_dirty_ram_insns_run;

  while (cpu->pc != end) {
    const uint64_t ran = g_dirty_ram_insns_run - first;
    if (cpu->pc == 0) return span_fail(cpu, kSpanFailPcZero, start, end, 0, ran);
    if (g_psx_call_bail) return span_fail(cpu, kSpanFailCallBail, start, end, 0, ran);
    if (span_contains(cpu->pc, lo, hi)) {
      // Asked only between dispatches, so a single dispatch can run past the budget before it is
      // noticed.
      if (ran > budget) return span_fail(cpu, kSpanFailBudget, start, end, 0, ran);
      if (!dirty_ram_dispatch(cpu, cpu->pc, end)) return span_fail(cpu, kSpanFailDeclined, start, end, 0, ran);
      continue;
    }
    // Outside the span: only a call made from inside it may run, and it must come back.
    const uint32_t ret = cpu->gpr[31];
    uint32_t call_word = 0;
    // The link register points past the call and its delay slot: ra 0x80010018 means a call at
    // 0x80010010. A return to `end` is allowed because the call may fill the span's last two
    // words.
    const bool call_site = span_contains(ret - 8, lo, hi) && (span_contains(ret, lo, hi) || ret == end) &&
                           psx_peek_word(ret - 8, &call_word) && is_call_word(call_word);
    if (!call_site) return span_fail(cpu, kSpanFailLeftSpan, start, end, 0, ran);
    const uint32_t callee = cpu->pc;
    // Cleared so that a pc still 0 afterwards reads as a normal return, as does one equal to ret.
    cpu->pc = 0;
    psx_dispatch_call(cpu, callee, ret);
    if (g_psx_call_bail) return span_fail(cpu, kSpanFailCallBail, start, end, 0, g_dirty_ram_insns_run - first);
    if (cpu->pc != 0 && cpu->pc != ret)
      return span_fail(cpu, kSpanFailWrongReturn, start, end, cpu->pc, g_dirty_ram_insns_run - first);
    cpu->pc = ret;
  }
  dirty_ram_span_set(0, 0);
  return 1;
}

void dirty_ram_span_last_failure(DirtyRamSpanFailure* out) {
  if (out) *out = s_span_failure;
}
