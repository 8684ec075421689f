// Post-processing over the OpenGL picture: the settings of its three stages (bloom, the user's
// preset file, post anti-aliasing), their diagnostics and the live uniform overrides.
#pragma once
#include <cstdint>

struct PfxBloomStats {
  float strength;
  float threshold;
  uint64_t passes;
  uint64_t timed;
  double mean_us;
  double gen_mean_us;
  uint64_t gen_timed;
  uint64_t reused;
};

// A "pfx 1" preset file, or null/empty for none. PSX_POST_SHADER, once set, wins over every call.
void gl_renderer_set_post_shader(const char* path);
int gl_renderer_post_shader_loaded();  // 1 when the user preset is loaded and has not failed
// JSON members "path", "status", "uniforms" (no outer braces); gives the length, or 0 with an
// empty buffer when it does not fit.
int gl_renderer_post_shader_debug(char* buffer, int size);
// Strength 0..2 (0 off); PSX_BLOOM, when set, replaces it.
void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom();
// A strength within 0..2 and a threshold above 0 are stored; anything else is left alone.
void gl_renderer_bloom_debug(int unused, PfxBloomStats* out, float strength, float threshold);
int gl_renderer_set_post_aa(int mode);  // 0 off, 1 FXAA, 2 FXAA HQ; other values 0
int gl_renderer_post_aa();
uint64_t gl_renderer_post_aa_passes();
double gl_renderer_post_aa_gpu_us();
// Overrides, by name, every preset uniform of that name in every stage (up to 16 names).
void psx_host_set_post_uniform(const char* name, float x, float y, float z, float w);
