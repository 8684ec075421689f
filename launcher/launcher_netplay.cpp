/*
 * Drives the online-play side of the launcher through a host-supplied callback table, keeping its
 * results in LauncherModel, and adds the UDP port and endpoint text helpers it needs. Table users
 * fetch it with np_table and test a callback for null before calling it. np_model_init seeds names
 * and room defaults, np_connect_and_list or np_model_open_online leads to the lobby screen, and
 * np_lobby_snapshot flattens the host's room state for drawing. Errors come back through
 * np_ingest_last_error as status text or a reopened dialog. A match starts when np_try_launch
 * copies the pending launch into the settings and requests exit.
 */
#include "launcher/launcher_netplay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <filesystem>

#include "common/atomic_file.h"
#include "launcher/kesh_moderation.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_online_screens.h"
#include "launcher/launcher_settings_ops.h"

namespace {

// Shared by the fresh text and the remembered copy in np_push_blocks, which copies one whole
// buffer onto the other; the two sizes must stay equal.
constexpr size_t kBlockedListSize = 10496;

// Lets a null string from the host be copied or compared as an empty one.
const char* np_text(const char* s) { return s ? s : ""; }

int np_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Appends `entry` to a ", "-joined list when it fits whole; the list stops growing once full.
bool np_join(char* list, size_t size, const char* entry) {
  // Example: with size 10, adding "Bob" to "Ana" needs 3 + 2 + 3 + 1 = 9 bytes and gives "Ana,
  // Bob"; a four-letter name would need 10 and still fit, five letters would be refused.
  const size_t used = std::strlen(list);
  const size_t sep = used ? 2 : 0;
  const size_t n = std::strlen(entry);
  // A refused entry leaves the list untouched, so a shorter one offered later can still be added.
  // Callers that count entries rely on the result to keep count and text in step.
  if (used + sep + n + 1 > size) return false;
  if (sep) std::memcpy(list + used, ", ", 2);
  // Copies n + 1 bytes so that the entry's terminator ends the joined list too.
  std::memcpy(list + used + sep, entry, n + 1);
  return true;
}

}  // namespace

// Null for a null model or when netplay is unavailable, which is how callers turn into no-ops
// without a host. The const is cast away because the game info stores the table as a const pointer
// while callers work with a mutable one.
KeshLauncherCNetplayCallbacks* np_table(const LauncherModel* m) {
  if (!m || !m->netplay_available) return nullptr;
  return static_cast<KeshLauncherCNetplayCallbacks*>(const_cast<void*>(m->game.netplay_callbacks));
}

// Fills in defaults from the host. A player name already in the settings is kept; only an empty
// one is replaced, and only then are the two edit copies and the lobby name derived from it, so
// "Ana" gives "Ana's Lobby".
void np_model_init(LauncherModel* m) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  void* ud = t->user_data;
  if (!m->settings.NetplayName[0] && t->default_player_name) {
    lm_copy(m->settings.NetplayName, np_text(t->default_player_name(ud)));
    lm_copy(m->netplay_player_name, m->settings.NetplayName);
    lm_copy(m->netplay_player_name_copy, m->settings.NetplayName);
    if (m->netplay_player_name[0]) {
      m->netplay_lobby_name[0] = '\0';
      lm_appendf(m->netplay_lobby_name, sizeof m->netplay_lobby_name, "%s's Lobby", m->netplay_player_name);
    }
  }
  if (t->get_lobby_url) lm_copy(m->netplay_host_name, np_text(t->get_lobby_url(ud)));
  const int limit = t->max_players_for ? t->max_players_for(ud, 0) : 0;
  // A host limit of 0 or 1 counts as no answer and the port count stands in. The result is held to
  // 2..8: a limit of 12 becomes 8, and no limit with one port becomes 2.
  m->netplay_room_capacity = np_clamp(limit > 1 ? limit : m->port_count, 2, 8);
  if (t->rollback_default_for) {
    // Asked after the capacity is settled because the answer depends on it. A negative answer
    // means no preference and leaves the current setting alone.
    const int rollback = t->rollback_default_for(ud, m->netplay_room_capacity);
    if (rollback >= 0) m->netplay_room_settings[0] = rollback != 0 ? 1 : 0;
  }
}

// Reopens online mode when the launcher starts after a match or with an autostart request;
// otherwise it changes nothing. A return with no room stops before the room settings are read,
// while an autostart carries on to them.
void np_model_open_online(LauncherModel* m) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  const KeshLauncherCGameInfo& g = m->game;
  const bool back = g.netplay_return_to_lobby != 0;
  if (!back && !g.netplay_autostart) return;
  void* ud = t->user_data;
  launcher_model_set_view(m, 3);  // enters online mode, telling the host once
  m->netplay_screen = 1;
  if (g.netplay_autostart && g.autostart_lobby_name) lm_copy(m->netplay_lobby_name, g.autostart_lobby_name);
  if (back) {
    if (g.netplay_return_reason && g.netplay_return_reason[0]) lm_copy(m->np_status, g.netplay_return_reason);
    const char* lan = g.netplay_return_lan_endpoint;
    const bool room = t->in_room && t->in_room(ud) != 0;
    // The LAN flag needs both a live room and an endpoint. Without either, the stored endpoint is
    // emptied as well, so the flag and the text never disagree.
    m->np_room_is_lan = room && lan && lan[0] ? 1 : 0;
    lm_copy(m->np_lan_endpoint, m->np_room_is_lan ? lan : "");
    // The lobby routing moves on to the room's view while the host reports the room.
    if (!room) return;
  }
  if (t->rollback_enabled) m->netplay_room_settings[0] = t->rollback_enabled(ud) != 0 ? 1 : 0;
  if (t->input_delay) {
    const int delay = t->input_delay(ud);
    // Delays below 2 are replaced by 6 rather than raised to 2: a reported 1 becomes 6, while 2
    // stays 2.
    m->netplay_room_settings[1] = delay < 2 ? 6 : delay;
  }
}

// The account's name wins only while auth_state reports 2 and the name is not empty; otherwise the
// typed name is used. The pointer is borrowed from the host or from the settings, not a copy made
// here.
const char* np_effective_name(const LauncherModel* m) {
  if (!m) return "";
  if (KeshLauncherCNetplayCallbacks* t = np_table(m)) {
    if (t->auth_state && t->account_name && t->auth_state(t->user_data) == 2) {
      const char* name = t->account_name(t->user_data);
      if (name && name[0]) return name;
    }
  }
  return m->settings.NetplayName;
}

// Hands over the player name before connecting, starts a connection only if none is up or under
// way, and asks for the room list in either case. The connecting message depends on the state seen
// on entry, so it also appears when connect was called just now.
void np_connect_and_list(LauncherModel* m) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  void* ud = t->user_data;
  if (t->set_player_name && m->settings.NetplayName[0]) t->set_player_name(ud, m->settings.NetplayName);
  const bool connected = t->is_connected && t->is_connected(ud) != 0;
  const bool connecting = t->is_connecting && t->is_connecting(ud) != 0;
  if (!connecting && t->connect && !connected) t->connect(ud);
  if (t->request_room_list) t->request_room_list(ud);
  m->netplay_screen = 1;
  if (!connected) lm_copy(m->np_status, "Connecting to lobby server\u2026");
}

// Sends the blocked list once per connection and again whenever its text changes. The statics
// carry that memory between calls, so it is shared by the whole process rather than kept per
// model.
void np_push_blocks(LauncherModel* m) {
  static char s_last[kBlockedListSize];
  static bool s_was_connected = false;
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->set_blocked_list) return;
  if (!t->is_connected || t->is_connected(t->user_data) == 0) {
    // Forgetting the connection here makes the next one receive the list even if the text has not
    // changed since the last send.
    s_was_connected = false;
    return;
  }
  char text[kBlockedListSize];
  kesh_moderation_blocked_list(text, sizeof text);
  if (s_was_connected && std::strcmp(text, s_last) == 0) return;
  s_was_connected = true;
  std::memcpy(s_last, text, sizeof text);
  t->set_blocked_list(t->user_data, text);
}

// Rebuilds the list of addresses a host can offer, then settles which one is shown. The count is
// reset first because the duplicate check searches only the entries gathered in this call.
void np_refresh_host_ip(LauncherModel* m) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  m->np_host_addr_count = 0;
  auto listed = [m](const char* address) {
    for (int i = 0; i < m->np_host_addr_count; ++i)
      if (std::strcmp(m->np_host_addrs[i].address, address) == 0) return true;
    return false;
  };
  if (t->host_address) {
    for (int i = 0; i < 8; ++i) {
      KeshLauncherCNetplayAddress a{};
      // The first index the host declines ends the list, so addresses after a gap are not asked
      // for. Empty and repeated ones are merely skipped.
      if (t->host_address(t->user_data, i, &a) == 0) break;
      // The host fills fixed-size arrays; ending them here keeps the string calls below within
      // bounds.
      a.address[sizeof a.address - 1] = '\0';
      a.label[sizeof a.label - 1] = '\0';
      if (!a.address[0] || listed(a.address)) continue;
      m->np_host_addrs[m->np_host_addr_count++] = a;
    }
  }
  // The single local address is a fallback, used only when the indexed query produced nothing.
  if (m->np_host_addr_count == 0 && t->local_address) {
    char buffer[64] = {};
    if (t->local_address(t->user_data, buffer, sizeof buffer) != 0 && buffer[0]) {
      KeshLauncherCNetplayAddress& a = m->np_host_addrs[m->np_host_addr_count++];
      a = KeshLauncherCNetplayAddress{};
      buffer[sizeof buffer - 1] = '\0';
      lm_copy(a.address, buffer);
      lm_copy(a.label, "Local network");
    }
  }
  // Only the displayed text becomes "Unavailable"; the preferred address is left as it was, so it
  // can be matched again once addresses reappear.
  if (m->np_host_addr_count == 0) {
    lm_copy(m->netplay_public_address, "Unavailable");
    return;
  }
  // The preferred address is looked for first, or the displayed one if there is no preference.
  // When it is not in the list, entry 0 is taken and also becomes the new preference.
  const char* want = m->np_preferred_ip[0] ? m->np_preferred_ip : m->netplay_public_address;
  int pick = 0;
  for (int i = 0; i < m->np_host_addr_count; ++i)
    if (std::strcmp(m->np_host_addrs[i].address, want) == 0) {
      pick = i;
      break;
    }
  lm_copy(m->netplay_public_address, m->np_host_addrs[pick].address);
  lm_copy(m->np_preferred_ip, m->np_host_addrs[pick].address);
}

// Joins the selected room directly, or opens the password prompt for a locked one. The room is
// fetched again by index at this moment because the list may have changed since it was selected.
void np_join_selected(LauncherModel* m) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  if (m->netplay_room_selected < 0) {
    lm_copy(m->np_status, "Select a lobby from the server list.");
    return;
  }
  KeshLauncherCNetplayRoom room{};
  if (!t->get_room || t->get_room(t->user_data, m->netplay_room_selected, &room) == 0) {
    lm_copy(m->np_status, "Selected lobby is no longer available.");
    return;
  }
  room.id[sizeof room.id - 1] = '\0';
  // A locked room stops here with a cleared password field; no port is looked for and no join is
  // sent by this call.
  if (room.has_password) {
    m->np_password[0] = '\0';
    m->np_join_password_open = 1;
    return;
  }
  if (!t->join_room) return;
  char bind[64];
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    lm_copy(m->np_status, "No free UDP port near 7778. Try again.");
    return;
  }
  // Result 0 is success and -3 gets its own LAN message; other values share the general failure
  // text.
  const int result = t->join_room(t->user_data, room.id, "", bind);
  if (result == 0) {
    // The endpoint is the room id after its four-character prefix: "lan:host:7777" stores
    // "host:7777". For other rooms the stored endpoint is emptied.
    const bool lan = std::strncmp(room.id, "lan:", 4) == 0;
    m->np_room_is_lan = lan ? 1 : 0;
    lm_copy(m->np_lan_endpoint, lan ? room.id + 4 : "");
    m->np_room_max_players =
        room.max_players > 1 ? room.max_players : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
  } else if (result == -3) {
    lm_copy(m->np_status, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  } else {
    lm_copy(m->np_status, "Could not join lobby.");
  }
}

// Success clears the status line so that an older failure does not linger. On refusal the host's
// own matchmaking text is preferred, with a general sentence when it is null or empty.
void np_automatch_queue(LauncherModel* m, const char* queue_id) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->join_automatch) return;
  if (t->join_automatch(t->user_data, np_text(queue_id)) == 0) {
    m->np_status[0] = '\0';
    return;
  }
  const char* why = t->matchmaking_text ? t->matchmaking_text(t->user_data) : nullptr;
  lm_copy(m->np_status, why && why[0] ? why : "Could not join the automatch queue.");
}

// Takes the host's pending error code, turns it into a message and clears it, so that one error is
// reported once. Name rejections go to their dialogs, the others to the status line, and a code
// with no match is shown raw after "Lobby error:".
void np_ingest_last_error(LauncherModel* m, KeshLauncherCNetplayCallbacks* t) {
  if (!m || !t || !t->last_error) return;
  const char* raw = t->last_error(t->user_data);
  if (!raw || !raw[0]) return;
  // Our own copy: the table's text may change with the calls below.
  char code[128];
  lm_copy(code, raw);
  // Searched from top to bottom, first match wins. The null row marks where the relay lookup takes
  // its turn, so rows above it take precedence over relay texts and rows below it are reached only
  // if the relay lookup has none.
  static const struct {
    const char* code;
    const char* text;
  } kTexts[] = {
      {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
      {"need_players", "Need two players before starting."},
      {"missing_endpoints", "Peer connection info missing \u2014 have guests rejoin, then retry Play."},
      {nullptr, nullptr},  // the relay codes come here
      {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
      {"not_host", "Only the host can start the match."},
      {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy kesh-net-server main."},
      {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
      {"connect_timeout_lan",
       "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
      {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
      {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
      {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
      {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
      {"version_mismatch", "Game version does not match the lobby."},
      {"game_mismatch", "This lobby is for a different game."},
      {"peer_needs_mods",
       "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
      {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
      {"local_not_ready", "Cannot start yet: select your copy of the game first."},
      {"peer_needs_files",
       "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
      {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
      {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
  };
  bool done = false;
  // Emptying the stored name keeps the rejected one from being sent again by np_connect_and_list,
  // and the dialog asks for another.
  if (std::strcmp(code, "name_rejected") == 0) {
    m->settings.NetplayName[0] = '\0';
    m->np_player_dialog_open = 1;
    m->np_name_prompted = 1;
    lm_copy(m->np_player_dialog_msg, "That name can't be used. Please pick another one.");
    done = true;
  } else if (std::strcmp(code, "lobby_name_rejected") == 0) {
    m->np_host_dialog_open = 1;
    lm_copy(m->np_host_dialog_msg, "That lobby name can't be used. Please rename the lobby.");
    done = true;
  }
  for (const auto& row : kTexts) {
    if (done) break;
    // Must be tested before the comparison, since this row has no string to compare. The relay
    // text also depends on whether a guest is still pending.
    if (!row.code) {
      const int pending = t->relay_guest_pending && t->relay_guest_pending(t->user_data) != 0;
      if (const char* relay = launcher_model_relay_error_text(code, pending)) {
        lm_copy(m->np_status, relay);
        done = true;
      }
    } else if (std::strcmp(code, row.code) == 0) {
      lm_copy(m->np_status, row.text);
      done = true;
    }
  }
  // Handled apart from the table because its message includes the host's matchmaking text, with a
  // fixed reason if there is none.
  if (!done && std::strcmp(code, "cooldown") == 0) {
    const char* why = t->matchmaking_text ? t->matchmaking_text(t->user_data) : nullptr;
    m->np_status[0] = '\0';
    lm_appendf(m->np_status, sizeof m->np_status, "Matchmaking: %s", why && why[0] ? why : "Cooldown For Declining");
    done = true;
  }
  if (!done) {
    m->np_status[0] = '\0';
    lm_appendf(m->np_status, sizeof m->np_status, "Lobby error: %s", code);
  }
  // Comes last, and for unknown codes too; otherwise the next call would report the same error and
  // could reopen a dialog the player had closed.
  if (t->clear_error) t->clear_error(t->user_data);
}

// The pattern and the noun are translated separately, then combined into the title. Without a
// system profile the picker is opened with no patterns and no filter label.
void lobby_pick_game_rom(LauncherModel* m) {
  const char* noun = launcher_model_media_noun(m);
  char title[128];
  std::snprintf(title, sizeof title, launcher_i18n_text("Select %s"), launcher_i18n_text(noun));
  const LauncherSystemProfile* p = m->system_profile;
  request_rom_picker(m, title, p ? p->rom_patterns : nullptr, p ? p->rom_pattern_count : 0,
                     p ? p->rom_filter_label : nullptr, false);
}

// Turns a pending launch into an exit request. The order matters: the game selection is checked,
// then the mods are committed, and only then is the launch stored, so a refusal at either step
// leaves the settings' match block untouched.
void np_try_launch(LauncherModel* m) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->get_launch) return;
  KeshLauncherCNetplayLaunch launch{};
  if (t->get_launch(t->user_data, &launch) == 0 || launch.pending == 0) return;
  const char* noun = m->media_word && m->media_word[0] ? m->media_word : "ROM";
  if (!launcher_model_can_launch(m)) {
    std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
    m->np_status[0] = '\0';
    lm_appendf(m->np_status, sizeof m->np_status, "Cannot start: select your %s first.", noun);
    // Dropping the launch here means the refusal is reported once instead of on each later call.
    if (t->clear_launch) t->clear_launch(t->user_data);
    return;
  }
  const KeshLauncherCModProvider* mods = m->game.mod_provider;
  using CommitFn = int (*)(void*, const char*);
  using ErrorFn = const char* (*)(void*);
  // Slot 24 is optional. It receives the provider's user data from slot 0 and the selected game's
  // path, and returns 0 on failure; slot 13 then supplies the reason.
  if (mods && mods->slots[24]) {
    void* ud = mods->slots[0];
    if (reinterpret_cast<CommitFn>(mods->slots[24])(ud, launcher_model_rom_path(m)) == 0) {
      const char* why = mods->slots[13] ? reinterpret_cast<ErrorFn>(mods->slots[13])(ud) : nullptr;
      lm_copy(m->mod_message, np_text(why));
      m->np_status[0] = '\0';
      lm_appendf(m->np_status, sizeof m->np_status, "Cannot start: %s",
                 m->mod_message[0] ? m->mod_message : "this lobby's mods could not be applied on this machine.");
      return;  // still pending: offered again
    }
  }
  // The launch record is stored byte for byte, so whoever reads the block must use the same struct
  // layout. It is copied before the host is told to clear its own.
  std::memcpy(m->settings.MatchBlock, &launch, sizeof launch);
  if (t->clear_launch) t->clear_launch(t->user_data);
  m->exit_request = 1;
}

// A seat in a pending launch is taken first. Otherwise the first member whose name equals the
// local one decides, using the list index if that member's seat is negative; with no table, name
// or match the answer is 0.
int np_guess_local_seat(const LauncherModel* m) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return 0;
  if (t->get_launch) {
    KeshLauncherCNetplayLaunch launch{};
    if (t->get_launch(t->user_data, &launch) != 0 && launch.pending && launch.seat >= 0) return launch.seat;
  }
  const char* name = m->settings.NetplayName;
  if (!name[0] && t->default_player_name) name = np_text(t->default_player_name(t->user_data));
  if (!t->member_count || !t->get_member || !name[0]) return 0;
  const int count = t->member_count(t->user_data);
  for (int i = 0; i < count; ++i) {
    KeshLauncherCNetplayMember member{};
    if (t->get_member(t->user_data, i, &member) == 0) continue;
    member.name[sizeof member.name - 1] = '\0';
    if (std::strcmp(member.name, name) == 0) return member.seat >= 0 ? member.seat : i;
  }
  return 0;
}

// Uses the user folder, or the program folder if that is empty. "/data" and "/data/" both give
// "/data/saves/netplay/network settings". A path that does not fit returns false, so a cut-off
// name is never opened.
bool np_network_settings_path(const LauncherModel* m, char* out, size_t size) {
  if (!m || !out || size == 0) return false;
  const char* folder = launcher_model_user_dir(m);
  if (!folder[0]) folder = m->program_folder;
  if (!folder[0]) return false;
  const size_t n = std::strlen(folder);
  const char* sep = folder[n - 1] == '/' || folder[n - 1] == '\\' ? "" : "/";
  const int w = std::snprintf(out, size, "%s%ssaves/netplay/network settings", folder, sep);
  return w > 0 && static_cast<size_t>(w) < size;
}

bool np_save_network_settings(const LauncherModel* m) {
  char path[1024];
  if (!np_network_settings_path(m, path, sizeof path)) return false;
  std::error_code ec;
  // The error code is not examined: if the folder could not be made, the write below fails and
  // reports it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const char* ip = m->np_preferred_ip[0] ? m->np_preferred_ip : m->netplay_public_address;
  // These three keys are the ones np_load_network_settings recognises; a rename has to be made in
  // both places.
  const std::string text = std::string("lobby_url=") + m->netplay_host_name + "\npreferred_ip=" + ip +
                           "\npreferred_port=" + m->netplay_port_text + "\n";
  std::string error;
  if (psx::atomic_write_file(path, text.data(), text.size(), &error)) return true;
  std::fprintf(stderr, "netplay: cannot save %s: %s\n", path, error.c_str());
  return false;
}

// Reads key=value lines over the model's current values. Unknown keys and empty values are
// skipped, so an empty entry does not erase what the model holds. False means the file could not
// be located or opened, and the read flag is then not set.
bool np_load_network_settings(LauncherModel* m) {
  char path[1024];
  if (!np_network_settings_path(m, path, sizeof path)) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char line[320];
  bool continued = false;  // the piece belongs to a longer line: not a key of its own
  while (std::fgets(line, sizeof line, f)) {
    size_t n = std::strlen(line);
    // A line longer than the buffer arrives in pieces. With 400 characters, the first 319 are
    // parsed as the entry and the rest is skipped, so text in the tail cannot pass for another
    // key.
    const bool whole = n > 0 && line[n - 1] == '\n';
    const bool piece = continued;
    continued = !whole;
    if (piece) continue;
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    // Splits at the first equals sign only, so a value may contain more of them.
    char* eq = std::strchr(line, '=');
    if (!eq || !eq[1]) continue;
    *eq = '\0';
    const char* value = eq + 1;
    if (std::strcmp(line, "lobby_url") == 0) {
      lm_copy(m->netplay_host_name, value);
    } else if (std::strcmp(line, "preferred_ip") == 0) {
      lm_copy(m->netplay_public_address, value);
      // Fills both the shown and the preferred address, so np_refresh_host_ip looks for the saved
      // choice first.
      lm_copy(m->np_preferred_ip, value);
    } else if (std::strcmp(line, "preferred_port") == 0) {
      lm_copy(m->netplay_port_text, value);
    }
  }
  std::fclose(f);
  m->np_network_settings_read = 1;
  return true;
}

// Builds a fresh view of the room from the host's callbacks. The output is reset first, so a null
// model or table yields an empty snapshot. It also writes to the model: a reported room size is
// remembered for later calls.
void np_lobby_snapshot(LauncherModel* m, KeshLauncherCNetplayCallbacks* t, LobbySnapshot* out) {
  if (!out) return;
  *out = LobbySnapshot{};
  if (!m || !t) return;
  void* ud = t->user_data;
  out->is_host = t->is_host && t->is_host(ud) != 0;
  const int members = t->member_count ? t->member_count(ud) : 0;
  int limit = 0;
  const int reported = t->room_max_players ? t->room_max_players(ud) : 0;
  // Sizes of 0 or 1 count as not reported. The remembered size is next, and the model's default
  // for LAN or online rooms comes last.
  if (reported > 1) {
    m->np_room_max_players = reported;
    limit = reported;
  } else if (m->np_room_max_players > 0) {
    limit = m->np_room_max_players;
  } else {
    limit = launcher_model_netplay_room_max_players(m, m->np_room_is_lan ? 1 : 0);
  }
  out->seat_count = np_clamp(limit, 2, 8);
  if (t->spectators_enabled && t->spectators_enabled(ud) != 0) {
    // The clamp to 4 bounds the spectator indexes used below. A base of 0 or less turns spectators
    // off, since their places could not be told from player seats.
    out->spectator_count = t->spectator_count ? np_clamp(t->spectator_count(ud), 0, 4) : 0;
    out->spectator_base = t->spectator_base ? t->spectator_base(ud, 0) : 0;
    if (out->spectator_base <= 0) out->spectator_count = 0;
  }
  for (int i = 0; t->get_member && i < members; ++i) {
    KeshLauncherCNetplayMember r{};
    if (t->get_member(ud, i, &r) == 0) continue;
    r.name[sizeof r.name - 1] = '\0';
    r.missing_files_text[sizeof r.missing_files_text - 1] = '\0';
    if (r.is_spectator) {
      // Spectator seats are numbered from the base: with base 8, seat 9 is place 1. Places outside
      // the announced count are dropped.
      const int place = r.seat - out->spectator_base;
      if (place < 0 || place >= out->spectator_count) continue;
      out->spectators[place] = r;
      out->spectator_taken[place] = r.name[0] != '\0';
    } else if (r.seat >= 0 && r.seat < 8) {
      out->seats[r.seat] = r;
      // A record with an empty name leaves its seat counted as free.
      out->seat_taken[r.seat] = r.name[0] != '\0';
    }
  }
  const int counted = np_clamp(limit > 2 ? limit : 2, 2, 8);
  for (int s = 0; s < counted; ++s) out->seated += out->seat_taken[s] ? 1 : 0;
  for (int s = 0; s < out->seat_count; ++s) {
    const KeshLauncherCNetplayMember& r = out->seats[s];
    // The host and free seats are in neither list below. A guest can be in both, being not ready
    // and short of files at once.
    if (!out->seat_taken[s] || r.is_host) continue;
    // Missing files are listed only once no mods are missing, and not for the local player, whose
    // own files are gathered separately below.
    if (r.has_files_info && !r.is_self && r.missing_mods == 0 && r.missing_files > 0) {
      char entry[256];
      std::snprintf(entry, sizeof entry, "%s (%s)", r.name, lobby_files_labels(m, r.missing_files_text).c_str());
      if (np_join(out->needs_files_text, sizeof out->needs_files_text, entry)) ++out->needs_files_count;
    }
    if (!r.ready || (r.has_files_info && r.missing_mods > 0))
      if (np_join(out->waiting_names, sizeof out->waiting_names, r.name)) ++out->waiting_count;
  }
  for (const LobbyMissingFile& f : lobby_local_missing_files(m, t)) {
    // Counts the file even if its label no longer fits the text, unlike the two guest counts
    // above, which follow the names actually listed.
    ++out->local_missing_count;
    np_join(out->local_missing_names, sizeof out->local_missing_names, f.resource.label);
  }
  out->cannot_launch = !launcher_model_can_launch(m);
  // Considered only for rooms of more than three. The room's own kind decides when the host can
  // report it; otherwise the general availability of link play does.
  if (limit > 3) out->link_layout = t->lobby_kind ? t->lobby_kind(ud) == 1 : t->link_play_available && t->link_play_available(ud) != 0;
}

// ---- UDP ports ----

int launcher_udp_port_available(int port) {
  if (port < 1 || port > 65535) return 0;
  // Close-on-exec keeps the probe socket from leaking into a program started meanwhile.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Binding on all interfaces is the test itself. The socket is closed again right after, so the
  // port is free for the caller to bind but is not reserved.
  const int ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 1 : 0;
  ::close(fd);
  return ok;
}

// Returns the first port that can be bound, or -1. A bad start becomes 7777 and a count of 0 or
// less becomes 32. The search ends at 65535: from 65530 with count 32, six ports are tried.
int launcher_udp_find_free_port(int start, int count) {
  if (start < 1 || start > 65535) start = 7777;
  if (count <= 0) count = 32;
  for (int i = 0; i < count && start + i <= 65535; ++i)
    if (launcher_udp_port_available(start + i)) return start + i;
  return -1;
}

// Writes the local address for a guest's socket, trying 7778 to 7809 and so leaving out 7777, the
// default port elsewhere here. Returns 0 on success and -1 on failure.
int launcher_udp_prepare_guest_bind(char* buffer, size_t size) {
  if (!buffer || size < 16) return -1;
  const int port = launcher_udp_find_free_port(7778, 32);
  if (port < 0) return -1;
  const int n = std::snprintf(buffer, size, "0.0.0.0:%d", port);
  return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

// Reads the number after the last colon. "host:9000" gives 9000; "host", "host:", "host:90x" and
// "host:70000" all give the default 7777, so callers get a usable port without an error case.
int launcher_endpoint_port(const char* endpoint) {
  if (!endpoint || !endpoint[0]) return 7777;
  const char* colon = std::strrchr(endpoint, ':');
  if (!colon || !colon[1]) return 7777;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(colon + 1, &end, 10);
  if (errno || *end || v < 1 || v > 65535) return 7777;
  return static_cast<int>(v);
}

// Replaces or adds the port in place: "host" or "host:7777" with 9000 becomes "host:9000". An
// empty host becomes the wildcard address. On failure it returns -1 with the text unchanged.
int launcher_endpoint_set_port(char* endpoint, size_t capacity, int port) {
  if (!endpoint || capacity < 4 || port < 1 || port > 65535) return -1;
  // The length is bounded by the capacity, and the colon is searched for within it, so a buffer
  // with no terminator is not read past its end.
  const size_t length = strnlen(endpoint, capacity);
  const char* colon = nullptr;
  for (size_t i = 0; i < length; ++i)
    if (endpoint[i] == ':') colon = endpoint + i;
  size_t host_length = colon ? static_cast<size_t>(colon - endpoint) : length;
  // Longer hosts are cut to 63 characters to fit the local buffer. With a colon, five digits and
  // the terminator that makes at most 70 bytes, within the 80 of the text below.
  if (host_length > 63) host_length = 63;
  char host[64];
  std::memcpy(host, endpoint, host_length);
  host[host_length] = '\0';
  char text[80];
  const int n = std::snprintf(text, sizeof text, "%s:%d", host[0] ? host : "0.0.0.0", port);
  // Checked before anything is written back, which is what keeps the caller's endpoint whole when
  // the new text is too long.
  if (n < 0 || static_cast<size_t>(n) >= capacity) return -1;
  std::memcpy(endpoint, text, static_cast<size_t>(n) + 1);
  return 0;
}
