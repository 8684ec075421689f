/*
 * Draws the display card of the settings view in Dear ImGui's immediate mode: rows read their
 * value from the model's settings as they are drawn and hand a change to a launcher_model_
 * function, or, for the render pipeline switches, write the setting directly. panel_video_draw
 * opens the bordered child window and draw_display_controls fills it with one of two forms, picked
 * by what the game offers. The forms fix the order of the rows, while most optional rows test
 * their own offer flag and draw nothing when it is off. Only those two entry points test the model
 * for null; the rows below them need a valid one.
 */
#include "launcher/launcher_settings_video.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_shaders.h"
#include "launcher/launcher_widgets.h"

// Read by panel_video_draw: while true, a card with few rows fills the height it is given instead
// of sizing itself to its content.
bool g_settings_two_col = false;

namespace {

// Translation happens at draw time, so the tables, labels and tips here stay plain English
// literals. Pass text through it once, at the point where it is shown.
const char* tr(const char* s) { return launcher_i18n_text(s); }

// The value is what the settings hold and need not match the row's position in its table; the
// label is the untranslated text.
struct Choice {
  int value;
  const char* label;
};
const Choice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
const Choice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const Choice kRunAheadChoices[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
// The values do not follow the list order: Off is 2 and On is 1, and 0 is not an entry.
// vsync_checkbox_row relies on 2 meaning Off, and the with_vrr tests below rely on 4 meaning VRR.
const Choice kVsyncChoices[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};

// Shorthand for the game's offer flags. It dereferences the model, so m must not be null.
const KeshLauncherCGameInfo& G(const LauncherModel* m) { return m->game; }

// Linear search by value. A value outside the table gives an empty string, not null, so the result
// can go straight to a combo preview: a run-ahead of 7 previews as blank.
template <size_t N>
const char* choice_label(const Choice (&table)[N], int value) {
  for (const Choice& c : table)
    if (c.value == value) return c.label;
  return "";
}

// Measures the table's labels so that a combo's width does not depend on the current choice. Give
// the same with_vrr here and to choice_combo, or the width is worked out for a different list from
// the one shown. The test looks at the number 4 alone, which is also "4x" and "4 frames" in other
// tables, so false suits kVsyncChoices only.
template <size_t N>
float widest_choice(const Choice (&table)[N], bool with_vrr = true) {
  float w = 0.0f;
  for (const Choice& c : table)
    if (with_vrr || c.value != 4) settings_measure_label(c.label, &w);
  return w;
}

// A combo over a choice table; returns the picked value or -1.
template <size_t N>
int choice_combo(const char* id, const char* preview, const Choice (&table)[N], int current, bool with_vrr = true) {
  // No table holds a negative value, so -1 can mean no pick. Callers must test for >= 0, since 0
  // is a real choice (Off) in two of the tables.
  int picked = -1;
  if (ImGui::BeginCombo(id, tr(preview))) {
    for (const Choice& c : table) {
      if (!with_vrr && c.value == 4) continue;
      const bool sel = c.value == current;
      // Clicking the entry that is already current also counts as a pick, so a caller may receive
      // the value it passed in.
      if (ImGui::Selectable(tr(c.label), sel)) picked = c.value;
      // Opens the list with keyboard and gamepad focus on the current entry, not on the first one.
      if (sel) ImGui::SetItemDefaultFocus();
    }
    // ImGui wants EndCombo only after a BeginCombo that returned true, hence its place inside the
    // block.
    ImGui::EndCombo();
  }
  return picked;
}

// Works on the last item submitted, so call it directly after the control it explains, before
// drawing anything else. Disabled items count as hovered too, which lets the greyed rewind rows
// still show their tips.
void hover_tip(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr(text));
}

// Returns true in the frame the box is clicked. The ticked state lives in a local copy that is
// thrown away, so the caller has to change the setting itself; the box is drawn from that setting
// again next frame. Any nonzero value shows as ticked.
bool check_row(const LauncherTheme& th, const char* label, const char* id, int value) {
  row_label_right(label, th, ImGui::GetFrameHeight());
  bool v = value != 0;
  return ImGui::Checkbox(id, &v);
}

// One button that steps to the next value on each click. The text is fetched before cycle runs, so
// the new value appears on the button in the next frame.
void cycle_row(LauncherModel* m, const LauncherTheme& th, const char* label, const char* id,
               void (*cycle)(LauncherModel*), const char* (*label_fn)(const LauncherModel*)) {
  const float w = settings_cycle_w(m, label, th, cycle, label_fn);
  row_label_right(label, th, w);
  if (launcher_cycle_button(id, label_fn(m), w)) cycle(m);
}

// Shared by draw_aspect_row and launcher_video_tall so that the row and the card's height rule
// agree. A value list counts only if it is both non-null and non-empty; otherwise view_modes must
// be nonzero.
bool aspect_shown(const LauncherModel* m) {
  return (G(m).aspect_values && G(m).aspect_count > 0) || G(m).view_modes != 0;
}

void screen_layout_row(LauncherModel* m, const LauncherTheme& th) {
  if (G(m).display_layout_count > 0)
    cycle_row(m, th, "Screen layout", "screen_layout", launcher_model_cycle_display_layout,
              launcher_model_display_layout_label);
}

void integer_scale_row(LauncherModel* m, const LauncherTheme& th) {
  // check_row both draws the row and reports the click, so the offer flag must stay on the left of
  // the && for the row to be left out. The other one-line switches here work the same way.
  if (G(m).offers_integer_scale && check_row(th, "Integer scaling", "##intscale", m->settings.IntegerScale))
    launcher_model_toggle_integer_scale(m);
}

void affine_row(LauncherModel* m, const LauncherTheme& th) {
  if (G(m).offers_affine_filter &&
      check_row(th, "Affine background smoothing", "##affine_filter", m->settings.AffineFilter))
    launcher_model_toggle_affine_filter(m);
}

void frame_blend_row(LauncherModel* m, const LauncherTheme& th) {
  if (!G(m).offers_frame_blend) return;
  if (check_row(th, "Frame blending", "##frame_blend", m->settings.FrameBlend)) launcher_model_toggle_frame_blend(m);
  hover_tip("Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n"
            "(thrusters, explosions) as a CRT would; costs a\nlittle motion ghosting.");
}

void linear_filter_row(LauncherModel* m, const LauncherTheme& th) {
  // This flag is the reverse of the offers_ ones: zero means the row is shown.
  if (!G(m).hides_linear_filter && check_row(th, "Linear filtering", "##filter", m->settings.LinearFiltering))
    launcher_model_toggle_filter(m);
}

void frame_interp_rows(LauncherModel* m, const LauncherTheme& th) {
  // With the renderer at index 0 both rows disappear, but the stored FrameInterpolation value is
  // left as it is.
  if (!G(m).offers_frame_interpolation || m->settings.RendererIndex == 0) return;
  if (check_row(th, "Frame interpolation", "##fi", m->settings.FrameInterpolation)) launcher_model_toggle_frame_interp(m);
  if (m->settings.FrameInterpolation)
    cycle_row(m, th, "Presentation target", "interp_fps", launcher_model_cycle_interp_fps,
              launcher_model_interp_fps_label);
}

void skip_fmv_row(LauncherModel* m, const LauncherTheme& th) {
  if (G(m).offers_skip_fmv && check_row(th, "Skip FMVs", "##skipfmv", m->settings.SkipFmv))
    launcher_model_toggle_skip_fmv(m);
}

void vsync_checkbox_row(LauncherModel* m, const LauncherTheme& th) {
  // draw_vsync_overridden_row draws the locked row itself and returns true, so going on would show
  // VSync twice. The offer test comes first, otherwise a game without the option could still get
  // the locked row.
  if (!G(m).offers_vsync || draw_vsync_overridden_row(m, th)) return;
  // The box has two states for four modes: On (1), Adaptive (3) and VRR (4) all show as ticked,
  // and only 2 shows as clear.
  if (check_row(th, "VSync", "##vsync", m->settings.VSync != 2)) launcher_model_toggle_vsync(m);
  hover_tip("On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display latency, may "
            "tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the "
            "game fast.");
}

// The four-mode counterpart of vsync_checkbox_row, used by full_form. One vrr flag goes to both
// the width and the list, so VRR is neither measured nor listed where the game does not offer it.
void vsync_combo_row(LauncherModel* m, const LauncherTheme& th) {
  if (!G(m).offers_vsync || draw_vsync_overridden_row(m, th)) return;
  const bool vrr = G(m).offers_vrr != 0;
  const float w = settings_fit_w("VSync", th, true, widest_choice(kVsyncChoices, vrr));
  row_label_right("VSync", th, w);
  ImGui::SetNextItemWidth(w);
  const int v = choice_combo("##vsync_mode", launcher_model_vsync_label(m), kVsyncChoices, m->settings.VSync, vrr);
  hover_tip("VRR: software-paced presentation for variable-refresh displays.\nOn: the swap waits for the panel — no "
            "tearing.\nOff: swap immediately — lowest display latency, may tear.\nAdaptive: vsync while the game "
            "keeps up, immediate when it drops below the refresh rate.\n\nThe runtime still paces frames to the "
            "console's own rate either way, so Off does not run the game fast.");
  if (v >= 0) launcher_model_set_vsync(m, v);
}

// HD textures are drawn by the OpenGL renderer only: said under the switch when it is on with another.
void hdpack_renderer_note(LauncherModel* m, const LauncherTheme& th) {
  if (const char* note = launcher_model_opengl_only_note(m); note && m->settings.HdPack)
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr(note));
}

}  // namespace

void hdpack_basic_row(LauncherModel* m, const LauncherTheme& th) {
  if (!G(m).offers_hd_pack) return;
  bool on = m->settings.HdPack != 0;
  if (ImGui::Checkbox(tr("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine();
  // Room for the path once the 78 wide button and a gap are taken off, but never below 50. With
  // 400 left and a gap of 8 the path gets 314; with 100 left the sum is 14, so it gets 50.
  const float w = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - th.space_s);
  char shown[512];
  elide_left(m->settings.HdPackDir[0] ? m->settings.HdPackDir : tr("(not set)"), w, shown, sizeof shown);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(lng_vec4(th.text_muted), "%s", shown);
  ImGui::SameLine();
  // Moves the button to the right edge by skipping whatever space exceeds its 78 width. The lower
  // bound of 0 keeps the cursor from moving back over the path when the row is narrow.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 78.0f));
  // A button's ID comes from its label, so this scope keeps it apart from any other "Browse"
  // button in the same window.
  ImGui::PushID("hdpack");
  const bool browse = ImGui::Button(tr("Browse"), ImVec2(78.0f, 30.0f));
  ImGui::PopID();
  if (browse)
    ui_pick_folder(m, tr("Select HD pack folder (contains replacements)"), [m](const char* path) {
      // A null path leaves the current folder in place. The lambda keeps the raw model pointer, so
      // the model must still exist whenever the picker calls it.
      if (path) launcher_model_set_hdpack_dir(m, path);
    });
  hdpack_renderer_note(m, th);
}

namespace {

void hdpack_full_row(LauncherModel* m, const LauncherTheme& th) {
  if (!G(m).offers_hd_pack) return;
  bool on = m->settings.HdPack != 0;
  if (ImGui::Checkbox(tr("HD textures"), &on)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine();
  const char* dir = m->settings.HdPackDir;
  // Ends up just past the last separator of either kind, so "/games/packs/hd" shows as "hd". The
  // tooltip below carries the whole path.
  const char* last = dir;
  for (const char* c = dir; *c; ++c)
    if (*c == '/' || *c == '\\') last = c + 1;
  char shown[512];
  elide_left(dir[0] ? last : tr("(none selected)"), std::max(1.0f, ImGui::GetContentRegionAvail().x), shown,
             sizeof shown);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(lng_vec4(th.text_muted), "%s", shown);
  if (dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
  hdpack_renderer_note(m, th);
}

void fmv_filter_row(LauncherModel* m, const LauncherTheme& th) {
  if (!G(m).offers_fmv_filter) return;
  // draw_aspect_row also names its button "##cycle"; this scope gives the two different IDs.
  ImGui::PushID("fmv_filter");
  // The choice is open when the game has no antialiasing option or antialiasing is on. If the
  // option exists and is set to 0, a disabled button reading "Nearest" stands in, and the stored
  // FMV filter is not touched, so it shows again once antialiasing is back on.
  if (!G(m).offers_antialiasing || m->settings.AntiAliasing != 0) {
    cycle_row(m, th, "FMV filtering", "##cycle", launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label);
  } else {
    const float w = settings_fit_w("FMV filtering", th, false, ImGui::CalcTextSize(tr("Nearest")).x);
    row_label_right("FMV filtering", th, w);
    ImGui::BeginDisabled();
    launcher_cycle_button("##cycle", "Nearest", w);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr("Antialiasing is off, so video is presented with hard pixels."));
  }
  ImGui::PopID();
}

void scanline_rows(LauncherModel* m, const LauncherTheme& th) {
  if (!G(m).offers_scanlines) return;
  row_label("Scanlines", th);
  bool on = m->settings.Scanlines != 0;
  if (ImGui::Checkbox("##scanlines", &on)) launcher_model_toggle_scanlines(m);
  hover_tip("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
            "cleanest when the\nwindow is at least twice the console's line count tall.");
  // Tested after the checkbox has been handled, so the strength row goes by the setting as it
  // stands after a click.
  if (!m->settings.Scanlines) return;
  row_label("Scanline strength", th);
  ImGui::PushID("scanline_strength");
  ImGui::SetNextItemWidth(150.0f);
  // The slider edits this local copy, and the model is told only in frames where the slider
  // reports a change. The format prints 40 as "40%".
  int pct = launcher_model_scanline_strength_pct(m);
  if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%")) launcher_model_set_scanline_strength_pct(m, pct);
  ImGui::PopID();
}

void rewind_rows(LauncherModel* m, const LauncherTheme& th) {
  if (!G(m).offers_rewind) return;
  if (check_row(th, "Rewind", "##rewind_enabled", m->settings.RewindEnabled)) launcher_model_toggle_rewind_enabled(m);
  hover_tip("Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the stored "
            "history.");
  // With rewind off, the two rows below stay visible but greyed. Nothing may return between here
  // and EndDisabled, or the rest of the card would be drawn inside the disabled block.
  ImGui::BeginDisabled(!m->settings.RewindEnabled);
  cycle_row(m, th, "Rewind buffer", "rewind_depth", launcher_model_cycle_rewind_depth, launcher_model_rewind_depth_label);
  hover_tip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
            "memory.\nTakes effect on the next launch.");
  cycle_row(m, th, "Rewind interval", "rewind_interval", launcher_model_cycle_rewind_interval,
            launcher_model_rewind_interval_label);
  hover_tip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nSmaller intervals give finer control when "
            "choosing a moment.\nTakes effect on the next launch.");
  ImGui::EndDisabled();
}

void renderer_row(LauncherModel* m, const LauncherTheme& th) {
  if (!launcher_model_renderer_offered(m)) return;
  const int n = launcher_model_renderer_count(m);
  float widest = 0.0f;
  // Measures the label of each renderer, not just the current one, so the combo keeps its width
  // when the choice changes.
  for (int i = 0; i < n; ++i) settings_measure_label(launcher_model_renderer_label_at(m, i), &widest);
  const float w = settings_fit_w("Renderer", th, true, widest);
  row_label_right("Renderer", th, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##renderer", tr(launcher_model_renderer_label(m)))) {
    for (int i = 0; i < n; ++i) {
      const char* l = launcher_model_renderer_label_at(m, i);
      // Skips a renderer without a label but does not renumber the rest: if entry 1 of three is
      // blank, picking the last one still sets index 2.
      if (!l || !*l) continue;
      // Scoping by index keeps the entries distinct even if two renderers share a label.
      ImGui::PushID(i);
      if (ImGui::Selectable(tr(l), i == m->settings.RendererIndex)) launcher_model_set_renderer(m, i);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", tr(launcher_model_renderer_label(m)));
  // A note can be longer than the card is wide: wrapped, not cut at its edge.
  const char* note = launcher_model_renderer_note(m);
  if (note && *note) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr(note));
    ImGui::PopTextWrapPos();
  }
}

void internal_resolution_rows(LauncherModel* m, const LauncherTheme& th) {
  // The resolution list takes precedence and supersampling is the fallback, so at most one of the
  // two controls is drawn.
  if (launcher_model_internal_resolution_offered(m)) {
    const int n = launcher_model_internal_resolution_count(m);
    float widest = 0.0f;
    for (int i = 0; i < n; ++i) settings_measure_label(launcher_model_internal_resolution_label_at(m, i), &widest);
    const float w = settings_fit_w("Internal resolution", th, true, widest);
    row_label_right("Internal resolution", th, w);
    ImGui::SetNextItemWidth(w);
    const int cur = launcher_model_internal_resolution_index(m);
    if (ImGui::BeginCombo("##internal_resolution", tr(launcher_model_internal_resolution_label(m)))) {
      for (int i = 0; i < n; ++i) {
        ImGui::PushID(i);
        if (ImGui::Selectable(tr(launcher_model_internal_resolution_label_at(m, i)), i == cur))
          launcher_model_set_internal_resolution(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    // Must follow the combo directly, because the tip attaches to the last item and the note below
    // is an item of its own.
    hover_tip("Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch "
              "display uses your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your "
              "monitor's resolution and steps down\nwhen the game would miss frames, then back up.\nNetplay: your "
              "view only; other players are unaffected.");
    const char* note = launcher_model_internal_resolution_note(m);
    if (note && *note) {
      ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
      ImGui::TextWrapped("%s", tr(note));
      ImGui::PopStyleColor();
    }
  } else if (G(m).offers_internal_resolution) {
    cycle_row(m, th, "Supersampling", "supersampling", launcher_model_cycle_supersampling,
              launcher_model_supersampling_label);
    hover_tip("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality "
              "via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
  }
}

// The short form, for games that offer none of the options tested in launcher_video_full_form.
// Rows called without a condition decide for themselves whether to draw; row_run_ahead does not,
// so its flag is tested here and in full_form.
void basic_form(LauncherModel* m, const LauncherTheme& th) {
  row_window_scale(m, th);
  draw_render_pipeline_controls(m, th);
  row_fullscreen(m, th);
  screen_layout_row(m, th);
  draw_aspect_row(m, th);
  integer_scale_row(m, th);
  // The scaling filter replaces the linear filtering switch, so the two never appear together.
  if (G(m).offers_sharp_fractional)
    cycle_row(m, th, "Scaling filter", "scaling_filter", launcher_model_cycle_scaling_filter,
              launcher_model_scaling_filter_label);
  else
    linear_filter_row(m, th);
  affine_row(m, th);
  frame_blend_row(m, th);
  if (G(m).offers_run_ahead) row_run_ahead(m, th);
  vsync_checkbox_row(m, th);
  draw_shader_row(m, th);
  hdpack_basic_row(m, th);
}

// The long form. It shares many rows with basic_form but uses the VSync list in place of the
// checkbox and the shorter HD pack row without a Browse button. A new row meant for both forms has
// to be added to each.
void full_form(LauncherModel* m, const LauncherTheme& th) {
  if (G(m).offers_video_settings)
    cycle_row(m, th, "Window size", "window_size", launcher_model_cycle_window_size, launcher_model_window_size_label);
  else
    row_window_scale(m, th);
  integer_scale_row(m, th);
  renderer_row(m, th);
  draw_render_pipeline_controls(m, th);
  if (G(m).offers_automatic_quality) {
    if (check_row(th, "Automatic quality", "##automatic_quality", m->settings.AutomaticQuality))
      launcher_model_toggle_automatic_quality(m);
    ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
    ImGui::TextWrapped("%s", tr("When enabled, resolution and SSAA are targets. The game may lower them to keep up. "
                                "Gameplay Graphics settings show the current quality."));
    ImGui::PopStyleColor();
  }
  internal_resolution_rows(m, th);
  row_fullscreen(m, th);
  screen_layout_row(m, th);
  draw_aspect_row(m, th);
  // Only the first match is drawn: scaling filter, then texture filtering, then the linear switch.
  // A game offering both of the first two shows just the scaling filter.
  if (G(m).offers_sharp_fractional)
    cycle_row(m, th, "Scaling filter", "scaling_filter", launcher_model_cycle_scaling_filter,
              launcher_model_scaling_filter_label);
  else if (G(m).offers_texture_filter)
    cycle_row(m, th, "Texture filtering", "texture_filter", launcher_model_toggle_texture_filter,
              launcher_model_texture_filter_label);
  else
    linear_filter_row(m, th);
  frame_blend_row(m, th);
  if (G(m).offers_antialiasing)
    cycle_row(m, th, "Antialiasing", "antialiasing", launcher_model_cycle_aa, launcher_model_aa_label);
  fmv_filter_row(m, th);
  affine_row(m, th);
  draw_shader_row(m, th);
  if (G(m).offers_screen_kind)
    cycle_row(m, th, "Screen model", "screen_model", launcher_model_cycle_screen_kind,
              launcher_model_screen_kind_label);
  scanline_rows(m, th);
  frame_interp_rows(m, th);
  vsync_combo_row(m, th);
  skip_fmv_row(m, th);
  rewind_rows(m, th);
  if (G(m).offers_run_ahead) row_run_ahead(m, th);
  hdpack_full_row(m, th);
}

}  // namespace

// The id scope separates buttons that happen to show the same text, such as two rows both reading
// "Off". Null text is replaced by an empty string before translation.
bool launcher_cycle_button(const char* id, const char* text, float width) {
  ImGui::PushID(id);
  const bool clicked = ImGui::Button(tr(text ? text : ""), ImVec2(width, 30.0f));
  ImGui::PopID();
  return clicked;
}

// One of these options is enough to switch the whole card to full_form. They belong to rows that
// basic_form lacks, so a new row drawn only in full_form needs its flag here, or a game offering
// nothing else from this list would never show it.
bool launcher_video_full_form(const LauncherModel* m) {
  const KeshLauncherCGameInfo& g = G(m);
  return g.offers_video_settings || launcher_model_renderer_offered(m) || g.offers_internal_resolution ||
         g.offers_automatic_quality || g.offers_antialiasing || g.offers_texture_filter || g.offers_screen_kind ||
         g.offers_scanlines || g.offers_fmv_filter || g.offers_frame_interpolation || g.offers_skip_fmv ||
         g.offers_rewind;
}

// Widens the full form test with flags for optional rows that basic_form can show as well. Extend
// it along with basic_form, because a card not counted as tall gets a fixed height without
// scrolling in the two-column layout.
bool launcher_video_tall(const LauncherModel* m) {
  const KeshLauncherCGameInfo& g = G(m);
  return launcher_video_full_form(m) || aspect_shown(m) || g.offers_shader || g.offers_sharp_fractional ||
         g.offers_affine_filter || g.offers_frame_blend || g.offers_vsync || g.offers_run_ahead ||
         g.display_layout_count > 0 || g.offers_integer_scale || g.offers_hd_pack;
}

void panel_video_draw(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  // The fixed height is used only when the layout has two columns and the card is not tall; in the
  // other cases the card grows with its rows.
  const bool grow = launcher_video_tall(m) || !g_settings_two_col;
  if (grow)
    ImGui::BeginChild("disp", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  else
    ImGui::BeginChild("disp", ImVec2(0, 0), ImGuiChildFlags_Borders,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  draw_display_controls(m, th);
  // ImGui requires EndChild whatever BeginChild returned, so the return value is not tested above.
  ImGui::EndChild();
}

void draw_display_controls(LauncherModel* m, const LauncherTheme& th) {
  // Tested again because this function can also be called without going through panel_video_draw.
  if (!m) return;
  eyebrow_tracked("DISPLAY");
  if (launcher_video_full_form(m))
    full_form(m, th);
  else
    basic_form(m, th);
}

void row_window_scale(LauncherModel* m, const LauncherTheme& th) {
  const int cur = m->settings.WindowScale;
  const float w = settings_fit_w("Window scale", th, true, widest_choice(kScaleChoices));
  // Greyed whenever Fullscreen is nonzero, that is, for both Borderless and Exclusive.
  ImGui::BeginDisabled(m->settings.Fullscreen != 0);
  row_label_right("Window scale", th, w);
  ImGui::SetNextItemWidth(w);
  // Values under 2 preview as "1x" and values over 6 as blank: 0 gives "1x", 3 gives "3x" and 8
  // gives an empty preview.
  const char* preview = cur < 2 ? "1x" : cur > 6 ? "" : choice_label(kScaleChoices, cur);
  const int picked = choice_combo("##window_scale", preview, kScaleChoices, cur);
  ImGui::EndDisabled();
  // Runs every frame, not only on a pick. Without one the stored scale goes back to the setter
  // raised to at least 1, so 0 is sent as 1 while 8 is sent unchanged.
  launcher_model_set_scale(m, picked >= 0 ? picked : std::max(cur, 1));
}

void row_fullscreen(LauncherModel* m, const LauncherTheme& th) {
  const float w = settings_fit_w("Fullscreen", th, true, widest_choice(kFullscreenChoices));
  row_label_right("Fullscreen", th, w);
  ImGui::SetNextItemWidth(w);
  const int picked =
      choice_combo("##fullscreen", launcher_model_fullscreen_label(m), kFullscreenChoices, m->settings.Fullscreen);
  if (picked >= 0) launcher_model_set_fullscreen(m, picked);
}

void row_run_ahead(LauncherModel* m, const LauncherTheme& th) {
  const int cur = m->settings.RunAhead;
  const float w = settings_fit_w("Run-ahead", th, true, widest_choice(kRunAheadChoices));
  row_label_right("Run-ahead", th, w);
  ImGui::SetNextItemWidth(w);
  const int picked = choice_combo("##run_ahead", choice_label(kRunAheadChoices, cur), kRunAheadChoices, cur);
  hover_tip("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of "
            "depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during "
            "netplay,\nwhere a peer's input cannot be predicted.");
  // Also runs every frame: without a pick the setter receives the current value again, even one
  // outside the table.
  launcher_model_set_run_ahead(m, picked >= 0 ? picked : cur);
}

void draw_render_pipeline_controls(LauncherModel* m, const LauncherTheme& th) {
  if (!launcher_model_render_pipeline_offered(m)) return;
  // A reference into the model, so the three switches below change the stored settings in place,
  // with no launcher_model_ call between.
  KeshLauncherCSettings& s = m->settings;
  if (check_row(th, "Render thread", "##render_thread", s.RenderThread)) s.RenderThread = !s.RenderThread;
  hover_tip("Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter "
            "or glitches. Applies at next launch.");
  // Asked after the Render thread click has been handled. It greys both Present thread and Smooth
  // motion, and the block must reach EndDisabled on every path.
  ImGui::BeginDisabled(!launcher_model_render_pipeline_children_enabled(m));
  if (check_row(th, "Present thread", "##present_thread", s.PresentThread)) s.PresentThread = !s.PresentThread;
  hover_tip("Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds "
            "Render thread. Applies at next launch.");
  if (!G(m).hides_frame_generation) {
    if (check_row(th, "Smooth motion", "##frame_generation", s.FrameGeneration)) s.FrameGeneration = !s.FrameGeneration;
    hover_tip("Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one "
              "frame of delay. Needs Render thread. Applies at next launch.");
  }
  ImGui::EndDisabled();
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme& th) {
  if (!aspect_shown(m)) return;
  // The game may name this row itself; a null or empty name falls back to the standard one.
  const char* label = G(m).aspect_label && *G(m).aspect_label ? G(m).aspect_label : "Aspect ratio";
  const float w = settings_cycle_w(m, label, th, launcher_model_cycle_aspect, launcher_model_aspect_label);
  const bool experimental = G(m).aspect_experimental != 0;
  // Reserves room for the tag and the gap before it, so that button and tag are right-aligned as
  // one block. The 8 must match the spacing given to SameLine below: a tag 90 wide reserves 98.
  const float extra = experimental ? ImGui::CalcTextSize(tr("EXPERIMENTAL")).x + 8.0f : 0.0f;
  row_label_right(label, th, w + extra);
  ImGui::PushID("aspect_ratio");
  if (launcher_cycle_button("##cycle", launcher_model_aspect_label(m), w)) launcher_model_cycle_aspect(m);
  // Has to come before the EXPERIMENTAL text is drawn, since the hover test refers to the last
  // item, here the button.
  if (G(m).aspect_tooltip && *G(m).aspect_tooltip && ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr(G(m).aspect_tooltip));
  ImGui::PopID();
  if (experimental) {
    ImGui::SameLine(0.0f, 8.0f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(lng_vec4(th.warn), "%s", tr("EXPERIMENTAL"));
  }
  // The first view is the native 4:3 one; any other asks for a wider picture than the game may give.
  const bool wide = m->settings.DisplayAspect > 0 || (G(m).offers_adaptive_view && m->settings.AdaptiveView);
  // AdaptiveView counts only where the game offers it: with DisplayAspect 0, a stored AdaptiveView
  // of 1 brings up no note in a game without that view.
  if (wide && G(m).aspect_note && *G(m).aspect_note) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(lng_vec4(th.warn), "%s", tr(G(m).aspect_note));
    ImGui::PopTextWrapPos();
  }
}

// Draws VSync as a locked "Off" row and returns true when something forces it off; otherwise it
// draws nothing and returns false. The caller must then skip its own VSync row. The stored mode is
// not changed, so it shows again once the override ends.
bool draw_vsync_overridden_row(LauncherModel* m, const LauncherTheme& th) {
  const char* by = launcher_model_vsync_forced_off_by(m);
  if (!by || !*by) return false;
  const float w = settings_fit_w("VSync", th, true, widest_choice(kVsyncChoices, G(m).offers_vrr != 0));
  row_label_right("VSync", th, w);
  ImGui::SetNextItemWidth(w);
  ImGui::BeginDisabled();
  // A disabled combo cannot be opened by a click, but EndCombo is still paired with BeginCombo as
  // ImGui demands.
  if (ImGui::BeginCombo("##vsync_overridden", tr("Off"))) ImGui::EndCombo();
  ImGui::EndDisabled();
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
  // Only the lead-in is translated; the name of what forces VSync off is printed as it comes.
  ImGui::TextWrapped("%s %s", tr("Off while this mod is on:"), by);
  ImGui::PopStyleColor();
  return true;
}
