// The software presenter per frame (needs a display: `make bench` starts Xvfb), the wall-clock
// pacer's accuracy, and the whole loop of psxrun over the held test scene.
#include <SDL3/SDL_render.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "host/frame_pacing.h"
#include "host/frame_session.h"
#include "host/sw_present.h"
#include "host/tests/frame_test_display.h"
#include "host/video_resolution.h"
#include "render/gl/host_time.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

namespace {

void present_bench(benchmark::State& state, int win_w, int win_h, int scale) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display");
  static bool s_gpu = false;
  if (!s_gpu) gpu_init(), s_gpu = true;
  g_video_scale = scale;
  HostVideoStartOptions o;
  o.width = win_w, o.height = win_h, o.uncapped = true;
  if (host_video_start(o) != 0) return state.SkipWithError("no window");
  show_test_display(320, 240);
  for (auto _ : state) vblank_present();
  host_video_stop();
  g_video_scale = 1;
}

// 320x240 at 1x into 640x480: target 1 ms (6 % of a 16.7 ms frame).
void BM_SoftwarePresent1x(benchmark::State& state) { present_bench(state, 640, 480, 1); }
BENCHMARK(BM_SoftwarePresent1x)->Unit(benchmark::kMillisecond);

// The two CPU stages of a 1x VBlank without the window's own present: the displayed VRAM area converted
// to ARGB and uploaded to the streaming texture. Target 2 ms.
void BM_SoftwareConvertUpload1x(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display");
  static bool s_gpu = false;
  if (!s_gpu) gpu_init(), s_gpu = true;
  HostVideoStartOptions o;
  o.width = 640, o.height = 480, o.uncapped = true;
  if (host_video_start(o) != 0) return state.SkipWithError("no window");
  show_test_display(320, 240);
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  const int w = di.width, h = di.height;
  if (ensure_sdl_present_texture(w, h) != 0 || !ensure_sdl_pixel_buf_capacity(size_t(w) * size_t(h)))
    return host_video_stop(), state.SkipWithError("no texture");
  const SDL_Rect area{0, 0, w, h};
  for (auto _ : state) {
    gpu_get_display_info(&di);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) sdl_pixel_buf[size_t(r) * w + c] = gpu_display_pixel_argb(&di, c, r);
    SDL_UpdateTexture(sdl_texture, &area, sdl_pixel_buf, w * 4);
  }
  host_video_stop();
}
BENCHMARK(BM_SoftwareConvertUpload1x)->Unit(benchmark::kMillisecond);

// The scale-4 picture into 1920x1080: target 5 ms (30 %).
void BM_SoftwarePresentScale4Into1080p(benchmark::State& state) { present_bench(state, 1920, 1080, 4); }
BENCHMARK(BM_SoftwarePresentScale4Into1080p)->Unit(benchmark::kMillisecond);

// 600 NTSC frames on the real counter: mean within 0.05 ms of 16.683 ms, p99 lateness <= 0.5 ms.
void BM_PacerNtsc600(benchmark::State& state) {
  const double f = double(psx_host_counter_frequency());
  for (auto _ : state) {
    uint64_t deadline = 0;
    frame_pacer_wait(&deadline, kNtscFramePeriodMs);
    std::vector<double> gaps, late;
    uint64_t prev = psx_host_counter();
    for (int i = 0; i < 600; ++i) {
      const uint64_t due = deadline;
      frame_pacer_wait(&deadline, kNtscFramePeriodMs);
      const uint64_t now = psx_host_counter();
      gaps.push_back(double(now - prev) * 1000.0 / f);
      late.push_back(now > due ? double(now - due) * 1000.0 / f : 0.0);
      prev = now;
    }
    double sum = 0;
    for (double g : gaps) sum += g;
    std::sort(late.begin(), late.end());
    state.counters["mean_ms"] = sum / double(gaps.size());
    state.counters["p99_late_ms"] = late[late.size() * 99 / 100];
  }
}
BENCHMARK(BM_PacerNtsc600)->Iterations(1)->Unit(benchmark::kSecond);

#ifdef PSXRUN_BIN
// The held scene for 300 VBlanks in a window, uncapped: target 5.6 ms per frame (3x real time), split
// into guest+GPU, host work and present from the runtime performance bench line. `audio`: the same
// with the audio stream open on SDL's disk driver, target within 5 % of the run without it.
void whole_loop(benchmark::State& state, bool audio) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display");
  const std::string sink = tv_temp_dir("tv_whole_loop") + "/audio.raw";
  for (auto _ : state) {
    const std::string env = audio ? "SDL_AUDIO_DRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE=" + sink + " " : "";
    const TvCommandResult r = tv_run_command(env + "PSX_RUNTIME_PERF_DIAG=1 PSX_BENCH_WINDOW=1:301 " + PSXRUN_BIN +
                                             " --window --uncapped --vblanks 302 " + (audio ? "--audio " : "") +
                                             SCENE_EXE);
    double wall = 0, guest = 0, present = 0;
    const size_t at = r.out.find("[BENCH]");
    if (at == std::string::npos ||
        std::sscanf(r.out.c_str() + at, "[BENCH] window=%*u:%*u frames=%*u wall_ms=%lf guest_work_ms=%lf pacer_ms=%*f "
                                         "canonical_ms=%lf",
                    &wall, &guest, &present) != 3)
      return state.SkipWithError("no bench line");
    state.counters["ms_per_frame"] = wall / 300;
    state.counters["guest_gpu_ms"] = guest / 300;
    state.counters["present_ms"] = present / 300;
    state.counters["host_work_ms"] = (wall - guest - present) / 300;
  }
  if (audio) std::remove(sink.c_str());
}
void BM_WholeLoopUncapped(benchmark::State& state) { whole_loop(state, false); }
BENCHMARK(BM_WholeLoopUncapped)->Iterations(1)->Unit(benchmark::kSecond);
void BM_WholeLoopUncappedAudio(benchmark::State& state) { whole_loop(state, true); }
BENCHMARK(BM_WholeLoopUncappedAudio)->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace
