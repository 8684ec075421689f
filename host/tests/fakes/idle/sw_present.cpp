// Idle host for test programs that run the machine without the host: one file per host module (per
// calling module where a caller's tests record its whole set), so a test that records one of them
// still takes the others from here. The presenter: headless, nothing staged or presented, no window.
#include "debug/debug_neighbours.h"
#include "host/sw_present.h"

int present_shot_request(const char*) { return 0; }
uint32_t present_shot_seq() { return 0; }
int present_shot_ok() { return 0; }
uint64_t present_ring_total() { return 0; }
int present_ring_get(uint64_t, PsxPresentRecord*) { return 0; }
void psx_display_timing_json(char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
}
int psx_debug_window_size(uint32_t, uint32_t) { return 0; }
int psx_debug_display_aspect(int, int, int) { return 0; }
