// When stereo pairs cost more than a frame allows, the stereo driver skips ("sheds") pair requests and
// keeps the last pair on screen, rendering a probe pair now and then to learn whether the cost came
// down. Times are host milliseconds passed in by the caller; the policy reads no clock.
#pragma once
#include <cstdint>

struct StereoShedPolicy {
  int32_t enabled;
  double budget_ms;  // never negative
  double probe_ms;   // longest shedding stretch before a probe pair
  uint32_t max_streak;  // most sheds in a row before a probe pair
  double hysteresis;    // shedding stops below budget x hysteresis
  double avg_ms;
  int32_t shedding;
  int32_t probe_pending;
  uint32_t streak;
  uint64_t streak_start_ms;
  uint64_t last_pair_ms;
  int32_t has_pair;
  uint64_t pairs;
  uint64_t sheds;
};

void stereo_shed_policy_init(StereoShedPolicy* p);
// PSX_STEREO_SHED, _PROBE_MS, _MAX_STREAK, _HYSTERESIS; an unset variable keeps the field.
void stereo_shed_policy_configure_from_env(StereoShedPolicy* p);
double stereo_shed_policy_set_budget(StereoShedPolicy* p, double budget_ms);
void stereo_shed_policy_reset(StereoShedPolicy* p);
int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now_ms);
void stereo_shed_policy_note_pair(StereoShedPolicy* p, uint64_t now_ms, int ok, double cost_ms);
uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p);
uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy* p);
uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms);

// The budget of one pair request: PSX_STEREO_SHED_BUDGET_MS (source 2), else the VR host's budget
// (source 1), else 80% of the guest time of `period` frames (source 0).
double stereo_shed_budget_ms(double vr_budget_ms, uint32_t vblank_cycles, uint32_t period, uint32_t* source);
