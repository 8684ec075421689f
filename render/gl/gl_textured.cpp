// Textured primitives on the GPU. Every vertex carries its texture page, CLUT, colour depth,
// window, sampling bounds and filter, so the textured program reads VRAM words itself and a batch
// breaks only on what the vertices cannot carry. A batch is drawn in one to three passes that map
// PS1 blending and the mask bit onto GL blending and stencil bit 0.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>

#include "gpu/gpu_sw_renderer.h"
#include "mods/mod_texture_banks.h"
#include "render/gl/gl_bloom.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_wide.h"
#include "textures/gpu_hd_textures.h"

namespace {

// Every field is a float, so the struct has no padding: 27 fields of 4 bytes make the 108 asserted
// below. flush_tex_batch_impl uploads the array byte for byte, so a field added or moved here also
// changes what the vertex attributes must describe.
struct TexVertex {
  float x, y, u, v, r, g, b, a;
  float page_x, page_y, clut_x, clut_y, depth, raw;
  // Inclusive texel limits in the order low u, low v, high u, high v.
  float lim[4];
  float semi, q, twin;
  float hd_source[4];
  float hd_mode, filter;
};
static_assert(sizeof(TexVertex) == 108, "the textured vertex layout");

TexVertex s_tb[kTexBatchVertices];
// The key of the open batch, meaningful while s_tb_n is not zero. gpu_textured_triangle sets it
// with a batch's first triangle and compares later ones against it.
int s_tb_semi = -2, s_tb_mask = 0, s_tb_filter = 0, s_tb_gate = 0, s_tb_twin = 0, s_tb_depth = 0, s_tb_b3d = 0,
    s_tb_nobatch = 0;
// Raised by gpu_textured_rect around its two triangles, because rectangles take no dither.
int s_prim_rect = 0;
// Every vertex of the batch samples nearest native texels (no filter, LOD or replacement); some
// vertex dithers.
int s_tb_nearest = 0, s_tb_dithers = 0;

struct TexUniforms {
  GLuint prog;
  GLint semipass, semimode, maskset;
};
TexUniforms s_tu{};

// Uniform locations belong to one program, so they are looked up again whenever s_tex_prog names
// another one. Fetch them through this function after any program switch; an older copy may hold
// the wrong locations.
const TexUniforms& tex_uniforms() {
  if (s_tu.prog != s_tex_prog) {
    s_tu.prog = s_tex_prog;
    s_tu.semipass = p_glGetUniformLocation(s_tex_prog, "u_semipass");
    s_tu.semimode = p_glGetUniformLocation(s_tex_prog, "u_semimode");
    s_tu.maskset = p_glGetUniformLocation(s_tex_prog, "u_maskset");
  }
  return s_tu;
}

}  // namespace

// s_tb_n counts vertices, not triangles. With s_puv_valid set, s_pu and s_pv replace the integer
// texture coordinates in the vertices.
int s_tb_n = 0, s_puv_valid = 0;
float s_pu[3], s_pv[3];
// s_batch_reason is indexed by the reason codes 0 to 7 that gpu_textured_triangle passes to
// break_batch.
uint64_t s_batch_reason[8], s_batch_total = 0, s_cw_batches = 0;
int s_twin_batching = 0, s_wide_fast = 1, s_bcls_on = 0, s_fg_drawing = 0;
// Nesting depth of flushes: only the outermost one adds to s_cw_flush_ms, so a nested flush is not
// timed twice.
int s_cw_flush_depth = 0;
double s_cw_flush_ms = 0;

// ---- Bounds ------------------------------------------------------------------------------------

void tex_page_bounds(int* lo, int* hi) {
  // Coordinates wrap at 256. A range inside one 256-texel block keeps its low bytes (256..300
  // becomes 0..44), while one that crosses a block edge, such as 250..260, touches both ends of
  // the page and has to allow all of 0..255.
  if ((*lo >> 8) == (*hi >> 8)) {
    *lo &= 255;
    *hi &= 255;
  } else {
    *lo = 0;
    *hi = 255;
  }
}

// Turns the two end coordinates of a rectangle's axis into inclusive limits. The end a1 is
// exclusive: 0 to 16 gives 0..15, and the flipped 16 to 0 gives 1..16. The limits belong to the
// unshifted coordinates, so the caller shifts both ends by one only afterwards, when this returns
// 1.
int tex_rect_axis(int a0, int a1, int* lo, int* hi) {
  *lo = std::min(a0, a1);
  *hi = std::max(a0, a1);
  if (a1 > a0 && *lo < *hi) --*hi;
  else if (a1 < a0 && *lo < *hi) ++*lo;
  tex_page_bounds(lo, hi);
  return a1 < a0;  // a flipped axis samples one texel further
}

// Finds the inclusive texel limits of a triangle and may change u and v: an axis that runs
// backwards has its three coordinates raised by one. Callers must therefore pass arrays they can
// afford to have altered.
void tex_tri_bounds(const int x[3], const int y[3], int u[3], int v[3], int perspective, int lim[4]) {
  int* t[2] = {u, v};
  int lo[2], hi[2];
  for (int a = 0; a < 2; ++a) lo[a] = std::min({t[a][0], t[a][1], t[a][2]}), hi[a] = std::max({t[a][0], t[a][1], t[a][2]});
  int g[2] = {0, 0};
  // Twice the signed area. With perspective, or an area of zero, no direction is worked out and
  // the limits keep both extreme coordinates.
  const int64_t area = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(x[2] - x[0]) * (y[1] - y[0]);
  if (!perspective && area != 0) {
    for (int a = 0; a < 2; ++a) {
      const int* c = t[a];
      // nx and ny are the texture gradient along screen x and y, multiplied by area. For corners
      // (0,0), (16,0), (0,16) with u 0, 16, 0, area is 256, nx 256 and ny 0.
      const int64_t nx = (int64_t)c[0] * (y[1] - y[2]) + (int64_t)c[1] * (y[2] - y[0]) + (int64_t)c[2] * (y[0] - y[1]);
      const int64_t ny = (int64_t)c[0] * (x[2] - x[1]) + (int64_t)c[1] * (x[0] - x[2]) + (int64_t)c[2] * (x[1] - x[0]);
      // A direction counts only when the coordinate changes along a single screen axis; a rotated
      // or skewed mapping gives 0 and leaves limits and coordinates alone. A negative area
      // reverses the sign of both gradients, which the next line undoes.
      int64_t d = nx == 0 ? ny : ny == 0 ? nx : 0;
      if (area < 0) d = -d;
      g[a] = d > 0 ? 1 : d < 0 ? -1 : 0;
      // The far end is exclusive, as in tex_rect_axis: u 0, 16, 0 above is limited to 0..15, and
      // the mirrored 16, 0, 16 to 1..16 with its coordinates becoming 17, 1, 17.
      if (g[a] > 0 && lo[a] < hi[a]) --hi[a];
      else if (g[a] < 0 && lo[a] < hi[a]) ++lo[a];
    }
  }
  // The limits are wrapped into the page from the original values before the coordinates move.
  for (int a = 0; a < 2; ++a) {
    tex_page_bounds(&lo[a], &hi[a]);
    if (g[a] < 0)
      for (int i = 0; i < 3; ++i) ++t[a][i];
  }
  lim[0] = lo[0], lim[1] = lo[1], lim[2] = hi[0], lim[3] = hi[1];
}

// Looks for a right angle with axis-aligned legs, one of them a single pixel long. On success r is
// the corner, s the end of the short leg and l the end of the other: (0,0), (1,0), (0,20) gives 0,
// 1, 2. The outputs are untouched when it returns 0.
int tex_strip_corners(const int x[3], const int y[3], int* r_out, int* s_out, int* l_out) {
  for (int r = 0; r < 3; ++r) {
    const int a = (r + 1) % 3, b = (r + 2) % 3;
    const bool right = (y[a] == y[r] && x[b] == x[r]) || (x[a] == x[r] && y[b] == y[r]);
    if (!right) continue;
    // Each leg runs along one axis, so the sum of both distances is its length. A leg of length
    // zero is refused below, as the triangle would have no area.
    const int la = std::abs(x[a] - x[r]) + std::abs(y[a] - y[r]), lb = std::abs(x[b] - x[r]) + std::abs(y[b] - y[r]);
    if (la == 1 && lb != 0) {
      *r_out = r, *s_out = a, *l_out = b;
      return 1;
    }
    if (lb == 1 && la != 0) {
      *r_out = r, *s_out = b, *l_out = a;
      return 1;
    }
  }
  return 0;
}

// ---- Passes ------------------------------------------------------------------------------------

static void dual_source_blend() {
  // The destination is scaled by the alpha of the shader's second output, so one draw can mix
  // texels that replace the picture with texels that blend. Destination alpha is simply
  // overwritten.
  gl_cap(GL_BLEND, 1);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
}

void tex_set_semipass(int pass) { p_glUniform1i(tex_uniforms().semipass, pass); }

// Class -1 is opaque, 4 without mask checking blends in one dual-source draw, and the rest need
// two draws: pass 1 unblended, then pass 2 for the STP texels with the PS1 blend. The program,
// vertex array and textures must already be bound.
void tex_draw_passes_ex(int count, int cls, int set, int check, int invalidate, int bloom) {
  const TexUniforms& u = tex_uniforms();
  p_glUniform1i(u.semimode, cls < 0 ? 0 : cls);
  auto draw = [&](int semipass) {
    p_glUniform1i(u.semipass, semipass);
    glDrawArrays(GL_TRIANGLES, 0, count);
  };
  int last_pass = 0;
  if (cls == -1) {
    gl_cap(GL_BLEND, 0);
    mask_stencil_ex(set, check);
    draw(0);
    // With checking on, the stencil has to be exact for whatever is drawn next, so a pass without
    // colour marks the STP texels. With checking off that pass is saved and the stencil is
    // declared stale instead; with the set bit on, the first pass has marked everything already.
    if (check) {
      // STP texels wrote bit 15 although the set bit is off: mark them.
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      mask_stencil_ex(1, check);
      draw(2);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      last_pass = 2;
    } else if (!set && invalidate) {
      s_stencil_valid = 0;
    }
  } else if (cls == 4 && !check) {
    dual_source_blend();
    if (!set) {
      gl_cap(GL_STENCIL_TEST, 0);
      draw(0);
      if (invalidate) s_stencil_valid = 0;
    } else {
      // The set bit marks every pixel drawn, so stencil bit 0 is replaced with 1 throughout; the
      // write mask of 1 protects the other bits.
      gl_cap(GL_STENCIL_TEST, 1);
      glStencilMask(1);
      glStencilFunc(GL_ALWAYS, 1, 1);
      glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
      draw(0);
    }
  } else {
    gl_cap(GL_BLEND, 0);
    mask_stencil_ex(set, check);
    draw(1);
    apply_psx_blend(cls);
    // STP texels carry bit 15 themselves, so this pass marks the mask whether or not the set bit
    // is on.
    mask_stencil_ex(1, check);
    draw(2);
    last_pass = 2;
  }
  if (!s_bcls_on || s_fg_drawing) return;
  // Bloom classes in stencil bit 2: a clear pass for opaque flat batches, else a mark pass.
  const bool clear = cls == -1 && !bloom;
  bcls_begin(1, 0);
  glStencilFunc(GL_ALWAYS, clear ? 0 : 2, 255);
  p_glUniform1i(s_tex_u.bcls, clear ? 2 : 1);
  draw(0);
  p_glUniform1i(s_tex_u.bcls, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // The class pass altered blend, stencil and semipass state. What follows puts back the state of
  // the last ordinary pass, so a caller that draws again gets the same result with or without
  // bloom.
  if (cls == 4 && !check) {
    dual_source_blend();
    if (set) {
      glStencilMask(1);
      glStencilFunc(GL_ALWAYS, 1, 1);
    } else {
      gl_cap(GL_STENCIL_TEST, 0);
    }
  } else {
    if (cls < 0) gl_cap(GL_BLEND, 0);
    else apply_psx_blend(cls);
    mask_stencil_ex(last_pass == 2 ? 1 : set, check);
  }
  p_glUniform1i(u.semipass, last_pass);
}

// ---- The textured batch ------------------------------------------------------------------------

void flush_tex_batch_impl() {
  // The count is taken and zeroed before anything else is called, so a flush reached from inside
  // this one finds an empty batch. When GL is not ready the vertices are dropped.
  const int n = s_tb_n, cls = s_tb_semi;
  s_tb_n = 0;
  if (!n || !gl_ready()) return;
  wide_stencil_ready();
  ++s_cw_batches, ++s_batch_total;
  const bool outer = s_cw_flush_depth++ == 0;
  const auto t0 = std::chrono::steady_clock::now();
  hr_begin(1);
  // The variant has to be entered before s_tex_prog is bound and its uniforms are looked up, and
  // is left only after the second target has been drawn too.
  if (s_tb_nearest) tex_nearest_enter(s_tb_dithers != 0);
  p_glUseProgram(s_tex_prog);
  // A bank texture stands in for VRAM as the source of texels. Its palette comes from the bank as
  // well, unless the bank uses a live CLUT, which is read from VRAM.
  const GLuint vram = s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex;
  const GLuint palette = s_tb_bank_tex && !s_tb_bank_live_clut ? s_tb_bank_tex : s_raw_tex;
  // The units are bound from 2 down to 0, which leaves unit 0 active afterwards.
  p_glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, s_tb_hd_tex ? s_tb_hd_tex : s_up_tex);
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, palette);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, vram);
  p_glUniform1i(tex_uniforms().maskset, s_tb_mask);
  p_glBindVertexArray(s_tex_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
  // Specifying the whole buffer anew lets the driver hand out fresh storage instead of waiting for
  // earlier draws that still read the old one.
  p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(n * sizeof(TexVertex)), s_tb, GL_STREAM_DRAW);
  depth_apply_ex(s_tb_depth, 1);
  tex_draw_passes_ex(n, cls, s_tb_mask, s_mask_check, 1, s_tb_b3d);
  if (s_tb_depth) depth_restore_ex(s_tb_depth, 1, n);
  const GlTexQueueInfo info{cls,     s_tb_mask, s_tb_depth,  s_tb_gate,
                            s_tb_b3d, vram,      palette,     s_tb_hd_tex,
                            s_tb_nearest ? (s_tb_dithers ? 1 : 2) : 0};
  // The second target reuses the same vertices as a plain float array, which relies on the packed
  // layout of TexVertex.
  second_target_tex(&s_tb[0].x, n, info);
  tex_nearest_leave();
  hr_end();
  --s_cw_flush_depth;
  if (outer) s_cw_flush_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void flush_tex_batch(int site) {
  if (!s_tb_n) return;
  record_flush_site((uint32_t)site, 0);
  flush_tex_batch_impl();
}

// Forgets the pending vertices without drawing them; flush_tex_batch is the call that keeps them.
void gl_tex_batch_reset() {
  s_tb_n = 0;
  s_tb_semi = -2;
}

static void break_batch(int reason) {
  ++s_batch_reason[reason];
  flush_tex_batch(reason == 6 ? kSiteBatchFull : kSiteKeyChange);
}

// The textured vertex's alpha: no depth, the near form -(sz + 65536 cp), or past 65535 the float
// bits of sz + 2 with cp in bit 1.
float depth_code(float sz, int cp) {
  // Written this way round so that NaN also means no depth. The three forms cannot be confused:
  // exactly 1, negative, or above 65537. For example sz 100 with cp set becomes -65636.
  if (!(sz > 0)) return 1.0f;
  if (sz <= 65535.0f) return -(sz + 65536.0f * (float)(cp != 0));
  const float f = sz + 2.0f;
  uint32_t bits;
  memcpy(&bits, &f, 4);
  // Clearing three low bits makes room for the flag and costs less than 1/16 just above 65536,
  // where neighbouring floats are 1/128 apart.
  bits = (bits & ~7u) | (cp ? 2u : 0u);
  float out;
  memcpy(&out, &bits, 4);
  return out;
}

// Appends one triangle to the batch, first flushing whatever must be drawn or uploaded before it.
// With bounds null the limits are computed here and ui and vi may be shifted; with bounds given
// they are used as they are.
void gpu_textured_triangle(const int xi[3], const int yi[3], int ui[3], int vi[3], const float col[9],
                                  uint16_t page, int cx, int cy, int raw, int semi, const int* bounds) {
  if (gl_tri_culled(xi, yi, 3)) return;
  const bool dither = s_dither_mode != 0 && s_dither_bit && !raw && !s_prim_rect;
  const bool deep = s_pc_valid || s_pq_valid;
  // Filter 2 and the LOD flag, 16, apply only to primitives with precise position or perspective
  // data: filter 2 with LOD gives 18 there and 0 for a plain rectangle. Banks sample unfiltered.
  const int filter = s_selected_bank_tex                 ? 0
                     : (!bounds || s_puv_valid) && deep ? s_tex_filter + (s_tex_lod ? 16 : 0)
                                                        : (s_tex_filter == 2 ? 0 : s_tex_filter);
  int lim[4];
  if (bounds) std::copy(bounds, bounds + 4, lim);
  else tex_tri_bounds(xi, yi, ui, vi, s_pq_valid, lim);
  ++s_scene_prims_tex;
  // The low four bits select the page in steps of 64 words and bit 4 selects the lower half: 0x1A
  // is x 640, y 256.
  const int page_x = (page & 15) * 64, page_y = (page & 16) ? 256 : 0;
  int depth = (page >> 7) & 3;
  if (depth == 3) depth = 2;
  // Pending VRAM writes must land before this triangle samples them, since the shader reads the
  // texture directly.
  if (s_up_nrects) flush_cpu_upload();
  if (s_pack_dirty.valid) {
    // A bank brings its own page: only a live palette reads VRAM.
    if (!s_selected_bank_tex) flush_pack_if_sampling(page_x, page_y, depth, cx, cy);
    else if (s_selected_bank_live_clut && depth < 2) flush_pack_if_sampling(-1, 0, depth, cx, cy);
  }
  // Four five-bit fields take 20 bits, which a float vertex field holds exactly.
  const int twin = s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15;
  // A replacement image under HD-native authority, through the GL texture cache.
  GpuHdTextureImage hd{};
  GLuint hd_tex = 0;
  if (s_hd_native_authority && !s_selected_bank_tex &&
      gpu_hd_textures_acquire_gl_draw(page, (uint16_t)cx, (uint16_t)cy, lim, (uint32_t)twin, semi >= 0, &hd) &&
      hd.w > 0 && hd.h > 0) {
    // The cache is keyed by image and generation, so a changed image is uploaded again. If no
    // texture can be had, hd_mode stays 0 and native texels are drawn. The image is released at
    // the end of the function, after its pixels were last needed.
    hd_tex = hd_cache_use(hd.key, hd.generation);
    if (!hd_tex)
      hd_tex = hd_cache_insert(hd.key, hd.generation, hd.pixels, (int)hd.width, (int)hd.height, (int)hd.stride);
    if (hd_tex) gpu_hd_textures_note_applied();
  }
  const int hd_mode = hd_tex ? (int)hd.kind : 0;
  int x0 = std::min({xi[0], xi[1], xi[2]}), y0 = std::min({yi[0], yi[1], yi[2]});
  int x1 = std::max({xi[0], xi[1], xi[2]}), y1 = std::max({yi[0], yi[1], yi[2]});
  if (s_pc_valid) ++x1, ++y1;
  mark_prim_write(x0, y0, x1, y1, 0);
  // Flat primitives queued earlier must reach the target first, or this triangle would end up
  // beneath them.
  if (s_fb_n) {
    record_flush_site(kSiteTexturedPrim, 1);
    flush_flat_batch_impl();
  }
  const float gx[3] = {s_pc_valid ? s_pc_x[0] : (float)xi[0], s_pc_valid ? s_pc_x[1] : (float)xi[1],
                       s_pc_valid ? s_pc_x[2] : (float)xi[2]};
  const int gate = bd_prim_gate(gx, 3, 1);
  const GlBatchClass bc = gl_batch_classify(semi, s_mask_check, mod_texture_bank_batchable(s_selected_bank_tex != 0, s_mask_check, semi));
  const int depth_mode = pgxp_tri_depth_mode(semi), b3d = s_bcls_on && s_pc_valid && s_pz_valid;
  if (depth_mode) depth_before_tri();
  // Textures, blend class and the mask bit are set once per batch, so a change ends it. Filter and
  // texture window travel in the vertices and split a batch only under mask checking, the window
  // also while s_twin_batching is off.
  if (s_tb_n) {
    int reason = -1;
    if (s_selected_bank_tex != s_tb_bank_tex || s_selected_bank_live_clut != s_tb_bank_live_clut ||
        hd_tex != s_tb_hd_tex || bc.no_batch || s_tb_nobatch)
      reason = 0;
    else if (bc.cls != s_tb_semi) reason = 1;
    else if (s_mask_set != s_tb_mask) reason = 2;
    else if (s_mask_check && filter != s_tb_filter) reason = 3;
    else if (gate != s_tb_gate) reason = 4;
    else if ((s_mask_check || !s_twin_batching) && twin != s_tb_twin) reason = 5;
    else if (depth_mode != s_tb_depth || b3d != s_tb_b3d) reason = 7;
    else if (s_tb_n > kTexBatchVertices - 3) reason = 6;
    if (reason >= 0) break_batch(reason);
  }
  if (!s_tb_n) {
    s_tb_semi = bc.cls, s_tb_mask = s_mask_set, s_tb_filter = filter, s_tb_gate = gate, s_tb_twin = twin;
    s_tb_depth = depth_mode, s_tb_b3d = b3d, s_tb_nobatch = bc.no_batch;
    s_tb_bank_tex = s_selected_bank_tex, s_tb_bank_live_clut = s_selected_bank_live_clut;
    s_tb_hd_tex = hd_tex;
    s_tb_nearest = 1, s_tb_dithers = 0;
  }
  // A batch starts out as nearest and undithered; one filtered or replaced triangle costs the
  // whole batch the nearest program, and one dithered triangle selects dither for it.
  if (filter || hd_mode) s_tb_nearest = 0;
  if (dither) s_tb_dithers = 1;
  // 0 is opaque, 1 upwards the blend mode plus one, and 8 is added for dither: mode 1 with dither
  // gives 10.
  const float semi_code = (float)((semi >= 0 ? semi + 1 : 0) + (dither ? 8 : 0));
  for (int i = 0; i < 3; ++i) {
    TexVertex& o = s_tb[s_tb_n + i];
    // Clearing first leaves hd_mode and hd_source at zero for triangles without a replacement
    // image.
    o = {};
    o.x = s_pc_valid ? s_pc_x[i] : (float)xi[i];
    o.y = s_pc_valid ? s_pc_y[i] : (float)yi[i];
    o.u = s_puv_valid ? s_pu[i] : (float)ui[i], o.v = s_puv_valid ? s_pv[i] : (float)vi[i];
    o.r = col[i * 3], o.g = col[i * 3 + 1], o.b = col[i * 3 + 2];
    o.a = 1.0f;
    o.page_x = (float)page_x, o.page_y = (float)page_y;
    o.clut_x = (float)cx, o.clut_y = (float)cy;
    o.depth = (float)depth, o.raw = raw ? 1.0f : 0.0f;
    for (int k = 0; k < 4; ++k) o.lim[k] = (float)lim[k];
    o.semi = semi_code;
    o.q = s_pq_valid ? s_pq[i] : 0.0f;
    o.twin = (float)twin;
    o.filter = (float)filter;
    if (hd_mode) {
      o.hd_source[0] = (float)hd.x, o.hd_source[1] = (float)hd.y;
      o.hd_source[2] = (float)hd.w, o.hd_source[3] = (float)hd.h;
      o.hd_mode = (float)hd_mode;
    }
  }
  TexVertex* out = s_tb + s_tb_n;
  if (s_pc_valid && s_pz_valid) {
    float sz[3] = {s_pz[0], s_pz[1], s_pz[2]};
    float wts[3][3];
    float px[3] = {out[0].x, out[1].x, out[2].x}, py[3] = {out[0].y, out[1].y, out[2].y};
    // px and py are moved outwards in place, and wts receives the weights that express each new
    // corner through the three old ones.
    if (depth_mode == 1 && s_pgxp_seam && seam_expand(px, py, wts, pgxp_seam_width())) {
      // The originals are copied because the loop overwrites the vertices it interpolates from.
      const TexVertex src[3] = {out[0], out[1], out[2]};
      for (int i = 0; i < 3; ++i) {
        // Texture coordinates and colours of a moved vertex, from the unexpanded triangle.
        float wt[3], wc[3], sum_t = 0, sum_c = 0, q = 0;
        for (int j = 0; j < 3; ++j) {
          // Weighting by q and dividing by the sum keeps the texture perspective-correct at the
          // moved corner. Colours do the same only under s_pgxp_cpersp, with 1/sz in place of a
          // missing q.
          wt[j] = wts[i][j] * (s_pq_valid ? s_pq[j] : 1.0f);
          wc[j] = wts[i][j] * (s_pgxp_cpersp ? (s_pq_valid ? s_pq[j] : 1.0f / sz[j]) : 1.0f);
          sum_t += wt[j], sum_c += wc[j], q += wts[i][j] * src[j].q;
        }
        for (int j = 0; j < 3; ++j) {
          // A sum near zero would blow up the division, so the plain weights are used instead.
          if (s_pq_valid && sum_t > 1e-12f) wt[j] /= sum_t;
          else if (s_pq_valid) wt[j] = wts[i][j];
          if (s_pgxp_cpersp && sum_c > 1e-12f) wc[j] /= sum_c;
          else if (s_pgxp_cpersp) wc[j] = wts[i][j];
        }
        TexVertex& o = out[i];
        o.u = o.v = o.r = o.g = o.b = 0;
        for (int j = 0; j < 3; ++j) {
          o.u += wt[j] * src[j].u, o.v += wt[j] * src[j].v;
          o.r += wc[j] * src[j].r, o.g += wc[j] * src[j].g, o.b += wc[j] * src[j].b;
        }
        o.q = s_pq_valid ? (q > 1e-9f ? q : src[i].q) : 0.0f;
        o.x = px[i], o.y = py[i];
      }
      // The depths move last, because the colour weights above still need those of the original
      // corners.
      seam_sz(wts, sz);
    }
    for (int i = 0; i < 3; ++i) out[i].a = depth_code(sz[i], s_pgxp_cpersp);
  }
  float lx[3] = {out[0].x, out[1].x, out[2].x}, ly[3] = {out[0].y, out[1].y, out[2].y};
  pgxp_log_triangle('T', depth_mode, semi, lx, ly);
  s_tb_n += 3;
  // A triangle that may not share a batch is drawn at once; s_tb_nobatch also keeps a later one
  // from joining it.
  if (bc.no_batch) flush_tex_batch(kSiteNoBatch);
  gpu_hd_textures_release_image(&hd);
}

static void mod_colours(float col[9]) {
  for (int i = 0; i < 3; ++i)
    col[i * 3] = (float)s_mod_r / 255.0f, col[i * 3 + 1] = (float)s_mod_g / 255.0f, col[i * 3 + 2] = (float)s_mod_b / 255.0f;
}

static int current_semi() { return s_semi_en ? s_semi_mode : -1; }

// A right triangle with a one-pixel leg at output scale 2 or more is drawn as the whole one-pixel
// quad, the texture constant across the short side as the native rasterizer samples it.
static void textured_triangle(const int x[3], const int y[3], const int u[3], const int v[3], const float col[9],
                              uint16_t page, int cx, int cy, int raw) {
  int r, s, l;
  if (s_out_scale >= 2 && tex_strip_corners(x, y, &r, &s, &l)) {
    // The fourth corner completes the parallelogram: r (0,0), s (1,0) and l (0,20) give (1,20).
    // Two triangles then cover the full pixel column, where the original would cover about half of
    // it at higher scales.
    const int fx = x[s] + x[l] - x[r], fy = y[s] + y[l] - y[r];
    const float* cr = col + r * 3;
    const float* cl = col + l * 3;
    const int xa[3] = {x[r], x[s], x[l]}, ya[3] = {y[r], y[s], y[l]};
    // The texture coordinate of s is ignored in favour of that of r, and the new corner takes that
    // of l, so nothing varies across the short side.
    int ua[3] = {u[r], u[r], u[l]}, va[3] = {v[r], v[r], v[l]};
    const float ca[9] = {cr[0], cr[1], cr[2], cr[0], cr[1], cr[2], cl[0], cl[1], cl[2]};
    const int xb[3] = {x[s], x[l], fx}, yb[3] = {y[s], y[l], fy};
    int ub[3] = {u[r], u[l], u[l]}, vb[3] = {v[r], v[l], v[l]};
    const float cb[9] = {cr[0], cr[1], cr[2], cl[0], cl[1], cl[2], cl[0], cl[1], cl[2]};
    gpu_textured_triangle(xa, ya, ua, va, ca, page, cx, cy, raw, current_semi(), nullptr);
    gpu_textured_triangle(xb, yb, ub, vb, cb, page, cx, cy, raw, current_semi(), nullptr);
    return;
  }
  // Copies, because gpu_textured_triangle may shift the coordinates it is given.
  int uu[3] = {u[0], u[1], u[2]}, vv[3] = {v[0], v[1], v[2]};
  gpu_textured_triangle(x, y, uu, vv, col, page, cx, cy, raw, current_semi(), nullptr);
}

static void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                              uint16_t page) {
  float col[9];
  mod_colours(col);
  int lim[4];
  // The limits are computed once for the whole rectangle and shared by both triangles, so the two
  // halves clamp alike along the diagonal.
  if (tex_rect_axis(u0, u1, &lim[0], &lim[2])) ++u0, ++u1;
  if (tex_rect_axis(v0, v1, &lim[1], &lim[3])) ++v0, ++v1;
  s_prim_rect = 1;
  const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
  int ua[3] = {u0, u1, u0}, va[3] = {v0, v0, v1};
  gpu_textured_triangle(xa, ya, ua, va, col, page, cx, cy, s_mod_raw, current_semi(), lim);
  const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
  int ub[3] = {u1, u0, u1}, vb[3] = {v0, v1, v1};
  gpu_textured_triangle(xb, yb, ub, vb, col, page, cx, cy, s_mod_raw, current_semi(), lim);
  s_prim_rect = 0;
}

// The slot wrapper: without HD-native authority the software mirror draws first, with it second.
template <class Sw, class Gl>
static void tex_slot(Sw sw, Gl gl) {
  if (!gl_ready()) {
    software_with_authority(sw);
    return;
  }
  depth24_upload_policy();
  const bool mirror = s_depth24_skip_up || authority_mirrors();
  if (mirror && !s_hd_native_authority) software_with_authority(sw);
  gl();
  if (mirror && s_hd_native_authority) software_with_authority(sw);
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int cx, int cy, uint16_t page) {
  tex_slot([&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page); },
           [&] {
             const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
             float col[9];
             mod_colours(col);
             textured_triangle(x, y, u, v, col, page, cx, cy, s_mod_raw);
           });
  // Precise data describes one triangle only. It is cleared after both renderers have run, so the
  // next primitive cannot inherit it.
  s_pc_valid = s_pq_valid = s_pz_valid = 0;
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy,
                                       uint16_t page, int raw) {
  tex_slot(
      [&] {
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw);
      },
      [&] {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        const uint32_t c[3] = {c0, c1, c2};
        float col[9];
        // Red is the lowest byte: 0x0000FF gives 1, 0, 0.
        for (int i = 0; i < 3; ++i)
          for (int k = 0; k < 3; ++k) col[i * 3 + k] = (float)((c[i] >> (8 * k)) & 255) / 255.0f;
        textured_triangle(x, y, u, v, col, page, cx, cy, raw);
      });
  s_pc_valid = s_pq_valid = s_pz_valid = 0;
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, uint16_t page) {
  tex_slot([&] { sw_draw_textured_rect(x, y, w, h, u, v, cx, cy, page); },
           [&] {
             // The end coordinates are exclusive and may pass 255: u 240 with width 32 covers
             // 240..271, which tex_page_bounds opens to the whole page so that it wraps.
             if (w > 0 && h > 0) gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, cx, cy, page);
           });
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                                   uint16_t page) {
  tex_slot([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, page); },
           [&] {
             // Here the ends come from the caller, so u1 below u0 draws the image mirrored.
             if (w > 0 && h > 0) gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, cx, cy, page);
           });
}

// ---- Batching settings and counters ------------------------------------------------------------

void gl_renderer_batch_diag(GlBatchDiag* out) {
  gl_rth_guard("diag");
  if (!out) return;
  // Running totals, not reset by reading them; a caller wanting a rate has to subtract an earlier
  // reading.
  out->textured_flushes = s_batch_total;
  std::copy(std::begin(s_batch_reason), std::end(s_batch_reason), out->reasons);
}
