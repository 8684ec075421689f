/*
 * Draws three launcher panels with ImGui: the BIOS choice, the input switches and the solar sensor
 * settings. Every panel is rebuilt from the LauncherModel each time it is drawn, and a click or
 * edit goes back through a launcher_model call or the BIOS picker instead of being written to the
 * settings here. The panel functions accept a null model and draw nothing; the helpers below them
 * expect a valid one. The state kept here between frames is the text being edited in the two solar
 * rows and whether each is open.
 */
#include "launcher/launcher_settings_system.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// Applies to the item drawn just before the call, so nothing may be drawn in between. The flag
// lets a greyed-out button still explain why it is disabled.
void tip(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// Moves the cursor so that an item of width w ends at the right edge.
void align_right(float w) {
  // With 300 left and w = 120 the cursor moves 180 to the right. With only 80 left the shift would
  // be negative, so it is held at 0 and the item stays where it is instead of sliding back over
  // its neighbour.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - w));
}

// Any one of these flags turns the status line to the warning colour, even when bios_ready is set.
bool bios_problem(const LauncherModel* m) { return m->bios_crc_warning || m->bios_needs_prepare || m->bios_rejected; }

}  // namespace

// ---- System

void draw_named_system_file(LauncherModel* m, const LauncherTheme& th) {
  // The name goes into format strings below, so the caller must have checked that it is neither
  // null nor empty; panel_system_draw does.
  const char* name = m->game.bios_name;
  const char* path = m->settings.BiosPath;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("BIOS"));
  ImGui::SameLine(0.0f, th.space_m);
  const float field_x = ImGui::GetCursorPosX();
  // Leaves room for the 120-wide button and one gap: with 500 available and space_s at 8 the text
  // gets 372. The floor of 50 keeps the width positive in a very narrow window.
  const float f = std::max(50.0f, ImGui::GetContentRegionAvail().x - 120.0f - th.space_s);
  // An empty path is a valid state: with bios_ready set it means a file was found without the user
  // choosing one.
  const char* text = path[0] ? path : m->bios_ready ? tr("Found automatically") : tr("Not selected");
  char shown[512];
  elide_left(text, f, shown, sizeof shown);
  ImGui::TextColored(lng_vec4(path[0] ? th.text : th.text_muted), "%s", shown);
  ImGui::SameLine();
  align_right(120.0f);
  if (ImGui::Button(tr("Select BIOS..."), ImVec2(120.0f, 34.0f))) {
    char title[160];
    // The translated text is itself the format string, so each translation must keep exactly one
    // %s.
    std::snprintf(title, sizeof title, tr("Select %s"), name);
    request_bios_picker(m, title, false);
  }
  char status[320];
  // A status text from the model takes precedence; otherwise the line is built from the name and
  // the ready flag.
  if (m->bios_status[0])
    std::snprintf(status, sizeof status, "%s", m->bios_status);
  else
    std::snprintf(status, sizeof status, "%s %s", name, m->bios_ready ? tr("OK") : tr("required"));
  // Starts the status under the path and wraps it at the same right edge, so a long message stays
  // out of the button's column.
  ImGui::SetCursorPosX(field_x);
  ImGui::PushTextWrapPos(field_x + f);
  ImGui::TextColored(lng_vec4(!m->bios_ready || bios_problem(m) ? th.warn : th.ok), "%s", status);
  ImGui::PopTextWrapPos();
  // Without a chosen path there is nothing to clear. The style variable is pushed and popped by
  // the caller, so this early return cannot unbalance the stack.
  if (!path[0]) return;
  ImGui::SetCursorPosX(field_x);
  if (ImGui::Button(tr("Clear"), ImVec2(0.0f, 34.0f))) launcher_model_request_bios_path(m, "");
  if (ImGui::IsItemHovered()) {
    char t[320];
    std::snprintf(t, sizeof t, tr("Forget this file and look for %s automatically (beside the game, then in bios/)."),
                  name);
    ImGui::SetTooltip("%s", t);
  }
}

// Returns the first reason why optimization cannot start, or null when it can. The text is
// untranslated, so the caller passes it through tr. A checksum text of "--" counts as no disc
// image, even if a path is set.
const char* launcher_pgo_blocker(const LauncherModel* m) {
  if (m->job_busy) return "A build job is already running.";
  if (!m->rom_loaded || !m->rom_path[0] || std::strcmp(m->rom_crc32, "--") == 0) return "Select a disc image first.";
  return nullptr;
}

void draw_system_controls(LauncherModel* m, const LauncherTheme& th) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
  const bool gba = launcher_model_is_system(m, "gba");
  const char* path = m->settings.BiosPath;
  row_label("BIOS", th);
  const float field_x = ImGui::GetCursorPosX();
  const float w = std::max(50.0f, ImGui::GetContentRegionAvail().x - 96.0f - th.space_s);
  // What an empty path means depends on the system: a GBA game needs a file from the user, while a
  // game with the bundled BIOS falls back to that.
  const char* text = path[0]                                  ? path
                     : gba                                    ? tr("Retail GBA BIOS required")
                     : launcher_model_bundled_bios_offered(m) ? tr("HomeBIOS")
                                                              : tr("(none selected)");
  char shown[512];
  elide_left(text, w, shown, sizeof shown);
  ImGui::TextColored(lng_vec4(path[0] ? th.text : th.text_muted), "%s", shown);
  // Shows the full text, since the row may have shortened it.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
  ImGui::SameLine();
  align_right(96.0f);
  if (ImGui::Button(tr("Browse"), ImVec2(96.0f, 34.0f)))
    request_bios_picker(m, gba ? tr("Select Game Boy Advance BIOS (gba_bios.bin)") : tr("Select BIOS file"), false);
  // Measured on the translated label, so the buttons below keep their indent in step with the
  // label's width in each language.
  const float indent = ImGui::CalcTextSize(tr("BIOS")).x + th.space_m;
  if (launcher_model_is_system(m, "psx")) {
    if (launcher_model_bundled_bios_offered(m)) {
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
      // An empty path already selects HomeBIOS, so the button works only while another file is
      // chosen; pressing it requests the empty path.
      ImGui::BeginDisabled(!path[0]);
      if (ImGui::Button(tr("Use HomeBIOS"), ImVec2(0.0f, 34.0f))) launcher_model_request_bios_path(m, "");
      ImGui::EndDisabled();
      tip(path[0] ? tr("Switch to bundled HomeBIOS (no rebuild).") : tr("HomeBIOS is already selected."));
    }
    if (m->game.pgo_optimize) {
      ImGui::Dummy(ImVec2(0.0f, 14.0f));
      ImGui::PushTextWrapPos(field_x + w);
      ImGui::TextColored(lng_vec4(th.text_muted), "%s",
                         tr("Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for "
                            "rollback netplay — each peer may optimize independently."));
      ImGui::PopTextWrapPos();
      ImGui::Dummy(ImVec2(0.0f, 8.0f));
      // Read once so that the disabled state and the tooltip come from the same answer.
      const char* blocker = launcher_pgo_blocker(m);
      ImGui::BeginDisabled(blocker != nullptr);
      if (ImGui::Button(tr("Optimize FMV Playback"), ImVec2(0.0f, 34.0f))) launcher_model_request_pgo_optimize(m);
      ImGui::EndDisabled();
      tip(blocker ? tr(blocker)
                  : tr("Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C (no setup "
                       "wizard)."));
    }
  } else if (path[0]) {
    // Reached on systems other than psx, and only with a path set. Clearing leaves a GBA game
    // without a BIOS, hence the separate tooltip.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    if (ImGui::Button(tr("Clear"), ImVec2(0.0f, 34.0f))) launcher_model_request_bios_path(m, "");
    tip(gba ? tr("Remove this selection. A retail GBA BIOS is required before the game can launch.")
            : tr("Stop using this BIOS and go back to the one included with this build."));
  }
  // Matches the push at the top; a return added in between would have to pop as well.
  ImGui::PopStyleVar();
}

void panel_system_draw(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  ImGui::BeginChild("system", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked("SYSTEM");
  if (m->game.bios_name && *m->game.bios_name) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
    draw_named_system_file(m, th);
    ImGui::PopStyleVar();
  } else {
    draw_system_controls(m, th);
  }
  // ImGui requires EndChild after BeginChild whatever BeginChild returned, so its result is not
  // tested.
  ImGui::EndChild();
}

// ---- Input

bool launcher_input_card_offered(const LauncherModel* m) {
  // Repeats the "offered" tests of the rows in draw_input_controls. A row added there needs its
  // test here too, or a game offering only that switch would be reported as having no input card.
  return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
         launcher_model_virtual_stylus_available(m);
}

void draw_input_controls(LauncherModel* m, float row_gap) {
  // One row of the panel: it is skipped when offered returns 0, value gives the current state and
  // toggle flips it. A null tip means no tooltip.
  struct Switch {
    int (*offered)(const LauncherModel*);
    int (*value)(const LauncherModel*);
    void (*toggle)(LauncherModel*);
    const char* label;
    const char* tip;
  };
  static const Switch kSwitches[] = {
      {launcher_model_multitap_available, launcher_model_multitap_enabled, launcher_model_toggle_multitap, "Multitap",
       "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. Netplay "
       "lobbies with 3 or more players always use multitap."},
      {launcher_model_multitap_analog_available, launcher_model_multitap_analog_enabled,
       launcher_model_toggle_multitap_analog, "Multitap analog (hack)",
       "Allow DualShock sticks on multitap tap seats (not faithful — many titles expect digital taps). Saved to "
       "game.toml / settings. Netplay hosts can enforce this for the lobby."},
      {launcher_model_virtual_stylus_available, launcher_model_virtual_stylus_enabled,
       launcher_model_toggle_virtual_stylus, "Virtual Stylus", nullptr},
  };
  eyebrow_tracked("INPUT");
  bool first = true;
  for (const Switch& s : kSwitches) {
    if (!s.offered(m)) continue;
    // The gap goes before every shown row except the first, so skipped rows leave no blank space.
    if (!first) ImGui::Dummy(ImVec2(0.0f, row_gap));
    first = false;
    const bool was = s.value(m) != 0;
    bool on = was;
    // The checkbox edits a local copy. Since the model call flips the value instead of setting it,
    // it must run once per change and not on every frame.
    if (ImGui::Checkbox(tr(s.label), &on) && on != was) s.toggle(m);
    if (s.tip && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(320.0f);
      ImGui::TextUnformatted(tr(s.tip));
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
}

void panel_input_draw(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  ImGui::BeginChild("input", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  draw_input_controls(m, th.space_s);
  ImGui::EndChild();
}

// ---- Solar sensor

namespace {

// Edit buffers and open flags must outlive a frame, because ImGui redraws the rows each time. The
// sizes include the terminator: 15 bytes of postal code and 7 of country. Choosing the fixed
// source does not reset them, so an open field is still open on return to the live source.
char s_zip_buf[16];
bool s_zip_editing = false;
char s_cc_buf[8];
bool s_cc_editing = false;

// One editable text row: the stored text (or the empty-text note) with "Edit", or the field with
// "Save" and "Cancel".
void solar_text_row(LauncherModel* m, const LauncherTheme& th, const char* label, const char* stored,
                    const char* empty_note, char* buf, size_t cap, bool* editing, const char* field_id,
                    const char* suffix, float min_w, void (*store)(LauncherModel*, const char*)) {
  char id[48];
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr(label));
  ImGui::SameLine();
  if (!*editing) {
    if (stored[0])
      ImGui::TextColored(lng_vec4(th.text), "%s", stored);
    else
      ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr(empty_note));
    ImGui::SameLine();
    align_right(78.0f);
    // ImGui hides what follows "##" but uses it in the widget's id, so the country row's "##cc"
    // keeps its buttons distinct from those of the postal code row. Translation and suffix
    // together must fit in 47 bytes, or the suffix is cut.
    std::snprintf(id, sizeof id, "%s%s", tr("Edit"), suffix);
    if (ImGui::Button(id, ImVec2(78.0f, 28.0f))) {
      // Editing works on a copy, so Cancel only has to close the field and the stored text stays
      // as it was.
      std::snprintf(buf, cap, "%s", stored);
      *editing = true;
    }
    return;
  }
  // Reserves two 78-wide buttons and two gaps: with 400 available and space_s at 8 the field is
  // 228 wide, but never narrower than min_w.
  ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156.0f - 2.0f * th.space_s));
  // With this flag the call returns true on Enter, not on each keystroke; buf itself is updated as
  // the user types.
  const bool enter = ImGui::InputText(field_id, buf, cap, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine(0.0f, th.space_s);
  std::snprintf(id, sizeof id, "%s%s", tr("Save"), suffix);
  const bool save = ImGui::Button(id, ImVec2(78.0f, 28.0f));
  ImGui::SameLine(0.0f, th.space_s);
  std::snprintf(id, sizeof id, "%s%s", tr("Cancel"), suffix);
  const bool cancel = ImGui::Button(id, ImVec2(78.0f, 28.0f));
  if (enter || save) {
    // Runs after all three widgets are drawn, so the row is complete in the frame that closes it.
    // The text is passed on unchecked, even when empty.
    store(m, buf);
    *editing = false;
  } else if (cancel) {
    *editing = false;
  }
}

}  // namespace

void panel_solar_draw(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  KeshLauncherCSettings& s = m->settings;
  ImGui::BeginChild("solar", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked("SOLAR SENSOR");
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Light source"));
  ImGui::SameLine();
  align_right(96.0f * 2.0f + th.space_s);
  // Taken before either button can change the source, so both ticks agree within a frame.
  const bool live = s.SolarSource == 0;
  if (ImGui::Button(live ? tr("Live ✓") : tr("Live"), ImVec2(96.0f, 28.0f))) launcher_model_set_solar_source(m, 0);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Read the current sunlight where you are."));
  ImGui::SameLine(0.0f, th.space_s);
  if (ImGui::Button(!live ? tr("Fixed ✓") : tr("Fixed"), ImVec2(96.0f, 28.0f))) launcher_model_set_solar_source(m, 1);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Hold a chosen level. Makes no network request."));
  if (s.SolarSource == 1) {
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Level"));
    ImGui::SameLine();
    align_right(200.0f);
    ImGui::SetNextItemWidth(200.0f);
    // The slider moves a local copy, and the setter is called only in frames where the value
    // changed.
    int step = s.SolarManualStep;
    if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, step);
  } else {
    solar_text_row(m, th, "Postal code", s.SolarZip, "(not set — sensor stays dark)", s_zip_buf, sizeof s_zip_buf,
                   &s_zip_editing, "##solarzip", "", 80.0f, launcher_model_set_solar_zip);
    solar_text_row(m, th, "Country", s.SolarCountry, "us", s_cc_buf, sizeof s_cc_buf, &s_cc_editing, "##solarcc",
                   "##cc", 60.0f, launcher_model_set_solar_country);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Full sun"));
    ImGui::SameLine();
    align_right(200.0f);
    ImGui::SetNextItemWidth(200.0f);
    // A stored value of zero or less is shown as 900. Showing it stores nothing; the setter runs
    // once the user moves the slider.
    int full = s.SolarFullSun > 0 ? s.SolarFullSun : 900;
    if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m²")) launcher_model_set_solar_full_sun(m, full);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
  }
  ImGui::EndChild();
}
