// Projective redraw: a textured polygon drawn from the GTE's homogeneous projection instead of its
// 11-bit packet coordinates, in a projective render pass (every textured polygon) or in native wide
// with projection correction (polygons reaching the near plane or the GPU's coordinate limits).
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws_internal.h"
#include "render/wide/pgxp.h"
#include "runtime/core/guest_hooks.h"

// Draws the textured polygon in the GP0 command buffer from its tracked projections, returning 1
// once drawn and 0 when nothing was. The early tests choose between a projective pass, which takes
// each polygon whose vertices are known, and wide correction, which also needs one vertex that
// calls for it. All vertices are gathered before any state changes, so a 0 return leaves no
// half-drawn polygon.
int native_wide_projective_draw() {
  // Neither switch on: the common case costs two loads.
  if (!s_render_projective && !s_native_wide_projection_correction) return 0;
  const GpuCore& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  const uint32_t op = w[0] >> 24;
  if (op < 0x20 || op > 0x3F || !(op & 0x04)) return 0;
  const bool known = s.gp0_cmd_source_addr != -1;
  const bool pass = s_render_projective && s_render_scope && g_psx_render_pass_active && gr_backend() == 1 &&
                    gr_projective_supported();
  if (pass) {
    if (!known) return 0;
    guest_hooks().counter_add("vr.projective.packet", 1);
  } else if (!pgxp_projection_tracking() || !s_native_wide_projection_correction || ws_mode != 2 ||
             !ws_frame_not_native() || ws_nw_offset() < 1 || gr_backend() != 1 || !gr_projective_supported() ||
             !known) {
    return 0;
  }
  const bool gouraud = op & 0x10, quad = op & 0x08;
  const int stride = gouraud ? 3 : 2, n = quad ? 4 : 3;
  GpuProjectedVertex v[4];
  bool needs = false;
  for (int i = 0; i < n; ++i) {
    // Flat vertices sit at words 1, 3, 5, 7 and Gouraud ones at 1, 4, 7, 10, each followed by its
    // texture word.
    const int idx = 1 + i * stride;
    const uint32_t word = w[idx];
    float p[4];
    if (!pgxp_load_projection(uint32_t(s.gp0_cmd_source_addr) + 4u * uint32_t(idx), word, p)) {
      if (pass) guest_hooks().counter_add(i == 0 ? "vr.projective.miss0" : i == 1 ? "vr.projective.miss1" : "vr.projective.miss2", 1);
      return 0;
    }
    const uint32_t tex = w[idx + 1], colour = gouraud ? w[idx - 1] : w[0];
    // Coordinates are still multiplied by p[2], so the offset must be too: x 200 at depth 100 with
    // offset 10 gives 1200, which divides to 12.
    v[i] = {p[0] + double(s.draw_offset_x) * p[2],
            p[1] + double(s.draw_offset_y) * p[2],
            p[2],
            double(tex & 0xFF),
            double((tex >> 8) & 0xFF),
            double(colour & 0xFF) / 255.0,
            double((colour >> 8) & 0xFF) / 255.0,
            double((colour >> 16) & 0xFF) / 255.0};
    int32_t x = 0, y = 0;
    parse_vertex(word, &x, &y);
    needs |= p[2] < p[3] || x == -1024 || x == 1023 || y == -1024 || y == 1023;
  }
  if (!pass && !needs) return 0;
  if (pass) guest_hooks().counter_add("vr.projective.draw", 1);
  // The page is in the second vertex's texture word, the CLUT in the first's.
  const uint32_t page = (w[gouraud ? 5 : 4] >> 16) & 0x1FF, clut = w[2] >> 16;
  gpu_polygon_texpage(w[gouraud ? 5 : 4]);
  const int semi = (op & 0x02) ? int(s.semi_transparency) : -1, raw = op & 0x01;
  const int perspective = pass ? 1 : gpu_texture_correction_enabled();
  // CLUT 0x7801 gives x 16 and y 480.
  const int clut_x = int((clut << 4) & 0x3F0), clut_y = int((clut >> 6) & 0x1FF);
  const GpuProjectedVertex first[3] = {v[0], v[1], v[2]};
  gr_draw_projected_triangle(first, int(page), clut_x, clut_y, raw, semi, perspective);
  if (quad) {
    // This order shares edge 1-2 and keeps the first triangle's winding.
    const GpuProjectedVertex second[3] = {v[2], v[1], v[3]};
    gr_draw_projected_triangle(second, int(page), clut_x, clut_y, raw, semi, perspective);
  }
  return 1;
}
