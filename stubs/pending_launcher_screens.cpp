// Idle stand-ins for the launcher screens that later work brings, one section per owner: each
// section goes when its screen lands. Weak, so the real definitions replace them. Panels draw a
// captioned, empty card so the dashboard keeps its layout; pages draw nothing.

#include <cstdio>

#include "imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_screens_neighbours.h"
#include "launcher/launcher_widgets.h"

#define TV_WEAK __attribute__((weak))

namespace {

void idle_card(const char* id, const char* caption, float height) {
  ImGui::BeginChild(id, ImVec2(0.0f, height), ImGuiChildFlags_Borders);
  eyebrow_tracked(caption);
  ImGui::EndChild();
}

}  // namespace

// ---- Saves, memory cards, identity, start-from list
TV_WEAK void panel_save_draw(LauncherModel*, const LauncherTheme&) { idle_card("##save_idle", "MEMORY CARDS", 150.0f); }
TV_WEAK void panel_identity_draw(LauncherModel*, const LauncherTheme&) {}
TV_WEAK void draw_start_from_list(LauncherModel*, const LauncherTheme&) {}

// ---- The model's ROM-patch operations (no PS1 game offers a ROM patch)
TV_WEAK void launcher_model_toggle_rom_patch(LauncherModel* m) {
  if (m && m->game.offers_rom_patch) m->settings.RomPatchEnabled = !m->settings.RomPatchEnabled;
}
TV_WEAK void launcher_model_set_rom_patch(LauncherModel*, const char*) {}
TV_WEAK void launcher_model_clear_rom_patch(LauncherModel*) {}
// An enabled patch cannot be applied yet: the launch is refused with a reason rather than started
// unpatched.
TV_WEAK int launcher_model_prepare_rom_patch(LauncherModel* m) {
  if (!(m && m->game.offers_rom_patch && m->settings.RomPatchEnabled)) return 1;
  std::snprintf(m->patch_status, sizeof m->patch_status, "%s", "ROM patching is not available in this build.");
  return 0;
}

// ---- The model's MSU-1 offer: declining needs no patch code; applying waits for the patcher.
TV_WEAK void launcher_model_apply_msu1_patch(LauncherModel*) {}
TV_WEAK void launcher_model_skip_msu1_patch(LauncherModel* m) {
  if (m && m->msu1_patch_offered) {
    m->msu1_patch_offered = 0;
    m->msu1_patch_decided = 1;
  }
}
