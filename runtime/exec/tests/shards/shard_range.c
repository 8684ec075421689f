/* A shard built for range dispatch: its functions may be entered anywhere inside their ranges.
 * Each reports who ran and where it was entered (v0 = FIXTURE_RANGE_TAG, v1 = entry pc), stores a2
 * at a0 when a0 is non-zero (so a test can write into the running code) and returns to ra. */
#include "runtime/core/psx_abi.h"

uint32_t overlay_abi(void) { return PSX_OVERLAY_ABI; }
void overlay_init(PsxOverlayCallbacks* cb) { (void)cb; }
void overlay_flush_cycles(void) {}

static void range_body(CPUState* cpu) {
  if (cpu->gpr[4] != 0) cpu->write_word(cpu->gpr[4], cpu->gpr[6]);
  cpu->gpr[2] = FIXTURE_RANGE_TAG;
  cpu->gpr[3] = cpu->pc;
  cpu->pc = cpu->gpr[31];
}

void func_80101000(CPUState* cpu) { range_body(cpu); }
void func_80101020(CPUState* cpu) { range_body(cpu); }
