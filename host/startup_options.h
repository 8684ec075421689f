// The command line of the program: the results of the option scan, kept for the whole start-up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "state/psx_netplay.h"

struct StartupOptions {
  std::string bios_path = "bios/SCPH5552.BIN";
  bool bios_chosen = false;  // on the command line (or remembered); blocks the remembered one
  std::optional<std::string> game_path, disc_path, memcard_dir, data_dir, window_title;
  std::string debug_dir;  // --debug-dir: where the debug server writes (else the data folder's "debug")
  std::vector<std::string> set_overrides;  // every --set value, in command-line order
  int fullscreen_override = -1;            // 1 --fullscreen, 0 --windowed
  int renderer_override = -1;              // 0 software, 1 opengl, 2 vulkan
  int debug_port = -1;
  int game_mode = -1;  // 1 --game-mode, 0 --no-game-mode, -1 decide automatically
  bool launcher_forced = false;
  bool launcher_skip = false;
  bool launcher_disc_check = false;
  bool resume_game = false;  // --resume-game: the game "Return to launcher" kept is offered and resumed
  PsxNetplayConfig netplay{};
  std::string refused;  // the message for an option value the scan refused; the start ends with it
};

// Replay options: the replay to play, where its verdict goes, unthrottled play.
extern std::string g_replay_cli_path, g_replay_cli_verdict;
extern int g_replay_cli_fast;

// Scans argv[1..] into `o` (and the replay and headless globals). Unknown options and value options
// without their value are ignored; a value the scan cannot take (a --debug-port that is no port)
// leaves its message in `o->refused`. Path values that the shell split at spaces
// are joined again when the joined text names an existing file or folder.
void startup_scan_options(int argc, char** argv, StartupOptions* o);

// The value of a path option at argv[*i + 1]: the longest run of arguments joined with spaces that
// names an existing entry, stopping before an argument that begins with "--"; argv[*i + 1] alone
// when none exists. Advances *i to the last argument taken.
std::string startup_join_path_value(int argc, char** argv, int* i);
