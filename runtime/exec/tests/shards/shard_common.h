/* Shared body of the fixture shards: the guest routines of tests/overlay_fixture_code.h written by
 * hand against the shard interface. FIXTURE_ABI, FIXTURE_PAIR_ID and FIXTURE_NO_FUNCS select the
 * variants. */
#include "runtime/core/psx_abi.h"

#ifndef FIXTURE_ABI
#define FIXTURE_ABI PSX_OVERLAY_ABI
#endif

static PsxOverlayCallbacks* s_cb;
static uint32_t s_pending; /* guest cycles counted, not yet charged */

uint32_t overlay_abi(void) { return FIXTURE_ABI; }
void overlay_init(PsxOverlayCallbacks* cb) { s_cb = cb; }

void overlay_flush_cycles(void) {
  if (s_pending && s_cb) {
    uint32_t n = s_pending;
    s_pending = 0;
    s_cb->cpu_charge(n);
  }
}

#ifdef FIXTURE_PAIR_ID
uint64_t overlay_pair_id(void) { return FIXTURE_PAIR_ID; }
#endif

#ifndef FIXTURE_NO_FUNCS
/* fill: a0 = destination, a1 = count, a2 = first value (step 3); v0 = sum of the values stored.
 * One guest cycle per instruction, as the routine has no loads. */
void func_80100000(CPUState* cpu) {
  uint32_t a0 = cpu->gpr[4], a1 = cpu->gpr[5], a2 = cpu->gpr[6], v0 = 0;
  s_pending += 3; /* addu, beq, nop */
  while (a1 != 0) {
    cpu->write_word(a0, a2);
    v0 += a2;
    a1 -= 1;
    a0 += 4;
    a2 += 3;
    s_pending += 6;
  }
  s_pending += 2; /* jr, nop */
  cpu->gpr[2] = v0;
  cpu->gpr[4] = a0;
  cpu->gpr[5] = a1;
  cpu->gpr[6] = a2;
  cpu->pc = cpu->gpr[31];
}

/* Entered at an address this build does not serve: reports it and leaves the work to the caller. */
void func_80100100(CPUState* cpu) { s_cb->native_bad_entry(cpu, 0x80100100u, cpu->pc); }
#endif
