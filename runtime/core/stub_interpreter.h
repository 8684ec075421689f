// The interpreter's stepping, breakpoint and trace interface. This build has none: every operation
// does nothing and answers 0, except interp_break_add, which answers -1 (no breakpoint was set).
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

int interp_init();
int interp_step(CPUState* cpu);
int interp_run(CPUState* cpu, uint64_t max_steps);
int interp_hit_breakpoint(uint32_t address);
int interp_break_add(uint32_t address);
int interp_break_remove(uint32_t address);
int interp_break_clear_all();
int interp_trace_enable(int on);
uint32_t interp_trace_count();
int interp_trace_get(uint32_t index, uint32_t* pc, uint32_t* word);
