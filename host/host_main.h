// The program's entry: main's whole body, so that tests run it in a child against recording fakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The unchanged argument vector, for later relaunches.
extern int g_main_argc;
extern char** g_main_argv;
// The game.toml in use ("" when none) and the game's display name for pickers.
extern std::string g_active_config_path, s_picker_game_name;
// settings.toml, for the launcher and the in-game overlay.
extern std::filesystem::path g_lnch_settings_path, g_overlay_settings_path;
extern int g_fullscreen;
// What the launcher's disc check compares against.
extern std::string g_lnch_expected_serial, g_lnch_argv0;
extern uint32_t g_lnch_expected_crc;
extern bool g_lnch_has_crc;

// The build's execution mode and identity (64 lower-case hexadecimal digits).
extern const char* const kTessivaneExecution;
extern const char* const kTessivaneIdentity;

struct LauncherHandoffInputs;

// Runs the start-up and returns the process exit status.
int tessivane_main(int argc, char** argv);
// The start-up up to the launcher decision, as tessivane_main runs it, and the launcher hand-off's
// inputs it leaves: -1 when the start goes on, else the status it ends with. For tools that show what
// the launcher is given.
int tessivane_launcher_inputs(int argc, char** argv, LauncherHandoffInputs* li);
