// Projected triangles: a textured triangle in homogeneous clip form, clipped against the near plane
// and the drawing area and drawn as a fan of precise, perspective-correct triangles. They exist on
// the GL target only: no CPU mirror.
#include <algorithm>
#include <cmath>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/pass/pass_state.h"
#include "render/wide/wide_state.h"

// Blends all eight fields, w included, with the same t. This happens before any division by w, so
// a cut edge keeps its perspective-correct texture coordinates.
static GpuProjectedVertex lerp(const GpuProjectedVertex& a, const GpuProjectedVertex& b, double t) {
  auto m = [&](double p, double q) { return p + (q - p) * t; };
  return {m(a.x, b.x), m(a.y, b.y), m(a.w, b.w), m(a.u, b.u), m(a.v, b.v), m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// Cuts the polygon by one plane after another, each pass reading one buffer and writing the other.
// A convex polygon gains at most one vertex per plane, so a triangle ends with at most 3 + 5 = 8.
// Returns the vertex count, 0 when nothing is left; out must have room for the result.
int gl_clip_projected(const GpuProjectedVertex* in, int n, double xmin, double xmax, double ymin, double ymax,
                      GpuProjectedVertex* out) {
  GpuProjectedVertex buf[2][16];
  std::copy(in, in + n, buf[0]);
  int cur = 0;
  for (int plane = 0; plane < 5 && n > 0; ++plane) {
    // Zero or more means inside. The near plane goes first: once w is at least 1, x - xmin * w >=
    // 0 means the same as x / w >= xmin, without dividing.
    auto value = [&](const GpuProjectedVertex& p) {
      switch (plane) {
        case 0: return p.w - 1.0;
        case 1: return p.x - xmin * p.w;
        case 2: return xmax * p.w - p.x;
        case 3: return p.y - ymin * p.w;
        default: return ymax * p.w - p.y;
      }
    };
    const GpuProjectedVertex* src = buf[cur];
    GpuProjectedVertex* dst = buf[cur ^ 1];
    int m = 0;
    // One turn can write two vertices, so stopping at 15 keeps the last write within the 16
    // entries.
    for (int i = 0; i < n && m < 15; ++i) {
      const GpuProjectedVertex &a = src[i], &b = src[(i + 1) % n];
      const double va = value(a), vb = value(b);
      if (va >= 0) dst[m++] = a;
      // The signs differ here, so the divisor is never zero: va = 3 and vb = -1 put the cut at t =
      // 3/4.
      if ((va >= 0) != (vb >= 0)) dst[m++] = lerp(a, b, va / (va - vb));
    }
    n = m;
    cur ^= 1;
  }
  std::copy(buf[cur], buf[cur] + n, out);
  return n;
}

void gl_renderer_draw_projected_triangle(const GpuProjectedVertex v[3], int tpage, int clut_x, int clut_y, int raw, int semi,
                                         int perspective) {
  if (gl_rth_record_projected(v, tpage, clut_x, clut_y, raw, semi, perspective)) return;
  if (!gl_ready()) return;
  // The drawing area widened to the wide target's columns, grown by a pixel.
  const int left = g_wide_cur_base - view_shift - g_wide_off;
  const double xmin = std::min(s_area_x1, left) - 1, xmax = std::max(s_area_x2 + 1, left + g_wide_w) + 1;
  const double ymin = s_area_y1 - 1, ymax = s_area_y2 + 1;
  GpuProjectedVertex poly[16];
  const int n = gl_clip_projected(v, 3, xmin, xmax, ymin, ymax, poly);
  // Taken from the uncut triangle, so every piece of the fan gets the same texture bounds.
  int bounds[4] = {(int)std::min({v[0].u, v[1].u, v[2].u}), (int)std::min({v[0].v, v[1].v, v[2].v}),
                   (int)std::max({v[0].u, v[1].u, v[2].u}), (int)std::max({v[0].v, v[1].v, v[2].v})};
  // Five vertices give three triangles around poly[0]; fewer than three draw nothing.
  for (int k = 1; k + 1 < n; ++k) {
    const GpuProjectedVertex* t[3] = {&poly[0], &poly[k], &poly[k + 1]};
    int xi[3], yi[3], ui[3], vi[3];
    float col[9];
    for (int i = 0; i < 3; ++i) {
      s_pc_x[i] = (float)(t[i]->x / t[i]->w), s_pc_y[i] = (float)(t[i]->y / t[i]->w);
      // Floor keeps negative positions consistent: -0.5 becomes -1, where a plain cast would give
      // 0.
      xi[i] = (int)std::floor(s_pc_x[i]), yi[i] = (int)std::floor(s_pc_y[i]);
      s_pu[i] = (float)t[i]->u, s_pv[i] = (float)t[i]->v;
      ui[i] = (int)t[i]->u, vi[i] = (int)t[i]->v;
      // Clipping left w at 1 or more, so this stays within 0 to 1.
      s_pq[i] = (float)(1.0 / t[i]->w);
      col[i * 3] = (float)t[i]->r, col[i * 3 + 1] = (float)t[i]->g, col[i * 3 + 2] = (float)t[i]->b;
    }
    s_pc_valid = 1, s_puv_valid = 1, s_pq_valid = perspective != 0;
    gpu_textured_triangle(xi, yi, ui, vi, col, (uint16_t)tpage, clut_x, clut_y, raw, semi, bounds);
    s_pz_valid = 0;
  }
  // Cleared so that a later triangle does not pick up this one's precise values.
  s_pc_valid = s_pq_valid = s_puv_valid = s_pz_valid = 0;
}

static uint64_t s_wide_triangle_recovery_count = 0;

int gl_renderer_projective_supported() {
  // Inside a render pass neither the wide target nor the authority mode matters.
  if (s_pass_active) return gl_ready();
  // Beside a recording render thread, the wide target it will find is the mirror's.
  const bool mirror = s_rth_on && !rt_on_render_thread() && !rt_held();
  if (!gl_ready() || !(mirror ? s_rth_m_wide.cur : g_wide_cur)) return 0;
  return !authority_mode();
}

void gl_renderer_note_wide_triangle_recovery(int flag) {
  if (rth_record_word(kRthWideTriRecovery, flag)) return;
  gl_rth_guard("wide_triangle_recovery");
  if (flag && gl_ready() && g_wide_cur) ++s_wide_triangle_recovery_count;
}

uint64_t gl_renderer_wide_triangle_recovery_count() {
  // Recorded notes must have run before the count is read.
  gl_rth_guard("wide_triangle_recovery_count");
  return s_wide_triangle_recovery_count;
}
