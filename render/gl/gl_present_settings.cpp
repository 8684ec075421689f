// The present settings the host sets (display aspect, scanlines, gamma, movie filter and chroma
// smoothing, the 24-bit flag, the bezel), the wide aspect fit and the capture of the displayed area
// at internal resolution.
#include "render/gl/gl_present_settings.h"

#include <cmath>
#include <numeric>

#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_render_thread.h"
#include "textures/gpu_fmv_hd.h"
#include "textures/gpu_hd_textures.h"

// Holds the presentation settings as plain globals that the setters normalise on entry, so the
// code that draws can read them without checking ranges. Most setters just store a value; a gamma
// change also forces redraws, and the bezel setter creates and deletes a GL texture. The aspect
// fit is plain arithmetic on a texture limit, and the capture tries a GL read before it falls back
// to the software renderer.
int s_aspect_num = 4, s_aspect_den = 3;
int s_scanline_on = 0, s_fmv_chroma = 0, s_present_d24 = 0;
float s_scanline_strength = 0.5f, s_present_gamma = 1.0f;
unsigned s_fmv_filter_cfg = 0;
uint64_t s_fmv_chroma_frames = 0;
GLuint s_bezel_tex = 0;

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

void gl_renderer_set_display_aspect(int num, int den) {
  gl_rth_guard("set_display_aspect");
  // Both parts are reset together, so 16:0 becomes 4:3 and not 16:3.
  if (num <= 0 || den <= 0) num = 4, den = 3;
  s_aspect_num = num, s_aspect_den = den;
}

float present_gamma_clamp(float gamma) {
  // Tested before the range, so infinity gives 1 and not 3.
  if (!std::isfinite(gamma)) return 1.0f;
  if (gamma < 0.5f) return 0.5f;
  if (gamma > 3.0f) return 3.0f;
  return std::fabs(gamma - 1.0f) <= 0.005f ? 1.0f : gamma;
}

void gl_renderer_set_post_gamma(float gamma) {
  gl_rth_guard("set_post_gamma");
  const float g = present_gamma_clamp(gamma);
  // An unchanged value forces no redraw; 1.004 snaps to 1 above and so counts as unchanged when
  // gamma is already 1.
  if (g == s_present_gamma) return;
  s_present_gamma = g;
  // The picture changes without any VRAM change: the next two presents draw.
  present_forget(2);
}

float gl_renderer_get_post_gamma() { return s_present_gamma; }

void gl_renderer_set_fmv_filter(unsigned mode) {
  gl_rth_guard("set_fmv_filter");
  if (mode <= 3) s_fmv_filter_cfg = mode;
}

void gl_renderer_note_present_depth24(int flag) {
  gl_rth_guard("present_d24");
  s_present_d24 = flag != 0;
}

int gl_renderer_set_bezel(const void* rgba, int w, int h) {
  gl_rth_guard("set_bezel");
  // The old texture goes before the new image is checked, so a failure further down leaves no
  // bezel. Without a context only the name is dropped.
  if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
  s_bezel_tex = 0;
  if (!rgba || w <= 0 || h <= 0) return 1;
  if (!gl_ready()) return 0;
  if (s_gl_max_dim > 0 && (w > s_gl_max_dim || h > s_gl_max_dim)) return 0;
  // Clears errors left by earlier calls, so that the check after the upload reports on this
  // texture alone.
  gl_drain_errors();
  p_glActiveTexture(GL_TEXTURE0);
  GLuint t = new_texture(0, 0, 0, 0, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &t);
    return 0;
  }
  s_bezel_tex = t;
  return 1;
}

int gl_renderer_has_bezel() { return s_bezel_tex != 0; }

// Computes the columns a 4:3 surface of native_w needs at num:den and narrows the aspect if they
// exceed the limit. With max_dim 4096 and scale 8 the limit is 512: 320 columns at 32:9 need 320 +
// 2 * 267 = 854, so the aspect becomes 511:240.
int present_wide_aspect_fit(int native_w, int* num, int* den, int max_dim, int scale) {
  if (max_dim <= 0) return 0;
  const int s = scale > 1 ? scale : 1;
  // If 512 times the scale exceeds max_dim, the limit of 1 sends any surface wider than one column
  // to 4:3.
  const int limit = (int64_t)s * 512 > max_dim ? 1 : std::max(max_dim / s, 1);
  if (native_w <= 0 || !num || !den) return 0;
  const int64_t n = *num, d = *den;
  int64_t needed = native_w;
  // Each side's extra columns, rounded to nearest.
  if (n * 3 > d * 4) needed += 2 * (((n * 3 - d * 4) * native_w + 4 * d) / (8 * d));
  if (needed <= limit) return 0;
  // Aims one column below the limit because rounding both sides can add one: 511:240 on 320
  // columns gives 95.5 a side, rounded to 96, and 512 in total, which still fits.
  if (native_w < limit - 1) {
    const int a = 4 * (limit - 1), b = 3 * native_w, g = std::gcd(a, b);
    *num = a / g, *den = b / g;
  } else {
    *num = 4, *den = 3;
  }
  return 1;
}

int gl_renderer_fit_wide_aspect(int native_w, int* num, int* den) {
  if (!gl_ready()) return 0;
  // The larger of the two scales is used, so the answer holds for both.
  return present_wide_aspect_fit(native_w, num, den, s_gl_max_dim, std::max(s_alloc_scale, s_out_scale));
}

void gl_renderer_fmv_hd_debug_json(char* buf, size_t size) {
  gl_rth_guard("fmv_hd_debug_json");
  gpu_fmv_hd_debug_json(buf, size);
}

int gl_renderer_capture_display_hires(uint32_t* out, int out_bytes, int x, int y, int w, int h) {
  gl_rth_guard("capture_display_hires");
  if (!out || w <= 0 || h <= 0 || out_bytes <= 0) return 0;
  const int64_t s = std::max(s_out_scale, 1);
  // The whole picture must fit, not only its first row.
  if ((int64_t)out_bytes < s * w * s * h * 4) return 0;
  if (gl_ready()) depth24_upload_policy();
  if (gl_ready() && out_bytes % 4 == 0 && !s_depth24_skip_up) {
    const int n = gl_read_display_argb(x, y, w, h, out, (int)(s * w * 4), out_bytes / 4, nullptr, nullptr);
    if (n > 0) return n;
  }
  ensure_cpu();
  const int64_t k = std::max(sw_renderer_scale(), 1);
  // The software renderer has its own scale, so the buffer is measured again: 320x240 at scale 2
  // takes 640 * 480 * 4 = 1228800 bytes.
  if ((int64_t)out_bytes < k * w * k * h * 4) return 0;
  return sw_render_display_hires(out, (int)(k * w * 4), x, y, w, h);
}
