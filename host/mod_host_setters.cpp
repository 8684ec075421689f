/*
 * Carries the requests of mods into the host: the setters check the values and write them to
 * globals shared with the video, pacing, disc and pad code, or pass them to the module concerned.
 * Checks come before any write, so a rejected request leaves the earlier setting in place. Some
 * setters touch the same state, so their order counts, above all for the fixed and adaptive
 * aspects. Two readers go the other way and give mods the local sticks and a digital pad on which
 * quick taps are not lost. A table of some of these functions is installed for the mod layer at
 * the end.
 */
#include "host/mod_host_setters.h"

#include <SDL3/SDL_keyboard.h>

#include <cstdio>
#include <cstring>

#include "debug/debug_server.h"
#include "diag/diag_services.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "host/frame_pacing.h"
#include "host/game_config_push.h"
#include "host/host_input.h"
#include "host/host_video_globals.h"
#include "host/pad_external_input.h"
#include "host/pad_shortcuts.h"
#include "host/sw_present.h"
#include "host/vblank_input.h"
#include "host/video_resolution.h"
#include "input/local_mouse_sdl.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "mods/mod_host.h"
#include "render/gl/gl_renderer.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

std::string g_bezel_path;
int32_t g_frame_interpolation_source = 0;
// Both stay at -1 until a mod's pair is accepted, which keeps "not set" apart from an accepted 0.
int32_t g_mod_load_wall_multiplier = -1, g_mod_load_release_frames = -1;
int32_t g_mod_disc_speed_divisor = -1, g_mod_disc_instant_rate = -1;
int32_t g_mod_texfilter = -1;

void mod_runtime_note_vsync_forced_off();  // mods/mod_runtime_vsync.cpp

namespace {

// The lower limit is 4:3, tested without division: 16:9 passes as 48 >= 36, while 5:4 fails as 15
// < 16.
bool aspect_ok(uint32_t num, uint32_t den) {
  return num >= 1 && num <= 99 && den >= 1 && den <= 99 && uint64_t(num) * 3 >= uint64_t(den) * 4;
}

void force_vsync_off() {
  g_video_vsync = 0;
  mod_runtime_note_vsync_forced_off();
}

}  // namespace

extern "C" {

int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den) {
  if (!aspect_ok(num, den)) {
    std::fprintf(stderr, "tessivane: mod rejected invalid display aspect %u:%u\n", num, den);
    return 0;
  }
  g_video_aspect_num = int(num);
  g_video_aspect_den = int(den);
  // A fixed aspect ends the adaptive view, so a mod wanting both must set the fixed one first.
  g_ws_adaptive_view = false;
  std::printf("tessivane: mod selected fixed display aspect %u:%u\n", num, den);
  return 1;
}

// The aspect already in force remains as the starting one. Only 0:0 means no limit; a single zero
// fails aspect_ok.
int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den) {
  const bool unlimited = max_num == 0 && max_den == 0;
  if (!unlimited && !aspect_ok(max_num, max_den)) {
    std::fprintf(stderr, "tessivane: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
    return 0;
  }
  g_ws_adaptive_view = true;
  g_ws_adaptive_max_num = int(max_num);
  g_ws_adaptive_max_den = int(max_den);
  if (unlimited)
    std::printf("tessivane: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect limit)\n",
                g_video_aspect_num, g_video_aspect_den);
  else
    std::printf("tessivane: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_video_aspect_num, g_video_aspect_den, max_num, max_den);
  return 1;
}

int psx_mod_set_native_vblank_rate(uint32_t rate) {
  if (rate != 0 && (rate < 60 || rate > 1000)) {
    std::fprintf(stderr, "tessivane: mod rejected invalid native VBlank rate %u FPS\n", rate);
    return 0;
  }
  g_mod_native_vblank_rate = true;
  // Rate 0 means uncapped and is stored as a period of 0, which also keeps it away from the
  // division below.
  if (rate == 0) {
    g_guest_frame_period_ms = g_frame_period_ms = 0;
    force_vsync_off();
    std::printf("tessivane: mod selected uncapped native guest VBlank pacing\n");
    return 1;
  }
  // Guest and presentation periods move together, so the game itself runs at this rate: 144 gives
  // about 6.9444 ms.
  g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / rate;
  // Vsync could hold the loop to a slower display, so it goes off above 60; at exactly 60 the
  // user's choice stays.
  if (rate > 60) force_vsync_off();
  std::printf("tessivane: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", rate, g_frame_period_ms);
  return 1;
}

int psx_mod_set_frame_interpolation(uint32_t fps) {
  if (fps != 0 && (fps < 60 || fps > 1000)) {
    std::fprintf(stderr, "tessivane: mod rejected invalid interpolated frame rate %u FPS\n", fps);
    return 0;
  }
  // Blending switches to renderer 1 and leaves the guest's frame period alone. An fps of 0 follows
  // the display's refresh rate.
  g_video_renderer = 1;
  force_vsync_off();
  g_frame_interpolation = 1;
  g_frame_interpolation_fps = int(fps);
  if (fps > 0)
    std::printf("tessivane: mod selected presentation-only temporal blending at %u presents/s; guest timing remains "
                "stock (no motion vectors)\n", fps);
  else
    std::printf("tessivane: mod selected display-refresh presentation-only temporal blending; guest timing remains "
                "stock (no motion vectors)\n");
  return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t mode) {
  static const char* const kNames[3] = {"linear crossfade", "motion-adaptive clarity",
                                        "hold (render passes supply in-between frames)"};
  // Also guards the name lookup below, which has entries for 0 to 2 only.
  if (mode > 2) {
    std::fprintf(stderr, "tessivane: mod rejected invalid frame-interpolation blend %u\n", mode);
    return 0;
  }
  g_frame_interpolation_blend = int(mode);
  gl_renderer_set_interpolation_blend(int(mode));
  std::printf("tessivane: frame-interpolation blend = %s\n", kNames[mode]);
  return 1;
}

int psx_mod_set_frame_interpolation_source(uint32_t source) {
  if (source > 1) {
    std::fprintf(stderr, "tessivane: mod rejected invalid frame-interpolation source %u\n", source);
    return 0;
  }
  g_frame_interpolation_source = int32_t(source);
  std::printf("tessivane: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
  return 1;
}

int psx_mod_set_auto_skip_fmv(int on) {
  if (on != 0 && on != 1) {
    std::fprintf(stderr, "tessivane: mod rejected invalid auto-skip-FMV value %d\n", on);
    return 0;
  }
  g_auto_skip_fmv = on;
  std::printf("tessivane: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
  return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
  if (!path || !*path) {
    std::fprintf(stderr, "tessivane: mod rejected empty bezel artwork path\n");
    return 0;
  }
  // The path is copied, so the mod may release its own string after the call.
  g_bezel_path = path;
  g_video_renderer = 1;
  std::printf("tessivane: mod selected bezel artwork %s\n", path);
  return 1;
}

int psx_mod_set_load_acceleration(uint32_t wall_multiplier, uint32_t release_frames) {
  if (wall_multiplier > 1024 || release_frames > 60) {
    std::fprintf(stderr, "tessivane: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                 wall_multiplier, release_frames);
    return 0;
  }
  g_mod_load_wall_multiplier = int32_t(wall_multiplier);
  g_mod_load_release_frames = int32_t(release_frames);
  return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
  // A divisor of 1 to 1024 makes the budget irrelevant, while a divisor of 0 needs a budget of 1
  // to 256. So (4, 100) stores 4 and -1, (0, 16) stores 0 and 16, and (0, 0) is rejected.
  const bool ok = (divisor >= 1 && divisor <= 1024) || (divisor == 0 && instant_budget >= 1 && instant_budget <= 256);
  if (!ok) {
    std::fprintf(stderr, "tessivane: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_budget);
    return 0;
  }
  g_mod_disc_speed_divisor = int32_t(divisor);
  g_mod_disc_instant_rate = divisor ? -1 : int32_t(instant_budget);
  return 1;
}

int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
  if (player != 0 || (mode != 1 && mode != 2)) {
    std::fprintf(stderr, "tessivane: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
    return 0;
  }
  // mh_apply_launcher_settings puts this ahead of both the title's lock and the mode picked in the
  // menu.
  g_mod_controller_mode_override[0] = int(mode);
  return 1;
}

int psx_mod_set_host_rumble(uint32_t player, uint32_t on, uint32_t strength) {
  if (player != 0) return 0;
  // Reported as accepted but dropped: resimulated frames would repeat a rumble already felt, and
  // with another local port player 0 is not the one at this machine.
  if (psx_netplay_active() && (psx_netplay_is_resimulating() || psx_netplay_local_port() != 0)) return 1;
  g_mod_rumble.small_on = on ? 1 : 0;
  // Clamped before narrowing, as 300 would otherwise wrap to 44 instead of giving 255.
  g_mod_rumble.large_min = uint8_t(strength > 255 ? 255 : strength);
  g_mod_rumble.stamp = g_rumble_vblank;
  g_mod_rumble.active = 1;
  return 1;
}

int psx_mod_set_widescreen_hud_size(uint32_t proportional) {
  if (proportional > 1) return 0;
  gpu_ws_set_auto_ui_proportional(proportional != 0);
  return 1;
}

void psx_mod_set_texture_filter(int filter) {
  if (filter < 0 || filter > 2) return;
  g_mod_texfilter = filter;
  gr_set_texture_filter(filter);
}

int psx_mod_allow_direct_shortcut(uint32_t kind) {
  if (kind > 3) return 0;
  // Permissions add up and are not withdrawn here: kinds 0 and 2 together give the mask 5.
  g_direct_shortcut_allowed |= 1u << kind;
  return 1;
}

int psx_mod_set_rewind_blocked(int blocked) {
  psx_rewind_set_title_blocked(blocked);
  // The result is the blocked state now in force, not success or failure.
  return psx_rewind_title_blocked() ? 1 : 0;
}

void psx_mod_set_savestate_blocked(int blocked) { savestate_set_title_blocked(blocked); }

int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t* out4) {
  if (!out4) return 0;
  // Centred before the refusals below, so a caller that ignores a result of 0 still reads sticks
  // at rest.
  std::memset(out4, 0x80, 4);
  if (player != 0 || psx_netplay_active() || psx_netplay_is_resimulating()) return 0;
  const PlayerInput& p = g_players[0];
  // Player 1's own gamepad is used alone; keyboard and other controllers are tried only without
  // one.
  if (p.device == 2 && p.gamepad) {
    pad_sticks_for(p, 0, out4, false);
    return 1;
  }
  if (!dev_any_input_enabled()) return 0;
  if (host_input_focused_or_windowless()) psx_keybinds_sticks(host_input_platform().key_state(), 1, out4);
  dev_any_controller_sticks(out4);
  return 1;
}

// Turns press counts into one button mask per frame, so that taps shorter than a frame still reach
// the game. The caller keeps the state between calls and must set its size first. A result of 0
// means the mask was not tracked: the output then holds the fallback after a reseed and is
// otherwise untouched.
int psx_mod_read_digital_pad(uint32_t player, PsxModDigitalPadState* state, uint16_t fallback, uint16_t* out) {
  if (!state || !out || state->size != sizeof(PsxModDigitalPadState)) return 0;
  PadInputHistory pad{};
  // Tracking needs player 1's plain pad; injected input, netplay, a multitap, the local mouse or a
  // mod's own pad handling rules it out. The pad is fetched last, once the other tests have
  // passed.
  const bool tracked = !s_digital_pad_injected_frame && player == 0 && debug_server_get_input_override() < 0 &&
                       !psx_netplay_active() && !sio_get_multitap() && !psx_local_mouse_installed() &&
                       !mod_controller_source_present(0) && !mod_pad_transform_present(0) &&
                       !g_mod_controller_policy[0].callback && g_mod_controller_mode_override[0] < 0 &&
                       sio_get_resolved_digital_pad(0, &pad);
  if (!tracked) {
    *state = PsxModDigitalPadState{};
    state->size = sizeof(PsxModDigitalPadState);
    return 0;
  }
  const uint64_t frame = s_frame_count;
  // A second call in the same frame repeats the answer; working it out again would use up another
  // pending tap.
  if (state->valid && state->generation == pad.generation && state->frame == frame) {
    *out = uint16_t(state->buttons);
    return 1;
  }
  // The history holds only from one frame to the next: after frame 100, frame 101 continues and
  // frame 102 starts over.
  bool reseed = !state->valid || state->generation != pad.generation || state->frame + 1 != frame;
  for (int i = 0; i < 16 && !reseed; ++i) {
    const int64_t advance = int64_t(pad.press_count[i]) - state->last_press[i];
    // A count running backwards or more than 4 taps waiting also starts over, so old taps cannot
    // play out long after they were made.
    reseed = advance < 0 || advance > 4 || state->pending[i] + advance > 4;
  }
  if (reseed) {
    // Taking over the counts as they stand keeps earlier presses from being replayed as new ones.
    for (int i = 0; i < 16; ++i) state->last_press[i] = int32_t(pad.press_count[i]), state->pending[i] = 0;
    state->generation = pad.generation;
    state->frame = frame;
    state->buttons = fallback;
    state->valid = 1;
    *out = fallback;
    return 0;
  }
  uint32_t buttons = 0;
  for (int i = 0; i < 16; ++i) {
    state->pending[i] += int32_t(pad.press_count[i]) - state->last_press[i];
    state->last_press[i] = int32_t(pad.press_count[i]);
    const bool held = (pad.pressed_mask >> i) & 1u, was = (state->buttons >> i) & 1u;
    bool pressed;
    if (!was) {
      // A released button goes down for a waiting tap or because it is held, using up one tap. Two
      // taps within one frame, 7 to 9 and no longer held, come out as down, up, down, up over four
      // frames.
      pressed = state->pending[i] > 0 || held;
      if (state->pending[i] > 0) --state->pending[i];
    } else {
      pressed = state->pending[i] == 0 && held;  // a pending tap forces one released frame first
    }
    if (pressed) buttons |= 1u << i;
  }
  state->buttons = buttons;
  state->frame = frame;
  *out = uint16_t(buttons);
  return 1;
}

}  // extern "C"

void apply_netplay_local_viewport_aspect(bool on) {
  // Switching off clears only the viewport; the aspect chosen earlier stays.
  if (!on || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
    gpu_ws_set_netplay_local_viewport(0, 0);
    return;
  }
  gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
  switch (g_netplay_local_viewport_aspect) {
    case 1: psx_mod_set_fixed_display_aspect(16, 9); break;
    case 2: psx_mod_set_fixed_display_aspect(21, 9); break;
    case 3:
      // The order matters: the fixed call clears the adaptive flag that the next one sets. The
      // view starts at 16:9 and may widen to 21:9.
      psx_mod_set_fixed_display_aspect(16, 9);
      psx_mod_set_adaptive_display_aspect(21, 9);
      break;
    case 4: {
      // Cross-multiplied, so an equal ratio matches too: 7:3 gives 63 on both sides and becomes
      // 21:9. Any other aspect becomes 16:9.
      const bool wide21 = g_video_aspect_num * 9 == g_video_aspect_den * 21;
      psx_mod_set_fixed_display_aspect(wide21 ? 21 : 16, 9);
      break;
    }
    default: break;
  }
}

namespace {

// Supplies the fixed argument, as the table's entry takes none.
void request_debug_server() { debug_server_request(1); }

// Filled by position, so the entries must follow the order of ModHost's members. The leading size
// tells which layout the table was built with.
const ModHost kModHost = {sizeof(ModHost),
                          psx_mod_set_load_acceleration,
                          psx_mod_set_disc_speed,
                          psx_mod_set_bezel_artwork,
                          psx_mod_set_frame_interpolation,
                          psx_mod_set_frame_interpolation_blend,
                          psx_mod_set_frame_interpolation_source,
                          request_debug_server};

}  // namespace

// Hands over the table's address, which stays valid because the table has static storage.
void mod_host_setters_install() { mod_host_install(&kModHost); }
