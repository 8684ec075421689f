// What the start-up's phase A calls of other subsystems, declared once with the owners' names.
//
// Each is defined by the module that owns it (setup host and launcher model, launcher services,
// diagnostics, the frame loop's host services, online play, mod packages, plug-ins and the mod
// session, the regional builds); the host tests link the recording fakes of host/tests/fakes/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_entry.h"  // launcher_boot_timing_mark
#include "host/regional.h"
#include "state/source_stateio_identity.h"
#include "host/host_time.h"

struct CPUState;

// ---- Launcher model and setup ----

// The setup host's front door (psx_game_codegen_forward_if_built): launcher/codegen_front_door.h.
#include "launcher/codegen_front_door.h"

// ---- OpenGL renderer core ----

// Whether draws inside one texture window are batched.
void gl_renderer_set_texture_window_batching(bool on);

// ---- Diagnostics ----

void psx_crash_trace_install_handlers();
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

// Game-mode detection (PsxGameModeEnv, psx_game_mode_detect): host/host_time.h.

// ---- Online play ----

// PsxNetplayConfig, psx_netplay_config_defaults and psx_netplay_apply_env.
#include "state/psx_netplay.h"
// psx_lobby_set_disc_fp hands the disc's table-of-contents fingerprint to the lobby.
// (netplay_expect_for_disc, which speaks the disc subsystem's record: host/disc_validation.cpp.)

// ---- Mod packages, plug-ins and the mod session ----

// ModPackageManager (set_user_state_dir: the folder of state.toml from now on): mods/mod_packages.h.
#include "mods/mod_packages.h"

// The plug-in registry, its audit and the flat psx_mod_register_* interface: mods/mod_plugins.h.
#include "mods/mod_plugins.h"

// The mod session's start-up (mod_runtime_initialize): mods/mod_runtime_hooks.h.
#include "mods/mod_runtime_hooks.h"


// ---- Save states and replays ----

namespace psx_tas_disc_relocation {
// True with the relocated roster when the relocation file is valid for these digests.
bool load(const std::string& file, const std::string& config_digest, const std::string& route_digest,
          const std::vector<std::filesystem::path>& discs, const std::string& disc,
          std::string (*disc_digest)(const std::string& path), std::vector<std::filesystem::path>* out);
}  // namespace psx_tas_disc_relocation

// ---- The host's disc checks and the regional builds (host/disc_validation.h, host/regional.h) ----

// The image path the disc subsystem says to mount for `path`.
std::string normalize_disc_path_for_launch(const std::string& path);
