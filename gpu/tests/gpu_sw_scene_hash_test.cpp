// Randomised scenes through the GP0 port (and the dispatcher for the armed extras) at scales 1, 2
// and 4, pinned by a hash of native VRAM, the high-resolution surface and the dirty rows each
// primitive marks. Every mode of the software rasterizer appears: flat, shaded, textured and shaded
// textured triangles and quads, all blend modes with and without semi-transparency, both mask bits,
// all texture depths, windows, raw and modulated texels, dither, lines, rectangles of every size,
// sprites, fills, copies, the bilinear filter, precise vertices, perspective weights, skipped rows
// and textures that overlap the pixels being drawn. The pins were taken from the rasterizer before
// its speed work: any change of an output pixel shows up here, at every instruction-set level.
#include <random>
#include <string>
#include <vector>

#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/tests/gpu_test_support.h"

namespace {

uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

// Every draw from the generator is a statement of its own: the order of the draws is the scene.
struct SceneGen {
  std::mt19937 gen;
  explicit SceneGen(uint32_t seed) : gen(seed) {}
  uint32_t r() { return (uint32_t)gen(); }
  int range(int lo, int hi) { return lo + (int)(r() % (uint32_t)(hi - lo + 1)); }
  bool chance(int percent) { return (int)(r() % 100) < percent; }
  uint32_t point(int x0, int x1, int y0, int y1) {
    const int x = range(x0, x1);
    const int y = range(y0, y1);
    return xy(x, y);
  }
  // A command colour; a quarter are the neutral modulation 0x80 (factor 16) in every channel.
  uint32_t colour() { return chance(25) ? 0x808080u | (r() & 0x070707u) : r() & 0xFFFFFF; }
  // Mostly small primitives, some medium, a few large.
  int extent() {
    const int k = (int)(r() % 20);
    return k < 14 ? range(1, 32) : k < 19 ? range(1, 128) : range(1, 400);
  }
};

// FNV-1a, 64-bit: enough to pin a surface.
struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(const void* p, size_t n) {
    const uint8_t* b = (const uint8_t*)p;
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  }
};

void scene_environment(SceneGen& g) {
  switch (g.range(0, 5)) {
    case 0: {  // texture page: x, y, semi mode, depth 0..3, dither
      gpu_write_gp0(0xE1000000 | (g.r() & 0x3FF));
      break;
    }
    case 1: gpu_write_gp0(0xE2000000 | (g.chance(50) ? 0 : (g.r() & 0xFFFFF))); break;
    case 2:
      if (g.chance(40)) {
        gpu_write_gp0(0xE3000000);
        gpu_write_gp0(0xE4000000 | 511u << 10 | 1023u);
      } else {
        const int x = g.range(0, 700), y = g.range(0, 400), h = g.range(0, 300), w = g.range(0, 500);
        gpu_write_gp0(0xE3000000 | (uint32_t)y << 10 | (uint32_t)x);
        gpu_write_gp0(0xE4000000 | (uint32_t)std::min(y + h, 511) << 10 | (uint32_t)std::min(x + w, 1023));
      }
      break;
    case 3: {
      const uint32_t ox = (uint32_t)g.range(-40, 300) & 0x7FF, oy = (uint32_t)g.range(-40, 200) & 0x7FF;
      gpu_write_gp0(0xE5000000 | ox | oy << 11);
      break;
    }
    case 4: gpu_write_gp0(0xE6000000 | (g.r() & 3)); break;
    default: gr_set_texture_filter(g.chance(30)); break;
  }
}

uint32_t texcoord(int u, int v, uint32_t high) { return high << 16 | (uint32_t)(v & 255) << 8 | (uint32_t)(u & 255); }

void scene_polygon(SceneGen& g) {
  const uint32_t op = 0x20 | (g.r() & 0x1F);
  const bool gouraud = op & 0x10, quad = op & 0x08, textured = op & 0x04;
  const int x = g.range(-30, 700), y = g.range(-30, 480), ext = g.extent();
  const int u = g.range(0, 255), v = g.range(0, 255);
  std::vector<uint32_t> w;
  w.push_back(op << 24 | g.colour());
  const int n = quad ? 4 : 3;
  // An axis-aligned textured quad with matching texture extents takes the sprite path.
  const bool aligned = quad && g.chance(30);
  const int dx = g.range(1, ext), dy = g.range(1, ext), stretch = g.chance(50) ? 0 : g.range(-8, 8);
  for (int i = 0; i < n; ++i) {
    if (gouraud && i > 0) w.push_back(g.colour());
    int vx, vy, tu, tv;
    if (aligned) {
      vx = x + (i & 1) * dx, vy = y + (i >> 1) * dy;
      tu = u + (i & 1) * (dx + stretch), tv = v + (i >> 1) * (dy + stretch);
    } else {
      vx = x + g.range(-ext, ext), vy = y + g.range(-ext, ext);
      tu = u + g.range(-ext, ext), tv = v + g.range(-ext, ext);
    }
    w.push_back(xy(vx, vy));
    if (textured) {
      const uint32_t high = i == 0 ? (g.r() & 0xFFFF) : i == 1 ? (g.r() & 0x1FF) : 0;
      w.push_back(texcoord(tu, tv, high));
    }
  }
  for (uint32_t word : w) gpu_write_gp0(word);
}

void scene_line(SceneGen& g) {
  const uint32_t op = 0x40 | (g.r() & 0x17);  // no polylines
  const int x = g.range(-20, 700), y = g.range(-20, 480), ext = g.extent();
  gpu_write_gp0(op << 24 | (g.r() & 0xFFFFFF));
  gpu_write_gp0(xy(x, y));
  if (op & 0x10) gpu_write_gp0(g.r() & 0xFFFFFF);
  gpu_write_gp0(g.point(x - ext, x + ext, y - ext, y + ext));
}

void scene_rectangle(SceneGen& g) {
  const uint32_t op = 0x60 | (g.r() & 0x1F);
  const bool textured = op & 0x04;
  gpu_write_gp0(op << 24 | g.colour());
  gpu_write_gp0(g.point(-20, 760, -20, 500));
  if (textured) gpu_write_gp0(g.r());
  if (((op >> 3) & 3) == 0) {
    const int w = g.extent(), h = g.extent();
    gpu_write_gp0(xy(w, h));
  }
}

void scene_transfer(SceneGen& g) {
  if (g.chance(50)) {
    gpu_write_gp0(0x02000000 | (g.r() & 0xFFFFFF));
    gpu_write_gp0(g.point(0, 1023, 0, 511));
    gpu_write_gp0(g.point(0, 64, 0, 64));
  } else {
    gpu_write_gp0(0x80000000);
    gpu_write_gp0(g.point(0, 1023, 0, 511));
    gpu_write_gp0(g.point(0, 1023, 0, 511));
    gpu_write_gp0(g.point(1, 64, 1, 64));
  }
}

// A triangle through the dispatcher with precise vertices and perspective weights armed.
void scene_armed_triangle(SceneGen& g) {
  const int x = g.range(0, 600), y = g.range(0, 400), ext = g.extent();
  int xs[3], ys[3], us[3], vs[3];
  for (int i = 0; i < 3; ++i) {
    xs[i] = x + g.range(-ext, ext), ys[i] = y + g.range(-ext, ext);
    us[i] = g.range(0, 255), vs[i] = g.range(0, 255);
  }
  if (g.chance(60)) {
    int32_t p[6];
    for (int i = 0; i < 3; ++i) {
      p[2 * i] = xs[i] * 65536 + g.range(-40000, 40000);
      p[2 * i + 1] = ys[i] * 65536 + g.range(-40000, 40000);
    }
    gr_set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
  }
  if (g.chance(70)) {
    float q[3];
    for (float& w : q) w = (float)g.range(1, 1000) / 1000.0f;
    gr_set_perspective_triangle(1, q[0], q[1], q[2]);
  }
  const uint16_t page = (uint16_t)(g.r() & 0x1FF);
  const int cx = g.range(0, 63) * 16, cy = g.range(0, 511);
  const bool semi = g.chance(30);
  gr_set_semi_transparency(semi, g.range(0, 3));
  if (g.chance(50)) {
    uint32_t c[3];
    for (uint32_t& k : c) k = g.r() & 0xFFFFFF;
    gr_draw_shaded_textured_triangle(xs[0], ys[0], us[0], vs[0], c[0], xs[1], ys[1], us[1], vs[1], c[1], xs[2], ys[2],
                                     us[2], vs[2], c[2], cx, cy, page, g.chance(20));
  } else
    gr_draw_textured_triangle(xs[0], ys[0], us[0], vs[0], xs[1], ys[1], us[1], vs[1], xs[2], ys[2], us[2], vs[2], cx,
                              cy, page);
}

std::string scene_hash(uint32_t seed, int scale, bool skip_rows) {
  gpu_test_reset();
  gr_set_scale(scale);
  gpu_vram_dirty_set_tracking(1);
  SceneGen g(seed);
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = (uint16_t)g.r();
  if (skip_rows) gpu_write_gp1(0x08000024);  // 480-line interlace while drawing to the display is off
  gpu_write_gp0(0xE3000000);
  gpu_write_gp0(0xE4000000 | 511u << 10 | 1023u);
  Fnv hash;
  for (int i = 0; i < 500; ++i) {
    gpu_vram_dirty_clear();
    const int k = g.range(0, 99);
    if (k < 25) scene_environment(g);
    else if (k < 65) scene_polygon(g);
    else if (k < 73) scene_line(g);
    else if (k < 88) scene_rectangle(g);
    else if (k < 92) scene_transfer(g);
    else scene_armed_triangle(g);
    hash.add(gpu_vram_dirty_mask(), 8 * sizeof(uint64_t));
  }
  hash.add(vram, 1024 * 512 * 2);
  if (g_hr) hash.add(g_hr, (size_t)g_hr_w * g_hr_h * 2);
  gr_set_texture_filter(0);
  gr_set_scale(1);
  gpu_vram_dirty_set_tracking(0);
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", (unsigned long long)hash.h);
  return hex;
}

}  // namespace

TEST(GpuSwSceneHash, RandomisedScenesKeepEveryPixel) {
  struct Pin {
    uint32_t seed;
    bool skip_rows;
    const char* sha[3];  // scales 1, 2, 4
  };
  const Pin pins[] = {
      {1, false, {"570a18432a32acd1", "c333d21e0f1754da", "d22ef53b983d54d2"}},
      {2, false, {"22dda601af3eeb8a", "e7c83b58374757f6", "80d8bf3e231db7c3"}},
      {3, true, {"31bd19b6dcbe654d", "c0d544f768b9c0bf", "0ea32e805ddb3902"}},
      {4, false, {"15662a5a08035c2e", "db29d2112895e703", "5c50cf49f3278a6b"}},
  };
  const int scales[3] = {1, 2, 4};
  // Every instruction set this machine has draws the same pixels.
  for (int level = 0; level <= sw_simd_level_max(); ++level) {
    ASSERT_EQ(sw_set_simd_level(level), level);
    for (const Pin& p : pins)
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(scene_hash(p.seed, scales[i], p.skip_rows), p.sha[i])
            << "seed " << p.seed << " scale " << scales[i] << " level " << level;
  }
  sw_set_simd_level(-1);
}
