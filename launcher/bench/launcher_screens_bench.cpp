// The launcher screens' CPU work: rebuilding fonts and style for a new scale (target: under 50 ms),
// and one dashboard frame at 1280x800 built by ImGui without a renderer (target: under 4 ms; the
// window's GL draw on llvmpipe comes on top and is measured by the window benchmark).
#include <benchmark/benchmark.h>

#include "imgui.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"

#include <memory>

namespace {

const LauncherTheme kTheme = launcher_theme_for_code("PS");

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
  KeshLauncherCGameInfo info{};
  info.title = "Bench";
  info.platform_name = "PLAYSTATION";
  info.platform_code = "psx";
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  for (auto _ : state) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw_ui(m.get(), kTheme, 1280);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
}
BENCHMARK(BM_LauncherDashboardFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
