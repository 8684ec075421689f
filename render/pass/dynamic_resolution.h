// The dynamic-resolution controllers: two feedback loops choosing the OpenGL renderer's internal
// resolution level (1..32) so that each frame's work fits the guest's frame period. The main-thread
// controller (dynres_) serves rendering on the emulator thread, the render-thread controller (dynrt_)
// the OpenGL render thread, whose cost and back-pressure it measures. Plain records the host frame
// loop drives with one sample per presented frame; they only decide and never touch the renderer, a
// clock or the environment. Times are seconds on the caller's monotonic clock; loads are cost over
// budget. Emulator thread only.
#pragma once
#include <cstdint>

constexpr int kDynresLevels = 33;  // per-level arrays are indexed by the level (1..32)

struct DynresParams {
  double window_s, late_factor, gap_factor, gap_hold_s, busy_load;
  int busy_late;
  double busy2_load, down_target_load, down_dwell_s;
  int down_dwell_late;
  double bound_fraction, undo_delay_s, down_block_s, down_block_max_s, down_block_reset_s, up_load, up_headroom_s,
      up_dwell_after_up_s, up_dwell_after_down_s, relapse_s, up_block_s, up_block_max_s, level_settle_s,
      scaled_share, share_weight, step_cost_s;
};

struct DynresState {
  DynresParams params;
  int floor, ceiling, level, forced;
  double scaled_share;
  double sum_budget, sum_cost, sum_interval;  // the open window
  int samples, late_count;
  double load, vblank_hz;  // of the last closed window
  int late;
  double prev_load;  // -1 none
  double hold_until, headroom_s;
  int up_armed;
  double last_change, last_down;
  int last_was_up;
  double up_since[kDynresLevels], up_blocked_until[kDynresLevels], up_block_len[kDynresLevels];
  double down_blocked_until, down_block_len, last_not_bound;
  int trial_pending, trial_from, trial_to, trial_windows, trial_is_down;
  double trial_load_before, trial_predicted;
  int undo_target;
  double undo_at;
  double step_cost_s;
  uint64_t downs, ups, undos, relapses, windows, held_windows;
  const char* last_reason;
  double decision_time;
};

// One presented frame: the guest frame period, wall time since the previous sample, the part of it
// the frame's work took, and whether it must not be measured.
struct DynresSample {
  double budget_s, interval_s, cost_s;
  int skip;
};

struct DynrtParams {
  double window_s, budget_margin;
  int over_windows;
  double interval_load, queue_share, clear_share, guest_late_factor, guest_cost_fraction, up_load, up_headroom_s,
      up_dwell_s, bound_fraction, down_block_s, down_block_max_s, down_block_reset_s, strike_s, relapse_s,
      up_block_s, up_block_max_s, level_settle_s, scaled_share, share_weight, gap_factor, gap_hold_s,
      thin_fraction, stepdown_armed_s, fast_target_load;
};

struct DynrtState {
  DynrtParams params;
  int floor, ceiling, level, forced;
  double scaled_share;
  double sum_budget, sum_interval, sum_render, sum_blocked, sum_framegen;  // the open window
  int samples, rt_frames;
  double load, bp_share, guest_hz, render_load;  // of the last closed window
  int guest_bound, over, over_streak;
  double hold_until, headroom_s, last_change;
  double up_since[kDynresLevels], up_blocked_until[kDynresLevels], up_block_len[kDynresLevels];
  double down_blocked_until, down_block_len, last_undo;
  int trial_pending, trial_from, trial_to, trial_windows, trial_is_down;
  double trial_load_before, trial_predicted, trial_bp_before;
  int strike, strike_from;
  double strike_time;
  int stepdown_armed, stepdown_fired;
  double armed_deadline;
  uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
  const char* last_reason;
  double decision_time;
};

// One presented frame on the render thread: render-thread frames completed since the previous
// sample, its busy seconds (frame generation included, framegen_s of them), and the seconds the
// emulator waited on a full render queue.
struct DynrtSample {
  double budget_s, interval_s;
  int frames;
  double render_s, blocked_s;
  int skip;
  double framegen_s;
};

void dynres_default_params(DynresParams* out);
void dynrt_default_params(DynrtParams* out);
// Zeroes the state; params null takes the defaults; ceiling clamped to 1..32, floor to 1..ceiling,
// the start level to floor..ceiling.
void dynres_init(DynresState* s, const DynresParams* params, int floor, int ceiling, int start);
void dynrt_init(DynrtState* s, const DynrtParams* params, int floor, int ceiling, int start);
// The level to use after one sample (also stored). No sample, a budget of 0 or less, or a forced
// level changes nothing at all.
int dynres_sample(DynresState* s, const DynresSample* sample, double now);
int dynrt_sample(DynrtState* s, const DynrtSample* sample, double now);
// Samples before now + seconds are discarded; the open window is dropped.
void dynres_hold(DynresState* s, double now, double seconds);
void dynrt_hold(DynrtState* s, double now, double seconds);
// A level above 0 (clamped to the range) is forced; 0 or less releases it. Returns the level.
int dynres_force(DynresState* s, int level);
int dynrt_force(DynrtState* s, int level);
// The measured duration of one level change, smoothed into the step-cost estimate.
void dynres_note_step_cost(DynresState* s, double seconds);
// Seconds a step up into the level stays refused; 0 for a level outside 0..32.
double dynres_up_blocked_s(const DynresState* s, int level, double now);
double dynrt_up_blocked_s(const DynrtState* s, int level, double now);
// The load at level `to` predicted from the load at `from` (the scaled share grows with the area).
double dynres_predict(const DynresState* s, int from, int to, double load);
double dynrt_predict(const DynrtState* s, int from, int to, double load);
// Arms the fast step-down (after a state load, the game's entry or a resize).
void dynrt_arm_stepdown(DynrtState* s);
// The highest level below `level` whose predicted load reaches the fast target; the floor when none.
int dynrt_stepdown_target(const DynrtState* s, int level, double load);
