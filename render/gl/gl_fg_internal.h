// Frame generation's state shared by its control entries, the render thread's capture and plan,
// and the swap that keeps the real picture aside. Render-thread fields are touched on the render
// thread only (or on the emulator thread with the render thread off); the atomics are read elsewhere.
#pragma once
#include <atomic>
#include <cstdint>

#include "render/gl/gl_fg.h"

// Settings (the control entries).
extern int s_fg_on, s_fg_reproject, s_fg_force;
extern std::atomic<double> s_fg_refresh_hz, s_fg_guest_hz;
extern std::atomic<uint64_t> s_fg_hold_until;  // monotonic ns
extern std::atomic<const char*> s_fg_hold_reason;
extern std::atomic<int> s_fg_late;  // a guest frame came late (frame boundary -> render thread)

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
