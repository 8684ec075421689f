// The speed modes of every VBlank: load detection and the turbo-loads gate, movie skipping, the
// fast-forward control, the audio update (play, fade out, mute, discard, catch up) and the frame
// skipping and shortened waits of fast forward, accelerated loads and movie skipping.
// Emulator thread only.
#pragma once

#include <cstdint>

#include "disc/turbo_loads_gate.h"
#include "host/game_config_push.h"  // g_turbo_audio_sink_enabled

extern int32_t g_turbo_load_release_frames;   // frames the gate stays open after the last activity
extern int32_t g_turbo_load_wall_multiplier;  // pace at 1/n of the period while loads run (<= 1: unpaced)
extern uint64_t g_turbo_loads_frames;
extern int32_t g_turbo_audio_sink_active;
extern TurboLoadsGate s_turbo_gate;

// The speed modes' own state across VBlanks.
struct SpeedModesState {
  int fmv_skip_frame;  // this VBlank skips a movie
  int fmv_last_mdec, fmv_hold, fmv_present_skip;
  int turbo_present_skip;
  int turbo_skip, turbo_was_down;  // fast-forward frame counter, control active at the previous VBlank
  int ff_down;                     // the fast-forward control this VBlank
  int muted, hangover, sink_was_active;
  uint64_t catchup_underruns;  // late-frame catch-up sink
  int catchup_active;
};
extern SpeedModesState g_speed_modes;

// The audio update of one VBlank (after movie skipping and the fast-forward control decided): fade
// out and mute for a skipped movie, discard while sinking, else move the frame's SPU output on.
void speed_audio_update(int turbo, int ff);

// Clears the present-skip counters, the movie-skip hold and decode count and the fade-in when
// presentation restarts.
void speed_modes_session_reset();

struct VblankLoadState {
  int read_active, loading, turbo, window_reads;
};
void vblank_load_detection(VblankLoadState* out);     // load detection and the turbo-loads gate
void vblank_audio_and_fast_forward(int turbo);        // FMV skip, fast-forward key, audio update
int vblank_speed_frame_skip(int turbo, int* paced);   // 1 when the frame is skipped for speed
