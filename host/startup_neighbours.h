// What the start-up's phase A calls of other subsystems, declared once with the owners' names.
//
// Each is defined by the module that owns it (setup host and launcher model, launcher services,
// diagnostics, the frame loop's host services, online play, mod packages, plug-ins and the mod
// session, the regional builds); the host tests link the recording fakes of host/tests/fakes/.
#pragma once

#include <string>

// Each owner's own header is included by the callers that use it (the launcher entry, the setup
// front door, online play's configuration, mod packages, plug-ins and the mod session, the regional
// builds, game-mode detection): pulling them in here put mods, launcher and file-system headers into
// every frame-loop source.

// ---- OpenGL renderer core ----

// Whether draws inside one texture window are batched.
void gl_renderer_set_texture_window_batching(bool on);

// ---- Diagnostics ----

void psx_crash_trace_install_handlers();
// The folder the run report and freeze dumps are written into.
void psx_crash_trace_set_report_dir(const char* dir);
// SIGINT, SIGTERM and SIGUSR1 call `request` so that the running program ends itself.
void psx_crash_trace_set_soft_exit_request(void (*request)());
void bios_phase_report_install();
// Where the process decided to exit (a static text; null is ignored).
void psx_crash_trace_set_exit_origin(const char* origin);
// The settings file's format, the format this build writes, and whether old boot keys were ignored.
void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored);

// ---- Frame loop host services ----

// 1 while online play runs: the probe that refuses a host pause.
int host_pause_refuse_netplay(const char* reason);
void psx_host_pause_set_refuse_probe(int (*probe)(const char* reason));

// Game-mode detection (PsxGameModeEnv, psx_game_mode_detect): host/game_mode.h.

// ---- Online play ----

// psx_lobby_set_disc_fp hands the disc's table-of-contents fingerprint to the lobby.
// (netplay_expect_for_disc, which speaks the disc subsystem's record: host/disc_validation.cpp.)

// ---- Save states and replays ----

// The disc relocation file of a resumed state: host/disc_relocation.h.

// ---- The host's disc checks and the regional builds (host/disc_validation.h, host/regional.h) ----

// The image path the disc subsystem says to mount for `path`.
std::string normalize_disc_path_for_launch(const std::string& path);
