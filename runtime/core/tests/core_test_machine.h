// A fresh machine for tests of the core and of the code that runs on it: RAM and ROM zeroed, the
// cycle counters as at boot, and cpu a new CPU record on the bus.
#pragma once

#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"

inline void core_test_fresh_machine(CPUState* cpu) {
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  psx_cpu_state_create(cpu, psx_bus_callbacks());
}
