// Idle host (see sw_present.cpp): no load transitions kept, no guest stack sampled.
#include <cstdio>

#include "debug/debug_neighbours.h"
#include "host/frame_loop.h"

uint64_t load_transition_total() { return 0; }
int load_transition_get(uint64_t, PsxLoadTransition*) { return 0; }
int stack_profile_json(char* buffer, int size) {
  return buffer && size > 0 ? std::snprintf(buffer, static_cast<size_t>(size),
                                            "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,\"samples\":[]}")
                            : 0;
}
