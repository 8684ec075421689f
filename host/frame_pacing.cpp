/*
 * Matches the emulator's frame rate to the host panel and holds it there with a wall-clock pacer.
 * One period is the guest's own, and a second, derived from it and the probed refresh rate, is
 * what pacing and swap decisions use. A refresh probe or a video standard switch recomputes the
 * second period and then pushes the swap interval to the active presenters. The fast-forward
 * multiplier and the blending of repeated frames are separate helpers with their own state.
 */
#include "host/frame_pacing.h"

#include <SDL3/SDL_render.h>
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "diag/frame_diagnostics.h"
#include "host/host_window.h"
#include "host/sw_present.h"
#include "overlay/host_osd.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/host_time.h"
#include "render/vk/vk_renderer.h"
#include "runtime/core/psx_video_timing.h"
#include "state/psx_netplay.h"

double g_guest_frame_period_ms = kNtscFramePeriodMs;
double g_frame_period_ms = kNtscFramePeriodMs;
double g_host_refresh_hz = 0;
double g_host_refresh_max_hz = 0;
// Differs from 0, the value used when there is no window, so the first refresh call gets past both
// early returns.
int g_host_refresh_display_idx = -2;
uint64_t g_host_refresh_last_probe_ms = 0;
int g_video_vsync = 1;
int g_netplay_vsync_forced_off = 0;
int g_frame_interpolation = 0, g_frame_interpolation_blend = 0, g_frame_interpolation_fps = 0;
bool g_mod_native_vblank_rate = false;
int g_video_timing_generation_seen = 0;
uint64_t s_frame_pacer = 0;

double g_fast_forward_preference = 4.0;
bool g_fast_forward_toggle_mode = false;
int g_manual_turbo_latched = 0;
int s_presentation_fast_forward = 0;

int g_smooth_60fps = 0;
Smooth60State g_smooth_60_state;

namespace {

constexpr double kSnapShare = 0.02;    // panel within 2 % of the guest rate
constexpr double kSwapShare = 0.98;    // panel fast enough for synchronized swaps
constexpr int kRearmPeriods = 12;      // this late, the pacer re-arms instead of catching up
constexpr uint64_t kProbeEveryMs = 999;

// -1 until the first query; after that the answer is cached, so later environment changes have no
// effect.
int s_vsync_verdict = -1;

// Compares with the guest period, not g_frame_period_ms: after a snap that one is the panel's own
// period and would match trivially. At 59.94 Hz the tolerance is about 1.2 Hz, so a 60 Hz panel
// matches and a 75 Hz one does not.
bool panel_matches_guest() {
  if (g_host_refresh_hz <= 0 || g_guest_frame_period_ms <= 0) return false;
  const double g = 1000.0 / g_guest_frame_period_ms;
  return std::fabs(g_host_refresh_hz - g) <= kSnapShare * g;
}

// The leading number of an environment value, or 0.
double env_leading_number(const char* name) {
  const char* v = psx_env_get(name);
  return v ? std::strtod(v, nullptr) : 0.0;
}

double round_tenth(double v) { return std::floor(v * 10.0 + 0.5) / 10.0; }

void drop_smooth_frame() {
  Smooth60State& s = g_smooth_60_state;
  if (!s.valid && s.previous.empty()) return;
  s.previous.clear();
  s.hash = 0;
  s.width = s.height = 0;
  s.valid = s.duplicate_seen = false;
}

}  // namespace

// The trust variable is tested first, so it overrides every sign of WSL.
int host_driver_vsync_unreliable() {
  if (s_vsync_verdict >= 0) return s_vsync_verdict;
  if (psx_env_enabled("PSX_TRUST_DRIVER_VSYNC")) return s_vsync_verdict = 0;
  if (psx_env_present("WSL_INTEROP") || psx_env_present("WSL_DISTRO_NAME")) return s_vsync_verdict = 1;
  s_vsync_verdict = 0;
  if (std::FILE* f = std::fopen("/proc/version", "rb")) {
    char text[512];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    text[n] = '\0';
    std::fclose(f);
    for (const char* w : {"Microsoft", "microsoft", "WSL", "wsl"})
      if (std::strstr(text, w)) s_vsync_verdict = 1;
  }
  return s_vsync_verdict;
}

// Gives the user's setting (1 or -1) only when the panel reaches 98 % of the paced rate, since
// synchronized swaps on a slower panel would hold the guest back. At 59.94 Hz the limit is about
// 58.7 Hz: 60 and 144 Hz panels pass, a 50 Hz one gets 0. An unknown refresh also gives 0.
int present_effective_swap_interval() {
  if (g_netplay_vsync_forced_off || psx_netplay_active() || g_frame_interpolation || g_present_vsync_disabled ||
      host_driver_vsync_unreliable())
    return 0;
  if (g_frame_period_ms > 0 && (g_video_vsync == 1 || g_video_vsync == -1) && g_host_refresh_hz > 0)
    return g_host_refresh_hz >= kSwapShare * (1000.0 / g_frame_period_ms) ? g_video_vsync : 0;
  return 0;
}

void apply_present_cadence() {
  const int interval = present_effective_swap_interval();
  if (g_gl_active) gl_renderer_set_swap_interval(interval);
  if (g_vk_active) vk_renderer_set_present_mode(interval);
  if (sdl_renderer) SDL_SetRenderVSync(sdl_renderer, interval != 0 ? 1 : 0);
  latency_ring_set_present_mode(interval);
}

// Stricter than a nonzero swap interval: a 144 Hz panel can have synchronized swaps, but it does
// not match the guest rate and so cannot set the cadence.
int psx_present_vsync_owns_cadence() {
  return g_video_vsync != 0 && g_video_vsync != 2 && !g_present_vsync_disabled && !host_driver_vsync_unreliable() &&
         g_frame_period_ms > 0 && !g_frame_interpolation && !g_netplay_vsync_forced_off && !psx_netplay_active() &&
         panel_matches_guest();
}

// Driver vsync does not switch the wall-clock pacer off; only interpolation that owns the cadence,
// or an uncapped period, does.
int present_should_wall_pace() {
  if (g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence()) return 0;
  return g_frame_period_ms > 0 ? 1 : 0;
}

// Runs in two stages: probe the display, then apply the result if something changed. `force_probe`
// skips the time limit on the first stage, and bit 0 of `force_apply` skips the change test before
// the second.
void refresh_host_display_cadence(int force_apply, int force_probe) {
  const uint64_t now = SDL_GetTicks();
  const int display = sdl_window ? int(SDL_GetDisplayForWindow(sdl_window)) : 0;
  // The `now >=` test keeps the unsigned subtraction from wrapping. A stored time of 0 means never
  // probed, which is why a probe at tick 0 is recorded as 1.
  if (!force_probe && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
      now >= g_host_refresh_last_probe_ms && now - g_host_refresh_last_probe_ms <= kProbeEveryMs)
    return;
  g_host_refresh_last_probe_ms = now ? now : 1;

  double refresh = 0, max = 0;
  if (display != 0) {
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_DisplayID(display));
    if (mode && mode->refresh_rate > 0) {
      refresh = max = mode->refresh_rate;
      int count = 0;
      if (SDL_DisplayMode** modes = SDL_GetFullscreenDisplayModes(SDL_DisplayID(display), &count)) {
        for (int i = 0; i < count; ++i)
          if (modes[i]->w == mode->w && modes[i]->h == mode->h && modes[i]->refresh_rate > max)
            max = modes[i]->refresh_rate;
        SDL_free(modes);
      }
    }
  }
  if (const double v = env_leading_number("PSX_HOST_REFRESH_HZ"); v > 0) refresh = v;
  if (const double v = env_leading_number("PSX_HOST_REFRESH_MAX_HZ"); v > 0) max = v;
  g_host_refresh_max_hz = refresh > max ? refresh : max;

  // Changes of up to 0.05 Hz count as noise, so reported jitter does not reset the presenters. The
  // maximum rate above is updated even when this returns.
  if (display == g_host_refresh_display_idx && !(force_apply & 1) && std::fabs(refresh - g_host_refresh_hz) <= 0.05)
    return;
  g_host_refresh_display_idx = display;
  g_host_refresh_hz = refresh;
  // Starts again from the guest period, so a snap to an earlier panel does not survive a move to
  // one that does not match.
  g_frame_period_ms = g_guest_frame_period_ms;
  const double g = g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
  if (refresh > 0 && g_guest_frame_period_ms > 0 && std::fabs(refresh - g) <= kSnapShare * g) {
    g_frame_period_ms = 1000.0 / refresh;
    std::printf("tessivane: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", refresh,
                g_frame_period_ms);
  } else if (refresh > 0) {
    std::printf("tessivane: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", refresh, g);
  } else {
    std::printf("tessivane: host refresh unknown; keeping %.2f Hz pacing\n", g);
  }
  apply_present_cadence();
}

void sync_guest_cadence_to_video_standard() {
  const int generation = int(psx_video_timing_generation());
  if (generation == g_video_timing_generation_seen) return;
  g_video_timing_generation_seen = generation;
  // A mod that owns the rate, or an uncapped run, keeps its pacing across a standard switch.
  if (g_mod_native_vblank_rate || g_guest_frame_period_ms <= 0) return;
  const bool pal = psx_video_timing_is_pal() != 0;
  const double target = pal ? kPalFramePeriodMs : kNtscFramePeriodMs;
  if (g_guest_frame_period_ms == target) return;
  g_guest_frame_period_ms = g_frame_period_ms = target;
  std::printf("tessivane: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", pal ? 50.0 : 59.94);
  if (sdl_window) {
    // Both flags are needed: display and refresh are probably unchanged, yet the new guest rate
    // must be compared with the panel again.
    refresh_host_display_cadence(1, 1);
    log_present_cadence();
  }
  if (g_frame_interpolation && g_gl_active)
    gl_renderer_set_interpolation(g_frame_interpolation, g_frame_interpolation_blend, g_host_refresh_hz,
                                  g_frame_interpolation_fps, 1000.0 / g_frame_period_ms);
}

void log_present_cadence() {
  const double p = g_frame_period_ms;
  const int v = g_video_vsync;
  auto uncapped = [] { std::printf("tessivane: present cadence: uncapped (no pacer, no vsync)\n"); };
  auto plain = [p] { std::printf("tessivane: present cadence: wall-clock pacer (%.4f ms/frame)\n", p); };
  auto with_swaps = [&] {  // the wall-clock pacer with what the driver does beside it
    if (g_frame_interpolation || g_netplay_vsync_forced_off) plain();
    else if (host_driver_vsync_unreliable())
      std::printf("tessivane: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (%s)\n", p,
                  "under WSL");
    else if (present_effective_swap_interval() != 0)
      std::printf("tessivane: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz panel\n",
                  p, g_host_refresh_hz);
    else if (g_host_refresh_hz > 0)
      std::printf("tessivane: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                  p, g_host_refresh_hz);
    else
      std::printf("tessivane: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                  "unknown)\n",
                  p);
  };
  if (v == 1 || v == -1) {
    if (g_present_vsync_disabled) return p > 0 ? with_swaps() : uncapped();
    if (!host_driver_vsync_unreliable() && p > 0 && !g_frame_interpolation && !g_netplay_vsync_forced_off &&
        !psx_netplay_active() && panel_matches_guest()) {
      std::printf("tessivane: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                  g_host_refresh_hz, p);
      return;
    }
  }
  if (p <= 0) return uncapped();
  if (v == 0) return plain();
  with_swaps();
}

// `*deadline` is in counter ticks, and 0 means not armed: that call only sets it one period ahead.
// Later deadlines advance from the previous deadline, not from `now`, so oversleeping does not add
// up. A late caller returns at once until it has caught up, but from 12 periods late (about 200 ms
// at 59.94 Hz) the schedule restarts, which avoids a long burst of unpaced frames. The period must
// be positive.
void frame_pacer_wait(uint64_t* deadline, double period_ms) {
  const uint64_t f = psx_host_counter_frequency();
  const uint64_t period = uint64_t(double(f) * period_ms / 1000.0);
  const uint64_t now = psx_host_counter();
  if (*deadline == 0 || now >= *deadline + kRearmPeriods * period) {
    *deadline = now + period;
    return;
  }
  if (now < *deadline) psx_host_wait_until(*deadline, f, period);
  *deadline += period;
}

// Rounds down and gives up one more millisecond so that a coarse sleep can end before the
// deadline. With 5.5 ms left it returns 4; below 2 ms it returns 0 and the remainder is left to
// the caller.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t f, uint64_t max_ticks) {
  if (now >= deadline || f == 0) return 0;
  const uint64_t remaining = deadline - now < max_ticks ? deadline - now : max_ticks;
  const uint64_t ms = remaining * 1000 / f;
  return ms >= 2 ? uint32_t(ms - 1) : 0;
}

// A negative result means no limit. The environment value counts only if the whole string is a
// number from 1 to 16, so "8x" or "20" falls through to the preference, which is clamped to 1 to
// 5. Results are rounded to tenths: 2.25 becomes 2.3.
double manual_fast_forward_multiplier() {
  if (const char* v = psx_env_get("PSX_FAST_FORWARD_SPEED"); v && *v) {
    if (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0")) return -1.0;
    char* end = nullptr;
    const double x = std::strtod(v, &end);
    if (end != v && *end == '\0' && std::isfinite(x) && x >= 1.0 && x <= 16.0) return round_tenth(x);
  }
  const double p = g_fast_forward_preference;
  if (!std::isfinite(p)) return 4.0;
  if (p < 1.0) return 1.0;
  if (p > 5.0) return 5.0;
  return round_tenth(p);
}

void fast_forward_toggle_flip() {
  g_manual_turbo_latched = !g_manual_turbo_latched;
  if (!g_manual_turbo_latched) return host_osd_push("Fast forward: off", 900);
  const double m = manual_fast_forward_multiplier();
  char text[40];
  if (m < 0) std::snprintf(text, sizeof text, "Fast forward: max (locked)");
  else std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", m);
  host_osd_push(text, 900);
}

double psx_fast_forward_preference(double v) {
  if (!std::isfinite(v)) return 4.0;
  return round_tenth(v < 1.0 ? 1.0 : v > 5.0 ? 5.0 : v);
}

int psx_presentation_fast_forward() { return s_presentation_fast_forward; }

int psx_smooth_60fps_set(int on) { return g_smooth_60fps = on != 0; }

void smooth_60_reset() { drop_smooth_frame(); }

// Edits `px` in place and expects unblended frames on every call. For a game that shows each
// picture twice, A A B B, the second A sets `duplicate_seen`, the first B is replaced by the
// average of A and B, and the second B is shown unchanged. Without a preceding duplicate, frames
// are only held, so full-rate motion is not blended.
void smooth_60_present(uint32_t* px, uint32_t width, uint32_t height, bool active) {
  Smooth60State& s = g_smooth_60_state;
  const size_t n = size_t(width) * height;
  if (!(active && px && g_smooth_60fps) || n == 0) return drop_smooth_frame();
  // Samples roughly 4096 pixels or more on large frames: 320x240 gives a step of 18 and 4267
  // samples.
  const size_t step = n < 4096 ? 1 : n >> 12;
  uint64_t h = 0x14650FB0739D0383ull;
  for (size_t i = 0; i < n; i += step) h = (h ^ px[i]) * 0x100000001B3ull;
  h = (h ^ n) * 0x100000001B3ull;

  auto hold = [&] {
    s.previous.assign(px, px + n);
    s.hash = h;
    s.width = width;
    s.height = height;
    s.valid = true;
  };
  if (!s.valid || s.width != width || s.height != height) {
    hold();
    s.duplicate_seen = false;
    return;
  }
  // The hash covers only sampled pixels, so it can rule out equality but not prove it; the full
  // compare catches changes between samples.
  if (h == s.hash && std::memcmp(px, s.previous.data(), n * 4) == 0) {
    s.duplicate_seen = true;
    return;
  }
  if (!s.duplicate_seen) return hold();
  // A new frame right after a duplicate: blend it with the held one unless the scene cut.
  uint64_t samples = 0, sum = 0, over = 0;
  for (size_t i = 0; i < n; i += step) {
    const uint32_t a = px[i], b = s.previous[i];
    const int d = std::abs(int(a & 0xFF) - int(b & 0xFF)) + std::abs(int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF)) +
                  std::abs(int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF));
    ++samples;
    sum += uint64_t(d);
    over += d > 320;
  }
  s.duplicate_seen = false;
  // A cut needs both over three quarters of the samples above 320 and a mean above 360, out of a
  // possible 765. The new frame is then shown unblended.
  if (4 * over > 3 * samples && sum > 360 * samples) return hold();
  s.hash = h;
  if (!s.announced) {
    s.announced = true;
    std::printf("tessivane: 60 FPS smoothing active (guest timing preserved)\n");
  }
  // The held copy takes the unblended pixel before `px` is overwritten, otherwise the next repeat
  // would not compare equal. Halving each side before adding, with the mask, stops bits from
  // crossing between channels: 0xFF and 0x01 give 0x7F.
  uint32_t* held = s.previous.data();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t old = held[i], cur = px[i];
    held[i] = cur;
    px[i] = (((old >> 1) & 0x7F7F7F) + ((cur >> 1) & 0x7F7F7F)) | 0xFF000000u;
  }
}
