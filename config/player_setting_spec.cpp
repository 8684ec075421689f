/*
 * Holds the rows that describe settings kept as text and judges whether a text fits its row. A
 * caller finds a row by its "section.key" id through player_setting_named and passes it with the
 * text to player_setting_valid, which applies the limits common to all types and then picks a
 * checker by type code. The tables are constant, so calls share no state of their own.
 */
#include "config/player_setting_spec.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/setting_values.h"
#include "config/toml_read.h"

namespace TessivaneV4 {

// number_valid treats the bounds as inclusive, so the 0.000001 minimum of fov_scale is what
// refuses 0. The 0 and 1 in switch rows are not consulted, as that type is checked by its text
// alone.
const PlayerSettingSpec kExistingPlayerSettings[kExistingPlayerSettingCount] = {
    {"video", "fov_scale", "Projection scale (0-8)", "Display", 2, 0.000001, 8, ""},
    {"video", "fast_boot", "Skip BIOS boot animation", "General", 0, 0, 1, ""},
    {"video", "bios_hle", "Use BIOS kernel HLE", "General", 0, 0, 1, ""},
    {"video", "low_latency_input", "Resample input before present", "General", 0, 0, 1, ""},
    {"memcard", "dir", "Default memory-card folder", "General", 3, 0, 0, ""},
    {"controller", "mouse_sensitivity", "PS1 Mouse sensitivity (0.05-10)", "General", 2, 0.05, 10, ""},
    {"controller", "mouse_capture", "Capture PS1 Mouse pointer", "General", 0, 0, 1, ""},
};

// The array size comes from the header, so adding or removing a row means changing the count there
// too: a count left too high would give rows with null strings, which player_setting_id cannot
// build an id from. Choices are written without spaces after the commas because choice_valid
// compares them exactly.
const PlayerSettingSpec kExtraPlayerSettings[kExtraPlayerSettingCount] = {
    {"video", "antialiasing_mode", "Post-process antialiasing", "Display", 4, 0, 0, "off,fxaa,fxaa_hq"},
    {"video", "bloom", "Bloom strength (0-2)", "Display", 2, 0, 2, ""},
    {"video", "post_shader", "Post-effect chain (.pfx)", "Display", 3, 0, 0, ""},
    {"video", "supersample", "Supersample multiplier (1-4)", "Display", 2, 1, 4, ""},
    {"video", "pgxp_tolerance", "PGXP tolerance (-1 disables clamp)", "Display", 2, -1, 1e12, ""},
    {"video", "pgxp_position_fallback", "PGXP position fallback", "Display", 0, 0, 1, ""},
    {"video", "pgxp_preserve_projection", "Preserve PGXP projection", "Display", 0, 0, 1, ""},
    {"video", "pgxp_depth_buffer", "PGXP depth buffer", "Display", 0, 0, 1, ""},
    {"video", "fmv_chroma_smoothing", "FMV chroma smoothing", "Display", 0, 0, 1, ""},
    {"video", "fmv_crop_to_picture", "Crop movies to the picture", "Display", 0, 0, 1, ""},
    {"video", "texture_lod", "Texture mipmaps", "Display", 4, 0, 0, "off,mipmap"},
    {"video", "anisotropic_filtering", "Anisotropic filtering (1-16)", "Display", 1, 1, 16, ""},
    {"video", "accurate_blending", "Accurate blending", "Display", 0, 0, 1, ""},
    {"video", "dithering", "Dithering", "Display", 4, 0, 0, "off,on,fine"},
    {"video", "pgxp_color_correction", "PGXP color correction", "Display", 0, 0, 1, ""},
    {"video", "pgxp_seam", "PGXP seam correction", "Display", 4, 0, 0, "off,fine,wide"},
    {"video", "pgxp_depth_threshold", "PGXP depth threshold", "Display", 2, 0, 1e12, ""},
    {"video", "texture_window_batching", "Texture-window batching", "Display", 0, 0, 1, ""},
    {"video", "frame_generation_method", "Smooth-motion method", "Display", 4, 0, 0, "redraw,reprojection"},
    {"video", "dynamic_resolution_min", "Automatic-resolution floor", "Display", 5, 0, 0, ""},
    {"video", "match_display_max_lines", "Display-match ceiling (0=none)", "Display", 1, 0, 8640, ""},
    {"video", "supersample_disable_at_lines", "Disable supersampling at height (0=never)", "Display", 1, 0, 8640, ""},
    {"video", "geometry_correction", "PGXP vertex correction", "Display", 0, 0, 1, ""},
    {"video", "perspective_texturing", "Perspective-correct textures", "Display", 0, 0, 1, ""},
    {"runtime", "bios_hle_keep_intro", "Keep BIOS intro with kernel HLE", "General", 0, 0, 1, ""},
    {"audio", "buffer_ms", "Audio buffer (milliseconds)", "General", 1, 30, 500, ""},
    {"controller", "anti_deadzone", "Analog anti-deadzone (0-32767)", "General", 1, 0, 32767, ""},
    {"controller", "experimental_jogcon_force_feedback_invert", "Invert JogCon force feedback", "General", 0, 0, 1, ""},
    {"controller", "select_shortcuts", "Enable fallback Select shortcuts", "General", 0, 0, 1, ""},
    {"runtime", "gpu_draw_timing", "GPU drawing time (some games need it to load)", "Advanced", 0, 0, 1, ""},
    {"netplay", "view", "Online display size", "General", 4, 0, 0, "4:3,16:9,21:9"},
    {"memcard", "backup_primary", "Card manager backup folder", "General", 3, 0, 0, ""},
    {"memcard", "backup_secondary", "Card manager second backup folder", "General", 3, 0, 0, ""},
};

namespace {

bool number_valid(const PlayerSettingSpec& row, const std::string& text) {
    if (text.empty()) return false;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The end pointer must reach the end of the text, which refuses "1.5x". isfinite is needed for
    // "inf" and "nan", which parse without a range error; NaN would also slip through the bounds
    // test below, since both comparisons are false for it.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
    if (v < row.minimum || v > row.maximum) return false;
    if (row.type == 1) {
        // Judges the value, not the spelling: "30.0" and "3e1" both pass as 30.
        if (v != std::floor(v)) return false;
        const std::string key = row.key;
        // The row minimum of 0 admits the gap that this closes: "0" and "240" pass, "239" does
        // not.
        if ((key == "match_display_max_lines" || key == "supersample_disable_at_lines") && v != 0 && v < 240)
            return false;
    }
    return true;
}

bool choice_valid(const PlayerSettingSpec& row, const std::string& text) {
    if (text.empty()) return false;
    // Commas on both sides make a partial word fail: ",fxaa," is found in ",off,fxaa,fxaa_hq,",
    // but ",fxa," is not.
    const std::string choices = std::string(",") + row.choices + ",";
    return choices.find("," + text + ",") != std::string::npos;
}

bool resolution_valid(const std::string& text) {
    // The presets include an "auto" key, so it is turned away here before the parser sees it.
    if (text.empty() || ascii_lower(text) == "auto") return false;
    int ignored = 0;
    return psx_ir_parse(text.c_str(), &ignored);
}

}  // namespace

// Builds and compares ids row by row. The pointer refers to a constant table, so it stays valid
// for the whole run and must not be freed.
const PlayerSettingSpec* player_setting_named(const std::string& id) {
    for (const PlayerSettingSpec& row : kExistingPlayerSettings)
        if (player_setting_id(row) == id) return &row;
    for (const PlayerSettingSpec& row : kExtraPlayerSettings)
        if (player_setting_id(row) == id) return &row;
    return nullptr;
}

std::string player_setting_id(const PlayerSettingSpec& row) {
    return std::string(row.section) + "." + row.key;
}

bool player_setting_valid(const PlayerSettingSpec& row, const std::string& text) {
    // For type 3 this is the only rule, so an empty path is valid there, while the number, choice
    // and resolution checkers refuse empty text. 255 characters is the longest text accepted.
    if (text.size() >= 256 || text.find_first_of("\r\n") != std::string::npos) return false;
    switch (row.type) {
    case 0: return text == "true" || text == "false";
    case 1:
    case 2: return number_valid(row, text);
    case 3: return true;
    case 4: return choice_valid(row, text);
    case 5: return resolution_valid(text);
    default: return false;
    }
}

}  // namespace TessivaneV4
