// The host side of dynamic resolution with the OpenGL back-end: sets the render passes' controllers
// up with a floor and a ceiling, measures each VBlank how busy the host was, tells the controllers
// when not to measure or to hold still (boot, game entry, fast forward, movies, compiles, window
// resizes, loads, render-thread switches), applies the level they choose, writes an optional CSV
// trace (PSX_DYNRES_TRACE) and answers the debug server. Emulator thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "render/pass/dynamic_resolution.h"

struct DynresHost {
  bool active = false;
  DynresState direct;
  DynrtState rt;
  FILE* trace = nullptr;
  double t0 = 0;
  uint64_t last_tick = 0;
  uint64_t ledger[6] = {};
  uint64_t pacer_sleep_snapshot = 0;  // the wall-clock pacer's wait total at the last tick
  uint64_t step_ticks = 0;         // spent stepping since the last tick
  int last_from = 0, last_to = 0;
  double last_step_ms = 0, last_interval_ms = 0;
  bool stepped = false;
  bool game_started = false;
  int window_w = 0, window_h = 0;
  double pending_hold = 0;
  std::string hold_reason;
  bool rt_active = false;
  uint64_t rt_costs[6] = {};
  uint64_t rt_wait_ns = 0;  // the render ring's frame and ring-full waits at the last tick
  double rt_cpu_sum = 0, rt_gpu_sum = 0, rt_cpu_ms = 0, rt_gpu_ms = 0;
  uint64_t rt_frames_sum = 0, rt_windows_seen = 0;
  double framegen_cost_s = 0;
  bool rt_trace_header = false;
};
extern DynresHost g_dynres;

void dynres_setup();
void dynres_tick();
void dynres_apply_level(int level);
// A hold of at least `seconds` at the next tick (after a state load or a pause loop).
void dynres_post_pause_hold(double seconds);
void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling);
int psx_dynres_force(int level);  // <= 0 releases; -1 when inactive
void psx_dynres_status_json(char* buffer, int size);

// Test seams: the host counter and its frequency (psx_host_counter: the wall-clock pacer's wait is
// counted in its ticks), and the primary display's pixel height.
extern uint64_t (*g_dynres_counter)();
extern uint64_t (*g_dynres_frequency)();
extern int (*g_dynres_display_height)();
// Whether the OpenGL render thread runs (tests replace it).
extern int (*g_dynres_render_thread_active)();
// The OpenGL presenter's side: its ceiling, statistics, immediate step and cost ledger (tests
// replace them with a fake scale).
struct GlDynresStats;
extern int (*g_dynres_gl_ceiling)();
extern void (*g_dynres_gl_stats)(GlDynresStats* out);
extern int (*g_dynres_gl_step)(int scale);
extern void (*g_dynres_gl_ledger)(uint64_t out6[6]);
