// Paths as UTF-8 text: on this platform the native text unchanged.
#pragma once
#include <filesystem>
#include <string>

namespace psx_path {
inline std::string utf8(const std::filesystem::path& path) { return path.string(); }
}  // namespace psx_path
