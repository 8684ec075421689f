// The lobby view: routing in and out of a room, the seat tables and their drag and drop, the side
// chat, the lobby's dialogs (settings, seat swap, game ROM, lobby mods, mod files) and the footer with
// the host's PLAY.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "imgui_internal.h"

#include "launcher/launcher_cards.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_mods_internal.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_online_screens.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

void muted(const LauncherTheme& th, const char* text) { ImGui::TextColored(lng_vec4(th.text_muted), "%s", text); }

// Draws one coloured, wrapped paragraph. A positive `wrap` is a width measured from the current
// cursor, so 520 wraps 520 pixels to its right; zero hands ImGui 0, which wraps at the window's
// content edge. The text goes through TextUnformatted, so a percent sign in a mod description or
// status is printed and not read as a format.
void wrapped(const LngColor& c, float wrap, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(c));
  ImGui::PushTextWrapPos(wrap > 0.0f ? ImGui::GetCursorPosX() + wrap : 0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// False means the settings dialog must reload the host's values from the netplay table on its next
// draw. Entering or leaving a room and pressing the footer's settings button all clear it.
bool g_lobby_settings_synced = false;
// Set by "Later" in the ROM dialog to stop it reopening each frame. It is cleared once the game
// can launch, or when the player leaves through the footer, so the next room asks again.
bool s_lobby_rom_dismissed = false;
// An ImGui time in seconds; until it passes, incoming seat swap requests are answered with a
// refusal without showing the dialog.
double s_swap_decline_until = 0.0;
// The signature of the missing-files list from the last frame that changed it.
// `lobby_files_decide` compares against it, so dismissing the popup holds until the list grows or
// empties.
std::string s_lobby_files_seen;
bool s_lobby_files_open = false;

// The table's own answer wins when it has an `in_room` callback. Without one, the model's LAN flag
// is the only evidence of a room, which is why leaving a room has to clear that flag.
bool in_room(LauncherModel* m, KeshLauncherCNetplayCallbacks* t) {
  if (t && t->in_room) return t->in_room(t->user_data) != 0;
  return m->np_room_is_lan != 0;
}

// The word for the game medium used in button labels and the ROM dialog; a null or empty
// `media_word` falls back to "ROM".
const char* noun(const LauncherModel* m) {
  return m->media_word && m->media_word[0] ? m->media_word : "ROM";
}

}  // namespace

// ---- Routing and the header label

void np_route_lobby(LauncherModel* m) {
  // Keeps the view in step with the room: being in a room on another view switches to view 7, and
  // being on view 7 without a room switches back to view 3. When both already agree nothing is
  // touched, so it can run repeatedly without resetting dialogs.
  if (!m || !m->game.netplay_enabled) return;
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  // With no callback table there is no room, even if the LAN flag is still set, so a view left at
  // 7 is routed out.
  const bool room = t ? in_room(m, t) : false;
  if (room && m->view != 7) {
    launcher_model_set_view(m, 7);
    // The new room may have other settings than the last one, so the settings dialog must read
    // them again before a host edits them.
    g_lobby_settings_synced = false;
  } else if (!room && m->view == 7) {
    // The dialog flags outlive the view, so they are cleared here; otherwise the dialogs would
    // open by themselves on entering the next room.
    m->np_room_is_lan = 0;
    m->np_lobby_settings_open = 0;
    m->np_lobby_mods_open = 0;
    g_lobby_settings_synced = false;
    launcher_model_set_view(m, 3);
    m->netplay_screen = 0;
  }
}

// Writes the one-line mod summary for the header. Only features that are both enabled and listed
// count. One enabled feature gives its name; three, the first called A, give "Mods: A +2 more".
// With no mod provider the label is plain "LOBBY", and with a provider that lacks the count or get
// slot it reads as a vanilla match.
void np_lobby_mods_label(const LauncherModel* m, char* out, size_t size) {
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  const auto count = mod_slot<KeshModFeatureCountFn>(p, kModFeatureCount);
  const auto get = mod_slot<KeshModFeatureGetFn>(p, kModFeatureGet);
  if (!p) {
    std::snprintf(out, size, "%s", "LOBBY");
    return;
  }
  int enabled = 0;
  char first[128] = {};
  const int n = count && get ? count(p->slots[0]) : 0;
  for (int i = 0; i < n; ++i) {
    KeshLauncherCModFeature f{};
    if (!get(p->slots[0], i, &f) || !f.enabled || !launcher_mod_feature_listed(p, &f)) continue;
    // Only the first enabled feature's name is kept, in provider order; later ones just raise the
    // count.
    if (enabled++ == 0) lm_copy(first, f.name);
  }
  if (enabled == 0)
    std::snprintf(out, size, "%s", tr("Mods: vanilla match"));
  else if (enabled == 1)
    std::snprintf(out, size, tr("Mods: %s"), first);
  else
    std::snprintf(out, size, tr("Mods: %s +%d more"), first, enabled - 1);
}

// ---- Drop rules

void lobby_drop(LauncherModel* m, KeshLauncherCNetplayCallbacks* t, const LobbySeatView* views, int view_count,
                const LobbySeatView& tv, int ti, int source, bool host) {
  // Seats are numbered across both tables: a member number is the table's base plus the row. The
  // drag payload carries the same number, so dropping a row on itself is seen here and ignored.
  const int target = tv.base + ti;
  if (source == target) return;
  const LobbySeatView* sv = nullptr;
  // Finds which table the dragged row came from by its number range. A source outside every range,
  // such as the -1 left by a payload of unexpected size, ends the drop without any call.
  for (int i = 0; i < view_count; ++i)
    if (views[i].base <= source && source < views[i].base + views[i].count) {
      sv = &views[i];
      break;
    }
  if (!sv) return;
  void* ud = t->user_data;
  const KeshLauncherCNetplayMember& src = sv->seats[source - sv->base];
  const bool self = src.is_self != 0;
  // Only one's own move between tables, in either direction, counts as crossing. A host moving
  // somebody else in or out of the spectator table is not held to the host-may-spectate rule.
  const bool crossing = self && (sv->spectator_table || tv.spectator_table);
  const bool taken = tv.taken[ti];
  // Asks for the target seat on the player's own behalf: a taken seat becomes a swap request to
  // its occupant, an open one a plain seat request. The netplay callbacks return 0 on success, so
  // a nonzero result writes a status message, which the lobby shows above the tables.
  auto request = [&] {
    if (taken) {
      if (!t->request_swap) {
        std::snprintf(m->np_status, sizeof m->np_status, tr("%s%d is taken."), tv.prefix, ti + 1);
      } else if (t->request_swap(ud, target) != 0) {
        std::snprintf(m->np_status, sizeof m->np_status, tr("Could not ask %s to swap seats."), tv.seats[ti].name);
      }
    } else if (!t->request_seat || t->request_seat(ud, target) != 0) {
      std::snprintf(m->np_status, sizeof m->np_status, tr("Could not move to %s%d (seat refused by the host)."),
                    tv.prefix, ti + 1);
    }
  };
  // Checks a crossing that would leave the host in the spectator table before making the request.
  // `asked` tells whether the caller already has the host-may-spectate answer in `may`, so the
  // table is not asked twice.
  auto crossing_rule = [&](bool asked, bool may) {
    // Two moves put the host among the spectators: the host dropping onto that table, and a
    // spectating guest swapping with the host's player seat, since a swap sends the host the other
    // way. A host returning to a player seat needs no permission.
    const bool needs = (host && tv.spectator_table) ||
                       (!host && sv->spectator_table && taken && tv.seats[ti].is_host);
    if (needs) {
      if (!asked) may = t->host_may_spectate && t->host_may_spectate(ud) != 0;
      if (!may) {
        lm_copy(m->np_status, "This room cannot run the match with the host in the spectator table.");
        return;
      }
    }
    request();
  };
  // The host normally moves members directly, without asking the occupant. The host's own crossing
  // takes this path only when spectating is allowed; otherwise it falls through to
  // `crossing_rule`, which refuses a move into the spectator table but still lets the host request
  // a player seat.
  if (host) {
    bool may = false;
    if (crossing) may = t->host_may_spectate && t->host_may_spectate(ud) != 0;
    if (t->move_member && (!self || may)) {
      if (t->move_member(ud, source, target) != 0)
        std::snprintf(m->np_status, sizeof m->np_status, tr("Could not move %s to %s%d."), src.name, tv.prefix, ti + 1);
      // A direct move ends the drop even when it failed; falling through would send a seat or swap
      // request on top of the refused move.
      return;
    }
    if (crossing)
      crossing_rule(true, may);
    else if (self)
      request();
    return;
  }
  // A guest can only move themselves. Dropping another member's row matches neither branch and
  // does nothing.
  if (crossing)
    crossing_rule(false, false);
  else if (self)
    request();
}

// ---- Seat rows

namespace {

// The drag source and the drop target must use the same type string, because ImGui delivers a
// payload only to a target that accepts its exact type.
constexpr const char* kDragType = "NETPLAY_MEMBER_SLOT";

// The card icon after P2's name: whether P2's slot-1 card joins the match as everyone's slot 2. P2
// offers it; the host can turn guest cards off or back on.
void memcard_toggle(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t,
                    const KeshLauncherCNetplayMember& r, bool host) {
  // The caller must have checked `set_memcard_offer`, which is called here without a null test;
  // `memcard_sharing` and `set_guest_memcards` may be missing, and missing sharing counts as on.
  void* ud = t->user_data;
  const bool sharing = !t->memcard_sharing || t->memcard_sharing(ud) != 0;
  const bool in = np_memcard_in(r, sharing);
  const bool has_card = r.memcard_capable && r.memcard_present;
  // P2 can click only with a card present. The host can click to turn off a card that is in, or to
  // allow guest cards again, but cannot offer a card P2 has not offered.
  const bool clickable = (r.is_self && has_card) || (host && (in || !sharing));
  ImGui::SameLine(0.0f, 8.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool pressed = ImGui::InvisibleButton("##p2_memcard", ImVec2(26.0f, 18.0f));
  const bool hovered = ImGui::IsItemHovered();
  if (clickable && pressed) {
    // P2's click flips their own offer and sends it with whether a card is available. The host's
    // click changes the room-wide guest card switch instead. When the host is P2, the first branch
    // applies.
    if (r.is_self)
      t->set_memcard_offer(ud, np_memcard_available(m) ? 1 : 0, r.memcard_offered ? 0 : 1);
    else if (t->set_guest_memcards)
      t->set_guest_memcards(ud, in ? 0 : 1);
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + 26.0f, p.y + 18.0f);
  // A filled icon means the card is in the match. Otherwise only the outline is drawn: the border
  // colour when there is no card to bring, and a brighter one when there is a card or the host has
  // switched guest cards off.
  if (in) {
    LngColor fill = th.accent;
    fill.a = hovered ? 0.55f : 0.35f;
    dl->AddRectFilled(p, q, lng_u32(fill), 3.0f);
  } else {
    const LngColor& c = (has_card || (!sharing && r.memcard_capable))
                            ? (hovered && clickable ? th.text : th.text_muted)
                            : th.border;
    dl->AddRect(p, q, lng_u32(c), 3.0f, 0, 1.5f);
  }
  for (int k = 0; k < 3; ++k)  // the card's contacts
    dl->AddLine(ImVec2(p.x + 6.0f + 5.0f * k, p.y + 4.0f), ImVec2(p.x + 6.0f + 5.0f * k, p.y + 8.0f),
                lng_u32(in ? th.on_accent : th.text_muted), 1.0f);
  if (!hovered) return;
  char tip[512];
  const char* click_off = clickable ? tr("\nClick to turn it off.") : "";
  // The cases run from the card being in, through sharing being on with a card, then without one,
  // to the host having turned guest cards off, and last a launcher that cannot bring cards. Each
  // later test relies on the earlier ones having failed, so their order matters.
  if (in) {
    std::snprintf(tip, sizeof tip,
                  tr("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                     "match. The host's slot-2 card is not used.%s"),
                  r.name, click_off);
  } else if (sharing && r.memcard_capable && r.memcard_present && r.is_self) {
    std::snprintf(tip, sizeof tip, "%s",
                  tr("Bring your memory card: your slot-1 card becomes slot 2 for everyone\nthis match, for games "
                     "where each player duels from their own card.\nClick to turn it on."));
  } else if (sharing && r.memcard_capable && r.memcard_present) {
    std::snprintf(tip, sizeof tip, tr("%s has a memory card but has not offered it. Only %s can turn\nthat on."),
                  r.name, r.name);
  } else if (sharing && r.memcard_capable) {
    if (r.is_self)
      std::snprintf(tip, sizeof tip, "%s",
                    tr("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match."));
    else
      std::snprintf(tip, sizeof tip, tr("%s has no slot-1 memory card to bring."), r.name);
  } else if (r.memcard_capable) {
    std::snprintf(tip, sizeof tip,
                  tr("Guest memory cards are turned off by the host \u2014 the match uses the\nhost's slot choices "
                     "only.%s"),
                  host ? tr("\nClick to allow P2's card.") : "");
  } else {
    std::snprintf(tip, sizeof tip, tr("%s's launcher cannot bring a memory card (older build)."), r.name);
  }
  ImGui::SetTooltip("%s", tip);
}

// Draws one row in six columns: drag handle, seat label, name, status, latency and kick. Every row
// is a drop target, open seats included, while only some rows can be dragged. `views` holds all
// tables of the lobby, because a row dropped here may come from the other table.
void draw_lobby_seat_row(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t,
                         const LobbySeatView& v, int index, const LobbySeatView* views, int view_count, bool host) {
  void* ud = t->user_data;
  const int member = v.base + index;
  const bool taken = v.taken[index];
  const KeshLauncherCNetplayMember& r = v.seats[index];
  ImGui::TableNextRow(ImGuiTableRowFlags_None, 42.0f);
  ImGui::TableSetColumnIndex(0);
  // The member number is unique across both tables, so the fixed widget ids inside the row do not
  // clash between rows.
  ImGui::PushID(member);
  const ImVec2 cell = ImGui::GetCursorPos();
  // An invisible-purpose selectable spanning all columns makes the whole row accept drops.
  // AllowOverlap lets the drag handle and the kick button, drawn later on top of it, still take
  // the mouse.
  ImGui::Selectable("##member_row_drop", false,
                    ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap, ImVec2(0.0f, 42.0f));
  if (ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kDragType)) {
      int source = -1;
      // The payload is the four-byte member number written by the drag source below. ImGui hands
      // back raw bytes, so the size is checked and the value copied out; anything else leaves -1,
      // which `lobby_drop` ignores.
      if (p->DataSize == 4) std::memcpy(&source, p->Data, 4);
      lobby_drop(m, t, views, view_count, v, index, source, host);
    }
    ImGui::EndDragDropTarget();
  }
  // The selectable moved the cursor past the row, so it is put back for the handle to sit on top
  // of it.
  ImGui::SetCursorPos(cell);
  // The host can drag any taken row when members can be moved directly. Everyone can drag their
  // own row if the table offers seat or swap requests. An open seat has nobody to move and is
  // never a source.
  const bool draggable = taken && ((host && t->move_member) ||
                                   (r.is_self && ((t->move_member && host) || t->request_seat || t->request_swap)));
  const ImVec2 hp = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##member_drag_handle", ImVec2(30.0f, 42.0f));
  if (draggable) {
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::BeginDragDropSource()) {
      // ImGui copies the payload, so passing the address of a local is enough. The text that
      // follows is the preview shown beside the mouse.
      ImGui::SetDragDropPayload(kDragType, &member, 4);
      ImGui::Text("%s%d  %s", v.prefix, index + 1, r.name);
      ImGui::TextColored(lng_vec4(th.ok), "%s", r.is_host ? tr("Host") : v.spectator_table ? tr("Watching") : tr("Connected"));
      ImGui::EndDragDropSource();
    }
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 line = lng_u32(draggable ? th.text_muted : th.border);
  const float cx = hp.x + 15.0f, cy = hp.y + 21.0f;
  for (int k = -1; k <= 1; ++k)
    dl->AddLine(ImVec2(cx - 7.0f, cy + 4.0f * k), ImVec2(cx + 7.0f, cy + 4.0f * k), line, 1.5f);

  // Table cells start at the row's top, so each text cell sets this height itself to centre one
  // line in the 42-pixel row.
  const float text_y = cell.y + (42.0f - ImGui::GetTextLineHeight()) * 0.5f;
  ImGui::TableSetColumnIndex(1);
  ImGui::SetCursorPosY(text_y);
  ImGui::Text("%s%d", v.prefix, index + 1);
  ImGui::TableSetColumnIndex(2);
  ImGui::SetCursorPosY(text_y);
  if (!taken) {
    muted(th, v.spectator_table ? tr("Open seat") : tr("Open slot"));
    ImGui::TableSetColumnIndex(3);
    ImGui::SetCursorPosY(text_y);
    muted(th, tr("Waiting"));
    ImGui::TableSetColumnIndex(4);
    ImGui::SetCursorPosY(text_y);
    muted(th, "\u2014");
  } else {
    np_draw_country_flag(th, r.country);
    char name[96];
    emoji_display(r.name, name, sizeof name);
    ImGui::TextUnformatted(name);
    if (!r.is_self) np_player_menu(m, th, r.account_id, r.name, nullptr);
    // Only the second player seat shows the card icon: row 1 of the player table, never S2 among
    // the spectators.
    if (index == 1 && !v.spectator_table && launcher_model_is_psx(m) && t->set_memcard_offer)
      memcard_toggle(m, th, t, r, host);
    ImGui::TableSetColumnIndex(3);
    ImGui::SetCursorPosY(text_y);
    // The missing counts mean something only when the member has reported file information;
    // without a report neither warning is raised.
    const bool needs_mods = r.has_files_info && r.missing_mods > 0;
    const bool needs_files = r.has_files_info && r.missing_files >= 1;
    // The first matching state wins: being host or spectator hides any missing mods or files, and
    // missing mods are named before missing files. A player with both shows "Needs mods" until the
    // mods are there.
    if (r.is_host)
      ImGui::TextColored(lng_vec4(th.ok), "%s", tr("Host"));
    else if (v.spectator_table)
      muted(th, tr("Watching"));
    else if (needs_mods)
      ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Needs mods"));
    else if (needs_files)
      ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Needs files"));
    else if (r.ready)
      ImGui::TextColored(lng_vec4(th.ok), "%s", tr("Connected"));
    else
      ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Not ready"));
    // The hover applies to the status text just drawn. A missing game copy is explained first,
    // then missing files with their labels, then the spectator role, and the BIOS report only when
    // none of those apply.
    if (ImGui::IsItemHovered()) {
      if (!r.ready && !needs_mods && !needs_files) {
        ImGui::SetTooltip("%s", tr("Has not selected their copy of the game yet."));
      } else if (needs_files && !needs_mods) {
        ImGui::SetTooltip(tr("Has to select: %s"), lobby_files_labels(m, r.missing_files_text).c_str());
      } else if (v.spectator_table) {
        ImGui::SetTooltip("%s", tr("Runs the match in sync. Its controllers do not reach the game."));
      } else if (r.bios_reported) {
        ImGui::SetTooltip(tr("BIOS: %s%s"), r.uses_homebios ? "HomeBIOS" : "SCPH-1001",
                          r.has_scph_dump ? "" : tr(" (no SCPH dump)"));
      }
    }
    ImGui::TableSetColumnIndex(4);
    ImGui::SetCursorPosY(text_y);
    // A negative latency means there is no measurement to show, and one's own row has no latency
    // to oneself; both get a dash.
    if (r.is_self || r.latency_ms < 0)
      muted(th, "\u2014");
    else
      ImGui::Text("%d ms", r.latency_ms);
  }
  ImGui::TableSetColumnIndex(5);
  ImGui::SetCursorPosY(cell.y + 4.0f);
  // Kicking needs a taken seat, the viewer being host, a target who is not the host, and a table
  // that supports it. The tooltip of the disabled button tests the same conditions in turn to name
  // the first one that failed.
  const bool can_kick = taken && host && !r.is_host && t->kick_member;
  if (can_kick) {
    if (ImGui::Button("X##kick", ImVec2(-FLT_MIN, 0.0f))) t->kick_member(ud, member);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Kick player"));
  } else {
    ImGui::BeginDisabled(true);
    ImGui::Button("##kick_off", ImVec2(-FLT_MIN, 0.0f));
    ImGui::EndDisabled();
    const char* tip = !host ? "Only the host can kick"
                      : !taken ? (v.spectator_table ? "Open seat" : "Open slot")
                      : r.is_host ? "Cannot kick the host"
                                  : "Kick unavailable";
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(tip));
  }
  ImGui::PopID();
}

// Opens the table and declares the six columns the seat rows address by index 0 to 5; both must
// change together. When it returns false no table is open and EndTable must not be called.
bool begin_seat_table(const char* id, bool spectators) {
  if (!ImGui::BeginTable(id, 6,
                         ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp))
    return false;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
  ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40.0f);
  ImGui::TableSetupColumn(spectators ? tr("Spectator") : tr("Player"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100.0f);
  ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72.0f);
  ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56.0f);
  ImGui::TableHeadersRow();
  return true;
}

// Draws rows `from` up to but not including `to`. The linked layout uses this to split one seat
// view over two tables while the rows keep their original seat numbers.
void seat_table(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t, const char* id,
                const LobbySeatView& v, int from, int to, const LobbySeatView* views, int count, bool host) {
  if (!begin_seat_table(id, v.spectator_table)) return;
  for (int i = from; i < to; ++i) draw_lobby_seat_row(m, th, t, v, i, views, count, host);
  ImGui::EndTable();
}

// ---- Dialogs

constexpr const char* kDelayHelp =
    "Committed input delay D (send lead / buffer).\n\nEvery player's input is sent D frames ahead of the frame "
    "it is for. With Manual Input Delay off, the host sets D at match start from the highest peer latency in "
    "the lobby:\n\nWith rollback:\n  below 50 ms: 4\n  below 80 ms: 5\n  below 120 ms: 7\n  below 160 ms: 8\n"
    "  below 200 ms: 9\n  200 ms or more: 10\n\nWithout rollback (delay-sync): 4 when no latency is known, else "
    "(latency + 32) / 33 + 3, at most 20.";
// This is explanatory text only; the value itself comes from `np_auto_prediction` when the host
// presses PLAY. By the rule quoted, a delay of 5 gives 9, a delay of 1 is raised to 6 and a delay
// of 20 is cut to 16.
constexpr const char* kPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nWith "
    "Manual Input Prediction off, the host sets it at match start: P = 4 + D, clamped 6..16.";

// A small square "?" whose tooltip, wrapped at `wrap`, explains the row it follows.
void help_button(const char* id, float wrap, const char* text) {
  ImGui::SmallButton(id);
  // The rows this button follows can be locked, and the button with them; the flag keeps the help
  // readable for guests and for values that are not being set by hand.
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(tr(text));
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// The host's connection type, when the table names them.
void connection_type_combo(KeshLauncherCNetplayCallbacks* t) {
  if (!t->connection_type_count || !t->connection_type_name || !t->connection_type) return;
  void* ud = t->user_data;
  const int count = t->connection_type_count(ud), current = t->connection_type(ud);
  // This text stays as the preview when the current id matches none of the listed types, so an
  // unknown type is shown as such and not as the first entry.
  const char* preview = tr("Unsupported connection type");
  // The table lists types by position while the current one is known by id, so a first pass looks
  // for the name. The list pass below reads the names again only while the combo is open.
  for (int i = 0; i < count; ++i) {
    int id = -1;
    const char* name = t->connection_type_name(ud, i, &id);
    if (name && id == current) preview = name;
  }
  ImGui::TextUnformatted(tr("Connection type"));
  if (!ImGui::BeginCombo("##connection_type", preview)) return;
  for (int i = 0; i < count; ++i) {
    int id = -1;
    const char* name = t->connection_type_name(ud, i, &id);
    if (!name) continue;
    ImGui::PushID(i);
    // Choosing an entry only reports it to the table. The selection is read back from
    // `connection_type` on each draw, so nothing is stored here.
    if (ImGui::Selectable(name, id == current) && t->set_connection_type) t->set_connection_type(ud, id);
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void settings_dialog(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t, bool host) {
  const char* title = "Lobby Settings";
  if (!m->np_lobby_settings_open) return;
  // OpenPopup runs only while the popup is closed, since repeating it every frame would keep
  // restarting it. The position is set along with it, so the dialog starts centred and can then be
  // moved.
  if (!ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  ImGui::SetNextWindowSize(ImVec2(520.0f, 0.0f));
  bool open = true;
  if (!ImGui::BeginPopupModal(title, &open)) {
    // A click on the title bar's close button arrives as a false return with `open` cleared. The
    // model flag has to follow, or the dialog would open again on the next frame.
    if (!open) m->np_lobby_settings_open = 0;
    return;
  }
  void* ud = t->user_data;
  ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("ROOM"));
  if (!m->np_room_is_lan) {
    muted(th, tr("Lobby Server"));
    const char* url = t->get_lobby_url ? t->get_lobby_url(ud) : nullptr;
    char text[256];
    // The table's lobby URL comes first, then the host name held in the model, then a fixed text.
    // It is copied because InputText wants a writable buffer, even though the field is read-only
    // and there only so the text can be selected.
    lm_copy(text, url && url[0] ? url : m->netplay_host_name[0] ? m->netplay_host_name : "lobby server");
    ImGui::InputText("##lobby_server", text, sizeof text, ImGuiInputTextFlags_ReadOnly);
    if (t->relay_info && t->relay_info(ud, m->np_relay_info, sizeof m->np_relay_info) != 0 && m->np_relay_info[0]) {
      muted(th, tr("Match Relay"));
      wrapped(th.text, 0.0f, m->np_relay_info);
    }
  } else {
    char address[96], port[16] = "7777";
    lm_copy(address, m->np_lan_endpoint);
    // Splits the endpoint at its last colon into address and port. An endpoint without a colon is
    // shown whole and the port field keeps its default of 7777.
    if (char* colon = std::strrchr(address, ':')) {
      *colon = '\0';
      lm_copy(port, colon + 1);
    }
    // The flag is set before the lookup, so a failed lookup stores "Unavailable" and is not
    // repeated on each frame the dialog is open.
    if (!m->np_public_ip_fetched) {
      m->np_public_ip_fetched = 1;
      if (!t->public_address || t->public_address(ud, m->np_public_ip, sizeof m->np_public_ip) == 0 ||
          !m->np_public_ip[0])
        lm_copy(m->np_public_ip, "Unavailable");
    }
    muted(th, tr("LAN IP Address"));
    ImGui::InputText("##lobby_ip", address, sizeof address, ImGuiInputTextFlags_ReadOnly);
    muted(th, tr("Port"));
    ImGui::InputText("##lobby_port", port, sizeof port, ImGuiInputTextFlags_ReadOnly);
    muted(th, tr("Public IP Address"));
    ImGui::InputText("##lobby_public_ip", m->np_public_ip, sizeof m->np_public_ip, ImGuiInputTextFlags_ReadOnly);
    ImGui::SameLine();
    help_button("?##public_ip_help", 360.0f,
                "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward "
                "the Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends "
                "Join Direct with your Public IP and that Port.\n3. Players on your local network can keep using the "
                "LAN IP Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby "
                "open while they connect.");
  }
  ImGui::Dummy(ImVec2(0.0f, 14.0f));
  ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("MATCH SETTINGS"));
  if (!host) {
    ImGui::SameLine();
    muted(th, tr(" (set by the host)"));
  }
  // A guest reloads these values every frame and so follows the host's changes. A host loads them
  // only once after a reset of the flag; reloading on each frame would put the table's values over
  // what the host is editing.
  if (!host || !g_lobby_settings_synced) {
    if (t->input_delay) m->netplay_room_settings[1] = std::clamp(t->input_delay(ud), 2, 20);
    if (t->input_prediction) m->netplay_room_settings[2] = std::clamp(t->input_prediction(ud), 2, 16);
    if (t->rollback_enabled) m->netplay_room_settings[0] = t->rollback_enabled(ud) != 0 ? 1 : 0;
    g_lobby_settings_synced = true;
  }
  // A guest sees every control but can change none. ImGui's disabled scopes nest, so an inner
  // BeginDisabled(false) does not unlock anything here, and each one needs its own EndDisabled.
  ImGui::BeginDisabled(!host);
  connection_type_combo(t);
  bool manual = m->np_manual_delay != 0;
  // The flag stays in the model and is not sent anywhere here. It takes effect at PLAY, where an
  // unticked box lets the automatic value replace the one shown.
  if (ImGui::Checkbox("##manual_input_delay", &manual)) m->np_manual_delay = manual ? 1 : 0;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr("Off (default): at match start the host sets input delay from the highest peer latency "
                               "in the lobby.\n\nOn: use the frame value to the right for every player."));
  ImGui::SameLine();
  ImGui::TextUnformatted(tr("Manual Input Delay (frames)"));
  ImGui::BeginDisabled(!manual);
  int delay = m->netplay_room_settings[1];
  if (ImGui::InputInt("##lobby_input_delay", &delay, 1)) {
    // Typed values are forced into 2 to 20 before they are stored and sent: 25 becomes 20 and 0
    // becomes 2. The input reads the stored value again on the next frame.
    m->netplay_room_settings[1] = std::clamp(delay, 2, 20);
    if (t->set_input_delay) t->set_input_delay(ud, m->netplay_room_settings[1]);
  }
  // Sends the stored, clamped value once more when the field loses focus after an edit, so the
  // table ends with the value the model holds.
  if (ImGui::IsItemDeactivatedAfterEdit() && t->set_input_delay) t->set_input_delay(ud, m->netplay_room_settings[1]);
  ImGui::EndDisabled();
  ImGui::SameLine();
  help_button("?##input_delay_help", 360.0f, kDelayHelp);
  // Prediction has a use only with rollback, so this scope locks the checkbox and the value when
  // rollback is off, whatever the manual flag says.
  ImGui::BeginDisabled(!m->netplay_room_settings[0]);
  bool manual_p = m->np_manual_prediction != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) m->np_manual_prediction = manual_p ? 1 : 0;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tr("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: "
                               "use the frame value to the right.\n\nLocked when Disable Rollback is on "
                               "(delay-sync)."));
  ImGui::SameLine();
  ImGui::TextUnformatted(tr("Manual Input Prediction (frames)"));
  ImGui::BeginDisabled(!manual_p);
  int prediction = m->netplay_room_settings[2];
  if (ImGui::InputInt("##lobby_input_prediction", &prediction, 1)) {
    m->netplay_room_settings[2] = std::clamp(prediction, 2, 16);
    if (t->set_input_prediction) t->set_input_prediction(ud, m->netplay_room_settings[2]);
  }
  if (ImGui::IsItemDeactivatedAfterEdit() && t->set_input_prediction)
    t->set_input_prediction(ud, m->netplay_room_settings[2]);
  ImGui::EndDisabled();
  ImGui::SameLine();
  help_button("?##input_prediction_help", 360.0f, kPredictionHelp);
  ImGui::EndDisabled();
  if (launcher_model_multitap_analog_available(m)) {
    // The table's state is shown when it can report one, else the saved setting. An edit writes
    // both, so the saved setting and the room agree.
    bool analog = t->multitap_analog_enabled ? t->multitap_analog_enabled(ud) != 0 : m->settings.MultitapAnalog != 0;
    if (ImGui::Checkbox(tr("Multitap analog (hack)"), &analog)) {
      m->settings.MultitapAnalog = analog ? 1 : 0;
      if (t->set_multitap_analog) t->set_multitap_analog(ud, analog ? 1 : 0);
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr("Host-enforced DualShock sticks on multitap tap seats for this match "
                                 "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host "
                                 "setting at launch."));
  }
  ImGui::EndDisabled();
  if (ImGui::Button(tr("Close"), ImVec2(120.0f, 0.0f))) {
    m->np_lobby_settings_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void swap_dialog(LauncherModel*, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t, const LobbySnapshot& s) {
  const char* title = "Swap seats?";
  // These keep the asker's name and seat across frames, because the table is asked for a request
  // only while the dialog is closed.
  static char name[64];
  static int member = -1;
  void* ud = t->user_data;
  if (t->swap_request && !ImGui::IsPopupOpen(title)) {
    char asker[64] = {};
    int who = -1;
    if (t->swap_request(ud, asker, sizeof asker, &who) != 0) {
      // Within the 30 seconds after a refusal, new requests are turned down at once, so the asker
      // gets an answer and the player is not interrupted again.
      if (ImGui::GetTime() < s_swap_decline_until) {
        if (t->answer_swap) t->answer_swap(ud, 0);
      } else {
        lm_copy(name, asker);
        member = who;
        ImGui::OpenPopup(title);
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
      }
    }
  }
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::Text(tr("%s wants to swap seats with you."), name[0] ? name : tr("Another player"));
  if (member >= 0) {
    char line[160];
    // Turns the member number into a seat label. Below the spectator base it is a player seat, so
    // member 1 reads P2; with a base of 4, member 5 is 5 - 4 + 1, which reads S2. A negative
    // member leaves the line out.
    if (s.spectator_count == 0 || member < s.spectator_base)
      std::snprintf(line, sizeof line, tr("They are in P%d; you would move there."), member + 1);
    else
      std::snprintf(line, sizeof line, tr("They are watching from S%d; you would move there and they would take your seat."),
                    member - s.spectator_base + 1);
    muted(th, line);
  }
  if (ImGui::Button(tr("Swap"), ImVec2(120.0f, 0.0f))) {
    if (t->answer_swap) t->answer_swap(ud, 1);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Keep my seat"), ImVec2(140.0f, 0.0f))) {
    if (t->answer_swap) t->answer_swap(ud, 0);
    // Starts the 30-second window in which `swap_dialog` refuses by itself; the lobby view shows
    // the seconds left.
    s_swap_decline_until = ImGui::GetTime() + 30.0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void rom_dialog(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s) {
  const char* title = "Game ROM needed";
  // The game can launch now, perhaps because the player picked a file. CloseCurrentPopup acts only
  // on the popup being drawn, so the dialog is begun once more just to close it.
  if (!s.cannot_launch) {
    s_lobby_rom_dismissed = false;
    if (ImGui::IsPopupOpen(title) && ImGui::BeginPopupModal(title)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return;
  }
  // Waits while the file picker is open so the two do not cover each other. Closing the picker
  // without choosing brings this dialog back, since only "Later" marks it as dismissed.
  if (!s_lobby_rom_dismissed && !g_picker.open && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  const char* game = m->title && m->title[0] ? m->title : "this game";
  char text[512];
  std::snprintf(text, sizeof text, tr("Every player runs the match from their own copy of %s. Select your %s so the match can start."),
                game, noun(m));
  wrapped(th.text, 520.0f, text);
  char label[64];
  std::snprintf(label, sizeof label, tr("Select %s\u2026"), noun(m));
  if (ImGui::Button(label, ImVec2(180.0f, 0.0f))) {
    ImGui::CloseCurrentPopup();
    lobby_pick_game_rom(m);
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Later"), ImVec2(120.0f, 0.0f))) {
    s_lobby_rom_dismissed = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Shows two different dialogs under one title. A guest sees the host's plan, with download
// controls for each mod and for all of them; the host sees the local mod list with checkboxes and
// options. Both share the message line and the close button.
void lobby_mods_dialog(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t, bool host) {
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  const char* title = "Lobby Mods";
  if (!m->np_lobby_mods_open || !p) return;
  if (!g_picker.open && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  bool open = true;
  if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (!open) m->np_lobby_mods_open = 0;
    return;
  }
  void* ud = t->user_data;
  // The provider's first slot holds its context, which is passed as the first argument to each of
  // its functions.
  void* pud = p->slots[0];
  if (!host) {
    wrapped(th.text_muted, 520.0f, tr("The host picks this lobby's mods. You will run this set when the match starts."));
    const int n = t->lobby_mod_count ? t->lobby_mod_count(ud) : 0;
    const int missing = t->lobby_mods_missing ? t->lobby_mods_missing(ud, 0) : 0;
    const int overall = t->lobby_mods_progress ? t->lobby_mods_progress(ud) : -1;
    const bool can_download = t->lobby_mods_downloadable && t->lobby_mods_downloadable(ud) != 0;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(520.0f, 260.0f), ImGuiChildFlags_Borders);
    if (n == 0) muted(th, tr("The host has not enabled any mods \u2014 vanilla match."));
    bool other_image = false;
    for (int i = 0; i < n; ++i) {
      KeshLauncherCNetplayLobbyMod r{};
      if (!t->lobby_mod_get || t->lobby_mod_get(ud, i, &r) == 0) continue;
      // The record was filled by the netplay table, so each text field gets a closing zero before
      // it is searched or printed as a C string.
      r.name[sizeof r.name - 1] = '\0';
      r.version[sizeof r.version - 1] = '\0';
      r.status[sizeof r.status - 1] = '\0';
      r.package_id[sizeof r.package_id - 1] = '\0';
      r.host_runs[sizeof r.host_runs - 1] = '\0';
      // An installed package that the launcher does not list is left out. One that is not
      // installed stays visible, since the player may have to fetch it.
      if (r.installed && !launcher_mod_package_listed(p, r.package_id)) continue;
      // Detected by the word "image" in the status text, so the wording of that status matters. It
      // adds the warning below that a download will not help when the disc images differ.
      if (!r.installed && std::strstr(r.status, "image")) other_image = true;
      const int progress = t->lobby_mod_progress ? t->lobby_mod_progress(ud, i) : -1;
      ImGui::PushID(i);
      ImGui::TextColored(lng_vec4(r.installed ? th.ok : th.warn), "%s", r.installed ? "OK" : "--");
      ImGui::SameLine();
      ImGui::TextUnformatted(r.name);
      ImGui::SameLine();
      const char* sep = "";
      const char* reason = "";
      if (progress == -1) {
        sep = "  \u2014 ";
        reason = "download failed";
      } else if (!r.status[0]) {
        if (!r.installed) {
          sep = "  \u2014 ";
          reason = "not installed";
        }
      } else {
        sep = "  \u2014 ";
        reason = r.status;
      }
      ImGui::TextColored(lng_vec4(th.text_muted), "%s%s%s%s", r.version, sep, tr(reason), r.builtin ? "  [built-in]" : "");
      const float sq = ImGui::GetTextLineHeight() + 4.0f;
      // Places the square control at the right edge of the row. Taking the larger position keeps
      // it from sliding back over a long name and status.
      ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - sq));
      if (progress >= 0 && progress <= 99) {
        ImGui::ProgressBar(static_cast<float>(progress) / 100.0f, ImVec2(sq, sq), "");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Downloading\u2026 %d%%"), progress);
      } else if (can_download) {
        if (ImGui::ArrowButton("##get", ImGuiDir_Down)) {
          // The table answers 0 for a started download, which clears the old message, and -2 when
          // another one is under way; any other value is reported as a failed start. A missing
          // callback counts as such a failure.
          const int result = t->download_lobby_mod ? t->download_lobby_mod(ud, i) : -1;
          if (result == 0)
            m->mod_message[0] = '\0';
          else if (result == -2)
            mod_message_set(m, tr("Already downloading \u2014 let it finish, then get %s."), r.name);
          else
            mod_message_set(m, tr("Could not start the download for %s."), r.name);
        }
        if (ImGui::IsItemHovered())
          ImGui::SetTooltip(r.installed ? tr("Get %s %s from the host again (replaces your copy \u2014 use this if the "
                                             "mod is not working)")
                                        : tr("Download %s %s from the host"),
                            r.name, r.version);
      } else {
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.45f);
        ImGui::BeginDisabled(true);
        ImGui::ArrowButton("##get", ImGuiDir_Down);
        ImGui::EndDisabled();
        ImGui::PopStyleVar();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
          ImGui::SetTooltip(tr("%s %s cannot be downloaded from the host in this build"), r.name, r.version);
      }
      if (r.host_runs[0]) {
        ImGui::Indent();
        const char* s = r.host_runs;
        // Prints one line for each newline-separated entry. "a\nb" gives two lines: the first step
        // skips "a" and its newline, the second stops at the closing zero because there is no
        // newline left to skip.
        while (*s) {
          const char* e = std::strchr(s, '\n');
          const int len = static_cast<int>(e ? e - s : std::strlen(s));
          ImGui::TextColored(lng_vec4(th.text_muted), "host runs: %.*s", len, s);
          s += len + (e ? 1 : 0);
        }
        ImGui::Unindent();
      }
      ImGui::Separator();
      ImGui::PopID();
    }
    ImGui::EndChild();
    // The all-clear needs at least one mod in the plan; an empty plan already has its own vanilla
    // line in the list above.
    if (missing < 1 && n > 0) {
      ImGui::TextColored(lng_vec4(th.ok), "%s", tr("You have every mod this lobby needs."));
    } else if (missing >= 1) {
      char line[256];
      std::snprintf(line, sizeof line, tr("%d mod(s) unavailable. The match cannot start until they are."), missing);
      wrapped(th.warn, 520.0f, line);
      if (other_image)
        wrapped(th.warn, 520.0f,
                tr("One or more mods target a different dump of this game than yours. Downloading will not help \u2014 "
                   "the host and you need the same disc image."));
      if (!can_download) {
        wrapped(th.text_muted, 520.0f,
                tr("This build cannot download mods from the host yet. Install them yourself to play. You can stay in "
                   "the lobby \u2014 the match simply will not start until every player has them."));
      } else {
        // Packages from the host arrive as data and go through the mod runtime's checked install;
        // nothing the host sends is run as code.
        std::snprintf(line, sizeof line,
                      tr("Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches "
                         "just that one. Downloaded packages are checked and installed as data only \u2014 nothing "
                         "the host sends runs as code on your machine."),
                      missing);
        wrapped(th.text_muted, 520.0f, line);
        // A value from 0 to 99 means a download is running and shows the bar with Cancel.
        // Everything else, including the -1 used when the table cannot report progress, offers the
        // download button.
        if (overall >= 0 && overall <= 99) {
          ImGui::ProgressBar(static_cast<float>(overall) / 100.0f, ImVec2(320.0f, 0.0f));
          ImGui::SameLine();
          if (ImGui::Button(tr("Cancel"), ImVec2(100.0f, 0.0f)) && t->cancel_lobby_downloads)
            t->cancel_lobby_downloads(ud);
        } else if (ImGui::Button(missing == 1 ? tr("Download") : tr("Download All"), ImVec2(200.0f, 0.0f))) {
          if (!t->download_all_lobby_mods || t->download_all_lobby_mods(ud) != 0)
            mod_message_set(m, "%s",
                            tr("The download did not start. Leave and re-join to be offered these mods, or install "
                               "them yourself."));
          else
            m->mod_message[0] = '\0';
        }
      }
    }
    char error[256] = {};
    if (t->transfer_error && t->transfer_error(ud, error, sizeof error) != 0 && error[0]) {
      error[sizeof error - 1] = '\0';
      ImGui::TextColored(lng_vec4(th.warn), tr("Transfer failed: %s"), error);
    }
  } else {
    wrapped(th.text_muted, 520.0f, tr("Everyone in this lobby runs the mods you pick here."));
    const auto count = mod_slot<KeshModFeatureCountFn>(p, kModFeatureCount);
    const auto get = mod_slot<KeshModFeatureGetFn>(p, kModFeatureGet);
    const auto enable = mod_slot<KeshModFeatureEnableFn>(p, kModFeatureEnable);
    const auto option_get = mod_slot<KeshModFeatureOptionGetFn>(p, kModFeatureOptionGet);
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520.0f, 300.0f), ImGuiChildFlags_Borders);
    int drawn = 0;
    const int n = count && get ? count(pud) : 0;
    for (int i = 0; i < n; ++i) {
      KeshLauncherCModFeature f{};
      if (!get(pud, i, &f) || !launcher_mod_feature_listed(p, &f)) continue;
      ++drawn;
      // A feature id is only looked up together with its package id, so both go on the id stack;
      // two packages using the same feature id then keep separate checkboxes.
      ImGui::PushID(f.package_id);
      ImGui::PushID(f.id);
      bool on = f.enabled != 0;
      if (ImGui::Checkbox("##en", &on)) {
        // The mod provider returns 0 for failure, the reverse of the netplay callbacks, where 0 is
        // success. A refused change needs no undo: the box is drawn from the provider's state on
        // the next frame.
        if (!enable || enable(pud, f.package_id, f.id, on ? 1 : 0) == 0) {
          mod_note_error(m);
        } else {
          // The table is told only after the provider accepted the change. Turning a feature on
          // then also asks for the files it needs, while turning one off does not.
          if (t->lobby_plan_changed) t->lobby_plan_changed(ud);
          if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
        }
      }
      ImGui::SameLine();
      if (f.has_diagnostic) {
        ImGui::TextColored(lng_vec4(th.warn), "!");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
        ImGui::SameLine();
      }
      ImGui::TextUnformatted(f.name);
      const char* package = f.package_name[0] ? f.package_name : f.package_id;
      if (package[0] || f.package_version[0]) {
        ImGui::SameLine();
        ImGui::TextColored(lng_vec4(th.text_muted), "(%s %s)", package, f.package_version);
      }
      // Options appear only below an enabled feature and are drawn one by one; one the provider
      // cannot return is skipped without ending the list.
      if (f.enabled && f.option_count > 0 && option_get) {
        ImGui::Indent();
        for (int k = 0; k < f.option_count; ++k) {
          KeshLauncherCModOption o{};
          if (!option_get(pud, f.package_id, f.id, k, &o)) continue;
          draw_mod_feature_option(m, f, o);
        }
        ImGui::Unindent();
      }
      ImGui::Separator();
      ImGui::PopID();
      ImGui::PopID();
    }
    if (drawn == 0)
      muted(th, launcher_mod_listed_feature_count(p) == 0 ? tr("No mod features installed.")
                                                          : tr("No mods enabled \u2014 vanilla match."));
    ImGui::EndChild();
  }
  if (m->mod_message[0]) wrapped(th.warn, 520.0f, m->mod_message);
  if (ImGui::Button(tr("Close"), ImVec2(120.0f, 0.0f))) {
    m->np_lobby_mods_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

// ---- Lobby file parity

std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* m, KeshLauncherCNetplayCallbacks* t) {
  // Collects the files this player still has to select for the lobby's mods: for each installed
  // mod in the plan and each of its features, the required resources that are not yet in order. A
  // missing model, table, provider or callback gives an empty list, which the popup treats as
  // nothing to do.
  std::vector<LobbyMissingFile> out;
  if (!m || !t) return out;
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  const auto rcount = mod_slot<KeshModResourceCountFn>(p, kModResourceCount);
  const auto rget = mod_slot<KeshModResourceGetFn>(p, kModResourceGet);
  if (!p || !t->lobby_mod_count || !t->lobby_mod_get || !rcount || !rget) return out;
  void* pud = p->slots[0];
  const int n = t->lobby_mod_count(t->user_data);
  for (int i = 0; i < n; ++i) {
    KeshLauncherCNetplayLobbyMod r{};
    if (t->lobby_mod_get(t->user_data, i, &r) == 0 || !r.installed) continue;
    r.features[sizeof r.features - 1] = '\0';
    r.package_id[sizeof r.package_id - 1] = '\0';
    r.name[sizeof r.name - 1] = '\0';
    const std::string features = r.features;
    size_t at = 0;
    // Walks the comma-separated feature ids. "a,b" gives "a" with the next start at 2, then "b"
    // with the next start at 4, past the length of 3, which ends the loop. Empty pieces, as from
    // an empty list or a doubled comma, are skipped.
    while (at <= features.size()) {
      size_t comma = features.find(',', at);
      if (comma == std::string::npos) comma = features.size();
      const std::string feature = features.substr(at, comma - at);
      at = comma + 1;
      if (feature.empty()) continue;
      const int k = rcount(pud, r.package_id, feature.c_str());
      for (int j = 0; j < k; ++j) {
        KeshLauncherCModResource res{};
        if (!rget(pud, r.package_id, feature.c_str(), j, &res) || !res.required || res.ok) continue;
        res.label[sizeof res.label - 1] = '\0';
        // Entries are merged by label, so a file that several features ask for under the same
        // label is listed once, under the first mod that needs it.
        const bool dup = std::any_of(out.begin(), out.end(),
                                     [&](const LobbyMissingFile& e) { return std::strcmp(e.resource.label, res.label) == 0; });
        if (!dup) out.push_back({r.package_id, feature, r.name, res});
      }
    }
  }
  return out;
}

// Turns a member's "package/feature;package/feature" text into a readable list, using the labels
// the local provider has for those features. Pieces without a slash are dropped, and repeated
// labels appear once, in the order first seen.
std::string lobby_files_labels(const LauncherModel* m, const char* text) {
  std::vector<std::string> labels;
  auto add = [&](const std::string& l) {
    if (std::find(labels.begin(), labels.end(), l) == labels.end()) labels.push_back(l);
  };
  const KeshLauncherCModProvider* p = m ? m->game.mod_provider : nullptr;
  const auto rcount = mod_slot<KeshModResourceCountFn>(p, kModResourceCount);
  const auto rget = mod_slot<KeshModResourceGetFn>(p, kModResourceGet);
  const std::string all = text ? text : "";
  size_t at = 0;
  while (at < all.size()) {
    size_t semi = all.find(';', at);
    if (semi == std::string::npos) semi = all.size();
    const std::string piece = all.substr(at, semi - at);
    at = semi + 1;
    const size_t slash = piece.find('/');
    if (piece.empty() || slash == std::string::npos) continue;
    // Splits at the first slash, so anything after it belongs to the feature id.
    const std::string package = piece.substr(0, slash), feature = piece.substr(slash + 1);
    bool found = false;
    if (rcount && rget) {
      const int k = rcount(p->slots[0], package.c_str(), feature.c_str());
      for (int j = 0; j < k; ++j) {
        KeshLauncherCModResource res{};
        // Required resources are named whether or not they are in order here, because the text
        // describes what another player lacks and not the local files.
        if (!rget(p->slots[0], package.c_str(), feature.c_str(), j, &res) || !res.required) continue;
        res.label[sizeof res.label - 1] = '\0';
        add(res.label);
        found = true;
      }
    }
    // A feature unknown to the local provider, or without required resources, is named by its id,
    // so the tooltip does not lose it.
    if (!found) add(feature);
  }
  std::string joined;
  for (const std::string& l : labels) joined += (joined.empty() ? "" : ", ") + l;
  return joined;
}

// Joins package, feature and resource ids into one text that changes whenever an entry is added,
// removed or reordered. An empty list gives an empty text, which `lobby_files_decide` depends on.
std::string lobby_files_signature(const std::vector<LobbyMissingFile>& list) {
  std::string s;
  for (const LobbyMissingFile& e : list) s += e.package_id + "/" + e.feature_id + "/" + e.resource.id + ";";
  return s;
}

// Decides when the missing-files popup should open by itself. It opens for the first missing file
// and when the signature becomes longer, and stays as it is when nothing changed. From "a/b/c;" to
// "a/b/c;a/b/d;" the length goes from 6 to 12 and it opens; going back to 6 only records the new
// text.
void lobby_files_decide(const std::string& sig, std::string* seen, bool* open) {
  if (sig.empty()) {
    // Forgetting the signature makes a later need count as new, so the popup can open again even
    // for a file that was missing before.
    seen->clear();
    *open = false;
    return;
  }
  if (sig == *seen) return;
  if (seen->empty() || sig.size() > seen->size()) *open = true;
  *seen = sig;
}

// Rebuilds the missing list on each frame and offers a file button for every entry. Once the last
// file is in order, `lobby_files_decide` clears the open flag, and passing that flag to
// BeginPopupModal makes ImGui close the dialog without a click.
void draw_lobby_mod_files_popup(LauncherModel* m, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* t, bool host) {
  const std::vector<LobbyMissingFile> list = lobby_local_missing_files(m, t);
  lobby_files_decide(lobby_files_signature(list), &s_lobby_files_seen, &s_lobby_files_open);
  const char* title = "Mod files needed";
  // The popup stays away while the file picker is open and comes back afterwards if files are
  // still missing, since the open flag is untouched by the picking.
  if (!list.empty() && s_lobby_files_open && !g_picker.open && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  if (!ImGui::BeginPopupModal(title, &s_lobby_files_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
  wrapped(th.text, 520.0f,
          host ? tr("Mods enabled for this lobby use files from your own copy of other games. Select them before you "
                    "start the match.")
               : tr("The host enabled mods that use files from your own copy of other games. Select them so the "
                    "match can start."));
  ImGui::Spacing();
  for (const LobbyMissingFile& e : list) {
    // The three ids together tell entries apart; the label alone would not do as an id, as all the
    // buttons carry one of two texts.
    const std::string id = e.package_id + "/" + e.feature_id + "/" + e.resource.id;
    ImGui::PushID(id.c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(e.resource.label);
    ImGui::SameLine();
    ImGui::TextColored(lng_vec4(th.text_muted), "(%s)", e.mod_name.c_str());
    if (e.resource.description[0]) wrapped(th.text_muted, 520.0f, e.resource.description);
    wrapped(th.warn, 520.0f, e.resource.status[0] ? e.resource.status : tr("Not selected"));
    if (ImGui::Button(e.resource.path[0] ? tr("Change file") : tr("Select file")))
      pick_mod_feature_resource(m, e.package_id.c_str(), e.feature_id.c_str(), e.resource, nullptr);
    ImGui::PopID();
  }
  ImGui::Separator();
  ImGui::Spacing();
  if (ImGui::Button(tr("Later"), ImVec2(120.0f, 0.0f))) {
    // The signature stays recorded, so the same list does not bring the popup back on the next
    // frame.
    s_lobby_files_open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// ---- The lobby view

void draw_lobby(LauncherModel* m, const LauncherTheme& th) {
  // Draws one frame of the lobby: it services the netplay table, takes a single snapshot of the
  // room, draws the seats and the chat from it, and runs the dialogs last. Without netplay or a
  // callback table nothing is drawn.
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!m->game.netplay_enabled || !t) return;
  np_display_choice(m);
  void* ud = t->user_data;
  // The pump runs before anything is read, so the error, the launch state and the snapshot below
  // reflect what it has just processed.
  if (t->pump) t->pump(ud);
  np_ingest_last_error(m, t);
  // Reports card availability on each frame, so a card enabled or removed elsewhere is noticed.
  // The last argument is -1 here, while the icon's click passes 0 or 1 to change the offer.
  if (launcher_model_is_psx(m) && t->set_memcard_offer) t->set_memcard_offer(ud, np_memcard_available(m) ? 1 : 0, -1);
  // Readiness is repeated on each frame from `launcher_model_can_launch`, so the other players see
  // it change soon after a game copy is chosen.
  if (t->set_local_ready) t->set_local_ready(ud, launcher_model_can_launch(m) ? 1 : 0);
  // This is how a guest gets into the match, and also a host whose start was accepted but not yet
  // pending when PLAY was pressed.
  if (t->launch_pending && t->launch_pending(ud) != 0) np_try_launch(m);
  // The room can end during the pump. The view is then left to `np_route_lobby`, and only a short
  // notice is drawn instead of seats that no longer apply.
  if (!in_room(m, t)) {
    muted(th, tr("Leaving lobby\u2026"));
    return;
  }
  LobbySnapshot s;
  np_lobby_snapshot(m, t, &s);
  const bool host = s.is_host;
  // The two views share one numbering: players start at 0 and spectators at the snapshot's
  // spectator base. They refer to arrays inside `s`, which must outlive them.
  const LobbySeatView players{s.seats, s.seat_taken, s.seat_count, 0, false, "P"};
  const LobbySeatView spectators{s.spectators, s.spectator_taken, s.spectator_count, s.spectator_base, true, "S"};
  const LobbySeatView views[2] = {players, spectators};
  // Without spectator seats only the player view takes part in the drop lookup.
  const int view_count = s.spectator_count > 0 ? 2 : 1;

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // With enough width the chat sits beside the seats: 1200 pixels leave 1200 - 380 - 20 = 800 for
  // the tables. Otherwise it goes below them, taking 320 in height plus a gap of 12, and the seats
  // keep at least 120.
  const bool beside = np_lobby_side_beside(avail.x);
  begin_container("lobby_seats", ImVec2(beside ? avail.x - 380.0f - 20.0f : 0.0f, beside ? avail.y : std::max(120.0f, avail.y - 320.0f - 12.0f)),
                  ImGuiChildFlags_None);
  ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("PLAYERS"));
  ImGui::SameLine();
  ImGui::TextColored(lng_vec4(th.text_muted), tr("  %d / %d seated"), s.seated, s.seat_count);
  if (m->np_status[0]) wrapped(th.warn, 0.0f, m->np_status);
  if (s.link_layout) {
    ImGui::TextColored(lng_vec4(th.accent), "%s", tr("PSX-Link lobby"));
    ImGui::SameLine(0.0f, 0.0f);
    muted(th, tr(" \u2014 two linked consoles, 2 players each"));
    muted(th, tr("Console A \u2014 Players 1 & 2"));
    seat_table(m, th, t, "lobby_players_a", players, 0, 2, views, view_count, host);
    muted(th, tr("Console B \u2014 Players 3 & 4"));
    // The second console starts at seat index 2 and ends at the seat count, at most 4, so a room
    // with three seats shows a single row here.
    seat_table(m, th, t, "lobby_players_b", players, 2, std::min(s.seat_count, 4), views, view_count, host);
    // Console B counts as empty when its existing seats are open. With three seats only index 2 is
    // tested, because index 3 is not part of the room.
    if (s.seat_count < 3 || (!s.seat_taken[2] && (s.seat_count == 3 || !s.seat_taken[3])))
      muted(th, tr("Console B is empty \u2014 the match will start as a standard 2-player race."));
  } else {
    if (s.spectator_count > 0) muted(th, tr("Players"));
    seat_table(m, th, t, "lobby_players", players, 0, s.seat_count, views, view_count, host);
  }
  if (launcher_model_is_psx(m) && t->set_memcard_offer && s.seat_count > 1 && s.seat_taken[1]) {
    const KeshLauncherCNetplayMember& p2 = s.seats[1];
    if (np_memcard_in(p2, !t->memcard_sharing || t->memcard_sharing(ud) != 0)) {
      char line[192];
      std::snprintf(line, sizeof line, tr("P2 (%s) brings their memory card \u2014 it is slot 2 for everyone this match."),
                    p2.name);
      muted(th, line);
    }
  }
  if (s.spectator_count > 0) {
    muted(th, tr("Spectators"));
    seat_table(m, th, t, "lobby_spectators", spectators, 0, s.spectator_count, views, view_count, host);
    for (int i = 0; i < s.spectator_count; ++i)
      if (s.spectator_taken[i] && s.spectators[i].is_host) {
        wrapped(th.text_muted, 0.0f,
                host ? tr("You are hosting from the spectator table: you keep save states and the host controls; your "
                          "controller is not in the game.")
                     : tr("The host is spectating and still runs the match."));
        break;
      }
  }
  if (launcher_model_is_psx(m) && s.seat_count > 0) {
    static const char* kNote =
        "\nNote: Save states are not cross compatible with SCPH1001 and HomeBIOS sessions";
    char line[256];
    // The note is chosen from the whole snapshot; any value outside 1 to 3 shows nothing.
    switch (np_lobby_bios_note(s)) {
      case 1:
        std::snprintf(line, sizeof line, "%s%s", tr("Host has selected HomeBIOS for this session."), kNote);
        wrapped(th.ok, 0.0f, line);
        break;
      case 2:
        std::snprintf(line, sizeof line, "%s%s", tr("All users agree on proprietary BIOS SCPH1001.bin for this session."), kNote);
        wrapped(th.ok, 0.0f, line);
        break;
      case 3:
        std::snprintf(line, sizeof line, "%s%s",
                      tr("1 or more users lacks proprietary BIOS, using HomeBIOS for this session instead."), kNote);
        wrapped(th.warn, 0.0f, line);
        break;
      default: break;
    }
  }
  // State 1 is a request still waiting. A refusal, -1, stays on screen until the player confirms
  // it, while state 2 is cleared at once without a message. Without the callback the state counts
  // as 0.
  const int swap_state = t->swap_request_state ? t->swap_request_state(ud) : 0;
  if (swap_state == 1) {
    muted(th, tr("Waiting for the other player to accept the seat swap\u2026"));
  } else if (swap_state == -1) {
    ImGui::TextColored(lng_vec4(th.warn), "%s", tr("That player kept their seat."));
    ImGui::SameLine();
    if (ImGui::SmallButton("OK##swapres") && t->clear_swap_result) t->clear_swap_result(ud);
  } else if (swap_state == 2 && t->clear_swap_result) {
    t->clear_swap_result(ud);
  }
  const double now = ImGui::GetTime();
  if (s_swap_decline_until > now) {
    char line[96];
    // The cut-off fraction is made up by adding one, so 12.3 seconds left reads 13 and the last
    // part of a second reads 1, not 0.
    std::snprintf(line, sizeof line, tr("Declining seat requests for another %d s."),
                  static_cast<int>(s_swap_decline_until - now) + 1);
    muted(th, line);
  }
  if (host && (t->move_member || t->kick_member))
    muted(th, s.spectator_count > 0
                  ? tr("Drag a row to move a player; drag between the tables to move somebody in or out of play.")
                  : tr("Drag a row to move a player to another seat."));
  ImGui::EndChild();
  ImGui::PopStyleColor();

  if (beside)
    ImGui::SameLine(0.0f, 20.0f);
  else
    ImGui::Dummy(ImVec2(0.0f, 12.0f - ImGui::GetStyle().ItemSpacing.y));
  begin_container("lobby_side", ImVec2(beside ? 380.0f : 0.0f, beside ? avail.y : 320.0f), ImGuiChildFlags_None);
  // The chat panel needs all three callbacks, since it sends, counts and reads lines through them;
  // if one is missing, a notice takes its place.
  if (t->lobby_chat_send && t->lobby_chat_count && t->lobby_chat_line) {
    const ChatPanelIo io{ud, t->lobby_chat_send, t->lobby_chat_count, t->lobby_chat_line};
    draw_chat_panel(m, th, io, "lobby_chat", tr("CHAT"), tr("Say hello \u2014 everyone in the room sees this."),
                    tr("Message the lobby\u2026"), "Chat is not available in this room.", m->np_lobby_chat_input,
                    &m->np_lobby_chat_seen, &m->np_lobby_chat_refocus);
  } else {
    ImGui::TextColored(lng_vec4(th.accent_text), "%s", tr("CHAT"));
    muted(th, tr("This build does not have lobby chat."));
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();

  // The dialogs run after both child windows are closed, so their popup ids belong to the lobby
  // window and not to a panel inside it.
  settings_dialog(m, th, t, host);
  swap_dialog(m, th, t, s);
  rom_dialog(m, th, s);
  lobby_mods_dialog(m, th, t, host);
  // The files popup waits until the mods dialog is closed and the game copy is selected, so it
  // does not compete with the dialogs for those.
  if (!m->np_lobby_mods_open && !s.cannot_launch) draw_lobby_mod_files_popup(m, th, t, host);
}

// Draws the button row below the lobby: leave, settings and mods on the left, and on the right
// PLAY for the host, a game selection button for a guest without a copy, or a waiting text. It
// takes its own snapshot, as it is drawn apart from the lobby view.
void draw_lobby_footer(LauncherModel* m, const LauncherTheme& th, float x0, float y, float width) {
  KeshLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  void* ud = t->user_data;
  LobbySnapshot s;
  np_lobby_snapshot(m, t, &s);
  const bool host = s.is_host;
  ImGui::SetCursorPos(ImVec2(x0, y));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.55f, 0.12f, 0.14f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.68f, 0.16f, 0.18f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.45f, 0.09f, 0.10f, 1.0f));
  const bool leave = ImGui::Button(tr("Leave Lobby"), ImVec2(150.0f, 46.0f));
  ImGui::PopStyleColor(3);
  if (leave) {
    // Clears what belongs to this room before leaving: the LAN flag, the open dialogs and the
    // dismissed ROM prompt. `np_route_lobby` also switches to view 3 when a room ends by itself,
    // but it does not reset that prompt.
    s_lobby_rom_dismissed = false;
    m->np_room_is_lan = 0;
    m->np_lobby_settings_open = 0;
    m->np_lobby_mods_open = 0;
    m->np_room_max_players = 0;
    if (t->leave_room) t->leave_room(ud);
    launcher_model_set_view(m, 3);
    m->netplay_screen = 0;
    // The rest of the footer works on the snapshot of the room just left, so drawing stops here
    // for this frame.
    return;
  }
  ImGui::SameLine(0.0f, 12.0f);
  if (ImGui::Button(host ? tr("Settings##lobby") : tr("Room Info"), ImVec2(130.0f, 46.0f))) {
    // Makes the dialog load the table's current values once before the host starts to edit.
    g_lobby_settings_synced = false;
    m->np_lobby_settings_open = 1;
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", host ? tr("Room address, match settings, and the mod plan")
                                 : tr("Room address and the settings the host chose"));
  if (m->game.mod_provider) {
    ImGui::SameLine(0.0f, 12.0f);
    if (ImGui::Button(host ? tr("Mods##lobby") : tr("View Mods"), ImVec2(130.0f, 46.0f))) m->np_lobby_mods_open = 1;
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", host ? tr("Pick the mods everyone in this lobby will run")
                                   : tr("See the mods the host has enabled for this lobby"));
  }
  ImGui::SetCursorPos(ImVec2(x0 + width - 210.0f, y));
  if (host) {
    const bool can = !s.cannot_launch;
    // PLAY needs two seated players, a game copy here, nobody waiting, and no missing files either
    // here or at another player. Spectators do not help to reach the two.
    const bool enabled = s.seated >= 2 && can && s.waiting_count == 0 && s.needs_files_count == 0 && s.local_missing_count == 0;
    if (neon_cta("##lobby_play", tr("PLAY"), ImVec2(210.0f, 46.0f), enabled, true)) {
      // The settings go out in a fixed order: rollback, then delay, then prediction, then the mod
      // plan, and the start last, so that `start_match` finds them in place.
      const bool rollback = m->netplay_room_settings[0] != 0;
      if (t->set_rollback) t->set_rollback(ud, rollback ? 1 : 0);
      const int highest = np_highest_peer_latency(t);
      // Without the manual option the delay is computed now from the highest peer latency and
      // overwrites the value shown in the dialog. A manual value was already sent when it was
      // edited.
      if (!m->np_manual_delay && t->set_input_delay) {
        m->netplay_room_settings[1] = np_auto_input_delay(highest, rollback);
        t->set_input_delay(ud, m->netplay_room_settings[1]);
      }
      if (rollback && !m->np_manual_prediction && t->set_input_prediction) {
        // Prediction is derived from the delay, so this has to come after the delay is settled. By
        // the quoted rule P = 4 + D, a delay of 7 gives 11.
        m->netplay_room_settings[2] = np_auto_prediction(m->netplay_room_settings[1]);
        t->set_input_prediction(ud, m->netplay_room_settings[2]);
      }
      // The plan counts as ready unless the table reports missing mods; a table that cannot count
      // them is taken as having none missing.
      if (t->set_plan_ready) t->set_plan_ready(ud, !(t->lobby_mods_missing && t->lobby_mods_missing(ud, 1) != 0));
      if (!t->start_match || t->start_match(ud, &m->settings) != 0) {
        lm_copy(m->np_status, "Could not start lobby (need at least two players, or server rejected start).");
      } else {
        m->np_status[0] = '\0';
        // The launch may already be pending when `start_match` returns, and is then tried at once.
        // If not, the check at the top of `draw_lobby` picks it up in a later frame.
        if (t->launch_pending && t->launch_pending(ud) != 0)
          np_try_launch(m);
        else
          lm_copy(m->np_status, "Starting match\u2026");
      }
    }
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      // Names the first unmet condition, starting with what the host must wait for or do here and
      // ending with the other players. The last text is reached only when every earlier test
      // passed, which leaves missing files at another player.
      const char* why = s.seated < 2             ? "Waiting for another player to join"
                        : !can                   ? "Select your copy of the game first"
                        : s.local_missing_count  ? "Select the files this lobby's mods need first"
                        : s.waiting_count        ? "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"
                                                 : "Waiting for every player to select the files this lobby's mods need";
      ImGui::SetTooltip("%s", tr(why));
    }
  } else if (s.cannot_launch) {
    // A guest without a game copy gets the selection button in PLAY's place, so the choice is
    // still at hand after "Later" was pressed in the ROM dialog.
    char label[64];
    std::snprintf(label, sizeof label, tr("Select %s\u2026"), noun(m));
    if (neon_cta("##lobby_select_rom", label, ImVec2(210.0f, 46.0f), true, false)) lobby_pick_game_rom(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("The match cannot start until you select your copy of the game."));
  } else {
    const char* wait = tr("Waiting for the host to start\u2026");
    // Right-aligns the text to the end of the footer by its measured width and centres it on the
    // 46-pixel button height.
    ImGui::SetCursorPos(ImVec2(x0 + width - ImGui::CalcTextSize(wait).x, y + (46.0f - ImGui::GetTextLineHeight()) * 0.5f));
    muted(th, wait);
  }
}
