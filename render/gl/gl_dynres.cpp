// Dynamic resolution: the internal scale of the VRAM target changes while the game runs. A step keeps
// the picture without re-rendering: the target is reduced to 1x, a surface at the new scale is seeded
// from it, and the displayed rectangle and the drawing area are rescaled from the old surface so the
// player keeps their detail; wide surfaces follow. The host's controller steps within a ceiling
// fixed when the switch is prepared, and reads the statistics and the cost ledger kept here.
#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "common/psx_env.h"
#include "gpu/gpu.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/gl_wide.h"
#include "render/pass/pass_state.h"
#include "render/wide/wide_state.h"

// s_dyn_on remembers the switch, even when it is set before a context exists. s_dyn_pending is the
// scale waiting to be applied, 0 for none.
int s_dyn_on = 0, s_dyn_pending = 0;
// The lines of each wide surface that a step has to carry over; an empty range (y1 <= y0) stands
// for all 512.
int s_dyn_wide_y0[4] = {0, 0, 0, 0}, s_dyn_wide_y1[4] = {0, 0, 0, 0};
uint64_t s_dyn_ledger[6] = {0, 0, 0, 0, 0, 0};
uint64_t s_dyn_last_swap_ticks = 0;
// The immediate steps go through this pointer, with dyn_apply as the default, and check s_hr_scale
// afterwards instead of relying on the return value alone.
int (*g_dyn_apply)(int scale) = dyn_apply;

namespace {

GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0, s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;
GLint s_dyn_tl_uHr = -1, s_dyn_tl_uS = -1, s_dyn_seed_uSrc = -1, s_dyn_seed_uS = -1, s_dyn_rs_uSrc = -1,
      s_dyn_rs_uOld = -1, s_dyn_rs_uNew = -1, s_dyn_rs_uOff = -1, s_dyn_rs_uSrcOff = -1;
// -1 until the environment is read, then 0 or 1; dyn_reset_stats puts it back to -1.
int s_dyn_timing = -1;
GlDynresStats s_dyn_stats = {};
std::atomic<uint8_t> s_dyn_stats_lock{0};

// A spin lock around s_dyn_stats, which is read from other threads. It does not nest: count()
// takes it itself, so calling that with the lock held would spin for ever. Keep the locked
// sections down to a few assignments.
void stats_lock() {
  while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire)) {
  }
}
void stats_unlock() { s_dyn_stats_lock.store(0, std::memory_order_release); }

void count(uint64_t GlDynresStats::*field) {
  stats_lock();
  ++(s_dyn_stats.*field);
  stats_unlock();
}

// A full-viewport triangle from the vertex index; the fragment stages address texels by fragment.
const char* const kDynVs = R"(#version 330 core
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
// One sample per console pixel: the target at 1x.
const char* const kDynReduceFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }
)";
// The 1x picture blown up to the new scale.
const char* const kDynSeedFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }
)";
// A rectangle from the old scale to the new, each console pixel's block kept aligned.
const char* const kDynRescaleFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_old, u_new;
uniform ivec2 u_off, u_src_off;
out vec4 frag;
void main() {
  ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
  ivec2 b = d / u_new;
  ivec2 r = d - b * u_new;
  frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

uint64_t now_ticks() { return SDL_GetPerformanceCounter(); }
double ticks_ms(uint64_t t) { return (double)t * 1000.0 / (double)SDL_GetPerformanceFrequency(); }

bool timing_on() {
  if (s_dyn_timing < 0) s_dyn_timing = psx_env_enabled("PSX_DYNRES_TIMING") ? 1 : 0;
  return s_dyn_timing == 1;
}

// The copies below must write each pixel of their viewport unchanged; a scissor, blend, stencil
// test or colour mask left over from drawing would drop or mix some of them.
void draw_state_plain() {
  glDisable(GL_SCISSOR_TEST);
  gl_cap(GL_BLEND, 0);
  gl_cap(GL_STENCIL_TEST, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Vertex ids 0, 1 and 2 become the corners (-1,-1), (3,-1) and (-1,3), which cover the whole
// viewport. No attributes are read, but a core profile still needs a vertex array bound to draw.
void draw_triangle() {
  p_glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
}

struct KeptRect {
  int x, y, w, h;  // console pixels
  int scratch_x;   // console pixels into the scratch
};

// Clipped to VRAM; false when nothing is left.
bool clip_vram(KeptRect* r) {
  // For example x = 1000 with w = 100 becomes x = 1000 with w = 24. The result's scratch_x is
  // reset to 0, so clip before placing.
  const int x0 = std::max(r->x, 0), y0 = std::max(r->y, 0);
  const int x1 = std::min(r->x + r->w, 1024), y1 = std::min(r->y + r->h, 512);
  if (x0 >= x1 || y0 >= y1) return false;
  *r = {x0, y0, x1 - x0, y1 - y0, 0};
  return true;
}

bool inside(const KeptRect& a, const KeptRect& b) {
  return a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
}

// The displayed rectangle and the drawing area (when outside it), as kept at full detail.
int choose_rects(int old, KeptRect out[2]) {
  int n = 0;
  GpuDisplayInfo d{};
  // On the render thread the display state handed to it is used when valid, not the live GPU
  // state.
  if (rt_on_render_thread() && s_rth_disp.valid) {
    d.disabled = s_rth_disp.disabled, d.display_x = s_rth_disp.x, d.display_y = s_rth_disp.y;
    d.width = s_rth_disp.w, d.height = s_rth_disp.h;
  } else {
    gpu_get_display_info(&d);
  }
  KeptRect shown = {d.display_x, d.display_y, d.width, d.height, 0};
  const bool display_on = !d.disabled && d.width > 0 && d.height > 0 && clip_vram(&shown);
  KeptRect area = {s_area_x1, s_area_y1, s_area_x2 - s_area_x1 + 1, s_area_y2 - s_area_y1 + 1, 0};
  // Both rectangles are clipped by the time they are compared. An area inside the displayed
  // rectangle is left out because the displayed copy already holds its pixels.
  const bool area_on = area.w > 0 && area.h > 0 && clip_vram(&area) && !(display_on && inside(area, shown));
  // A rectangle too large for a texture is dropped, and its pixels then come from the 1x picture.
  // Two 320x240 rectangles at old = 4 need a scratch of 2560x960, with the second at scratch_x =
  // 320. The products are 64-bit so that they cannot overflow.
  const int64_t lim = s_gl_max_dim > 0 ? s_gl_max_dim : INT32_MAX;
  if (display_on && (int64_t)shown.w * old <= lim && (int64_t)shown.h * old <= lim) out[n++] = shown;
  if (area_on) {
    const int w = (n ? out[0].w : 0) + area.w, h = std::max(n ? out[0].h : 0, area.h);
    if ((int64_t)w * old <= lim && (int64_t)h * old <= lim) {
      area.scratch_x = n ? out[0].w : 0;
      out[n++] = area;
    }
  }
  return n;
}

void wide_delete(int c) {
  // The current surface is forgotten before its framebuffer is deleted, so g_wide_cur never keeps
  // the deleted name.
  if (g_wide_cur == (int)s_wide_fbo[c]) g_wide_cur = 0;
  GLuint tex = s_wide_tex[c], rb = s_wide_rb[c], fbo = s_wide_fbo[c];
  delete_surface(&tex, &rb, &fbo);
  s_wide_tex[c] = s_wide_rb[c] = s_wide_fbo[c] = 0;
  s_wide_base[c] = -1;
  s_wide_as[c] = 0;
}

// Rescales the wide surfaces from the old scale to s: each is reallocated at s, else deleted when too
// small, else rescaled in place through the scratch in 64-line bands.
void rescale_wide(int old, int s) {
  if (g_wide_w <= 0) return;
  const int centre = g_wide_w - 2 * g_wide_off;
  int cols[2][2] = {{0, g_wide_w}, {0, 0}};
  int ncols = 1;
  if (s_wide_fast && ws_local_viewport_width() == 0 && !ws_full_composite() && !view_enabled && centre > 0 &&
      g_wide_off > 0) {
    // The centre is composed from the target at every present.
    cols[0][0] = 0, cols[0][1] = g_wide_off;
    // Only the side columns are carried over: with g_wide_w = 428 and g_wide_off = 54 the centre
    // is 320, leaving columns 0 to 54 and 374 to 428.
    cols[1][0] = g_wide_off + centre, cols[1][1] = g_wide_w;
    ncols = 2;
  }
  for (int c = 0; c < 4; ++c) {
    if (!s_wide_fbo[c]) continue;
    int y0 = s_dyn_wide_y0[c], y1 = s_dyn_wide_y1[c];
    if (y1 <= y0) y0 = 0, y1 = 512;
    GLuint tex = 0, rb = 0, fbo = 0;
    // With a new surface the old texture is read directly and deleted after the copy. g_wide_cur
    // is compared with the old framebuffer, so it must be updated before s_wide_fbo[c] is
    // replaced.
    if (wide_alloc_surface(s, &tex, &rb, &fbo)) {
      for (int k = 0; k < ncols; ++k)
        dyn_rescale_rect(s_wide_tex[c], cols[k][0], y0, old, fbo, cols[k][0], y0, cols[k][1] - cols[k][0], y1 - y0, s);
      if (g_wide_cur == (int)s_wide_fbo[c]) g_wide_cur = (int)fbo;
      GLuint ot = s_wide_tex[c], orb = s_wide_rb[c], of = s_wide_fbo[c];
      delete_surface(&ot, &orb, &of);
      s_wide_tex[c] = tex, s_wide_rb[c] = rb, s_wide_fbo[c] = fbo;
      s_wide_as[c] = s;
      stats_lock();
      ++s_dyn_stats.wide_reallocations;
      stats_unlock();
    } else if (s_wide_as[c] < s) {
      wide_delete(c);
      continue;
    } else {
      // In place: from the last band to the first when growing, so no band overwrites lines not yet
      // copied, and from the first to the last when shrinking.
      for (int k = 0; k < ncols; ++k) {
        const int cx = cols[k][0], cw = cols[k][1] - cols[k][0];
        if (cw <= 0 ||
            !stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, cw * old, 64 * old, "copy/stencil scratch",
                            &s_scratch_logged))
          continue;
        // Rounded up: 240 lines make 4 bands, the last one 48 lines high.
        const int bands = (y1 - y0 + 63) / 64;
        for (int i = 0; i < bands; ++i) {
          const int b = s > old ? bands - 1 - i : i;
          const int by = y0 + 64 * b, bh = std::min(64, y1 - by);
          // The band goes through the scratch because a texture must not be sampled while it is
          // also the render target.
          pass_blit(s_wide_fbo[c], s_scratch_fbo, cx * old, by * old, 0, 0, cw * old, bh * old, GL_COLOR_BUFFER_BIT);
          dyn_rescale_rect(s_scratch_tex, 0, 0, old, s_wide_fbo[c], cx, by, cw, bh, s);
        }
      }
    }
    s_wst_x0[c] = std::min(s_wst_x0[c], 0), s_wst_y0[c] = std::min(s_wst_y0[c], 0);
    s_wst_x1[c] = std::max(s_wst_x1[c], g_wide_w), s_wst_y1[c] = std::max(s_wst_y1[c], 512);
  }
}

}  // namespace

// Positions and sizes are in console pixels and are multiplied by the scales here. The viewport
// confines the write to the destination rectangle, and the shader subtracts u_off because
// gl_FragCoord counts from the framebuffer's corner. Going from 2 to 3, the new texels 0, 1, 2 of
// a block read old texels 0, 0, 1; going from 4 to 2, texels 0, 1 read 0, 2. src_tex must not be
// the texture behind dst_fbo. Framebuffer 0 is left bound.
void dyn_rescale_rect(GLuint src_tex, int sx, int sy, int old_scale, GLuint dst_fbo, int x, int y, int w, int h,
                      int new_scale) {
  if (w <= 0 || h <= 0) return;
  p_glBindFramebuffer(GL_FRAMEBUFFER, dst_fbo);
  draw_state_plain();
  glViewport(x * new_scale, y * new_scale, w * new_scale, h * new_scale);
  p_glUseProgram(s_dyn_rs_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src_tex);
  p_glUniform1i(s_dyn_rs_uSrc, 0);
  p_glUniform1i(s_dyn_rs_uOld, old_scale);
  p_glUniform1i(s_dyn_rs_uNew, new_scale);
  p_glUniform2i(s_dyn_rs_uOff, x * new_scale, y * new_scale);
  p_glUniform2i(s_dyn_rs_uSrcOff, sx * old_scale, sy * old_scale);
  draw_triangle();
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// May be called again: programs and the 1x target that already exist are kept, so a call after a
// failure builds just what is lacking.
int dyn_resources() {
  struct Prog {
    GLuint* prog;
    const char* fs;
  };
  for (const Prog& p : {Prog{&s_dyn_tl_prog, kDynReduceFs}, Prog{&s_dyn_seed_prog, kDynSeedFs},
                        Prog{&s_dyn_rs_prog, kDynRescaleFs}}) {
    if (*p.prog) continue;
    *p.prog = build_program_ex(kDynVs, p.fs, 0);
    if (!*p.prog) return 0;
  }
  s_dyn_tl_uHr = p_glGetUniformLocation(s_dyn_tl_prog, "u_hr");
  s_dyn_tl_uS = p_glGetUniformLocation(s_dyn_tl_prog, "u_s");
  s_dyn_seed_uSrc = p_glGetUniformLocation(s_dyn_seed_prog, "u_src");
  s_dyn_seed_uS = p_glGetUniformLocation(s_dyn_seed_prog, "u_s");
  s_dyn_rs_uSrc = p_glGetUniformLocation(s_dyn_rs_prog, "u_src");
  s_dyn_rs_uOld = p_glGetUniformLocation(s_dyn_rs_prog, "u_old");
  s_dyn_rs_uNew = p_glGetUniformLocation(s_dyn_rs_prog, "u_new");
  s_dyn_rs_uOff = p_glGetUniformLocation(s_dyn_rs_prog, "u_off");
  s_dyn_rs_uSrcOff = p_glGetUniformLocation(s_dyn_rs_prog, "u_src_off");
  if (!s_dyn_tl_fbo) {
    p_glActiveTexture(GL_TEXTURE0);
    s_dyn_tl_tex = new_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    // On failure the texture is freed and both names zeroed, so that a later call starts this part
    // afresh.
    if (!make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {
      glDeleteTextures(1, &s_dyn_tl_tex);
      s_dyn_tl_tex = s_dyn_tl_fbo = 0;
      return 0;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  return 1;
}

void dyn_free_objects() {
  // Without a context the names are simply forgotten. Zeroing s_alloc_scale also ends stepping,
  // since dyn_apply and the requests refuse while it is 0.
  if (s_ctx) {
    if (s_dyn_tl_fbo) p_glDeleteFramebuffers(1, &s_dyn_tl_fbo);
    if (s_dyn_tl_tex) glDeleteTextures(1, &s_dyn_tl_tex);
    for (GLuint* p : {&s_dyn_tl_prog, &s_dyn_seed_prog, &s_dyn_rs_prog})
      if (*p && p_glDeleteProgram) p_glDeleteProgram(*p);
  }
  s_dyn_tl_tex = s_dyn_tl_fbo = s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
  s_alloc_scale = 0;
  s_dyn_pending = 0;
  std::fill(std::begin(s_dyn_wide_y0), std::end(s_dyn_wide_y0), 0);
  std::fill(std::begin(s_dyn_wide_y1), std::end(s_dyn_wide_y1), 0);
}

// Moves the target to scale s, clamped to the ceiling. Returns 1 when that scale is in force, also
// when it already was, and 0 when the step was refused or put off. The old picture is saved twice,
// whole at 1x and in part at full detail, before its surface is replaced; s_hr_scale changes only
// after all copies are done.
int dyn_apply(int s) {
  if (!s_alloc_scale || !s_raster_ok || !s_ctx || s_hiw) {
    count(&GlDynresStats::refused);
    return 0;
  }
  s = std::clamp(s, 1, s_alloc_scale);
  const int old = s_hr_scale;
  if (s == old) return 1;
  // The surfaces cannot be exchanged under a running pass, so the scale is left in s_dyn_pending.
  if (s_pass_active) {
    count(&GlDynresStats::deferred);
    s_dyn_pending = s;
    return 0;
  }
  const bool timed = timing_on();
  // glFinish makes a phase include the GPU's work. Without timing it is skipped to avoid the
  // stall, and the figures then cover the CPU side alone.
  auto phase = [timed]() {
    if (timed) glFinish();
    return now_ticks();
  };
  const uint64_t t0 = now_ticks();
  // Whatever is queued was meant for the old surface and must land there before it is read.
  if (s_fb_n || s_tb_n) flush_batches(kSiteDynStep);
  if (s_up_nrects) flush_cpu_upload();
  hiw_drain();
  if (!s_fg_drawing && s_pack_dirty.valid) pack_flush();
  const uint64_t t_drain = phase();
  // The whole target at 1x.
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
  draw_state_plain();
  glViewport(0, 0, 1024, 512);
  p_glUseProgram(s_dyn_tl_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hr_tex);
  p_glUniform1i(s_dyn_tl_uHr, 0);
  // One texel per block is fetched, not an average: at old = 4, console pixel 5 reads texel 20.
  p_glUniform1i(s_dyn_tl_uS, old);
  draw_triangle();
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // What the player sees and what the game draws into, kept at the old scale in the scratch.
  KeptRect rects[2];
  int nrects = choose_rects(old, rects);
  if (nrects) {
    // The rectangles stand side by side, so the last one's right edge is the full width. If the
    // scratch cannot grow, the step goes on without them and the picture keeps 1x detail until it
    // is redrawn.
    const KeptRect& last = rects[nrects - 1];
    const int w = last.scratch_x + last.w, h = std::max(rects[0].h, last.h);
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * old, h * old, "copy/stencil scratch",
                        &s_scratch_logged))
      nrects = 0;
  }
  for (int i = 0; i < nrects; ++i)
    pass_blit(s_hr_fbo, s_scratch_fbo, rects[i].x * old, rects[i].y * old, rects[i].scratch_x * old, 0,
              rects[i].w * old, rects[i].h * old, GL_COLOR_BUFFER_BIT);
  // A surface at the new scale; a larger one already allocated is used in part when none can be had.
  GLuint tex = 0, rb = 0, fbo = 0;
  // The old surface can go now, because the 1x texture and the scratch hold all that is needed
  // from it.
  if (hr_alloc_surface(s, &tex, &rb, &fbo)) {
    delete_surface(&s_hr_tex, &s_hr_rb, &s_hr_fbo);
    s_hr_tex = tex, s_hr_rb = rb, s_hr_fbo = fbo;
    s_hr_alloc = s;
    stats_lock();
    ++s_dyn_stats.target_reallocations;
    stats_unlock();
  } else if (s_hr_alloc < s) {
    count(&GlDynresStats::refused);
    std::printf("tessivane: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old, s);
    return 0;
  }
  const uint64_t t_resample = phase();
  // Reseed from the 1x picture.
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  draw_state_plain();
  glViewport(0, 0, 1024 * s, 512 * s);
  p_glUseProgram(s_dyn_seed_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_dyn_tl_tex);
  p_glUniform1i(s_dyn_seed_uSrc, 0);
  p_glUniform1i(s_dyn_seed_uS, s);
  draw_triangle();
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const uint64_t t_reseed = phase();
  // After the reseed, which covers the whole target and would otherwise wipe out this detail.
  for (int i = 0; i < nrects; ++i)
    dyn_rescale_rect(s_scratch_tex, rects[i].scratch_x, 0, old, s_hr_fbo, rects[i].x, rects[i].y, rects[i].w,
                     rects[i].h, s);
  const uint64_t t_rects = phase();
  rescale_wide(old, s);
  const uint64_t t_wide = phase();
  // The scratch never stays larger than the new scale needs.
  const int lim_w = s > 2 ? std::min(1024 * s, 2048) : 1024 * s, lim_h = s > 2 ? std::min(512 * s, 2048) : 512 * s;
  // For s = 2 the limit is 2048x1024, for s = 4 it is 2048x2048. If either side is over, both are
  // set to the limit. The contents are lost, so this has to follow the last copy out of the
  // scratch.
  if (s_scratch_w > lim_w || s_scratch_h > lim_h) {
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, lim_w, lim_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    s_scratch_w = lim_w, s_scratch_h = lim_h;
  }
  // Switch.
  s_shift_hr = s_shift_hi = 0.5f / (float)s - 0.015625f;
  // Uniform values belong to a program, so the shift is set in each of the three. At s = 4 it is
  // 0.125 - 0.015625 = 0.109375.
  for (const auto& [prog, loc] : {std::pair{s_geo_prog, s_geo_u.shift}, std::pair{s_tex_prog, s_tex_u.shift},
                                  std::pair{s_blit_prog, s_blit_u.shift}}) {
    p_glUseProgram(prog);
    p_glUniform1f(loc, s_shift_hr);
  }
  p_glUseProgram(0);
  s_hr_scale = s_out_scale = s;
  // Stencil contents laid out for the old scale no longer match, so all of VRAM is marked stale;
  // they are rebuilt at once only when the mask check is on.
  s_stencil_valid = 0;
  s_stencil_stale = {0, 0, 1023, 511, 1};
  if (s_mask_check) rebuild_mask_stencils();
  // The 16-bit copy is packed again from the new surface when next sampled.
  s_pack_dirty = {0, 0, 1023, 511, 1};
  interp_drop_generations();
  std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), ~0ull);
  glBindTexture(GL_TEXTURE_2D, 0);
  // One locked section for the whole record, so a reader never sees two steps mixed. The copy in
  // st lets the printing happen outside the lock.
  stats_lock();
  ++s_dyn_stats.steps;
  s_dyn_stats.from = old, s_dyn_stats.to = s;
  s_dyn_stats.total_ms = ticks_ms(t_wide - t0);
  s_dyn_stats.drain_ms = ticks_ms(t_drain - t0);
  // Includes saving the rectangles and allocating the surface, not just the 1x reduction.
  s_dyn_stats.resample_ms = ticks_ms(t_resample - t_drain);
  s_dyn_stats.rects_back_ms = ticks_ms(t_rects - t_reseed);
  s_dyn_stats.wide_ms = ticks_ms(t_wide - t_rects);
  s_dyn_stats.rects = nrects;
  const GlDynresStats st = s_dyn_stats;
  stats_unlock();
  if (timed)
    std::printf("tessivane: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects "
                "back %.2f, wide %.2f)\n",
                old, s, st.total_ms, st.drain_ms, st.resample_ms, ticks_ms(t_reseed - t_resample), st.rects_back_ms,
                st.wide_ms);
  return 1;
}

// Gives the largest scale up to s that fits both limits, never below 1; a limit of 0 is not
// applied. With max_dim = 8192 and no budget, 32 comes down to 8. A budget of 100000000 alone
// gives 4, since 16 * 4194304 fits and 25 * 4194304 does not. The cap at 32 comes first, which
// keeps the products small.
int gl_live_scale_fit(int s, int max_dim, uint64_t budget) {
  s = std::min(s, 32);
  if (s < 2) return 1;
  while (s > 1 && ((max_dim > 0 && 1024 * s > max_dim) || (budget > 0 && (uint64_t)s * s * 4194304u > budget))) --s;
  return s;
}

// Switching on makes the current scale the ceiling and returns it. Without a context the switch is
// just stored and handed back.
int gl_renderer_set_dynamic_resolution(int on) {
  if (!s_ctx) {
    s_dyn_on = on != 0;
    return on;
  }
  gl_rth_guard("set_dynamic_resolution");
  s_dyn_on = on != 0;
  if (!s_raster_ok) return 0;
  if (on) {
    if (s_alloc_scale) return s_alloc_scale;
    // These modes keep a fixed scale: no ceiling is set and the answer is 1.
    if (s_hiw || s_cpu_auth_dual) return 1;
    // At 1x there is no lower scale to step to.
    if (s_hr_scale < 2 || !dyn_resources()) return 0;
    s_alloc_scale = s_hr_scale;
    return s_alloc_scale;
  }
  if (!s_alloc_scale) return 0;
  // Switching off queues a return to full scale. The ceiling has to stay set, or dyn_apply would
  // refuse that very step.
  s_dyn_pending = s_alloc_scale;
  return s_alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling() { return s_dyn_on && gl_ready() ? s_alloc_scale : 0; }

namespace {

// The render thread's share of a step asked from another thread: 1 when it went there as a record,
// else the context is taken here.
bool step_recorded(int s) {
  // The caller may then touch the context directly, and goes on with the step itself.
  if (!s_rth_on || rt_on_render_thread() || rt_held()) return false;
  if (gpu_display_is_depth24()) {
    gl_rth_guard("depth24");
    return false;
  }
  // s_rth_m_scale is the scale last sent to the render thread, so repeating it adds no record. It
  // is updated only once a record has been accepted.
  if (s == s_rth_m_scale) return true;
  if (rth_record_dyn_step(s)) {
    s_rth_m_scale = s;
    return true;
  }
  gl_rth_guard("dyn_step");
  return false;
}

}  // namespace

int gl_renderer_request_internal_scale(int s) {
  if (!s_alloc_scale || !gl_ready()) return 0;
  s = std::clamp(s, 1, s_alloc_scale);
  if (step_recorded(s)) return 1;
  // Asking for the scale already in force cancels a waiting step. The 1 returned means accepted,
  // not applied.
  s_dyn_pending = s == s_hr_scale ? 0 : s;
  return 1;
}

int gl_renderer_step_internal_scale_now(int s) {
  if (!s_alloc_scale || !gl_ready()) return 0;
  s = std::clamp(s, 1, s_alloc_scale);
  if (step_recorded(s)) return 1;
  // Cleared before the call, because dyn_apply sets it again when a pass makes it put the step
  // off.
  s_dyn_pending = 0;
  return g_dyn_apply(s) && s_hr_scale == s ? 1 : 0;
}

int gl_renderer_internal_scale_live_capable() { return gl_ready() && !s_hiw && !s_cpu_auth_dual ? 1 : 0; }

// Changes the ceiling together with the scale, so unlike a step it can go above the old ceiling.
// Returns the scale reached, which may be lower than asked, or 0.
int gl_renderer_set_internal_scale_live(int s) {
  if (!s_ctx) return 0;
  gl_rth_guard("set_internal_scale_live");
  // Refusing during a pass here keeps dyn_apply from deferring a step whose ceiling would then be
  // rolled back.
  if (!s_raster_ok || s_hiw || s_cpu_auth_dual || s_pass_active) return 0;
  s = gl_live_scale_fit(s, s_gl_max_dim, s_vram_budget);
  if (!s_alloc_scale) {
    if (!dyn_resources()) return 0;
    s_alloc_scale = s_hr_scale;
  }
  const int prev = s_alloc_scale;
  // The ceiling is moved first since dyn_apply clamps to it; on failure the previous one is
  // restored.
  s_alloc_scale = s;
  if (g_dyn_apply(s) && s_hr_scale == s) {
    s_dyn_pending = 0;
    s_rth_m_scale = s_req_scale = s;
    return s;
  }
  s_alloc_scale = prev;
  return 0;
}

void gl_renderer_dynres_stats(GlDynresStats* out) {
  if (!out) return;
  stats_lock();
  *out = s_dyn_stats;
  stats_unlock();
  // Off the render thread its scale and pending step are not read: the last scale sent is reported
  // instead, with nothing pending.
  const bool here = !s_rth_on || rt_on_render_thread() || rt_held();
  const bool raster = s_raster_ok != 0;
  out->ceiling = raster ? s_alloc_scale : 0;
  out->current = here ? (raster ? s_hr_scale : 0) : s_rth_m_scale;
  out->pending = here ? s_dyn_pending : 0;
}

void gl_renderer_host_ledger(uint64_t out6[6]) {
  if (!out6) return;
  for (int i = 0; i < 6; ++i) out6[i] = s_dyn_ledger[i];
}

void dyn_reset_stats() {
  stats_lock();
  s_dyn_stats = {};
  stats_unlock();
  std::fill(std::begin(s_dyn_ledger), std::end(s_dyn_ledger), 0);
  s_dyn_last_swap_ticks = 0;
  // The next step reads PSX_DYNRES_TIMING again.
  s_dyn_timing = -1;
}
