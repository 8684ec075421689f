/*
 * Keeps the emulator thread turning while the game is stopped, with one loop each for the host
 * pause stack, the runtime menu and the rewind view. A turn takes in window events, polls the
 * debug server, shows a held picture where one is wanted, beats the watchdog and sleeps. The loops
 * end when the state they watch changes, which event handlers, the pad polling or a debug client
 * can bring about. Entry and exit steps bracket them so that mouse, freeze detection, audio and
 * frame timing resume from a clean start.
 */
#include "host/pause_loops.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <cstdlib>

#include "debug/crash_trace.h"
#include "debug/debug_hooks.h"
#include "diag/diag_services.h"
#include "diag/exit_origin.h"
#include "diag/frame_diagnostics.h"
#include "gpu/gpu_render.h"
#include "host/dynres.h"
#include "host/host_audio.h"
#include "host/host_events.h"
#include "host/host_input.h"
#include "host/host_overlay.h"
#include "host/host_window.h"
#include "host/machine_run.h"
#include "host/start_refusal.h"
#include "host/sw_present.h"
#include "host/vblank_input.h"
#include "input/host_keymap.h"
#include "input/local_mouse_sdl.h"
#include "input/psx_jogcon_ffb.h"
#include "input/psx_keybinds.h"
#include "overlay/host_osd.h"
#include "overlay/psx_runtime_menu.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "runtime/core/starvation_ring.h"
#include "state/psx_rewind.h"

void (*g_pause_loop_sleep)(uint32_t ms) = SDL_Delay;

namespace {

[[noreturn]] void window_closed() {
  // The close is recorded as the exit's origin only if no soft exit was already requested, so that
  // request is not relabelled.
  if (!host_soft_exit_requested()) psx_crash_trace_set_exit_origin("sdl_window_close");
  shutdown_runtime();
  std::exit(0);
}

}  // namespace

// Presents through whichever renderer is active, falling back to the SDL software path. The
// heartbeat and sleep run even when nothing is presented, so a headless pause neither looks
// starved nor spins.
void pause_held_frame_turn(bool present_headless) {
  if (!g_headless || present_headless) {
    psx_rewind_present_tick(uint32_t(SDL_GetTicks()));
    if (g_gl_active) {
      gl_renderer_set_interpolation_suspended(1);
      // With no last frame to hold, a blank one is presented instead.
      if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
    } else if (g_vk_active) {
      vk_renderer_present_blank();
    } else {
      rewind_pause_present();
    }
  }
  starvation_watchdog_heartbeat();
  g_pause_loop_sleep(g_headless ? 1 : 8);
}

namespace {

void loop_entry(bool pause_audio) {
  psx_local_mouse_begin(sdl_window, false);
  psx_local_mouse_reset();
  freeze_heartbeat_set_paused(1);
  if (pause_audio) psx_sdl_audio_set_paused(sdl_audio_device, 1);
}

void loop_exit(bool resume_audio) {
  if (resume_audio) psx_sdl_audio_set_paused(sdl_audio_device, 0);
  freeze_heartbeat_set_paused(0);
  // Time stood still for presentation and audio, so their pacing is restarted and dynamic
  // resolution is held for a while. The rewind loop passes false and skips all of this, as it did
  // not pause the audio on entry either.
  if (resume_audio) {
    present_session_reset();
    g_audio_cycle_resync = 1;
    dynres_post_pause_hold(2.0);
  }
  psx_local_mouse_reset();
  host_input_guard_start();
}

}  // namespace

bool pause_loop_common_event(const SDL_Event& e) {
  // Does not return: window_closed ends the process.
  if (e.type == SDL_EVENT_QUIT) window_closed();
  if (e.type == SDL_EVENT_GAMEPAD_ADDED) {
    refresh_player_devices();
    return true;
  }
  if (e.type == SDL_EVENT_GAMEPAD_REMOVED) {
    // The player's device is closed before the refresh, which then chooses again from what is
    // still connected.
    close_player();
    refresh_player_devices();
    return true;
  }
  return false;
}

namespace {

bool key_matches(const SDL_Event& e, int action) {
  return host_keymap_match_event(action, int32_t(e.key.key), int32_t(e.key.scancode), e.key.mod) != 0;
}

bool pad_button(SDL_GamepadButton b) { return g_players[0].gamepad && SDL_GetGamepadButton(g_players[0].gamepad, b); }

}  // namespace

void host_pause_loop() {
  loop_entry(true);
  while (psx_host_pause_depth() > 0) {
    if (!g_headless) {
      for (SDL_Event e; SDL_PollEvent(&e);) {
        // The mouse tracker sees each event first, even those that the echo guard or the input
        // sink then swallows.
        psx_local_mouse_event(&e);
        if ((e.type == SDL_EVENT_KEY_DOWN || e.type == SDL_EVENT_MOUSE_BUTTON_DOWN) && steam_desktop_echo_guard())
          continue;
        if (psx_host_input_sink_dispatch(&e)) continue;
        pause_loop_common_event(e);
      }
    }
    host_pause_service();
    // The debug server's requests too: a pause its client pushed is popped by the same client.
    debug_server_poll();
    pause_held_frame_turn(false);
  }
  loop_exit(true);
}

void runtime_menu_host_loop() {
  loop_entry(true);
  // Buttons already held when the menu opened do not act until released.
  const SDL_GamepadButton buttons[6] = {SDL_GAMEPAD_BUTTON_EAST,      SDL_GAMEPAD_BUTTON_DPAD_UP,
                                        SDL_GAMEPAD_BUTTON_DPAD_DOWN, SDL_GAMEPAD_BUTTON_DPAD_LEFT,
                                        SDL_GAMEPAD_BUTTON_DPAD_RIGHT, SDL_GAMEPAD_BUTTON_SOUTH};
  bool was[6];
  // Seeding the previous states with what is held now means only a fresh press counts below; the
  // chord is treated the same way, so holding it from before the menu opened does not close it at
  // once.
  for (int i = 0; i < 6; ++i) was[i] = pad_button(buttons[i]);
  auto chord = [] { return pad_button(SDL_GAMEPAD_BUTTON_BACK) && pad_button(SDL_GAMEPAD_BUTTON_LEFT_STICK); };
  bool chord_was = chord();
  while (psx_runtime_menu_is_open()) {
    if (!g_headless) {
      for (SDL_Event e; SDL_PollEvent(&e);) {
        // The menu is closed first because the common handler on the next line exits the process
        // for a quit event.
        if (e.type == SDL_EVENT_QUIT) psx_runtime_menu_close();
        if (pause_loop_common_event(e) || e.type != SDL_EVENT_KEY_DOWN) continue;
        // Repeats are ignored here, so a hotkey still held from opening the menu does not shut it
        // again.
        if (!e.key.repeat && (key_matches(e, kHotkeyOpenLauncher) || key_matches(e, kHotkeyRuntimeMenu))) {
          psx_runtime_menu_close();
          continue;
        }
        // Menu inputs are 1 back, 2 up, 3 down, 4 left, 5 right and 6 accept. The buttons array
        // above uses the same order, so the two must change together.
        int input = 0;
        switch (e.key.key) {
          case SDLK_BACKSPACE:
          case SDLK_ESCAPE: input = 1; break;
          case SDLK_RETURN:
          case SDLK_SPACE: input = 6; break;
          case SDLK_UP: input = 2; break;
          case SDLK_DOWN: input = 3; break;
          case SDLK_LEFT: input = 4; break;
          case SDLK_RIGHT: input = 5; break;
          default: break;
        }
        if (input) psx_runtime_menu_input(input, e.key.repeat ? 1 : 0);
      }
    }
    if (g_players[0].gamepad) {
      const bool c = chord();
      if (c && !chord_was) psx_runtime_menu_close();
      chord_was = c;
      const int inputs[6] = {1, 2, 3, 4, 5, 6};
      for (int i = 0; i < 6; ++i) {
        const bool down = pad_button(buttons[i]);
        if (down && !was[i]) psx_runtime_menu_input(inputs[i], 0);
        was[i] = down;
      }
    } else {
      // Without a gamepad the history is cleared, so a pad connected later starts with nothing
      // marked as held.
      for (bool& w : was) w = false;
      chord_was = false;
    }
    // A client that opened the menu drives and closes it through the server.
    debug_server_poll();
    // Passing g_gl_active lets a headless run with the GL renderer still present its frames here,
    // unlike the other loops.
    pause_held_frame_turn(g_gl_active);
  }
  // Records whether the chord is still down as the menu closes, so that it can be told apart from
  // a new press.
  g_runtime_menu_chord_was = chord() ? 1 : 0;
  loop_exit(true);
}

void pause_loop_stop_force_feedback() {
  PlayerInput& p = g_players[0];
  if (p.ffb_playing) {
    JogconHapticBackend backend{};
    psx_jogcon_haptic_backend(&backend, &p.haptic);
    if (backend.stop) backend.stop(backend.user);
    p.ffb_playing = 0;
  }
  // The pending command is cleared even if nothing was playing, so no old effect is left to start
  // after the pause.
  p.ffb = {0, 0};
}

void rewind_host_pause_loop() {
  // Done before the loop because the game, which would otherwise end a running effect, stands
  // still.
  pause_loop_stop_force_feedback();
  psx_local_mouse_begin(sdl_window, false);
  psx_local_mouse_reset();
  freeze_heartbeat_set_paused(1);
  while (psx_rewind_is_open()) {
    if (g_headless) {
      // A headless turn handles no window events and presents nothing; navigation and the debug
      // server are what can close the view.
      rewind_poll_nav(uint32_t(SDL_GetTicks()));
      debug_server_poll();
      starvation_watchdog_heartbeat();
      g_pause_loop_sleep(1);
      continue;
    }
    for (SDL_Event e; SDL_PollEvent(&e);) {
      psx_local_mouse_event(&e);
      if (pause_loop_common_event(e)) continue;
      if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat && key_matches(e, kHotkeyRewind)) psx_rewind_toggle();
    }
    rewind_poll_nav(uint32_t(SDL_GetTicks()));
    // Nothing else serves the debug server while the browser holds the game.
    debug_server_poll();
    pause_held_frame_turn(false);
  }
  loop_exit(false);
}

// Samples held states instead of key events and passes them on with the time. Keyboard, mapped pad
// word and left stick are combined by OR, so left and right can both be set.
void rewind_poll_nav(uint32_t now_ms) {
  bool left = false, right = false, accept = false, back = false;
  const bool focus = host_input_focused_or_windowless();
  int n = 0;
  const bool* keys = SDL_GetKeyboardState(&n);
  auto key = [&](SDL_Scancode s) { return keys && int(s) < n && keys[s]; };
  if (focus) {
    left = key(SDL_SCANCODE_LEFT);
    right = key(SDL_SCANCODE_RIGHT);
    accept = key(SDL_SCANCODE_RETURN) || key(SDL_SCANCODE_SPACE);
    back = key(SDL_SCANCODE_ESCAPE) || key(SDL_SCANCODE_BACKSPACE);
  }
  const PlayerInput& p = g_players[0];
  uint8_t state[512] = {};
  // The key states are copied into a zeroed 512-entry buffer, so a shorter SDL array reads as
  // released keys and a longer one is cut off.
  for (int i = 0; keys && i < n && i < 512; ++i) state[i] = keys[i] ? 1 : 0;
  const uint32_t word = pause_loop_pad_word(state, focus);
  // A clear bit means pressed: 0xFF7F has only 0x80 clear and gives left, while the idle word
  // 0xFFFF gives nothing.
  if (!(word & 0x80)) left = true;
  if (!(word & 0x20)) right = true;
  if (!(word & 0x4000)) accept = true;
  if (!(word & 0x1) || !(word & 0x2000) || !(word & 0x4)) back = true;
  if (p.gamepad) {
    const int x = SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_LEFTX);
    if (x < -16000) left = true;
    if (x > 16000) right = true;
  }
  psx_rewind_nav_held(left, right, accept, back, now_ms);
}

uint32_t pause_loop_pad_word(const uint8_t* key_state, bool focus) {
  const PlayerInput& p = g_players[0];
  // A keyboard player without focus falls through to 0xFFFF, so typing in another window does not
  // navigate.
  if (p.device == 1 && focus) return psx_keybinds_pad_word(key_state, 1);  // keybind players count from 1
  if (p.device == 2 && p.gamepad) return pad_buttons_for(p, 1, false);
  return 0xFFFF;
}

void rewind_pause_present() {
  if (!sdl_renderer) return;
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  if (sdl_texture && s_sw_hold_valid) {
    const SDL_FRect src{float(s_sw_hold_src[0]), float(s_sw_hold_src[1]), float(s_sw_hold_src[2]),
                        float(s_sw_hold_src[3])};
    const SDL_FRect dst{float(s_sw_hold_dst[0]), float(s_sw_hold_dst[1]), float(s_sw_hold_dst[2]),
                        float(s_sw_hold_dst[3])};
    SDL_RenderTexture(sdl_renderer, sdl_texture, &src, &dst);
  }
  host_osd_draw_sdl(sdl_renderer);
  // The capture comes before the present, since SDL does not keep the back buffer's contents valid
  // afterwards.
  software_present_capture(sdl_renderer);
  int w = 0, h = 0;
  SDL_GetCurrentRenderOutputSize(sdl_renderer, &w, &h);
  psx_video_telemetry_compose(1, gr_scale(), 0, 0, w, h, 0, 0);
  psx_video_telemetry_present(SDL_RenderPresent(sdl_renderer) ? 1 : 0);
}
