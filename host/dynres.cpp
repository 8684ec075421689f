/*
 * Adjusts the OpenGL internal scale between a floor and a ceiling, one decision per tick, from how
 * long the host took. dynres_setup comes first: it resets the shared record g_dynres and gives
 * both controllers their range. Each dynres_tick then subtracts the previous tick's counter
 * snapshots, gathers reasons to hold or pin the level, and samples either the direct or the
 * render-thread controller. The chosen level goes to dynres_apply_level, which performs the step
 * and reports its cost back to the direct controller. The force, summary and JSON functions work
 * on the same record.
 */
#include "host/dynres.h"

#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/psx_env.h"
#include "gpu/gpu.h"
#include "host/frame_loop.h"
#include "host/frame_pacing.h"
#include "host/host_window.h"
#include "host/video_resolution.h"
#include "media/mdec.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/host_time.h"
#include "render/gl/render_thread.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/fntrace.h"
#include "state/psx_netplay.h"

DynresHost g_dynres;

namespace {

// The mode's height is scaled by its pixel density: 720 at density 1.5 gives 1080. Without a mode
// the result is 0, which floor_scale turns into scale 1.
int sdl_display_height() {
  const SDL_DisplayMode* m = SDL_GetCurrentDisplayMode(SDL_GetPrimaryDisplay());
  return m ? int(m->h * (m->pixel_density > 0 ? m->pixel_density : 1.0f)) : 0;
}

}  // namespace

uint64_t (*g_dynres_counter)() = psx_host_counter;
uint64_t (*g_dynres_frequency)() = psx_host_counter_frequency;
int (*g_dynres_display_height)() = sdl_display_height;
int (*g_dynres_render_thread_active)() = gl_renderer_render_thread_active;
int (*g_dynres_gl_ceiling)() = gl_renderer_dynamic_resolution_ceiling;
void (*g_dynres_gl_stats)(GlDynresStats* out) = gl_renderer_dynres_stats;
int (*g_dynres_gl_step)(int scale) = gl_renderer_step_internal_scale_now;
void (*g_dynres_gl_ledger)(uint64_t out6[6]) = gl_renderer_host_ledger;

// Neighbours of the OpenGL presenter not declared by a header of theirs yet.
void gl_renderer_render_thread_measure(int on);
void gl_renderer_render_thread_costs(uint64_t* out6);

namespace {

// Seconds on the same clock as the tick's t, so hold and block deadlines can be compared with it.
double now_s() { return double(g_dynres_counter()) / double(g_dynres_frequency()); }

// Asks the renderer instead of keeping a copy, so a refused step can't leave a wrong level behind.
int gl_level() {
  GlDynresStats stats{};
  g_dynres_gl_stats(&stats);
  return stats.current;
}

int ref_lines() { return g_video_ref_lines > 0 ? g_video_ref_lines : 240; }

// Turns a resolution code into a scale from 1 up to the ceiling. Codes -101 to -132 name the scale
// directly, so -103 is 3; -1 and -2 take the display height, capped if a maximum is set; 2 and
// above are a line count. Other codes leave 0 lines and give 1. Lines round up: 1080 over 240 is
// 4.5, so scale 5, or 4 under a ceiling of 4.
int floor_scale(int code, int ceiling) {
  if (code <= -101 && code >= -132) return std::max(1, std::min(-code - 100, ceiling));
  int lines = 0;
  if (code == -1 || code == -2) {
    lines = g_dynres_display_height();
    if (g_video_match_max_lines > 0) lines = std::min(lines, g_video_match_max_lines);
  } else if (code >= 2) {
    lines = code;
  }
  const int ref = ref_lines();
  if (lines <= ref) return 1;
  return std::max(1, std::min(int(std::ceil(double(lines) / ref)), ceiling));
}

// A non-negative override wins over the setting, so 0 there switches the feature off even when the
// setting is on.
bool dynres_wanted() { return g_video_dynres_env >= 0 ? g_video_dynres_env != 0 : g_video_dynres != 0; }

void trace_line(const char* text) {
  // Callers need no check of their own, since without an open trace this does nothing. Each line
  // is flushed so that the file is current if the program stops abruptly.
  if (!g_dynres.trace) return;
  std::fputs(text, g_dynres.trace);
  std::fflush(g_dynres.trace);
}

void ledger_read(uint64_t* out6) { g_dynres_gl_ledger(out6); }

// Nanoseconds the emulator waited on the render ring: for frames in flight and for a full ring.
uint64_t rt_wait_ns() {
  // A running total; the tick uses the difference between two readings.
  RtStats st{};
  rt_get_stats(&st);
  return st.frame_wait_ns + st.ring_full_wait_ns;
}

}  // namespace

void dynres_setup() {
  // Must come before the reset below, which would otherwise drop the only pointer to the open
  // file.
  if (g_dynres.trace) std::fclose(g_dynres.trace);
  g_dynres = DynresHost{};
  const int ceiling = g_gl_active ? g_dynres_gl_ceiling() : 0;
  // A ceiling of 1 leaves no room to step, so the record stays inactive and ticks return at once.
  if (!(g_gl_active && ceiling > 1)) {
    if (g_gl_active && dynres_wanted())
      std::printf("tessivane: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, "
                  "or dual raster)\n");
    return;
  }
  const int code = effective_internal_resolution();
  int floor_code = g_video_dynres_min;
  // A floor code of -1 takes over the configured resolution code: with -104 configured the floor
  // is 4, if the ceiling allows it. For 0 and -2 it stays -1 and so means the display height.
  if (floor_code == -1 && code != 0 && code != -2) floor_code = code;
  const int floor = std::min(floor_scale(floor_code, ceiling), ceiling);
  // Both controllers start at the ceiling, so the first move can only be downwards. Both are set
  // up because the render thread may start or stop later.
  dynres_init(&g_dynres.direct, nullptr, floor, ceiling, ceiling);
  dynrt_init(&g_dynres.rt, nullptr, floor, ceiling, ceiling);
  g_dynres.active = floor < ceiling;
  // A forced level activates the feature even when floor and ceiling are equal, and is applied now
  // without waiting for a tick.
  const int forced = psx_env_int("PSX_DYNRES_FORCE", 0, 0, 1 << 20);
  if (forced > 0) {
    g_dynres.active = true;
    const int level = dynres_force(&g_dynres.direct, forced);
    dynrt_force(&g_dynres.rt, forced);
    dynres_apply_level(level);
  }
  const char* trace = psx_env_string("PSX_DYNRES_TRACE", "");
  if (trace && *trace) {
    g_dynres.trace = std::fopen(trace, "w");
    trace_line("t_s,level,load,late,vblank_hz,decision\n");
  }
  g_dynres.t0 = now_s();
  std::printf("tessivane: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
              floor < ceiling ? "on" : "inert (floor = ceiling)", floor, ceiling, floor * g_video_ref_lines,
              ceiling * g_video_ref_lines);
  std::fflush(stdout);
}

// The longest request wins: 2 s followed by 1 s leaves 2 s. The value waits until a tick gets past
// its baseline and consumes it.
void dynres_post_pause_hold(double seconds) { g_dynres.pending_hold = std::max(g_dynres.pending_hold, seconds); }

void dynres_apply_level(int level) {
  const int from = gl_level();
  if (from == level) return;
  // Only the step itself is timed. If it fails, nothing is recorded and a later tick can try
  // again.
  const uint64_t t0 = g_dynres_counter();
  const int ok = g_dynres_gl_step(level);
  const uint64_t ticks = g_dynres_counter() - t0;
  if (!ok) return;
  const double seconds = double(ticks) / double(g_dynres_frequency());
  dynres_note_step_cost(&g_dynres.direct, seconds);
  g_dynres.last_from = from;
  g_dynres.last_to = level;
  g_dynres.last_step_ms = seconds * 1000.0;
  // Tells the next tick to write the trace row for this step, because only then is the interval
  // containing it known.
  g_dynres.stepped = true;
  g_dynres.step_ticks += ticks;
}

void dynres_tick() {
  DynresHost& d = g_dynres;
  if (!d.active || !g_gl_active) return;
  const uint64_t now = g_dynres_counter(), f = g_dynres_frequency();
  uint64_t ledger[6];
  ledger_read(ledger);
  // Zero marks that no baseline exists yet. The first tick only stores snapshots; otherwise the
  // totals accumulated since program start would count as one frame's work.
  if (d.last_tick == 0) {
    d.last_tick = now;
    std::memcpy(d.ledger, ledger, sizeof ledger);
    d.pacer_sleep_snapshot = g_frame_report_wait_ticks;
    d.game_started = fntrace_is_game_started() != 0;
    d.rt_active = g_dynres_render_thread_active() != 0;
    gl_renderer_render_thread_costs(d.rt_costs);
    d.rt_wait_ns = rt_wait_ns();
    return;
  }
  const double fs = double(f), t = double(now) / fs;
  const double interval = double(now - d.last_tick) / fs, budget = g_frame_period_ms / 1000.0;
  d.step_ticks = 0;
  const double pacer_sleep = double(g_frame_report_wait_ticks - d.pacer_sleep_snapshot) / fs;
  d.pacer_sleep_snapshot = g_frame_report_wait_ticks;
  d.last_tick = now;
  std::memcpy(d.ledger, ledger, sizeof ledger);

  // The previous tick stepped after taking its time stamp, so this interval includes that step.
  // The row leaves load, late and vblank_hz empty.
  if (d.stepped) {
    d.stepped = false;
    d.last_interval_ms = interval * 1000.0;
    char line[160];
    std::snprintf(line, sizeof line, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", t - d.t0, d.last_to,
                  d.last_from, d.last_to, d.last_step_ms, d.last_interval_ms);
    trace_line(line);
  }

  const char* reason = nullptr;
  double hold = 0;
  bool pinned = false;
  // Causes combine: the last one named gives the reason, one pin is enough, and the longest hold
  // wins. Fast-forward with a 3 s posted hold gives a pinned sample, a 3 s hold and the reason
  // "savestate load". The order of the checks therefore matters to the comparisons with reason
  // further down.
  auto because = [&](const char* why, bool pin, double seconds) {
    reason = why;
    pinned = pinned || pin;
    hold = std::max(hold, seconds);
  };
  const bool started = fntrace_is_game_started() != 0;
  if (!started) because("boot", true, 0);
  // Relies on game_started still holding the previous tick's value, so it fires once, on the
  // change.
  if (started && !d.game_started) because("game entry", false, 5);
  d.game_started = started;
  if (s_presentation_fast_forward) because("fast-forward", true, 1);
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.disabled || info.depth24 || mdec_recently_active(2)) because("FMV or no display", true, 1);
  if (autocompile_busy()) because("overlay compile", true, 1);
  if (psx_netplay_is_resimulating()) because("resim", true, 1);
  int w = 0, h = 0;
  if (sdl_window) SDL_GetWindowSizeInPixels(sdl_window, &w, &h);
  // A stored width of 0 means no size is known yet, so the first size seen is not taken for a
  // resize.
  if (d.window_w > 0 && (w != d.window_w || h != d.window_h)) because("window resize", false, 1);
  d.window_w = w, d.window_h = h;
  if (d.pending_hold > 0) {
    because("savestate load", false, d.pending_hold);
    d.pending_hold = 0;
  }

  const bool rt = g_dynres_render_thread_active() != 0;
  if (rt != d.rt_active) {
    gl_renderer_render_thread_measure(rt ? 1 : 0);
    // The controller switched to starts from the other one's range and the renderer's level.
    if (rt) {
      // The init call takes no forced level, so one set on the controller being left is handed
      // over separately.
      const int forced = d.direct.forced;
      dynrt_init(&d.rt, nullptr, d.direct.floor, d.direct.ceiling, gl_level());
      if (forced) dynrt_force(&d.rt, forced);
    } else {
      const int forced = d.rt.forced;
      dynres_init(&d.direct, nullptr, d.rt.floor, d.rt.ceiling, gl_level());
      if (forced) dynres_force(&d.direct, forced);
    }
    // The snapshots are renewed at the switch so that the sample below doesn't charge the new
    // controller for work done before it.
    gl_renderer_render_thread_costs(d.rt_costs);
    d.rt_wait_ns = rt_wait_ns();
    d.rt_active = rt;
    hold = std::max(1.0, hold);
    if (!reason) reason = rt ? "render thread started" : "render thread stopped";
  }

  // Keeps the last reason readable for the status report until the hold has run out, although
  // later ticks may name none.
  auto note_hold = [&](double hold_until) {
    if (reason) d.hold_reason = reason;
    else if (t >= hold_until) d.hold_reason.clear();
  };
  int level;
  if (rt) {
    DynrtState& c = d.rt;
    const bool entry = reason && std::strcmp(reason, "game entry") == 0;
    // Here a game entry holds for at most half a second, in place of the 5 s the direct controller
    // gets.
    if (entry) hold = std::min(hold, 0.5);
    if (reason && (entry || !std::strcmp(reason, "savestate load") || !std::strcmp(reason, "window resize")))
      dynrt_arm_stepdown(&c);
    if (hold > 0) dynrt_hold(&c, t, hold);
    note_hold(c.hold_until);
    uint64_t costs[6];
    gl_renderer_render_thread_costs(costs);
    const uint64_t frames = costs[0] - d.rt_costs[0];
    uint64_t generated = 0, measured = 0;
    gl_renderer_frame_gen_costs(&generated, &measured, &d.framegen_cost_s);
    const uint64_t wait_ns = rt_wait_ns();
    // Frame generation cost is counted only when frames were measured in this tick, so an empty
    // tick is not charged for it.
    const double framegen = frames > 0 ? d.framegen_cost_s : 0;
    const DynrtSample s{budget,
                        interval,
                        int(std::min<uint64_t>(frames, 1u << 30)),
                        double(costs[1] - d.rt_costs[1]) / 1e9 + framegen,
                        double(wait_ns - d.rt_wait_ns) / 1e9,
                        pinned ? 1 : 0,
                        framegen};
    d.rt_wait_ns = wait_ns;
    d.rt_cpu_sum += double(costs[2] - d.rt_costs[2]) / 1e9, d.rt_gpu_sum += double(costs[3] - d.rt_costs[3]) / 1e9;
    d.rt_frames_sum += frames;
    std::memcpy(d.rt_costs, costs, sizeof costs);
    const int before = c.level;
    // Copied before sampling so that a change afterwards shows that this sample closed a measuring
    // window.
    const uint64_t windows = c.windows;
    level = dynrt_sample(&c, &s, t);
    // A step down takes precedence over the overload case. With a budget margin of 0.1, the second
    // case needs the over flag and a load of at least 0.9.
    if (level < before) gl_renderer_frame_gen_hold(0, 0.25);
    else if (c.over && c.load >= 1.0 - c.params.budget_margin) gl_renderer_frame_gen_hold(1, 0.1);
    if (c.windows != windows || c.decision_time == t) {
      // Averages cover the frames since the last report: 0.4 s of CPU time over 50 frames is 8 ms.
      // With no frames the divisor is 1, which avoids dividing by zero.
      const double n = d.rt_frames_sum ? double(d.rt_frames_sum) : 1.0;
      d.rt_cpu_ms = d.rt_cpu_sum * 1000.0 / n, d.rt_gpu_ms = d.rt_gpu_sum * 1000.0 / n;
      d.rt_cpu_sum = d.rt_gpu_sum = 0, d.rt_frames_sum = 0;
      // These rows have nine columns against the six announced in dynres_setup, so a second header
      // is written once, before the first of them.
      if (d.trace && !d.rt_trace_header) {
        trace_line("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n");
        d.rt_trace_header = true;
      }
      char line[240];
      std::snprintf(line, sizeof line, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", t - d.t0, level, c.load,
                    c.bp_share, c.guest_hz, d.rt_cpu_ms, d.rt_gpu_ms, c.guest_bound,
                    c.decision_time == t && c.last_reason ? c.last_reason : "");
      trace_line(line);
    }
  } else {
    DynresState& c = d.direct;
    if (hold > 0) dynres_hold(&c, t, hold);
    note_hold(c.hold_until);
    // Busy time is the interval less the pacer's sleep: 16.7 ms with 6 ms asleep counts as 10.7
    // ms. Without the subtraction a paced host would look fully loaded.
    const DynresSample s{budget, interval, interval - pacer_sleep, pinned ? 1 : 0};
    const uint64_t windows = c.windows;
    level = dynres_sample(&c, &s, t);
    if (c.windows != windows || c.decision_time == t) {
      char line[200];
      std::snprintf(line, sizeof line, "%.3f,%d,%.3f,%d,%.2f,%s\n", t - d.t0, level, c.load, c.late, c.vblank_hz,
                    c.decision_time == t && c.last_reason ? c.last_reason : "");
      trace_line(line);
    }
  }
  // Stepping comes last so that its duration falls into the next tick's interval and not into the
  // sample just taken.
  dynres_apply_level(level);
}

int psx_dynres_force(int level) {
  if (!g_dynres.active) return -1;
  // Only the controller in use is forced; if the render thread later starts or stops, the tick
  // passes the level on.
  const int l = g_dynres.rt_active ? dynrt_force(&g_dynres.rt, level) : dynres_force(&g_dynres.direct, level);
  if (l != gl_level()) dynres_apply_level(l);
  return l;
}

void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling) {
  GlDynresStats stats{};
  g_dynres_gl_stats(&stats);
  if (enabled) *enabled = g_dynres.active ? 1 : 0;
  if (level) *level = stats.current;
  if (ceiling) *ceiling = stats.ceiling;
  // The direct controller's floor also serves while the render thread runs, since a switch copies
  // the range across.
  if (floor) *floor = g_dynres.active ? g_dynres.direct.floor : 0;
}

namespace {

// The levels from floor to ceiling a step up into is still refused, as "level":seconds items.
template <typename C, typename F>
void up_blocked_items(const C& c, bool active, double t, F blocked_s, char* out, size_t size) {
  // Ends up empty when inactive or when no level is blocked, which leaves valid empty braces in
  // the JSON.
  out[0] = '\0';
  size_t used = 0;
  for (int l = c.floor; active && l <= c.ceiling; ++l) {
    const double s = blocked_s(&c, l, t);
    if (s <= 0) continue;
    char item[32];
    const int n = std::snprintf(item, sizeof item, "%s\"%d\":%.1f", used ? "," : "", l, s);
    // Stops before an item that would not fit with its ending zero, so the list holds whole items
    // only, such as "3":1.5,"4":12.0.
    if (n <= 0 || used + size_t(n) >= size) break;
    std::memcpy(out + used, item, size_t(n) + 1);
    used += size_t(n);
  }
}

}  // namespace

// Writes the members without enclosing braces, which the caller must supply. Text beyond size is
// cut off, so a small buffer yields incomplete JSON.
void psx_dynres_status_json(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  const DynresHost& d = g_dynres;
  const bool active = __atomic_load_n(&g_dynres.active, __ATOMIC_ACQUIRE);
  const double t = now_s();
  char blocked[240];
  GlDynresStats stats{};
  g_dynres_gl_stats(&stats);
  const int requested = g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres;
  // uint64_t may be a different type from unsigned long long, which %llu requires, hence the cast
  // on each counter.
  const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  if (d.rt_active) {
    const DynrtState& c = d.rt;
    up_blocked_items(c, active, t, dynrt_up_blocked_s, blocked, sizeof blocked);
    const int floor = active ? c.floor : 0;
    // Deadlines already past are shown as 0 instead of negative seconds.
    const double hold_s = std::max(0.0, c.hold_until - t), down_s = std::max(0.0, c.down_blocked_until - t);
    uint64_t costs[6];
    gl_renderer_render_thread_costs(costs);
    std::snprintf(
        buffer, size_t(size),
        "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
        "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
        "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,"
        "\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,\"gpu_frames\":%llu,"
        "\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":{%s},\"fast_downs\":%llu,\"stepdown_armed\":%d",
        active ? 1 : 0, requested, stats.ceiling, floor, stats.current, g_video_ref_lines * stats.current, c.forced,
        c.load, 1.0 - c.params.budget_margin, c.bp_share, c.guest_hz, d.rt_cpu_ms, d.rt_gpu_ms, c.guest_bound, c.over,
        c.scaled_share, d.hold_reason.c_str(), hold_s, c.last_reason ? c.last_reason : "", u(c.downs), u(c.ups),
        u(c.undos), u(c.relapses), u(c.windows), u(c.held_windows), u(c.guest_bound_windows), u(c.thin_windows),
        u(0), stats.from, stats.to, stats.total_ms, u(costs[0]), u(costs[4]), u(costs[5]), down_s, blocked,
        u(c.fast_downs), c.stepdown_armed);
    return;
  }
  const DynresState& c = d.direct;
  up_blocked_items(c, active, t, dynres_up_blocked_s, blocked, sizeof blocked);
  const int floor = active ? c.floor : 0;
  const double hold_s = std::max(0.0, c.hold_until - t), down_s = std::max(0.0, c.down_blocked_until - t);
  std::snprintf(
      buffer, size_t(size),
      "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,\"forced\":%d,"
      "\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\",\"hold_s\":%.2f,"
      "\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,"
      "\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,"
      "\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,\"last_rects_ms\":%.3f,"
      "\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,\"step_cost_ms\":%.3f,"
      "\"down_blocked_s\":%.1f,\"up_blocked\":{%s}",
      active ? 1 : 0, requested, stats.ceiling, floor, stats.current, g_video_ref_lines * stats.current, c.forced,
      c.load, c.late, c.vblank_hz, c.scaled_share, d.hold_reason.c_str(), hold_s, c.last_reason ? c.last_reason : "",
      u(c.downs), u(c.ups), u(c.undos), u(c.relapses), u(c.windows), u(c.held_windows), u(0), u(stats.pending),
      stats.from, stats.to, stats.total_ms, d.last_interval_ms, 0.0, 0.0, 0.0, 0.0, u(0), u(0),
      c.step_cost_s * 1000.0, down_s, blocked);
}
