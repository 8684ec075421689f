// Path helpers of the configuration readers: absolute paths, resolution against a base folder,
// the project root of a configuration file, and the BIOS image look-up of BIOS profiles.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace TessivaneV4 {

// The path itself when it has a root directory (ec cleared); otherwise cwd / path.
std::filesystem::path host_absolute(const std::filesystem::path& path, std::error_code& ec);

// `path` when it has a root directory, else base / path; made absolute against the working
// folder when the result still has no root directory.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path);

// The folder against which a configuration file's relative paths are resolved: the file's folder
// when it holds licenses/tessivane-LICENSE; else the first of that folder and its seven ancestors
// holding ".gitignore", ".git" or "CMakeLists.txt"; else the file's folder. `file` is absolute.
std::filesystem::path find_project_root(const std::filesystem::path& file);

// Model token of a BIOS file name: the stem's text after its last '-', upper-cased.
std::string bios_model_token(const std::filesystem::path& path);

// `path` when it names an existing non-folder; else a sibling .bin/.rom file (then one in the
// sibling folder "bios") with the same model token; else `path` unchanged.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

}  // namespace TessivaneV4
