/*
 * Finds features, options and choices by id through the mod provider's slot table, draws settings
 * rows from them and applies or recognises two picture presets. Lookups go from psx_feature to
 * find_option to choice_at, each filling a struct owned by the caller, so a row works on a copy
 * that goes stale once something is written. Writes go out through set_option, change_mod_feature
 * or the enable slot, and the drawing code picks up new values on its next call. The preset tables
 * are shared by the availability check, the comparison and the writer, which keeps the three in
 * step.
 */
#include "launcher/launcher_psx_features.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgui.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_mods_internal.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// One option that a preset sets, with its value as text for each of the two presets.
struct PresetRow {
  const char* package;
  const char* feature;
  const char* option;
  const char* faithful;
  const char* best;
};

constexpr const char* kImagePackage = "psx.enhancement.image-filtering";

// Rows are written from top to bottom. A row with the same value in both columns still counts:
// "video.bloom" must be "0" for either preset to match, and applying either one sets it to "0".
const PresetRow kPsxPreset[15] = {
    {kPsxIrPackage, "internal-resolution", "resolution", "1x", "4x"},
    {kImagePackage, "image-filtering", "smoothing", "sharp", "smooth"},
    {kImagePackage, "image-filtering", "texture_filtering", "nearest", "bilinear"},
    {kImagePackage, "image-filtering", "fmv_filtering", "nearest", "bicubic"},
    {kPsxRuntimePackage, "display", "video.geometry_correction", "false", "true"},
    {kPsxRuntimePackage, "display", "video.perspective_texturing", "false", "true"},
    {kPsxRuntimePackage, "display", "video.antialiasing_mode", "off", "fxaa_hq"},
    {kPsxRuntimePackage, "display", "video.dithering", "on", "fine"},
    {kPsxRuntimePackage, "display", "video.texture_lod", "off", "mipmap"},
    {kPsxRuntimePackage, "display", "video.anisotropic_filtering", "1", "16"},
    {kPsxRuntimePackage, "display", "video.fmv_chroma_smoothing", "false", "true"},
    {kPsxRuntimePackage, "display", "video.accurate_blending", "true", "true"},
    {kPsxRuntimePackage, "display", "video.bloom", "0", "0"},
    {kPsxRuntimePackage, "display", "video.post_shader", "", ""},
    {kPsxRuntimePackage, "display", "video.supersample", "1", "1"},
};

struct PresetSwitch {
  const char* package;
  const char* feature;
  int enabled;
};
// One state per feature, common to both presets, so switches cannot tell them apart. The loop in
// psx_apply_preset has the count 4 written out; change both together.
const PresetSwitch kPsxPresetSwitches[4] = {
    {kPsxIrPackage, "internal-resolution", 1},
    {kImagePackage, "image-filtering", 1},
    {"psx.enhancement.pgxp", "pgxp", 0},
    {"psx.enhancement.crt-filter", "crt-filter", 0},
};

struct HeightName {
  const char* id;
  const char* name;
};
// Matched against a choice's value. With 240 lines, "3x" gives 720 and "9x" gives 2160; "5x" gives
// 1200 and is the first whole scale to reach 1080, as "4x" stops at 960. A scale without an entry,
// such as "4x", gets no bracket.
const HeightName kHeights[] = {{"3x", "720p"}, {"5x", "1080p"}, {"6x", "1440p"},
                               {"9x", "4K"},   {"12x", "5K"},   {"18x", "8K"}};

const KeshLauncherCModProvider* provider_of(const LauncherModel* m) { return m ? m->game.mod_provider : nullptr; }
// Slot 0 is the provider's own pointer, handed back as the first argument of its calls. p must not
// be null.
void* user_of(const KeshLauncherCModProvider* p) { return p->slots[0]; }

// Clears the result before asking, so values from an earlier fetch into the same struct cannot
// show through.
bool option_at(const KeshLauncherCModProvider* p, const KeshLauncherCModFeature& f, int i, KeshLauncherCModOption* o) {
  auto get = mod_slot<KeshModFeatureOptionGetFn>(p, kModFeatureOptionGet);
  *o = KeshLauncherCModOption{};
  return get && get(user_of(p), f.package_id, f.id, i, o) != 0;
}

bool find_option(const KeshLauncherCModProvider* p, const KeshLauncherCModFeature& f, const char* id,
                 KeshLauncherCModOption* o) {
  for (int i = 0; i < f.option_count; ++i)
    if (option_at(p, f, i, o) && std::strcmp(o->id, id) == 0) return true;
  *o = KeshLauncherCModOption{};
  // The loop leaves the last option it looked at in o, so the result is cleared again before
  // reporting a miss.
  return false;
}

// Choices are addressed by the option's id and not its index, unlike the options themselves.
bool choice_at(const KeshLauncherCModProvider* p, const KeshLauncherCModFeature& f, const char* option, int i,
               KeshLauncherCModChoice* c) {
  auto get = mod_slot<KeshModFeatureChoiceGetFn>(p, kModFeatureChoiceGet);
  *c = KeshLauncherCModChoice{};
  return get && get(user_of(p), f.package_id, f.id, option, i, c) != 0;
}

// Falls back to the stored value when the provider gives no label.
const char* choice_text(const KeshLauncherCModChoice& c) { return c.label[0] ? c.label : c.value; }

// A missing slot gives false just like a refusal, so callers have one failure to handle.
bool set_option(const KeshLauncherCModProvider* p, const char* pkg, const char* feat, const char* opt, const char* v) {
  auto set = mod_slot<KeshModFeatureSetOptionFn>(p, kModFeatureSetOption);
  return set && set(user_of(p), pkg, feat, opt, v) != 0;
}

// The advanced flag must match exactly, so an option shows either among the plain rows of its
// group or under its header, not in both.
bool group_matches(const char* id, const char* group, bool advanced) {
  return std::strcmp(psx_option_group(id), group) == 0 && psx_option_advanced(id) == advanced;
}

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The list must end in nullptr; that entry is the only thing that stops the loop.
bool in_list(const char* s, const char* const* list) {
  for (; *list; ++list)
    if (std::strcmp(s, *list) == 0) return true;
  return false;
}

}  // namespace

// ---- Lookups

bool psx_feature(const KeshLauncherCModProvider* p, const char* package, const char* feature,
                 KeshLauncherCModFeature* out) {
  // Cleared before the checks, so the early return also leaves an empty feature behind.
  if (out) *out = KeshLauncherCModFeature{};
  auto count = mod_slot<KeshModFeatureCountFn>(p, kModFeatureCount);
  auto get = mod_slot<KeshModFeatureGetFn>(p, kModFeatureGet);
  if (!count || !get || !package || !out) return false;
  const int n = count(user_of(p));
  for (int i = 0; i < n; ++i) {
    // Filled locally and copied out only on a match, so a rejected candidate does not reach the
    // caller. An index that cannot be fetched is skipped, and the search goes on.
    KeshLauncherCModFeature f{};
    if (!get(user_of(p), i, &f)) continue;
    if (std::strcmp(f.package_id, package) != 0) continue;
    // A null feature id accepts the first feature of the package, in provider order.
    if (feature && std::strcmp(f.id, feature) != 0) continue;
    *out = f;
    return true;
  }
  return false;
}

bool psx_package_feature(const KeshLauncherCModProvider* p, const char* package, KeshLauncherCModFeature* out) {
  return psx_feature(p, package, nullptr, out);
}

// Exact lists and prefixes are tested in turn and the first hit decides. For example
// "video.low_latency_input" is on the system list and gives "System", while "video.bloom" is on no
// list and has no known prefix, so it ends up in "Effects". A new option lands there too until it
// is added here.
const char* psx_option_group(const char* id) {
  static const char* const kPicture[] = {"video.geometry_correction", "video.perspective_texturing", nullptr};
  static const char* const kSystem[] = {"video.fast_boot", "video.bios_hle", "video.low_latency_input", nullptr};
  static const char* const kImage[] = {"video.fov_scale",       "video.texture_lod",        "video.anisotropic_filtering",
                                       "video.fmv_chroma_smoothing", "video.accurate_blending", "video.dithering",
                                       nullptr};
  if (!id) return "Effects";
  if (starts_with(id, "audio.")) return "Audio";
  if (starts_with(id, "controller.")) return "Input";
  if (in_list(id, kPicture)) return "Picture";
  if (starts_with(id, "video.pgxp_")) return "Display";
  if (in_list(id, kSystem) || starts_with(id, "runtime.") || starts_with(id, "memcard.")) return "System";
  if (in_list(id, kImage)) return "Image";
  return "Effects";
}

// Independent of the group: "video.dithering" belongs to "Image" but is not listed here, so it
// stays among the plain rows.
bool psx_option_advanced(const char* id) {
  static const char* const kAdvanced[] = {"video.bios_hle",          "runtime.bios_hle_keep_intro",
                                          "video.low_latency_input", "video.fov_scale",
                                          "video.texture_lod",       "video.anisotropic_filtering",
                                          "video.fmv_chroma_smoothing", "video.accurate_blending",
                                          nullptr};
  return id && in_list(id, kAdvanced);
}

// ---- Runtime rows

void psx_runtime_rows(LauncherModel* m, const char* feature_id, const char* group, bool advanced) {
  const KeshLauncherCModProvider* p = provider_of(m);
  KeshLauncherCModFeature f;
  if (!psx_feature(p, kPsxRuntimePackage, feature_id, &f)) return;
  ImGui::PushID(kPsxRuntimePackage);
  ImGui::PushID(feature_id);
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  KeshLauncherCModOption o;
  for (int i = 0; i < f.option_count; ++i) {
    if (!option_at(p, f, i, &o) || !group_matches(o.id, group, advanced)) continue;
    // Only the label in the local copy changes; the id is untouched, so the widget still refers to
    // the same option.
    if (std::strcmp(o.id, "video.fast_boot") == 0) std::snprintf(o.label, sizeof o.label, "%s", "Skip BIOS");
    draw_mod_feature_option(m, f, o);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::PopID();
}

void psx_advanced_section(LauncherModel* m, const char* feature_id, const char* group) {
  const KeshLauncherCModProvider* p = provider_of(m);
  KeshLauncherCModFeature f;
  if (!psx_feature(p, kPsxRuntimePackage, feature_id, &f)) return;
  int n = 0;
  KeshLauncherCModOption o;
  // Counts with the same test that psx_runtime_rows draws by, so a group without advanced options
  // gets no header.
  for (int i = 0; i < f.option_count; ++i)
    if (option_at(p, f, i, &o) && group_matches(o.id, group, true)) ++n;
  if (n == 0) return;
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  // Several groups use the title "Advanced"; the group name in the id gives each header its own
  // open state.
  ImGui::PushID(group);
  const bool open = ImGui::CollapsingHeader(tr("Advanced"));
  ImGui::PopID();
  if (open) psx_runtime_rows(m, feature_id, group, true);
}

// ---- Switch and choice rows

void psx_switch_row(LauncherModel* m, const LauncherTheme& th, const char* label, const KeshLauncherCModFeature& f) {
  const float fh = ImGui::GetFrameHeight();
  row_label_right(label, th, fh);
  if (g_psx_compact_settings) {
    // Moves the square checkbox to the right edge of the content. With the cursor at 100, 200 free
    // and a frame height of 20, it starts at 280 and ends at 300.
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - fh;
    if (right > 0.0f) ImGui::SetCursorPosX(right);
  }
  bool on = f.enabled != 0;
  if (ImGui::Checkbox("##switch", &on)) change_mod_feature(m, f, on);
  if (f.diagnostic[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", f.diagnostic);
}

// Takes the theme from g_th because it has no theme parameter, and draws nothing while that is
// null.
void psx_package_switch_row(LauncherModel* m) {
  const KeshLauncherCModProvider* p = provider_of(m);
  if (!p || !p->slots[kModFeatureEnable] || !g_th) return;
  KeshLauncherCModFeature f;
  if (!psx_package_feature(p, "psx.enhancement.enhanced-audio", &f)) return;
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.id);
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  psx_switch_row(m, *g_th, "Enhanced Audio", f);
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::PopID();
}

void psx_package_option_row(LauncherModel* m, const LauncherTheme& th, const char* package, const char* option_id,
                            const char* label) {
  const KeshLauncherCModProvider* p = provider_of(m);
  if (!mod_slot<KeshModFeatureOptionGetFn>(p, kModFeatureOptionGet)) return;
  KeshLauncherCModFeature f;
  KeshLauncherCModOption o;
  if (!psx_package_feature(p, package, &f) || !find_option(p, f, option_id, &o)) return;
  const bool locked = o.disabled || !f.enabled;
  ImGui::PushID(option_id);
  ImGui::BeginDisabled(locked);
  // Type 1 is an option with a list of choices. It gets a combo only if the provider can list
  // them; otherwise the general option widget takes over.
  if (o.type == 1 && p->slots[kModFeatureChoiceGet] && o.choice_count > 0) {
    // Starts as the raw value, so a value that matches none of the fetched choices is still shown.
    std::string preview = o.value;
    float widest = 0.0f;
    KeshLauncherCModChoice c;
    for (int i = 0; i < o.choice_count; ++i) {
      if (!choice_at(p, f, o.id, i, &c)) continue;
      settings_measure_label(choice_text(c), &widest);
      if (std::strcmp(c.value, o.value) == 0) preview = tr(choice_text(c));
    }
    const float w = settings_fit_w(label, th, true, widest);
    row_label_right(label, th, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##choice", preview.c_str())) {
      for (int i = 0; i < o.choice_count; ++i) {
        if (!choice_at(p, f, o.id, i, &c)) continue;
        const bool current = std::strcmp(c.value, o.value) == 0;
        ImGui::PushID(i);
        // The conditions run left to right: a click on an unlocked row sends the write, and only a
        // failed write reports an error. o keeps the old value until the option is fetched again.
        if (ImGui::Selectable(tr(choice_text(c)), current) && !locked &&
            !set_option(p, f.package_id, f.id, o.id, c.value))
          mod_note_error(m);
        if (current) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  } else {
    // The general widget takes its text from the option, so the caller's label is put into the
    // local copy, cut to fit.
    std::snprintf(o.label, sizeof o.label, "%s", label);
    draw_mod_feature_option(m, f, o);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
}

// ---- Internal resolution

void psx_ir_switch_on(LauncherModel* m, KeshLauncherCModFeature* f) {
  const KeshLauncherCModProvider* p = provider_of(m);
  if (!f || f->enabled || !mod_slot<KeshModFeatureSetOptionFn>(p, kModFeatureSetOption) ||
      !launcher_model_can_open_mods(m))
    return;
  // The scale is written while the feature is still off, so it comes on at "1x" and not at a scale
  // stored earlier. If the write fails, the feature stays off.
  if (!set_option(p, f->package_id, f->id, "resolution", "1x")) {
    mod_note_error(m);
    return;
  }
  change_mod_feature(m, *f, true);
  // The caller's struct is a copy that the provider call does not touch, so it is marked here.
  f->enabled = 1;
}

// The height is looked up by the choice's value and not by its label, so a relabelled choice keeps
// its bracket. Text too long for out is cut.
void psx_ir_choice_text(const KeshLauncherCModChoice& c, char* out, int size) {
  const char* text = choice_text(c);
  for (const HeightName& h : kHeights)
    if (std::strcmp(c.value, h.id) == 0) {
      std::snprintf(out, static_cast<size_t>(size), "%s (%s)", text, h.name);
      return;
    }
  std::snprintf(out, static_cast<size_t>(size), "%s", text);
}

bool psx_ir_choice_legacy(const char* id) {
  static const char* const kLegacy[] = {"native", "720p", "1080p", "1440p", "4k", "5k", "8k", nullptr};
  return id && in_list(id, kLegacy);
}

void psx_internal_resolution_row(LauncherModel* m, const LauncherTheme& th) {
  const KeshLauncherCModProvider* p = provider_of(m);
  if (!mod_slot<KeshModFeatureOptionGetFn>(p, kModFeatureOptionGet)) return;
  KeshLauncherCModFeature f;
  if (!psx_package_feature(p, kPsxIrPackage, &f)) return;
  const bool can_open = launcher_model_can_open_mods(m) != 0;
  // Done before the option is read, so the "1x" it may write is part of the value fetched next.
  psx_ir_switch_on(m, &f);
  KeshLauncherCModOption o;
  if (!find_option(p, f, "resolution", &o)) return;
  if (o.type != 1 || !p->slots[kModFeatureChoiceGet] || o.choice_count <= 0) {
    psx_package_option_row(m, th, kPsxIrPackage, "resolution", "Internal resolution");
    return;
  }
  // Fetched once per call and used for both the width and the list, which leaves out choices that
  // could not be read.
  std::vector<KeshLauncherCModChoice> choices;
  KeshLauncherCModChoice c;
  for (int i = 0; i < o.choice_count; ++i)
    if (choice_at(p, f, o.id, i, &c)) choices.push_back(c);
  char text[300];
  std::string preview = o.value;
  float widest = 0.0f;
  for (const auto& ch : choices) {
    psx_ir_choice_text(ch, text, sizeof text);
    settings_measure_label(text, &widest);
    if (std::strcmp(ch.value, o.value) == 0) preview = tr(text);
  }
  const bool locked = o.disabled || !can_open;
  const char* label = "Internal resolution";
  ImGui::PushID("psx_internal_resolution");
  ImGui::BeginDisabled(locked);
  const float w = settings_fit_w(label, th, true, widest);
  row_label_right(label, th, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##choice", preview.c_str())) {
    // Counts drawn entries only, as skipped legacy ones take no id.
    int i = 0;
    for (const auto& ch : choices) {
      const bool current = std::strcmp(ch.value, o.value) == 0;
      if (psx_ir_choice_legacy(ch.value) && !current) continue;
      psx_ir_choice_text(ch, text, sizeof text);
      ImGui::PushID(i++);
      // Unlike psx_package_option_row, picking the entry that is already current writes nothing.
      if (ImGui::Selectable(tr(text), current) && !locked && !current &&
          !set_option(p, f.package_id, f.id, "resolution", ch.value))
        mod_note_error(m);
      if (current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr("The scale the 3D picture is drawn at before it is fitted to the screen.\n"
                               "Game default and 1x draw at the PlayStation's own resolution.\n"
                               "The names in brackets are the screen height each scale reaches for a 240-line game.\n"
                               "Hardware and memory limits may lower the scale."));
  ImGui::EndDisabled();
  ImGui::PopID();
}

// ---- Presets

bool psx_preset_available(const LauncherModel* m) {
  const KeshLauncherCModProvider* p = provider_of(m);
  if (!p || !p->slots[kModFeatureOptionGet] || !p->slots[kModFeatureSetOption] || !p->slots[kModFeatureEnable])
    return false;
  // m can be used without a test here: provider_of returned a provider, so the model is not null.
  if (!launcher_model_can_open_mods(m) || !m->game.offers_renderer_choice || !m->game.offers_frame_interpolation)
    return false;
  KeshLauncherCModFeature f;
  KeshLauncherCModOption o;
  KeshLauncherCModChoice c;
  for (const PresetRow& r : kPsxPreset) {
    if (!psx_feature(p, r.package, r.feature, &f) || !find_option(p, f, r.option, &o) || o.disabled) return false;
    // Other types have no list to check; it is enough that the option exists and is not disabled.
    if (o.type != 1) continue;
    if (!p->slots[kModFeatureChoiceGet] || o.choice_count <= 0) return false;
    bool faithful = false, best = false;
    for (int i = 0; i < o.choice_count; ++i) {
      if (!choice_at(p, f, o.id, i, &c)) return false;
      // Both values must turn up among the choices, whichever preset is wanted. For "smoothing"
      // the list has to hold "sharp" and "smooth". One matching choice sets both flags where the
      // columns agree.
      faithful |= std::strcmp(c.value, r.faithful) == 0;
      best |= std::strcmp(c.value, r.best) == 0;
    }
    if (!faithful || !best) return false;
  }
  for (const PresetSwitch& s : kPsxPresetSwitches)
    if (!psx_feature(p, s.package, s.feature, &f)) return false;
  return true;
}

// Starts with both presets possible and strikes out those that a value contradicts. A resolution
// of "4x" rules out the faithful one; if smoothing is then "sharp", the best one goes too and the
// result is -1.
int psx_current_preset(const LauncherModel* m) {
  if (!psx_preset_available(m)) return -1;
  const KeshLauncherCModProvider* p = provider_of(m);
  bool faithful = true, best = true;
  KeshLauncherCModFeature f;
  KeshLauncherCModOption o;
  for (const PresetRow& r : kPsxPreset) {
    // The result needs no test, because psx_preset_available has just found each of these
    // features.
    psx_feature(p, r.package, r.feature, &f);
    for (int i = 0; i < f.option_count; ++i) {
      if (!option_at(p, f, i, &o) || std::strcmp(o.id, r.option) != 0) continue;
      if (std::strcmp(o.value, r.faithful) != 0) faithful = false;
      if (std::strcmp(o.value, r.best) != 0) best = false;
    }
  }
  for (const PresetSwitch& s : kPsxPresetSwitches) {
    psx_feature(p, s.package, s.feature, &f);
    if ((f.enabled != 0) != (s.enabled != 0)) faithful = best = false;
  }
  const KeshLauncherCSettings& st = m->settings;
  // These are the settings psx_apply_preset writes after the provider calls. A value changed in
  // one place must change in the other, or a preset just applied would read as custom.
  if (st.RendererIndex != 1 || st.DisplayAspect != 0 || st.Widescreen != 0 || st.FrameInterpolation != 0 ||
      st.FrameGeneration != 0)
    return -1;
  return faithful ? 0 : best ? 1 : -1;
}

// Options are written first, then switches, and the model's settings last. Each successful step is
// recorded, so a refusal can be undone from the records.
bool psx_apply_preset(LauncherModel* m, bool best) {
  const KeshLauncherCModProvider* p = provider_of(m);
  auto enable = mod_slot<KeshModFeatureEnableFn>(p, kModFeatureEnable);
  if (!p || !enable) return false;
  // What each written row held before, so a refusal half-way leaves the choices as they were.
  struct Undo {
    const PresetRow* row;
    std::string value;
  };
  std::vector<Undo> written;
  std::vector<const PresetSwitch*> switched;
  std::vector<int> was_on;
  bool ok = true;
  KeshLauncherCModFeature f;
  KeshLauncherCModOption o;
  for (const PresetRow& r : kPsxPreset) {
    std::string before;
    if (psx_feature(p, r.package, r.feature, &f) && find_option(p, f, r.option, &o)) before = o.value;
    if (!set_option(p, r.package, r.feature, r.option, best ? r.best : r.faithful)) {
      ok = false;
      break;
    }
    // Recorded only after the write succeeded, so the refused row is not part of the undo. The
    // pointer into the static table stays valid.
    written.push_back({&r, before});
  }
  for (size_t i = 0; ok && i < 4; ++i) {
    const PresetSwitch& s = kPsxPresetSwitches[i];
    psx_feature(p, s.package, s.feature, &f);
    if (!enable(user_of(p), s.package, s.feature, s.enabled)) {
      ok = false;
      break;
    }
    switched.push_back(&s);
    // Runs parallel to switched: the same index gives the state that switch had before.
    was_on.push_back(f.enabled);
  }
  if (!ok) {
    mod_note_error(m);
    // Undoes in reverse, switches before options. The test comes before the decrement, so three
    // entries are visited as 2, 1, 0 and an empty list is skipped without the unsigned index
    // wrapping.
    for (size_t i = switched.size(); i-- > 0;) enable(user_of(p), switched[i]->package, switched[i]->feature, was_on[i]);
    for (size_t i = written.size(); i-- > 0;)
      set_option(p, written[i].row->package, written[i].row->feature, written[i].row->option, written[i].value.c_str());
    return false;
  }
  // Reached only when the provider took each row and switch, so a refusal leaves the renderer and
  // the settings below untouched.
  launcher_model_set_renderer(m, 1);
  m->settings.DisplayAspect = 0;
  m->settings.Widescreen = 0;
  m->settings.FrameInterpolation = 0;
  m->settings.FrameGeneration = 0;
  mod_refresh_bios(m);
  return true;
}

// Takes the result of psx_current_preset directly; -1 and other values give "Custom".
const char* psx_preset_name(int preset) { return preset == 0 ? "Faithful" : preset == 1 ? "Best" : "Custom"; }
