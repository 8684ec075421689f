// The wide target beside the VRAM target: after a batch is drawn into VRAM its vertices are redrawn
// into the widescreen engine's current wide target now, queued for later, or skipped when they lie
// in the 4:3 centre that the fast path copies anyway. Also the pieces that bind a wide target for a
// draw, clip to its band, stretch backdrops, keep its stencil and free the targets.
#include "render/gl/gl_wide.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/psx_env.h"
#include "render/gl/gl_bloom.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/render_thread.h"
#include "render/pass/pass_state.h"
#include "render/wide/wide_state.h"

uint64_t s_bdg_applied = 0, s_wide_redraws = 0, s_bdg_prims = 0;
uint64_t gl_renderer_backdrop_applied() { return s_bdg_applied; }
int s_bd_gate = 0;

static int wide_stencil_full() {
  static const int on = psx_env_leading_one("PSX_GL_WIDE_STENCIL_FULL");
  return on;
}

int wide_queue_on() {
  static int on = -1;
  if (on < 0) on = !(psx_env_present("PSX_GL_WIDE_QUEUE") && psx_env_get("PSX_GL_WIDE_QUEUE")[0] == '0');
  return on;
}

int ws_local_viewport_width() {
  return rt_on_render_thread() ? s_rth_ws.local_viewport_w : gpu_ws_netplay_local_viewport_width(nullptr);
}
int ws_full_composite() {
  return rt_on_render_thread() ? s_rth_ws.full_composite : gpu_ws_background_requires_full_composite();
}
int ws_flat_backdrop() { return rt_on_render_thread() ? s_rth_ws.flat_backdrop : gpu_ws_nw_flat_backdrop_enabled(); }

static int prim_in_backdrop() {
  if (!rt_on_render_thread()) return psx_ws_prim_in_backdrop();
  return s_rth_prim ? s_rth_bd_class : 0;
}
static int prim_tagged() { return rt_on_render_thread() ? s_rth_prim && s_rth_prim_tagged : psx_ws_prim_is_tagged(); }

int bd_prim_gate(const float* xs, int kind, int flags) {
  if (g_wide_w <= 0 || !g_ws_bd_stretch_on || (kind != 3 && !(flags & 1))) return 0;
  if (!(flags & 1) && ws_flat_backdrop()) return 1;
  if (g_ws_bd_phase_mode) return prim_in_backdrop();
  const int c = g_wide_w - 2 * g_wide_off;
  if (c <= 0 || prim_tagged()) return 0;
  const int n = kind == 3 ? 3 : 2;
  const float lo = *std::min_element(xs, xs + n), hi = *std::max_element(xs, xs + n);
  const int t = g_ws_bd_phase_thresh;
  return lo >= (float)(g_wide_cur_base - t) && hi <= (float)(c + g_wide_cur_base + t);
}

static int wide_fast_condition() {
  return s_wide_fast && ws_local_viewport_width() < 1 && !ws_full_composite() && !view_enabled;
}

int mirror_x_center_only(int x0, int x1) {
  const int c = g_wide_w - 2 * g_wide_off;
  return wide_fast_condition() && c > 0 && x0 >= g_wide_cur_base && x1 < g_wide_cur_base + c;
}

int wide_center_in_hr_target() {
  return !s_hiw && wide_fast_condition() && 2 * g_wide_off < g_wide_w;
}

// The stretch of a backdrop mode without counting it.
static void bd_scale_of(int mode, float* scale, float* centre) {
  const int b = g_wide_w - 2 * g_wide_off;
  if (!mode || !g_ws_bd_stretch_on || g_wide_w <= 0 || b <= 0) {
    *scale = 1.0f, *centre = 0.0f;
    return;
  }
  const float f = g_ws_bd_stretch_pct > 0 ? (float)g_ws_bd_stretch_pct / 100.0f : (float)g_wide_w / (float)b;
  *scale = mode == 2 ? -(g_ws_tex_edge_pct > 0 ? (float)g_ws_tex_edge_pct / 100.0f : f) : f;
  *centre = (float)g_wide_cur_base + (float)b / 2.0f;
}

void wide_bd_scale(int mode, float* scale, float* centre) {
  bd_scale_of(mode, scale, centre);
  if (*scale != 1.0f) ++s_bdg_applied;
}

// The drawing area's lines, clipped to an active render pass's.
static void band_lines(int* y1, int* y2) {
  *y1 = s_area_y1, *y2 = s_area_y2;
  if (s_pass_active) *y1 = std::max(*y1, s_pass_y), *y2 = std::min(*y2, s_pass_y + s_pass_h - 1);
}

void wide_band_scissor_x(int x, int w) {
  const int S = s_out_scale;
  int y1, y2;
  band_lines(&y1, &y2);
  y1 = std::max(y1, 0);
  const int h = std::max(y2 + 1 > 512 ? 512 - y1 : y2 - y1 + 1, 0);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x * S, y1 * S, std::max(w, 0) * S, h * S);
}

void wide_target_begin(int xoff, GLint loc_xoff, GLint loc_xhalf) {
  if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)g_wide_cur);
  if (s_hiw) p_glUniform1f(loc_xoff == s_tex_u.xoff ? s_tex_u.shift : s_geo_u.shift, s_shift_hi);
  glViewport(0, 0, s_out_scale * g_wide_w, 512 * s_out_scale);
  wide_band_scissor_x(view_pad_left, g_wide_w - view_pad_left - view_pad_right);
  p_glUniform1f(loc_xoff, (float)xoff);
  p_glUniform1f(loc_xhalf, (float)g_wide_w / 2.0f);
}

void wide_target_end(GLint loc_xoff, GLint loc_xhalf) {
  if (s_hiw) p_glUniform1f(loc_xoff == s_tex_u.xoff ? s_tex_u.shift : s_geo_u.shift, s_shift_hr);
  p_glUniform1f(loc_xoff, 0.0f);
  p_glUniform1f(loc_xhalf, 512.0f);
  if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
}

static int current_slot() {
  for (int i = 0; i < 4; ++i)
    if (g_wide_cur && s_wide_fbo[i] == (uint32_t)g_wide_cur) return i;
  return -1;
}

void wide_stencil_ready() {
  if (!g_wide_cur || !s_mask_check || s_out_scale < 2 || wide_stencil_full()) return;
  const int i = current_slot();
  if (i < 0 || s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i] || wide_fast_condition()) return;
  hiw_drain();
  wst_rebuild(i, 0);
}

void wide_rebuild_stencils() {
  for (int i = 0; i < 4; ++i) {
    if (!s_wide_fbo[i]) continue;
    if (s_out_scale < 2 || wide_stencil_full()) {
      s_wst_x0[i] = s_wst_y0[i] = 0, s_wst_x1[i] = g_wide_w, s_wst_y1[i] = 512;
      rebuild_target_stencil(s_wide_fbo[i], s_out_scale * g_wide_w, 512 * s_out_scale);
      s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
    } else {
      wst_rebuild(i, wide_fast_condition());
    }
  }
}

void wide_free_all() {
  if (s_ctx && s_hq_n) hiw_drain();
  for (int i = 0; i < 4; ++i) {
    GLuint fbo = s_wide_fbo[i], tex = s_wide_tex[i], rb = s_wide_rb[i];
    if (s_ctx) {
      if (fbo) p_glDeleteFramebuffers(1, &fbo);
      if (tex) glDeleteTextures(1, &tex);
      if (rb) p_glDeleteRenderbuffers(1, &rb);
    }
    s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
    s_wide_base[i] = -1;
    s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
    s_wide_as[i] = 0;
  }
  g_wide_cur = 0;
}

int wide_backdrop_covers(int x, int x2) {
  const int c = g_wide_w - 2 * g_wide_off;
  return g_wide_cur && c > 0 && x - g_wide_cur_base < 1 && x2 - g_wide_cur_base >= c;
}

void wide_backdrop_draw(int y, int y2, uint16_t colour, int semi) {
  if (s_ws_ablate == 1) return;
  wide_stencil_ready();
  hiw_drain();
  const int i = current_slot(), W = g_wide_w;
  if (!s_mask_check && i >= 0) {
    const int y0 = std::max(y, 0), y1 = std::min(y2, 512);
    if (s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i]) {
      s_wst_x0[i] = 0, s_wst_y0[i] = y0, s_wst_x1[i] = W, s_wst_y1[i] = y1;
    } else {
      s_wst_x0[i] = 0, s_wst_x1[i] = W;
      s_wst_y0[i] = std::min(s_wst_y0[i], y0), s_wst_y1[i] = std::max(s_wst_y1[i], y1);
    }
  }
  gl_perf_mirror_begin();
  hr_begin(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)g_wide_cur);
  glViewport(0, 0, s_out_scale * W, 512 * s_out_scale);
  wide_band_scissor_x(0, W);
  if (semi < 0) gl_cap(GL_BLEND, 0);
  else apply_psx_blend(semi);
  mask_stencil_ex(s_mask_set, s_mask_check);
  p_glUseProgram(s_geo_prog);
  p_glBindVertexArray(s_geo_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
  if (s_hiw) p_glUniform1f(s_geo_u.shift, s_shift_hi);
  p_glUniform1f(s_geo_u.xoff, 0.0f);
  p_glUniform1f(s_geo_u.xhalf, (float)W / 2.0f);
  const float r = (float)((colour & 31) << 3) / 255.0f, g = (float)(((colour >> 5) & 31) << 3) / 255.0f,
              b = (float)(((colour >> 10) & 31) << 3) / 255.0f, a = s_mask_set ? 1.0f : 0.0f;
  const float fw = (float)W, fy = (float)y, fy2 = (float)y2;
  const float v[36] = {0,  fy, r, g, b, a, fw, fy,  r, g, b, a, 0,  fy2, r, g, b, a,
                       fw, fy, r, g, b, a, 0,  fy2, r, g, b, a, fw, fy2, r, g, b, a};
  p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  ++s_wide_redraws;
  geo_bloom_passes(GL_TRIANGLES, 6, semi, s_mask_set, s_mask_check, 0, 0);
  if (s_hiw) p_glUniform1f(s_geo_u.shift, s_shift_hr);
  p_glUniform1f(s_geo_u.xoff, 0.0f);
  p_glUniform1f(s_geo_u.xhalf, 512.0f);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  gl_perf_mirror_end();
  hr_end();
}

// ---- The redraw decision -----------------------------------------------------------------------

void hiw_wide_set(HiwCmd* c, int stretch) {
  c->wide_fbo = g_wide_cur;
  c->wide_xoff = g_wide_off + view_shift - g_wide_cur_base;
  wide_bd_scale(stretch, &c->xscale, &c->xcenter);
  int y1, y2;
  band_lines(&y1, &y2);
  const int y = std::max(y1, 0), y_end = std::min(y2 + 1, 512);
  if (s_hiw) {
    c->sc_x = 0, c->sc_w = g_wide_w;
  } else {
    c->sc_x = view_pad_left, c->sc_w = g_wide_w - view_pad_left - view_pad_right;
  }
  c->sc_y = y, c->sc_h = std::max(y_end - y, 0);
}

static void x_range(const float* words, int n, int stride, float* lo, float* hi, float* ylo, float* yhi) {
  *lo = *ylo = 1e30f, *hi = *yhi = -1e30f;
  for (int i = 0; i < n; ++i) {
    const float x = words[i * stride], y = words[i * stride + 1];
    *lo = std::min(*lo, x), *hi = std::max(*hi, x), *ylo = std::min(*ylo, y), *yhi = std::max(*yhi, y);
  }
}

static float stretch_x(float x, float s, float c) {
  if (s > 0) return (x - c) * s + c;
  const float a = -s, e = ((float)g_wide_w / 2.0f) / a;
  if (x < c - e) return (x - (c - e)) * a + (c - e);
  if (x > c + e) return (x - (c + e)) * a + (c + e);
  return x;
}

void wide_grow_bounds(const float* words, int n, int stride, float s, float c) {
  const int i = current_slot();
  if (s_mask_check || n <= 0 || i < 0) return;
  float lo, hi, ylo, yhi;
  x_range(words, n, stride, &lo, &hi, &ylo, &yhi);
  if (s != 1.0f) lo = stretch_x(lo, s, c), hi = stretch_x(hi, s, c);
  const int base = g_wide_off + view_shift - g_wide_cur_base;
  const int x0 = std::max(base + (int)std::floor(lo) - 2, 0), x1 = std::min(base + (int)std::ceil(hi) + 3, g_wide_w);
  const int y0 = std::max((int)std::floor(ylo) - 2, 0), y1 = std::min((int)std::ceil(yhi) + 3, 512);
  if (x0 >= x1 || y0 >= y1) return;
  if (s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i]) {
    s_wst_x0[i] = x0, s_wst_y0[i] = y0, s_wst_x1[i] = x1, s_wst_y1[i] = y1;
  } else {
    s_wst_x0[i] = std::min(s_wst_x0[i], x0), s_wst_y0[i] = std::min(s_wst_y0[i], y0);
    s_wst_x1[i] = std::max(s_wst_x1[i], x1), s_wst_y1[i] = std::max(s_wst_y1[i], y1);
  }
}

// No wide redraw: the target is absent, suppressed or ablated.
static bool no_wide_target() { return !g_wide_cur || s_wide_suppress || s_ws_ablate == 1; }

// Whole batches: none when their vertices lie in the centre.
static bool whole_batch_in_centre(const float* words, int n, int stride) {
  if (g_ws_bd_stretch_on || !wide_fast_condition()) return false;
  float lo, hi, ylo, yhi;
  x_range(words, n, stride, &lo, &hi, &ylo, &yhi);
  return mirror_x_center_only((int)std::floor(lo), (int)std::ceil(hi));
}

int s_wide_pick = 1;
static std::vector<float> s_picked;

// The primitives of a batch that can show in the wide target. At every present the 4:3 centre is
// copied over the target from VRAM's picture, so a primitive that stays inside the centre (after
// its backdrop stretch) would only be overwritten there: it is left out. A pixel of slack on each
// side covers the programs' sub-pixel shift and the stretch's rounding. Returns the vertices to
// draw (words itself when every primitive is kept, else the kept ones gathered in s_picked) with
// their count in *n, 0 when none is kept. A depth clear spans the whole target: it keeps the decision
// per batch. With window tiles the callers queue the whole batch for the tiles beside the kept part.
static const float* wide_pick(const float* words, int* n, int stride, int per_prim, int gate, int depth) {
  if (!s_wide_pick || depth == 2 || per_prim < 1) {
    if (whole_batch_in_centre(words, *n, stride)) *n = 0;
    return words;
  }
  if (!wide_fast_condition()) return words;
  const int base = g_wide_cur_base, cw = std::min(g_wide_w - 2 * g_wide_off, 1024 - base);
  if (base < 0 || cw <= 0) return words;  // no centre copy
  float s = 1.0f, c = 0.0f;
  if (gate && g_ws_bd_stretch_on) bd_scale_of(gate, &s, &c);
  const float lo_limit = (float)(base + 1), hi_limit = (float)(base + cw - 2);
  const int count = *n - *n % per_prim;
  int kept = 0;
  bool all = true;
  for (int p = 0; p < count; p += per_prim) {
    const float* v = words + (size_t)p * stride;
    float lo = v[0], hi = v[0];
    for (int k = 1; k < per_prim; ++k) lo = std::min(lo, v[k * stride]), hi = std::max(hi, v[k * stride]);
    if (s != 1.0f) lo = stretch_x(lo, s, c), hi = stretch_x(hi, s, c);
    // floor(lo) - 1 >= base and ceil(hi) + 1 < base + cw, without the rounding calls.
    const bool centre = lo >= lo_limit && hi <= hi_limit;
    if (centre) {
      if (all) {
        all = false;
        s_picked.assign(words, words + (size_t)p * stride);
      }
      continue;
    }
    ++kept;
    if (!all) s_picked.insert(s_picked.end(), v, v + (size_t)per_prim * stride);
  }
  if (all) return words;
  *n = kept * per_prim;
  return s_picked.data();
}

// The redraw into the current wide target with the batch's vertices still in the bound buffer.
template <class Draw>
static void wide_redraw(const GlGeoUniforms& u, int gate, int depth, int textured, int n, Draw draw) {
  s_bd_gate = gate;
  gl_perf_mirror_begin();
  wide_target_begin(view_shift + g_wide_off - g_wide_cur_base, u.xoff, u.xhalf);
  float s, c;
  wide_bd_scale(gate, &s, &c);
  p_glUniform1f(u.xscale, s);
  p_glUniform1f(u.xcenter, c);
  depth_apply_ex(depth, textured);
  if (s_ws_ablate != 2) {
    ++s_wide_redraws;
    if (depth == 2) {
      glDepthMask(GL_TRUE);
      glClear(GL_DEPTH_BUFFER_BIT);
    } else {
      draw();
    }
    depth_restore_ex(depth, textured, n);
  } else {
    depth_restore_ex(0, textured, 0);
  }
  p_glUniform1f(u.xscale, 1.0f);
  p_glUniform1f(u.xcenter, 0.0f);
  wide_target_end(u.xoff, u.xhalf);
  gl_perf_mirror_end();
}

void second_target_flat(const float* all_words, int all_n, int semi, int set, int depth, int gate, GLenum mode,
                        int variant) {
  int n = all_n;
  const float* words = no_wide_target() ? nullptr : wide_pick(all_words, &n, 6, mode == GL_LINES ? 2 : 3, gate, depth);
  // The tiles take every primitive: in a command of their own when the wide target takes only some.
  const bool split = s_hiw_n && words && n && words != all_words;
  if (!words || !n || split) {
    if (s_hiw_n) {
      s_hq_depth_cur = depth;
      hiw_enqueue_geo(all_words, all_n, semi, set, 0, gate);
      s_hq_depth_cur = 0;
    }
    if (!split) return;
  }
  float s, c;
  wide_bd_scale(gate, &s, &c);
  wide_grow_bounds(words, n, 6, s, c);
  const uint64_t flushes = s_hq_flushes;
  if (mode == GL_TRIANGLES && (s_hiw_n || (wide_queue_on() && s_ws_ablate == 0))) {
    s_hq_depth_cur = depth;
    const int queued = hiw_enqueue_geo(words, n, semi, set, split ? 2 : 1, gate, variant);
    s_hq_depth_cur = 0;
    if (queued) return;
  }
  // Drawn at once (a line batch at 1x always is): with the program copy the batch took into VRAM,
  // now that no queued draw of another batch can run in between.
  const bool own = (variant & 1) && geo_variant_enter((variant & 2) != 0, (variant & 4) != 0);
  if (s_hq_flushes != flushes) {
    // A queue that could not grow was drained, which ends the batch's GL state: set it again.
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    if (semi < 0) gl_cap(GL_BLEND, 0);
    else apply_psx_blend(semi);
    mask_stencil_ex(set, s_mask_check);
  }
  p_glUseProgram(s_geo_prog);  // the uniforms below go to the program that draws
  if (s_hq_flushes != flushes || words != all_words)
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * 24, words, GL_STREAM_DRAW);
  wide_redraw(s_geo_u, gate, depth, 0, n, [&] {
    glDrawArrays(mode, 0, n);
    geo_bloom_passes(mode, n, semi, set, s_mask_check, geo_words_b3d(words, n), 0);
  });
  if (own) geo_variant_leave();
}

void second_target_tex(const float* all_words, int all_n, const GlTexQueueInfo& t) {
  int n = all_n;
  const float* words = no_wide_target() ? nullptr : wide_pick(all_words, &n, 27, 3, t.gate, t.depth);
  const bool split = s_hiw_n && words && n && words != all_words;  // as for flat batches
  if (!words || !n || split) {
    if (s_hiw_n && s_area_y1 <= s_area_y2 && hiw_area_overlaps_tile()) queue_tex(all_words, all_n, t, 0);
    if (!split) return;
  }
  float s, c;
  wide_bd_scale(t.gate, &s, &c);
  wide_grow_bounds(words, n, 27, s, c);
  const uint64_t flushes = s_hq_flushes;
  if (s_hiw_n) {
    if (s_ws_ablate == 0) {
      if (queue_tex(words, n, t, split ? 2 : 1)) return;
    } else if (!split && s_area_y1 <= s_area_y2 && hiw_area_overlaps_tile()) {
      queue_tex(words, n, t, 0);
    }
  } else if (wide_queue_on() && s_ws_ablate == 0) {
    if (queue_tex(words, n, t, 1)) return;
  }
  if (s_hq_flushes != flushes) {
    p_glUseProgram(s_tex_prog);
    p_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, t.hd ? t.hd : s_up_tex);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, t.palette);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t.vram);
    p_glUniform1i(p_glGetUniformLocation(s_tex_prog, "u_maskset"), t.set);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
  }
  if (s_hq_flushes != flushes || words != all_words)
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * 108, words, GL_STREAM_DRAW);
  wide_redraw(s_tex_u, t.gate, t.depth, 1, n,
              [&] { tex_draw_passes_ex(n, t.cls, t.set, s_mask_check, 0, t.bloom); });
}

int queue_tex(const float* words, int n, const GlTexQueueInfo& t, int wide) {
  HiwCmd* c = hiw_enqueue(1, words, n, 27);
  if (!c) {
    hiw_drain();
    return 0;
  }
  c->blend = (uint8_t)(t.cls < 0 ? 0x80 : t.cls);
  c->mask_set = (uint8_t)t.set;
  c->vram_tex = (int32_t)t.vram, c->palette_tex = (int32_t)t.palette, c->hd_tex = (int32_t)t.hd;
  c->depth = (uint8_t)t.depth;
  c->variant = (uint8_t)t.nearest;
  if (wide) hiw_wide_set(c, t.gate);
  c->wide_only = (uint8_t)(wide == 2);
  return 1;
}
