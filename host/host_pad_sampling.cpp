// Once per VBlank: the local player's devices (or an override, a replay, PSX_HOLD_PADS) into the pad
// port; mouse and GunCon players also feed the port's mouse and light gun.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>

#include "common/psx_env.h"
#include "gpu/gpu.h"
#include "host/host_events.h"
#include "host/host_input.h"
#include "host/host_input_internal.h"
#include "host/host_overlay.h"
#include "host/host_window.h"
#include "host/pad_external_input.h"
#include "host/replay_host.h"
#include "host/savestate_menu.h"
#include "host/scripted_pad.h"
#include "host/start_refusal.h"
#include "host/video_resolution.h"
#include "input/input_route.h"
#include "input/local_mouse_sdl.h"
#include "input/psx_keybinds.h"
#include "input/psx_net_pad.h"
#include "input/sio.h"
#include "runtime/core/psx_video_timing.h"
#include "state/psx_net_pad.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"

bool g_controller_ports_swapped = false;
bool g_mouse_captured = false;
bool g_mouse_capture_wanted = true;
double g_mouse_sensitivity = 1.0;
// The parts of a count left over from earlier samples, x then y, so that slow motion is not lost
// to rounding.
double g_mouse_frac[2] = {0, 0};
// Millisecond deadlines in 32 bits that may wrap; a maximum of 0 means no guard is running.
uint32_t g_savestate_input_guard_min_until = 0, g_savestate_input_guard_max_until = 0;

namespace {

SDL_Cursor* s_guncon_cursor = nullptr;
bool s_guncon_cursor_on = false;
// Set while an override drives port 1, so that its end writes one release.
bool s_port2_driven = false;

const uint8_t* sdl_key_state() { return reinterpret_cast<const uint8_t*>(SDL_GetKeyboardState(nullptr)); }
uint32_t sdl_mouse_buttons() { return SDL_GetMouseState(nullptr, nullptr); }
uint32_t sdl_relative_mouse(float* dx, float* dy) { return SDL_GetRelativeMouseState(dx, dy); }
void sdl_mouse_position(float* x, float* y) { SDL_GetMouseState(x, y); }
bool sdl_window_focused() { return sdl_window && SDL_GetKeyboardFocus() == sdl_window; }
uint64_t sdl_ticks_ms() { return SDL_GetTicks(); }
static_assert(sizeof(bool) == 1, "SDL's key state is read as bytes");

constexpr HostInputPlatform kSdlPlatform = {sdl_key_state,      sdl_mouse_buttons,  sdl_relative_mouse,
                                            sdl_mouse_position, sdl_window_focused, sdl_ticks_ms};
HostInputPlatform s_platform = kSdlPlatform;

void sampling_set_port(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, int type) {
  sio_set_pad_state_slot(port, buttons);
  sio_set_pad_sticks(port, a0, a1, a2, a3);
  sio_request_pad_type(port, type);
}

void sampling_guncon_cursor(bool on) {
  // The cursor is touched only on a change. If creating the crosshair fails, the state still
  // becomes on, so the next attempt comes after the cursor has been switched off again.
  if (on == s_guncon_cursor_on) return;
  if (on) {
    if (!s_guncon_cursor) s_guncon_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    if (s_guncon_cursor) SDL_SetCursor(s_guncon_cursor);
  } else {
    SDL_SetCursor(SDL_GetDefaultCursor());
  }
  s_guncon_cursor_on = on;
}

void sampling_mouse_player() {
  // Netplay gives up the mouse capture instead of syncing it.
  if (!psx_netplay_active()) mouse_capture_sync();
  else if (g_mouse_captured) {
    if (sdl_window) SDL_SetWindowRelativeMouseMode(sdl_window, false);
    g_mouse_captured = false;
  }
  float dx = 0, dy = 0;
  // Read before the capture test on purpose: SDL reports motion since the last call, so reading
  // here throws away movement made while uncaptured, which would otherwise arrive as a jump on
  // capture.
  const uint32_t buttons = s_platform.relative_mouse(&dx, &dy);
  if (!g_mouse_captured) {
    g_mouse_frac[0] = g_mouse_frac[1] = 0;
    sio_mouse_clear_motion(0);
    sio_set_mouse_buttons(0, 0, 0);
    return;
  }
  // Whole counts go to the port and the fraction is carried. At sensitivity 0.5, dx = 3 gives 1.5,
  // so 1 is sent and 0.5 kept; the next dx = 3 gives 2.0 and sends 2. Truncation towards zero
  // makes leftward motion behave the same way.
  const double x = dx * g_mouse_sensitivity + g_mouse_frac[0];
  const double y = dy * g_mouse_sensitivity + g_mouse_frac[1];
  const double ix = std::trunc(x), iy = std::trunc(y);
  g_mouse_frac[0] = x - ix;
  g_mouse_frac[1] = y - iy;
  sio_mouse_add_motion(0, static_cast<int>(ix), static_cast<int>(iy));
  sio_set_mouse_buttons(0, (buttons & SDL_BUTTON_LMASK) != 0, (buttons & SDL_BUTTON_RMASK) != 0);
}

}  // namespace

void host_input_set_platform(const HostInputPlatform* platform) {
  // The table is copied, so it need not outlive the call; null brings the SDL functions back.
  s_platform = platform ? *platform : kSdlPlatform;
  // The keyboard binds read mouse codes from the same place.
  psx_keybinds_set_mouse_probe(platform ? platform->mouse_buttons : nullptr);
}
const HostInputPlatform& host_input_platform() { return s_platform; }
// Without a window there is no focus to lose, so input counts as focused.
bool host_input_focused_or_windowless() { return !sdl_window || s_platform.window_focused(); }

// Input is held back without condition up to the minimum deadline, then while
// savestate_input_guard_active() agrees, and no longer than the maximum. A guard started at 1000
// holds to 1090 and ends by 1700.
bool host_input_guard_holds() {
  if (g_savestate_input_guard_max_until == 0) return false;
  const uint32_t now = static_cast<uint32_t>(s_platform.ticks_ms());
  // The signed difference stays right across the 32-bit wrap: now = 5 against a deadline of
  // 0xFFFFFFF0 gives 21, which is past.
  if (static_cast<int32_t>(now - g_savestate_input_guard_max_until) >= 0) {
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return false;
  }
  return static_cast<int32_t>(now - g_savestate_input_guard_min_until) < 0 || savestate_input_guard_active();
}

void host_input_guard_start() {
  const uint32_t now = static_cast<uint32_t>(s_platform.ticks_ms());
  g_savestate_input_guard_min_until = now + 90;
  g_savestate_input_guard_max_until = now + 700;
  // A deadline that wraps to exactly 0 would read as no guard, so it moves one millisecond later.
  if (g_savestate_input_guard_max_until == 0) g_savestate_input_guard_max_until = 1;
}

// Pointer position to GunCon coordinates; (1, 10) is off-screen.
void host_guncon_position(float px, float py, int win_w, int win_h, uint16_t* out_x, uint16_t* out_y) {
  *out_x = 1;
  *out_y = 10;
  int num = g_video_aspect_num, den = g_video_aspect_den;
  if (num <= 0 || den <= 0) num = 4, den = 3;
  int cx = 0, cy = 0, cw = win_w, ch = win_h;
  // Fits the picture into the window. At 4:3, a 1920x1080 window would need a height of 1440, so
  // the picture is 1440 wide with 240 of border on either side; a 640x600 window gets 480 lines
  // and 60 above and below.
  const int full_h = win_w * den / num;
  if (win_h < full_h) {
    cw = win_h * num / den;
    cx = (win_w - cw) / 2;
    ch = win_h;
  } else {
    ch = full_h;
    cy = (win_h - ch) / 2;
  }
  if (cw <= 0 || ch <= 0) return;
  const double fx = (px - cx) / static_cast<double>(cw), fy = (py - cy) / static_cast<double>(ch);
  // A pointer on the borders keeps the off-screen pair set at the start.
  if (fx < 0 || fx > 1 || fy < 0 || fy > 1) return;
  int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, nullptr, nullptr);
  const bool pal = psx_video_timing_is_pal() != 0;
  // An empty or reversed display range falls back to a standard one for the video mode.
  if (!(static_cast<uint32_t>(x2) > static_cast<uint32_t>(x1))) x1 = pal ? 624 : 600, x2 = pal ? 3184 : 3160;
  const double c = pal ? 53.203425 : 53.693175;
  // With the NTSC fallback range, the middle of the picture is 600 + 1280 = 1880, which scales to
  // 280 and gives 269. The lower clamp of 2 keeps an on-screen X apart from the off-screen value
  // 1.
  const double X = std::round(((x2 - x1) * fx + x1) * 8.0 / c) - 11;
  *out_x = static_cast<uint16_t>(X < 2 ? 2 : X > 65535 ? 65535 : X);
  int lines = pal ? 288 : 240, base = pal ? 20 : 16;
  if (static_cast<uint32_t>(y2) > static_cast<uint32_t>(y1)) {
    const int lo = pal ? 20 : 16, hi = pal ? 308 : 256;
    const int cy1 = y1 < lo ? lo : y1 > hi ? hi : y1, cy2 = y2 < lo ? lo : y2 > hi ? hi : y2;
    if (cy2 > cy1) lines = cy2 - cy1, base = y1;
  }
  // The bottom edge, fy = 1, would give a row one past the end, so it is held to the last: with
  // the 240-line fallback, 239 + 16 = 255.
  const int row = static_cast<int>(lines * fy);
  *out_y = static_cast<uint16_t>(base + (row < lines - 1 ? row : lines - 1));
}

static void sampling_guncon_player() {
  const bool blocked = savestate_menu_open || psx_host_ui_capture_active() || psx_rewind_is_open() ||
                       !s_platform.window_focused() || psx_netplay_active();
  // The gun stays attached while blocked, but with nothing held and pointing off-screen.
  if (blocked || g_mouse_captured) {
    sampling_guncon_cursor(false);
    sio_set_guncon_state(0, 0xFFFF, 1, 10);
    return;
  }
  sampling_guncon_cursor(true);
  float px = 0, py = 0;
  s_platform.mouse_position(&px, &py);
  const uint8_t* keys = s_platform.key_state();
  bool held[5];
  for (int i = 0; i < 5; ++i) held[i] = psx_keybinds_guncon_held(keys, i) != 0;
  uint16_t word = 0xFFFF;
  // Bind 4 clears the same bit as bind 0 and also aims off-screen below, so one key fires outside
  // the picture; bind 3 aims off-screen without firing.
  if (held[0] || held[4]) word &= ~0x2000;
  if (held[1]) word &= ~0x0008;
  if (held[2]) word &= ~0x4000;
  uint16_t x = 1, y = 10;
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl_window, &w, &h);
  if (!held[3] && !held[4]) host_guncon_position(px, py, w, h, &x, &y);
  sio_set_guncon_state(0, word, x, y);
}

// Sources are tried in order and the first to apply ends the call: a replay, a pad script when no
// override is given, the override or self-check word, then the player's devices.
void sample_pad_into_sio(int override_word) {
  if (replay_p1_supplied()) {
    apply_replay_p1_to_sio();
    return;
  }
  if (override_word < 0 && host_pad_script_apply()) return;
  // The swap is worked out for each sample that gets this far, so it ends by itself once netplay,
  // a multitap, a self-check lock or an external source appears.
  const bool swap = g_controller_ports_swapped && !psx_netplay_active() && !sio_get_multitap() &&
                    !psx_selfcheck_input_locked() && !mod_controller_source_present(0) &&
                    !mod_controller_source_present(1);
  sio_set_pads_swapped(swap);
  // A caller's override beats the self-check's word.
  if (override_word < 0) {
    uint16_t mash = 0xFFFF;
    if (psx_selfcheck_mash_override(&mash)) override_word = mash;
  }
  if (override_word >= 0) {
    psx_local_mouse_reset();
    apply_input_override_to_sio(override_word);
    return;
  }
  const bool consumer = psx_start_consumer_enabled() != 0;
  const uint32_t frame = consumer ? psx_start_consumer_offline_frame() : 0;
  PadExtOps ops;
  host_pad_ext_ops(&ops);
  PsxNetPad pad = kPsxNetPadNeutral;
  if (pad_ext_resolve(&ops, 0, &pad)) {
    // In live mode the port's own digital or analogue state stands, so the pad takes the
    // input-update path instead of being applied whole.
    if (live_pad_mode(0)) psx_pad_update_input(0, &pad);
    else psx_pad_apply_to_sio(0, &pad);
    psx_selfcheck_note_pad(0, pad.buttons, pad.lx, pad.ly, pad.rx, pad.ry, pad.type);
    if (consumer) psx_start_consumer_note(0, frame, pad.buttons);
    // Logs Start as seen at the device, in the resolved pad and in the SIO, so a lost press can be
    // placed. The words are active low, hence the negations of bit 0x0008.
    if (psx_start_bisect_enabled()) {
      const PlayerInput& p = g_players[0];
      int host_start = 0;
      if (p.device == 2 && p.gamepad) host_start = SDL_GetGamepadButton(p.gamepad, SDL_GAMEPAD_BUTTON_START);
      else if (p.device == 1 && host_input_focused_or_windowless())
        host_start = !(psx_keybinds_pad_word(s_platform.key_state(), 1) & 0x0008);
      const int applied = !(pad.buttons & 0x0008);
      psx_start_bisect_log("offline", frame, host_start, applied, applied, !(sio_get_pad_buttons() & 0x0008), 1, 0, 0);
    }
  }
  if (g_headless) return;
  // Devices 3 and 4 yield no pad in capture_pad_slot_view, so their input is fed here; the gun
  // needs a window because its aim is scaled to the window's size.
  if (g_players[0].device == 3) sampling_mouse_player();
  else if (g_players[0].device == 4 && sdl_window) sampling_guncon_player();
}

void apply_input_override_to_sio(int word_in) {
  const uint16_t word = static_cast<uint16_t>(word_in);
  if (input_route_session_release_dualshock(word)) return;
  // An input route that owns the ports sends plain digital pads with centred sticks, past the
  // player's mode, policy and wheel.
  if (input_route_session_owns_ports()) {
    sampling_set_port(0, word, 0x80, 0x80, 0x80, 0x80, 0);
    psx_selfcheck_note_pad(0, word, 0x80, 0x80, 0x80, 0x80, 0);
    uint16_t w2 = 0xFFFF;
    if (input_route_session_release_port2(&w2)) {
      sampling_set_port(1, w2, 0x80, 0x80, 0x80, 0x80, 0);
      psx_selfcheck_note_pad(1, w2, 0x80, 0x80, 0x80, 0x80, 0);
    }
    return;
  }
  // sample_pad_into_sio has already made this test; here it covers a direct call.
  if (replay_p1_supplied()) {
    apply_replay_p1_to_sio();
    return;
  }
  const PlayerInput& p = g_players[0];
  sio_set_pad_state_slot(0, word);
  uint32_t mode = p.device == 0 && dev_any_input_enabled() ? 1 : p.pad_mode;
  if (g_mod_controller_policy[0].callback) {
    const uint32_t m = mode == 2 ? 2 : 1;
    // The d-pad is bits 0x0010 to 0x0080, and one clear bit means it is in use. An override has no
    // stick, so the query reports that as idle.
    const bool dpad = (word & 0x00F0) != 0x00F0;
    const PsxControllerPolicyQuery q = {48, 1, 0, m, m, 0, dpad, word, 0x80, 0x80, 0x80, 0x80};
    const uint32_t answer = g_mod_controller_policy[0].callback(&q);
    if (answer == 1) mode = 1;
    else if (answer == 2) mode = 2;
    else std::fprintf(stderr, "tessivane: mod controller policy returned invalid mode %u (player %u)\n", answer, 1u);
  }
  uint8_t lx = 0x80, ly = 0x80;
  int type = 0;
  if (mode == 1) {
    // In mode 1 the d-pad also pushes the left stick fully: word 0xFFDF has right held and gives
    // lx = 255, ly = 0x80. Right beats left and down beats up when both are held.
    lx = !(word & 0x0020) ? 255 : !(word & 0x0080) ? 0 : 0x80;
    ly = !(word & 0x0040) ? 255 : !(word & 0x0010) ? 0 : 0x80;
    type = 1;
  }
  if (p.wheel) type = 2;
  sio_set_pad_sticks(0, lx, ly, 0x80, 0x80);
  sio_request_pad_type(0, type);
  psx_selfcheck_note_pad(0, word, lx, ly, 0x80, 0x80, type);
}

// The first word connects port 1 as a digital pad if it is empty. A negative word ends the
// override with a single release, and the port stays connected.
void apply_input_override_port(int override_word) {
  if (override_word >= 0) {
    s_port2_driven = true;
    if (!sio_get_pad_connected(1)) {
      sio_set_pad_connected(1, 1);
      sio_set_pad_analog(1, 0, 0x80, 0x80, 0x80, 0x80);
    }
    sio_set_pad_state_slot(1, static_cast<uint16_t>(override_word));
    return;
  }
  if (s_port2_driven) sio_set_pad_state_slot(1, 0xFFFF);
  s_port2_driven = false;
}

void env_pad_hold_apply() {
  static int s_count = -1;
  static unsigned s_words[2] = {0xFFFF, 0xFFFF};
  // The variable is read on the first call only, and -1 marks that as still to do.
  if (s_count < 0) {
    s_count = 0;
    if (const char* v = psx_env_get("PSX_HOLD_PADS")) {
      // Two hexadecimal words, the second optional: "FFF7" gives a count of 1 and holds bit 0x0008
      // down on port 0. An empty value makes sscanf return a negative count, which is taken as 0.
      const int n = std::sscanf(v, "%x,%x", &s_words[0], &s_words[1]);
      s_count = n < 0 ? 0 : n;
      if (s_count) std::printf("tessivane: PSX_HOLD_PADS %d port(s)\n", s_count);
    }
  }
  if (replay_p1_supplied() || s_count < 1) return;
  sio_set_pad_state_slot(0, static_cast<uint16_t>(s_words[0]));
  if (s_count > 1) {
    sio_set_pad_connected(1, 1);
    sio_set_pad_state_slot(1, static_cast<uint16_t>(s_words[1]));
  }
}

int p1_host_axis_value(void*, int axis) {
  const PlayerInput& p = g_players[0];
  // The range 0 to 5 covers SDL's six gamepad axes; a bad index or a missing gamepad reads as
  // centred.
  if (!p.gamepad || axis < 0 || axis > 5) return 0;
  return SDL_GetGamepadAxis(p.gamepad, static_cast<SDL_GamepadAxis>(axis));
}
