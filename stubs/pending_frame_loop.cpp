// What the per-VBlank host work calls of modules not built yet (host/frame_neighbours.h). Each
// section goes away when its module lands.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>

#include <cstdio>
#include <cstdlib>

#include "host/frame_neighbours.h"

// Host driver: the window and the run's kind, set by start-up.
SDL_Window* sdl_window = nullptr;
bool g_gl_active = false;
bool g_vk_active = false;

int input_route_session_boundary() { return -1; }
int input_route_session_release_override() { return -1; }
int input_route_session_armed() { return 0; }

// Frame phases of the input, menu, speed, replay and mod work.
void vblank_input_frame_begin(int) {}
void vblank_shortcuts_begin() {}
void vblank_hotkeys_and_menus() {}
void vblank_offline_frame_step(int) {}
void vblank_rumble_step() {}
bool vblank_low_latency_input() { return true; }
void exit_after_tick() {}
void openxr_ready_report_tick(uint64_t) {}
void runtime_menu_host_loop() {}
void dynres_tick() {}
void mod_frame_hooks_run() {}

// Save states, self-check and netplay: inactive.
int psx_selfcheck_resim_active() { return 0; }
void psx_selfcheck_flush_load() {}
void netplay_vblank_pace(int, int) {}
int netplay_fmv_present_skip() { return 0; }
int netplay_hold_last_present_tick() { return 0; }
void netplay_note_present() {}

// CD-ROM, mod session and overlay.
int mod_runtime_disc_request(int* disc) {
  *disc = 0;
  return 0;
}
int psx_disc_tray_auto_poll(int, int) { return -1; }
int psx_runtime_menu_is_open() { return 0; }
void host_osd_set_status(const char*) {}
void host_osd_draw_sdl(SDL_Renderer*) {}
__attribute__((weak)) int host_volume_get() { return 100; }

// Debug server and diagnostics rings.
void latency_ring_frame_begin() {}
void latency_ring_mark(int) {}
void latency_ring_set_present_mode(int) {}
void psx_video_telemetry_cadence(int, int, PsxPresentCadence* out) { *out = PsxPresentCadence{}; }
void psx_video_telemetry_compose(int, int, int, int, int, int, int, int) {}
void psx_video_telemetry_present(int) {}

// GPU debug counters.
uint64_t gpu_get_gp0_count() { return 0; }

// Widescreen engine and GTE projection.
void gpu_ws_get_debug(GpuWsDebug* out) { *out = GpuWsDebug{}; }
int gpu_ws_display_width() { return 320; }
int gpu_ws_present_native_43() { return 1; }
int gpu_ws_local_view_only() { return 0; }
void gpu_ws_configure(int, int, uint32_t, int, int) {}
int ws_native_wide_active() { return 0; }
int ws_nw_extra() { return 0; }
void gte_set_display_aspect(int, int) {}
void gte_set_fov_scale(int, int) {}
