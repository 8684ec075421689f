// The self-check's settings and the state its input and present hooks share with it.
#pragma once

#include <cstddef>
#include <cstdint>

struct SelfcheckState {
  uint32_t phase = 0;  // 0 off, 1 idle, 2 armed, 3 recording, 4 waiting to load, 5 re-running
  uint32_t frame = 0;  // +1 per host frame
  uint32_t interval = 600, span = 32, prime = 1, rate = 75, seed = 12648430;
  bool fault = false, mash = false;
  uint32_t mash_state = 12648430, mash_hold = 0, mash_latched = 0xFFFFFFFFu, mash_edges = 0;
  uint16_t mash_word = 0xFFFF;
};

extern SelfcheckState g_sc;

// The names of the compared parts that differ (a and b hold the fourteen words in reporting order).
void psx_selfcheck_diff_names(const uint32_t* a, const uint32_t* b, char* out, size_t size);
// The load the re-run deferred to after the present.
void psx_selfcheck_load_after_present();
