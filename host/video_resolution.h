// Internal resolution, look and widescreen projection: the integer internal scale from a
// resolution code, the display's height and supersampling; the look the renderers draw with; and
// the widescreen projection handed to the GTE and the widescreen engine.
#pragma once

#include <cstdint>
#include <string>

#include "mods/host_enhancements.h"

struct SDL_Window;

// Internal-resolution codes (parsed by psx_ir_parse, config/setting_values.h): 0 not set;
// -101..-132 fixed 1x..32x; 1 native; 2..8640 target lines; -1 match the display; -2 automatic.
int32_t effective_internal_resolution();
// The pixel height of the display holding `window` (null: the primary display); 0 when unknown.
int psx_sdl_display_pixel_height(SDL_Window* window);
void apply_internal_resolution(int display_lines);
bool video_resolution_apply_live(int code, bool dynamic, int supersample_milli);
void refresh_widescreen_projection();
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide();
// The window's resolution facts the debug server shows: the preset, its reference lines, the
// requested scale, whether the window is high-DPI, and the window's and drawable's sizes.
void psx_video_resolution_info(int* preset, int* reference_lines, int* requested_scale, int* hidpi_window,
                               int* window_w, int* window_h, int* drawable_w, int* drawable_h);
int psx_projection_scale_parse(const char* text, double* out);
// The live appliers of plug-in requests: the look, and the internal resolution (0 when it cannot be
// changed while the game runs).
void host_look_apply_live();
int host_resolution_apply_live();

extern int32_t g_video_internal_res_env, g_video_internal_res;
extern int g_title_scale, g_video_ref_lines, g_video_match_max_lines, g_video_ss_disable_at_lines, g_video_ss_milli;
extern bool g_video_mod_supersample_chosen, g_video_scale_applies;
extern int g_video_dynres, g_video_dynres_min, g_video_dynres_env;
extern double g_fov_scale;
extern int g_video_scale;  // the integer internal scale in force
extern int g_video_aspect_num, g_video_aspect_den;
extern bool g_ws_engaged;
// A picture wider than 4:3 was asked for a game without a widescreen profile: it stays 4:3.
extern bool g_ws_no_profile;
extern int g_ws_native_wide, g_ws_hud_sprt;
extern uint32_t g_ws_anchor_addr;
extern int g_ws_projection_mode, g_ws_projection_num, g_ws_projection_den;

// Look.
struct PsxTitleLook {
  int screen = 0, scanlines = 0, scanline_percent = 50, aa = 1, texfilter = 0, fmv_filter = 0, spu_hq = 0, dithering = 1;
};
extern PsxTitleLook g_title_look;
extern int g_video_scanlines, g_video_screen, g_video_texfilter, g_video_fmv_filter, g_video_dithering,
    g_video_post_aa, g_video_post_aa_env;
extern double g_video_scanline_strength;
extern bool g_video_aa;  // smoothing: bilinear scaling of the presented picture

// The title's look with a plug-in's look and image requests over it (each request value -1 keeps).
PsxTitleLook host_look_requested(const PsxHostEnhRequests& requests);
// The title's post look with a plug-in's post request over it; PSX_AA_MODE's mode wins.
struct HostPostLook {
  int aa;
  float bloom;
  std::string shader;
};
HostPostLook host_post_look_requested(const PsxHostEnhRequests& requests);
// Sets the composed post look (g_video_post_aa, g_video_bloom, g_video_post_shader) from the requests.
void host_post_look_compose(const PsxHostEnhRequests& requests);
// `dithering`, or PSX_DITHERING's decimal value when set.
int host_video_dithering(int dithering);
