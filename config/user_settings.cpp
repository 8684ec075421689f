/*
 * Reads the player's settings file into a UserSettings, where has_ flags tell accepted values from
 * defaults. load_user_settings parses the file into one TOML tree, lays the run overrides over it,
 * and passes its sections to small readers that skip a value of the wrong type. The readers work
 * on pointers into that tree, so it must stay alive and unchanged while they run. Order counts:
 * overrides come before any reader, the format number before the boot keys are judged, and the
 * per-player deadzones before the shared one. user_settings_known_key stands apart and answers
 * from the key names alone.
 */
#include "config/user_settings.h"

#include <cmath>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/player_setting_spec.h"
#include "config/run_overrides.h"
#include "config/setting_values.h"
#include "config/toml_read.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

struct KnownKey {
    const char* section;
    const char* key;
};

// Only fixed names are listed; user_settings_known_key adds the per-player controller keys and the
// rows of kExtraPlayerSettings. A key newly read by one of the section readers needs an entry here
// too, or it is reported as unknown.
const KnownKey kKnown[] = {
    {"video", "renderer"}, {"video", "window_width"}, {"video", "fov_scale"}, {"video", "auto_skip_fmv"},
    {"video", "turbo_loads"}, {"video", "fast_boot"}, {"video", "bios_hle"}, {"video", "fullscreen"},
    {"video", "low_latency_input"}, {"video", "render_thread"}, {"video", "present_thread"},
    {"video", "frame_generation"}, {"video", "vsync"}, {"video", "frame_interpolation"},
    {"video", "frame_interpolation_fps"}, {"video", "aspect_ratio"}, {"video", "adaptive_view"},
    {"audio", "volume"}, {"hotkeys", "rewind_pad"}, {"hotkeys", "save_state_menu_pad"},
    {"hotkeys", "fast_forward_speed"}, {"hotkeys", "fast_forward_mode"}, {"hotkeys", "fast_forward_pad"},
    {"hotkeys", "fast_forward_toggle_pad"}, {"launcher", "skip_launcher"}, {"netplay", "player_name"},
    {"netplay", "lobby_url"}, {"bios", "path"}, {"disc", "path"}, {"disc", "selected"}, {"memcard", "dir"},
    {"memcard", "card1"}, {"memcard", "card2"}, {"memcard", "enable1"}, {"memcard", "enable2"},
    {"localization", "language"}, {"tamblor_timing", "mode"}, {"tamblor_timing", "extra_early"},
    {"tamblor_timing", "extra_late"}, {"controller", "multitap"}, {"controller", "multitap_analog"},
    {"controller", "mouse_sensitivity"}, {"controller", "mouse_capture"},
    {"controller", "jogcon_force_feedback"}, {"controller", "deadzone"},
};

// The highest code read_pad_code accepts, itself included. It fits in 32 bits, so the cast after
// the check loses nothing.
constexpr uint32_t kMaxPadHotkey = 0x2003E7;

// A section that is missing or not a table reads as absent.
const toml::value* section_of(const toml::value& root, const char* name) {
    // The table test comes first because asking a value of another type for a key is a type error
    // in the library. The result points into `root` and is not a copy.
    if (!root.is_table() || !root.contains(name)) return nullptr;
    const toml::value& v = root.at(name);
    return v.is_table() ? &v : nullptr;
}

// Takes a null section as one without keys, so the result of section_of can be passed on
// unchecked. The root table can be passed as a section as well, which is how settings_format is
// found.
const toml::value* key_of(const toml::value* section, const std::string& key) {
    if (!section || !section->contains(key)) return nullptr;
    return &section->at(key);
}

// Each reader below leaves `out` and `flag` alone unless the value has the right type and range.
void read_bool(const toml::value* s, const char* key, bool& flag, bool& out) {
    const toml::value* v = key_of(s, key);
    if (!v || !v->is_boolean()) return;
    out = v->as_boolean();
    flag = true;
}

void read_int(const toml::value* s, const char* key, int64_t lo, int64_t hi, bool& flag, int32_t& out) {
    const toml::value* v = key_of(s, key);
    // The range is tested on the 64-bit value, before the cast. 4294967936 is 2^32 + 640 and would
    // wrap to a valid width of 640; here it is refused. The limits passed in must themselves fit
    // in int32_t.
    if (!v || !v->is_integer() || v->as_integer() < lo || v->as_integer() > hi) return;
    out = static_cast<int32_t>(v->as_integer());
    flag = true;
}

// Keys whose value takes the integer's low 32 bits before any check.
bool read_int32_low(const toml::value* s, const char* key, int32_t& out) {
    const toml::value* v = key_of(s, key);
    if (!v || !v->is_integer()) return false;
    // 4294967297 gives 1 and -1 stays -1. No range is applied here, so each caller clamps or
    // judges the result itself.
    out = static_cast<int32_t>(static_cast<uint32_t>(v->as_integer()));
    return true;
}

void read_pad_code(const toml::value* s, const char* key, bool& flag, uint32_t& out) {
    const toml::value* v = key_of(s, key);
    if (!v || !v->is_integer() || v->as_integer() < 0 || v->as_integer() > kMaxPadHotkey) return;
    out = static_cast<uint32_t>(v->as_integer());
    flag = true;
}

// Takes integers too, so 2 and 2.0 read alike. There is no range check, and TOML's inf and nan
// come through, so a caller with limits tests them itself.
bool read_number(const toml::value* s, const char* key, double& out) {
    const toml::value* v = key_of(s, key);
    if (!v) return false;
    if (v->is_integer()) out = static_cast<double>(v->as_integer());
    else if (v->is_floating()) out = v->as_floating();
    else return false;
    return true;
}

bool read_text(const toml::value* s, const std::string& key, std::string& out) {
    const toml::value* v = key_of(s, key);
    // An empty string counts as absent: the member keeps its default and its flag stays unset.
    if (!v || !v->is_string() || v->as_string().str.empty()) return false;
    out = v->as_string().str;
    return true;
}

void read_text(const toml::value* s, const std::string& key, bool& flag, std::string& out) {
    if (read_text(s, key, out)) flag = true;
}

void read_path(const toml::value* s, const char* key, bool& flag, fs::path& out) {
    // Read into a local first, so `out` is assigned only once there is a non-empty string.
    std::string text;
    if (!read_text(s, key, text)) return;
    out = text;
    flag = true;
}

void read_video(const toml::value* s, UserSettings& u) {
    if (const toml::value* v = key_of(s, "renderer"); v && v->is_string()) {
        const std::string& t = v->as_string().str;
        // The match is exact, case included: "OpenGL" gives -1, which leaves the default renderer
        // and its flag alone.
        const int code = t == "software" ? 0 : t == "opengl" ? 1 : t == "vulkan" ? 2 : -1;
        if (code >= 0) {
            u.video_renderer = code;
            u.has_video_renderer = true;
        }
    }
    read_int(s, "window_width", 640, 7680, u.has_video_window_width, u.video_window_width);
    if (read_number(s, "fov_scale", u.video_fov_scale)) u.has_video_fov_scale = true;
    read_bool(s, "auto_skip_fmv", u.has_video_auto_skip_fmv, u.video_auto_skip_fmv);
    read_bool(s, "turbo_loads", u.has_video_turbo_loads, u.video_turbo_loads);
    read_bool(s, "fast_boot", u.has_video_fast_boot, u.video_fast_boot);
    read_bool(s, "bios_hle", u.has_video_bios_hle, u.video_bios_hle);
    if (const toml::value* v = key_of(s, "fullscreen")) {
        int32_t mode = 0;
        // An integer is tried first, then a boolean, where true means 1 and false 0. An integer
        // outside 0 to 2 is not refused but becomes 0 and still counts as set, so 7 reads as 0.
        if (read_int32_low(s, "fullscreen", mode)) {
            u.video_fullscreen = mode >= 0 && mode <= 2 ? mode : 0;
            u.has_video_fullscreen = true;
        } else if (v->is_boolean()) {
            u.video_fullscreen = v->as_boolean() ? 1 : 0;
            u.has_video_fullscreen = true;
        }
    }
    read_bool(s, "low_latency_input", u.has_video_low_latency_input, u.video_low_latency_input);
    read_bool(s, "render_thread", u.has_video_render_thread, u.video_render_thread);
    read_bool(s, "present_thread", u.has_video_present_thread, u.video_present_thread);
    read_bool(s, "frame_generation", u.has_video_frame_generation, u.video_frame_generation);
    if (const toml::value* v = key_of(s, "vsync"); v && v->is_string()) {
        const std::string& t = v->as_string().str;
        // 99 marks an unknown word. -1 cannot do so as it does for the renderer, because here it
        // is the code for "adaptive".
        int code = 99;
        if (t == "on" || t == "vsync") code = 1;
        else if (t == "off" || t == "immediate") code = 0;
        else if (t == "adaptive") code = -1;
        else if (t == "vrr") code = 2;
        if (code != 99) {
            u.video_vsync = code;
            u.has_video_vsync = true;
        }
    }
    read_bool(s, "frame_interpolation", u.has_video_frame_interpolation, u.video_frame_interpolation);
    // The member takes any value; only 0 (automatic) or a real high rate counts as chosen.
    if (read_int32_low(s, "frame_interpolation_fps", u.video_frame_interpolation_fps))
        u.has_video_frame_interpolation_fps = u.video_frame_interpolation_fps == 0 || u.video_frame_interpolation_fps > 89;
    if (const toml::value* v = key_of(s, "aspect_ratio"); v && v->is_string())
        if (parse_aspect_ratio(v->as_string().str, &u.video_aspect_width, &u.video_aspect_height))
            u.has_video_aspect_ratio = true;
    read_bool(s, "adaptive_view", u.has_video_adaptive_view, u.video_adaptive_view);
}

void read_hotkeys(const toml::value* s, UserSettings& u) {
    read_pad_code(s, "rewind_pad", u.has_hotkeys_rewind_pad, u.hotkeys_rewind_pad);
    read_pad_code(s, "save_state_menu_pad", u.has_hotkeys_save_state_menu_pad, u.hotkeys_save_state_menu_pad);
    read_pad_code(s, "fast_forward_pad", u.has_hotkeys_fast_forward_pad, u.hotkeys_fast_forward_pad);
    double speed = 0;
    // The range is tested before rounding, so 0.96 is refused although it would round to 1.0.
    if (read_number(s, "fast_forward_speed", speed) && std::isfinite(speed) && speed >= 1.0 && speed <= 5.0) {
        // Rounds to one decimal: 2.26 gives 22.6, then 23.1, floored to 23, so 2.3. A value from 1
        // to 5 cannot leave that range by it.
        u.hotkeys_fast_forward_speed = std::floor(10 * speed + 0.5) / 10;
        u.has_hotkeys_fast_forward_speed = true;
    }
    if (const toml::value* v = key_of(s, "fast_forward_mode"); v && v->is_string()) {
        const std::string& t = v->as_string().str;
        // Other words leave both the mode and its flag alone. The member is true for "toggle" and
        // false for "hold".
        if (t == "hold" || t == "toggle") {
            u.hotkeys_fast_forward_mode = t == "toggle";
            u.has_hotkeys_fast_forward_mode = true;
        }
    }
    read_pad_code(s, "fast_forward_toggle_pad", u.has_hotkeys_fast_forward_toggle_pad,
                  u.hotkeys_fast_forward_toggle_pad);
}

void read_controller(const toml::value* s, UserSettings& u) {
    // Index n holds the keys of player n + 1, so p1_ fills element 0 and p5_ element 4.
    // user_settings_known_key accepts the same range and must change with it.
    for (int n = 0; n < 5; n++) {
        const std::string p = fmt::format("p{}_", n + 1);
        read_text(s, p + "device", u.has_controller_device[n], u.controller_device[n]);
        if (const toml::value* v = key_of(s, p + "analog"); v && v->is_boolean()) {
            u.controller_mode[n] = v->as_boolean() ? 1 : 2;
            u.has_controller_mode[n] = true;
        }
        // Read after "analog", so "mode" wins when a player has both. Any string sets the flag,
        // since the result of the conversion is stored without a check.
        if (const toml::value* v = key_of(s, p + "mode"); v && v->is_string()) {
            u.controller_mode[n] = pad_mode_from_settings_string(v->as_string().str, 1);
            u.has_controller_mode[n] = true;
        }
        // The joined key is a temporary that lives until the call ends, which is long enough
        // because read_int does not keep the pointer.
        read_int(s, (p + "deadzone").c_str(), 0, 32767, u.has_controller_deadzone_player[n],
                 u.controller_deadzone_player[n]);
    }
    read_bool(s, "multitap", u.has_controller_multitap, u.controller_multitap);
    read_bool(s, "multitap_analog", u.has_controller_multitap_analog, u.controller_multitap_analog);
    double sensitivity = 0;
    // A nan fails both comparisons and an infinity fails one of them, so no separate finite test
    // is needed.
    if (read_number(s, "mouse_sensitivity", sensitivity) && sensitivity >= 0.05 && sensitivity <= 10) {
        u.controller_mouse_sensitivity = sensitivity;
        u.has_controller_mouse_sensitivity = true;
    }
    read_bool(s, "mouse_capture", u.has_controller_mouse_capture, u.controller_mouse_capture);
    read_bool(s, "jogcon_force_feedback", u.has_controller_jogcon_force_feedback,
              u.controller_jogcon_force_feedback);
    read_int(s, "deadzone", 0, 32767, u.has_controller_deadzone, u.controller_deadzone);
    // The shared deadzone fills in only players without a valid one of their own, so this must
    // follow the loop above. With deadzone = 4000 and p2_deadzone = 9000, player 2 keeps 9000 and
    // the other four get 4000. Their flags are set as well, so afterwards a flag no longer tells
    // an own value from the shared one.
    if (u.has_controller_deadzone) {
        for (int n = 0; n < 5; n++) {
            if (u.has_controller_deadzone_player[n]) continue;
            u.controller_deadzone_player[n] = u.controller_deadzone;
            u.has_controller_deadzone_player[n] = true;
        }
    }
}

// Brings each value to text, whatever its TOML type, so that one check, player_setting_valid,
// serves all rows. Type 0 takes booleans, 1 and 2 numbers, 3 and 4 strings, and 5 strings or
// numbers; any other pairing is skipped.
void read_extra_settings(const toml::value& root, UserSettings& u) {
    for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
        const toml::value* v = key_of(section_of(root, row.section), row.key);
        if (!v) continue;
        std::string text;
        if (row.type == 0 && v->is_boolean()) text = v->as_boolean() ? "true" : "false";
        else if ((row.type == 3 || row.type == 4 || row.type == 5) && v->is_string()) text = v->as_string().str;
        else if ((row.type == 1 || row.type == 2 || row.type == 5) && v->is_integer())
            text = std::to_string(v->as_integer());
        else if ((row.type == 1 || row.type == 2 || row.type == 5) && v->is_floating()) {
            char number[40];
            // Seventeen significant digits are enough to read the same double back, so 0.1 is
            // written as 0.10000000000000001. The longest such text is well under 40 bytes.
            std::snprintf(number, sizeof number, "%.17g", v->as_floating());
            text = number;
        } else continue;
        // A text that fails the check leaves no entry, so the row looks the same as one that was
        // not in the file.
        if (player_setting_valid(row, text)) u.extra_settings[player_setting_id(row)] = text;
    }
}

}  // namespace

bool user_settings_known_key(const std::string& section, const std::string& key) {
    for (const KnownKey& k : kKnown)
        if (section == k.section && key == k.key) return true;
    // The length test makes the three index reads valid and leaves at least one character for
    // `rest`. "p3_mode" passes with "mode"; "p6_mode" fails on the digit and "p10_mode" on the
    // missing underscore. The four names are those read_controller builds.
    if (section == "controller" && key.size() > 3 && key[0] == 'p' && key[1] >= '1' && key[1] <= '5' &&
        key[2] == '_') {
        const std::string rest = key.substr(3);
        if (rest == "device" || rest == "mode" || rest == "deadzone" || rest == "analog") return true;
    }
    // The same table drives read_extra_settings, so a new row there is both read and known without
    // a change here.
    for (const PlayerSettingSpec& row : kExtraPlayerSettings)
        if (section == row.section && key == row.key) return true;
    return false;
}

UserSettings load_user_settings(const fs::path& path) {
    UserSettings u;
    const bool overrides = run_overrides_apply_to(path);
    // An empty path gives plain defaults, even when overrides apply to it.
    if (path.empty()) return u;
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link counts as existing and goes
    // on to the parser instead of passing for no file. File system errors land in `ec` rather than
    // being thrown.
    const bool exists = fs::exists(fs::symlink_status(path, ec));
    if (!exists && !overrides) return u;

    // Starts as an empty table, so that overrides have somewhere to go when there is no file.
    toml::value root = toml::table{};
    if (exists) {
        // On failure the settings return at their defaults with load_failed set; the overrides are
        // not applied either.
        if (!user_settings_parse_file(path, root, &u.load_error)) {
            u.load_failed = true;
            return u;
        }
    }
    // Done before any value is read, so an override passes the same type and range checks as a
    // value from the file.
    if (overrides) apply_run_overrides(root);

    // A missing, mistyped or out-of-range number leaves the default format, which the boot key
    // test below then uses.
    const toml::value* v = key_of(&root, "settings_format");
    if (v && v->is_integer() && v->as_integer() >= 1 && v->as_integer() <= 999)
        u.settings_format = static_cast<int32_t>(v->as_integer());

    read_video(section_of(root, "video"), u);
    // Below format 2 the two boot keys do not count, so their flags are cleared and their values
    // put back from a fresh UserSettings. This must follow read_video, which sets them.
    // legacy_boot_keys_ignored is set only if at least one of them had been accepted.
    if (u.settings_format < 2 && (u.has_video_fast_boot || u.has_video_bios_hle)) {
        const UserSettings defaults;
        u.has_video_fast_boot = u.has_video_bios_hle = false;
        u.video_fast_boot = defaults.video_fast_boot;
        u.video_bios_hle = defaults.video_bios_hle;
        u.legacy_boot_keys_ignored = true;
    }

    int32_t volume = 0;
    if (read_int32_low(section_of(root, "audio"), "volume", volume)) {
        // Out-of-range volumes are clamped and still count as set, unlike window_width, which is
        // refused: 150 gives 100 and -5 gives 0.
        u.audio_volume = volume < 0 ? 0 : volume > 100 ? 100 : volume;
        u.has_audio_volume = true;
    }
    read_hotkeys(section_of(root, "hotkeys"), u);
    read_bool(section_of(root, "launcher"), "skip_launcher", u.has_launcher_skip_launcher, u.launcher_skip_launcher);
    const toml::value* netplay = section_of(root, "netplay");
    read_text(netplay, "player_name", u.has_netplay_player_name, u.netplay_player_name);
    read_text(netplay, "lobby_url", u.has_netplay_lobby_url, u.netplay_lobby_url);
    read_path(section_of(root, "bios"), "path", u.has_bios_path, u.bios_path);
    const toml::value* disc = section_of(root, "disc");
    read_path(disc, "path", u.has_disc_path, u.disc_path);
    // Zero and negative choices become 1. When the key is absent or not an integer, the member
    // keeps its default.
    if (read_int32_low(disc, "selected", u.disc_selected)) {
        if (u.disc_selected < 1) u.disc_selected = 1;
        u.has_disc_selected = true;
    }
    const toml::value* memcard = section_of(root, "memcard");
    read_path(memcard, "dir", u.has_memcard_dir, u.memcard_dir);
    read_path(memcard, "card1", u.has_memcard_card1, u.memcard_card1);
    read_path(memcard, "card2", u.has_memcard_card2, u.memcard_card2);
    read_bool(memcard, "enable1", u.has_memcard_enable1, u.memcard_enable1);
    read_bool(memcard, "enable2", u.has_memcard_enable2, u.memcard_enable2);
    read_text(section_of(root, "localization"), "language", u.has_localization_language, u.localization_language);

    const toml::value* timing = section_of(root, "tamblor_timing");
    if (const toml::value* m = key_of(timing, "mode"); m && m->is_string()) {
        // Lower-cased first, so "Easy" matches and is stored as "easy". A word outside the list
        // keeps the default mode and leaves the flag unset.
        const std::string mode = ascii_lower(m->as_string().str);
        for (const char* known : {"stock", "off", "medium", "permissive", "easy", "custom"}) {
            if (mode != known) continue;
            u.tamblor_timing_mode = mode;
            u.has_tamblor_timing_mode = true;
        }
    }
    // Both margins are read whatever the mode is; values outside 0 to 60 are refused, not clamped.
    read_int(timing, "extra_early", 0, 60, u.has_tamblor_timing_extra_early, u.tamblor_timing_extra_early);
    read_int(timing, "extra_late", 0, 60, u.has_tamblor_timing_extra_late, u.tamblor_timing_extra_late);

    read_controller(section_of(root, "controller"), u);
    read_extra_settings(root, u);
    // Runs after all the readers, when the flags in `u` are final, and only if there was a file;
    // with overrides alone it is skipped.
    if (exists) user_settings_note_refused(root, u);
    return u;
}

}  // namespace TessivaneV4
