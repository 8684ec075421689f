// What the debug server's frame recorder and screenshots read of modules not built yet.
#include "debug/debug_neighbours.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/frame_loop.h"
#include "host/frame_neighbours.h"
#include "host/host_events.h"
#include "host/host_overlay.h"
#include "host/menu_host.h"
#include "host/sw_present.h"
#include "host/host_video_settings.h"
#include "host/video_resolution.h"
#include "host/host_input_neighbours.h"
#include "host/pad_external_input.h"

// Weak: the host and renderer modules that are linked replace them.
#define TV_WEAK __attribute__((weak))

// Presenter and on-screen display: headless, nothing staged, no text image.
TV_WEAK int present_shot_request(const char*) { return 0; }
TV_WEAK uint32_t present_shot_seq() { return 0; }
TV_WEAK int present_shot_ok() { return 0; }

// Dirty-RAM interpreter: no block or flow log is kept, so no record was ever written.
TV_WEAK DirtyRamBlockRecord g_dirty_ram_block_log = {};
TV_WEAK uint64_t g_dirty_ram_block_log_seq = 0;
TV_WEAK DirtyRamFlowRecord g_dirty_ram_flow_log = {};
TV_WEAK uint64_t g_dirty_ram_flow_log_seq = 0;
TV_WEAK uint64_t g_async_rfe_set_count = 0;

// Native shard loader: no image is warmed ahead of its first call.
TV_WEAK int64_t g_overlay_image_warm_loaded = 0;
TV_WEAK int64_t g_overlay_image_warm_pending = 0;

// Host video settings and dynamic resolution, for programs without the host's video modules: the
// settings read as zero and nothing applies live.
TV_WEAK void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi_window,
                                       int* window_w, int* window_h, int* drawable_w, int* drawable_h) {
  for (int* out : {preset, reference_lines, requested_scale, hidpi_window, window_w, window_h, drawable_w, drawable_h})
    if (out) *out = 0;
}
TV_WEAK void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling) {
  for (int* out : {enabled, level, floor, ceiling})
    if (out) *out = 0;
}
TV_WEAK void psx_dynres_status_json(char* buffer, int size) {
  if (buffer && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "\"enabled\":0");
}
TV_WEAK int psx_dynres_force(int) { return -1; }
TV_WEAK void psx_display_timing_json(char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
}
TV_WEAK void psx_video_current(PsxHostVideoSettings* out) {
  if (out) *out = PsxHostVideoSettings{};
}
TV_WEAK uint32_t psx_video_apply_live(const PsxHostVideoSettings*) { return 0; }
TV_WEAK void psx_video_resolution_applied(int32_t* ir, int32_t* ss, int32_t* live_capable, int32_t* live_failed) {
  for (int32_t* out : {ir, ss, live_capable, live_failed})
    if (out) *out = 0;
}

// Host audio output, for programs without the host: no device, nothing queued.
TV_WEAK int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                                double* correction, int* legacy, int* host_rate) {
  *fill_ms = *target_ms = *correction = 0.0;
  *underruns = *overflow_drops = 0;
  *legacy = *host_rate = 0;
  return 0;
}

// The host's load speed-ups and their transition log, for programs without the host: off, none kept.
TV_WEAK int32_t g_turbo_loads_enabled = 0;
TV_WEAK uint64_t g_turbo_loads_frames = 0;
TV_WEAK int32_t g_turbo_audio_sink_enabled = 0;
TV_WEAK int32_t g_turbo_audio_sink_active = 0;
TV_WEAK uint64_t g_turbo_audio_sink_frames = 0;
TV_WEAK uint64_t load_transition_total() { return 0; }
TV_WEAK int load_transition_get(uint64_t, PsxLoadTransition*) { return 0; }

// Movie-skip configuration, for programs without the host: nothing configured, no game file.
TV_WEAK void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                                  const char** config_path) {
  if (auto_skip) *auto_skip = 0;
  if (total_table) *total_table = 0;
  if (movie_id) *movie_id = 0;
  if (no_xa_hold) *no_xa_hold = 0;
  if (config_path) *config_path = nullptr;
}

// The guest stack profile, for programs without the host: nothing sampled. (The launch-timing ring
// is the mods library's, which every machine program links.)
TV_WEAK int stack_profile_json(char* buffer, int size) {
  return buffer && size > 0 ? std::snprintf(buffer, static_cast<size_t>(size),
                                            "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,\"samples\":[]}")
                            : 0;
}

// The host's input posting, pause stack, hot keys, menu host and presenter checks, for programs
// without the host: nothing posted, nothing paused, no window.
TV_WEAK int psx_debug_push_host_key(const char*, int, uint32_t) { return 0; }
TV_WEAK int psx_debug_push_host_button(const char*, int) { return 0; }
TV_WEAK int psx_debug_push_host_mouse(int, float, float) { return 0; }
TV_WEAK int psx_host_pause_push(const char*) { return 0; }
TV_WEAK void psx_host_pause_pop() {}
TV_WEAK int psx_host_pause_depth() { return 0; }
TV_WEAK int psx_debug_toggle_key(int, char* state, int size) {
  if (state && size > 0) std::snprintf(state, static_cast<size_t>(size), "unavailable (debug tools not built)");
  return 0;
}
TV_WEAK int psx_debug_menu_host_json(char* buffer, size_t size) {
  if (buffer && size) buffer[0] = '\0';
  return 0;
}
TV_WEAK int psx_debug_window_size(uint32_t, uint32_t) { return 0; }
TV_WEAK int psx_debug_display_aspect(int, int, int) { return 0; }

// The host's present ring, for programs without the host: nothing presented.
TV_WEAK uint64_t present_ring_total() { return 0; }
TV_WEAK int present_ring_get(uint64_t, PsxPresentRecord*) { return 0; }

// Widescreen state without an owner yet: no backdrop primitives counted, no UI groups.
TV_WEAK int g_bdg_prims = 0;
TV_WEAK int psx_ws_ui_groups_json(char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return 0;
}
// The host's native-wide switch, for programs without the host: never on.
TV_WEAK void psx_ws_set_native_wide(int) {}
TV_WEAK int psx_ws_get_native_wide() { return 0; }

// The host's scanline setting, for programs without the host: off, nothing applied.
TV_WEAK void psx_video_set_scanlines(int, float) {}
TV_WEAK int psx_video_scanlines_on() { return 0; }
TV_WEAK float psx_video_scanlines_strength() { return 0.0f; }

// The host's controller sources, for programs without the host: none.
TV_WEAK int mod_controller_source_present(int) { return 0; }
