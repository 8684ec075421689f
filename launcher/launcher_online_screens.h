// The online-play screens over the host's callback table: the mode page and sign-in page, the player
// name dialog, the room list with its footer, the online dialogs, the lobby with its seat rows, chat,
// lobby mods and the files its mods need. Every screen draws from the table each frame and keeps no
// copy of the host's state. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "overlay/launcher_theme.h"
#include "state/launcher_interface.h"

struct LauncherModel;
struct LobbySnapshot;

// ---- Pieces without ImGui (decisions the screens make)

// The online card of the mode page for this frame; `now` is the clock in seconds and `since` the
// screen's memory of when a saved sign-in started being checked (updated here).
struct NpOnlineCard {
  bool enabled;
  const char* description;
  int line;  // 0 none, 1 checking, 2 still checking, 3 signed in, 4 not signed in
};
NpOnlineCard np_online_card(const LauncherModel* model, double now, double* since);
// The player-name dialog's store for a name typed while signed out: a default lobby name made from
// the old name follows the new one; a typed lobby name stays.
void np_store_typed_name(LauncherModel* model, const char* name);
// 1 to 5 digits with a value in 1..65535.
bool np_port_text_valid(const char* text);
// "—" for an unknown latency, "~N ms" for an estimate, "N ms"; `muted` tells the colour.
void np_latency_text(int latency_ms, bool estimated, char* out, size_t size, bool* muted);
// The rooms table's spectator cell: "N/M", or "No" when the room takes no spectators.
void np_spectators_text(const KeshLauncherCNetplayRoom& room, char* out, size_t size);
// The automatch button's raw label ("⚡ Queued 1:15", "⚡ Automatch").
void np_automatch_label(int state, int seconds, char* out, size_t size);
// The players panel beside the rooms at this width.
bool np_players_panel_beside(float width);
// The lobby's side panel beside the seats at this width.
bool np_lobby_side_beside(float width);
// The host's automatic input delay from the highest known peer latency (negative: unknown, ignored).
int np_auto_input_delay(int highest_ms, bool rollback);
int np_auto_prediction(int delay);
// The highest known latency of the members other than the local player; 0 when none is known.
int np_highest_peer_latency(KeshLauncherCNetplayCallbacks* table);
// The lobby's BIOS note: 0 none, 1 host on HomeBIOS, 2 everyone on the retail BIOS, 3 mixed.
int np_lobby_bios_note(const LobbySnapshot& snap);
// The local player's slot-1 memory card as the lobby offers it: no when slot 1 is off; the card
// check's verdict when it ran on the card's file; else yes.
bool np_memcard_available(const LauncherModel* model);
// P2's card is in the match: capable, present, offered, and the host lets guests bring cards.
bool np_memcard_in(const KeshLauncherCNetplayMember& p2, bool sharing);
// The report reason's label after the index is brought back into 0..6.
const char* np_report_reason_label(int32_t* reason);
// The two letters of a flag code (upper case), or false when the code draws nothing.
bool np_flag_letters(const char* code, char* first, char* second);

// Dropping a dragged member number onto a place of a lobby table; the result goes to np_status.
struct LobbySeatView {
  const KeshLauncherCNetplayMember* seats;
  const bool* taken;
  int count;
  int base;
  bool spectator_table;
  const char* prefix;
};
void lobby_drop(LauncherModel* model, KeshLauncherCNetplayCallbacks* table, const LobbySeatView* views, int view_count,
                const LobbySeatView& target_view, int target_index, int source, bool local_is_host);

// Sends the chat input: trims it, restores emoji, calls `send`; keeps the text on failure (with the
// failure text in np_status). True when a line went out.
struct ChatPanelIo {
  void* user_data;
  int (*send)(void* ud, const char* text);
  int (*count)(void* ud);
  int (*line)(void* ud, int index, KeshLauncherCNetplayChatLine* out);
};
bool chat_send_input(LauncherModel* model, const ChatPanelIo& io, char* input, const char* failure);

// ---- Lobby file parity
struct LobbyMissingFile {
  std::string package_id;
  std::string feature_id;
  std::string mod_name;
  KeshLauncherCModResource resource;
};
std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* model,
                                                        KeshLauncherCNetplayCallbacks* table);
std::string lobby_files_labels(const LauncherModel* model, const char* text);
std::string lobby_files_signature(const std::vector<LobbyMissingFile>& list);
// The prompt's open decision for a new signature; updates `seen` and `open`.
void lobby_files_decide(const std::string& signature, std::string* seen, bool* open);

// The host dialog's "Create Lobby" (true when the room was created; the reason otherwise in
// np_host_dialog_msg or np_host_create_status) and the direct-join dialog's "Join Direct" (the
// table's result; -1 without a table or a free guest port).
bool np_host_create(LauncherModel* model);
const char* np_host_create_status();
int np_direct_join(LauncherModel* model);

// ---- Screens
// "Your display": the local display size for online play, when the game offers two or more (at the
// top of the mode page, the room list and the lobby).
void np_display_choice(LauncherModel* model);
void draw_netplay_mode_page(LauncherModel* model, const LauncherTheme& th);
void draw_netplay_signin_page(LauncherModel* model, const LauncherTheme& th);
bool np_mode_card(const LauncherTheme& th, const char* id, const char* title, const char* description, float width,
                  bool online);
void draw_netplay_player_modal(LauncherModel* model, const LauncherTheme& th);
// The header's player-name button (views 3 and 8).
void draw_netplay_name_button(LauncherModel* model, const LauncherTheme& th, float x, float y);
// The header's "Mods: …" label of the lobby view.
void np_lobby_mods_label(const LauncherModel* model, char* out, size_t size);
void draw_netplay(LauncherModel* model, const LauncherTheme& th);
void draw_netplay_footer(LauncherModel* model, const LauncherTheme& th, float x0, float y, float width);
void draw_chat_panel(LauncherModel* model, const LauncherTheme& th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure, char* input,
                     uint32_t* last_seen, uint8_t* refocus);
void np_draw_country_flag(const LauncherTheme& th, const char* code);
void np_player_menu(LauncherModel* model, const LauncherTheme& th, const char* account_id, const char* name,
                    const char* message_id);
void draw_lobby(LauncherModel* model, const LauncherTheme& th);
void draw_lobby_footer(LauncherModel* model, const LauncherTheme& th, float x0, float y, float width);
// The frame's routing: switches to and from the lobby view while a room is entered or left.
void np_route_lobby(LauncherModel* model);
// Every online dialog, drawn every frame by the launcher frame.
void draw_online_dialogs(LauncherModel* model, const LauncherTheme& th);
void draw_lobby_mod_files_popup(LauncherModel* model, const LauncherTheme& th, KeshLauncherCNetplayCallbacks* table,
                                bool host);
