// The launcher's flat entry: the run window the host calls once, and the small services around it
// (SDL lifetime, the relaunch path after a rebuild, the command-line switches, the game version and
// the boot-timing marks).
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>

#include "state/launcher_interface.h"

// Runs the launcher window; the verdict: 0 play, 1 closed, 2 no window, 3 relaunch after a rebuild,
// 4 restart the host's start-up. `reserved` is not read. `path_out` (capacity `path_out_size`)
// receives the path to start.
int kesh_launcher_run_window(const char* title, KeshLauncherCSettings* settings, const KeshLauncherCGameInfo* info,
                             const char* reserved, const char* rom_path_in, char* path_out, int path_out_size);
// 1: SDL stays initialised when the launcher window closes (the game reuses it).
void kesh_launcher_set_preserve_sdl(int preserve);
// The folder the host keeps save states and replays in (its memory-card folder, one folder per BIOS
// below it): the start-from list is read there. Null or empty: "saves" in the program folder.
void kesh_launcher_set_saves_folder(const char* folder);
// The program path recorded by a successful rebuild: 1 with it copied (cut to size - 1), else 0.
int kesh_launcher_relaunch_exe(char* out, size_t size);
// Removes "--launcher", "--no-launcher" and "--skip-launcher" (up to a "--") from the vector; the
// mode: 0 not given, 1 force the launcher, 2 skip it.
int kesh_launcher_parse_cli_args(int* argc, char** argv);
int kesh_launcher_cli_should_skip(int mode, int skip_by_default, const char* unused);
const char* kesh_launcher_set_game_version(const char* text);
const char* kesh_launcher_get_game_version();
// One "[boot-timing]" line on stderr when PSX_LAUNCHER_BOOT_TIMING (or LNG_BOOT_TIMING) is on.
void launcher_boot_timing_mark(const char* name);

// ---- Pieces of the run window, exposed for tests ----

// The logical size kept in "launcher-window.ini" of `folder` ("" is the current folder); false with
// nothing changed when the file is missing or either value is not a whole number in 200..16384. For a
// file that exists but is refused, `problem` (when given) says "<path>: <reason>"; else it is empty.
bool launcher_window_size_read(const char* folder, int* width, int* height, std::string* problem = nullptr);
// Rewrites the size file atomically; false when a value is out of range or it cannot be written.
bool launcher_window_size_write(const char* folder, int width, int height);
// The folder of the launcher settings file path, with its separator ("" without one); false when it
// is too long for the size file.
bool launcher_window_size_folder(const char* settings_path, char* out, size_t size);

// The online-play hand-off named by KESH_NETPLAY_LAUNCH (`record_path`): 0 on success, 1 on failure,
// both reported on stderr and in "<record>.status".
int launcher_netplay_handoff(const char* record_path, const KeshLauncherCGameInfo* info,
                             KeshLauncherCSettings* settings, const char* rom_path_in, char* path_out,
                             int path_out_size);
// Records the relaunch path a rebuild left (empty clears it).
void launcher_set_relaunch_exe(const char* path);
