/*
 * Prices GP0 drawing commands in GPU clocks from their raw words and a caller-supplied context,
 * keeping no state between calls. Polygons go through the shared triangle walk, which asks for
 * each row's span and adds a charge for its clipped width. Rectangles and fills multiply a row
 * price by the rows actually drawn, while copies and lines use closed formulas.
 */
#include "gpu/gpu_cost.h"

#include <algorithm>
#include <cstdlib>

namespace {

bool row_skipped(int64_t row, const GpuCostContext& c) { return c.skip_rows && (uint32_t)(row & 1) == c.skip_parity; }

int64_t rows_drawn(int64_t y0, int64_t y1, const GpuCostContext& c) {  // inclusive
  int64_t n = 0;
  for (int64_t r = y0; r <= y1; ++r) n += !row_skipped(r, c);
  return n;
}

// Rounds up for either divisor sign, since edges may run upward: 7/2 gives 4, -7/2 gives -3.
int64_t ceil_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) == (b < 0))) ++q;
  return q;
}

}  // namespace

int32_t gpu_cost_polygon(const uint32_t* w, int second, const GpuCostContext& c) {
  const bool gouraud = (w[0] >> 28) & 1, textured = (w[0] >> 26) & 1;
  const bool semi = (w[0] >> 25) & 1;
  const int n = 1 + gouraud + textured;
  int32_t base = second ? 46 : 84;
  // Not additive: the separate surcharges would give 552 and 514, 18 more than these.
  if (gouraud && textured)
    base = second ? 496 : 534;
  else
    base += (gouraud ? 288 : 0) + (textured ? 180 : 0);
  int64_t xs[3], ys[3];
  for (int i = 0; i < 3; ++i) {
    // n is the words per vertex, so with shading and texture the second triangle reads positions
    // from words 4, 7 and 10.
    const uint32_t v = w[1 + (i + second) * n];
    xs[i] = c.offset_x + gpu_cost_sext11(v);
    ys[i] = c.offset_y + gpu_cost_sext11(v >> 16);
  }
  const int64_t min_x = std::min({xs[0], xs[1], xs[2]}), max_x = std::max({xs[0], xs[1], xs[2]});
  const int64_t min_y = std::min({ys[0], ys[1], ys[2]}), max_y = std::max({ys[0], ys[1], ys[2]});
  // Oversized or zero-area triangles pay only the base charge and never reach the walk.
  if (max_x - min_x >= 1024 || max_y - min_y >= 512 ||
      (ys[2] - ys[0]) * (xs[1] - xs[0]) == (ys[1] - ys[0]) * (xs[2] - xs[0]))
    return base;
  int64_t total = base;
  const bool ok = gpu_triangle_walk(
      xs, ys, c.clip_y0, c.clip_y1, [&] { total += 2; },
      [&](int64_t r) {
        if (row_skipped(r, c)) return true;
        int64_t l, rr;
        if (!gpu_triangle_span(xs, ys, r, &l, &rr)) return false;
        // Only the start wraps to 11 bits; the end keeps the true width. A span 1030 to 1040
        // becomes -1018 to -1008.
        const int64_t st = gpu_cost_sext11((uint32_t)l), en = st + (rr - l);
        const int64_t width = std::min<int64_t>(en, c.clip_x1 + 1) - std::max<int64_t>(st, c.clip_x0);
        if (width <= 0) return true;
        if (gouraud || textured)
          total += 2 * width;
        else if (semi || c.check_mask)
          total += width + (width + 1) / 2;
        else
          total += width;
        return true;
      });
  if (!ok) return -1;
  return (int32_t)total;
}

bool gpu_triangle_span(const int64_t xs[3], const int64_t ys[3], int64_t row, int64_t* l, int64_t* r) {
  static constexpr int kEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  int64_t xv[2];
  int crossed = 0;
  for (const auto& e : kEdges) {
    const int64_t yp = ys[e[0]], yq = ys[e[1]], xp = xs[e[0]], xq = xs[e[1]];
    // An edge owns its top row but not its bottom one, so horizontal edges drop out and the
    // divisor below is never zero.
    if ((row >= yp) == (row >= yq)) continue;
    if (crossed == 2) return false;
    xv[crossed++] = ceil_div(xp * (yq - yp) + (row - yp) * (xq - xp), yq - yp);
  }
  if (crossed != 2) return false;
  *l = std::min(xv[0], xv[1]);
  *r = std::max(xv[0], xv[1]);
  return true;
}

void gpu_rect_size(const uint32_t* words, int32_t* w, int32_t* h) {
  switch ((words[0] >> 27) & 3) {
    case 0: {
      // A textured rectangle has its texture word at index 2, pushing the size to index 3.
      const uint32_t sz = words[(words[0] >> 26) & 1 ? 3 : 2];
      *w = sz & 0x3FF;
      *h = (sz >> 16) & 0x1FF;
      break;
    }
    case 1: *w = *h = 1; break;
    case 2: *w = *h = 8; break;
    default: *w = *h = 16; break;
  }
}

int32_t gpu_cost_rectangle(const uint32_t* w, const GpuCostContext& c) {
  int32_t rw, rh;
  gpu_rect_size(w, &rw, &rh);
  const int32_t x = c.offset_x + gpu_cost_sext11(w[1]), y = c.offset_y + gpu_cost_sext11(w[1] >> 16);
  const int32_t l = std::max(c.clip_x0, x), r = std::min(c.clip_x1, x + rw - 1);
  const int32_t t = std::max(c.clip_y0, y), b = std::min(c.clip_y1, y + rh - 1);
  if (l > r || t > b) return 18;
  int32_t per_row = r - l + 1;
  // Adds one clock per even-aligned pixel pair touched: columns 3 to 6 touch three pairs, giving 4
  // + 3 = 7.
  if (((w[0] >> 25) & 1) || c.check_mask) per_row += (r >> 1) - (l >> 1) + 1;
  return (int32_t)(18 + rows_drawn(t, b, c) * per_row);
}

int32_t gpu_cost_fill(const uint32_t* w, const GpuCostContext& c) {
  const int32_t y = (w[1] >> 16) & 0x1FF, fw = w[2] & 0x3FF, fh = (w[2] >> 16) & 0x1FF;
  if (fh == 0) return 48;
  // Width is charged in 16-pixel blocks, so 17 pixels cost 2 * 2 + 9 = 13 per row.
  return (int32_t)(48 + rows_drawn(y, y + fh - 1, c) * (((fw + 15) >> 4) * 2 + 9));
}

int32_t gpu_cost_copy(uint32_t size_word) {
  // A zero size field means the maximum, 1024 or 512.
  const int32_t cw = (int32_t)(((size_word - 1) & 0x3FF) + 1), ch = (int32_t)((((size_word >> 16) - 1) & 0x1FF) + 1);
  return 2 + 2 * cw * ch;
}

int32_t gpu_cost_line(int32_t base, uint32_t v0, uint32_t v1) {
  const int32_t dx = std::abs(gpu_cost_sext11(v1) - gpu_cost_sext11(v0));
  const int32_t dy = std::abs(gpu_cost_sext11(v1 >> 16) - gpu_cost_sext11(v0 >> 16));
  return gpu_cost_line_delta(base, dx, dy);
}

int32_t gpu_cost_line_delta(int32_t base, int32_t dx, int32_t dy) {
  if (dx > 1023 || dy > 511) return base;
  return base + 2 * std::max(dx, dy);
}
