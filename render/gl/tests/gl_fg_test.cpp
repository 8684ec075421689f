// Frame generation's arithmetic: cadence and guards, the camera fit and the placement, all with
// time passed in and scenes built from known view-space points.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/gl/gl_fg.h"

namespace {

// ---- Cadence ----

TEST(FgCadence, SlotsRatesPlansAndSteps) {
  // The slot count is refresh rate times interval, rounded up: 144 / 60 = 2.4 gives 3. A tiny
  // excess is forgiven, since 120 / 59.94 is about 2.002 and must still give 2, not 3.
  EXPECT_EQ(fg_slots(1 / 60.0, 144), 3);
  EXPECT_EQ(fg_slots(1 / 59.94, 120), 2);
  EXPECT_EQ(fg_slots(1 / 60.0, 60), 1);
  // 10000 / 60 would be about 167 slots, so this pins the cap at 64. A zero interval or a negative
  // rate gives 0 slots instead of a division or a negative count.
  EXPECT_EQ(fg_slots(1 / 60.0, 10000), 64);
  EXPECT_EQ(fg_slots(0, 144), 0);
  EXPECT_EQ(fg_slots(1 / 60.0, -1), 0);
  // With no known interval the refresh rate comes back unchanged. Otherwise the planned rate is
  // whole slots per real frame: 3 slots x 60 = 180, above the display's 144.
  EXPECT_DOUBLE_EQ(fg_plan_hz(0, 144), 144);
  EXPECT_NEAR(fg_plan_hz(1 / 60.0, 144), 180, 1e-9);

  // The fields follow the argument order of fg_plan; `gen` is the estimated cost of one generated
  // frame, and 0 there means that no estimate exists yet.
  struct Case {
    int ceiling;
    double interval, rate, real, gen;
    int want;
  };
  const double I = 0.1;  // budget 0.085 at fraction 0.85
  const Case plans[] = {
      {15, I, 14, 0, 0.01, 0},          // 1.4 slots: nothing fits between
      {15, I, 40, 0.085 - 0.03, 0, 1},  // no estimate, room 0.03 >= budget / 3
      {15, I, 40, 0.085 - 0.02, 0, 0},  // no estimate, room below a third
      {15, I, 40, 0.085 - 0.02, 0.01, 2},   // room exactly 2 x cost
      {15, I, 20, 0, 0.001, 1},         // bounded by slots - 1
      {3, I, 100, 0, 0.001, 3},         // bounded by the ceiling
      {0, I, 100, 0, 0.001, 0},
      {15, I, 40, 0.09, 0.001, 0},      // the real frame takes the whole budget
  };
  for (const Case& c : plans)
    EXPECT_EQ(fg_plan(c.ceiling, c.interval, c.rate, c.real, c.gen, 0.85), c.want)
        << c.ceiling << " " << c.rate << " " << c.real << " " << c.gen;

  // Three generated frames split the interval into four steps: (1/30) / 4 = 1/120. A positive rate
  // in the last argument overrides that split, and a negative interval yields 0.
  EXPECT_DOUBLE_EQ(fg_step_s(3, 1 / 30.0, 0), 1 / 120.0);
  EXPECT_DOUBLE_EQ(fg_step_s(0, 1 / 30.0, 0), 1 / 30.0);
  EXPECT_DOUBLE_EQ(fg_step_s(3, 1 / 30.0, 144), 1 / 144.0);
  EXPECT_DOUBLE_EQ(fg_step_s(0, -1, 0), 0);
}

TEST(FgCadence, DueTimesAndPhases) {
  // Times are integers, so the half-step boundary checked below is exact: 3,999,999 late keeps the
  // schedule and 4,000,000 late restarts it.
  const uint64_t s = 8'000'000, due = 1'000'000'000;
  // A due time of 0 stands for no schedule yet, so the first one starts from the current time.
  EXPECT_EQ(fg_next_due(0, 500, s), 500 + s);
  EXPECT_EQ(fg_next_due(due, due, s), due + s);
  EXPECT_EQ(fg_next_due(due, due + s / 2 - 1, s), due + s);    // a little late keeps the cadence
  EXPECT_EQ(fg_next_due(due, due + s / 2, s), due + s / 2 + s);  // half a step late restarts
  EXPECT_EQ(fg_next_due(due, due - 1, s), due - 1 + s);          // early restarts too
  // A zero step must return phase 0 instead of dividing by it.
  EXPECT_EQ(fg_clock_phase(100, 100, 0), 0);
  EXPECT_DOUBLE_EQ(fg_clock_phase(0, 25, 100), 0.25);
  // The phase is the sum of the first two arguments over the third. (885 + 100) / 1000 is close
  // enough to the next real frame to snap to 0, while 984 / 1000 is passed through.
  EXPECT_EQ(fg_clock_phase(885, 100, 1000), 0);  // exactly 0.985
  EXPECT_NEAR(fg_clock_phase(884, 100, 1000), 0.984, 1e-12);
}

TEST(FgGuards, BreakerBacksOffAndForgets) {
  FgBreaker b;
  // The first wait is 0.1. The cap on the wait and the quiet time after which earlier trips are
  // forgotten are both 1.
  fg_breaker_init(&b, 0.1, 1, 1);
  const double T = 10;
  // A result of 1 means that generation may run; a trip turns it to 0 until `open_at`.
  EXPECT_EQ(fg_breaker_open(&b, T), 1);
  fg_breaker_trip(&b, "guest late", T);
  EXPECT_DOUBLE_EQ(b.backoff, 0.1);
  EXPECT_EQ(fg_breaker_open(&b, T + 0.05), 0);
  fg_breaker_trip(&b, "queue backed up", T + 0.05);  // during the back-off: only counted
  EXPECT_EQ(b.trips, 2);
  EXPECT_DOUBLE_EQ(b.open_at, T + 0.1);
  // A trip during the back-off leaves `open_at` and the wait alone, yet it still replaces the
  // reason.
  EXPECT_STREQ(b.reason, "queue backed up");

  // Both copies branch from the same state, with `open_at` at T + 0.1. The trip 0.5 after that
  // doubles the wait to 0.2; the trip 1.5 after it comes late enough to start again from 0.1.
  FgBreaker near = b, far = b;
  fg_breaker_trip(&near, "guest late", T + 0.6);
  EXPECT_DOUBLE_EQ(near.backoff, 0.2);
  fg_breaker_trip(&far, "guest late", T + 1.6);
  EXPECT_DOUBLE_EQ(far.backoff, 0.1);
  // Doubling stops at the largest back-off.
  for (int i = 0; i < 6; ++i) fg_breaker_trip(&near, "x", near.open_at);
  // Tripping exactly at `open_at` counts as a new trip, not as one during the back-off, so the
  // wait goes 0.2, 0.4, 0.8 and then 1 instead of 1.6.
  EXPECT_DOUBLE_EQ(near.backoff, 1);
}

TEST(FgGuards, CostEstimatorColdSpikesAndProbes) {
  FgCostEstimator e;
  fg_cost_init(&e, 2, 16);
  // The next three samples are to be thrown away. Each is 1.0 against a budget of 0.01, so
  // averaging even one in would swamp the estimate.
  fg_cost_cold(&e, 3);
  for (int i = 0; i < 3; ++i) fg_cost_add(&e, 1.0, 0.01);
  EXPECT_EQ(e.discarded, 3);
  EXPECT_EQ(e.ema, 0);
  // The first sample that is kept becomes the average directly; blending it with the initial 0
  // would make the cost look too low.
  fg_cost_add(&e, 0.001, 0.01);
  EXPECT_DOUBLE_EQ(e.ema, 0.001);

  // The same spike goes to two copies. The plain one moves a fifth of the way: 0.001 + 0.2 x 0.009
  // = 0.0028. With `reproject` set the rise is only 0.0006, as if the sample had been cut to four
  // times the old average.
  FgCostEstimator rp = e, rd = e;
  rp.reproject = 1;
  fg_cost_add(&rp, 0.01, 0);
  EXPECT_NEAR(rp.ema, 0.0016, 1e-12);
  fg_cost_add(&rd, 0.01, 0);
  EXPECT_NEAR(rd.ema, 0.0028, 1e-12);

  // Over budget: the estimate stands for `backoff` seconds, then one planning pass sees 0.
  FgCostEstimator p;
  fg_cost_init(&p, 2, 16);
  fg_cost_add(&p, 0.02, 0.01);
  // This first over-budget query starts the clock at 100, so with a base wait of 2 the probe falls
  // due at 102 and not at 101.9.
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 100, 0.01), 0.02);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 101.9, 0.01), 0.02);
  // The 0 is the planner's "no estimate" value, which lets fg_plan try one frame if there is room.
  // It is handed out once per probe; the query at 103 sees the old cost again.
  EXPECT_EQ(fg_cost_estimate(&p, 102, 0.01), 0);
  EXPECT_EQ(p.probes, 1);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 103, 0.01), 0.02);  // probe under way
  fg_cost_add(&p, 0.03, 0.01);  // still over: the next probe waits twice as long
  // The probe's sample replaces the average outright. The usual blend would have given 0.022.
  EXPECT_DOUBLE_EQ(p.ema, 0.03);
  EXPECT_DOUBLE_EQ(p.backoff, 4);
  // Still over since the probe began at 102: the next probe comes 4 s after it.
  EXPECT_EQ(fg_cost_estimate(&p, 105.9, 0.01), 0.03);
  EXPECT_EQ(fg_cost_estimate(&p, 106, 0.01), 0);
  fg_cost_add(&p, 0.005, 0.01);  // fits again: back to the base wait
  EXPECT_DOUBLE_EQ(p.backoff, 2);
  // -1 marks an estimate that is not over budget. Zero could not serve, because it is a valid
  // time.
  EXPECT_EQ(p.over_since, -1);
}

TEST(FgGuards, CeilingAndPacing) {
  FgCeiling c;
  // The ceiling starts at 15 and, after a trip, climbs back by one for every 2 seconds.
  fg_ceiling_init(&c, 15, 2);
  EXPECT_EQ(fg_ceiling_get(&c, 0), 15);
  // A trip with no generated frames in use leaves the ceiling alone, as generation cannot have
  // caused it.
  fg_ceiling_trip(&c, 0, 5);
  EXPECT_EQ(c.current, 15);
  fg_ceiling_trip(&c, 1, 10);
  EXPECT_EQ(c.current, 1);
  EXPECT_EQ(fg_ceiling_get(&c, 11.9), 1);
  // Recovery counts from the trip at 10: one step at 12 and another at 14. The query at 11.9 must
  // not restart that clock.
  EXPECT_EQ(fg_ceiling_get(&c, 12), 2);
  EXPECT_EQ(fg_ceiling_get(&c, 14), 3);
  fg_ceiling_trip(&c, 8, 15);  // a trip with more in use does not raise it
  EXPECT_EQ(c.current, 3);

  FgPace p{};
  const double period = 1 / 60.0, limit = 2 / 60.0;
  // Without a known period no schedule can be anchored, so the pace stays unstarted and nothing
  // counts as late.
  EXPECT_EQ(fg_pace_note(&p, 1.0, 0, limit), 0);
  EXPECT_EQ(p.started, 0);
  EXPECT_EQ(fg_pace_note(&p, 1.0, period, limit), 0);
  const double due = p.next_due;
  // The copies let each case start from the same due time. Lateness equal to the limit is still
  // accepted; only more than the limit reports 1.
  FgPace on_limit = p, late = p;
  EXPECT_EQ(fg_pace_note(&on_limit, due + limit, period, limit), 0);
  EXPECT_EQ(fg_pace_note(&late, due + limit + 1e-6, period, limit), 1);
  // After a late frame the schedule restarts from that frame's own time, so one hitch does not
  // make the following frames late as well.
  EXPECT_DOUBLE_EQ(late.next_due, due + limit + 1e-6 + period);
  FgPace early = p;  // a frame well before its time re-anchors the schedule
  fg_pace_note(&early, due - 2 * period, period, limit);
  EXPECT_DOUBLE_EQ(early.next_due, due - period);
}

// ---- Scenes ----

constexpr float kH = 256;

// A point in view space. Its id pairs the vertex between the two lists, and 0 is reserved for a
// vertex without a source, which is why fg_cloud numbers from 1.
struct Pt {
  uint32_t id;
  double x, y, z;
};

// Builds a primitive whose screen positions agree with its view-space points, using focal length
// 256 and centre (160, 120): x = 10 at z = 800 lands at 160 + 3.2. A null entry leaves that vertex
// all zero, that is, without a source or a projection.
FgPrim fg_prim(const Pt* v[3], uint32_t key = 1, const float rect[4] = nullptr) {
  FgPrim p{};
  p.view_key = key;
  p.ident = 7;
  const float full[4] = {0, 0, 319, 239};
  for (int k = 0; k < 4; ++k) p.view_rect[k] = rect ? rect[k] : full[k];
  for (int k = 0; k < 3; ++k) {
    if (!v[k]) continue;
    p.src_id[k] = v[k]->id;
    p.src_pos[k][0] = (float)v[k]->x, p.src_pos[k][1] = (float)v[k]->y, p.src_pos[k][2] = (float)v[k]->z;
    p.proj_h[k] = kH;
    p.sx[k] = (float)(160 + kH * v[k]->x / v[k]->z);
    p.sy[k] = (float)(120 + kH * v[k]->y / v[k]->z);
  }
  return p;
}

// Points of a bumpy surface in front of the eye, ids from `first_id`.
std::vector<Pt> fg_cloud(int n, uint32_t first_id = 1) {
  std::vector<Pt> pts;
  for (int i = 0; i < n; ++i) {
    // The integer division is intended: it turns the index into a row of ten. Point 23 gets gx = 3
    // and gy = 2, so x = -80 and y = -90.
    const double gx = i % 10, gy = i / 10;
    // The sine term spreads depths over roughly 610 to 835, so the points do not lie in one plane
    // and the rotation is well determined.
    pts.push_back({first_id + i, (gx - 5) * 40, (gy - 5) * 30, 700 + 90 * std::sin(i * 1.7) + 5 * gx});
  }
  return pts;
}

// b = R(axis, angle) a + t
std::vector<Pt> fg_move(const std::vector<Pt>& a, double angle, const double axis[3], const double t[3]) {
  // The axis must have unit length, or the matrix below is not a pure rotation. Ids are carried
  // over so that the moved points still pair with the originals.
  const double c = std::cos(angle), s = std::sin(angle), x = axis[0], y = axis[1], z = axis[2];
  const double R[9] = {c + x * x * (1 - c),     x * y * (1 - c) - z * s, x * z * (1 - c) + y * s,
                       y * x * (1 - c) + z * s, c + y * y * (1 - c),     y * z * (1 - c) - x * s,
                       z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)};
  std::vector<Pt> b;
  for (const Pt& p : a)
    b.push_back({p.id, R[0] * p.x + R[1] * p.y + R[2] * p.z + t[0], R[3] * p.x + R[4] * p.y + R[5] * p.z + t[1],
                 R[6] * p.x + R[7] * p.y + R[8] * p.z + t[2]});
  return b;
}

void fg_tris(FgPrimList* l, const std::vector<Pt>& pts, uint32_t key = 1, const float rect[4] = nullptr) {
  // Takes consecutive triples, so one or two leftover points are dropped. The usual cloud of 90
  // becomes 30 primitives with no shared vertices.
  for (size_t i = 0; i + 2 < pts.size(); i += 3) {
    const Pt* v[3] = {&pts[i], &pts[i + 1], &pts[i + 2]};
    FgPrim p = fg_prim(v, key, rect);
    fg_prims_add(l, &p);
  }
}

// Holds both frames and everything a fit needs. A is the older list and B the newer one. The
// destructor frees both lists even when an ASSERT leaves the test early.
struct Lists {
  FgPrimList a{}, b{};
  std::vector<FgVertMark> marks;
  FgFit fit{};
  FgFitParams params{};
  Lists() { fg_cam_defaults(&params); }
  ~Lists() { fg_prims_free(&a), fg_prims_free(&b); }
  int fit_ab() {
    // Vertex k of primitive i in list B has its mark at 3 * i + k. The three spare marks keep the
    // buffer non-empty for an empty list, and resetting them each time keeps a second fit from
    // seeing the first one's results.
    marks.assign(3 * b.count + 3, FgVertMark{});
    return fg_cam_fit(&a, &b, &params, &fit, marks.data());
  }
};

const double kZAxis[3] = {0, 0, 1}, kYAxis[3] = {0, 1, 0}, kNoShift[3] = {0, 0, 0};

// ---- Fit ----

TEST(FgFit, RecoversAKnownMotion) {
  Lists s;
  const auto pa = fg_cloud(90);
  const double t[3] = {12, -5, 30};
  fg_tris(&s.a, pa);
  fg_tris(&s.b, fg_move(pa, 0.1, kYAxis, t));
  ASSERT_EQ(s.fit_ab(), 1) << (s.fit.reject_why ? s.fit.reject_why : "");
  const FgView& v = s.fit.view[0];
  EXPECT_EQ(s.fit.views, 1);
  EXPECT_EQ(v.pairs, 90);
  EXPECT_EQ(v.inliers, 90);
  // The quaternion is stored w, x, y, z and holds half the angle, so a turn of 0.1 about y shows
  // as cos 0.05 in q[0] and sin 0.05 in q[2].
  EXPECT_NEAR(v.q[0], std::cos(0.05), 1e-5);
  EXPECT_NEAR(v.q[2], std::sin(0.05), 1e-5);
  EXPECT_NEAR(v.q[1], 0, 1e-5);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(v.t[k], t[k], 1e-2);
  EXPECT_EQ(s.fit.place_camera, 90);

  Lists same;  // identical frames: no motion, every sourced vertex moves with the camera
  fg_tris(&same.a, pa);
  fg_tris(&same.b, pa);
  ASSERT_EQ(same.fit_ab(), 1);
  EXPECT_NEAR(same.fit.view[0].q[0], 1, 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(same.fit.view[0].t[k], 0, 1e-6);
  // The pointer difference is the mark's index; those from 90 up are the spares from fit_ab, which
  // belong to no vertex.
  for (const FgVertMark& m : same.marks) EXPECT_TRUE(&m - same.marks.data() >= 90 || m.status == FG_MARK_CAMERA);
}

TEST(FgFit, VerdictsPerView) {
  // Pairs of cases bracket each limit. The turn limit lies between 0.34 and 0.36 radians; the
  // shift limit scales with median depth and lies between 300 / 720 and 420 / 720 of it.
  struct Case {
    double angle;
    const double* axis;
    double shift_x;
    const char* want;  // null = ok
  } cases[] = {
      {0.34, kZAxis, 0, nullptr},
      {0.36, kZAxis, 0, "camera turned too far"},
      {0, kZAxis, 300, nullptr},  // the median depth is about 720
      {0, kZAxis, 420, "camera moved too far"},
  };
  const auto pa = fg_cloud(90);
  for (const Case& c : cases) {
    Lists s;
    const double t[3] = {c.shift_x, 0, 0};
    fg_tris(&s.a, pa);
    fg_tris(&s.b, fg_move(pa, c.angle, c.axis, t));
    const int ok = s.fit_ab();
    EXPECT_EQ(ok, c.want ? 0 : 1) << c.angle << " " << c.shift_x;
    if (c.want) {
      EXPECT_STREQ(s.fit.reject_why, c.want);
      // A rejected fit must leave no vertex marked, or placement could move vertices by a motion
      // that was refused.
      for (const FgVertMark& m : s.marks) EXPECT_EQ(m.status, 0);
    }
  }

  // Every z at 0: the median is 0 and no shift is too far.
  std::vector<Pt> flat = fg_cloud(90);
  // fg_prim then divides by zero, so the screen positions are not finite. The fit still succeeds,
  // which shows that it relies on the view-space points.
  for (Pt& p : flat) p.z = 0;
  Lists f;
  const double far[3] = {500, 0, 0};
  fg_tris(&f.a, flat);
  fg_tris(&f.b, fg_move(flat, 0, kZAxis, far));
  EXPECT_EQ(f.fit_ab(), 1);
}

TEST(FgFit, WholeListVerdicts) {
  Lists none;  // no sources anywhere
  const Pt* nil[3] = {nullptr, nullptr, nullptr};
  FgPrim bare = fg_prim(nil);
  fg_prims_add(&none.b, &bare);
  EXPECT_EQ(none.fit_ab(), 0);
  EXPECT_STREQ(none.fit.reject_why, "no projections");
  EXPECT_EQ(none.marks[0].status, 0);

  Lists five;
  const auto pts = fg_cloud(15);
  // Five distinct view keys are more than a fit accepts. List A is empty here, yet the reason
  // given is the view count, so that check comes ahead of any complaint about missing pairs.
  for (uint32_t k = 0; k < 5; ++k) {
    const Pt* v[3] = {&pts[3 * k], &pts[3 * k + 1], &pts[3 * k + 2]};
    FgPrim p = fg_prim(v, 100 + k);
    fg_prims_add(&five.b, &p);
  }
  EXPECT_EQ(five.fit_ab(), 0);
  EXPECT_STREQ(five.fit.reject_why, "too many views");
}

TEST(FgFit, SmallFailedViewsAreLeftOutLargeOnesFailTheFit) {
  const auto main_pts = fg_cloud(90);
  // Ids from 1000 keep these points from pairing with the main cloud's 1 to 90.
  auto small = fg_cloud(24, 1000);
  const float rect[4] = {10, 10, 60, 50};
  // 23 pairs on 8 primitives: the small view fails, the fit stands on the main view.
  Lists s;
  fg_tris(&s.a, main_pts);
  fg_tris(&s.b, main_pts);
  fg_tris(&s.a, small, 2, rect);
  fg_tris(&s.b, small, 2, rect);
  // Clearing one source id removes one of the 24 pairs without changing the number of primitives.
  s.b.items[s.b.count - 1].src_id[2] = 0;
  ASSERT_EQ(s.fit_ab(), 1);
  EXPECT_EQ(s.fit.views, 2);
  EXPECT_EQ(s.fit.view[1].pairs, 23);
  EXPECT_STREQ(s.fit.view[1].message, "few pairs");
  // The main cloud fills primitives 0 to 29, so 3 * 30 is the first vertex of the small view.
  EXPECT_EQ(s.marks[3 * 30].status, 0);

  // 24 primitives on the same three points: too few pairs and too many primitives to ignore.
  Lists big;
  fg_tris(&big.a, main_pts);
  fg_tris(&big.b, main_pts);
  for (int i = 0; i < 24; ++i) {
    fg_tris(&big.a, std::vector<Pt>(small.begin(), small.begin() + 3), 2, rect);
    fg_tris(&big.b, std::vector<Pt>(small.begin(), small.begin() + 3), 2, rect);
  }
  EXPECT_EQ(big.fit_ab(), 0);
  EXPECT_STREQ(big.fit.reject_why, "few pairs");
  // With `partial` set the fit returns 1 but still fills in `reject_why`, so a caller must judge
  // success by the return value and not by that string.
  big.params.partial = 1;  // reprojection keeps the view that fitted
  EXPECT_EQ(big.fit_ab(), 1);
  EXPECT_STREQ(big.fit.reject_why, "few pairs");
  EXPECT_EQ(big.marks[0].status, FG_MARK_CAMERA);
  EXPECT_EQ(big.marks[3 * 30].status, 0);
}

TEST(FgFit, AmbiguousPartnersStayUnpaired) {
  const auto pts = fg_cloud(90);
  // Both candidates share the id of `b`. The nearer is 1 unit away and the other 1.5 or 2, so a
  // pair is accepted only once the runner-up is clearly farther; exactly twice the distance is
  // enough.
  for (double second : {1.5, 2.0}) {
    Lists s;
    fg_tris(&s.a, pts);
    fg_tris(&s.b, pts);
    const Pt b{5000, 10, 10, 600}, a1{5000, 11, 10, 600}, a2{5000, 10 + second, 10, 600};
    const Pt* vb[3] = {&b, nullptr, nullptr};
    const Pt* va1[3] = {&a1, nullptr, nullptr};
    const Pt* va2[3] = {&a2, nullptr, nullptr};
    FgPrim p = fg_prim(vb);
    fg_prims_add(&s.b, &p);
    p = fg_prim(va1), fg_prims_add(&s.a, &p);
    p = fg_prim(va2), fg_prims_add(&s.a, &p);
    ASSERT_EQ(s.fit_ab(), 1);
    EXPECT_EQ(s.fit.view[0].pairs, second == 2.0 ? 91 : 90) << second;
  }
}

TEST(FgFit, MarksSpreadToObjectAndQuadNeighbours) {
  const auto pts = fg_cloud(90);
  Lists s;
  fg_tris(&s.a, pts);
  fg_tris(&s.b, pts);
  // An object vertex moved 5 units (beyond the ~2.7-unit tolerance) and two unpaired partners.
  const Pt oa{7000, 0, 0, 700}, ob{7000, 5, 0, 700}, u1{7001, 30, 0, 700}, u2{7002, 0, 30, 700};
  const Pt* va[3] = {&oa, nullptr, nullptr};
  const Pt* vb[3] = {&ob, &u1, &u2};
  FgPrim p = fg_prim(va);
  fg_prims_add(&s.a, &p);
  p = fg_prim(vb), fg_prims_add(&s.b, &p);
  // A quad half with one sourced, paired vertex and two without sources.
  const Pt* half[3] = {&pts[0], nullptr, nullptr};
  p = fg_prim(half), fg_prims_add(&s.b, &p);
  ASSERT_EQ(s.fit_ab(), 1);
  const FgVertMark* obj = &s.marks[3 * 30];
  EXPECT_EQ(obj[0].status, FG_MARK_OBJECT);
  // The mark of an object vertex keeps its position from the older list, x = 0, not the newer 5,
  // so placement can interpolate between the two.
  EXPECT_FLOAT_EQ(obj[0].pos[0], 0);
  EXPECT_EQ(obj[1].status, FG_MARK_NEIGHBOUR);
  EXPECT_EQ(obj[2].status, FG_MARK_NEIGHBOUR);
  const FgVertMark* quad = &s.marks[3 * 31];
  EXPECT_EQ(quad[0].status, FG_MARK_CAMERA);
  EXPECT_EQ(quad[1].status, FG_MARK_NEIGHBOUR);
  EXPECT_EQ(quad[2].status, FG_MARK_NEIGHBOUR);
  EXPECT_EQ(quad[2].view, 0);
  EXPECT_EQ(s.fit.place_object, 1);
  // Two neighbours come from the object triangle and two from the quad half.
  EXPECT_EQ(s.fit.place_neighbour, 4);
}

TEST(FgHash, FnvOverWordsLowByteFirst) {
  const uint32_t w[1] = {0x00000061};  // "a\0\0\0"
  uint32_t h = 2166136261u;
  // Reference FNV-1a over single bytes: xor first, then multiply. Swapping the two would give a
  // different hash.
  for (uint8_t byte : {0x61, 0, 0, 0}) h = (h ^ byte) * 16777619u;
  EXPECT_EQ(fg_hash(2166136261u, w, 1), h);
  // Hashing zero words returns the seed, so the result of one call can be passed on as the seed of
  // the next.
  EXPECT_EQ(fg_hash(42, w, 0), 42u);
}

// ---- Placement ----

// A one-view fit made by hand: rotation `angle` about z, translation t.
FgFit fg_hand_fit(double angle, const double t[3], const float rect[4] = nullptr) {
  FgFit f{};
  f.ok = 1;
  f.views = 1;
  // Half the angle goes into the quaternion; the rotation is about z, so only q[0] and q[3] are
  // set. Angle 0 gives the identity.
  f.view[0].q[0] = std::cos(angle / 2);
  f.view[0].q[3] = std::sin(angle / 2);
  for (int k = 0; k < 3; ++k) f.view[0].t[k] = t[k];
  const float full[4] = {0, 0, 319, 239};
  for (int k = 0; k < 4; ++k) f.view[0].rect[k] = rect ? rect[k] : full[k];
  return f;
}

std::vector<FgVertMark> fg_all(const FgPrimList& l, uint8_t status, uint8_t view = 0) {
  return std::vector<FgVertMark>(3 * l.count, FgVertMark{status, view, 1, 0, {0, 0, 0}});
}

TEST(FgPlace, PhaseEndsAndRotation) {
  Lists s;
  const auto pa = fg_cloud(90);
  fg_tris(&s.a, pa);
  fg_tris(&s.b, fg_move(pa, 0.2, kZAxis, kNoShift));
  ASSERT_EQ(s.fit_ab(), 1);
  std::vector<float> px(90), py(90);
  // Left uninitialised, so the zero check below also requires placement to write all 16 margins at
  // phase 1 and beyond.
  float margins[16];
  for (double phase : {1.0, 1.5}) {
    fg_cam_place(&s.b, &s.fit, s.marks.data(), px.data(), py.data(), margins, phase);
    for (int v = 0; v < 90; ++v) EXPECT_EQ(px[v], s.b.items[v / 3].sx[v % 3]);
    for (float m : margins) EXPECT_EQ(m, 0);
  }
  // Phase 0 puts every camera vertex where the first list had it.
  fg_cam_place(&s.b, &s.fit, s.marks.data(), px.data(), py.data(), nullptr, 0);
  for (int v = 0; v < 90; ++v) {
    EXPECT_NEAR(px[v], s.a.items[v / 3].sx[v % 3], 0.01);
    EXPECT_NEAR(py[v], s.a.items[v / 3].sy[v % 3], 0.01);
  }
  // The view transforms agree: the placed pose maps back to the first at phase 0.
  float m[9], c[3];
  // fg_view_affine carries a pose of list B back to the given phase, so phase 0 must land on list
  // A. fg_view_affine_older starts from A instead, so phase 1 must land on B. Both return 0 for a
  // view index outside the fit.
  ASSERT_EQ(fg_view_affine(&s.fit, 0, m, c, 0), 1);
  const FgPrim& p0 = s.b.items[0];
  const double X = m[0] * p0.src_pos[0][0] + m[1] * p0.src_pos[0][1] + m[2] * p0.src_pos[0][2] + c[0];
  EXPECT_NEAR(X, pa[0].x, 1e-2);
  ASSERT_EQ(fg_view_affine_older(&s.fit, 0, m, c, 1), 1);
  EXPECT_NEAR(m[0] * pa[0].x + m[1] * pa[0].y + m[2] * pa[0].z + c[0], p0.src_pos[0][0], 1e-2);
  EXPECT_EQ(fg_view_affine(&s.fit, 1, m, c, 0.5), 0);
  EXPECT_EQ(fg_view_affine_older(&s.fit, -1, m, c, 0.5), 0);
}

TEST(FgPlace, ClampsVerticesThatComeTooClose) {
  const Pt a{1, 10, 0, 800}, b{2, 20, 0, 800}, c{3, 0, 10, 800};
  const Pt* v[3] = {&a, &b, &c};
  FgPrimList l{};
  FgPrim p = fg_prim(v);
  fg_prims_add(&l, &p);
  const auto marks = fg_all(l, FG_MARK_CAMERA);
  float px[3], py[3];
  // Phase 0 undoes the shift: 800 - 700 = 100 lies below the floor of 800 / 4 = 200 and is
  // clamped, while 800 - 500 = 300 is not.
  const double near_t[3] = {0, 0, 700}, fine_t[3] = {0, 0, 500};
  FgFit f = fg_hand_fit(0, near_t);
  fg_cam_place(&l, &f, marks.data(), px, py, nullptr, 0);
  EXPECT_EQ(f.clamped, 3);
  // Clamped to a quarter of its depth (200): the screen offset grows four-fold at most.
  EXPECT_NEAR(px[0] - 160, 4 * (p.sx[0] - 160), 1e-3);
  f = fg_hand_fit(0, fine_t);
  fg_cam_place(&l, &f, marks.data(), px, py, nullptr, 0);
  EXPECT_EQ(f.clamped, 0);
  fg_prims_free(&l);
}

TEST(FgPlace, NeighboursFollowEdgesOrSharedPositions) {
  // Edge A-B moves 16 and 8 pixels at phase 0.5; the neighbour's own primitive moves 32.
  for (float off : {0.0f, 1.0f}) {
    FgPrimList l{};
    FgPrim e{}, n{};
    e.view_key = n.view_key = 1;
    // Depths set the shifts. Half of the 32-unit motion is 16 units, or 256 x 16 / z pixels: 16 at
    // depth 256, 8 at 512 and 32 at 128. The source x stays 0 while sx is 10 or 50, so placement
    // has to add the change in projection to the stored screen position.
    const float ex[3] = {10, 50, 30}, ez[3] = {256, 512, 0};
    for (int k = 0; k < 3; ++k) {
      e.sx[k] = ex[k], e.sy[k] = 10, e.src_pos[k][2] = ez[k], e.proj_h[k] = kH;
      n.src_pos[k][2] = 128, n.proj_h[k] = kH;
    }
    e.sy[2] = 60;
    n.sx[0] = 30, n.sy[0] = 10 + off, n.sx[1] = 100, n.sy[1] = 100, n.sx[2] = 140, n.sy[2] = 100;
    fg_prims_add(&l, &e), fg_prims_add(&l, &n);
    auto marks = fg_all(l, FG_MARK_CAMERA);
    marks[2].status = 0;
    marks[3].status = FG_MARK_NEIGHBOUR;
    const double t[3] = {-32, 0, 0};
    FgFit f = fg_hand_fit(0, t);
    float px[6], py[6];
    fg_cam_place(&l, &f, marks.data(), px, py, nullptr, 0.5);
    EXPECT_NEAR(px[0] - 10, 16, 1e-4);
    EXPECT_NEAR(px[1] - 50, 8, 1e-4);
    // At x = 30 the neighbour lies midway along the edge from 10 to 50 and takes (16 + 8) / 2 =
    // 12. One pixel off the edge it no longer counts as on it and follows its own primitive's 32.
    EXPECT_NEAR(px[3] - 30, off == 0 ? 12 : 32, 1e-4) << off;
    EXPECT_EQ(f.guessed, 0);
    fg_prims_free(&l);
  }
}

TEST(FgPlace, WeldsWithinAViewOnly) {
  for (uint8_t other_view : {0, 1}) {
    FgPrimList l{};
    FgPrim p{}, q{};
    for (int k = 0; k < 3; ++k) {
      // Vertex 0 of both primitives sits at the same screen point but at different depths, so
      // alone they would move 16 and 8 pixels and open a crack. Welding gives both the mean, 12.
      p.sx[k] = q.sx[k] = 20.0f + 40 * k, p.sy[k] = q.sy[k] = 20;
      p.src_pos[k][2] = 256, q.src_pos[k][2] = 512;
      p.proj_h[k] = q.proj_h[k] = kH;
    }
    q.sx[1] = 200, q.sx[2] = 240;  // only vertex 0 is shared
    fg_prims_add(&l, &p), fg_prims_add(&l, &q);
    auto marks = fg_all(l, FG_MARK_CAMERA);
    for (int k = 3; k < 6; ++k) marks[k].view = other_view;
    const double t[3] = {-32, 0, 0};
    FgFit f = fg_hand_fit(0, t);
    f.views = 2;
    // The second view has the same motion, so the view index alone decides whether the vertices
    // are welded.
    f.view[1] = f.view[0];
    float px[6], py[6];
    fg_cam_place(&l, &f, marks.data(), px, py, nullptr, 0.5);
    if (other_view == 0) {
      EXPECT_FLOAT_EQ(px[0], px[3]);
      EXPECT_NEAR(px[0] - 20, 12, 1e-4);
    } else {
      EXPECT_NEAR(px[0] - 20, 16, 1e-4);
      EXPECT_NEAR(px[3] - 20, 8, 1e-4);
    }
    fg_prims_free(&l);
  }
}

TEST(FgPlace, SmallViewsStayUnderReprojection) {
  FgPrimList l{};
  FgPrim p{};
  for (int k = 0; k < 3; ++k) p.sx[k] = 10.0f + 5 * k, p.sy[k] = 10, p.src_pos[k][2] = 256, p.proj_h[k] = kH;
  fg_prims_add(&l, &p);
  fg_prims_add(&l, &p);
  for (int k = 0; k < 3; ++k) l.items[1].sx[k] += 100;
  auto marks = fg_all(l, FG_MARK_CAMERA);
  for (int k = 3; k < 6; ++k) marks[k].view = 1;
  const double t[3] = {-32, 0, 0};
  // The second rectangle has a hundredth of the first one's area. With `reproject` set its
  // vertices stay put; otherwise they move 16 pixels like the rest.
  const float big[4] = {0, 0, 100, 100}, mirror[4] = {0, 0, 10, 10};
  for (int reproject : {0, 1}) {
    FgFit f = fg_hand_fit(0, t, big);
    f.views = 2;
    f.view[1] = f.view[0];
    std::copy(mirror, mirror + 4, f.view[1].rect);
    f.reproject = reproject;
    float px[6], py[6];
    fg_cam_place(&l, &f, marks.data(), px, py, nullptr, 0.5);
    EXPECT_NEAR(px[0] - 10, 16, 1e-4);
    EXPECT_NEAR(px[3] - 110, reproject ? 0 : 16, 1e-4) << reproject;
  }
  fg_prims_free(&l);
}

// Sourceless HUD primitives: list B has `filler` other HUD pieces before the match, which moved `dx`.
struct Hud {
  FgPrimList a{}, b{};
  // List A holds only the element with ident 99. In B it comes after the fillers, so `filler` is
  // how far its index has moved between the lists.
  Hud(int filler, float dx, float width = 20) {
    FgPrim p{};
    p.view_key = 3, p.ident = 99;
    p.sx[0] = 100, p.sx[1] = 100 + width, p.sx[2] = 100, p.sy[0] = p.sy[1] = 50, p.sy[2] = 60;
    fg_prims_add(&a, &p);
    FgPrim other = p;
    other.ident = 1;
    for (int i = 0; i < filler; ++i) fg_prims_add(&b, &other);
    for (int k = 0; k < 3; ++k) p.sx[k] += dx;
    fg_prims_add(&b, &p);
  }
  ~Hud() { fg_prims_free(&a), fg_prims_free(&b); }
};

TEST(FgHud, InterpolatesSmallMovesOfTheSameElement) {
  // The cases bracket two limits: a move of 24 pixels is still interpolated and 25 is not, and a
  // match is found 7 places further on but not 8.
  struct Case {
    int filler;
    float dx;
    bool moves;
  } cases[] = {{0, 24, true}, {0, 25, false}, {0, 0, false}, {7, 10, true}, {8, 10, false}};
  for (const Case& c : cases) {
    Hud h(c.filler, c.dx);
    // Three entries are enough because the output follows list A's single primitive, however many
    // B holds. At phase 0.25 a 24-pixel move puts the first vertex at 106.
    float px[3] = {100, 120, 100}, py[3] = {50, 50, 60};
    fg_hud_lerp(&h.a, &h.b, px, py, 0.25, 24);
    EXPECT_FLOAT_EQ(px[0], c.moves ? 100 + 0.25f * c.dx : 100) << c.filler << " " << c.dx;
  }
  Hud h(0, 10);
  float px[3] = {1, 2, 3}, py[3] = {};
  fg_hud_lerp(&h.a, &h.b, px, py, 1.0, 24);  // phase outside (0, 1): untouched
  EXPECT_EQ(px[0], 1);
}

TEST(FgHud, FlagsOnlySmallMovingElements) {
  for (float width : {48.0f, 49.0f}) {
    Hud h(0, 3, width);
    // The flag starts at 7, neither valid result, so an expected 0 proves that the function wrote
    // it.
    uint8_t flag = 7;
    fg_hud_match(&h.a, &h.b, &flag, 24);
    EXPECT_EQ(flag, width <= 48 ? 1 : 0) << width;
  }
  Hud still(0, 0);
  uint8_t flag = 7;
  // A null newer list is accepted and clears the flag, since there is nothing to match against.
  fg_hud_match(&still.a, nullptr, &flag, 24);
  EXPECT_EQ(flag, 0);
}

}  // namespace
