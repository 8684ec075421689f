// The desktop's own file dialogs (zenity or kdialog, run as child processes from argument vectors):
// open a file, choose a folder, choose a file name to save. Three-way answers: 1 chosen, 0 cancelled
// (or a file the filter refuses), -1 no dialog answered, so the screens use their built-in browser.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The environment a child program of the launcher gets: the parent's without the loader's,
// toolkit and interpreter paths and a bundle's own variables (a bundle's host libraries come back
// as LD_LIBRARY_PATH).
std::vector<std::string> launcher_child_environment();

int launcher_native_file_picker_available();
int launcher_try_pick_file(const char* title, const char* const* patterns, int pattern_count,
                           const char* filter_name, char* out, size_t capacity);
int launcher_pick_file(const char* title, const char* const* patterns, int pattern_count, const char* filter_name,
                       char* out, size_t capacity);
int launcher_pick_rom(char* out, size_t capacity);
int launcher_try_pick_folder_in(const char* title, const char* start_folder, char* out, size_t capacity);
int launcher_try_pick_folder(const char* title, char* out, size_t capacity);
int launcher_pick_folder(const char* title, char* out, size_t capacity);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                                const char* filter_name, char* out, size_t capacity);
int launcher_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                            const char* filter_name, char* out, size_t capacity);
// KESH_PICKER_SELFTEST: runs one open dialog and prints "[picker-selftest]" lines; 1 when it ran.
int launcher_file_picker_selftest();

// ---- Pieces, exposed for tests ----

// Whether the file's extension matches one of the patterns ("*", "*.*", "*.ext" ignoring case).
bool launcher_picker_accepts(const char* path, const char* const* patterns, int pattern_count);
// Whether the desktop session prefers kdialog.
bool launcher_picker_prefers_kdialog();
