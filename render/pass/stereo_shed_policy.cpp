/*
 * Decides when drawing a stereo pair costs too much and should be skipped. Measured costs feed a
 * running average; while it is over budget, pairs are shed in streaks, and each streak ends with
 * one pair let through as a probe. Initialise first, then apply the environment, which overrides
 * only the settings it names. A reset clears the average and the streak but keeps settings, the
 * shed total and the age of the last good pair.
 */
#include "render/pass/stereo_shed_policy.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"

void stereo_shed_policy_init(StereoShedPolicy* p) {
  if (!p) return;
  std::memset(p, 0, sizeof(*p));
  p->enabled = 1;
  p->probe_ms = 250;
  p->max_streak = 8;
  p->hysteresis = 0.9;
}

void stereo_shed_policy_configure_from_env(StereoShedPolicy* p) {
  if (!p) return;
  if (const char* v = psx_env_get("PSX_STEREO_SHED")) p->enabled = v[0] != '0' && v[0] != '\0';
  if (const char* v = psx_env_get("PSX_STEREO_SHED_PROBE_MS")) {
    const double ms = std::strtod(v, nullptr);
    // The negated comparison also catches NaN, which becomes 10.
    p->probe_ms = !(ms >= 10) ? 10 : ms > 5000 ? 5000 : ms;
  }
  if (const char* v = psx_env_get("PSX_STEREO_SHED_MAX_STREAK")) {
    const long n = std::strtol(v, nullptr, 0);
    p->max_streak = n <= 0 ? 1u : n > 240 ? 240u : uint32_t(n);
  }
  if (const char* v = psx_env_get("PSX_STEREO_SHED_HYSTERESIS")) {
    const double h = std::strtod(v, nullptr);
    p->hysteresis = !(h >= 0.5) ? 0.5 : h > 1 ? 1.0 : h;
  }
}

double stereo_shed_policy_set_budget(StereoShedPolicy* p, double budget_ms) {
  if (!p) return 0;
  p->budget_ms = budget_ms > 0 ? budget_ms : 0;
  return p->budget_ms;
}

void stereo_shed_policy_reset(StereoShedPolicy* p) {
  if (!p) return;
  p->avg_ms = 0;
  p->shedding = p->probe_pending = 0;
  p->streak = 0;
  p->streak_start_ms = 0;
  p->pairs = 0;
}

int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now) {
  if (!p || !p->enabled) return 0;
  // With a budget of 10 and hysteresis 0.9, shedding starts above 10 and stops below 9; in between
  // the current state holds.
  if (p->avg_ms > p->budget_ms) {
    if (!p->shedding) {
      p->shedding = 1;
      p->streak = 0;
      p->streak_start_ms = now;
    }
  } else if (p->avg_ms < p->budget_ms * p->hysteresis) {
    p->shedding = 0;
    p->streak = 0;
    return 0;
  } else if (!p->shedding) {
    return 0;
  }
  const uint64_t elapsed = now > p->streak_start_ms ? now - p->streak_start_ms : 0;
  if (p->streak < p->max_streak && double(elapsed) < std::floor(p->probe_ms)) {
    ++p->streak;
    ++p->sheds;
    return 1;
  }
  p->probe_pending = 1;
  p->streak = 0;
  p->streak_start_ms = now;
  return 0;
}

void stereo_shed_policy_note_pair(StereoShedPolicy* p, uint64_t now, int ok, double cost) {
  if (!p) return;
  if (!(cost >= 0)) cost = 0;
  if (p->probe_pending) {
    // A probe replaces the average outright, since the old one dates from before the streak.
    p->avg_ms = cost;
    p->probe_pending = 0;
    if (cost <= p->budget_ms) {
      p->shedding = 0;
      p->streak = 0;
    }
  } else {
    p->avg_ms = p->pairs == 0 ? cost : 0.9 * p->avg_ms + 0.1 * cost;
  }
  ++p->pairs;
  if (ok) {
    p->last_pair_ms = now;
    p->has_pair = 1;
  }
}

uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p) { return p ? p->streak : 0; }

uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now) {
  if (!p || !p->shedding || p->streak_start_ms > now) return 0;
  const uint64_t d = now - p->streak_start_ms;
  return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(d);
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy* p) { return p ? p->avg_ms : 0; }

uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now) {
  if (!p || !p->has_pair) return 0;
  return now > p->last_pair_ms ? now - p->last_pair_ms : 0;
}

double stereo_shed_budget_ms(double vr_budget_ms, uint32_t vblank_cycles, uint32_t period, uint32_t* source) {
  static const double env_budget = [] {
    const char* v = psx_env_get("PSX_STEREO_SHED_BUDGET_MS");
    const double ms = v ? std::strtod(v, nullptr) : 0;
    return ms > 0 && ms < 1000 ? ms : 0.0;
  }();
  uint32_t src = 0;
  double budget;
  if (env_budget > 0) {
    src = 2;
    budget = env_budget;
  } else if (vr_budget_ms > 0) {
    src = 1;
    budget = vr_budget_ms;
  } else {
    // The CPU runs 33868.8 cycles per ms, and a fifth is held back: 564480 cycles with period 2
    // are 33.3 ms, giving a budget of about 26.7.
    budget = double(vblank_cycles) * period / 33868.8 * 0.8;
  }
  if (source) *source = src;
  return budget;
}
