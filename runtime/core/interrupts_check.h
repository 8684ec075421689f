// Exception delivery counters, read by the debug server's device report.
#pragma once

#include <cstdint>

// Exception delivery counters the interrupt check keeps (interrupts_check.cpp): exits and cycles
// spent in handlers, deliveries and cycles per interrupt source (vblank .. sw, 12), and why nested
// deliveries were refused.
extern uint64_t g_exc_exits_total, g_exc_cycles_total;
extern uint64_t g_exc_src_deliveries[12], g_exc_src_cycles[12];
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;

// VBlank interrupts delivered (raised: g_vblank_raise_count, psx_video_timing.h).
extern uint64_t g_vblank_deliver_count;
