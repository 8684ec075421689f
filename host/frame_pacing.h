// Presentation cadence and frame pacing: what paces presented frames (the wall-clock pacer on the
// host counter, driver vsync, or both), following the guest's NTSC/PAL rate or snapping to a panel
// within 2 % of it; manual fast forward; and the 60 FPS smoothing of half-rate games.
// Emulator thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "render/gl/present_vsync.h"

constexpr double kNtscFramePeriodMs = 16.683350016683352;
constexpr double kPalFramePeriodMs = 20.0;

extern double g_guest_frame_period_ms;  // one guest VBlank; 0 = uncapped
extern double g_frame_period_ms;        // the wall-clock pacer's period; <= 0 = no pacer
extern double g_host_refresh_hz;        // 0 = unknown
extern double g_host_refresh_max_hz;
extern int g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern int g_video_vsync;  // 1 on, 0 off, -1 adaptive, 2 vrr
extern int g_netplay_vsync_forced_off;
extern int g_frame_interpolation, g_frame_interpolation_blend, g_frame_interpolation_fps;
extern bool g_mod_native_vblank_rate;
extern int g_video_timing_generation_seen;
extern uint64_t s_frame_pacer;  // next deadline in counter ticks; 0 = not armed

extern double g_fast_forward_preference;
extern bool g_fast_forward_toggle_mode;
extern int g_manual_turbo_latched;
extern int s_presentation_fast_forward;

struct Smooth60State {
  std::vector<uint32_t> previous;
  uint64_t hash = 0;
  uint32_t width = 0, height = 0;
  bool valid = false, duplicate_seen = false, announced = false;
};
extern int g_smooth_60fps;
extern Smooth60State g_smooth_60_state;

int host_driver_vsync_unreliable();
int present_effective_swap_interval();
void apply_present_cadence();
int psx_present_vsync_owns_cadence();
int present_should_wall_pace();
void refresh_host_display_cadence(int force_apply, int force_probe);
void sync_guest_cadence_to_video_standard();
void log_present_cadence();
void frame_pacer_wait(uint64_t* deadline, double period_ms);
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t ticks_per_second, uint64_t max_ticks);
double manual_fast_forward_multiplier();
void fast_forward_toggle_flip();
double psx_fast_forward_preference(double speed);
int psx_presentation_fast_forward();
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, bool active);
void smooth_60_reset();
int psx_smooth_60fps_set(int on);
