// The controller configuration page: the player row, the source card (input source, gamepad profile,
// rename dialogs, deadzone, the PS1 runtime's controller options), the binding card in its three forms
// with the PS1 keyboard-profile row, and the mouse, motion, 3D camera and Zapper cards.
#include <SDL3/SDL_keyboard.h>
#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "imgui.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_consoles.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_controllers.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_mods_internal.h"
#include "launcher/launcher_psx_features.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_setup.h"
#include "launcher/snes_binds.h"
#include "launcher/launcher_widgets.h"

namespace {

// Format strings pass through here too, so a translation must keep the same conversions in the
// same order as the English text.
const char* tr(const char* s) { return launcher_i18n_text(s); }
bool is_psx(const LauncherModel* m) { return launcher_model_is_psx(m) != 0; }
// Keeps the result usable as an index into the model's eight seats, whatever player number comes
// in.
int seat_of(int s) { return std::clamp(s, 0, 7); }

void muted(const LauncherTheme& th, const char* text) { ImGui::TextColored(lng_vec4(th.text_muted), "%s", text); }

// Pushes three colours, so the caller must pop three. Callers decide on the push with a flag taken
// before the button is drawn, which keeps the pop in step even when the click changes the capture.
void accent_button_fill(const LauncherTheme& th) {
  ImGui::PushStyleColor(ImGuiCol_Button, lng_vec4(th.accent));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, lng_vec4(th.accent));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, lng_vec4(th.accent));
}

// The limit of 24 bounds the loops over pad buttons, and a model without a profile is taken to
// have 12.
int button_count(const LauncherModel* m) {
  return m->system_profile ? std::clamp(m->system_profile->pad_button_count, 0, 24) : 12;
}

const char* button_label(const LauncherModel* m, int b) {
  if (b < 0 || b >= button_count(m)) return "?";
  return m->system_profile ? m->system_profile->pad_buttons[b].name : launcher_button_name(b);
}

const char* psx_label(int b) { return b >= 0 && b < 24 ? kPsxPadButtons[b].name : "?"; }

// ---- Source card

// One rename dialog per console family; each stays open across frames through its flag.
struct RenameDialog {
  const char* title;
  const char* prompt;
  const char* field;
  // Receives the player number counted from 1, while the page itself counts seats from 0.
  void (*rename)(LauncherModel*, int, const char*);
  bool open;
  char buf[64];
};
RenameDialog s_rename = {"Rename Gamepad", "Display name for this gamepad:", "##rename_pad",
                         [](LauncherModel* m, int n, const char* name) { launcher_binds_rename_psx_gamepad(m, n, name); },
                         false, {}};
RenameDialog s_snes_rename = {"Rename Controller", "Display name for this controller:", "##snes_rename_pad",
                              launcher_binds_rename_snes_gamepad, false, {}};
RenameDialog s_n64_rename = {"Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad",
                             launcher_binds_rename_n64_gamepad, false, {}};
// ImGui time until which the note about a saved N64 profile stays on screen.
double s_n64_saved_until = 0.0;

// Has to be called on every frame the page is drawn. The flag alone requests the dialog: the first
// call after it is set opens the popup, and later calls find it open. The title bar's close button
// clears the flag through BeginPopupModal.
void rename_dialog(LauncherModel* m, int p, RenameDialog& d) {
  if (d.open && !ImGui::IsPopupOpen(d.title)) {
    ImGui::OpenPopup(d.title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  }
  if (!ImGui::BeginPopupModal(d.title, &d.open, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted(tr(d.prompt));
  const bool enter = ImGui::InputText(d.field, d.buf, sizeof d.buf, ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
    d.open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!d.buf[0]);
  const bool ok = ImGui::Button(tr("OK"), ImVec2(120.0f, 0.0f));
  ImGui::EndDisabled();
  // Enter reaches this point without passing the disabled OK button, so the empty name has to be
  // refused again here.
  if ((ok || enter) && d.buf[0]) {
    d.rename(m, p + 1, d.buf);
    d.open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// The field starts out with the device's current name, ready to be edited.
void open_rename(RenameDialog& d, const LauncherModel* m, int s) {
  lm_copy(d.buf, m->device_name[s]);
  d.open = true;
}

// Refers to the item drawn last, so it must directly follow its button.
void tooltip_if_enabled(bool enabled, const char* text) {
  if (enabled && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(text));
}

// Must mirror the layout of console_profile_buttons: two buttons as wide as their text plus
// padding, one fixed at 130, and two gaps. The source combo is shortened by this amount, so a
// change to those buttons without one here would push them past the card's edge.
float console_profile_buttons_width(const LauncherModel* m) {
  const bool snes = launcher_model_is_system(m, "snes") != 0;
  const ImGuiStyle& st = ImGui::GetStyle();
  auto w = [&](const char* text) { return ImGui::CalcTextSize(tr(text)).x + 2.0f * st.FramePadding.x; };
  return w("Save Profile") + w(snes ? "Rename" : "Rename Gamepad") + 130.0f + 2.0f * st.ItemSpacing.x;
}

// The SNES and N64 gamepad-profile buttons on the source combo's line.
void console_profile_buttons(LauncherModel* m, const LauncherTheme& th, int s, bool enabled) {
  const bool snes = launcher_model_is_system(m, "snes") != 0;
  ImGui::BeginDisabled(!enabled);
  ImGui::SameLine();
  if (ImGui::Button(tr("Save Profile"))) {
    if (snes) {
      launcher_binds_save_snes_gamepad(m, s + 1);
    } else {
      launcher_binds_save_n64_gamepad(m, s + 1);
      s_n64_saved_until = ImGui::GetTime() + 2.5;
    }
  }
  tooltip_if_enabled(enabled, "Store this controller's mapping, name and deadzone so it comes back next time it is selected");
  ImGui::SameLine();
  if (ImGui::Button(tr(snes ? "Rename" : "Rename Gamepad"))) open_rename(snes ? s_snes_rename : s_n64_rename, m, s);
  ImGui::SameLine();
  if (ImGui::Button(tr(snes ? "Delete Profile" : "Delete Gamepad"), ImVec2(130.0f, 0.0f))) {
    if (snes) launcher_binds_delete_snes_gamepad(m, s + 1);
    else launcher_binds_delete_n64_gamepad(m, s + 1);
  }
  tooltip_if_enabled(enabled, snes ? "Forget this controller's saved profile. The mapping in use is not changed."
                                   : "Forget this controller's saved mapping, name and deadzone.");
  ImGui::EndDisabled();
  // Just the N64 branch sets a time for this note; saving an SNES profile shows nothing here.
  if (!snes && launcher_note_shows(s_n64_saved_until))
    ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("Input Profile Saved!"));
  // Drawn after EndDisabled, so the dialog's own field and buttons do not take on the disabled
  // state of the row.
  rename_dialog(m, s, snes ? s_snes_rename : s_n64_rename);
}

// The runtime settings' "controller." options for this player.
void draw_psx_pad_options(LauncherModel* m, int p) {
  const KeshLauncherCModProvider* prov = m->game.mod_provider;
  // Older or smaller providers may leave a slot empty, so the function is checked before mod_slot
  // turns it into a call.
  if (!prov || !prov->slots[kModFeatureOptionGet]) return;
  KeshLauncherCModFeature f;
  if (!psx_feature(prov, kPsxRuntimePackage, "general", &f)) return;
  const int s = seat_of(p);
  // Looks for the word at each position of the device name, ignoring case, so it is found in the
  // middle of a longer name too.
  bool jogcon = false;
  for (const char* c = m->device_name[s]; *c && !jogcon; ++c) jogcon = strncasecmp(c, "jogcon", 6) == 0;
  // The force feedback option is hidden just when a gamepad is chosen and its name shows it is no
  // JogCon. With another source the option stays visible.
  const bool hide_jogcon = m->settings.Source[s] == 2 && !jogcon;
  auto get = mod_slot<KeshModFeatureOptionGetFn>(prov, kModFeatureOptionGet);
  // The package and feature ids scope the widgets, so equal option ids from elsewhere do not
  // collide with these.
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.id);
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  for (int i = 0; i < f.option_count; ++i) {
    KeshLauncherCModOption o{};
    if (!get(prov->slots[0], f.package_id, f.id, i, &o)) continue;
    bool show;
    // The two specific tests must come before the general prefix, which would match both of them.
    // The lengths 17 and 11 cover the prefixes up to and including the underscore and the dot.
    if (std::strncmp(o.id, "controller.mouse_", 17) == 0) show = m->settings.Source[s] == 3;
    else if (std::strcmp(o.id, "controller.experimental_jogcon_force_feedback_invert") == 0) show = !hide_jogcon;
    else show = std::strncmp(o.id, "controller.", 11) == 0;
    if (show) draw_mod_feature_option(m, f, o);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::PopID();
}

bool cfg_card_source(LauncherModel* m, const LauncherTheme& th, int p) {
  const int s = seat_of(p);
  ImGui::BeginChild("cfg_src", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  // When a mouse is paired with a pad, the pad's seat still belongs to player 1. Seat index 1 is
  // then headed as player 1, port 2, instead of player 2.
  const bool paired = launcher_model_mouse_pair_port(m) != 0 && launcher_model_mouse_pair_pad_seat(m) == s;
  if (paired)
    ImGui::TextColored(lng_vec4(th.accent_text), "%s 1 - %s %d", tr("CONTROLLER - PLAYER"), tr("PORT"), s + 1);
  else
    ImGui::TextColored(lng_vec4(th.accent_text), "%s %d", tr("CONTROLLER - PLAYER"), s + 1);
  ImGui::Spacing();
  row_label(tr("Input source"), th);
  const float label_x = ImGui::GetCursorPosX();
  // The SNES and N64 rows hold three profile buttons beside the combo, wider than the PS1's column.
  const bool console_pads = !is_psx(m) && (launcher_model_is_system(m, "snes") || launcher_model_is_system(m, "n64"));
  const float beside = console_pads ? console_profile_buttons_width(m) : 150.0f;
  // The combo takes what is left of the line beside the buttons, but at least 120. With the right
  // edge at 700, 150 for the buttons, a gap of 12 and the label ending at 180, it gets 358.
  const float combo_w = std::max(120.0f, ImGui::GetContentRegionMax().x - beside - th.space_m - label_x);
  // Remembered before the combo is drawn, because the PS1 buttons are placed from this height.
  const float combo_y = ImGui::GetCursorPosY();
  ImGui::SetNextItemWidth(combo_w);
  if (ImGui::BeginCombo("##csrc", tr(launcher_model_player_src_label(m, s)))) {
    draw_source_selectables(m, s, paired ? 2 : 0);
    ImGui::EndCombo();
  }
  if (is_psx(m)) {
    const bool enabled = m->settings.Source[s] == 2 && m->settings.PadGuid[s][0];
    const float x = label_x + combo_w + th.space_m;
    // The two PS1 buttons are stacked by absolute position to the right of the combo, so the
    // normal line position is saved here and restored below.
    const float after_y = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(x, combo_y));
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(tr("Rename Gamepad"), ImVec2(150.0f, 30.0f))) open_rename(s_rename, m, s);
    ImGui::EndDisabled();
    // A plain hover test fails on a disabled item, and the disabled button is the one that needs
    // explaining.
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr("Choose a gamepad as the input source first."));
    ImGui::SetCursorPos(ImVec2(x, combo_y + 30.0f + ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(tr("Delete Gamepad"), ImVec2(150.0f, 30.0f))) launcher_binds_delete_psx_gamepad(m, s + 1);
    ImGui::EndDisabled();
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr("Choose a gamepad as the input source first."));
    // Continue below whichever is lower, the combo or the second button, so the next row overlaps
    // neither.
    ImGui::SetCursorPosY(std::max(after_y, ImGui::GetCursorPosY()));
    rename_dialog(m, s, s_rename);
  } else if (console_pads) {
    // The profile buttons act on a stored gamepad, so they need both the gamepad source and a
    // GUID.
    console_profile_buttons(m, th, s, m->settings.Source[s] == 2 && m->settings.PadGuid[s][0]);
  }
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  row_label(tr("Deadzone"), th);
  int dz = m->settings.Deadzone[s];
  ImGui::SetNextItemWidth(200.0f);
  // The upper end depends on the stored value. A deadzone of 60 set earlier gets a slider up to
  // 100, so it still lies within the range.
  if (ImGui::SliderInt("##dz", &dz, 0, cfg_deadzone_max(dz), "%d%%", ImGuiSliderFlags_AlwaysClamp))
    launcher_model_set_deadzone(m, s, dz);
  if (is_psx(m)) {
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    draw_psx_pad_options(m, s);
  }
  ImGui::EndChild();
  return true;
}

// ---- Keyboard profiles

struct KbProfiles {
  // No real player has index -1, so the first row drawn always triggers a read.
  int player = -1;
  // Fingerprint of the player's key labels at the last read. A different one means the keys
  // changed, so in_use may no longer be right.
  uint32_t hash = 0;
  // Asks for a fresh read the next time the row is drawn.
  bool stale = true;
  // Room for 64 names of 32 characters plus the terminator, the same length limit the name dialogs
  // state.
  char names[64][33] = {};
  int count = 0;
  // The choice in the combo, which the buttons act on. It can differ from in_use until the user
  // presses Load.
  char selected[33] = "Default";
  // Name of the profile that matches the player's keys, or empty when none was reported.
  char in_use[33] = {};
  // Text being typed, shared by the save and rename dialogs. The button that opens a dialog fills
  // it first.
  char edit[33] = {};
  bool save_open = false, rename_open = false, delete_open = false;
  char note[200] = {};
  bool note_error = false;
  double note_until = 0.0;
};
// One cache serves all players, so moving to another player's page makes kb_profile_row read
// again.
KbProfiles g_kb_profiles;
int s_kb_profile_load_ok = 0;
double s_kb_profile_loaded_until = 0.0;

// Refreshes the list, the profile in use and the selection, then records which player and keys
// they belong to. kb_profile_row compares those marks to decide when to call this again.
void kb_profile_read(LauncherModel* m, int player) {
  KbProfiles& k = g_kb_profiles;
  k.count = launcher_binds_psx_kb_profile_list(m, k.names, 64);
  // Emptied first, so a lookup that writes nothing does not leave the previous player's profile
  // here.
  k.in_use[0] = 0;
  launcher_binds_psx_kb_profile_in_use(m, player + 1, k.in_use, sizeof k.in_use);
  bool kept = false;
  for (int i = 0; i < k.count && !kept; ++i)
    if (lps_streq_ci(k.names[i], k.selected)) {
      lm_copy(k.selected, k.names[i]);
      kept = true;
    }
  // The old selection is gone, after a delete for example. Fall back to the profile in use, or to
  // the built-in one when the keys match none.
  if (!kept) lm_copy(k.selected, k.in_use[0] ? k.in_use : "Default");
  k.player = player;
  k.hash = kb_profile_key_hash(m, player);
  k.stale = false;
}

// Turns a result code into the note under the table. Code 0 gives the message and the name, codes
// 1 to 5 pick their own text, and any other code gives the general read or write failure.
void kb_profile_note(int code, const char* message, const char* name) {
  KbProfiles& k = g_kb_profiles;
  // Indexed directly by the code, so the empty first entry only holds the place of 0, which is
  // handled before the lookup.
  static const char* const kErrors[] = {"", "Not a profile name.", "Default is built in. It cannot be replaced, renamed or deleted.",
                                        "A profile of that name exists.", "That profile is no longer in the folder.",
                                        "That file holds no keys; keys unchanged."};
  if (code == 0) std::snprintf(k.note, sizeof k.note, "%s: %s", tr(message), name);
  else std::snprintf(k.note, sizeof k.note, "%s", tr(code >= 1 && code <= 5 ? kErrors[code] : "The profile could not be read or written."));
  k.note_error = code != 0;
  k.note_until = ImGui::GetTime() + 3.0;
  // Set after failures too, because a failure such as a vanished profile means the list on screen
  // is out of date.
  k.stale = true;
}

// The name field of the save and rename dialogs; true when the name can be used.
bool kb_profile_name_box(const LauncherTheme& th, const char* id, char* out, const char* exists_msg, bool saving) {
  KbProfiles& k = g_kb_profiles;
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(320.0f);
  ImGui::InputText(id, k.edit, sizeof k.edit);
  // When saving there is no name to exempt. When renaming, the selected profile's own name is
  // passed, so it is not reported as taken.
  const int state = kb_profile_name_state(k.edit, k.names, k.count, saving ? nullptr : k.selected, out, 33);
  switch (state) {
    case 2: ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Default is built in and cannot be replaced.")); return false;
    case 3:
      ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Use letters, digits, spaces and - _ . ( ) +  (32 at most)."));
      return false;
    case 4:
      // An existing name is fine for a save, which then replaces that profile, but it blocks a
      // rename. Hence the muted colour in one case and the warning colour in the other.
      ImGui::TextColored(lng_vec4(saving ? th.text_muted : th.warn), "%s", tr(exists_msg));
      return saving;
    // States 0 and 1 have no message. The blank line takes its place, so the dialog keeps its
    // height while the user types.
    default: ImGui::TextUnformatted(" "); return state == 1;
  }
}

// Just requests the popup; the caller still has to call BeginPopupModal with the same title at the
// same ID level.
void begin_centered(const char* title, bool* open) {
  if (*open && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  }
}

bool name_listed(const char* name) {
  for (int i = 0; i < g_kb_profiles.count; ++i)
    if (lps_streq_ci(g_kb_profiles.names[i], name)) return true;
  return false;
}

// Handles the three dialogs in turn, each driven by its own flag in KbProfiles. They share the
// name buffer, which kb_profile_name_box fills with the trimmed text on every frame a save or
// rename dialog is open.
void kb_profile_dialogs(LauncherModel* m, const LauncherTheme& th, int player) {
  KbProfiles& k = g_kb_profiles;
  char name[33] = {};
  begin_centered("Save keyboard profile", &k.save_open);
  if (ImGui::BeginPopupModal("Save keyboard profile", &k.save_open, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text(tr("Save Player %d's keys as a profile. Every game lists it."), player + 1);
    const bool usable = kb_profile_name_box(th, "##kb_profile_save", name,
                                            "A profile of that name exists. Saving replaces its keys.", true);
    ImGui::Spacing();
    if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
      k.save_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Decides both the button's caption and the replace flag of the save call, so an existing
    // profile is overwritten only when the button said so.
    const bool replace = name[0] && name_listed(name);
    ImGui::BeginDisabled(!usable);
    if (ImGui::Button(tr(replace ? "Replace" : "Save"), ImVec2(120.0f, 0.0f))) {
      const int r = launcher_binds_psx_kb_profile_save_as(m, player + 1, name, replace ? 1 : 0);
      // The selection follows the new name on success; after a failure it stays on a profile that
      // still exists.
      if (r == 0) lm_copy(k.selected, name);
      kb_profile_note(r, "Profile saved", name);
      k.save_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::EndPopup();
  }
  begin_centered("Rename keyboard profile", &k.rename_open);
  if (ImGui::BeginPopupModal("Rename keyboard profile", &k.rename_open, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text(tr("New name for the profile \"%s\":"), k.selected);
    const bool usable = kb_profile_name_box(th, "##kb_profile_rename", name, "A profile of that name exists.", false);
    if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
      k.rename_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!usable);
    if (ImGui::Button(tr("Rename"), ImVec2(120.0f, 0.0f))) {
      // The old name is read from the selection, so the selection may change only after this call.
      const int r = launcher_binds_psx_kb_profile_rename(m, k.selected, name);
      if (r == 0) lm_copy(k.selected, name);
      kb_profile_note(r, "Profile renamed", name);
      k.rename_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::EndPopup();
  }
  begin_centered("Delete keyboard profile?", &k.delete_open);
  if (ImGui::BeginPopupModal("Delete keyboard profile?", &k.delete_open, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text(tr("Delete the profile \"%s\"? Every game loses it."), k.selected);
    muted(th, tr("The keys in use do not change."));
    if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
      k.delete_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Delete"), ImVec2(120.0f, 0.0f))) {
      // The selection still holds the deleted name after this. The note marks the cache stale, and
      // the next read moves the selection to a listed profile.
      char deleted[33];
      lm_copy(deleted, k.selected);
      kb_profile_note(launcher_binds_psx_kb_profile_delete(m, deleted), "Profile deleted", deleted);
      k.delete_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

// Draws the profile line below the keyboard table. Actions go through the binding functions and
// report with kb_profile_note, whose stale mark makes the next frame start with a fresh list.
void kb_profile_row(LauncherModel* m, const LauncherTheme& th, int player) {
  KbProfiles& k = g_kb_profiles;
  // The hash catches key changes made outside this row, such as a rebind or a reset, so that the
  // text about the keys in use stays right.
  if (k.stale || k.player != player || k.hash != kb_profile_key_hash(m, player)) kb_profile_read(m, player);
  const ImGuiStyle& st = ImGui::GetStyle();
  // Estimated width of the label, the 220 wide combo and the four buttons with their gaps. It must
  // follow any change to those widgets.
  float need = ImGui::CalcTextSize(tr("Profile")).x + 220.0f + 5.0f * st.ItemSpacing.x;
  for (const char* b : {"Load", "Save as...", "Rename", "Delete"}) need += ImGui::CalcTextSize(tr(b)).x + 2.0f * st.FramePadding.x;
  // SameLine is called first so that the space left on the current line can be measured; NewLine
  // then undoes it when the row does not fit.
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < need) ImGui::NewLine();
  ImGui::AlignTextToFramePadding();
  muted(th, tr("Profile"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220.0f);
  if (ImGui::BeginCombo("##kb_profile", k.selected)) {
    // Read again at the moment the list opens, which picks up profiles that appeared in the folder
    // meanwhile.
    if (ImGui::IsWindowAppearing()) kb_profile_read(m, player);
    for (int i = 0; i < k.count; ++i) {
      const bool sel = lps_streq_ci(k.names[i], k.selected);
      if (ImGui::Selectable(k.names[i], sel)) lm_copy(k.selected, k.names[i]);
      if (sel) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Load"))) {
    char name[33];
    // The call and the note work on a copy, so neither depends on the cached selection staying
    // unchanged.
    lm_copy(name, k.selected);
    kb_profile_note(launcher_binds_psx_kb_profile_load(m, player + 1, name), "Profile loaded", name);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Put the keys of \"%s\" on Player %d."), k.selected, player + 1);
  ImGui::SameLine();
  const bool is_default = lps_streq_ci(k.selected, "Default");
  if (ImGui::Button(tr("Save as..."))) {
    // Offers the selected name as a starting point, except for the built-in one, which would be
    // refused as a new name.
    lm_copy(k.edit, is_default ? "" : k.selected);
    k.save_open = true;
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(tr("Save Player %d's keys under a name. Every game lists it.\n%s"), player + 1,
                      launcher_binds_psx_kb_profiles_dir());
  ImGui::SameLine();
  ImGui::BeginDisabled(is_default);
  if (ImGui::Button(tr("Rename"))) {
    lm_copy(k.edit, k.selected);
    k.rename_open = true;
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Delete"))) k.delete_open = true;
  ImGui::EndDisabled();
  if (is_default && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr("Default is built in. It cannot be renamed or deleted."));
  char in_use[96];
  if (k.in_use[0]) std::snprintf(in_use, sizeof in_use, tr("Keys in use: %s"), k.in_use);
  else std::snprintf(in_use, sizeof in_use, "%s", tr("Keys in use: not saved as a profile"));
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < ImGui::CalcTextSize(in_use).x) ImGui::NewLine();
  muted(th, in_use);
  // Called on every frame and not just on a click, because an open dialog has to be drawn again
  // each time.
  kb_profile_dialogs(m, th, player);
  // Load from file, at the card's right edge.
  const float right = ImGui::GetContentRegionMax().x - 140.0f;
  ImGui::SameLine();
  // The button is aligned to the right edge only while the cursor has not passed that spot;
  // otherwise it starts a new line.
  if (ImGui::GetCursorPosX() > right) ImGui::NewLine();
  else ImGui::SetCursorPosX(right);
  if (ImGui::Button(tr("Load from file"), ImVec2(140.0f, 0.0f)))
    ui_pick_file(m, tr("Load keyboard profile"), {"*.ini"}, tr("Keybinds profile (*.ini)"), [m, player](const char* path) {
      // The callback holds the model pointer and the player by value, so it does not depend on
      // this function's locals. The model itself must still exist when the picker calls it.
      s_kb_profile_load_ok = launcher_binds_load_psx_keyboard(m, player + 1, path);
      s_kb_profile_loaded_until = ImGui::GetTime() + 3.0;
      g_kb_profiles.stale = true;
    });
}

// ---- Binding card

double s_profile_saved_until = 0.0;
// Auto mapping runs across frames. The first value is the next grid cell to capture and the second
// the seat it runs for; both are -1 when idle.
int s_automap_i = -1, s_automap_player = -1;

// Measures the translated names, so a longer language widens the column. With a widest name of 84
// and 20 extra the result is 104; a floor of 90 applies only to shorter names.
float label_column(const LauncherModel* m, float floor_w, int extra) {
  float widest = 0.0f;
  for (int b = 0; b < button_count(m); ++b) widest = std::max(widest, ImGui::CalcTextSize(tr(button_label(m, b))).x);
  return std::max(floor_w, widest + extra);
}

// The start position is taken before the label is drawn, so the widget after it lines up in every
// row whatever the label's length.
void cell_label(const LauncherTheme& th, const char* label, float column) {
  const float x = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  muted(th, tr(label));
  // SameLine's offset counts from the table cell, so the column is set by position.
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::SetCursorPosX(x + column);
}

// A device index of 0 means no device, which cannot be held down and therefore never blocks a
// capture.
bool pad_busy(const LauncherModel* m, int s) {
  return m->device_index[s] != 0 && !launcher_input_gamepad_at_rest(static_cast<uint32_t>(m->device_index[s]));
}

void psx_table_columns(float column_w, int* columns, int* rows) {
  *columns = std::clamp(static_cast<int>((ImGui::GetContentRegionAvail().x + 6.0f) / column_w), 1, 3);
  *rows = (24 + *columns - 1) / *columns;
}

// Draws the gamepad side of the PS1 binding card. Buttons here only start a capture in the shared
// LauncherCapture; the label changes once the capture has stored its result in the model.
void psx_pad_table(LauncherModel* m, const LauncherTheme& th, int s) {
  LauncherCapture& c = m->capture;
  ImGui::TextColored(lng_vec4(th.accent_text), tr("GAMEPAD BINDINGS - PLAYER %d"), s + 1);
  ImGui::Spacing();
  const float lc = label_column(m, 90.0f, 20);
  const float col_w = lc + 140.0f + 16.0f;
  int cols = 1, rows = 24;
  psx_table_columns(col_w, &cols, &rows);
  // Captures for the assist settings use the same structure, so they are excluded. Otherwise a
  // button in this table would light up for them.
  const bool pad_capture = c.capturing && c.pad && !c.assist;
  if (ImGui::BeginTable("psx_pad_binds", cols, ImGuiTableFlags_SizingFixedFit)) {
    for (int i = 0; i < cols; ++i) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, col_w);
    for (int r = 0; r < rows; ++r) {
      ImGui::TableNextRow();
      for (int col = 0; col < cols; ++col) {
        ImGui::TableSetColumnIndex(col);
        // Fills the table column by column. With 3 columns and 8 rows, row 2 of column 1 shows
        // position 10, so the bind order reads downwards.
        const int pos = r + col * rows;
        // One, two and three columns divide 24 evenly and never get here; another column count
        // would leave empty cells at the end.
        if (pos > 23) continue;
        const int b = kPsxGamepadBindOrder[pos];
        // The captions repeat, unbound ones above all, so the button number supplies a distinct
        // ID.
        ImGui::PushID(b);
        cell_label(th, psx_label(b), lc);
        const bool here = pad_capture && c.button == b;
        const char* text = here ? (c.wait_release ? "[ release button... ]" : "[ press a button... ]")
                                : (m->pad_label[s][b][0] ? m->pad_label[s][b] : "(unbound)");
        if (here) accent_button_fill(th);
        if (ImGui::Button(tr(text), ImVec2(140.0f, 0.0f))) {
          // Picking a single button ends a running pass over all bindings, so the capture does not
          // move on to the next one.
          c.map_all = 0;
          c.wait_release = 0;
          launcher_model_begin_pad_capture(m, b);
          // If something on the pad is still held, wait for it to be let go first, or it would be
          // taken as the new binding at once. This comes after the start call because it depends
          // on whether a capture really began.
          if (c.capturing && pad_busy(m, s)) c.wait_release = 1;
        }
        if (here) ImGui::PopStyleColor(3);
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(tr("Map All Bindings"))) {
    launcher_model_begin_map_all(m);
    if (c.capturing && c.pad && pad_busy(m, s)) c.wait_release = 1;
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, s + 1);
  // Only a card at least 620 wide puts this button at the right edge; a narrower one places it on
  // its own line.
  if (ImGui::GetWindowWidth() >= 620.0f) {
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetContentRegionMax().x - 120.0f);
  }
  if (ImGui::Button(tr("Save Profile"), ImVec2(120.0f, 0.0f))) {
    launcher_binds_save_psx_gamepad(m, s + 1);
    s_profile_saved_until = ImGui::GetTime() + 2.5;
  }
  if (pad_capture) {
    const char* tail = c.map_all ? " — Map All" : "";
    if (c.wait_release)
      ImGui::TextColored(lng_vec4(th.warn), tr("Release Button (Esc cancels, Backspace unbinds)%s"), tail);
    else
      ImGui::TextColored(lng_vec4(th.warn), tr("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                         tr(psx_label(c.button)), tail);
  }
  if (launcher_note_shows(s_profile_saved_until)) ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("Input Profile Saved!"));
}

// Draws the keyboard side, with a primary and an alternate slot for each button. Rebinding goes
// through the shared capture, while a right-click clears a slot directly.
void psx_key_table(LauncherModel* m, const LauncherTheme& th, int s) {
  LauncherCapture& c = m->capture;
  ImGui::TextColored(lng_vec4(th.accent_text), tr("KEYBOARD BINDINGS - PLAYER %d"), s + 1);
  const char* hint = tr("(click to rebind, right-click to clear; yellow = bound more than once)");
  ImGui::SameLine(0.0f, 0.0f);
  // The hint shares the heading's line if it fits with 16 to spare, and otherwise wraps below in
  // the same muted colour.
  if (ImGui::CalcTextSize(hint).x + 16.0f <= ImGui::GetContentRegionAvail().x) {
    ImGui::TextColored(lng_vec4(th.text_muted), "  %s", hint);
  } else {
    ImGui::NewLine();
    ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
    ImGui::TextWrapped("%s", hint);
    ImGui::PopStyleColor();
  }
  ImGui::Spacing();
  const float lc = label_column(m, 90.0f, 20);
  // The label column, two slots of 112, the gap of 6 between them and 16 of margin.
  const float col_w = lc + 224.0f + 6.0f + 16.0f;
  int cols = 1, rows = 24;
  psx_table_columns(col_w, &cols, &rows);
  const bool key_capture = c.capturing && !c.pad && !c.assist;
  if (ImGui::BeginTable("psx_key_binds", cols, ImGuiTableFlags_SizingFixedFit)) {
    for (int i = 0; i < cols; ++i) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, col_w);
    for (int r = 0; r < rows; ++r) {
      ImGui::TableNextRow();
      for (int col = 0; col < cols; ++col) {
        ImGui::TableSetColumnIndex(col);
        const int pos = r + col * rows;
        if (pos > 23) continue;
        const int b = kPsxGamepadBindOrder[pos];
        ImGui::PushID(b);
        cell_label(th, psx_label(b), lc);
        for (int slot = 0; slot < 2; ++slot) {
          if (slot) ImGui::SameLine(0.0f, 6.0f);
          ImGui::PushID(slot);
          const char* label = slot ? m->key_alt_label[s][b] : m->key_label[s][b];
          // The label is compared with the untranslated marker, and from here on an empty string
          // means no key. The tests below depend on that.
          const char* bound = std::strcmp(label, "(unbound)") == 0 ? "" : label;
          const bool here = key_capture && c.button == b && c.slot == slot;
          // An empty alternate slot shows just a dash, so it does not look as though a needed key
          // were missing.
          const char* text = here ? tr("[ press... ]") : bound[0] ? bound : slot ? "-" : tr("(unbound)");
          const bool twice = !here && bound[0] && psx_key_bound_twice(m, s, b, slot);
          if (here) accent_button_fill(th);
          ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(twice ? th.warn : !bound[0] && slot ? th.text_muted : th.text));
          if (ImGui::Button(text, ImVec2(112.0f, 0.0f))) {
            c.map_all = 0;
            launcher_model_begin_capture_slot(m, b, slot);
          }
          // Three colours from the accent fill plus the text colour, or the text colour alone.
          ImGui::PopStyleColor(here ? 4 : 1);
          // Ignored while a capture is running, since mouse buttons can be bound and a right-click
          // may be the input being waited for.
          if (bound[0] && !c.capturing && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
            launcher_binds_set_button_slot(m, s + 1, b, slot, 0);
          if (bound[0] && ImGui::IsItemHovered()) {
            char others[160];
            psx_key_also_bound(m, s, b, slot, others, sizeof others);
            const char* kind = tr(slot ? "Alternate" : "Primary");
            if (others[0])
              ImGui::SetTooltip(tr("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click "
                                   "to clear"),
                                kind, bound, others);
            else
              ImGui::SetTooltip(tr("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"), kind,
                                bound);
          }
          ImGui::PopID();
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(tr("Map All Bindings"))) launcher_model_begin_map_all(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, s + 1);
  kb_profile_row(m, th, s);
  if (key_capture)
    ImGui::TextColored(lng_vec4(th.warn), tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                       tr(c.slot ? "an alternate key / mouse button" : "a key"), tr(psx_label(c.button)),
                       c.map_all ? " — Map All" : "");
  const KbProfiles& k = g_kb_profiles;
  if (launcher_note_shows(k.note_until)) ImGui::TextColored(lng_vec4(k.note_error ? th.warn : th.accent_text), "%s", k.note);
  if (launcher_note_shows(s_kb_profile_loaded_until)) {
    if (s_kb_profile_load_ok) ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("Input Profile Loaded!"));
    else ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Not a keybinds profile; keys unchanged."));
  }
}

// The table for the other consoles. It has two sources of text: with host shortcuts the codes come
// straight from the settings, and otherwise the labels in the model are shown, which are refreshed
// on every draw.
void generic_table(LauncherModel* m, const LauncherTheme& th, int s) {
  LauncherCapture& c = m->capture;
  const bool host = m->game.offers_host_shortcuts != 0;
  const int slots = host ? 1 : (launcher_model_is_system(m, "gb") || launcher_model_is_system(m, "gbc") ? 2 : 1);
  launcher_binds_refresh(m);
  // The consoles whose gamepad store this launcher knows.
  const bool pad_binds = host || launcher_model_is_system(m, "snes") || launcher_model_is_system(m, "n64");
  const bool gamepad = pad_binds && m->settings.Source[s] == 2;
  ImGui::TextColored(lng_vec4(th.accent_text), tr(pad_binds ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"),
                     s + 1);
  ImGui::Spacing();
  const int n = launcher_model_active_button_count(m, s);
  const bool two_pad = gamepad && launcher_model_is_system(m, "gba");
  // Two slots, for either keyboard or gamepad, use narrower buttons of 118 so that both fit in one
  // cell.
  const bool two = slots >= 2 || two_pad;
  const float lc = label_column(m, 70.0f, 20);
  const float bw = two ? 118.0f : 160.0f;
  const float col_w = two ? lc + 118.0f + 6.0f + 118.0f : lc + 160.0f;
  // A profile may fix its own number of columns. A result of 0 leaves it to the width: 900 of room
  // with cells of 230 gives 900 / 246, so 3.
  const int grid = launcher_profile_grid_columns(m->system_profile, n);
  const int cols = grid ? grid : std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / (col_w + 16.0f)), 1, 4);
  if (ImGui::BeginTable("binds", cols, ImGuiTableFlags_SizingFixedFit)) {
    for (int cell = 0; cell < n; ++cell) {
      // The profile can place buttons in its own order, so the cell number must not be used as a
      // button number.
      const int b = launcher_profile_grid_button(m->system_profile, n, cell);
      ImGui::TableNextColumn();
      ImGui::PushID(b);
      cell_label(th, button_label(m, b), lc);
      if (gamepad) {
        for (int slot = 0; slot < (two_pad ? 2 : 1); ++slot) {
          if (slot) ImGui::SameLine(0.0f, 6.0f);
          ImGui::PushID(slot);
          char text[96];
          if (host) settings_pad_label(m->settings.PadBinds[s][b], text, sizeof text);
          else std::snprintf(text, sizeof text, "%s", (slot ? m->pad_alt_label : m->pad_label)[s][b]);
          if (!text[0]) std::snprintf(text, sizeof text, "%s", tr("(unbound)"));
          const bool here = c.capturing && c.pad && !c.assist && c.button == b && c.slot == slot;
          if (here) accent_button_fill(th);
          if (ImGui::Button(here ? tr("[ press a button... ]") : text, ImVec2(bw, 0.0f))) {
            launcher_model_begin_pad_capture(m, b);
            // The start call takes only the button, so the slot is filled in afterwards. Setting
            // it earlier could be undone by that call.
            c.slot = slot;
          }
          if (here) ImGui::PopStyleColor(3);
          if (two_pad && ImGui::IsItemHovered())
            ImGui::SetTooltip(tr("%s binding. Both inputs can be used independently."), tr(slot ? "Alternate" : "Primary"));
          ImGui::PopID();
        }
      } else {
        for (int slot = 0; slot < slots; ++slot) {
          if (slot) ImGui::SameLine(0.0f, 6.0f);
          ImGui::PushID(slot);
          char text[96];
          if (host) {
            const int code = m->settings.KeyBinds[s][b];
            // Codes outside 1 to 511 are not looked up and show as unbound, as do codes for which
            // SDL has no name.
            const char* name = code > 0 && code < 512 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
            std::snprintf(text, sizeof text, "%s", name && *name ? name : tr("(unbound)"));
          } else {
            std::snprintf(text, sizeof text, "%s", (slot ? m->key_alt_label : m->key_label)[s][b]);
            if (!text[0]) std::snprintf(text, sizeof text, "%s", tr("(unbound)"));
          }
          const bool here = c.capturing && !c.pad && !c.assist && c.button == b && c.slot == slot;
          if (here) accent_button_fill(th);
          if (ImGui::Button(here ? tr("[ press a key... ]") : text, ImVec2(bw, 0.0f)))
            launcher_model_begin_capture_slot(m, b, slot);
          if (here) ImGui::PopStyleColor(3);
          ImGui::PopID();
        }
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // Must clear the same store the table reads from, the settings for host shortcuts and the
  // binding files' data otherwise.
  auto reset = [&] {
    if (host) launcher_model_reset_player_bindings(m, s);
    else launcher_binds_reset_player(m, s + 1);
  };
  auto stop = [] { s_automap_i = s_automap_player = -1; };
  // A run belongs to the seat it was started for. On another player's page the start button
  // appears again, and pressing it moves the run to that seat.
  if (s_automap_i < 0 || s_automap_player != s) {
    if (ImGui::Button(tr("Auto Map All"))) {
      s_automap_i = 0;
      s_automap_player = s;
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) reset();
    if (c.capturing) ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
    return;
  }
  const bool pad_player = m->settings.Source[s] == 2;
  // The next capture waits until the pad is at rest, or the press that answered the last prompt
  // would also be taken for the next. Keyboard players and seats without a device do not wait.
  const bool resting = !m->device_index[s] || !pad_player || !pad_busy(m, s);
  // Escape ends the whole run and not just the current prompt.
  if (ImGui::IsKeyPressed(ImGuiKey_Escape)) {
    stop();
  } else if (!c.capturing && resting) {
    // The end is noticed only after the last capture has finished, which keeps its prompt on
    // screen until then.
    if (s_automap_i >= n) {
      stop();
    } else {
      const int b = launcher_profile_grid_button(m->system_profile, n, s_automap_i);
      if (pad_player) launcher_model_begin_pad_capture(m, b);
      else launcher_model_begin_capture(m, b);
      // Moved on as soon as the capture starts, so the button being asked for is always one cell
      // back. The first prompt of 12 runs with the index at 1 and reads 1/12.
      ++s_automap_i;
    }
  }
  if (ImGui::Button(tr("Cancel Auto Map"))) stop();
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) reset();
  // The run may have ended above or through the cancel button in this same frame, in which case
  // there is nothing left to prompt for.
  if (s_automap_i < 0) return;
  if (pad_player && m->device_index[s] && !c.capturing && !resting) {
    ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Auto Map - release the controller to continue"));
  } else {
    const int at = s_automap_i - 1;
    ImGui::TextColored(lng_vec4(th.accent), tr("Auto Map %d/%d - press %s%s"), s_automap_i, n,
                       tr(button_label(m, at >= 0 && at < n ? launcher_profile_grid_button(m->system_profile, n, at) : 0)),
                       pad_player ? tr(" on the controller") : "");
  }
}

// Returns false without drawing when the game hides this card. On the PS1 a gamepad source without
// a stored GUID shows the keyboard table, as there is no pad to bind.
bool cfg_card_binds(LauncherModel* m, const LauncherTheme& th, int p) {
  if (m->game.hides_binds_card) return false;
  const int s = seat_of(p);
  ImGui::BeginChild("cfg_binds", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  if (is_psx(m)) {
    if (m->settings.Source[s] == 2 && m->settings.PadGuid[s][0]) psx_pad_table(m, th, s);
    else psx_key_table(m, th, s);
  } else {
    generic_table(m, th, s);
  }
  ImGui::EndChild();
  return true;
}

// ---- Mouse, motion and Zapper cards

const char* const kMouseRows[3] = {"Left click", "Right click", "Middle click"};

// Shown only for a seat with source 1 in a game that offers the mouse. The widgets work on local
// copies, and changes go through the model's setters.
bool cfg_card_mouse(LauncherModel* m, const LauncherTheme& th, int p) {
  if (!m->game.offers_mouse || m->settings.Source[seat_of(p)] != 1) return false;
  ImGui::BeginChild("cfg_mouse", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(tr("MOUSE"));
  row_label(tr("Sensitivity"), th);
  float sens = m->settings.MouseSensitivity;
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
  bool ix = m->settings.MouseInvertX != 0, iy = m->settings.MouseInvertY != 0;
  if (ImGui::Checkbox(tr("Invert X"), &ix)) launcher_model_toggle_mouse_invert_x(m);
  ImGui::SameLine();
  if (ImGui::Checkbox(tr("Invert Y"), &iy)) launcher_model_toggle_mouse_invert_y(m);
  const int count = m->system_profile ? m->system_profile->pad_button_count : 0;
  for (int r = 0; r < 3; ++r) {
    ImGui::PushID(r);
    row_label(tr(kMouseRows[r]), th);
    const int bound = m->settings.MouseBinds[r];
    // A binding outside the profile's buttons is shown as None, and the list marks None as
    // selected by the same test, so the two agree.
    const char* preview = bound >= 0 && bound < count ? m->system_profile->pad_buttons[bound].name : "None";
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::BeginCombo("##mbtn", tr(preview))) {
      if (ImGui::Selectable(tr("None"), bound < 0 || bound >= count)) launcher_model_set_mouse_bind(m, r, -1);
      for (int b = 0; b < count; ++b) {
        ImGui::PushID(b);
        if (ImGui::Selectable(tr(m->system_profile->pad_buttons[b].name), b == bound)) launcher_model_set_mouse_bind(m, r, b);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  return true;
}

// Limited to the first player, since the card reads seat 0 throughout. The meter shows the output
// of motion_gyro_output for the live sensor rate, so a new sensitivity is visible at once.
bool cfg_card_motion(LauncherModel* m, const LauncherTheme& th, int p) {
  if (!m->game.offers_gyro || p != 0) return false;
  ImGui::BeginChild("cfg_motion", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(tr("MOTION"));
  row_label(tr("Gyro sensitivity"), th);
  float sens = m->settings.GyroSensitivity;
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
  const LauncherGamepadInfo* pad = nullptr;
  if (m->settings.Source[0] == 2)
    for (int i = 0; i < g_pad_count && i < 8 && !pad; ++i) {
      const LauncherGamepadInfo& g = g_pads[i];
      // A pad matches by its running device number or by its stored GUID, and the first match ends
      // the search. The tests for 0 and for an empty GUID keep unset values from matching each
      // other.
      if ((m->device_index[0] != 0 && g.instance_id == m->device_index[0]) ||
          (m->settings.PadGuid[0][0] && g.guid[0] && std::strcmp(g.guid, m->settings.PadGuid[0]) == 0))
        pad = &g;
    }
  // A pad without a valid reading still counts as found, which lets the text tell a missing sensor
  // from a missing controller.
  const bool sample = pad && pad->gyro_valid;
  const float sensor = sample ? pad->gyro_rate : 0.0f;
  const float out = sample ? motion_gyro_output(sensor, m->settings.GyroSensitivity) : 0.0f;
  // The output is limited to 1536 either way, so this stays between -1 and 1 and the needle cannot
  // leave the meter.
  const float frac = out / 1536.0f;
  ImGui::TextUnformatted(sample ? pad->name : pad ? tr("Selected controller has no gyro sensor") : tr("No gyro controller detected"));
  const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##gyro_meter", ImVec2(w, 26.0f));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 b(a.x + w, a.y + 26.0f);
  dl->AddRectFilled(a, b, lng_u32(th.control), th.radius_s);
  dl->AddRect(a, b, lng_u32(th.border), th.radius_s, 0, 1.0f);
  const float cx = a.x + w / 2.0f;
  for (int k = -2; k <= 2; ++k) {
    // Tick marks sit every fifth of the width, which is two fifths of the half scale, so the first
    // one beside the centre stands for about 614.
    const float x = cx + k * w * 0.2f;
    dl->AddLine(ImVec2(x, a.y + 7.0f), ImVec2(x, b.y - 7.0f), lng_u32(k == 0 ? th.text_muted : th.border), k == 0 ? 2.0f : 1.0f);
  }
  // Half the width corresponds to full output. On a meter 360 wide, an output of 768 gives 0.5 and
  // moves the needle 90 to the right.
  const float at = cx + w * frac / 2.0f;
  // The bar grows to either side of the centre, so its corners are sorted to keep left before
  // right.
  if (frac != 0.0f) dl->AddRectFilled(ImVec2(std::min(cx, at), a.y + 9.0f), ImVec2(std::max(cx, at), b.y - 9.0f), lng_u32(th.accent), 3.0f);
  dl->AddLine(ImVec2(at, a.y + 3.0f), ImVec2(at, b.y - 3.0f), lng_u32(sample ? th.ok : th.warn), 3.0f);
  ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", out, sensor);
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
  ImGui::TextWrapped("%s", tr("A compatible controller motion sensor is used automatically. Mouse drag remains available as a fallback."));
  ImGui::PopStyleColor();
  ImGui::EndChild();
  return true;
}

// Indexed by camera action, the same number used for camera_label and for starting a capture. A
// new action needs its entry at the matching place in both tables.
const char* const kActionLabels[kLauncherCameraBinds] = {"Look up",   "Look down",       "Look left",       "Look right",
                                                          "Roll left", "Roll right",      "Zoom in",         "Zoom out",
                                                          "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Display text for the third column only; nothing on this page lets the user change these.
const char* const kPadDefaults[kLauncherCameraBinds] = {"Right stick up", "Right stick down", "Right stick left",
                                                         "Right stick right", "-", "-", "-", "-", "-", "-", "-", "-"};

}  // namespace

// Returns false unless the first player is shown and an enabled mod declares camera controls. The
// labels are refreshed before drawing, so a binding stored since the last frame appears right
// away.
bool cfg_card_camera(LauncherModel* m, const LauncherTheme& th, int p) {
  if (p != 0 || !enabled_camera_controls(m)) return false;
  launcher_binds_refresh_camera(m);
  ImGui::BeginChild("cfg_camera", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(tr("3D CAMERA"));
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
  ImGui::TextWrapped("%s", tr("Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; "
                              "keyboard actions use the numpad."));
  ImGui::PopStyleColor();
  ImGui::Spacing();
  const LauncherCapture& c = m->capture;
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150.0f);
    ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 160.0f);
    ImGui::TableSetupColumn(tr("Gamepad default"), ImGuiTableColumnFlags_WidthFixed, 150.0f);
    ImGui::TableHeadersRow();
    for (int a = 0; a < kLauncherCameraBinds; ++a) {
      ImGui::PushID(a);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(tr(kActionLabels[a]));
      ImGui::TableNextColumn();
      // Taken before the button is drawn, because the click below can start a capture in the
      // middle of this row.
      const bool listening = c.camera && c.camera_index == a;
      if (listening) accent_button_fill(th);
      // A width just below zero makes the button fill its column.
      if (ImGui::Button(listening ? tr("[ press a key... ]") : m->camera_label[a], ImVec2(-FLT_MIN, 0.0f)))
        launcher_model_begin_camera_capture(m, a);
      if (listening) ImGui::PopStyleColor(3);
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      muted(th, tr(kPadDefaults[a]));
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::Spacing();
  if (ImGui::Button(tr("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
  if (c.camera) ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
  ImGui::EndChild();
  return true;
}

namespace {

// The checkboxes write straight to the settings, with no setter between, and the card applies to
// the game as a whole, so it takes no player.
bool cfg_card_zapper(LauncherModel* m, const LauncherTheme& th) {
  if (!m->game.offers_zapper) return false;
  ImGui::BeginChild("cfg_zapper", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  ImGui::TextColored(lng_vec4(th.accent), "%s", tr("ZAPPER (LIGHT GUN)"));
  ImGui::Spacing();
  muted(th, tr("The mouse is the Zapper: move to aim, left-click to fire."));
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  bool mouse = m->settings.ZapperMouse != 0, cross = m->settings.ZapperCrosshair != 0;
  if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &mouse)) m->settings.ZapperMouse = mouse ? 1 : 0;
  if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &cross)) m->settings.ZapperCrosshair = cross ? 1 : 0;
  ImGui::EndChild();
  return true;
}

}  // namespace

// ---- Pure helpers

int cfg_player_row_columns(float avail_w, float* button_w) {
  // Eight buttons with seven gaps of 4. A width of 800 gives 96.5 each and keeps one line; 700
  // would give 84, under the minimum of 88, so it becomes two lines of four at 172 each.
  float w = (avail_w - 28.0f) / 8.0f;
  int per_line = 8;
  if (w < 88.0f) {
    per_line = 4;
    w = (avail_w - 12.0f) / 4.0f;
  }
  if (button_w) *button_w = w;
  return per_line;
}

// Needs both fullscreen and a width of 760, so a large window that is not fullscreen still gets
// the single column.
bool cfg_two_columns(const LauncherModel* m, float avail_w) { return m && m->settings.Fullscreen != 0 && avail_w >= 760.0f; }

// Normally the slider ends at 50. A stored value above that opens the full range, so it can be
// shown and adjusted without being cut down first.
int cfg_deadzone_max(int stored) { return stored > 50 ? 100 : 50; }

// Counts the label over both slots of all 24 buttons. The slot in question always counts itself,
// so two hits mean one other use. Unbound slots are left out first, as they would all match one
// another.
bool psx_key_bound_twice(const LauncherModel* m, int player, int button, int slot) {
  const int s = seat_of(player);
  const char* text = slot ? m->key_alt_label[s][button] : m->key_label[s][button];
  if (!text[0] || std::strcmp(text, "(unbound)") == 0) return false;
  int n = 0;
  for (int b = 0; b < 24; ++b) n += (std::strcmp(m->key_label[s][b], text) == 0) + (std::strcmp(m->key_alt_label[s][b], text) == 0);
  return n >= 2;
}

// Leaves out only the slot asked about, so the same key in the button's other slot is reported.
// The unbound marker is not filtered here; the caller must ask only about bound slots.
void psx_key_also_bound(const LauncherModel* m, int player, int button, int slot, char* out, int size) {
  const int s = seat_of(player);
  const char* text = slot ? m->key_alt_label[s][button] : m->key_label[s][button];
  std::string list;
  for (int b = 0; b < 24 && text[0]; ++b) {
    const bool hit0 = std::strcmp(m->key_label[s][b], text) == 0 && !(b == button && slot == 0);
    const bool hit1 = std::strcmp(m->key_alt_label[s][b], text) == 0 && !(b == button && slot == 1);
    // A button that matches in both slots is still named once.
    if (!hit0 && !hit1) continue;
    if (!list.empty()) list += ", ";
    list += psx_label(b);
  }
  // Fits the caller's buffer of 160 with its terminator, and snprintf still cuts further for a
  // smaller size.
  if (list.size() > 159) list.resize(159);
  std::snprintf(out, static_cast<size_t>(size), "%s", list.c_str());
}

// A 32-bit FNV-1a hash over the labels of both slots. It notices a change in the displayed keys
// without keeping a copy of them.
uint32_t kb_profile_key_hash(const LauncherModel* m, int player) {
  const int s = seat_of(player);
  uint32_t h = 0x811C9DC5u;
  auto mix = [&h](unsigned char c) { h = (h ^ c) * 0x01000193u; };
  for (int b = 0; b < 24; ++b) {
    for (const char* c = m->key_label[s][b]; *c; ++c) mix(static_cast<unsigned char>(*c));
    // These marks separate the slots and never occur in UTF-8 text. Without them, moving a key
    // from primary to alternate would give the same bytes and go unnoticed.
    mix(0xFF);
    for (const char* c = m->key_alt_label[s][b]; *c; ++c) mix(static_cast<unsigned char>(*c));
    mix(0xFE);
  }
  return h;
}

// Returns 0 for an empty name, 1 for a usable one, 2 for the built-in profile, 3 for a name that
// is not allowed and 4 for one already taken.
int kb_profile_name_state(const char* edit, char (*names)[33], int count, const char* renaming, char* trimmed, int size) {
  std::string t = edit ? edit : "";
  const size_t a = t.find_first_not_of(' ');
  // Strips spaces at both ends and keeps those inside. With two spaces before and one after My
  // keys, the first letter is at 2 and the last at 8, which leaves 7 characters.
  t = a == std::string::npos ? "" : t.substr(a, t.find_last_not_of(' ') - a + 1);
  // Written before any check, so the caller gets the trimmed text even when the name is refused.
  std::snprintf(trimmed, static_cast<size_t>(size), "%s", t.c_str());
  if (t.empty()) return 0;
  const int check = kesh_psx_kb_profile_check_name(t.c_str());
  if (check == 2) return 2;
  if (check != 0) return 3;
  for (int i = 0; i < count; ++i)
    if (lps_streq_ci(names[i], t.c_str()) && !(renaming && lps_streq_ci(names[i], renaming))) return 4;
  return 1;
}

// Any one enabled feature with camera controls is enough. A missing provider, or one without the
// count or get function, means no.
bool enabled_camera_controls(const LauncherModel* m) {
  const KeshLauncherCModProvider* prov = m ? m->game.mod_provider : nullptr;
  if (!prov || !prov->slots[kModFeatureCount] || !prov->slots[kModFeatureGet]) return false;
  const int n = mod_slot<KeshModFeatureCountFn>(prov, kModFeatureCount)(prov->slots[0]);
  auto get = mod_slot<KeshModFeatureGetFn>(prov, kModFeatureGet);
  for (int i = 0; i < n; ++i) {
    KeshLauncherCModFeature f{};
    // An entry that cannot be read is passed over, and the search goes on with the next.
    if (get(prov->slots[0], i, &f) && f.enabled && f.camera_controls) return true;
  }
  return false;
}

// Reverses the sign and scales the rate before limiting it. A rate of 2 at sensitivity 1.5 gives
// -384, and at sensitivity 1 the limit is reached at 12.
float motion_gyro_output(float rate, float sensitivity) { return std::clamp(-rate * 128.0f * sensitivity, -1536.0f, 1536.0f); }

// ---- The page

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  int p = seat_of(m->configured_player);
  // The PS1 rename dialog and the JogCon test read the device name, so a chosen pad whose name is
  // still empty has the names filled in before the cards are drawn.
  if (is_psx(m) && m->settings.Source[p] == 2 && m->settings.PadGuid[p][0] && !m->device_name[p][0])
    launcher_binds_hydrate_psx_pad_names(m);
  ImGui::PushID("cfgtabs");
  float bw = 0.0f;
  const int per_line = cfg_player_row_columns(ImGui::GetContentRegionAvail().x, &bw);
  const int visible = launcher_model_visible_player_count(m);
  int chosen = p;
  // Eight buttons are always drawn so that the row does not shift. Those past the visible players
  // are disabled and cannot be chosen.
  for (int i = 0; i < 8; ++i) {
    if (i % per_line) ImGui::SameLine(0.0f, 4.0f);
    char label[32], id[16];
    std::snprintf(label, sizeof label, "%s %d", tr("Player"), i + 1);
    std::snprintf(id, sizeof id, "tab%d", i);
    const bool enabled = i < visible;
    if (segment_button(id, label, ImVec2(bw, 30.0f), enabled && i == p, enabled, th) && enabled) chosen = i;
  }
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  if (chosen != p) launcher_model_open_config(m, chosen);
  // The new player is used from here on, so the cards below change in the same frame as the click.
  p = chosen;
  const bool pak = p < launcher_model_pak_ports(m);
  const float avail = ImGui::GetContentRegionAvail().x;
  if (cfg_two_columns(m, avail)) {
    const float gap = th.space_m;
    const float c = (avail - gap) / 2.0f;
    const ImVec2 top = ImGui::GetCursorPos();
    // Read by drawing code while the two columns are built. It has to be reset before returning,
    // or later screens would be drawn compact as well.
    g_psx_compact_settings = true;
    begin_container("cfg_left", ImVec2(c, 0.0f), ImGuiChildFlags_AutoResizeY);
    cfg_card_source(m, th, p);
    // Tested here as well as in the card itself, so that a hidden card leaves no gap behind.
    if (!m->game.hides_binds_card) {
      ImGui::Dummy(ImVec2(0.0f, gap));
      cfg_card_binds(m, th, p);
    }
    ImGui::EndChild();
    // begin_container leaves a style colour pushed, so each EndChild is paired with this pop.
    ImGui::PopStyleColor();
    // After EndChild the last item is the column itself, which makes this its final height. It
    // must be read before another item is drawn.
    const float left_h = ImGui::GetItemRectSize().y;
    ImGui::SetCursorPos(ImVec2(top.x + c + gap, top.y));
    begin_container("cfg_right", ImVec2(c, 0.0f), ImGuiChildFlags_AutoResizeY);
    bool drew = false;
    // Cards on the right may decline to draw. The gap goes in only below an earlier card and is
    // taken back by restoring the cursor when the next one declines, so no double gaps appear.
    auto gap_then = [&](auto draw) {
      const ImVec2 before = ImGui::GetCursorPos();
      if (drew) ImGui::Dummy(ImVec2(0.0f, gap));
      if (draw()) drew = true;
      else if (drew) ImGui::SetCursorPos(before);
    };
    gap_then([&] { return cfg_card_assist(m, th, p); });
    if (pak) gap_then([&] { return cfg_card_pak(m, th, p); });
    gap_then([&] { return cfg_card_mouse(m, th, p); });
    gap_then([&] { return cfg_card_motion(m, th, p); });
    gap_then([&] { return cfg_card_camera(m, th, p); });
    gap_then([&] { return cfg_card_zapper(m, th); });
    ImGui::EndChild();
    ImGui::PopStyleColor();
    const float right_h = ImGui::GetItemRectSize().y;
    g_psx_compact_settings = false;
    // Continue below the taller column. The empty item after it makes ImGui count the moved cursor
    // towards the size of the page.
    ImGui::SetCursorPos(ImVec2(top.x, top.y + std::max(left_h, right_h) + gap));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    return;
  }
  // In a single column the order differs: the bindings follow the device cards, and the assist
  // card comes last. The return values are not needed, since normal spacing applies only to what
  // was drawn.
  cfg_card_source(m, th, p);
  if (pak) cfg_card_pak(m, th, p);
  cfg_card_mouse(m, th, p);
  cfg_card_motion(m, th, p);
  cfg_card_camera(m, th, p);
  cfg_card_binds(m, th, p);
  cfg_card_zapper(m, th);
  cfg_card_assist(m, th, p);
}
