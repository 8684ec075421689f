// The Vulkan back-end's presents and its widescreen pass: a 320 x 240 display drawn at 4x and
// presented into a 1920 x 1080 window at each VBlank, a CPU-made 640 x 480 frame presented into the
// same window, and a frame of 4,000 Gouraud triangles and 1,000 flat rectangles drawn with and without
// a wide target current (the difference is what the wide pass costs). Needs a display and a Vulkan
// device; on lavapipe the rasterising is the process's own CPU, so process_cpu_ms adds every thread.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <ctime>
#include <random>
#include <vector>

#include "common/psx_env.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/vk/vk_renderer.h"
#include "render/vk/vk_test_hooks.h"
#include "render/vk/vk_window.h"

namespace {

SDL_Window* g_window = nullptr;
int g_state = 0;  // 1 ready, -1 unavailable

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

void scene() {
  std::mt19937 rng(7);
  auto r = [&](int n) { return (int)(rng() % (unsigned)n); };
  for (int i = 0; i < 4000; ++i) {
    const int x = r(300), y = r(220);
    VK_BACKEND.draw_gouraud_triangle(x, y, (uint16_t)rng(), x + 12 + r(8), y + r(6), (uint16_t)rng(), x + r(6),
                                     y + 12 + r(8), (uint16_t)rng());
  }
  for (int i = 0; i < 1000; ++i) VK_BACKEND.draw_flat_rect(r(300), r(220), 8 + r(24), 8 + r(24), (uint16_t)rng());
}

// The device at 4x behind a 1920 x 1080 window, once per process; false without a display or device.
bool vk_ready() {
  if (g_state) return g_state > 0;
  g_state = -1;
  if (!psx_env_present("DISPLAY") && !psx_env_present("WAYLAND_DISPLAY")) return false;
  if (!(g_window = vk_open_hidden_window())) return false;
  gr_install_hardware(nullptr, vk_backend_get);
  gr_set_backend(2);
  VK_BACKEND.set_scale(4);
  gpu_init();
  if (!vk_renderer_init_context(g_window)) return false;
  SDL_SetWindowSize(g_window, 1920, 1080);
  SDL_SyncWindow(g_window);
  VK_BACKEND.set_draw_area(0, 0, 1023, 511);
  scene();
  vk_renderer_sync_cpu();
  g_state = 1;
  return true;
}

// Adds the process's CPU per iteration (every thread's) to the benchmark's counters.
struct ProcessCpu {
  benchmark::State& state;
  double start = process_cpu_ms();
  ~ProcessCpu() {
    state.counters["process_cpu_ms"] = (process_cpu_ms() - start) / (double)std::max<int64_t>(state.iterations(), 1);
  }
};

// The VBlank present of a 320 x 240 display drawn at 4x into the 1920 x 1080 window (target: 1 ms or
// less of the presenting thread's CPU, as for OpenGL).
void BM_VkPresent4xInto1080p(benchmark::State& state) {
  if (!vk_ready()) return state.SkipWithError("no Vulkan device or display");
  ProcessCpu cpu{state};
  for (auto _ : state) vk_renderer_present_vram(0, 0, 320, 240, 1, 1);
}
BENCHMARK(BM_VkPresent4xInto1080p)->Unit(benchmark::kMillisecond);

// A 640 x 480 frame made by the CPU (24-bit and framed pictures) uploaded and presented into the
// 1920 x 1080 window (target: 1 ms or less).
void BM_VkCpuFramePresent(benchmark::State& state) {
  if (!vk_ready()) return state.SkipWithError("no Vulkan device or display");
  std::vector<uint32_t> pixels(640 * 480);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
  ProcessCpu cpu{state};
  for (auto _ : state) vk_renderer_present_cpu(pixels.data(), 640, 480, 1, 1);
}
BENCHMARK(BM_VkCpuFramePresent)->Unit(benchmark::kMillisecond);

// The scene drawn and brought back to the CPU copy, without (0) and with (1) a wide target current:
// a 448-wide target over a 320-wide frame buffer, whose second pass redraws every batch.
void BM_VkFrameWide(benchmark::State& state) {
  if (!vk_ready()) return state.SkipWithError("no Vulkan device or display");
  const bool wide = state.range(0) != 0;
  if (wide) {
    VK_BACKEND.wide_configure(448, 64);
    if (vk_test_wide_set_target(0) < 0) return state.SkipWithError("no wide target");
  }
  const uint32_t before = [] {
    PerfFrameRecord p{};
    vk_test_perf_current(&p);
    return p.wide;
  }();
  ProcessCpu cpu{state};
  for (auto _ : state) {
    scene();
    vk_renderer_sync_cpu();
  }
  PerfFrameRecord p{};
  vk_test_perf_current(&p);
  state.counters["wide_passes"] = (double)(p.wide - before) / (double)std::max<int64_t>(state.iterations(), 1);
  if (wide) {
    VK_BACKEND.wide_disable_target();
    VK_BACKEND.wide_configure(0, 0);
  }
}
BENCHMARK(BM_VkFrameWide)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
