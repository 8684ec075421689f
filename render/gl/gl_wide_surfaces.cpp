// The wide surfaces of native-wide output: up to four render targets wider than the 4:3 picture, one
// per framebuffer origin, that the raster core draws into beside VRAM. Their configuration, view and
// current target, clears, the copy of the 4:3 centre from VRAM, the mask stencil kept over dirty
// rectangles, rectangles fed from one surface into another, and the read-backs for presentation,
// screenshots and the debug server. Everything here runs on the thread holding the GL context.
#include <chrono>
#include <cstdio>
#include <new>
#include <vector>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/gl_wide.h"
#include "render/wide/wide_state.h"

// Widths and offsets here are native pixels, not scaled ones. A width of 0 means no wide output,
// and g_wide_cur is the framebuffer being drawn into, 0 for none. g_wide_off is the margin left of
// the 4:3 centre.
int g_wide_cur = 0, g_wide_w = 0, g_wide_off = 0, g_wide_cur_base = 0;
int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
// Parallel arrays, one slot per surface. A zero framebuffer marks a free slot, whatever its other
// entries still hold.
uint32_t s_wide_fbo[4], s_wide_tex[4], s_wide_rb[4];
// s_wide_as is the scale a surface was allocated at, which may differ from the current output
// scale.
int s_wide_base[4] = {-1, -1, -1, -1}, s_wide_as[4];
// Per slot, the native rectangle [x0, x1) by [y0, y1) where colour was written and the stencil may
// no longer match it.
int s_wst_x0[4], s_wst_y0[4], s_wst_x1[4], s_wst_y1[4];
int s_wide_suppress = 0;
uint64_t s_wst_rebuilds = 0, s_wst_px = 0, s_wst_deferred = 0;
int s_wide_refused_logged = 0;
uint64_t s_cw_fbo_creates = 0, s_cw_wide_cfgs = 0, s_cw_wide_sets = 0, s_cw_wide_clears = 0;
double s_cw_wide_ms = 0;

namespace {

GLuint s_fb_prog = 0;
int s_fb_prog_failed = 0;
struct FeedbackUniforms {
  GLint rect, size, dst_scale, src_delta, mod, raw, accurate, src;
} s_fb_u;

using Clock = std::chrono::steady_clock;
void add_elapsed(Clock::time_point t0) {
  s_cw_wide_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void flush_both() {
  if (s_fb_n || s_tb_n) flush_batches(kSiteWide);
}

int slot_of_base(int base_x) {
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == base_x) return i;
  return -1;
}

// Framebuffer 0 matches nothing, otherwise it would find a free slot.
int slot_of_fbo(GLuint fbo) {
  for (int i = 0; i < 4; ++i)
    if (fbo && s_wide_fbo[i] == fbo) return i;
  return -1;
}

bool rect_empty(int i) { return s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i]; }
void rect_clear(int i) { s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0; }

// Grows the dirty rectangle to the bounding box: [0, 10) merged with [50, 60) gives [0, 60), gap
// included. An empty rectangle is replaced instead, since its zero corner would drag the box to
// the origin.
void rect_merge(int i, int x0, int y0, int x1, int y1) {
  if (x0 >= x1 || y0 >= y1) return;
  if (rect_empty(i)) {
    s_wst_x0[i] = x0, s_wst_y0[i] = y0, s_wst_x1[i] = x1, s_wst_y1[i] = y1;
    return;
  }
  s_wst_x0[i] = std::min(s_wst_x0[i], x0), s_wst_y0[i] = std::min(s_wst_y0[i], y0);
  s_wst_x1[i] = std::max(s_wst_x1[i], x1), s_wst_y1[i] = std::max(s_wst_y1[i], y1);
}

// Five bits to a GL colour: 31 becomes 248/255 with accurate blending and 1.0 without. The
// feedback shader reduces texels in the same two ways, so cleared and fed pixels agree.
float channel(int c) { return s_accurate_blend ? (float)(c * 8) / 255.0f : (float)c / 31.0f; }

// Clears rows y .. y + h of columns [x0, x1) (surface pixels) of a surface to a console colour.
void clear_columns(GLuint fbo, int y, uint32_t h, uint32_t colour, int x0, int x1) {
  const int S = s_out_scale;
  const int64_t r0 = std::max<int64_t>(0, (int64_t)y * S), r1 = std::min<int64_t>(((int64_t)y + h) * S, 512 * S);
  if (r1 <= r0 || x1 <= x0) return;
  gl_perf_mirror_begin();
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, g_wide_w * S, 512 * S);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, (GLint)r0, x1 - x0, (GLsizei)(r1 - r0));
  // glClear obeys the colour and stencil write masks, so both are opened first; a mask left closed
  // by earlier drawing would drop part of the clear.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilMask(0xFF);
  glClearColor(channel(colour & 31), channel((colour >> 5) & 31), channel((colour >> 10) & 31),
               colour & 0x8000 ? 1.0f : 0.0f);
  // Bit 15 of the colour goes to alpha and stencil alike, so the cleared area needs no stencil
  // rebuild: 0x801F gives full red, alpha 1 and stencil 1.
  glClearStencil(colour & 0x8000 ? 1 : 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_perf_mirror_end();
}

const char* const kFeedbackVs = R"(#version 330
uniform vec4 u_rect;
uniform vec2 u_size;
void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  vec2 p = mix(u_rect.xy, u_rect.zw, corner);
  gl_Position = vec4(p / u_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The source texel under each target pixel, reduced to console colour; transparent black is not drawn.
const char* const kFeedbackFs = R"(#version 330
uniform sampler2D u_src;
uniform float u_dst_scale;
uniform vec2 u_src_delta;
uniform vec3 u_mod;
uniform int u_raw;
uniform int u_accurate;
out vec4 frag;
void main() {
  vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;
  ivec2 size = textureSize(u_src, 0);
  ivec2 at = ivec2(floor(n * (float(size.y) / 512.0)));
  if (any(lessThan(at, ivec2(0))) || any(greaterThanEqual(at, size))) discard;
  vec4 t = texelFetch(u_src, at, 0);
  vec3 k = floor(floor(t.rgb * 255.0 + 0.5) / 8.0);
  if (t.a < 0.5 && k == vec3(0.0)) discard;
  vec3 c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
  if (u_raw == 0) c = clamp(c * u_mod / 255.0 * 2.0, 0.0, 1.0);
  frag = vec4(c, 1.0);
}
)";

// Builds the program at first use and remembers a failure, so a failed build is not repeated for
// every rectangle. wide_shutdown clears both.
bool feedback_program() {
  if (s_fb_prog) return true;
  if (s_fb_prog_failed) return false;
  s_fb_prog = build_program_ex(kFeedbackVs, kFeedbackFs, 0);
  if (!s_fb_prog) {
    s_fb_prog_failed = 1;
    return false;
  }
  auto at = [](const char* name) { return p_glGetUniformLocation(s_fb_prog, name); };
  // The initialisers follow the field order of FeedbackUniforms; a new uniform must be added at
  // the same position in both.
  s_fb_u = {at("u_rect"), at("u_size"), at("u_dst_scale"), at("u_src_delta"),
            at("u_mod"),  at("u_raw"),  at("u_accurate"),  at("u_src")};
  return true;
}

// What both read-backs do first: the pending drawing reaches the surface and its centre is current.
int read_prepare(int base_x, bool flat_too) {
  if (!gl_ready() || g_wide_w <= 0) return -1;
  const int i = slot_of_base(base_x);
  if (i < 0) return -1;
  // The order matters: batches, pending uploads and the drain all come before the centre copy,
  // which would otherwise take a picture without them. With flat_too false only the textured batch
  // is flushed.
  if (flat_too) flush_both();
  else flush_tex_batch(kSiteWide);
  if (s_up_nrects) flush_cpu_upload();
  hiw_drain();
  wide_blit_center(s_wide_fbo[i], base_x);
  glFinish();
  return i;
}

// count rows from row y0 of a surface as B, G, R, A bytes into out (rows width pixels apart).
bool read_rows(int slot, int y0, int count, uint32_t* out) {
  const int W = g_wide_w * s_out_scale;
  // With a pack buffer bound, glReadPixels would take the pointer as an offset into that buffer
  // instead of an address in memory.
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, y0, W, count, GL_BGRA, GL_UNSIGNED_BYTE, out);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return true;
}

}  // namespace

// A limit of 0 or less counts as unknown and lets everything through. Both sides must fit: with a
// limit of 16384 the 512 lines allow scale 32 (16384) but not 33 (16896), however narrow the
// surface is.
int wide_fits_limit(int width, int scale) {
  return s_gl_max_dim <= 0 || ((int64_t)width * scale <= s_gl_max_dim && 512 * (int64_t)scale <= s_gl_max_dim);
}

// Makes colour texture, depth-stencil buffer and framebuffer together, g_wide_w wide. On failure
// it deletes what it made, returns 0 and leaves all three outputs 0, so the caller's slot stays
// free. The counter includes failed attempts.
int wide_alloc_surface(int scale, uint32_t* texture, uint32_t* renderbuffer, uint32_t* framebuffer) {
  ++s_cw_fbo_creates;
  *texture = *renderbuffer = *framebuffer = 0;
  const int w = g_wide_w * scale, h = 512 * scale;
  if (w < 1 || scale < 1 || g_gl_test_hooks.fail_wide_alloc) return 0;
  // Old errors are dropped first so that the glGetError below speaks only for this allocation.
  gl_drain_errors();
  GLuint tex = new_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE), rb = 0, fbo = 0;
  p_glGenRenderbuffers(1, &rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (glGetError() != GL_NO_ERROR || !make_fbo(&fbo, tex, rb)) {
    if (fbo) p_glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    p_glDeleteRenderbuffers(1, &rb);
    return 0;
  }
  clear_colour_stencil(fbo);
  // Depth too: a depth-tested redraw must not meet what the memory held before.
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glDepthMask(GL_TRUE);
  glClearDepth(1.0);
  glClear(GL_DEPTH_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  *texture = tex, *renderbuffer = rb, *framebuffer = fbo;
  return 1;
}

uint32_t wide_fbo_for(int base_x) {
  if (g_wide_w <= 0) return 0;
  const int found = slot_of_base(base_x);
  if (found >= 0) return s_wide_fbo[found];
  // The limit is tested at the larger of the two scales, although the surface itself is made at
  // the output scale.
  const int s = std::max(s_alloc_scale, s_out_scale);
  if (!wide_fits_limit(g_wide_w, s)) {
    if (!s_wide_refused_logged) {
      printf("tessivane: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n", g_wide_w * s,
             512 * s, s, s_gl_max_dim);
      fflush(stdout);
      s_wide_refused_logged = 1;
    }
    return 0;
  }
  int i = 0;
  while (i < 4 && s_wide_fbo[i]) ++i;
  // No slot is evicted to make room: a fifth origin is refused until the surfaces are freed, as a
  // change of width does.
  if (i == 4) return 0;
  if (!wide_alloc_surface(s_out_scale, &s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i])) return 0;
  s_wide_as[i] = s_out_scale;
  s_wide_base[i] = base_x;
  // A reused slot must not inherit the row range or dirty rectangle of the surface that held it
  // before.
  s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
  rect_clear(i);
  return s_wide_fbo[i];
}

// Copies the 4:3 picture from the high-resolution VRAM target, or from its window tiles, between
// the margins of a wide surface. It does nothing when the wide picture is composed in another way,
// such as with a view enabled.
void wide_blit_center(uint32_t framebuffer, int base_x) {
  if (!s_wide_fast || ws_local_viewport_width() > 0 || ws_full_composite() || view_enabled || g_wide_w < 1) return;
  // The centre is the width without its two margins, cut at VRAM's 1024 columns. Width 428 with
  // offset 54 gives 320; at origin 768 only 256 columns remain.
  const int cw = std::min(g_wide_w - 2 * g_wide_off, 1024 - base_x);
  if (cw <= 0 || base_x < 0 || !framebuffer) return;
  const GLbitfield mask = GL_COLOR_BUFFER_BIT | (s_bcls_on && s_hiw ? GL_STENCIL_BUFFER_BIT : 0);
  const int slot = slot_of_fbo(framebuffer);
  // The whole centre is marked dirty even when the stencil bits are copied along.
  if (slot >= 0) rect_merge(slot, std::max(g_wide_off, 0), 0, std::min(g_wide_w, g_wide_off + cw), 512);
  const int S = s_out_scale, off = g_wide_off;
  // A blit is clipped by the scissor test, so a leftover scissor box would cut the copy.
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  if (!s_hiw) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBlitFramebuffer(base_x * S, 0, (base_x + cw) * S, 512 * S, off * S, 0, (off + cw) * S, 512 * S, mask,
                        GL_NEAREST);
  } else {
    for (int t = 0; t < s_hiw_n; ++t) {
      const HiwTile& tile = s_hiw_t[t];
      // Each tile supplies the columns it shares with the centre. With origin 320, 320 columns,
      // offset 54 and a tile over 512..1024, columns 512..640 are read from 0..128 of the tile and
      // written to 246..374.
      const int a = std::max(base_x, tile.x0), e = std::min(base_x + cw, tile.x1);
      if (a >= e) continue;
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, tile.framebuffer);
      p_glBlitFramebuffer((a - tile.x0) * S, 0, (e - tile.x0) * S, 512 * S, (a - base_x + off) * S, 0,
                          (e - base_x + off) * S, 512 * S, mask, GL_NEAREST);
    }
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Brings the stencil of the dirty rectangle up to date. With defer_centre only the margins are
// rebuilt, and the centre's part stays in the rectangle for a later call.
void wst_rebuild(int slot, int defer_centre) {
  if (slot < 0 || slot > 3 || rect_empty(slot) || !s_wide_fbo[slot]) return;
  const int S = s_out_scale, W = g_wide_w, off = g_wide_off;
  // The target size passed on is never below the allocated one, which can be at a higher scale
  // than the output.
  const int tw = W * std::max(S, s_wide_as[slot]), th = 512 * std::max(S, s_wide_as[slot]);
  const int y0 = s_wst_y0[slot], y1 = s_wst_y1[slot];
  auto rebuild = [&](int x0, int x1) {
    if (x0 >= x1) return;
    rebuild_target_stencil_tiled(s_wide_fbo[slot], tw, th, x0 * S, y0 * S, (x1 - x0) * S, (y1 - y0) * S);
    s_wst_px += (uint64_t)(x1 - x0) * (uint64_t)(y1 - y0);
    ++s_wst_rebuilds;
  };
  // References, because the deferred path writes the narrowed range back to the slot.
  int& x0 = s_wst_x0[slot];
  int& x1 = s_wst_x1[slot];
  // Without a margin, or with margins that meet, there is no centre to put off and everything is
  // rebuilt now.
  if (off <= 0 || off >= W - off || !defer_centre) {
    rebuild(x0, x1);
    rect_clear(slot);
    return;
  }
  // With width 428, offset 54 and dirty columns [20, 400), this rebuilds [20, 54) and [374, 400)
  // and leaves [54, 374) dirty.
  rebuild(x0, std::min(off, x1));
  rebuild(std::max(x0, W - off), x1);
  if (x1 <= off || x0 >= W - off) {
    rect_clear(slot);
    return;
  }
  ++s_wst_deferred;
  x0 = std::max(x0, off), x1 = std::min(x1, W - off);
}

// A width below 1 switches wide output off and forces the offset to 0. The pending drawing is
// flushed before the new values are stored, since it was queued under the old ones.
void glb_wide_configure(int width, int offset) {
  if (!gl_ready()) return;
  const Clock::time_point t0 = Clock::now();
  ++s_cw_wide_cfgs;
  const int w = width < 1 ? 0 : width, off = width < 1 ? 0 : offset;
  if (w != g_wide_w || off != g_wide_off) {
    // Only a change reaches what is pending: the sync runs per primitive.
    flush_line_batch_at(kSiteWide);
    flush_tex_batch(kSiteWide);
    hiw_drain();
  }
  if (w != g_wide_w) {
    // The surfaces have the old width and are made again on demand. A change of offset alone keeps
    // them.
    wide_free_all();
    s_wide_refused_logged = 0;
  }
  g_wide_w = w, g_wide_off = off;
  add_elapsed(t0);
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  const int e = enabled != 0;
  // A disabled view is stored as all zeros, so different paddings passed while it is off compare
  // equal and cause no flush.
  const int s = e ? shift : 0, l = e ? pad_left : 0, r = e ? pad_right : 0;
  if (view_enabled == e && view_shift == s && view_pad_left == l && view_pad_right == r) return;
  flush_both();
  view_enabled = e, view_shift = s, view_pad_left = l, view_pad_right = r;
}

// Selects the surface that later batches are mirrored into, making it if needed. A refused surface
// gives 0, which leaves no wide target.
void glb_wide_set_target(int base_x) {
  if (!gl_ready()) {
    g_wide_cur = 0;
    return;
  }
  const Clock::time_point t0 = Clock::now();
  ++s_cw_wide_sets;
  const int fbo = (int)wide_fbo_for(base_x);
  if (fbo != g_wide_cur || base_x != g_wide_cur_base) {
    // Queued batches belong to the old target and must reach it before the switch.
    flush_both();
    g_wide_cur = fbo, g_wide_cur_base = base_x;
  }
  add_elapsed(t0);
}

void glb_wide_disable_target() {
  if (!g_wide_cur) return;
  flush_both();
  g_wide_cur = 0;
}

void glb_wide_clear(int base_x, int y, int h, uint16_t colour) {
  if (!gl_ready() || s_ws_ablate == 1 || g_wide_w <= 0) return;
  const Clock::time_point t0 = Clock::now();
  ++s_cw_wide_clears;
  // Earlier batches must land first, or they would be drawn over the cleared area afterwards.
  flush_both();
  hiw_drain();
  if (const GLuint fbo = wide_fbo_for(base_x)) clear_columns(fbo, y, (uint32_t)h, colour, 0, g_wide_w * s_out_scale);
  add_elapsed(t0);
}

// Clears only the columns beside the 4:3 centre: bit 0 of sides is the left margin, bit 1 the
// right.
void glb_wide_clear_margins(int base_x, int y, int h, uint16_t colour, int sides) {
  if (!gl_ready() || g_wide_off <= 0 || s_ws_ablate == 1 || g_wide_w <= 0) return;
  const Clock::time_point t0 = Clock::now();
  ++s_cw_wide_clears;
  flush_both();
  hiw_drain();
  const int S = s_out_scale, m = g_wide_off * S, W = g_wide_w * S;
  const GLuint fbo = wide_fbo_for(base_x);
  // Margins that meet or overlap are left alone. Width 428, offset 54 and scale 2 give m = 108 and
  // W = 856, so [0, 108) and [748, 856) are cleared.
  if (fbo && 2 * m < W) {
    if (sides & 1) clear_columns(fbo, y, (uint32_t)h, colour, 0, m);
    if (sides & 2) clear_columns(fbo, y, (uint32_t)h, colour, W - m, W);
  }
  add_elapsed(t0);
}

// Draws a rectangle of one surface into the current one, with VRAM coordinates on both sides. A
// source without a surface is skipped, not created. A negative blend draws opaque, and raw ignores
// r, g and b, where 128 leaves the colour about unchanged.
void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int width, int height, int r,
                            int g, int b, int raw, int blend) {
  if (!gl_ready() || !g_wide_cur || width <= 0 || height <= 0 || g_wide_w <= 0) return;
  flush_both();
  hiw_drain();
  const int src = slot_of_base(src_base);
  if (src < 0 || (int)s_wide_fbo[src] == g_wide_cur) return;  // a surface never feeds itself
  if (!feedback_program()) return;
  const int S = s_out_scale, W = g_wide_w;
  p_glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)g_wide_cur);
  glViewport(0, 0, W * S, 512 * S);
  wide_band_scissor_x(view_pad_left, W - view_pad_left - view_pad_right);
  gl_cap(GL_STENCIL_TEST, 0);
  // VRAM column to surface column: dst_x 330 with origin 320, offset 54 and no shift becomes 64.
  const int x0 = dst_x - g_wide_cur_base + g_wide_off + view_shift, y0 = dst_y;
  const int x1 = x0 + width, y1 = y0 + height;
  p_glUseProgram(s_fb_prog);
  p_glUniform4f(s_fb_u.rect, (float)x0, (float)y0, (float)x1, (float)y1);
  p_glUniform2f(s_fb_u.size, (float)W, 512.0f);
  p_glUniform1f(s_fb_u.dst_scale, (float)S);
  // Added to a target position, this gives the source position. With src_x 10, source origin 0,
  // dst_x 330 and target origin 320 the delta is 0, so target column 64 reads source column 64,
  // which is 10 plus the offset 54.
  p_glUniform2f(s_fb_u.src_delta, (float)(src_x + g_wide_cur_base - src_base - dst_x), (float)(src_y - dst_y));
  p_glUniform3f(s_fb_u.mod, (float)r, (float)g, (float)b);
  p_glUniform1i(s_fb_u.raw, raw != 0);
  p_glUniform1i(s_fb_u.accurate, s_accurate_blend);
  p_glUniform1i(s_fb_u.src, 0);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_wide_tex[src]);
  if (blend >= 0) apply_psx_blend(blend);
  else gl_cap(GL_BLEND, 0);
  // A core profile draws only with a vertex array bound, even when the shader reads no attributes.
  p_glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_cap(GL_BLEND, 0);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glDisable(GL_SCISSOR_TEST);
  p_glUseProgram(0);
  p_glBindVertexArray(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The draw wrote alpha with the stencil test off, so the stencil was not updated. The area,
  // clipped to the surface, joins the dirty rectangle.
  const int cur = slot_of_fbo((GLuint)g_wide_cur);
  if (cur >= 0) rect_merge(cur, std::max(x0, 0), std::max(y0, 0), std::min(x1, W), std::min(y1, 512));
}

int glb_render_wide_display(uint32_t* argb, int stride, int base_x, int y, int h) {
  if (!argb || !s_ctx) return 0;
  const int slot = read_prepare(base_x, true);
  if (slot < 0) return 0;
  const int S = s_out_scale, W = g_wide_w * S;
  // Lines are scaled to surface rows and cut at the bottom: y 16, h 240 at scale 2 reads 480 rows
  // from row 32.
  const int y0 = std::max(0, y * S), count = std::min(h * S, 512 * S - y0);
  if (count <= 0 || stride < W * 4) return 0;
  // GL writes the rows tightly packed, while the caller's stride may be wider, so they pass
  // through a buffer. A failed allocation answers 0 instead of throwing.
  std::vector<uint32_t> rows;
  try {
    rows.resize((size_t)W * (size_t)count);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  read_rows(slot, y0, count, rows.data());
  for (int r = 0; r < count; ++r) {
    auto* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(argb) + (size_t)r * (size_t)stride);
    const uint32_t* from = rows.data() + (size_t)r * W;
    // The stored alpha carries the mask bit, so it is forced opaque for display.
    for (int c = 0; c < W; ++c) dst[c] = from[c] | 0xFF000000u;
  }
  return W * count;
}

int glb_wide_dump_full(uint32_t* buf, int capacity, int* out_w, int* out_h, int base_x) {
  if (!buf || !s_ctx) return 0;
  const int slot = read_prepare(base_x, false);
  if (slot < 0) return 0;
  const int S = s_out_scale, W = g_wide_w * S;
  int H = 512 * S;
  // The capacity counts pixels, and a short buffer gets whole rows only: 85,605 pixels at width
  // 856 give 100 rows. With a capacity of 0 or less the buffer must hold the full surface.
  if (capacity > 0 && (int64_t)capacity < (int64_t)W * H) H = capacity / W;
  if (H <= 0) return 0;
  read_rows(slot, 0, H, buf);
  if (out_w) *out_w = W;
  if (out_h) *out_h = H;
  return W * H;
}

void wide_shutdown() {
  wide_free_all();
  if (s_ctx && s_fb_prog && p_glDeleteProgram) p_glDeleteProgram(s_fb_prog);
  // The name dies with the context, so it is forgotten even when it could not be deleted, and a
  // new context may try the build again.
  s_fb_prog = 0, s_fb_prog_failed = 0;
  g_wide_w = g_wide_off = g_wide_cur_base = 0;
  view_enabled = view_shift = view_pad_left = view_pad_right = 0;
}
