/*
 * Provides a renderer table that logs drawing calls instead of rasterising them, so a test can
 * compare the exact arguments the GPU code sends. The table starts as a copy of the software
 * back-end; the replaced primitive and wide slots append to one static ring, while the slots left
 * alone still run the software code. The precise and perspective setters keep only their latest
 * values in g_rec_extras, and projected triangles go to g_gpu_stub. Selecting the table publishes
 * it through the stub's getter answer, switches the back-end and then empties the log, after which
 * tests read records back newest first.
 */
#include "gpu/tests/fakes/gpu_recording_backend.h"

#include <initializer_list>

#include "gpu/gpu_backend.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/tests/fakes/gpu_neighbour_fakes.h"

// s_count is the running total of calls and is not capped at kRing; the position in the ring is
// s_count modulo 256, so call 257 overwrites call 1.
static constexpr int kRing = 256;
static GpuDrawRecord s_ring[kRing];
static uint64_t s_count = 0;
GpuRecExtras g_rec_extras;

// Nothing checks the argument count against the 20 entries of args. The longest recorder, slot 19,
// passes 19 values, so a new recorder has room for at most one more.
static void rec(int slot, std::initializer_list<int64_t> args) {
  GpuDrawRecord& r = s_ring[s_count % kRing];
  r.slot = slot;
  r.argc = 0;
  for (int64_t a : args) r.args[r.argc++] = a;
  ++s_count;
}

uint64_t gpu_rec_count() { return s_count; }
// Index 0 is the newest record. After 300 calls, i = 0 reads entry 299 % 256 = 43 and i = 255
// reads entry 44, the oldest one kept. Returns 0 and leaves out untouched when i is out of range.
int gpu_rec_get(int i, GpuDrawRecord* out) {
  if (i < 0 || (uint64_t)i >= s_count || i >= kRing || !out) return 0;
  *out = s_ring[(s_count - 1 - i) % kRing];
  return 1;
}
void gpu_rec_clear() {
  // Old records stay in the ring but become unreachable, since gpu_rec_get compares i with
  // s_count. The projected-triangle fields in g_gpu_stub are not cleared here.
  s_count = 0;
  g_rec_extras = GpuRecExtras{};
}

static GpuBackend make_table() {
  GpuBackend t = SW_BACKEND;
  t.name = "recorder";
  // The two setters stay out of the ring, so they do not shift gpu_rec_count or the record indices
  // a test relies on.
  t.set_precise_triangle = [](int v, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    g_rec_extras.precise_valid = v;
    const int32_t p[6] = {x0, y0, x1, y1, x2, y2};
    for (int i = 0; i < 6; ++i) g_rec_extras.precise[i] = p[i];
    ++g_rec_extras.precise_calls;
  };
  t.set_perspective_triangle = [](int v, float a, float b, float c) {
    g_rec_extras.perspective_valid = v;
    g_rec_extras.q[0] = a, g_rec_extras.q[1] = b, g_rec_extras.q[2] = c;
    ++g_rec_extras.perspective_calls;
  };
  t.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    rec(16, {x0, y0, x1, y1, x2, y2, c});
  };
  t.draw_gouraud_triangle = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    rec(17, {x0, y0, c0, x1, y1, c1, x2, y2, c2});
  };
  t.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int cx, int cy, uint16_t page) {
    rec(18, {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page});
  };
  t.draw_shaded_textured_triangle = [](int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy,
                                       uint16_t page, int raw) {
    rec(19, {x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw});
  };
  t.draw_flat_rect = [](int x, int y, int w, int h, uint16_t c) { rec(20, {x, y, w, h, c}); };
  t.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, int cx, int cy, uint16_t page) {
    rec(21, {x, y, w, h, u, v, cx, cy, page});
  };
  t.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                                   uint16_t page) { rec(22, {x, y, w, h, u0, v0, u1, v1, cx, cy, page}); };
  t.draw_line = [](int x0, int y0, int x1, int y1, uint16_t c) { rec(23, {x0, y0, x1, y1, c}); };
  t.draw_shaded_line = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    rec(24, {x0, y0, c0, x1, y1, c1});
  };
  t.wide_clear = [](int base, int y, int h, uint16_t c) { rec(38, {base, y, h, c}); };
  t.wide_clear_margins = [](int base, int y, int h, uint16_t c, int sides) { rec(39, {base, y, h, c, sides}); };
  // Reads the stub on each call, so a test can change the answer after the table has been built.
  t.projective_supported = [] { return g_gpu_stub.projective_supported; };
  t.draw_projected_triangle = [](const GpuProjectedVertex v[3], int tpage, int clut_x, int clut_y, int raw, int semi,
                                 int perspective) {
    ++g_gpu_stub.projected_triangles;
    for (int i = 0; i < 3; ++i) {
      const double f[8] = {v[i].x, v[i].y, v[i].w, v[i].u, v[i].v, v[i].r, v[i].g, v[i].b};
      for (int k = 0; k < 8; ++k) g_gpu_stub.projected_last[i][k] = f[k];
    }
    const int a[5] = {tpage, clut_x, clut_y, raw, semi};
    for (int k = 0; k < 5; ++k) g_gpu_stub.projected_args[k] = a[k];
    g_gpu_stub.projected_perspective = perspective;
  };
  t.wide_feedback_rect = [](int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                            int blend) { rec(45, {src_base, sx, sy, dx, dy, w, h, r, g, b, raw, blend}); };
  return t;
}

const GpuBackend* gpu_recording_backend() {
  // Built on first use and kept for the life of the process, so the pointer stored in gl_table
  // stays valid.
  static const GpuBackend table = make_table();
  return &table;
}

void gpu_use_recording_backend() {
  // The getter's answer has to be in place before back-end 1 is selected, because that is how the
  // selection finds this table. Clearing last drops whatever the switch itself recorded.
  g_gpu_stub.gl_table = gpu_recording_backend();
  gr_set_backend(1);
  gpu_rec_clear();
}
