// Frame generation's state shared by its control entries, the render thread's capture and plan,
// and the swap that keeps the real picture aside. Render-thread fields are touched on the render
// thread only (or on the emulator thread with the render thread off); the atomics are read elsewhere.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "render/gl/gl_fg.h"

// Settings (the control entries).
extern int s_fg_on, s_fg_reproject, s_fg_force;
extern std::atomic<double> s_fg_refresh_hz, s_fg_guest_hz;
extern std::atomic<uint64_t> s_fg_hold_until;  // monotonic ns
extern std::atomic<const char*> s_fg_hold_reason;
extern std::atomic<int> s_fg_late;
// The emulator thread took the context: the frames being recorded miss its drawing.
extern std::atomic<int> s_fg_broken;  // a guest frame came late (frame boundary -> render thread)

// Guards (lazily set up; the breaker for the method number plus one it was set up for).
extern FgBreaker s_fg_brk;
extern FgCostEstimator s_fg_cost;
extern FgCeiling s_fg_ceil;
extern FgPace s_fg_pace;
extern int s_fg_brk_init, s_fg_cost_init, s_fg_ceil_init;
extern FgFit s_fg_fit;

// Published counters and the cost under its sequence counter (odd while written).
extern std::atomic<uint64_t> s_fg_generated, s_fg_real_presents, s_fg_gen_measured, s_fg_gen_cost_ns;
extern std::atomic<uint32_t> s_fg_gen_cost_seq;
extern std::atomic<double> s_fg_cost_ema_pub;

// The plan and the counters of the render thread's step.
struct FgCounters {
  uint64_t flips, dups, skipped_plan, noplan[4], rejected, ignored_late, ignored_bp, flushed, end_phase, end_ahead,
      end_bp, skip_unplaced, rp_older, reprojected, reproject_fallback;
  int32_t trip_late, trip_bp, trip_behind, last_slots, last_n, flip_vb, src_seen;
  double last_match_ms, fit_s, gen_gpu_ms, gen_cpu_ms;
  const char* reject_why;
  char noplan_why[96];
  const char* hold_why;
};
extern FgCounters s_fg_c;

// The swap's side: while set, the finished real picture goes to the kept surface instead of the window.
extern int s_fg_capture_real, s_fg_real_kept;
// Kind ('g' generated, 'r' real) and flip number of the picture being swapped, for screenshot bursts.
extern char s_fg_frame_kind;
extern uint64_t s_fg_frame_flip;

void fg_setup_guards();
void fg_breaker_for_method();
const char* fg_method_name();
// Keeps the real picture of the window's back buffer aside; 0 when the surface cannot be had.
int fg_keep_real_picture(int w, int h);
void fg_free_surfaces();
// The swap step's tail for a picture already on the window: screenshots, then the swap.
void gl_swap_screenshots(int w, int h);

// Render-thread side (gl_fg_exec.cpp).
void fg_invalidate();
void fg_rotate();  // closes the list being recorded, opens the next
// Before a record is executed: 1 when frame generation took the record (kind 38, presents).
int fg_exec_before(int kind, uint16_t flags, const uint32_t* payload, uint32_t bytes);
uint64_t fg_tick(void* user, uint64_t now_ns);
void fg_present_real();
void fg_trip(const char* reason);

// What the capture holds, for tests and diagnostics: the list in a role (0 recording, 1 newer,
// 2 older) and the known display buffers with the one being recorded (-1 none).
struct FgListView {
  int index, valid, records;
  int32_t disp[4];
  const FgPrimList* prims;
};
void fg_list_view(int role, FgListView* out);
int fg_buffers(int32_t out[4][4], int* current);
int fg_generation_pending();

// ---- Scene lists and the generated picture (shared by the capture and the replay) ----

// The back-end's draw state at the start of a list: blending, mask bits, texture window, modulation,
// area, offset, the widescreen target and view, and the widescreen frame state, 27 values.
struct FgDrawState {
  int32_t v[27];
};

struct FgSceneList {
  std::vector<uint8_t> records;
  uint64_t used = 0;
  std::vector<uint32_t> offsets;
  int32_t count = 0;
  FgPrimList prims{};
  std::vector<int32_t> map;
  FgDrawState start{};
  int32_t valid = 0, widescreen = 0, disp[4] = {}, wide_w = 0, wide_off = 0, scale = 1, smooth = 0, force43 = 0;
};

extern FgSceneList s_fg_l[4];
extern int s_fg_pa, s_fg_pb, s_fg_src_older;  // the pair of the generation (older, newer), -1 none
extern std::vector<uint32_t> s_fg_real_p;     // the real frame's present payload (overlay pictures)
extern std::vector<FgVertMark> s_fg_verts;
extern std::vector<float> s_fg_px, s_fg_py;
extern float s_fg_margin[16];
extern uint64_t s_fg_last_gen_ns;
extern int s_fg_presenting;  // a generated picture is being swapped

void fg_state_capture(FgDrawState* out);
// Puts the state back; the wide target drawn is `wide_current` (its framebuffer, 0 = none), not the
// state's flag, which only says whether one was current.
void fg_state_apply(const FgDrawState* st, int wide_current);
// The generation targets at the VRAM scale (and the widescreen one, at the output scale and the
// current wide width, when asked); 0 on failure.
int fg_surfaces_ensure(int widescreen);
// Clears a new generation target and tells the cost estimator its next samples are cold.
void fg_surface_warm(unsigned framebuffer);
// The generation targets and timer queries go (frame generation off, context lost).
void fg_gen_free();
void fg_blit2(unsigned read_fbo, unsigned draw_fbo, int sx, int sy, int dx, int dy, int w, int h);
// One generated picture at `phase` between the pair, drawn and swapped; nothing when it gives up.
void fg_generate_timed(double phase);
// Generated pictures' costs: results of the timer queries (or CPU times) ready for the estimator,
// each in ns; gives how many were written (at most `max`).
int fg_costs_harvest(uint64_t* out, int max);
// The unplaced share of the newer list's 3D picture, for the reprojection check.
double fg_unplaced_share(const FgSceneList& newer, const FgFit& fit);
double fg_max_unplaced();

// ---- Reprojection (gl_fg_reproject.cpp) ----

// Two capture slots of real frames' images: the scene list index (-1 empty), its scale, size in
// target pixels and flip number; `s_rp_ls_new` is the newest.
extern int s_rp_ls_li[2], s_rp_ls_S[2], s_rp_ls_w[2], s_rp_ls_h[2], s_rp_ls_new;
extern uint64_t s_rp_ls_flip[2];
extern std::atomic<uint32_t> s_rp_zn;
extern std::atomic<double> s_rp_pzs_last, s_rp_t_z, s_rp_t_w;
extern int s_rp_dbg, s_rp_noprev;  // PSX_RP_DEBUG, PSX_RP_NOPREV, read when the resources are built
int rp_resources();  // 0 switches reprojection off
void rp_free();
int rp_ready();
// Appends a rectangle (two triangles of class 0) in buffer pixels; 0 when memory runs out.
int rp_push_quad(size_t* count, float x0, float y0, float x1, float y1);
int rp_float_cmp(const void* a, const void* b);
// Median ratio of view-space to precise depth over the list's vertices; 1 with 15 ratios or fewer.
float rp_pz_scale(const FgPrimList* l);
// 1 when the primitive is a moving object rather than scenery (the fit's vertex marks).
int rp_is_car(const FgPrimList* l, uint32_t i);
// Keeps the displayed area of the VRAM target (a widescreen list's rows of its wide target, whole) as
// list `li`'s image, flip `flip`, in the other slot.
void rp_capture(const FgSceneList& l, int li, uint64_t flip);
// One generated picture by reprojection into (x0 S, y0 S, w S, h S) of `target`; 0 when it gave up.
int fg_reproject(int newer_i, int older_i, uint64_t flip, unsigned target, int x0, int y0, int w, double phase,
                 int hoff, int h, int S);
