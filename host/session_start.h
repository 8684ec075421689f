// Phase B of the start-up: the launcher hand-off and the session start up to the machine's creation
// (mod commit, plug-in activation, save-state scope, the BIOS choice).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "config/user_settings.h"
#include "host/launcher_block.h"
#include "host/player_start.h"

// HomeBIOS shipped beside the program.
extern std::string s_bundled_bios_rel;

struct LauncherHandoffInputs {
  const char* argv0 = "";
  std::string title;
  std::string disc_proposal;  // the disc the launcher is offered
  bool disc_given = false;    // the proposal is the command line's: offered even when it cannot be used
  std::string bios_proposal;  // the start's BIOS text
  std::string cards[2];       // the start's memory-card files ("" default)
  bool card_enabled[2] = {true, true};
  int selected_disc = 1;
  int disc_count = 1;                  // discs of the game's set
  const PlayerStart* player = nullptr;  // controllers, language and the title's lock; null: defaults
  // The running values before settings.toml was applied (launcher_game_defaults) and the player
  // values of that moment: what "Restore Defaults" brings back. Null: no restore is offered.
  const TessivaneV4::UserSettings* defaults = nullptr;
  const PlayerStart* default_player = nullptr;
  std::string memcard_dir;              // the memory-card folder
  bool skip_launcher = false;           // settings.toml's skip-launcher choice
  bool renderer_named = false;          // settings.toml itself named the renderer
  bool vulkan_offered = false;
  LauncherGameInfoInputs game;          // what the launcher shows of the title
  bool memcard_dir_from_cli = false;    // --memcard-dir given: the launcher's card folder does not count
  bool resume_game = false;             // over a kept game: RESUME and QUIT GAME (which drops it)
  bool has_disc_crc = false;            // game.toml's disc CRC-32, which the disc check compares
  uint32_t disc_crc = 0;
  // The start's values that the player settings may change after "play".
  bool keep_intro = false, fast_boot = false, bios_hle = true;
  int32_t audio_buffer_ms = 180;
  int (*join_worker)() = nullptr;  // joins the overlay worker: 0, else the status to end with
};

struct LauncherHandoffResult {
  std::string disc_out;  // the disc the player chose ("" when none)
  bool played = false;
  // After "play": the BIOS text of the start (HomeBIOS's path when the player chose none), the
  // memory-card files and switches, and the selected disc of a set.
  std::string bios_text;
  std::string cards[2];
  bool card_enabled[2] = {true, true};
  int selected_disc = 0;
  PlayerStart player;        // the start's player values after "play"
  std::filesystem::path memcard_dir;  // the card folder the player chose, anchored ("" unchanged)
  bool keep_intro = false, fast_boot = false, bios_hle = true;
  int32_t audio_buffer_ms = 180;
  int32_t p1_device_id = 0;  // the gamepad the player chose for player 1
};

// What the launcher window is given, as the hand-off fills it: the settings block, the game
// information with the texts and lists it points to, and the disc it is offered. The game information
// points into the record, so it is filled in place and never copied.
struct LauncherHandoffRecords {
  LauncherHandoffRecords() = default;
  LauncherHandoffRecords(const LauncherHandoffRecords&) = delete;
  LauncherHandoffRecords& operator=(const LauncherHandoffRecords&) = delete;
  TessivaneV4::UserSettings snapshot;  // the settings in effect, which the read-back completes
  bool file_broken = false;            // settings.toml exists but does not parse: it is not rewritten
  LauncherBlockContext ctx;
  KeshLauncherCSettings settings{};
  KeshLauncherCSettings defaults{};  // the game's own values, kept files and paths of `settings`
  KeshLauncherCGameInfo info{};
  LauncherGameInfoStore store;
  std::string disc;     // the disc the launcher is offered ("" when none is usable)
  std::string exe_dir;  // the program's folder
};

// The running values as they stand (renderer, window, vsync, aspect, threads, hotkeys, volume),
// taken before settings.toml is applied: the game's own defaults.
TessivaneV4::UserSettings launcher_game_defaults();

// Fills the records the launcher window is given (the disc check's expectation included); SDL has
// started or not (the setup offers differ).
void launcher_handoff_records(const LauncherHandoffInputs& in, bool sdl_started, LauncherHandoffRecords* r);

// Runs the launcher window and carries out its verdict. -1 when the start goes on (play, no window),
// else the status to end with.
int launcher_handoff(const LauncherHandoffInputs& in, LauncherHandoffResult* out);

struct SessionInputs {
  const char* argv0 = "";
  std::string bios_text;     // the start's BIOS text
  bool bios_from_cli = false;
  std::string disc_path;
  bool online = false;
  std::string language;  // the start's language code; empty: none
};

// Commits the mod selection, activates the plug-ins, sets the save-state scope and chooses and
// activates the BIOS. -1 with `bios` set when the start goes on, else the status to end with.
// `mount_disc` (when given) receives the image to mount: a derived disc the mods built, else the
// start's own.
int session_start(const SessionInputs& in, std::filesystem::path* bios, std::string* mount_disc = nullptr);

// The match aspect choice of a width : height (0 standard, 1 16:9, 2 21:9); a non-positive side gives 0.
uint32_t session_match_aspect(int width, int height);

// The BIOS choice alone (part of session_start).
int session_choose_bios(const SessionInputs& in, std::filesystem::path* bios);
