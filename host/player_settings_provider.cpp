/*
 * Puts three pages of player settings behind the launcher's mod provider table, after the features
 * the runtime's own table offers. Calls that name another package go on to the saved runtime
 * table, while those for the settings package are answered from the static setting rows and a map
 * of displayed texts. A change is checked, written into a freshly loaded settings file and shown
 * only once the save succeeded. The typed get and set functions translate between setting ids with
 * text values and the fields of UserSettings, and the merge uses them too. All state is static and
 * unlocked, and player_settings_load must supply the path before anything is saved or merged.
 */
#include "host/player_settings_provider.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "config/setting_values.h"
#include "gpu/gpu.h"
#include "host/host_input.h"
#include "host/host_video_globals.h"
#include "host/video_resolution.h"

using TessivaneV4::PlayerSettingSpec;
using TessivaneV4::UserSettings;

namespace {

// The runtime's table as it was handed in. Forwarded calls go through this copy, because the slots
// in the provider below point back to the functions here.
KeshLauncherCModProvider s_player_settings_original{};
KeshLauncherCModProvider s_player_settings_provider{};
std::filesystem::path s_player_settings_path;
// Displayed text by setting id. It may hold start values that are not in the settings file.
std::map<std::string, std::string> s_player_setting_values;
std::string s_player_settings_error;

// These three arrays share one index. The kPages texts are also compared with each row's category,
// so changing one without the rows would empty that page.
constexpr const char* kIds[] = {"general", "display", "advanced"};
constexpr const char* kNames[] = {"Startup and input preferences", "Advanced graphics", "Advanced"};
constexpr const char* kPages[] = {"General", "Display", "Advanced"};

template <typename Fn>
Fn runtime_slot(int slot) {
  // A slot the runtime left empty comes back as a null function, so callers test the result before
  // calling it.
  return reinterpret_cast<Fn>(s_player_settings_original.slots[slot]);
}

template <size_t N>
void copy_text(char (&dst)[N], const std::string& text) {
  // Longer text is cut to N - 1 characters and still ends in a null.
  std::snprintf(dst, N, "%s", text.c_str());
}

int runtime_feature_count() {
  const auto fn = runtime_slot<KeshModFeatureCountFn>(14);
  // The count is also needed where no user pointer is at hand, so slot 0 of the saved table is
  // passed as that argument.
  return fn ? fn(s_player_settings_original.slots[0]) : 0;
}

int feature_index(const char* feature) {
  for (int i = 0; i < 3; ++i)
    if (feature && std::strcmp(feature, kIds[i]) == 0) return i;
  return -1;
}

// The settings of feature `f` in their order: typed rows first (general: rows 1-6, display: row
// 0), then the extra rows of the same page.
std::vector<const PlayerSettingSpec*> feature_settings(int f) {
  std::vector<const PlayerSettingSpec*> rows;
  // An unknown feature arrives as -1 and gives an empty list, which callers see as having no
  // options.
  if (f < 0) return rows;
  for (const PlayerSettingSpec& row : TessivaneV4::kExistingPlayerSettings)
    if (std::strcmp(row.category, kPages[f]) == 0) rows.push_back(&row);
  for (const PlayerSettingSpec& row : TessivaneV4::kExtraPlayerSettings)
    if (std::strcmp(row.category, kPages[f]) == 0) rows.push_back(&row);
  return rows;
}

bool is_package(const char* package) { return package && std::strcmp(package, kPlayerSettingsPackage) == 0; }

const char* player_settings_error(void* user) {
  // A message from this package hides the runtime's. The returned pointer is good only until the
  // string next changes.
  if (!s_player_settings_error.empty()) return s_player_settings_error.c_str();
  if (const auto fn = runtime_slot<KeshModErrorFn>(13)) return fn(user);
  return "";
}

// The settings pages follow the runtime's features: with 4 of those the count is 7, indexes 0 to 3
// are forwarded and 4 to 6 are general, display and advanced.
int player_settings_count(void*) { return runtime_feature_count() + 3; }

int player_settings_feature(void* user, int index, KeshLauncherCModFeature* out) {
  const int runtime = runtime_feature_count();
  if (index >= 0 && index < runtime) {
    const auto fn = runtime_slot<KeshModFeatureGetFn>(15);
    return fn ? fn(user, index, out) : 0;
  }
  const int f = index - runtime;
  if (f < 0 || f > 2 || !out) return 0;
  *out = KeshLauncherCModFeature{};
  copy_text(out->id, kIds[f]);
  copy_text(out->package_id, kPlayerSettingsPackage);
  copy_text(out->name, kNames[f]);
  copy_text(out->group, kPages[f]);
  copy_text(out->description,
            "Saved immediately. Applies on the next game launch; command-line and environment overrides still win.");
  out->enabled = 1;
  // Comes from the same list that player_settings_option indexes, so the count and the valid
  // option indexes agree.
  out->option_count = static_cast<int32_t>(feature_settings(f).size());
  return 1;
}

std::string option_note(const std::string& id, int type) {
  if (id == "video.fast_boot")
    return " Skips the boot animation only; kernel initialization and executable loading still run.";
  if (id == "video.bios_hle")
    return " Computes supported BIOS kernel services in the host; this is separate from skipping the animation.";
  if (id == "video.dithering")
    return " off is true colour: no dither matrix and no 5-bit truncation, so gradients are smooth but no longer exact "
           "5-bit output. on dithers on the PS1's own pixel grid (chunky, faithful); fine dithers once per screen "
           "pixel (a finer pattern, still 5-bit). Accurate blending keeps both bases exact.";
  if (id == "memcard.dir") return " Explicit per-card paths still take precedence.";
  if (type == 5) return " Use native,720p,1080p,4k,display,1x-32x or a fixed height.";
  return "";
}

// The index is a position in feature_settings, so the order of rows there decides which setting
// the launcher gets.
int player_settings_option(void* user, const char* package, const char* feature, int index,
                           KeshLauncherCModOption* out) {
  if (!is_package(package)) {
    const auto fn = runtime_slot<KeshModFeatureOptionGetFn>(16);
    return fn ? fn(user, package, feature, index, out) : 0;
  }
  const std::vector<const PlayerSettingSpec*> rows = feature_settings(feature_index(feature));
  if (!out || index < 0 || index >= static_cast<int>(rows.size())) return 0;
  const PlayerSettingSpec& row = *rows[static_cast<size_t>(index)];
  const std::string id = TessivaneV4::player_setting_id(row);
  *out = KeshLauncherCModOption{};
  copy_text(out->id, id);
  copy_text(out->label, row.label);
  copy_text(out->group, row.category);
  // An id with no displayed text yet is shown as empty, and the lookup adds that empty entry to
  // the map.
  copy_text(out->value, s_player_setting_values[id]);
  char description[512];
  std::snprintf(description, sizeof description,
                "Saved to [%s] %s. Applies next launch. Explicit command-line/environment overrides win.%s",
                row.section, row.key, option_note(id, row.type).c_str());
  copy_text(out->description, description);
  // Row types and launcher types are numbered differently: row 0 stays 0, 1 becomes 2 with a
  // whole-number range, 4 becomes 1 with choices, and the others become 3.
  if (row.type == 0) {
    out->type = 0;
  } else if (row.type == 1) {
    out->type = 2;
    out->min = static_cast<int64_t>(row.minimum);
    out->max = static_cast<int64_t>(row.maximum);
    out->step = 1;
  } else if (row.type == 4) {
    out->type = 1;
    // One more choice than there are commas: "off,on,fine" has two, so the count is 3.
    // player_settings_choice splits the same text at the same commas.
    out->choice_count = 1;
    for (const char* c = row.choices; *c; ++c) out->choice_count += *c == ',' ? 1 : 0;
  } else {
    out->type = 3;
  }
  return 1;
}

// Finds the row by option id alone, so the feature name is not checked for this package. An index
// past the last item returns 0 with out untouched.
int player_settings_choice(void* user, const char* package, const char* feature, const char* option, int index,
                           KeshLauncherCModChoice* out) {
  if (!is_package(package)) {
    const auto fn = runtime_slot<KeshModFeatureChoiceGetFn>(17);
    return fn ? fn(user, package, feature, option, index, out) : 0;
  }
  const PlayerSettingSpec* row = option ? TessivaneV4::player_setting_named(option) : nullptr;
  if (!row || row->type != 4 || index < 0 || !out) return 0;
  std::stringstream items(row->choices);
  std::string item;
  // For "off,on,fine" and index 1, the first item is skipped and "on" becomes both value and
  // label.
  for (int i = 0; std::getline(items, item, ','); ++i) {
    if (i != index) continue;
    *out = KeshLauncherCModChoice{};
    copy_text(out->value, item);
    copy_text(out->label, item);
    return 1;
  }
  return 0;
}

int player_settings_enable(void* user, const char* package, const char* feature, int on) {
  // The settings pages have no on/off state, so nothing is stored and the answer just repeats the
  // request; the pages are still listed as enabled.
  if (is_package(package)) return on ? 1 : 0;
  const auto fn = runtime_slot<KeshModFeatureEnableFn>(18);
  return fn ? fn(user, package, feature, on) : 0;
}

// Validates, reloads, changes one value, saves, then updates the display. Each early return for
// this package leaves a message for player_settings_error and both the file and the displayed text
// as they were.
int player_settings_set(void* user, const char* package, const char* feature, const char* option, const char* value) {
  if (!is_package(package)) {
    const auto fn = runtime_slot<KeshModFeatureSetOptionFn>(19);
    return fn ? fn(user, package, feature, option, value) : 0;
  }
  // Clears the message of an earlier attempt, so one found after this call belongs to this call.
  s_player_settings_error.clear();
  const PlayerSettingSpec* row = option ? TessivaneV4::player_setting_named(option) : nullptr;
  const int f = feature_index(feature);
  // The category test ties the option to the named page, so a valid id sent with the wrong feature
  // is refused.
  if (!row || !value || f < 0 || std::strcmp(row->category, kPages[f]) != 0 ||
      !TessivaneV4::player_setting_valid(*row, value)) {
    s_player_settings_error = "That setting value is not valid.";
    return 0;
  }
  // Reading the file again, not keeping a copy from start-up, preserves what was changed in it
  // since then.
  UserSettings settings = TessivaneV4::load_user_settings(s_player_settings_path);
  if (settings.load_failed) {
    // Never overwrite a file the player must repair first.
    s_player_settings_error = "Settings file changed and is invalid. Fix it before saving.";
    return 0;
  }
  player_setting_typed_set(settings, option, value);
  if (!TessivaneV4::save_user_settings(s_player_settings_path, settings)) {
    s_player_settings_error = "Could not save settings.toml.";
    return 0;
  }
  // Reached only after a successful save, so a failed write does not show a value the file lacks.
  s_player_setting_values[option] = value;
  return 1;
}

template <typename Fn>
void* slot_of(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

}  // namespace

std::string player_setting_text(double value) {
  std::ostringstream out;
  // 17 significant digits bring any double back exactly when parsed. The cost is that 0.1 is
  // written as 0.10000000000000001, while 0.5 stays 0.5.
  out.precision(17);
  out << value;
  return out.str();
}

// Returns whether the setting is present and leaves out alone when it is not, so callers may reuse
// one string as long as they check the result. Ids without a field of their own are looked up in
// extra_settings. The ids handled by name here must match those in player_setting_typed_set, or a
// value would be written in one place and read from another.
bool player_setting_typed_get(const UserSettings& s, const std::string& id, std::string* out) {
  const auto flag = [&](bool has, bool v) {
    if (has) *out = v ? "true" : "false";
    return has;
  };
  const auto number = [&](bool has, double v) {
    if (has) *out = player_setting_text(v);
    return has;
  };
  if (id == "video.fast_boot") return flag(s.has_video_fast_boot, s.video_fast_boot);
  if (id == "video.bios_hle") return flag(s.has_video_bios_hle, s.video_bios_hle);
  if (id == "video.low_latency_input") return flag(s.has_video_low_latency_input, s.video_low_latency_input);
  if (id == "controller.mouse_capture") return flag(s.has_controller_mouse_capture, s.controller_mouse_capture);
  if (id == "video.fov_scale") return number(s.has_video_fov_scale, s.video_fov_scale);
  if (id == "controller.mouse_sensitivity")
    return number(s.has_controller_mouse_sensitivity, s.controller_mouse_sensitivity);
  if (id == "memcard.dir") {
    if (s.has_memcard_dir) *out = s.memcard_dir.string();
    return s.has_memcard_dir;
  }
  const auto it = s.extra_settings.find(id);
  if (it == s.extra_settings.end()) return false;
  *out = it->second;
  return true;
}

// Does no checking of its own: text other than "true" turns a flag off, and strtod makes 0 of text
// that is not a number. Callers pass text that was validated or came from
// player_setting_typed_get. The matching has_ field is set as well, since without it the value
// would count as absent.
void player_setting_typed_set(UserSettings& s, const std::string& id, const std::string& text) {
  const bool on = text == "true";
  if (id == "video.fast_boot") {
    s.has_video_fast_boot = true, s.video_fast_boot = on;
  } else if (id == "video.bios_hle") {
    s.has_video_bios_hle = true, s.video_bios_hle = on;
  } else if (id == "video.low_latency_input") {
    s.has_video_low_latency_input = true, s.video_low_latency_input = on;
  } else if (id == "controller.mouse_capture") {
    s.has_controller_mouse_capture = true, s.controller_mouse_capture = on;
  } else if (id == "video.fov_scale") {
    s.has_video_fov_scale = true, s.video_fov_scale = std::strtod(text.c_str(), nullptr);
  } else if (id == "controller.mouse_sensitivity") {
    s.has_controller_mouse_sensitivity = true, s.controller_mouse_sensitivity = std::strtod(text.c_str(), nullptr);
  } else if (id == "memcard.dir") {
    s.has_memcard_dir = true, s.memcard_dir = text;
  } else {
    s.extra_settings[id] = text;
  }
}

// Overlays the settings file on target: what the file contains wins, and what it lacks keeps
// target's value.
void player_settings_merge(UserSettings& target) {
  const UserSettings file = TessivaneV4::load_user_settings(s_player_settings_path);
  // These four fields have no case in the typed get and set functions, so they are copied
  // directly.
  if (file.has_video_adaptive_view) target.has_video_adaptive_view = true, target.video_adaptive_view = file.video_adaptive_view;
  if (file.has_tamblor_timing_mode) target.has_tamblor_timing_mode = true, target.tamblor_timing_mode = file.tamblor_timing_mode;
  if (file.has_tamblor_timing_extra_early)
    target.has_tamblor_timing_extra_early = true, target.tamblor_timing_extra_early = file.tamblor_timing_extra_early;
  if (file.has_tamblor_timing_extra_late)
    target.has_tamblor_timing_extra_late = true, target.tamblor_timing_extra_late = file.tamblor_timing_extra_late;
  std::string text;
  // Values pass through text on the way; the 17 digits of player_setting_text keep numbers
  // unchanged.
  for (const PlayerSettingSpec& row : TessivaneV4::kExistingPlayerSettings)
    if (player_setting_typed_get(file, TessivaneV4::player_setting_id(row), &text))
      player_setting_typed_set(target, TessivaneV4::player_setting_id(row), text);
  for (const PlayerSettingSpec& row : TessivaneV4::kExtraPlayerSettings)
    if (player_setting_typed_get(file, TessivaneV4::player_setting_id(row), &text))
      player_setting_typed_set(target, TessivaneV4::player_setting_id(row), text);
}

// Returns static storage that the next call overwrites. A null runtime gives an empty saved table,
// so the settings pages start at index 0. Do not pass the returned table back in: the saved slots
// would then point at the functions here, and forwarding would call itself without end.
KeshLauncherCModProvider* player_settings_provider(const KeshLauncherCModProvider* runtime) {
  s_player_settings_original = runtime ? *runtime : KeshLauncherCModProvider{};
  // Starting from a full copy keeps the runtime's entries in the slots not replaced below,
  // including slot 0.
  s_player_settings_provider = s_player_settings_original;
  s_player_settings_error.clear();  // the new table answers with no failure of an earlier one
  void** slots = s_player_settings_provider.slots;
  slots[13] = slot_of(&player_settings_error);
  slots[14] = slot_of(&player_settings_count);
  slots[15] = slot_of(&player_settings_feature);
  slots[16] = slot_of(&player_settings_option);
  slots[17] = slot_of(&player_settings_choice);
  slots[18] = slot_of(&player_settings_enable);
  slots[19] = slot_of(&player_settings_set);
  return &s_player_settings_provider;
}

void player_settings_set_shown(const std::string& id, const std::string& text) { s_player_setting_values[id] = text; }

std::string player_settings_shown(const std::string& id) {
  // Uses find so that asking for an unknown id does not add an empty entry to the map.
  const auto it = s_player_setting_values.find(id);
  return it == s_player_setting_values.end() ? std::string() : it->second;
}

// Remembers the path that later saves and merges use, then shows the values the file contains.
// Settings missing from the file keep the text already displayed.
void player_settings_load(const std::filesystem::path& settings_path) {
  s_player_settings_path = settings_path;
  const UserSettings file = TessivaneV4::load_user_settings(settings_path);
  std::string text;
  for (const PlayerSettingSpec& row : TessivaneV4::kExistingPlayerSettings)
    if (player_setting_typed_get(file, TessivaneV4::player_setting_id(row), &text))
      s_player_setting_values[TessivaneV4::player_setting_id(row)] = text;
  for (const PlayerSettingSpec& row : TessivaneV4::kExtraPlayerSettings)
    if (player_setting_typed_get(file, TessivaneV4::player_setting_id(row), &text))
      s_player_setting_values[TessivaneV4::player_setting_id(row)] = text;
  s_player_settings_error.clear();
}

// Fills the display with the values this run started with, without touching the file. It replaces
// each listed id unconditionally, so whichever of this and player_settings_load runs last decides
// the text for settings both provide.
void player_settings_show_start_values(const PlayerSettingsStart& start) {
  const auto show = [](const char* id, const std::string& text) { s_player_setting_values[id] = text; };
  const auto flag = [&](const char* id, bool on) { show(id, on ? "true" : "false"); };
  const auto number = [&](const char* id, double v) { show(id, player_setting_text(v)); };
  const auto whole = [&](const char* id, int32_t v) { show(id, std::to_string(v)); };
  // Modes kept as numbers are shown as the setting's words. The last word covers all remaining
  // values, so here 2 and above read "fxaa_hq".
  show("video.antialiasing_mode", g_video_post_aa == 0 ? "off" : g_video_post_aa == 1 ? "fxaa" : "fxaa_hq");
  number("video.bloom", g_video_bloom);
  number("video.pgxp_tolerance", g_video_pgxp_tolerance);
  number("video.pgxp_depth_threshold", g_video_pgxp_depth_threshold);
  show("video.post_shader", g_video_post_shader);
  // Stored in thousandths: 1500 is shown as 1.5.
  number("video.supersample", g_video_ss_milli / 1000.0);
  flag("video.pgxp_position_fallback", g_video_pgxp_position_fallback);
  flag("video.pgxp_preserve_projection", g_video_pgxp_preserve_projection);
  flag("video.pgxp_depth_buffer", g_video_pgxp_depth_buffer);
  flag("video.fmv_chroma_smoothing", g_video_fmv_chroma);
  flag("video.fmv_crop_to_picture", g_video_fmv_crop);
  flag("video.accurate_blending", g_video_accurate_blending);
  flag("video.pgxp_color_correction", g_video_pgxp_color_correction);
  flag("video.texture_window_batching", g_player_texture_window_batching);
  flag("video.geometry_correction", g_video_geometry_correction);
  flag("video.perspective_texturing", g_video_perspective_texturing);
  flag("runtime.bios_hle_keep_intro", start.keep_intro);
  flag("runtime.gpu_draw_timing", gpu_draw_timing() != 0);
  flag("controller.experimental_jogcon_force_feedback_invert", g_jogcon_ffb_invert);
  flag("controller.select_shortcuts", g_title_select_shortcuts);
  flag("video.fast_boot", start.fast_boot);
  flag("video.bios_hle", start.bios_hle);
  flag("video.low_latency_input", g_low_latency_input);
  flag("controller.mouse_capture", g_mouse_capture_wanted);
  show("video.texture_lod", g_video_texture_lod ? "mipmap" : "off");
  whole("video.anisotropic_filtering", g_video_aniso);
  whole("video.match_display_max_lines", g_video_match_max_lines);
  whole("video.supersample_disable_at_lines", g_video_ss_disable_at_lines);
  whole("audio.buffer_ms", start.audio_buffer_ms);
  whole("controller.anti_deadzone", controller_anti_deadzone);
  show("video.dithering", g_video_dithering == 0 ? "off" : g_video_dithering == 1 ? "on" : "fine");
  show("video.pgxp_seam", g_video_pgxp_seam == 0 ? "off" : g_video_pgxp_seam == 1 ? "fine" : "wide");
  show("video.frame_generation_method", g_frame_generation_method == 0 ? "redraw" : "reprojection");
  const std::string preset = psx_ir_name(g_video_dynres_min);
  // A minimum without a preset name is shown as a plain number, so the field is not left blank.
  show("video.dynamic_resolution_min", preset.empty() ? player_setting_text(g_video_dynres_min) : preset);
  number("video.fov_scale", g_fov_scale);
  number("controller.mouse_sensitivity", g_mouse_sensitivity);
  show("memcard.dir", start.memcard_dir);
}
