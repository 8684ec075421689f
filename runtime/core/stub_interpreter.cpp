/*
 * Constant answers that leave the CPU state alone: interp_run returns at once whatever its step
 * limit, and interp_trace_get writes neither out word.
 */
#include "runtime/core/stub_interpreter.h"

int interp_init() { return 0; }
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, uint64_t) { return 0; }
int interp_hit_breakpoint(uint32_t) { return 0; }
int interp_break_add(uint32_t) { return -1; }
int interp_break_remove(uint32_t) { return 0; }
int interp_break_clear_all() { return 0; }
int interp_trace_enable(int) { return 0; }
uint32_t interp_trace_count() { return 0; }
int interp_trace_get(uint32_t, uint32_t*, uint32_t*) { return 0; }
