// One binding edit on a large config.ini, and one frame's pad sync of eight gamepad players.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/pad_binds.h"
#include "launcher/psx_binds.h"
#include "testing/temp_dir.h"

namespace {

// Times two input-binding paths against files in a temporary folder: rewriting a hotkey in a
// config.ini of about 1 MiB, and repeating a pad sync whose rows have not changed. Both build a
// model, give it a system profile, load the binds from the two paths and only then enter the timed
// loop. They finish with the same three clean-up calls, which take no model because the state they
// drop is held outside it.
void BM_HotkeyEditOnLargeConfig(benchmark::State& state) {
  TvTempDir dir("tv_binds_bench");
  const std::string config = dir.file("config.ini"), keybinds = dir.file("keybinds.ini");
  {
    std::ofstream out(config);
    // Filler grows until the write position reaches 1 MiB, so the [KeyMap] section lands at the
    // very end, behind all of it.
    for (int i = 0; out.tellp() < (1 << 20); ++i) out << "[Section" << i << "]\nkey" << i << " = some value here\n";
    out << "[KeyMap]\nPause = P\n";
  }
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  m->system_profile = &kSystemProfilePsx;
  launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
  int i = 0;
  // The key alternates 'o', 'p', 'o', so no edit repeats the value set just before it.
  for (auto _ : state) launcher_binds_set_hotkey_slot(m.get(), 2, 0, (i++ & 1) ? 'p' : 'o', 0);
  launcher_binds_forget_paths();
  kesh_psx_binds_unload();
  kesh_pad_binds_forget_all();
}
BENCHMARK(BM_HotkeyEditOnLargeConfig)->Unit(benchmark::kMillisecond);

void BM_SteadyPadSyncEightPlayers(benchmark::State& state) {
  TvTempDir dir("tv_binds_bench");
  const std::string config = dir.file("config.ini"), keybinds = dir.file("keybinds.ini");
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  m->system_profile = &kSystemProfilePsx;
  m->port_count = 8;
  m->settings.Multitap = 1;
  launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
  LauncherGamepadInfo rows[8];
  for (int p = 0; p < 8; ++p) {
    rows[p] = LauncherGamepadInfo{p, "Pad", ""};
    // Eight fixed digits and 24 padded ones make 32; p = 3 ends in ...0003, so each pad has its
    // own GUID.
    std::snprintf(rows[p].guid, sizeof rows[p].guid, "03000000%024d", p);
    m->settings.Source[p] = 2;
  }
  // One untimed sync absorbs the first assignment; the loop then sees identical rows.
  launcher_binds_sync_psx_pad_sources(m.get(), rows, 8);
  for (auto _ : state) {
    launcher_binds_sync_psx_pad_sources(m.get(), rows, 8);
    benchmark::DoNotOptimize(m->settings.PadSlot[7]);
  }
  launcher_binds_forget_paths();
  kesh_psx_binds_unload();
  kesh_pad_binds_forget_all();
}
BENCHMARK(BM_SteadyPadSyncEightPlayers);

}  // namespace
