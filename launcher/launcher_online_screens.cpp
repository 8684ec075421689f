// The online mode page, sign-in page, player-name dialog, room list and its footer, the chat panel,
// country flags and the player menu.
#include "launcher/launcher_online_screens.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "imgui_internal.h"

#include "launcher/kesh_emoji.h"
#include "launcher/kesh_emoji_flags.h"
#include "launcher/kesh_moderation.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

void muted(const LauncherTheme& th, const char* text) { ImGui::TextColored(lng_vec4(th.text_muted), "%s", text); }

// The wrap position is relative to the window, so the cursor's X is added to make `wrap` a width
// measured from where the text begins.
void wrapped_colored(const LngColor& c, float wrap, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(c));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The values used in this file: 1 while a sign-in is in progress, 2 when signed in, 3 when it
// failed and signin_error may explain why. A missing table or slot reads as 0, signed out, so a
// result of 2 also proves that the table exists.
int auth_state(KeshLauncherCNetplayCallbacks* t) { return t && t->auth_state ? t->auth_state(t->user_data) : 0; }

bool signed_in(KeshLauncherCNetplayCallbacks* t) { return auth_state(t) == 2; }

// Clearing netplay_screen makes draw_netplay start a refresh on its next frame, which is what
// really connects. The status must begin with "Connecting" in English, because draw_netplay
// compares that prefix to know when to clear or replace it.
void go_online_list(LauncherModel* m) {
  m->netplay_screen = 0;
  m->np_mode = 2;
  lm_copy(m->np_status, "Connecting to lobby server\u2026");
  launcher_model_set_view(m, 3);
}

// The dialog edits a copy in netplay_player_name, so the name in use does not change until Save.
void open_player_dialog(LauncherModel* m) {
  lm_copy(m->netplay_player_name, np_effective_name(m));
  m->np_player_dialog_msg[0] = '\0';
  m->np_player_dialog_open = 1;
}

// Without an ImGui context the time is 0, which the timers in this file also use to mean that no
// wait has started.
double now_seconds() { return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0; }

}  // namespace

// ---- Decisions

NpOnlineCard np_online_card(const LauncherModel* m, double now, double* since) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  const bool available = m && m->game.netplay_enabled && t;
  const bool ok = t && t->signin_available && t->start_signin && t->auth_state && t->signin_available(t->user_data) != 0;
  const int state = t && t->auth_state ? t->auth_state(t->user_data) : 0;
  if (ok && state == 1) {
    if (*since == 0.0) *since = now;
  } else {
    *since = 0.0;
  }
  static const char* kFind =
      "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
  // `available` includes the test for a table, so t->connect is read only when there is one.
  if (!available || !t->connect)
    return {false, "Online play is not available in this build.", ok && state == 1 ? 1 : 0};
  if (!ok) return {true, "Online play requires Discord sign-in. Sign-in is currently unavailable.", 0};
  if (state == 1) {
    // A saved sign-in gets 5 seconds to finish before the card can be clicked, so a player about
    // to be signed in is not sent to the sign-in page. A wait begun at 10.0 keeps the card
    // disabled through 15.0; after that it opens with the "still checking" line.
    if (now - *since <= 5.0) return {false, "Checking your saved sign-in\u2026", 1};
    return {true, kFind, 2};
  }
  return {true, kFind, state == 2 ? 3 : state == 3 ? 4 : 0};
}

// Stores a name typed without an account and passes it to the host. A lobby name that was still
// the default follows the new name, while one the user wrote is kept.
void np_store_typed_name(LauncherModel* m, const char* name) {
  // Must be built before NetplayName is overwritten, or the old default could not be recognised.
  // Changing "Red" to "Blue" turns "Red's Lobby" into "Blue's Lobby" but leaves "Friday games" as
  // it is.
  char old_default[96] = {};
  lm_appendf(old_default, sizeof old_default, "%s's Lobby", m->settings.NetplayName);
  const bool default_name = !m->netplay_lobby_name[0] || std::strcmp(m->netplay_lobby_name, old_default) == 0;
  lm_copy(m->settings.NetplayName, name);
  if (default_name) {
    m->netplay_lobby_name[0] = '\0';
    lm_appendf(m->netplay_lobby_name, sizeof m->netplay_lobby_name, "%s's Lobby", np_effective_name(m));
  }
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (t && t->set_player_name) t->set_player_name(t->user_data, m->settings.NetplayName);
}

// Accepts 1 to 5 digits with a value of 1..65535. The length limit keeps the sum at 99999 or
// below, so it cannot overflow. Thus "0" and "65536" fail, while "00080" passes as 80. Signs and
// spaces are refused.
bool np_port_text_valid(const char* text) {
  if (!text) return false;
  const size_t n = std::strlen(text);
  if (n < 1 || n > 5) return false;
  long v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  return v >= 1 && v <= 65535;
}

// A negative latency means unknown and becomes a dash. Estimated values get a "~" and, like the
// dash, are marked muted so that measured ones stand out.
void np_latency_text(int ms, bool estimated, char* out, size_t size, bool* is_muted) {
  if (ms < 0) {
    std::snprintf(out, size, "%s", "\u2014");
    *is_muted = true;
  } else if (estimated) {
    std::snprintf(out, size, "~%d ms", ms);
    *is_muted = true;
  } else {
    std::snprintf(out, size, "%d ms", ms);
    *is_muted = false;
  }
}

// "No" is left untranslated on purpose of comparison: room_row tests for exactly this text and
// translates it there.
void np_spectators_text(const KeshLauncherCNetplayRoom& r, char* out, size_t size) {
  if (r.allows_spectators && r.max_spectators > 0)
    std::snprintf(out, size, "%d/%d", r.spectators, r.max_spectators);
  else
    std::snprintf(out, size, "%s", "No");
}

// Only state 1 shows the time in the queue; 125 seconds reads "2:05". A negative time counts as 0.
void np_automatch_label(int state, int seconds, char* out, size_t size) {
  if (state == 1) {
    const int s = std::max(0, seconds);
    std::snprintf(out, size, "\u26a1 %s %d:%02d", "Queued", s / 60, s % 60);
  } else {
    std::snprintf(out, size, "\u26a1 %s", "Automatch");
  }
}

// The players panel takes 320 pixels with its gap, so at 880 the room table still has 560.
bool np_players_panel_beside(float width) { return width >= 880.0f; }
bool np_lobby_side_beside(float width) { return width >= 920.0f; }

// Turns the highest peer latency in milliseconds into an input delay. Rollback uses fixed steps,
// where 79 gives 5 and 80 gives 7, up to 10. Without rollback the delay grows by one for every 33
// ms and ends at 20.
int np_auto_input_delay(int highest, bool rollback) {
  if (highest < 0) highest = 0;  // unknown latencies never raise the delay
  if (rollback) {
    return highest < 50 ? 4 : highest < 80 ? 5 : highest < 120 ? 7 : highest < 160 ? 8 : highest < 200 ? 9 : 10;
  }
  if (highest == 0) return 4;
  // Rounds up to whole 33 ms units: 100 ms is (100 + 32) / 33 = 4 units and a delay of 7. Unsigned
  // arithmetic keeps the addition from overflowing for very large values. Seventeen units already
  // give 20, which is where the cap takes over.
  const unsigned q = (static_cast<unsigned>(highest) + 32u) / 33u;
  return q >= 18 ? 20 : static_cast<int>(q) + 3;
}

// Four more than the delay, at most 16: a delay of 5 gives 9, and 12 or more gives 16. Delays
// below 2 are held at 6, the value for 2.
int np_auto_prediction(int delay) { return delay < 2 ? 6 : std::min(delay + 4, 16); }

// Returns 0 when no peer has a known latency, which np_auto_input_delay turns into its lowest
// value. The local player's own entry is left out.
int np_highest_peer_latency(KeshLauncherCNetplayCallbacks* t) {
  if (!t || !t->member_count || !t->get_member) return 0;
  int highest = 0;
  const int n = t->member_count(t->user_data);
  for (int i = 0; i < n; ++i) {
    KeshLauncherCNetplayMember r{};
    if (t->get_member(t->user_data, i, &r) == 0 || r.is_self) continue;
    if (r.latency_ms > highest) highest = r.latency_ms;  // negative (unknown) never counts
  }
  return highest;
}

// Returns 0 without a seated host, 1 when the host uses the home BIOS, 2 when every seated player
// reported a retail dump, and 3 for other mixes. The host's choice is tested first, so it
// outweighs what the others have.
int np_lobby_bios_note(const LobbySnapshot& s) {
  bool all_retail = true, host_open = false, any = false, host_seen = false;
  for (int i = 0; i < s.seat_count && i < 8; ++i) {
    if (!s.seat_taken[i]) continue;
    const KeshLauncherCNetplayMember& r = s.seats[i];
    any = true;
    // A player who has not reported yet counts as having no retail dump, so result 2 needs a
    // report from every taken seat.
    if (!(r.bios_reported && r.has_scph_dump)) all_retail = false;
    if (r.is_host) {
      host_seen = true;
      // A host that has not reported is treated as using the home BIOS until its report arrives.
      host_open = r.bios_reported ? r.uses_homebios != 0 : true;
    }
  }
  if (!any || !host_seen) return 0;
  return host_open ? 1 : all_retail ? 2 : 3;
}

// The formatted state is trusted only once a chosen card has been inspected. With no path or no
// inspection yet, an enabled card counts as available.
bool np_memcard_available(const LauncherModel* m) {
  if (!m || m->settings.Memcard1Enabled <= 0) return false;
  if (m->settings.Memcard1Path[0] && m->memcard_inspected[0]) return m->memcard_formatted[0] != 0;
  return true;
}

// The second player's card takes part only if that side supports it, has one and offers it, and
// sharing is switched on; a single missing condition leaves it out.
bool np_memcard_in(const KeshLauncherCNetplayMember& p2, bool sharing) {
  return p2.memcard_capable && p2.memcard_present && p2.memcard_offered && sharing;
}

// Corrects the caller's value as well as returning the label: a reason outside 0..6 becomes 0.
// report_dialog relies on this when it picks the matching key, so the order here must stay the
// same as in its kKeys.
const char* np_report_reason_label(int32_t* reason) {
  static const char* const kLabels[] = {"Harassment", "Hate speech", "Threats",       "Sexual content",
                                        "Spam",       "Cheating claim", "Something else"};
  if (*reason < 0 || *reason > 6) *reason = 0;
  return kLabels[*reason];
}

// Reads just the first two characters and gives them back in upper case. On false the outputs are
// not written.
bool np_flag_letters(const char* code, char* first, char* second) {
  if (!code) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // The order matters for short strings: an empty code fails on its first character, so the second
  // is not read. Clearing bit 0x20 below makes an ASCII letter upper case, as in 'j' (0x6A) to 'J'
  // (0x4A).
  if (!letter(code[0]) || !letter(code[1])) return false;
  *first = static_cast<char>(code[0] & ~0x20);
  *second = static_cast<char>(code[1] & ~0x20);
  return true;
}

// Trims spaces at both ends, turns the displayed emoji back into plain text and sends the line.
// The input is emptied only after a successful send; on failure the text stays for another try and
// `failure` appears as the status.
bool chat_send_input(LauncherModel* m, const ChatPanelIo& io, char* input, const char* failure) {
  size_t n = std::strlen(input);
  while (n > 0 && input[n - 1] == ' ') input[--n] = '\0';
  const char* start = input;
  while (*start == ' ') ++start;
  // A line of nothing but spaces is not sent and sets no error message.
  if (!*start) return false;
  char raw[640];
  emoji_restore(start, raw, sizeof raw);
  if (!io.send || io.send(io.user_data, raw) != 0) {
    lm_copy(m->np_status, failure);
    return false;
  }
  input[0] = '\0';
  return true;
}

// ---- Mode page

bool np_mode_card(const LauncherTheme& th, const char* id, const char* title, const char* description, float width,
                  bool online) {
  // The card is an invisible button with the picture painted over the same rectangle through the
  // draw list, so clicks, hover and keyboard or gamepad focus come from ImGui. Focus highlights it
  // just like hover.
  ImGui::PushID(id);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150.0f));
  const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + width, p.y + 150.0f);
  dl->AddRectFilled(p, q, lng_u32(hot ? th.panel_raised : th.panel), 10.0f);
  if (hot)
    dl->AddRect(p, q, lng_u32(online ? th.accent : th.focus), 10.0f, 0, 2.0f);
  else
    dl->AddRect(p, q, lng_u32(th.border), 10.0f, 0, 1.0f);
  dl->AddText(ImVec2(p.x + 20.0f, p.y + 18.0f), lng_u32(online ? th.accent_text : th.text), title);
  // A null font and size 0 make ImGui use the current ones. The wrap width leaves 20 pixels on the
  // left and 48 on the right, so a 420-pixel card wraps its text at 352.
  dl->AddText(nullptr, 0.0f, ImVec2(p.x + 20.0f, p.y + 50.0f), lng_u32(th.text_muted), description, nullptr,
              width - 20.0f - 48.0f);
  // Moving the cursor does not extend the window's content by itself; the empty item after it
  // does.
  ImGui::SetCursorScreenPos(ImVec2(p.x, q.y + 14.0f));
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  ImGui::PopID();
  return clicked;
}

void np_display_choice(LauncherModel* m) {
  const int count = m->game.netplay_seat_count;
  const auto* names = static_cast<const char* const*>(m->game.netplay_seats);
  // A game with fewer than two displays offers no choice, so nothing is drawn.
  if (count < 2 || !names) return;
  // A reference into the settings, so a pick below is stored at once. A stored value outside the
  // list shows an empty preview and is left unchanged until the user picks.
  int32_t& chosen = m->settings.NetplaySeat;
  const char* shown = chosen >= 0 && chosen < count && names[chosen] ? names[chosen] : "";
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::BeginCombo(tr("Your display##netplay_view"), tr(shown))) {
    for (int i = 0; i < count; ++i) {
      ImGui::PushID(i);
      if (ImGui::Selectable(tr(names[i] ? names[i] : ""), i == chosen)) chosen = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Only changes your view. Other players can use a different size."));
}

void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme& th) {
  static double quiet_signin_since = 0.0;
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  np_display_choice(m);
  // Sign-in results arrive through the pump, so it has to run here too, before the state is read
  // for the card below.
  if (t && t->pump) t->pump(t->user_data);
  const float avail = ImGui::GetContentRegionAvail().x;
  // On a narrow page the two cards share the width: 800 pixels give two cards of 385, and with the
  // 24-pixel gap between them they take 794.
  const float card_w = avail > 900.0f ? 420.0f : (avail - 30.0f) / 2.0f;
  ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("NETPLAY"));
  wrapped_colored(th.text_muted, std::min(avail, 760.0f),
                  tr("How do you want to play? You can change this any time by coming back here."));
  ImGui::Dummy(ImVec2(0.0f, 18.0f));
  // Remembered so the second card and the sign-in line can be placed from the same corner, since
  // np_mode_card moves the cursor below the card it draws.
  const ImVec2 top = ImGui::GetCursorPos();
  if (np_mode_card(th, "lan", tr("LAN / Direct IP"),
                   tr("Play with someone on your network, or connect straight to an address they give you. No "
                      "account, no lobby server."),
                   card_w, false)) {
    m->netplay_screen = 0;
    m->np_mode = 1;
    m->np_status[0] = '\0';
    launcher_model_set_view(m, 3);
  }
  const NpOnlineCard card = np_online_card(m, now_seconds(), &quiet_signin_since);
  ImGui::SetCursorPos(ImVec2(top.x + card_w + 24.0f, top.y));
  ImGui::BeginDisabled(!card.enabled);
  if (np_mode_card(th, "online", tr("Online Netplay"), tr(card.description), card_w, true)) {
    // Being signed in already skips the sign-in page; otherwise that page calls go_online_list
    // itself once the sign-in is complete.
    if (signed_in(t))
      go_online_list(m);
    else
      launcher_model_set_view(m, 9);
  }
  ImGui::EndDisabled();
  ImGui::SetCursorPos(ImVec2(top.x, top.y + 190.0f));
  switch (card.line) {
    case 1: muted(th, tr("Checking your saved sign-in\u2026")); break;
    case 2: muted(th, tr("Still checking your saved sign-in. Online play requires sign-in.")); break;
    // Cases 3 and 4 come from an auth state that was read through the table, so `t` is not null in
    // either.
    case 3: {
      muted(th, tr("Signed in as"));
      ImGui::SameLine();
      char name[128];
      emoji_display(t->account_name ? t->account_name(t->user_data) ? t->account_name(t->user_data) : "" : "", name,
                    sizeof name);
      ImGui::TextColored(lng_vec4(th.ok), "%s", name);
      break;
    }
    case 4: {
      const char* why = t->signin_error ? t->signin_error(t->user_data) : nullptr;
      const bool has = why && why[0];
      char line[512];
      // The translated text is a printf format and must keep both %s: the dash and the reason are
      // separate arguments, and both are empty when no reason is known.
      std::snprintf(line, sizeof line, tr("Not signed in%s%s"), has ? " \u2014 " : "", has ? why : "");
      wrapped_colored(th.warn, 760.0f, line);
      break;
    }
    default: break;
  }
  ImGui::Dummy(ImVec2(0.0f, 0.0f));  // the page's extent ends at the sign-in line
}

// Leaves for the room list as soon as the state becomes 2, whether the sign-in was started here or
// elsewhere. It pumps the host itself, because the browser's answer would otherwise not be noticed
// while this page is up.
void draw_netplay_signin_page(LauncherModel* m, const LauncherTheme& th) {
  static double s_signin_waiting_since = 0.0;
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  int state = 0;
  if (m->game.netplay_enabled && t) {
    if (t->pump) t->pump(t->user_data);
    state = auth_state(t);
    if (state == 2) {
      go_online_list(m);
      return;
    }
  }
  ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("SIGN IN"));
  wrapped_colored(th.text, 640.0f,
                  tr("Signing in with Discord gives you a name that is yours across sessions and devices, on this "
                     "server and any other that uses it."));
  wrapped_colored(th.text_muted, 640.0f,
                  tr("Online play on this server needs an account. LAN and Direct IP do not \u2014 go back and pick "
                     "those to play without signing in."));
  ImGui::Dummy(ImVec2(0.0f, 16.0f));
  const double now = now_seconds();
  if (state == 1) {
    // Starts the wait timer on the first frame of state 1. Every other state resets it, so a later
    // attempt gets its full 10 seconds before Retry appears.
    if (s_signin_waiting_since == 0.0) s_signin_waiting_since = now;
    ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("Waiting for Discord\u2026"));
    muted(th, tr("Finish signing in on the page that opened in your browser. This screen will move on by itself."));
    if (now - s_signin_waiting_since > 10.0) {
      muted(th, tr("Still waiting. If the browser never opened, or you closed the page, start again:"));
      if (ImGui::Button(tr("Retry Discord Sign In"))) {
        // Restarting the timer hides the Retry button for another 10 seconds.
        s_signin_waiting_since = now;
        if (t && t->start_signin) t->start_signin(t->user_data);
      }
    }
  } else {
    s_signin_waiting_since = 0.0;
    if (ImGui::Button(tr("Sign in with Discord")) && t && t->start_signin) t->start_signin(t->user_data);
    const char* why = state == 3 && t && t->signin_error ? t->signin_error(t->user_data) : nullptr;
    if (why && why[0]) wrapped_colored(th.warn, 640.0f, why);
  }
  ImGui::Dummy(ImVec2(0.0f, 64.0f));
  if (ImGui::Button(tr("Back"))) launcher_model_set_view(m, 8);
}

void draw_netplay_name_button(LauncherModel* m, const LauncherTheme&, float x, float y) {
  if (!m->game.netplay_enabled) return;
  char label[128];
  const char* name = np_effective_name(m);
  if (name[0]) {
    char shown[96];
    emoji_display(name, shown, sizeof shown);
    std::snprintf(label, sizeof label, "%s##np_name", shown);
  } else {
    std::snprintf(label, sizeof label, "%s##np_name", tr("Set player name"));
  }
  ImGui::SetCursorPos(ImVec2(x, y));
  if (ImGui::Button(label, ImVec2(170.0f, 34.0f))) {
    KeshLauncherCNetplayCallbacks* t = np_table(m);
    // The account's name is offered for editing when there is one; otherwise the typed name from
    // the settings is used.
    const char* account = t && signed_in(t) && t->account_name ? t->account_name(t->user_data) : nullptr;
    lm_copy(m->netplay_player_name, account && account[0] ? account : m->settings.NetplayName);
    m->np_player_dialog_msg[0] = '\0';
    m->np_player_dialog_open = 1;
  }
}

// Serves both kinds of name: a signed-in player changes the account's display name through the
// host, anyone else the local typed name. It tolerates a missing table, in which case the sign-in
// part is left out.
void draw_netplay_player_modal(LauncherModel* m, const LauncherTheme& th) {
  const char* title = "Player Name";
  if (!m->np_player_dialog_open) return;
  if (!ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  void* ud = t ? t->user_data : nullptr;
  const int state = auth_state(t);
  // The sign-in part is shown only if the host can report a state and says that sign-in is
  // available. The name field below does not depend on it.
  if (t && t->auth_state && t->signin_available && t->signin_available(ud) != 0) {
    if (state == 2) {
      muted(th, tr("Signed in as"));
      ImGui::SameLine();
      const char* account = t->account_name ? t->account_name(ud) : nullptr;
      char shown[128];
      emoji_display(account && account[0] ? account : tr("Signed in"), shown, sizeof shown);
      ImGui::TextColored(lng_vec4(th.ok), "%s", shown);
      const char* handle = t->account_handle ? t->account_handle(ud) : nullptr;
      if (handle && handle[0]) {
        ImGui::SameLine();
        ImGui::TextColored(lng_vec4(th.text_muted), "@%s", handle);
      }
      if (ImGui::Button(tr("Sign out"), ImVec2(120.0f, 0.0f))) {
        if (t->sign_out) t->sign_out(ud);
        m->np_player_dialog_msg[0] = '\0';
      }
    } else if (state == 1) {
      ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("Waiting for Discord\u2026"));
      wrapped_colored(th.text_muted, 360.0f,
                      tr("Finish signing in on the page that opened in your browser, then come back here."));
    } else {
      wrapped_colored(th.text_muted, 360.0f,
                      tr("Sign in with Discord so your name is yours across sessions. Online play requires sign-in; "
                         "LAN does not."));
      if (ImGui::Button(tr("Sign in with Discord"), ImVec2(200.0f, 0.0f))) {
        if (t->start_signin(ud) != 0) {
          const char* why = t->signin_error ? t->signin_error(ud) : nullptr;
          lm_copy(m->np_player_dialog_msg, why && why[0] ? why : "Could not start the sign-in.");
        } else {
          m->np_player_dialog_msg[0] = '\0';
        }
      }
      const char* why = state == 3 && t->signin_error ? t->signin_error(ud) : nullptr;
      if (why && why[0]) wrapped_colored(th.warn, 360.0f, why);
    }
    ImGui::Separator();
  }
  muted(th, state == 2 ? tr("Display name (other players see this)") : tr("Player name"));
  ImGui::SetNextItemWidth(320.0f);
  bool enter = ImGui::InputText("##player_name", m->netplay_player_name, 64, ImGuiInputTextFlags_EnterReturnsTrue);
  // Typing clears the last error, so a message about the old name does not stay beside the new
  // one.
  if (ImGui::IsItemEdited())
    m->np_player_dialog_msg[0] = '\0';
  else if (m->np_player_dialog_msg[0])
    wrapped_colored(th.warn, 320.0f, m->np_player_dialog_msg);
  bool close = false;
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
    const char* effective = np_effective_name(m);
    lm_copy(m->netplay_player_name, effective);
    close = true;
    // A player who cancels without having a name is taken off the online screens. Resetting
    // np_name_prompted lets draw_netplay ask again on the next visit.
    if (!effective[0]) {
      m->np_name_prompted = 0;
      launcher_model_set_view(m, 0);
    }
  }
  ImGui::SameLine();
  const bool empty = !m->netplay_player_name[0];
  ImGui::BeginDisabled(empty);
  const bool save = ImGui::Button(tr("Save"), ImVec2(120.0f, 0.0f));
  ImGui::EndDisabled();
  // Enter can arrive while Save is disabled, so the empty check is made again here.
  if ((save || enter) && !empty) {
    char name[64];
    lm_copy(name, m->netplay_player_name);
    // Checked for both kinds of name before anything is stored. A non-zero result means refused,
    // and the dialog stays open with the message.
    if (t && t->validate_name && t->validate_name(ud, name) != 0) {
      lm_copy(m->np_player_dialog_msg, "That name can't be used. Please pick another one.");
    } else if (state == 2) {
      // The account may refuse a name that passed the first check, so the local player name
      // follows only after set_display_name accepts it. State 2 guarantees a table here.
      if (t->set_display_name && t->set_display_name(ud, name) != 0) {
        lm_copy(m->np_player_dialog_msg, "That name can't be used. Please pick another one.");
      } else {
        if (t->set_player_name) t->set_player_name(ud, name);
        close = true;
      }
    } else {
      np_store_typed_name(m, name);
      close = true;
    }
  }
  if (close) {
    m->np_player_dialog_open = 0;
    m->np_player_dialog_msg[0] = '\0';
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// ---- Flags and the player menu

void np_draw_country_flag(const LauncherTheme& th, const char* code) {
  char a = 0, b = 0;
  if (!np_flag_letters(code, &a, &b)) return;
  const char* backend = kesh_emoji_backend_name();
  // The "directwrite" backend is not counted as able to draw flags, so with it a flag appears only
  // if kesh_emoji_flags_has knows the pair. Failing that, the letters are shown as in "[JP]".
  const bool colour = kesh_emoji_backend_available() && std::strcmp(backend ? backend : "", "directwrite") != 0;
  if (colour || kesh_emoji_flags_has(a, b)) {
    char seq[16];
    // A flag emoji is a pair of regional indicator symbols, where 'A' is U+1F1E6 and the other
    // letters follow in order.
    const unsigned ua = 0x1F1E6u + static_cast<unsigned>(a - 'A'), ub = 0x1F1E6u + static_cast<unsigned>(b - 'A');
    const unsigned cps[2] = {ua, ub};
    size_t n = 0;
    for (unsigned cp : cps) {
      // Writes each symbol as four UTF-8 bytes: 'J' is U+1F1EF and becomes F0 9F 87 AF. Two
      // symbols and the terminator take 9 of the 16 bytes.
      seq[n++] = static_cast<char>(0xF0 | (cp >> 18));
      seq[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      seq[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      seq[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    seq[n] = '\0';
    char shown[32];
    emoji_display(seq, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
  } else {
    ImGui::TextColored(lng_vec4(th.text_muted), "[%c%c]", a, b);
  }
  ImGui::SameLine(0.0f, 6.0f);
}

// Attaches to the item drawn just before the call, so it must directly follow the player's name.
// The popup's ID is the same for everyone, so callers need their own PushID around each row. It
// does nothing outside online mode.
void np_player_menu(LauncherModel* m, const LauncherTheme& th, const char* account_id, const char* name,
                    const char* message_id) {
  if (!m || m->np_mode != 2) return;
  if (!ImGui::BeginPopupContextItem("##player_menu")) return;
  char shown[96];
  emoji_display(name && name[0] ? name : "Player", shown, sizeof shown);
  muted(th, shown);
  ImGui::Separator();
  if (account_id && account_id[0]) {
    const int level = kesh_moderation_level(account_id);
    const bool blocked = level == 2;
    // Blocking includes ignoring, so the entry is ticked but cannot be changed while the player is
    // blocked.
    if (ImGui::MenuItem(tr("Ignore Player"), nullptr, level != 0, !blocked))
      kesh_moderation_set(account_id, name, level == 0 ? 1 : 0);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", blocked ? tr("Already blocked, which includes this")
                                      : tr("Hide their chat. They can still be in your lobby."));
    // Unblocking goes straight to level 0; an earlier "ignored" state does not come back.
    if (ImGui::MenuItem(tr("Block Player"), nullptr, blocked)) kesh_moderation_set(account_id, name, blocked ? 0 : 2);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
    KeshLauncherCNetplayCallbacks* t = np_table(m);
    // Reporting needs the ID of a chat message. The player list passes null, so the entry appears
    // in chat menus alone.
    if (message_id && message_id[0] && t && t->report_message) {
      ImGui::Separator();
      if (ImGui::MenuItem(tr("Report Message..."))) {
        // The dialog reads the report from the model, so the ID and name are copied while they are
        // available, and the note, reason and error of an earlier report are cleared before the
        // flag opens it.
        lm_copy(m->np_report_message_id, message_id);
        lm_copy(m->np_report_name, name && name[0] ? name : "Player");
        m->np_report_note[0] = '\0';
        m->np_report_reason = 0;
        m->np_report_error[0] = '\0';
        m->np_report_dialog_open = 1;
      }
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr("Send this line to the server's moderation queue. The server records what IT "
                                   "relayed, not text from here."));
    }
    ImGui::Separator();
    if (ImGui::MenuItem(tr("Moderation list..."))) m->np_moderation_dialog_open = 1;
  } else {
    muted(th, tr("Signed-out players cannot be ignored:"));
    muted(th, tr("there is no account to remember."));
  }
  ImGui::EndPopup();
}

// ---- Chat panel

void draw_chat_panel(LauncherModel* m, const LauncherTheme& th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure, char* input,
                     uint32_t* last_seen, uint8_t* refocus) {
  ImGui::PushID(id);
  ImGui::TextColored(lng_vec4(th.accent_text), "%s", title);
  ImGui::Spacing();
  // Leaves room under the log for the input row, but keeps the log at least 80 pixels high.
  const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10.0f));
  ImGui::BeginChild("##chat_log", ImVec2(-FLT_MIN, h), ImGuiChildFlags_Borders);
  ImGui::PushTextWrapPos(0.0f);
  const int n = io.count ? io.count(io.user_data) : 0;
  bool any = false;
  uint32_t last = 0;
  if (n <= 0) {
    muted(th, empty_text);
  } else {
    for (int i = 0; i < n; ++i) {
      KeshLauncherCNetplayChatLine line{};
      if (!io.line || io.line(io.user_data, i, &line) == 0) continue;
      line.text[sizeof line.text - 1] = '\0';
      line.name[sizeof line.name - 1] = '\0';
      line.account_id[sizeof line.account_id - 1] = '\0';
      line.message_id[sizeof line.message_id - 1] = '\0';
      any = true;
      // Taken before the notice and ignore checks, so skipped lines also count as seen.
      last = line.serial;
      char text[640];
      emoji_display(line.text, text, sizeof text);
      if (line.notice) {
        muted(th, text);
        continue;
      }
      // The player's own lines are shown whatever the list says, and they get no player menu
      // either.
      if (!line.own && kesh_moderation_is_ignored(line.account_id)) continue;
      char name[128];
      emoji_display(line.name[0] ? line.name : "?", name, sizeof name);
      ImGui::PushID(i);
      ImGui::TextColored(lng_vec4(line.own ? th.ok : th.accent), "%s", name);
      if (!line.own) np_player_menu(m, th, line.account_id, line.name, line.message_id);
      ImGui::SameLine(0.0f, 6.0f);
      ImGui::TextUnformatted(text);
      ImGui::PopID();
    }
  }
  // Scrolls to the end only when the newest serial has changed, so a reader who scrolled up is not
  // pulled down every frame. It must run inside the child window, after the last line.
  if (any && last != *last_seen) {
    ImGui::SetScrollHereY(1.0f);
    *last_seen = last;
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80.0f);
  // SetKeyboardFocusHere acts on the next widget, so it has to come right before the input. Enter
  // takes the focus away; the flag set below gives it back on the following frame so the player
  // can keep typing.
  if (*refocus) {
    ImGui::SetKeyboardFocusHere();
    *refocus = 0;
  }
  const bool enter = ImGui::InputTextWithHint("##chat_edit", hint, input, 256,
                                              ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                              emoji_input_callback);
  ImGui::SameLine(0.0f, 8.0f);
  const bool clicked = ImGui::Button(tr("Send"), ImVec2(72.0f, 0.0f));
  if (enter) *refocus = 1;
  if (enter || clicked) chat_send_input(m, io, input, failure);
  ImGui::PopID();
}

// ---- Room list

namespace {

void room_row(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t, int index,
              const KeshLauncherCNetplayRoom& r) {
  ImGui::TableNextRow(ImGuiTableRowFlags_None, 32.0f);
  ImGui::TableSetColumnIndex(0);
  ImGui::PushID(index);
  // Selection is by index into the host's room list, not by row, so rows that were skipped do not
  // shift it.
  const bool selected = m->netplay_room_selected == index;
  // The selectable fills the whole row and moves the cursor, so the position is saved and restored
  // to draw the flag and name on top of it. AllowOverlap lets the Join button in the last column
  // receive its own clicks.
  const ImVec2 row_pos = ImGui::GetCursorPos();
  if (ImGui::Selectable("##lobby_row", selected,
                        ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap |
                            ImGuiSelectableFlags_AllowDoubleClick,
                        ImVec2(0.0f, 32.0f))) {
    m->netplay_room_selected = index;
    m->np_status[0] = '\0';
    if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(m);
  }
  ImGui::SetCursorPos(row_pos);
  np_draw_country_flag(th, r.country);
  const char* tag = r.kind == 1 ? (r.has_password ? "  [PSX-Link] [locked]" : "  [PSX-Link]")
                    : r.has_password ? "  [locked]"
                                     : "";
  char name[200];
  emoji_display(r.name[0] ? r.name : tr("Unnamed lobby"), name, sizeof name);
  ImGui::Text("%s%s", name, tag);
  ImGui::TableSetColumnIndex(1);
  ImGui::Text("%d/%d", r.players, r.max_players);
  ImGui::TableSetColumnIndex(2);
  char cell[32];
  np_spectators_text(r, cell, sizeof cell);
  if (std::strcmp(cell, "No") == 0)
    muted(th, tr("No"));
  else
    ImGui::TextUnformatted(cell);
  ImGui::TableSetColumnIndex(3);
  bool dim = false;
  np_latency_text(r.latency_ms, r.latency_estimated != 0, cell, sizeof cell, &dim);
  if (dim)
    muted(th, cell);
  else
    ImGui::TextUnformatted(cell);
  ImGui::TableSetColumnIndex(4);
  const float cw = ImGui::GetContentRegionAvail().x;
  // Centres the 64-pixel button in whatever width the column has; a narrower column gives an
  // offset of 0.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (cw - 64.0f) * 0.5f));
  const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
  ImGui::BeginDisabled(!disc_ok);
  if (ImGui::Button(tr("Join"), ImVec2(64.0f, 24.0f))) {
    m->netplay_room_selected = index;
    m->np_status[0] = '\0';
    np_join_selected(m);
  }
  ImGui::EndDisabled();
  // A disabled button does not report clicks, so hover and the mouse button are tested directly to
  // explain why joining is not possible.
  if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && ImGui::IsMouseClicked(0))
    lm_copy(m->np_status, m->disc_netplay_note[0] ? m->disc_netplay_note : "Mount the supported .cue dump before joining.");
  ImGui::PopID();
  (void)t;
}

// Calls online_player_count and get_online_player without testing them; draw_netplay shows this
// panel only when both slots are set.
void players_panel(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t) {
  void* ud = t->user_data;
  const int count = t->online_player_count(ud);
  ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("PLAYERS ONLINE"));
  ImGui::SameLine();
  ImGui::TextColored(lng_vec4(th.text_muted), "%d", count);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Players on the lobby server for this game."));
  if (count < 1) {
    muted(th, tr("Nobody else is online for this game."));
    return;
  }
  if (!ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) return;
  ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Where"), ImGuiTableColumnFlags_WidthFixed, 72.0f);
  for (int i = 0; i < count; ++i) {
    KeshLauncherCNetplayPlayer p{};
    if (t->get_online_player(ud, i, &p) == 0) continue;
    p.name[sizeof p.name - 1] = '\0';
    p.account_id[sizeof p.account_id - 1] = '\0';
    p.room_name[sizeof p.room_name - 1] = '\0';
    // Blocked players are left out of the table, while ignored ones stay and are marked. The local
    // player's own row is not filtered.
    if (!p.is_self && kesh_moderation_is_blocked(p.account_id)) continue;
    ImGui::TableNextRow(ImGuiTableRowFlags_None, 26.0f);
    ImGui::TableSetColumnIndex(0);
    ImGui::PushID(i);
    np_draw_country_flag(th, p.country);
    char name[96];
    emoji_display(p.name[0] ? p.name : "Player", name, sizeof name);
    if (p.is_self) {
      ImGui::TextColored(lng_vec4(th.accent_text), "%s", name);
      ImGui::SameLine();
      muted(th, tr("(you)"));
    } else {
      ImGui::TextUnformatted(name);
      np_player_menu(m, th, p.account_id, p.name, nullptr);
      if (kesh_moderation_is_ignored(p.account_id)) {
        ImGui::SameLine();
        muted(th, tr("(ignored)"));
      }
    }
    ImGui::TableSetColumnIndex(1);
    if (!p.in_room)
      muted(th, tr("Browsing"));
    else if (p.hosting)
      ImGui::TextColored(lng_vec4(th.ok), "%s", tr("Hosting"));
    else
      ImGui::TextColored(lng_vec4(th.text), "%s", tr("In lobby"));
    // The hover test refers to the status text drawn just above, so the room name appears as its
    // tooltip.
    if (p.room_name[0] && ImGui::IsItemHovered()) {
      char room[128];
      emoji_display(p.room_name, room, sizeof room);
      ImGui::SetTooltip("%s", room);
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// LAN mode selects room source 1 and asks for the list without a lobby server; other modes connect
// and list through np_connect_and_list.
void refresh_list(LauncherModel* m, KeshLauncherCNetplayCallbacks* t) {
  if (m->np_mode == 1) {
    if (t->set_room_source) t->set_room_source(t->user_data, 1);
    if (t->request_room_list) t->request_room_list(t->user_data);
    m->netplay_screen = 1;
    m->np_status[0] = '\0';
  } else {
    np_connect_and_list(m);
  }
  // The new list can order its rooms differently, so an index from the old one must not stay
  // selected.
  m->netplay_room_selected = -1;
}

}  // namespace

void draw_netplay(LauncherModel* m, const LauncherTheme& th) {
  static bool network_settings_loaded = false;
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!m->game.netplay_enabled || !t) return;
  // Rooms, players and chat change on the network's side without input.
  launcher_redraw_within(0.25);
  void* ud = t->user_data;
  // Online mode requires an account, so losing the sign-in while on this page sends the player to
  // view 9 before anything is drawn.
  if (m->np_mode == 2 && !signed_in(t)) {
    launcher_model_set_view(m, 9);
    return;
  }
  np_display_choice(m);
  // Runs once per process and before the first refresh_list below, so the first connection already
  // uses the saved server address.
  if (!network_settings_loaded) {
    network_settings_loaded = true;
    if (np_load_network_settings(m) && m->netplay_host_name[0] && t->set_lobby_url)
      t->set_lobby_url(ud, m->netplay_host_name);
    if (t->room_list_switch_2) t->room_list_switch_2(ud, 1);
    if (t->room_list_switch_1) t->room_list_switch_1(ud, 1);
    np_refresh_host_ip(m);
  }
  // Asks for a missing name once. np_name_prompted keeps the dialog from opening again each frame;
  // cancelling without a name clears it.
  if (!np_effective_name(m)[0] && !m->np_player_dialog_open && !m->np_name_prompted) {
    m->np_name_prompted = 1;
    open_player_dialog(m);
  }
  // netplay_screen is 0 on arrival from the mode page, which triggers the first refresh.
  if (!m->netplay_screen) refresh_list(m, t);
  // The pump comes first so that the error, the pending launch and the connection state read below
  // belong to this frame.
  if (t->pump) t->pump(ud);
  np_ingest_last_error(m, t);
  if (t->launch_pending && t->launch_pending(ud) != 0) np_try_launch(m);
  const bool connected = t->is_connected && t->is_connected(ud) != 0;
  const bool connecting = t->is_connecting && t->is_connecting(ud) != 0;
  // Ten characters is the length of "Connecting". The message is cleared once connected and
  // becomes an error when the attempt has ended without a connection; other status texts are left
  // alone.
  if (connected && std::strncmp(m->np_status, "Connecting", 10) == 0) m->np_status[0] = '\0';
  if (!connected && !connecting && m->netplay_screen && std::strncmp(m->np_status, "Connecting", 10) == 0)
    lm_copy(m->np_status, "Could not reach lobby server.");

  const bool online = m->np_mode != 1;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const bool players = online && t->online_player_count && t->get_online_player && np_players_panel_beside(avail.x);
  const bool chat = online && t->server_chat_send && t->server_chat_count && t->server_chat_line && connected;
  const float gap = std::max(10.0f, 2.0f * ImGui::GetStyle().ItemSpacing.y);
  // With chat, the lists give up 230 pixels for it plus the gap and 2 more: a height of 700 and a
  // gap of 16 leave 452. At 430 or less that would be too little, so 0 is passed instead.
  const float top_h = chat && avail.y > 430.0f ? avail.y - 230.0f - gap - 2.0f : chat ? 0.0f : avail.y;
  // The 320 pixels are the 300-pixel players panel and the 20-pixel space before it.
  const float rooms_w = players ? avail.x - 320.0f : avail.x;

  begin_container("netplay_lobbies", ImVec2(rooms_w, top_h), ImGuiChildFlags_None);
  ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("LOBBIES"));
  if (m->np_status[0]) ImGui::TextColored(lng_vec4(th.warn), "%s", m->np_status);
  np_push_blocks(m);
  // Selects which rooms the count and the indices below refer to: source 1 in LAN mode, 2 online.
  // It must come before room_count.
  if (t->set_room_source) t->set_room_source(ud, online ? 2 : 1);
  const int rooms = t->room_count ? t->room_count(ud) : 0;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14.0f, 3.0f));
  if (ImGui::BeginTable("netplay_lobby_table", 5,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY)) {
    ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 64.0f);
    ImGui::TableSetupColumn(tr("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82.0f);
    ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 64.0f);
    ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 80.0f);
    ImGui::TableHeadersRow();
    if (rooms <= 0) {
      ImGui::TableNextRow(ImGuiTableRowFlags_None, 32.0f);
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(tr("No lobbies yet - host one."));
    }
    for (int i = 0; i < rooms; ++i) {
      KeshLauncherCNetplayRoom r{};
      if (!t->get_room || t->get_room(ud, i, &r) == 0) continue;
      r.name[sizeof r.name - 1] = '\0';
      r.id[sizeof r.id - 1] = '\0';
      room_row(m, th, t, i, r);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  // begin_container leaves both a child window and a pushed style colour open, so each use here
  // ends with EndChild and PopStyleColor.
  ImGui::EndChild();
  ImGui::PopStyleColor();
  if (players) {
    ImGui::SameLine(0.0f, 20.0f);
    begin_container("netplay_online", ImVec2(300.0f, top_h), ImGuiChildFlags_None);
    players_panel(m, th, t);
    ImGui::EndChild();
    ImGui::PopStyleColor();
  }
  if (chat) {
    ImGui::Dummy(ImVec2(0.0f, gap - ImGui::GetStyle().ItemSpacing.y));
    begin_container("netplay_server_chat", ImVec2(0.0f, 230.0f), ImGuiChildFlags_None);
    const ChatPanelIo io{ud, t->server_chat_send, t->server_chat_count, t->server_chat_line};
    draw_chat_panel(m, th, io, "server_chat", tr("SERVER CHAT"),
                    tr("Everyone online for this game sees this \u2014 no history, only what is said while you are "
                       "here."),
                    tr("Message everyone playing this game\u2026"), "Server chat is not available right now.",
                    m->np_server_chat_input, &m->np_server_chat_seen, &m->np_server_chat_refocus);
    ImGui::EndChild();
    ImGui::PopStyleColor();
  }
}

namespace {

// Checks the disc first and the name second. A missing name opens the name dialog instead, and the
// player then has to press Host Lobby again.
void host_lobby_action(LauncherModel* m) {
  if (!launcher_model_netplay_disc_ok(m)) {
    lm_copy(m->np_status, m->disc_netplay_note[0] ? m->disc_netplay_note : "Mount the supported .cue dump before hosting.");
    return;
  }
  const char* name = np_effective_name(m);
  if (!name[0]) {
    open_player_dialog(m);
    return;
  }
  m->np_host_lan_only = m->np_mode == 1 ? 1 : 0;
  // Connecting starts while the dialog is being filled in, so the server may be ready by the time
  // the room is created.
  if (m->np_mode != 1) np_connect_and_list(m);
  np_refresh_host_ip(m);
  // An existing lobby name is kept; only an empty one gets the default. The password is cleared
  // every time, so one from an earlier room is not reused unnoticed.
  if (!m->netplay_lobby_name[0]) lm_appendf(m->netplay_lobby_name, sizeof m->netplay_lobby_name, "%s's Lobby", name);
  m->np_host_password[0] = '\0';
  m->np_host_dialog_open = 1;
}

void network_action(LauncherModel* m, KeshLauncherCNetplayCallbacks* t) {
  const char* url = t->get_lobby_url ? t->get_lobby_url(t->user_data) : nullptr;
  // Fills the field with the address in use, dropping any edit that was not saved. An empty
  // address leaves Save disabled.
  lm_copy(m->netplay_host_name, url ? url : "");
  m->np_network_dialog_open = 1;
}

// One button both joins and leaves: while queued it leaves, with several queues it opens the
// choice, and with one or none it queues directly. States 2 and 3 do not get here, because the
// footer disables the control during an open offer.
void automatch_action(LauncherModel* m, KeshLauncherCNetplayCallbacks* t) {
  void* ud = t->user_data;
  const int state = t->automatch_state ? t->automatch_state(ud) : 0;
  if (state == 1) {
    if (t->leave_automatch) t->leave_automatch(ud);
  } else if (t->automatch_queue_count && t->automatch_queue_count(ud) > 1) {
    m->np_automatch_dialog_open = 1;
  } else {
    np_automatch_queue(m, "");
  }
}

}  // namespace

void draw_netplay_footer(LauncherModel* m, const LauncherTheme& th, float x0, float y, float width) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  void* ud = t->user_data;
  const bool lan = m->np_mode == 1;
  const bool offered = t->automatch_offered && t->automatch_offered(ud) != 0;
  const int state = t->automatch_state ? t->automatch_state(ud) : 0;
  const int waiting = t->automatch_waiting ? t->automatch_waiting(ud) : 0;
  const int seconds = t->automatch_seconds ? t->automatch_seconds(ud) : 0;
  char raw[64], label[96];
  np_automatch_label(state, seconds, raw, sizeof raw);
  emoji_display(raw, label, sizeof label);
  const bool offer_open = state == 2 || state == 3;
  const char* tip = !offered     ? "This lobby server does not offer automatch"
                    : offer_open ? "Answer the match offer to continue"
                    : state == 1 ? (waiting < 1 ? "Nobody else is waiting yet - click to leave"
                                                : "Others are waiting in this queue - click to leave")
                                 : "Queue for a match against anyone else waiting";
  // The wide row needs 190 + 12 + 170 + 12 + 120 = 504 pixels on the left and 190 on the right,
  // 694 together, so 708 keeps at least 14 between them. Below that the same actions move into a
  // popup menu.
  if (width < 708.0f) {
    ImGui::SetCursorPos(ImVec2(x0, y));
    if (ImGui::Button(tr("Actions##np_footer"), ImVec2(170.0f, 46.0f))) ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
      ImGui::BeginChild("##np_footer_scroll", ImVec2(240.0f, 150.0f));
      if (ImGui::Selectable(tr("Host Lobby"))) host_lobby_action(m);
      if (ImGui::Selectable(tr("Network Settings"))) network_action(m, t);
      if (ImGui::Selectable(tr("Refresh"))) refresh_list(m, t);
      if (lan) {
        if (ImGui::Selectable(tr("Join Direct"))) m->np_direct_dialog_open = 1;
      } else if (ImGui::Selectable(label, false, offered && !offer_open ? 0 : ImGuiSelectableFlags_Disabled)) {
        automatch_action(m, t);
      }
      ImGui::EndChild();
      ImGui::EndPopup();
    }
    return;
  }
  ImGui::SetCursorPos(ImVec2(x0, y));
  if (neon_cta("##np_host", tr("Host Lobby"), ImVec2(190.0f, 46.0f), true, false)) host_lobby_action(m);
  ImGui::SameLine(0.0f, 12.0f);
  if (ImGui::Button(tr("Network Settings"), ImVec2(170.0f, 46.0f))) network_action(m, t);
  ImGui::SameLine(0.0f, 12.0f);
  if (ImGui::Button(tr("Refresh"), ImVec2(120.0f, 46.0f))) refresh_list(m, t);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Reload server lobbies and rescan LAN/Direct IP"));
  ImGui::SetCursorPos(ImVec2(x0 + width - 190.0f, y));
  if (lan) {
    if (ImGui::Button(tr("Join Direct"), ImVec2(190.0f, 46.0f))) m->np_direct_dialog_open = 1;
    return;
  }
  if (neon_cta("##np_automatch", label, ImVec2(190.0f, 46.0f), offered && !offer_open, false)) automatch_action(m, t);
  // The tooltip must also work on the disabled button, since two of its texts explain why it is
  // disabled.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(tip));
  if (state == 1) {
    char line[32];
    std::snprintf(line, sizeof line, tr("%d waiting"), waiting);
    const float w = ImGui::CalcTextSize(line).x;
    // Centres the count under the 190-pixel button, whose middle is 95 from the right edge, and
    // places it 2 pixels below the button's height of 46.
    ImGui::SetCursorPos(ImVec2(x0 + width - 95.0f - w * 0.5f, y + 48.0f));
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", line);
  }
}
