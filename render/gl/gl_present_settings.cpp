#include "render/gl/gl_present_settings.h"

#include "render/gl/gl_render_thread.h"

namespace {
int s_scanline_on = 0;
float s_scanline_strength = 0.5f;
int s_fmv_chroma = 0;
uint64_t s_fmv_chroma_frames = 0;  // counted by the presenter
}  // namespace

void gl_renderer_set_scanlines(int on, float strength) {
  gl_rth_guard("set_scanlines");
  s_scanline_on = on != 0;
  // A NaN strength reads as none at all.
  s_scanline_strength = strength > 1.0f ? 1.0f : strength > 0.0f ? strength : 0.0f;
}

int gl_renderer_get_scanlines(float* strength) {
  if (strength) *strength = s_scanline_strength;
  return s_scanline_on;
}

int gl_renderer_set_fmv_chroma_smoothing(int on) {
  gl_rth_guard("fmv_chroma");
  s_fmv_chroma = on != 0;
  return s_fmv_chroma;
}

int gl_renderer_fmv_chroma_smoothing() { return s_fmv_chroma; }

uint64_t gl_renderer_fmv_chroma_frames() {
  gl_rth_guard("fmv_chroma_stats");
  return s_fmv_chroma_frames;
}
