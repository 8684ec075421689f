// Frame generation's switches, rates, holds and counters for the host, the debug server's summary,
// and the GTE's source records on their way to the render thread.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/psx_env.h"
#include "render/gl/gl_fg_internal.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/render_thread.h"

// Keeps the state that frame generation shares with the host and the calls that steer and report
// it. The switches are plain ints changed after gl_rth_guard, while the rates, the hold deadline
// and the published costs are atomics. Configure and hold calls write those atomics; the share,
// count, cost and JSON calls read them back. The guards are set up on first use and marked by
// flags, so fg_setup_guards has to run before the cost estimator or the ceiling is used, and
// fg_breaker_for_method before the breaker.
int s_fg_on = 0, s_fg_reproject = 0, s_fg_force = 0;
std::atomic<double> s_fg_refresh_hz{0}, s_fg_guest_hz{59.94};
std::atomic<uint64_t> s_fg_hold_until{0};
std::atomic<const char*> s_fg_hold_reason{nullptr};
std::atomic<int> s_fg_late{0};
FgBreaker s_fg_brk{};
FgCostEstimator s_fg_cost{};
FgCeiling s_fg_ceil{};
FgPace s_fg_pace{};
int s_fg_brk_init = 0, s_fg_cost_init = 0, s_fg_ceil_init = 0;
FgFit s_fg_fit{};
std::atomic<uint64_t> s_fg_generated{0}, s_fg_real_presents{0}, s_fg_gen_measured{0}, s_fg_gen_cost_ns{0};
std::atomic<uint32_t> s_fg_gen_cost_seq{0};
std::atomic<double> s_fg_cost_ema_pub{0};
FgCounters s_fg_c{};

void fg_setup_guards() {
  // The flags make repeated calls harmless: a learned cost or a lowered ceiling survives them. The
  // ceiling starts at 15 pictures and regains one for every 2 s without a trip.
  if (!s_fg_ceil_init) fg_ceiling_init(&s_fg_ceil, 15, 2.0), s_fg_ceil_init = 1;
  if (!s_fg_cost_init) fg_cost_init(&s_fg_cost, 2.0, 16.0), s_fg_cost_init = 1;
  // Refreshed on every call, and after the init, which clears the field; fg_cost_add uses it to
  // decide whether to cap spikes.
  s_fg_cost.reproject = s_fg_reproject;
}

void fg_breaker_for_method() {
  // The flag holds the method plus one, so 0 still means never set up. A change of method rebuilds
  // the breaker and drops its trip count, reason and running back-off.
  if (s_fg_brk_init == s_fg_reproject + 1) return;
  // Reprojection waits 0.1 s and doubles up to 1 s; the other method waits 0.5 s and doubles up to
  // 8 s.
  if (s_fg_reproject)
    fg_breaker_init(&s_fg_brk, 0.1, 1, 1);
  else
    fg_breaker_init(&s_fg_brk, 0.5, 8, 2);
  s_fg_brk_init = s_fg_reproject + 1;
}

void gl_renderer_set_frame_generation(int on) {
  gl_rth_guard("frame_generation");
  s_fg_on = on != 0;
  s_fg_force = psx_env_leading_one("PSX_FRAME_GEN_FORCE") ? 1 : 0;
  // The comma keeps both frees under the one condition: they run only when generation goes off
  // while s_ctx is set. The invalidation below runs either way.
  if (!s_fg_on && s_ctx) fg_free_surfaces(), rp_free();
  fg_invalidate();
}

int gl_renderer_frame_generation() { return s_fg_on; }

void gl_renderer_set_frame_generation_method(int method) {
  const int reproject = method == 1;
  // Setting the method already in use returns before the guard and the invalidation, so a host may
  // repeat the call without losing anything.
  if (reproject == s_fg_reproject) return;
  gl_rth_guard("frame_generation_method");
  s_fg_reproject = reproject;
  if (s_ctx) rp_free();
  fg_invalidate();
}

int gl_renderer_frame_generation_method() { return s_fg_reproject; }

void gl_renderer_frame_gen_configure(double host_hz, double guest_hz) {
  s_fg_refresh_hz.store(host_hz, std::memory_order_seq_cst);
  // A guest rate of 1 or less is ignored and the previous one stays. The host rate is stored as
  // given; with 0 the real-frame share below stays at 1.0.
  if (guest_hz > 1) s_fg_guest_hz.store(guest_hz, std::memory_order_seq_cst);
}

void gl_renderer_frame_gen_hold(int kind, double seconds) {
  if (!s_fg_on) return;
  const char* reason;
  if (kind == 1) {
    if (s_fg_reproject) return;  // reprojection's cost does not grow with the resolution's budget
    reason = "dynres over budget";
  } else {
    reason = "dynres stepped down";
    if (s_fg_reproject && seconds > 0.05) seconds = 0.05;
  }
  // Written as a negation so that NaN takes the default as well as zero and negatives, none of
  // which may reach the unsigned conversion below.
  if (!(seconds > 0)) seconds = 0.1;
  // The reasons are string literals, so the pointer stays valid. It is stored even when the
  // deadline does not move, and so names the latest request, not the longest.
  s_fg_hold_reason.store(reason);
  const uint64_t until = rt_now_ns() + (uint64_t)(seconds * 1e9);
  uint64_t cur = s_fg_hold_until.load();
  // Moves the deadline only forward. A failed exchange reloads cur, and the loop ends once a later
  // deadline is in place, so a 0.05 s hold cannot shorten a 0.1 s one already running.
  while (until > cur && !s_fg_hold_until.compare_exchange_weak(cur, until)) {
  }
}

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
  if (generated) *generated = s_fg_generated.load(std::memory_order_relaxed);
  if (real) *real = s_fg_real_presents.load(std::memory_order_relaxed);
}

void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, double* cost_s) {
  uint64_t m, ns;
  for (;;) {
    const uint32_t s0 = s_fg_gen_cost_seq.load(std::memory_order_acquire);
    // An odd sequence means an update is in progress. Reading the same even number before and
    // after shows that the count and the nanoseconds belong to one update; the acquire fence keeps
    // both loads ahead of the second check.
    if (s0 & 1) continue;
    m = s_fg_gen_measured.load(std::memory_order_relaxed);
    ns = s_fg_gen_cost_ns.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s_fg_gen_cost_seq.load(std::memory_order_relaxed) == s0) break;
  }
  // Read outside the loop, so this count need not match the measured pair exactly.
  if (generated) *generated = s_fg_generated.load(std::memory_order_relaxed);
  if (measured) *measured = m;
  if (cost_s) *cost_s = (double)ns / 1e9;
}

double gl_renderer_frame_gen_real_share() {
  // 1.0 leaves the whole interval to the real frame, the answer whenever no pictures can be
  // generated or the inputs are not known yet.
  if (!s_fg_on || !s_rth_on || rt_on_render_thread() || rt_held() || !rth_recording()) return 1.0;
  const double guest = s_fg_guest_hz.load() > 1 ? s_fg_guest_hz.load() : 59.94;
  const int vb = __atomic_load_n(&s_fg_c.flip_vb, __ATOMIC_SEQ_CST);
  const double interval = vb / guest, refresh = s_fg_refresh_hz.load();
  if (!(interval > 0) || !(refresh > 0) || vb <= 1) return 1.0;
  const int slots = fg_slots(interval, refresh);
  double c = s_fg_cost_ema_pub.load();
  if (!(c > 0) || slots <= 1) return 1.0;
  c += s_fg_swap_ema;
  // Two guest vblanks at 59.94 Hz last 33.4 ms, which is 4 slots at 120 Hz. At 2 ms per picture,
  // swap included, the real frame keeps (28.4 - 6) / 33.4, about 0.67. At 8 ms the result would be
  // 0.13, and the floor of 0.35 applies.
  const double share = std::max(0.35, (0.85 * interval - (slots - 1) * c) / interval);
  return share > 1 ? 1.0 : share;
}

int gl_renderer_fg_source(const uint32_t ids[3], const float positions[9], const float distances[3],
                          const int screen_x[3], const int screen_y[3]) {
  // The same conditions as for the share: records are passed on only while this thread is
  // recording for the render thread. Otherwise 0 is returned and nothing is stored.
  if (!s_fg_on || !s_rth_on || rt_on_render_thread() || rt_held() || !rth_recording()) return 0;
  return rth_record_fg_source(ids, positions, distances, screen_x, screen_y);
}

namespace {

// Whole members only: a cut leaves the buffer at the end of the last member that fit.
struct JsonOut {
  char* buf;
  int size, len = 0;
  bool cut = false;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // After one cut, shorter members that would still fit are dropped too, so the text is always
    // an unbroken beginning of the list.
    if (cut) return;
    char tmp[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    const int sep = len > 0 ? 1 : 0;
    // vsnprintf returns the full length wanted, so n of 256 or more means tmp was truncated. The
    // >= against size keeps a byte for the terminator: in a 16-byte buffer an 11-character member
    // fits, but a second of 10 would need 22 plus the terminator and is cut.
    if (n < 0 || n >= (int)sizeof tmp || len + sep + n >= size) {
      cut = true;
      return;
    }
    if (sep) buf[len++] = ',';
    // The extra byte copies the terminator, which the next member's comma overwrites, so the
    // buffer is a valid string after each add.
    std::memcpy(buf + len, tmp, (size_t)n + 1);
    len += n;
  }
};

// Passing a null pointer to %s is undefined, and reasons are null until the first trip or hold.
const char* str(const char* s) { return s ? s : ""; }

}  // namespace

// Writes the members without enclosing braces, which the caller has to add. The result is the
// length without the terminator, also after a cut, so it does not tell that members were dropped.
int gl_renderer_frame_gen_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  // Makes the ceiling and cost report their starting values even if no frame has been planned yet.
  fg_setup_guards();
  using ull = unsigned long long;
  const FgCounters& c = s_fg_c;
  const FgFit& f = s_fg_fit;
  const double now = (double)rt_now_ns() / 1e9;
  // Both times become double before the subtraction; as unsigned numbers a deadline already past
  // would wrap to a huge hold.
  const double hold = ((double)s_fg_hold_until.load() - (double)rt_now_ns()) / 1e9;
  double real_cpu = 0, real_gpu = 0;
  rthf_averages(&real_cpu, &real_gpu);
  const double w = f.view[0].q[0];
  // A unit quaternion's w is the cosine of half the angle: 0.9962 gives 5 degrees, so 10 in all.
  // The min keeps a w rounded to just above 1 from turning acos into NaN, and fabs treats q and -q
  // as the same rotation.
  const double angle = 2 * std::acos(std::min(1.0, std::fabs(w))) * 57.29578;
  const double shift = std::sqrt(f.view[0].t[0] * f.view[0].t[0] + f.view[0].t[1] * f.view[0].t[1] +
                                 f.view[0].t[2] * f.view[0].t[2]);
  // Open means that generation is allowed; a breaker not yet set up counts as open.
  const bool open = !s_fg_brk_init || fg_breaker_open(&s_fg_brk, now);
  JsonOut o{buffer, size};
  o.add("\"enabled\":%d", s_fg_on);
  o.add("\"active\":%d", s_fg_on && open && s_rth_on ? 1 : 0);
  o.add("\"forced\":%d", s_fg_force);
  o.add("\"generated\":%llu", (ull)s_fg_generated.load());
  o.add("\"real\":%llu", (ull)s_fg_real_presents.load());
  o.add("\"flips\":%llu", (ull)c.flips);
  o.add("\"dups\":%llu", (ull)c.dups);
  o.add("\"flushed\":%llu", (ull)c.flushed);
  o.add("\"not_planned\":%llu", (ull)c.skipped_plan);
  o.add("\"last_n\":%d", c.last_n);
  o.add("\"slots\":%d", c.last_slots);
  o.add("\"flip_vblanks\":%d", c.flip_vb);
  o.add("\"refresh_hz\":%.1f", s_fg_refresh_hz.load());
  o.add("\"real_ms\":%.3f", 1000 * real_cpu);
  o.add("\"gen_ms\":%.3f", 1000 * s_fg_cost.ema);
  o.add("\"gen_cpu_ms\":%.3f", c.gen_cpu_ms);
  o.add("\"gen_gpu_ms\":%.3f", c.gen_gpu_ms);
  o.add("\"swap_ms\":%.3f", 1000 * s_fg_swap_ema);
  o.add("\"match_ms\":%.3f", c.last_match_ms);
  o.add("\"prims\":%u", (unsigned)f.prims);
  o.add("\"views\":%u", (unsigned)f.views);
  o.add("\"pairs\":%u", (unsigned)f.view[0].pairs);
  o.add("\"inliers\":%u", (unsigned)f.view[0].inliers);
  o.add("\"src_triangles\":%u", (unsigned)c.src_seen);
  o.add("\"breaker_s\":%.2f", s_fg_brk_init && !open ? s_fg_brk.open_at - now : 0.0);
  o.add("\"trips\":%u", (unsigned)s_fg_brk.trips);
  o.add("\"last_trip\":\"%s\"", str(s_fg_brk.reason));
  o.add("\"held_s\":%.2f", hold > 0 ? hold : 0.0);
  o.add("\"last_hold\":\"%s\"", str(c.hold_why));
  o.add("\"swaps\":%llu", (ull)s_swaps_total);
  o.add("\"gen_samples\":%u", (unsigned)s_fg_cost.samples);
  o.add("\"gen_cold\":%u", (unsigned)s_fg_cost.discarded);
  o.add("\"gen_probes\":%u", (unsigned)s_fg_cost.probes);
  o.add("\"ignored_late\":%llu", (ull)c.ignored_late);
  o.add("\"ignored_bp\":%llu", (ull)c.ignored_bp);
  o.add("\"real_cpu_ms\":%.3f", 1000 * real_cpu);
  o.add("\"real_gpu_ms\":%.3f", 1000 * real_gpu);
  o.add("\"ceiling\":%d", s_fg_ceil.current);
  o.add("\"trips_late\":%u", (unsigned)c.trip_late);
  o.add("\"trips_backed_up\":%u", (unsigned)c.trip_bp);
  o.add("\"trips_behind\":%u", (unsigned)c.trip_behind);
  o.add("\"place_camera\":%u", (unsigned)f.place_camera);
  o.add("\"place_object\":%u", (unsigned)f.place_object);
  o.add("\"place_neighbour\":%u", (unsigned)f.place_neighbour);
  o.add("\"place_unchanged\":%u", (unsigned)f.place_unchanged);
  o.add("\"skip_unplaced\":%llu", (ull)c.skip_unplaced);
  o.add("\"rp_older\":%llu", (ull)c.rp_older);
  o.add("\"pz_scale\":%.4f", s_rp_pzs_last.load(std::memory_order_relaxed));
  o.add("\"cam_angle_deg\":%.3f", angle);
  o.add("\"cam_shift\":%.1f", shift);
  o.add("\"clamped\":%u", (unsigned)f.clamped);
  o.add("\"guessed\":%u", (unsigned)f.guessed);
  o.add("\"verdict_ok\":%d", f.ok);
  o.add("\"rejected\":%llu", (ull)c.rejected);
  o.add("\"reject_why\":\"%s\"", str(c.reject_why));
  o.add("\"noplan_why\":\"%s\"", c.noplan_why);
  o.add("\"rp_ms\":[%.3f,%.3f,%.3f]", 0.0, s_rp_t_z.load(std::memory_order_relaxed),
        s_rp_t_w.load(std::memory_order_relaxed));
  o.add("\"rp_zn\":%u", (unsigned)s_rp_zn.load(std::memory_order_relaxed));
  o.add("\"reprojected\":%llu", (ull)c.reprojected);
  o.add("\"reproject_fallback\":%llu", (ull)c.reproject_fallback);
  o.add("\"reproject\":%d", s_fg_reproject);
  o.add("\"np\":[%llu,%llu,%llu,%llu]", (ull)c.noplan[0], (ull)c.noplan[1], (ull)c.noplan[2], (ull)c.noplan[3]);
  o.add("\"end_ahead\":%llu", (ull)c.end_ahead);
  o.add("\"end_bp\":%llu", (ull)c.end_bp);
  o.add("\"end_phase\":%llu", (ull)c.end_phase);
  return o.len;
}
