// The local player's devices as one PsxNetPad, the host half of the pad-extension table, the mod
// controller policy and live pad mode.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>

#include "host/host_input.h"
#include "host/host_input_internal.h"
#include "host/host_overlay.h"
#include "host/pad_external_input.h"
#include "host/savestate_menu.h"
#include "input/input_route.h"
#include "input/local_mouse_sdl.h"
#include "input/psx_keybinds.h"
#include "input/psx_net_pad.h"
#include "input/psx_stick.h"
#include "input/sio.h"
#include "overlay/host_osd.h"
#include "overlay/psx_runtime_menu.h"
#include "runtime/core/psx_cycles.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/replay_session.h"

// A null callback means no policy.
PsxControllerPolicy g_mod_controller_policy[1];
// -1 means no override; 0 or more replaces the player's pad_mode in ext_source_resolve and turns
// live pad mode off.
int g_mod_controller_mode_override[1] = {-1};
bool g_controller_mode_locked = false;
// Set at start-up when an input route drives the pads (recorded, played or its environment named).
int g_controller_route_input = 0;

namespace {

// Tests the left stick's distance from centre, not its axes one by one: with a deadzone of 8000, x
// = 6000 and y = 6000 give about 8485 and count as deflected.
bool capture_stick_deflected(SDL_Gamepad* g, int deadzone) {
  const double x = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTX), y = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTY);
  return std::sqrt(x * x + y * y) > deadzone;
}

// The every-gamepad word of developer input mode.
uint32_t capture_any_buttons(bool analog) {
  // Pad words are active low, a clear bit being a held button, so all ones means nothing held and
  // AND merges the presses of several pads.
  uint32_t word = 0xFFFFFFFFu;
  host_input_for_each_gamepad([&](SDL_Gamepad* g) {
    PlayerInput temp;
    host_input_gamepad_guid(g, temp.guid);
    word &= controller_map_buttons(controller_map_for(temp), g, controller_deadzone, analog, 0);
  });
  return word;
}

// The own device's word: keyboard binds (with focus) or the gamepad map.
uint32_t capture_own_buttons(const PlayerInput& p, int port, bool analog) {
  if (p.device == 1) return host_input_focused_or_windowless() ? psx_keybinds_pad_word(host_input_platform().key_state(), 1) : 0xFFFFFFFFu;
  if (p.device == 2) return pad_buttons_for(p, port, analog);
  return 0xFFFFFFFFu;
}

// Fills three pressure bytes and leaves s[0] as pad_sticks_for set it. A held cross or square
// gives full pressure; otherwise the gamepad's trigger sets the amount. Word 0xBFFF has cross
// held, so s[2] is 0xFF while s[3] follows the left trigger.
void capture_negcon(const PlayerInput& p, uint16_t buttons, uint8_t* s) {
  s[1] = !(buttons & 0x0400) ? 0xFF : 0;
  const bool cross = !(buttons & 0x4000), square = !(buttons & 0x8000);
  if (p.device == 2 && p.gamepad) {
    s[2] = cross ? 0xFF : psx_trigger_to_byte(SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
    s[3] = square ? 0xFF : psx_trigger_to_byte(SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
  } else {
    s[2] = cross ? 0xFF : 0;
    s[3] = square ? 0xFF : 0;
  }
}

void capture_write(PsxNetPad* out, uint16_t buttons, const uint8_t* s, int type) {
  out->buttons = buttons;
  out->lx = s[0], out->ly = s[1], out->rx = s[2], out->ry = s[3];
  out->type = static_cast<uint8_t>(type);
  out->present = 1;
}

// Type 3 rests at 0 in its last three bytes because capture_negcon uses them as pressures; 0x80
// there would read as half-pressed buttons.
void capture_released(PsxNetPad* out, int type) {
  const uint8_t s[4] = {0x80, static_cast<uint8_t>(type == 3 ? 0 : 0x80), static_cast<uint8_t>(type == 3 ? 0 : 0x80),
                        static_cast<uint8_t>(type == 3 ? 0 : 0x80)};
  capture_write(out, 0xFFFF, s, type);
}

PadSources capture_view_sources(int slot) {
  const PlayerInput& p = g_players[0];
  // For slot 0 in developer input mode, a player with device 0 has no own source and is read from
  // the gamepads at large.
  const bool dev = dev_any_input_enabled() && slot == 0;
  return {!(dev && p.device == 0), slot == 0 ? !steam_desktop_echo_guard() : true, dev};
}

// --- PadExtOps slots ---

int ext_guard_active(void*) { return host_input_guard_holds(); }
int ext_capture_local(void*, int slot, PsxNetPad* out, int guard) {
  return out ? capture_pad_slot_view(slot, out, guard != 0, false) : 0;
}
int ext_source_sample(void*, int slot, VIZOveControllerState* state, int* released) {
  return mod_controller_source_sample(slot, state, released);
}
void ext_source_release(void*, int slot, PsxNetPad* out) {
  // The slot goes back to a connected pad with nothing held, typed by the profile just asserted.
  const int mode = assert_sio_pad_profile(slot, slot == 0 && dev_any_input_enabled());
  *out = kPsxNetPadNeutral;
  out->present = 1;
  out->type = mode == 1 ? 1 : 0;
}

void ext_source_resolve(void*, int slot, const VIZOveControllerState* st, int guard, PsxNetPad* out) {
  const PlayerInput& p = g_players[0];
  const bool tap = host_input_multitap_digital_only();
  // A source that has gone away still has its state copied out, but marked absent, and the port is
  // disconnected to match.
  if (!mod_controller_source_connected(slot)) {
    out->buttons = static_cast<uint16_t>(st->buttons);
    out->lx = static_cast<uint8_t>(st->lx), out->ly = static_cast<uint8_t>(st->ly);
    out->rx = static_cast<uint8_t>(st->rx), out->ry = static_cast<uint8_t>(st->ry);
    out->present = 0;
    out->type = st->analog ? 1 : 0;
    sio_set_pad_connected(slot, 0);
    return;
  }
  out->lx = static_cast<uint8_t>(st->lx), out->ly = static_cast<uint8_t>(st->ly);
  out->rx = static_cast<uint8_t>(st->rx), out->ry = static_cast<uint8_t>(st->ry);
  out->present = 1;
  // A digital-only multitap forces mode 2 and ignores the mod override. Otherwise the override,
  // when set, beats pad_mode, and a source without analogue input is handed on as 2 either way.
  int c = tap ? 2 : static_cast<int>(p.pad_mode);
  if (!tap && g_mod_controller_mode_override[0] >= 0) c = g_mod_controller_mode_override[0];
  const int handed = st->analog ? c : 2;
  const bool dev = dev_any_input_enabled() && slot == 0;
  const PadSources src = {p.device != 0, slot == 0 ? !steam_desktop_echo_guard() : true, dev};
  const uint8_t sticks[4] = {out->lx, out->ly, out->rx, out->ry};
  const int r = controller_policy_resolve_mode(slot, slot + 1, handed, src, p, out->buttons, sticks);
  // Stick values survive only if the source is analogue, no digital-only multitap is in use and
  // the resolved mode is 1; otherwise the pad is digital with centred sticks.
  if (st->analog && !tap && r == 1) out->type = 1;
  else {
    out->type = 0;
    out->lx = out->ly = out->rx = out->ry = 0x80;
  }
  // The guard blanks the input after the type is settled, so the pad does not change type while
  // input is held back.
  if (guard) {
    out->buttons = 0xFFFF;
    out->lx = out->ly = out->rx = out->ry = 0x80;
  }
  sio_set_pad_connected(slot, 1);
  // A registered policy decides the config capability by its own flag; without one, it follows
  // from a handed mode other than 2.
  const PsxControllerPolicy& pol = g_mod_controller_policy[0];
  sio_set_pad_config_capable(slot, pol.callback ? pol.config_capable != 0 : handed != 2);
}

void ext_mouse_reset(void*) { psx_local_mouse_reset(); }
void ext_mouse_fold(void*, int present, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
  psx_local_mouse_pad(present != 0, type != 0, buttons, rx, ry);
}
void ext_host_extras(void*, int slot, uint32_t* flags, uint32_t* lt, uint32_t* rt) {
  *flags = *lt = *rt = 0;
  const PlayerInput& p = g_players[0];
  // Flag bits are 1 for a gamepad, 2 for a left trigger and 4 for a right one, so a pad with both
  // gives 7 and a trigger at rest can be told from a missing one.
  if (slot != 0 || p.device != 2 || !p.gamepad) return;
  *flags = 1;
  if (SDL_GamepadHasAxis(p.gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER)) {
    *flags |= 2;
    *lt = psx_trigger_to_byte(SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
  }
  if (SDL_GamepadHasAxis(p.gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)) {
    *flags |= 4;
    *rt = psx_trigger_to_byte(SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
  }
}
int ext_pad_transform(void*, int slot, const VIZOvePadFrame* frame, const VIZOvePadOutput* in, VIZOvePadOutput* out) {
  return mod_pad_transform_run(slot, frame, in, out);
}
int ext_host_pad(void*, int slot, uint16_t* buttons, uint8_t* axes) {
  if (slot != 0) return 0;
  PsxNetPad pad;
  // The host view keeps the sticks even where the game is given a digital pad. On failure the
  // outputs stay unwritten.
  if (!capture_pad_slot_view(0, &pad, false, true)) return 0;
  *buttons = pad.buttons;
  axes[0] = pad.lx, axes[1] = pad.ly, axes[2] = pad.rx, axes[3] = pad.ry;
  return 1;
}

}  // namespace

// The initialiser is positional, so its order must follow the members of PadExtOps.
void host_pad_ext_ops(PadExtOps* ops) {
  *ops = {nullptr,           ext_guard_active, ext_capture_local, ext_source_sample,
          ext_source_release, ext_source_resolve, ext_mouse_reset, ext_mouse_fold,
          ext_host_extras,   ext_pad_transform, ext_host_pad};
}

// Returns 1 when the change is taken. A null callback removes the policy; a refused player or mode
// leaves the earlier policy in force.
int psx_mod_set_controller_presentation_policy(int player, PsxControllerPolicyFn callback, uint32_t initial_mode,
                                               uint32_t config_capable) {
  if (player != 0) return 0;
  if (!callback) {
    g_mod_controller_policy[0] = {};
    return 1;
  }
  if (initial_mode != 1 && initial_mode != 2) return 0;
  g_mod_controller_policy[0] = {callback, initial_mode, config_capable ? 1u : 0u};
  return 1;
}

// Lets the mod policy choose the mode for slot 0; without a policy, or for another slot, the given
// mode comes back. An answer other than 1 or 2 is logged and the given mode kept.
int controller_policy_resolve_mode(int slot, int port, int mode, PadSources src, const PlayerInput& p,
                                   uint16_t buttons, const uint8_t* s) {
  if (slot != 0 || !g_mod_controller_policy[0].callback) return mode;
  bool stick = false, dpad = false;
  if (src.own && p.device == 2 && p.gamepad) stick = capture_stick_deflected(p.gamepad, host_input_player_deadzone(p.deadzone));
  if (src.own && p.device == 2 && p.gamepad) dpad = controller_mapped_dpad_active(p, p.gamepad, p.deadzone);
  // The gamepads at large are polled only while stick or d-pad activity is still unproven.
  if ((!stick || !dpad) && src.any) {
    host_input_for_each_gamepad([&](SDL_Gamepad* g) {
      stick = stick || capture_stick_deflected(g, controller_deadzone);
      PlayerInput temp;
      host_input_gamepad_guid(g, temp.guid);
      dpad = dpad || controller_mapped_dpad_active(temp, g, controller_deadzone);
    });
  }
  if (!dpad && src.keyboard && host_input_focused_or_windowless())
    dpad = psx_keybinds_dpad_active(host_input_platform().key_state(), port) != 0;
  // The query carries two modes, so mode 3 is put to the policy as 1, and its answer then replaces
  // the 3.
  const uint32_t m = mode == 2 ? 2 : 1;
  const PsxControllerPolicyQuery q = {48, static_cast<uint32_t>(port), 0, m, m, stick, dpad, buttons, s[0], s[1], s[2], s[3]};
  const uint32_t answer = g_mod_controller_policy[0].callback(&q);
  if (answer == 1 || answer == 2) return static_cast<int>(answer);
  std::fprintf(stderr, "tessivane: mod controller policy returned invalid mode %u (player %u)\n", answer,
               static_cast<uint32_t>(port));
  return mode;
}

// Works in two passes: the own device's buttons and sticks go to the policy, which settles the
// type, then the buttons are read again with the map for that type. Returns 0 with a neutral pad
// when the player has no pad to read, and 1 otherwise, even when the guard empties it.
int capture_pad_slot_view(int slot, PsxNetPad* out, bool guard, bool host_view) {
  guard = guard || psx_host_ui_capture_active();
  *out = kPsxNetPadNeutral;
  const PlayerInput& p = g_players[0];
  const PadSources src = capture_view_sources(slot);
  if (p.device == 3 || p.device == 4) return 0;
  if (p.device == 0 && !src.any) return 0;
  const int port = slot + 1;
  int mode;
  // In live mode the port's current state decides instead of pad_mode, so a switch made there
  // shows in the next capture.
  if (live_pad_mode(slot)) mode = (sio_get_pad_analog(slot) || sio_get_pad_config_mode(slot)) ? 1 : 2;
  else mode = host_input_multitap_digital_only() ? 2 : static_cast<int>(p.pad_mode);
  const bool policy = g_mod_controller_policy[0].callback != nullptr;
  uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
  // A policy needs the stick bytes for its query, so they are read even in mode 2.
  if (mode == 1 || mode == 3 || p.wheel || policy || host_view) pad_sticks_for(p, port, s, false);
  const uint16_t first = src.own ? static_cast<uint16_t>(capture_own_buttons(p, port, true)) : 0xFFFF;
  const int r = controller_policy_resolve_mode(slot, port, mode, src, p, first, s);
  int type;
  bool analog_map = true, overlays = true, keep = true;
  // The wheel outranks mode 3. Mode 2 without a wheel becomes type 0, which loses the analogue
  // map, the stick overlays and the stick bytes unless the host view asks for them; the game then
  // gets four 0x80 bytes.
  if ((r == 1 || r == 3) && p.wheel) type = 2;
  else if (r == 3) type = 3;
  else if (r == 1) type = 1;
  else if (p.wheel) type = 2, overlays = host_view;
  else type = 0, analog_map = host_view, overlays = host_view, keep = host_view;
  // Tested once the type is known, so a guarded pad stays present with the rest values of its own
  // type.
  if (guard) {
    capture_released(out, type);
    return 1;
  }
  uint32_t word = src.own ? capture_own_buttons(p, port, analog_map) : 0xFFFFFFFFu;
  const bool kb_live = src.keyboard && host_input_focused_or_windowless();
  if (kb_live) word &= psx_keybinds_pad_word(host_input_platform().key_state(), port);
  if (src.any) word &= capture_any_buttons(analog_map);
  if (overlays) {
    if (kb_live) psx_keybinds_sticks(host_input_platform().key_state(), port, s);
    if (src.any) dev_any_controller_sticks(s);
  }
  if (!keep) s[0] = s[1] = s[2] = s[3] = 0x80;
  if (type == 3) {
    // capture_negcon must come last: it keeps s[0] from this read and overwrites the other three
    // bytes with pressures from the merged word.
    pad_sticks_for(p, port, s, true);
    capture_negcon(p, static_cast<uint16_t>(word), s);
  }
  // Asked again because the policy callback has run since the check on entry and may have turned
  // capture on.
  if (psx_host_ui_capture_active()) {
    capture_released(out, type);
    return 1;
  }
  capture_write(out, static_cast<uint16_t>(word), s, type);
  return 1;
}

// Like the slot view, but from the own device alone: no guard, no merging of other gamepads and no
// live mode. One button word serves both the policy and the result.
int capture_pad_slot_exclusive(int slot, PsxNetPad* out) {
  if (!out) return 0;
  *out = kPsxNetPadNeutral;
  const PlayerInput& p = g_players[0];
  if (p.device == 0 || p.device == 3 || p.device == 4) return 0;
  const int port = slot + 1;
  const PadSources src = {true, slot == 0 ? !steam_desktop_echo_guard() : true, false};
  const int mode = host_input_multitap_digital_only() ? 2 : static_cast<int>(p.pad_mode);
  const bool policy = g_mod_controller_policy[0].callback != nullptr;
  uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
  if (mode == 1 || mode == 3 || p.wheel || policy) pad_sticks_for(p, port, s, false);
  const uint16_t word = static_cast<uint16_t>(capture_own_buttons(p, port, true));
  const int r = controller_policy_resolve_mode(slot, port, mode, src, p, word, s);
  const int type = p.wheel ? 2 : r == 3 ? 3 : r == 1 ? 1 : 0;
  if (type == 0) s[0] = s[1] = s[2] = s[3] = 0x80;
  if (type == 3) {
    pad_sticks_for(p, port, s, true);
    capture_negcon(p, word, s);
  }
  capture_write(out, word, s, type);
  return 1;
}

// True when nothing else fixes the pad's type, so it may change during play. One claim is enough
// to turn it off, such as a lock, a wheel, a policy, an external source, a multitap, netplay or an
// input route.
bool live_pad_mode(int slot) {
  const PlayerInput& p = g_players[0];
  const int rs = replay_session_state();
  return !(g_controller_mode_locked || p.wheel || p.pad_mode == 3 || p.device == 3 || p.device == 4 ||
           g_mod_controller_policy[0].callback || g_mod_controller_mode_override[0] >= 0 ||
           mod_controller_source_present(slot) || mod_pad_transform_initial_type(slot) >= 0 ||
           sio_pad_on_multitap(slot) || psx_netplay_active() || rs == 3 || rs == 4 || psx_selfcheck_input_locked() ||
           g_controller_route_input || input_route_session_recording() || psx_start_consumer_enabled());
}

void toggle_live_pad_mode() {
  // Stricter than live mode alone: the replay state must be 0, a pad connected, and no menu,
  // rewind or input guard in the way. Such a request is dropped silently, while a refusal from the
  // SIO is shown to the player.
  if (!live_pad_mode(0) || replay_session_state() != 0 || !sio_get_pad_connected(0) || savestate_menu_open ||
      psx_rewind_is_open() || psx_runtime_menu_is_open() || host_input_guard_holds())
    return;
  if (!sio_toggle_pad_mode(0)) {
    host_osd_push("Controller mode is locked by the game", 1500);
    return;
  }
  host_osd_push(sio_get_pad_analog(0) ? "Digital mode requested" : "Analog mode requested", 1500);
}
