// The setup wizard's choices on their way to every program that starts later: the staged choices in
// memory, the one-line sidecar files (bios.cfg, disc.cfg) written beside each program that may read
// them, the one-time copies of disc.cfg and settings.toml for the product, and the disc roster read
// from game.toml.
//
// A sidecar holds the path bytes unchanged and a line feed (disc.cfg: one path a line, at most 8);
// an empty value removes the file. Writes are best effort: a place that cannot be written is
// skipped without a message and the other places are still written. Staged choices and the roster
// are kept under codegen_host_lock(): the launcher's window thread and the setup-job thread both
// reach them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "state/launcher_interface.h"

constexpr int kCodegenMaxDiscs = 8;
constexpr size_t kCodegenDiscPathSize = 1024;

// The staged BIOS (absolute, empty when none), whether the wizard made a BIOS choice (even "no
// retail BIOS"), and the staged discs (one past the last non-empty one).
std::string codegen_wizard_bios();
int codegen_wizard_bios_explicit();
void codegen_stage_bios(const std::string& path);
std::vector<std::string> codegen_wizard_discs();

// The persist_setup callback: bios null leaves the BIOS choice alone, empty means no retail BIOS,
// else a BIOS path (staged when it resolves to a file; bios.cfg written in the project root, the
// working directory, beside the product and in the build folder; a retail image also kept in the
// shared folder). A non-empty disc text (a path or newline-separated set) becomes disc.cfg in the
// same places. Always 0.
int host_persist_setup(const void* user, const char* disc, const char* bios);
// The persist_setup_discs callback: the BIOS as above, then the set (the first 8 entries staged,
// a missing one as an empty line) written as disc.cfg unless every entry is empty or the text
// would pass 8238 bytes. Always 0.
int host_persist_setup_discs(const void* user, const char* const* discs, int count, const char* bios);
// Everything the product needs before it starts: the disc text (or the project's disc.cfg), the
// project's settings.toml, and the BIOS choice (staged, else remembered; an explicit "no retail
// BIOS" removes bios.cfg everywhere).
void persist_relaunch_sidecars(const char* product_path, const char* disc_text);
// Writes (non-empty text) or removes one sidecar in the folder of `program_path`.
void write_sidecar_near_exe(const char* program_path, const char* file_name, const char* text);
// The same in `folder` itself; an empty folder is the working directory.
void codegen_write_sidecar_in(const std::string& folder, const char* file_name, const char* text);
// The project's disc.cfg beside the product unless the product's own holds a line already.
void sync_project_disc_cfg_to_product(const char* product_path);
// The project's settings.toml beside the product, only when none is there: copied under a
// temporary name and hard-linked into place, so one that appeared meanwhile is never replaced.
void sync_project_settings_to_product(const char* product_path);

// Reads [game] discs = [...] of game.toml (relative paths under the project root); the roster holds
// the discs when there are at least two. The number of listed discs, or 0.
int load_game_toml_disc_roster();
// The roster's records (disc i + 1, no label, its path); null with count 0 when empty. The records
// stay valid for the process; a later load may change their texts.
const KeshLauncherCDisc* codegen_disc_roster(int* count);
