/*
 * Computes the integer internal scale from a resolution code, and sets up the projection for
 * pictures wider than 4:3. apply_internal_resolution does the arithmetic on the shared globals;
 * video_resolution_apply_live stores new settings, runs it, offers the result to the OpenGL
 * renderer and restores the old scale if that is refused. refresh_widescreen_projection chooses
 * between widening in the GTE and in the widescreen engine, and remembers its last choice so that
 * repeated calls cost little.
 */
#include "host/video_resolution.h"

#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "common/psx_env.h"
#include "config/setting_values.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "host/dynres.h"
#include "host/host_video_settings.h"
#include "host/host_window.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/gte.h"
#include "runtime/exec/fntrace.h"

int32_t g_video_internal_res_env = 0, g_video_internal_res = 0;
int g_title_scale = 1, g_video_ref_lines = 240, g_video_match_max_lines = 0, g_video_ss_disable_at_lines = 0,
    g_video_ss_milli = 1000;
bool g_video_mod_supersample_chosen = false, g_video_scale_applies = false;
int g_video_dynres = 0, g_video_dynres_min = 720, g_video_dynres_env = -1;
double g_fov_scale = 1.0;
int g_video_scale = 1;
int g_video_aspect_num = 4, g_video_aspect_den = 3;
bool g_ws_engaged = false;
bool g_ws_no_profile = false;
int g_ws_native_wide = 0, g_ws_hud_sprt = 0;
uint32_t g_ws_anchor_addr = 0;
// The projection last handed out; mode -1 matches no real mode, so it forces the next refresh to
// configure again.
int g_ws_projection_mode = -1, g_ws_projection_num = 0, g_ws_projection_den = 0;

PsxTitleLook g_title_look;
int g_video_scanlines = 0, g_video_screen = 0, g_video_texfilter = 0, g_video_fmv_filter = 0, g_video_dithering = 1,
    g_video_post_aa = 0, g_video_post_aa_env = -1;
double g_video_scanline_strength = 0.0;
bool g_video_aa = false;

namespace {

// Rounds up, for a non-negative a and a positive b: 1080 over 240 gives 5.
int ceil_div(int64_t a, int64_t b) { return int((a + b - 1) / b); }

int primary_display_lines() { return psx_sdl_display_pixel_height(nullptr); }

}  // namespace

int psx_sdl_display_pixel_height(SDL_Window* window) {
  SDL_DisplayID d = window ? SDL_GetDisplayForWindow(window) : 0;
  if (!d) d = SDL_GetPrimaryDisplay();
  const SDL_DisplayMode* m = d ? SDL_GetCurrentDisplayMode(d) : nullptr;
  // Mode heights are in screen coordinates, so the density turns them into pixels: 900 at density
  // 2 is 1800.
  return m ? int(std::lround(m->h * (m->pixel_density > 0 ? m->pixel_density : 1.0f))) : 0;
}

int32_t effective_internal_resolution() {
  int32_t code = g_video_internal_res_env != 0 ? g_video_internal_res_env : g_video_internal_res;
  return code == -2 ? -1 : code;
}

void apply_internal_resolution(int display_lines) {
  int32_t code = g_video_internal_res_env != 0 ? g_video_internal_res_env : g_video_internal_res;
  // Nothing was chosen, so g_video_scale keeps whatever the caller left in it.
  if (code == 0 && !g_video_mod_supersample_chosen) return;
  if (code == -2) code = -1;
  const int h = primary_display_lines();
  // From the threshold height on, supersampling is off (1000 means 1x); below it the factor is
  // held between 1x and 4x.
  const int ss = g_video_ss_disable_at_lines > 0 && h >= g_video_ss_disable_at_lines
                     ? 1000
                     : std::clamp(g_video_ss_milli, 1000, 4000);
  const int max = g_gl_active ? 32 : 4;
  const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
  int scale;
  // Fixed codes count down from -101, so -104 is 4x.
  const bool fixed = code <= -101 && code >= -132;
  // A plug-in's supersampling also multiplies fixed and native scales: -103 with 1500 gives 4.5,
  // rounded up to 5. Native needs no cap, as the factor is at most 4.
  if (g_video_mod_supersample_chosen && (fixed || code == 1 || code == 0)) {
    if (fixed) scale = std::min(ceil_div(int64_t(-100 - code) * ss, 1000), max);
    else if (code == 1) scale = ceil_div(ss, 1000);
    else scale = std::min(ceil_div(int64_t(std::max(1, g_title_scale)) * ss, 1000), max);
  } else if (fixed) {
    scale = std::min(-100 - code, max);
  } else if (code >= 2 || code == -1) {
    // Target lines are supersampled, then divided by the reference lines and rounded up: 1080 at
    // 2000 is 2160 lines, or 9x over 240. The bound 34560 is 8640 lines at 4x. An unknown display
    // height ends at 1x.
    int64_t target = code >= 2 ? std::min<int64_t>(ceil_div(int64_t(code) * ss, 1000), 34560)
                               : (display_lines < 1 ? 1 : ceil_div(int64_t(display_lines) * ss, 1000));
    scale = target <= ref ? 1 : std::min(ceil_div(target, ref), max);
    if (code == -1 && g_video_match_max_lines > 0) {
      // The cap is rounded up too: with 1080 over 240 lines, a 2160-line display drops from 9x to
      // 5x. A cap at or below the reference means 1x.
      if (ref < g_video_match_max_lines && g_video_match_max_lines != 1)
        scale = std::min(scale, ceil_div(g_video_match_max_lines, ref));
      else
        scale = 1;
    }
  } else {
    scale = 1;
  }
  g_video_scale = scale;
}

bool video_resolution_apply_live(int code, bool dynamic, int ss) {
  // Read before the setting is overwritten, to tell below whether dynamic resolution was already
  // running.
  const bool was_dynamic = g_video_dynres != 0;
  g_video_internal_res = code;
  g_video_dynres = dynamic ? 1 : 0;
  if (ss >= 1000 && ss <= 4000) g_video_ss_milli = ss;
  // Only the OpenGL back-end rescales live.
  const bool capable = g_gl_active && g_video_scale_applies && gl_renderer_internal_scale_live_capable();
  const int previous = g_video_scale;
  bool live = false;
  if (capable) {
    // With code 0 the calculation returns early, so the title's scale has to be put in place
    // first.
    if (g_video_internal_res_env == 0 && code == 0 && !g_video_mod_supersample_chosen) g_video_scale = g_title_scale;
    int lines = psx_sdl_display_pixel_height(sdl_window);
    if (g_video_match_max_lines > 0) lines = std::min(lines, g_video_match_max_lines);
    apply_internal_resolution(lines);
    // Zero means the renderer refused; otherwise its answer, which may differ from the request,
    // becomes the scale in force.
    const int scale = gl_renderer_set_internal_scale_live(g_video_scale);
    if (scale) {
      std::printf("tessivane: internal scale %dx (live)\n", scale);
      g_video_scale = scale;
      psx_video_resolution_note_applied(dynamic ? -2 : code, g_video_ss_milli, false);
      dynres_setup();
      live = true;
    }
  }
  if (!live) {
    // Only the scale goes back; the new code and supersampling stay stored, and the values still
    // applied are noted again.
    g_video_scale = previous;
    int32_t ir = 0, applied_ss = 1000;
    psx_video_resolution_applied(&ir, &applied_ss, nullptr, nullptr);
    psx_video_resolution_note_applied(ir, applied_ss, true);
    std::printf("tessivane: internal resolution change needs a relaunch (live change unavailable)\n");
  }
  const bool wanted = g_video_dynres_env >= 0 ? g_video_dynres_env != 0 : g_video_dynres != 0;
  // The renderer's switch follows the setting; a live change has prepared its ceiling already.
  if (g_gl_active) gl_renderer_set_dynamic_resolution(wanted ? 1 : 0);
  if (wanted) {
    // A dynamic mode that was already active is not set up again.
    if (!(was_dynamic && g_dynres.active)) {
      dynres_setup();
      if (!g_dynres.active && gl_renderer_dynamic_resolution_ceiling() > 1) g_dynres.active = true;
    }
  } else {
    g_dynres.active = false;
  }
  return live;
}

void refresh_widescreen_projection() {
  if (g_ws_engaged && !fntrace_is_game_started()) {
    g_ws_engaged = false;
    g_ws_projection_mode = -1;
    gte_set_display_aspect(4, 3);
    gpu_ws_configure(4, 3, g_ws_anchor_addr, g_ws_hud_sprt, 0);
  }
  // Runs before the engaged check, so the field-of-view scale also works at 4:3. A scale of 1.25
  // is passed as 1000 and 1250.
  if (g_fov_scale != 1.0 && g_fov_scale > 0) gte_set_fov_scale(1000, std::max(1, int(std::lround(g_fov_scale * 1000))));
  else gte_set_fov_scale(1, 1);
  if (!g_ws_engaged) return;
  const int a = g_video_aspect_num, b = g_video_aspect_den;
  int mode;
  // Cross-multiplied to avoid rounding, so 8:6 counts as 4:3 as well.
  if (a * 3 == b * 4) mode = 0;
  else if (g_ws_native_wide) mode = 2;
  else mode = gpu_ws_local_view_only() ? 0 : 1;
  if (mode == g_ws_projection_mode && a == g_ws_projection_num && b == g_ws_projection_den) return;
  g_ws_projection_mode = mode;
  g_ws_projection_num = a;
  g_ws_projection_den = b;
  // Only mode 1 widens in the GTE; the other modes leave it at 4:3 and give the aspect to the
  // widescreen engine alone.
  if (mode == 1) gte_set_display_aspect(a, b);
  else gte_set_display_aspect(4, 3);
  gpu_ws_configure(a, b, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

void psx_ws_set_native_wide(int on) {
  g_ws_native_wide = on;
  // Drops the remembered mode, so the refresh configures again even if the aspect is unchanged.
  g_ws_projection_mode = -1;
  refresh_widescreen_projection();
}

int psx_ws_get_native_wide() { return g_ws_native_wide; }

int psx_projection_scale_parse(const char* text, double* out) {
  if (!text) return 0;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // Rejects text without a number and values that strtod reports as out of range.
  if (end == text || errno == ERANGE) return 0;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v') ++end;
  // Only white space may follow the number, so "1.5 " passes and "1.5x" fails. The value must be
  // above 0 and at most 8; on failure *out is left as it was.
  if (*end || !std::isfinite(v) || v <= 0 || v > 8) return 0;
  *out = v;
  return 1;
}

