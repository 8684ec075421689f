/*
 * Brings process-wide state back to a known start, so that a second session in the same process
 * does not inherit what the first one's mods or counters left behind. The work is split by time:
 * the switches are reset before plug-ins activate, the load acceleration is taken up after they
 * have written their requests, and the boot counters are cleared once a BIOS is chosen. The
 * session counter ties these together, since it rises only in the last step and the first one
 * reads it to tell a first session from a later one.
 */
#include "host/session_resets.h"

#include <cstdio>

#include "debug/debug_server.h"
#include "diag/diag_services.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "host/bios_selection.h"
#include "host/disc_roster.h"
#include "host/frame_pacing.h"
#include "host/game_config_push.h"
#include "host/host_input.h"
#include "host/host_video_globals.h"
#include "host/host_video_settings.h"
#include "host/menu_host.h"
#include "host/mod_host_setters.h"
#include "host/pad_external_input.h"
#include "host/pad_shortcuts.h"
#include "host/speed_modes.h"
#include "host/start_refusal.h"
#include "host/sw_present.h"
#include "host/vblank_input.h"
#include "input/local_mouse_sdl.h"
#include "input/memcard.h"
#include "input/psx_keybinds.h"
#include "media/spu.h"
#include "mods/host_enhancements.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_netplay.h"
#include "mods/mod_services.h"
#include "mods/mod_texture_banks.h"
#include "overlay/psx_disc_tray.h"
#include "render/pass/render_pass.h"
#include "render/wide/pgxp_session.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/starvation_ring.h"
#include "runtime/exec/overlay_loader.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

ModOwnedBaseline g_mod_owned_baseline;

namespace {
int s_emu_session = 0;
}  // namespace

int session_count() { return s_emu_session; }

// Must run before the plug-ins activate: it would wipe whatever they had set. Many of the mod
// values use -1 for "no mod asked", which later code such as session_load_acceleration tests for.
void session_reset_switches(bool online) {
  mod_runtime_set_progress_hook(starvation_watchdog_heartbeat);  // long mod work keeps the watchdog fed
  psx_audio_sync_set_enabled(false);
  // Controller and pad.
  g_mod_controller_mode_override[0] = -1;
  mod_controller_source_reset();
  mod_pad_transform_reset();
  g_direct_shortcut_allowed = 0;
  g_mod_rumble = {};
  g_hotkey_claimed_pad_buttons = 0;  // the pad buttons a hotkey kept from the game
  psx_rewind_set_title_blocked(false);
  savestate_set_title_blocked(false);
  // Loading.
  g_mod_load_wall_multiplier = -1;
  g_mod_load_release_frames = -1;
  g_mod_disc_speed_divisor = -1;
  g_mod_disc_instant_rate = -1;
  g_mod_controller_policy[0] = {};
  g_mod_controller_policy[0].initial_mode = 1;
  // Goes back to the configured value, not to a constant. This and the three turbo load values
  // below are the ones session_load_acceleration may overwrite later in the same start.
  g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
  g_turbo_load_wall_multiplier = 0;
  g_turbo_load_release_frames = 6;
  g_turbo_loads_enabled = 0;
  psx_mod_internal_resolution_reset();
  memcard_set_extension_codec(nullptr, nullptr);
  debug_server_request(0);
  psx_local_mouse_clear();
  psx_keybinds_clear_session_players();
  // The player's own video values: captured once, put back on every later session.
  ModOwnedBaseline& b = g_mod_owned_baseline;
  // The first call only captures, because no mod has run yet and the globals still hold the
  // player's values. The leading 1 sets owned, so later calls take the restoring branch.
  if (!b.owned) {
    b = {1, g_video_vsync, g_frame_interpolation, g_frame_interpolation_fps, g_auto_skip_fmv, g_guest_frame_period_ms,
         g_frame_period_ms};
  } else {
    g_video_vsync = b.vsync;
    g_frame_interpolation = b.frame_interpolation;
    g_frame_interpolation_fps = b.frame_interpolation_fps;
    g_auto_skip_fmv = b.auto_skip_fmv;
    // The two frame periods go back only when a mod had switched to its native rate. The flag must
    // therefore be tested here, before it is cleared below.
    if (g_mod_native_vblank_rate) {
      g_guest_frame_period_ms = b.guest_frame_period_ms;
      g_frame_period_ms = b.frame_period_ms;
    }
  }
  g_mod_native_vblank_rate = false;
  g_mod_texfilter = -1;
  gr_set_texture_filter(g_video_texfilter);
  // The counter has not yet been raised for the session now starting, so it is 0 on the first
  // start and these three resets are skipped then.
  if (s_emu_session > 0) {
    psx_ram_reset_size_request();
    psx_mod_set_texture_bank_resolver(nullptr);
    psx_mod_set_texture_bank_batching(0);
  }
  // Widescreen.
  g_ws_adaptive_view = false;
  g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
  gpu_ws_set_auto_ui_proportional(g_ws_auto_ui_proportional_cfg != 0);
  psx_mod_set_world_scene_predicate(nullptr);
  gpu_ws_set_native_scene_predicate(nullptr);
  psx_mod_set_retained_scene_predicate(nullptr);
  psx_mod_set_native_wide_projection_correction(0);
  psx_mod_set_adaptive_backdrop_preload(0);
  psx_mod_set_draw_distance_clamp(0);
  psx_mod_set_guest_cycle_scale_gate(0);
  psx_mod_immediate_reset();
  // Presentation.
  g_bezel_path.clear();
  g_frame_interpolation_blend = 0;
  g_frame_interpolation_source = 0;
  // A plug-in's precise-geometry and host-enhancement requests belong to the session that made them.
  psx_pgxp_session_reset();
  psx_host_enh_reset();
  render_pass_reset_session();
  // Comes after the restores above, which would otherwise overwrite the video values it sets.
  apply_video_env_overrides();
  // An online match may keep the widened view to the local player.
  gpu_ws_set_local_view_only(online && TessivaneV4::mod_runtime_netplay_view_active());
  psx_mod_immediate_begin_session(online ? 1 : 0);
}

// A negative multiplier means no mod asked, and the values from session_reset_switches stand. Zero
// is a real request, for uncapped loading, so the test is for below zero and not for zero.
void session_load_acceleration() {
  const int32_t multiplier = g_mod_load_wall_multiplier;
  if (multiplier < 0) return;
  if (g_fast_loading_optout) {
    std::printf("tessivane: Fast Loading is off for this title (game.toml [runtime] fast_loading_optout)\n");
    return;
  }
  g_turbo_loads_enabled = 1;
  g_turbo_load_wall_multiplier = multiplier;
  g_turbo_load_release_frames = g_mod_load_release_frames;
  // Only a multiplier above 1 turns the sink on: 4 gives 1, while 1 and the uncapped 0 give 0.
  g_turbo_audio_sink_enabled = multiplier > 1 ? 1 : 0;
  if (multiplier == 0)
    std::printf("tessivane: mod selected uncapped load acceleration (%d release frames)\n", g_mod_load_release_frames);
  else
    std::printf("tessivane: mod selected %dx load acceleration (%d release frames)\n", multiplier,
                g_mod_load_release_frames);
}

int session_settle_boot(const std::string& disc_path, const std::filesystem::path& bios) {
  g_ovl_session_disc = disc_path;
  mh_look_reset();
  psx_video_session_reset();
  // The machine set-up installs this run's disc resolver; the tray's poll starts over.
  TessivaneV4::mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
  psx_disc_tray_reset_session();
  std::string error;
  // Checked before the counter rises, so a start refused for its disc does not count as a session.
  // A BIOS that fails further down has already been counted.
  if (!disc_path.empty() && !TessivaneV4::required_original_disc_matches(disc_path, &error)) {
    std::fprintf(stderr, "tessivane: %s\n", error.c_str());
    return 1;
  }
  ++s_emu_session;
  const char* rematch = s_emu_session >= 2 ? " (rematch)" : "";
  std::printf("tessivane runtime: loading BIOS from %s%s\n", bios.string().c_str(), rematch);
  starvation_ring_reset();
  present_session_reset();
  psx_netplay_cold_reset();
  s_frame_count = 0;
  g_debug_current_func_addr = 0;
  g_debug_last_store_pc = 0;
  g_call_unit_depth = 0;
  g_psx_dispatch_depth = 0;
  const uint32_t seq = s_player_message_seq;
  if (!validate_bios_for_launch(bios)) {
    std::fprintf(stderr, "tessivane: BIOS activate failed for %s%s\n", bios.string().c_str(), rematch);
    return refuse_start("bios_mismatch", "PlayStation BIOS could not be used",
                        "The PlayStation BIOS could not be made active, so the game cannot start.\n\n" +
                            bios.string() + " is not an image this build can run.",
                        seq);
  }
  if (s_emu_session >= 2) {
    // The active back-end or its identity may be null; the line then prints "?" and zeros.
    const PsxBiosIdentity* id = psx_bios_active ? psx_bios_active->identity : nullptr;
    std::printf("tessivane: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
                id && id->image_id ? id->image_id : "?", id ? id->bundled : 0, id ? id->deliver_event_ret : 0u,
                id ? id->shell_entry_phys : 0u);
    std::fflush(stdout);
  }
  return -1;
}
