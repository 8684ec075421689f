// What the rest of the machine calls of the mod session (mods/mod_runtime.h holds the session
// itself): start-up and launch, the dispatch and post-load hooks, and the disc reader's per-sector
// entry points. Kept light so the disc reader and the host include it without the package model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// ---- Disc reader entry points ----

// First LBA of the sectors the committed plan appends after the disc; 0 for none.
uint32_t mod_runtime_disc_extent_start();
// `base` raised to the end of the last appended extent.
uint32_t mod_runtime_disc_sector_count(uint32_t base);
// 1 when the LBA lies in an appended extent and the sector (raw: 2352 bytes, else 2048) was written.
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, uint32_t size);
// Lays the plan's byte patches for this sector over it in place; length 2048 or 2352.
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length);
// 0 without appended audio tracks, else their count plus 1 (track 1 is the data track).
int mod_runtime_cdda_track_count();
// n = 0: lead-out; n = 1: 0; n >= 2: start LBA of appended track n.
uint32_t mod_runtime_cdda_track_start(int n);
// 0: not served; 1: 2352 bytes copied; 2: read LBA *redirect of the image instead.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, uint32_t size, int32_t* redirect);
// Called once the disc is mounted, before the guest runs; until then the entry points answer for the image alone.
void mod_runtime_enable_disc_patches();

// ---- Guest hooks ----

// Every dispatched guest function: the main-program writes apply at the first dispatch of the entry.
void mod_runtime_on_dispatch(uint32_t target);
// The entry of the program a run boots, for a session whose game config named none: the main-program
// writes wait for it (0: none known, they never land). A config's entry is kept.
void mod_runtime_set_program_entry(uint32_t entry_pc);
// After every save-state load and rewind.
void mod_runtime_on_savestate_loaded();
// Once per VBlank: the disc the plan's provider asks for (1-based; 0 none), *switch_now non-zero to insert it now.
int mod_runtime_disc_request(int* switch_now);
// Called by long mod work so that the watchdogs stay fed; null clears it.
void mod_runtime_set_progress_hook(void (*hook)());

namespace TessivaneV4 {

// Loads the catalogue of `mods_root` and the user's selections; false with `error` filled.
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id, uint32_t entry_pc,
                            const std::filesystem::path& main_exe, std::string* error);
// One `--set FEATURE.KEY=VALUE` of this run on the session's selections, never saved
// (ModPackageManager::add_run_override); false with the reason.
bool mod_runtime_add_run_override(const std::string& feature, const std::string& key, const std::string& value,
                                  std::string* error);
// Commits the player's selection for this disc: checks, prepares, resolves and installs the plan.
// `for_launch`: save state.toml (a netplay commit passes false and verifies media instead).
bool mod_runtime_commit(const std::string& disc_path, std::string* error, bool for_launch);
// Activates the committed plan's plug-ins once before the guest runs.
void mod_runtime_activate_plugins();
// The activation's error text, or null when every function override was armed.
const char* mod_runtime_activation_error();
// The save-state scope of the committed plan: "" shared, else a 64-digit digest; false with `error`.
bool mod_runtime_savestate_scope(std::string* scope, std::string* error);
// Why an expected-byte guard refused the committed plan: true with `text` filled the first time it
// is asked after a refusal, so the player is told once.
bool mod_runtime_take_refusal(std::string* text);
// The committed plan's fingerprint; empty until a plan is installed.
const std::string& mod_runtime_fingerprint();
// The derived disc image the committed plan built, mounted instead of the stock disc; empty: none.
const std::filesystem::path& mod_runtime_effective_disc_path();
// How the session finds the mounted disc of a multi-disc set: the selected disc's path and its
// 1-based number. Either may be null.
void mod_runtime_set_mounted_disc_resolver(const char* (*path)(), int (*number)());

}  // namespace TessivaneV4
