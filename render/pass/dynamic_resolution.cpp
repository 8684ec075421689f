/*
 * Chooses a resolution level by summing per-frame timings into windows and deciding when a window
 * closes. Both controllers run the same cycle: gate the sample, accumulate, close the window,
 * judge the last step's trial, then step down, step up or stay. A trial compares the measured load
 * with the predicted one: a good outcome corrects the scaled share behind later predictions, a
 * failed down step can be undone and block further ones. The init functions must run first, since
 * the samplers rely on clamped limits and filled parameters. Skips, holds, gaps and forcing drop
 * the open window and any pending trial.
 */
#include "render/pass/dynamic_resolution.h"

#include <algorithm>

namespace {

// Lies far before the caller's clock, so "time since" tests read as long elapsed and no separate
// unset flag is needed.
constexpr double kNever = -1e9;
// Absorbs rounding in summed times: thirty additions of 1/60 may land just under 0.5 and would
// otherwise keep the window open for one more frame.
constexpr double kEps = 1e-9;

int clamp_level(int level, int floor, int ceiling) { return std::clamp(level, floor, ceiling); }

// Only `share` of the load scales with the squared level; the rest stays fixed. With share 0.6,
// going from 4 to 3 at load 1.0 gives 0.5625 * 0.6 + 0.4 = 0.7375.
double predict(double share, int from, int to, double load) {
  if (from <= 0 || to <= 0) return load;
  const double ratio = double(to) * to / (double(from) * from);
  return load * (ratio * share + 1 - share);
}

// The scaled share learnt from a judged step: how much of the load followed the area.
double learn_share(double share, double weight, int from, int to, double load_before, double load) {
  // Equal levels would make `area` zero and divide by it below; a tiny earlier load would make the
  // quotient meaningless.
  if (!(load_before > 0.05) || from == to) return share;
  const double area = double(to) * to / (double(from) * from) - 1;
  // Inverts predict(): load 1.0 falling to 0.8 from level 4 to 3 gives -0.2 / -0.4375 = 0.457. The
  // clamp keeps one noisy window from teaching an extreme share; with weight 0.3, a share of 0.6
  // then moves to about 0.557.
  const double t = std::clamp((load / load_before - 1) / area, 0.1, 0.95);
  return share + (t - share) * weight;
}

// Reads s->params, so the caller must fill them first.
template <typename S>
void init_common(S* s, int floor, int ceiling, int start) {
  // The ceiling is settled before the floor, and both before the level, because each clamp needs
  // its lower bound not to exceed its upper one. The cap of 32 also keeps level indices inside the
  // per-level arrays.
  s->ceiling = std::clamp(ceiling, 1, 32);
  s->floor = std::clamp(floor, 1, s->ceiling);
  s->level = clamp_level(start, s->floor, s->ceiling);
  s->scaled_share = s->params.scaled_share;
  s->down_block_len = s->params.down_block_s;
  s->last_change = kNever;
  for (int i = 0; i < kDynresLevels; ++i) {
    s->up_since[i] = kNever;
    s->up_block_len[i] = s->params.up_block_s;
  }
  s->last_reason = "start";
}

// A step down out of a level stepped up into only recently: stepping up into it again is blocked,
// for twice as long each time.
template <typename S>
void note_relapse(S* s, double now) {
  // Reads the level being left, so it has to run before s->level is changed.
  const int l = s->level;
  if (now - s->up_since[l] < s->params.relapse_s) {
    // The current length is used first and doubled for the next relapse: by default 10 s, then 20
    // s, up to 160 s.
    s->up_blocked_until[l] = now + s->up_block_len[l];
    s->up_block_len[l] = std::min(s->params.up_block_max_s, 2 * s->up_block_len[l]);
    ++s->relapses;
  }
  // Forgets the step up, so returning to this level through an undo does not count as a fresh step
  // up.
  s->up_since[l] = kNever;
}

// Ends the growing block once a level has lasted long enough after its step up. kNever passes the
// test too, so a level reached by a step down or an undo gets its length reset at the next call.
template <typename S>
void settle_level(S* s, double now) {
  const int l = s->level;
  if (now - s->up_since[l] >= s->params.level_settle_s) {
    s->up_block_len[l] = s->params.up_block_s;
    s->up_since[l] = kNever;
  }
}

template <typename S>
double up_blocked(const S* s, int level, double now) {
  if (!s || level < 0 || level > 32) return 0;
  return std::max(0.0, s->up_blocked_until[level] - now);
}

// Abandons the open window and its trial, since a measurement with a hole in it can't be judged.
// Clearing prev_load stops windows on either side of the break from counting as two busy ones in a
// row. The level, the blocks and a scheduled undo survive.
void window_reset(DynresState* s) {
  if (s->samples) ++s->held_windows;
  s->sum_budget = s->sum_cost = s->sum_interval = 0;
  s->samples = s->late_count = 0;
  s->trial_pending = 0;
  s->headroom_s = 0;
  s->prev_load = -1;
  s->up_armed = 0;
}

// Leaves a strike and the armed step-down in place; only the window, the trial and the streaks
// built on consecutive windows go.
void window_reset(DynrtState* s) {
  if (s->samples) ++s->held_windows;
  s->sum_budget = s->sum_interval = s->sum_render = s->sum_blocked = s->sum_framegen = 0;
  s->samples = s->rt_frames = 0;
  s->trial_pending = 0;
  s->headroom_s = 0;
  s->over_streak = 0;
}

}  // namespace

void dynres_default_params(DynresParams* p) {
  if (!p) return;
  *p = DynresParams{0.5, 1.1, 4.0,  1.0,  0.9,  2,    0.92, 0.8,  2.0,  6,    0.3,  1.0,  30.0, 480.0,
                    300.0, 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

void dynrt_default_params(DynrtParams* p) {
  if (!p) return;
  *p = DynrtParams{0.25, 0.15, 2,     1.0,   0.05,  0.01, 1.03, 0.9, 0.7,  3.0, 2.0, 0.3,  20.0, 320.0,
                   300.0, 2.0, 10.0, 10.0, 160.0, 60.0, 0.8,  0.3,  4.0, 1.0, 0.5, 6.0, 0.78};
}

void dynres_init(DynresState* s, const DynresParams* params, int floor, int ceiling, int start) {
  if (!s) return;
  *s = DynresState{};
  // Parameters come before init_common(), which copies the starting share and block lengths out of
  // them.
  if (params) s->params = *params;
  else dynres_default_params(&s->params);
  init_common(s, floor, ceiling, start);
  s->step_cost_s = s->params.step_cost_s;
  s->last_down = s->last_not_bound = kNever;
  s->prev_load = -1;
}

void dynrt_init(DynrtState* s, const DynrtParams* params, int floor, int ceiling, int start) {
  if (!s) return;
  *s = DynrtState{};
  if (params) s->params = *params;
  else dynrt_default_params(&s->params);
  init_common(s, floor, ceiling, start);
  s->last_undo = kNever;
  // A positive duration starts the controller armed; the deadline stays 0 until the first measured
  // window sets it.
  s->stepdown_armed = s->params.stepdown_armed_s > 0 ? 1 : 0;
}

double dynres_predict(const DynresState* s, int from, int to, double load) {
  return s ? predict(s->scaled_share, from, to, load) : load;
}
double dynrt_predict(const DynrtState* s, int from, int to, double load) {
  return s ? predict(s->scaled_share, from, to, load) : load;
}

// Most calls only add to the window. A level change comes either from an armed step up, between
// window closes, or from an undo or a step down at a close.
int dynres_sample(DynresState* s, const DynresSample* x, double now) {
  if (!s) return 0;
  // Written as !(budget > 0) so that a NaN budget is refused as well.
  if (s->forced || !x || !(x->budget_s > 0)) return s->level;
  const DynresParams& p = s->params;
  if (x->skip) {
    window_reset(s);
    return s->level;
  }
  if (now < s->hold_until) {
    if (s->samples) window_reset(s);
    return s->level;
  }
  // With the defaults at 60 Hz, an interval above 4/60 s (about 67 ms) is taken as an
  // interruption, not as load, and measuring pauses for one second. The max keeps a longer hold
  // already running.
  if (x->interval_s > p.gap_factor * x->budget_s) {
    s->hold_until = std::max(s->hold_until, now + std::max(p.gap_hold_s, 0.0));
    window_reset(s);
    s->last_reason = "gap";
    return s->level;
  }
  // A step up armed by an earlier window is taken on a frame with time to spare for it.
  if (s->up_armed && x->budget_s - std::max(x->cost_s, 0.0) >= s->step_cost_s && s->level < s->ceiling) {
    // The trial is recorded before the level moves, because trial_from and the prediction need the
    // old level. The test above wants room for the change itself: a 16.7 ms budget with 10 ms of
    // cost leaves 6.7 ms, enough for a 4 ms estimate.
    s->trial_pending = 1, s->trial_from = s->level, s->trial_to = s->level + 1, s->trial_windows = 0;
    s->trial_is_down = 0, s->trial_load_before = s->load;
    s->trial_predicted = dynres_predict(s, s->level, s->level + 1, s->load);
    ++s->level;
    s->up_since[s->level] = now;
    ++s->ups;
    s->prev_load = -1;
    s->last_reason = "headroom";
    s->last_was_up = 1;
    s->headroom_s = 0;
    s->up_armed = 0;
    s->last_change = s->decision_time = now;
    return s->level;
  }
  s->sum_budget += x->budget_s;
  s->sum_cost += std::max(x->cost_s, 0.0);
  s->sum_interval += x->interval_s;
  ++s->samples;
  if (x->interval_s > p.late_factor * x->budget_s) ++s->late_count;
  if (s->sum_budget < p.window_s - kEps) return s->level;

  // Kept because the sums are cleared below, while the headroom total still needs the length of
  // this window.
  const double window_budget = s->sum_budget;
  s->load = s->sum_cost / s->sum_budget;
  s->late = s->late_count;
  s->vblank_hz = s->sum_interval > 0 ? s->samples / s->sum_interval : 0;
  ++s->windows;
  s->sum_budget = s->sum_cost = s->sum_interval = 0;
  s->samples = s->late_count = 0;

  // The second closed window is the one judged: an armed step up can land in mid-window, so the
  // first may mix frames of both levels.
  if (s->trial_pending && ++s->trial_windows >= 2) {
    s->trial_pending = 0;
    const double predicted_drop = s->trial_load_before - s->trial_predicted;
    const double actual_drop = s->trial_load_before - s->load;
    // The step failed if it brought less than bound_fraction of the promised drop. From 1.0 with
    // 0.7375 predicted, 0.3 * 0.2625 = 0.079 is required, so a load of 0.95 fails.
    if (s->trial_is_down && predicted_drop > 0 && p.bound_fraction * predicted_drop > actual_drop) {
      // A long time without a failed step forgets the doubling, so the block starts from its base
      // length again.
      if (now - s->last_not_bound > p.down_block_reset_s) s->down_block_len = p.down_block_s;
      s->down_blocked_until = now + s->down_block_len;
      s->down_block_len = std::min(p.down_block_max_s, 2 * s->down_block_len);
      s->undo_target = s->trial_from;
      s->undo_at = now + p.undo_delay_s;
      s->last_not_bound = s->decision_time = now;
      s->last_reason = "down step did not lower the load (not resolution-bound)";
    } else {
      s->scaled_share = learn_share(s->scaled_share, p.share_weight, s->trial_from, s->trial_to,
                                    s->trial_load_before, s->load);
    }
  }
  // Checked only at window closes. The down block outlasts the undo delay under the defaults (30 s
  // against 1 s), so the restored level isn't lowered again at once.
  if (s->undo_target && now >= s->undo_at) {
    const int target = clamp_level(s->undo_target, s->floor, s->ceiling);
    s->undo_target = 0;
    if (target != s->level) {
      s->level = target;
      ++s->undos;
      s->prev_load = -1;
      s->last_reason = "undo";
      s->last_was_up = 1;
      s->headroom_s = 0;
      s->up_armed = 0;
      s->last_change = s->decision_time = now;
      return s->level;
    }
  }
  settle_level(s, now);
  // Saved before being overwritten, as the busy test needs both this load and the one before. A
  // value of -1 means no comparable window.
  const double previous = s->prev_load;
  s->prev_load = s->load;
  // No new step while one is being judged or is due to be undone, or the trial would measure two
  // changes at once.
  if (s->trial_pending || s->undo_target) return s->level;
  const bool busy = (s->load >= p.busy_load && s->late >= p.busy_late) ||
                    (s->load > p.busy2_load && previous > p.busy2_load);
  if (busy) {
    s->headroom_s = 0;
    s->up_armed = 0;
    // The dwell after a step down is waived when the window holds many late frames (six by
    // default).
    if (s->level <= s->floor || now < s->down_blocked_until ||
        (now - s->last_down < p.down_dwell_s && s->late < p.down_dwell_late))
      return s->level;
    // Takes the highest level predicted to fit, or the floor if none does. At level 4 with load
    // 1.2 and share 0.6, level 3 predicts 0.885 and level 2 predicts 0.66, so a target of 0.8
    // picks 2.
    int target = s->floor;
    for (int i = s->level - 1; i >= s->floor; --i)
      if (dynres_predict(s, s->level, i, s->load) <= p.down_target_load) {
        target = i;
        break;
      }
    note_relapse(s, now);
    s->trial_pending = 1, s->trial_from = s->level, s->trial_to = target, s->trial_windows = 0;
    s->trial_is_down = 1, s->trial_load_before = s->load;
    s->trial_predicted = dynres_predict(s, s->level, target, s->load);
    ++s->downs;
    s->level = target;
    s->prev_load = -1;
    s->last_was_up = 0;
    s->last_reason = s->late >= p.busy_late ? "busy with late frames" : "busy for two windows";
    s->last_change = s->last_down = s->decision_time = now;
    return s->level;
  }
  if (s->level >= s->ceiling) {
    s->headroom_s = 0;
    s->up_armed = 0;
    return s->level;
  }
  // Headroom must be unbroken: one late frame, or a predicted load above up_load at the next
  // level, starts the count again.
  if (s->late > 0 || dynres_predict(s, s->level, s->level + 1, s->load) > p.up_load) s->headroom_s = 0;
  else s->headroom_s += window_budget;
  const double dwell = s->last_was_up ? p.up_dwell_after_up_s : p.up_dwell_after_down_s;
  // This only arms the step; a later sample with enough spare time takes it. The ceiling check
  // above keeps level + 1 within the array.
  s->up_armed = s->headroom_s >= p.up_headroom_s - kEps && now - s->last_change >= dwell &&
                now >= s->up_blocked_until[s->level + 1];
  return s->level;
}

int dynrt_stepdown_target(const DynrtState* s, int level, double load) {
  if (!s) return level;
  if (level - 1 <= s->floor) return std::min(level, s->floor);
  const double l2 = double(level) * level;
  for (int i = level - 1; i >= s->floor + 1; --i)
    if (s->params.fast_target_load >= double(i) * i * load / l2) return i;
  return s->floor;
}

int dynrt_sample(DynrtState* s, const DynrtSample* x, double now) {
  if (!s) return 0;
  if (s->forced || !x || !(x->budget_s > 0)) return s->level;
  const DynrtParams& p = s->params;
  if (x->skip) {
    window_reset(s);
    return s->level;
  }
  if (now < s->hold_until) {
    if (s->samples) window_reset(s);
    return s->level;
  }
  // Time spent waiting on a full queue is back-pressure, not an interruption, so it must not
  // trigger the gap hold.
  const double unblocked = x->interval_s - (x->blocked_s > 0 ? x->blocked_s : 0);
  if (unblocked > p.gap_factor * x->budget_s) {
    s->hold_until = std::max(s->hold_until, now + std::max(p.gap_hold_s, 0.0));
    window_reset(s);
    s->last_reason = "gap";
    return s->level;
  }
  s->sum_budget += x->budget_s;
  s->sum_interval += x->interval_s;
  ++s->samples;
  if (x->frames > 0 && x->render_s >= 0) {
    s->rt_frames += x->frames;
    s->sum_render += x->render_s;
    // Capped at the render time so that the load without frame generation can't turn negative.
    s->sum_framegen += std::min(x->render_s, std::max(x->framegen_s, 0.0));
  }
  if (x->blocked_s > 0) s->sum_blocked += x->blocked_s;
  if (s->sum_budget < p.window_s - kEps) return s->level;

  ++s->windows;
  const double budget = s->sum_budget, interval = s->sum_interval, render = s->sum_render,
               blocked = s->sum_blocked, framegen = s->sum_framegen;
  const int samples = s->samples, frames = s->rt_frames;
  s->sum_budget = s->sum_interval = s->sum_render = s->sum_blocked = s->sum_framegen = 0;
  s->samples = s->rt_frames = 0;
  // Too few finished frames make the average unreliable: 7 frames in 15 samples is below the
  // default half. The test for zero also protects the divisions below when thin_fraction is 0.
  if (frames == 0 || frames < p.thin_fraction * samples) {
    ++s->thin_windows;
    s->over_streak = 0;
    s->headroom_s = 0;
    s->trial_pending = 0;
    return s->level;
  }
  const double mean_budget = budget / samples, mean_interval = interval / samples;
  // Averaged over rendered frames, not samples: 0.2 s for 10 frames is 20 ms each, a load of 1.2
  // at 60 Hz, even if 15 samples were taken.
  const double per_frame = render / frames;
  s->load = per_frame / mean_budget;
  s->render_load = (render - framegen) / frames / mean_budget;
  s->bp_share = interval > 0 ? blocked / interval : 0;
  s->guest_hz = interval > 0 ? samples / interval : 0;
  // The countdown starts at the first measured window, so thin windows before it don't use up the
  // armed time.
  if (s->stepdown_armed && s->armed_deadline <= 0) s->armed_deadline = now + p.stepdown_armed_s;
  if (s->stepdown_armed && now > s->armed_deadline) s->stepdown_armed = 0;
  // Frames are late, the queue is clear and rendering fills too little of the interval to explain
  // it. With a 25 ms interval and 18 ms per frame, 0.9 * 25 = 22.5 exceeds 18, so the load of 1.08
  // leads to no step down.
  s->guest_bound = s->bp_share < p.clear_share && mean_interval > p.guest_late_factor * mean_budget &&
                   p.guest_cost_fraction * mean_interval > per_frame;
  if (s->guest_bound) ++s->guest_bound_windows;

  if (s->strike && now - s->strike_time > p.strike_s) s->strike = 0;
  if (s->trial_pending && ++s->trial_windows >= 2) {
    s->trial_pending = 0;
    const double predicted_drop = s->trial_load_before - s->trial_predicted;
    const double actual_drop = s->trial_load_before - s->load;
    const bool failed = s->trial_is_down && predicted_drop > 0 && p.bound_fraction * predicted_drop > actual_drop;
    // A step taken while the queue was full may show its gain as a cleared queue instead.
    const bool excused = failed && s->trial_bp_before >= p.queue_share && s->bp_share < p.clear_share;
    if (failed && !excused) {
      s->stepdown_armed = 0;
      // A first failure keeps the lower level and only remembers where it came from; a second one
      // before the strike expires undoes both.
      if (!s->strike) {
        s->strike = 1, s->strike_from = s->trial_from, s->strike_time = now;
        s->last_reason = "down step removed less than predicted (one strike)";
        s->decision_time = now;
      } else {
        s->strike = 0;
        if (now - s->last_undo > p.down_block_reset_s) s->down_block_len = p.down_block_s;
        // The higher starting point wins: 6 to 5 and then 5 to 4, both failing, returns to 6.
        const int target = clamp_level(std::max(s->strike_from, s->trial_from), s->floor, s->ceiling);
        if (target != s->level) {
          s->level = target;
          ++s->undos;
          s->last_change = now;
        }
        s->last_undo = now;
        s->down_blocked_until = now + s->down_block_len;
        s->down_block_len = std::min(p.down_block_max_s, 2 * s->down_block_len);
        s->last_reason = "two down steps did not lower the cost: undone, down steps blocked";
        s->decision_time = now;
        s->over_streak = 0;
        s->headroom_s = 0;
        return s->level;
      }
    } else {
      if (s->trial_is_down) s->strike = 0;
      s->scaled_share = learn_share(s->scaled_share, p.share_weight, s->trial_from, s->trial_to,
                                    s->trial_load_before, s->load);
    }
  }
  settle_level(s, now);
  if (s->trial_pending) return s->level;

  if (s->guest_bound) {
    s->last_reason = "guest-bound (no step)";
    s->over = s->over_streak = 0;
    // Once a step has fired while armed, the first measured window that is no longer over budget
    // ends the fast mode.
    if (s->stepdown_fired) s->stepdown_armed = 0;
  } else if (s->load >= 1 - p.budget_margin || s->bp_share >= p.queue_share) {
    s->over = 1;
    s->headroom_s = 0;
    ++s->over_streak;
    // A full queue or a load at the interval limit acts at once; a milder overrun, such as 0.9,
    // must last over_windows windows.
    const bool queue = s->bp_share >= p.queue_share, over_interval = s->load >= p.interval_load;
    const char* reason = queue           ? "queue full (render thread behind)"
                         : over_interval ? "render cost over the interval"
                         : s->over_streak >= p.over_windows ? "render cost over budget"
                                                            : nullptr;
    if (!reason) return s->level;
    if (s->level <= s->floor) {
      s->last_reason = "over budget at the floor";
      return s->level;
    }
    if (now < s->down_blocked_until) return s->level;
    int target = s->level - 1;
    // A full queue alone doesn't show how far to drop, so the jump then needs a high load or a
    // lasting overrun too; otherwise the step is one level.
    if (s->stepdown_armed &&
        (!queue || s->load >= p.interval_load || s->over_streak >= p.over_windows)) {
      target = dynrt_stepdown_target(s, s->level, s->load);
      if (target < s->level - 1) {
        ++s->fast_downs;
        reason = "fast step-down to the level the area ratio predicts within budget";
      }
    }
    if (s->stepdown_armed) s->stepdown_fired = 1;
    // Must precede the level change, as must the trial fields, which describe the level being
    // left.
    note_relapse(s, now);
    s->trial_pending = 1, s->trial_from = s->level, s->trial_to = target, s->trial_windows = 0;
    s->trial_is_down = 1, s->trial_load_before = s->load, s->trial_bp_before = s->bp_share;
    s->trial_predicted = dynrt_predict(s, s->level, target, s->load);
    ++s->downs;
    s->level = target;
    s->over_streak = 0;
    s->last_reason = reason;
    s->last_change = s->decision_time = now;
    return s->level;
  } else {
    s->over = s->over_streak = 0;
    if (s->stepdown_fired) s->stepdown_armed = 0;
  }

  if (s->level >= s->ceiling || s->bp_share >= p.clear_share ||
      dynrt_predict(s, s->level, s->level + 1, s->load) > p.up_load)
    s->headroom_s = 0;
  else
    s->headroom_s += budget;
  // Unlike the other controller, this one steps up right at the window close, without waiting for
  // a frame with spare time.
  if (s->level < s->ceiling && s->headroom_s >= p.up_headroom_s - kEps && now - s->last_change >= p.up_dwell_s &&
      now >= s->up_blocked_until[s->level + 1]) {
    s->stepdown_armed = 0;
    s->trial_pending = 1, s->trial_from = s->level, s->trial_to = s->level + 1, s->trial_windows = 0;
    s->trial_is_down = 0, s->trial_load_before = s->load, s->trial_bp_before = s->bp_share;
    s->trial_predicted = dynrt_predict(s, s->level, s->level + 1, s->load);
    ++s->level;
    s->up_since[s->level] = now;
    ++s->ups;
    s->headroom_s = 0;
    s->last_reason = "headroom";
    s->last_change = s->decision_time = now;
  }
  return s->level;
}

void dynres_hold(DynresState* s, double now, double seconds) {
  if (!s) return;
  // A new hold can lengthen the running one but not shorten it.
  s->hold_until = std::max(s->hold_until, now + std::max(seconds, 0.0));
  window_reset(s);
}

void dynrt_hold(DynrtState* s, double now, double seconds) {
  if (!s) return;
  s->hold_until = std::max(s->hold_until, now + std::max(seconds, 0.0));
  window_reset(s);
}

int dynres_force(DynresState* s, int level) {
  if (!s) return 0;
  if (level > 0) {
    // The floor is at least 1, so the clamped level is nonzero and `forced` doubles as the flag
    // that stops sampling.
    s->forced = s->level = clamp_level(level, s->floor, s->ceiling);
    s->last_reason = "forced";
    s->trial_pending = 0;
    // A scheduled undo would otherwise move the level once the force is released.
    s->undo_target = 0;
  } else {
    // The level stays where it was forced; control resumes from there.
    s->forced = 0;
    s->last_reason = "force released";
  }
  window_reset(s);
  return s->level;
}

int dynrt_force(DynrtState* s, int level) {
  if (!s) return 0;
  if (level > 0) {
    s->forced = s->level = clamp_level(level, s->floor, s->ceiling);
    s->last_reason = "forced";
    s->trial_pending = 0;
  } else {
    s->forced = 0;
    s->last_reason = "force released";
  }
  window_reset(s);
  return s->level;
}

void dynres_note_step_cost(DynresState* s, double seconds) {
  // Moves 30% of the way to each measurement: an estimate of 4 ms and a measured 10 ms give 5.8
  // ms.
  if (s && seconds > 0) s->step_cost_s += (seconds - s->step_cost_s) * 0.3;
}

double dynres_up_blocked_s(const DynresState* s, int level, double now) { return up_blocked(s, level, now); }
double dynrt_up_blocked_s(const DynrtState* s, int level, double now) { return up_blocked(s, level, now); }

void dynrt_arm_stepdown(DynrtState* s) {
  if (!s || !(s->params.stepdown_armed_s > 0)) return;
  s->stepdown_armed = 1;
  s->stepdown_fired = 0;
  // Zero makes the next measured window set a fresh deadline, even if an earlier one had passed.
  s->armed_deadline = 0;
}
