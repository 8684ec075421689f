// Starvation diagnostics. This build records nothing: every operation is a no-op and the ring is
// always empty.
#pragma once

#include <cstdint>

void starvation_ring_record();
void starvation_watchdog_heartbeat();
void starvation_watchdog_check();
void starvation_ring_dump();
void starvation_ring_reset();
void starvation_ring_pc_sample();
uint64_t starvation_ring_total();
int starvation_ring_get(uint64_t index, void* out);
