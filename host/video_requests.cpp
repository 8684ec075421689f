// The look and internal resolution that plug-in requests ask for over the title's: composed at start
// and applied again live when a plug-in changes its requests.
#include <cstring>
#include <utility>

#include "common/psx_env.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/game_config_push.h"
#include "host/host_video_globals.h"
#include "host/host_window.h"
#include "host/mod_host_setters.h"
#include "host/video_resolution.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_renderer.h"
#include "state/psx_netplay.h"

// Works on a copy of the title's look, so dropping a request brings the title's values back at the
// next composition.
PsxTitleLook host_look_requested(const PsxHostEnhRequests& r) {
  PsxTitleLook l = g_title_look;
  if (r.crt_requested) {
    if (r.crt_screen != -1) l.screen = r.crt_screen;
    // Switching scanlines off leaves the title's percentage alone; switching them on takes the
    // plug-in's strength as well.
    if (r.crt_scanlines == 0) l.scanlines = 0;
    else if (r.crt_scanlines != -1) l.scanlines = 1, l.scanline_percent = r.crt_strength;
  }
  if (r.image_requested) {
    if (r.smoothing != -1) l.aa = r.smoothing != 0;
    if (r.texture_filter != -1) l.texfilter = r.texture_filter;
    if (r.fmv_filter != -1) l.fmv_filter = r.fmv_filter;
    if (r.dithering != -1) l.dithering = r.dithering;
  }
  // An audio request can turn this on but never off.
  if (r.audio_requested) l.spu_hq = 1;
  return l;
}

HostPostLook host_post_look_requested(const PsxHostEnhRequests& r) {
  const PsxTitlePostLook& t = g_title_post_look;
  HostPostLook p{t.aa, t.bloom, t.shader ? t.shader : ""};
  if (r.post_requested) {
    if (r.antialiasing != -1) p.aa = r.antialiasing;
    // Zero switches bloom off; other values except -1 take the strength as a percentage, so 50
    // becomes 0.5.
    if (r.bloom == 0) p.bloom = 0.0f;
    else if (r.bloom != -1) p.bloom = float(r.bloom_strength) / 100.0f;
    if (r.shader == 0) p.shader.clear();
    else if (r.shader != -1) p.shader.assign(r.shader_path, strnlen(r.shader_path, sizeof r.shader_path));
  }
  // Applied last, so it overrides both title and plug-in.
  if (g_video_post_aa_env >= 0) p.aa = g_video_post_aa_env;
  return p;
}

void host_post_look_compose(const PsxHostEnhRequests& requests) {
  HostPostLook post = host_post_look_requested(requests);
  g_video_post_aa = post.aa;
  g_video_bloom = post.bloom;
  g_video_post_shader = std::move(post.shader);
}

int host_video_dithering(int dithering) {
  return psx_env_present("PSX_DITHERING") ? int(psx_env_int("PSX_DITHERING", dithering, INT32_MIN, INT32_MAX))
                                          : dithering;
}

// Stores each setting in its global first and then hands it to the renderer. The OpenGL setters
// guarded by g_gl_active are skipped on other back-ends, though the globals still change.
void host_look_apply_live() {
  PsxHostEnhRequests r;
  psx_host_enh_requests(&r);
  const PsxTitleLook t = host_look_requested(r);
  g_video_scanlines = t.scanlines;
  const double strength = t.scanline_percent / 100.0;
  // A percentage outside 0..100 leaves the previous strength in force.
  if (strength >= 0 && strength <= 1) g_video_scanline_strength = strength;
  gl_renderer_set_scanlines(g_video_scanlines, float(g_video_scanline_strength));
  g_video_screen = t.screen;
  gpu_set_screen_kind(unsigned(t.screen));
  g_video_aa = t.aa != 0;
  g_video_texfilter = t.texfilter;
  // With g_mod_texfilter at 0 or above, the setting is recorded but the renderer's filter is left
  // alone.
  if (g_mod_texfilter < 0) gr_set_texture_filter(t.texfilter);
  g_video_fmv_filter = t.fmv_filter;
  if (g_gl_active) gl_renderer_set_fmv_filter(unsigned(t.fmv_filter));
  g_video_dithering = host_video_dithering(t.dithering);
  if (g_gl_active) gl_renderer_set_dithering(g_video_dithering);
  // Must come before the three calls below, which read the globals it writes.
  host_post_look_compose(r);
  if (g_gl_active) {
    gl_renderer_set_post_aa(g_video_post_aa);
    gl_renderer_set_bloom(g_video_bloom);
    gl_renderer_set_post_shader(g_video_post_shader.c_str());
  }
}

int host_resolution_apply_live() {
  // Only the OpenGL back-end rescales live, and never during an online match.
  if (psx_netplay_active() || !g_gl_active) return 0;
  PsxHostEnhRequests r;
  psx_host_enh_requests(&r);
  const PsxTitleResolution& t = g_title_resolution;
  if (!r.resolution_requested) {
    g_video_mod_supersample_chosen = false;
    g_video_dynres_min = t.dynres_min;
    return video_resolution_apply_live(1, false, 1000);
  }
  // A zero in the request means the plug-in did not choose, so the title's value is used.
  const int code = r.resolution != 0 ? r.resolution : t.internal_res;
  g_video_dynres_min = r.resolution_minimum != 0 ? r.resolution_minimum : t.dynres_min;
  g_video_mod_supersample_chosen = r.supersample > 0;
  const int ss = r.supersample > 0 ? r.supersample : t.ss_milli;
  // An explicit dynamic choice decides first, and 2 is the one value that means on. Otherwise a
  // requested resolution is dynamic for code -2 alone, so asking for 1080 lines turns off a
  // title's dynamic default. With neither, the title's setting holds.
  const bool dynamic = r.dynamic_resolution != 0 ? r.dynamic_resolution == 2
                       : r.resolution != 0      ? code == -2
                                                : t.dynres != 0;
  return video_resolution_apply_live(code, dynamic, ss);
}
