// The OpenGL back-end against the software back-end: a frame of 4,000 Gouraud triangles and 1,000
// flat rectangles at 1x and 4x, and a full-VRAM upload and read-back. Needs a display.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_window.h"

namespace {

std::vector<uint16_t> g_vram(1024 * 512);
SDL_Window* g_window = nullptr;
int g_scale = 0;

// The GL back-end at this scale; false when there is no display or no GL.
bool gl_at(int scale) {
  if (g_scale == scale) return true;
  if (g_scale) gl_renderer_shutdown();
  g_scale = 0;
  if (!g_window) g_window = gl_open_hidden_window();
  glb_set_scale(scale);
  if (!g_window || !gl_renderer_init_context(g_window)) return false;
  GL_BACKEND.init(g_vram.data());
  g_scale = scale;
  return true;
}

void frame(const GpuBackend& b) {
  std::mt19937 rng(7);
  auto r = [&](int n) { return (int)(rng() % (unsigned)n); };
  for (int i = 0; i < 4000; ++i) {
    const int x = r(300), y = r(220);
    b.draw_gouraud_triangle(x, y, (uint16_t)rng(), x + 12 + r(8), y + r(6), (uint16_t)rng(), x + r(6), y + 12 + r(8),
                            (uint16_t)rng());
  }
  for (int i = 0; i < 1000; ++i) b.draw_flat_rect(r(300), r(220), 8 + r(24), 8 + r(24), (uint16_t)rng());
}

void BM_SoftwareFrame(benchmark::State& state) {
  SW_BACKEND.init(g_vram.data());
  for (auto _ : state) frame(SW_BACKEND);
}
BENCHMARK(BM_SoftwareFrame)->Unit(benchmark::kMillisecond);

void BM_GlFrame(benchmark::State& state) {
  if (!gl_at((int)state.range(0))) return state.SkipWithError("no OpenGL back-end");
  for (auto _ : state) {
    frame(GL_BACKEND);
    if (s_fb_n) flush_flat_batch_impl();
    glFinish();
  }
}
BENCHMARK(BM_GlFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The software benchmark's textured scene: shaded textured triangles and sprites from a 15-bit page.
void textured_frame(const GpuBackend& b) {
  std::mt19937 rng(9);
  auto r = [&](int n) { return (int)(rng() % (unsigned)n); };
  const uint16_t page = 12 | 2 << 7;
  for (int i = 0; i < 4000; ++i) {
    const int x = r(300), y = r(220), u = r(200), v = r(200);
    b.draw_shaded_textured_triangle(x, y, u, v, rng() & 0xF8F8F8, x + 12 + r(8), y + r(6), u + 12, v, rng() & 0xF8F8F8,
                                    x + r(6), y + 12 + r(8), u, v + 12, rng() & 0xF8F8F8, 0, 0, page, 0);
  }
  for (int i = 0; i < 1000; ++i) b.draw_textured_rect(r(300), r(220), 8 + r(24), 8 + r(24), r(200), r(200), 0, 0, page);
}

void BM_SoftwareTexturedFrame(benchmark::State& state) {
  SW_BACKEND.init(g_vram.data());
  for (auto _ : state) textured_frame(SW_BACKEND);
}
BENCHMARK(BM_SoftwareTexturedFrame)->Unit(benchmark::kMillisecond);

// Draw calls per frame show in the batch counters: only capacity should break the batches.
void BM_GlTexturedFrame(benchmark::State& state) {
  if (!gl_at((int)state.range(0))) return state.SkipWithError("no OpenGL back-end");
  GlBatchDiag before, after;
  gl_renderer_batch_diag(&before);
  for (auto _ : state) {
    textured_frame(GL_BACKEND);
    flush_batches(kSiteRead);
    glFinish();
  }
  gl_renderer_batch_diag(&after);
  uint64_t other = 0;
  for (int k = 0; k < 8; ++k)
    if (k != 6) other += after.reasons[k] - before.reasons[k];
  const double n = (double)state.iterations();
  state.counters["batches"] = (double)(after.textured_flushes - before.textured_flushes) / n;
  state.counters["capacity_breaks"] = (double)(after.reasons[6] - before.reasons[6]) / n;
  state.counters["other_breaks"] = (double)other / n;
}
BENCHMARK(BM_GlTexturedFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_GlFullUpload(benchmark::State& state) {
  if (!gl_at(1)) return state.SkipWithError("no OpenGL back-end");
  uint64_t before[6], after[6];
  gl_renderer_runtime_diag(before);
  for (auto _ : state) {
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    glFinish();
  }
  // With PSX_RUNTIME_PERF_DIAG set: where the time goes (the blit is queued, glFinish waits for it).
  gl_renderer_runtime_diag(after);
  const double ms = 1000.0 / (double)SDL_GetPerformanceFrequency() / (double)state.iterations();
  state.counters["convert_ms"] = (double)(after[3] - before[3]) * ms;
  state.counters["upload_ms"] = (double)(after[4] - before[4]) * ms;
  state.counters["blit_ms"] = (double)(after[5] - before[5]) * ms;
}
BENCHMARK(BM_GlFullUpload)->Unit(benchmark::kMillisecond);

void BM_GlFullReadBack(benchmark::State& state) {
  if (!gl_at(1)) return state.SkipWithError("no OpenGL back-end");
  for (auto _ : state) {
    s_gpu_dirty = 1;
    s_cpu_dirty = {};
    dirty_add(&s_pack_dirty, 0, 0, 1023, 511);
    ensure_cpu();
  }
}
BENCHMARK(BM_GlFullReadBack)->Unit(benchmark::kMillisecond);

// The same scene with the render thread: the CPU time is the emulator thread's (recording, and the
// frame end's wait once two frames are in flight), to set against BM_GlFrame/1's.
bool render_thread_on() {
  if (!gl_at(1)) return false;
  gr_set_backend(1);
  return gl_renderer_render_thread_start(2) == 1;
}

void render_thread_off() {
  gl_renderer_render_thread_stop();
  gr_set_backend(0);
}

void BM_GlFrameRenderThread(benchmark::State& state) {
  if (!render_thread_on()) return state.SkipWithError("no render thread");
  for (auto _ : state) {
    frame(GL_RT_BACKEND);
    gl_renderer_render_thread_frame_boundary();
  }
  render_thread_off();
}
BENCHMARK(BM_GlFrameRenderThread)->Unit(benchmark::kMillisecond);

// Taking the context back mid-frame and handing it over again at the boundary.
void BM_GlRenderThreadAcquireRelease(benchmark::State& state) {
  if (!render_thread_on()) return state.SkipWithError("no render thread");
  for (auto _ : state) {
    gl_renderer_render_thread_sync("bench");
    gl_renderer_render_thread_frame_boundary();
  }
  render_thread_off();
}
BENCHMARK(BM_GlRenderThreadAcquireRelease)->Unit(benchmark::kMicrosecond);

}  // namespace
