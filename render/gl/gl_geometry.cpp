// Untextured primitives on the GPU: flat and Gouraud triangles, lines and flat rectangles go into
// one open batch of geometry vertices, drawn into the target when its key changes, when it fills
// up or when something needs VRAM current. PS1 blending and the mask bit map onto GL blending and
// stencil bit 0.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <vector>

#include "gpu/gpu_line.h"
#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_bloom.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/gl_wide.h"
#include "render/pass/pass_state.h"
#include "render/wide/wide_state.h"

namespace {

struct GeoVertex {
  float x, y, r, g, b, a;
};
static_assert(sizeof(GeoVertex) == 24, "the geometry vertex layout");

constexpr int kBatchVertices = 8190;
GeoVertex s_fb[10920];
GLenum s_fb_mode = GL_TRIANGLES;
int s_fb_semi = -2, s_fb_mask = -1, s_fb_gate = 0, s_fb_depth = 0, s_fb_b3d = 0;
bool s_fb_dithers = false, s_fb_cp = false;  // whether any vertex of the batch dithers, takes colour perspective
int s_prim_shaded = 0, s_prim_cpu_mirrored = 0;

// Window mode: each line of the batch as its two end points and the index of its quad, so the 1x
// target draws thin lines while the tiles get the quads. 8190 / 6 records fill the batch first.
constexpr int kLineRecords = kBatchVertices / 6;
GeoVertex s_fbl[kLineRecords][2];
int s_fbl_at[kLineRecords];
int s_fbl_n = 0;

// One-pixel lines are drawn as the pixels the software rasterizer steps, one GL point each; the GPU
// draws no line longer than 1023 pixels across.
constexpr int kLinePointsMax = 1025;
GeoVertex s_line_px[kLinePointsMax];
std::vector<GeoVertex> s_fbl_px;  // the window mode's batch, its lines as points behind it
std::vector<int> s_fbl_px_at;     // where each record's points start in s_fbl_px, and the end

}  // namespace

int s_fb_n = 0;
uint64_t s_scene_prims = 0, s_scene_prims_tex = 0, s_clipped_prims = 0;

void gl_batches_reset() {
  gl_tex_batch_reset();
  s_fb_n = 0;
  s_fbl_n = 0;
  s_fb_mode = GL_TRIANGLES;
  s_fb_semi = -2;
  s_fb_mask = -1;
}

// ---- Blending and the mask bit -----------------------------------------------------------------

// Blend with a constant source factor (the accurate form in the k x 8 / 255 colour basis).
static void constant_blend(float plain, float accurate, GLenum dst) {
  const float k = s_accurate_blend ? accurate : plain;
  p_glBlendColor(k, k, k, k);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, dst, GL_ONE, GL_ZERO);
}

void apply_psx_blend(int mode) {
  gl_cap(GL_BLEND, 1);
  switch (mode & 3) {
    case 0:  // B/2 + F/2
      constant_blend(0.5f, 128.0f / 255.0f, GL_CONSTANT_ALPHA);
      break;
    case 1:  // B + F
    case 2:  // B - F
      p_glBlendEquationSeparate(mode & 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    case 3:  // B + F/4
      constant_blend(0.25f, 64.0f / 255.0f, GL_ONE);
      break;
  }
}

void mask_stencil_ex(int set, int check) {
  gl_cap(GL_STENCIL_TEST, 1);
  glStencilMask(1);
  if (check) {
    glStencilFunc(GL_EQUAL, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, set ? GL_INVERT : GL_KEEP);
  } else {
    glStencilFunc(GL_ALWAYS, set ? 1 : 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  }
}

// ---- The flat batch ----------------------------------------------------------------------------

static int line_points(const GeoVertex v[2], GeoVertex* out);

static void geo_draw_begin(int semi, int set) {
  hr_begin(1);
  if (semi < 0)
    gl_cap(GL_BLEND, 0);
  else
    apply_psx_blend(semi);
  mask_stencil_ex(set, s_mask_check);
  p_glUseProgram(s_geo_prog);
  p_glBindVertexArray(s_geo_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
}

// The batch's quads stand at the records' indices and the records' points follow the batch:
// triangles between the quads, the records' pixels in place of their quads.
static void flat_batch_draw_hr_lines(int n, int records) {
  int from = 0;
  for (int i = 0; i < records;) {
    int j = i + 1;
    while (j < records && s_fbl_at[j] == s_fbl_at[j - 1] + 6) ++j;
    if (s_fbl_at[i] > from) glDrawArrays(GL_TRIANGLES, from, s_fbl_at[i] - from);
    glDrawArrays(GL_POINTS, s_fbl_px_at[i], s_fbl_px_at[j] - s_fbl_px_at[i]);
    from = s_fbl_at[j - 1] + 6;
    i = j;
  }
  if (n > from) glDrawArrays(GL_TRIANGLES, from, n - from);
}

// Window tiles in use: the 1x target then has a tile copy beside it.
static bool tiles_in_use() { return s_hiw && s_hiw_n; }

// Lines drawn as GL lines reach the wide target at once, so wide draws queued before them go first.
static void drain_before_gl_lines() {
  if (!tiles_in_use()) hiw_drain();
}

// The points of `count` lines at 1x (the pairs at `pairs`) behind the first `first` vertices of
// s_fbl_px; s_fbl_px_at gets where each line's points start, and the end. The GPU draws no line
// longer than line_points takes.
static void gather_line_points(const GeoVertex* pairs, int count, int first) {
  s_fbl_px.resize(size_t(first));
  s_fbl_px_at.assign(1, first);
  for (int i = 0; i < count; ++i) {
    const int at = s_fbl_px_at.back();
    s_fbl_px.resize(size_t(at) + kLinePointsMax);
    s_fbl_px_at.push_back(at + line_points(pairs + 2 * i, &s_fbl_px[size_t(at)]));
  }
}

void flush_flat_batch_impl() {
  const int n = s_fb_n, records = s_fbl_n;
  if (!n || !gl_ready()) {
    s_fb_n = s_fbl_n = 0;
    return;
  }
  wide_stencil_ready();
  if (s_fb_mode == GL_LINES) drain_before_gl_lines();
  s_fb_n = 0;
  s_fbl_n = 0;
  const bool variant = geo_variant_enter(s_fb_dithers, s_fb_cp);
  geo_draw_begin(s_fb_semi, s_fb_mask);
  // A line batch (1x) draws its lines' pixels as points; window mode's records follow the batch.
  const bool line_batch = s_fb_mode == GL_LINES;
  if (line_batch) {
    gather_line_points(s_fb, n / 2, 0);
  } else if (records) {
    s_fbl_px.assign(s_fb, s_fb + n);
    gather_line_points(&s_fbl[0][0], records, n);
  }
  const GLenum mode = line_batch ? GL_POINTS : s_fb_mode;
  const int count = line_batch ? s_fbl_px_at.back() : n;
  if (line_batch || records)
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(size_t(s_fbl_px_at.back()) * sizeof(GeoVertex)), s_fbl_px.data(),
                   GL_STREAM_DRAW);
  else
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(size_t(n) * sizeof(GeoVertex)), s_fb, GL_STREAM_DRAW);
  depth_apply_ex(s_fb_depth, 0);
  if (records && s_fb_depth != 2)
    flat_batch_draw_hr_lines(n, records);
  else
    glDrawArrays(mode, 0, count);
  if (s_fb_depth != 2)
    geo_bloom_passes(mode, count, s_fb_semi, s_fb_mask, s_mask_check, records ? -1 : s_fb_b3d, 0);
  depth_restore_ex(s_fb_depth, 0, n);
  // The second target draws the batch's own vertices from the bound buffer.
  if (line_batch) {
    glLineWidth((float)s_hr_scale);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(size_t(n) * sizeof(GeoVertex)), s_fb, GL_STREAM_DRAW);
  }
  // The second target may replay queued draws of other batches: those take the general program.
  if (variant) geo_variant_leave();
  second_target_flat(&s_fb[0].x, n, s_fb_semi, s_fb_mask, s_fb_depth, s_fb_gate, s_fb_mode,
                     variant ? 1 | (s_fb_dithers ? 2 : 0) | (s_fb_cp ? 4 : 0) : 0);
  hr_end();
}

static void flush_line_batch() {
  if (!s_fb_n) return;
  record_flush_site(kSiteLineBatch, 1);
  flush_flat_batch_impl();
}

void flush_line_batch_at(int site) {
  if (s_fb_mode != GL_LINES || !s_fb_n) return;
  record_flush_site((uint32_t)site, 1);
  flush_flat_batch_impl();
}

void flush_batches(int site) {
  if (s_fb_mode == GL_LINES) flush_line_batch();
  flush_tex_batch(site);
  if (!s_fb_n) return;
  record_flush_site((uint32_t)site, 1);
  flush_flat_batch_impl();
}

static float alpha_code() {
  float a = s_mask_set ? 1.0f : 0.0f;
  if (s_dither_mode != 0 && s_dither_bit && s_prim_shaded) a += 262144.0f;
  return a;
}

float alpha_with_depth(float base, float sz, int cp) {
  if (!(sz > 0.0f)) return base;
  if (sz <= 65535.0f) return base + 2.0f * (sz + 65536.0f * (float)cp);
  // Far form: the float bits of sz + 2 carry the three flags in their low bits, negated.
  uint32_t bits;
  const float f = sz + 2.0f;
  memcpy(&bits, &f, 4);
  bits = (bits & ~7u) | (cp ? 2u : 0u) | (base >= 262144.0f ? 4u : 0u) | (std::fmod(base, 2.0f) >= 1.0f ? 1u : 0u);
  float out;
  memcpy(&out, &bits, 4);
  return -out;
}

static GeoVertex vertex(float x, float y, uint16_t c, float a) {
  return {x, y, (float)((c & 31) << 3) / 255.0f, (float)(((c >> 5) & 31) << 3) / 255.0f,
          (float)(((c >> 10) & 31) << 3) / 255.0f, a};
}

// The 15-bit colour a geometry vertex was built from.
static uint16_t geo_colour15(const GeoVertex& v) {
  auto channel = [](float f) { return (int)std::lround(f * 255.0f / 8.0f) & 31; };
  return (uint16_t)(channel(v.r) | channel(v.g) << 5 | channel(v.b) << 10);
}

// A line's pixels as the software rasterizer steps them, one vertex each, for a one-pixel target: a
// GL line leaves its ends to the driver's rule. The stepped 15-bit colour, except where the line
// dithers: there the smooth colour, which the dither rounds. The count, or 0 for a line longer than
// the GPU draws.
static int line_points(const GeoVertex v[2], GeoVertex* out) {
  const int x0 = (int)v[0].x, y0 = (int)v[0].y, x1 = (int)v[1].x, y1 = (int)v[1].y;
  const int steps = gpu_line_steps(x0, y0, x1, y1);
  if (steps >= kLinePointsMax) return 0;
  const bool dithers = v[0].a >= 262144.0f;
  const GpuLineShade shade = gpu_line_shade(geo_colour15(v[0]), geo_colour15(v[1]), steps);
  int n = 0;
  gpu_line_walk(x0, y0, x1, y1, [&](int k, int x, int y) {
    if (dithers) {
      const float t = (float)k / (float)steps;
      out[n++] = {(float)x, (float)y, v[0].r + (v[1].r - v[0].r) * t, v[0].g + (v[1].g - v[0].g) * t,
                  v[0].b + (v[1].b - v[0].b) * t, v[0].a};
    } else {
      out[n++] = vertex((float)x, (float)y, shade.at(k), v[0].a);
    }
  });
  return n;
}

// A one-pixel-wide quad along the line, ends grown by half a pixel. A pixel is sampled at its own
// coordinates (the vertex stage puts native point n on the first target texel of pixel n), so the
// quad is centred on the end points as they are.
static void line_to_quad(const GeoVertex in[2], GeoVertex out[6]) {
  const float px = in[0].x, py = in[0].y, qx = in[1].x, qy = in[1].y;
  const float dx = qx - px, dy = qy - py;
  float hx, hy, ox, oy;
  if (std::fabs(dx) >= std::fabs(dy)) {
    hx = dx < 0 ? -0.5f : 0.5f;
    hy = dx == 0 ? 0.0f : dy * hx / dx;
    ox = 0.0f, oy = 0.5f;
  } else {
    hy = dy < 0 ? -0.5f : 0.5f;
    hx = dx * hy / dy;
    ox = 0.5f, oy = 0.0f;
  }
  GeoVertex p = in[0], q = in[1];
  p.x = px - hx, p.y = py - hy, q.x = qx + hx, q.y = qy + hy;
  auto at = [&](const GeoVertex& v, float sx) { return GeoVertex{v.x + sx * ox, v.y + sx * oy, v.r, v.g, v.b, v.a}; };
  out[0] = at(p, -1), out[1] = at(q, -1), out[2] = at(p, 1), out[3] = at(q, -1), out[4] = at(p, 1), out[5] = at(q, 1);
}

// A triangle with precise coordinates and depth is PGXP-3D for the bloom classes.
static int prim_b3d() { return s_bcls_on && s_pc_valid && s_pz_valid; }

static bool key_differs(GLenum mode, int semi, int depth, int gate) {
  return s_fb_mode != mode || s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_gate != gate ||
         s_fb_depth != depth || s_fb_b3d != prim_b3d();
}

// Returns the index at which the vertices were stored.
static int batch_append(GLenum mode, int semi, const GeoVertex* v, int k, int depth = 0, bool dithers = false,
                        bool cp = false) {
  const float xs[3] = {v[0].x, v[1].x, v[k == 3 ? 2 : 1].x};
  const int gate = k == 3 ? bd_prim_gate(xs, 3, 0) : 0;  // a backdrop triangle is stretched in the wide target
  if (gate) ++s_bdg_prims;
  if (s_fb_n && key_differs(mode, semi, depth, gate)) flush_batches(kSiteKeyChange);
  if (s_fb_n > kBatchVertices - k) flush_batches(kSiteBatchFull);
  s_fb_mode = mode, s_fb_semi = semi, s_fb_mask = s_mask_set, s_fb_gate = gate, s_fb_depth = depth;
  s_fb_b3d = prim_b3d();
  if (!s_fb_n) s_fb_dithers = s_fb_cp = false;
  s_fb_dithers |= dithers, s_fb_cp |= cp;
  std::copy(v, v + k, s_fb + s_fb_n);
  s_fb_n += k;
  return s_fb_n - k;
}

void flat_depth_clear_quad(int x0, int y0, int x1, int y1) {
  const float fx0 = (float)x0, fy0 = (float)y0, fx1 = (float)x1, fy1 = (float)y1;
  const GeoVertex q[6] = {{fx0, fy0, 0, 0, 0, -1}, {fx1, fy0, 0, 0, 0, -1}, {fx0, fy1, 0, 0, 0, -1},
                          {fx1, fy0, 0, 0, 0, -1}, {fx0, fy1, 0, 0, 0, -1}, {fx1, fy1, 0, 0, 0, -1}};
  batch_append(GL_TRIANGLES, -1, q, 6, 2);
  flush_flat_batch_impl();
}

// gate: the line's backdrop gate, which decides its stretch in the wide target.
static void draw_line_now(int semi, const GeoVertex line[2], int gate) {
  if (s_fb_n) flush_batches(kSiteLineImmediate);
  wide_stencil_ready();
  if (s_hr_scale < 2) drain_before_gl_lines();
  geo_draw_begin(semi, s_mask_set);
  if (s_hr_scale < 2) {
    const int n = line_points(line, s_line_px);
    if (n) {
      p_glBufferData(GL_ARRAY_BUFFER, n * sizeof(GeoVertex), s_line_px, GL_STREAM_DRAW);
      glDrawArrays(GL_POINTS, 0, n);
      geo_bloom_passes(GL_POINTS, n, semi, s_mask_set, s_mask_check, 0, 1);
    }
    // The second target draws the line itself, from the bound buffer.
    glLineWidth((float)s_hr_scale);
    p_glBufferData(GL_ARRAY_BUFFER, 2 * sizeof(GeoVertex), line, GL_STREAM_DRAW);
    if (!n) {
      glDrawArrays(GL_LINES, 0, 2);
      geo_bloom_passes(GL_LINES, 2, semi, s_mask_set, s_mask_check, 0, 1);
    }
    second_target_flat(&line[0].x, 2, semi, s_mask_set, 0, gate, GL_LINES);
  } else {
    GeoVertex quad[6];
    line_to_quad(line, quad);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    geo_bloom_passes(GL_TRIANGLES, 6, semi, s_mask_set, s_mask_check, 0, 1);
    second_target_flat(&quad[0].x, 6, semi, s_mask_set, 0, gate, GL_TRIANGLES);
  }
  hr_end();
}

void mark_prim_write(int x0, int y0, int x1, int y1, int cpu_mirrored) {
  ++s_scene_prims;
  const int ax0 = std::max(x0, s_area_x1), ay0 = std::max(y0, s_area_y1), ax1 = std::min(x1, s_area_x2),
            ay1 = std::min(y1, s_area_y2);
  const int cx0 = std::max(ax0, 0), cy0 = std::max(ay0, 0), cx1 = std::min(ax1, 1023), cy1 = std::min(ay1, 511);
  if (cx0 <= cx1 && cy0 <= cy1) {
    dirty_add(&s_pack_dirty, cx0, cy0, cx1, cy1);
    if (s_out_scale > 1) dirty_add(&s_stencil_stale, cx0, cy0, cx1, cy1);
    if (!s_cpu_auth_dual && !s_hd_native_authority && !cpu_mirrored && !s_depth24_skip_up) {
      dirty_add(&s_cpu_dirty, cx0, cy0, cx1, cy1);
      s_gpu_dirty = 1;
    }
  }
  coh_record(5, ax0, ay0, ax1, ay1);
}

// Widens a precise triangle against hairline seams; the moved vertices take their colours from
// the unexpanded triangle (perspective-weighted when colour perspective is on) and their depths.
static void seam_expand_geo(GeoVertex v[3], float sz[3]) {
  float px[3] = {v[0].x, v[1].x, v[2].x}, py[3] = {v[0].y, v[1].y, v[2].y}, wts[3][3];
  if (!seam_expand(px, py, wts, pgxp_seam_width())) return;
  const GeoVertex src[3] = {v[0], v[1], v[2]};
  for (int i = 0; i < 3; ++i) {
    float wc[3], sum = 0;
    for (int j = 0; j < 3; ++j) {
      wc[j] = wts[i][j] * (s_pgxp_cpersp ? (s_pq_valid ? s_pq[j] : 1.0f / sz[j]) : 1.0f);
      sum += wc[j];
    }
    if (s_pgxp_cpersp)
      for (int j = 0; j < 3; ++j) wc[j] = sum > 1e-12f ? wc[j] / sum : wts[i][j];
    v[i].x = px[i], v[i].y = py[i], v[i].r = v[i].g = v[i].b = 0;
    for (int j = 0; j < 3; ++j) v[i].r += wc[j] * src[j].r, v[i].g += wc[j] * src[j].g, v[i].b += wc[j] * src[j].b;
  }
  seam_sz(wts, sz);
}

static void gpu_geometry(GLenum mode, const int* xs, const int* ys, const uint16_t* cols, int n, int semi) {
  if (gl_ready() && s_up_nrects) flush_cpu_upload();
  flush_tex_batch(kSiteUntexturedPrim);
  int x0 = xs[0], y0 = ys[0], x1 = xs[0], y1 = ys[0];
  for (int i = 1; i < n; ++i)
    x0 = std::min(x0, xs[i]), y0 = std::min(y0, ys[i]), x1 = std::max(x1, xs[i]), y1 = std::max(y1, ys[i]);
  if (n == 3 && s_pc_valid) ++x1, ++y1;
  mark_prim_write(x0, y0, x1, y1, s_prim_cpu_mirrored);
  const float a = alpha_code();
  const bool dithers = a >= 262144.0f;  // the flag alpha_code adds, before any depth is folded in
  bool cp = false;
  GeoVertex v[3];
  for (int i = 0; i < n; ++i) {
    const bool precise = n == 3 && s_pc_valid;
    v[i] = vertex(precise ? s_pc_x[i] : (float)xs[i], precise ? s_pc_y[i] : (float)ys[i], cols[i], a);
  }
  if (mode == GL_TRIANGLES) {
    const int depth = pgxp_tri_depth_mode(semi);
    if (depth) depth_before_tri();
    if (s_pc_valid && s_pz_valid) {
      float sz[3] = {s_pz[0], s_pz[1], s_pz[2]};
      if (depth == 1 && s_pgxp_seam) seam_expand_geo(v, sz);
      for (int i = 0; i < 3; ++i) v[i].a = alpha_with_depth(a, sz[i], s_pgxp_cpersp);
      cp = s_pgxp_cpersp != 0;
    }
    const float lx[3] = {v[0].x, v[1].x, v[2].x}, ly[3] = {v[0].y, v[1].y, v[2].y};
    pgxp_log_triangle('G', depth, semi, lx, ly);
    batch_append(GL_TRIANGLES, semi, v, 3, depth, dithers, cp);
    return;
  }
  const float lx[2] = {v[0].x, v[1].x};
  const int gate = bd_prim_gate(lx, 2, 0);  // a backdrop line is drawn at once, stretched in the wide target
  if (gate) ++s_bdg_prims;
  if (s_hr_scale == 1 && !tiles_in_use() && g_wide_cur && !gate) {
    // Thin lines beside a wide target: one batch of GL lines, redrawn there when it is flushed.
    batch_append(GL_LINES, semi, v, 2, 0, dithers);
  } else if (s_out_scale > 1 && !gate) {
    GeoVertex quad[6];
    line_to_quad(v, quad);
    const int at = batch_append(GL_TRIANGLES, semi, quad, 6, 0, dithers);
    if (s_hiw) {
      s_fbl[s_fbl_n][0] = v[0], s_fbl[s_fbl_n][1] = v[1];
      s_fbl_at[s_fbl_n++] = at;
    }
  } else {
    draw_line_now(semi, v, gate);
  }
}

// ---- Slots -------------------------------------------------------------------------------------

static int current_semi() { return s_semi_en ? s_semi_mode : -1; }

// The slot wrapper: the 24-bit policy, the software mirror where the CPU copy is the authority, and
// whether the GL path draws at all.
template <class Mirror>
static bool slot_prologue(Mirror mirror) {
  if (gl_ready()) depth24_upload_policy();
  if (!gl_ready() || s_depth24_skip_up || authority_mirrors()) software_with_authority(mirror);
  return gl_ready();
}

bool gl_tri_culled(const int* xs, const int* ys, int n) {
  // What lies outside the 4:3 drawing area may still reach a wide target, the tiles or a seam.
  if (g_wide_cur || tiles_in_use() || s_pc_valid || s_pq_valid || s_pz_valid || s_pgxp_seam) return false;
  const int x0 = *std::min_element(xs, xs + n), x1 = *std::max_element(xs, xs + n);
  const int y0 = *std::min_element(ys, ys + n), y1 = *std::max_element(ys, ys + n);
  if (x1 < s_area_x1 - 1 || x0 > s_area_x2 + 1 || y1 < s_area_y1 - 1 || y0 > s_area_y2 + 1) {
    ++s_clipped_prims;
    return true;
  }
  return false;
}

static void clear_one_shot() { s_pc_valid = s_pq_valid = s_pz_valid = 0; }

static void triangle(const int* xs, const int* ys, const uint16_t* cols) {
  if (!gl_tri_culled(xs, ys, 3)) gpu_geometry(GL_TRIANGLES, xs, ys, cols, 3, current_semi());
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  if (slot_prologue([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c); })) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cols[3] = {c, c, c};
    triangle(xs, ys, cols);
  }
  clear_one_shot();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                      uint16_t c2) {
  if (slot_prologue([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); })) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cols[3] = {c0, c1, c2};
    s_prim_shaded = 1;
    triangle(xs, ys, cols);
    s_prim_shaded = 0;
  }
  clear_one_shot();
}

static void line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
  const uint16_t cols[2] = {c0, c1};
  if (!gl_tri_culled(xs, ys, 2)) gpu_geometry(GL_LINES, xs, ys, cols, 2, current_semi());
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  if (slot_prologue([&] { sw_draw_line(x0, y0, x1, y1, c); })) line(x0, y0, c, x1, y1, c);
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  if (!slot_prologue([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); })) return;
  s_prim_shaded = 1;
  line(x0, y0, c0, x1, y1, c1);
  s_prim_shaded = 0;
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  if (!slot_prologue([&] { sw_draw_flat_rect(x, y, w, h, c); })) return;
  const int x2 = x + w, y2 = y + h;
  s_prim_cpu_mirrored = 0;
  // Small opaque rectangles stay on the CPU and upload; they keep the CPU copy exact. While the
  // render thread runs they stay on the GPU.
  const int cx0 = std::max(s_area_x1, x), cx1 = std::min(s_area_x2, x2 - 1), cy0 = std::max(s_area_y1, y),
            cy1 = std::min(s_area_y2, y2 - 1);
  const bool small = !authority_mode() && !s_pass_active &&
                     !s_rth_on && !s_fg_drawing && w >= 1 && h >= 1 &&
                     w * h <= 256 && cx0 <= cx1 && cy0 <= cy1 &&
                     !(s_cpu_dirty.valid && cx0 <= s_cpu_dirty.x1 && cx1 >= s_cpu_dirty.x0 &&
                       cy0 <= s_cpu_dirty.y1 && cy1 >= s_cpu_dirty.y0);
  if (small && !s_semi_en) {
    ++s_scene_prims;
    sw_draw_flat_rect(x, y, w, h, c);
    up_add_transfer(cx0, cy0, cx1 - cx0 + 1, cy1 - cy0 + 1);
    coh_record(9, cx0, cy0, cx1, cy1);
    ++s_readback_diag[1];
    return;
  }
  if (w < 1 || h < 1) return;
  s_prim_cpu_mirrored = small;
  const uint16_t cols[3] = {c, c, c};
  const int xa[3] = {x, x2, x}, ya[3] = {y, y, y2}, xb[3] = {x2, x, x2}, yb[3] = {y, y2, y2};
  if (wide_backdrop_covers(x, x2)) {
    // A backdrop over the whole 4:3 view: its halves go to VRAM alone, then it spans the wide target.
    flush_batches(kSiteBackdrop);
    s_wide_suppress = 1;
    gpu_geometry(GL_TRIANGLES, xa, ya, cols, 3, current_semi());
    gpu_geometry(GL_TRIANGLES, xb, yb, cols, 3, current_semi());
    flush_batches(kSiteBackdrop);
    s_wide_suppress = 0;
    wide_backdrop_draw(y, y2, c, current_semi());
  } else {
    triangle(xa, ya, cols);
    triangle(xb, yb, cols);
  }
  if (small) {
    sw_draw_flat_rect(x, y, w, h, c);
    ++s_readback_diag[1];
  }
  s_prim_cpu_mirrored = 0;
}
