/*
 * Draws triangles, fills, copies, rectangles and lines pixel by pixel into native VRAM, and
 * reports the time spent refilling modelled texture and palette caches. Both entry points refuse
 * work while a high-resolution surface or precise or perspective vertex data is active, and
 * otherwise set up a per-draw context. That context carries the texture state and the running time
 * through palette loading, texel fetches and pixel writes. The caches outlive a draw and are not
 * refreshed by writes to VRAM, so sw_source_texture_control has to be told of the events that
 * empty them. Rows are marked dirty after they are drawn.
 */
#include "gpu/gpu_sw_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_cost.h"
#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_sw_renderer.h"

SourceTextureCaches g_source_texture{};

namespace {

// Indexed by row & 3, then x & 3. The offset is added at 8-bit precision, before the low three
// bits are dropped.
constexpr int8_t kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// Keeps the low 11 bits as a signed value, so 0x3FF stays 1023, 0x400 becomes -1024 and 0x7FF
// becomes -1.
int32_t sext11(int64_t v) { return (int32_t)((uint32_t)v << 21) >> 21; }

struct PixelContext {
  int depth;  // 0 4-bit, 1 8-bit, 2 15-bit
  const SourceTextureContext* texture;
  int dither;
  // Grows by one for each VRAM halfword read into a cache: 4 for a texture line, 16 or 256 for a
  // palette.
  uint32_t time;
  // The texture window and page, taken apart once per draw.
  uint32_t u_keep, u_set, v_keep, v_set, page_column, page_row;
};

// Fills the window and page fields for the context's texture.
void prepare_texture(PixelContext& px) {
  const SourceTextureContext* t = px.texture;
  if (!t) return;
  const uint32_t w = t->window;
  // Masks and offsets count in units of 8 texels. With mask 1 and offset 1, u_keep is 0xF7 and
  // u_set is 8, so u = 19 reads texel 27.
  const uint32_t mx = w & 31, my = (w >> 5) & 31, ox = (w >> 10) & 31, oy = (w >> 15) & 31;
  px.u_keep = ~(mx * 8) & 0xFF;
  px.u_set = (ox & mx) * 8;
  px.v_keep = ~(my * 8) & 0xFF;
  px.v_set = (oy & my) * 8;
  px.page_column = (t->page & 15) * 64;
  px.page_row = ((t->page >> 4) & 1) * 256;
}

// Clearing the valid flags is enough, because fetch_texel tests them before it trusts a tag.
void invalidate_lines() {
  for (uint32_t& v : g_source_texture.line_valid) v = 0;
}

// Depth value 3 is treated as 15-bit, which keeps the shift by 2 - depth in fetch_texel from going
// negative.
int depth_of(uint32_t page) { return std::min<int>((page >> 7) & 3, 2); }

void load_palette(PixelContext& px) {
  const SourceTextureContext* t = px.texture;
  if (!t || px.depth == 2 || !t->palette_load) return;
  SourceTextureCaches& c = g_source_texture;
  const uint32_t count = px.depth == 0 ? 16 : 256, key = t->palette & 0x7FFFu;
  // The size is part of the match: 16 entries loaded for a 4-bit draw cannot serve an 8-bit draw
  // at the same key. On a match the cached entries are used even if VRAM has changed since.
  if (c.palette_valid && c.palette_key == key && c.palette_size == count) return;
  // The column counts in steps of 16 halfwords: key 0x41 is row 1, column 16. Entries past column
  // 1023 wrap to the start of the same row.
  const uint32_t row = (key >> 6) & 0x1FF, column = (key & 0x3F) * 16;
  for (uint32_t i = 0; i < count; ++i) c.palette[i] = g_vram[row * 1024 + ((column + i) & 0x3FF)];
  px.time += count;
  c.palette_key = key;
  c.palette_size = count;
  c.palette_valid = 1;
}

// The texel at (u, v) through the texture cache; 0 is transparent.
inline __attribute__((always_inline)) uint16_t fetch_texel(PixelContext& px, uint32_t u, uint32_t v) {
  u = (u & px.u_keep) | px.u_set;
  v = (v & px.v_keep) | px.v_set;
  uint32_t line;
  // Each layout fills the 256 lines: 4 across by 64 rows at 4 bits, 8 across by 32 rows at the
  // other depths. A line holds four halfwords, which is 16, 8 or 4 texels.
  if (px.depth == 0)
    line = ((u >> 4) & 3) | ((v & 0x3F) << 2);
  else if (px.depth == 1)
    line = ((u >> 3) & 7) | ((v & 0x1F) << 3);
  else
    line = ((u >> 2) & 7) | ((v & 0x1F) << 3);
  // Turns u into halfwords, which hold 4, 2 or 1 texels depending on depth.
  const uint32_t column = px.page_column + (u >> (2 - px.depth));
  const uint32_t row = px.page_row + v;
  // The tag is the full position of the four-halfword group, so distant texels that share a line
  // evict each other.
  const uint32_t group = (row << 10) | (column & 0x3FC);
  SourceTextureCaches& c = g_source_texture;
  if (!c.line_valid[line] || c.line_tag[line] != group) {
    for (uint32_t i = 0; i < 4; ++i) c.line_texels[line][i] = g_vram[(row & 0x1FF) * 1024 + (((column & 0x3FC) + i) & 0x3FF)];
    c.line_tag[line] = group;
    c.line_valid[line] = 1;
    px.time += 4;
  }
  const uint16_t half = c.line_texels[line][column & 3];
  // The lowest bits hold the leftmost texel: u = 6 reads the second halfword of its group and
  // shifts it by 8.
  if (px.depth == 0) return c.palette[(half >> ((u & 3) * 4)) & 0xF];
  if (px.depth == 1) return c.palette[(half >> ((u & 1) * 8)) & 0xFF];
  return half;
}

// One pixel with colour (r, g, b) and, when textured, texture coordinates (u, v); 1 when written.
inline __attribute__((always_inline)) bool put_pixel(PixelContext& px, int x, int row, int dither_row, int r, int g,
                                                     int b, uint32_t u, uint32_t v) {
  const int d = px.dither ? kDither[dither_row & 3][x & 3] : 0;
  uint16_t* dst = &g_vram[(row & 0x1FF) * 1024 + (x & 0x3FF)];
  if (!px.texture) {
    const auto ch = [&](int c) { return (uint32_t)(px.dither ? std::clamp(c + d, 0, 255) >> 3 : c >> 3); };
    return sw_put<kSwShaded>(dst, ch(r) | ch(g) << 5 | ch(b) << 10);
  }
  const uint16_t texel = fetch_texel(px, u, v);
  // Tested before modulation, so only a raw value of 0 is transparent; a texel of 0x8000 is still
  // drawn.
  if (texel == 0) return false;
  uint32_t f = texel;
  if (!px.texture->raw) {
    // Colour 128 is neutral: texel 20 gives 2560 >> 7 = 20. The dithered form shifts by 4 instead,
    // giving 160 at 8-bit scale, so the offset can act before the final >> 3. Brighter colours can
    // pass 31 and are clamped.
    const auto mod = [&](int c, int shift) {
      const int t = (texel >> shift) & 31;
      return (uint32_t)(px.dither ? std::clamp(((c * t) >> 4) + d, 0, 255) >> 3 : std::min((c * t) >> 7, 31));
    };
    f = mod(r, 0) | mod(g, 5) << 5 | mod(b, 10) << 10 | (texel & 0x8000u);
  }
  return sw_put<kSwTexel>(dst, f);
}

void mark_row(int row) { gpu_vram_dirty_mark_row((unsigned)(row & 0x1FF)); }

// ---- Triangles --------------------------------------------------------------------------------

struct Attr {
  // Fixed point with 12 fraction bits; base is the value at the reference vertex plus one half.
  int64_t base, ddx, ddy;
};

struct TriangleSetup {
  int32_t x_ref, y_ref;
  Attr a[5];  // red, green, blue, u, v
};

// first is the wrapped VRAM column and x0 the same pixel's unwrapped x. Attributes must be
// evaluated from x0, or a wrapped span would take its colours and texels from the wrong place.
void span(PixelContext& px, const TriangleSetup& s, int64_t y, int first, int count, int64_t x0) {
  int64_t val[5];
  for (int i = 0; i < 5; ++i) val[i] = s.a[i].base + (x0 - s.x_ref) * s.a[i].ddx + (y - s.y_ref) * s.a[i].ddy;
  bool wrote = false;
  for (int i = 0; i < count; ++i) {
    // Values wrap at 8 bits and are not clamped, so 256 reads as 0.
    const auto part = [&](int k) { return (int)((val[k] >> 12) & 0xFF); };
    wrote |= put_pixel(px, first + i, (int)y, (int)y, part(0), part(1), part(2), (uint32_t)part(3), (uint32_t)part(4));
    for (int k = 0; k < 5; ++k) val[k] += s.a[k].ddx;
  }
  if (wrote) mark_row((int)y);
}

}  // namespace

void sw_source_texture_control(int kind, uint32_t value) {
  SourceTextureCaches& c = g_source_texture;
  // Keeps the page position and depth bits and drops bits 5 and 6, so a change in those alone
  // leaves the cache intact.
  const uint32_t page = value & 0x19Fu;
  switch (kind) {
    case 0:
      invalidate_lines();
      c.palette_valid = 0;
      std::memset(c.palette, 0, sizeof c.palette);
      c.control_page = 0;
      break;
    case 1:
      invalidate_lines();
      c.palette_valid = 0;
      break;
    // The palette stays valid here, so later draws with the same key keep the entries loaded
    // before the upload.
    case 2: invalidate_lines(); break;
    case 3:
      if (page != c.control_page) {
        invalidate_lines();
        c.control_page = page;
      }
      break;
    case 4:
      invalidate_lines();
      c.palette_valid = 0;
      c.control_page = page;
      break;
    case 5:
      if ((page & 0x1F) != (c.control_page & 0x1F)) {
        invalidate_lines();
        c.control_page = page;
      } else if (page != c.control_page) {
        // At the same position, 8-bit and 15-bit pages index lines by halfword column and row in
        // the same way, so the lines survive: 0x080 to 0x100 keeps them, 0x000 to 0x080 drops
        // them.
        if (!((page & 0x180) && (c.control_page & 0x180))) invalidate_lines();
        c.control_page = page;
      }
      break;
    default: break;
  }
}

int sw_draw_source_triangle(const int32_t x[3], const int32_t y[3], const uint32_t colour[3], int gouraud, int dither,
                            int row_skip, uint32_t skip_parity, const SourceTextureContext* texture, uint32_t* time) {
  *time = 0;
  if (g_hr || g_precise_valid || g_perspective_valid) return 0;
  sw_vram_written_unknown();  // draws straight into VRAM
  PixelContext px{};
  px.depth = texture ? depth_of(texture->page) : 0;
  px.texture = texture;
  // A flat untextured triangle is never dithered; a textured one follows the flag even when flat.
  px.dither = texture ? dither : (gouraud && dither);
  prepare_texture(px);
  // Runs before the size and area tests, so a triangle that draws nothing can still report palette
  // time.
  load_palette(px);

  // Twice the signed area. The sign is kept because it cancels in the gradient divisions, making
  // either winding work.
  const int64_t a2 = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(y[1] - y[0]) * (x[2] - x[0]);
  TriangleSetup s{};
  if (a2 != 0) {
    const int32_t m = x[0] < x[1] ? x[0] : x[1];
    // Picks the leftmost vertex; on a tie between the first two it takes the second. Gradients are
    // truncated, so the choice affects the exact values across the triangle.
    const int ref = (x[2] < m || (x[2] == m && x[0] >= x[1])) ? 2 : (x[0] < x[1] ? 0 : 1);
    s.x_ref = x[ref];
    s.y_ref = y[ref];
    for (int k = 0; k < 5; ++k) {
      int64_t v[3];
      for (int i = 0; i < 3; ++i) {
        if (k < 3)
          v[i] = (colour[i] >> (8 * k)) & 0xFF;
        else
          v[i] = texture ? (k == 3 ? texture->u[i] : texture->v[i]) : 0;
      }
      Attr& a = s.a[k];
      a.base = v[ref] * 4096 + 2048;
      if (k >= 3 || gouraud) {
        // For (0,0), (16,0), (0,16) with red 0, 160, 0, a2 is 256 and ddx is 2560 * 4096 / 256 =
        // 40960, or 10 per pixel.
        a.ddx = (((int64_t)(y[2] - y[0]) * (v[1] - v[0]) - (int64_t)(y[1] - y[0]) * (v[2] - v[0])) * 4096) / a2;
        a.ddy = (((int64_t)(x[1] - x[0]) * (v[2] - v[0]) - (v[1] - v[0]) * (int64_t)(x[2] - x[0])) * 4096) / a2;
      }
    }
  }
  const int64_t min_x = std::min({x[0], x[1], x[2]}), max_x = std::max({x[0], x[1], x[2]});
  const int64_t min_y = std::min({y[0], y[1], y[2]}), max_y = std::max({y[0], y[1], y[2]});
  // Too large or without area counts as handled, so the result is 1 with nothing drawn.
  if (max_x - min_x > 1023 || max_y - min_y > 511 || a2 == 0) {
    *time = px.time;
    return 1;
  }
  const int64_t xs[3] = {x[0], x[1], x[2]}, ys[3] = {y[0], y[1], y[2]};
  const bool ok = gpu_triangle_walk(
      xs, ys, g_clip_y1, g_clip_y2, [] {},
      [&](int64_t r) {
        if (row_skip && (uint32_t)(r & 1) == skip_parity) return true;
        int64_t l, rr;
        if (!gpu_triangle_span(xs, ys, r, &l, &rr)) return false;
        // The left edge wraps to -1024..1023 before clipping: 1030 becomes -1018. The right end
        // keeps its distance from it and is exclusive, hence g_clip_x2 + 1.
        const int64_t st = sext11(l);
        const int64_t c0 = std::max<int64_t>(g_clip_x1, st);
        const int64_t count = std::min<int64_t>(st + (rr - l), g_clip_x2 + 1) - c0;
        if (count >= 1) span(px, s, r, (int)c0, (int)count, l + (c0 - st));
        return true;
      });
  if (!ok) return 0;
  *time = px.time;
  return 1;
}

// ---- Blocks -----------------------------------------------------------------------------------

namespace {

bool row_skipped(const SourceBlock& b, int64_t row) { return b.row_skip && (uint32_t)(row & 1) == b.skip_parity; }

void draw_fill(const SourceBlock& b) {
  const uint32_t c = b.words[0], pos = b.words[1], size = b.words[2];
  const uint16_t colour = (uint16_t)(((c >> 3) & 31) | ((c >> 11) & 31) << 5 | ((c >> 19) & 31) << 10);
  // The start rounds down and the width up to 16 pixels: x = 19 with width 17 fills 32 pixels from
  // 16. Width 0 stays empty.
  const uint32_t x0 = pos & 0x3F0, w = ((size & 0x3FF) + 15) & ~15u;
  const uint32_t y0 = pos >> 16, h = (size >> 16) & 0x1FF;
  for (uint32_t r = y0; r < y0 + h; ++r) {
    if (row_skipped(b, r)) continue;
    uint16_t* line = &g_vram[(r & 0x1FF) * 1024];
    for (uint32_t i = 0; i < w; ++i) line[(x0 + i) & 0x3FF] = colour;
    if (w) mark_row((int)r);
  }
}

void draw_copy(const SourceBlock& b) {
  const uint32_t src = b.words[1], dst = b.words[2], size = b.words[3];
  // A size of 0 means the full 1024 columns or 512 rows.
  const uint32_t w = (size & 0x3FF) ? (size & 0x3FF) : 1024, h = ((size >> 16) & 0x1FF) ? ((size >> 16) & 0x1FF) : 512;
  const uint32_t sx = src & 0x3FF, sy = src >> 16, dx = dst & 0x3FF, dy = dst >> 16;
  // Each run of 128 pixels is read whole before it is written, which decides how overlaps come
  // out. Copying one pixel to the right is exact within a run, but the next run starts by reading
  // a pixel the previous one has overwritten.
  uint16_t chunk[128];
  for (uint32_t i = 0; i < h; ++i) {
    const uint32_t s = sy + i, drow = (s + dy - sy) & 0x1FF;
    const uint16_t* from = &g_vram[(s & 0x1FF) * 1024];
    uint16_t* to = &g_vram[drow * 1024];
    for (uint32_t off = 0; off < w; off += 128) {
      const uint32_t n = std::min<uint32_t>(128, w - off);
      for (uint32_t j = 0; j < n; ++j) chunk[j] = from[(sx + off + j) & 0x3FF];
      for (uint32_t j = 0; j < n; ++j) {
        uint16_t& d = to[(dx + off + j) & 0x3FF];
        if (g_mask_check_bit && (d & 0x8000)) continue;
        d = (uint16_t)(chunk[j] | (g_mask_set_bit ? 0x8000 : 0));
      }
    }
    mark_row((int)drow);
  }
}

void draw_rectangle(const SourceBlock& b, PixelContext& px, SourceTextureContext& tex) {
  const uint32_t head = b.words[0];
  const bool textured = (head >> 26) & 1;
  int32_t w, h;
  gpu_rect_size(b.words, &w, &h);
  uint32_t u0 = 0, v0 = 0;
  bool flip_x = false, flip_y = false;
  if (textured) {
    const uint32_t tw = b.words[2];
    tex = SourceTextureContext{};
    tex.page = (uint16_t)(b.texpage & 0x1FF);
    tex.palette = (uint16_t)(tw >> 16);
    tex.window = b.texture_window;
    tex.raw = head & (1u << 24) ? 1 : 0;
    tex.palette_load = 1;
    // The context keeps a pointer to tex, which is why the caller owns it and it must outlive the
    // drawing loop.
    px.texture = &tex;
    px.depth = depth_of(tex.page);
    prepare_texture(px);
    load_palette(px);
    u0 = tw & 0xFF;
    v0 = (tw >> 8) & 0xFF;
    flip_x = (b.texpage >> 12) & 1;
    flip_y = (b.texpage >> 13) & 1;
  }
  // Inclusive bounds. Texture coordinates below still count from the unclipped corner, so clipping
  // does not shift the image.
  const int32_t c0 = std::max(b.x, b.clip_x0), c1 = std::min(b.x + w - 1, b.clip_x1);
  const int32_t r0 = std::max(b.y, b.clip_y0), r1 = std::min(b.y + h - 1, b.clip_y1);
  if (c0 > c1 || r0 > r1) return;
  const int cr = head & 0xFF, cg = (head >> 8) & 0xFF, cb = (head >> 16) & 0xFF;
  for (int32_t r = r0; r <= r1; ++r) {
    if (row_skipped(b, r)) continue;
    const uint32_t v = (flip_y ? v0 - (uint32_t)(r - b.y) : v0 + (uint32_t)(r - b.y)) & 0xFF;
    bool wrote = false;
    for (int32_t c = c0; c <= c1; ++c) {
      // A flipped row starts at u0 | 1 and counts down: u0 = 8 reads 9, 8, 7. The vertical flip
      // starts at v0 itself.
      const uint32_t u = (flip_x ? (u0 | 1) - (uint32_t)(c - b.x) : u0 + (uint32_t)(c - b.x)) & 0xFF;
      wrote |= put_pixel(px, c, r, r, cr, cg, cb, u, v);
    }
    if (wrote) mark_row(r);
  }
}

void draw_line(const SourceBlock& b, PixelContext& px) {
  const uint32_t head = b.words[0];
  const bool gouraud = (head >> 28) & 1;
  // A shaded line has its second colour in word 2, which moves the second vertex to word 3.
  const uint32_t v0 = b.words[1], v1 = b.words[gouraud ? 3 : 2];
  uint32_t col0 = head & 0xFFFFFF, col1 = gouraud ? b.words[2] & 0xFFFFFF : col0;
  int32_t dx = sext11(v1) - sext11(v0), dy = sext11(v1 >> 16) - sext11(v0 >> 16);
  if (std::abs(dx) > 1023 || std::abs(dy) > 511) return;
  const int32_t e = std::max(std::abs(dx), std::abs(dy));
  int32_t sx = b.x, sy = b.y;
  // Steps left to right by starting from the other end when needed, with colours swapped to match.
  // Vertical lines are swapped too.
  if (e > 0 && dx <= 0) {
    sx += dx;
    sy += dy;
    std::swap(col0, col1);
    dx = -dx;
    dy = -dy;
  }
  int64_t step[3] = {0, 0, 0}, start[3];
  for (int k = 0; k < 3; ++k) {
    start[k] = (col0 >> (8 * k)) & 0xFF;
    const int64_t end = (col1 >> (8 * k)) & 0xFF;
    if (e > 0) step[k] = ((end - start[k]) * 4096) / e;
  }
  px.dither = (b.texpage >> 9) & 1;
  const int32_t ady = std::abs(dy);
  for (int32_t l = 0; l <= e; ++l) {
    int64_t xl = sx, yl = sy;
    if (e > 0) {
      // Exact halves round down in x but away from the start in y: half a step gives x + 0, yet y
      // moves by a whole pixel.
      const int64_t fx = 2 * (int64_t)dx * l + e - 1, fy = 2 * (int64_t)ady * l + e;
      xl += fx >= 0 ? fx / (2 * e) : -((-fx + 2 * e - 1) / (2 * e));
      yl += (dy < 0 ? -1 : 1) * (fy / (2 * e));
    }
    // Wraps to 0..2047 before the clip test, so -1 is tested as 2047.
    xl &= 0x7FF;
    yl &= 0x7FF;
    if (xl < b.clip_x0 || xl > b.clip_x1 || yl < b.clip_y0 || yl > b.clip_y1 || row_skipped(b, yl)) continue;
    int ch[3];
    for (int k = 0; k < 3; ++k) ch[k] = (int)((((start[k] << 12) + l * step[k] + 2048) >> 12) & 0xFF);
    if (put_pixel(px, (int)xl, (int)yl, (int)yl, ch[0], ch[1], ch[2], 0, 0)) mark_row((int)yl);
  }
}

}  // namespace

int sw_draw_source_block(const SourceBlock* block, uint32_t* time) {
  *time = 0;
  if (g_hr || g_precise_valid || g_perspective_valid) return 0;
  sw_vram_written_unknown();  // draws straight into VRAM
  const uint32_t op = block->words[0] >> 24;
  PixelContext px{};
  SourceTextureContext tex{};
  // Only textured rectangles can report time; the other commands never touch the caches. An
  // unknown command returns 0 with the time left at 0.
  if (op == 0x02)
    draw_fill(*block);
  else if (op == 0x80)
    draw_copy(*block);
  else if (op >= 0x60 && op <= 0x7F)
    draw_rectangle(*block, px, tex);
  else if (op >= 0x40 && op <= 0x5F)
    draw_line(*block, px);
  else
    return 0;
  *time = px.time;
  return 1;
}
