// The host-enhancement requests the built-in plug-ins leave for the host: one process-wide block that
// the plug-ins fill and the host reads after activation and again from its live appliers; the parsers
// that turn option texts into the block's numbers (the internal-resolution presets are
// config/ir_presets.h's); and a plug-in's internal resolution given in lines.
#pragma once

#include <cstdint>

#include "config/ir_presets.h"

// Every int is 32-bit signed. The "requested" flags say which groups a plug-in touched; the host
// applies only those.
struct PsxHostEnhancementRequests {
  int32_t crt_requested, crt_screen, crt_scanlines, crt_strength;  // strength in percent
  // dithering -1 leaves the host's dithering as it is.
  int32_t image_requested, smoothing, texture_filter, fmv_filter, dithering;
  int32_t audio_requested;
  int32_t rewind_requested, rewind_depth, rewind_interval;
  // Resolution code (0 keep), minimum code (0 keep), supersample in thousandths (0 keep),
  // dynamic resolution (0 unset, 1 off, 2 on).
  int32_t resolution_requested, resolution, resolution_minimum, supersample, dynamic_resolution;
  // Bloom and shader are tristates; the strength in percent, the shader file in shader_path.
  int32_t post_requested, antialiasing, bloom, bloom_strength, shader;
  char shader_path[4096];
};
static_assert(sizeof(PsxHostEnhancementRequests) == 23 * 4 + 4096, "twenty-three ints and the shader text");
using PsxHostEnhRequests = PsxHostEnhancementRequests;

// ---- The block ----

// Sets the whole block to zero.
void psx_host_enh_reset();
void psx_host_enh_request_crt(int screen, int scanlines, int strength);
// Also sets dithering to -1, so a dithering request must follow it.
void psx_host_enh_request_image(int smoothing, int texture_filter, int fmv_filter);
void psx_host_enh_request_image_dithering(int kind);
void psx_host_enh_request_audio();
void psx_host_enh_request_rewind(int depth, int interval);
void psx_host_enh_request_resolution(int code);
// The three fields only; the resolution request sets the flag.
void psx_host_enh_request_resolution_options(int minimum, int supersample, int dynamic);
// Returns the length the path copy wanted (the path is cut to 4095 bytes).
int psx_host_enh_request_post(int antialiasing, int bloom, int strength, int shader, const char* path);
// Copies the block into `out`; nothing for null.
void psx_host_enh_requests(PsxHostEnhancementRequests* out);

// ---- Live appliers (installed by the host; null removes one) ----

void psx_host_enh_set_live_applier(void (*apply)());
void psx_host_enh_set_resolution_applier(int (*apply)());
// 1 after calling the look applier, 0 when none is set.
int psx_host_enh_apply_live();
// 1 when the resolution applier is set and returned non-zero.
int psx_host_enh_apply_resolution_live();

// ---- Parsers of option texts ----

int psx_host_enh_parse_screen_kind(const char* text);        // raw 0, crt 1, composite 2, trinitron 3, else -1
int psx_host_enh_parse_tristate(const char* text);           // on 1, off 0, else -1
int psx_host_enh_parse_strength(const char* text);           // 1..100, else 50
int psx_host_enh_parse_smoothing(const char* text);          // smooth 1, sharp 0, else -1
int psx_host_enh_parse_dithering(const char* text);          // off 0, native 1, fine 2, else -1
int psx_host_enh_parse_texture_filter(const char* text);     // nearest 0, bilinear 1, xbr 3, null 2, else -1
int psx_host_enh_parse_fmv_filter(const char* text);         // nearest 0, bilinear 1, sharp 2, bicubic 3, else -1
int psx_host_enh_parse_rewind_depth(const char* text);       // 50, 100, 150 or 200, else 50
int psx_host_enh_parse_rewind_interval(const char* text);    // 1, 4, 8 or 12, else 15
int psx_host_enh_parse_internal_resolution(const char* text);  // "default" 0, a preset key, else -104 (4x)
int psx_host_enh_parse_resolution_min(const char* text);     // a preset (case-folded) or 2..8640 lines, else 0
int psx_host_enh_parse_supersample(const char* text);        // 1.0..4.0 in thousandths, else 0
int psx_host_enh_parse_post_aa(const char* text);            // off 0, fxaa 1, fxaa_hq 2, else -1

// ---- A plug-in's internal resolution in lines ----

// 0 withdraws; 120..8192 accepted; anything else refused (0) and the old value kept.
int psx_mod_set_internal_resolution(uint32_t lines);
uint32_t psx_mod_internal_resolution_request();
// Drops the internal resolution a plug-in asked for.
void psx_mod_internal_resolution_reset();
