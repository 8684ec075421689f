// Where the program and the user's data live, from argv[0].
#pragma once

#include <filesystem>
#include <string>

// The folder holding the running executable (absolute, lexically normal).
std::filesystem::path exe_dir_from_argv(const char* argv0);
// The per-user data folder: the --data-dir folder when one was set, else the executable's folder.
std::filesystem::path user_dir_from_argv(const char* argv0);
// Set by the --data-dir handling; empty = none.
extern std::filesystem::path g_user_data_dir;
// A copy without leading and trailing white space.
std::string trim_copy(const std::string& text);
