/*
 * Keeps the video, pacing and pad shortcut values in plain globals and lays each source of
 * settings over the one before. The title's shortcuts go in first, because they rewrite all the
 * pad hotkeys and the player's bindings fall back on them through hotkey_default. The player's
 * settings follow, each taking effect only where its has flag is set, and the environment's pacing
 * overrides come last so that they win. The extra player settings take another path: a table of
 * ids whose stored texts are checked, read and sent to the matching global or module. Nothing here
 * locks.
 */
#include "host/host_video_globals.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <SDL3/SDL_gamepad.h>

#include "common/psx_env.h"
#include "host/config_apply.h"
#include "host/host_input.h"
#include "host/host_main.h"

#include "config/player_setting_spec.h"
#include "config/setting_values.h"
#include "config/user_settings.h"
#include "debug/crash_trace.h"
#include "gpu/gpu.h"
#include "host/vblank_input.h"
#include "overlay/host_osd.h"
#include "render/gl/gl_renderer.h"

float g_video_bloom = 0, g_video_pgxp_tolerance = 0.5f, g_video_pgxp_depth_threshold = 4096.0f;
std::string g_video_post_shader;
int32_t g_video_aniso = 1;
int32_t g_video_pgxp_seam = 0;
int32_t g_video_pgxp_position_fallback = 1, g_video_pgxp_preserve_projection = 0, g_video_pgxp_depth_buffer = 0;
int32_t g_video_fmv_chroma = 0, g_video_texture_lod = 0, g_video_accurate_blending = 1;
int32_t g_video_pgxp_color_correction = 0, g_player_texture_window_batching = 1, g_video_geometry_correction = 0;
int32_t g_video_perspective_texturing = 0, g_title_select_shortcuts = 1;
// These marks tell a value the player gave from a built-in one that happens to be equal: a pgxp
// tolerance of 0.5 looks the same either way, and only the mark shows that settings.toml asked for
// it.
int32_t g_video_pgxp_tolerance_set = 0, g_video_pgxp_position_fallback_set = 0, g_player_geometry_set = 0,
        g_player_texture_set = 0;
bool g_player_title_select_allowed = true;
int32_t g_video_renderer = 1;
int32_t g_video_win_w = 0;
int32_t g_auto_skip_fmv = 0, g_turbo_loads_enabled = 0, g_low_latency_input = 1;
// A pad binding is 1000 plus a mask with one bit per gamepad button number, as hotkey_default
// builds it. So 1272 is 1000 + 272, bits 8 and 4; 2040 is 1000 + 1040, bits 10 and 4; 1528 is 1000
// + 528, bits 9 and 4. Bit 4 is the button the three share, and 0 means no binding.
int32_t g_hotkey_pad_rewind = 1272, g_hotkey_pad_save_state_menu = 2040, g_hotkey_pad_fast_forward = 1528,
        g_hotkey_pad_fast_forward_toggle = 0;
int32_t g_title_direct_button = -1, g_title_direct_shortcut = -1;
int32_t g_offline_pad_count = 0, g_mouse_sensitivity_set = 0, g_mouse_capture_set = 0;
std::string g_lnch_lobby_url;
// Here rather than beside the VBlank input steps: the session start resets it without pulling them in.
PsxModRumble g_mod_rumble;

// Works from the title's globals at the moment of the call, so its answer changes once a title is
// applied or the player's select_shortcuts row is read. A direct shortcut comes before the Select
// combination for the same index. `index` must lie in 0 to 3, as nothing checks it before the
// table is read.
int32_t hotkey_default(int index) {
  static const int32_t kSelectDefaults[] = {1272, 2040, 1528};
  // Has to come before the table lookup below: kSelectDefaults holds three entries, so index 3
  // would read past its end.
  if (index == 3) return 0;
  if (g_title_direct_shortcut == index && g_title_direct_button >= 0) return 1000 + (1 << g_title_direct_button);
  return g_title_select_shortcuts ? kSelectDefaults[index] : 0;
}

namespace {

// Leaves `out` alone when the variable is not set, so a caller can tell "absent" from "0". Text
// without leading digits still counts as set and reads as 0, and trailing text is dropped: "12abc"
// gives 12.
bool env_int(const char* name, long* out) {
  const char* v = psx_env_string(name, nullptr);
  if (!v) return false;
  *out = std::strtol(v, nullptr, 10);
  return true;
}

}  // namespace

// Rebuilds all four pad hotkeys, so it must run before apply_user_settings_values; run afterwards,
// it would wipe the player's own bindings. An empty or unrecognised direct shortcut leaves the
// Select defaults in place.
void apply_title_shortcuts(bool select_shortcuts, const std::string& shortcut, const std::string& button) {
  // All of it from this title: nothing a title applied earlier in this process stays.
  g_title_select_shortcuts = select_shortcuts ? 1 : 0;
  // Cleared before the loop below, since hotkey_default looks at these two and would otherwise
  // hand back the previous title's direct button.
  g_title_direct_shortcut = g_title_direct_button = -1;
  // The order here must match the indices of hotkey_default and the names in kShortcuts, because
  // one index is used for all three.
  int32_t* const hotkeys[] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                              &g_hotkey_pad_fast_forward_toggle};
  for (int i = 0; i < 4; ++i) *hotkeys[i] = hotkey_default(i);
  if (shortcut.empty()) return;
  static const char* const kShortcuts[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
  int index = -1;
  for (int i = 0; i < 4; ++i)
    if (shortcut == kShortcuts[i]) index = i;
  const SDL_GamepadButton b = SDL_GetGamepadButtonFromString(button.c_str());
  // Number 25 is the highest bit a binding may use; 1000 + (1 << 25) still fits well inside
  // int32_t.
  if (index < 0 || b == SDL_GAMEPAD_BUTTON_INVALID || static_cast<int>(b) > 25) {
    std::fprintf(stderr, "tessivane: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                 shortcut.c_str(), button.c_str());
    return;
  }
  // The pair is stored as well as the binding itself, so that hotkey_default can answer with the
  // direct button later, when the player's settings ask for a default. Button "start" is number 6
  // in SDL, which makes the binding 1000 + 64 = 1064.
  g_title_direct_button = static_cast<int32_t>(b);
  g_title_direct_shortcut = index;
  *hotkeys[index] = 1000 + (1 << g_title_direct_button);
}

// A value without its has flag leaves the global as the title or the built-in value set it. The
// order inside matters: the environment's field of view is read after the file's, and the pacing
// overrides run at the very end.
void apply_user_settings_values(const TessivaneV4::UserSettings& us, bool offer_vulkan) {
  if (us.has_video_renderer) {
    // A settings file carried over from another machine may ask for a renderer this one cannot
    // start, so the request drops to OpenGL here instead of reaching start-up.
    if (us.video_renderer == 2 && !vulkan_offered(offer_vulkan)) {
      std::printf("tessivane: settings requested Vulkan, but no Vulkan driver answers here; using OpenGL.\n");
      g_video_renderer = 1;
    } else {
      g_video_renderer = us.video_renderer;
    }
  }
  // An empty URL in the file counts as no choice and keeps the one already set.
  if (us.has_netplay_lobby_url && !us.netplay_lobby_url.empty()) g_lnch_lobby_url = us.netplay_lobby_url;
  // The saved volume is the running one from the start: the launcher's snapshot reads it back.
  if (us.has_audio_volume) host_volume_set(us.audio_volume);
  if (us.has_video_window_width) g_video_win_w = us.video_window_width;
  // A scale out of range is reported and skipped, so g_fov_scale keeps its earlier value and is
  // not clamped to the nearest limit.
  if (us.has_video_fov_scale) {
    if (fov_scale_valid(us.video_fov_scale))
      g_fov_scale = us.video_fov_scale;
    else
      std::fprintf(stderr, "tessivane: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                   us.video_fov_scale);
  }
  if (const char* v = psx_env_string("PSX_GTE_FOV_SCALE", nullptr)) {
    char* end = nullptr;
    const double scale = std::strtod(v, &end);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
    // The whole text has to be a number, with only blanks allowed after it: "1.5 " is taken,
    // "1.5x" is refused. A refused text keeps the scale from the file or the title.
    if (end != v && *end == '\0' && fov_scale_valid(scale))
      g_fov_scale = scale;
    else
      std::fprintf(stderr, "tessivane: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", v);
  }
  if (us.has_video_auto_skip_fmv) g_auto_skip_fmv = us.video_auto_skip_fmv;
  if (us.has_video_turbo_loads && us.video_turbo_loads)
    std::printf("tessivane: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
                "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
  if (us.has_video_fullscreen) g_fullscreen = us.video_fullscreen;
  if (us.has_video_aspect_ratio) g_video_aspect_num = us.video_aspect_width, g_video_aspect_den = us.video_aspect_height;
  // The second argument is this title's default for the same index, which is why the title's
  // shortcuts must already be in place.
  if (us.has_hotkeys_rewind_pad) g_hotkey_pad_rewind = pad_hotkey_value(us.hotkeys_rewind_pad, hotkey_default(0));
  if (us.has_hotkeys_save_state_menu_pad)
    g_hotkey_pad_save_state_menu = pad_hotkey_value(us.hotkeys_save_state_menu_pad, hotkey_default(1));
  // An infinite or NaN speed cannot be matched to a preference and becomes 4.0.
  if (us.has_hotkeys_fast_forward_speed)
    g_fast_forward_preference =
        std::isfinite(us.hotkeys_fast_forward_speed) ? psx_fast_forward_preference(us.hotkeys_fast_forward_speed) : 4.0;
  if (us.has_hotkeys_fast_forward_mode) g_fast_forward_toggle_mode = us.hotkeys_fast_forward_mode;
  if (us.has_hotkeys_fast_forward_pad)
    g_hotkey_pad_fast_forward = pad_hotkey_value(us.hotkeys_fast_forward_pad, hotkey_default(2));
  if (us.has_hotkeys_fast_forward_toggle_pad)
    g_hotkey_pad_fast_forward_toggle = pad_hotkey_value(us.hotkeys_fast_forward_toggle_pad, hotkey_default(3));
  // The mark goes up together with the value, so later code can tell that the player chose the
  // sensitivity, even where it equals the default.
  if (us.has_controller_mouse_sensitivity) g_mouse_sensitivity_set = 1, g_mouse_sensitivity = us.controller_mouse_sensitivity;
  if (us.has_controller_mouse_capture) g_mouse_capture_set = 1, g_mouse_capture_wanted = us.controller_mouse_capture;
  g_offline_pad_count = 1;
  if (us.has_video_low_latency_input) g_low_latency_input = us.video_low_latency_input;
  if (us.has_video_render_thread) g_render_thread = us.video_render_thread;
  if (us.has_video_present_thread) g_present_thread = us.video_present_thread;
  if (us.has_video_frame_generation) g_frame_generation = us.video_frame_generation;
  if (us.has_video_vsync) g_video_vsync = us.video_vsync;
  if (us.has_video_frame_interpolation) g_frame_interpolation = us.video_frame_interpolation;
  if (us.has_video_frame_interpolation_fps) g_frame_interpolation_fps = us.video_frame_interpolation_fps;

  // Cleared whatever set it, the line above or an earlier source, so that the mod alone decides.
  if (g_auto_skip_fmv) {
    std::printf("tessivane: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    g_auto_skip_fmv = 0;
  }
  if (g_turbo_loads_enabled) {
    std::printf("tessivane: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
    g_turbo_loads_enabled = 0;
  }
  // Last on purpose: an override from the environment has to beat the value just read from the
  // file.
  apply_video_env_overrides();
}

void apply_video_env_overrides() {
  long v = 0;
  if (env_int("PSX_LOW_LATENCY_INPUT", &v)) g_low_latency_input = v != 0;
  // Unlike the switches around it, vsync keeps its number and is not reduced to 0 or 1, because it
  // has more than two settings; the live path takes -1 to 2.
  if (env_int("PSX_VSYNC", &v)) g_video_vsync = static_cast<int32_t>(v);
  if (env_int("PSX_SMOOTH_60FPS", &v)) g_smooth_60fps = v != 0;
  if (env_int("PSX_FRAME_INTERPOLATION", &v)) g_frame_interpolation = v != 0;
  // A negative rate means the environment gave none, so the rate from the settings stays.
  if (const int fps = startup_frame_interpolation_fps(); fps >= 0) g_frame_interpolation_fps = fps;
}

// The caller passes the title's values in and gets them back unchanged where the file makes no
// choice.
void apply_boot_choice_settings(const TessivaneV4::UserSettings& us, bool* fast_boot, bool* bios_hle) {
  if (us.legacy_boot_keys_ignored)
    std::printf("tessivane: settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two "
                "lines are ignored and the game's own values are used. To choose a value yourself, save the settings "
                "once in the launcher and add the line again.\n");
  // Noted on every call, not just for old files, so a crash trace shows which settings format the
  // run had next to the expected 2.
  psx_crash_trace_note_settings(us.settings_format, 2, us.legacy_boot_keys_ignored ? 1 : 0);
  if (us.has_video_fast_boot) *fast_boot = us.video_fast_boot;
  if (us.has_video_bios_hle) *bios_hle = us.video_bios_hle;
}

// Goes through the table, not through the file, so an id the table does not know is never applied.
// The select_shortcuts row changes only the switch, which a title that forbids the shortcuts holds
// at 0; the hotkeys already stored stay until hotkey_default is asked again.
void apply_extra_player_settings(const TessivaneV4::UserSettings& settings, bool* keep_intro,
                                 int32_t* audio_buffer_ms) {
  for (const TessivaneV4::PlayerSettingSpec& row : TessivaneV4::kExtraPlayerSettings) {
    const std::string id = TessivaneV4::player_setting_id(row);
    const auto it = settings.extra_settings.find(id);
    // The branches below lean on this check. Several take their last value for whatever text is
    // left, such as 2 for an antialiasing mode that is neither "off" nor "fxaa", so an unchecked
    // typo would silently select it.
    if (it == settings.extra_settings.end() || !TessivaneV4::player_setting_valid(row, it->second)) continue;
    const std::string& t = it->second;
    const int32_t on = t == "true" ? 1 : 0;
    // The text is read in all three ways before the id is known, and each branch uses the reading
    // that suits its row. For "1.5" this gives 1.5 and the integer below gives 1; supersample then
    // stores 1.5 * 1000 + 0.5, cut to 1500, where the added half rounds to the nearest thousandth.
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
      // The OpenGL renderer is told directly too, so the switch reaches it without waiting for
      // someone to read the global.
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
