// Re-presenting the last frame while an online-play core waits, and the gaps between presents.
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_timer.h>

#include <cmath>

#include "common/psx_env.h"
#include "host/frame_pacing.h"
#include "host/host_window.h"
#include "host/netplay_glue.h"
#include "host/netplay_present.h"
#include "host/sw_present.h"
#include "overlay/host_osd.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_renderer.h"
#include "state/psx_netplay.h"

namespace {

// 0 means no present was noted yet, which is why a clock reading of 0 is stored as 1.
uint64_t s_present_last_ms = 0;
std::vector<uint32_t> s_present_gaps_ms;
// Once this many gaps wait to be taken, further ones are dropped, so the list stays bounded if
// nobody collects it.
constexpr size_t kMaxGaps = 128;

bool timing_on() {
  static const bool on = psx_env_enabled("PSX_NETPLAY_TIMING");
  return on;
}

}  // namespace

// A period of 16.67 ms gives 17, 5 ms gives 8 and 40 ms gives 33.
int netplay_represent_interval_ms(double frame_period_ms) {
  const long ms = std::lround(frame_period_ms);
  return int(ms < 8 ? 8 : ms > 33 ? 33 : ms);
}

void netplay_note_present() {
  if (!psx_netplay_active() || !timing_on()) return;
  const uint64_t now = SDL_GetTicks();
  // The first present only sets the starting time. A clock that went backwards adds no gap, as the
  // unsigned difference would be huge.
  if (s_present_last_ms && now >= s_present_last_ms && s_present_gaps_ms.size() < kMaxGaps)
    s_present_gaps_ms.push_back(uint32_t(now - s_present_last_ms));
  s_present_last_ms = now ? now : 1;
}

std::vector<uint32_t> netplay_take_present_gaps() {
  std::vector<uint32_t> gaps;
  // The swap hands over the stored gaps and leaves the shared list empty in one step.
  gaps.swap(s_present_gaps_ms);
  return gaps;
}

// No online core is linked: a VBlank never waits for a peer and a movie frame is never skipped.
void netplay_vblank_pace(int, int) {}
int netplay_fmv_present_skip() { return 0; }

// Returns 1 only when the last frame was presented again. The time is stored only then, so a
// failed attempt is tried again at the next call instead of after a full interval.
int netplay_hold_last_present_tick() {
  static uint64_t s_hold_last_ms = 0;
  const uint64_t now = SDL_GetTicks();
  const uint64_t interval = uint64_t(netplay_represent_interval_ms(g_frame_period_ms));
  // With an interval of 17 and a last hold at 100, the next is due at 117. A clock that went
  // backwards counts as due.
  const bool due = s_hold_last_ms == 0 || now < s_hold_last_ms || now - s_hold_last_ms >= interval;
  if (g_vk_active) return 0;
  if (g_gl_active) {
    // Comes before the due test, so interpolation is suspended even on a tick that presents
    // nothing.
    gl_renderer_set_interpolation_suspended(1);
    if (!due || !gl_renderer_present_hold_last()) return 0;
  } else {
    if (!due || !sdl_renderer || !sdl_texture || !s_sw_hold_valid) return 0;
    // Clears to black first, so that the area outside the destination rectangle shows no old
    // pixels.
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    const SDL_FRect src{float(s_sw_hold_src[0]), float(s_sw_hold_src[1]), float(s_sw_hold_src[2]), float(s_sw_hold_src[3])};
    const SDL_FRect dst{float(s_sw_hold_dst[0]), float(s_sw_hold_dst[1]), float(s_sw_hold_dst[2]), float(s_sw_hold_dst[3])};
    SDL_RenderTexture(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    software_present_with_telemetry(sdl_renderer);
  }
  netplay_note_present();
  s_hold_last_ms = now ? now : 1;
  return 1;
}
