// The local player's record, the gamepad choice, hot-plug follow-up, steering wheels and the
// profile presented to the pad port.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/psx_env.h"
#include "host/host_input.h"
#include "host/host_input_internal.h"
#include "host/host_paths.h"
#include "host/pad_external_input.h"
#include "input/input_route.h"
#include "input/local_mouse_sdl.h"
#include "input/psx_jogcon_ffb.h"
#include "input/psx_stick.h"
#include "input/sio.h"
#include "state/psx_netplay.h"
#include "state/psx_selfcheck.h"
#include "state/replay_session.h"

// One seat only: the player code below uses index 0, and a slot argument, as in
// assert_sio_pad_profile, picks the SIO port and the live-mode lookup, not another player.
PlayerInput g_players[1];
int controller_deadzone = 3277;
int controller_anti_deadzone = 0;

namespace {

// What refresh_player_devices last presented to the pad port. The type computed there is 1, 2 or
// 3, so the -1 defaults match nothing and the first live refresh is carried out.
struct PresentedProfile {
  int device = -1, type = -1, instance = -1;
  bool live = false;
};
PresentedProfile s_presented;

// Searched as substrings of a pad name that open_player has lower-cased, so a token with a capital
// letter could not match.
constexpr const char* kWheelTokens[] = {"wheel", "g29",  "g920", "g923", "g27",         "g25",          "driving force",
                                        "t150",  "t300", "t500", "t248", "tx racing", "thrustmaster", "fanatec",
                                        "moza"};

// Null counts as empty text. The cast to unsigned char is needed because std::tolower is undefined
// for negative char values other than EOF.
std::string players_lower_trim(const char* text) {
  std::string s = trim_copy(text ? text : "");
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An empty GUID on either side counts as a match, so a pad is not closed merely because no GUID
// was asked for or none could be read.
bool players_device_guid_matches(const PlayerInput& p) {
  char guid[40];
  host_input_gamepad_guid(p.gamepad, guid);
  return p.guid[0] == '\0' || guid[0] == '\0' || std::strcmp(p.guid, guid) == 0;
}

}  // namespace

void host_input_guid_text(SDL_GUID guid, char* out40) { SDL_GUIDToString(guid, out40, 40); }

void host_input_gamepad_guid(SDL_Gamepad* gamepad, char* out40) {
  out40[0] = '\0';
  if (!gamepad) return;
  host_input_guid_text(SDL_GetJoystickGUID(SDL_GetGamepadJoystick(gamepad)), out40);
}

// Both numbers are stored low byte first: data[4] = 0xDE and data[5] = 0x28 give vendor 0x28DE.
void host_input_guid_vendor_product(SDL_GUID guid, uint16_t* vendor, uint16_t* product) {
  *vendor = static_cast<uint16_t>(guid.data[4] | guid.data[5] << 8);
  *product = static_cast<uint16_t>(guid.data[8] | guid.data[9] << 8);
}

bool host_input_multitap_digital_only() { return sio_pad_on_multitap(0) && !sio_get_multitap_analog(); }

// Looks for an already open handle first, because SDL_OpenGamepad on an open pad would add a
// reference needing its own close.
SDL_Gamepad* host_input_gamepad_for(SDL_JoystickID id) {
  SDL_Gamepad* g = SDL_GetGamepadFromID(id);
  return g ? g : SDL_OpenGamepad(id);
}

// Records the choice only; refresh_player_devices later opens or closes the pad to suit. Null or
// blank text gives device 0, so the GUID branch is not reached with a null setting.
void set_player_device(const char* setting, uint32_t pad_mode) {
  PlayerInput& p = g_players[0];
  p.pad_mode = pad_mode;
  p.guid[0] = '\0';
  p.adopted = 0;
  const std::string s = players_lower_trim(setting);
  if (s.empty() || s == "none") p.device = 0;
  else if (s == "keyboard") p.device = 1;
  else if (s == "mouse") p.device = 3;
  else if (s == "guncon") p.device = 4;
  else {
    p.device = 2;
    if (s != "auto" && s != "gamepad" && s != "controller") {
      // The GUID keeps the setting's own case.
      std::snprintf(p.guid, sizeof p.guid, "%s", trim_copy(setting).c_str());
    }
  }
}

// Picks in this order: the wanted instance, a pad with the wanted GUID, the first ordinary pad,
// then the fallback. The player's record stays unchanged when no pad is found or opening fails.
void open_player() {
  PlayerInput& p = g_players[0];
  int count = 0;
  SDL_JoystickID* ids = SDL_GetJoysticks(&count);
  SDL_JoystickID chosen = 0, first = 0, fallback = 0;
  for (int i = 0; ids && i < count; ++i) {
    const SDL_JoystickID id = ids[i];
    if (!SDL_IsGamepad(id)) continue;
    const SDL_GUID guid = SDL_GetJoystickGUIDForID(id);
    char text[40];
    host_input_guid_text(guid, text);
    uint16_t vendor = 0, product = 0;
    host_input_guid_vendor_product(guid, &vendor, &product);
    const bool guid_equal = p.guid[0] != '\0' && std::strcmp(p.guid, text) == 0;
    // An instance match ends the search even if an earlier pad had the right GUID, which tells two
    // identical pads apart.
    if (static_cast<int32_t>(id) == p.wanted_instance_id && (p.guid[0] == '\0' || guid_equal)) {
      chosen = id;
      break;
    }
    if (!chosen && guid_equal) chosen = id;
    // Vendor 0x28DE pads with a product other than 0x11FF are taken only when nothing else is
    // there.
    if (vendor != 0x28DE || product == 0x11FF) {
      if (!first) first = id;
    } else if (!fallback) {
      fallback = id;
    }
  }
  SDL_free(ids);
  const SDL_JoystickID pick = chosen ? chosen : first ? first : fallback;
  if (!pick) return;
  SDL_Gamepad* g = SDL_OpenGamepad(pick);
  if (!g) return;
  p.gamepad = g;
  p.instance_id = p.wanted_instance_id = static_cast<int32_t>(pick);
  // From here on the GUID is that of the opened pad, so the next refresh recognises it and keeps
  // it open.
  host_input_gamepad_guid(g, p.guid);
  const char* name = SDL_GetGamepadName(g);
  const std::string lower = players_lower_trim(name);
  p.wheel = 0;
  for (const char* token : kWheelTokens)
    if (lower.find(token) != std::string::npos) p.wheel = 1;
  std::printf("tessivane runtime: opened controller for slot %d (instance %d): %s\n", 1, p.instance_id,
              name && *name ? name : "(unnamed)");
  if (p.wheel) std::printf("tessivane runtime: steering wheel detected for slot %d; using JogCon SIO input\n", 1);
  p.rumble_sent = 0;
  p.rumble_error_reported = 0;
}

// Force feedback stops first, since its backend works through p.haptic, which is closed next.
// wanted_instance_id survives, so open_player can prefer the same instance again.
void close_player() {
  PlayerInput& p = g_players[0];
  host_input_stop_ffb();
  psx_jogcon_haptic_close(&p.haptic);
  p.haptic_tried = 0;
  if (p.gamepad) {
    if (p.rumble_small || p.rumble_large) SDL_RumbleGamepad(p.gamepad, 0, 0, 0);
    SDL_CloseGamepad(p.gamepad);
    p.gamepad = nullptr;
    p.instance_id = -1;
  }
  p.rumble_small = p.rumble_large = p.rumble_sent = p.rumble_error_reported = 0;
  p.wheel = 0;
}

// Settles the device first, then presents it to the pad port. The steps build on each other: a
// lost pad is closed, an adopted seat falls back to keyboard, and that keyboard seat may at once
// adopt another pad.
void refresh_player_devices() {
  PlayerInput& p = g_players[0];
  psx_local_mouse_reset();
  if (p.gamepad && !(p.device == 2 && SDL_GamepadConnected(p.gamepad) && players_device_guid_matches(p))) close_player();
  if (p.adopted && !p.gamepad) {
    p.device = 1;
    p.adopted = 0;
    p.guid[0] = '\0';
  }
  if (p.device == 1 && !psx_netplay_active()) {
    // Device 2 must be in place for an adopted pad, or the next refresh would close it. The
    // cleared GUID and instance let open_player take whichever pad is present; if none opens, the
    // seat returns to 1.
    p.device = 2;
    p.guid[0] = '\0';
    p.wanted_instance_id = -1;
    if (!p.gamepad) open_player();
    if (p.gamepad) {
      p.adopted = 1;
      std::printf("tessivane runtime: keyboard seat %d adopted controller (instance %d); keyboard binds stay live\n", 1,
                  p.instance_id);
    } else {
      p.device = 1;
    }
  } else if (p.device == 2 && !p.gamepad) {
    open_player();
  }
  // In these sessions the pad may still be opened or closed above, but the port's profile is left
  // alone.
  if (psx_netplay_active() || psx_selfcheck_input_locked() || input_route_session_preserves_ports_on_refresh() ||
      replay_session_state() != 0)
    return;
  const int type = p.wheel ? 2 : p.pad_mode == 3 ? 3 : 1;
  const int device = static_cast<int>(p.device);
  // An unchanged live profile returns early, so repeated refreshes do not reset the DualShock
  // state in the middle of play.
  if (live_pad_mode(0)) {
    if (s_presented.live && s_presented.device == device && s_presented.type == type &&
        s_presented.instance == p.instance_id)
      return;
    s_presented = {device, type, p.instance_id, true};
    assert_sio_pad_profile(0, false);
    sio_reset_dualshock(0);
    return;
  }
  // Recording live as false makes a later return to live mode go through the reset above, even
  // with the same device.
  s_presented = {device, type, p.instance_id, false};
  const int r = assert_sio_pad_profile(0, false);
  const int initial = initial_pad_type(r);
  if (initial == 1 || initial == 2) sio_set_pad_config_capable(0, 1);
  if (initial == 3) sio_set_pad_type(0, 3, 0x80, 0, 0, 0);
  else sio_set_pad_type(0, initial, 0x80, 0x80, 0x80, 0x80);
}

// A mod's answer of 0 or more wins, then a wheel gives 2. Otherwise profiles 3 and 1 map to
// themselves and the rest to 0, so profile 2 without a wheel gives 0.
int initial_pad_type(int profile) {
  const int mod = mod_pad_transform_initial_type(0);
  if (mod >= 0) return mod;
  return g_players[0].wheel ? 2 : profile == 3 ? 3 : profile == 1 ? 1 : 0;
}

// Sets the port's device, connection and config capability, and returns the profile for
// initial_pad_type. With pad_mode 2, no wheel, no policy and no live mode, it returns 2 and the
// pad is not config capable.
int assert_sio_pad_profile(int slot, bool force_connected) {
  const PlayerInput& p = g_players[0];
  const int m = host_input_multitap_digital_only() ? 2 : static_cast<int>(p.pad_mode);
  const bool live = live_pad_mode(slot);
  const PsxControllerPolicy& policy = g_mod_controller_policy[0];
  const int result = live ? 2 : policy.callback ? static_cast<int>(policy.initial_mode) : m;
  sio_set_port_device(slot, p.device == 3 ? 1 : p.device == 4 ? 3 : 0);
  sio_set_pad_connected(slot, p.device != 0 || force_connected);
  // A mod policy is asked before live mode here, while for the result above live mode comes first.
  const bool capable = policy.callback ? policy.config_capable != 0 : live ? true : (m != 2 || p.wheel);
  sio_set_pad_config_capable(slot, capable);
  return result;
}

// True while such a pad is in use and for 150 ms after: input last seen at 1000 holds until 1150
// and has lapsed at 1151.
bool steam_desktop_echo_guard() {
  static uint64_t s_last_activity = 0;
  const PlayerInput& p = g_players[0];
  if (p.device != 2 || !p.gamepad) return false;
  uint16_t vendor = 0, product = 0;
  host_input_guid_vendor_product(SDL_GetJoystickGUID(SDL_GetGamepadJoystick(p.gamepad)), &vendor, &product);
  if (vendor != 0x28DE || product == 0x11FF) return false;
  uint64_t now = host_input_platform().ticks_ms();
  bool active = false;
  for (int b = 0; b <= 25 && !active; ++b) active = SDL_GetGamepadButton(p.gamepad, static_cast<SDL_GamepadButton>(b));
  for (int a = 4; a <= 5 && !active; ++a) active = SDL_GetGamepadAxis(p.gamepad, static_cast<SDL_GamepadAxis>(a)) > 4096;
  for (int a = 0; a <= 3 && !active; ++a) {
    const int v = SDL_GetGamepadAxis(p.gamepad, static_cast<SDL_GamepadAxis>(a));
    active = v > p.deadzone || v < -p.deadzone;
  }
  if (active) {
    // Zero means no activity yet, so a tick count of 0 is stored as 1.
    s_last_activity = now ? now : 1;
    return true;
  }
  // The now >= test keeps the unsigned subtraction from wrapping.
  return s_last_activity != 0 && now >= s_last_activity && now - s_last_activity <= 150;
}

bool dev_any_input_enabled() {
  // Evaluated once, at the first call; later changes to the variable have no effect.
  static const bool s_on = [] {
    const std::string v = players_lower_trim(psx_env_get("PSX_DEV_INPUT"));
    return v == "1" || v == "true" || v == "yes" || v == "on";
  }();
  return s_on;
}

void dev_any_controller_sticks(uint8_t* sticks) {
  host_input_for_each_gamepad([&](SDL_Gamepad* g) {
    for (int s = 0; s < 2; ++s) {
      uint8_t x = 0x80, y = 0x80;
      psx_stick_to_dualshock(SDL_GetGamepadAxis(g, static_cast<SDL_GamepadAxis>(2 * s)),
                             SDL_GetGamepadAxis(g, static_cast<SDL_GamepadAxis>(2 * s + 1)), controller_deadzone,
                             controller_anti_deadzone, &x, &y);
      // A centred stick writes nothing, so an idle pad cannot cancel another's input. If several
      // are deflected, the last one visited wins, for each stick separately.
      if (x != 0x80 || y != 0x80) sticks[2 * s] = x, sticks[2 * s + 1] = y;
    }
  });
}

void host_input_stop_ffb() {
  PlayerInput& p = g_players[0];
  if (p.ffb_playing) {
    JogconHapticBackend backend;
    psx_jogcon_haptic_backend(&backend, &p.haptic);
    backend.stop(backend.user);
  }
  p.ffb = {0, 0};
  p.ffb_playing = 0;
}

bool g_jogcon_ffb = false;
bool g_jogcon_ffb_invert = false;

// Only a change from on to off stops a running effect; setting the same value again does nothing
// and prints nothing.
void psx_jogcon_ffb_set_player_enabled(bool enabled) {
  const bool was = g_jogcon_ffb;
  g_jogcon_ffb = enabled;
  if (was && !enabled) host_input_stop_ffb();
  if (was != enabled)
    std::printf("tessivane: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", enabled ? "on" : "off");
}

bool psx_jogcon_ffb_player_enabled() { return g_jogcon_ffb; }
