// The host's video, controller and shortcut values that game.toml sets, settings.toml and the
// launcher change, and the frame loop reads. Defined once here with their built-in values (the frame
// loop's own ones in its modules).
#pragma once

#include <cstdint>
#include <string>

// The frame loop's own video and pacing values, which these settings also set.
#include "host/frame_loop.h"
#include "host/frame_pacing.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "render/vk/vk_renderer.h"

extern float g_video_bloom, g_video_pgxp_tolerance, g_video_pgxp_depth_threshold;
extern std::string g_video_post_shader;
extern int32_t g_video_aniso;
extern int32_t g_video_pgxp_seam;  // 0, 1, 2
extern int32_t g_video_pgxp_position_fallback, g_video_pgxp_preserve_projection, g_video_pgxp_depth_buffer;
extern int32_t g_video_fmv_chroma, g_video_texture_lod, g_video_accurate_blending;
extern int32_t g_video_pgxp_color_correction, g_player_texture_window_batching, g_video_geometry_correction;
extern int32_t g_video_perspective_texturing, g_title_select_shortcuts;
// Marks that the player gave a value of their own.
extern int32_t g_video_pgxp_tolerance_set, g_video_pgxp_position_fallback_set, g_player_geometry_set,
    g_player_texture_set;
// The title's own choice of the Select shortcuts (a title that forbids them keeps them off).
extern bool g_player_title_select_allowed;

// Renderer, window, pacing and pad shortcut values (built-in values before game.toml).
extern int32_t g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan
extern int32_t g_video_win_w;
extern int32_t g_auto_skip_fmv, g_turbo_loads_enabled, g_low_latency_input;
extern int32_t g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
    g_hotkey_pad_fast_forward_toggle;
extern int32_t g_title_direct_button, g_title_direct_shortcut;  // -1: no direct shortcut
extern int32_t g_offline_pad_count, g_mouse_sensitivity_set, g_mouse_capture_set;
extern std::string g_lnch_lobby_url;
// The default of pad hotkey `index` (0 rewind, 1 save-state menu, 2 fast forward, 3 its toggle).
int32_t hotkey_default(int index);

namespace TessivaneV4 {
struct UserSettings;
}

// The title's shortcuts of game.toml: without Select shortcuts the three pad hotkeys are cleared; a
// direct shortcut ("rewind", "save_state_menu", "fast_forward", "fast_forward_toggle") on a gamepad
// button SDL knows (number at most 25) becomes its hotkey's binding.
void apply_title_shortcuts(bool select_shortcuts, const std::string& shortcut, const std::string& button);

// Vulkan is offered where the title offers it or, where it does not say, wherever a Vulkan driver
// answers with a device (asked once).
inline bool vulkan_offered(bool title_offers) { return title_offers || vk_renderer_available(); }

// The renderer, window, projection, pacing, shortcut and mouse values of settings.toml over the
// title's (`offer_vulkan`: the title offers Vulkan), then the environment's pacing overrides.
void apply_user_settings_values(const TessivaneV4::UserSettings& settings, bool offer_vulkan);
// The environment's overrides of the video and pacing switches (low latency, vsync, smooth 60,
// frame interpolation and its rate).
void apply_video_env_overrides();

// settings.toml's fast-boot and BIOS high-level choices over the title's, with the note on old files.
void apply_boot_choice_settings(const TessivaneV4::UserSettings& us, bool* fast_boot, bool* bios_hle);
// Lays the extra player settings of settings.toml over the values above; invalid or absent texts
// change nothing. The keep-intro choice and the audio buffer are the caller's, updated in place.
void apply_extra_player_settings(const TessivaneV4::UserSettings& settings, bool* keep_intro, int32_t* audio_buffer_ms);
