// The high-resolution VRAM target: choosing the internal scale from the request, the device limit
// and the memory budget, the allocation ladder, binding the target for draws, and the scale report.
#include <SDL3/SDL.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_tiles.h"
#include "render/pass/pass_state.h"

// Turns a requested internal scale into GL surfaces that the device and the memory budget can
// hold. gl_choose_scale decides in plain arithmetic between one full-VRAM surface and window mode,
// which keeps VRAM at 1x and gives only the displayed tiles the larger scale. gl_alloc_target then
// starts from s_hr_scale and lowers it together with s_out_scale each time the driver refuses, so
// both may end below the choice. Draws into the target run between hr_begin and hr_end. The
// remaining functions report the state or read back the display at the output scale.
int s_req_scale = 1, s_hr_scale = 1, s_out_scale = 1, s_hr_alloc = 0, s_scale_clamp_reason = 0,
    s_scale_alloc_retries = 0, s_alloc_scale = 0, s_hiw = 0;
GLuint s_hr_tex, s_hr_rb, s_hr_fbo, s_scratch_tex, s_scratch_fbo;
int s_scratch_w, s_scratch_h, s_scratch_logged;

static constexpr uint64_t kMiB = 1048576;

// Takes digits only; null, empty or other text yields 2048 MiB, while "0" yields 0, which the fit
// tests take as no limit.
uint64_t gl_parse_budget(const char* v) {
  const uint64_t fallback = 2048 * kMiB;
  if (!v || !*v) return fallback;
  uint64_t mib = 0;
  const char* p = v;
  // Stopping once the value passes 16777216 keeps the last step under 167772170, so the later
  // multiplication by kMiB cannot overflow; digits left over select the fallback.
  for (; *p && mib <= 16777216; ++p) {
    if (*p < '0' || *p > '9') return fallback;
    mib = mib * 10 + (uint64_t)(*p - '0');
  }
  if (*p) return fallback;
  return mib * kMiB;
}

// A max_dim of 0 or less counts as no limit. With 16384 the largest full surface is 16x, as 1024 *
// 16 = 16384.
static bool fits_size(int s, int max_dim) { return max_dim <= 0 || (1024 * s <= max_dim && 512 * s <= max_dim); }
// Charges 4 MiB times the square of the scale: under 2048 MiB, 22x costs 1936 and fits, 23x costs
// 2116 and does not.
static bool fits_budget(int s, uint64_t budget) { return budget == 0 || (uint64_t)s * s * 4 * kMiB <= budget; }

// Reason bits: 1 texture size, 2 budget, 4 request above 32. Example: request 32, limit 16384 and
// budget 2048 MiB give a 16x surface but n = 32, so unless window_env is 0 the result is hr_scale
// 1, out_scale 32, reason 0.
GlScaleChoice gl_choose_scale(int request, int max_dim, uint64_t budget, int window_env) {
  const int s0 = std::max(1, std::min(request, 32));
  GlScaleChoice c = {1, 1, request > 32 ? 4 : 0, 0};
  if (s0 == 1) {
    c.reason = 0;
    return c;
  }
  for (int s = s0; s >= 2 && c.hr_scale == 1; --s) {
    const bool size = fits_size(s, max_dim), room = fits_budget(s, budget);
    if (size && room) c.hr_scale = s;
    if (!size) c.reason |= 1;
    if (!room) c.reason |= 2;
  }
  c.out_scale = c.hr_scale;
  // Window mode: the largest tile scale whose 512-line tiles fit; what stopped the larger ones is
  // the clamp reason when window mode is taken below the request.
  int n = 0, window_reason = 0;
  for (int k = s0; k >= 2 && !n; --k) {
    const bool size = max_dim <= 0 || 512 * k <= max_dim, room = budget == 0 || (uint64_t)k * k * 1310720 <= budget;
    if (size && room) n = k;
    if (!size) window_reason |= 1;
    if (!room) window_reason |= 2;
  }
  const unsigned long long budget_mib = (unsigned long long)(budget / kMiB);
  // A window_env of 0 forbids window mode and 1 takes it whenever a tile scale was found; other
  // values take it only when it beats the full surface.
  if (n && window_env != 0 && (c.hr_scale < n || window_env == 1)) {
    printf("tessivane: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, budget "
           "%llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
           request, c.hr_scale, max_dim, budget_mib, n);
    c.hiw = 1;
    c.out_scale = n;
    c.hr_scale = 1;
    c.reason = n < request ? (request > 32 ? 4 : 0) | window_reason : 0;
  } else if (c.hr_scale != request) {
    printf("tessivane: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n", request,
           c.hr_scale, (c.reason & 1) ? "texture limit " : "", (c.reason & 2) ? "memory budget " : "",
           (c.reason & 4) ? "ceiling " : "", max_dim, budget_mib);
  }
  return c;
}

int gl_max_reachable_scale(int max_dim, uint64_t budget) {
  int best = 1;
  if (max_dim <= 0 && budget == 0) best = 32;
  for (int s = 32; s >= 2 && best == 1; --s)
    if (fits_size(s, max_dim) && fits_budget(s, budget)) best = s;
  if (max_dim > 0 && max_dim / 512 > best) best = std::min(max_dim / 512, 32);
  return best;
}

// Without a context the names are only forgotten. Zeroing them makes a second call harmless.
void delete_surface(GLuint* tex, GLuint* rb, GLuint* fbo) {
  if (s_ctx) {
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) glDeleteTextures(1, tex);
    if (*rb) p_glDeleteRenderbuffers(1, rb);
  }
  *tex = *rb = *fbo = 0;
}

static GLuint depth_stencil(int w, int h) {
  GLuint rb = 0;
  p_glGenRenderbuffers(1, &rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  return rb;
}

// Bit s of the mask makes scale s fail; the bound keeps the shift below 32.
static bool alloc_hook_fails(int s) { return s < 32 && (g_gl_test_hooks.fail_alloc_scales >> s) & 1; }

int hr_alloc_surface(int s, GLuint* tex, GLuint* rb, GLuint* fbo) {
  // Errors left by earlier calls would otherwise be read as a failure of this allocation.
  gl_drain_errors();
  *tex = new_texture(GL_RGBA8, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE);
  *rb = depth_stencil(1024 * s, 512 * s);
  if (glGetError() == GL_NO_ERROR && !alloc_hook_fails(s) && make_fbo(fbo, *tex, *rb)) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    // glClear obeys the scissor box and the stencil write mask, so both are opened before
    // clearing.
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(255);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (glGetError() == GL_NO_ERROR) return 1;
  }
  delete_surface(tex, rb, fbo);
  return 0;
}

void clear_colour_stencil(GLuint fbo) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glStencilMask(255);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void hr_free_target() {
  delete_surface(&s_hr_tex, &s_hr_rb, &s_hr_fbo);
  // The scratch surface has no renderbuffer; the zero stands in for it.
  GLuint none = 0;
  delete_surface(&s_scratch_tex, &none, &s_scratch_fbo);
  s_scratch_w = s_scratch_h = 0;
  s_hr_alloc = 0;
}

// Each failed round frees every piece before trying one scale lower, for example 8, 7, 6; only a
// failure at 1x returns 0.
int gl_alloc_target() {
  for (;;) {
    const int s = s_hr_scale;
    gl_drain_errors();
    s_hr_tex = new_texture(GL_RGBA8, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE);
    s_scratch_w = std::min(1024 * s, 2048);
    s_scratch_h = std::min(512 * s, 2048);
    s_scratch_tex = new_texture(GL_RGBA8, s_scratch_w, s_scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
    s_hr_rb = depth_stencil(1024 * s, 512 * s);
    bool ok = glGetError() == GL_NO_ERROR && !alloc_hook_fails(s);
    ok = ok && make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb) && make_fbo(&s_scratch_fbo, s_scratch_tex, 0);
    if (ok && glGetError() == GL_NO_ERROR) {
      s_hr_alloc = s;
      return 1;
    }
    hr_free_target();
    if (s == 1) return 0;
    printf("tessivane: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * s, 512 * s, s, s - 1);
    ++s_scale_alloc_retries;
    s_hr_scale = s_out_scale = s - 1;
  }
}

// The drawing area's corners are inclusive, so x 0 to 319 at 4x gives a scissor 1280 wide. An
// active pass narrows the area further.
void hr_begin(int clip) {
  const int s = s_hr_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * s, 512 * s);
  glEnable(GL_SCISSOR_TEST);
  if (!clip) {
    glScissor(0, 0, 1024 * s, 512 * s);
    return;
  }
  int x1 = s_area_x1, y1 = s_area_y1, x2 = s_area_x2, y2 = s_area_y2;
  if (s_pass_active) {
    x1 = std::max(x1, s_pass_x), y1 = std::max(y1, s_pass_y);
    x2 = std::min(x2, s_pass_x + s_pass_w - 1), y2 = std::min(y2, s_pass_y + s_pass_h - 1);
  }
  // An inverted area becomes an empty box that draws nothing; glScissor rejects negative sizes.
  glScissor(x1 * s, y1 * s, std::max(x2 - x1 + 1, 0) * s, std::max(y2 - y1 + 1, 0) * s);
}

void hr_end() {
  gl_cap(GL_BLEND, 0);
  gl_cap(GL_STENCIL_TEST, 0);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glDisable(GL_SCISSOR_TEST);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int gl_renderer_scale_info(GlScaleInfo* out) {
  gl_rth_guard("scale_info");
  if (!out) return s_raster_ok;
  *out = {};
  const bool ready = gl_ready();
  out->requested = s_req_scale;
  out->output_scale = ready ? s_out_scale : 0;
  out->max_scale = gl_max_reachable_scale(s_gl_max_dim, s_vram_budget);
  out->max_dim = s_gl_max_dim;
  out->clamp_reason = s_scale_clamp_reason;
  out->alloc_retries = s_scale_alloc_retries;
  out->budget_mib = (int32_t)(s_vram_budget / kMiB);
  out->fbo_w = ready ? 1024 * s_hr_alloc : 0;
  out->fbo_h = ready ? 512 * s_hr_alloc : 0;
  if (s_ctx && s_win) SDL_GetWindowSizeInPixels(s_win, &out->window_w, &out->window_h);
  out->hr_scale = ready ? s_hr_scale : 0;
  out->windowed = s_hiw;
  out->tile_grows = s_hiw_grows;
  if (s_hiw_n) {
    // The first tile holding the span shown last, else the first tile.
    int k = 0;
    for (int i = s_hiw_n - 1; i >= 0; --i)
      if (s_hiw_t[i].x0 <= s_hiw_last_x0 && s_hiw_last_x1 <= s_hiw_t[i].x1) k = i;
    const int S = std::max(s_out_scale, 1);
    uint64_t cols = 0;
    for (int i = 0; i < s_hiw_n; ++i) cols += (uint64_t)(s_hiw_t[i].x1 - s_hiw_t[i].x0);
    out->tile_x = s_hiw_t[k].x0;
    out->tile_w = s_hiw_t[k].x1 - s_hiw_t[k].x0;
    out->tile_fbo_w = out->tile_w * s_out_scale;
    out->tile_fbo_h = 512 * s_out_scale;
    out->tile_count = s_hiw_n;
    // Counts 4096 bytes per column before scaling: 320 columns at 4x make 20 MiB.
    out->tile_mib = (int32_t)(cols * S * S * 4096 / kMiB);
  }
  out->alloc_scale = ready ? s_alloc_scale : 0;
  return s_raster_ok;
}

void glb_set_scale(int scale) {
  s_req_scale = std::clamp(scale, 1, 32);
  sw_renderer_set_scale(1);
}
int glb_scale() { return s_out_scale; }

int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, size_t capacity, int* out_w,
                                   int* out_h) {
  gl_rth_guard("read_display_hires");
  if (!gl_ready() || !out || w <= 0 || h <= 0) return 0;
  // Computed in 64 bits so an oversized width is refused instead of wrapping; 640 pixels at 4x
  // give 10240 bytes.
  const int64_t stride = (int64_t)w * std::max(s_out_scale, 1) * 4;
  if (stride > INT_MAX) return 0;
  return gl_read_display_argb(x, y, w, h, out, (int)stride, (int)std::min<size_t>(capacity, INT_MAX), out_w, out_h);
}
