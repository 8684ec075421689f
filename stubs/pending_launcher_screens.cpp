// Idle stand-ins for the launcher screens that later work brings, one section per owner: each
// section goes when its screen lands. Weak, so the real definitions replace them. Panels draw a
// captioned, empty card so the dashboard keeps its layout; pages draw nothing.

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

// ---- Saves, memory cards, identity, controller paks, start-from list
TV_WEAK void panel_save_draw(LauncherModel*, const LauncherTheme&) { idle_card("##save_idle", "MEMORY CARDS", 150.0f); }
TV_WEAK void panel_identity_draw(LauncherModel*, const LauncherTheme&) {}
TV_WEAK void panel_tpak_draw(LauncherModel*, const LauncherTheme&) {}
TV_WEAK void draw_start_from_list(LauncherModel*, const LauncherTheme&) {}

// ---- Hotkeys page and assist tools
TV_WEAK void panel_hotkeys_draw(LauncherModel*, const LauncherTheme&) {}
TV_WEAK void draw_assist_tools(LauncherModel*, const LauncherTheme&) {}

