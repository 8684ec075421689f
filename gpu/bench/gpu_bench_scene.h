// The rasterizer benchmarks' one frame of a 320x240 scene as GP0 words: 4,000 shaded, textured
// triangles (about 20 pixels across, 15-bit and 4-bit textures) and 1,000 16x16 sprites.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<uint32_t> bench_scene() {
  std::mt19937 gen(1234);
  auto rng = [&gen]() { return (uint32_t)gen(); };
  auto xy = [](int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); };
  std::vector<uint32_t> w = {0xE3000000, 0xE4000000 | 239u << 10 | 319u, 0xE5000000, 0xE1000000 | 8u | 2u << 7};
  // Texture spans about as large as the screen spans, as games map them.
  for (int i = 0; i < 4000; ++i) {
    const int x = (int)(rng() % 300), y = (int)(rng() % 220), u = (int)(rng() % 200), v = (int)(rng() % 200);
    const uint32_t page = (i & 1) ? (8u | 2u << 7) : (9u | 0u << 7);
    const uint32_t op = 0x34000000 | ((i % 7 == 0) ? 0x02000000u : 0);
    const int dy1 = (int)(rng() % 8), dx2 = (int)(rng() % 20);
    w.insert(w.end(), {op | (rng() & 0xFFFFFF), xy(x, y), (256u << 22) | (uint32_t)(v << 8 | u), rng() & 0xFFFFFF,
                       xy(x + 20, y + dy1), page << 16 | (uint32_t)((v + dy1) << 8 | (u + 20)), rng() & 0xFFFFFF,
                       xy(x + dx2, y + 20), (uint32_t)((v + 20) << 8 | (u + dx2))});
  }
  for (int i = 0; i < 1000; ++i)
    w.insert(w.end(), {0x7C808080u | ((i & 3) == 0 ? 0x02000000u : 0), xy((int)(rng() % 304), (int)(rng() % 224)),
                       (256u << 22) | (rng() & 0xFFFF)});
  return w;
}
