// The online-play screens' shared operations over the host's callback table: the player's name,
// connecting and listing rooms, joining, the host's error codes as sentences, the match hand-off, this
// machine's host addresses, the blocked list, the room picture, the network settings file and UDP port
// probes. Every model operation does nothing (or returns its neutral value) without online play or a
// table, and tests each slot before calling it. UI thread only.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"

// The model's callback table, or null without online play.
KeshLauncherCNetplayCallbacks* np_table(const LauncherModel* model);

// Online-play starting values for launcher_model_init: name, lobby URL, player limit and rollback
// from the table.
void np_model_init(LauncherModel* model);
// The last step of launcher_model_init: a game that starts online play at once (`netplay_autostart`)
// or shows the launcher again after a match (`netplay_return_to_lobby`) opens on the room list in
// online mode, with the room's rollback and input delay, and the LAN room it returns to.
void np_model_open_online(LauncherModel* model);

// The signed-in account's name, else the typed name; never null, may be empty.
const char* np_effective_name(const LauncherModel* model);
void np_connect_and_list(LauncherModel* model);
// Sends the blocked list once per connection and again whenever it changes; call every frame.
void np_push_blocks(LauncherModel* model);
void np_refresh_host_ip(LauncherModel* model);
void np_join_selected(LauncherModel* model);
void np_automatch_queue(LauncherModel* model, const char* queue_id);
void np_ingest_last_error(LauncherModel* model, KeshLauncherCNetplayCallbacks* table);
void np_try_launch(LauncherModel* model);
// Opens the ROM picker so a guest who cannot launch selects their own copy of the game.
void lobby_pick_game_rom(LauncherModel* model);
int np_guess_local_seat(const LauncherModel* model);

// "<user folder>/saves/netplay/network settings"; false when the launcher has no user folder.
bool np_network_settings_path(const LauncherModel* model, char* out, size_t size);
// Publishes the file atomically; false (with a line on stderr) when it cannot be written.
bool np_save_network_settings(const LauncherModel* model);
// Reads the file when it exists; false when it could not be opened.
bool np_load_network_settings(LauncherModel* model);

struct LobbySnapshot {
  KeshLauncherCNetplayMember seats[8];
  bool seat_taken[8];
  KeshLauncherCNetplayMember spectators[4];
  bool spectator_taken[4];
  int seat_count;  // 2..8
  int spectator_count;
  int spectator_base;
  int seated;
  int waiting_count;
  char waiting_names[160];
  int needs_files_count;
  char needs_files_text[256];
  int local_missing_count;
  char local_missing_names[160];
  bool cannot_launch;
  bool is_host;
  bool link_layout;
};
void np_lobby_snapshot(LauncherModel* model, KeshLauncherCNetplayCallbacks* table, LobbySnapshot* out);

// ---- UDP ports (no launcher state) ----
// 1 when a UDP socket binds 0.0.0.0:port (probe closed at once); 0 otherwise or outside 1..65535.
int launcher_udp_port_available(int port);
// First free port from `start` (outside 1..65535: 7777), trying `count` ports (<= 0: 32), never past
// 65535; -1 when none.
int launcher_udp_find_free_port(int start, int count);
// "0.0.0.0:<port>" with the first free port of 7778..7809; 0, or -1 when none is free, the buffer is
// null or below 16 bytes, or the text does not fit.
int launcher_udp_prepare_guest_bind(char* buffer, size_t size);
// The number after the last ":" when 1..65535, else 7777.
int launcher_endpoint_port(const char* endpoint);
// Rewrites the buffer as "host:port" (host: the text before the last ":", at most 63 characters; empty
// becomes "0.0.0.0"). 0, or -1 for a null buffer, capacity below 4, a bad port or no room.
int launcher_endpoint_set_port(char* endpoint, size_t capacity, int port);
