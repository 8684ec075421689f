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

// ---- Controller panel and controller pages
TV_WEAK void panel_controller_draw(LauncherModel*, const LauncherTheme&) { idle_card("##ctrl_idle", "CONTROLLERS", 170.0f); }
TV_WEAK void panel_controller_config_draw(LauncherModel*, const LauncherTheme&) {}
TV_WEAK bool try_capture(LauncherModel*, const SDL_Event*) { return false; }

// ---- Controller paks
TV_WEAK void panel_tpak_draw(LauncherModel*, const LauncherTheme&) {}

// ---- Hotkeys page and assist tools
TV_WEAK void panel_hotkeys_draw(LauncherModel*, const LauncherTheme&) {}
TV_WEAK void draw_assist_tools(LauncherModel*, const LauncherTheme&) {}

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
