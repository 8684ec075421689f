/*
 * Builds the run's picture, audio and rewind settings in layers and hands the result to the
 * renderers and the GPU code. The g_video_* globals are the shared state: the title's values are
 * copied in first, a plug-in's requests go over them, and environment variables usually come last,
 * so the order of writes is the order of precedence. The environment helpers leave their target
 * alone when the variable is not set. video_start_compose runs the whole sequence: resolution,
 * scale, look, texture filter, precise geometry, renderer switches, aspect. Moving a step ahead of
 * one whose globals it reads would push stale values.
 */
#include "host/video_start.h"

#include <SDL3/SDL_video.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/psx_env.h"
#include "config/setting_values.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/frame_loop.h"
#include "host/game_config_push.h"
#include "host/host_video_globals.h"
#include "host/mod_host_setters.h"
#include "host/video_resolution.h"
#include "mods/host_enhancements.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "render/wide/pgxp_session.h"
#include "state/psx_rewind.h"

namespace {

// Indexed by the renderer number (0, 1, 2), so the order must follow that numbering.
const char* const kRendererNames[] = {"software", "opengl", "vulkan"};

// Gives the height of the primary display's current mode, or 0 when SDL reports no display or no
// mode. The caller treats 0 as an unknown height, not as a size.
int video_display_lines() {
  const SDL_DisplayID d = SDL_GetPrimaryDisplay();
  const SDL_DisplayMode* m = d ? SDL_GetCurrentDisplayMode(d) : nullptr;
  return m ? m->h : 0;
}

// A resolution text from the environment; the message names the variable when it is not understood.
void video_env_resolution(const char* name, int32_t* out) {
  const char* v = psx_env_get(name);
  if (!v) return;
  int code = 0;
  // The text is parsed into a local first, so a value that is not understood leaves the earlier
  // setting in place and only prints the message.
  if (psx_ir_parse(v, &code)) *out = code;
  else
    std::printf("tessivane: %s=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n",
                name, v);
}

// The label of a preset; a value not in the table gets `unknown`, or "%d lines" when that is null.
const char* video_preset_label(int32_t code, char* buf, size_t size, const char* unknown = nullptr) {
  for (const PsxIrPreset& p : k_psx_ir_presets)
    if (p.value == code) return p.label;
  if (unknown) return unknown;
  // The result then points into the caller's buffer, so that buffer must live until the text has
  // been printed. A code of 900 that is not in the table would read "900 lines".
  std::snprintf(buf, size, "%d lines", code);
  return buf;
}

// A switch from the environment: on unless empty or starting with '0'.
void video_env_switch(const char* name, int* out) {
  if (psx_env_present(name)) *out = psx_env_enabled(name) ? 1 : 0;
}

// An empty variable counts as unset and keeps the current value. Text that does not start with a
// number becomes 0, as std::atoi returns it.
void video_env_number(const char* name, int* out) {
  if (const char* v = psx_env_get(name); v && *v) *out = std::atoi(v);
}

// A count of one or more from the environment; any other value set gives `fallback`.
void video_env_count(const char* name, int fallback, int* out) {
  if (const char* v = psx_env_get(name); v && *v) {
    // With a fallback of 3, "5" gives 5, while "0", "-2" and "abc" all give 3; an unset or empty
    // variable changes nothing.
    const int n = std::atoi(v);
    *out = n >= 1 ? n : fallback;
  }
}

// 1. The title's internal resolution, with a plug-in's resolution request over it.
void video_compose_resolution(const PsxHostEnhRequests& r) {
  // The title's values are copied in again on each call, so nothing from an earlier plug-in
  // request survives once that request is gone.
  const PsxTitleResolution& t = g_title_resolution;
  g_video_internal_res = t.internal_res;
  g_video_dynres = t.dynres;
  g_video_dynres_min = t.dynres_min;
  g_video_ss_milli = t.ss_milli;
  g_video_mod_supersample_chosen = false;
  if (!r.resolution_requested) return;
  // A resolution of 0 means the plug-in did not ask for one. Any other value also decides dynamic
  // resolution: -2 turns it on, and a fixed preset turns it off even if the title had it on.
  if (r.resolution != 0) g_video_internal_res = r.resolution, g_video_dynres = r.resolution == -2;
  if (r.resolution_minimum != 0) g_video_dynres_min = r.resolution_minimum;
  // The request is in thousandths, like the title's value. The flag records that the factor came
  // from a plug-in and not from the title.
  if (r.supersample >= 1) g_video_ss_milli = r.supersample, g_video_mod_supersample_chosen = true;
  // Runs after the resolution line so that an explicit choice wins over the one implied there: 2
  // is on, any other nonzero value is off, and 0 leaves it as it stands.
  if (r.dynamic_resolution != 0) g_video_dynres = r.dynamic_resolution == 2;
  char label[32];
  if (r.resolution != 0)
    std::printf("tessivane: host enhancements: Internal Resolution %s\n",
                video_preset_label(r.resolution, label, sizeof label, "?"));
}

// 10-13. The look, post look, enhanced audio and rewind, from the title and a plug-in's requests.
void video_compose_look(const PsxHostEnhRequests& r) {
  // The title's look and the plug-in's requests arrive here already merged; the lines below only
  // spread the result over the globals. Several of these are pushed later by
  // video_start_renderer_switches, so this must run before it.
  const PsxTitleLook look = host_look_requested(r);
  g_video_screen = look.screen;
  g_video_scanlines = look.scanlines;
  // The look holds a percentage and the global a fraction: 40 becomes 0.4, the same 0 to 1 range
  // that PSX_SCANLINE_STRENGTH accepts.
  g_video_scanline_strength = look.scanline_percent / 100.0;
  g_video_aa = look.aa != 0;
  g_video_texfilter = look.texfilter;
  g_video_fmv_filter = look.fmv_filter;
  g_video_dithering = host_video_dithering(look.dithering);
  g_video_enhanced_audio = look.spu_hq != 0;
  host_post_look_compose(r);
  // All three rewind values are pushed even without a request, so rewind is then switched off and
  // its depth and interval go back to 50 and 15 instead of keeping older numbers.
  psx_rewind_set_enabled(r.rewind_requested ? 1 : 0);
  psx_rewind_set_depth(r.rewind_requested ? r.rewind_depth : 50);
  psx_rewind_set_interval(r.rewind_requested ? r.rewind_interval : 15);
  if (r.crt_requested || r.image_requested || r.audio_requested || r.rewind_requested)
    std::printf("tessivane: host enhancements:%s%s%s%s\n", r.crt_requested ? " CRT Filter" : "",
                r.image_requested ? " Image Filtering" : "", r.audio_requested ? " Enhanced Audio" : "",
                r.rewind_requested ? " Rewind" : "");
}

// Stores the parsed mode in its own global, apart from the title's and the plug-in's choice. A
// negative parse result means unknown text and leaves the earlier value. Both callers run this
// before host_post_look_compose.
void video_env_aa_mode() {
  if (const char* v = psx_env_get("PSX_AA_MODE")) {
    const int mode = psx_host_enh_parse_post_aa(v);
    if (mode >= 0)
      g_video_post_aa_env = mode;
    else
      std::printf("tessivane: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
  }
}

}  // namespace

// 16. The precise-geometry session from the video settings; the environment's values it reports
// replace the settings so that they persist.
PgxpSessionDecision video_arm_precise_geometry(bool online, PgxpSessionReport* report) {
  // The initialiser is positional, so the order here must follow the fields of
  // PgxpSessionSettings; swapping two integers would still compile.
  const PgxpSessionSettings settings = {g_video_geometry_correction,     g_video_perspective_texturing,
                                        g_video_pgxp_cpu_mode,           g_video_pgxp_tolerance,
                                        g_video_pgxp_position_fallback,  g_video_pgxp_tolerance_set,
                                        g_video_pgxp_position_fallback_set, g_video_pgxp_preserve_projection,
                                        g_video_pgxp_mod_only,           online ? 1 : 0,
                                        g_player_geometry_set,           g_player_texture_set};
  *report = PgxpSessionReport{};
  // Set to -1 after the clearing above because 0 is a real value, "off". Without this, a field the
  // session leaves alone would read as a request to switch the setting off.
  report->env_geometry = report->env_texture = report->env_cpu_mode = -1;
  const PgxpSessionDecision d = psx_pgxp_session_arm(&settings, report);
  // Copies only a definite 0 or 1, so the -1 of an unreported value never reaches the settings.
  const auto keep = [](int32_t value, int32_t* out) {
    if (value == 0 || value == 1) *out = value;
  };
  keep(report->env_geometry, &g_video_geometry_correction);
  keep(report->env_texture, &g_video_perspective_texturing);
  keep(report->env_cpu_mode, &g_video_pgxp_cpu_mode);
  return d;
}

// Stays false until video_compose_look stores the merged look's choice.
bool g_video_enhanced_audio = false;

void video_start_renderer_switches() {
  // Each local starts from the composed setting, since the helpers write only when the variable is
  // set. The result is stored back in the global as well as pushed, so later readers see the value
  // in force.
  int depth = g_video_pgxp_depth_buffer, color = g_video_pgxp_color_correction, seam = g_video_pgxp_seam;
  video_env_switch("PSX_PGXP_DEPTH", &depth);
  video_env_switch("PSX_PGXP_COLOR", &color);
  video_env_number("PSX_PGXP_SEAM", &seam);
  g_video_pgxp_depth_buffer = depth, g_video_pgxp_color_correction = color, g_video_pgxp_seam = seam;
  gl_renderer_set_pgxp_depth(depth);
  int chroma = g_video_fmv_chroma;
  video_env_switch("PSX_FMV_CHROMA", &chroma);
  // Keeps what the setter returns, not what was asked for, so the global follows the renderer's
  // answer.
  g_video_fmv_chroma = gl_renderer_set_fmv_chroma_smoothing(chroma);
  // No setting stands behind this one: it starts at 0, so cropping is switched off unless
  // PSX_FMV_CROP turns it on.
  int crop = 0;
  video_env_switch("PSX_FMV_CROP", &crop);
  gpu_set_depth24_crop_to_picture(crop);
  // Unlike most switches here, this is pushed only when the variable is present; otherwise the
  // GPU's own state is left untouched.
  if (psx_env_present("PSX_GPU_DRAW_TIMING")) gpu_set_draw_timing(psx_env_enabled("PSX_GPU_DRAW_TIMING") ? 1 : 0);
  int lod = g_video_texture_lod, aniso = g_video_aniso;
  video_env_number("PSX_TEXTURE_LOD", &lod);
  video_env_number("PSX_ANISO", &aniso);
  g_video_texture_lod = lod, g_video_aniso = aniso;
  gl_renderer_set_texture_lod(lod, aniso);
  int blending = g_video_accurate_blending;
  video_env_switch("PSX_ACCURATE_BLENDING", &blending);
  g_video_accurate_blending = blending;
  gl_renderer_set_accurate_blending(blending);
  // Dithering has no variable in this function; the value comes from the look composed earlier.
  gl_renderer_set_dithering(g_video_dithering);
  gl_renderer_set_pgxp_color_perspective(color);
  gl_renderer_set_pgxp_seam(seam);
  if (const char* v = psx_env_get("PSX_PGXP_DEPTH_THRESHOLD"); v && *v)
    g_video_pgxp_depth_threshold = static_cast<float>(std::atof(v));
  gl_renderer_set_pgxp_depth_threshold(g_video_pgxp_depth_threshold);
  if (psx_env_present("PSX_GL_TEXWIN_BATCH")) gl_renderer_set_texture_window_batching(psx_env_enabled("PSX_GL_TEXWIN_BATCH"));
  video_env_switch("PSX_RENDER_THREAD", &g_render_thread);
  video_env_switch("PSX_PRESENT_THREAD", &g_present_thread);
  video_env_count("PSX_PRESENT_THREAD_SLOTS", 3, &g_present_thread_slots);
  video_env_switch("PSX_FRAME_GEN", &g_frame_generation);
  if (const char* v = psx_env_get("PSX_FRAME_GEN_METHOD"); v && *v) {
    // The two names map to 1 and 0. Any other text is reported and the current method stays.
    if (!std::strcmp(v, "reprojection")) g_frame_generation_method = 1;
    else if (!std::strcmp(v, "redraw")) g_frame_generation_method = 0;
    else std::fprintf(stderr, "tessivane: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
  }
  video_env_count("PSX_RENDER_THREAD_FRAMES", 2, &g_render_thread_frames);
  int scanlines = g_video_scanlines;
  video_env_switch("PSX_SCANLINES", &scanlines);
  g_video_scanlines = scanlines;
  if (const char* v = psx_env_get("PSX_SCANLINE_STRENGTH"); v && *v) {
    const double strength = std::atof(v);
    // A strength outside 0 to 1 is dropped, not clamped: "1.5" keeps the composed strength.
    if (strength >= 0.0 && strength <= 1.0) g_video_scanline_strength = strength;
  }
  gl_renderer_set_scanlines(g_video_scanlines, static_cast<float>(g_video_scanline_strength));
}

// Reads digits, an optional fraction and an optional final x using integers only. "1.5x" gives
// whole 1 and milli 500, so 1500. "2.", ".5" and "2x2" give 0 because a digit is missing or text
// is left over, and "0.5" gives 0 because it is below 1000.
int video_supersample_parse(const char* text) {
  if (!text) return 0;
  const char* p = text;
  int whole = 0, digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    whole = whole * 10 + (*p - '0');
    // Stops long before the integer could overflow on a long run of digits; anything above 4 is
    // refused at the end anyway.
    if (whole > 100) return 0;
  }
  if (digits == 0) return 0;
  int milli = 0;
  if (*p == '.') {
    ++p;
    int scale = 100, n = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++n) {
      // Only three decimals count, with weights 100, 10 and 1. Further digits are read but
      // dropped, so "2.3456" gives 2345.
      if (n < 3) milli += (*p - '0') * scale;
      scale /= 10;
    }
    if (n == 0) return 0;
  }
  if (*p == 'x' || *p == 'X') ++p;
  if (*p) return 0;
  const int factor = whole * 1000 + milli;
  return factor >= 1000 && factor <= 4000 ? factor : 0;
}

// A scale of 6 stays 6 on OpenGL but becomes 4 on software or Vulkan. An unknown renderer number
// gets the limit of 4 and the name "software". Values below 1 pass through unchanged, so the
// caller raises them first.
int video_scale_clamp(int scale, int renderer) {
  const int limit = renderer == 1 ? 32 : 4;
  if (scale <= limit) return scale;
  std::printf("tessivane: supersampling %dx clamped to %dx (%s maximum)\n", scale, limit,
              kRendererNames[renderer >= 0 && renderer <= 2 ? renderer : 0]);
  return limit;
}

// Reads PSX_AA_MODE before composing, the same order as the full composition, but leaves
// resolution, scale and the renderer switches alone.
void video_start_post_look() {
  video_env_aa_mode();
  PsxHostEnhRequests requests;
  psx_host_enh_requests(&requests);
  host_post_look_compose(requests);
}

void video_start_compose(int renderer, bool online, bool wide_profile) {
  // 1-5. Internal resolution, supersampling and antialiasing from the title and the plug-ins' request,
  // then the environment.
  PsxHostEnhRequests requests;
  psx_host_enh_requests(&requests);
  video_compose_resolution(requests);
  // The environment's choice goes into its own variable, so the title's or plug-in's resolution is
  // not overwritten.
  video_env_resolution("PSX_INTERNAL_RESOLUTION", &g_video_internal_res_env);
  if (const char* v = psx_env_get("PSX_SUPERSAMPLE")) {
    if (const int f = video_supersample_parse(v)) g_video_ss_milli = f;
    else std::printf("tessivane: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
  }
  video_env_aa_mode();
  if (g_video_ss_disable_at_lines <= 0 && g_video_ss_milli != 1000)
    std::printf("tessivane: supersample %.3gx on the internal-resolution target\n", g_video_ss_milli / 1000.0);
  // 6-9. The scale before any window exists, limited to the renderer, native in an online match.
  g_video_scale = g_title_scale > 0 ? g_title_scale : 1;
  int lines = video_display_lines();
  // The cap also stands in for an unknown height. With a cap of 1080, a 2160-line display and a
  // failed query both give 1080, while a 720-line display stays 720.
  if (g_video_match_max_lines > 0 && (lines <= 0 || lines > g_video_match_max_lines)) lines = g_video_match_max_lines;
  apply_internal_resolution(lines);
  if (g_video_scale < 1) g_video_scale = 1;
  if (psx_env_present("PSX_DYNRES")) g_video_dynres_env = psx_env_enabled("PSX_DYNRES") ? 1 : 0;
  video_env_resolution("PSX_DYNRES_MIN", &g_video_dynres_min);
  // Clamped only after apply_internal_resolution and the lower bound of 1, so the limit covers the
  // final scale wherever it came from.
  const int scale = video_scale_clamp(g_video_scale, renderer);
  g_video_scale = scale;
  if (online) {
    // Only the scale pushed to the GPU drops to 1 in an online match; g_video_scale keeps the
    // clamped setting, and g_video_scale_applies records that it is not in force.
    gr_set_scale(1);
    if (scale >= 2)
      std::printf("tessivane: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n", scale);
  } else {
    gr_set_scale(scale);
  }
  g_video_scale_applies = !online;
  // 10-14. The look, post look, audio and rewind from a fresh copy of the requests; later requests
  // are applied live.
  psx_host_enh_requests(&requests);
  video_compose_look(requests);
  psx_host_enh_set_live_applier(host_look_apply_live);
  psx_host_enh_set_resolution_applier(host_resolution_apply_live);
  // 15. The texture filter: a mod's own choice wins.
  if (const char* v = psx_env_get("PSX_TEXTURE_FILTER"); v && *v) g_video_texfilter = std::atoi(v);
  // A negative mod value means no choice was made. Zero is a real choice and beats both the
  // setting and the environment.
  gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);
  // 16. Precise geometry.
  PgxpSessionReport pgxp;
  const PgxpSessionDecision precise = video_arm_precise_geometry(online, &pgxp);
  // 17. The environment's renderer switches; 19. the display aspect for the renderers.
  video_start_renderer_switches();
  if (precise.geometry || precise.texture)
    std::printf("tessivane: geometry correction %s, perspective texturing %s%s%s%s\n", precise.geometry ? "on" : "off",
                precise.texture ? "on" : "off", precise.culling ? ", precise culling" : "",
                pgxp.mod_request ? " (PGXP mod)" : "",
                precise.geometry && scale < 2 ? " (needs an internal resolution of 2x or more to be visible)" : "");
  gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
  vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
  // Cross-multiplying compares the aspect with 4:3 without division: 16:9 gives 48 against 36 and
  // counts as wide, while 4:3 gives 12 on both sides.
  g_ws_no_profile = g_video_aspect_num * 3 != g_video_aspect_den * 4 && !wide_profile;
  if (g_ws_no_profile) {
    std::printf("tessivane: widescreen %d:%d asked, but this game has no widescreen profile: the picture stays 4:3\n",
                g_video_aspect_num, g_video_aspect_den);
  } else if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
    // Widening starts out disengaged even when a profile exists.
    g_ws_engaged = false;
    std::printf("tessivane: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num,
                g_video_aspect_den, g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
  }
  gpu_set_screen_kind(static_cast<unsigned>(g_video_screen));
  const int32_t preset = effective_internal_resolution();
  char label[32];
  if (preset != 0) {
    // With -1 and a scale still at 1 there is no useful factor to print yet, so the message defers
    // to the opening of the window.
    if (preset == -1 && scale <= 1)
      std::printf("tessivane: internal resolution %s (reference %d lines): measured when the game window opens\n",
                  video_preset_label(preset, label, sizeof label), g_video_ref_lines);
    else
      std::printf("tessivane: internal resolution %s (reference %d lines): %dx requested\n",
                  video_preset_label(preset, label, sizeof label), g_video_ref_lines, scale);
  }
  // Uses the clamped setting, so an online match can print a factor here although the GPU was set
  // to 1x.
  if (scale >= 2 || g_video_texfilter)
    std::printf("tessivane: supersampling %dx (antialiasing %s, texture filter %s)\n", scale,
                g_video_aa ? "on" : "off", g_video_texfilter ? "bilinear" : "nearest");
  if (g_video_screen != 0)
    std::printf("tessivane: screen-colour model %s\n",
                g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");
}
