// What the per-VBlank host work and its presenter call of other subsystems and of the VBlank phases
// that are built elsewhere, declared once with the owners' names. The owners' modules provide the
// definitions, and the frame loop's tests link recording fakes (host/tests/fakes) instead.
#pragma once

#include <cstdint>

#include "gpu/gpu_ws.h"
#include "runtime/core/gte.h"

#include "host/start_refusal.h"     // g_headless
#include "diag/frame_diagnostics.h"
#include "overlay/host_osd.h"
#include "overlay/psx_disc_tray.h"
#include "overlay/psx_runtime_menu.h"
#include "render/vk/vk_renderer.h"     // the Vulkan presenter's black frame, present mode and read-back
#include "render/gl/gl_renderer.h"     // frame blending and dynamic resolution

struct SDL_Window;
struct SDL_Renderer;

// Host driver and start-up: the game window (null when none) and the run's kind.
extern SDL_Window* sdl_window;
extern bool g_gl_active;
extern bool g_vk_active;
void shutdown_runtime();

// Controllers and input.
int input_route_session_boundary();          // -1, or the exit status of a finished route
int input_route_session_release_override();  // next pad word of a released route, or -1
int input_route_session_armed();             // 1 while a route is armed

// Host frame phases built with the input, menu, speed and replay work.
void vblank_input_frame_begin(int pad_word);  // injected-pad stamp and the local mouse frame
void vblank_shortcuts_begin();                // pad shortcut claim before the event drain
void vblank_hotkeys_and_menus();              // hotkeys, controller recovery, menus and pause loops
void vblank_offline_frame_step(int pad_word); // replay run control and pad application
void vblank_rumble_step();
struct VblankLoadState {
  int read_active, loading, turbo, window_reads;
};
void vblank_load_detection(VblankLoadState* out);     // load detection and the turbo-loads gate
void vblank_audio_and_fast_forward(int turbo);        // FMV skip, fast-forward key, audio update
int vblank_speed_frame_skip(int turbo, int* paced);   // 1 when the frame is skipped for speed
bool vblank_low_latency_input();                      // false when its event drain says stop
void exit_after_tick();
void openxr_ready_report_tick(uint64_t frame);
void runtime_menu_host_loop();
void dynres_tick();
void mod_frame_hooks_run();

// Save states, replays and netplay (inactive in this system).
void savestate_menu_host_pause_loop();
void replay_run_control(int* pad_word);  // may replace the word with the replayed player-1 buttons
int psx_selfcheck_replay_input();
void psx_selfcheck_finish_frame(int wide);
int input_route_observer_terminal_frame();
void mod_controller_source_begin_frame();
void freeze_heartbeat_set_paused(int paused);
void dynres_post_pause_hold(double seconds);
int psx_netplay_active();
int psx_netplay_is_resimulating();
int psx_netplay_in_load_barrier();
void psx_netplay_finish_frame();
int psx_selfcheck_resim_active();
void psx_selfcheck_flush_load();
void netplay_vblank_pace(int present_skipped, int admit_pad_word);
int netplay_fmv_present_skip();
int netplay_hold_last_present_tick();
void netplay_note_present();

// Mods: the mod session's disc requests (mods/mod_runtime_hooks.h) and the provider's edits
// (mods/mod_runtime_provider.h) are included by their callers, which keeps the file-system and thread
// headers out of every frame-loop source; feature queries and live options (mods/mod_services.h). The
// overlay (on-screen display, disc tray, fallback menu) has its own headers.
#include "mods/mod_services.h"

// Debug server and diagnostics.
// The debug server's key command ('0'..'9' and three more keys); 0 with the reason in `state`.
int psx_debug_toggle_key(int key, char* state, int size);
int debug_server_get_input_override();
int fntrace_is_game_started();

// GPU debug counters: GP0 words received so far.
uint64_t gpu_get_gp0_count();

// Widescreen engine (gpu/gpu_ws.h) and the GTE's projection adjustments (runtime/core/gte.h).

// Sound output (the resampler's state for the audio-buffer line; false without a device).
struct PsxAudioBufferState {
  double write_pos, read_pos, in_rate, target_ms;
  uint64_t underruns, overflow_drops, device_closes, stream_clears, bridge_inits;
};
bool psx_audio_buffer_state(PsxAudioBufferState* out);

// OpenGL and Vulkan presenters: the OpenGL presents and their settings (render/gl/gl_present.h,
// gl_present_settings.h), frame blending and dynamic resolution (gl_renderer.h), the render and present
// threads and frame generation below.
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_render_thread.h"
