// settings.toml: the per-user settings record, its reader and its writer.
//
// Members are named after their settings.toml key path with '.' as '_' (video.window_width ->
// video_window_width). Nearly every member has a `has_` flag in front of it: consumers apply a
// member only when its flag is set. The reader never fails on content: bad values are skipped key
// by key, and a file that cannot be read or parsed yields the defaults with `load_failed`.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace TessivaneV4 {

struct UserSettings {
    std::map<std::string, std::string> extra_settings;  // player_setting_id -> value text
    int32_t settings_format = 0;                        // 1..999; 0 when the file gives none
    bool legacy_boot_keys_ignored = false;              // pre-format-2 video.fast_boot / bios_hle dropped
    bool has_audio_volume = false;
    int32_t audio_volume = 100;
    bool load_failed = false;
    std::string load_error;  // why the file could not be read or parsed ("<file>:<line>: ..." where known)
    // Values of known keys the reader refused (wrong type or out of its domain): "section.key" -> the
    // value as written. The writer puts each back while the member stays unset, so nothing is lost.
    std::map<std::string, std::string> refused_values;

    bool has_video_renderer = false;
    int32_t video_renderer = 1;  // 0 software, 1 opengl, 2 vulkan
    bool has_video_window_width = false;
    int32_t video_window_width = 1280;
    bool has_video_fov_scale = false;
    double video_fov_scale = 1.0;
    bool has_video_auto_skip_fmv = false;
    bool video_auto_skip_fmv = false;
    bool has_video_turbo_loads = false;  // retired: read for a start-up warning, never written
    bool video_turbo_loads = false;
    bool has_video_fast_boot = false;
    bool video_fast_boot = false;
    bool has_video_bios_hle = false;
    bool video_bios_hle = false;
    bool has_video_fullscreen = false;
    int32_t video_fullscreen = 0;  // 0 windowed, 1 borderless, 2 exclusive
    bool has_video_low_latency_input = false;
    bool video_low_latency_input = true;
    bool has_video_render_thread = false;
    bool video_render_thread = false;
    bool has_video_present_thread = false;
    bool video_present_thread = false;
    bool has_video_frame_generation = false;
    bool video_frame_generation = false;
    bool has_video_vsync = false;
    int32_t video_vsync = 1;  // 1 on, 0 immediate, -1 adaptive, 2 vrr
    bool has_video_frame_interpolation = false;
    bool video_frame_interpolation = false;
    bool has_video_frame_interpolation_fps = false;
    int32_t video_frame_interpolation_fps = 0;  // 0 automatic, else >= 90
    bool has_launcher_skip_launcher = false;
    bool launcher_skip_launcher = false;
    bool has_netplay_player_name = false;
    std::string netplay_player_name;
    bool has_netplay_lobby_url = false;
    std::string netplay_lobby_url;
    bool has_video_aspect_ratio = false;
    int32_t video_aspect_width = 4;
    int32_t video_aspect_height = 3;
    bool has_video_adaptive_view = false;
    bool video_adaptive_view = false;

    bool has_hotkeys_rewind_pad = false;
    uint32_t hotkeys_rewind_pad = 1272;
    bool has_hotkeys_save_state_menu_pad = false;
    uint32_t hotkeys_save_state_menu_pad = 2040;
    bool has_hotkeys_fast_forward_pad = false;
    uint32_t hotkeys_fast_forward_pad = 1528;
    bool has_hotkeys_fast_forward_speed = false;
    double hotkeys_fast_forward_speed = 4.0;  // 1.0..5.0 in steps of 0.1
    bool has_hotkeys_fast_forward_mode = false;
    bool hotkeys_fast_forward_mode = false;  // true "toggle", false "hold"
    bool has_hotkeys_fast_forward_toggle_pad = false;
    uint32_t hotkeys_fast_forward_toggle_pad = 0;

    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    int32_t disc_selected = 1;  // counted from 1
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_memcard_card1 = false;
    std::filesystem::path memcard_card1;
    bool has_memcard_card2 = false;
    std::filesystem::path memcard_card2;
    bool has_memcard_enable1 = false;
    bool memcard_enable1 = true;
    bool has_memcard_enable2 = false;
    bool memcard_enable2 = true;

    // Players 1..5 at index 0..4.
    std::array<bool, 5> has_controller_device{};
    std::array<std::string, 5> controller_device{"keyboard", "none", "none", "none", "none"};
    std::array<bool, 5> has_controller_mode{};  // also set by the pN_analog keys
    std::array<int32_t, 5> controller_mode{1, 1, 1, 1, 1};  // 1 analog, 2 digital, 3 negcon
    std::array<bool, 5> has_controller_deadzone_player{};
    std::array<int32_t, 5> controller_deadzone_player{3277, 3277, 3277, 3277, 3277};
    bool has_controller_deadzone = false;
    int32_t controller_deadzone = 3277;  // all players
    bool has_controller_multitap = false;
    bool controller_multitap = true;
    bool has_controller_multitap_analog = false;
    bool controller_multitap_analog = true;
    bool has_controller_jogcon_force_feedback = false;
    bool controller_jogcon_force_feedback = false;
    bool has_controller_mouse_sensitivity = false;
    double controller_mouse_sensitivity = 1.0;  // 0.05..10
    bool has_controller_mouse_capture = false;
    bool controller_mouse_capture = true;

    bool has_localization_language = false;
    std::string localization_language = "en";
    bool has_tamblor_timing_mode = false;
    std::string tamblor_timing_mode = "stock";
    bool has_tamblor_timing_extra_early = false;
    int32_t tamblor_timing_extra_early = 0;  // 0..60
    bool has_tamblor_timing_extra_late = false;
    int32_t tamblor_timing_extra_late = 0;  // 0..60

    bool operator==(const UserSettings&) const = default;
};

// Missing file (and no run overrides for it): defaults. Unreadable or unparsable file: defaults
// with load_failed, run overrides not applied. Otherwise the file with this run's overrides laid
// over it (run_overrides.h).
UserSettings load_user_settings(const std::filesystem::path& path);

// Regenerates the whole file from `settings` (present members only, and the refused values as they
// were written), keeps this run's overrides out of it, and publishes it atomically. False when the
// text could not be written, or when the file on disk exists but cannot be read or parsed (it is never
// replaced by a save; one line on stderr names it); the old file is then unchanged.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);

// Whether a `--set SECTION.KEY=VALUE` may name this key.
bool user_settings_known_key(const std::string& section, const std::string& key);

}  // namespace TessivaneV4
