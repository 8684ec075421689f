// The OpenGL back-end against the software back-end: a frame of 4,000 Gouraud triangles and 1,000
// flat rectangles, and the textured scene, at 1x and 4x, also into a wide surface; a full-VRAM upload and read-back; a present
// into a 1080p window, drawn and skipped; the swap with five on-screen pictures and a 1080p screenshot;
// a blended present and a dynamic-resolution step; render-pass transactions.
// Needs a display. GL times are wall times (llvmpipe draws on its own threads); process_cpu_ms adds up every
// thread's CPU, which stays meaningful on a loaded machine.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <random>
#include <vector>

#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_present_host.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/gl_window.h"
#include "render/wide/wide_state.h"
#include "render/pass/render_pass.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"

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

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

uint64_t site_flushes(int flat) {
  uint32_t ids[128];
  uint64_t counts[128], sum = 0;
  const int n = gl_renderer_batch_sites(flat, ids, counts, 128);
  for (int i = 0; i < n; ++i) sum += counts[i];
  return sum;
}

// Per-frame counters of a GL benchmark: all threads' CPU and the flushes of each batch kind, a
// flush being one batch drawn (one to three draw calls).
struct GlCounters {
  benchmark::State& state;
  double cpu0 = process_cpu_ms();
  uint64_t flat0 = site_flushes(1), tex0 = site_flushes(0);
  GlBatchDiag diag0{};
  explicit GlCounters(benchmark::State& s) : state(s) { gl_renderer_batch_diag(&diag0); }
  ~GlCounters() {
    GlBatchDiag diag{};
    gl_renderer_batch_diag(&diag);
    const double n = (double)std::max<int64_t>(state.iterations(), 1);
    state.counters["process_cpu_ms"] = (process_cpu_ms() - cpu0) / n;
    state.counters["flat_flushes"] = (double)(site_flushes(1) - flat0) / n;
    state.counters["tex_flushes"] = (double)(site_flushes(0) - tex0) / n;
    uint64_t other = 0;
    for (int k = 0; k < 8; ++k)
      if (k != 6) other += diag.reasons[k] - diag0.reasons[k];
    state.counters["capacity_breaks"] = (double)(diag.reasons[6] - diag0.reasons[6]) / n;
    state.counters["other_breaks"] = (double)other / n;
  }
};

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
  const double cpu0 = process_cpu_ms();
  for (auto _ : state) frame(SW_BACKEND);
  state.counters["process_cpu_ms"] = (process_cpu_ms() - cpu0) / (double)state.iterations();
}
BENCHMARK(BM_SoftwareFrame)->Unit(benchmark::kMillisecond);

void BM_GlFrame(benchmark::State& state) {
  if (!gl_at((int)state.range(0))) return state.SkipWithError("no OpenGL back-end");
  GlCounters counters(state);
  for (auto _ : state) {
    frame(GL_BACKEND);
    flush_batches(kSiteRead);
    glFinish();
  }
}
BENCHMARK(BM_GlFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  const double cpu0 = process_cpu_ms();
  for (auto _ : state) textured_frame(SW_BACKEND);
  state.counters["process_cpu_ms"] = (process_cpu_ms() - cpu0) / (double)state.iterations();
}
BENCHMARK(BM_SoftwareTexturedFrame)->Unit(benchmark::kMillisecond);

// Draw calls per frame show in the batch counters: only capacity should break the batches.
void BM_GlTexturedFrame(benchmark::State& state) {
  if (!gl_at((int)state.range(0))) return state.SkipWithError("no OpenGL back-end");
  GlCounters counters(state);
  for (auto _ : state) {
    textured_frame(GL_BACKEND);
    flush_batches(kSiteRead);
    glFinish();
  }
}
BENCHMARK(BM_GlTexturedFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same scene with a 16:9 wide surface beside VRAM (margins of 53 columns), its centre refreshed
// as a wide present does. Second argument: backdrop stretching (stretched primitives reaching the
// margins are drawn there too); -1 draws the 4:3 frame without a wide surface under the same
// conditions, the figure to compare with: the first GL context of a process runs its frames
// measurably slower (allocator state), so the 4:3 benchmark above is no fair reference at 1x.
void BM_GlWideTexturedFrame(benchmark::State& state) {
  if (!gl_at((int)state.range(0))) return state.SkipWithError("no OpenGL back-end");
  const bool wide = state.range(1) >= 0;
  g_ws_bd_stretch_on = wide ? (int)state.range(1) : 0;
  g_ws_bd_phase_mode = 0;  // the geometric gate: the scene's primitives inside the 4:3 view are backdrops
  if (wide) {
    GL_BACKEND.wide_configure(426, 53);
    GL_BACKEND.wide_set_target(0);
    if (!g_wide_cur) return state.SkipWithError("no wide surface");
  }
  {
    GlCounters counters(state);
    for (auto _ : state) {
      textured_frame(GL_BACKEND);
      flush_batches(kSiteRead);
      if (wide) {
        hiw_drain();
        wide_blit_center((uint32_t)g_wide_cur, 0);
      }
      glFinish();
    }
  }
  if (wide) GL_BACKEND.wide_configure(0, 0);
  g_ws_bd_stretch_on = 1, g_ws_bd_phase_mode = 1;
}
BENCHMARK(BM_GlWideTexturedFrame)
    ->Args({1, -1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, -1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same with the dither bit on, as shaded textured polygons usually draw: the batches need the
// textured program with dither.
void BM_GlTexturedFrameDithered(benchmark::State& state) {
  if (!gl_at((int)state.range(0))) return state.SkipWithError("no OpenGL back-end");
  GL_BACKEND.set_dither(1);
  {
    GlCounters counters(state);
    for (auto _ : state) {
      textured_frame(GL_BACKEND);
      flush_batches(kSiteRead);
      glFinish();
    }
  }
  GL_BACKEND.set_dither(0);
}
BENCHMARK(BM_GlTexturedFrameDithered)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// llvmpipe's own floor: the textured scene's triangles (sprites as two each) drawn in batches of
// 2,730 with a constant-colour program into the same target and stencil, and one triangle per draw
// call for the per-draw cost. No back-end code runs inside the loop.
const char* const kFloorVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
void main() { gl_Position = vec4(a_pos.x / 512.0 - 1.0, a_pos.y / 256.0 - 1.0, 0.0, 1.0); }
)";
const char* const kFloorFs = R"(#version 330 core
out vec4 frag;
void main() { frag = vec4(0.5, 0.25, 0.125, 1.0); }
)";

std::vector<float> floor_vertices() {
  std::mt19937 rng(9);
  auto r = [&](int n) { return (int)(rng() % (unsigned)n); };
  std::vector<float> v;
  for (int i = 0; i < 4000; ++i) {
    const int x = r(300), y = r(220);
    r(200), r(200), rng(), rng(), rng();
    v.insert(v.end(), {(float)x, (float)y, (float)(x + 12 + r(8)), (float)(y + r(6)), (float)(x + r(6)),
                       (float)(y + 12 + r(8))});
  }
  for (int i = 0; i < 1000; ++i) {
    const float x = (float)r(300), y = (float)r(220), w = (float)(8 + r(24)), h = (float)(8 + r(24));
    r(200), r(200);
    v.insert(v.end(), {x, y, x + w, y, x, y + h, x + w, y, x, y + h, x + w, y + h});
  }
  return v;
}

void floor_run(benchmark::State& state, int per_draw) {
  if (!gl_at((int)state.range(0))) return state.SkipWithError("no OpenGL back-end");
  const GLuint prog = build_program_ex(kFloorVs, kFloorFs, 0);
  if (!prog) return state.SkipWithError("no floor program");
  const std::vector<float> v = floor_vertices();
  const int vertices = (int)v.size() / 2;
  GLuint vao = 0, vbo = 0;
  p_glGenVertexArrays(1, &vao);
  p_glGenBuffers(1, &vbo);
  p_glBindVertexArray(vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, vbo);
  p_glEnableVertexAttribArray(0);
  p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  const double cpu0 = process_cpu_ms();
  int draws = 0;
  for (auto _ : state) {
    hr_begin(0);
    mask_stencil_ex(0, 0);  // an opaque batch's stencil write, as the back-end draws
    p_glUseProgram(prog);
    p_glBindVertexArray(vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, vbo);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(v.size() * sizeof(float)), v.data(), GL_STREAM_DRAW);
    draws = 0;
    for (int first = 0; first < vertices; first += per_draw, ++draws)
      glDrawArrays(GL_TRIANGLES, first, std::min(per_draw, vertices - first));
    hr_end();
    glFinish();
  }
  state.counters["process_cpu_ms"] = (process_cpu_ms() - cpu0) / (double)state.iterations();
  state.counters["draw_calls"] = draws;
  if (p_glDeleteProgram) p_glDeleteProgram(prog);
  p_glDeleteBuffers(1, &vbo);
  p_glDeleteVertexArrays(1, &vao);
}

void BM_GlFloorBatched(benchmark::State& state) { floor_run(state, 8190); }
BENCHMARK(BM_GlFloorBatched)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlFloorOneTrianglePerDraw(benchmark::State& state) { floor_run(state, 3); }
BENCHMARK(BM_GlFloorOneTrianglePerDraw)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_GlFullUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlFullReadBack(benchmark::State& state) {
  if (!gl_at(1)) return state.SkipWithError("no OpenGL back-end");
  for (auto _ : state) {
    s_gpu_dirty = 1;
    s_cpu_dirty = {};
    dirty_add(&s_pack_dirty, 0, 0, 1023, 511);
    ensure_cpu();
  }
}
BENCHMARK(BM_GlFullReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same scene with the render thread: the CPU time is the emulator thread's (recording, and the
// frame end's wait once two frames are in flight), to set against BM_GlFrame/1's.
bool render_thread_on() {
  if (!gl_at(1)) return false;
  gr_install_hardware(gl_backend_get, nullptr);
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

// The window at 1920 x 1080 (one swap lets its buffers take the size).
void window_1080p(bool on) {
  SDL_SetWindowSize(g_window, on ? 1920 : 64, on ? 1080 : 64);
  SDL_SyncWindow(g_window);
  SDL_GL_SwapWindow(g_window);
}

// A 320 x 240 display at 4x presented into a 1920 x 1080 window, drawn and swapped each time: the
// CPU time is the presenting thread's (target: 1 ms or less).
void BM_GlPresent4xInto1080p(benchmark::State& state) {
  if (!gl_at(4)) return state.SkipWithError("no OpenGL");
  window_1080p(true);
  frame(GL_BACKEND);
  for (auto _ : state) {
    present_forget(0);
    gl_renderer_present_vram(0, 0, 320, 240, 1, 1);
  }
  window_1080p(false);
}
BENCHMARK(BM_GlPresent4xInto1080p)->Unit(benchmark::kMillisecond);

// Bloom and FXAA over the 1440 x 1080 picture of a 1920 x 1080 window (target: 0.5 ms or less of the
// presenting thread's CPU per present); the GPU's own work is waited for outside the timing.
void BM_GlPostfxBloomFxaa1080p(benchmark::State& state) {
  if (!gl_at(4)) return state.SkipWithError("no OpenGL");
  window_1080p(true);
  frame(GL_BACKEND);
  gl_renderer_set_bloom(1.0f);
  gl_renderer_set_post_aa(1);
  const uint64_t runs = gl_renderer_post_aa_passes();
  for (auto _ : state) {
    postfx_note_source(s_hr_fbo, s_hr_tex, 0, 0, 320, 240, 1024, 512);
    postfx_present(1, 1, 240, 0, 1440, 1080);
    state.PauseTiming();
    glFinish();
    state.ResumeTiming();
  }
  if (gl_renderer_post_aa_passes() - runs != (uint64_t)state.iterations()) state.SkipWithError("FXAA did not run");
  gl_renderer_set_bloom(0.0f);
  gl_renderer_set_post_aa(0);
  window_1080p(false);
}
BENCHMARK(BM_GlPostfxBloomFxaa1080p)->Unit(benchmark::kMillisecond);

// The same present when nothing changed: skipped without drawing or swapping (target: under 10 µs).
void BM_GlPresentSkipped(benchmark::State& state) {
  if (!gl_at(4)) return state.SkipWithError("no OpenGL");
  window_1080p(true);
  present_forget(0);
  gl_renderer_present_vram(0, 0, 320, 240, 1, 1);
  const uint64_t skips = s_probe_skip;
  for (auto _ : state) gl_renderer_present_vram(0, 0, 320, 240, 1, 1);
  if (s_probe_skip - skips != (uint64_t)state.iterations()) state.SkipWithError("a present was not skipped");
  window_1080p(false);
}
BENCHMARK(BM_GlPresentSkipped)->Unit(benchmark::kMicrosecond);

// The 640 x 64 on-screen pictures (below: message, volume, menu, recording badge; the rewind strip
// belongs to the rewind module and stays hidden) over a 1920 x 1080 window, and the swap (target:
// 0.5 ms of the presenting thread's CPU or less with five).
std::vector<uint32_t> g_osd(640 * 64, 0xFF204080u);
bool g_osd_shown = false;

void BM_GlSwapWithOnScreenImages(benchmark::State& state) {
  if (!gl_at(1)) return state.SkipWithError("no OpenGL");
  window_1080p(true);
  g_osd_shown = true;
  for (auto _ : state) gl_swap_with_osd();
  g_osd_shown = false;
  window_1080p(false);
}
BENCHMARK(BM_GlSwapWithOnScreenImages)->Unit(benchmark::kMillisecond);

// A 1920 x 1080 screenshot read from the back buffer and published as a PNG (target: 60 ms or less).
std::string g_shot_path;

int shot_take(char* buffer, int size) {
  if (g_shot_path.empty()) return 0;
  std::snprintf(buffer, (size_t)size, "%s", g_shot_path.c_str());
  return 1;
}
int no_answer() { return 0; }
void shot_done(int) {}
// A host whose screenshot request every swap serves.
const GlPresentHost kShotHost = {sizeof(GlPresentHost), no_answer, no_answer, no_answer, shot_take, shot_done};

void BM_GlScreenshot1080p(benchmark::State& state) {
  if (!gl_at(1)) return state.SkipWithError("no OpenGL");
  char dir[] = "/tmp/gl_bench_shot_XXXXXX";
  if (!mkdtemp(dir)) return state.SkipWithError("no scratch folder");
  window_1080p(true);
  gl_present_host_install(&kShotHost);
  for (auto _ : state) {
    g_shot_path = std::string(dir) + "/shot.png";
    gl_swap_with_osd();
  }
  gl_present_host_install(nullptr);
  g_shot_path.clear();
  std::remove((std::string(dir) + "/shot.png").c_str());
  rmdir(dir);
  window_1080p(false);
}
BENCHMARK(BM_GlScreenshot1080p)->Unit(benchmark::kMillisecond);

// One blended present of two 1280 x 960 captures into a 1920 x 1080 window, change-adaptive, swapped
// (target: 0.3 ms of the presenting thread's CPU or less).
void BM_GlBlendedPresent1080p(benchmark::State& state) {
  if (!gl_at(4)) return state.SkipWithError("no OpenGL");
  window_1080p(true);
  GLuint tex[2];
  for (GLuint& t : tex) t = new_texture(GL_RGBA8, 1280, 960, GL_RGBA, GL_UNSIGNED_BYTE);
  float alpha = 0;
  for (auto _ : state) {
    interp_present_pair(tex[0], tex[1], 1, alpha);
    alpha = alpha >= 1.0f ? 0.0f : alpha + 0.25f;
  }
  glDeleteTextures(2, tex);
  window_1080p(false);
}
BENCHMARK(BM_GlBlendedPresent1080p)->Unit(benchmark::kMillisecond);

// A dynamic-resolution step 4x -> 2x (and back, untimed) with the displayed picture kept; wall time
// with the GPU finished (target: 50 ms or less on llvmpipe). PSX_DYNRES_TIMING=1 prints the phases.
void BM_GlDynresStep4xTo2x(benchmark::State& state) {
  if (!gl_at(4)) return state.SkipWithError("no OpenGL");
  frame(GL_BACKEND);
  if (gl_renderer_set_internal_scale_live(4) != 4) return state.SkipWithError("no live switch");
  for (auto _ : state) {
    if (!gl_renderer_step_internal_scale_now(2)) return state.SkipWithError("step refused");
    glFinish();
    state.PauseTiming();
    gl_renderer_step_internal_scale_now(4);
    glFinish();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GlDynresStep4xTo2x)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The on-screen pictures of the benchmarks above.
namespace {
int osd(const uint32_t** pixels, int* w, int* h) {
  *pixels = g_osd_shown ? g_osd.data() : nullptr, *w = 640, *h = 64;
  return g_osd_shown;
}
}  // namespace
int host_osd_image(const uint32_t** pixels, int* w, int* h) { return osd(pixels, w, h); }
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h) { return osd(pixels, w, h); }
int psx_host_menu_overlay_image(const uint32_t** pixels, int* w, int* h) { return osd(pixels, w, h); }
int host_osd_rec_image(const uint32_t** pixels, int* w, int* h) { return osd(pixels, w, h); }

// Render passes: one eye transaction over 2 MiB of guest RAM (checkpoint, begin, restore, rollback;
// aim: the checkpoint plus rollback under 1 ms), and the GL begin plus restore of a 320 x 240 pass at
// scale 4, fresh against reused backups (aim: reused at most half the fresh cost).
namespace pass_bench {

int draw_nothing(CPUState*, void*, uint32_t) { return 1; }

void BM_RenderTransactionEye(benchmark::State& state) {
  if (!gl_at(1)) {
    state.SkipWithError("no GL");
    return;
  }
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  render_pass_reset_session();
  CPUState cpu{};
  const PsxRenderPassDesc desc{16, 0, 0, 0, 320, 240};
  for (auto _ : state) benchmark::DoNotOptimize(render_transaction(&cpu, &desc, draw_nothing, nullptr, 0));
  RenderPassStats st{};
  render_pass_get_stats(&st);
  state.counters["begin_ms"] = st.avg_begin_ms;
  state.counters["restore_ms"] = st.avg_restore_ms;
}
BENCHMARK(BM_RenderTransactionEye)->Unit(benchmark::kMillisecond);

void BM_PassBeginRestoreScale4(benchmark::State& state) {
  if (!gl_at(4)) {
    state.SkipWithError("no GL");
    return;
  }
  const int reuse = int(state.range(0));
  for (auto _ : state) {
    if (!reuse) gl_renderer_stereo_begin(0, 0, 1, 1, 0), gl_renderer_stereo_end(0, 0);  // another key: fresh
    gl_renderer_stereo_begin(0, 0, 320, 240, reuse);
    gl_renderer_stereo_end(0, 0);
    glFinish();
  }
}
BENCHMARK(BM_PassBeginRestoreScale4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace pass_bench
