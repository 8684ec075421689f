/* The fill routine of overlay_fixture.h written to match the interpreter exactly, instruction
 * fetches through the instruction cache included, for the shadow diff. FIXTURE_DIFF_WRONG selects
 * a wrong copy: 1 v0 off by one, 2 one cycle too many, 3 the first store one word further on,
 * 4 a guest thread switch (fixture_thread_switch, set by the test) inside the call. */
#define FIXTURE_NO_FUNCS
#include "shard_common.h"

#ifndef FIXTURE_DIFF_WRONG
#define FIXTURE_DIFF_WRONG 0
#endif

void (*fixture_thread_switch)(void);

static uint32_t s_base; /* where the running copy of the routine lies */

/* One instruction at offset `off` of the routine: its fetch, then its cycle. */
static void step(CPUState* cpu, uint32_t off) {
  overlay_flush_cycles();
  s_cb->icache_fetch(cpu, s_base + off);
  s_pending += 1;
}

static void fill(CPUState* cpu, uint32_t base) {
  s_base = base;
  uint32_t a0 = cpu->gpr[4], a1 = cpu->gpr[5], a2 = cpu->gpr[6], v0 = 0;
  int first = 1;
  step(cpu, 0x00); /* addu v0, zero, zero */
  step(cpu, 0x04); /* beq a1, zero */
  step(cpu, 0x08); /* nop */
  while (a1 != 0) {
    step(cpu, 0x0C); /* sw a2, 0(a0) */
    overlay_flush_cycles();
    cpu->write_word(FIXTURE_DIFF_WRONG == 3 && first ? a0 + 4 : a0, a2);
    first = 0;
    step(cpu, 0x10); /* addu v0, v0, a2 */
    v0 += a2;
    step(cpu, 0x14); /* addiu a1, a1, -1 */
    a1 -= 1;
    step(cpu, 0x18); /* addiu a0, a0, 4 */
    a0 += 4;
    step(cpu, 0x1C); /* bne a1, zero */
    step(cpu, 0x20); /* addiu a2, a2, 3 */
    a2 += 3;
  }
  step(cpu, 0x24); /* jr ra */
  step(cpu, 0x28); /* nop */
#if FIXTURE_DIFF_WRONG == 1
  v0 += 1;
#elif FIXTURE_DIFF_WRONG == 2
  s_pending += 1;
#elif FIXTURE_DIFF_WRONG == 4
  if (fixture_thread_switch) fixture_thread_switch();
#endif
  cpu->gpr[2] = v0;
  cpu->gpr[4] = a0;
  cpu->gpr[5] = a1;
  cpu->gpr[6] = a2;
  cpu->pc = cpu->gpr[31];
}

void func_80100000(CPUState* cpu) { fill(cpu, 0x80100000u); }
/* The same routine placed in the kernel window. */
void func_80008000(CPUState* cpu) { fill(cpu, 0x80008000u); }
