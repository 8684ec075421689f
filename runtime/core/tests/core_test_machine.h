// A fresh machine for tests of the core and of the code that runs on it: RAM and ROM zeroed, the
// cycle counters as at boot, the video timing, DMA controller, root counters, interrupt lines and
// serial port at power-on (in the machine's set-up order), and cpu a new CPU record on the bus with
// an empty instruction cache, as the machine's own set-up gives it, and the core's table for the run loop.
#pragma once

#include "input/sio.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/scheduler_machine.h"
#include "runtime/core/timers.h"

inline void core_test_fresh_machine(CPUState* cpu) {
  scheduler_machine_install();
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  // A timer, line or transfer armed by the test before would otherwise interrupt this one.
  psx_video_timing_init();
  dma_init();
  timers_init();
  interrupts_init();
  sio_init();
  psx_cpu_state_create(cpu, psx_bus_callbacks());
  psx_icache_reset();  // tags a test before filled would otherwise hit or miss for this one
}
