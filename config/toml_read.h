// Typed readers and the error style shared by every configuration file reader.
//
// Errors are std::runtime_error with an exact, {fmt}-formatted message; a message that names
// the file starts with its absolute path and ": ", and key paths are dotted
// ("netplay.local_viewport_width_sites"). Missing keys and wrong TOML types surface as the
// TOML library's own exceptions (std::out_of_range, toml::type_error).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml.hpp>

namespace TessivaneV4 {

template <typename... Args>
[[noreturn]] void config_fail(fmt::format_string<Args...> format, Args&&... args) {
    throw std::runtime_error(fmt::format(format, std::forward<Args>(args)...));
}

// Hex text: optional leading white space, optional '+', optional "0x"/"0X", then hex digits to the
// end of the text. Anything else (no digits, trailing text, a sign '-', more than 64 bits) fails
// with "config field '<field>': expected hex string, got '<text>' (<reason>)".
uint64_t parse_hex(const std::string& text, const std::string& field);
// The same, for 32-bit members: a value above 0xFFFFFFFF fails instead of losing its top bits.
uint32_t parse_hex32(const std::string& text, const std::string& field);

// ASCII-only lower-casing; other bytes unchanged.
std::string ascii_lower(std::string text);

// `text` as a TOML basic string for the files the program writes: quotes, backslashes and every
// control character escaped (\b \t \n \f \r, the others and DEL as \uXXXX), so any text reads back
// unchanged; every other byte as it stands.
std::string toml_quote(std::string_view text);

// Presence of `key` in `table`; a `table` that is not a TOML table fails with the library's type error.
bool toml_has(const toml::value& table, const std::string& key);

// A present key read as a double: integers converted, floats as they are, other types a type error.
double toml_number(const toml::value& table, const std::string& key);

// Required key of type T (missing key or wrong type: the library's error).
template <typename T>
T toml_req(const toml::value& table, const std::string& key) {
    return toml::find<T>(table, key);
}

// Optional key of type T: `fallback` when absent, the library's type error when of another type.
template <typename T>
T toml_opt(const toml::value& table, const std::string& key, T fallback) {
    if (!toml_has(table, key)) return fallback;
    return toml::find<T>(table, key);
}

// Required hex-string key read into 32 bits under the key path `path`.
uint32_t toml_hex32(const toml::value& table, const std::string& key, const std::string& path);

// Optional array of hex strings appended to `out` under the key path `path`; absent leaves `out`.
void toml_hex32_list(const toml::value& table, const std::string& key, const std::string& path,
                     std::vector<uint32_t>& out);

}  // namespace TessivaneV4
