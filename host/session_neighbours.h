// What the start-up's phases B and C call of modules not built yet, declared once with the owners'
// names: the mod session, the program-set lock, the
// host audio start and the built-in plug-ins' activation functions.
#pragma once

#include <cstdint>

#include "launcher/launcher_entry.h"  // kesh_launcher_run_window, kesh_launcher_set_preserve_sdl
#include "overlay/host_osd.h"
#include "overlay/psx_disc_tray.h"

struct CPUState;

// ---- Mod session and the setup host ----

// The mod session's commit, derived disc, disc resolver and progress hook (mods/mod_runtime_hooks.h,
// mods/mod_runtime_provider.h), its online-play commits (mods/mod_runtime_netplay.h) and the setup
// host's apply and relaunch (launcher/codegen_front_door.h) are included by their callers: they
// bring the mod packages' and the file system's headers. The lobby's match capabilities:
#include "state/psx_netplay.h"


// ---- Mod enhancements a session starts without ----

// The texture-bank resolver (called with a bank number) and the bank batching switch.
void psx_mod_set_texture_bank_resolver(int (*resolve)(uint32_t bank));
void psx_mod_set_texture_bank_batching(int on);
// The widescreen engine's scene predicates and native-wide switches: gpu/gpu_ws.h. The backdrop
// preload, the draw-distance clamp and the immediate selectors: mods/mod_services.h, mods/mod_hooks.h.
#include "mods/mod_hooks.h"
#include "mods/mod_services.h"


// ---- Guest machine core ----

#include "runtime/core/program_set_lock.h"  // psx_program_set_lock_acquire

// ---- Host audio ----

#include "host/host_audio.h"  // host_audio_start, host_audio_start_headless, host_audio_stop

// ---- Built-in plug-ins (their modules' activation and option-changed functions) ----

#include "mods/mod_builtins.h"

// ---- Diagnostics: the function-trace ring ----

struct FnTraceEntry {
  uint32_t frame, target, ra, sp, a0, a1;
};
// Entries ever recorded; entry `seq` lives in ring slot (seq AND 0x3FFFFF).
uint64_t fntrace_counter();
// Fills `out` from the ring slot of `seq`; 0 when nothing was recorded there.
int fntrace_entry(uint64_t seq, FnTraceEntry* out);
void fntrace_set_game_range(uint32_t entry_pc);

// ---- Save states and replays: input routes and the replay session ----

// 1 when the disc roster of input routes is accepted (at most 8 discs).
int input_route_session_set_disc_roster(const char* const* discs, int count);
// 1 when the recorded input route at `path` may drive this start.
int input_route_session_admit(const char* path);
// Starts recording an input route; 0 (with its own line on stderr) when this build cannot.
int input_route_session_record_begin(const char* path);
void replay_session_shutdown();
// The replay identity takes the serial and image of a disc swapped in during the run.
void replay_identity_follow_disc(const char* serial, const char* path);

// The in-game disc tray and the REC badge are the overlay's (included above).
