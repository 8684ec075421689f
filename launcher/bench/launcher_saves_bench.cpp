// One memory-card manager frame over two full cards (30 saves with three-frame icons), built by ImGui
// without a renderer (target: under 2 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "host/card_service.h"
#include "imgui.h"
#include "input/tests/memcard_dir_fixture.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_card_manager.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_widgets.h"

namespace {

namespace fs = std::filesystem;

// Builds two memory-card images in memory, writes them to a temporary folder, points the model's
// two card paths at them and times the card manager's frames. Paths and card service must be set
// before the manager starts. It is shut down while the ImGui context and the folder still exist.
std::vector<uint8_t> full_card(char tag) {
  std::vector<uint8_t> card = blank_card();
  // A card has 15 save blocks and each save takes one, so this fills it. With tag '1' the codes
  // run from BASLUS-00001A to BASLUS-00001O.
  for (int i = 0; i < 15; ++i) {
    std::vector<uint8_t> mcs = make_mcs(std::string("BASLUS-0000") + tag + char('A' + i), 1);
    // The .mcs header takes 128 bytes, so this is byte 2 of the save's own data.
    mcs[128 + 2] = 0x13;  // three icon frames
    memcard_dir_import_mcs(card.data(), mcs.data(), mcs.size(), nullptr);
  }
  return card;
}

void BM_ManagerFrameTwoFullCards(benchmark::State& state) {
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("tv_mgr_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint8_t> card = full_card(char('1' + i));
    std::ofstream(dir / ("card" + std::to_string(i + 1) + ".mcd"), std::ios::binary)
        .write(reinterpret_cast<const char*>(card.data()), std::streamsize(card.size()));
  }
  auto m = std::make_unique<LauncherModel>();
  m->game.card_service = psx_card_service_table();
  std::snprintf(m->settings.Memcard1Path, sizeof m->settings.Memcard1Path, "%s", (dir / "card1.mcd").c_str());
  std::snprintf(m->settings.Memcard2Path, sizeof m->settings.Memcard2Path, "%s", (dir / "card2.mcd").c_str());
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  const LauncherTheme th = launcher_theme_for_code("PS");
  apply_scale(1.0f, th, LauncherFontPaths{});
  card_manager_ui::start(m.get());
  for (auto _ : state) {
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    card_manager_ui::draw(m.get());
    ImGui::Render();
  }
  // An unopened card would make the frames look cheap, so the run is reported as an error instead.
  if (card_manager_ui::cards[1].card.saves.size() != 15) state.SkipWithError("cards did not open");
  card_manager_ui::shutdown();
  ImGui::DestroyContext();
  fs::remove_all(dir);
}
BENCHMARK(BM_ManagerFrameTwoFullCards)->Unit(benchmark::kMicrosecond);

}  // namespace
