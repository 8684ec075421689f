// The dashboard's controller panel: one card per player with its pad picture, input source, pad type,
// "Configure" and status, the source lists every source combo shares, the pad types, and the
// controller paks (kind picker, pak cards, the Transfer Pak body).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "imgui.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_controllers.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// Every PS1-specific branch in the panel tests this, chiefly because PS1 pads are matched by GUID
// and need their bind labels refreshed after a source change.
bool is_psx(const LauncherModel* m) { return launcher_model_is_psx(m) != 0; }

// Clamps before indexing the per-player settings arrays, so a player of -1 reads seat 0 and a
// player of 9 reads seat 7.
int seat_of(int s) { return std::clamp(s, 0, 7); }

// The game information's names for the pad-type offers.
bool pad_types_offered(const LauncherModel* m) { return m->game.offers_input_sources != 0; }
bool pad_type_switchable(const LauncherModel* m) { return m->game.offers_analog != 0; }

// True only with a profile, a table pointer and a positive count, so code behind this check may
// dereference m->system_profile and walk pad_modes.
bool has_mode_table(const LauncherModel* m) {
  return m->system_profile && m->system_profile->pad_modes && m->system_profile->pad_mode_count > 0;
}

// Copies at most size - 1 bytes and terminates the result: with a size of 64, a 70-character name
// keeps its first 63. Null text gives an empty string. The size must be at least 1, and the
// buffers must not overlap because of memcpy.
void copy_cut(char* dst, int size, const char* text) {
  const size_t n = text ? std::min(std::strlen(text), static_cast<size_t>(size - 1)) : 0;
  if (n) std::memcpy(dst, text, n);
  dst[n] = 0;
}

// A null, empty or generic "Gamepad" name is shown as "Controller". The match is exact, so
// "Gamepad 2" is kept as it is.
const char* pad_label(const char* name) { return name && *name && std::strcmp(name, "Gamepad") != 0 ? name : "Controller"; }

// Mode 1 is player 1's combo when a mouse pair is available: the choice goes to the primary source
// and the player number is not passed on. Mode 0 (an ordinary combo) and mode 2 (the pad that
// accompanies the mouse) both write to the given seat.
void set_source(LauncherModel* m, int player, int mode, int kind, int id, const char* name, const char* guid) {
  if (mode == 1) launcher_model_set_primary_source(m, kind, id, name, guid);
  else launcher_model_set_source(m, player, kind, id, name, guid);
}

// Call it after the source has been set, so that the refresh sees the new source.
void refresh_on_psx(LauncherModel* m) {
  if (is_psx(m)) launcher_binds_refresh(m);
}

// "holds": the other player's pad instance for a connected entry off the PS1, else the GUID.
bool holds(const LauncherModel* m, int s, const LauncherSourcePad& e) {
  // Source kinds used across the panel: 0 none, 1 keyboard, 2 gamepad, 3 PS1 Mouse, 4 GunCon. Only
  // a gamepad can hold a list entry.
  if (m->settings.Source[s] != 2) return false;
  // PadSlot stores the instance ID plus one, which leaves 0 free for "no instance recorded":
  // instance 3 is stored as 4. Comparing instances tells two pads of the same model apart, which
  // their shared GUID cannot. With slot 0 the GUID decides.
  if (!is_psx(m) && e.connected && m->settings.PadSlot[s] != 0) return m->settings.PadSlot[s] == e.instance_id + 1;
  return m->settings.PadGuid[s][0] && std::strcmp(m->settings.PadGuid[s], e.guid) == 0;
}

// The reference points at one of the shared global textures, so the caller neither owns nor frees
// it. A profile without an analog picture gets the plain pad.
const LauncherTexture& seat_picture(const LauncherModel* m, int s) {
  const LauncherSystemProfile* p = m->system_profile;
  if (!p || !p->pad_image_analog) return g_pad;
  // A keyboard on a system without a mode table counts as digital whatever PadMode holds, in line
  // with pad_mode_option_blocked, which bars Analog there. In the other cases PadMode 2 picks the
  // digital picture.
  const bool digital = (m->settings.Source[s] != 1 || has_mode_table(m)) ? m->settings.PadMode[s] == 2 : true;
  const LauncherTexture& t = digital ? g_pad_digital : g_pad_analog;
  // A picture the assets do not ship falls back to the plain pad.
  return launcher_texture_present(t) ? t : g_pad;
}

// The rows are built only while the combo is open. The mode is handed through to set_source by way
// of draw_source_selectables, so it must suit the seat given in player.
void source_combo(LauncherModel* m, const char* id, float width, const char* preview, int player, int mode) {
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(id, tr(preview))) {
    draw_source_selectables(m, player, mode);
    ImGui::EndCombo();
  }
}

void mouse_port_buttons(LauncherModel* m, const LauncherTheme& th, float width, int pair_port) {
  // Two buttons and one 4-pixel gap fill the width: 200 gives 98 for each button.
  const float w = (width - 4.0f) / 2.0f;
  char label[64], id[32];
  for (int port = 1; port <= 2; ++port) {
    if (port == 2) ImGui::SameLine(0.0f, 4.0f);
    std::snprintf(label, sizeof label, "%s %d", tr("Mouse in port"), port);
    std::snprintf(id, sizeof id, "mouseport%d", port);
    // A click stores the port and then refreshes the binds, in that order, so the refresh works
    // from the new pairing. The ID is built from the port number, apart from the translated label.
    if (segment_button(id, label, ImVec2(w, 28.0f), pair_port == port, true, th)) {
      launcher_model_set_mouse_pair_port(m, port);
      launcher_binds_refresh(m);
    }
  }
}

// "Configure" and the status beside it, centred in the remaining half.
void configure_and_status(LauncherModel* m, const LauncherTheme& th, int seat, bool lit, float button_w, bool wide) {
  if (ImGui::Button(tr("Configure"), ImVec2(button_w, 32.0f))) launcher_model_open_config(m, seat);
  ImGui::SameLine(0.0f, wide ? 16.0f : th.space_s);
  const char* text = tr(lit ? "connected" : "not assigned");
  const LngColor& col = lit ? th.ok : th.text_muted;
  ImVec2 pos = ImGui::GetCursorPos();
  // In the narrow layout the dot and text are centred in a second half as wide as the button; 18
  // pixels stand for the dot and its gap. With a button of 150 and text 72 wide, the shift is (150
  // - 90) / 2 = 30. The wide layout leaves the status at the left.
  if (!wide) pos.x += (button_w - (18.0f + ImGui::CalcTextSize(text).x)) / 2.0f;
  // Centres the text line against the 32-pixel button, since SameLine alone would leave the cursor
  // at the top of the row.
  pos.y += (32.0f - ImGui::GetTextLineHeight()) / 2.0f;
  ImGui::SetCursorPos(pos);
  draw_dot(lit, th.ok, th.text_muted);  // leaves the cursor after its gap
  ImGui::TextColored(lng_vec4(col), "%s", text);
}

void eyebrow_for(const LauncherModel* m, int player) {
  char eyebrow[96];
  // With netplay enabled, the first card shows the guessed local seat instead of 1: a guess of 2
  // reads "PLAYER 3 / NETPLAY". The other cards keep their own number.
  if (player == 0 && m->game.netplay_enabled)
    std::snprintf(eyebrow, sizeof eyebrow, "%s %d / %s", tr("PLAYER"), np_guess_local_seat(m) + 1, tr("NETPLAY"));
  else
    std::snprintf(eyebrow, sizeof eyebrow, "%s %d", tr("PLAYER"), player + 1);
  eyebrow_tracked(eyebrow);
}

void button_row_card(LauncherModel* m, const LauncherTheme& th, int player) {
  const float w = ImGui::GetContentRegionAvail().x;
  // Non-zero means player 1 has the mouse in this port and a pad in another. Only player 1's card
  // can show a pair.
  const int pair_port = player == 0 ? launcher_model_mouse_pair_port(m) : 0;
  // The picture, the pad type and "Configure" follow this seat, which in a pair is the one holding
  // the pad. The pak picker further down still goes by the card's own player.
  const int seat = pair_port ? launcher_model_mouse_pair_pad_seat(m) : player;
  image_fit_centered(seat_picture(m, seat), 120.0f, 78.0f, w);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  if (pair_port) {
    // The preview is fixed to the mouse because the pair is the current choice. Mode 1 sends a new
    // choice to the primary source.
    source_combo(m, "##src", w, "PS1 Mouse", 0, 1);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    mouse_port_buttons(m, th, w, pair_port);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::TextColored(lng_vec4(th.text_muted), "%s %d", tr("Controller in port"), seat + 1);
    // Mode 2 leaves the mouse and GunCon rows out of the list, so this combo offers None, the
    // keyboard and pads. Its own ID keeps it apart from "##src" in the same card.
    source_combo(m, "##pairpad", w, launcher_model_player_src_label(m, seat), seat, 2);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    if (pad_types_offered(m) && pad_type_switchable(m) && m->settings.Source[seat] != 0) {
      pad_mode_selector(m, th, seat, w);
      ImGui::Dummy(ImVec2(0.0f, 4.0f));
    }
  } else {
    // Pointer sources have no pad type, so the selector is left out for them. The pair branch
    // above hides it when the pad seat has no source.
    if (pad_types_offered(m) && pad_type_switchable(m) && !launcher_model_source_is_pointer(m->settings.Source[player])) {
      pad_mode_selector(m, th, player, w);
      ImGui::Dummy(ImVec2(0.0f, 6.0f));
    }
    // Player 1 uses the primary-source route as soon as a pair is possible, even before one is
    // active; the other players write directly to their seat.
    const int mode = player == 0 && launcher_model_mouse_pair_available(m) ? 1 : 0;
    source_combo(m, "##src", w, launcher_model_player_src_label(m, player), player, mode);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
  }
  // A pair counts as connected even if its pad seat has no source yet, because the mouse itself is
  // assigned.
  configure_and_status(m, th, seat, pair_port != 0 || m->settings.Source[player] != 0, (w - th.space_s) / 2.0f,
                       false);
  if (player < launcher_model_pak_ports(m)) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    pak_kind_picker(m, player, w);
  }
}

// Zero-based player shown by draw_button_row. It lives outside the model and lasts from frame to
// frame; the tabbed layout keeps its selection in the model instead.
int s_player_tab = 0;

void draw_button_row(LauncherModel* m, const LauncherTheme& th) {
  const int count = launcher_model_visible_player_count(m);
  // The lower bound keeps n usable as a divisor and still shows player 1 when the model reports no
  // visible players.
  const int n = std::clamp(count, 1, 8);
  // The visible count can drop between frames; a tab that no longer exists falls back to player 1
  // before anything is indexed with it.
  if (s_player_tab >= n) s_player_tab = 0;
  if (count > 1) {
    // Buttons share the row after the gaps and stop growing at 120 pixels. With 500 available and
    // eight players, each gets (500 - 28) / 8 = 59.
    const float w = std::min(120.0f, (ImGui::GetContentRegionAvail().x - (n - 1) * 4.0f) / n);
    for (int i = 0; i < n; ++i) {
      if (i) ImGui::SameLine(0.0f, 4.0f);
      char label[64];
      // Everything before "###" is left out of the ImGui ID, so a change of language alters the
      // text without changing the button's identity.
      std::snprintf(label, sizeof label, "%s %d###ptab%d", tr("PLAYER"), i + 1, i);
      const bool sel = i == s_player_tab;
      ImGui::PushStyleColor(ImGuiCol_Button, lng_vec4(sel ? th.accent : th.control));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, lng_vec4(sel ? th.accent : th.control_hover));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, lng_vec4(th.accent));
      // Unselected players without a source are muted, so empty seats can be told apart without
      // opening their tabs.
      ImGui::PushStyleColor(ImGuiCol_Text,
                            lng_vec4(sel ? th.on_accent : m->settings.Source[i] != 0 ? th.text : th.text_muted));
      if (ImGui::Button(label, ImVec2(w, 30.0f))) s_player_tab = i;
      ImGui::PopStyleColor(4);
    }
    ImGui::Dummy(ImVec2(0.0f, th.space_s));
  }
  // Read after the buttons, so a click changes the card drawn in the same frame.
  const int p = s_player_tab;
  const bool pak = p < launcher_model_pak_ports(m) && launcher_model_tpak_enabled(m, p) == 1;
  const float avail = ImGui::GetContentRegionAvail().x;
  // The player card and the pak card stand side by side only if each gets at least 300 pixels once
  // the gap is taken out; otherwise the pak card goes below at full width.
  const bool share = pak && avail >= 600.0f + th.space_m;
  const float card_w = share ? (avail - th.space_m) / 2.0f : avail;
  // The clear background is meant for the outer child alone. It is popped right after BeginChild,
  // so the bordered card inside gets the normal child background.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("pc", ImVec2(card_w, 0.0f), ImGuiChildFlags_AutoResizeY);
  ImGui::PopStyleColor();
  char id[32];
  // The player number in the child's ID separates the ImGui state of widgets that use the same IDs
  // on every card, such as "##src".
  std::snprintf(id, sizeof id, "player%d", p);
  ImGui::BeginChild(id, ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_for(m, p);
  button_row_card(m, th, p);
  // ImGui needs one EndChild for each BeginChild, whatever BeginChild returned; these two close
  // the bordered card and then its outer child.
  ImGui::EndChild();
  ImGui::EndChild();
  if (pak) {
    if (share) ImGui::SameLine(0.0f, th.space_m);
    else ImGui::Dummy(ImVec2(0.0f, th.space_m));
    draw_pak_card(m, th, p, card_w);
  }
}

void draw_player_tabs(LauncherModel* m, const LauncherTheme& th) {
  // With no tabs the row is skipped and the card shows player 1.
  const int n = launcher_model_player_tabs(m);
  int player = 0;
  if (n > 0) {
    char labels[8][48];
    const char* ptrs[8];
    bool connected[8];
    // The local arrays hold eight entries, so both this loop and the count passed to the tab
    // widget stop at eight.
    for (int i = 0; i < n && i < 8; ++i) {
      std::snprintf(labels[i], sizeof labels[i], "%s %d", tr("Player"), i + 1);
      ptrs[i] = labels[i];
      connected[i] = m->settings.Source[i] != 0;
    }
    const int current = launcher_model_player_tab(m);
    int step = 0;
    const ImGuiIO& io = ImGui::GetIO();
    // The shoulder buttons switch tabs only when no text input, active widget or popup could want
    // them. Holding the left face button starts ImGui's own window switching, which uses the same
    // shoulder buttons, so that is excluded too.
    if (!io.WantTextInput && !ImGui::IsAnyItemActive() &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
        !ImGui::IsKeyDown(ImGuiKey_GamepadFaceLeft))
      step = (ImGui::IsKeyPressed(ImGuiKey_GamepadR1, false) ? 1 : 0) -
             (ImGui::IsKeyPressed(ImGuiKey_GamepadL1, false) ? 1 : 0);
    const int sel = kesh_tab_rows("player_tabs", std::min(n, 8), current, ptrs, connected,
                                  ImGui::GetContentRegionAvail().x, dash_tabs_look(th), 4, step);
    // The choice is read back from the model after it is set, so the card follows what the model
    // stored.
    if (sel != current) launcher_model_set_player_tab(m, sel);
    player = launcher_model_player_tab(m);
  }
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("pc_tab", ImVec2(0.0f, 0.0f), ImGuiChildFlags_AutoResizeY);
  ImGui::PopStyleColor();
  char id[32];
  std::snprintf(id, sizeof id, "player%d", player);
  ImGui::BeginChild(id, ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_for(m, player);
  const float w = ImGui::GetContentRegionAvail().x;
  const bool wide = w >= 480.0f;
  const int pair_port = player == 0 ? launcher_model_mouse_pair_port(m) : 0;
  const int seat = pair_port ? launcher_model_mouse_pair_pad_seat(m) : player;
  float g = w;
  float picture_bottom = 0.0f;
  if (wide) {
    // In the wide layout the picture sits in a 150-pixel column and the controls form a group to
    // its right, with g as their remaining width. The narrow layout stacks them and g stays at the
    // full width.
    const ImVec2 start = ImGui::GetCursorPos();
    image_fit(seat_picture(m, seat), 132.0f, 86.0f);
    picture_bottom = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(start.x + 150.0f, start.y));
    ImGui::BeginGroup();
    g = w - 150.0f;
  } else {
    image_fit_centered(seat_picture(m, seat), 120.0f, 78.0f, w);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
  }
  const bool types = pad_types_offered(m);
  const float r = w - th.space_s;
  const float type_w = wide ? 150.0f : 0.4f * r;
  // Wide example: w = 600 and space_s = 8 give g = 450 and a source combo of min(450 - 8 - 150,
  // 300) = 292. Narrow example: w = 300 gives r = 292, split into 116.8 for the type and 175.2 for
  // the source, which with the gap fill the 300 again.
  const float src_w = types ? (wide ? std::min(g - th.space_s - 150.0f, 300.0f) : 0.6f * r) : (wide ? std::min(g, 300.0f) : g);
  // Taken after the cursor has moved into the right-hand column, so the second label lines up with
  // the source combo in both layouts.
  const float start_x = ImGui::GetCursorPosX();
  auto two_labels = [&](const char* right) {
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Type"));
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorPosX(start_x + type_w + th.space_s);
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", right);
  };
  if (!types) {
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Input"));
  } else {
    two_labels(tr("Input"));
    // In a pair this first row stands for the mouse, which has no pad type: the combo is disabled
    // and shows a dash. The pad's own type gets a second row below.
    const bool enabled = !pair_port && pad_type_switchable(m) && !launcher_model_source_is_pointer(m->settings.Source[player]);
    pad_mode_combo(m, player, type_w, enabled, !pair_port);
    ImGui::SameLine(0.0f, th.space_s);
  }
  if (pair_port) {
    source_combo(m, "##src", src_w, "PS1 Mouse", 0, 1);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    mouse_port_buttons(m, th, g, pair_port);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    char port_text[64];
    std::snprintf(port_text, sizeof port_text, "%s %d", tr("Controller in port"), seat + 1);
    if (types) {
      two_labels(port_text);
      pad_mode_combo(m, seat, type_w, pad_type_switchable(m) && m->settings.Source[seat] != 0, true);
      ImGui::SameLine(0.0f, th.space_s);
    } else {
      ImGui::TextColored(lng_vec4(th.text_muted), "%s", port_text);
    }
    source_combo(m, "##pairpad", src_w, launcher_model_player_src_label(m, seat), seat, 2);
  } else {
    const int mode = player == 0 && launcher_model_mouse_pair_available(m) ? 1 : 0;
    source_combo(m, "##src", src_w, launcher_model_player_src_label(m, player), player, mode);
  }
  // The note concerns analog mode on a real gamepad, so it needs both source 2 and PadMode 1. It
  // is checked on seat, which in a pair is the pad's seat.
  if (types && m->settings.Source[seat] == 2 && m->settings.PadMode[seat] == 1) {
    const char* note = launcher_model_analog_note(m);
    if (note && *note) ImGui::TextWrapped("%s", tr(note));
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  configure_and_status(m, th, seat, pair_port != 0 || m->settings.Source[player] != 0,
                       wide ? 150.0f : (g - th.space_s) / 2.0f, wide);
  if (player < launcher_model_pak_ports(m)) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    pak_kind_picker(m, player, g);
  }
  if (wide) {
    ImGui::EndGroup();
    if (ImGui::GetCursorPosY() < picture_bottom) ImGui::SetCursorPosY(picture_bottom);
  }
  ImGui::EndChild();
  ImGui::EndChild();
}

}  // namespace

// ---- Input sources

int launcher_source_pads(const LauncherModel* m, int player, const LauncherGamepadInfo* pads, int pad_count,
                         LauncherSourcePad* out) {
  // Fills out and returns the number of entries. The caller must provide room for
  // kLauncherSourcePadMax of them; null pads simply count as no connected pads.
  if (!m || !out) return 0;
  const int s = seat_of(player);
  pad_count = pads ? std::clamp(pad_count, 0, 8) : 0;
  int n = 0;
  auto listed = [&](const char* guid) {
    for (int i = 0; i < n; ++i)
      if (std::strcmp(out[i].guid, guid) == 0) return true;
    return false;
  };
  auto add = [&](const char* guid, const char* label, int id, bool connected) {
    // Entries beyond the capacity are dropped silently, so what is added first has priority.
    if (n >= kLauncherSourcePadMax) return;
    LauncherSourcePad& e = out[n++];
    copy_cut(e.guid, sizeof e.guid, guid);
    copy_cut(e.label, sizeof e.label, label);
    e.instance_id = id;
    e.connected = connected;
  };
  auto connected_pad = [&](const char* guid) -> const LauncherGamepadInfo* {
    for (int i = 0; i < pad_count; ++i)
      if (pads[i].guid[0] && std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    return nullptr;
  };
  // The PS1 list holds one entry per GUID, added in order: known pads, connected or not, then the
  // seat's own pad, then new connected pads. Two pads of the same model therefore share one row.
  if (is_psx(m)) {
    const int known = launcher_binds_psx_known_count();
    for (int i = 0; i < known; ++i) {
      char guid[40] = {}, name[64] = {};
      if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name) || !guid[0]) continue;
      if (listed(guid)) continue;
      const LauncherGamepadInfo* pad = connected_pad(guid);
      // A name the user gave the pad wins. Otherwise the name reported by the connected pad
      // replaces the stored one, unless it is empty or the generic "Gamepad".
      if (pad && !launcher_binds_psx_name_is_custom(guid) && pad->name[0] && std::strcmp(pad->name, "Gamepad") != 0)
        copy_cut(name, sizeof name, pad->name);
      // A disconnected pad gets instance 0, which could also be a real ID; the connected flag is
      // what tells them apart.
      add(guid, pad_label(name), pad ? pad->instance_id : 0, pad != nullptr);
    }
    // Keeps the seat's current pad in the list even when it is unplugged and unknown to the bind
    // store, so the selection stays visible. Its name and fallback instance come from the values
    // kept for the seat.
    if (m->settings.Source[s] == 2 && m->settings.PadGuid[s][0] && !listed(m->settings.PadGuid[s])) {
      const LauncherGamepadInfo* pad = connected_pad(m->settings.PadGuid[s]);
      add(m->settings.PadGuid[s], pad_label(m->device_name[s]), pad ? pad->instance_id : m->device_index[s],
          pad != nullptr);
    }
    for (int i = 0; i < pad_count; ++i)
      if (pads[i].guid[0] && !listed(pads[i].guid)) add(pads[i].guid, pad_label(pads[i].name), pads[i].instance_id, true);
    return n;
  }
  // Off the PS1 only connected pads are listed, and pads with equal GUIDs keep separate rows
  // because they can be assigned by instance.
  for (int i = 0; i < pad_count; ++i) {
    if (!pads[i].guid[0]) continue;
    // Counts earlier pads with the same GUID to number the duplicates: three alike read "Pad",
    // "Pad (2)" and "Pad (3)".
    int k = 0;
    for (int j = 0; j < i; ++j)
      if (std::strcmp(pads[j].guid, pads[i].guid) == 0) ++k;
    char label[96];
    if (k > 0) std::snprintf(label, sizeof label, "%s (%d)", pad_label(pads[i].name), k + 1);
    else std::snprintf(label, sizeof label, "%s", pad_label(pads[i].name));
    add(pads[i].guid, label, pads[i].instance_id, true);
  }
  return n;
}

void launcher_source_pad_text(const LauncherSourcePad& e, char* out, int size) {
  if (e.connected) std::snprintf(out, static_cast<size_t>(size), "%s", e.label);
  else std::snprintf(out, static_cast<size_t>(size), "%s %s", e.label, tr("(disconnected)"));
}

// Looks at visible seats other than the player's own, so a pad left on a hidden seat does not
// count as taken. On the PS1 holds goes by GUID, so one seat's choice also covers a second pad of
// the same model.
bool launcher_source_pad_in_use(const LauncherModel* m, int player, const LauncherSourcePad& e) {
  const int visible = launcher_model_visible_player_count(m);
  for (int s = 0; s < visible && s < 8; ++s)
    if (s != player && holds(m, s, e)) return true;
  return false;
}

bool launcher_source_pad_current(const LauncherModel* m, int player, const LauncherSourcePad& e) {
  return holds(m, seat_of(player), e);
}

// Allows one pointer source among the visible seats: if player 2 has the GunCon, player 1 gets
// both the mouse and GunCon rows disabled. The player's own pointer does not block it.
bool launcher_source_pointer_blocked(const LauncherModel* m, int player) {
  const int visible = launcher_model_visible_player_count(m);
  for (int s = 0; s < visible && s < 8; ++s)
    if (s != player && launcher_model_source_is_pointer(m->settings.Source[s])) return true;
  return false;
}

void draw_source_selectables(LauncherModel* m, int player, int mode) {
  if (!m) return;
  const int s = seat_of(player);
  const int src = m->settings.Source[s];
  // While a pair is active, the mouse row alone is highlighted in the mode 1 list, whatever Source
  // holds for the seat.
  const bool paired = mode == 1 && launcher_model_mouse_pair_port(m) != 0;
  if (ImGui::Selectable(tr("None"), !paired && src == 0)) {
    set_source(m, s, mode, 0, 0, nullptr, nullptr);
    refresh_on_psx(m);
  }
  // When the game offers a mouse, player 1's ordinary combo splits the keyboard into two rows,
  // with KeyboardMouse telling them apart since both are source 1. Other seats and modes get the
  // single keyboard row.
  if (m->game.offers_mouse && mode == 0 && s == 0) {
    if (ImGui::Selectable(tr("Keyboard + Mouse"), src == 1 && m->settings.KeyboardMouse)) launcher_model_set_mouse_source(m, 1);
    if (ImGui::Selectable(tr("Keyboard"), src == 1 && !m->settings.KeyboardMouse)) launcher_model_set_mouse_source(m, 0);
  } else if (ImGui::Selectable(tr("Keyboard"), !paired && src == 1)) {
    set_source(m, s, mode, 1, 0, nullptr, nullptr);
    refresh_on_psx(m);
  }
  // The NES list comes straight from the connected pads and returns early, so it has no pointer
  // rows, no disconnected entries and no in-use check.
  if (launcher_model_is_system(m, "nes")) {
    for (int i = 0; i < g_pad_count && i < 8; ++i) {
      const LauncherGamepadInfo& pad = g_pads[i];
      bool hl = src == 2;
      // Same rule as in holds: the stored instance decides when there is one, else a non-empty
      // GUID must match.
      if (hl && m->settings.PadSlot[s] != 0) hl = m->settings.PadSlot[s] == pad.instance_id + 1;
      else if (hl) hl = m->settings.PadGuid[s][0] && pad.guid[0] && std::strcmp(m->settings.PadGuid[s], pad.guid) == 0;
      // Pads can have the same name, and ImGui derives a row's ID from its text; the index keeps
      // the rows distinct.
      ImGui::PushID(i);
      if (ImGui::Selectable(pad.name, hl)) set_source(m, s, mode, 2, pad.instance_id, pad.name, pad.guid);
      ImGui::PopID();
    }
    if (g_pad_count <= 0) {
      ImGui::BeginDisabled();
      ImGui::Selectable(tr("(no gamepad connected)"), false);
      ImGui::EndDisabled();
    }
    return;
  }
  const bool blocked = launcher_source_pointer_blocked(m, s);
  // Mode 2 picks the pad that goes with a mouse, so pointer devices are not offered there.
  if (mode != 2) {
    bool drew = false;
    ImGui::BeginDisabled(blocked);
    if (launcher_model_mouse_source_available(m)) {
      drew = true;
      if (ImGui::Selectable(tr("PS1 Mouse"), mode == 1 && launcher_model_mouse_pair_port(m) ? true : src == 3) &&
          !blocked) {
        set_source(m, s, mode, 3, 0, nullptr, nullptr);
        launcher_binds_refresh(m);
      }
    }
    if (launcher_model_guncon_source_available(m)) {
      drew = true;
      if (ImGui::Selectable(tr("GunCon"), !paired && src == 4) && !blocked) {
        set_source(m, s, mode, 4, 0, nullptr, nullptr);
        launcher_binds_refresh(m);
      }
    }
    ImGui::EndDisabled();
    // The hover test concerns the last row submitted. Without drew, a game offering neither
    // pointer would show this tooltip on the keyboard row. The flag is needed because blocked rows
    // are disabled.
    if (drew && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr("Native pointer device. GunCon buttons use keybinds.ini [guncon]; W defaults to an "
                                 "off-screen shot."));
  }
  // The list is a local copy, so the entry passed to set_source does not change while the model is
  // being updated.
  LauncherSourcePad list[kLauncherSourcePadMax];
  const int n = launcher_source_pads(m, s, g_pads, g_pad_count, list);
  if (n == 0) {
    ImGui::BeginDisabled();
    ImGui::Selectable(tr("(no gamepad connected)"), false);
    ImGui::EndDisabled();
    return;
  }
  for (int i = 0; i < n; ++i) {
    const LauncherSourcePad& e = list[i];
    char text[96];
    launcher_source_pad_text(e, text, sizeof text);
    // A pad held by another visible player stays in the list but is disabled, which shows why it
    // cannot be chosen.
    const bool in_use = launcher_source_pad_in_use(m, s, e);
    const bool hl = !paired && launcher_source_pad_current(m, s, e);
    ImGui::PushID(i);
    ImGui::BeginDisabled(in_use);
    if (ImGui::Selectable(text, hl) && !in_use) {
      // The source must be set first: the profile call receives only the seat, and the label
      // refresh comes last so that it reflects both changes.
      set_source(m, s, mode, 2, e.instance_id, e.label, e.guid);
      if (is_psx(m)) {
        launcher_binds_apply_psx_pad_profile(m, s);
        launcher_binds_refresh(m);
      } else if (launcher_model_is_system(m, "n64") || launcher_model_is_system(m, "snes")) {
        // The SNES profile store is not part of this build; its labels are refreshed all the same.
        launcher_binds_refresh(m);
      }
    }
    ImGui::EndDisabled();
    ImGui::PopID();
  }
}

// ---- Pad types

int pad_mode_options(const LauncherModel* m, PadModeOpt* out) {
  // The out array needs room for eight options. The return value is the number filled in, 0 for
  // null arguments.
  if (!m || !out) return 0;
  // A PS1 game whose pad type cannot be switched has one fixed entry taken from
  // multitap_analog_mode: 2 is D-Pad, 1 is Analog, and other values are shown as NeGcon.
  if (is_psx(m) && !pad_type_switchable(m)) {
    const int id = m->game.multitap_analog_mode;
    out[0] = {id, id == 2 ? "D-Pad" : id == 1 ? "Analog" : "NeGcon"};
    return 1;
  }
  int n = 0;
  // A system's own table replaces the default Analog and D-Pad pair. NeGcon is appended with ID 3
  // if the model allows it and there is still room.
  if (has_mode_table(m)) {
    const LauncherSystemProfile* p = m->system_profile;
    for (int i = 0; i < p->pad_mode_count && n < 8; ++i) out[n++] = {p->pad_modes[i].id, p->pad_modes[i].name};
    if (launcher_model_negcon_mode_available(m) && n < 8) out[n++] = {3, "NeGcon"};
    return n;
  }
  out[n++] = {1, "Analog"};
  out[n++] = {2, "D-Pad"};
  if (launcher_model_negcon_mode_available(m)) out[n++] = {3, "NeGcon"};
  return n;
}

// Analog (ID 1) is barred for a keyboard unless the system has its own mode table. Other modes and
// sources are never blocked here.
bool pad_mode_option_blocked(const LauncherModel* m, int player, int id) {
  return m && id == 1 && m->settings.Source[seat_of(player)] == 1 && !has_mode_table(m);
}

const char* pad_mode_preview(const LauncherModel* m, int player, bool show_current) {
  if (!m) return "—";
  const int s = seat_of(player);
  if (!show_current || launcher_model_source_is_pointer(m->settings.Source[s])) return "—";
  int cur = m->settings.PadMode[s];
  // PadMode may still hold Analog from an earlier pad. The preview then shows D-Pad for the
  // keyboard without changing the stored value, so Analog is back once a pad is chosen.
  if (cur == 1 && pad_mode_option_blocked(m, s, 1)) cur = 2;
  PadModeOpt opts[8];
  const int n = pad_mode_options(m, opts);
  for (int i = 0; i < n; ++i)
    if (opts[i].id == cur) return opts[i].label;
  // A stored mode missing from the options, such as NeGcon where it is not offered, is shown as a
  // dash.
  return "—";
}

namespace {
void negcon_help(int id) {
  // Must follow the option's widget directly, because the hover test refers to the last item
  // submitted. It works for disabled options too.
  if (id == 3 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr("Namco neGcon for racing games. Twist: left stick. I / II: right / left trigger (or Cross "
                               "/ Square). A: Circle. B: Triangle. R: R1. L: L1."));
}
}  // namespace

void pad_mode_combo(LauncherModel* m, int player, float width, bool enabled, bool show_current) {
  if (!m) return;
  const int s = seat_of(player);
  PadModeOpt opts[8];
  const int n = pad_mode_options(m, opts);
  ImGui::SetNextItemWidth(width);
  ImGui::BeginDisabled(!enabled);
  if (ImGui::BeginCombo("##padtype", tr(pad_mode_preview(m, s, show_current)))) {
    for (int i = 0; i < n; ++i) {
      const bool sel = opts[i].id == m->settings.PadMode[s];
      const bool blocked = pad_mode_option_blocked(m, s, opts[i].id);
      // Blocked options stay visible but cannot be chosen. This disable scope sits inside the one
      // for the whole combo, and each needs its own EndDisabled.
      ImGui::BeginDisabled(blocked);
      if (ImGui::Selectable(tr(opts[i].label), sel) && !blocked) launcher_model_set_pad_mode(m, s, opts[i].id);
      // Opens the list with keyboard or gamepad focus on the current type.
      if (sel) ImGui::SetItemDefaultFocus();
      ImGui::EndDisabled();
      negcon_help(opts[i].id);
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
}

void pad_mode_selector(LauncherModel* m, const LauncherTheme& th, int player, float width) {
  if (!m) return;
  const int s = seat_of(player);
  PadModeOpt opts[8];
  const int n = pad_mode_options(m, opts);
  // The options share the width after the gaps: three options in 308 pixels get (308 - 8) / 3 =
  // 100 each. The check on n avoids dividing by zero.
  const float w = n > 0 ? (width - (n - 1) * 4.0f) / n : 0.0f;
  for (int i = 0; i < n; ++i) {
    if (i) ImGui::SameLine(0.0f, 4.0f);
    const bool sel = opts[i].id == m->settings.PadMode[s];
    const bool blocked = pad_mode_option_blocked(m, s, opts[i].id);
    ImGui::PushID(i);
    // Blocked buttons use one colour for all states, so they do not light up even if they hold the
    // stored mode. Both branches push four colours to match the single PopStyleColor(4).
    if (blocked) {
      ImGui::PushStyleColor(ImGuiCol_Button, lng_vec4(th.control));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, lng_vec4(th.control));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, lng_vec4(th.control));
      ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
    } else {
      ImGui::PushStyleColor(ImGuiCol_Button, lng_vec4(sel ? th.accent : th.control));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, lng_vec4(sel ? th.accent : th.control_hover));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, lng_vec4(th.accent));
      ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(sel ? th.on_accent : th.text));
    }
    ImGui::BeginDisabled(blocked);
    if (ImGui::Button(tr(opts[i].label), ImVec2(w, 28.0f)) && !blocked) launcher_model_set_pad_mode(m, s, opts[i].id);
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    negcon_help(opts[i].id);
    ImGui::PopID();
  }
  if (m->settings.Source[s] == 2 && m->settings.PadMode[s] == 1) {
    const char* note = launcher_model_analog_note(m);
    if (note && *note) ImGui::TextWrapped("%s", tr(note));
  }
}

// ---- The panel

void panel_controller_draw(LauncherModel* m, const LauncherTheme& th) {
  // A game that locks its input device gets no controller panel at all.
  if (!m || m->game.input_device_locked) return;
  if (launcher_model_dashboard_tabbed(m)) draw_player_tabs(m, th);
  else draw_button_row(m, th);
}

// ---- Controller paks

namespace {

// A null body means the kind has nothing to draw beyond the picker, and panel_tpak_draw gives such
// ports no card.
struct PakKind {
  int kind;
  const char* label;
  void (*body)(LauncherModel*, const LauncherTheme&, int);
};

// The host's cartridge record: a leading int32, title, second line, ID, colour kind.
struct TpakInfoView {
  char title[96];
  char line2[32];
  char id[12];
  int32_t colour;
};

// Reads the record by fixed offsets: the title at 4 takes 96 bytes, line2 follows at 100, the ID
// at 132 and the colour at 144, so 148 bytes must be present. Resizing a field means moving every
// offset after it. memcpy avoids reading the int32 through a pointer that may be misaligned.
TpakInfoView tpak_view(const LauncherModel* m, int port) {
  TpakInfoView v{};
  const uint8_t* b = m->tpak[port].bytes;
  std::memcpy(v.title, b + 4, sizeof v.title);
  std::memcpy(v.line2, b + 100, sizeof v.line2);
  std::memcpy(v.id, b + 132, sizeof v.id);
  std::memcpy(&v.colour, b + 144, sizeof v.colour);
  // The record's text fields may fill their space without a terminator, so the last byte of each
  // is forced to zero.
  v.title[95] = v.line2[31] = v.id[11] = 0;
  return v;
}

// Cuts after the last slash or backslash, so a mixed path like "roms\gb/red.gb" gives "red.gb". A
// path without separators is returned whole. The result points into path and lives only as long as
// it does.
const char* base_name(const char* path) {
  const char* a = std::strrchr(path, '/');
  const char* b = std::strrchr(path, '\\');
  const char* c = a > b ? a : b;
  return c ? c + 1 : path;
}

void pak_body_transfer(LauncherModel* m, const LauncherTheme& th, int port) {
  const float w_avail = ImGui::GetContentRegionAvail().x;
  // The 100 pixels are the column with the pak picture. A width of 300 leaves 200 for text, 150 is
  // held at the minimum of 80, and anything over 420 stops at 320.
  const float text_w = w_avail > 420.0f ? 320.0f : std::max(80.0f, w_avail - 100.0f);
  // Everything down to the battery save is placed by offsets from this point, so a change in the
  // picture's size means adjusting those offsets too.
  const ImVec2 o = ImGui::GetCursorPos();
  if (launcher_texture_present(g_tpak)) image_fit(g_tpak, 88.0f, 112.0f);
  else ImGui::Dummy(ImVec2(88.0f, 112.0f));
  const char* rom = m->settings.PakRomPath[port];
  const bool has_cart = rom[0] != 0;
  const bool valid = m->tpak_inspected[port] != 0;
  const TpakInfoView info = tpak_view(m, port);
  // Cartridge picture 0 is the fallback for an empty slot, a ROM not successfully inspected, or a
  // colour outside 1 to 4. This check also keeps the index into g_cart in range.
  const int colour = has_cart && valid && info.colour >= 1 && info.colour <= 4 ? info.colour : 0;
  ImGui::SetCursorPos(ImVec2(o.x + 100.0f, o.y));
  image_fit(g_cart[colour], 28.0f, 28.0f);
  char cut[256];
  // The text starts 32 pixels right of the cartridge icon, so it has that much less room than the
  // buttons.
  const float line_w = text_w - 32.0f;
  ImGui::SetCursorPos(ImVec2(o.x + 132.0f, o.y + 2.0f));
  if (has_cart) {
    // Without a readable title the file name identifies the cartridge. The cut buffer is shared by
    // several lines; each one is drawn before the buffer is filled again.
    const char* first = valid && info.title[0] ? info.title : base_name(rom);
    ImGui::TextColored(lng_vec4(th.text), "%s", elide_left(first, line_w, cut, sizeof cut));
    char second[96];
    if (valid && info.line2[0]) {
      if (info.id[0]) std::snprintf(second, sizeof second, "%s  ·  ID %s", info.line2, info.id);
      else std::snprintf(second, sizeof second, "%s", info.line2);
    } else {
      std::snprintf(second, sizeof second, "%s", tr("No save data"));
    }
    ImGui::SetCursorPos(ImVec2(o.x + 132.0f, o.y + 2.0f + ImGui::GetTextLineHeight() + 4.0f));
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", elide_left(second, line_w, cut, sizeof cut));
  } else {
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Empty"));
    ImGui::SetCursorPos(ImVec2(o.x + 132.0f, o.y + 2.0f + ImGui::GetTextLineHeight() + 4.0f));
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("No cartridge"));
  }
  ImGui::SetCursorPos(ImVec2(o.x + 100.0f, o.y + 48.0f));
  // Several pak cards can be drawn at once with the same button labels; the port keeps their IDs
  // apart.
  ImGui::PushID(port);
  // The callback captures the model pointer and the port by value, so it does not rely on this
  // function's locals. The model must still exist when the callback runs.
  if (ImGui::Button(tr(has_cart ? "Change cartridge..." : "Insert cartridge..."), ImVec2(text_w, 28.0f)))
    ui_pick_file(m, tr("Select Game Boy cartridge"), {"*.gb", "*.gbc"}, tr("Game Boy cartridge (.gb .gbc)"),
                 [m, port](const char* path) { launcher_model_set_tpak_rom(m, port, path); });
  if (has_cart) {
    ImGui::SetCursorPos(ImVec2(o.x + 100.0f, o.y + 80.0f));
    if (ImGui::Button(tr("Remove"), ImVec2(text_w, 26.0f))) {
      launcher_model_clear_tpak(m, port);
      // Removing the cartridge should leave the pak itself plugged in, so a pak that reads as
      // disabled after the clear is switched on again.
      if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
    }
  }
  // Moves below the 112-pixel picture with a 10-pixel gap, whichever buttons were drawn. The empty
  // Dummy registers an item at the new position, so the card's height takes in the move.
  ImGui::SetCursorPos(ImVec2(o.x, o.y + 122.0f));
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  if (has_cart) {
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Battery save"));
    const char* save = m->settings.PakSavePath[port];
    char save_text[160];
    std::snprintf(save_text, sizeof save_text, "%s", save[0] ? base_name(save) : tr("Default (runtime chooses)"));
    ImGui::TextUnformatted(elide_left(save_text, w, cut, sizeof cut));
    const float bw = (w - th.space_s) / 2.0f;
    if (ImGui::Button(tr("Browse save..."), ImVec2(bw, 26.0f)))
      ui_pick_file(m, tr("Select battery save"), {"*.srm"}, tr("Game Boy battery save (.srm)"),
                   [m, port](const char* path) { launcher_model_set_tpak_save(m, port, path); });
    ImGui::SameLine(0.0f, th.space_s);
    // An empty stored path is what the text above shows as "Default (runtime chooses)".
    if (ImGui::Button(tr("Use default"), ImVec2(bw, 26.0f))) launcher_model_set_tpak_save(m, port, "");
  }
  ImGui::PopID();
}

// The index of an entry must equal its kind, because pak_kind_picker looks up the current label
// with kPakKinds[cur].
const PakKind kPakKinds[2] = {{0, "None", nullptr}, {1, "Transfer Pak", pak_body_transfer}};

// Only a value of exactly 1 counts as a Transfer Pak; any other result is treated as no pak.
const PakKind& pak_kind(const LauncherModel* m, int port) { return kPakKinds[launcher_model_tpak_enabled(m, port) == 1 ? 1 : 0]; }

}  // namespace

void pak_kind_picker(LauncherModel* m, int port, float width) {
  if (!m) return;
  const int cur = pak_kind(m, port).kind;
  ImGui::PushID("pak");
  ImGui::SetNextItemWidth(width);
  // With two kinds, choosing the other one is a plain toggle, and choosing the current one does
  // nothing. A third kind would need a setter that takes the kind.
  if (ImGui::BeginCombo("##pakkind", tr(kPakKinds[cur].label))) {
    for (const PakKind& k : kPakKinds)
      if (ImGui::Selectable(tr(k.label), k.kind == cur) && k.kind != cur) launcher_model_toggle_tpak(m, port);
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

void draw_pak_card(LauncherModel* m, const LauncherTheme& th, int port, float width) {
  if (!m) return;
  // The reference goes into the constant table, so the card finishes with the same kind even if
  // its body changes the pak's state halfway.
  const PakKind& k = pak_kind(m, port);
  char id[16];
  std::snprintf(id, sizeof id, "pk%d", port);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild(id, ImVec2(width, 0.0f), ImGuiChildFlags_AutoResizeY);
  ImGui::PopStyleColor();
  // The buffer can be reused because BeginChild does not keep the pointer. The outer and inner
  // children get different names, "pk0" and "pak0" for port 0.
  std::snprintf(id, sizeof id, "pak%d", port);
  ImGui::BeginChild(id, ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  char eyebrow[96];
  std::snprintf(eyebrow, sizeof eyebrow, "%s %d - %s", tr("PLAYER"), port + 1, tr(k.label));
  // Only the ASCII letters a to z are raised; the bytes of accented or non-Latin characters in a
  // translation pass through untouched.
  for (char* c = eyebrow; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  eyebrow_tracked(eyebrow);
  if (k.body) k.body(m, th, port);
  ImGui::EndChild();
  ImGui::EndChild();
}

int pak_panel_columns(float avail_w, float gap, int cards, float* card_w) {
  // Adding one gap to the width accounts for the last card having none after it. With 940
  // available, a gap of 12 and five cards, 952 / 312 gives 3 columns of (940 - 24) / 3, about 305
  // pixels. With two cards the clamp gives 2 columns of 464.
  int c = static_cast<int>((avail_w + gap) / (300.0f + gap));
  c = std::clamp(c, 1, std::max(cards, 1));
  float w = (avail_w - (c - 1) * gap) / c;
  if (w < 1.0f) w = avail_w;
  if (card_w) *card_w = w;
  return c;
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  // The list below holds four ports, so a larger count is cut to fit.
  const int ports = std::min(launcher_model_pak_ports(m), 4);
  // Ports with a pak are collected first, because the column count and card width depend on how
  // many cards there are.
  int list[4], n = 0;
  for (int p = 0; p < ports; ++p)
    if (pak_kind(m, p).body) list[n++] = p;
  if (n == 0) return;
  float w = 0.0f;
  const float g = th.space_m;
  const int c = pak_panel_columns(ImGui::GetContentRegionAvail().x, g, n, &w);
  for (int i = 0; i < n; ++i) {
    // Cards after the first in a row continue on the same line; the first card of each later row
    // gets a vertical gap instead.
    if (i % c) ImGui::SameLine(0.0f, g);
    else if (i) ImGui::Dummy(ImVec2(0.0f, g));
    draw_pak_card(m, th, list[i], w);
  }
}

bool cfg_card_pak(LauncherModel* m, const LauncherTheme& th, int port) {
  // False tells the caller that nothing was drawn because this port cannot take a pak.
  if (!m || port >= launcher_model_pak_ports(m)) return false;
  ImGui::BeginChild("cfg_pak", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(tr("CONTROLLER PAK"));
  pak_kind_picker(m, port, ImGui::GetContentRegionAvail().x);
  // Looked up after the picker, so a newly chosen kind shows or hides its body in the same frame.
  const PakKind& k = pak_kind(m, port);
  if (k.body) {
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    k.body(m, th, port);
  }
  ImGui::EndChild();
  return true;
}
