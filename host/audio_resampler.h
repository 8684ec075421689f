// The resampling audio ring between the emulator thread (pushes SPU output at guest rate) and the
// audio device's pull callback: a windowed-sinc polyphase resampler whose ratio is trimmed by a small
// control loop so that the buffered audio stays near a target latency while the two clocks drift.
// Not locked itself: the caller keeps push and pull apart (the audio stream's lock).
#pragma once

#include <cstdint>

struct RabConfig {
  int32_t channels;
  double in_rate, out_rate;
  int32_t taps, phases;
  double target_ms, capacity_ms;
  double kp, ki, max_correction;
  double smoothing_ms, slew_percent, deadband_ms;
  double reserved_a, reserved_b;  // kept, never read
};

struct RabState {
  RabConfig config;
  int32_t half_taps;
  float* filter;  // phases x taps
  float* ring;    // capacity frames, channels interleaved
  int64_t capacity;
  uint64_t write_pos;
  double read_pos;
  double step;
  double error_lp, correction, integral;
  double gain;
  int32_t primed;
  float last_left, last_right;
  float fade_left_from, fade_right_from;
  int32_t fade_remaining, fade_length;
  uint64_t pushed, pulled, underruns, overflow_drops;
  double fill_ms;
  double correction_out;
};

struct RabStats {
  uint64_t pushed, pulled, underruns, overflow_drops;
  double fill_ms, correction;
};

// Fills every default but ki, which stays as the caller set it.
void rab_config_defaults(RabConfig* c);
// 0 on success; 1 null pointer, 2 channels, 3 taps, 4 phases, 5 rates, 6 filter or 7 ring allocation.
int rab_init(RabState* s, const RabConfig* c);
void rab_free(RabState* s);
void rab_push(RabState* s, const int16_t* frames, int count);
void rab_pull(RabState* s, int16_t* out, int count);
double rab_fill_ms(const RabState* s);
void rab_resume_after_sink(RabState* s);
void rab_get_stats(const RabState* s, RabStats* out);
