// The launcher's whole state: one plain record that the screens read every frame and change only
// through the launcher_model_ operations. It owns no pointer: every pointer in it refers to the host's
// game information (which must outlive the model) or to constant tables, and every text is a bounded,
// NUL-terminated array. Every operation takes the model first; a null model does nothing and a query
// on it gives the empty answer (0, -1 or ""), except where a declaration says otherwise.
//
// The operations are declared by concern: launcher_model_util.h (helpers), launcher_sidecars.h (the
// remembered choices, disc roster and texts), launcher_rom.h (loading a ROM or disc),
// launcher_settings_ops.h (the settings controls), launcher_jobs.h (setup jobs and the launch),
// launcher_bios.h, launcher_setup.h and launcher_cards.h.
#pragma once

#include <cstdint>

#include "state/launcher_interface.h"

struct LauncherModel;

struct LauncherPadButton {
  const char* name;
  int32_t index;
};

struct LauncherPadMode {
  int32_t id;
  const char* name;
  int32_t buttons;
};

// One console's constant profile; the model keeps a pointer to one of the kSystemProfile rows.
struct LauncherSystemProfile {
  const char* id;  // "psx", "snes", ...; PS1-only behaviour compares it with "psx"
  const char* display_name;
  const char* key;  // the id again, or null
  const char* media_word;
  const LauncherPadButton* pad_buttons;
  int32_t pad_button_count;
  const char* pad_image;
  const char* pad_image_analog;
  const char* pad_image_digital;
  int32_t max_ports;
  const LauncherPadMode* pad_modes;  // null: none
  int32_t pad_mode_count;
  int32_t pak_ports;
  int32_t tabbed_dashboard;
  int32_t card_tab_style;  // 2: memory cards shown as tabs
  int32_t card_tab_count;  // 1 or 2 (any other value counts as 2)
  // Sample card usage for a game without a card inspector; null in every profile of this build.
  int (*memcard_query)(const LauncherModel* model, int slot);
  int32_t widescreen_cells;
  int32_t disc_verification;  // the disc verifier judges the loaded disc; PLAY needs verdict 1 or 2
  int32_t verdict_block;
  uint32_t hotkey_mask;
  const char* const* dashboard_panels;  // null-terminated
  const char* const* settings_panels;
  const char* const* controller_panels;
  const char* const* screen_kinds;
  int32_t screen_kind_count;
  const char* const* rom_patterns;
  int32_t rom_pattern_count;
  const char* rom_filter_label;
  const char* const* renderer_labels;  // two names, or null
  int32_t audio_panel;
  const char* brand_image;
  const char* wordmark_image;
  // The binding table's grid: `grid_rows` rows of `grid_columns` buttons, `grid` the button index of
  // each cell, row by row; null: none. The table shows each grid row as one of its columns.
  const int32_t* grid = nullptr;
  int32_t grid_rows = 0, grid_columns = 0;
};

extern const LauncherSystemProfile kSystemProfilePsx, kSystemProfileSnes, kSystemProfileN64, kSystemProfileGba,
    kSystemProfileGb, kSystemProfileGbc, kSystemProfileNes, kSystemProfileGenesis, kSystemProfileNds,
    kSystemProfileCdi, kSystemProfile_vb, kSystemProfile_smsgg;
extern const LauncherPadButton kPsxPadButtons[24];
// The binding table's columns for `buttons` active buttons: the profile grid's rows when the grid
// holds exactly that many buttons, else 0 (no grid).
int launcher_profile_grid_columns(const LauncherSystemProfile* profile, int buttons);
// The button shown at table cell `cell` (cells run across the row first): through the grid when one
// applies, else the cell itself.
int launcher_profile_grid_button(const LauncherSystemProfile* profile, int buttons, int cell);
// Player 1's default key names of the first 12 buttons.
extern const char* const kP1Defaults[12];

// One row of the start-from list (filled by the start-from scan).
struct LauncherStartEntry {
  int32_t kind;  // 1 save state, 2 replay
  int32_t slot;  // 0..11; -1 for a replay of the replays folder
  int32_t disc;  // 0: none named
  int32_t build_match;  // 0 not known, 1 this build, 2 another
  int32_t anchored;
  int32_t partial;
  uint32_t frames;
  int64_t mtime;
  char label[96];
  char path[512];
  char thumb_path[512];
  int32_t thumb_offset;
  int32_t thumb_width;
  int32_t thumb_height;
};

struct LauncherStartStats {
  uint32_t hash_known;
  uint32_t skipped_other;
  uint32_t states_dropped;
  uint32_t replays_dropped;
};

constexpr int kLauncherMaxDiscs = 8;
constexpr int kLauncherMaxStartEntries = 48;
constexpr int kLauncherHotkeyCount = 27;
constexpr int kLauncherCameraBinds = 12;

// The host's transfer-pak record, kept whole for the screens; the model reads none of it.
struct LauncherTpakInfo {
  uint8_t bytes[256];
};

// What is being rebound on the controller pages.
struct LauncherCapture {
  uint8_t capturing, pad, mouse_allowed, map_all, map_all_pad, assist, hotkey, camera;
  uint8_t wait_release;  // gamepad input is ignored until the player's pad is back at rest
  int32_t button;
  int32_t slot;  // 0 primary, 1 secondary
  int32_t map_all_pos;
  int32_t hotkey_index, hotkey_slot;
  int32_t camera_index;
  float timer, timeout;
};

struct LauncherModel {
  // ---- Game description: the host's record copied whole, counts forced to 0 where the pointer is
  // null, pointers dropped where the count is not positive, and the clamps applied. Without a setup
  // host the setup callbacks, texts and toolchain flags stay zero.
  KeshLauncherCGameInfo game;
  const char* title;         // "Unknown Game" when the host gives none
  const char* region;        // "" when none
  const char* media_word;    // "ROM" when none
  const char* rom_cfg_name;  // the ROM sidecar's name, "rom.cfg" when none
  int32_t port_count;        // 1..8, at most the profile's ports
  int32_t direct_shortcut;   // 0-based, or -1
  uint8_t netplay_available;
  uint8_t setup_mode;
  uint8_t setup_requires_generate;
  uint8_t native_saves_offered;
  uint8_t start_from_available;
  uint8_t snes;  // set by the run window for "SUPER NINTENDO"
  int32_t shortcut_key_defaults[16];
  int32_t shortcut_pad_defaults[16];

  // ---- Setup results
  uint8_t setup_generated;
  uint8_t disc_refused;
  uint8_t regional_restart;
  char last_job_output[512];

  // The program's folder, with its final separator; empty when unknown or too long.
  char program_folder[512];

  // ---- Controller paks (other consoles)
  LauncherTpakInfo tpak[4];
  uint8_t tpak_inspected[4];

  // ---- Online play and mods
  uint8_t netplay_mode;    // online mode entered
  uint8_t netplay_screen;  // the online screens' flag, cleared when view 3 is left
  int32_t mods_list_state;  // 0 features, 1 installed packages
  char mod_message[256];
  int32_t mod_selected_feature;  // provider index on the features screen
  int32_t mod_selected_package;  // provider index on the packages screen
  char mod_search[96];           // shared by both mod screens
  uint8_t quick_mods_offered;    // features can be marked for the quick-mods card

  // ---- ROM patch, MSU-1 and password (other consoles)
  char prepared_rom_path[512];
  char prepared_sha1[41];
  char patch_status[256];
  uint8_t msu1_patch_offered;
  uint8_t msu1_patch_decided;
  char password_text[128];
  uint8_t zapper_mouse;      // NES light gun: the mouse aims it
  uint8_t zapper_crosshair;  // NES light gun: a crosshair is drawn

  // ---- Console
  const LauncherSystemProfile* system_profile;

  // ---- Loaded ROM or disc
  uint8_t rom_loaded;
  uint8_t rom_locked;
  uint8_t rom_crc_match;
  uint8_t rom_sha256_match;
  uint8_t rom_sha1_match;
  int32_t rom_verdict;  // 0 none, 1 verified, 2 not verified, 3 wrong, 4 not recognised, 5 archive, 6 unreadable
  char rom_path[512];
  char rom_name[128];
  char rom_size_text[48];
  char rom_sha256[65];
  char rom_sha1[41];
  char rom_crc32[9];
  char rom_dump_name[128];
  char rom_report[1024];

  // ---- Disc roster and the disc verifier's results
  int32_t disc_count;     // 0..8
  int32_t disc_selected;  // -1 or 0..count-1
  char disc_located_paths[kLauncherMaxDiscs][512];
  char disc_labels[kLauncherMaxDiscs][32];
  char disc_serial[16];
  char disc_region[8];
  uint8_t disc_is_expected;
  int32_t disc_verdict;  // 0 not checked, 1 ok, 2 warning, 3 refused
  int32_t disc_netplay_tracks;
  int32_t disc_netplay_ok;
  char disc_fingerprint[65];
  char disc_netplay_note[160];
  int32_t disc_serial_state;  // 2: the serial belongs to another disc
  char disc_expected_serials[96];
  char disc_note_last[256];
  int32_t disc_note_reveal_count;

  // ---- Settings
  KeshLauncherCSettings settings;
  KeshLauncherCSettings settings_defaults;  // what restore defaults puts back; never changed
  uint8_t has_settings_defaults;
  uint8_t restore_defaults_confirm;

  // ---- Screen state
  int32_t view;          // 0..9
  int32_t exit_request;  // 0 stay, 1 play, 2 close, 3 relaunch after a rebuild
  int32_t configured_player;
  int32_t player_tab;
  int32_t card_tab;

  // ---- Start-from list
  LauncherStartEntry start_entries[kLauncherMaxStartEntries];
  int32_t start_count;
  int32_t start_selected;  // -1 none
  LauncherStartStats start_stats;

  // ---- Confirmations and setup wizard
  uint8_t skip_confirm_open;
  uint8_t pgo_confirm_open;
  uint8_t fmv_timing_confirm_open;
  uint8_t setup_wizard_open;
  int32_t setup_wizard_step;  // 0 build tools, 1 BIOS and disc images
  // The wizard's generate step works on the disc chosen above (else it asks for a file), and the
  // wizard finishes by itself once setup can finish. The game information carries neither, so
  // this build always takes the chosen disc and keeps the finish button.
  uint8_t prepare_uses_rom;
  uint8_t setup_auto_finish;
  uint8_t toolchain_ready;
  uint8_t toolchain_update_available;
  uint8_t toolchain_update_skipped;
  uint8_t toolchain_download_allowed;
  char toolchain_installed_version[64];
  char toolchain_available_version[64];
  char toolchain_zip_path[512];

  // ---- BIOS
  uint8_t bios_ready;
  uint8_t bios_crc_warning;
  uint8_t bios_needs_prepare;
  uint8_t open_bios_offered;
  uint8_t bios_builtin;
  uint8_t bios_rejected;
  uint8_t bios_confirm_open;
  uint8_t bios_confirm_from_setup;
  uint8_t bios_trial;
  uint8_t bios_play_prompt_open;
  char bios_status[256];
  char bios_pending_path[512];
  char bios_previous_path[512];

  // ---- Setup job and launch
  uint8_t job_busy;
  int32_t launch_state;  // 0 idle, 1 requested, 2 announced, 3 due or launched
  uint32_t job_generation;  // the job this model started; 0 none
  float job_pulse;
  float job_progress;       // the whole job, 0..1; -1 unknown
  float job_step_progress;  // the step the job reports now, 0..1; -1 when that report has no measure
  // Generate followed by its build is one job of two steps: 0 a single step, 1 the first, 2 the second.
  uint8_t job_chain_pos;
  char job_title[128];
  char job_status[256];
  char job_error[640];
  char job_error_reveal[640];
  int32_t job_error_reveal_count;

  // ---- Memory cards
  uint16_t memcard_used_mask[2];
  uint8_t memcard_formatted[2];
  uint8_t memcard_inspected[2];
  uint8_t memcard_fresh[2];

  // ---- Online-play screen
  char netplay_player_name[64];
  char netplay_player_name_copy[64];
  char netplay_host_name[256];
  char netplay_lobby_name[96];
  char netplay_port_text[16];
  char netplay_public_address[64];
  char netplay_direct_address[64];
  char netplay_direct_port[16];
  int32_t netplay_room_selected;
  int32_t netplay_room_capacity;  // 2..8
  int32_t netplay_room_settings[3];  // rollback (0/1), input delay, prediction frames
  // The online screens' shared state. The fields above serve as the helpers' name edit
  // (netplay_player_name), lobby URL (netplay_host_name), host name, port and address
  // (netplay_lobby_name, netplay_port_text, netplay_public_address), direct-join fields, selected room
  // and host player limit (netplay_room_capacity).
  int32_t np_mode;  // 0 not chosen, 1 LAN / Direct IP, 2 lobby server
  char np_status[160];
  uint8_t np_player_dialog_open;
  uint8_t np_name_prompted;
  uint8_t np_host_dialog_open;
  uint8_t np_network_dialog_open;
  uint8_t np_join_password_open;
  uint8_t np_direct_dialog_open;
  uint8_t np_automatch_dialog_open;
  uint8_t np_match_found_shown;
  uint8_t np_moderation_dialog_open;
  uint8_t np_report_dialog_open;
  uint8_t np_host_lan_only;
  uint8_t np_room_is_lan;
  uint8_t np_network_settings_read;  // the network settings file was read this run
  char np_player_dialog_msg[128];
  char np_host_dialog_msg[128];
  char np_host_password[64];
  char np_preferred_ip[64];
  char np_password[64];
  char np_lan_endpoint[96];
  int32_t np_room_max_players;
  int32_t np_host_addr_count;
  KeshLauncherCNetplayAddress np_host_addrs[8];
  // Lobby, chats and the report dialog. The match settings are netplay_room_settings.
  uint8_t np_lobby_settings_open;
  uint8_t np_lobby_mods_open;
  uint8_t np_manual_delay;
  uint8_t np_manual_prediction;
  uint8_t np_public_ip_fetched;
  uint8_t np_server_chat_refocus;
  uint8_t np_lobby_chat_refocus;
  char np_public_ip[64];
  char np_relay_info[200];
  char np_server_chat_input[256];
  uint32_t np_server_chat_seen;
  char np_lobby_chat_input[256];
  uint32_t np_lobby_chat_seen;
  char np_report_message_id[40];
  char np_report_name[64];
  int32_t np_report_reason;  // 0..6
  char np_report_note[512];
  char np_report_error[128];

  // ---- Player devices, binding capture and names
  int32_t device_index[8];
  char device_name[8][64];
  LauncherCapture capture;
  char key_label[8][24][32];
  char key_alt_label[8][24][32];
  char pad_label[8][24][32];
  char pad_alt_label[8][24][32];
  char camera_label[kLauncherCameraBinds][32];
  char hotkey_chords[kLauncherHotkeyCount][260];
};

// Builds the model from the host's settings (may be null: all zero before the checks), game
// information (may be null: a bare model) and the ROM or disc path of the command line (may be null
// or empty). Clears the record first; cannot fail. Must not run while a setup job of an earlier model
// still runs.
void launcher_model_init(LauncherModel* model, const KeshLauncherCSettings* settings,
                         const KeshLauncherCGameInfo* info, const char* rom_path);
// Copies the settings block into `out` (when given), then records a verified cartridge ROM in its
// sidecar.
void launcher_model_commit(LauncherModel* model, KeshLauncherCSettings* out);
// 1 when both texts are equal folding only A..Z; 0 otherwise (also when either is null).
int lps_streq_ci(const char* a, const char* b);
// The profile for a platform name (see launcher_model_init); `uses_ps1_offers` picks PS1 for an
// unknown name.
const LauncherSystemProfile* launcher_profile_for_platform(const char* platform_name, bool uses_ps1_offers);
// 1 when the profile's id is exactly "psx".
// 1 when the console profile's id is `id` ("psx", "snes", ...).
int launcher_model_is_system(const LauncherModel* model, const char* id);
int launcher_model_is_psx(const LauncherModel* model);
// 1 when the profile judges discs with the disc verifier (PS1, CD-i).
int launcher_model_disc_based(const LauncherModel* model);
// The word for the game's media ("Disc", …), or "ROM" when the profile gives none; never null.
const char* launcher_model_media_noun(const LauncherModel* model);
// The title the launcher shows (its header and, when the host names no game, its window): the host's
// title; else, for a loaded disc, the disc's serial, else its file name without the extension; else
// "Unknown Game". Never null; a static buffer the next call overwrites.
const char* launcher_model_shown_title(const LauncherModel* model);
