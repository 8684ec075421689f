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

// One triangle of a polygon (vertices 0-2, or 1-3 when second); -1 when a row does not cross
// exactly two edges.
int32_t gpu_cost_polygon(const uint32_t* words, int second, const GpuCostContext& c);
// Rectangle 60h-7Fh, fill 02h and copy 80h from their command words.
int32_t gpu_cost_rectangle(const uint32_t* words, const GpuCostContext& c);
int32_t gpu_cost_fill(const uint32_t* words, const GpuCostContext& c);
int32_t gpu_cost_copy(uint32_t size_word);
// A line between two vertex words with the base charge (18 a line command, 16 a polyline segment).
int32_t gpu_cost_line(int32_t base, uint32_t v0, uint32_t v1);
int32_t gpu_cost_line_delta(int32_t base, int32_t dx, int32_t dy);  // absolute moves
