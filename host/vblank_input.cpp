/*
 * Turns one VBlank's host input into emulated pad state and sends the game's motor values back to
 * the gamepad. vblank_input_frame_begin must run first: it stores the override word and the port-2
 * word that the later steps read. The hotkey step then reacts to new presses by comparing them
 * with the state saved at the previous VBlank, and may block in a menu or pause loop. The offline
 * step picks one pad source by priority, the low-latency step samples again just before use, and
 * the rumble step reads the motors back.
 */
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <cstdio>

#include "common/psx_env.h"
#include "debug/debug_server.h"
#include "diag/frame_diagnostics.h"
#include "host/frame_pacing.h"
#include "host/host_events.h"
#include "host/host_input.h"
#include "host/host_overlay.h"
#include "host/host_video_globals.h"
#include "host/host_window.h"
#include "host/pad_external_input.h"
#include "host/pad_shortcuts.h"
#include "host/pause_loops.h"
#include "host/replay_frame.h"
#include "host/replay_host.h"
#include "host/savestate_menu.h"
#include "host/scripted_pad.h"
#include "host/start_refusal.h"
#include "host/vblank_input.h"
#include "input/host_keymap.h"
#include "input/input_route.h"
#include "input/local_mouse_sdl.h"
#include "input/psx_jogcon_ffb.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "overlay/psx_runtime_menu.h"
#include "runtime/exec/fntrace.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/replay_session.h"

bool s_digital_pad_injected_frame = false;
uint32_t g_rumble_vblank = 0;
int g_runtime_menu_chord_was = 0;
bool (*g_rumble_send)(SDL_Gamepad*, uint16_t, uint16_t, uint32_t) = SDL_RumbleGamepad;

namespace {

// Latched once per VBlank, so the offline step and the low-latency second sample apply the same
// port-2 word.
int s_port2 = -1;
// Shortcut states of the previous VBlank; a shortcut acts when it is down now and was up then, so
// holding it acts once.
int s_savestate_was_down = 0, s_rewind_was_down = 0, s_ff_primary_was = 0, s_ff_toggle_was = 0;
uint64_t s_last_retry_ms = 0;

bool has_gamepad() { return g_players[0].gamepad != nullptr; }

void mouse_begin(int word) {
  // A player on device 3 gets a mouse frame that is not live, whatever the override word says.
  const bool live = g_players[0].device == 3 ? false : local_mouse_live(word);
  psx_local_mouse_begin(sdl_window, live);
}

// 1 when the pad hotkeys must be skipped this VBlank (a gamepad player waiting for its gamepad).
int recover_disconnected_controllers() {
  PlayerInput& p = g_players[0];
  const uint64_t now = SDL_GetTicks();
  // A detached gamepad is refreshed at once, and the stamp delays the next attempt by the retry
  // interval.
  if (p.gamepad && !SDL_GamepadConnected(p.gamepad) && p.device == 2) {
    std::fprintf(stderr, "tessivane input: detached controller slot=%d instance=%d; recovering\n", 1, p.instance_id);
    s_last_retry_ms = now;
    refresh_player_devices();
  } else if (p.device == 2 && !p.gamepad) {
    // Retries are at least 500 ms apart: after one at 1000 ms, a VBlank at 1499 ms still waits and
    // one at 1500 ms refreshes.
    if (now - s_last_retry_ms > 499) {
      s_last_retry_ms = now;
      refresh_player_devices();
    } else {
      // The caller skips the code that updates these two while waiting, so they are cleared here;
      // otherwise a stale "down" would swallow the first press after the gamepad returns.
      s_savestate_was_down = s_rewind_was_down = 0;
      return 1;
    }
  }
  return 0;
}

// Skipping covers the savestate and rewind shortcuts alone; fast-forward still runs because the
// keyboard can drive it without a gamepad.
void pad_hotkeys(bool skip_latched) {
  if (!skip_latched) {
    const int ss = has_gamepad() && g_hotkey_pad_save_state_menu ? hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu) : 0;
    if (ss && !s_savestate_was_down && !psx_rewind_is_open()) savestate_menu_toggle(0);
    s_savestate_was_down = ss;
    const int rw = has_gamepad() && g_hotkey_pad_rewind ? hotkey_shortcut_down(0, g_hotkey_pad_rewind) : 0;
    if (rw && !s_rewind_was_down && !psx_rewind_is_open()) {
      psx_local_mouse_reset();
      psx_rewind_toggle();
    }
    s_rewind_was_down = rw;
  }
  const int pad = has_gamepad() && g_hotkey_pad_fast_forward_toggle
                      ? hotkey_shortcut_down(3, g_hotkey_pad_fast_forward_toggle)
                      : 0;
  int primary = 0;
  if (host_input_focused_or_windowless() && fast_forward_key_down()) primary = 1;
  else if (has_gamepad() && g_hotkey_pad_fast_forward) primary = hotkey_shortcut_down(2, g_hotkey_pad_fast_forward);
  // In toggle mode a press flips the speed here, unless the dedicated toggle shortcut is down too:
  // pressing both in one VBlank must flip once, not twice and back. Outside toggle mode the
  // primary state is just remembered.
  if (primary && g_fast_forward_toggle_mode && !pad && !s_ff_primary_was) fast_forward_toggle_flip();
  if (pad && !s_ff_toggle_was) fast_forward_toggle_flip();
  s_ff_primary_was = primary;
  s_ff_toggle_was = pad;
}

// Each condition is read after the loop before it has returned, so a screen opened from an earlier
// loop is served in the same VBlank.
void menus_and_pause_loops() {
  if (psx_runtime_menu_is_open()) runtime_menu_host_loop();
  if (savestate_menu_open) savestate_menu_host_pause_loop();
  if (psx_rewind_is_open()) rewind_host_pause_loop();
  if (psx_host_pause_depth() > 0) host_pause_loop();
}

// The sample comes first because the port-2 override and the held environment pad are laid over
// it.
void apply_pad(int word) {
  sample_pad_into_sio(word);
  apply_input_override_port(s_port2);
  env_pad_hold_apply();
}

bool rumble_trace() {
  // -1 means the environment has not been read yet; later changes to the variable have no effect.
  static int on = -1;
  if (on < 0) on = psx_env_enabled("PSX_RUMBLE_TRACE") ? 1 : 0;
  return on != 0;
}

void jogcon_step() {
  PlayerInput& p = g_players[0];
  PsxJogconFfb req{0, 0};
  uint8_t cmd = 0, strength = 0;
  JogconHapticBackend backend{};
  if (g_jogcon_ffb && sio_get_pad_analog(0) == 2) {
    sio_get_pad_jogcon_motor(0, &cmd, &strength);
    if (!p.haptic_tried && p.gamepad) {
      // Set before the open attempt, so a device that fails is not tried again at every VBlank.
      p.haptic_tried = 1;
      if (psx_jogcon_haptic_open(&p.haptic, SDL_GetGamepadJoystick(p.gamepad)))
        std::printf("tessivane runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n", 1,
                    p.haptic.constant_id >= 0 ? "yes" : "no", p.haptic.spring_id >= 0 ? "yes" : "no");
    }
    psx_jogcon_haptic_backend(&backend, &p.haptic);
    // The low four bits scale 0..15 to 0..32767, so 8 gives 17475 and 15 gives the full 32767,
    // which still fits int16_t when negated.
    const int magnitude = (strength & 15) * 32767 / 15;
    if ((cmd & 15) != 0 && magnitude != 0) {
      // Commands 1 and 2 push in opposite directions with a constant force; other nonzero commands
      // use the spring.
      if ((cmd & 15) == 1 || (cmd & 15) == 2) {
        int c = (cmd & 15) == 1 ? magnitude : -magnitude;
        if (g_jogcon_ffb_invert) c = -c;
        req.constant_level = int16_t(c);
      } else {
        req.spring_coefficient = int16_t(magnitude);
      }
    }
  } else {
    // The backend is filled in here as well, so an effect still playing when the mode ends can be
    // stopped below.
    psx_jogcon_haptic_backend(&backend, &p.haptic);
  }
  // A nonzero request is played again at each VBlank, while ffb_playing makes the stop go out
  // once.
  if (req.constant_level || req.spring_coefficient) {
    if (backend.play) backend.play(backend.user, &req, 120);
    p.ffb_playing = 1;
  } else if (p.ffb_playing) {
    if (backend.stop) backend.stop(backend.user);
    p.ffb_playing = 0;
  }
  if (rumble_trace() &&
      (req.constant_level != p.ffb.constant_level || req.spring_coefficient != p.ffb.spring_coefficient))
    std::printf("tessivane ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", 1, unsigned(cmd),
                unsigned(strength), int(req.constant_level), unsigned(uint16_t(req.spring_coefficient)),
                p.haptic.device ? "wheel" : "none");
  p.ffb = req;
}

}  // namespace

void vblank_input_frame_begin(int word) {
  // The port-2 word comes with the debug server's override, not with a released route.
  s_port2 = g_frame_pad_from_route ? -1 : debug_server_get_input_override_port2();
  s_digital_pad_injected_frame = word >= 0;
  mouse_begin(word);
  g_frame_pad_word = word;
}

void vblank_shortcuts_begin() {
  // The claim is settled before the mouse frame is begun again with the same override word.
  pad_shortcut_claim_step();
  if (!g_headless) mouse_begin(g_frame_pad_word);
}

void vblank_hotkeys_and_menus() {
  // Headless runs have no shortcuts or menus, but a requested pause must still hold the emulator.
  if (g_headless) {
    if (psx_host_pause_depth() > 0) host_pause_loop();
    return;
  }
  host_pause_service();
  const bool chord = has_gamepad() && SDL_GetGamepadButton(g_players[0].gamepad, SDL_GAMEPAD_BUTTON_BACK) &&
                     SDL_GetGamepadButton(g_players[0].gamepad, SDL_GAMEPAD_BUTTON_LEFT_STICK);
  if (chord && !g_runtime_menu_chord_was && host_input_focused_or_windowless() && !savestate_menu_open && !psx_rewind_is_open())
    psx_runtime_menu_open();
  // Saved even when the menu could not open, so a chord held through another screen does not fire
  // when that screen closes.
  g_runtime_menu_chord_was = chord;
  const bool skip = recover_disconnected_controllers() != 0;
  pad_hotkeys(skip);
  mouse_capture_sync();
  psx_rewind_note_frame();
  // SDL's 64-bit millisecond count is cut to 32 bits here, so it wraps after about 49.7 days.
  psx_rewind_present_tick(uint32_t(SDL_GetTicks()));
  mouse_capture_sync();
  menus_and_pause_loops();
}

bool vblank_offline_input(int* word) {
  if (g_offline_pad_count > 2 && fntrace_is_game_started() && !sio_get_multitap()) sio_set_multitap(1);
  mod_controller_source_begin_frame();
  host_pad_script_begin_frame();
  // Runs before a source is chosen, since it may replace the word; a self-check that locks input
  // keeps it out.
  if (!psx_selfcheck_input_locked()) replay_run_control(word);
  if (psx_selfcheck_replay_input() || input_route_observer_terminal_frame()) return false;
  // The first source that applies wins: replay, then the player's devices, and in headless runs
  // the override word, the script, the self-check's mash word, and last a released pad.
  if (replay_p1_supplied()) {
    apply_replay_p1_to_sio();
    // The script's type request is the pad's, not its input: it goes on while the replay records.
    if (replay_session_state() == kReplayRecording) host_pad_script_request_type();
  } else if (!g_headless) {
    sample_pad_into_sio(*word);
  } else if (*word >= 0) {
    apply_input_override_to_sio(*word);
  } else if (!host_pad_script_apply()) {
    uint16_t mash = 0xFFFF;
    if (psx_selfcheck_mash_override(&mash)) {
      apply_input_override_to_sio(mash);
    } else {
      // The pad's button bits are active low, so 0xFFFF is a pad with nothing pressed.
      sio_set_pad_state_slot(0, 0xFFFF);
      sio_set_pad_state_slot(1, 0xFFFF);
    }
  }
  apply_input_override_port(s_port2);
  env_pad_hold_apply();
  return true;
}

void vblank_offline_frame_step(int word) {
  // When another owner has the frame, neither the self-check's frame end nor the stored pad word
  // is touched.
  if (!vblank_offline_input(&word)) return;
  psx_selfcheck_finish_frame(g_offline_pad_count > 2 && !sio_get_multitap());
  // The replay may have changed the word, and the low-latency sample must repeat the changed one.
  g_frame_pad_word = word;
}

bool vblank_low_latency_input() {
  // Skipping the second sample still returns true, because false tells the caller to stop.
  if (!g_low_latency_input || psx_selfcheck_input_locked()) return true;
  SDL_UpdateGamepads();
  if (!psx_local_mouse_installed()) {
    SDL_PumpEvents();
  } else {
    // With a local mouse, events are fully drained between two mouse frame starts; since they may
    // open a screen or request a pause, those loops are served before the pad is sampled.
    mouse_begin(g_frame_pad_word);
    if (!drain_host_events()) return false;
    host_pause_service();
    if (savestate_menu_open) savestate_menu_host_pause_loop();
    if (psx_rewind_is_open()) rewind_host_pause_loop();
    if (psx_host_pause_depth() > 0) host_pause_loop();
    mouse_begin(g_frame_pad_word);
  }
  apply_pad(g_frame_pad_word);
  // Must follow apply_pad, so that the latency figures refer to the newer sample.
  latency_ring_restamp_input();
  return true;
}

void vblank_rumble_step() {
  if (g_headless && !psx_env_present("PSX_RUMBLE_TRACE")) return;
  g_rumble_vblank += 1;
  jogcon_step();
  PlayerInput& p = g_players[0];
  uint8_t small = 0, large = 0;
  sio_get_pad_rumble(0, &small, &large);
  // Unsigned subtraction keeps the hold correct when the counter wraps: stamp 100 counts for
  // counter values 100 to 107.
  if (g_mod_rumble.active && g_rumble_vblank - g_mod_rumble.stamp < 8) {
    if (g_mod_rumble.small_on && small == 0) small = 255;
    // A floor: a stronger value from the game is kept.
    if (large < g_mod_rumble.large_min) large = g_mod_rumble.large_min;
  }
  const bool changed = !p.rumble_sent || small != p.rumble_small || large != p.rumble_large;
  if (p.gamepad) {
    const bool running = small || large;
    // Each rumble lasts 100 ms, so a running motor is renewed at every VBlank and dies out by
    // itself if the calls cease. The change to zero is sent once, with zero duration.
    bool send = running;
    if (p.rumble_sent && changed) send = true;
    if (!p.rumble_sent && !running && rumble_trace()) std::printf("tessivane rumble: slot=%d small=%u large=%u\n", 1, 0u, 0u);
    if (send) {
      // Multiplying by 257 spreads a byte over 16 bits: 255 becomes 65535 and 128 becomes 32896.
      // The small motor is either off or full.
      if (!g_rumble_send(p.gamepad, uint16_t(large * 257), small ? 0xFFFF : 0, running ? 100 : 0) &&
          !p.rumble_error_reported) {
        std::fprintf(stderr, "tessivane runtime: controller for slot %d rejected rumble: %s\n", 1, SDL_GetError());
        p.rumble_error_reported = 1;
      }
      if (rumble_trace() && changed)
        std::printf("tessivane rumble: slot=%d small=%u large=%u\n", 1, unsigned(small), unsigned(large));
    }
  } else if (rumble_trace() && changed) {
    std::printf("tessivane rumble: slot=%d small=%u large=%u host=none\n", 1, unsigned(small), unsigned(large));
  }
  p.rumble_small = small;
  p.rumble_large = large;
  p.rumble_sent = 1;
}
