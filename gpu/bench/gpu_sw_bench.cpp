// One frame of a 320x240 scene through the GP0 port on the software rasterizer: 4,000 shaded,
// textured triangles (about 20 pixels across, 15-bit and 4-bit textures) and 1,000 16x16 sprites,
// at internal scale 1, 2 and 4 with the machine's widest instruction set, and at scale 1 with each
// instruction set it has (0 baseline, 1 AVX2, 2 AVX-512).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_internal.h"

static std::vector<uint32_t> bench_scene() {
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

static void software_frames(benchmark::State& state, int scale) {
  gr_set_backend(0);
  gpu_init();
  gr_set_scale(scale);
  uint16_t* vram = gpu_get_vram();
  std::mt19937 rng(99);
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = (uint16_t)rng();
  const std::vector<uint32_t> scene = bench_scene();
  for (auto _ : state)
    for (uint32_t word : scene) gpu_write_gp0(word);
  state.SetItemsProcessed(state.iterations() * 5000);
  gr_set_scale(1);
}

static void BM_SoftwareFrame(benchmark::State& state) {
  sw_set_simd_level(sw_simd_level_max());
  software_frames(state, (int)state.range(0));
}
BENCHMARK(BM_SoftwareFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

static void BM_SoftwareFrameSimdLevel(benchmark::State& state) {
  if (sw_set_simd_level((int)state.range(0)) != state.range(0)) {
    state.SkipWithError("instruction set not available here");
    return;
  }
  software_frames(state, 1);
  sw_set_simd_level(sw_simd_level_max());
}
BENCHMARK(BM_SoftwareFrameSimdLevel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
