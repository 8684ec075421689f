// Temporal frame blending: on a display faster than the game, each guest frame the VRAM or wide present
// hands over is captured, and the interval up to the next guest frame is shown as cross-fades of the
// last two captures (change-adaptive on request), or as the render passes' in-between frames. The
// presenter waits for each present's deadline itself, so while blending is on it owns the cadence.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>

#include "common/psx_env.h"
#include "diag/frame_diagnostics.h"
#include "gpu/gpu_triangle_record.h"
#include "media/mdec.h"
#include "render/gl/frame_interpolation.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/host_time.h"
#include "render/pass/pass_state.h"
#include "render/pass/psx_openxr.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

// Created by the first capture that has to be resized and then kept. Captures at the source size
// are copied straight from the read framebuffer and never need it.
GLuint s_interp_fbo = 0;
// Size of the storage in the capture textures, which can be smaller than the source. Both are 0
// after a reset, a size no capture can have, so the next capture allocates again.
int s_interp_cur = 0, s_interp_w = 0, s_interp_h = 0;
// The valid field counts usable captures: 0 none, 1 only the current one, 2 a current and a
// previous one to fade between.
int s_interp_enabled = 0, s_interp_source = 0, s_interp_valid = 0, s_interp_source_path = -1;
double s_interp_source_hz = 0;
int s_pgen_cur = 0;

namespace {

// Blend mode and hold are never both 1. With both at 0 the fade is linear.
int s_interp_blend_mode = 0, s_interp_hold = 0, s_interp_diag = 0;
double s_interp_host_hz = 0, s_interp_target_hz = 0;
// The source size is kept before any reduction of the capture, since the scanlines follow it
// rather than the texture size.
int s_interp_prev = 0, s_interp_src_w = 0, s_interp_src_h = 0;
int s_interp_force_4_3 = 0, s_interp_linear = 0;
int s_interp_origin_x = -1, s_interp_origin_y = -1;
double s_interp_phase_lo = 0, s_interp_phase_hi = 1;
FrameFlipTracker s_interp_flip = {0, 1, 0};
FrameInterpolationSchedule s_interp_schedule = {};
int s_interp_xr_gated = 0;
// Index chosen by match_generations at capture time and consumed by promote_generation when the
// interval starts; -1 when nothing waits.
int s_pgen_promote = -1;
// The interval, present and idle totals restart at every interp_take_plan_inputs. The other
// counters here run on and survive interp_reset.
uint64_t s_interp_captures = 0, s_interp_duplicates = 0, s_interp_swaps = 0, s_intervals_since_plan = 0,
         s_pgen_promotions = 0, s_pgen_unmatched = 0, s_present_ticks_accum = 0, s_idle_ticks_accum = 0;
double s_present_cost_ema = 0;
// Cadence diagnostics: the start of the measurement and the counts then.
uint64_t s_diag_t0 = 0, s_diag_captures = 0, s_diag_swaps = 0;

struct InterpUniforms {
  GLint prev, curr, alpha, blend_mode, gamma, uv_rect, scanline, scan_strength, scan_lines, scan_scale;
} s_iu = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
GLuint s_iu_prog = 0;  // the program the locations belong to

void locate_uniforms() {
  // Looked up once per program name. A new program can reuse an old name, which is why
  // interp_free_objects clears the remembered one.
  if (s_iu_prog == s_interp_prog) return;
  s_iu_prog = s_interp_prog;
  const GLuint p = s_interp_prog;
  s_iu = {p_glGetUniformLocation(p, "u_prev"),         p_glGetUniformLocation(p, "u_curr"),
          p_glGetUniformLocation(p, "u_alpha"),        p_glGetUniformLocation(p, "u_blend_mode"),
          p_glGetUniformLocation(p, "u_gamma"),        p_glGetUniformLocation(p, "u_uv_rect"),
          p_glGetUniformLocation(p, "u_scanline"),     p_glGetUniformLocation(p, "u_scanline_strength"),
          p_glGetUniformLocation(p, "u_scanline_lines"), p_glGetUniformLocation(p, "u_scanline_scale")};
}

// An OpenXR session turns blending off; a change of that forgets the captures.
bool xr_gate() {
  // Every query that passes through here can therefore drop captures as a side effect, on entering
  // a session as well as on leaving it.
  const int xr = psx_openxr_session_active() ? 1 : 0;
  if (xr != s_interp_xr_gated) {
    interp_reset();
    s_interp_xr_gated = xr;
  }
  return xr != 0;
}

// Re-specifies the capture textures at the capture size.
void reallocate(int cw, int ch, int sw, int sh) {
  // New storage has undefined contents, so neither capture may be shown until it is written again.
  s_interp_valid = 0;
  s_interp_cur = s_interp_prev = 0;
  s_interp_w = cw, s_interp_h = ch, s_interp_src_w = sw, s_interp_src_h = sh;
  p_glActiveTexture(GL_TEXTURE0);
  for (GLuint t : s_interp_tex) {
    if (!t) continue;
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Drops stale generations and promotes the oldest one recorded for this frame.
void match_generations(int origin_x, int origin_y, int path) {
  // Ages are measured in guest cycles, not host time, so a paused guest does not make a generation
  // stale.
  const uint64_t now = psx_cycle_count, vb = g_psx_vblank_cycles;
  PassCapturedFrame frame = {origin_x, origin_y, path, s_interp_w, s_interp_h};
  unsigned mask = 0;
  uint64_t stamps[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    PassGeneration& g = s_pgen[i];
    stamps[i] = g.stamp;
    // A generation already on display is neither expired nor matched a second time.
    if (!g.active || g.presenting) continue;
    // A generation expires after four vblanks for each frame it spans, a span of 0 counting as 1:
    // with 2 frames it lives 8 vblanks. The first test catches a stamp ahead of the counter, where
    // the unsigned subtraction would wrap to a huge age.
    if (g.stamp > now || now - g.stamp > 4 * vb * std::max<uint64_t>(g.frames, 1)) {
      g.active = 0;
      continue;
    }
    if (render_pass_gen_flip_matches(g.flip_shown, g.flip_x, g.flip_y, g.path, g.w, g.h, frame.origin_x,
                                     frame.origin_y, frame.path, frame.w, frame.h))
      mask |= 1u << i;
  }
  // Several generations can match the same flip. Taking the oldest shows them in the order they
  // were recorded.
  const int oldest = mask ? render_pass_generation_oldest(mask, stamps, 3) : -1;
  if (oldest >= 0) {
    s_pgen_promote = oldest;
  } else {
    // No recorded generation belongs to this frame, so the one on display ends too and the
    // interval falls back to the captures. It is counted only if it was still active, not if the
    // loop above just expired it.
    if (s_pgen[s_pgen_cur].active) ++s_pgen_unmatched;
    s_pgen[s_pgen_cur].active = 0;
  }
}

void promote_generation(uint64_t interval_start, uint64_t interval_ticks) {
  // Runs at the start of the presented interval rather than at capture, because the in-between
  // frames are timed from that moment.
  if (s_pgen_promote < 0) return;
  const int k = s_pgen_promote;
  s_pgen_promote = -1;
  // The generation shown so far is retired, unless the promoted one is in the same slot, which
  // must stay active.
  if (k != s_pgen_cur) s_pgen[s_pgen_cur].active = 0;
  s_pgen_cur = k;
  PassGeneration& g = s_pgen[k];
  g.presenting = 1;
  g.interval_start = interval_start;
  // A generation recorded over several guest frames covers as many intervals: 2 frames at 20 ms
  // each give a span of 40 ms in ticks.
  g.interval_span = (uint64_t)std::max<uint32_t>(g.frames, 1) * interval_ticks;
  if (!g.flip_shown) pass_capture_into(pass_gen_texture(k, 0), &g);  // the real frame is only now shown
  ++s_pgen_promotions;
  if (s_pdump_left > 0) pass_dump_generation(k);
}

void cadence_diag(uint64_t now, uint64_t f) {
  if (!s_interp_diag) return;
  // The first call only sets the baseline, as there is no span to divide by yet.
  if (!s_diag_t0) {
    s_diag_t0 = now, s_diag_captures = s_interp_captures, s_diag_swaps = s_interp_swaps;
    return;
  }
  const double dt = (double)(now - s_diag_t0) / (double)f;
  // Rates are averaged over at least five seconds, then the window restarts: 150 captures in 5.0 s
  // print as 30.00 captures/s.
  if (dt < 5.0) return;
  std::printf("tessivane: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
              (double)(s_interp_captures - s_diag_captures) / dt, (double)(s_interp_swaps - s_diag_swaps) / dt);
  std::fflush(stdout);
  s_diag_t0 = now, s_diag_captures = s_interp_captures, s_diag_swaps = s_interp_swaps;
}

}  // namespace

int gl_interp_enabled() { return s_interp_enabled; }

void interp_phase(double* lo, double* hi) {
  *lo = s_interp_phase_lo, *hi = s_interp_phase_hi;
}

void interp_drop_generations() {
  for (PassGeneration& g : s_pgen) g.active = 0;
  s_pgen_promote = -1;
}

// Forgets captures, timing and generations but keeps the settings, the textures and the counters.
// The cleared size and path make the next capture count as a new layout.
void interp_reset() {
  s_interp_valid = 0;
  s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
  s_interp_source_path = -1;
  frame_interpolation_schedule_reset(&s_interp_schedule);
  frame_flip_tracker_reset(&s_interp_flip);
  s_interp_origin_x = s_interp_origin_y = -1;
  s_interp_phase_lo = 0, s_interp_phase_hi = 1;
  interp_drop_generations();
}

void gl_renderer_set_interpolation(int enable, int mode, double host_hz, double target_hz, double source_hz) {
  gl_rth_guard("set_interpolation");
  // Without an explicit target the host rate is used, and the target is never below the source
  // rate: host 50, target 0 and source 60 give 60.
  double target = target_hz > 0 ? target_hz : host_hz;
  if (source_hz > target) target = source_hz;
  // Both rates must lie within 1 to 1000 Hz. Anything else, NaN included, leaves blending off.
  const int on = enable && source_hz >= 1 && source_hz <= 1000 && source_hz <= target && target <= 1000;
  s_interp_diag = psx_env_enabled("PSX_GL_INTERP_DIAG") ? 1 : 0;
  const double new_target = on ? target : 0, new_source = on ? source_hz : 0;
  // Must run before the new values are stored, since it compares against the old ones. Repeating
  // the same rates, or changing only the mode, keeps the captures and causes no visible restart.
  if (on != s_interp_enabled || new_target != s_interp_target_hz || new_source != s_interp_source_hz) interp_reset();
  s_interp_enabled = on;
  s_interp_host_hz = host_hz;
  s_interp_blend_mode = mode == 1;
  s_interp_hold = mode == 2;
  s_interp_target_hz = new_target, s_interp_source_hz = new_source;
  if (on) {
    // No thread named: the render thread does not start while blending is on.
    std::printf("tessivane: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s "
                "(%s; no motion vectors)\n",
                target, source_hz,
                mode == 2 ? "hold, in-between frames from render passes"
                : mode == 1 ? "change-adaptive blend"
                            : "linear blend");
  } else {
    std::printf("tessivane: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
  }
}

// Needs no reset: the modes are read at each present, so a change applies from the next one with
// the captures already held.
void gl_renderer_set_interpolation_blend(int mode) {
  gl_rth_guard("set_interpolation_blend");
  s_interp_blend_mode = mode == 1;
  s_interp_hold = mode == 2;
}

void gl_renderer_set_interpolation_source(int source) {
  gl_rth_guard("set_interpolation_source");
  // Any source other than 1 means that every capture counts as a new frame.
  const int flip_aware = source == 1;
  // The flip tracker and the phase range belong to one source kind and would mistime the first
  // intervals of the other.
  if (flip_aware != s_interp_source) interp_reset();
  s_interp_source = flip_aware;
  if (s_interp_enabled && flip_aware)
    std::printf("tessivane: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

void gl_renderer_interpolation_source_diag(int* source, uint32_t* frames_per_flip, uint64_t* captures,
                                           uint64_t* duplicates) {
  gl_rth_guard("interpolation_source_diag");
  if (source) *source = s_interp_source;
  if (frames_per_flip) *frames_per_flip = s_interp_flip.cadence;
  if (captures) *captures = s_interp_captures;
  if (duplicates) *duplicates = s_interp_duplicates;
}

int gl_renderer_interpolation_owns_cadence() {
  // While this returns 1 the interval presenter does the waiting, so a caller that also paced
  // frames would wait twice.
  if (!s_ctx || !s_interp_enabled) return 0;
  return !xr_gate() && !s_interp_suspended ? 1 : 0;
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps) {
  gl_rth_guard("interpolation_diag");
  if (enabled) *enabled = s_interp_enabled;
  if (suspended) *suspended = s_interp_suspended;
  if (valid) *valid = s_interp_valid;
  if (host_hz) *host_hz = s_interp_host_hz;
  if (target_hz) *target_hz = s_interp_target_hz;
  if (swaps) *swaps = s_interp_swaps;
}

// Captures alternate between the first two textures, so both must exist before blending can run.
int interp_active() {
  if (!s_interp_enabled) return 0;
  return !xr_gate() && !s_interp_suspended && s_interp_tex[0] && s_interp_tex[1] ? 1 : 0;
}

// Returns 0 when there is nothing to capture, 1 for a repeat of the frame already held and 2 when
// a new capture was stored. Position and size are given before output scaling.
int interp_capture(GLuint fbo, int sx, int sy, int w, int h, int linear, int force_4_3, int wide, int origin_x,
                   int origin_y, int dirty) {
  if (!fbo || w <= 0 || h <= 0) return 0;
  const int s = std::max(s_out_scale, 1);
  const int W = w * s, H = h * s;
  int cw = W, ch = H;
  // The reduced size is taken only if it has fewer pixels than the source, so a capture is never
  // enlarged. The products are 64-bit to avoid overflow at high scales.
  if (s_hiw) {
    int lw = W, lh = H;
    hiw_capture_size(W, H, force_4_3, &lw, &lh);
    if ((int64_t)lw * lh < (int64_t)W * H) cw = lw, ch = lh;
  }
  const int path = wide ? 1 : 0;
  // Two captures can be cross-faded only if they share size, path and aspect; any difference
  // starts over with a single capture.
  const bool same = cw == s_interp_w && ch == s_interp_h && W == s_interp_src_w && H == s_interp_src_h &&
                    path == s_interp_source_path && force_4_3 == s_interp_force_4_3;
  if (!s_interp_source) {
    // Every capture fills one whole interval here, so the phase always runs from 0 to 1.
    s_interp_phase_lo = 0, s_interp_phase_hi = 1;
    if (!same) reallocate(cw, ch, W, H);
  } else {
    const int fresh = frame_flip_is_new_frame(!same, s_interp_valid == 0, dirty, origin_x, origin_y,
                                              s_interp_origin_x, s_interp_origin_y);
    // Stored for repeats too, so that the next call compares with the last vblank and not with the
    // last stored capture.
    s_interp_origin_x = origin_x, s_interp_origin_y = origin_y;
    // The tracker has to see repeats as well: it sets the part of the fade that the coming
    // interval shows.
    frame_flip_tracker_vblank(&s_interp_flip, fresh, &s_interp_phase_lo, &s_interp_phase_hi);
    // A repeat leaves both captures alone. Storing it would make previous and current identical
    // and end the fade early.
    if (!fresh) {
      ++s_interp_duplicates;
      return 1;
    }
    // Has to come before the matching, which compares generations with the capture size set here.
    if (!same) reallocate(cw, ch, W, H);
    match_generations(origin_x, origin_y, path);
  }
  // The oldest frame is overwritten.
  const int t = s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_valid == 2 ? s_interp_prev : 0;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  // A scissor left enabled would clip the blit below.
  glDisable(GL_SCISSOR_TEST);
  if (cw == W && ch == H) {
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_interp_tex[t]);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx * s, sy * s, W, H);
    glBindTexture(GL_TEXTURE_2D, 0);
  } else {
    if (!s_interp_fbo) p_glGenFramebuffers(1, &s_interp_fbo);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
    // Attached anew each time because the target texture alternates.
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[t], 0);
    p_glBlitFramebuffer(sx * s, sy * s, sx * s + W, sy * s + H, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                        linear ? GL_LINEAR : GL_NEAREST);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The first capture goes to texture 0 (valid 1), the second to 1 (previous 0, current 1, valid
  // 2), the third to 0 again (previous 1, current 0). The old current index must move to previous
  // before it is replaced below.
  if (s_interp_valid) {
    s_interp_prev = s_interp_cur;
    s_interp_valid = 2;
  } else {
    s_interp_valid = 1;
  }
  s_interp_cur = t;
  ++s_interp_captures;
  s_interp_force_4_3 = force_4_3, s_interp_source_path = path, s_interp_linear = linear;
  return 2;
}

// Draws one blended picture into the window and swaps. Both textures may be the same, as happens
// when only one capture exists.
int interp_present_pair(GLuint prev, GLuint curr, int mode, float alpha) {
  const uint64_t t0 = psx_host_counter();
  int W, H;
  present_window_size(&W, &H);
  const GlViewport v = present_fit(W, H, s_interp_force_4_3);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  gl_cap(GL_BLEND, 0);
  gl_cap(GL_STENCIL_TEST, 0);
  glViewport(0, 0, W, H);
  // True when the picture leaves part of the window uncovered, such as 1440 x 1080 at x 240 in a
  // 1920 x 1080 window. Those borders would otherwise show old buffer contents.
  const bool boxed = W > 0 && H > 0 && (v.x > 0 || v.y > 0 || v.w < W || v.h < H);
  if (boxed) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (s_bezel_tex) present_bezel(W, H);
  }
  // Set again because the bezel is drawn in between and the picture depends on this state.
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  gl_cap(GL_BLEND, 0);
  glViewport(v.x, v.y, v.w, v.h);
  const GLint filter = s_interp_linear ? GL_LINEAR : GL_NEAREST;
  for (int unit = 1; unit >= 0; --unit) {
    p_glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, unit ? curr : prev);
    // Filtering is stored in each texture, and the caller chooses the textures, so it is set on
    // both at every present.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  }
  locate_uniforms();
  p_glUseProgram(s_interp_prog);
  p_glUniform1i(s_iu.prev, 0);
  p_glUniform1i(s_iu.curr, 1);
  p_glUniform1f(s_iu.alpha, alpha);
  p_glUniform1i(s_iu.blend_mode, mode);
  p_glUniform1f(s_iu.gamma, s_present_gamma);
  p_glUniform4f(s_iu.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);  // the first captured row at the top
  // The height tests also guard the division below: 480 source rows in a 1080 pixel high view give
  // a scale of 2.25.
  const bool scan = s_scanline_on && s_interp_src_h > 0 && v.h > 0;
  p_glUniform1i(s_iu.scanline, scan ? 1 : 0);
  if (scan) {
    p_glUniform1f(s_iu.scan_strength, s_scanline_strength);
    p_glUniform1f(s_iu.scan_lines, (float)s_interp_src_h);
    p_glUniform1f(s_iu.scan_scale, (float)v.h / (float)s_interp_src_h);
  }
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  pres_record(4, 0, 0, s_interp_w, s_interp_h, v);
  // Cleared so that a swap time left from an earlier present cannot be subtracted below.
  s_dyn_last_swap_ticks = 0;
  present_swap();
  ++s_interp_swaps;
  // Includes the swap, and with it any time the driver blocks there.
  const uint64_t cost = psx_host_counter() - t0;
  s_present_ticks_accum += cost;
  s_present_cost_ema = render_pass_ema(s_present_cost_ema, (double)cost);
  if (s_dyn_on) {
    ++s_dyn_ledger[4];
    // Only the time outside the swap is added: a cost of 900 ticks with 700 in the swap adds 200.
    // The test keeps the unsigned difference from wrapping.
    if (s_dyn_last_swap_ticks < cost) s_dyn_ledger[2] += cost - s_dyn_last_swap_ticks;
  }
  return 1;
}

// Blocks the calling thread for the interval, waiting for each deadline and presenting after it.
// The capture for this interval must already be done, since it sets the phase range and the
// generation to promote.
void interp_present_source_interval() {
  const uint64_t f = psx_host_counter_frequency();
  const uint64_t start = psx_host_counter();
  if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, start, f, s_interp_source_hz, s_interp_target_hz,
                                                s_interp_phase_lo, s_interp_phase_hi))
    return;
  ++s_intervals_since_plan;
  // One guest frame in counter ticks: 1,000,000,000 ticks/s at 50 Hz give 20,000,000, which limits
  // a single wait to 80,000,000.
  const uint64_t interval = s_interp_source_hz > 0 ? (uint64_t)((double)f / s_interp_source_hz) : 0;
  promote_generation(start, interval);
  // No single wait runs past a few guest frames, whatever the counter does.
  const uint64_t max_wait = std::max<uint64_t>(4 * interval, 1);
  uint64_t deadline = 0;
  float alpha = 0;
  while (frame_interpolation_schedule_next(&s_interp_schedule, psx_host_counter(), &deadline, &alpha)) {
    const uint64_t idle = psx_host_wait_until(deadline, f, max_wait);
    s_idle_ticks_accum += idle;
    if (s_dyn_on) s_dyn_ledger[0] += idle;
    latency_ring_mark(2);
    // An in-between frame from the render passes goes first; the cross-fade is used only when none
    // was presented for this deadline.
    if (!pass_gen_present(deadline)) {
      // Hold mode fixes the weight at 1, so all fallback presents in the interval show the same
      // picture.
      const float a = s_interp_hold ? 1.0f : alpha;
      // Checked again after each wait. If it fails, nothing is shown for this deadline but the
      // pacing goes on.
      if (s_ctx && s_interp_enabled && !xr_gate() && !s_interp_suspended && s_interp_valid > 0)
        interp_present_pair(s_interp_tex[s_interp_valid == 2 ? s_interp_prev : s_interp_cur],
                            s_interp_tex[s_interp_cur], s_interp_blend_mode, a);
    }
    latency_ring_mark(3);
  }
  // A nonzero end means time is left after the last present. Waiting it out keeps the guest from
  // starting its next frame early.
  const uint64_t end = frame_interpolation_schedule_end(&s_interp_schedule);
  if (end) {
    const uint64_t idle = psx_host_wait_until(end, f, max_wait);
    s_idle_ticks_accum += idle;
    if (s_dyn_on) s_dyn_ledger[0] += idle;
  }
  cadence_diag(psx_host_counter(), f);
}

void interp_free_objects() {
  // Without a context there is nothing to delete, but the name is still forgotten so that a later
  // context creates its own.
  if (s_interp_fbo && s_ctx) p_glDeleteFramebuffers(1, &s_interp_fbo);
  s_interp_fbo = 0;
  s_iu_prog = 0;
  interp_reset();
}

void interp_take_plan_inputs(InterpPlanInputs* out) {
  *out = {s_idle_ticks_accum, s_present_ticks_accum, s_intervals_since_plan, s_present_cost_ema};
  // Reading clears the totals, so each plan sees only what came after the last one. The smoothed
  // present cost carries over.
  s_idle_ticks_accum = s_present_ticks_accum = s_intervals_since_plan = 0;
}

// This is the live schedule, not a copy, so changes through the pointer affect the running
// interval.
FrameInterpolationSchedule* interp_schedule() { return &s_interp_schedule; }
int interp_hold_on() { return s_interp_hold; }
int interp_blend_mode_on() { return s_interp_blend_mode; }

int interp_may_present() {
  // Evaluated first because a session change clears the captures, and the valid count below must
  // be read after that.
  const bool xr = xr_gate();
  return !xr && !s_interp_suspended && s_interp_valid > 0 ? 1 : 0;
}

void interp_generation_counts(uint64_t* promotions, uint64_t* unmatched) {
  if (promotions) *promotions = s_pgen_promotions;
  if (unmatched) *unmatched = s_pgen_unmatched;
}
