// The setup host: its process-wide state, finding the game's project tree (game.toml and the code
// generator script), the build folder and product path, whether the generated sources exist, and
// the path and file helpers every setup step uses.
//
// Paths have fixed limits (bytes, terminator included); a path that would not fit makes its step
// fail or be skipped and is never cut into a different path. Searches fail quietly (0, state left
// empty); callers turn that into their own messages.
//
// Threads: the main thread before the launcher, then the launcher's setup-job thread, one at a
// time; that state has no lock. What the window thread also touches (staged choices, disc roster,
// the toolchain the generator reported, the refused disc) is kept under codegen_host_lock().
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "launcher/codegen_setup.h"

// Progress of a setup job: a fraction 0..1, or -1 for a message without a measure; text may be null.
typedef void (*CodegenProgressFn)(void* user, const char* text, float fraction);

constexpr size_t kCodegenRootSize = 1024;      // the project root
constexpr size_t kCodegenPathSize = 1100;      // script, game.toml, build folder, product, own path, BIOS
constexpr size_t kCodegenWorkPathSize = 1200;  // paths formed under those
constexpr size_t kCodegenNameSize = 256;       // exe name, target

extern const CodegenHostConfig* g_cfg;  // the active configuration (null: every default)
extern std::string g_project_root;      // empty when not found
extern std::string g_cli_path, g_game_toml, g_build_dir, g_exe_path;
extern std::string g_exe_basename, g_cmake_target, g_display;
extern int g_ready;  // project root, script and game.toml found

std::mutex& codegen_host_lock();

// `value` unless it is null or empty, else `fallback`.
const char* codegen_or(const char* value, const char* fallback);
// The active configuration's fields with their defaults.
const char* codegen_cli_relpath();       // "tessivane/tessivane_cli.py"
const char* codegen_marker_relpath();    // "game.toml"
const char* codegen_config_relpath();    // "game.toml"
const char* codegen_dispatch_relpath();  // "generated/SLUS_045.17_dispatch.c"

// Empties the state (project root, script, game.toml, tools, build folder, product, the toolchain
// the generator reported), makes `cfg` active and copies its name, target and exe name. Staged
// choices and the disc roster stay.
void tessivane_codegen_host_reset(const CodegenHostConfig* cfg);

// First hit wins: the variable named by project_root_env when its folder passes the project test;
// the working directory, walking up and then the installed layout; the program's own folder, the
// same way. Folders found by walking are skipped, with one line, when game.toml or the script (or
// their folders) are not owned by this user or root or others may write them.
int discover_project_root();
// The folder holds the marker and the script (configured, or the default one).
int looks_like_project_root(const char* folder);
// The start folder and its directory parts, ten folders in all.
int walk_up_for_project_root(const char* start);
// From base/releases/<version>/..., base/src/current (up to eight steps up).
int try_ostrevo_src_current(const char* start);
// Creates and removes ".tessivane_write_probe" in the project root; 0 with the message otherwise.
int host_preflight_project_root(char* error, size_t error_size);

// The build folder (the build_dir_env variable, else the first existing of the preferred name,
// build-release, build, build-ci under the root, else the preferred one) and the product path (the
// exe name, or the first line of "tessivane_exe_name-<target>.txt" in the build folder when it is a
// bare file name). 0 only when a path does not fit, or without a root and without the variable.
int resolve_build_paths();
// build-diagnostic/ under the root with the product's exe name (its own name file).
int resolve_diagnostic_exe_path(std::string* out);
// 1 when the dispatch file or the linkable BIOS back-end (tessivane/generated, the expected stem)
// is missing; 0 for a configuration without target or exe name, or without a project root. The
// back-end is not needed when game.toml allows HomeBIOS and the project root holds no bios.cfg: a
// Generate without a retail BIOS writes none, and the product then runs HomeBIOS. The configuration
// becomes active.
int tessivane_codegen_host_sources_missing(const CodegenHostConfig* cfg);
// "<stem>_full.c" is a file in `folder` and a line of "<stem>_dispatch.c" names
// "<stem>_psx_bios_backend".
int generated_bios_backend_linkable(const char* folder, const char* stem);

// The project root joined with `rel`, when that is a regular file.
int codegen_project_file(const char* rel, std::string* out);
// The last line of a TOML file (lines up to 511 bytes) that reads `key` = value after leading blanks
// (so "overlay_cache_dir" never counts for "overlay_cache"): *value_begins becomes whether the value
// begins with `prefix`. 0 when no line names the key or the file cannot be read.
int codegen_toml_line_flag(const char* path, const char* key, const char* prefix, bool* value_begins);
// game.toml in the project root leaves HomeBIOS allowed (no "homebios" line whose value begins with
// "false").
bool codegen_homebios_allowed();

// APPIMAGE when it names a file, else the resolved /proc/self/exe.
int host_self_exe_path(std::string* out);
int resolve_host_exe_dir(std::string* out);

// base + '/' + name (no '/' after an empty base or one ending in a separator); false when the
// result would need `size` bytes or more.
bool codegen_join(const std::string& base, const std::string& name, size_t size, std::string* out);
// The directory part: trailing separators ignored, then everything before the last run of
// separators; "." without a separator; "/" when that run begins the path ("/a", "/"). 0 when it
// does not fit `size`.
int dirname_copy(const char* path, std::string* out, size_t size);
// The name as passed, else under the project root, else beside the product (relative names only):
// the first regular file, made absolute by resolving links. 0 with out empty when none.
int absolutize_existing_file(const char* name, std::string* out);
// Creates the folder and its parents (0755); 1 when it is a folder afterwards.
int mkdir_p(const char* path);
// The first line without trailing spaces, tabs, line feeds and carriage returns (at most size - 1
// bytes); 1 when something remains.
int read_line_file(const char* path, std::string* out, size_t size);
// The same with at most 255 bytes; out empty when nothing can be read.
int read_first_line(const char* path, std::string* out);
int path_is_file(const char* path);
int codegen_path_is_dir(const char* path);
// Both paths resolve (following links) to the same text.
int host_paths_same_file(const char* a, const char* b);
