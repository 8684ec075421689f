#include "host/host_video_globals.h"

#include <cstdlib>

#include "config/player_setting_spec.h"
#include "config/setting_values.h"
#include "config/user_settings.h"
#include "gpu/gpu.h"
#include "host/startup_neighbours.h"

int32_t g_video_post_aa = 0;
float g_video_bloom = 0, g_video_pgxp_tolerance = 0.5f, g_video_pgxp_depth_threshold = 4096.0f;
std::string g_video_post_shader;
int32_t g_video_ss_milli = 1000;
int32_t g_video_aniso = 1, g_video_match_max_lines = 0, g_video_ss_disable_at_lines = 0, g_video_dynres_min = 720;
int32_t g_video_dithering = 1, g_video_pgxp_seam = 0;
int32_t g_frame_generation_method = 0;
int32_t controller_anti_deadzone = 0;
int32_t g_video_pgxp_position_fallback = 1, g_video_pgxp_preserve_projection = 0, g_video_pgxp_depth_buffer = 0;
int32_t g_video_fmv_chroma = 0, g_video_fmv_crop = 0, g_video_texture_lod = 0, g_video_accurate_blending = 1;
int32_t g_video_pgxp_color_correction = 0, g_player_texture_window_batching = 1, g_video_geometry_correction = 0;
int32_t g_video_perspective_texturing = 0, g_jogcon_ffb_invert = 0, g_title_select_shortcuts = 1;
int32_t g_video_pgxp_tolerance_set = 0, g_video_pgxp_position_fallback_set = 0, g_player_geometry_set = 0,
        g_player_texture_set = 0;
bool g_player_title_select_allowed = true;

void apply_extra_player_settings(const TessivaneV4::UserSettings& settings, bool* keep_intro,
                                 int32_t* audio_buffer_ms) {
  for (const TessivaneV4::PlayerSettingSpec& row : TessivaneV4::kExtraPlayerSettings) {
    const std::string id = TessivaneV4::player_setting_id(row);
    const auto it = settings.extra_settings.find(id);
    if (it == settings.extra_settings.end() || !TessivaneV4::player_setting_valid(row, it->second)) continue;
    const std::string& t = it->second;
    const int32_t on = t == "true" ? 1 : 0;
    const double number = std::strtod(t.c_str(), nullptr);
    const int32_t integer = static_cast<int32_t>(std::strtol(t.c_str(), nullptr, 10));
    if (id == "video.antialiasing_mode") g_video_post_aa = t == "off" ? 0 : t == "fxaa" ? 1 : 2;
    else if (id == "video.bloom") g_video_bloom = static_cast<float>(number);
    else if (id == "video.post_shader") g_video_post_shader = t;
    else if (id == "video.supersample") g_video_ss_milli = static_cast<int32_t>(number * 1000 + 0.5);
    else if (id == "video.pgxp_tolerance") g_video_pgxp_tolerance = static_cast<float>(number), g_video_pgxp_tolerance_set = 1;
    else if (id == "video.pgxp_position_fallback")
      g_video_pgxp_position_fallback = on, g_video_pgxp_position_fallback_set = 1;
    else if (id == "video.pgxp_preserve_projection") g_video_pgxp_preserve_projection = on;
    else if (id == "video.pgxp_depth_buffer") g_video_pgxp_depth_buffer = on;
    else if (id == "video.fmv_chroma_smoothing") g_video_fmv_chroma = on;
    else if (id == "video.fmv_crop_to_picture") g_video_fmv_crop = on;
    else if (id == "video.texture_lod") g_video_texture_lod = t == "off" ? 0 : 1;
    else if (id == "video.anisotropic_filtering") g_video_aniso = integer;
    else if (id == "video.accurate_blending") g_video_accurate_blending = on;
    else if (id == "video.dithering") g_video_dithering = t == "off" ? 0 : t == "on" ? 1 : 2;
    else if (id == "video.pgxp_color_correction") g_video_pgxp_color_correction = on;
    else if (id == "video.pgxp_seam") g_video_pgxp_seam = t == "off" ? 0 : t == "fine" ? 1 : 2;
    else if (id == "video.pgxp_depth_threshold") g_video_pgxp_depth_threshold = static_cast<float>(number);
    else if (id == "video.texture_window_batching") {
      g_player_texture_window_batching = on;
      gl_renderer_set_texture_window_batching(on != 0);
    } else if (id == "video.frame_generation_method") g_frame_generation_method = t == "redraw" ? 0 : 1;
    else if (id == "video.dynamic_resolution_min") psx_ir_parse(t.c_str(), &g_video_dynres_min);
    else if (id == "video.match_display_max_lines") g_video_match_max_lines = integer;
    else if (id == "video.supersample_disable_at_lines") g_video_ss_disable_at_lines = integer;
    else if (id == "video.geometry_correction") g_video_geometry_correction = on, g_player_geometry_set = 1;
    else if (id == "video.perspective_texturing") g_video_perspective_texturing = on, g_player_texture_set = 1;
    else if (id == "runtime.bios_hle_keep_intro") *keep_intro = on != 0;
    else if (id == "audio.buffer_ms") *audio_buffer_ms = integer;
    else if (id == "controller.anti_deadzone") controller_anti_deadzone = integer;
    else if (id == "controller.experimental_jogcon_force_feedback_invert") g_jogcon_ffb_invert = on;
    else if (id == "controller.select_shortcuts") g_title_select_shortcuts = g_player_title_select_allowed ? on : 0;
    else if (id == "runtime.gpu_draw_timing") gpu_set_draw_timing(on);
  }
}
