// The host's video, controller and shortcut values that game.toml sets, settings.toml and the
// launcher change, and the frame loop reads. Defined once here with their built-in values.
#pragma once

#include <cstdint>
#include <string>

extern int32_t g_video_post_aa;  // 0 off, 1 FXAA, 2 high-quality FXAA
extern float g_video_bloom, g_video_pgxp_tolerance, g_video_pgxp_depth_threshold;
extern std::string g_video_post_shader;
extern int32_t g_video_ss_milli;  // supersample factor x 1000
extern int32_t g_video_aniso, g_video_match_max_lines, g_video_ss_disable_at_lines, g_video_dynres_min;
extern int32_t g_video_dithering, g_video_pgxp_seam;  // 0, 1, 2
extern int32_t g_frame_generation_method;               // 0 redraw, 1 reprojection
extern int32_t controller_anti_deadzone;
extern int32_t g_video_pgxp_position_fallback, g_video_pgxp_preserve_projection, g_video_pgxp_depth_buffer;
extern int32_t g_video_fmv_chroma, g_video_fmv_crop, g_video_texture_lod, g_video_accurate_blending;
extern int32_t g_video_pgxp_color_correction, g_player_texture_window_batching, g_video_geometry_correction;
extern int32_t g_video_perspective_texturing, g_jogcon_ffb_invert, g_title_select_shortcuts;
// Marks that the player gave a value of their own.
extern int32_t g_video_pgxp_tolerance_set, g_video_pgxp_position_fallback_set, g_player_geometry_set,
    g_player_texture_set;
// The title's own choice of the Select shortcuts (a title that forbids them keeps them off).
extern bool g_player_title_select_allowed;

// Renderer, window, pacing and pad shortcut values (built-in values before game.toml).
extern int32_t g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan
extern int32_t g_video_win_w, g_video_aspect_num, g_video_aspect_den, g_video_vsync;
extern double g_fov_scale;
extern int32_t g_auto_skip_fmv, g_turbo_loads_enabled, g_low_latency_input, g_render_thread, g_present_thread;
extern int32_t g_frame_generation, g_frame_interpolation, g_frame_interpolation_fps, g_smooth_60fps;
extern int32_t g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
    g_hotkey_pad_fast_forward_toggle;
extern double g_fast_forward_preference;
extern bool g_fast_forward_toggle_mode;
extern int32_t g_title_direct_button, g_title_direct_shortcut;  // -1: no direct shortcut
extern int32_t g_offline_pad_count, g_mouse_sensitivity_set, g_mouse_capture_set;
extern double g_mouse_sensitivity;
extern bool g_mouse_capture_wanted;
extern std::string g_lnch_lobby_url;

namespace TessivaneV4 {
struct UserSettings;
}

// The title's shortcuts of game.toml: without Select shortcuts the three pad hotkeys are cleared; a
// direct shortcut ("rewind", "save_state_menu", "fast_forward", "fast_forward_toggle") on a gamepad
// button SDL knows (number at most 25) becomes its hotkey's binding.
void apply_title_shortcuts(bool select_shortcuts, const std::string& shortcut, const std::string& button);

// The renderer, window, projection, pacing, shortcut and mouse values of settings.toml over the
// title's (`offer_vulkan`: the title offers Vulkan), then the environment's pacing overrides.
void apply_user_settings_values(const TessivaneV4::UserSettings& settings, bool offer_vulkan);

// Lays the extra player settings of settings.toml over the values above; invalid or absent texts
// change nothing. The keep-intro choice and the audio buffer are the caller's, updated in place.
void apply_extra_player_settings(const TessivaneV4::UserSettings& settings, bool* keep_intro, int32_t* audio_buffer_ms);
