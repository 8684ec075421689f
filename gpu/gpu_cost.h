// Drawing time of GP0 commands in GPU clocks, shared by the timed queue and the faithful runtime:
// both charge the same arithmetic, each from its own copy of the drawing state.
#pragma once
#include <cstdint>

struct GpuCostContext {
  int32_t clip_x0, clip_y0, clip_x1, clip_y1;  // drawing area, inclusive
  int32_t offset_x, offset_y;
  bool check_mask;   // mask check on: semi-transparent pricing for every pixel
  bool skip_rows;    // 480-line interlace without drawing to the displayed field
  uint32_t skip_parity;  // parity of the rows not drawn while skip_rows
};

inline int32_t gpu_cost_sext11(uint32_t v) { return (int32_t)(v << 21) >> 21; }

// The exact triangle walk that the polygon cost and the faithful rasterizer share. Rows run from the
// leftmost vertex's row down to max y - 1, then up to min y; a row compared as an 11-bit value past
// the far clip edge ends its pass, one before the near edge goes to `outside` and is skipped.
// `row` returns false to stop the walk, which then returns false.
template <class Outside, class Row>
bool gpu_triangle_walk(const int64_t xs[3], const int64_t ys[3], int64_t clip_y0, int64_t clip_y1, Outside&& outside,
                       Row&& row) {
  int lm = 0;
  if (xs[1] < xs[lm]) lm = 1;
  if (xs[2] < xs[lm]) lm = 2;
  int64_t first;
  if (xs[0] == xs[1] && xs[0] <= xs[2])
    first = ys[1];
  else if (xs[1] == xs[2] && xs[1] <= xs[0])
    first = ys[2];
  else if (xs[0] == xs[2] && xs[0] <= xs[1])
    first = ys[0];
  else
    first = ys[lm];
  const int64_t min_y = ys[0] < ys[1] ? (ys[0] < ys[2] ? ys[0] : ys[2]) : (ys[1] < ys[2] ? ys[1] : ys[2]);
  const int64_t max_y = ys[0] > ys[1] ? (ys[0] > ys[2] ? ys[0] : ys[2]) : (ys[1] > ys[2] ? ys[1] : ys[2]);
  for (int64_t r = first; r < max_y; ++r) {
    const int64_t r11 = gpu_cost_sext11((uint32_t)r);
    if (r11 > clip_y1) break;
    if (r11 < clip_y0) {
      outside();
      continue;
    }
    if (!row(r)) return false;
  }
  for (int64_t r = first - 1; r >= min_y; --r) {
    const int64_t r11 = gpu_cost_sext11((uint32_t)r);
    if (r11 < clip_y0) break;
    if (r11 > clip_y1) {
      outside();
      continue;
    }
    if (!row(r)) return false;
  }
  return true;
}

// The span [l, r) of row `row`: the ceilings of the two crossed edges' exact intersections; false
// when the row does not cross exactly two edges.
bool gpu_triangle_span(const int64_t xs[3], const int64_t ys[3], int64_t row, int64_t* l, int64_t* r);

// One triangle of a polygon (vertices 0-2, or 1-3 when second); -1 when a row does not cross
// exactly two edges.
int32_t gpu_cost_polygon(const uint32_t* words, int second, const GpuCostContext& c);
// A rectangle's size from its command words: 1x1, 8x8, 16x16 or its size word.
void gpu_rect_size(const uint32_t* words, int32_t* w, int32_t* h);
// Rectangle 60h-7Fh, fill 02h and copy 80h from their command words.
int32_t gpu_cost_rectangle(const uint32_t* words, const GpuCostContext& c);
int32_t gpu_cost_fill(const uint32_t* words, const GpuCostContext& c);
int32_t gpu_cost_copy(uint32_t size_word);
// A line between two vertex words with the base charge (18 a line command, 16 a polyline segment).
int32_t gpu_cost_line(int32_t base, uint32_t v0, uint32_t v1);
int32_t gpu_cost_line_delta(int32_t base, int32_t dx, int32_t dy);  // absolute moves
