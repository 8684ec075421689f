// Idle host (see sw_present.cpp): the video settings read as zero, no toggle keys.
#include <cstdio>
#include <initializer_list>

#include "debug/debug_neighbours.h"
#include "host/frame_neighbours.h"
#include "host/video_resolution.h"

void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi_window,
                               int* window_w, int* window_h, int* drawable_w, int* drawable_h) {
  // A caller may pass null for a value it does not want, so each pointer is tested before it is
  // zeroed.
  for (int* out : {preset, reference_lines, requested_scale, hidpi_window, window_w, window_h, drawable_w, drawable_h})
    if (out) *out = 0;
}
int psx_debug_toggle_key(int, char* state, int size) {
  // The text is cut to size and still terminated; without a usable buffer nothing is written, and
  // the answer is 0 either way.
  if (state && size > 0) std::snprintf(state, static_cast<size_t>(size), "unavailable (debug tools not built)");
  return 0;
}
