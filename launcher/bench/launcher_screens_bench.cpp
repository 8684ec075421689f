// The launcher screens' CPU work: rebuilding fonts and style for a new scale (target: under 50 ms),
// one dashboard frame at 1280x800 built by ImGui without a renderer (target: under 4 ms; the
// window's GL draw on llvmpipe comes on top and is measured by the window benchmark), and one frame
// of the built-in file browser over a folder of 10,000 entries (target: under 8 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "common/psx_env.h"
#include "imgui.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "testing/temp_dir.h"

namespace {

const LauncherTheme kTheme = launcher_theme_for_code("PS");

std::unique_ptr<LauncherModel> bench_model() {
  KeshLauncherCGameInfo info{};
  info.title = "Bench";
  info.platform_name = "PLAYSTATION";
  info.platform_code = "psx";
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  return m;
}

struct HeadlessImGui {
  HeadlessImGui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    g_th = &kTheme;
  }
  ~HeadlessImGui() {
    g_th = nullptr;
    ImGui::DestroyContext();
  }
};

void BM_LauncherApplyScale(benchmark::State& state) {
  HeadlessImGui ctx;
  const LauncherFontPaths fonts = launcher_font_paths();
  float scale = 1.0f;
  for (auto _ : state) {
    apply_scale(scale, kTheme, fonts);
    scale = scale == 1.0f ? 2.0f : 1.0f;
  }
}
BENCHMARK(BM_LauncherApplyScale)->Unit(benchmark::kMillisecond);

void BM_LauncherDashboardFrame(benchmark::State& state) {
  HeadlessImGui ctx;
  apply_scale(1.0f, kTheme, LauncherFontPaths{});
  auto m = bench_model();
  for (auto _ : state) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw_ui(m.get(), kTheme, 1280);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
}
BENCHMARK(BM_LauncherDashboardFrame)->Unit(benchmark::kMicrosecond);

// Arg 0: a folder changed just now, read and sorted every frame; arg 1: a settled folder, whose
// listing is kept until it changes. The listing draws only the visible rows.
void BM_LauncherBuiltinBrowserFrame(benchmark::State& state) {
  HeadlessImGui ctx;
  apply_scale(1.0f, kTheme, LauncherFontPaths{});
  TvTempDir dir("tv_browser_bench");
  for (int i = 0; i < 10000; ++i)
    std::ofstream(dir.file((i % 2 ? "Track " : "disc ") + std::to_string(i) + (i % 3 ? ".cue" : ".bin")));
  if (state.range(0) == 1) {
    const timespec old_times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, dir.str().c_str(), old_times, 0);
  }
  PickRequest r;
  r.patterns = {"*.cue", "*.bin"};
  r.start_path = dir.str();
  open_builtin_picker(nullptr, std::move(r));
  for (auto _ : state) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw_builtin_picker_modal(nullptr, kTheme);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  g_picker = BuiltinPickerState{};
}
BENCHMARK(BM_LauncherBuiltinBrowserFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// An idle launcher window (hidden, no input) run as the window runs it, over 10 s: redraws per
// second (target: at most 1) and the share of one core the process uses, every thread counted
// (target: under 5 % on software OpenGL). Needs a display.
void BM_LauncherIdle(benchmark::State& state) {
  const char* display = psx_env_get("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no display");
    return;
  }
  setenv("LNG_TEST_HIDDEN", "1", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  auto m = bench_model();
  LauncherPlatform p{};
  if (!launcher_platform_open(&p, "bench", 1280, 800)) {
    state.SkipWithError("no window");
    return;
  }
  launcher_debug_init("");  // a script steps every frame: none here
  LauncherLoop* loop = launcher_loop_begin(&p, m.get(), &kTheme);
  using Clock = std::chrono::steady_clock;
  const auto run_for = [loop](Clock::duration span) {
    for (const auto t0 = Clock::now(); Clock::now() - t0 < span;) {
      launcher_loop_frame(loop);
      launcher_loop_wait_idle(loop);
    }
  };
  run_for(std::chrono::seconds(1));  // fonts, first frames and the settle after the window opens
  double redraws = 0, seconds = 0, cpu = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::clock_t c0 = std::clock();
    const int f0 = launcher_loop_frames(loop);
    run_for(std::chrono::seconds(10));
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    redraws += launcher_loop_frames(loop) - f0;
  }
  state.counters["redraws_per_s"] = redraws / seconds;
  state.counters["core_share_pct"] = 100.0 * cpu / seconds;
  launcher_loop_end(loop);
  launcher_platform_close(&p);
}
BENCHMARK(BM_LauncherIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
