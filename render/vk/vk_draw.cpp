// Primitive batching: untextured primitives go to the geometry arena, textured ones to the textured
// arena, each drawn as one batch into the VRAM image when its key changes or something needs the
// image. Colours are written on the uploads' basis (5-bit value x 8 / 255), so that blends and the
// pack give the console's 5-bit results.
#include <algorithm>
#include <cmath>

#include "render/vk/vk_internal.h"

namespace vkr {

// The vkb_draw_ entry points turn triangles, rectangles and lines into vertices in mapped buffers,
// through geo_begin and geo_vertex or through gpu_textured_triangle. Starting either kind of
// primitive first flushes the other kind's open batch, which keeps the drawing order. A flush
// records the batch into the work command buffer, once for VRAM and again for a current widescreen
// target. Clipped bounds gather in s_pack_dirty, which tells later texture reads that their source
// was drawn over. Flushes read the drawing area and scale as they are then, so open batches must
// be flushed before those change.
Box s_pack_dirty{}, s_geo_bbox{};
// Counted in vertices, not floats: the base is where the open batch starts in its arena, the count
// is how many it holds so far.
int s_vbase = 0, s_vcount = 0, s_tbase = 0, s_tcount = 0;

namespace {

// The state the open batch began with. The flush draws with these copies, because the live draw
// state may already belong to the next primitive.
int s_geo_semi = -2, s_geo_mask = 0, s_geo_check = 0;
int s_tb_semi = -2, s_tb_mask = 0, s_tb_check = 0, s_tb_filter = 0;
int s_tb_twin[4] = {};
int s_no_pipe_said = 0;

// `stencil` selects a pipeline variant, while `reference` is set dynamically after the bind. With
// the check on, the reference is 0 and variant 1 or 2 carries M; with it off, variant 0 takes M
// from the reference.
struct MaskRule {
  int stencil, reference;
};
// The stencil holds each pixel's mask bit; M is the new bit, C the check flag.
MaskRule mask_rule(int check, int m) { return check ? MaskRule{m ? 2 : 1, 0} : MaskRule{0, m}; }
// Texels and copied pixels with bit 15 set always take mask 1.
MaskRule mask_rule_bit15(int check) { return check ? MaskRule{2, 0} : MaskRule{0, 1}; }

// Masks to five bits itself, so callers pass c >> 5 or c >> 10 unmasked and bit 15 drops out. The
// largest value, 31, gives 248 / 255, not 1.0.
float c5(int v) { return (float)((v & 31) * 8) / 255.0f; }

// On false nothing was bound and the caller must skip its draw, but it still has to end the render
// pass it opened.
bool bind_pipeline(VkCommandBuffer cb, int kind, int blend, MaskRule rule, int no_colour) {
  VkPipeline p = get_pipeline(kind, blend, rule.stencil, no_colour);
  if (!p) {
    say_once(&s_no_pipe_said, "no pipeline for a batch; its draw is skipped");
    return false;
  }
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
  set_stencil(cb, rule.reference);
  return true;
}

// Makes room for n more vertices. A flush only moves the base past the batch, so the second test
// is still needed: with base 65000, count 534 and n = 6, 65540 exceeds 65536 and the batch is
// flushed; base 65534 + 6 is still too far, and only a full sync can help.
void geo_room(int n) {
  if (!s_ready) return;
  if (s_vbase + s_vcount + n > kGeoArena) flush_geometry();
  if (s_vbase + n > kGeoArena) vk_gpu_sync_internal();
}

// The untextured primitive's preamble: uploads and textured primitives land first; the key decides.
bool geo_begin(int n) {
  // These run before the key test and before any vertex is written, so that earlier work is
  // recorded ahead of this primitive.
  before_gpu_draw();
  flush_cpu_upload();
  flush_tex_batch();
  const int semi = semi_combined();
  // A batch is drawn with one pipeline and one stencil reference, so a change in blending or mask
  // state has to close it.
  if (s_vcount && (semi != s_geo_semi || s_mask_set != s_geo_mask || s_mask_check != s_geo_check)) flush_geometry();
  if (!s_vcount) s_geo_semi = semi, s_geo_mask = s_mask_set, s_geo_check = s_mask_check;
  if (!s_ready) return false;
  geo_room(n);
  s_gpu_dirty = 1;  // an open batch is GPU drawing the CPU copy lacks, as a recorded one is
  return true;
}

// Does no bounds check: geo_begin or geo_room must have reserved the space. The box grows outwards
// to whole pixels, so x = 10.5 marks 10 to 11, and it stays unclipped until the flush.
void geo_vertex(float x, float y, float r, float g, float b) {
  float* v = s_vmap + (size_t)(s_vbase + s_vcount++) * kGeoFloats;
  v[0] = x, v[1] = y, v[2] = r, v[3] = g, v[4] = b, v[5] = (float)s_geo_mask;
  box_merge(&s_geo_bbox, (int)std::floor(x), (int)std::floor(y), (int)std::ceil(x), (int)std::ceil(y));
}

void geo_vertex15(float x, float y, uint16_t c) { geo_vertex(x, y, c5(c), c5(c >> 5), c5(c >> 10)); }

// Precise positions and depths serve one triangle only. Each triangle entry point calls this on
// its way out, even when nothing was drawn, so that stale values can't move the next triangle.
void clear_triangle_state() { s_pc_valid = s_pq_valid = 0; }

// The precise positions replace all three integer ones or none.
void tri_positions(const int* xi, const int* yi, float* x, float* y) {
  for (int i = 0; i < 3; ++i) {
    x[i] = s_pc_valid ? s_pc_x[i] : (float)xi[i];
    y[i] = s_pc_valid ? s_pc_y[i] : (float)yi[i];
  }
}

// A one-pixel-wide quad along the line's major axis, its ends grown by half a pixel, so that both
// end points and every pixel the console steps through are sampled inside it.
void line_quad(float x0, float y0, float r0, float g0, float b0, float x1, float y1, float r1, float g1, float b1) {
  const float dx = x1 - x0, dy = y1 - y0;
  float hx, hy, ox, oy;
  // Ties and zero-length lines take this branch. With dx and dy both 0, hx is 0.5 and hy is 0, so
  // a single point becomes a one-pixel square with no division by zero. In the other branch dy
  // can't be 0.
  if (std::fabs(dx) >= std::fabs(dy)) {
    hx = dx < 0 ? -0.5f : 0.5f;
    hy = dx == 0 ? 0.0f : dy * hx / dx;
    ox = 0.0f, oy = 0.5f;
  } else {
    hy = dy < 0 ? -0.5f : 0.5f;
    hx = dx * hy / dy;
    ox = 0.5f, oy = 0.0f;
  }
  if (!geo_begin(6)) return;
  // Half-way steps round towards the top and left, as the console's stepping does.
  const float tx = ox > 0.0f ? -1.0f / 128.0f : 0.0f, ty = oy > 0.0f ? -1.0f / 128.0f : 0.0f;
  // For (0,0) to (10,5), hx is 0.5 and hy 0.25, so the centre line runs from (-0.5, -0.25) to
  // (10.5, 5.25), less 1/128 in y; the corners then lie 0.5 above and below it.
  const float px = x0 - hx + tx, py = y0 - hy + ty, qx = x1 + hx + tx, qy = y1 + hy + ty;
  geo_room(3);
  geo_vertex(px - ox, py - oy, r0, g0, b0), geo_vertex(qx - ox, qy - oy, r1, g1, b1), geo_vertex(px + ox, py + oy, r0, g0, b0);
  geo_room(3);
  geo_vertex(qx - ox, qy - oy, r1, g1, b1), geo_vertex(px + ox, py + oy, r0, g0, b0), geo_vertex(qx + ox, qy + oy, r1, g1, b1);
}

// Inclusive texel bounds, copied into each vertex of the triangle.
struct Limits {
  int umin, vmin, umax, vmax;
};

// Gives a direction only when the coordinate changes along a single screen axis. If it changes
// along both, or along neither, the result is 0 and the limits are left untrimmed.
int limit_dir(int g_x, int g_y) { return g_x == 0 ? g_y : g_y == 0 ? g_x : 0; }

// Reduces a range to 8-bit coordinates. 256 to 263 lies within one block of 256 and becomes 0 to
// 7; 250 to 260 crosses a block boundary, so the whole 0 to 255 must stay allowed.
void limit_pair(int lo, int hi, int* a, int* b) {
  if ((lo >> 8) == (hi >> 8)) *a = lo & 255, *b = hi & 255;
  else *a = 0, *b = 255;
}

// The texture-coordinate limits of a triangle: an edge where u (or v) grows along the raster
// direction stops one texel short, one where it falls starts one texel in and reads one further.
Limits triangle_limits(const int* x, const int* y, int* u, int* v) {
  int umin = std::min({u[0], u[1], u[2]}), umax = std::max({u[0], u[1], u[2]});
  int vmin = std::min({v[0], v[1], v[2]}), vmax = std::max({v[0], v[1], v[2]});
  // Twice the signed area. At 0 the triangle has no gradient, and with precise depths the trimming
  // is left out as well.
  const int A = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  if (!s_pq_valid && A != 0) {
    // gx and gy are the screen gradients multiplied by A, so a negative A flips their sign and is
    // undone at the end. For x = 0,8,0, y = 0,0,8 and u = 0,8,0, A and gx are 64 and gy is 0: u
    // grows, and its limits become 0 to 7.
    auto dirs = [&](const int* t) {
      const int gx = t[0] * (y[1] - y[2]) + t[1] * (y[2] - y[0]) + t[2] * (y[0] - y[1]);
      const int gy = t[0] * (x[2] - x[1]) + t[1] * (x[0] - x[2]) + t[2] * (x[1] - x[0]);
      const int d = limit_dir(gx, gy);
      return A < 0 ? -d : d;
    };
    const int du = dirs(u), dv = dirs(v);
    if (du > 0 && umin < umax) --umax;
    if (du < 0 && umin < umax) ++umin;
    if (dv > 0 && vmin < vmax) --vmax;
    if (dv < 0 && vmin < vmax) ++vmin;
    // Moves the vertices' coordinates after the limits were taken. With u = 8,0,8 on the same
    // triangle the limits are 1 to 8, while the vertices carry 9,1,9.
    if (du < 0)
      for (int i = 0; i < 3; ++i) ++u[i];
    if (dv < 0)
      for (int i = 0; i < 3; ++i) ++v[i];
  }
  Limits l;
  limit_pair(umin, umax, &l.umin, &l.umax);
  limit_pair(vmin, vmax, &l.vmin, &l.vmax);
  return l;
}

// Both rectangles include their last pixel: a box ending at x = 63 does not touch a page starting
// at 64. An invalid box overlaps nothing.
bool overlaps(const Box& b, int x1, int y1, int x2, int y2) {
  return b.valid && b.x1 <= x2 && x1 <= b.x2 && b.y1 <= y2 && y1 <= b.y2;
}

// Appends one textured triangle; `lim` null computes the limits from the triangle itself.
void gpu_textured_triangle(const int* xi, const int* yi, const int* ui, const int* vi, const float* col, uint16_t page,
                           int clut_x, int clut_y, int raw, int semi, const Limits* lim) {
  // Local copies, since triangle_limits may shift them. When the caller passes limits, the
  // coordinates are used as given, so the caller must have shifted them already.
  int u[3] = {ui[0], ui[1], ui[2]}, v[3] = {vi[0], vi[1], vi[2]};
  const Limits l = lim ? *lim : triangle_limits(xi, yi, u, v);
  int depth = (page >> 7) & 3;
  if (depth == 3) depth = 2;
  // The width is in VRAM pixels, since 256 texels take 64, 128 or 256 of them by depth. Page 0x95
  // gives px = 320, py = 256 and depth 1, hence 128 pixels.
  const int px = (page & 15) * 64, py = ((page >> 4) & 1) * 256, pw = depth == 0 ? 64 : depth == 1 ? 128 : 256;
  // Has to precede the overlap tests: the flush is what moves the geometry's bounds into
  // s_pack_dirty. Textured triangles add theirs as they are appended, so an open textured batch is
  // seen too.
  flush_geometry();
  before_gpu_draw();
  flush_cpu_upload();
  const bool page_hit = overlaps(s_pack_dirty, px, py, px + pw - 1, py + 255);
  const bool clut_hit = depth < 2 && overlaps(s_pack_dirty, clut_x, clut_y, clut_x + (depth == 0 ? 15 : 255), clut_y);
  if (page_hit || clut_hit) {
    // Texture reads must see GPU drawing the mirror has not received yet.
    flush_tex_batch();
    if (s_ready && s_pack_dirty.valid) pack_flush();
  }
  // A semi-transparent triangle never joins a batch. The flush draws the whole batch once per
  // pass, so with two overlapping triangles the first pass of the second would land before the
  // blended pass of the first.
  const bool same = s_tcount && semi < 0 && semi == s_tb_semi && s_mask_set == s_tb_mask &&
                    s_mask_check == s_tb_check && s_texfilter == s_tb_filter && s_tw_mask_x == s_tb_twin[0] &&
                    s_tw_mask_y == s_tb_twin[1] && s_tw_off_x == s_tb_twin[2] && s_tw_off_y == s_tb_twin[3];
  if (s_tcount && !same) flush_tex_batch();
  // The same two steps as in geo_room: close the batch if it would overrun the arena, then sync if
  // even an empty one would.
  if (s_tbase + s_tcount + 3 > kTexArena) flush_tex_batch();
  if (s_tbase + 3 > kTexArena) vk_gpu_sync_internal();
  if (!s_tcount) {
    s_tb_semi = semi, s_tb_mask = s_mask_set, s_tb_check = s_mask_check, s_tb_filter = s_texfilter;
    s_tb_twin[0] = s_tw_mask_x, s_tb_twin[1] = s_tw_mask_y, s_tb_twin[2] = s_tw_off_x, s_tb_twin[3] = s_tw_off_y;
  }
  float x[3], y[3];
  tri_positions(xi, yi, x, y);
  for (int i = 0; i < 3; ++i) {
    float* t = s_tmap + (size_t)(s_tbase + s_tcount++) * kTexFloats;
    // Page, palette, depth, raw flag and limits travel in each vertex, so triangles with different
    // textures can share a batch. The order and the count of 19 are the vertex format; the last
    // value is 0 without precise depths.
    const float f[kTexFloats] = {x[i], y[i], (float)u[i], (float)v[i], col[i * 3], col[i * 3 + 1], col[i * 3 + 2], 1.0f,
                                 (float)px, (float)py, (float)clut_x, (float)clut_y, (float)depth, (float)raw,
                                 (float)l.umin, (float)l.vmin, (float)l.umax, (float)l.vmax,
                                 s_pq_valid ? s_pq[i] : 0.0f};
    std::copy(f, f + kTexFloats, t);
  }
  // Integer corners bound the triangle directly; precise ones can lie between pixels or away from
  // the integer positions, so their box is computed again and rounded outwards.
  int bx1 = std::min({xi[0], xi[1], xi[2]}), by1 = std::min({yi[0], yi[1], yi[2]});
  int bx2 = std::max({xi[0], xi[1], xi[2]}), by2 = std::max({yi[0], yi[1], yi[2]});
  if (s_pc_valid) {
    bx1 = (int)std::floor(std::min({x[0], x[1], x[2]})), by1 = (int)std::floor(std::min({y[0], y[1], y[2]}));
    bx2 = (int)std::floor(std::max({x[0], x[1], x[2]})) + 1, by2 = (int)std::floor(std::max({y[0], y[1], y[2]})) + 1;
  }
  // The drawing area's bounds are inclusive, and the scissor keeps pixels outside it unchanged. A
  // triangle wholly outside leaves an inverted box, which is not merged.
  bx1 = std::max(bx1, s_da_x1), by1 = std::max(by1, s_da_y1), bx2 = std::min(bx2, s_da_x2), by2 = std::min(by2, s_da_y2);
  if (bx1 <= bx2 && by1 <= by2) box_merge(&s_pack_dirty, bx1, by1, bx2, by2);
  s_gpu_dirty = 1;
}

// Draws the rectangle as two triangles with one shared set of limits. u1 and v1 are exclusive
// ends.
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                       uint16_t page) {
  if (w < 1 || h < 1 || !s_ready) return;
  // Trims the end that is not sampled: 0 to 16 gives 0 to 15, and the mirrored 15 to -1 also gives
  // 0 to 15.
  auto limits = [](int a, int b, int* lo_out, int* hi_out) {
    int hi = std::max(a, b), lo = std::min(a, b);
    if (b > a && lo < hi) --hi;
    if (b < a && lo < hi) ++lo;
    limit_pair(lo, hi, lo_out, hi_out);
  };
  Limits l;
  limits(u0, u1, &l.umin, &l.umax);
  limits(v0, v1, &l.vmin, &l.vmax);
  // A mirrored axis is shifted by one texel, as triangle_limits does for a falling one: 15 to -1
  // becomes 16 to 0.
  const int ua = u0 + (u1 < u0), ub = u1 + (u1 < u0), va = v0 + (v1 < v0), vb = v1 + (v1 < v0);
  const float m[3] = {(float)s_mod_r / 255.0f, (float)s_mod_g / 255.0f, (float)s_mod_b / 255.0f};
  const float col[9] = {m[0], m[1], m[2], m[0], m[1], m[2], m[0], m[1], m[2]};
  const int semi = semi_combined();
  // A precise triangle is meant for the next triangle, not for the rectangle's halves.
  const int pc = s_pc_valid, pq = s_pq_valid;
  s_pc_valid = s_pq_valid = 0;
  const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, uA[3] = {ua, ub, ua}, vA[3] = {va, va, vb};
  gpu_textured_triangle(xa, ya, uA, vA, col, page, clut_x, clut_y, s_mod_raw, semi, &l);
  const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, uB[3] = {ub, ua, ub}, vB[3] = {va, vb, vb};
  gpu_textured_triangle(xb, yb, uB, vB, col, page, clut_x, clut_y, s_mod_raw, semi, &l);
  s_pc_valid = pc, s_pq_valid = pq;
}

}  // namespace

// Half a target pixel in VRAM units, less 1/64: 0.484375 at scale 1 and 0.234375 at scale 2. Both
// batch kinds push it to their vertex stage.
float pixel_bias() { return 0.5f / (float)s_scale - 0.015625f; }

// An invalid box is replaced, not extended, as its old coordinates mean nothing; clearing `valid`
// is therefore enough to empty one. Callers pass ordered corners.
void box_merge(Box* b, int x1, int y1, int x2, int y2) {
  if (!b->valid) {
    *b = {1, x1, y1, x2, y2};
    return;
  }
  b->x1 = std::min(b->x1, x1), b->y1 = std::min(b->y1, y1), b->x2 = std::max(b->x2, x2), b->y2 = std::max(b->y2, y2);
}

void set_stencil(VkCommandBuffer cb, int reference) {
  vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, (uint32_t)reference);
}

// The VRAM image must already be in colour-attachment layout, since the barriers here change no
// layouts. They come before the pass begins and make the previous batch's writes visible to this
// one.
void begin_geo_pass(VkCommandBuffer cb) {
  VkImageMemoryBarrier b[2]{};
  for (VkImageMemoryBarrier& x : b) {
    x.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    x.srcQueueFamilyIndex = x.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  }
  // The stencil test reads mask bits that earlier batches wrote, so those writes have to finish
  // first.
  b[0].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  b[0].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  b[0].oldLayout = b[0].newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  b[0].image = s_ds_img;
  b[0].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &b[0]);
  // Blending reads the colours already in the image, hence the read access beside the write.
  b[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  b[1].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  b[1].oldLayout = b[1].newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  b[1].image = s_vram_img;
  b[1].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                       0, 0, nullptr, 0, nullptr, 1, &b[1]);
  VkRenderPassBeginInfo rb{};
  rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rb.renderPass = s_rpass;
  rb.framebuffer = s_fbo;
  rb.renderArea.extent = {1024u * (uint32_t)s_scale, 512u * (uint32_t)s_scale};
  vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
}

void set_vp_scissor(VkCommandBuffer cb) {
  const VkViewport vp{0.0f, 0.0f, 1024.0f * (float)s_scale, 512.0f * (float)s_scale, 0.0f, 1.0f};
  vkCmdSetViewport(cb, 0, 1, &vp);
  // The area is inclusive, hence the + 1: 0 to 319 by 0 to 239 at scale 2 gives 640 x 480. The
  // clamps keep the offset from going negative, which Vulkan forbids, and turn an inverted area
  // into an empty scissor.
  const int x = std::max(s_da_x1, 0), y = std::max(s_da_y1, 0);
  const int w = std::max(0, std::min(s_da_x2, 1023) - x + 1), h = std::max(0, std::min(s_da_y2, 511) - y + 1);
  const VkRect2D sc{{x * s_scale, y * s_scale}, {(uint32_t)(w * s_scale), (uint32_t)(h * s_scale)}};
  vkCmdSetScissor(cb, 0, 1, &sc);
}

void flush_geometry() {
  if (!s_vcount || !s_ready) return;
  const int base = s_vbase, count = s_vcount;
  // The vertices stay where they are, because the recorded draw reads them when the GPU runs it.
  // The next batch is written behind them.
  s_vbase += s_vcount;
  s_vcount = 0;
  ++s_perf_cur.geo;
  VkCommandBuffer cb = work_cb();
  if (cb) {
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    set_vp_scissor(cb);
    // The opaque state -1 becomes blend 0, and the semi-transparent modes follow from 1.
    if (bind_pipeline(cb, 0, s_geo_semi + 1, mask_rule(s_geo_check, s_geo_mask), 0)) {
      // Bias, horizontal shift and half the target's width: 512 for the 1024-pixel VRAM. The
      // widescreen draw below reuses the same vertices and changes only the last two.
      const float push[3] = {pixel_bias(), 0.0f, 512.0f};
      vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
      const VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &offset);
      vkCmdDraw(cb, (uint32_t)count, 1, (uint32_t)base, 0);
    }
    vkCmdEndRenderPass(cb);
    if (s_wide_cur >= 0) {  // the same primitives, shifted, into the current widescreen target
      wide_pass_begin(cb);
      if (bind_pipeline(cb, 0, s_geo_semi + 1, mask_rule(s_geo_check, s_geo_mask), 0)) {
        const float push[3] = {pixel_bias(), wide_shift(), (float)s_wide_w * 0.5f};
        vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &offset);
        vkCmdDraw(cb, (uint32_t)count, 1, (uint32_t)base, 0);
      }
      vkCmdEndRenderPass(cb);
    }
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
  }
  // Only here do the gathered bounds meet the drawing area, and the box is then emptied for the
  // next batch.
  if (s_geo_bbox.valid) {
    const int x1 = std::max(s_geo_bbox.x1, s_da_x1), y1 = std::max(s_geo_bbox.y1, s_da_y1);
    const int x2 = std::min(s_geo_bbox.x2, s_da_x2), y2 = std::min(s_geo_bbox.y2, s_da_y2);
    if (x1 <= x2 && y1 <= y2) box_merge(&s_pack_dirty, x1, y1, x2, y2);
    s_geo_bbox.valid = 0;
  }
  s_gpu_dirty = 1;
}

void flush_tex_batch() {
  if (!s_tcount || !s_ready) return;
  const int base = s_tbase, count = s_tcount;
  s_tbase += s_tcount;
  s_tcount = 0;
  ++s_perf_cur.tex;
  VkCommandBuffer cb = work_cb();
  if (!cb) return;
  // Texels are read from s_raw_img, not from the image being drawn to, which is why overlapping
  // drawing is packed before a triangle is appended.
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  begin_geo_pass(cb);
  set_vp_scissor(cb);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
  const VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &offset);
  // This is the shader's push-constant layout, so order and size must match it. The two pads place
  // `twin` at offset 32, a multiple of 16.
  struct {
    float bias, shift, half_w;
    int pass, set_mask, filter, pad0, pad1, twin[4];
  } push{pixel_bias(), 0.0f, 512.0f, 0, s_tb_mask, s_tb_filter, 0, 0, {s_tb_twin[0], s_tb_twin[1], s_tb_twin[2], s_tb_twin[3]}};
  static_assert(sizeof push == 48, "textured push block");
  // Every call draws the whole batch again; only the pass number and the pipeline state differ.
  auto draw = [&](int pass, int blend, MaskRule rule, int no_colour) {
    if (!bind_pipeline(cb, 1, blend, rule, no_colour)) return;
    push.pass = pass;
    vkCmdPushConstants(cb, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
    vkCmdDraw(cb, (uint32_t)count, 1, (uint32_t)base, 0);
  };
  // Texels with bit 15 set follow another mask rule, and a draw has only one stencil reference, so
  // each batch is drawn twice. In an opaque batch the second draw has no_colour set; in a
  // semi-transparent one it is the draw that blends.
  auto passes = [&] {
    if (s_tb_semi < 0) {
      draw(0, 0, mask_rule(s_tb_check, s_tb_mask), 0);
      draw(2, 0, mask_rule_bit15(s_tb_check), 1);
    } else {
      draw(1, 0, mask_rule(s_tb_check, s_tb_mask), 0);
      draw(2, s_tb_semi + 1, mask_rule_bit15(s_tb_check), 0);
    }
  };
  passes();
  vkCmdEndRenderPass(cb);
  if (s_wide_cur >= 0) {  // the same primitives, shifted, into the current widescreen target
    wide_pass_begin(cb);
    push.shift = wide_shift();
    push.half_w = (float)s_wide_w * 0.5f;
    passes();
    vkCmdEndRenderPass(cb);
  }
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = 1;
  s_gpu_dirty = 1;
}

// At most one of the two batches is open, so the order here cannot swap primitives.
void flush_batches() {
  flush_tex_batch();
  flush_geometry();
}

// Drops open vertices without drawing them and returns to the start of both arenas. New vertices
// then overwrite old ones, so the GPU must have finished every draw that reads them.
void draw_batches_reset() {
  s_vbase = s_vcount = s_tbase = s_tcount = 0;
  s_geo_semi = s_tb_semi = -2;
  s_geo_bbox.valid = s_pack_dirty.valid = 0;
}

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  if (geo_begin(3)) {
    const int xi[3] = {x0, x1, x2}, yi[3] = {y0, y1, y2};
    float x[3], y[3];
    tri_positions(xi, yi, x, y);
    for (int i = 0; i < 3; ++i) geo_vertex15(x[i], y[i], colour);
  }
  clear_triangle_state();
}

// Each vertex keeps its own 15-bit colour, and the rasteriser interpolates between them.
void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
  if (geo_begin(3)) {
    const int xi[3] = {x0, x1, x2}, yi[3] = {y0, y1, y2};
    const uint16_t c[3] = {c0, c1, c2};
    float x[3], y[3];
    tri_positions(xi, yi, x, y);
    for (int i = 0; i < 3; ++i) geo_vertex15(x[i], y[i], c[i]);
  }
  clear_triangle_state();
}

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int clut_x, int clut_y, uint16_t page) {
  // gpu_textured_triangle writes to the mapped arena without testing s_ready, so its callers have
  // to.
  if (s_ready) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const float r = (float)s_mod_r / 255.0f, g = (float)s_mod_g / 255.0f, b = (float)s_mod_b / 255.0f;
    const float col[9] = {r, g, b, r, g, b, r, g, b};
    gpu_textured_triangle(x, y, u, v, col, page, clut_x, clut_y, s_mod_raw, semi_combined(), nullptr);
  }
  clear_triangle_state();
}

void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x,
                                       int clut_y, uint16_t page, int raw) {
  if (s_ready) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const uint32_t c[3] = {c0, c1, c2};
    float col[9];
    // Takes the components from the low byte upwards: 0x804020 gives 0x20, 0x40 and 0x80, each
    // over 255. Here the colours and the raw flag come from the arguments, not from the s_mod_
    // state.
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) col[i * 3 + k] = (float)((c[i] >> (8 * k)) & 255) / 255.0f;
    gpu_textured_triangle(x, y, u, v, col, page, clut_x, clut_y, raw ? 1 : 0, semi_combined(), nullptr);
  }
  clear_triangle_state();
}

void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  if (w < 1 || h < 1) return;
  if (!geo_begin(6)) return;
  // The far edges are exclusive: x = 10 with w = 4 spans 10 to 14 and fills pixels 10 to 13.
  const float X = (float)x, Y = (float)y, X2 = (float)(x + w), Y2 = (float)(y + h);
  geo_vertex15(X, Y, colour), geo_vertex15(X2, Y, colour), geo_vertex15(X2, Y2, colour);
  geo_vertex15(X, Y, colour), geo_vertex15(X2, Y2, colour), geo_vertex15(X, Y2, colour);
}

// One texel per pixel: the texture span equals the rectangle's size.
void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, uint16_t page) {
  gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page);
}

// The texture span is independent of the size, and u1 < u0 or v1 < v0 mirrors that axis.
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                   uint16_t page) {
  gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}

// Lines take integer end points only and leave any pending precise triangle untouched.
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  line_quad((float)x0, (float)y0, c5(c), c5(c >> 5), c5(c >> 10), (float)x1, (float)y1, c5(c), c5(c >> 5), c5(c >> 10));
}

void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  line_quad((float)x0, (float)y0, c5(c0), c5(c0 >> 5), c5(c0 >> 10), (float)x1, (float)y1, c5(c1), c5(c1 >> 5),
            c5(c1 >> 10));
}

}  // namespace vkr
