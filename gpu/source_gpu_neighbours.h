// What the faithful runtime uses of the guest machine core, the interpreter and the native-code
// layer, and of the input route's observer: the owners' headers where they exist, declarations with
// the owners' names otherwise.
#pragma once
#include <cstdint>

#include "media/mdec.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"

extern uint32_t g_psx_device_gen;

// Interpreter and precise slices.
extern int32_t g_precise_mode;
extern int32_t g_interp_boundary_in_progress;
extern uint32_t g_dirty_safe_resume_pc;
// Native-code layer: the hand-off switches, its deliverability test and the BLTZ rule of cull sites.
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/ws_interp_sites.h"

// Input route: the frame the observer declares the route ends at, 0 while none.
int input_route_observer_terminal_frame();
