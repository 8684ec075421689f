// The hotkeys page (config.ini's [KeyMap] chords, PS1 chips with up to four keys each), the Assist
// Tools view and the assist card of the controller page. They only start and cancel captures; the
// capture itself is try_capture's.
#include <SDL3/SDL_keyboard.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_controllers.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }
bool is_psx(const LauncherModel* m) { return m && launcher_model_is_psx(m) != 0; }

// Set by panel_hotkeys_draw before it opens its child window and put back to 0 afterwards; at 0
// psx_hotkeys measures the width itself.
int s_hotkey_cols = 0;

// Leaves three colours on ImGui's style stack, which the caller must pop after its button.
void accent_fill(const LauncherTheme& th) {
  ImGui::PushStyleColor(ImGuiCol_Button, lng_vec4(th.accent));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, lng_vec4(th.accent));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, lng_vec4(th.accent));
}

bool capturing_hotkey(const LauncherModel* m, int h) { return m->capture.hotkey && m->capture.hotkey_index == h; }

// The next item 4 pixels after the last one when `width` still fits in the cell, else on a new line.
void same_line_if_room(float width) {
  // SameLine comes first so that the free width is measured from right after the last item;
  // NewLine undoes the move when the item would not fit.
  ImGui::SameLine(0.0f, 4.0f);
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

// Draws one cell per action in the mask: its name, a chip for each key, then "+" and "-". The key
// texts are gathered before anything is drawn, because marking a conflict on the first chip
// already needs the keys of the last action.
void psx_hotkeys(LauncherModel* m, const LauncherTheme& th, uint32_t mask) {
  const int cols = s_hotkey_cols > 0 ? s_hotkey_cols
                                     : std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / 300.0f), 1, 3);
  // The first index is the action's bit number in the mask. Texts of an action outside the mask
  // stay uninitialised; the mask test below keeps them from being read.
  char slots[27][4][64];
  int counts[27] = {};
  for (int h = 0; h < 27; ++h)
    if (mask & (1u << h)) counts[h] = launcher_binds_hotkey_slots(m, h, slots[h]);
  // Columns share the panel's width (300 each): a chip asks the cell for room, which a column fitted
  // to its content would never grant.
  if (!ImGui::BeginTable("psx_hotkeys", cols, ImGuiTableFlags_SizingStretchSame)) return;
  for (int h = 0; h < 27; ++h) {
    if (!(mask & (1u << h))) continue;
    ImGui::TableNextColumn();
    // Different actions can show the same key text and their "+" and "-" are alike, so the action
    // number goes on the ID stack to keep the buttons apart.
    ImGui::PushID(h);
    ImGui::TextUnformatted(tr(launcher_hotkey_name(h)));
    const int n = counts[h];
    const float w = hotkey_chip_width(n);
    // An action without a key still gets one pass, which draws the "(unbound)" chip for slot 0.
    for (int i = 0; i <= std::max(n - 1, 0); ++i) {
      ImGui::PushID(i);
      const bool here = capturing_hotkey(m, h) && m->capture.hotkey_slot == i;
      const char* text = here ? tr("[ press... ]") : n == 0 ? tr("(unbound)") : slots[h][i];
      // A key text wider than the chip widens it; a chip that no longer fits the line starts the next,
      // and one wider than the whole cell fills it, giving up padding before any of its text.
      const ImVec2 padding = ImGui::GetStyle().FramePadding;
      const float text_w = ImGui::CalcTextSize(text, nullptr, true).x;
      float chip_w = std::max(w, text_w + 2.0f * padding.x);
      if (i) same_line_if_room(chip_w);
      const float room = ImGui::GetContentRegionAvail().x;
      // Needs chip_w as it was before the next line shrinks it. Example: in a room of 120, a chip
      // of 150 with a text of 100 gets a padding of 10 and a width of 120; a text of 130 gets no
      // padding and a width of 130.
      const float pad_x = chip_w > room ? std::max(0.0f, (room - text_w) * 0.5f) : padding.x;
      if (chip_w > room) chip_w = std::max(room, text_w);
      int conflict = -1;
      // A key shared with an action outside the mask raises no warning. The search runs on after a
      // match, so with several the tooltip names the highest action number.
      for (int o = 0; n > 0 && o < 27; ++o) {
        if (o == h || !(mask & (1u << o))) continue;
        for (int j = 0; j < counts[o]; ++j)
          if (launcher_binds_hotkeys_equal(slots[h][i], slots[o][j])) conflict = o;
      }
      if (here) accent_fill(th);
      ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(conflict >= 0 ? th.warn : th.text));
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad_x, padding.y));
      const bool pressed = ImGui::Button(text, ImVec2(chip_w, 26.0f));
      ImGui::PopStyleVar();
      if (pressed) {
        launcher_model_begin_hk_capture(m, h);
        m->capture.hotkey_slot = i;
      }
      // Three fill colours plus the text colour, or the text colour alone. `here` was fixed before
      // the button, so the count still matches the pushes when this very click starts a capture.
      ImGui::PopStyleColor(here ? 4 : 1);
      if (conflict >= 0 && ImGui::IsItemHovered())
        ImGui::SetTooltip(tr("Also assigned to %s"), tr(launcher_hotkey_name(conflict)));
      ImGui::PopID();
    }
    same_line_if_room(26.0f);
    // Slots run from 0 to 3. The new key goes to slot n, the first free one, which with four keys
    // would lie outside them.
    ImGui::BeginDisabled(n > 3);
    if (glyph_button("##hk_add", "+", ImVec2(26.0f, 26.0f))) {
      launcher_model_begin_hk_capture(m, h);
      m->capture.hotkey_slot = n;
    }
    ImGui::EndDisabled();
    // ImGui reports a disabled item as not hovered unless this flag is given, and the explanation
    // is wanted exactly then.
    if (n > 3 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr("Up to four keys for this action."));
    same_line_if_room(26.0f);
    // With two keys or more, n - 1 is at least 1, so "-" takes the last key and leaves slot 0
    // alone.
    ImGui::BeginDisabled(n < 2);
    if (glyph_button("##hk_del", "-", ImVec2(26.0f, 26.0f))) {
      launcher_binds_set_hotkey_slot(m, h, n - 1, 0, 0);
      // A capture under way may hold a slot number chosen for the old number of keys, so it ends
      // with the removal.
      launcher_model_cancel_hk_capture(m);
    }
    ImGui::EndDisabled();
    if (n < 2 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr("The default binding can only be changed, not removed."));
    ImGui::Spacing();
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void other_hotkeys(LauncherModel* m, const LauncherTheme& th, uint32_t mask) {
  const int cols = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / 280.0f), 1, 3);
  // The widest label sets one offset for the buttons, so they line up: a widest label of 110 puts
  // them 126 from the cell's left edge.
  float label_w = 0.0f;
  for (int h = 0; h < 27; ++h)
    if (mask & (1u << h)) label_w = std::max(label_w, ImGui::CalcTextSize(tr(launcher_hotkey_name(h))).x);
  label_w += 16.0f;
  if (!ImGui::BeginTable("hk", cols)) return;
  for (int h = 0; h < 27; ++h) {
    if (!(mask & (1u << h))) continue;
    ImGui::TableNextColumn();
    ImGui::PushID(h);
    // SetCursorPosX counts from the window's edge, not the cell's, so the cell's start is kept and
    // added to the label width.
    const float x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr(launcher_hotkey_name(h)));
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorPosX(x + label_w);
    if (capturing_hotkey(m, h)) {
      accent_fill(th);
      if (centered_button("bind", tr("[ press... ]"), ImVec2(130.0f, 26.0f))) launcher_model_begin_hk_capture(m, h);
      ImGui::PopStyleColor(3);
    } else {
      // The literal doubles as the marker for "no chord" in the test below, so the two must stay
      // the same text.
      const char* text = m->hotkey_chords[h][0] ? m->hotkey_chords[h] : "(unbound)";
      int other = -1;
      if (std::strcmp(text, "(unbound)") != 0)
        for (int o = 0; o < 27 && other < 0; ++o)
          if (o != h && (mask & (1u << o)) && std::strcmp(m->hotkey_chords[o], text) == 0) other = o;
      ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(other >= 0 ? th.warn : th.text));
      if (centered_button("bind", text, ImVec2(130.0f, 26.0f))) launcher_model_begin_hk_capture(m, h);
      ImGui::PopStyleColor();
      if (other >= 0 && ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Also assigned to %s"), tr(launcher_hotkey_name(other)));
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void draw_hotkeys_controls(LauncherModel* m, const LauncherTheme& th) {
  eyebrow_tracked(tr("HOTKEYS"));
  const uint32_t mask = hotkeys_mask(m);
  if (ImGui::Button(tr("Reset hotkeys to defaults"))) launcher_binds_reset_hotkeys(m, mask);
  ImGui::Spacing();
  if (is_psx(m)) psx_hotkeys(m, th, mask);
  else other_hotkeys(m, th, mask);
}

// ---- Assist tools

// A game that offers Assist Tools gives assist controls; any other gives host shortcuts.
bool assist_mode(const LauncherModel* m) { return m->game.offers_assist_tools != 0; }
// The game information's names for the shortcut table.
int action_count(const LauncherModel* m) {
  // Without a label array the count is 0, whatever number the game gives. The cap also holds the
  // callers' indexes into AssistKeyBinds and AssistPadBinds to 0..15.
  return m->game.host_shortcut_labels ? std::clamp(m->game.host_shortcut_count, 0, 16) : 0;
}
const char* action_name(const LauncherModel* m, int i) {
  const char* const* names = static_cast<const char* const*>(m->game.host_shortcut_labels);
  return names && names[i] ? names[i] : "";
}
// How many steps of settings.FastForward make 1x: at a rate of 10 a stored 25 means 2.5x. A rate
// outside 1..1000 counts as 1, which also keeps the divisions by it away from zero.
int ff_scale(const LauncherModel* m) { return m->game.assist_rate >= 1 && m->game.assist_rate <= 1000 ? m->game.assist_rate : 1; }

void listening_line(const LauncherModel* m, const LauncherTheme& th) {
  if (m->capture.capturing && m->capture.assist)
    ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
}

// Looks for an action with a code in 1..999, the range that assist_pad_label marks with "select +
// ", and shows the hint once however many there are.
void draw_assist_pad_chord_hint(const LauncherModel* m, const LauncherTheme& th) {
  if (!is_psx(m)) return;
  for (int i = 0; i < action_count(m); ++i) {
    const int code = m->settings.AssistPadBinds[i];
    if (code >= 1 && code <= 999) {
      ImGui::TextColored(lng_vec4(th.text_muted), "%s",
                         tr("Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                            "without Select."));
      return;
    }
  }
}

// Serves two places: `card` picks stretching columns for the controller page, otherwise the widths
// are fixed pixels for the Assist Tools page. When assist_pad_column_available says no, the
// controller column is left out and a line below the table tells why.
void shortcut_table(LauncherModel* m, const LauncherTheme& th, bool card) {
  const bool pad_col = assist_pad_column_available(m);
  const LauncherCapture& c = m->capture;
  const int cols = pad_col ? 3 : 2;
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | (card ? ImGuiTableFlags_SizingStretchProp : ImGuiTableFlags_SizingFixedFit);
  if (ImGui::BeginTable(card ? "controller_assist_binds" : "assist_binds", cols, flags)) {
    const float widths[3] = {card ? 1.1f : 150.0f, card ? 1.0f : 180.0f, card ? 1.0f : 180.0f};
    const char* heads[3] = {"Action", "Keyboard", "Controller"};
    for (int i = 0; i < cols; ++i)
      ImGui::TableSetupColumn(tr(heads[i]), card ? ImGuiTableColumnFlags_WidthStretch : ImGuiTableColumnFlags_WidthFixed,
                              widths[i]);
    ImGui::TableHeadersRow();
    for (int r = 0; r < action_count(m); ++r) {
      ImGui::TableNextRow();
      ImGui::PushID(r);
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(tr(action_name(m, r)));
      ImGui::TableNextColumn();
      const float bw = card ? -FLT_MIN : 170.0f;
      const bool key_here = c.capturing && c.assist && !c.pad && c.button == r;
      char text[96];
      const int sc = m->settings.AssistKeyBinds[r];
      // Codes outside 1..511 are not passed to SDL. A code that SDL has no name for gives an empty
      // string and is shown as unbound too.
      const char* name = sc > 0 && sc < 512 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(sc)) : "";
      std::snprintf(text, sizeof text, "%s", key_here ? tr(card ? "[ key... ]" : "[ press a key... ]")
                                             : name && *name ? name : tr("(unbound)"));
      ImGui::PushID("key");
      if (ImGui::Button(text, ImVec2(bw, 0.0f))) launcher_model_begin_assist_capture(m, r, 0);
      ImGui::PopID();
      if (pad_col) {
        ImGui::TableNextColumn();
        const bool pad_here = c.capturing && c.assist && c.pad && c.button == r;
        if (pad_here) std::snprintf(text, sizeof text, "%s", tr(card ? "[ button... ]" : "[ press a button... ]"));
        else assist_pad_label(m, m->settings.AssistPadBinds[r], text, sizeof text);
        ImGui::PushID("pad");
        if (ImGui::Button(text, ImVec2(bw, 0.0f))) launcher_model_begin_assist_capture(m, r, 1);
        ImGui::PopID();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (!pad_col)
    ImGui::TextColored(lng_vec4(th.text_muted), "%s",
                       tr(m->settings.Source[0] == 2 ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                                     : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  else
    draw_assist_pad_chord_hint(m, th);
}

void draw_controller_assist_shortcuts(LauncherModel* m, const LauncherTheme& th) {
  const bool am = assist_mode(m);
  ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr(am ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
  ImGui::SameLine();
  ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr(am ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
  const int scale = ff_scale(m);
  // Speeds between whole multiples need more than one step per 1x. At a scale of 1 the
  // whole-number slider of draw_assist_tools takes over, so a game gets one kind of control or the
  // other.
  if (scale > 1) {
    const float lo = static_cast<float>(m->game.fast_forward_min) / scale, hi = static_cast<float>(m->game.fast_forward_max) / scale;
    ImGui::SeparatorText(tr("FAST FORWARD"));
    float v = static_cast<float>(m->settings.FastForward) / scale;
    ImGui::SetNextItemWidth(220.0f);
    bool changed = ImGui::SliderFloat("##ff_slider", &v, lo, hi, "%.1fx");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains "
                                 "at the original speed."));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120.0f);
    // `|=` evaluates its right side even after the slider has changed v, so the field does not
    // vanish for a frame.
    changed |= ImGui::InputFloat(tr("Speed"), &v, 0.1f, 1.0f, "%.1f");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC."));
    // A NaN would pass through the clamp and lround has no usable result for it, so a non-finite
    // entry is dropped and the old speed stays.
    if (changed && std::isfinite(v)) m->settings.FastForward = assist_ff_speed_from_value(m, v);
    for (int x = 2; x <= 5; ++x) {
      if (x > 2) ImGui::SameLine();
      char label[8];
      std::snprintf(label, sizeof label, "%dx", x);
      if (ImGui::Button(label)) m->settings.FastForward = x * scale;
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select this fast-forward speed preset."));
    }
    const char* modes[2] = {tr("Hold"), tr("Toggle")};
    int t = m->settings.FastForwardToggle ? 1 : 0;
    if (ImGui::Combo(tr("Shortcut mode"), &t, modes, 2)) m->settings.FastForwardToggle = t;
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Hold: fast-forward while pressed. Toggle: press once to start and again to stop."));
    ImGui::TextWrapped("%s", tr("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward "
                                "Toggle always switches on/off independently."));
  }
  shortcut_table(m, th, true);
  listening_line(m, th);
}

}  // namespace

// Bit h stands for action h. Without a system profile the set is 0x7FF, actions 0 to 10; 0x3800
// adds 11 to 13. Example: no profile but a solar sensor gives 0x3FFF, before bit 16. The tables
// read bits 0 to 26.
uint32_t hotkeys_mask(const LauncherModel* m) {
  if (!m) return 0;
  uint32_t mask = m->system_profile ? m->system_profile->hotkey_mask : 0x7FFu;
  if (m->game.offers_solar_sensor) mask |= 0x3800u;
  if (m->game.offers_open_launcher_hotkey) mask |= 1u << 16;
  return mask;
}

// Two or more chips share 240 pixels, gaps of 4 included: four get (240 - 12) / 4 = 57 each, three
// about 77. Two would get 118 and are held at 104.
float hotkey_chip_width(int n) { return n < 2 ? 150.0f : std::min(104.0f, (240.0f - (n - 1) * 4.0f) / n); }

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  float w = 0.0f;
  if (is_psx(m)) {
    // Measured before BeginChild, because the child's padding makes the space inside smaller. Two
    // columns give a child 626 wide.
    s_hotkey_cols = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / 300.0f), 1, 3);
    w = s_hotkey_cols * 300.0f + 26.0f;
  }
  ImGui::BeginChild("hotkeys", ImVec2(w, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  draw_hotkeys_controls(m, th);
  ImGui::EndChild();
  s_hotkey_cols = 0;
}

// On PS1 with a system profile, player 1's source must be 2 and the chosen pad must be among the
// connected ones. Otherwise the column is available without a look at the pads.
bool assist_pad_column_available(const LauncherModel* m) {
  if (!m || !m->system_profile || !is_psx(m)) return true;
  if (m->settings.Source[0] != 2) return false;
  for (int i = 0; i < g_pad_count && i < 8; ++i) {
    const LauncherGamepadInfo& g = g_pads[i];
    // Either match is enough: the instance id, unless it is 0, or the saved GUID, so a pad whose
    // id has changed is still found. An empty saved GUID matches nothing.
    if ((g.instance_id != 0 && g.instance_id == m->device_index[0]) ||
        (m->settings.PadGuid[0][0] && std::strcmp(m->settings.PadGuid[0], g.guid) == 0))
      return true;
  }
  return false;
}

// `size` is the full size of `out`; a longer text is cut and still terminated.
void assist_pad_label(const LauncherModel* m, int code, char* out, int size) {
  char text[96];
  settings_pad_label(code, text, sizeof text);
  if (is_psx(m) && code >= 1 && code <= 999) std::snprintf(out, static_cast<size_t>(size), "select + %s", text);
  else std::snprintf(out, static_cast<size_t>(size), "%s", text);
}

// Turns a speed into stored steps within the game's limits: at a scale of 10 with limits 10 and
// 50, 2.34 becomes 23 and 9.0 becomes 50. `v` must be finite, which the caller checks.
int assist_ff_speed_from_value(const LauncherModel* m, float v) {
  const int scale = ff_scale(m);
  const float lo = static_cast<float>(m->game.fast_forward_min) / scale, hi = static_cast<float>(m->game.fast_forward_max) / scale;
  // std::clamp needs ordered bounds, so a maximum below the minimum is raised to it.
  return static_cast<int>(std::lround(std::clamp(v, lo, std::max(lo, hi)) * scale));
}

// Returns false with nothing drawn when the game names no actions. Players other than 0 see the
// same controls greyed out, since the bindings are not kept per player.
bool cfg_card_assist(LauncherModel* m, const LauncherTheme& th, int player) {
  if (!m || action_count(m) <= 0) return false;
  ImGui::BeginChild("cfg_assist_binds", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  if (player != 0) {
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Host shortcuts fire from Player 1's controller."));
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
  }
  ImGui::BeginDisabled(player != 0);
  draw_controller_assist_shortcuts(m, th);
  ImGui::EndDisabled();
  ImGui::EndChild();
  return true;
}

void draw_assist_tools(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  ImGui::BeginChild("assist_tools_page", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
  bool on = m->settings.AssistTools != 0;
  if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &on)) m->settings.AssistTools = on ? 1 : 0;
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
  const char* note = m->game.assist_note;
  ImGui::TextWrapped("%s", note && *note ? note
                                         : tr("This optional host mode enables game-specific convenience features. The "
                                              "game window should disclose when it is active."));
  ImGui::PopStyleColor();
  // Here the setting holds whole multiples and goes to the slider unconverted. A range without
  // width leaves nothing to choose, so no slider appears.
  if (ff_scale(m) < 2 && m->game.fast_forward_min < m->game.fast_forward_max) {
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("FAST-FORWARD SPEED"));
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Target emulation speed while Fast-forward is held or latched."));
    int v = m->settings.FastForward;
    ImGui::SetNextItemWidth(360.0f);
    if (ImGui::SliderInt("##assist_fast_forward_speed", &v, m->game.fast_forward_min, m->game.fast_forward_max, "%dx"))
      m->settings.FastForward = v;
  }
  if (m->game.offers_host_shortcuts) {
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    if (action_count(m) > 0) {
      const bool am = assist_mode(m);
      ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr(am ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
      ImGui::TextColored(lng_vec4(th.text_muted), "%s",
                         tr(am ? "Global controls; they only operate while Assist Tools is enabled."
                               : "Press a controller button or chord."));
      shortcut_table(m, th, false);
      if (ImGui::Button(tr(am ? "Reset Assist Controls" : "Reset Host Shortcuts"))) {
        launcher_model_reset_assist_bindings(m);
        // Must follow the model's reset: it reads the keys which that left in the settings and
        // hands them on one by one.
        for (int r = 0; r < action_count(m); ++r) launcher_binds_set_assist_key(m, r, m->settings.AssistKeyBinds[r]);
      }
      listening_line(m, th);
    }
  }
  ImGui::EndChild();
}
