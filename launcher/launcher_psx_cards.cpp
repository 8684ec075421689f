/*
 * Draws the cards of a settings page as Dear ImGui child windows. A feature card looks its feature
 * up through the mod provider held in the model on each call and returns before drawing when the
 * lookup fails; the display and image quality cards need only a model. The feature struct is a
 * copy, so a click goes to the provider and shows in the copy after the next lookup. Display rows
 * instead read the model's settings and change them through launcher_model functions. IDs,
 * disabled scopes and children are pushed and popped in matching order within one call.
 */
#include "launcher/launcher_psx_cards.h"

#include <cstring>

#include "imgui.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_mods_internal.h"
#include "launcher/launcher_psx_features.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_settings_video.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

const KeshLauncherCModProvider* provider_of(const LauncherModel* m) { return m ? m->game.mod_provider : nullptr; }

// A provider may fill only some slots. Counting and fetching features are always required; the
// option slot is required only when the caller asks for it.
bool has_slots(const KeshLauncherCModProvider* p, bool options) {
  return p && p->slots[kModFeatureCount] && p->slots[kModFeatureGet] && (!options || p->slots[kModFeatureOptionGet]);
}

void begin_card(const char* id, const char* eyebrow) {
  // Zero width takes the space that is left. The result is ignored because ImGui wants EndChild
  // after BeginChild even when the child is clipped, so the caller must close the card on each
  // path that opened it.
  ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(eyebrow);
}

// Every option of the feature, in provider order; a failed fetch is skipped.
void feature_options(LauncherModel* m, const KeshLauncherCModFeature& f) {
  const KeshLauncherCModProvider* p = provider_of(m);
  auto get = mod_slot<KeshModFeatureOptionGetFn>(p, kModFeatureOptionGet);
  // A missing slot leaves get null and the loop does not start. Each pass begins with a zeroed
  // option, so nothing carries over from the one before.
  for (int i = 0; get && i < f.option_count; ++i) {
    KeshLauncherCModOption o{};
    if (get(p->slots[0], f.package_id, f.id, i, &o)) draw_mod_feature_option(m, f, o);
  }
}

// The "Enabled" switch and, disabled while the feature is off, its options.
void switch_and_options(LauncherModel* m, const LauncherTheme& th, const KeshLauncherCModFeature& f) {
  // The package and feature ids keep widgets with the same label, such as "##switch", apart
  // between features.
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.id);
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  psx_switch_row(m, th, "Enabled", f);
  // Nested inside the first disabled scope, which still holds when the feature is on. The switch
  // sits outside this one, so a feature that is off can be turned back on.
  ImGui::BeginDisabled(!f.enabled);
  feature_options(m, f);
  ImGui::EndDisabled();
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::PopID();
}

struct Mode {
  int value;
  const char* label;
};
// The values are what settings.Fullscreen stores; the array order is the order of the list.
const Mode kMode[] = {{2, "Exclusive"}, {1, "Borderless"}, {0, "Windowed"}};
struct Vsync {
  int value;
  const char* label;
};
// The values are what settings.VSync stores. vsync_row tests for 4 by number, so the VRR entry
// must keep that value.
const Vsync kVsyncChoices[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};

void hover_tip(const char* text) {
  // Looks at the item submitted last, so the call belongs right after the widget it explains.
  // AllowWhenDisabled lets a greyed-out row show its tip too.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr(text));
}

void renderer_row(LauncherModel* m, const LauncherTheme& th) {
  if (!launcher_model_renderer_offered(m)) return;
  const int n = launcher_model_renderer_count(m);
  float widest = 0.0f;
  for (int i = 0; i < n; ++i) settings_measure_label(launcher_model_renderer_label_at(m, i), &widest);
  const float w = settings_fit_w("Renderer", th, true, widest);
  row_label_right("Renderer", th, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##renderer", tr(launcher_model_renderer_label(m)))) {
    for (int i = 0; i < n; ++i) {
      const char* l = launcher_model_renderer_label_at(m, i);
      // Unnamed entries are left out of the list, but i still counts them, so the index passed to
      // launcher_model_set_renderer stays the renderer's own.
      if (!l || !*l) continue;
      ImGui::PushID(i);
      if (ImGui::Selectable(tr(l), i == m->settings.RendererIndex)) launcher_model_set_renderer(m, i);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  // A note can be longer than the card is wide: wrapped, not cut at its edge.
  const char* note = launcher_model_renderer_note(m);
  if (note && *note) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr(note));
    ImGui::PopTextWrapPos();
  }
}

void display_mode_row(LauncherModel* m, const LauncherTheme& th) {
  float widest = 0.0f;
  for (const Mode& c : kMode) settings_measure_label(c.label, &widest);
  const float w = settings_fit_w("Display Mode", th, true, widest);
  // Taken once, so the marked entry does not move while the list is being drawn. A value other
  // than 1 or 2 previews as "Windowed".
  const int cur = m->settings.Fullscreen;
  const char* preview = cur == 2 ? "Exclusive" : cur == 1 ? "Borderless" : "Windowed";
  row_label_right("Display Mode", th, w);
  ImGui::PushID("psx_display_mode");
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##mode", tr(preview))) {
    for (const Mode& c : kMode)
      if (ImGui::Selectable(tr(c.label), c.value == cur)) launcher_model_set_fullscreen(m, c.value);
    ImGui::EndCombo();
  }
  hover_tip("How the game fills your screen.\nExclusive: a dedicated full-screen mode, lowest latency.\nBorderless: "
            "full-screen in a borderless window, fast to alt-tab.\nWindowed: a resizable window at the size you "
            "choose.");
  ImGui::PopID();
}

void window_size_row(LauncherModel* m, const LauncherTheme& th) {
  if (!m->game.offers_video_settings) return;
  const float w = settings_cycle_w(m, "Window size", th, launcher_model_cycle_window_size,
                                   launcher_model_window_size_label);
  row_label_right("Window size", th, w);
  const bool locked = m->settings.Fullscreen != 0;
  ImGui::BeginDisabled(locked);
  if (launcher_cycle_button("window_size", launcher_model_window_size_label(m), w))
    launcher_model_cycle_window_size(m);
  ImGui::EndDisabled();
  // The button is still the last item after EndDisabled, and a disabled item reports hovering only
  // with this flag.
  if (locked && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr("Only used in Windowed mode."));
}

// The card hides "VRR" when the game does not offer it, as the video panel does: the model would
// refuse the pick anyway.
void vsync_row(LauncherModel* m, const LauncherTheme& th) {
  // The override row is tried only when the game offers vsync; if it returns true, no choice list
  // follows.
  if (!m->game.offers_vsync || draw_vsync_overridden_row(m, th)) return;
  const bool vrr = m->game.offers_vrr != 0;
  float widest = 0.0f;
  // Only labels that will be listed are measured, so a hidden "VRR" cannot affect the width.
  for (const Vsync& c : kVsyncChoices)
    if (vrr || c.value != 4) settings_measure_label(c.label, &widest);
  const float w = settings_fit_w("VSync", th, true, widest);
  row_label_right("VSync", th, w);
  ImGui::PushID("psx_vsync");
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##vsync", tr(launcher_model_vsync_label(m)))) {
    for (const Vsync& c : kVsyncChoices) {
      if (!vrr && c.value == 4) continue;
      if (ImGui::Selectable(tr(c.label), c.value == m->settings.VSync)) launcher_model_set_vsync(m, c.value);
    }
    ImGui::EndCombo();
  }
  hover_tip("On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display latency, may "
            "tear.\nAdaptive: vsync while the game keeps up, immediate when it drops.\nVRR: hand pacing to a "
            "variable-refresh display.");
  ImGui::PopID();
}

void advanced_rows(LauncherModel* m, const LauncherTheme& th) {
  if (!ImGui::CollapsingHeader(tr("Advanced"))) return;
  KeshLauncherCSettings& s = m->settings;
  // Renderer 0 gets no interpolation rows, whatever the game offers.
  if (m->game.offers_frame_interpolation && s.RendererIndex != 0) {
    row_label_right("Frame interpolation", th, ImGui::GetFrameHeight());
    bool fi = s.FrameInterpolation != 0;
    if (ImGui::Checkbox("##fi", &fi)) launcher_model_toggle_frame_interp(m);
    // Reads the model through s and not the checkbox's local fi, so it follows what the toggle
    // call left in the settings.
    if (s.FrameInterpolation) {
      const float w = settings_cycle_w(m, "Presentation target", th, launcher_model_cycle_interp_fps,
                                       launcher_model_interp_fps_label);
      row_label_right("Presentation target", th, w);
      if (launcher_cycle_button("interp_fps", launcher_model_interp_fps_label(m), w))
        launcher_model_cycle_interp_fps(m);
    }
  }
  if (m->game.offers_skip_fmv) {
    row_label_right("Skip FMVs", th, ImGui::GetFrameHeight());
    bool on = s.SkipFmv != 0;
    if (ImGui::Checkbox("##skipfmv", &on)) launcher_model_toggle_skip_fmv(m);
  }
}

}  // namespace

void psx_feature_card(LauncherModel* m, const LauncherTheme& th, const char* title, const char* package) {
  const KeshLauncherCModProvider* p = provider_of(m);
  KeshLauncherCModFeature f;
  // The slots are tested first, so the lookup does not run without a provider. A null model ends
  // here as well, since provider_of then gives null.
  if (!has_slots(p, true) || !psx_package_feature(p, package, &f)) return;
  begin_card(package, title);
  switch_and_options(m, th, f);
  // Printed through "%s", so a percent sign in the text is not taken as a format.
  if (f.diagnostic[0]) ImGui::TextColored(lng_vec4(th.text_muted), "%s", f.diagnostic);
  ImGui::EndChild();
}

void psx_pgxp_cpu_card(LauncherModel* m, const LauncherTheme& th) {
  psx_feature_card(m, th, "PGXP CPU / CULLING", "psx.enhancement.pgxp");
}

void psx_display_card(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  begin_card("Display", "DISPLAY");
  renderer_row(m, th);
  display_mode_row(m, th);
  draw_aspect_row(m, th);
  window_size_row(m, th);
  psx_internal_resolution_row(m, th);
  vsync_row(m, th);
  hdpack_basic_row(m, th);
  advanced_rows(m, th);
  ImGui::EndChild();
}

void psx_image_quality_card(LauncherModel* m, const LauncherTheme&) {
  if (!m) return;
  const KeshLauncherCModProvider* p = provider_of(m);
  KeshLauncherCModFeature f;
  // A successful lookup has already read through p, which is why the code below uses p->slots
  // without a null test once found is true.
  const bool found = psx_package_feature(p, "psx.enhancement.image-filtering", &f);
  // The card's options only apply while the feature is on, so it is kept on while the card is shown.
  if (found && !f.enabled) {
    change_mod_feature(m, f, true);
    // f is a copy from before the change, so it is fetched again. If the feature is still off, the
    // options below are drawn greyed out.
    psx_package_feature(p, "psx.enhancement.image-filtering", &f);
  }
  begin_card("Image Quality", "IMAGE QUALITY");
  if (found && p->slots[kModFeatureOptionGet]) {
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    ImGui::BeginDisabled(!launcher_model_can_open_mods(m) || !f.enabled);
    feature_options(m, f);
    ImGui::EndDisabled();
    ImGui::PopID();
    ImGui::PopID();
  }
  psx_runtime_rows(m, "display", "Image", false);
  psx_advanced_section(m, "display", "Image");
  ImGui::EndChild();
}

void psx_dynamic_resolution_card(LauncherModel* m, const LauncherTheme& th) {
  const KeshLauncherCModProvider* p = provider_of(m);
  KeshLauncherCModFeature f;
  if (!has_slots(p, false) || !psx_package_feature(p, kPsxIrPackage, &f)) return;
  // Must come before the rows: each of them looks the feature up again and locks itself while it
  // is off.
  psx_ir_switch_on(m, &f);
  begin_card("Dynamic resolution", "DYNAMIC RESOLUTION");
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  psx_package_option_row(m, th, kPsxIrPackage, "dynamic_resolution", "Dynamic resolution");
  psx_package_option_row(m, th, kPsxIrPackage, "minimum", "Lowest resolution");
  psx_package_option_row(m, th, kPsxIrPackage, "supersample", "Supersample factor");
  ImGui::EndDisabled();
  ImGui::EndChild();
  ImGui::Dummy(ImVec2(0.0f, th.space_m));
}

void psx_crt_card(LauncherModel* m, const LauncherTheme& th) {
  const KeshLauncherCModProvider* p = provider_of(m);
  KeshLauncherCModFeature f;
  if (!has_slots(p, true) || !psx_package_feature(p, "psx.enhancement.crt-filter", &f)) return;
  begin_card("CRT Filter", "CRT FILTER");
  switch_and_options(m, th, f);
  ImGui::EndChild();
}
