// What the debug server reads and changes of the host: its video settings and dynamic resolution,
// the presenter's ring and screenshots, the window, the speed modes, pauses and injected input. The
// host installs its table at start-up (host/debug_server_host.cpp); until then, and in the server's own
// tests, the idle host answers: nothing presented, no window, modes off (a mode's switch is kept).
#pragma once

#include <cstddef>
#include <cstdint>

struct PsxHostVideoSettings;
struct PsxPresentRecord;
struct PsxLoadTransition;

// The host's load speed-ups as the CD-ROM commands show them.
struct DebugSpeedModes {
  int32_t turbo_loads;        // the fast-forward through loads, on or off
  uint64_t turbo_frames;      // frames fast-forwarded so far
  int32_t audio_sink;         // discarding the SPU's output while fast-forwarding, on or off
  int32_t audio_sink_active;  // discarding now
  uint64_t audio_sink_frames; // SPU frames discarded so far
};

struct DebugHost {
  uint32_t size;  // sizeof(DebugHost): a table of another size is refused
  // Video settings (host/host_video_settings.h, host/video_display_info.h, host/sw_present.h).
  void (*video_current)(PsxHostVideoSettings* out);
  uint32_t (*video_apply_live)(const PsxHostVideoSettings* want);
  void (*video_resolution_applied)(int32_t* ir, int32_t* ss, int32_t* live_capable, int32_t* live_failed);
  void (*video_resolution_info)(int* preset, int* reference_lines, int* requested_scale, int* hidpi_window,
                                int* window_w, int* window_h, int* drawable_w, int* drawable_h);
  void (*display_timing_json)(char* buffer, int size);
  void (*set_scanlines)(int on, float strength);
  int (*scanlines_on)();
  float (*scanlines_strength)();
  void (*set_native_wide)(int on);
  int (*native_wide)();
  // Dynamic resolution (host/dynres.h): a forced level (<= 0 releases; -1 while inactive).
  void (*dynres_summary)(int* enabled, int* level, int* floor, int* ceiling);
  void (*dynres_status_json)(char* buffer, int size);
  int (*dynres_force)(int level);
  // The presenter's ring of presented frames and its screenshot of the next present (host/sw_present.h).
  uint64_t (*present_ring_total)();
  int (*present_ring_get)(uint64_t seq, PsxPresentRecord* out);
  int (*present_shot_request)(const char* path);
  uint32_t (*present_shot_seq)();
  int (*present_shot_ok)();
  // The window: its size, the display aspect and the debug tools' key toggles.
  int (*window_size)(uint32_t width, uint32_t height);
  int (*display_aspect)(int num, int den, int adaptive);
  int (*toggle_key)(int key, char* state, int size);
  // Input injected as if from the host's devices (host/host_events.h); 1 when queued.
  int (*push_key)(const char* name, int down, uint32_t modifiers);
  int (*push_button)(const char* name, int down);
  int (*push_mouse)(int wheel, float x, float y);
  // The host's pause stack (host/host_overlay.h) and the in-game menu host's state as JSON.
  int (*pause_push)(const char* reason);
  void (*pause_pop)();
  int (*pause_depth)();
  int (*menu_host_json)(char* buffer, size_t size);
  // Load speed-ups: read, and switched (-1 leaves a mode as it is).
  void (*speed_modes)(DebugSpeedModes* out);
  void (*set_speed_modes)(int turbo_loads, int audio_sink);
  // The frame loop's load-transition ring and stack samples (host/frame_loop.h).
  uint64_t (*load_transition_total)();
  int (*load_transition_get)(uint64_t seq, PsxLoadTransition* out);
  int (*stack_profile_json)(char* buffer, int size);
  // The audio output path (host/host_audio.h): 1 while a device is open.
  int (*audio_out_stats)(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                         double* correction, int* legacy, int* host_rate);
  // The movie-skip configuration and the active game configuration file (null when none).
  void (*fmv_config)(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                     const char** config_path);
  // Whether a plug-in's controller source feeds player `player` (host/pad_external_input.h).
  int (*controller_source_present)(int player);
};
// Null puts the idle host back; 0, keeping the installed one, when the table's size differs.
int debug_host_install(const DebugHost* host);
extern const DebugHost* g_debug_host;
inline const DebugHost& debug_host() { return *g_debug_host; }
// The idle table, for a caller that replaces only some of its slots.
const DebugHost& debug_host_idle();
