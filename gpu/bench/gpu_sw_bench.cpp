// One frame of a 320x240 scene through the GP0 port on the software rasterizer: 4,000 shaded,
// textured triangles (about 20 pixels across, 15-bit and 4-bit textures) and 1,000 16x16 sprites,
// at internal scale 1, 2 and 4 with the instruction set the rasterizer picks for this processor, and
// at scales 1 and 4 with each instruction set it has (0 baseline, 1 AVX2, 2 AVX-512). The wide frame
// draws the same scene with a 16:9 wide surface bound (426 columns, 53 each side) as native wide
// does, between the frame's clear of the framebuffer and its surface rows and the present's copy of
// the centre: goal within 1.5x of the 4:3 frame at the same scale.
//
// Frames are timed as a game draws them without a debug server: the widescreen census records
// nothing (with one, each command also writes a census entry).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/bench/gpu_bench_scene.h"

// A fresh software GPU at `scale`, VRAM random, and the scene's words. paletted 0 or 1: every
// textured primitive reads one 4- or 8-bit page (column 576) instead.
static std::vector<uint32_t> software_scene(int scale, int paletted = -1) {
  gr_set_backend(0);
  gpu_init();
  gr_set_scale(scale);
  uint16_t* vram = gpu_get_vram();
  std::mt19937 rng(99);
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = (uint16_t)rng();
  std::vector<uint32_t> scene = bench_scene();
  if (paletted >= 0) {
    const uint32_t page = 9u | (uint32_t)paletted << 7;
    scene[3] = 0xE1000000u | page;  // the sprites'
    for (size_t i = 4; i < 4 + 9 * 4000; i += 9) scene[i + 5] = (scene[i + 5] & 0xFFFF) | page << 16;
  }
  return scene;
}

static void software_frames(benchmark::State& state, int scale, bool wide = false, int paletted = -1) {
  const std::vector<uint32_t> scene = software_scene(scale, paletted);
  if (wide) {
    sw_wide_configure(426, 53);
    sw_wide_set_target(0);
  }
  auto frame = [&] {
    if (wide) {
      for (uint32_t word : {0x02102030u, 0u, 240u << 16 | 320u}) gpu_write_gp0(word);
      sw_wide_clear(0, 0, 240, gpu_color15(0x102030));
    }
    for (uint32_t word : scene) gpu_write_gp0(word);
    if (wide) sw_wide_flush();
  };
  frame();  // first-use allocations stay out of the timed frames
  const uint64_t deferred_before = sw_wide_deferred_count();
  for (auto _ : state) frame();
  state.SetItemsProcessed(state.iterations() * 5000);
  if (wide)
    state.counters["drawn_once"] = (double)(sw_wide_deferred_count() - deferred_before) / (double)state.iterations();
  sw_wide_configure(0, 0);
  gr_set_scale(1);
}

static void BM_SoftwareWideFrame(benchmark::State& state) {
  sw_set_simd_level(-1);
  software_frames(state, (int)state.range(0), true);
}
BENCHMARK(BM_SoftwareWideFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

static void BM_SoftwareFrame(benchmark::State& state) {
  sw_set_simd_level(-1);
  software_frames(state, (int)state.range(0));
}
BENCHMARK(BM_SoftwareFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

static void BM_SoftwareFrameSimdLevel(benchmark::State& state) {
  if (sw_set_simd_level((int)state.range(0)) != state.range(0)) {
    state.SkipWithError("instruction set not available here");
    return;
  }
  software_frames(state, (int)state.range(1));
  sw_set_simd_level(-1);
}
BENCHMARK(BM_SoftwareFrameSimdLevel)->ArgsProduct({{0, 1, 2}, {1, 4}})->Unit(benchmark::kMillisecond);

// The 1x frame at two instruction sets (the arguments), one frame of each in turn, the order
// swapped every pair: counters give each level's fastest frame (ms) and the ratio of the second's
// total time to the first's. On a machine whose speed drifts between phases, frames taken in turn
// see the same phases where separate runs, even interleaved repetitions, may not: on the shared VM
// the ratio repeated within about a percent from run to run while the frame time swung by a third.
// Two forms of the rows compiled side by side for such a comparison differ by up to 5% from code
// placement alone (the same source, swapped in order): judge them in both orders.
static void BM_SoftwareFrameLevelsInTurn(benchmark::State& state) {
  const int level[2] = {(int)state.range(0), (int)state.range(1)};
  for (int l : level)
    if (sw_set_simd_level(l) != l) {
      sw_set_simd_level(-1);
      state.SkipWithError("instruction set not available here");
      return;
    }
  const std::vector<uint32_t> scene = software_scene(1);
  auto frame_ms = [&](int l) {
    sw_set_simd_level(l);
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t word : scene) gpu_write_gp0(word);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  frame_ms(level[0]), frame_ms(level[1]);  // first-use allocations stay out of the timed frames
  double best[2] = {1e30, 1e30}, total[2] = {0, 0};
  int64_t n = 0;
  for (auto _ : state)
    for (int k = 0; k < 2; ++k) {
      const int which = (n & 1) ? 1 - k : k;
      const double ms = frame_ms(level[which]);
      best[which] = std::min(best[which], ms), total[which] += ms;
      n += k;
    }
  sw_set_simd_level(-1);
  state.counters["first_min_ms"] = best[0], state.counters["second_min_ms"] = best[1];
  state.counters["second_over_first"] = total[1] / total[0];
}
BENCHMARK(BM_SoftwareFrameLevelsInTurn)->Args({1, 2})->Args({0, 2})->Unit(benchmark::kMillisecond);

// The 1x frame with paletted pages looked up through their CLUT ahead (first argument 1) and
// without (0), for the scene as it is (second argument -1) and with every texture 4-bit (0) or
// 8-bit (1): run the pairs in one process, repetitions interleaved, and compare the minima.
static void BM_SoftwareFrameClutPages(benchmark::State& state) {
  sw_set_simd_level(-1);
  const int was = sw_clut_pages_set_enabled((int)state.range(0));
  software_frames(state, 1, false, (int)state.range(1));
  sw_clut_pages_set_enabled(was);
}
BENCHMARK(BM_SoftwareFrameClutPages)->ArgsProduct({{0, 1}, {-1, 0, 1}})->Unit(benchmark::kMillisecond);

// The front of a triangle alone: the scene's 4,000 shaded textured triangles shrunk about their
// first vertex to a fifth of their size (about 4 pixels across, a few rows each), so that what a
// triangle costs outside its batches (the port, decode, set-up, sort, edges, the rows' set-up) is
// most of the frame. Their texture coordinates shrink alike about the first vertex's, so texture
// spans stay about as large as screen spans, as games map them: the rows fetch their texels as the
// full-size ones do, not by the gather of a shrunk texture.
static void BM_SoftwareSmallTriangles(benchmark::State& state) {
  sw_set_simd_level(-1);
  const std::vector<uint32_t> scene = software_scene(1);
  std::vector<uint32_t> words(scene.begin(), scene.begin() + 4 + 9 * 4000);
  auto sx = [](uint32_t w) { return (int)(int16_t)(w & 0xFFFF); };
  auto sy = [](uint32_t w) { return (int)(int16_t)(w >> 16); };
  for (size_t i = 4; i < words.size(); i += 9) {
    const int x0 = sx(words[i + 1]), y0 = sy(words[i + 1]);
    for (size_t k : {i + 4, i + 7}) {
      const int x = x0 + (sx(words[k]) - x0) / 5, y = y0 + (sy(words[k]) - y0) / 5;
      words[k] = (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF);
    }
    const int u0 = (int)(words[i + 2] & 0xFF), v0 = (int)(words[i + 2] >> 8 & 0xFF);
    for (size_t k : {i + 5, i + 8}) {
      const int u = u0 + ((int)(words[k] & 0xFF) - u0) / 5, v = v0 + ((int)(words[k] >> 8 & 0xFF) - v0) / 5;
      words[k] = (words[k] & 0xFFFF0000u) | (uint32_t)(v << 8 | u);
    }
  }
  for (uint32_t word : words) gpu_write_gp0(word);
  for (auto _ : state)
    for (uint32_t word : words) gpu_write_gp0(word);
  state.SetItemsProcessed(state.iterations() * 4000);
}
BENCHMARK(BM_SoftwareSmallTriangles)->Unit(benchmark::kMicrosecond);

// The sprites alone: 2,000 16x16 textured rectangles (GP0 7Ch) a frame, every fourth semi-transparent,
// modulation neutral, on a 15-bit page (argument 2) or a 4-bit one (0), at scale 1 with the
// instruction set the rasterizer picks. Per-sprite set-up and per-row costs dominate: 256 pixels each.
static void BM_SoftwareSprites(benchmark::State& state) {
  sw_set_simd_level(-1);
  gr_set_backend(0);
  gpu_init();
  gr_set_scale(1);
  uint16_t* vram = gpu_get_vram();
  std::mt19937 rng(7);
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = (uint16_t)rng();
  const uint32_t page = 8u | (uint32_t)state.range(0) << 7;
  std::vector<uint32_t> words = {0xE3000000, 0xE4000000 | 239u << 10 | 319u, 0xE5000000, 0xE1000000 | page};
  for (int i = 0; i < 2000; ++i)
    words.insert(words.end(), {0x7C808080u | ((i & 3) == 0 ? 0x02000000u : 0),
                               (uint32_t)(rng() % 224 << 16 | rng() % 304), (480u << 16) | (uint32_t)(rng() & 0xFFFF)});
  for (uint32_t word : words) gpu_write_gp0(word);
  for (auto _ : state)
    for (uint32_t word : words) gpu_write_gp0(word);
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_SoftwareSprites)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond);
