// The settings.toml writer: one fixed layout, present members only, run overrides kept out.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/toml_parse.h"

#include "common/atomic_file.h"
#include "config/player_setting_spec.h"
#include "config/run_overrides.h"
#include "config/toml_read.h"
#include "config/user_settings.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

const char* boolean(bool v) {
    return v ? "true" : "false";
}

// Default stream form: six significant digits, fixed or exponent, whichever is shorter.
std::string stream_double(double v) {
    // With the default precision 1.0 comes out as "1", 1.25 as "1.25" and 1234567.0 as
    // "1.23457e+06", so a whole value reaches the file spelled as a TOML integer and digits past
    // the sixth are lost.
    std::ostringstream out;
    out << v;
    return out.str();
}

// Bare numbers are written as stored only when TOML reads them as a number; other spellings that
// the validation accepts (".5", "0x1p3", "007") are written in a form that parses.
std::string bare_number(const std::string& text) {
    // The text is tried as the value of a one-line document. A parse error is swallowed on
    // purpose, because it only means that the spelling is not TOML and the conversion below has to
    // take over.
    try {
        std::istringstream in("v = " + text + "\n");
        const toml::value doc = TessivaneV4::toml_parse(in, "number");
        const toml::value& v = doc.at("v");
        // The size check catches text that carries a line break and a further key: "1\nx = 2"
        // parses, but gives two entries, so it is not passed through and strtod keeps just the 1.
        if (doc.as_table().size() == 1 && (v.is_integer() || v.is_floating())) return text;
    } catch (const std::exception&) {
    }
    // Seventeen significant digits bring a double back unchanged, and the longest such text, with
    // sign, point and exponent, fits well inside 40 characters. ".5" becomes 0.5, "0x1p3" becomes
    // 8 and "007" becomes 7.
    char number[40];
    std::snprintf(number, sizeof number, "%.17g", std::strtod(text.c_str(), nullptr));
    return number;
}

// Callers use this to decide on a section header before writing any key. It looks only at
// presence, not at validity, so a value that write_extras then skips still counts and can leave a
// header with nothing under it.
bool section_has_extra(const UserSettings& u, const std::string& section) {
    for (const PlayerSettingSpec& row : kExtraPlayerSettings)
        if (section == row.section && u.extra_settings.count(player_setting_id(row))) return true;
    return false;
}

// Adds key lines only; the caller must have written the section's header just before, or the keys
// land in whichever table is open. The order is that of kExtraPlayerSettings, not of the map, and
// ids in the map that match no row are not written.
void write_extras(std::string& out, const UserSettings& u, const std::string& section) {
    if (!section_has_extra(u, section)) return;
    for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
        if (section != row.section) continue;
        const auto it = u.extra_settings.find(player_setting_id(row));
        if (it == u.extra_settings.end() || !player_setting_valid(row, it->second)) continue;
        const std::string& text = it->second;
        std::string value;
        // Type 0 goes out exactly as stored, so it relies on the player_setting_valid check above
        // to be legal TOML. Types 1 and 2 are respelled where TOML needs it, and other types
        // become quoted strings.
        switch (row.type) {
        case 0: value = text; break;
        case 1:
        case 2: value = bare_number(text); break;
        default: value = toml_quote(text); break;
        }
        out += fmt::format("{} = {}\n", row.key, value);
    }
}

// The settings file's folder is the base for the stored path. The BIOS and disc paths pass an
// empty root; the memory card paths pass the install root.
std::string stored_path(const fs::path& path, const fs::path& folder, const fs::path& root) {
    return toml_quote(relative_to_folder(path, folder, root).native());
}

// Codes other than 1 and 2 end up as "software", so a stray 7 still produces a name from the fixed
// set.
const char* renderer_name(int32_t code) {
    return code == 2 ? "vulkan" : code == 1 ? "opengl" : "software";
}

// Each negative code counts as adaptive, and a positive code other than 2 becomes "on", so -3
// gives "adaptive" and 5 gives "on".
const char* vsync_name(int32_t code) {
    if (code == 0) return "immediate";
    if (code < 0) return "adaptive";
    return code == 2 ? "vrr" : "on";
}

// NaN has to be caught first, since both range comparisons are false for it and it would reach the
// rounding. Infinity also gives the default 4 rather than the upper limit. In range the value is
// rounded to one decimal: 2.36 gives floor(23.6 + 0.5) = 24 and is written as 2.4.
std::string fast_forward_speed_text(double v) {
    if (!std::isfinite(v)) return "4";
    if (v < 1.0) return "1";
    if (v > 5.0) return "5";
    return stream_double(std::floor(10 * v + 0.5) / 10);
}

// The [video] header is written even when no video member is set, unlike the other sections. Since
// a header closes the table before it, the video extras must be out before [runtime] starts.
void write_video(std::string& out, const UserSettings& u) {
    out += "[video]\n";
    if (u.has_video_renderer) out += fmt::format("renderer          = {}\n", toml_quote(renderer_name(u.video_renderer)));
    if (u.has_video_window_width) out += fmt::format("window_width      = {}\n", u.video_window_width);
    if (u.has_video_fov_scale) out += fmt::format("fov_scale         = {}\n", stream_double(u.video_fov_scale));
    if (u.has_video_auto_skip_fmv) out += fmt::format("auto_skip_fmv     = {}\n", boolean(u.video_auto_skip_fmv));
    if (u.has_video_fast_boot) out += fmt::format("fast_boot         = {}\n", boolean(u.video_fast_boot));
    if (u.has_video_bios_hle) out += fmt::format("bios_hle          = {}\n", boolean(u.video_bios_hle));
    if (u.has_video_fullscreen) out += fmt::format("fullscreen        = {}\n", u.video_fullscreen);
    if (u.has_video_low_latency_input)
        out += fmt::format("low_latency_input = {}\n", boolean(u.video_low_latency_input));
    if (u.has_video_render_thread) out += fmt::format("render_thread = {}\n", boolean(u.video_render_thread));
    if (u.has_video_present_thread) out += fmt::format("present_thread = {}\n", boolean(u.video_present_thread));
    if (u.has_video_frame_generation)
        out += fmt::format("frame_generation = {}\n", boolean(u.video_frame_generation));
    if (u.has_video_vsync) out += fmt::format("vsync             = {}\n", toml_quote(vsync_name(u.video_vsync)));
    if (u.has_video_frame_interpolation)
        out += fmt::format("frame_interpolation = {}\n", boolean(u.video_frame_interpolation));
    if (u.has_video_frame_interpolation_fps)
        out += fmt::format("frame_interpolation_fps = {}\n", u.video_frame_interpolation_fps);
    if (u.has_video_aspect_ratio)
        out += fmt::format("aspect_ratio      = {}\n",
                           toml_quote(fmt::format("{}:{}", u.video_aspect_width, u.video_aspect_height)));
    if (u.has_video_adaptive_view) out += fmt::format("adaptive_view     = {}\n", boolean(u.video_adaptive_view));
    write_extras(out, u, "video");
    if (section_has_extra(u, "runtime")) {
        out += "\n[runtime]\n";
        write_extras(out, u, "runtime");
    }
}

void write_controller(std::string& out, const UserSettings& u) {
    // This list has to cover each member written below, per-player ones included; one that is left
    // out would be dropped from the file whenever it is the only controller setting present.
    bool any = section_has_extra(u, "controller") || u.has_controller_multitap || u.has_controller_multitap_analog ||
               u.has_controller_jogcon_force_feedback || u.has_controller_mouse_sensitivity ||
               u.has_controller_mouse_capture || u.has_controller_deadzone;
    for (int n = 0; n < 5; n++)
        any = any || u.has_controller_device[n] || u.has_controller_mode[n] || u.has_controller_deadzone_player[n];
    if (!any) return;
    out += "\n[controller]\n";
    write_extras(out, u, "controller");
    for (int n = 0; n < 5; n++) {
        // Array index 0 is player 1, so index n is written under the key p(n+1)_device; the mode
        // and deadzone keys follow the same numbering.
        if (u.has_controller_device[n]) out += fmt::format("p{}_device = {}\n", n + 1, toml_quote(u.controller_device[n]));
        if (u.has_controller_mode[n]) {
            // Only 2 and 3 have names of their own here; 1 and unexpected values are written as
            // "analog".
            const int32_t m = u.controller_mode[n];
            out += fmt::format("p{}_mode   = {}\n", n + 1, toml_quote(m == 2 ? "digital" : m == 3 ? "negcon" : "analog"));
        }
        if (u.has_controller_deadzone_player[n])
            out += fmt::format("p{}_deadzone = {}\n", n + 1, u.controller_deadzone_player[n]);
    }
    if (u.has_controller_multitap) out += fmt::format("multitap  = {}\n", boolean(u.controller_multitap));
    if (u.has_controller_multitap_analog)
        out += fmt::format("multitap_analog = {}\n", boolean(u.controller_multitap_analog));
    if (u.has_controller_jogcon_force_feedback)
        out += fmt::format("jogcon_force_feedback = {}\n", boolean(u.controller_jogcon_force_feedback));
    // Fixed notation with three decimals: 0.05 is written as 0.050, and finer steps are rounded
    // away.
    if (u.has_controller_mouse_sensitivity)
        out += fmt::format("mouse_sensitivity = {:.3f}\n", u.controller_mouse_sensitivity);
    if (u.has_controller_mouse_capture) out += fmt::format("mouse_capture = {}\n", boolean(u.controller_mouse_capture));
    if (u.has_controller_deadzone_player[0])
        out += fmt::format("deadzone  = {}\n", u.controller_deadzone_player[0]);
    else if (u.has_controller_deadzone)
        out += fmt::format("deadzone  = {}\n", u.controller_deadzone);
}

// Builds the complete text in memory, with stored paths relative to `folder`. settings_format must
// stay ahead of the first header, or it would become a key of that table.
// user_settings_note_refused also runs this to learn which keys the reader took, so a known key
// that gets a member but no line here would be treated as refused.
std::string settings_text(const UserSettings& u, const fs::path& folder) {
    std::string out =
        "# tessivane user settings - written by the launcher. Safe to hand-edit.\n"
        "# Overrides the bundled game.toml; the command line overrides this file.\n"
        "\nsettings_format = 2\n\n";
    write_video(out, u);

    if (section_has_extra(u, "audio") || u.has_audio_volume) {
        out += "\n[audio]\n";
        write_extras(out, u, "audio");
        // The volume is clamped on the way out: 130 is written as 100 and -5 as 0.
        if (u.has_audio_volume)
            out += fmt::format("volume = {}\n", u.audio_volume < 0 ? 0 : u.audio_volume > 100 ? 100 : u.audio_volume);
    }
    // The condition names each hotkey member written inside the block; a new one must be added to
    // both places, or it is lost when it is the only one set.
    if (u.has_hotkeys_rewind_pad || u.has_hotkeys_save_state_menu_pad || u.has_hotkeys_fast_forward_speed ||
        u.has_hotkeys_fast_forward_mode || u.has_hotkeys_fast_forward_pad || u.has_hotkeys_fast_forward_toggle_pad) {
        out += "\n[hotkeys]\n";
        if (u.has_hotkeys_rewind_pad) out += fmt::format("rewind_pad = {}\n", u.hotkeys_rewind_pad);
        if (u.has_hotkeys_save_state_menu_pad)
            out += fmt::format("save_state_menu_pad = {}\n", u.hotkeys_save_state_menu_pad);
        if (u.has_hotkeys_fast_forward_speed)
            out += fmt::format("fast_forward_speed = {}\n", fast_forward_speed_text(u.hotkeys_fast_forward_speed));
        if (u.has_hotkeys_fast_forward_mode)
            out += fmt::format("fast_forward_mode = {}\n", toml_quote(u.hotkeys_fast_forward_mode ? "toggle" : "hold"));
        if (u.has_hotkeys_fast_forward_pad) out += fmt::format("fast_forward_pad = {}\n", u.hotkeys_fast_forward_pad);
        if (u.has_hotkeys_fast_forward_toggle_pad)
            out += fmt::format("fast_forward_toggle_pad = {}\n", u.hotkeys_fast_forward_toggle_pad);
    }
    if (u.has_launcher_skip_launcher)
        out += fmt::format("\n[launcher]\nskip_launcher = {}\n", boolean(u.launcher_skip_launcher));
    // An empty name or URL counts as unset even with its flag on, and the header appears only if
    // at least one of the two remains.
    const bool name = u.has_netplay_player_name && !u.netplay_player_name.empty();
    const bool lobby = u.has_netplay_lobby_url && !u.netplay_lobby_url.empty();
    if (name || lobby) {
        out += "\n[netplay]\n";
        if (name) out += fmt::format("player_name = {}\n", toml_quote(u.netplay_player_name));
        if (lobby) out += fmt::format("lobby_url = {}\n", toml_quote(u.netplay_lobby_url));
    }
    if (u.has_bios_path) out += fmt::format("\n[bios]\npath = {}\n", stored_path(u.bios_path, folder, {}));
    if (u.has_disc_path || u.has_disc_selected) {
        out += "\n[disc]\n";
        if (u.has_disc_path) out += fmt::format("path = {}\n", stored_path(u.disc_path, folder, {}));
        if (u.has_disc_selected) out += fmt::format("selected = {}\n", u.disc_selected);
    }
    if (u.has_memcard_dir || u.has_memcard_card1 || u.has_memcard_card2 || u.has_memcard_enable1 ||
        u.has_memcard_enable2) {
        // Only the memory card paths are given the install root; it is looked up here because no
        // other section needs it.
        const fs::path& root = user_settings_install_root();
        out += "\n[memcard]\n";
        if (u.has_memcard_dir) out += fmt::format("dir     = {}\n", stored_path(u.memcard_dir, folder, root));
        if (u.has_memcard_card1) out += fmt::format("card1   = {}\n", stored_path(u.memcard_card1, folder, root));
        if (u.has_memcard_card2) out += fmt::format("card2   = {}\n", stored_path(u.memcard_card2, folder, root));
        if (u.has_memcard_enable1) out += fmt::format("enable1 = {}\n", boolean(u.memcard_enable1));
        if (u.has_memcard_enable2) out += fmt::format("enable2 = {}\n", boolean(u.memcard_enable2));
    }
    write_controller(out, u);
    if (u.has_localization_language)
        out += fmt::format("\n[localization]\nlanguage = {}\n", toml_quote(u.localization_language));
    if (u.has_tamblor_timing_mode || u.has_tamblor_timing_extra_early || u.has_tamblor_timing_extra_late) {
        out += "\n[tamblor_timing]\n";
        if (u.has_tamblor_timing_mode) out += fmt::format("mode = {}\n", toml_quote(u.tamblor_timing_mode));
        if (u.has_tamblor_timing_extra_early) out += fmt::format("extra_early = {}\n", u.tamblor_timing_extra_early);
        if (u.has_tamblor_timing_extra_late) out += fmt::format("extra_late = {}\n", u.tamblor_timing_extra_late);
    }
    return out;
}

// Whether the parsed settings `doc` has `key` in `section`.
bool text_has_key(const toml::value& doc, const std::string& section, const std::string& key) {
    // at() throws when the key is missing, so the presence of the section is tested before it is
    // fetched, and a section name holding a plain value counts as not having the key.
    if (!doc.is_table() || !doc.contains(section) || !doc.at(section).is_table()) return false;
    return doc.at(section).contains(key);
}

// Each refused value the generated text lacks, put back as written at the end of its section.
std::string with_refused_values(std::string text, const UserSettings& u) {
    if (u.refused_values.empty()) return text;
    // The generated text is parsed once, before anything is inserted. That is enough for the whole
    // loop, because map keys are unique and no inserted line can collide with a later one. If the
    // parse fails, the text goes out without the refused values.
    toml::value doc = toml::table{};
    try {
        std::istringstream in(text);
        doc = TessivaneV4::toml_parse(in, "settings");
    } catch (const std::exception&) {
        return text;
    }
    for (const auto& [path, value] : u.refused_values) {
        // Splits at the first dot: "video.vsync" gives section "video" and key "vsync". Entries
        // without a dot are skipped, as are keys already in the generated text, so a member that
        // has been set since loading wins over the old refused value.
        const size_t dot = path.find('.');
        const std::string section = path.substr(0, dot), key = path.substr(dot + 1);
        if (dot == std::string::npos || text_has_key(doc, section, key)) continue;
        const std::string line = key + " = " + value + "\n";
        const std::string header = "[" + section + "]\n";
        // The header is matched only at the start of a line, either after a newline or at the very
        // start of the text, so the same characters in the middle of a line are not taken for it.
        // `at` is the position of the opening bracket.
        const size_t at = text.rfind("\n" + header) != std::string::npos ? text.rfind("\n" + header) + 1
                          : text.rfind(header, 0) == 0                  ? 0
                                                                        : std::string::npos;
        // A section that the generated text lacks is opened at the end. Later refused values of
        // the same section then find this header, because the search runs on the updated text.
        if (at == std::string::npos) {
            text += "\n" + header + line;
            continue;
        }
        // The search starts at the header's own newline, so a header directly following an empty
        // section is still found. With a blank line between the last key and "[audio]", `end`
        // first points at that bracket, then steps back once, and the new line goes in ahead of
        // the blank one.
        size_t end = text.find("\n[", at + header.size() - 1);
        end = end == std::string::npos ? text.size() : end + 1;
        // After the section's last line, before the blank line that ends it.
        while (end > at + header.size() && text[end - 1] == '\n' && text[end - 2] == '\n') --end;
        text.insert(end, line);
    }
    return text;
}

}  // namespace

// Works by comparison: `u` is rendered back to text, and a known key that is in `root` but not in
// that text must have been refused. `u` therefore has to be filled from the same `root`
// beforehand, including legacy_boot_keys_ignored and the turbo loads flag. Unknown keys are not
// recorded, so a save does not carry them over.
void user_settings_note_refused(const toml::value& root, UserSettings& u) {
    u.refused_values.clear();
    toml::value taken = toml::table{};
    try {
        // The empty folder is enough here, because only the presence of keys is compared and the
        // path values are not looked at.
        std::istringstream in(settings_text(u, fs::path()));
        taken = TessivaneV4::toml_parse(in, "settings");
    } catch (const std::exception&) {
        // The list was cleared at the start, so leaving here means no refused values rather than
        // stale ones from an earlier call.
        return;
    }
    if (!root.is_table()) return;
    for (const auto& [section, table] : root.as_table()) {
        if (!table.is_table()) continue;
        for (const auto& [key, value] : table.as_table()) {
            if (!user_settings_known_key(section, key) || text_has_key(taken, section, key)) continue;
            // Keys dropped on purpose stay dropped: the older format's boot keys, the retired turbo loads.
            if (u.legacy_boot_keys_ignored && section == "video" && (key == "fast_boot" || key == "bios_hle")) continue;
            if (u.has_video_turbo_loads && section == "video" && key == "turbo_loads") continue;
            // Kept as TOML text, ready to stand after "key = " when with_refused_values writes the
            // line.
            u.refused_values[section + "." + key] = toml::format(value);
        }
    }
}

bool save_user_settings(const fs::path& path, const UserSettings& settings) {
    std::error_code ec;
    // The result is not checked here, and `ec` is reused by the calls below.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    toml::value on_disk = toml::table{};
    std::string unreadable;
    // symlink_status does not follow links, so a dangling link counts as an existing file and goes
    // through the parse instead of passing for a missing one. When there is no file, on_disk stays
    // an empty table.
    if (fs::exists(fs::symlink_status(path, ec)) && !user_settings_parse_file(path, on_disk, &unreadable)) {
        std::fprintf(stderr, "settings: %s is kept as it is and this change is not saved: %s\n", path.c_str(),
                     unreadable.c_str());
        return false;
    }
    const bool overrides = run_overrides_apply_to(path);
    // The path is made absolute so that a bare file name still has a parent folder to store paths
    // against. If that fails, an empty folder is passed instead.
    const fs::path absolute = fs::absolute(path, ec);
    std::string text = with_refused_values(settings_text(settings, ec ? fs::path() : absolute.parent_path()), settings);
    // The filter comes after the refused values are back in, so it works on the complete text, and
    // it gets the parsed old file along with it.
    if (overrides) text = run_overrides_filter(text, on_disk);
    std::string error;
    if (psx::atomic_write_file(path.string(), text.data(), text.size(), &error)) return true;
    std::fprintf(stderr, "settings: %s not saved, the previous file is kept: %s\n", path.c_str(), error.c_str());
    return false;
}

}  // namespace TessivaneV4
