// The render passes' dynamic-resolution controllers before they land: limits, force and hold are
// kept, nothing is measured, and the level only moves when forced. Weak, so the real controllers win.
#include "host/dynres_controller.h"

// Keeps a resolution level between a floor and a ceiling for two sets of entry points, dynres_ and
// dynrt_, which share the init, force and hold helpers. The state lives in the caller's
// DynresController, so init has to run before the other calls. Sampling ignores its measurements
// and returns the forced level, or the current one when none is forced.
#define TV_WEAK __attribute__((weak))

namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void init(DynresController* c, const DynresParams* params, int floor, int ceiling, int current) {
  *c = DynresController{};
  if (params) c->params = *params;
  // The ceiling is settled first because it bounds the floor, and both bound the level: ceiling 4,
  // floor 6 and current 1 give floor 4 and level 4.
  c->ceiling = clamp(ceiling, 1, 32);
  c->floor = clamp(floor, 1, c->ceiling);
  c->level = clamp(current, c->floor, c->ceiling);
}

int force(DynresController* c, int level) {
  // Zero or less ends the force but leaves the level in place, so a release after forcing 3 still
  // returns 3.
  if (level <= 0) {
    c->forced = 0;
    c->last_reason = "force released";
    return c->level;
  }
  c->forced = clamp(level, c->floor, c->ceiling);
  c->level = c->forced;
  return c->level;
}

void hold(DynresController* c, double now_s, double hold_s) {
  // A hold is only ever lengthened: with hold_until at 15, a 2 second hold requested at 10 changes
  // nothing.
  if (now_s + hold_s > c->hold_until) c->hold_until = now_s + hold_s;
}

}  // namespace

TV_WEAK void dynres_default_params(DynresParams* out) { *out = DynresParams{}; }
TV_WEAK void dynrt_default_params(DynresParams* out) { *out = DynresParams{}; }
TV_WEAK void dynres_init(DynresController* c, const DynresParams* p, int f, int ce, int cur) { init(c, p, f, ce, cur); }
TV_WEAK void dynrt_init(DynresController* c, const DynresParams* p, int f, int ce, int cur) { init(c, p, f, ce, cur); }
TV_WEAK int dynres_force(DynresController* c, int level) { return force(c, level); }
TV_WEAK int dynrt_force(DynresController* c, int level) { return force(c, level); }
TV_WEAK void dynres_hold(DynresController* c, double now_s, double hold_s) { hold(c, now_s, hold_s); }
TV_WEAK void dynrt_hold(DynresController* c, double now_s, double hold_s) { hold(c, now_s, hold_s); }
// Running average weighted towards the past: 0.010 stored and 0.020 reported give 0.013. Until a
// positive cost is stored, the new one is taken whole.
TV_WEAK void dynres_note_step_cost(DynresController* c, double seconds) {
  c->step_cost_s = c->step_cost_s > 0 ? c->step_cost_s * 0.7 + seconds * 0.3 : seconds;
}
TV_WEAK int dynres_sample(DynresController* c, const DynresSample*, double) { return c->forced ? c->forced : c->level; }
TV_WEAK int dynrt_sample(DynresController* c, const DynrtSample*, double) { return c->forced ? c->forced : c->level; }
TV_WEAK double dynres_up_blocked_s(const DynresController*, int, double) { return 0; }
TV_WEAK double dynrt_up_blocked_s(const DynresController*, int, double) { return 0; }
TV_WEAK void dynrt_arm_stepdown(DynresController* c) { c->stepdown_armed = 1; }

