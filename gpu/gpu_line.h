// A line's pixels as this GPU steps them, shared by the software rasterizer and the OpenGL back-end's
// one-pixel lines so both draw the same pixels, ends included.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// Steps of a line: the longer axis in pixels, at least 1 (a point is one step of itself).
inline int gpu_line_steps(int x0, int y0, int x1, int y1) {
  return std::max(std::max(std::abs(x1 - x0), std::abs(y1 - y0)), 1);
}

// Calls visit(k, x, y) for each pixel from (x0, y0) to (x1, y1), both included, k counting from 0.
template <class Visit>
inline void gpu_line_walk(int x0, int y0, int x1, int y1, Visit&& visit) {
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int e = dx - dy, x = x0, y = y0;
  for (int k = 0;; ++k) {
    visit(k, x, y);
    if (x == x1 && y == y1) break;
    const int e2 = 2 * e;
    if (e2 >= -dy) e -= dy, x += sx;
    if (e2 <= dx) e += dx, y += sy;
  }
}

// A shaded line's 15-bit colour at step k: each 5-bit channel moved from the start colour towards the
// end's by k / steps of the difference, truncated towards the start.
struct GpuLineShade {
  int r0, g0, b0, dr, dg, db, steps;
  uint16_t at(int k) const {
    return (uint16_t)((r0 + k * dr / steps) | (g0 + k * dg / steps) << 5 | (b0 + k * db / steps) << 10);
  }
};

inline GpuLineShade gpu_line_shade(uint16_t c0, uint16_t c1, int steps) {
  const int r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
  return {r0, g0, b0, (c1 & 31) - r0, ((c1 >> 5) & 31) - g0, ((c1 >> 10) & 31) - b0, steps};
}
