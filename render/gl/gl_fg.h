// Frame generation's arithmetic: the cadence of generated pictures and the guards that keep them
// from hurting real frames, the camera fit between two real frames, and the placement of vertices
// at an in-between phase. No GL and no clock here: every time is an argument, so the same inputs
// always give the same answer and the render thread, the status report and the tests share it.
#pragma once
#include <cstdint>

// ---- Cadence and guards (times in seconds unless the name says ns) ----

struct FgBreaker {
  double open_at;     // generation allowed again from here
  double backoff;     // length of the current back-off
  double last_end;    // end of the last back-off
  double base, max, window;
  int32_t trips;
  const char* reason;  // static text, not owned
};

struct FgCostEstimator {
  double ema;  // 0 = no estimate
  int32_t samples, discarded, probes, cold, probing;
  double over_since;  // -1 = not over budget
  double probe_at;
  double backoff, backoff_base, backoff_max;
  int32_t reproject;  // set by the caller before every add and estimate
};

struct FgCeiling {
  int32_t current, max;
  double last_trip;  // -1e30 = never
  double raise_interval;
};

struct FgPace {
  double next_due;
  int32_t started;
};

// Refreshes one real frame spans, 0..64; 0 for a non-positive argument.
int fg_slots(double interval, double refresh_hz);
// Planned present rate; the refresh unchanged when an argument is not positive.
double fg_plan_hz(double interval, double refresh_hz);
// Generated pictures for one real frame; 0 when nothing fits.
int fg_plan(int ceiling, double interval, double rate, double real_cost, double gen_cost, double fraction);
double fg_step_s(int n, double interval, double refresh_hz);
// Keeps the cadence when on time or less than half a step late, else restarts from now.
uint64_t fg_next_due(uint64_t due_ns, uint64_t now_ns, uint64_t step_ns);
// Phase of the present about to be shown, in [0, 0.985); 0 = generate nothing more.
double fg_clock_phase(uint64_t elapsed_ns, uint64_t step_ns, uint64_t interval_ns);

void fg_breaker_init(FgBreaker* b, double base, double max, double window);
void fg_breaker_trip(FgBreaker* b, const char* reason, double now);
int fg_breaker_open(const FgBreaker* b, double now);

void fg_cost_init(FgCostEstimator* e, double backoff_base, double backoff_max);
void fg_cost_cold(FgCostEstimator* e, int n);
void fg_cost_add(FgCostEstimator* e, double sample, double budget);
// Cost to plan with; 0 = none (also the one planning pass of a probe).
double fg_cost_estimate(FgCostEstimator* e, double now, double budget);

void fg_ceiling_init(FgCeiling* c, int max, double raise_interval);
void fg_ceiling_trip(FgCeiling* c, int n, double now);
int fg_ceiling_get(FgCeiling* c, double now);

// 1 when this guest frame came later than `limit` after it was due.
int fg_pace_note(FgPace* p, double now, double period, double limit);

// ---- Primitive lists and the camera fit ----

struct FgPrim {  // one captured triangle (or half of a quad)
  int32_t raw_index;
  uint32_t ident;     // identity within its view, independent of where it is drawn
  uint32_t view_key;  // primitives with the same drawing area share a view
  float view_rect[4];  // left, top, right, bottom relative to the display rectangle
  uint32_t src_id[3];  // 0 = no source
  float sx[3], sy[3];  // screen position relative to the display rectangle
  float src_pos[3][3];  // view-space x, y, z (z away from the eye)
  float proj_h[3];
  float pgxp_z[3];  // below 1 stored as 0
};
static_assert(sizeof(FgPrim) == 124, "FgPrim is a 124-byte record");

struct FgPrimList {
  FgPrim* items;
  uint32_t count, capacity;
};

struct FgFitParams {
  int32_t iterations;
  float inlier_px, min_inlier_share;
  int32_t min_pairs;
  float max_turn, max_shift, object_tol;
  int32_t partial, reproject;
};

struct FgView {
  uint32_t key;
  int32_t sources, pairs, inliers, ok;
  float rect[4];
  double q[4];  // w, x, y, z with w >= 0
  double t[3];
  const char* message;
};

struct FgFit {
  int32_t ok, reproject;
  const char* reject_why;
  int32_t views, prims;
  int32_t place_camera, place_object, place_neighbour, place_unchanged;
  int32_t clamped, guessed;
  FgView view[4];
};

enum : uint8_t { FG_MARK_UNCHANGED = 0, FG_MARK_CAMERA = 1, FG_MARK_OBJECT = 2, FG_MARK_NEIGHBOUR = 3 };

struct FgVertMark {
  uint8_t status, view, paired, pad;
  float pos[3];  // partner position in the first list (objects)
};

void fg_prims_reset(FgPrimList* l);
void fg_prims_free(FgPrimList* l);
int fg_prims_add(FgPrimList* l, const FgPrim* p);
// 32-bit FNV-1a over n words taken low byte first.
uint32_t fg_hash(uint32_t seed, const uint32_t* words, int n);

void fg_cam_defaults(FgFitParams* p);
// Fits the motion carrying `first`'s source points onto `second`'s and marks every vertex of
// `second` (marks holds 3 x second->count). 1 when usable; a failure leaves every mark unchanged (0).
int fg_cam_fit(const FgPrimList* first, const FgPrimList* second, const FgFitParams* p, FgFit* fit, FgVertMark* marks);

// ---- Placement at a phase (0 = the first list's pose, 1 = the placed list's own) ----

void fg_cam_place(const FgPrimList* l, FgFit* fit, const FgVertMark* marks, float* px, float* py, float* margins,
                  double phase);
void fg_hud_lerp(const FgPrimList* a, const FgPrimList* b, float* px, float* py, double phase, float maxmove);
void fg_hud_match(const FgPrimList* a, const FgPrimList* b, uint8_t* flags, float maxmove);
int fg_view_affine(const FgFit* fit, int view, float m[9], float c[3], double phase);
int fg_view_affine_older(const FgFit* fit, int view, float m[9], float c[3], double phase);
