// The dynamic-resolution controllers of the render passes, as the host drives them: a direct
// controller for rendering on the emulator thread and a render-thread controller. The host owns the
// records and calls these with its measurements; the controllers choose the level. Until the render
// passes land, stubs/pending_dynres.cpp keeps their bookkeeping (limits, force, hold) and never steps.
#pragma once

#include <cstdint>

struct DynresParams {
  double late_ratio = 1.25;  // an interval above budget x this is late
  double headroom = 0.15;    // the render-thread controller's busy-share headroom
};

struct DynresController {
  DynresParams params;
  int floor = 1, ceiling = 1, level = 1, forced = 0;
  double hold_until = 0;     // seconds
  double step_cost_s = 0;    // estimate of one step's duration
  double load = 0, vblank_hz = 0, busy_share = 0, guest_hz = 0, scaled_share = 0;
  int late = 0, guest_bound = 0, over = 0, stepdown_armed = 0;
  double down_blocked_until = 0;
  uint64_t downs = 0, ups = 0, undos = 0, relapses = 0, windows = 0, held_windows = 0, guest_bound_windows = 0,
           thin_windows = 0, fast_downs = 0;
  int window_closed = 0;        // the last sample closed a measuring window
  const char* decision = "";    // the decision taken at the last sample ("" none)
  const char* last_reason = "";
};

struct DynresSample {
  double budget_s, interval_s, busy_s;
  double interp_s, pass_s, swap_s, pair_share, step_s;
  int pinned;
};

struct DynrtSample {
  double budget_s, interval_s;
  uint64_t frames;
  double cpu_s, gpu_s, framegen_s;
  int pinned;
};

void dynres_default_params(DynresParams* out);
void dynrt_default_params(DynresParams* out);
void dynres_init(DynresController* c, const DynresParams* params, int floor, int ceiling, int current);
void dynrt_init(DynresController* c, const DynresParams* params, int floor, int ceiling, int current);
int dynres_force(DynresController* c, int level);
int dynrt_force(DynresController* c, int level);
void dynres_hold(DynresController* c, double now_s, double hold_s);
void dynrt_hold(DynresController* c, double now_s, double hold_s);
void dynres_note_step_cost(DynresController* c, double seconds);
int dynres_sample(DynresController* c, const DynresSample* sample, double now_s);
int dynrt_sample(DynresController* c, const DynrtSample* sample, double now_s);
double dynres_up_blocked_s(const DynresController* c, int level, double now_s);
double dynrt_up_blocked_s(const DynresController* c, int level, double now_s);
void dynrt_arm_stepdown(DynresController* c);
