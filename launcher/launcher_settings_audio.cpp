/*
 * Draws the audio settings rows, which draw_audio_controls puts out in a fixed order and
 * panel_audio_draw wraps in a bordered child. Rows read the model's settings afresh each frame and
 * change them through launcher_model_* calls. The audio buffer is the exception: its value belongs
 * to a mod feature's option, found and written through the function slots of the game's mod
 * provider. Its slider works in 5 ms positions, converted to and from milliseconds around the
 * widget.
 */
#include "launcher/launcher_settings_audio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_mods_internal.h"
#include "launcher/launcher_psx_features.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_settings_video.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// Outside the compact layout the volume row's control is the two buttons, the value and two gaps.
constexpr float kVolumeRowWidth = 32.0f + 6.0f + 58.0f + 6.0f + 32.0f;

// `v` is the control width in the compact layout, or 0 for the fixed width. The value field takes
// what two 32-wide buttons and two gaps of 6 leave, but at least 58: a `v` of 200 leaves 124.
void volume_row(LauncherModel* m, const LauncherTheme& th, float v) {
  const float control_w = v > 0.0f ? v : kVolumeRowWidth;
  row_label_right("Volume", th, control_w);
  ImGui::PushID("vol");
  const float t = v > 0.0f ? std::max(58.0f, v - 76.0f) : 58.0f;
  const bool minus = glyph_button("##minus", "-", ImVec2(32.0f, 30.0f));
  ImGui::SameLine(0.0f, 6.0f);
  // Remembered so the text can be centred in the field and the plus button placed from the field's
  // start. The button then stays put when the text grows from "5%" to "100%".
  const float field_x = ImGui::GetCursorPosX();
  char text[16];
  std::snprintf(text, sizeof text, "%d%s", m->settings.Volume, "%");
  ImGui::AlignTextToFramePadding();
  ImGui::SetCursorPosX(field_x + std::max(0.0f, (t - ImGui::CalcTextSize(text).x) * 0.5f));
  ImGui::TextUnformatted(text);
  ImGui::SameLine(field_x + t + 6.0f);
  const bool plus = glyph_button("##plus", "+", ImVec2(32.0f, 30.0f));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Adjust the game's output volume."));
  ImGui::PopID();
  if (plus)
    launcher_model_volume_delta(m, 5);
  else if (minus)
    launcher_model_volume_delta(m, -5);
}

void device_row(LauncherModel* m, const LauncherTheme& th) {
  const KeshLauncherCGameInfo& g = m->game;
  // Without a device list the row is left out altogether.
  if (g.audio_device_count <= 0 || !g.audio_devices) return;
  const char* const* names = static_cast<const char* const*>(g.audio_devices);
  row_label("Output device", th);
  // ImGui gives zero and negative widths special meanings, so the width is kept at 1 or more.
  ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x));
  if (ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) {
    // An empty AudioDevice stands for the system default, and choosing this entry passes null to
    // the model.
    if (ImGui::Selectable(tr("(system default)"), m->settings.AudioDevice[0] == '\0'))
      launcher_model_set_audio_device(m, nullptr);
    for (int i = 0; i < g.audio_device_count; ++i) {
      // Null and empty names are skipped; an empty one would be indistinguishable from the system
      // default.
      if (!names[i] || !*names[i]) continue;
      // The index keeps the ImGui ids apart when two devices share a name.
      ImGui::PushID(i);
      if (ImGui::Selectable(names[i], std::strcmp(names[i], m->settings.AudioDevice) == 0))
        launcher_model_set_audio_device(m, names[i]);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

void msu1_rows(LauncherModel* m, const LauncherTheme& th) {
  if (!m->game.offers_msu1) return;
  bool on = m->settings.Msu1Enabled != 0;
  // `on` is only a copy for drawing. Checkbox returns true just when it is clicked, so flipping
  // the model's own value keeps both in step.
  if (ImGui::Checkbox(tr("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
  const char* note = m->game.msu1_help;
  if (note && *note) {
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::TextColored(lng_vec4(th.accent), "(?)");
    if (ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(360.0f);
      ImGui::TextUnformatted(tr(note));
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
  ImGui::SameLine(0.0f, 14.0f);
  char shown[512];
  // The folder text gets what the 78-wide Browse button and a gap leave, but never less than 50,
  // and is shortened to fit.
  const float w = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - th.space_s);
  elide_left(m->settings.Msu1Dir[0] ? m->settings.Msu1Dir : tr("(not set)"), w, shown, sizeof shown);
  ImGui::TextColored(lng_vec4(th.text_muted), "%s", shown);
  ImGui::SameLine();
  // Moves the button to the right edge by the space left over: with 178 available it shifts by
  // 100.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 78.0f));
  ImGui::PushID("msu1");
  if (ImGui::Button(tr("Browse"), ImVec2(78.0f, 30.0f)))
    ui_pick_folder(m, tr("Select MSU-1 music folder"), [m](const char* path) {
      // A null path leaves the folder as it was.
      if (path) launcher_model_set_msu1_dir(m, path);
    });
  ImGui::PopID();
}

// One width serves both the label and the button so that they line up. The label is read before
// `cycle` runs, so a click shows its new value in the next frame.
void cycle_row(LauncherModel* m, const LauncherTheme& th, const char* label, const char* id,
               void (*cycle)(LauncherModel*), const char* (*label_fn)(const LauncherModel*)) {
  const float w = settings_cycle_w(m, label, th, cycle, label_fn);
  row_label_right(label, th, w);
  if (launcher_cycle_button(id, label_fn(m), w)) cycle(m);
}

// column_layout picks the outer container's height by an identical test; if the two differ, the
// inner child no longer suits the box around it.
bool audio_tall(const LauncherModel* m) {
  return m->game.offers_spu_high_quality || m->game.language_count > 0 || m->game.audio_device_count > 0;
}

}  // namespace

// Maps milliseconds to one of 33 slider positions, clamped at both ends: 70 gives 10 and 250 gives
// 32. Values between steps round down, so 97 gives 15, which stands for 95.
int launcher_audio_buffer_position(int ms) { return ms < 20 ? 0 : ms > 180 ? 32 : (ms - 20) / 5; }

// Shows the true value even outside the slider's range, so 200 reads as more reserve. Exactly 20
// and exactly 70 have wordings of their own. `size` must be positive.
void launcher_audio_buffer_text(int ms, char* out, int size) {
  const char* word = ms < 20    ? "Experimental"
                     : ms == 20 ? "Experimental / Unstable"
                     : ms < 70  ? "Experimental"
                     : ms == 70 ? "Recommended"
                                : "More reserve";
  std::snprintf(out, static_cast<size_t>(size), "%d ms - %s", ms, tr(word));
}

// Returns true only when the user moves the slider or presses the reset button. Until then `*ms`
// is untouched, so a value between steps is not rounded merely by being shown.
bool draw_audio_buffer_slider(const char* id, int* ms) {
  if (!ms) return false;
  int pos = launcher_audio_buffer_position(*ms);
  char shown[96], fmt[200];
  launcher_audio_buffer_text(*ms, shown, sizeof shown);
  // The slider shows milliseconds, not its position: the text is passed with '%' doubled.
  size_t n = 0;
  // The bound leaves room for a doubled character and the terminator. At most 95 characters come
  // in, so even full doubling fits in the 200 bytes.
  for (const char* c = shown; *c && n + 2 < sizeof fmt; ++c) {
    if (*c == '%') fmt[n++] = '%';
    fmt[n++] = *c;
  }
  fmt[n] = '\0';
  bool changed = false;
  ImGui::PushID(id);
  // NoInput turns off typing a number into the slider, because a typed number would be taken as a
  // position and not as milliseconds.
  if (ImGui::SliderInt(id, &pos, 0, 32, fmt, ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput)) {
    *ms = pos * 5 + 20;
    changed = true;
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr("20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. "
                               "Below 70 ms: Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This "
                               "is not measured speaker latency."));
  // Reports a change even when the value already was 70, so the caller writes it again.
  if (ImGui::SmallButton(tr("Reset to Defaults"))) {
    *ms = 70;
    changed = true;
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr("Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are "
                               "unchanged."));
  ImGui::PopID();
  return changed;
}

void draw_audio_buffer_setting(LauncherModel* m, const LauncherTheme& th) {
  // All four slots are needed to find, read and write the option; if one is empty, nothing is
  // drawn. Slot 0 is handed to each call as its first argument.
  const KeshLauncherCModProvider* p = m ? m->game.mod_provider : nullptr;
  if (!p || !p->slots[kModFeatureCount] || !p->slots[kModFeatureGet] || !p->slots[kModFeatureOptionGet] ||
      !p->slots[kModFeatureSetOption])
    return;
  auto count = mod_slot<KeshModFeatureCountFn>(p, kModFeatureCount);
  auto get = mod_slot<KeshModFeatureGetFn>(p, kModFeatureGet);
  KeshLauncherCModFeature f{};
  bool found = false;
  const int n = count(p->slots[0]);
  // Stops at the first feature that matches both ids and is listed. The loop condition is tested
  // before `f` is cleared again, so `f` still holds the match afterwards.
  for (int i = 0; i < n && !found; ++i) {
    f = KeshLauncherCModFeature{};
    found = get(p->slots[0], i, &f) && std::strcmp(f.id, "low-latency-audio") == 0 &&
            std::strcmp(f.package_id, "psx.audio.low-latency") == 0 && launcher_mod_feature_listed(p, &f);
  }
  if (!found) return;
  auto option_get = mod_slot<KeshModFeatureOptionGetFn>(p, kModFeatureOptionGet);
  auto set = mod_slot<KeshModFeatureSetOptionFn>(p, kModFeatureSetOption);
  ImGui::PushID("audio_buffer_settings");
  // The rows stay visible but greyed out while mods cannot be opened or the feature is switched
  // off.
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m) || !f.enabled);
  for (int i = 0; i < f.option_count; ++i) {
    KeshLauncherCModOption o{};
    if (!option_get(p->slots[0], f.package_id, f.id, i, &o)) continue;
    if (std::strcmp(o.id, "target_ms") == 0) {
      // The slider's positions are fixed to 20-180 in steps of 5, so an option declaring other
      // bounds is not drawn.
      if (o.min != 20 || o.max != 180 || o.step != 5) continue;
      ImGui::BeginDisabled(o.disabled != 0);
      row_label_right("Audio Buffer", th, 150.0f);
      // Option values are text. One that does not start with a number reads as 0, which puts the
      // slider at its lowest position.
      int ms = static_cast<int>(std::strtol(o.value, nullptr, 10));
      ImGui::SetNextItemWidth(150.0f);
      if (draw_audio_buffer_slider("##buffer", &ms) && !o.disabled) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", ms);
        // A refused write is reported through the mod error note. The next frame reads the option
        // again, so the slider shows what the provider holds.
        if (!set(p->slots[0], f.package_id, f.id, "target_ms", text)) mod_note_error(m);
      }
      ImGui::EndDisabled();
    } else if (std::strcmp(o.id, "diagnostics") == 0) {
      draw_mod_feature_option(m, f, o);
    }
  }
  ImGui::TextDisabled("%s", tr("Applies at next game start."));
  ImGui::EndDisabled();
  ImGui::PopID();
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  eyebrow_tracked("AUDIO");
  // The fitted width applies in the compact layout only; 0 makes volume_row use its fixed width.
  const float v = g_psx_compact_settings ? settings_fit_w("Volume", th, true, 0.0f) : 0.0f;
  const LauncherSystemProfile* prof = m->system_profile;
  // A profile with an audio panel of its own gets no sample rate row here.
  if (!prof || !prof->audio_panel) {
    cycle_row(m, th, "Sample rate", "sample_rate", launcher_model_cycle_freq, launcher_model_freq_label);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Choose the host audio output sample rate. Game and music speed stay unchanged."));
  }
  volume_row(m, th, v);
  device_row(m, th);
  if (m->game.offers_spu_high_quality) {
    // A checkbox without a label is a square of the frame height, so that is the width to reserve
    // at the right.
    row_label_right("High-quality SPU", th, ImGui::GetFrameHeight());
    bool on = m->settings.SpuHighQuality != 0;
    if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(m);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Enhance supported SPU voices after verification. CD/XA movie audio immediately uses "
                                 "the full original mix; other unsupported mixes fall back after verification. No "
                                 "extra delay is added."));
  }
  msu1_rows(m, th);
  // The language choice shares this panel, under its own heading, when the game has languages to
  // offer.
  if (m->game.language_count > 0) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    eyebrow_tracked("LOCALIZATION");
    cycle_row(m, th, "Language", "language", launcher_model_cycle_language, launcher_model_language_label);
  }
  draw_audio_buffer_setting(m, th);
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  // With extra rows or a single column the child grows with its content. Otherwise it fills the
  // fixed-height box that column_layout opened, with scrolling off so the short panel stays still
  // under the mouse wheel.
  if (audio_tall(m) || !g_settings_two_col)
    ImGui::BeginChild("audio", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  else
    ImGui::BeginChild("audio", ImVec2(0, 0), ImGuiChildFlags_Borders,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  draw_audio_controls(m, th);
  ImGui::EndChild();
}
