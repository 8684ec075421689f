// Idle host (see sw_present.cpp): no audio device, nothing queued or sunk.
#include "debug/debug_neighbours.h"
#include "host/host_audio.h"

uint64_t g_turbo_audio_sink_frames = 0;

int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate) {
  *fill_ms = *target_ms = *correction = 0.0;
  *underruns = *overflow_drops = 0;
  *legacy = *host_rate = 0;
  return 0;
}
