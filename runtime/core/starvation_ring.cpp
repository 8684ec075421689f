/*
 * Empty bodies: nothing is stored, the total stays 0, and a get answers 0 leaving out unwritten.
 */
#include "runtime/core/starvation_ring.h"

void starvation_ring_record() {}
void starvation_watchdog_heartbeat() {}
void starvation_watchdog_check() {}
void starvation_ring_dump() {}
void starvation_ring_reset() {}
void starvation_ring_pc_sample() {}
uint64_t starvation_ring_total() { return 0; }
int starvation_ring_get(uint64_t, void*) { return 0; }
