// Host input: the one local player and their device (keyboard, SDL gamepad, mouse or GunCon), the
// gamepad map of input.ini, the per-VBlank sampling into the pad port, the local pad capture behind
// the pad-extension table and the mod controller policy.
//
// Everything runs on the emulator thread inside the VBlank work or the event drain; nothing here
// allocates per frame. What the host reads of the platform (keyboard and mouse state, window focus,
// ticks) goes through HostInputPlatform, SDL's by default, so tests can drive it.
#pragma once

#include <SDL3/SDL_gamepad.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "input/psx_jogcon_ffb.h"
#include "input/psx_net_pad.h"

// ---- Players (one) ----

struct PlayerInput {
  uint32_t device = 0;  // 0 none, 1 keyboard, 2 gamepad, 3 mouse, 4 GunCon
  char guid[40] = {};   // empty: any gamepad, and the default map
  uint32_t pad_mode = 1;  // 1 analog, 2 digital, 3 NeGcon
  int32_t deadzone = 3277;  // 0 or less: controller_deadzone
  SDL_Gamepad* gamepad = nullptr;
  int32_t instance_id = -1;
  int32_t wanted_instance_id = -1;
  uint8_t rumble_small = 0, rumble_large = 0, rumble_sent = 0, rumble_error_reported = 0;
  uint8_t wheel = 0;    // presented as a JogCon
  uint8_t adopted = 0;  // a keyboard player took over a connected gamepad
  PsxJogconHaptic haptic;
  PsxJogconFfb ffb = {0, 0};
  uint32_t ffb_playing = 0;
  uint8_t haptic_tried = 0;
};

extern PlayerInput g_players[1];
extern int controller_deadzone;       // of 32767; default 3277
extern int controller_anti_deadzone;  // default 0

void set_player_device(const char* setting, uint32_t pad_mode);
void open_player();
void close_player();
void refresh_player_devices();
// Tells the pad port which device to present; returns the profile's mode (1 analog, 2 digital, 3 NeGcon).
int assert_sio_pad_profile(int slot, bool force_connected);
// Player 1's pad type when pad modes are not switched live: a mod's transform, a steering wheel
// (JogCon), else what the asserted profile says.
int initial_pad_type(int profile);
bool steam_desktop_echo_guard();
bool dev_any_input_enabled();
void dev_any_controller_sticks(uint8_t* sticks4);
// JogCon force feedback (an experimental player setting, off by default).
extern bool g_jogcon_ffb, g_jogcon_ffb_invert;
void psx_jogcon_ffb_set_player_enabled(bool enabled);
bool psx_jogcon_ffb_player_enabled();

// ---- Gamepad map (input.ini) ----

struct ControllerSource {
  uint32_t kind;   // 1 button, 2 axis positive, 3 axis negative
  uint32_t index;  // SDL button or axis
};

struct PsxButtonMap {
  const char* key;
  uint16_t pad_bit;   // 0 for the stick rows
  uint16_t dpad_bit;  // the left-stick rows' d-pad bit in digital mapping
  std::vector<ControllerSource> sources;
};

constexpr int kControllerMapRows = 24;
using ControllerMap = PsxButtonMap[kControllerMapRows];

extern ControllerMap controller_map;
extern std::unordered_map<std::string, std::vector<PsxButtonMap>> controller_maps_by_guid;

// Resets the maps, reads input.ini in the user data directory (publishing the default text when
// it is absent), then loads keybinds.ini.
void load_input_config(const char* program_path);
// The built-in input.ini text.
const std::string& input_ini_default_text();
std::vector<ControllerSource> parse_source_list(const std::string& text);
void apply_sources_to_map(const char* row_key, const std::string& text);
const PsxButtonMap* controller_map_for(const PlayerInput& player);
uint32_t pad_buttons_for(const PlayerInput& player, int port, bool analog_mapping);
void pad_sticks_for(const PlayerInput& player, int port, uint8_t* out4, bool single_axis);
bool controller_mapped_dpad_active(const PlayerInput& player, SDL_Gamepad* gamepad, int deadzone);
// The rows of one gamepad evaluated as pad_buttons_for does (no claimed buttons).
uint32_t controller_map_buttons(const PsxButtonMap* map, SDL_Gamepad* gamepad, int deadzone, bool analog_mapping,
                                uint32_t claimed);

// ---- Sampling into the pad port ----

extern bool g_controller_ports_swapped;
extern bool g_mouse_captured;
extern bool g_mouse_capture_wanted;
extern double g_mouse_sensitivity;
extern double g_mouse_frac[2];
extern uint32_t g_savestate_input_guard_min_until, g_savestate_input_guard_max_until;

void sample_pad_into_sio(int override_word);
void apply_input_override_to_sio(int word);
void apply_input_override_port(int override_word);
void env_pad_hold_apply();
int p1_host_axis_value(void* context, int axis);
// A pointer position in a window of win_w x win_h as GunCon coordinates ((1, 10) off-screen), with the
// content rectangle of the display aspect and the GPU's display range.
void host_guncon_position(float px, float py, int win_w, int win_h, uint16_t* out_x, uint16_t* out_y);
// The input-guard rule (clears the window once it has passed).
bool host_input_guard_holds();
// Starts the input-guard window: now + 90 ms minimum, now + 700 ms maximum.
void host_input_guard_start();

// ---- Local capture, pad extensions and the controller policy ----

struct PadSources {
  bool own, keyboard, any;
};

struct PsxControllerPolicyQuery {
  uint32_t struct_size;  // 48
  uint32_t port, player, configured_mode, current_mode, stick_active, dpad_active, buttons;
  uint32_t lx, ly, rx, ry;
};
static_assert(sizeof(PsxControllerPolicyQuery) == 48, "query record is 48 bytes");

typedef uint32_t (*PsxControllerPolicyFn)(const PsxControllerPolicyQuery* query);
struct PsxControllerPolicy {
  PsxControllerPolicyFn callback;
  uint32_t initial_mode;  // 1 or 2
  uint32_t config_capable;
};
extern PsxControllerPolicy g_mod_controller_policy[1];
extern int g_mod_controller_mode_override[1];
extern bool g_controller_mode_locked;

// 1 when installed: player 0, a callback and initial mode 1 or 2; a null callback removes it.
int psx_mod_set_controller_presentation_policy(int player, PsxControllerPolicyFn callback, uint32_t initial_mode,
                                               uint32_t config_capable);

int capture_pad_slot_view(int slot, PsxNetPad* out, bool guard, bool host_view);
int capture_pad_slot_exclusive(int slot, PsxNetPad* out);
int controller_policy_resolve_mode(int slot, int port, int mode, PadSources sources, const PlayerInput& player,
                                   uint16_t buttons, const uint8_t* sticks4);
bool live_pad_mode(int slot);
void toggle_live_pad_mode();

struct PadExtOps;
// The host's pad-extension table (null context), as the VBlank work hands it to pad_ext_resolve.
void host_pad_ext_ops(PadExtOps* ops);

// ---- Platform ----

struct HostInputPlatform {
  const uint8_t* (*key_state)();                 // 512 entries, non-zero = held
  uint32_t (*mouse_buttons)();                   // SDL button mask
  uint32_t (*relative_mouse)(float* dx, float* dy);  // reads and resets; returns the button mask
  void (*mouse_position)(float* x, float* y);    // pointer in window coordinates
  bool (*window_focused)();                      // the game window has input focus
  uint64_t (*ticks_ms)();
};
// Null restores SDL's platform.
void host_input_set_platform(const HostInputPlatform* platform);
const HostInputPlatform& host_input_platform();
// Input focus, or no window at all.
bool host_input_focused_or_windowless();

extern int g_controller_route_input;
