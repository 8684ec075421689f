// Online screens' per-frame text and video work: the emoji pass over a chat, the flash guard on a
// 1920 × 1080 frame, and one lobby frame with 8 members, 200 chat lines and 20 lobby mods, snapshot
// and mod-file scan included, built by ImGui without a renderer (targets: under 0.5 ms, 1 ms and 3 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "launcher/kesh_flash_guard.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_online_screens.h"
#include "launcher/launcher_widgets.h"
#include "launcher/tests/launcher_fake_mods.h"

namespace {

// Times three separate pieces of the online screens: emoji text conversion, the flash guard on raw
// pixels, and a complete lobby frame. The first two work on plain buffers and need neither a model
// nor ImGui. The lobby frame reads its members, chat and mods through a table of C callbacks
// backed by the global g_lobby, so that data has to be filled before the first frame and emptied
// at the end.
void BM_EmojiChat200Lines(benchmark::State& state) {
  // Plain lines with a few emoji each, as a lobby chat shows them.
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i)
    lines.push_back("Player" + std::to_string(i) + ": good game \xF0\x9F\x91\x8D see you \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 "
                    "next round, rematch at 9?");
  // Done ahead of the loop, so preparing size 18 is not charged to the per-line cost.
  emoji_prepare_size(18);
  char out[640];
  for (auto _ : state) {
    for (const std::string& line : lines) {
      emoji_display(line.c_str(), out, sizeof out);
      benchmark::DoNotOptimize(out[0]);
    }
  }
}
BENCHMARK(BM_EmojiChat200Lines)->Unit(benchmark::kMillisecond);

// Feeds the guard alternating dark and bright full frames, the largest swing from one frame to the
// next that these two buffers can give. A single guard is kept for the whole run because a flash
// only exists in relation to earlier frames.
void BM_FlashGuard1080p(benchmark::State& state) {
  const int w = 1920, h = 1080;
  // Each buffer is 1920 * 1080 * 4 = 8,294,400 bytes.
  std::vector<uint8_t> dark(static_cast<size_t>(w) * h * 4, 16), bright(dark.size(), 235), frame;
  KeshFlashGuard* guard = kesh_flash_guard_create();
  bool flip = false;
  int softened = 0;
  for (auto _ : state) {
    // The guard gets a writable buffer, so each pass starts from a fresh copy; the pause keeps
    // that 8 MB copy out of the result.
    state.PauseTiming();
    frame = flip ? bright : dark;
    flip = !flip;
    state.ResumeTiming();
    softened += kesh_flash_guard_apply(guard, frame.data(), w, h, w * 4);
  }
  state.counters["softened"] = softened;
  kesh_flash_guard_destroy(guard);
}
BENCHMARK(BM_FlashGuard1080p)->Unit(benchmark::kMillisecond);

struct BenchLobby {
  std::vector<KeshLauncherCNetplayMember> members;
  std::vector<KeshLauncherCNetplayChatLine> lines;
  std::vector<KeshLauncherCNetplayLobbyMod> mods;
};
// Global because the callbacks below are lambdas without captures, as a C function pointer
// requires, and they ignore their user pointer.
BenchLobby g_lobby;

void BM_LobbyFrame8Members200Lines20Mods(benchmark::State& state) {
  for (int i = 0; i < 8; ++i) {
    KeshLauncherCNetplayMember r{};
    r.seat = i;
    std::snprintf(r.name, sizeof r.name, "Player %d", i);
    std::snprintf(r.account_id, sizeof r.account_id, "acct%d", i);
    std::snprintf(r.country, sizeof r.country, "us");
    // Seat 0 is both the host and the local player; latencies run from 20 to 27 ms.
    r.ready = 1, r.is_host = i == 0, r.is_self = i == 0, r.latency_ms = 20 + i;
    g_lobby.members.push_back(r);
  }
  for (int i = 0; i < 200; ++i) {
    KeshLauncherCNetplayChatLine l{};
    std::snprintf(l.name, sizeof l.name, "Player %d", i % 8);
    std::snprintf(l.account_id, sizeof l.account_id, "acct%d", i % 8);
    std::snprintf(l.text, sizeof l.text, "good game \xF0\x9F\x91\x8D line %d, rematch at 9?", i);
    l.serial = static_cast<uint32_t>(i + 1);
    l.own = i % 8 == 0;
    g_lobby.lines.push_back(l);
  }
  FakeMods mods;
  for (int i = 0; i < 20; ++i) {
    KeshLauncherCNetplayLobbyMod r{};
    std::snprintf(r.package_id, sizeof r.package_id, "pack%d", i);
    std::snprintf(r.name, sizeof r.name, "Pack %d", i);
    std::snprintf(r.features, sizeof r.features, "a,b");
    r.installed = 1;
    g_lobby.mods.push_back(r);
    const std::string id = "pack" + std::to_string(i);
    // The package id and the features a and b match the lobby row above, so the mods the room
    // lists are also present in the local provider.
    mods.add_feature(id.c_str(), "a", "A").resources = {FakeMods::resource("r", "Other game ROM", true)};
    mods.add_feature(id.c_str(), "b", "B");
  }
  // Zeroed first, so callbacks not assigned below stay null. The game information keeps the
  // address of this local, which therefore has to live as long as the frames do.
  KeshLauncherCNetplayCallbacks t{};
  t.in_room = [](void*) { return 1; };
  t.is_host = [](void*) { return 1; };
  t.room_max_players = [](void*) { return 8; };
  t.member_count = [](void*) { return static_cast<int>(g_lobby.members.size()); };
  t.get_member = [](void*, int i, KeshLauncherCNetplayMember* out) {
    *out = g_lobby.members[static_cast<size_t>(i)];
    return 1;
  };
  t.lobby_chat_send = [](void*, const char*) { return 0; };
  t.lobby_chat_count = [](void*) { return static_cast<int>(g_lobby.lines.size()); };
  t.lobby_chat_line = [](void*, int i, KeshLauncherCNetplayChatLine* out) {
    *out = g_lobby.lines[static_cast<size_t>(i)];
    return 1;
  };
  t.lobby_mod_count = [](void*) { return static_cast<int>(g_lobby.mods.size()); };
  t.lobby_mod_get = [](void*, int i, KeshLauncherCNetplayLobbyMod* out) {
    *out = g_lobby.mods[static_cast<size_t>(i)];
    return 1;
  };
  t.move_member = [](void*, int, int) { return 0; };
  t.kick_member = [](void*, int) {};
  KeshLauncherCGameInfo info{};
  info.title = "Bench";
  info.platform_name = "PLAYSTATION";
  info.platform_code = "psx";
  info.netplay_enabled = 1;
  info.netplay_callbacks = &t;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  // Assigned after the initialisation, which therefore runs without a mod provider.
  m->game.mod_provider = &mods.table;
  m->view = 7;

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  const LauncherTheme th = launcher_theme_for_code("PS");
  apply_scale(1.0f, th, LauncherFontPaths{});
  auto frame = [&] {
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 700));
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_lobby(m.get(), th);
    ImGui::End();
    ImGui::Render();
  };
  // An untimed frame takes the first-use work, such as creating the window.
  frame();
  for (auto _ : state) frame();
  ImGui::DestroyContext();
  // The rows above are appended, and the library may call this function more than once; without
  // the reset a second call would start with 8 members and end with 16.
  g_lobby = BenchLobby{};
}
BENCHMARK(BM_LobbyFrame8Members200Lines20Mods)->Unit(benchmark::kMillisecond);

}  // namespace
