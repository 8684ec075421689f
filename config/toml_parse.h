// toml::parse with the same values, regions and comments, made cheaper; text the fast reader
// (config/toml_parse_detail.h) cannot take is parsed again by the library, so every error is the
// library's own. Defined in one source: the reader and the library's parser are compiled once, not in
// every source that reads a file.
//
// Every text is first checked in one linear pass against the limits below and for valid UTF-8, so no
// file can make the library's recursive parser overflow the stack, read past its buffer or take more
// than linear time; such a text is refused with toml_limit_error ("<file>:<line>: <reason>"), before
// anything is parsed.
#pragma once

#include <toml.hpp>

#include <cstddef>
#include <filesystem>
#include <istream>
#include <stdexcept>
#include <string>

namespace TessivaneV4 {

// The largest text read (bytes), the deepest nesting of arrays and inline tables in a value, and the
// most parts of one dotted key (a table header's or a key's).
inline constexpr std::size_t kTomlMaxBytes = 8u << 20;
inline constexpr int kTomlMaxNesting = 64;
inline constexpr int kTomlMaxKeyParts = 64;

// A text refused for a limit before parsing; what() is "<file>:<line>: <reason>".
struct toml_limit_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The limits' pass alone: throws toml_limit_error for a text over a limit, else returns.
void toml_check_limits(const std::string& text, const std::string& fname);

// As toml::parse(is, fname).
toml::value toml_parse(std::istream& is, const std::string& fname = "unknown file");

// As toml::parse(path), with its open failure.
toml::value toml_parse(const std::filesystem::path& path);

}  // namespace TessivaneV4
