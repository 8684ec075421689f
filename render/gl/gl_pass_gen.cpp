// Frame-pass generations: the images frame passes draw between two real frames, a base image of the
// real frame plus up to 16 in-between images in phase order, kept in textures per generation.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/png_write.h"
#include "diag/frame_diagnostics.h"
#include "render/gl/frame_interpolation.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/host_time.h"
#include "render/pass/pass_state.h"
#include "render/wide/wide_state.h"
#include "runtime/core/psx_cycles.h"

// Fills and presents three rotating generation slots. A frame pass begin picks s_pgen_write and
// pass_gen_open copies the real frame into image 0; each kept pass then goes through
// pass_gen_append, which inserts its image by phase. Once a slot is current and marked as
// presenting, pass_gen_present turns the host time into a phase and shows one image or a pair.
// Textures stay allocated per slot and are remade when the image size changes.
PassGeneration s_pgen[3] = {};
int s_pdump_left = 0;
int s_pgen_write = 1;
int s_pass_flip_shown = 0;

namespace {

// One base image plus 16 in-between images.
constexpr int kImages = 17;
GLuint s_pgen_tex[3][kImages] = {};
int s_pgen_alloc_n[3] = {}, s_pgen_alloc_w[3] = {}, s_pgen_alloc_h[3] = {};
uint64_t s_pgen_order = 0;
uint64_t s_pgen_presents = 0, s_pgen_blends = 0, s_pgen_expired = 0, s_pgen_early = 0, s_pgen_late = 0;
std::string s_pdump_dir;
uint64_t s_pdump_gen = 0;

}  // namespace

// Images per generation that fit a budget of 268435456 bytes shared by three slots at 4 bytes per
// pixel, at most 17. For 1280x960 the quotient is 18, capped to 17; for 2560x1920 it is 4, the
// base and three phases. An empty size gets the full 17.
int pass_gen_cap(int w, int h) {
  const int64_t bytes = int64_t(w) * h * 4 * 3;
  if (bytes <= 0) return kImages;
  return int(std::min<int64_t>(268435456 / bytes, kImages));
}

// Makes sure slot g has at least `need` textures of this size. A larger count adds to the existing
// ones and keeps their images; a new size discards them all. On failure the textures made so far
// stay counted and usable.
int pass_gen_reserve(int g, int need, int w, int h) {
  GlPassBeginDiag& d = s_pass_begin_diag;
  if (need > pass_gen_cap(w, h)) {
    d.resource = "generation_slot_cap";
    return 0;
  }
  if (s_pgen_alloc_w[g] == w && s_pgen_alloc_h[g] == h && s_pgen_alloc_n[g] >= need) return 1;
  if (s_pgen_alloc_w[g] != w || s_pgen_alloc_h[g] != h) {
    // Without a context there is nothing to delete, and the names are simply forgotten.
    if (s_ctx && s_pgen_alloc_n[g]) glDeleteTextures(s_pgen_alloc_n[g], s_pgen_tex[g]);
    s_pgen_alloc_n[g] = 0;
    std::fill_n(s_pgen_tex[g], kImages, 0u);
    s_pgen_alloc_w[g] = w, s_pgen_alloc_h[g] = h;
  }
  while (s_pgen_alloc_n[g] < need) {
    GLenum e = glGetError();
    d.gl_error_before = e;
    while (e != GL_NO_ERROR) e = glGetError();
    d.resource = "generation_texture";
    GLuint t = 0;
    glGenTextures(1, &t);
    if (!t) {
      d.gl_error = glGetError();
      return 0;
    }
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    d.gl_error = glGetError();
    s_pgen_tex[g][s_pgen_alloc_n[g]++] = t;
    ++s_pass_allocs;
  }
  return 1;
}

// Copies the record's source area from the current targets. Path 0 reads the high-resolution
// target; otherwise the full width of the wide strip based at x is read, and the texture is left
// unchanged if no such strip exists. The texture must already have the generation's size.
void pass_capture_into(uint32_t texture, const PassGeneration* record) {
  if (!record || !texture) return;
  hiw_drain();
  const int s = s_hr_scale;
  const int x = record->source_rect[0], y = record->source_rect[1], w = record->source_rect[2],
            h = record->source_rect[3];
  glBindTexture(GL_TEXTURE_2D, texture);
  if (!record->path) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * s, y * s, w * s, h * s);
  } else {
    int wide = -1;
    for (int i = 0; i < 4 && g_wide_w > 0; ++i)
      if (s_wide_fbo[i] && s_wide_base[i] == x) wide = i;
    if (wide >= 0) {
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[wide]);
      glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, y * s, g_wide_w * s, h * s);
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// With open_generation set, starts a new generation in the write slot. Without it, only checks
// that the slot is active, not yet presenting, and was opened for the same rectangle, so that
// further passes can add to it.
int pass_gen_open(int open_generation, int pass_x, int pass_y, int pass_w, int pass_h, const int source[4],
                  int wide, int capture_w, int capture_h, int plan_period) {
  GlPassBeginDiag& d = s_pass_begin_diag;
  if (open_generation) {
    // pass_gen_present rejects images whose size differs from the interpolation size, so such a
    // generation is refused before any drawing.
    if (capture_w != s_interp_w || capture_h != s_interp_h) {
      d.reason = "capture_size";
      return 0;
    }
    const int g = s_pgen_write;
    if (!pass_gen_reserve(g, 1, capture_w, capture_h)) {
      d.reason = "generation_reserve";
      return 0;
    }
    PassGeneration& gen = s_pgen[g];
    // Reset after the reservation, so a failed one leaves the old record as it was.
    gen = PassGeneration{};
    // Increasing number that pass_gen_choose_write hands over as the slot's age.
    gen.order = ++s_pgen_order;
    gen.stamp = psx_get_cycle_count();
    std::copy_n(source, 4, gen.source_rect);
    gen.pass_rect[0] = pass_x, gen.pass_rect[1] = pass_y, gen.pass_rect[2] = pass_w, gen.pass_rect[3] = pass_h;
    gen.flip_x = source[0], gen.flip_y = source[1], gen.path = wide;
    gen.x = pass_x, gen.y = pass_y;
    gen.w = capture_w, gen.h = capture_h;
    gen.frames = uint32_t(plan_period > 0 ? plan_period : 1);
    gen.flip_shown = s_pass_flip_shown;
    pass_capture_into(s_pgen_tex[g][0], &gen);
    gen.image_count = 1;
    gen.alpha[0] = 0;
    gen.active = 1;
    return 1;
  }
  const PassGeneration& gen = s_pgen[s_pgen_write];
  if (!gen.active || gen.presenting || gen.pass_rect[0] != pass_x || gen.pass_rect[1] != pass_y ||
      gen.pass_rect[2] != pass_w || gen.pass_rect[3] != pass_h) {
    d.reason = "generation_state";
    return 0;
  }
  return 1;
}

// Bit i of the mask is set for an active slot: slots 0 and 2 active give 5. A negative answer
// keeps the previous write slot.
void pass_gen_choose_write(int current) {
  unsigned mask = 0;
  uint64_t order[3];
  for (int i = 0; i < 3; ++i) {
    if (s_pgen[i].active) mask |= 1u << i;
    order[i] = s_pgen[i].order;
  }
  const int g = render_pass_generation_write(current, mask, order, 3);
  if (g >= 0) s_pgen_write = g;
}

void pass_gen_append(uint32_t alpha) {
  PassGeneration& gen = s_pgen[s_pgen_write];
  const int g = s_pgen_write;
  // Once a generation is presenting, its image order must not change any more; a count of 17 is
  // full.
  if (!gen.active || gen.presenting || gen.image_count > 16) return;
  const uint32_t count = gen.image_count;
  // Reaching the memory cap drops the image silently, and the generation goes on with fewer
  // phases.
  if (int(count) >= pass_gen_cap(gen.w, gen.h)) return;
  if (!pass_gen_reserve(g, int(count) + 1, gen.w, gen.h)) return;
  // The slot past the last image holds a free texture: draw into it, then move it into phase order.
  const GLuint tex = s_pgen_tex[g][count];
  pass_capture_into(tex, &gen);
  // Walks back past larger phases but stops at 1, so the base stays first; equal phases keep
  // arrival order. With phases 0, 16384, 49152 and a new 32768, p goes from 3 to 2, and 49152
  // moves to slot 3.
  uint32_t p = count;
  while (p >= 2 && alpha < gen.alpha[p - 1]) --p;
  for (uint32_t i = count; i > p; --i) {
    s_pgen_tex[g][i] = s_pgen_tex[g][i - 1];
    gen.alpha[i] = gen.alpha[i - 1];
  }
  s_pgen_tex[g][p] = tex;
  gen.alpha[p] = alpha;
  gen.image_count = count + 1;
}

// Returns 0 for an index out of range and for a slot without a texture.
uint32_t pass_gen_texture(int g, int image) {
  return g >= 0 && g < 3 && image >= 0 && image < kImages ? s_pgen_tex[g][image] : 0;
}

int gl_renderer_pass_set_flip_shown(int flag) {
  gl_rth_guard("pass_set_flip_shown");
  // Copied into a generation when it is opened, so changing it does not affect those already open.
  s_pass_flip_shown = flag != 0;
  return s_pass_flip_shown;
}

int gl_renderer_pass_image_textures(uint64_t* bytes) {
  gl_rth_guard("pass_image_textures");
  int n = 0;
  uint64_t b = 0;
  for (int g = 0; g < 3; ++g) {
    n += s_pgen_alloc_n[g];
    b += uint64_t(s_pgen_alloc_n[g]) * uint64_t(s_pgen_alloc_w[g]) * uint64_t(s_pgen_alloc_h[g]) * 4;
  }
  if (bytes) *bytes = b;
  return n;
}

void gl_renderer_pass_dump_arm(const char* folder, int count) {
  gl_rth_guard("pass_dump_arm");
  if (!folder || !*folder || count <= 0) {
    s_pdump_left = 0;
    return;
  }
  // Cut to 399 characters so that folder, counters and extension fit the 512-byte name in
  // pass_dump_generation.
  s_pdump_dir.assign(folder, std::min<size_t>(std::char_traits<char>::length(folder), 399));
  s_pdump_left = count;
}

// Every image of the generation as a new PNG file (a name already there, or a link, is left alone).
void pass_dump_generation(int g) {
  if (g < 0 || g > 2) return;
  const PassGeneration& gen = s_pgen[g];
  std::vector<uint8_t> rgb;
  try {
    rgb.resize(size_t(gen.w) * gen.h * 3);
  } catch (...) {
    // Returns before the counters change, so this generation does not use up one of the requested
    // dumps.
    return;
  }
  if (rgb.empty()) return;
  // RGB rows are rarely a multiple of 4: 322 pixels make 966 bytes, which default alignment would
  // pad to 968 and overrun the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (uint32_t i = 0; i < gen.image_count; ++i) {
    glBindTexture(GL_TEXTURE_2D, s_pgen_tex[g][i]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    char name[512];
    // Dump 3, image 1 at phase 32768 is named g003_01_a32768.png.
    std::snprintf(name, sizeof(name), "%s/g%03llu_%02u_a%05u.png", s_pdump_dir.c_str(),
                  (unsigned long long)s_pdump_gen, i, gen.alpha[i]);
    std::string png;
    if (png_encode_channels(rgb.data(), uint32_t(gen.w), uint32_t(gen.h), &png))
      psx::atomic_create_file(name, png.data(), png.size());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  ++s_pdump_gen;
  --s_pdump_left;
}

// Returns 1 when an image was presented. 0 means that nothing was shown, whether for lack of a
// fitting generation, expiry or a failed present.
int pass_gen_present(uint64_t now) {
  PassGeneration& g = s_pgen[s_pgen_cur];
  if (!g.active || !g.presenting || g.interval_span == 0 || g.path != s_interp_source_path || g.w != s_interp_w ||
      g.h != s_interp_h)
    return 0;
  // 0 is the start of the interval and 1 its end: start 1000, span 400 and now 1100 give 0.25.
  // Converting before subtracting gives a negative phase for a time before the start, where
  // unsigned arithmetic would wrap.
  const double phase = (double(now) - double(g.interval_start)) / double(g.interval_span);
  int lo = 0, hi = 0;
  float t = 0;
  // When no image can be selected for this phase the generation is finished; clearing active takes
  // it out of the mask in pass_gen_choose_write.
  if (!render_pass_gen_select_mode(g.alpha, g.image_count, interp_hold_on(), &lo, &hi, &t, phase)) {
    ++s_pgen_expired;
    g.active = 0;
    return 0;
  }
  if (!s_ctx || !s_interp_enabled) return 0;
  if (!interp_may_present()) return 0;
  if (!interp_present_pair(s_pgen_tex[s_pgen_cur][lo], s_pgen_tex[s_pgen_cur][hi], interp_blend_mode_on(), t))
    return 0;
  ++s_pgen_presents;
  if (hi != lo) ++s_pgen_blends;
  // More than 1/64 of an interval past the end counts as late, though the image was still shown.
  if (phase > 1.015625) ++s_pgen_late;
  return 1;
}

void gl_renderer_pass_service_presents() {
  gl_rth_guard("pass_service_presents");
  // While a pass is open the targets hold its drawing, so presents wait until it is closed.
  if (gl_renderer_pass_unavailable() || s_pass_active || !(s_interp_source_hz > 0)) return;
  FrameInterpolationSchedule* sched = interp_schedule();
  const double per_frame = double(psx_host_counter_frequency()) / s_interp_source_hz;
  uint64_t due = 0;
  // Accepts presents due up to one source frame beyond the current interval's end.
  while (frame_interpolation_schedule_due(sched, psx_host_counter(), &due, sched->interval_end + per_frame)) {
    latency_ring_mark(2);
    const int shown = pass_gen_present(due);
    latency_ring_mark(3);
    // Leaves the loop before consuming, so a due time that could not be served stays in the
    // schedule.
    if (!shown) break;
    frame_interpolation_schedule_consume(sched);
    ++s_pgen_early;
  }
}

void gl_renderer_pass_diag(GlPassGenDiag* out) {
  gl_rth_guard("pass_diag");
  if (!out) return;
  *out = GlPassGenDiag{};
  interp_generation_counts(&out->promotions, &out->unmatched_flips);
  out->pass_presents = s_pgen_presents;
  out->blended_presents = s_pgen_blends;
  out->expired = s_pgen_expired;
  out->early_presents = s_pgen_early;
  const double f = double(gl_renderer_perf_frequency());
  // Ticks to microseconds: 25000 ticks at 10 MHz give 2500. A zero frequency yields 0 instead of a
  // division by zero.
  out->cost_us = f > 0 ? uint64_t(pass_cost_estimate_ticks() * 1000000.0 / f) : 0;
  // Counts the images of the current generation, not of the one being written.
  out->frame_images = s_pgen[s_pgen_cur].image_count;
  out->late_presents = s_pgen_late;
  out->cost_rewarms = pass_cost_rewarms();
}
