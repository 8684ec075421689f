// The launcher screens' frame loop: one Dear ImGui context over the platform's SDL3 window and
// OpenGL context, from the window's first frame until play, close or a relaunch after a rebuild.

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/psx_env.h"
#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"
#include "imgui_internal.h"
#include "launcher/kesh_emoji_flags.h"
#include "launcher/kesh_moderation.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_card_manager.h"
#include "launcher/launcher_start_from.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_game_panel.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_controllers.h"
#include "launcher/launcher_cover.h"
#include "launcher/launcher_patches.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_widgets.h"
#include "launcher/snes_binds.h"

#include <GL/gl.h>

LauncherModBindingCapture s_mod_binding_capture;
LauncherGamepadInfo g_pads[8];
int g_pad_count = 0;

namespace {

bool s_pad_nav_armed = false;
bool s_pad_nav_was_on = false;
// The SDL tick (ms) by which a redraw was asked for; UINT64_MAX none.
uint64_t s_redraw_by_ms = UINT64_MAX;
// Frames drawn after the last event before the window may idle: ImGui settles a click, a popup or a
// hover tooltip over the next few frames.
constexpr uint64_t kSettleMs = 500;
constexpr uint64_t kIdleRedrawMs = 1000;
constexpr uint64_t kFrameWaitMs = 16;

bool trace_on() {
  const char* v = psx_env_get("LNG_SETTINGS_ACTIONS_TRACE");
  return v && *v && std::strcmp(v, "0") != 0;
}

// The mod-option key capture; true when the event was taken.
bool mod_capture_event(const SDL_Event& e) {
  LauncherModBindingCapture& c = s_mod_binding_capture;
  switch (e.type) {
    case SDL_EVENT_KEY_DOWN:
      if (e.key.repeat) return false;
      if (e.key.key == SDLK_ESCAPE) {
        c = LauncherModBindingCapture{};
      } else if (e.key.scancode >= 1 && e.key.scancode <= 511) {
        std::snprintf(c.result, sizeof c.result, "key:%d", static_cast<int>(e.key.scancode));
      }
      return true;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
      if (e.button.button >= 1 && e.button.button <= 5)
        std::snprintf(c.result, sizeof c.result, "mouse:%d", static_cast<int>(e.button.button));
      return true;
    case SDL_EVENT_MOUSE_WHEEL:
      if (c.allow_wheel && e.wheel.y != 0.0f) {
        const float y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        std::snprintf(c.result, sizeof c.result, "%s", y > 0.0f ? "wheel:up" : "wheel:down");
      }
      return true;
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      return true;
    default:
      return false;
  }
}

void scale_mouse(SDL_Event& e, float r) {
  switch (e.type) {
    case SDL_EVENT_MOUSE_MOTION:
      e.motion.x /= r;
      e.motion.y /= r;
      e.motion.xrel /= r;
      e.motion.yrel /= r;
      break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      e.button.x /= r;
      e.button.y /= r;
      break;
    case SDL_EVENT_MOUSE_WHEEL:
      e.wheel.mouse_x /= r;
      e.wheel.mouse_y /= r;
      break;
    default:
      break;
  }
}

}  // namespace

struct LauncherLoop {
  LauncherPlatform* p = nullptr;
  LauncherModel* m = nullptr;
  const LauncherTheme* th = nullptr;
  LauncherFontPaths fonts;
  int smoke_limit = 0;
  int frames = 0;  // frames presented
  int smoke_count = 0;
  float fonts_scale = 0.0f;
  bool first_presented = false;
  bool fonts_built_once = false;
  uint64_t last_event_ms = 0;  // SDL tick of the last event handled (or the loop's start)
  std::string title;           // the window title this loop set last
  // Events held for the next frame: a button pressed in the frame the pointer moved, and all after it.
  // ImGui's tabs (items that allow overlap) take a press only where the pointer hovered the frame
  // before, so a click right after a move would otherwise be lost.
  std::vector<SDL_Event> held;
  std::unique_ptr<LauncherModPreparation> mods;  // the commit before PLAY; s_launch_commit while running
};

namespace {

// A game the host names nothing for takes its window title from what the header shows (the disc).
void follow_shown_title(LauncherLoop& L) {
  if (L.m->game.title && L.m->game.title[0]) return;
  const std::string title = std::string(launcher_model_shown_title(L.m)) + " - Launcher";
  if (title == L.title) return;
  L.title = title;
  SDL_SetWindowTitle(L.p->window, title.c_str());
}

void handle_event(LauncherLoop& L, SDL_Event& e) {
  if (L.p->ui_ratio != 1.0f && L.p->ui_ratio > 0.0f) scale_mouse(e, L.p->ui_ratio);
  // While a mod commit job runs, closing waits for it and nothing but the dialog sees input.
  if (mod_commit_job_running()) {
    if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) mod_commit_close_requested();
    ImGui_ImplSDL3_ProcessEvent(&e);
    return;
  }
  if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) L.p->close_requested = 1;
  // A desktop file dialog is the one place to answer meanwhile: the window only keeps its own events.
  if (ui_pick_native_open()) {
    if (e.type >= SDL_EVENT_WINDOW_FIRST && e.type <= SDL_EVENT_WINDOW_LAST) ImGui_ImplSDL3_ProcessEvent(&e);
    return;
  }
  if (s_mod_binding_capture.active && mod_capture_event(e)) return;
  if (!try_capture(L.m, &e)) {
    if (e.type == SDL_EVENT_JOYSTICK_BUTTON_DOWN || e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) s_pad_nav_armed = true;
    ImGui_ImplSDL3_ProcessEvent(&e);
  }
  // No trace line while a text field has the keyboard: the keys could be a password.
  if ((e.type == SDL_EVENT_KEY_DOWN || e.type == SDL_EVENT_KEY_UP) && trace_on() && !ImGui::GetIO().WantTextInput) {
    const unsigned owned = L.p->window ? SDL_GetWindowID(L.p->window) : 0u;
    std::fprintf(stderr,
                 "[settings-actions-trace] receive type=%u key=%d scancode=%d window=%u owned_window=%u "
                 "window_match=%d backend_called=%d\n",
                 static_cast<unsigned>(e.type), static_cast<int>(e.key.key), static_cast<int>(e.key.scancode),
                 static_cast<unsigned>(e.key.windowID), owned, e.key.windowID == owned ? 1 : 0, 1);
  }
}

void settle_pad_nav(const LauncherModel* m) {
  ImGuiIO& io = ImGui::GetIO();
  const bool capture = m->capture.capturing || m->capture.hotkey || m->capture.camera;
  const bool on = !capture && s_pad_nav_armed;
  if (on)
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  else
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
  if (on && !s_pad_nav_was_on) {
    // The press that armed navigation must not also press the focused widget.
    const ImGuiID owner = ImHashStr("##launcher-pad-held-at-nav-start");
    for (int k = ImGuiKey_GamepadStart; k <= ImGuiKey_GamepadRStickDown; ++k)
      ImGui::SetKeyOwner(static_cast<ImGuiKey>(k), owner, ImGuiInputFlags_LockUntilRelease);
  }
  s_pad_nav_was_on = on;
}

}  // namespace

LauncherLoop* launcher_loop_begin(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
  if (!p || !m || !theme) return nullptr;
  launcher_boot_timing_mark("kesh:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  s_mod_binding_capture = LauncherModBindingCapture{};
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  s_pad_nav_armed = false;
  s_pad_nav_was_on = false;
  const char* nav_always = psx_env_get("LNG_NAV_ALWAYS");
  if (nav_always && nav_always[0] == '1') io.ConfigNavCursorVisibleAlways = true;
  g_th = theme;
  auto* L = new LauncherLoop;
  L->mods = std::make_unique<LauncherModPreparation>();
  s_launch_commit = L->mods.get();
  L->p = p;
  L->m = m;
  L->th = theme;
  ImGui_ImplSDL3_InitForOpenGL(p->window, p->context);
  ImGui_ImplOpenGL3_Init("#version 330");
  launcher_boot_timing_mark("kesh:imgui_gl_ready");
  launcher_assets_load(m);
  if (!kesh_emoji_flags_load(asset("assets/img/flags.png").c_str()))
    std::fprintf(stderr, "[kesh] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
  kesh_moderation_load(m->program_folder);
  cover_show(m);
  launcher_boot_timing_mark("kesh:textures_loaded");
  L->fonts = launcher_font_paths();
  const char* smoke = psx_env_get("LNG_SMOKE_FRAMES");
  L->smoke_limit = smoke ? std::atoi(smoke) : 0;
  L->last_event_ms = SDL_GetTicks();
  s_redraw_by_ms = UINT64_MAX;
  g_pad_count = 0;
  return L;
}

bool launcher_loop_frame(LauncherLoop* L) {
  if (!L) return false;
  LauncherPlatform* p = L->p;
  LauncherModel* m = L->m;
  bool quit = false;
  mod_commit_handle_finished(m, &quit);
  if (quit) p->close_requested = 1;
  // Leaving: never while a setup job or a mod commit job runs (their threads still work); the close
  // request stays and takes effect once the job has finished.
  if ((m->exit_request != 0 || p->close_requested) && !m->job_busy && !mod_commit_job_running() &&
      !ui_pick_native_open())
    return false;
  if (L->smoke_limit > 0 && ++L->smoke_count > L->smoke_limit) {
    p->close_requested = 1;
    if (!m->job_busy) return false;
  }
  std::vector<SDL_Event> carried;
  carried.swap(L->held);
  bool moved = false;
  auto take = [&](SDL_Event& ev) {
    if (!L->held.empty() || (moved && ev.type == SDL_EVENT_MOUSE_BUTTON_DOWN)) {
      L->held.push_back(ev);
      return;
    }
    if (ev.type == SDL_EVENT_MOUSE_MOTION) moved = true;
    handle_event(*L, ev);
  };
  for (SDL_Event& ev : carried) take(ev);
  SDL_Event e;
  bool any = !carried.empty();
  if (carried.empty() ? SDL_WaitEventTimeout(&e, static_cast<Sint32>(kFrameWaitMs)) : SDL_PollEvent(&e)) {
    take(e);
    while (SDL_PollEvent(&e)) take(e);
    any = true;
  }
  if (any) L->last_event_ms = SDL_GetTicks();
  s_redraw_by_ms = UINT64_MAX;  // this frame's drawing asks again for what still changes
  // A close with unsaved card drafts waits behind the manager's prompt.
  if (p->close_requested && !mod_commit_job_running() && !card_manager_ui::exit_ready && !card_manager_ui::allow_quit())
    p->close_requested = 0;
  launcher_model_poll_prepare_disc(m);
  launcher_platform_refresh_metrics(p);
  const float scale = p->display_scale > 0.0f ? p->display_scale : 1.0f;
  if (scale != L->fonts_scale || emoji_atlas_dirty()) {
    apply_scale(scale, *L->th, L->fonts);
    L->fonts_scale = scale;
    if (!L->fonts_built_once) launcher_boot_timing_mark("kesh:fonts_built");
    L->fonts_built_once = true;
  }
  g_pad_count = launcher_input_poll(g_pads, 8, 0);
  launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
  launcher_binds_hydrate_snes_pad_names(m, g_pads, g_pad_count);
  launcher_binds_hydrate_psx_pad_names(m);

  ImGui_ImplOpenGL3_NewFrame();
  settle_pad_nav(m);
  if (launcher_model_launch_due(m)) launcher_model_launch_finish(m, launch_play_now(m) ? 1 : 0);
  ImGui_ImplSDL3_NewFrame();
  launcher_display_override(p);
  ImGui::NewFrame();
  ui_pick_poll();
  mod_binding_capture_settle(!ImGui::GetIO().AppFocusLost);
  if (mod_commit_job_running()) {
    mod_commit_cancel_if_closing(p->close_requested != 0);
    draw_launch_commit_progress(*L->th);
  } else if (m->job_busy) {
    draw_setup_wizard_modal(m, *L->th);
  } else {
    draw_ui(m, *L->th, static_cast<float>(p->logical_width));
  }
  if (!mod_commit_job_running()) card_manager_ui::draw(m);
  if (ui_pick_native_open()) draw_file_dialog_notice(*L->th);
  ImGui::Render();
  follow_shown_title(*L);

  glViewport(0, 0, p->pixel_width, p->pixel_height);
  const LngColor& bg = L->th->window_bg;
  glClearColor(bg.r, bg.g, bg.b, bg.a);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  // The script waits while PLAY's launch is requested or announced, so a script ending with
  // "key:Return" plays rather than closing the window before the launch is due.
  const bool launch_pending = m->launch_state == 1 || m->launch_state == 2;
  if (!m->job_busy) {
    if (!launch_pending) launcher_debug_step(p, m);
  } else if (launcher_debug_step_pending(p)) {
    p->close_requested = 1;
  }
  launcher_model_start_pending_mod_import(m);
  mod_commit_after_frame(m, p->close_requested != 0,
                         ImGui::IsAnyItemActive() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup));
  launcher_platform_present(p);
  if (!mod_commit_job_running()) card_manager_ui::answer_pick(m);
  if (card_manager_ui::exit_ready) p->close_requested = 1;
  ++L->frames;
  if (!L->first_presented) launcher_boot_timing_mark("kesh:first_swap");
  L->first_presented = true;
  return true;
}

int launcher_loop_frames(const LauncherLoop* L) { return L ? L->frames : 0; }

void launcher_redraw_within(double seconds) {
  const uint64_t by = SDL_GetTicks() + (seconds > 0.0 ? static_cast<uint64_t>(seconds * 1000.0) : 0u);
  if (by < s_redraw_by_ms) s_redraw_by_ms = by;
}

bool launcher_note_shows(double until) {
  const double left = until - ImGui::GetTime();
  if (left <= 0.0) return false;
  launcher_redraw_within(left);
  return true;
}

int launcher_loop_idle_ms(const LauncherLoop* L) {
  if (!L) return 0;
  const LauncherModel* m = L->m;
  const uint64_t now = SDL_GetTicks();
  // Anything that moves without input keeps the frame rate: jobs report progress every frame, a
  // script or the smoke count steps per frame, and an active widget (a drag, a text cursor) animates.
  const bool busy = now - L->last_event_ms < kSettleMs || m->job_busy || mod_commit_job_running() ||
                    launcher_cover_job_poll(nullptr) == 1 || m->launch_state != 0 || m->exit_request != 0 ||
                    L->p->close_requested || launcher_debug_active() || L->smoke_limit > 0 ||
                    ImGui::IsAnyItemActive() || !L->held.empty();
  if (busy) return 0;
  // The next frame's own wait covers the last kFrameWaitMs.
  const uint64_t until = std::min(s_redraw_by_ms, now + kIdleRedrawMs);
  return until > now + kFrameWaitMs ? static_cast<int>(until - now - kFrameWaitMs) : 0;
}

void launcher_loop_wait_idle(LauncherLoop* L) {
  const int ms = launcher_loop_idle_ms(L);
  if (ms > 0) SDL_WaitEventTimeout(nullptr, ms);
}

int launcher_loop_end(LauncherLoop* L) {
  if (!L) return 2;
  LauncherModel* m = L->m;
  ui_pick_wait();
  // The window may not go while a setup job's thread still writes the model.
  while (m->job_busy) {
    launcher_model_poll_prepare_disc(m);
    if (m->job_busy) SDL_Delay(10);
  }
  // A worker still running is cancelled where it can be, and joined before anything goes.
  s_launch_commit = nullptr;
  L->mods.reset();
  launcher_boot_timing_mark("kesh:action_requested");
  card_manager_ui::shutdown();
  start_thumbs_free();
  launcher_input_shutdown();
  launcher_boot_timing_mark("kesh:input_closed");
  launcher_game_panel_free_textures();
  launcher_assets_free();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  launcher_boot_timing_mark("kesh:backend_closed");
  if (L->p->close_requested && m->exit_request == 0) {
    if (m->game.game_running) {
      // Closing over a running game resumes it; a mod commit that fails is said, not dropped.
      if (!mod_commit_launch(m))
        std::fprintf(stderr, "[launcher] resuming without the mod changes: %s\n",
                     m->mod_message[0] ? m->mod_message : "the mod commit failed");
      m->exit_request = 1;
    } else {
      m->exit_request = 2;
    }
  }
  const int verdict = m->exit_request;
  if (verdict == 1 || verdict == 3) launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
  g_th = nullptr;
  delete L;
  return verdict;
}

int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
  LauncherLoop* L = launcher_loop_begin(p, m, theme);
  if (!L) return 2;
  while (launcher_loop_frame(L)) launcher_loop_wait_idle(L);
  return launcher_loop_end(L);
}
