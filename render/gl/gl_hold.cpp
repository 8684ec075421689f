// While the guest does not run (pause menus, rewind, save-state menus) the window is redrawn each
// host frame from the hold image, a copy of the last presented picture, or black. Every present is
// also recorded in a ring for diagnostics, and the probe counters and the dirty-tile test let the
// host check after a state load that the picture really changed.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_tiles.h"
#include "render/pass/pass_state.h"

namespace {

// Entry number seq sits in slot seq % 4096, so entry 4096 replaces entry 0 and only the newest
// 4096 presents can be read back.
constexpr uint64_t kRingEntries = 4096;

GLuint s_hold_tex = 0, s_hold_fbo = 0;
int s_hold_tw = 0, s_hold_th = 0;
int s_hold_kind = 0;  // 0 none, 1 a window copy, 2 a native picture still to be fitted
// What the next hold draws. The texture is either s_hold_tex or one handed to hold_set_native;
// hold_free_objects deletes only the former.
struct HoldImage {
  GLuint texture;
  int32_t w, h;
} s_hold_image = {};
int s_hold_force_4_3 = 0, s_hold_linear = 0;

GlPresentEntry s_pres_ring[kRingEntries];
uint64_t s_pres_seq = 0;
int s_probe_mode = -1;

// Reallocates only when the size changes, which discards the old pixels and leaves framebuffer 0
// bound; at an unchanged size the bindings stay as they were.
void hold_ensure_tex(int w, int h) {
  w = std::max(w, 1), h = std::max(h, 1);
  if (!s_hold_tex) {
    s_hold_tex = new_texture(0, 0, 0, 0, 0);
    p_glGenFramebuffers(1, &s_hold_fbo);
    s_hold_tw = s_hold_th = 0;
  }
  if (w == s_hold_tw && h == s_hold_th) return;
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hold_tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_hold_fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_hold_tw = w, s_hold_th = h;
}

// One pixel of the bound read framebuffer as R, G, B.
void read_pixel(int x, int y, uint8_t rgb[3]) {
  uint8_t px[4] = {};
  GLint align = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  std::memcpy(rgb, px, 3);
}

// Saturates instead of wrapping: 40000 is stored as 32767, not -25536.
int16_t i16(int v) { return (int16_t)std::clamp(v, -32768, 32767); }

}  // namespace

// Must run before present_swap, because the window's back buffer is undefined after a swap.
// Without a context or a window size the previous hold stays in place.
void hold_capture_drawable() {
  int W, H;
  present_window_size(&W, &H);
  if (!s_ctx || W <= 0 || H <= 0) return;
  hold_ensure_tex(W, H);
  // The window (the present slot while the present thread is on), before the on-screen images.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hold_tex);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
  s_hold_kind = 1;
  s_hold_image = {s_hold_tex, W, H};
  s_hold_force_4_3 = s_hold_linear = 0;
}

// The rectangle is in native pixels and is scaled by s_out_scale: 320x240 at scale 4 is copied as
// 1280x960. Fitting it to the window waits until the hold is presented.
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear) {
  if (!s_ctx || !fbo || w <= 0 || h <= 0) return;
  const int s = std::max(s_out_scale, 1);
  int cw = w * s, ch = h * s;
  if (s_hiw) {
    int lw = cw, lh = ch;
    hiw_capture_size(cw, ch, force_4_3, &lw, &lh);
    // The suggested size is taken only if it has fewer pixels, so the copy never grows beyond the
    // scaled source.
    if ((int64_t)lw * lh < (int64_t)cw * ch) cw = lw, ch = lh;
  }
  hold_ensure_tex(cw, ch);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
  // The scissor test also clips blits and would cut the copy.
  glDisable(GL_SCISSOR_TEST);
  const bool same = cw == w * s && ch == h * s;
  p_glBlitFramebuffer(x * s, y * s, (x + w) * s, (y + h) * s, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                      !same && linear ? GL_LINEAR : GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  hold_set_native(s_hold_tex, cw, ch, force_4_3, linear);
}

// Keeps only the texture's name, so the caller must keep that texture alive until the hold is
// replaced or dropped.
void hold_set_native(GLuint texture, int w, int h, int force_4_3, int linear) {
  s_hold_kind = 2;
  s_hold_image = {texture, w, h};
  s_hold_force_4_3 = force_4_3, s_hold_linear = linear;
}

void hold_drop() {
  s_hold_kind = 0;
  s_hold_image = {};
}

// Without a context the names are only forgotten, since deleting them needs GL.
void hold_free_objects() {
  if (s_ctx) {
    if (s_hold_fbo) p_glDeleteFramebuffers(1, &s_hold_fbo);
    if (s_hold_tex) glDeleteTextures(1, &s_hold_tex);
  }
  s_hold_tex = s_hold_fbo = 0;
  s_hold_tw = s_hold_th = 0;
  hold_drop();
}

// Returns 1 after a swap and 0 when nothing was drawn. A native picture is fitted on its first
// hold and then captured from the window, so later holds take the window copy branch.
int gl_renderer_present_hold_last() {
  gl_rth_guard("present_hold_last");
  int W, H;
  present_window_size(&W, &H);
  if (!s_ctx || !s_win || !s_hold_kind || !s_hold_tex || W <= 0 || H <= 0) return 0;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  const HoldImage img = s_hold_image;
  if (s_hold_kind == 1) {
    // The window copy keeps its own proportions.
    GlViewport v = {0, 0, W, H};
    if (img.w > 0 && img.h > 0 && (int64_t)img.w * H != (int64_t)img.h * W) {
      if ((int64_t)img.w * H < (int64_t)img.h * W) {
        // Narrower than the window, so bars go left and right: a 1280x960 copy in a 1920x1080
        // window gets width 1280 * 1080 / 960 = 1440 and x = 240. The products are 64-bit so they
        // cannot overflow.
        v.w = std::max((int)((int64_t)img.w * H / img.h), 1), v.x = (W - v.w) / 2;
      } else {
        v.h = std::max((int)((int64_t)img.h * W / img.w), 1), v.y = (H - v.h) / 2;
      }
    }
    present_target_quad(img.texture, 0, 0, (float)img.w, (float)img.h, 0, (float)img.w, (float)img.h, v.x, v.y, v.w,
                        v.h, 0, 0, 1);
  } else {
    GlViewport v = present_fit(W, H, s_hold_force_4_3);
    present_target_quad(img.texture, 0, 0, (float)img.w, (float)img.h, s_hold_linear, (float)img.w, (float)img.h, v.x,
                        v.y, v.w, v.h, 1, 1, 1);
    local_pair_present_shared(&v.x, &v.y, &v.w, &v.h);
    // Has to follow the draw: a new window size reallocates s_hold_tex, which may be the very
    // texture just drawn.
    hold_capture_drawable();  // the next hold re-presents the finished window
  }
  gpu_timeline_note(6, 4, 0);
  present_swap();
  return 1;
}

// The black frame also becomes the hold image, so later holds stay black instead of bringing back
// the old picture.
void gl_renderer_present_blank() {
  gl_rth_guard("present_blank");
  if (!s_ctx) return;
  interp_reset();
  int W, H;
  present_window_size(&W, &H);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  pres_record(3, 0, 0, 0, 0, GlViewport{0, 0, W, H});
  hold_capture_drawable();
  present_swap();
  present_count_forced();
  s_last_present_path = 3;
}

// Does more than record: depending on the kind it also runs post-processing and the shared pair
// step, so it belongs after the picture is drawn and before the swap. The view stored is the one
// left after those steps.
void pres_record(int kind, int sx, int sy, int sw, int sh, GlViewport v) {
  int W, H;
  present_window_size(&W, &H);
  if ((kind == 0 || kind == 1 || kind == 4) && postfx_active()) postfx_present(kind != 4, 1, v.x, v.y, v.w, v.h);
  if (kind != 5) local_pair_present_shared(&v.x, &v.y, &v.w, &v.h);
  psx_video_telemetry_compose(2, s_out_scale, sw, sh, W, H, v.w, v.h);
  if (s_probe_mode < 0) s_probe_mode = psx_env_leading_one("PSX_GL_PRESENT_PROBE") ? 1 : 0;
  GlPresentEntry& e = s_pres_ring[s_pres_seq % kRingEntries];
  // Clears what the slot's previous entry left, so the probe fields stay zero when probing is off.
  e = {};
  e.frame = (uint32_t)s_frame_count;
  e.ticks = (uint32_t)SDL_GetTicks();
  e.kind = (uint8_t)kind;
  e.src[0] = i16(sx), e.src[1] = i16(sy), e.src[2] = i16(sw), e.src[3] = i16(sh);
  e.view[0] = i16(v.x), e.view[1] = i16(v.y), e.view[2] = i16(v.w), e.view[3] = i16(v.h);
  if (s_probe_mode) {
    e.gl_error = (uint16_t)glGetError();
    // The caller's read binding is saved here and restored after the probes.
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    if (v.w > 0 && v.h > 0) {
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      read_pixel(v.x + v.w / 2, v.y + v.h / 2, e.probe);
    }
    if (kind == 0 && sw > 0 && sh > 0 && s_hr_fbo) {
      p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_hr_fbo);
      // The centre of the source in scaled pixels: sx 0, sw 320 and scale 4 read column 640.
      read_pixel((sx + sw / 2) * s_hr_scale, (sy + sh / 2) * s_hr_scale, e.src_probe);
      e.src_probe_valid = 1;
    }
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, (GLuint)read);
  }
  ++s_pres_seq;
}

void gl_renderer_present_probe_reset() {
  gl_rth_guard("present_probe_reset");
  s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

// Each counter is cleared only when its pointer is given; the forced count is read without being
// changed.
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int* forced) {
  gl_rth_guard("present_probe_take");
  if (skips) *skips = s_probe_skip, s_probe_skip = 0;
  if (swaps) *swaps = s_probe_swap, s_probe_swap = 0;
  if (dirty_marks) *dirty_marks = s_probe_dirty_marks, s_probe_dirty_marks = 0;
  if (forced) *forced = s_force_present_remaining;
}

// 0 also means that GL is not ready or the rectangle is empty.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
  gl_rth_guard("present_rect_dirty");
  if (!gl_ready() || w <= 0 || h <= 0) return 0;
  return present_tiles_dirty(x, y, w, h);
}

uint64_t gl_renderer_pres_total() {
  gl_rth_guard("pres_total");
  return s_pres_seq;
}

int gl_renderer_pres_get(uint64_t seq, GlPresentEntry* out) {
  gl_rth_guard("pres_get");
  // The first comparison keeps the unsigned subtraction from wrapping. With 5000 presents
  // recorded, 904 to 4999 can be read and 903 is refused.
  if (!out || seq >= s_pres_seq || s_pres_seq - seq > kRingEntries) return 0;
  *out = s_pres_ring[seq % kRingEntries];
  return 1;
}
