// The remembered disc, ROM and BIOS choice ("rom.cfg", "disc.cfg", "bios.cfg"), the disc roster of a
// multi-disc game, the disc verifier's run with the results it keeps, and the headline, report and
// note texts that describe the loaded ROM or disc.
//
// A path that does not fit where it must go (1,100 characters for a sidecar path, 1,024 for a
// remembered path, 4,160 for the disc list) is skipped, never cut into another path.
#pragma once

#include <cstddef>

struct LauncherModel;

// Records the current disc and BIOS choice in the player's data folder (the program's folder when
// the host names none) and beside the last built program, and tells the host's persist callbacks.
void lm_persist_setup_sidecars(LauncherModel* model);
// Records a verified single cartridge ROM in the game's ROM sidecar in the player's data folder (the
// window's close).
void lm_persist_cart_rom(LauncherModel* model);
// Writes one sidecar into `folder` (the name alone for a null or empty folder), or removes it for an
// empty text. Nothing for an empty name or a path of 1,100 characters or more.
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text);
// A remembered path from the sidecar `name`, first in the player's data folder, then in the program's
// folder. 1 with the path in `out` (1,024 bytes) when it names a readable file.
int lm_try_cached_rom_name(const LauncherModel* model, const char* name, char* out);
// The first line of a file without its line ends; 1 when it is not empty. A line longer than 1,023
// characters counts as none.
int lm_read_first_line(const char* path, char* out);
// `name` itself when it is absolute or `folder` is empty, else folder + "/" + name (a relative folder
// part included); 1 when the name is not empty and the result fits `capacity`.
int lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t capacity);
// 1 when the file-name parts of two paths are equal folding A..Z.
int lm_same_cache_name(const char* a, const char* b);
// The running program's folder with its last separator ("" when unknown).
const char* lm_program_folder();
// Tests only: the program folder to use instead of the executable's (null: the executable's).
void lm_set_program_folder_for_tests(const char* folder);

// ---- Disc roster
int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);
int launcher_model_disc_number(const LauncherModel* model, int n);
const char* launcher_model_disc_label(LauncherModel* model, int n);
const char* launcher_model_disc_path(const LauncherModel* model, int n);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int n);
int launcher_model_disc_ready(const LauncherModel* model, int n);
int launcher_model_discs_ready_count(const LauncherModel* model);
// Disc n's candidate path: the located path, else the listed one, else "".
const char* lm_disc_candidate(const LauncherModel* model, int n);

// ---- Verification and texts
// Runs the game's disc verifier on the loaded disc and keeps its answer. Without a verifier a loaded
// disc counts as acceptable; a verifier that cannot answer (0) leaves the verdict 0.
void run_verify(LauncherModel* model);
int launcher_model_disc_serial_ok(const LauncherModel* model);
int launcher_model_disc_serial_refused(const LauncherModel* model);
const char* launcher_model_disc_note(const LauncherModel* model, char* buf, size_t capacity, int* show);
int launcher_model_disc_note_reveal(LauncherModel* model);
int launcher_model_rom_has_fingerprint(const LauncherModel* model);
int launcher_model_rom_headline(const LauncherModel* model, char* buf, size_t capacity);
int launcher_model_rom_report(const LauncherModel* model, char* buf, size_t capacity);
// The text naming the ROM the build needs; `out` holds 640 bytes.
void lm_rom_requirement(const LauncherModel* model, char* out);
