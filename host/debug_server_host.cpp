/*
 * Answers the debug server's questions about the host through one constant table of function
 * pointers. Most entries point straight at host functions; the two speed-mode entries are small
 * adapters over global variables. Installing hands over the table's address, and the host modules
 * named in it are linked in through it.
 */
#include "host/debug_server_host.h"

#include "debug/debug_host.h"
#include "host/dynres.h"
#include "host/frame_loop.h"
#include "host/game_config_push.h"
#include "host/host_audio.h"
#include "host/host_events.h"
#include "host/host_overlay.h"
#include "host/host_video_globals.h"
#include "host/host_video_settings.h"
#include "host/menu_host.h"
#include "host/pad_external_input.h"
#include "host/speed_modes.h"
#include "host/sw_present.h"
#include "host/video_display_info.h"
#include "host/video_resolution.h"

namespace {

// Copies the five globals by position, so their order here has to match the fields of
// DebugSpeedModes.
void debug_speed_modes(DebugSpeedModes* out) {
  *out = {g_turbo_loads_enabled, g_turbo_loads_frames, g_turbo_audio_sink_enabled, g_turbo_audio_sink_active,
          g_turbo_audio_sink_frames};
}
// A negative argument leaves that switch as it is: (1, -1) turns turbo loads on and keeps the
// audio sink setting.
void debug_set_speed_modes(int turbo_loads, int audio_sink) {
  if (turbo_loads >= 0) g_turbo_loads_enabled = turbo_loads;
  if (audio_sink >= 0) g_turbo_audio_sink_enabled = audio_sink;
}

// Filled by position: an entry added, removed or moved in DebugHost needs the same change here,
// and two neighbours of the same type swapped by mistake would still compile. The first field
// records the size of the struct as this file was built with it.
const DebugHost kDebugHost = {sizeof(DebugHost),
                              psx_video_current,
                              psx_video_apply_live,
                              psx_video_resolution_applied,
                              psx_video_resolution_info,
                              psx_display_timing_json,
                              psx_video_set_scanlines,
                              psx_video_scanlines_on,
                              psx_video_scanlines_strength,
                              psx_ws_set_native_wide,
                              psx_ws_get_native_wide,
                              psx_dynres_summary,
                              psx_dynres_status_json,
                              psx_dynres_force,
                              present_ring_total,
                              present_ring_get,
                              present_shot_request,
                              present_shot_seq,
                              present_shot_ok,
                              psx_debug_window_size,
                              psx_debug_display_aspect,
                              psx_debug_toggle_key,
                              psx_debug_push_host_key,
                              psx_debug_push_host_button,
                              psx_debug_push_host_mouse,
                              psx_host_pause_push,
                              psx_host_pause_pop,
                              psx_host_pause_depth,
                              psx_debug_menu_host_json,
                              debug_speed_modes,
                              debug_set_speed_modes,
                              load_transition_total,
                              load_transition_get,
                              stack_profile_json,
                              psx_audio_out_stats,
                              debug_get_fmv_config,
                              mod_controller_source_present};

}  // namespace

// Passes a pointer to the table, which has static storage and so stays valid for the whole run.
void debug_server_host_install() { debug_host_install(&kDebugHost); }
