// VBlank diagnostics and the runtime performance diagnostics: all cheap when off.
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"
#include "host/frame_loop.h"
#include "host/frame_pacing.h"
#include "host/host_audio.h"
#include "host/host_events.h"
#include "host/host_window.h"
#include "host/start_refusal.h"
#include "media/spu.h"
#include "overlay/host_osd.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/host_time.h"
#include "render/gl/render_thread.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"
#include "state/psx_netplay.h"

// Runtime diagnostics that turn running counters into text on stdout, stderr, the window title and
// the on-screen status line. The periodic ticks share one pattern: file-scope state holds the
// previous sample, a tick returns early until its interval has passed, and the output is built
// from the difference between then and now. The performance part depends on call order, since the
// frame begin reads the settings on its first call and uses the stamp left by the previous frame
// end. Load transitions and stack samples go into fixed rings that are read back through
// accessors. The post-load probe does nothing until armed, then counts itself down.
int g_stack_used_now_kb = 0;
uint32_t g_stack_frame_now = 0;
PsxStackSample g_stack_prof[512];
uint32_t g_stack_prof_seq = 0;
RuntimePerf g_runtime_perf;
int s_post_load_probe_left = 0;

namespace {

constexpr size_t kLoadRing = 512;
// One frame in 128 is sampled, so the 512 slots span 65536 frames, about 18 minutes at 60 frames a
// second.
constexpr uint32_t kStackStride = 128;

// Frame report.
struct FrameReport {
  // -1 means the environment has not been read yet, 0 means the report is off, and a positive
  // value is the period in milliseconds.
  int interval_ms = -1;
  // The units differ: first_ticks and last_ticks are SDL milliseconds, last_pc and last_wait are
  // host counter ticks, and last_q_ns and last_busy_ns are nanoseconds.
  uint64_t first_ticks = 0, last_ticks = 0, last_pc = 0, last_frames = 0, last_wait = 0, last_q_ns = 0,
           last_busy_ns = 0, last_gen = 0, last_real = 0;
} s_report;

// FPS readout.
uint64_t s_fps_last_time = 0, s_fps_last_frame = 0;
std::string s_fps_base_title;  // the window's title without a readout
bool s_fps_shown = false;      // the title and the status line carry a readout

// Gives the window its title back and clears the status line; the next readout starts a new count.
void fps_readout_clear() {
  if (s_fps_shown) {
    if (sdl_window && !s_fps_base_title.empty()) SDL_SetWindowTitle(sdl_window, s_fps_base_title.c_str());
    host_osd_set_status(nullptr);
    s_fps_shown = false;
  }
  // Zero makes the next tick take a new baseline, so the time the readout was off is not averaged
  // into its first figure.
  s_fps_last_time = 0;
}

// Host counter value at the last audio line. Zero means none was printed yet, which lets the first
// one out without waiting a second.
uint64_t s_audio_line_previous = 0;

PsxLoadTransition s_load_transitions[kLoadRing];
// Counts every transition ever recorded and so is also the next sequence number; entry n lives in
// slot n % kLoadRing.
uint64_t s_load_transition_total = 0;
// -1 equals neither 0 nor 1, so the first note is always recorded as a change.
int s_prev_read = -1, s_prev_load = -1, s_prev_turbo = -1;

// Runtime performance: the previous cadence sample.
bool s_perf_have_sample = false;
// Holds a real sample only once s_perf_have_sample is true.
RuntimePerfSnapshot s_perf_prev;

// VBlanks seen since the probe was armed; the first one is reported as #1.
int s_post_load_probe_i = 0;

}  // namespace

// The first call only reads the setting and takes a baseline; reports start once a full interval
// has passed after it.
void frame_report_tick() {
  FrameReport& r = s_report;
  const uint64_t now = SDL_GetTicks();
  if (r.interval_ms < 0) {
    // A negative setting becomes 0, which turns the report off and also keeps this branch from
    // running again.
    r.interval_ms = int(std::max<int64_t>(0, psx_env_int("PSX_FRAME_REPORT_MS", 0, INT32_MIN, INT32_MAX)));
    r.first_ticks = r.last_ticks = now;
    r.last_frames = s_frame_count;
    r.last_pc = psx_host_counter();
    if (r.interval_ms > 0) std::printf("tessivane: frame report every %d ms\n", r.interval_ms);
    return;
  }
  if (r.interval_ms <= 0 || now - r.last_ticks < uint64_t(r.interval_ms)) return;
  const uint64_t pc = psx_host_counter();
  const double f = double(psx_host_counter_frequency());
  const double dt = double(now - r.last_ticks) / 1000.0, total = double(now - r.first_ticks) / 1000.0;
  // The busy shares use the finer host counter for elapsed time, while dt and total come from the
  // millisecond clock.
  const double wall = f > 0 ? double(pc - r.last_pc) / f : 0.0;
  RtStats rt;
  rt_get_stats(&rt);
  // The emulator thread's three waits on the render thread: frames ahead, a full ring, acquires.
  const uint64_t q = rt.frame_wait_ns + rt.ring_full_wait_ns + rt.acquire_ns, busy = rt.busy_ns;
  const int running = rt.running;
  uint64_t gen = 0, real = 0;
  gl_renderer_frame_gen_counts(&gen, &real);
  GlDynresStats dynres{};
  gl_renderer_dynres_stats(&dynres);
  // The share of wall time the emulator thread did not spend waiting. The first wait is in counter
  // ticks and is divided by f, the second is in nanoseconds. With wall at 1 s, 0.3 s of the first
  // and 0.2 s of the second, the result is 50%. A wall above zero implies f is above zero, so the
  // division is defined.
  const double emu_busy =
      wall > 0 ? (1.0 - (double(g_frame_report_wait_ticks - r.last_wait) / f + double(q - r.last_q_ns) * 1e-9) / wall) *
                     100.0
               : 0.0;
  // Nanoseconds to percent: 250,000,000 ns busy within 1 s of wall time gives 25%. It stays at
  // zero while the render thread is not running.
  const double render_busy = running && wall > 0 ? double(busy - r.last_busy_ns) * 100.0 * 1e-9 / wall : 0.0;
  const uint64_t frames = s_frame_count;
  std::printf("tessivane: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
              "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
              (unsigned long long)frames, (unsigned long long)(now - r.first_ticks),
              dt > 0 ? double(frames - r.last_frames) / dt : 0.0, total > 0 ? double(frames) / total : 0.0, emu_busy,
              render_busy, dynres.current, 0.0, wall > 0 ? double(gen - r.last_gen) / wall : 0.0,
              wall > 0 ? double(real - r.last_real) / wall : 0.0);
  std::fflush(stdout);
  // All baselines move together, so every difference in the next line covers the same span.
  r.last_ticks = now, r.last_pc = pc, r.last_frames = frames, r.last_wait = g_frame_report_wait_ticks;
  r.last_q_ns = q, r.last_busy_ns = busy, r.last_gen = gen, r.last_real = real;
}

void audio_buffer_diagnostics_tick() {
  if (!psx_audio_sync_diagnostics()) return;
  PsxAudioBufferState st{};
  const uint64_t now = psx_host_counter(), f = psx_host_counter_frequency();
  // f ticks are one second, so at most one line a second is printed.
  if (s_audio_line_previous != 0 && now - s_audio_line_previous < f) return;
  // A failed query returns before the time is stored, so the next tick tries again instead of
  // waiting another second.
  if (!psx_audio_buffer_state(&st)) return;
  s_audio_line_previous = now;
  // The distance between the write and read positions as time: 2400 frames at a rate of 48000 are
  // 50 ms. A reader ahead of the writer counts as empty, and a rate of zero gives 0 instead of a
  // division by zero.
  const double fill = st.in_rate > 0 ? std::max(0.0, st.write_pos - st.read_pos) * 1000.0 / st.in_rate : 0.0;
  std::fprintf(stderr,
               "audio-buffer time_ms=%.1f configured_target_ms=%d active_target_ms=%.1f fill_ms=%.2f underruns=%llu "
               "overflow_frames=%llu device_closes=%llu stream_clears=%llu bridge_initializations=%llu\n",
               f ? double(now) * 1000.0 / double(f) : 0.0, psx_audio_sync_target(180), st.target_ms, fill,
               (unsigned long long)st.underruns, (unsigned long long)st.overflow_drops,
               (unsigned long long)st.device_closes, (unsigned long long)st.stream_clears,
               (unsigned long long)st.bridge_inits);
}

void fps_telemetry_tick() {
  // The performance-display key turns it on and off; PSX_FPS_TELEMETRY only chooses how a run starts.
  if (!host_perf_readout_on()) return fps_readout_clear();
  if (psx_netplay_in_load_barrier()) return;
  const uint64_t now = psx_host_counter(), f = psx_host_counter_frequency();
  if (s_fps_last_time == 0) {
    s_fps_last_time = now;
    s_fps_last_frame = s_frame_count;
    // The title is read only while none is saved. Once a readout is shown, the live title contains
    // it, and saving that would stack one readout on another.
    if (sdl_window && s_fps_base_title.empty())
      if (const char* t = SDL_GetWindowTitle(sdl_window)) s_fps_base_title = t;
    return;
  }
  // Also keeps a zero frequency away from the division below.
  if (f == 0 || now - s_fps_last_time < f) return;
  const double secs = double(now - s_fps_last_time) / double(f);
  const double game_fps = double(s_frame_count - s_fps_last_frame) / secs;
  // 1.00x is full speed for the current video standard: 25 frames a second under PAL timing gives
  // 0.50x.
  const double speed = game_fps / (psx_video_timing_is_pal() ? 50.0 : 59.94);
  // Zero means there is no separate display rate to show. With interpolation active, a configured
  // rate wins and the host's refresh rate is the fallback.
  double display_fps = 0;
  if (g_frame_interpolation && g_gl_active)
    display_fps = g_frame_interpolation_fps > 0 ? g_frame_interpolation_fps : g_host_refresh_hz;
  // A headless run skips the title and the status line but still gets the stderr line below.
  if (!g_headless) {
    if (sdl_window) {
      char title[256];
      if (display_fps > 0)
        std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", s_fps_base_title.c_str(),
                      game_fps, speed, display_fps);
      else
        std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps_base_title.c_str(), game_fps, speed);
      PsxPresentCadence c{};
      psx_video_telemetry_cadence(1000, 0, &c);
      // The cadence is appended behind the text already written. The remaining size is passed on,
      // so a long base title cuts the readout short instead of running past the array.
      const size_t used = std::strlen(title);
      std::snprintf(title + used, sizeof title - used, " [Present %.1f fps, %u hitch, max %u ms]", c.present_rate,
                    c.hitches, c.max_us / 1000);
      SDL_SetWindowTitle(sdl_window, title);
    }
    // Tells fps_readout_clear that there is something to undo; without it the readout would stay
    // after being switched off.
    s_fps_shown = true;
    char status[96];
    if (display_fps > 0)
      std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", game_fps, speed, display_fps);
    else
      std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", game_fps, speed);
    host_osd_set_status(status);
  }
  std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game_fps, speed,
               (unsigned long long)s_frame_count);
  std::fflush(stderr);
  s_fps_last_time = now;
  s_fps_last_frame = s_frame_count;
}

void vblank_diagnostics_session_reset() {
  fps_readout_clear();  // a readout left in the title would become part of the next base title
  // Emptied only after the call above, which needs this text to restore the title. While it is
  // empty, the next baseline tick reads the window's title again.
  s_fps_base_title.clear();
  s_fps_last_time = 0;
  s_fps_last_frame = 0;
}

void stack_profile_stamp() {
  g_stack_used_now_kb = 0;
  g_stack_frame_now = uint32_t(s_frame_count);
  // The sequence number keeps growing and only its remainder picks the slot, so the oldest sample
  // is overwritten once 512 exist.
  if (s_frame_count % kStackStride == 0) g_stack_prof[g_stack_prof_seq++ % 512] = {uint32_t(s_frame_count), 0};
}

// Called with the current state, it adds an entry only when one of the three flags differs from
// the previous call. A change in window_reads alone records nothing.
void load_transition_note(int read_active, int loading, int turbo, int window_reads) {
  // Flags are reduced to 0 or 1 first, otherwise a change from 1 to 2 would look like a
  // transition.
  read_active = read_active ? 1 : 0, loading = loading ? 1 : 0, turbo = turbo ? 1 : 0;
  if (read_active != s_prev_read || loading != s_prev_load || turbo != s_prev_turbo) {
    PsxLoadTransition& e = s_load_transitions[s_load_transition_total++ % kLoadRing];
    e.frame = uint32_t(s_frame_count);
    e.ticks = uint32_t(SDL_GetTicks());
    // The field has 16 bits, so 70000 is stored as 65535 instead of wrapping to 4464.
    e.window_reads = uint16_t(std::clamp(window_reads, 0, 65535));
    e.read_active = uint8_t(read_active), e.loading = uint8_t(loading), e.turbo = uint8_t(turbo);
  }
  s_prev_read = read_active, s_prev_load = loading, s_prev_turbo = turbo;
}

uint64_t load_transition_total() { return s_load_transition_total; }

int load_transition_get(uint64_t seq, PsxLoadTransition* out) {
  // Only the newest 512 entries still exist: with a total of 600, numbers 88 to 599 are readable
  // and 87 has been overwritten. Testing seq against the total first keeps the unsigned
  // subtraction from wrapping. On failure out is left untouched.
  if (!out || seq >= s_load_transition_total || s_load_transition_total - seq > kLoadRing) return 0;
  *out = s_load_transitions[seq % kLoadRing];
  return 1;
}

// ---- runtime performance ----

namespace {

void perf_init() {
  RuntimePerf& p = g_runtime_perf;
  // Set before the enabled test, so a run with diagnostics off reads the environment once and not
  // every frame.
  p.initialised = 1;
  p.enabled = psx_env_enabled("PSX_RUNTIME_PERF_DIAG") ? 1 : 0;
  if (!p.enabled) return;
  p.frequency = psx_host_counter_frequency();
  // Keeps ms_of and the cadence tick from dividing by zero.
  if (p.frequency == 0) p.frequency = 1;
  if (const char* v = psx_env_get("PSX_RUNTIME_PERF_DIAG_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    // The whole string must be a number, so "500ms" is refused and the interval keeps its value. A
    // valid number out of range is clamped: 100 becomes 250.
    if (!*v || *end) std::fprintf(stderr, "tessivane: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
    else p.interval_ms = uint32_t(std::clamp<long long>(ms, 250, 600000));
  }
  if (const char* v = psx_env_get("PSX_BENCH_WINDOW")) {
    char* mid = nullptr;
    char* end = nullptr;
    const unsigned long long a = std::strtoull(v, &mid, 10);
    // strtoull accepts leading spaces and signs and would turn "-1" into a huge value, so both
    // numbers must begin with a digit. "600:1200" passes; "600:600" fails because the end must be
    // greater than the start.
    bool ok = mid != v && *mid == ':' && (v[0] >= '0' && v[0] <= '9');
    const unsigned long long b = ok ? std::strtoull(mid + 1, &end, 10) : 0;
    // end is set only if the first half was valid; the leading ok test keeps it from being read
    // while null.
    ok = ok && end != mid + 1 && *end == '\0' && mid[1] >= '0' && mid[1] <= '9' && a >= 1 && b > a;
    if (ok) p.bench_on = 1, p.bench_start_frame = a, p.bench_end_frame = b;
    else
      std::fprintf(stderr,
                   "tessivane: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                   v);
  }
  std::printf("tessivane: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
  if (p.bench_on) std::printf(", bench=%llu:%llu", (unsigned long long)p.bench_start_frame,
                              (unsigned long long)p.bench_end_frame);
  std::printf("\n");
  std::fflush(stdout);
}

// Relies on the frequency perf_init sets when diagnostics are enabled. At 10,000,000 ticks a
// second, 50,000 ticks are 5 ms.
double ms_of(uint64_t ticks) { return double(ticks) * 1000.0 / double(g_runtime_perf.frequency); }

}  // namespace

// Copies the running totals without clearing them in g_runtime_perf, so the bench window and the
// cadence tick can each subtract their own earlier snapshot. The caller passes the counter value
// so that the snapshot carries the same time its decision was based on.
RuntimePerfSnapshot runtime_perf_snapshot(uint64_t counter) {
  const RuntimePerf& p = g_runtime_perf;
  RuntimePerfSnapshot s{};
  s.counter = counter;
  s.frames = s_frame_count;
  s.guest_work = p.guest_work, s.pacer = p.pacer, s.canonical = p.canonical;
  s.autocapture_main = p.autocapture_main, s.provider_poll = p.provider_poll;
  s.dirty_insns = g_dirty_ram_insns_run;
  s.dirty_dispatches = g_dirty_window_dispatches;
  int loads = 0, again = 0;
  // These only receive loader outputs that the snapshot does not keep.
  uint32_t zero = 0, pc = 0, addr = 0, size = 0;
  overlay_loader_get_counters(&loads, &s.invalidations, &zero, &s.native, &s.interp, &s.stale, &pc, &addr, &size, &again,
                              &s.revalidations);
  s.loads = uint32_t(loads);
  overlay_loader_take_hot_native(&s.hot_owner, &s.activations);
  return s;
}

void runtime_perf_frame_begin() {
  RuntimePerf& p = g_runtime_perf;
  if (!p.initialised) perf_init();
  if (!p.enabled) return;
  const uint64_t now = psx_host_counter();
  // Time from the previous frame end to this begin counts as guest work. A zero stamp means no
  // frame has ended yet. The stamp is not cleared here, so a second begin without an end in
  // between would count the same span twice.
  if (p.frame_end_stamp && now >= p.frame_end_stamp) p.guest_work += now - p.frame_end_stamp;
  if (!p.bench_on || p.bench_reported) return;
  // Both ends are matched by equality, so a begin call must see exactly these frame numbers; if
  // the start frame is passed unseen, the bench never starts. For 600:1200 the snapshots are taken
  // as frames 600 and 1200 begin, which covers 600 frames.
  if (!p.bench_started && s_frame_count == p.bench_start_frame) {
    p.bench_start = runtime_perf_snapshot(now);
    p.bench_started = 1;
  } else if (p.bench_started && s_frame_count == p.bench_end_frame) {
    const RuntimePerfSnapshot e = runtime_perf_snapshot(now), &b = p.bench_start;
    std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f canonical_ms=%.3f "
                "sim_ms=%.3f autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                (unsigned long long)b.frames, (unsigned long long)e.frames, (unsigned long long)(e.frames - b.frames),
                ms_of(e.counter - b.counter), ms_of(e.guest_work - b.guest_work), ms_of(e.pacer - b.pacer),
                ms_of(e.canonical - b.canonical), ms_of(e.guest_work - b.guest_work),
                ms_of(e.autocapture_main - b.autocapture_main), ms_of(e.provider_poll - b.provider_poll),
                (unsigned long long)(e.dirty_insns - b.dirty_insns),
                (unsigned long long)(e.dirty_dispatches - b.dirty_dispatches), (unsigned long long)(e.native - b.native),
                (unsigned long long)(e.interp - b.interp), e.loads - b.loads, e.invalidations - b.invalidations,
                e.unregistered - b.unregistered, (unsigned long long)(e.stale - b.stale),
                e.revalidations - b.revalidations, 0u, 0, 0ull);
    std::fflush(stdout);
    // Ends the bench for the rest of the run; the snapshots are not taken again.
    p.bench_reported = 1;
  }
}

// Does not test for a start of zero. Passing the 0 that a disabled begin returns would add the
// whole counter value, so callers must check it first, as runtime_perf_section_end_present does.
void runtime_perf_section_end(uint64_t start, uint64_t* accumulator) {
  const uint64_t now = psx_host_counter();
  // A counter that appears to have gone backwards adds nothing; the unsigned difference would
  // otherwise be enormous.
  if (now >= start) *accumulator += now - start;
}

// Returns 0 when diagnostics are off, which spares the counter read and marks the section as not
// measured.
uint64_t runtime_perf_section_begin() { return g_runtime_perf.enabled ? psx_host_counter() : 0; }

void runtime_perf_section_end_present(uint64_t start) {
  if (start) runtime_perf_section_end(start, &g_runtime_perf.canonical);
}

void runtime_perf_frame_end() {
  // The next runtime_perf_frame_begin measures guest work from this stamp, so work done after this
  // call is included in it.
  if (g_runtime_perf.enabled) g_runtime_perf.frame_end_stamp = psx_host_counter();
}

void runtime_perf_diag_tick() {
  RuntimePerf& p = g_runtime_perf;
  if (!p.enabled) return;
  const uint64_t now = psx_host_counter();
  // The interval in counter ticks: 5000 ms at 10,000,000 ticks a second is 50,000,000. Multiplying
  // before dividing keeps precision when the frequency is not a multiple of 1000.
  if (s_perf_have_sample && now - s_perf_prev.counter < uint64_t(p.interval_ms) * p.frequency / 1000) return;
  const RuntimePerfSnapshot s = runtime_perf_snapshot(now);
  // The first sample has nothing to be compared with, so it only becomes the baseline.
  if (!s_perf_have_sample) {
    s_perf_have_sample = true;
    s_perf_prev = s;
    return;
  }
  const RuntimePerfSnapshot& b = s_perf_prev;
  const double secs = double(s.counter - b.counter) / double(p.frequency);
  auto rate = [secs](double d) { return secs > 0 ? d / secs : 0.0; };
  // Milliseconds of work per second of wall time: 250 ms over a 2 s sample gives 125, or 12.5% of
  // the time.
  auto msps = [&](uint64_t d) { return secs > 0 ? ms_of(d) / secs : 0.0; };
  std::printf("tessivane: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
              "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
              "draw=%.1f ms/s; work guest=%.1f pacer=%.1f canonical=%.1f sim=%.1f autocapture=%.1f "
              "provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu "
              "hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u "
              "revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
              "last_dispatch_delta=%llu\n",
              rate(double(s.frames - b.frames)), 0.0, 0.0, 0ull, 0ull, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
              msps(s.guest_work - b.guest_work), msps(s.pacer - b.pacer), msps(s.canonical - b.canonical),
              msps(s.guest_work - b.guest_work), msps(s.autocapture_main - b.autocapture_main),
              msps(s.provider_poll - b.provider_poll), rate(double(s.dirty_insns - b.dirty_insns)),
              rate(double(s.dirty_dispatches - b.dirty_dispatches)), (unsigned long long)(s.native - b.native),
              (unsigned long long)(s.interp - b.interp), s.hot_owner, (unsigned long long)s.activations, 0ull, 0ull, 0u,
              s.loads - b.loads, s.revalidations - b.revalidations, 0.0, 0.0, 0.0, 0u, 0, 0ull);
  std::printf("tessivane: GL readback=%.1f/s cpu_mirrored_prims=%.1f/s\n", 0.0, 0.0);
  std::fflush(stdout);
  // The new snapshot becomes the base, so each line covers only the span since the one before.
  s_perf_prev = s;
}

// Writes the samples oldest first as JSON and returns the text length without the terminating
// zero. The listing stops when the buffer is nearly full, while the count field still gives the
// number of samples held.
extern "C" int stack_profile_json(char* buf, int size) {
  const uint32_t count = std::min<uint32_t>(g_stack_prof_seq, 512);
  // Index of the oldest sample: after 700 stamps count is 512 and first is 188, the slot that will
  // be overwritten next.
  const uint32_t first = (g_stack_prof_seq - count) % 512;
  std::string text;
  char item[160];
  std::snprintf(item, sizeof item, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                g_stack_frame_now, unsigned(g_stack_used_now_kb), 0u, kStackStride, count);
  text = item;
  // The 48 spare bytes hold one more entry, at most 33 characters, plus the closing brackets and
  // the terminator, so the JSON is not cut within an entry. With a size of 48 or less no samples
  // are listed.
  for (uint32_t i = 0; i < count && int(text.size()) < size - 48; ++i) {
    const PsxStackSample& e = g_stack_prof[(first + i) % 512];
    std::snprintf(item, sizeof item, "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", e.frame, e.kb);
    text += item;
  }
  // The 2 stands for the closing brackets added on the next line. As the loop is bounded by size,
  // a call with size 0 returns the length without samples, not that of a full listing.
  const int needed = int(text.size()) + 2;
  text += "]}";
  if (buf && size > 0) std::snprintf(buf, size_t(size), "%s", text.c_str());
  return needed;
}

namespace {

// Post-load probe: GP0 traffic per VBlank after a state load, and where the guest sits while none comes.
struct PcTable {
  // Counts up to eight distinct addresses in the order they first appear. Once all slots are
  // taken, new addresses are dropped while known ones keep counting.
  uint32_t pc[8] = {}, n[8] = {};
  int used = 0;
  void record(uint32_t at) {
    for (int i = 0; i < used; ++i)
      if (pc[i] == at) {
        // Stops at the largest value so that a full counter does not wrap to zero.
        if (n[i] != 0xFFFFFFFFu) ++n[i];
        return;
      }
    if (used < 8) pc[used] = at, n[used++] = 1;
  }
  void print(const char* what, const char* tag) {
    if (!used) return;
    std::fprintf(stderr, "post_load_probe %s (%s):", what, tag);
    for (int i = 0; i < used; ++i) std::fprintf(stderr, " 0x%08X\u00d7%u", pc[i], n[i]);
    std::fprintf(stderr, "\n");
  }
};

// The total runs from arming; the base is the GP0 count at the previous VBlank, from which each
// difference is taken.
uint64_t s_post_load_probe_gp0_tot = 0, s_post_load_probe_gp0_base = 0;
uint64_t s_post_load_probe_swap_tot = 0, s_post_load_probe_skip_tot = 0, s_post_load_probe_dirty_tot = 0;
int s_post_load_probe_in_stall = 0, s_post_load_probe_stall_run = 0;
// The stall table gets both the interrupt-check address and the current function, each only when
// nonzero. The live table gets just the interrupt-check address, zero included.
PcTable s_stall_pcs, s_live_pcs;

}  // namespace

// Starts a run of 300 VBlanks, about five seconds at 60 Hz. Arming again during a run discards its
// totals and starts over.
void post_load_probe_arm() {
  gl_renderer_present_probe_reset();
  s_post_load_probe_swap_tot = s_post_load_probe_skip_tot = s_post_load_probe_dirty_tot = 0;
  s_post_load_probe_left = 300;
  s_post_load_probe_i = 0;
  s_post_load_probe_gp0_tot = 0;
  // Taken now so that the first VBlank's difference leaves out GP0 traffic from before arming.
  s_post_load_probe_gp0_base = gpu_get_gp0_count();
  s_post_load_probe_in_stall = s_post_load_probe_stall_run = 0;
  s_stall_pcs = PcTable{};
  s_live_pcs = PcTable{};
}

void post_load_probe_on_vblank(int turbo, int reached) {
  if (s_post_load_probe_left <= 0) return;
  const int i = ++s_post_load_probe_i;
  // True on the final VBlank of the run, when the countdown reaches zero; the summary is printed
  // then.
  const bool last = --s_post_load_probe_left == 0;
  uint64_t skip = 0, swap = 0, dirty_marks = 0;
  int force = 0;
  gl_renderer_present_probe_take(&skip, &swap, &dirty_marks, &force);
  // Summing here relies on each take returning only what was counted since the previous one.
  s_post_load_probe_skip_tot += skip, s_post_load_probe_swap_tot += swap, s_post_load_probe_dirty_tot += dirty_marks;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // With an empty display area there is no rectangle to ask about, so it is reported as not dirty.
  const int rect_dirty =
      d.width && d.height ? gl_renderer_present_rect_dirty(d.display_x, d.display_y, d.width, d.height) : 0;
  const uint64_t now_gp0 = gpu_get_gp0_count();
  const uint64_t gp0 = now_gp0 - s_post_load_probe_gp0_base;
  s_post_load_probe_gp0_base = now_gp0;
  s_post_load_probe_gp0_tot += gp0;
  const uint32_t irq_pc = psx_last_irq_check_pc(), func = g_debug_current_func_addr;
  bool print = true;
  // A VBlank with no new GP0 traffic counts as a stall; the first one with traffic ends it and
  // prints where the guest was.
  if (gp0 != 0) {
    if (s_post_load_probe_in_stall) {
      std::fprintf(stderr, "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X func=0x%08X)\n", i,
                   s_post_load_probe_stall_run, irq_pc, func);
      s_stall_pcs.print("stall_pcs", "end");
      s_live_pcs.print("live_pcs", "end");
      // Cleared together with both tables, so the next stall starts with its own length and
      // addresses.
      s_post_load_probe_in_stall = s_post_load_probe_stall_run = 0;
      s_stall_pcs = PcTable{};
      s_live_pcs = PcTable{};
    }
    // With traffic flowing, the first 32 VBlanks are printed, then every 15th and the last: after
    // #32 comes #45. Stalled VBlanks are all printed, because print stays true in the other
    // branch.
    print = i <= 32 || i % 15 == 0 || last;
  } else {
    ++s_post_load_probe_stall_run;
    s_post_load_probe_in_stall = 1;
    if (irq_pc) s_stall_pcs.record(irq_pc);
    if (func) s_stall_pcs.record(func);
    s_live_pcs.record(irq_pc);
  }
  if (print)
    std::fprintf(stderr,
                 "post_load_probe #%d: irq_pc=0x%08X func=0x%08X turbo=%d reached=%d swap=%llu skip=%llu "
                 "dirty_marks=%llu force=%d rect_dirty=%d gp0=%llu\n",
                 i, irq_pc, func, turbo, reached, (unsigned long long)swap, (unsigned long long)skip,
                 (unsigned long long)dirty_marks, force, rect_dirty, (unsigned long long)gp0);
  if (!last) return;
  // A stall still open when the run ends never reaches the STALL_END branch, so its tables are
  // printed here.
  if (s_post_load_probe_in_stall) {
    s_stall_pcs.print("stall_pcs", "done-still-stalled");
    s_live_pcs.print("live_pcs", "done-still-stalled");
  }
  std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", i,
               (unsigned long long)s_post_load_probe_swap_tot, (unsigned long long)s_post_load_probe_skip_tot,
               (unsigned long long)s_post_load_probe_dirty_tot, (unsigned long long)s_post_load_probe_gp0_tot);
}
