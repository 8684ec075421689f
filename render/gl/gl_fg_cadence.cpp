// How many generated pictures fit between two real frames, when each is due, and the guards that
// stop generation when it costs the real frames time.
#include "render/gl/gl_fg.h"

#include <algorithm>
#include <cmath>

// A real frame that spans up to 1.5 % more than a whole number of refreshes counts as that number.
static int fg_slots_of(double interval, double refresh_hz) {
  const double r = interval * refresh_hz;
  // At 60 Hz a frame of 33.3 ms gives r = 2, so i = 2 is the first to pass. With r = 2.03, 2 /
  // 2.03 is 0.985 and still counts as 2; with r = 2.04 it is 0.980 and the answer is 3. Anything
  // shorter than one refresh gives 1.
  for (int i = 1; i < 64; ++i)
    if (i / r >= 0.985) return i;
  return 64;
}

int fg_slots(double interval, double refresh_hz) {
  if (interval <= 0 || refresh_hz <= 0) return 0;
  return fg_slots_of(interval, refresh_hz);
}

double fg_plan_hz(double interval, double refresh_hz) {
  if (interval <= 0 || refresh_hz <= 0) return refresh_hz;
  return fg_slots_of(interval, refresh_hz) / interval;
}

int fg_plan(int ceiling, double interval, double rate, double real_cost, double gen_cost, double fraction) {
  if (interval <= 0 || rate <= 0 || ceiling <= 0) return 0;
  // With interval 0.05 s and rate 60 this is 3 slots. A fraction of 0.8 gives a budget of 0.04 s;
  // a real cost of 0.01 leaves 0.03, and at 0.008 per picture 3 fit. One slot belongs to the real
  // frame, so the answer is 2 unless the ceiling is lower.
  const int slots = (int)std::floor(interval * rate + 0.5);
  if (slots < 2) return 0;
  const double budget = interval * fraction;
  const double room = real_cost > 0 ? budget - real_cost : budget;
  if (room <= 0) return 0;
  // Without a cost estimate a single picture is allowed, and only if a third of the budget is
  // left; its measurement then supplies the estimate.
  if (gen_cost <= 0) return room >= budget / 3 ? 1 : 0;
  const double k = std::floor(room / gen_cost);
  // Limited before the cast, because a tiny gen_cost could give a quotient that does not fit an
  // int.
  const int fit = k > 64 ? 64 : (int)k;
  return std::max(0, std::min({ceiling, slots - 1, fit}));
}

double fg_step_s(int n, double interval, double refresh_hz) {
  if (refresh_hz > 0) return 1.0 / refresh_hz;
  if (n > 0 && interval > 0) return interval / (n + 1);
  return interval < 0 ? 0 : interval;
}

uint64_t fg_next_due(uint64_t due_ns, uint64_t now_ns, uint64_t step_ns) {
  // A due time of 0 means no cadence yet. now_ns >= due_ns must be tested before the subtraction,
  // which would wrap around for an early call.
  if (due_ns != 0 && now_ns >= due_ns && now_ns - due_ns < step_ns / 2) return due_ns + step_ns;
  return now_ns + step_ns;
}

double fg_clock_phase(uint64_t elapsed_ns, uint64_t step_ns, uint64_t interval_ns) {
  if (interval_ns == 0) return 0;
  // With a 10 ms step and a 30 ms interval, elapsed times of 0 and 10 ms give 0.33 and 0.67; at 20
  // ms the phase reaches 1, where the real frame belongs, so 0 ends the series.
  const double p = ((double)elapsed_ns + (double)step_ns) / (double)interval_ns;
  return p >= 0.985 ? 0 : p;
}

void fg_breaker_init(FgBreaker* b, double base, double max, double window) {
  *b = FgBreaker{-1e30, 0, -1e30, base, max, window, 0, nullptr};
}

void fg_breaker_trip(FgBreaker* b, const char* reason, double now) {
  ++b->trips;
  b->reason = reason;
  if (b->open_at > now) return;  // already backing off: only counted
  // With base 0.5, max 8 and window 2, a trip at 10 s closes until 10.5. Another at 12 s is within
  // the window and doubles the wait to 1 s, until 13. One at 16 s is past the window and starts
  // again at 0.5.
  if (b->backoff > 0 && now - b->last_end <= b->window)
    b->backoff = std::min(2 * b->backoff, b->max);
  else
    b->backoff = b->base;
  b->open_at = b->last_end = now + b->backoff;
}

int fg_breaker_open(const FgBreaker* b, double now) { return now >= b->open_at ? 1 : 0; }

void fg_cost_init(FgCostEstimator* e, double backoff_base, double backoff_max) {
  *e = FgCostEstimator{};
  e->over_since = -1;
  e->backoff = e->backoff_base = backoff_base;
  e->backoff_max = backoff_max;
}

void fg_cost_cold(FgCostEstimator* e, int n) { e->cold = std::max(e->cold, n); }

void fg_cost_add(FgCostEstimator* e, double sample, double budget) {
  if (!(sample > 0)) return;
  if (e->cold > 0) {  // the first pictures after new surfaces pay for their warm-up
    --e->cold;
    ++e->discarded;
    return;
  }
  ++e->samples;
  if (e->probing) {
    e->probing = 0;
    // A probe's sample replaces the average outright, since the old one is what kept generation
    // shut.
    e->ema = sample;
    if (budget > 0 && sample > budget)
      e->backoff = std::min(2 * e->backoff, e->backoff_max);
    else
      e->backoff = e->backoff_base;
  } else if (e->ema <= 0) {
    e->ema = sample;
  } else {
    // One reprojection spike (a cold texture) must not close generation for seconds.
    if (e->reproject) sample = std::min(sample, 4 * e->ema);
    // With an average of 2 ms, a 40 ms reprojection sample is first cut to 8 ms and moves the
    // average to 3.2 ms.
    e->ema = 0.8 * e->ema + 0.2 * sample;
  }
  if (budget <= 0 || budget >= e->ema) e->over_since = -1;
}

double fg_cost_estimate(FgCostEstimator* e, double now, double budget) {
  if (e->ema <= 0) return 0;
  if (e->probing) {
    if (now - e->probe_at < e->backoff) return e->ema;
    e->probing = 0;  // the probe never reported: treat as still over
    e->over_since = now;
  }
  if (budget > 0 && e->ema > budget) {
    if (e->over_since < 0) {
      e->over_since = now;
      return e->ema;
    }
    if (now - e->over_since >= e->backoff) {
      ++e->probes;
      e->probing = 1;
      e->over_since = e->probe_at = now;
      // Zero reads as "no estimate", so fg_plan may allow one picture. Until its sample arrives,
      // probing makes later calls return the old average.
      return 0;
    }
    return e->ema;
  }
  e->over_since = -1;
  return e->ema;
}

void fg_ceiling_init(FgCeiling* c, int max, double raise_interval) {
  *c = FgCeiling{max, max, -1e30, raise_interval};
}

void fg_ceiling_trip(FgCeiling* c, int n, double now) {
  if (n <= 0) return;
  // A trip at 4 pictures lowers the ceiling to 3; at 1 or 2 it becomes 1, never 0.
  const int m = std::max(n, 2) - 1;
  c->current = std::min(c->current, m);
  c->last_trip = now;
}

int fg_ceiling_get(FgCeiling* c, double now) {
  while (c->current < c->max && now - c->last_trip >= c->raise_interval) {
    ++c->current;
    if (c->last_trip < -1e29)
      c->last_trip = now;
    else
      c->last_trip += c->raise_interval;
  }
  return c->current;
}

int fg_pace_note(FgPace* p, double now, double period, double limit) {
  if (period <= 0) return 0;
  if (!p->started) {
    p->started = 1;
    p->next_due = now + period;
    return 0;
  }
  const double due = p->next_due;
  if (now > due + limit) {
    p->next_due = now + period;
    return 1;
  }
  // Counting on from the due time keeps small delays from adding up. A frame more than a whole
  // period early restarts the schedule from now.
  p->next_due = period + (now < due - period ? now : due);
  return 0;
}
