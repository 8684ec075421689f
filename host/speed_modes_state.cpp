// The speed modes' settings and state, apart from the VBlank steps so that the presentation reset
// can clear them without pulling the steps in.
#include "host/host_audio.h"
#include "host/speed_modes.h"
#include "media/mdec.h"

int32_t g_turbo_load_release_frames = 6;
int32_t g_turbo_load_wall_multiplier = 0;
int32_t g_turbo_audio_sink_enabled = 0;
uint64_t g_turbo_loads_frames = 0;
int32_t g_turbo_audio_sink_active = 0;
TurboLoadsGate s_turbo_gate;
SpeedModesState g_speed_modes;

void speed_modes_session_reset() {
  g_speed_modes.turbo_present_skip = g_speed_modes.fmv_present_skip = 0;
  g_speed_modes.fmv_hold = 0;
  // Decodes seen so far are not a movie playing now.
  g_speed_modes.fmv_last_mdec = int(mdec_get_decode_count());
  sdl_audio_fadein_left = 0;
}
