/*
 * Changes the window and video settings while the game runs and reports what still needs a
 * restart. The first psx_video_current of a session freezes a boot record; psx_video_apply_live
 * then compares the wanted settings with the current ones, applies what it can, saves the choice
 * and measures the rest against that record. The resolution running now is kept apart from the
 * record, under a mutex, since other threads read it. Window changes go through one state record
 * that remembers the windowed geometry, and psx_video_session_reset makes the next session start
 * afresh.
 */
#include <SDL3/SDL_mouse.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <mutex>

#include "common/psx_env.h"
#include "config/user_settings.h"
#include "host/frame_loop.h"
#include "host/frame_pacing.h"
#include "host/host_main.h"
#include "host/host_video_globals.h"
#include "host/host_video_settings.h"
#include "host/host_window.h"
#include "host/video_resolution.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_renderer.h"
#include "state/psx_netplay.h"

// Mode 0 is windowed, 1 fullscreen at the desktop's mode, 2 exclusive fullscreen with a display
// mode of its own.
PsxWindowFullscreen s_window_fullscreen;

namespace {

PsxHostVideoSettings g_video_boot{};
bool g_video_boot_valid = false;
// Guards the resolution and supersample pair below, so a reader on another thread never sees one
// from before a change and the other from after it.
std::mutex g_video_res_applied_mutex;
// Supersampling is counted in thousandths, so 1000 is a factor of 1.0. A resolution of -2 stands
// for dynamic resolution.
int32_t g_video_res_applied_ir = 0, g_video_res_applied_ss = 1000;
bool g_video_res_live_capable = false, g_video_res_live_failed = false;

// Waits for the window manager to act on a state change; a refusal to settle is not an error.
void settle(SDL_Window* w) { SDL_SyncWindow(w); }

// Call it only while the window is still windowed, as it overwrites the geometry that windowed
// mode comes back to.
void remember_windowed(SDL_Window* w, PsxWindowFullscreen* st) {
  const SDL_WindowFlags f = SDL_GetWindowFlags(w);
  st->was_maximized = (f & SDL_WINDOW_MAXIMIZED) != 0;
  st->bordered = (f & SDL_WINDOW_BORDERLESS) == 0;
  st->resizable = (f & SDL_WINDOW_RESIZABLE) != 0;
  if (st->was_maximized) {
    // The flags are read before this, while the window is still maximized. Position and size are
    // read after it, once the window system has settled, or the maximized size would be stored as
    // the normal one.
    SDL_RestoreWindow(w);
    settle(w);
  }
  SDL_GetWindowPosition(w, &st->x, &st->y);
  SDL_GetWindowSize(w, &st->w, &st->h);
  st->cursor_visible = SDL_CursorVisible();
}

bool restore_windowed_geometry(SDL_Window* w, const PsxWindowFullscreen* st) {
  if (!SDL_SetWindowBordered(w, st->bordered) || !SDL_SetWindowResizable(w, st->resizable)) return false;
  if (st->w > 0 && st->h > 0 && !SDL_SetWindowSize(w, st->w, st->h)) return false;
  // The width decides whether a position was ever recorded, because x and y may rightly be 0 or
  // negative on a display left of or above the main one.
  if (st->w > 0 && !SDL_SetWindowPosition(w, st->x, st->y)) return false;
  return true;
}

// Starts from the mode closest to the desktop's and swaps it for one at the requested rate only if
// that fits exactly enough. The result points to a static that the next call overwrites, so use it
// at once and do not free it.
const SDL_DisplayMode* exclusive_mode(SDL_Window* w) {
  const SDL_DisplayID display = SDL_GetDisplayForWindow(w);
  const SDL_DisplayMode* desk = display ? SDL_GetDesktopDisplayMode(display) : nullptr;
  if (!desk) return nullptr;
  static SDL_DisplayMode chosen;
  if (!SDL_GetClosestFullscreenDisplayMode(display, desk->w, desk->h, desk->refresh_rate, true, &chosen))
    return nullptr;
  const int hz = psx_env_int("PSX_EXCLUSIVE_REFRESH_HZ", 0, 0, 100000);
  if (hz >= 30 && hz <= 1000) {
    SDL_DisplayMode at{};
    // SDL returns the closest mode, which may have another size or rate, so both are checked
    // again. The tolerance is 0.2 percent: a request for 60 allows 0.12 Hz, so 59.94 passes and 59
    // does not. On a mismatch the mode near the desktop's rate stays.
    if (SDL_GetClosestFullscreenDisplayMode(display, desk->w, desk->h, float(hz), true, &at) && at.w == desk->w &&
        at.h == desk->h && std::fabs(at.refresh_rate - float(hz)) <= 0.002f * float(hz))
      chosen = at;
  }
  return &chosen;
}

}  // namespace

// Every change leaves fullscreen first, sets the display mode while windowed and then enters the
// new state, waiting in between because window systems act late. The new mode is recorded only
// after the steps before it succeeded, so a failure returns -1 with the old mode still on record.
int psx_window_fullscreen_set_state(SDL_Window* w, PsxWindowFullscreen* st, int mode) {
  if (!w || !st || mode < 0 || mode > 2) return -1;
  if (mode == st->mode) return 0;
  // Only when leaving windowed mode: going from 1 to 2 would otherwise record the fullscreen size
  // as the windowed one.
  if (st->mode == 0) remember_windowed(w, st);
  if (mode == 1) {
    const SDL_DisplayID display = SDL_GetDisplayForWindow(w);
    SDL_Rect bounds;
    if (!display || !SDL_GetDisplayBounds(display, &bounds)) return -1;
    // A null mode makes SDL use the desktop's own, which also drops an exclusive mode left from
    // state 2.
    if (!SDL_SetWindowFullscreen(w, false) || !SDL_SetWindowFullscreenMode(w, nullptr)) return -1;
    SDL_RestoreWindow(w);
    settle(w);
    if (!SDL_SetWindowFullscreen(w, true)) return -1;
    settle(w);
    st->mode = 1;
    SDL_HideCursor();
    return 0;
  }
  if (mode == 2) {
    const SDL_DisplayMode* m = exclusive_mode(w);
    if (!m) return -1;
    if (!SDL_SetWindowFullscreen(w, false) || !SDL_SetWindowFullscreenMode(w, m)) return -1;
    SDL_RestoreWindow(w);
    settle(w);
    if (!restore_windowed_geometry(w, st) || !SDL_SetWindowFullscreen(w, true)) return -1;
    settle(w);
    st->mode = 2;
    SDL_HideCursor();
    return 0;
  }
  if (!SDL_SetWindowFullscreen(w, false) || !SDL_SetWindowFullscreenMode(w, nullptr)) return -1;
  SDL_RestoreWindow(w);
  settle(w);
  // Size and position come before maximizing, so that restoring the window later returns to the
  // remembered geometry.
  if (!restore_windowed_geometry(w, st)) return -1;
  if (st->was_maximized) SDL_MaximizeWindow(w);
  settle(w);
  st->mode = 0;
  // Both fullscreen modes hide the cursor, so the visibility noted on leaving windowed mode
  // decides here.
  if (st->cursor_visible) SDL_ShowCursor();
  else SDL_HideCursor();
  return 0;
}

int psx_window_fullscreen_set(SDL_Window* window, int mode) {
  return psx_window_fullscreen_set_state(window, &s_window_fullscreen, mode);
}

// For an area of 1600 x 930 at 0,0 with a 30 pixel title bar, the room is 1600 x 900. A 1600 x
// 1200 window at 600,100 is scaled by 0.75 to 1200 x 900, then moved to 400,30.
HostWindowRect host_window_fit_rect(const HostWindowRect& area, int top, int left, int bottom, int right,
                                    HostWindowRect win) {
  const int room_w = area.w - left - right, room_h = area.h - top - bottom;
  if (room_w < 2 || room_h < 2 || win.w <= 0 || win.h <= 0) return win;
  if (win.w > room_w || win.h > room_h) {
    const double s = std::min(double(room_w) / win.w, double(room_h) / win.h);
    // Rounding down to even sides can only shrink the window, so it still fits the room; the floor
    // of 2 fits too, as smaller rooms were turned away above. This also keeps the lower limit of
    // each clamp below from exceeding the upper one.
    win.w = std::max(2, int(win.w * s) & ~1);
    win.h = std::max(2, int(win.h * s) & ~1);
  }
  win.x = std::clamp(win.x, area.x + left, area.x + area.w - right - win.w);
  win.y = std::clamp(win.y, area.y + top, area.y + area.h - bottom - win.h);
  return win;
}

int host_window_fit(SDL_Window* window, int width, int height) {
  if (!window || s_window_fullscreen.mode != 0) return width;
  const SDL_DisplayID display = SDL_GetDisplayForWindow(window);
  SDL_Rect a{};
  if (!display || !SDL_GetDisplayUsableBounds(display, &a)) return width;
  int top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);  // zeros when the system does not say
  HostWindowRect win{0, 0, width, height};
  SDL_GetWindowPosition(window, &win.x, &win.y);
  const HostWindowRect fit = host_window_fit_rect({a.x, a.y, a.w, a.h}, top, left, bottom, right, win);
  // SDL is called only for what differs, so a window that already fits is neither resized nor
  // moved.
  if (fit.w != width || fit.h != height) SDL_SetWindowSize(window, fit.w, fit.h);
  if (fit.x != win.x || fit.y != win.y) SDL_SetWindowPosition(window, fit.x, fit.y);
  return fit.w;
}

void psx_video_current(PsxHostVideoSettings* out) {
  if (!out) return;
  PsxHostVideoSettings s{};
  s.fullscreen = s_window_fullscreen.mode;
  s.frame_generation = g_frame_generation != 0;
  s.renderer = g_video_renderer;
  s.internal_resolution = g_video_dynres ? -2 : g_video_internal_res;
  // Once the boot record exists its scale is reported, not the global's, because that is what the
  // renderer was started with.
  s.scale = g_video_boot_valid ? g_video_boot.scale : g_video_scale;
  s.render_thread = g_render_thread != 0;
  s.present_thread = g_present_thread != 0;
  s.supersample_milli = g_video_ss_milli;
  s.vsync = g_video_vsync;
  // Only the OpenGL back-end rescales live.
  g_video_res_live_capable = g_gl_active && g_video_scale_applies && gl_renderer_internal_scale_live_capable();
  // The first call decides what counts as "started with", so it has to come before any live
  // change; later calls leave the record alone.
  if (!g_video_boot_valid) {
    g_video_boot = s;
    g_video_boot_valid = true;
    std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
    g_video_res_applied_ir = s.internal_resolution;
    g_video_res_applied_ss = s.supersample_milli;
  }
  *out = s;
}

// Takes the record now if nobody has asked yet. Unlike psx_video_current, `out` must not be null.
void psx_video_boot_settings(PsxHostVideoSettings* out) {
  if (!g_video_boot_valid) {
    PsxHostVideoSettings ignored;
    psx_video_current(&ignored);
  }
  *out = g_video_boot;
}

void psx_video_resolution_applied(int32_t* ir, int32_t* ss, int32_t* live_capable, int32_t* live_failed) {
  {
    std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
    if (ir) *ir = g_video_res_applied_ir;
    if (ss) *ss = g_video_res_applied_ss;
  }
  if (live_capable) *live_capable = g_video_res_live_capable ? 1 : 0;
  if (live_failed) *live_failed = g_video_res_live_failed ? 1 : 0;
}

void psx_video_resolution_note_applied(int32_t ir, int32_t ss, bool live_failed) {
  std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
  g_video_res_applied_ir = ir;
  g_video_res_applied_ss = ss;
  g_video_res_live_failed = live_failed;
}

// Returns the restart bits for what could not be applied, 0 when nothing is left or `want` is
// null.
uint32_t psx_video_apply_live(const PsxHostVideoSettings* want) {
  if (!want) return 0;
  PsxHostVideoSettings cur;
  psx_video_current(&cur);
  const uint32_t changes = psx_host_video_live_changes(&cur, want);
  const bool netplay = psx_netplay_active() != 0;
  // The present cadence is worked out again only when the window really changed state.
  if ((changes & 0x001) && psx_window_fullscreen_set(sdl_window, want->fullscreen) == 0) {
    apply_present_cadence();
    log_present_cadence();
  }
  if ((changes & 0x100) && want->vsync >= -1 && want->vsync <= 2) {
    g_video_vsync = want->vsync;
    apply_present_cadence();
    log_present_cadence();
  }
  if ((changes & 0x080) && !netplay) {
    int code = g_video_internal_res;
    bool dynamic = g_video_dynres != 0;
    // Zero or an unchanged resolution means that only supersampling moved, so the running code and
    // dynamic flag are passed on as they are. A wanted -2 over a fixed resolution turns dynamic
    // on.
    if (want->internal_resolution != 0 && want->internal_resolution != cur.internal_resolution) {
      code = want->internal_resolution;
      dynamic = code == -2;
    }
    const bool live = video_resolution_apply_live(code, dynamic, want->supersample_milli);
    // A refused live change keeps what the renderer runs with; the restart bits then report it.
    std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
    g_video_res_live_failed = !live;
    if (live) g_video_res_applied_ir = dynamic ? -2 : code, g_video_res_applied_ss = want->supersample_milli;
  }
  if ((changes & 0x040) && !netplay && g_gl_active) {
    g_frame_generation = want->frame_generation;
    gl_renderer_set_frame_generation(want->frame_generation);
  }
  if (!g_overlay_settings_path.empty()) {
    // The file is loaded again before saving so that settings not listed here survive. The wanted
    // values are written even where they could not be applied, so the next start picks them up.
    TessivaneV4::UserSettings us = TessivaneV4::load_user_settings(g_overlay_settings_path);
    us.has_video_fullscreen = true, us.video_fullscreen = want->fullscreen;
    us.has_video_renderer = true, us.video_renderer = want->renderer;
    us.has_video_render_thread = true, us.video_render_thread = want->render_thread != 0;
    us.has_video_present_thread = true, us.video_present_thread = want->present_thread != 0;
    us.has_video_frame_generation = true, us.video_frame_generation = want->frame_generation != 0;
    us.has_video_vsync = true, us.video_vsync = want->vsync;
    TessivaneV4::save_user_settings(g_overlay_settings_path, us);
  }
  // The boot record with the live resolution laid over it is what really runs now; without that, a
  // resolution already changed live would still ask for a restart.
  PsxHostVideoSettings applied = g_video_boot;
  psx_video_resolution_applied(&applied.internal_resolution, &applied.supersample_milli, nullptr, nullptr);
  uint32_t bits = psx_host_video_restart_bits_backend(&applied, want, 0);
  // Fullscreen (0x001) and vsync (0x100) are applied during netplay too, so they are masked out:
  // changes of 0x101 raise no netplay bit, while 0x081 leaves 0x080 and does.
  if (netplay && (changes & ~0x101u)) bits |= kVideoRestartNetplay;
  return bits;
}

// Dropping the valid flag is enough to renew the boot record: the next psx_video_current fills it
// and the applied resolution from the new session's values.
void psx_video_session_reset() {
  g_video_boot_valid = false;
  {
    std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
    g_video_res_applied_ir = 0;
    g_video_res_applied_ss = 1000;
  }
  g_video_res_live_failed = false;
  g_video_res_live_capable = false;
  std::atomic_thread_fence(std::memory_order_seq_cst);
}
