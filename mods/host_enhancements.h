// The host-enhancement requests the built-in plug-ins leave for the host: one process-wide block that
// the plug-ins fill and the host reads after activation and again from its live appliers. The mod
// runtime owns the block; until it lands an idle stand-in answers that nothing was requested.
#pragma once

#include <cstdint>

// Every int is 32-bit signed; -1 in a value field keeps the earlier value. The "requested" flags say
// which groups a plug-in touched; the host applies only those.
struct PsxHostEnhancementRequests {
  int32_t crt_requested, crt_screen, crt_scanlines, crt_strength;  // strength in percent
  int32_t image_requested, smoothing, texture_filter, fmv_filter, dithering;
  int32_t audio_requested;
  int32_t rewind_requested, rewind_depth, rewind_interval;
  // Resolution code (0 keep), minimum code (0 keep), supersample in thousandths (below 1 keep),
  // dynamic resolution (0 keep, 2 on, other off).
  int32_t resolution_requested, resolution, resolution_minimum, supersample, dynamic_resolution;
  // Bloom and shader: 0 off, other on (the strength in percent, the text in shader_path).
  int32_t post_requested, antialiasing, bloom, bloom_strength, shader;
  char shader_path[4096];
};
static_assert(sizeof(PsxHostEnhancementRequests) == 23 * 4 + 4096, "twenty-three ints and the shader text");
using PsxHostEnhRequests = PsxHostEnhancementRequests;

// Clears every pending request.
void psx_host_enh_reset();
// Copies the block into `out`; nothing for null.
void psx_host_enh_requests(PsxHostEnhancementRequests* out);
// The host's appliers of later requests while the game runs (null removes one).
void psx_host_enh_set_live_applier(void (*apply)());
void psx_host_enh_set_resolution_applier(int (*apply)());

// Drops the internal resolution a plug-in asked for.
void psx_mod_internal_resolution_reset();
