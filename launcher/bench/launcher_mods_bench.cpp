// The features screen's frame over 1,000 features (target: under 4 ms): the whole list is fetched
// from the provider record by record and sorted every frame, as the screen keeps no cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "imgui.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_widgets.h"
#include "launcher/tests/launcher_fake_mods.h"

namespace {

// Fills a fake mod provider with as many features as the benchmark argument asks for, hands its
// table to a model through the game information, and times whole ImGui frames that draw the
// features screen. No renderer is attached: a frame ends at ImGui::Render, and the vertex count is
// read so the work is not optimised away.
void BM_LauncherModFeaturesFrame(benchmark::State& state) {
  const LauncherTheme theme = launcher_theme_for_code("PS");
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  // Claims texture support on behalf of the absent renderer, so ImGui does not expect a font atlas
  // built beforehand.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  g_th = &theme;
  apply_scale(1.0f, theme, LauncherFontPaths{});
  FakeMods fake;
  static const char* const kGroups[] = {"", "Audio", "Camera", "Visual", "Gameplay", "Interface"};
  for (int i = 0; i < static_cast<int>(state.range(0)); ++i) {
    char id[16], name[32];
    // 7919 shares no factor with 10000, so ids do not repeat and arrive unsorted: f0000, f7919,
    // f5838, f3757.
    std::snprintf(id, sizeof id, "f%04d", (i * 7919) % 10000);
    std::snprintf(name, sizeof name, "Feature %04d", (i * 104729) % 10000);
    fake.add_feature(i % 2 ? "org.example.a" : "org.example.b", id, name, kGroups[i % 6], i % 4 == 0);
  }
  KeshLauncherCGameInfo info{};
  info.title = "Bench";
  info.platform_code = "psx";
  info.mod_provider = &fake.table;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  for (auto _ : state) {
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_mod_features(m.get(), theme);
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  // The theme is a local, so the global pointer must not outlive it.
  g_th = nullptr;
  ImGui::DestroyContext();
}
BENCHMARK(BM_LauncherModFeaturesFrame)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
