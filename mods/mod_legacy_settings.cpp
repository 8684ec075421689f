// The one-time carry-over of video and audio keys of an older settings.toml into feature choices
// of the built-in packages. settings.toml is only read; a feature state.toml already mentions is
// never touched.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <sstream>
#include <stdexcept>

#include "config/toml_parse.h"
#include "config/toml_read.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

// One feature's share of the old settings, filled by a mod_step function and applied by
// mod_apply_step. With `enabled` unset the whole step is skipped, whatever `values` holds.
struct ModLegacyStep {
  std::map<std::string, std::string> values;  // option id -> value
  std::optional<bool> enabled;                // set: the step applies with this switch
};

// A missing section and one that is not a table both give null, which the key readers below treat
// as no key given.
const toml::value* mod_settings_table(const toml::value& root, const char* name) {
  if (!root.is_table() || !toml_has(root, name)) return nullptr;
  const toml::value& t = root.at(name);
  return t.is_table() ? &t : nullptr;
}

// A text key: strings as written, integers in decimal, floats with 12 significant digits in the
// shortest general form (0.35, 2); anything else is not given.
std::string mod_settings_text(const toml::value* table, const char* key) {
  if (!table || !toml_has(*table, key)) return std::string();
  const toml::value& v = table->at(key);
  if (v.is_string()) return v.as_string().str;
  if (v.is_integer()) return std::to_string(v.as_integer());
  if (v.is_floating()) {
    char text[40];
    // to_chars ignores the locale and writes no terminating NUL, so the string's end comes from
    // r.ptr.
    const auto r = std::to_chars(text, text + sizeof text, v.as_floating(), std::chars_format::general, 12);
    return std::string(text, r.ptr);
  }
  return std::string();
}

// Absent and false stay distinct: nullopt means the old file says nothing usable, and a quoted
// "true" counts as absent too.
std::optional<bool> mod_settings_switch(const toml::value* table, const char* key) {
  if (!table || !toml_has(*table, key) || !table->at(key).is_boolean()) return std::nullopt;
  return table->at(key).as_boolean();
}

void mod_take(std::map<std::string, std::string>& values, const char* option, const std::string& text) {
  if (!text.empty()) values[option] = text;
}

// The settings are data: "0.35" reads the same in every locale.
double mod_settings_number(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  const double v = strtod_l(text.c_str(), &end, c_locale);
  // The whole text must be a number: "0.35x" throws, which makes migrate_legacy_video_settings
  // undo every step.
  if (end == text.c_str() || *end != '\0') throw std::runtime_error("scanline_strength is not a number: " + text);
  return v;
}

ModLegacyStep mod_step_image(const toml::value* video) {
  ModLegacyStep s;
  mod_take(s.values, "texture_filtering", mod_settings_text(video, "texture_filtering"));
  mod_take(s.values, "fmv_filtering", mod_settings_text(video, "fmv_filter"));
  std::string dithering = mod_settings_text(video, "dithering");
  // Two older spellings map to "native"; a value outside the three accepted below is dropped
  // without an error.
  if (dithering == "on" || dithering == "scaled") dithering = "native";
  if (dithering == "off" || dithering == "native" || dithering == "fine") s.values["dithering"] = dithering;
  if (const auto aa = mod_settings_switch(video, "antialiasing")) s.values["smoothing"] = *aa ? "smooth" : "sharp";
  if (!s.values.empty()) s.enabled = true;
  return s;
}

ModLegacyStep mod_step_crt(const toml::value* video) {
  ModLegacyStep s;
  mod_take(s.values, "screen_model", mod_settings_text(video, "crt_filter"));
  if (const auto lines = mod_settings_switch(video, "scanlines")) s.values["scanlines"] = *lines ? "on" : "off";
  const std::string strength = mod_settings_text(video, "scanline_strength");
  if (!strength.empty()) {
    const double v = mod_settings_number(strength);
    // A number outside 0 to 1 is ignored and the other keys still carry over, unlike text that is
    // no number, which throws.
    if (std::isfinite(v) && v >= 0 && v <= 1) {
      // The fraction becomes a whole percent of at least 1: 0.35 gives 35, while 0.004 rounds to 0
      // and is raised to 1.
      const double percent = std::max(1.0, std::round(100 * v));  // halves away from zero
      s.values["scanline_strength"] = std::to_string(static_cast<int>(percent));
      // Strength 0 has just been stored as 1 percent, so scanlines that were on are switched off
      // to keep them invisible.
      if (v == 0 && s.values.count("scanlines") && s.values["scanlines"] == "on") s.values["scanlines"] = "off";
    }
  }
  if (!s.values.empty()) s.enabled = true;
  return s;
}

ModLegacyStep mod_step_resolution(const toml::value* video) {
  ModLegacyStep s;
  std::string resolution = mod_settings_text(video, "internal_resolution");
  // supersampling counts only when internal_resolution gives no text; a value of 2 then becomes
  // "2x".
  if (resolution.empty()) {
    const std::string supersampling = mod_settings_text(video, "supersampling");
    if (!supersampling.empty()) resolution = supersampling + "x";
  }
  mod_take(s.values, "resolution", resolution);
  mod_take(s.values, "minimum", mod_settings_text(video, "dynamic_resolution_min"));
  mod_take(s.values, "supersample", mod_settings_text(video, "supersample"));
  if (const auto dyn = mod_settings_switch(video, "dynamic_resolution")) s.values["dynamic_resolution"] = *dyn ? "on" : "off";
  if (!s.values.empty()) s.enabled = true;
  return s;
}

ModLegacyStep mod_step_pgxp(const toml::value* video) {
  ModLegacyStep s;
  const auto geometry = mod_settings_switch(video, "geometry_correction");
  const auto perspective = mod_settings_switch(video, "perspective_texturing");
  // One switch is enough to carry both over, the missing one counting as false.
  // geometry_correction = true alone gives geometry "true", perspective "false" and an enabled
  // feature; two false switches turn it off explicitly.
  if (!geometry && !perspective) return s;
  s.values["geometry"] = geometry.value_or(false) ? "true" : "false";
  s.values["perspective"] = perspective.value_or(false) ? "true" : "false";
  s.enabled = geometry.value_or(false) || perspective.value_or(false);
  return s;
}

ModLegacyStep mod_step_rewind(const toml::value* video) {
  ModLegacyStep s;
  mod_take(s.values, "buffer", mod_settings_text(video, "rewind_depth"));
  mod_take(s.values, "interval", mod_settings_text(video, "rewind_interval"));
  // An explicit switch wins: rewind = false with a rewind_depth still carries the buffer over but
  // leaves the feature off. Depth or interval alone turns it on.
  if (const auto rewind = mod_settings_switch(video, "rewind")) s.enabled = *rewind;
  else if (!s.values.empty()) s.enabled = true;
  return s;
}

ModLegacyStep mod_step_audio(const toml::value* audio) {
  ModLegacyStep s;
  // This step has no options, only the switch; an absent spu_hq leaves `enabled` unset and the
  // step is skipped.
  s.enabled = mod_settings_switch(audio, "spu_hq");
  return s;
}

// True when the step changed a selection; throws the setters' refusals.
bool mod_apply_step(ModPackageManager& m, const std::map<std::string, ModSelection>& baseline, const char* package_id,
                    const char* feature_id, ModLegacyStep step) {
  if (!step.enabled) return false;
  const auto before = baseline.find(package_id);
  // The test uses the selections from before the migration, so a feature the user already has a
  // choice for keeps it.
  if (before != baseline.end() && before->second.features.count(feature_id)) return false;
  const ModPackage* package = m.selected_package(package_id);
  if (!package || !find_feature(*package, feature_id)) return false;
  // Remembered before filtering, to tell a step that never had options (audio) from one whose
  // options were all rejected.
  const bool built = !step.values.empty();
  for (auto it = step.values.begin(); it != step.values.end();) {
    const ModOption* o = find_option(*package, feature_id, it->first);
    // Options the selected package lacks, or whose values it does not accept, are dropped one by
    // one; erase returns the next iterator, so the loop goes on.
    it = o && valid_option_value(*o, it->second) ? std::next(it) : step.values.erase(it);
  }
  // Without this, a feature could be switched on although none of its old values survived.
  if (built && step.values.empty()) return false;
  std::string error;
  // A refusal is thrown, because earlier steps may already have changed selections and the caller
  // has to roll them all back.
  if (!m.set_feature_enabled(package_id, feature_id, *step.enabled, &error)) throw std::runtime_error(error);
  for (const auto& [option, value] : step.values)
    if (!m.set_feature_option(package_id, feature_id, option, value, &error)) throw std::runtime_error(error);
  return true;
}

}  // namespace

// True also covers having nothing to do, as when the settings file does not exist. On false the
// selections are as they were on entry.
bool migrate_legacy_video_settings(ModPackageManager& manager, const fs::path& settings, std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(settings, ec)) return true;
  // This copy serves twice: as the baseline that protects existing choices and as the state
  // restored on failure.
  const std::map<std::string, ModSelection> kept = manager.selections;
  bool changed = false;
  try {
    std::vector<uint8_t> bytes;
    std::string message;
    if (!read_file(settings, &bytes, &message)) throw std::runtime_error(message);
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    const toml::value root = TessivaneV4::toml_parse(text, settings.string());
    const toml::value* video = mod_settings_table(root, "video");
    const toml::value* audio = mod_settings_table(root, "audio");
    // `|=` does not short-circuit, so each step runs even after an earlier one changed something.
    changed |= mod_apply_step(manager, kept, "psx.enhancement.image-filtering", "image-filtering", mod_step_image(video));
    changed |= mod_apply_step(manager, kept, "psx.enhancement.crt-filter", "crt-filter", mod_step_crt(video));
    changed |= mod_apply_step(manager, kept, "psx.enhancement.internal-resolution", "internal-resolution",
                              mod_step_resolution(video));
    changed |= mod_apply_step(manager, kept, "psx.enhancement.pgxp", "pgxp", mod_step_pgxp(video));
    changed |= mod_apply_step(manager, kept, "psx.feature.rewind", "rewind", mod_step_rewind(video));
    changed |= mod_apply_step(manager, kept, "psx.enhancement.enhanced-audio", "enhanced-audio", mod_step_audio(audio));
  } catch (const std::exception& e) {
    manager.selections = kept;
    if (error) *error = std::string("legacy video settings: ") + e.what();
    return false;
  }
  // The state is written only after a change. If saving fails, the selections in memory are put
  // back too, so they do not run ahead of the saved state.
  if (changed && !manager.save_state(error)) {
    manager.selections = kept;
    return false;
  }
  return true;
}

}  // namespace TessivaneV4
