// The online screens' dialogs the screen frame draws every frame: the moderation list, hosting,
// the lobby server address, joining by password or address, automatch and reporting a chat line.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"

#include "launcher/kesh_moderation.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_online_screens.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"

namespace {
const char* tr(const char* s) { return launcher_i18n_text(s); }
}  // namespace

// The flag in the model opens this modal and Close clears it. It is drawn without looking at the
// callback table, so the list can be edited when online play is unavailable. The list is re-read
// from the kesh_moderation store every frame, which is why nothing has to be refreshed after a
// removal.
void draw_moderation_dialog(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  const char* title = "Ignored & Blocked";
  // ImGui popup IDs depend on the ID stack, so the player menu just sets the flag and the popup is
  // opened here, at the level where BeginPopupModal looks for it. The position is set in the
  // opening frame alone.
  if (m->np_moderation_dialog_open && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  // Equal minimum and maximum width pin the dialog to 520 pixels while auto-resize still lets the
  // height follow the number of entries.
  ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f), ImVec2(520.0f, 1.0e6f));
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  const int count = kesh_moderation_count();
  if (count == 0) {
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Nobody is ignored or blocked."));
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Right-click a player's name to add one."));
  } else {
    ImGui::TextColored(lng_vec4(th.text_muted), "%s",
                       tr("Names are only labels -- the list follows the account, so renaming does not escape it."));
    ImGui::Spacing();
    if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn(tr("State"), ImGuiTableColumnFlags_WidthFixed, 90.0f);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90.0f);
      ImGui::TableHeadersRow();
      for (int i = 0; i < count; ++i) {
        char id[40], name[64];
        int level = 0;
        // An entry that cannot be read is skipped before TableNextRow, so it leaves no blank row
        // behind.
        if (!kesh_moderation_get(i, id, sizeof id, name, sizeof name, &level)) continue;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        char shown[96];
        emoji_display(name[0] ? name : tr("(unknown)"), shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        ImGui::TableNextColumn();
        // The levels are the ones np_player_menu stores: 0 for neither, 1 for ignored, 2 for
        // blocked.
        if (level == 2)
          ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Blocked"));
        else
          ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Ignored"));
        ImGui::TableNextColumn();
        // The Remove buttons share one label, so the row index is what gives each its own ImGui
        // ID.
        ImGui::PushID(i);
        const bool remove = ImGui::Button(tr("Remove"), ImVec2(84.0f, 0.0f));
        ImGui::PopID();
        // Setting level 0 takes the entry off the list. A negative result is reported through
        // np_status, and the break still reaches EndTable, which must be paired with BeginTable.
        if (remove) {
          // The list changed under the loop: this frame's table ends here.
          if (kesh_moderation_set(id, name, 0) < 0)
            std::snprintf(m->np_status, sizeof m->np_status, "%s", tr("Could not save moderation.ini."));
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  ImGui::Spacing();
  if (ImGui::Button(tr("Close"), ImVec2(120.0f, 0.0f))) {
    m->np_moderation_dialog_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// ---- Host, network, join, direct, automatch, match offer and report dialogs

namespace {

void muted(const LauncherTheme& th, const char* text) { ImGui::TextColored(lng_vec4(th.text_muted), "%s", text); }

// PushTextWrapPos takes a position inside the window rather than a width, so the cursor's X is
// added to get a line of `wrap` pixels wherever the text starts.
void warn_wrapped(const LauncherTheme& th, float wrap, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.warn));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Called every frame with the model's flag as the request to show the dialog. A raised flag opens
// the popup if ImGui does not have it open, so other code needs only to set the flag. When this
// returns true the caller must finish with end_dialog; when it returns false it must not, because
// no popup was begun.
bool begin_dialog(const char* title, uint8_t* flag, float width) {
  if (!*flag) return false;
  if (!ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  // A width of 0 leaves the dialog to size itself to its contents; any positive width is fixed and
  // only the height varies.
  if (width > 0.0f) ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, 1.0e6f));
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// Clears the flag together with closing the popup. If the flag stayed set, begin_dialog would open
// the popup again on the next frame.
void end_dialog(uint8_t* flag, bool close) {
  if (close) {
    *flag = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// ImGui drops a typed character when the filter returns non-zero, so 0 here means keep. The length
// and the 1..65535 range are left to np_port_text_valid.
int digits_only(ImGuiInputTextCallbackData* d) {
  return d->EventChar >= '0' && d->EventChar <= '9' ? 0 : 1;
}

// Shared by np_host_create, which writes the reason for a failure, the host dialog, which shows
// it, and np_host_create_status, which hands it out. Empty means there is nothing to report. A
// rejected lobby name goes to np_host_dialog_msg instead.
char g_host_create_status[160];

}  // namespace

// Runs the checks in order (lobby name, disc, port), then passes the room settings to the host and
// creates the room. The model's port, endpoint and LAN fields change only after create_room
// succeeds, though the capacity is clamped before the call. False leaves the dialog flag alone, so
// the user can correct the input and try again.
bool np_host_create(LauncherModel* m) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return false;
  void* ud = t->user_data;
  // Only a name the user typed is checked; an empty one is replaced below by "Netplay Lobby". A
  // non-zero result from validate_name means rejected.
  if (t->validate_name && m->netplay_lobby_name[0] && t->validate_name(ud, m->netplay_lobby_name) != 0) {
    lm_copy(m->np_host_dialog_msg, "That lobby name can't be used. Please rename the lobby.");
    return false;
  }
  if (!launcher_model_netplay_disc_ok(m)) {
    lm_copy(g_host_create_status, m->disc_netplay_note[0] ? m->disc_netplay_note : "Disc TOC not valid for netplay.");
    return false;
  }
  if (!t->create_room) return false;
  const bool lan = m->np_host_lan_only != 0;
  // An online room needs the lobby server, so connecting is started before the port search and the
  // create call. A LAN room skips it.
  if (!lan) np_connect_and_list(m);
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->netplay_public_address[0] ? m->netplay_public_address : "127.0.0.1",
                m->netplay_port_text[0] ? m->netplay_port_text : "7777");
  const int port = launcher_endpoint_port(endpoint);
  char port_text[16];
  std::snprintf(port_text, sizeof port_text, "%s", m->netplay_port_text[0] ? m->netplay_port_text : "7777");
  // Both a failed probe and a -4 from create_room end here. The LAN text asks for another port
  // because that path does not search for one; the online text reports that the search found
  // nothing. Both quote the port as typed, not one tried by the search.
  auto port_message = [&] {
    g_host_create_status[0] = '\0';
    if (lan)
      lm_appendf(g_host_create_status, sizeof g_host_create_status,
                 "Port %s is already in use. Choose a different port for this LAN lobby.", port_text);
    else
      lm_appendf(g_host_create_status, sizeof g_host_create_status, "No free UDP port near %s. Try again.", port_text);
  };
  // An online room may move to a nearby port: from 7777 the search covers 7777 to 7808, and if
  // 7777 is taken but 7778 is free the endpoint is rewritten to end in 7778. A LAN room must get
  // exactly the port that was entered, since a guest using Join Direct types it by hand.
  if (!lan) {
    const int free = launcher_udp_find_free_port(port, 32);
    if (free < 0 || (free != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free) != 0)) {
      port_message();
      return false;
    }
  } else if (!launcher_udp_port_available(port)) {
    port_message();
    return false;
  }
  const char* name = m->netplay_lobby_name[0] ? m->netplay_lobby_name : "Netplay Lobby";
  // The clamp to 2..8 comes first and the limit for this kind of room second, so a request for 6
  // players where the limit is 4 gives 4.
  m->netplay_room_capacity = std::min(launcher_model_netplay_room_max_players(m, lan ? 1 : 0),
                                      std::clamp(m->netplay_room_capacity, 2, 8));
  // Rollback, prediction and delay are handed over before create_room so they are in place when
  // the room is made. In netplay_room_settings, index 0 is rollback, 1 is input delay and 2 is
  // prediction.
  if (t->set_rollback) t->set_rollback(ud, m->netplay_room_settings[0]);
  if (t->set_input_prediction) t->set_input_prediction(ud, m->netplay_room_settings[2]);
  if (t->set_input_delay) t->set_input_delay(ud, m->netplay_room_settings[1]);
  const int result = t->create_room(ud, name, endpoint, m->np_host_password, &m->settings, lan ? 1 : 0,
                                    m->netplay_room_capacity);
  // The port probe closes its socket again, so a port can still be lost before the room is
  // created; this result gets the same message as a failed probe.
  if (result == -4) {
    port_message();
    return false;
  }
  if (result != 0) {
    lm_copy(g_host_create_status, "Could not create lobby.");
    return false;
  }
  // Takes the port back from the endpoint because the search may have moved it. The port field,
  // the LAN endpoint and the saved settings then all agree with the room that was really created.
  const char* colon = std::strrchr(endpoint, ':');
  lm_copy(m->netplay_port_text, colon ? colon + 1 : "7777");
  lm_copy(m->np_lan_endpoint, endpoint);
  lm_copy(m->np_preferred_ip, m->netplay_public_address);
  np_save_network_settings(m);
  m->np_room_max_players = m->netplay_room_capacity;
  g_host_create_status[0] = '\0';
  // A room created while the lobby server is not connected is recorded as a LAN room, even if the
  // user asked for an online one.
  m->np_room_is_lan = lan || !t->is_connected || t->is_connected(ud) == 0 ? 1 : 0;
  m->np_host_dialog_open = 0;
  return true;
}

// Points at the shared static buffer, so the text changes with the next attempt and callers that
// need to keep it must copy it.
const char* np_host_create_status() { return g_host_create_status; }

namespace {

// Edits the model's lobby fields in place and leaves the checks and the creation to
// np_host_create. The lobby type, room kind and capacity are worked out again each frame, before
// the controls that depend on them are drawn.
void host_dialog(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t) {
  if (!begin_dialog("Host Lobby", &m->np_host_dialog_open, 520.0f)) {
    // Clears an old failure once the dialog is closed, so it does not greet the user the next
    // time. While the flag is still set the text is kept, even if the popup is not drawn this
    // frame.
    if (!m->np_host_dialog_open) g_host_create_status[0] = '\0';
    return;
  }
  void* ud = t->user_data;
  muted(th, tr("Lobby name"));
  ImGui::SetNextItemWidth(430.0f);
  ImGui::InputText("##host_lobby_name", m->netplay_lobby_name, 96);
  if (ImGui::IsItemEdited())
    m->np_host_dialog_msg[0] = '\0';
  else if (m->np_host_dialog_msg[0])
    warn_wrapped(th, 430.0f, m->np_host_dialog_msg);
  // Games without link play have no lobby type choice. For those that have one, kind 1 is the
  // two-console room and anything else counts as the standard one.
  const bool kinds = t->link_play_available && t->link_play_available(ud) != 0;
  const bool link = kinds && t->lobby_kind && t->lobby_kind(ud) == 1;
  if (kinds) {
    muted(th, tr("Lobby Type"));
    ImGui::SetNextItemWidth(220.0f);
    const char* a = "Standard \u2014 1 console, 2 players";
    const char* b = "PSX-Link \u2014 2 consoles, 4 players";
    if (ImGui::BeginCombo("##host_lobby_kind", tr(link ? b : a))) {
      if (ImGui::Selectable(tr(a), !link) && t->set_lobby_kind) t->set_lobby_kind(ud, 0);
      if (ImGui::Selectable(tr(b), link) && t->set_lobby_kind) t->set_lobby_kind(ud, 1);
      ImGui::EndCombo();
    }
    if (link) {
      ImGui::SameLine();
      muted(th, tr("P1/P2 on console A, P3/P4 on console B"));
    }
    // The lobby type decides the capacity on every frame, 4 for link and 2 for standard, which is
    // why the Max Players combo below is disabled whenever a type can be chosen.
    m->netplay_room_capacity = link ? 4 : 2;
  }
  const bool lan = m->np_host_lan_only != 0;
  const int limit = std::min(launcher_model_netplay_room_max_players(m, lan ? 1 : 0), 8);
  const int online_limit = std::min(launcher_model_netplay_room_max_players(m, 0), 8);
  // Keeps the stored capacity within what the room allows after the type or the LAN setting
  // changes. The upper bound is at least 2, so a smaller limit still leaves a two-player room.
  m->netplay_room_capacity = std::min(std::clamp(m->netplay_room_capacity, 2, 8), std::max(limit, 2));
  muted(th, tr("Max Players"));
  // With a limit of 2 there would be a single entry in the list, so the combo is greyed out and
  // the note beside it says why.
  const bool disabled = kinds || limit < 3;
  ImGui::BeginDisabled(disabled);
  ImGui::SetNextItemWidth(140.0f);
  char preview[16];
  std::snprintf(preview, sizeof preview, "%d", m->netplay_room_capacity);
  if (ImGui::BeginCombo("##host_max_players", preview)) {
    for (int n = 2; n <= limit; ++n) {
      char item[16];
      std::snprintf(item, sizeof item, "%d", n);
      if (ImGui::Selectable(item, n == m->netplay_room_capacity)) {
        m->netplay_room_capacity = n;
        // The suitable rollback setting can depend on the player count, so a new choice asks the
        // host for its default. A negative answer means it has none, and the current setting
        // stays.
        if (t->rollback_default_for) {
          const int r = t->rollback_default_for(ud, n);
          if (r >= 0) m->netplay_room_settings[0] = r != 0 ? 1 : 0;
        }
      }
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  char note[160];
  // The LAN explanation comes first because it tells the user how to get more seats: by hosting
  // online. The translated texts are used as printf formats and must keep their single %d.
  if (lan && limit < online_limit) {
    std::snprintf(note, sizeof note, tr("(LAN / Direct IP rooms are %d-player)"), limit);
    muted(th, note);
    std::snprintf(note, sizeof note, tr("Host online for up to %d players."), online_limit);
    muted(th, note);
  } else if (disabled) {
    muted(th, link ? tr("(set by lobby type)") : kinds ? tr("(one console seats 2)") : tr("(this game is 2-player)"));
  } else {
    // The SameLine above left the cursor beside the combo; without a note to fill that place, the
    // next control would end up on the same row.
    ImGui::NewLine();
  }
  if (!lan && t->spectators_allowed && t->set_spectators_allowed) {
    bool on = t->spectators_allowed(ud) != 0;
    if (ImGui::Checkbox(tr("Allow Spectators"), &on)) t->set_spectators_allowed(ud, on ? 1 : 0);
    ImGui::SameLine();
    char line[64];
    std::snprintf(line, sizeof line, tr("up to %d, on top of the players"), 4);
    muted(th, line);
  }
  if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("a", ImGuiTableColumnFlags_WidthFixed, 300.0f);
    ImGui::TableSetupColumn("b", ImGuiTableColumnFlags_WidthFixed, 120.0f);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    muted(th, tr("Advertised IP Address"));
    ImGui::TableNextColumn();
    muted(th, tr("Port"));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-FLT_MIN);
    // With fewer than two known addresses there is nothing to choose, so the address is shown as
    // read-only text instead of a combo.
    if (m->np_host_addr_count < 2) {
      ImGui::InputText("##host_ip", m->netplay_public_address, sizeof m->netplay_public_address,
                       ImGuiInputTextFlags_ReadOnly);
    } else {
      auto entry = [](const KeshLauncherCNetplayAddress& a, char* out, size_t size) {
        if (a.label[0])
          std::snprintf(out, size, "%s (%s)", a.label, a.address);
        else
          std::snprintf(out, size, "%s", a.address);
      };
      int current = 0;
      for (int i = 0; i < m->np_host_addr_count; ++i)
        if (std::strcmp(m->np_host_addrs[i].address, m->netplay_public_address) == 0) current = i;
      char shown[160];
      entry(m->np_host_addrs[current], shown, sizeof shown);
      if (ImGui::BeginCombo("##host_ip", shown)) {
        for (int i = 0; i < m->np_host_addr_count; ++i) {
          entry(m->np_host_addrs[i], shown, sizeof shown);
          ImGui::PushID(i);
          if (ImGui::Selectable(shown, i == current)) {
            // The pick is stored twice: as the address this room advertises and as the preferred
            // one that goes into the saved settings.
            lm_copy(m->netplay_public_address, m->np_host_addrs[i].address);
            lm_copy(m->np_preferred_ip, m->np_host_addrs[i].address);
            np_save_network_settings(m);
          }
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
    }
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##host_port", m->netplay_port_text, sizeof m->netplay_port_text,
                     ImGuiInputTextFlags_CallbackCharFilter, digits_only);
    // Saves when the user leaves the field after a change rather than on every keystroke.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
  }
  muted(th, tr("Password (optional)"));
  ImGui::SetNextItemWidth(430.0f);
  ImGui::InputText("##host_password", m->np_host_password, sizeof m->np_host_password, ImGuiInputTextFlags_Password);
  bool close = false;
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
    g_host_create_status[0] = '\0';
    close = true;
  }
  ImGui::SameLine();
  const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
  const char* ip = m->netplay_public_address;
  // "Unavailable" and "Detecting..." are status texts kept in the address field, so they have to
  // be excluded along with an empty one. The button also needs a valid port and an accepted disc.
  const bool ready = np_port_text_valid(m->netplay_port_text) && ip[0] && std::strcmp(ip, "Unavailable") != 0 &&
                     std::strcmp(ip, "Detecting...") != 0 && disc_ok;
  ImGui::BeginDisabled(!ready);
  // On success np_host_create has already cleared the flag, but `close` is still needed so that
  // end_dialog closes the ImGui popup in this frame.
  if (ImGui::Button(tr("Create Lobby"), ImVec2(150.0f, 0.0f)) && np_host_create(m)) close = true;
  ImGui::EndDisabled();
  // ImGui does not report a disabled button as hovered unless asked to, and disabled is exactly
  // when this explanation is needed.
  if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", m->disc_netplay_note[0] ? m->disc_netplay_note : tr("Mount the supported .cue dump for netplay."));
  if (g_host_create_status[0]) warn_wrapped(th, 480.0f, g_host_create_status);
  end_dialog(&m->np_host_dialog_open, close);
}

void network_dialog(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t) {
  if (!begin_dialog("Network Settings", &m->np_network_dialog_open, 520.0f)) return;
  void* ud = t->user_data;
  muted(th, tr("Lobby server URL"));
  ImGui::SetNextItemWidth(440.0f);
  const bool enter = ImGui::InputText("##lobby_server_url", m->netplay_host_name, 256, ImGuiInputTextFlags_EnterReturnsTrue);
  bool close = false;
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
    // The text field edits netplay_host_name directly, so Cancel restores it from the address the
    // host is using now.
    const char* url = t->get_lobby_url ? t->get_lobby_url(ud) : nullptr;
    lm_copy(m->netplay_host_name, url ? url : "");
    close = true;
  }
  ImGui::SameLine();
  const bool empty = !m->netplay_host_name[0];
  ImGui::BeginDisabled(empty);
  const bool save = ImGui::Button(tr("Save"), ImVec2(120.0f, 0.0f));
  ImGui::EndDisabled();
  // Enter in the field works like Save, but it gets past the disabled button, so the empty check
  // is repeated here. The address is set before connecting so that the new connection uses it.
  if ((save || enter) && !empty) {
    if (t->set_lobby_url) t->set_lobby_url(ud, m->netplay_host_name);
    np_save_network_settings(m);
    np_connect_and_list(m);
    close = true;
  }
  end_dialog(&m->np_network_dialog_open, close);
}

// Maps the results of join_room to sentences: -2 is a wrong password, -3 means no room was found,
// and the rest share one text. The callers supply the last two because their advice differs
// between the room list and a direct address.
void join_result(LauncherModel* m, int result, const char* no_room, const char* other) {
  if (result == -2)
    lm_copy(m->np_status, "Incorrect password.");
  else if (result == -3)
    lm_copy(m->np_status, no_room);
  else
    lm_copy(m->np_status, other);
}

void join_password_dialog(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t) {
  if (!begin_dialog("Join Lobby", &m->np_join_password_open, 0.0f)) return;
  void* ud = t->user_data;
  ImGui::SetNextItemWidth(320.0f);
  ImGui::InputText(tr("Password"), m->np_password, sizeof m->np_password, ImGuiInputTextFlags_Password);
  if (m->np_status[0]) ImGui::TextColored(lng_vec4(th.warn), "%s", m->np_status);
  bool close = false;
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) close = true;
  ImGui::SameLine();
  if (ImGui::Button(tr("Join"), ImVec2(120.0f, 0.0f)) && t->get_room && t->join_room) {
    // The room is fetched again at the moment of joining because the list can change while the
    // password is being typed.
    KeshLauncherCNetplayRoom room{};
    char bind[64];
    if (t->get_room(ud, m->netplay_room_selected, &room) == 0) {
      lm_copy(m->np_status, "Selected lobby is no longer available.");
    } else if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
      lm_copy(m->np_status, "No free UDP port near 7778. Try again.");
    } else {
      room.id[sizeof room.id - 1] = '\0';
      const int result = t->join_room(ud, room.id, m->np_password, bind);
      if (result == 0) {
        // A LAN room carries its address in its ID: "lan:host:7777" is stored as the endpoint
        // "host:7777". Other rooms get an empty endpoint, so no address from an earlier LAN room
        // is left behind.
        const bool lan = std::strncmp(room.id, "lan:", 4) == 0;
        m->np_room_is_lan = lan ? 1 : 0;
        lm_copy(m->np_lan_endpoint, lan ? room.id + 4 : "");
        // A player limit of 0 or 1 in the listing is not usable, so the game's own limit for that
        // kind of room takes its place.
        m->np_room_max_players =
            room.max_players > 1 ? room.max_players : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
        m->np_status[0] = '\0';
        close = true;
      } else {
        join_result(m, result, "No LAN/Direct IP lobby at that address.", "Could not join lobby.");
      }
    }
  }
  end_dialog(&m->np_join_password_open, close);
}

}  // namespace

// Returns 0 when joined, -1 when the call could not be made, otherwise the result of join_room. It
// clears the dialog flag itself on success. On failure the reason is in np_status, except when
// there is no table or no join_room.
int np_direct_join(LauncherModel* m) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->join_room) return -1;
  char target[96], bind[64];
  // A direct address is joined through the same call as a listed room, in the form of a LAN room
  // ID. At the dialog's edit limits this needs 4 + 63 + 1 + 15 characters plus the terminator, 84
  // bytes of the 96.
  std::snprintf(target, sizeof target, "lan:%s:%s", m->netplay_direct_address, m->netplay_direct_port);
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    lm_copy(m->np_status, "No free UDP port near 7778. Try again.");
    return -1;
  }
  const int result = t->join_room(t->user_data, target, m->np_password, bind);
  if (result == 0) {
    m->np_room_is_lan = 1;
    m->np_lan_endpoint[0] = '\0';
    lm_appendf(m->np_lan_endpoint, sizeof m->np_lan_endpoint, "%s:%s", m->netplay_direct_address, m->netplay_direct_port);
    m->np_room_max_players = launcher_model_netplay_room_max_players(m, 1);
    m->np_status[0] = '\0';
    m->np_direct_dialog_open = 0;
  } else {
    join_result(m, result,
                "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
                "firewall allows the game port.",
                "Could not join (lobby full, already started, or game/version mismatch).");
  }
  return result;
}

namespace {

void direct_dialog(LauncherModel* m, const LauncherTheme& th) {
  if (!begin_dialog("Join Direct", &m->np_direct_dialog_open, 0.0f)) return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
  ImGui::TextUnformatted(
      tr("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \u2014 hosts announce "
         "via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting room open. Use "
         "their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host PC. Lobbies on the "
         "online lobby server are joined from the server list, not here."));
  ImGui::PopTextWrapPos();
  ImGui::SetNextItemWidth(280.0f);
  ImGui::InputText(tr("Host IP"), m->netplay_direct_address, 64);
  ImGui::SetNextItemWidth(160.0f);
  ImGui::InputText(tr("Port"), m->netplay_direct_port, 16, ImGuiInputTextFlags_CallbackCharFilter, digits_only);
  ImGui::SetNextItemWidth(280.0f);
  ImGui::InputText(tr("Password (optional)"), m->np_password, sizeof m->np_password, ImGuiInputTextFlags_Password);
  if (m->np_status[0]) ImGui::TextColored(lng_vec4(th.warn), "%s", m->np_status);
  bool close = false;
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) close = true;
  ImGui::SameLine();
  const bool ready = m->netplay_direct_address[0] && np_port_text_valid(m->netplay_direct_port);
  ImGui::BeginDisabled(!ready);
  if (ImGui::Button(tr("Join Direct"), ImVec2(140.0f, 0.0f)) && np_direct_join(m) == 0) close = true;
  ImGui::EndDisabled();
  end_dialog(&m->np_direct_dialog_open, close);
}

void automatch_dialog(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t) {
  if (!begin_dialog("Automatch", &m->np_automatch_dialog_open, 0.0f)) return;
  void* ud = t->user_data;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
  ImGui::TextUnformatted(tr("Pick a queue. The server owns these settings for the whole match -- both players agreed to "
                            "them by queueing here, so neither side can change them once a pair is found."));
  ImGui::PopTextWrapPos();
  bool close = false;
  const int n = t->automatch_queue_count ? t->automatch_queue_count(ud) : 0;
  if (n > 0 && t->get_automatch_queue) {
    for (int i = 0; i < n; ++i) {
      KeshLauncherCNetplayQueue q{};
      // A queue that cannot be read is skipped; its index still counts, so the others keep their
      // IDs.
      if (t->get_automatch_queue(ud, i, &q) == 0) continue;
      q.id[sizeof q.id - 1] = q.label[sizeof q.label - 1] = '\0';
      q.description[sizeof q.description - 1] = q.release[sizeof q.release - 1] = '\0';
      ImGui::PushID(i);
      // The queue is chosen by its ID; the label is for display, and the ID stands in when the
      // label is empty.
      if (ImGui::Button(q.label[0] ? q.label : q.id, ImVec2(280.0f, 34.0f))) {
        np_automatch_queue(m, q.id);
        close = true;
      }
      if (q.description[0]) muted(th, q.description);
      if (q.release[0]) ImGui::TextColored(lng_vec4(th.text_muted), tr("Release %s"), q.release);
      ImGui::PopID();
    }
  } else {
    ImGui::TextColored(lng_vec4(th.warn), "%s", tr("This server has no automatch queues."));
  }
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) close = true;
  end_dialog(&m->np_automatch_dialog_open, close);
}

// This popup follows the match state and has no request flag of its own, so it does not use
// begin_dialog. State 2 is an offer waiting for this player's answer, and state 3 is one accepted
// here that waits for the other player. It has no close button, because the answer or the state
// ends it.
void match_found_dialog(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t) {
  const char* title = "Match found";
  void* ud = t->user_data;
  const int state = t->automatch_state ? t->automatch_state(ud) : 0;
  if (state == 2 || state == 3) {
    // Opens the popup once per offer. Going from state 2 to 3 keeps the mark, so the same window
    // stays up; leaving both states clears it, so the next offer opens again.
    if (!m->np_match_found_shown) {
      m->np_match_found_shown = 1;
      ImGui::OpenPopup(title);
      ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    }
  } else {
    m->np_match_found_shown = 0;
  }
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The offer was declined, lapsed or went through while the popup was open. It has to be closed
  // from inside its own Begin/End pair.
  if (state != 2 && state != 3) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  KeshLauncherCNetplayOffer o{};
  // The offer's details are optional: without them the popup still names no one but can be
  // answered. The structure starts zeroed, so its strings are empty in that case.
  const bool have = t->get_match_offer && t->get_match_offer(ud, &o) != 0;
  o.name[sizeof o.name - 1] = o.handle[sizeof o.handle - 1] = o.queue[sizeof o.queue - 1] = '\0';
  if (have) {
    np_draw_country_flag(th, o.country);
    char name[96];
    emoji_display(o.name[0] ? o.name : tr("Opponent"), name, sizeof name);
    ImGui::TextUnformatted(name);
    if (o.handle[0]) {
      ImGui::SameLine();
      ImGui::TextColored(lng_vec4(th.text_muted), "@%s", o.handle);
    }
    if (o.queue[0]) ImGui::TextColored(lng_vec4(th.text_muted), tr("Queue: %s"), o.queue);
    if (o.latency_ms < 0)
      muted(th, tr("Estimated latency: unknown"));
    else
      ImGui::TextColored(lng_vec4(th.text_muted), tr("Estimated latency: ~%d ms"), o.latency_ms);
  } else {
    ImGui::TextUnformatted(tr("An opponent is ready."));
  }
  if (state == 2) {
    // The countdown changes to the warning colour at 5 seconds and below.
    if (have)
      ImGui::TextColored(lng_vec4(o.seconds_left > 5 ? th.text : th.warn), tr("Auto-declines in %ds"), o.seconds_left);
    if (ImGui::Button(tr("Accept"), ImVec2(140.0f, 34.0f)) && t->answer_match_offer) t->answer_match_offer(ud, 1);
    ImGui::SameLine();
    if (ImGui::Button(tr("Decline"), ImVec2(140.0f, 34.0f)) && t->answer_match_offer) t->answer_match_offer(ud, 0);
    muted(th, tr("Declining or letting this lapse puts you on a short queue cooldown."));
  } else {
    ImGui::TextColored(lng_vec4(th.accent_text), tr("Waiting for %s to accept..."),
                       have && o.name[0] ? o.name : tr("the other player"));
    muted(th, tr("If they decline you go back to the front of the queue, not the back."));
  }
  ImGui::EndPopup();
}

void report_dialog(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t) {
  // These are the values sent to the server. Their order must match the labels in
  // np_report_reason_label, since one index selects from both: 1 is "hate_speech" here and "Hate
  // speech" there.
  static const char* const kKeys[] = {"harassment", "hate_speech", "threats", "sexual_content",
                                      "spam",       "cheating_claim", "other"};
  if (!begin_dialog("Report Message", &m->np_report_dialog_open, 520.0f)) return;
  muted(th, tr("Reporting a message from"));
  ImGui::SameLine();
  char name[96];
  emoji_display(m->np_report_name, name, sizeof name);
  ImGui::TextUnformatted(name);
  // Besides returning the label, this resets an out-of-range reason to 0. It has to run before the
  // send below uses the same number as an index into kKeys.
  const char* current = np_report_reason_label(&m->np_report_reason);
  muted(th, tr("Reason"));
  ImGui::SetNextItemWidth(260.0f);
  if (ImGui::BeginCombo("##report_reason", tr(current))) {
    for (int32_t i = 0; i < 7; ++i) {
      // The label function takes a pointer it may write through, so it gets a copy instead of the
      // loop counter.
      int32_t k = i;
      if (ImGui::Selectable(tr(np_report_reason_label(&k)), i == m->np_report_reason)) m->np_report_reason = i;
    }
    ImGui::EndCombo();
  }
  muted(th, tr("Anything to add (optional)"));
  ImGui::SetNextItemWidth(460.0f);
  ImGui::InputTextWithHint("##report_note", tr("What happened, in a sentence"), m->np_report_note, sizeof m->np_report_note);
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
  ImGui::TextUnformatted(tr("The server already has the message and records its own copy, along with a little of the "
                            "conversation around it. Nothing is sent from here except the reason and your note."));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (m->np_report_error[0]) ImGui::TextColored(lng_vec4(th.warn), "%s", m->np_report_error);
  bool close = false;
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) close = true;
  ImGui::SameLine();
  // The call below does not test the slot again, so this disabled state is what keeps Send Report
  // from being pressed without the callback or without a message to report.
  ImGui::BeginDisabled(!t->report_message || !m->np_report_message_id[0]);
  if (ImGui::Button(tr("Send Report"), ImVec2(150.0f, 0.0f))) {
    const char* ids[1] = {m->np_report_message_id};
    // A failure leaves the dialog open with the reason and note intact for another try. A success
    // closes it, so its message goes to np_status on the room list.
    if (t->report_message(t->user_data, ids, 1, kKeys[m->np_report_reason], m->np_report_note) == 0) {
      close = true;
      lm_copy(m->np_status, "Report sent to the moderation queue.");
    } else {
      lm_copy(m->np_report_error, "Could not send the report. Are you still connected?");
    }
  }
  ImGui::EndDisabled();
  end_dialog(&m->np_report_dialog_open, close);
}

}  // namespace

// Called every frame; each dialog decides from its own flag or state whether to appear. The
// player-name dialog needs online play but copes without a table, the moderation list needs
// neither, and the rest take the table as given and are skipped when there is none.
void draw_online_dialogs(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  if (m->game.netplay_enabled) draw_netplay_player_modal(m, th);
  KeshLauncherCNetplayCallbacks* t = m->game.netplay_enabled ? np_table(m) : nullptr;
  if (t) {
    network_dialog(m, th, t);
    host_dialog(m, th, t);
    join_password_dialog(m, th, t);
    direct_dialog(m, th);
    automatch_dialog(m, th, t);
    match_found_dialog(m, th, t);
  }
  draw_moderation_dialog(m, th);
  if (t) report_dialog(m, th, t);
}
