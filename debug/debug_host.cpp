/*
 * Answers the debug server's questions about the host while no host table is installed, and holds
 * the pointer that debug_host() follows to the current table. The idle functions mostly clear
 * their outputs and return 0, so a command can call a slot without first asking whether a host
 * exists. They are gathered in one constant table, which g_debug_host points to from the start and
 * which debug_host_install passes on as the fallback. The load speed modes are the one piece of
 * state kept here: the setter writes them and the reader returns them.
 */
#include "debug/debug_host.h"

#include <cstdio>
#include <initializer_list>

#include "common/port_table.h"
#include "overlay/psx_menu_host.h"

namespace {

// Gives the structure's default values, not leftovers from the caller's memory.
void idle_video_current(PsxHostVideoSettings* out) {
  if (out) *out = PsxHostVideoSettings{};
}
uint32_t idle_video_apply_live(const PsxHostVideoSettings*) { return 0; }
void idle_video_resolution_applied(int32_t* ir, int32_t* ss, int32_t* live_capable, int32_t* live_failed) {
  // Each output may be null on its own; those present are cleared.
  for (int32_t* out : {ir, ss, live_capable, live_failed})
    if (out) *out = 0;
}
void idle_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi_window,
                                int* window_w, int* window_h, int* drawable_w, int* drawable_h) {
  for (int* out : {preset, reference_lines, requested_scale, hidpi_window, window_w, window_h, drawable_w, drawable_h})
    if (out) *out = 0;
}
// Leaves an empty string, so a caller can print the buffer without checking whether a host filled
// it.
void idle_empty_text(char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
}
void idle_set_scanlines(int, float) {}
// Serves four slots of the table: scanlines, native wide, the screenshot result and the pause
// depth.
int idle_off() { return 0; }
float idle_scanlines_strength() { return 0.0f; }
void idle_set_native_wide(int) {}
void idle_dynres_summary(int* enabled, int* level, int* floor, int* ceiling) {
  for (int* out : {enabled, level, floor, ceiling})
    if (out) *out = 0;
}
// Writes a bare member without braces, for a caller that places it inside an object of its own.
void idle_dynres_status_json(char* buffer, int size) {
  if (buffer && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "\"enabled\":0");
}
// -1 tells "inactive" apart from level 0.
int idle_dynres_force(int) { return -1; }
// Stands in for both ring totals. A total of 0 agrees with the matching getters, which find no
// record for any sequence number.
uint64_t idle_none() { return 0; }
int idle_present_ring_get(uint64_t, PsxPresentRecord*) { return 0; }
int idle_present_shot_request(const char*) { return 0; }
uint32_t idle_present_shot_seq() { return 0; }
int idle_window_size(uint32_t, uint32_t) { return 0; }
int idle_display_aspect(int, int, int) { return 0; }
// The text explains the refusal: handle_debug_key sends it as the state next to ok false.
int idle_toggle_key(int, char* state, int size) {
  if (state && size > 0) std::snprintf(state, static_cast<size_t>(size), "unavailable (debug tools not built)");
  return 0;
}
int idle_push_key(const char*, int, uint32_t) { return 0; }
int idle_push_button(const char*, int) { return 0; }
int idle_push_mouse(int, float, float) { return 0; }
int idle_pause_push(const char*) { return 0; }
// Nothing to undo, since idle_pause_push refuses and the depth stays 0.
void idle_pause_pop() {}
// The empty string matters more than the result: handle_menu_host looks at the first character to
// decide whether any members follow.
int idle_menu_host_json(char* buffer, size_t size) {
  if (buffer && size) buffer[0] = '\0';
  return 0;
}
// No load is ever sped up here; the switches keep what they were set to.
DebugSpeedModes s_idle_modes{};
// `out` must not be null. The active flag and both frame counts stay 0, because the setter touches
// just the two switches.
void idle_speed_modes(DebugSpeedModes* out) { *out = s_idle_modes; }
// A negative argument leaves its mode alone, so (1, -1) turns the fast-forward on and keeps the
// audio setting.
void idle_set_speed_modes(int turbo_loads, int audio_sink) {
  if (turbo_loads >= 0) s_idle_modes.turbo_loads = turbo_loads;
  if (audio_sink >= 0) s_idle_modes.audio_sink = audio_sink;
}
int idle_load_transition_get(uint64_t, PsxLoadTransition*) { return 0; }
// Returns snprintf's length, which is that of the full text even when the buffer was too small; a
// result of `size` or more means the JSON was cut.
int idle_stack_profile_json(char* buffer, int size) {
  return buffer && size > 0
             ? std::snprintf(buffer, static_cast<size_t>(size),
                             "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,\"samples\":[]}")
             : 0;
}
// Unlike the neighbouring functions this one writes its outputs unchecked, so the caller must pass
// seven valid pointers.
int idle_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                         double* correction, int* legacy, int* host_rate) {
  *fill_ms = *target_ms = *correction = 0.0;
  *underruns = *overflow_drops = 0;
  *legacy = *host_rate = 0;
  return 0;
}
// The null path is what makes handle_fmv_state report "(null)".
void idle_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                     const char** config_path) {
  if (auto_skip) *auto_skip = 0;
  if (total_table) *total_table = 0;
  if (movie_id) *movie_id = 0;
  if (no_xa_hold) *no_xa_hold = 0;
  if (config_path) *config_path = nullptr;
}
int idle_controller_source_present(int) { return 0; }

// Filled by position, so the order must follow DebugHost's fields exactly. Several slots share a
// signature, and swapping two of those would compile and answer the wrong question.
const DebugHost kIdleHost = {sizeof(DebugHost),
                             idle_video_current,
                             idle_video_apply_live,
                             idle_video_resolution_applied,
                             idle_video_resolution_info,
                             idle_empty_text,
                             idle_set_scanlines,
                             idle_off,
                             idle_scanlines_strength,
                             idle_set_native_wide,
                             idle_off,
                             idle_dynres_summary,
                             idle_dynres_status_json,
                             idle_dynres_force,
                             idle_none,
                             idle_present_ring_get,
                             idle_present_shot_request,
                             idle_present_shot_seq,
                             idle_off,
                             idle_window_size,
                             idle_display_aspect,
                             idle_toggle_key,
                             idle_push_key,
                             idle_push_button,
                             idle_push_mouse,
                             idle_pause_push,
                             idle_pause_pop,
                             idle_off,
                             idle_menu_host_json,
                             idle_speed_modes,
                             idle_set_speed_modes,
                             idle_none,
                             idle_load_transition_get,
                             idle_stack_profile_json,
                             idle_audio_out_stats,
                             idle_fmv_config,
                             idle_controller_source_present};

}  // namespace

// Initialised from constants before any code runs, so debug_host() already works during start-up.
const DebugHost* g_debug_host = &kIdleHost;

int debug_host_install(const DebugHost* host) { return port_install(g_debug_host, host, &kIdleHost); }
// A copy of this table carries the right `size` along, so it still passes the size check after
// some slots are replaced.
const DebugHost& debug_host_idle() { return kIdleHost; }
