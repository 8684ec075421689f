// toml::parse with the same values, regions and comments, made cheaper; text the fast reader
// (config/toml_parse_detail.h) cannot take is parsed again by the library, so every error is the
// library's own. Defined in one source: the reader and the library's parser are compiled once, not in
// every source that reads a file.
#pragma once

#include <toml.hpp>

#include <filesystem>
#include <istream>
#include <string>

namespace TessivaneV4 {

// As toml::parse(is, fname).
toml::value toml_parse(std::istream& is, const std::string& fname = "unknown file");

// As toml::parse(path), with its open failure.
toml::value toml_parse(const std::filesystem::path& path);

}  // namespace TessivaneV4
