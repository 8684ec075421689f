// The frame-pass planner: how many in-between images the next frame span gets, from the time frame
// blending left idle between its presents, the cost of one frame pass (a self-correcting estimate per
// capture size) and the generation image cap.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "render/gl/frame_interpolation.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/host_time.h"
#include "render/pass/pass_plan.h"

namespace {

// Running estimate of one frame pass's cost in counter ticks. gl_renderer_pass_note_cost feeds it
// after a pass and gl_renderer_pass_plan reads it to decide how many passes the next span can
// afford.
PassCostModel s_cost;
int s_cost_bound = 0, s_cost_w = 0, s_cost_h = 0;  // the capture size the estimate belongs to
// Ticks noted since the last plan call; each plan takes the sum and starts it again from zero.
uint64_t s_pass_ticks_accum = 0, s_rewarms = 0;
int s_budget_pct = -1;  // PSX_RENDER_PASS_BUDGET, read once
GlPassPlanDiag s_plan_diag;

bool cost_matches_capture() { return s_cost_bound && s_cost_w == s_interp_w && s_cost_h == s_interp_h; }

// Text that is no number, or a value outside 5 to 100, leaves the default of 80. Fractions are
// cut, so 62.9 becomes 62.
int budget_percent() {
  if (s_budget_pct < 0) {
    s_budget_pct = 80;
    if (const char* v = psx_env_get("PSX_RENDER_PASS_BUDGET")) {
      char* end = nullptr;
      const double pct = std::strtod(v, &end);
      if (end != v && pct >= 5 && pct <= 100) s_budget_pct = int(pct);
    }
  }
  return s_budget_pct;
}

double ticks_ms(double ticks, double freq) { return freq > 0 ? ticks * 1000.0 / freq : 0; }

}  // namespace

// Three 4-byte layers per image must fit in 268435456 bytes, and one image is kept back as the
// base. 1024 x 512 needs 6291456 bytes, so 42 fit, cut to 17, giving 16; 4096 x 4096 fits only one
// and gives 0. Widening to 64 bits before multiplying keeps large sizes from overflowing.
int pass_plan_image_cap(int cw, int ch) {
  const int64_t bytes = int64_t(cw) * ch * 4 * 3;
  if (bytes <= 0) return 16;
  const int64_t n = 268435456 / bytes;
  return n < 2 ? 0 : int(std::min<int64_t>(n, 17)) - 1;
}

int gl_renderer_pass_plan(int period, int offset, uint32_t* phases, uint32_t capacity, uint32_t* wanted) {
  gl_rth_guard("pass_plan");
  if (wanted) *wanted = 0;
  InterpPlanInputs in{};
  interp_take_plan_inputs(&in);
  // Taken and cleared before the early returns, so a refused plan does not charge its span's
  // passes to the next one.
  const uint64_t pass_last = s_pass_ticks_accum;
  s_pass_ticks_accum = 0;
  const FrameInterpolationSchedule* sched = interp_schedule();
  if (gl_renderer_pass_unavailable() || in.phases == 0 || !phases || capacity == 0 || !(sched->present_period > 0) ||
      !(sched->anchor > 0))
    return 0;
  const double freq = double(psx_host_counter_frequency());
  // Counter ticks per source frame; period and offset count in these frames.
  const double per_frame = s_interp_source_hz > 0 ? freq / s_interp_source_hz : 0;
  const int cap = pass_plan_image_cap(s_interp_w, s_interp_h);
  GlPassPlanDiag& d = s_plan_diag;
  ++d.plans;
  d.frame = s_frame_count;
  if (cap == 0) {
    d.wanted = d.planned = 0;
    return 0;
  }
  PassPlanRequest rq{};
  rq.next_present = sched->next_present;
  rq.present_step = sched->present_period;
  rq.span_start = sched->anchor + double(offset) * per_frame;
  rq.span = double(period) * per_frame;
  // A cost measured at another capture size says nothing here, so it is passed as 0, unknown.
  rq.pass_cost = cost_matches_capture() ? render_pass_cost_estimate(&s_cost) : 0;
  // Two average presents are held back: idle 9000, present 3000 and average 1500 leave 12000 -
  // 3000 = 9000 spare ticks.
  const double reserve = 2 * in.present_avg;
  const double spare = std::max(0.0, double(in.idle_ticks) + double(in.present_ticks) - reserve);
  rq.budget = render_pass_budget(spare, double(pass_last), rq.span, budget_percent() / 100.0);
  rq.limit = std::min<uint32_t>(uint32_t(cap), capacity);
  uint32_t w = 0;
  int planned = render_pass_plan_phases(&rq, phases, &w);
  // When the model asks for a new measurement, the phases are planned again with the cost unknown.
  // The wanted count stays that of the first plan, while phases and planned come from the second.
  if (w > 0 && cost_matches_capture() && render_pass_cost_note_plan(&s_cost)) {
    ++s_rewarms;
    rq.pass_cost = 0;
    planned = render_pass_plan_phases(&rq, phases, nullptr);
  }
  if (wanted) *wanted = w;
  if (planned == 0 && w > 0 && !(rq.budget > 0)) ++d.zero_credit_refusals;
  d.idle_ms = ticks_ms(double(in.idle_ticks), freq);
  d.present_ms = ticks_ms(double(in.present_ticks), freq);
  d.prior_pass_ms = ticks_ms(double(pass_last), freq);
  d.present_reserve_ms = ticks_ms(reserve, freq);
  d.spare_ms = ticks_ms(spare, freq);
  d.frame_ms = ticks_ms(rq.span, freq);
  d.cost_ms = ticks_ms(rq.pass_cost, freq);
  d.budget_ms = ticks_ms(rq.budget, freq);
  d.wanted = w;
  d.planned = uint32_t(planned);
  return planned;
}

void gl_renderer_pass_plan_diag(GlPassPlanDiag* out) {
  if (out) *out = s_plan_diag;
}

double gl_renderer_pass_note_cost(uint64_t ticks) {
  gl_rth_guard("pass_note_cost");
  // A new capture size drops the old model before this sample goes in, so costs of two sizes never
  // mix.
  if (!s_cost_bound || s_cost_w != s_interp_w || s_cost_h != s_interp_h) {
    s_cost = PassCostModel{};
    s_cost_bound = 1, s_cost_w = s_interp_w, s_cost_h = s_interp_h;
  }
  s_pass_ticks_accum += ticks;
  if (s_dyn_on) s_dyn_ledger[1] += ticks;
  // The middle argument tells the model whether the allocation count has moved from its value in
  // s_pass_allocs_begin.
  return render_pass_cost_add(&s_cost, s_pass_allocs != s_pass_allocs_begin, double(ticks));
}

double pass_cost_estimate_ticks() { return render_pass_cost_estimate(&s_cost); }
uint64_t pass_cost_rewarms() { return s_rewarms; }
