// The last stage of the start-up: the machine built around the chosen BIOS and disc, the window (or
// none), renderer and audio, the guest run, and the program's orderly end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "input/memcard.h"
#include "runtime/core/cpu_state.h"
#include "state/psx_netplay.h"

struct MachineWarmRoute {
  uint32_t arm_lba = 0;
  std::vector<uint32_t> lbas;
  uint32_t rate = 32;  // sectors per frame
};

struct MachineRunInputs {
  const char* argv0 = "";
  std::string bios_path;                 // the activated BIOS image
  std::string disc_path;                 // empty: an empty drive
  std::vector<std::string> discs;        // the launch disc list
  int selected_disc = 1;                 // 1-based
  std::filesystem::path memcard_dir;     // also the program-set lock's folder
  std::string card_files[2];             // empty: the slot's default file
  bool card_enabled[2] = {true, true};
  std::string exe_program;               // a PS-X EXE started through the BIOS instead of a disc boot
  // From game.toml.
  bool game_loaded = false;
  // The game's compiled-code cache is on (game.toml's overlay_cache): its text may run as native code.
  bool game_native_code = false;
  std::string game_id, game_exe, config_path;
  uint32_t load_address = 0, entry_pc = 0;
  std::vector<int32_t> program_discs;
  std::string disc_speed;
  uint32_t instant_max_per_frame = 0;
  std::vector<MachineWarmRoute> warm_routes;
  bool bios_hle = true, keep_intro = false, fast_boot = false;
  // game.toml's own three, before the player's settings: an online match boots with these.
  bool game_bios_hle = true, game_keep_intro = false, game_fast_boot = false;
  std::string expected_serial;
  uint32_t expected_crc = 0;
  bool has_expected_crc = false;
  // The session.
  int debug_port = 4370;
  std::string debug_dir;  // where the debug server writes; empty: "debug" in the data folder
  int window_mode_cli = -1;  // -1 from settings, else 0 windowed / 1 fullscreen
  std::string window_title;  // empty: named after the disc (machine_window_title)
  int32_t audio_buffer_ms = 180;
  const PsxNetplayConfig* netplay = nullptr;  // active when enabled
  bool resume_game = false;  // the game "Return to launcher" kept is loaded at once (wins over PSX_LOAD_SLOT)
  // What the in-game menu shows of the title: its name and controller locks.
  std::string game_name;
  bool lock_mode = false, lock_device = false;
  int32_t locked_mode = 1;
  // Player 1: the device setting, the pad mode, the gamepad the launcher chose (1-based, 0 none) and the
  // dead zone.
  std::string p1_device = "keyboard";
  int32_t p1_mode = 1, p1_gamepad = 0, p1_deadzone = 3277;
};

// Runs the machine set-up and the guest; returns the exit status when the start ends (a refusal, a
// failed window) or the guest's top-level dispatch returned. A player's quit exits from the frame loop.
int machine_run(const MachineRunInputs& in);
// Registers an exit handler of the first session (std::atexit); tests replace it to watch.
extern int (*g_machine_register_exit_handler)(void (*handler)());
// Whether an online match is under way (psx_netplay_active); tests force it to reach the online-only
// steps, which this build never takes.
extern int (*g_machine_netplay_active)();
// Before the first guest frame of an online match: waits for the peer's admission and arms lockstep
// (`run_index`: the session count, 2 or more on a rematch). True when the match went back to the lobby
// instead; nothing happens offline.
bool machine_online_admission(int run_index);

// The window size for a usable display area (0 when unknown), a width setting (0 or less: chosen) and
// the display aspect; both sides even.
struct WindowSize {
  int width, height;
};
WindowSize machine_window_size(int usable_w, int usable_h, int width_setting, int aspect_num, int aspect_den);

// The game window's title: the one named (--window-title, runtime.window_title or the game's name),
// else for a game nobody named the disc's serial, else the disc file's name without its extension,
// else "Varnock II".
std::string machine_window_title(const std::string& named, const std::string& serial, const std::string& disc);

// The disc-speed divisor of runtime.disc_speed ("instant" 0, "4x" 4, "2x" 2, else 1).
int machine_disc_speed_divisor(const std::string& text);

// Player 1's device, pad mode (a mod's choice wins), gamepad and dead zone; offline, whether an input
// route or replay drives the pad and the emulated pad's profile and type, online the session's
// canonical pads. Runs after sio_init.
void machine_local_player(const MachineRunInputs& in);

// The BIOS back-end plan: the wish for high-level emulation, the intro and fast boot (in an online
// match the game's own three), the environment's overrides and the image's anchors; prints the choice.
void machine_bios_hle(const MachineRunInputs& in);

// The parity and device-event traces the environment asks for, with their start-up lines.
void machine_diagnostic_traces();

// Sets the drive's speed and instant budget from runtime.disc_speed, instant_max_per_frame and a mod's
// requests, and says so unless the speed is normal.
void machine_disc_speed(const MachineRunInputs& in);

// PSX_LOAD_SLOT's text: the slot 0..11, or -1 when the text is not a whole number in range.
int machine_load_slot(const char* text);

// psx_cps_exit_trace.json of the CPU record after a returned run.
std::string machine_exit_trace_json(const CPUState& cpu);

// One step of shutdown_runtime, in the order they run; `once` steps are skipped by a later call.
// Tests replace `run` to see the order.
struct ShutdownStep {
  const char* name;
  void (*run)();
  bool once;
};
ShutdownStep* shutdown_runtime_steps(size_t* count);

// Every orderly end of a running game passes here; a second call skips what the first released.
void shutdown_runtime();
