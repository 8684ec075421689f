// Where the program and the user's data live, from argv[0], and how runtime files are found.
//
// Free functions without state of their own; the only shared state is g_user_data_dir. None of
// them throws for a missing file: they answer empty paths instead.
#pragma once

#include <filesystem>
#include <string>

// Set by the --data-dir handling (absolute, lexically normal); empty = none.
extern std::filesystem::path g_user_data_dir;
// Why the data folder keeps nothing this run (data_folder_problem at start), empty when it does.
extern std::string g_data_folder_problem;

// The folder holding the running executable: the AppImage's folder when APPIMAGE is set and not
// empty; else the folder of argv[0] when it names a path (it holds a '/'); else, for a bare name
// found through PATH or an empty argv[0], the folder of /proc/self/exe, so that settings and cards
// never land wherever the shell stands; "." when nothing answers.
std::filesystem::path exe_dir_from_argv(const char* argv0);
// The per-user data folder: the --data-dir folder when one was set, else the executable's folder.
std::filesystem::path user_dir_from_argv(const char* argv0);
// Why nothing can be kept in `folder`, one sentence naming it ("Read-only data folder: ...",
// "Data folder's disk full: ..."), or empty when a small file can be written there. The probe file is removed again; nothing else is touched.
std::string data_folder_problem(const std::filesystem::path& folder);
// user dir / name: the sidecar files such as "disc.cfg".
std::filesystem::path sidecar_cfg_path(const char* argv0, const std::string& name);
// With a data directory: copies executable folder / name to data dir / name when the destination
// does not exist and the source is a regular file, whole or not at all; a failed copy is reported.
void seed_user_file_from_exe_dir(const char* argv0, const std::string& name);

// The first folder, from `start` upwards, holding an entry `name` that is safe to use; empty when
// none. An entry not owned by this user or root, or writable by others, or one in a folder that
// others may write to without the sticky bit, is skipped with a line on stderr: another user
// could have planted it.
std::filesystem::path find_upward(const std::filesystem::path& start, const std::filesystem::path& name);
// Whether an existing entry passes find_upward's ownership rule; one that fails is skipped with the
// same line on stderr. False for a missing entry.
bool path_entry_usable(const std::filesystem::path& entry);
// The absolute path text of an existing runtime file, or empty: a rooted name as it is; a relative
// one in the executable's folder, else upwards from it (both under find_upward's ownership rule).
std::string resolve_existing_runtime_path(const std::string& name, const char* argv0);

// Empty stays empty; otherwise the launch form (normalize_disc_path_for_launch) of
// host_resolve(base, remembered).
std::string resolve_persisted_disc_path(const std::string& remembered, const std::filesystem::path& base);
// Empty stays empty; otherwise host_resolve(user dir, path).
std::filesystem::path anchor_on_exe_dir(const char* argv0, const std::filesystem::path& path);
// Empty or rooted paths unchanged; otherwise anchor_on_exe_dir's result, lexically normal.
std::filesystem::path anchor_card_path(const char* argv0, const std::filesystem::path& path);
// With a data directory, its text + "/" + name; otherwise the name unchanged (null gives "").
std::string keybinds_anchor(const char* name);

// A copy without leading and trailing white space.
std::string trim_copy(const std::string& text);
// ASCII a-z upper-cased, every other byte unchanged.
std::string uppercase_ascii(const std::string& text);
