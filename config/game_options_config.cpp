/*
 * Turns the TOML option file into GameOption records. The text is read whole into memory, parsed
 * from a string stream, and each option table is checked field by field before its record is
 * appended. The first failure leaves by exception, so a caller gets the complete list or none of
 * it.
 */
#include "config/game_options_config.h"

#include <cstdio>
#include <sstream>
#include <system_error>

#include "config/toml_parse.h"
#include "config/toml_read.h"

namespace TessivaneV4 {

std::vector<GameOption> load_game_options(const std::filesystem::path& path) {
    std::vector<GameOption> out;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return out;
    // Read here rather than by the TOML library, which cannot tell a folder from an empty file.
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) config_fail("{}: cannot open the file", path.string());
    char chunk[16384];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    // fread returns 0 both at the end and on an error, so ferror has to tell them apart, and it
    // must be asked before fclose ends the stream.
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) config_fail("{}: cannot read the file", path.string());
    std::istringstream source(text);
    const toml::value root = TessivaneV4::toml_parse(source, path.string());
    if (!toml_has(root, "option")) return out;
    for (const toml::value& t : toml::find(root, "option").as_array()) {
        GameOption o;
        o.name = toml_req<std::string>(t, "name");
        o.addr = toml_hex32(t, "addr", fmt::format("game_options [[option]] '{}' addr", o.name));
        const int64_t size = toml_req<int64_t>(t, "size");
        // Checked at 64 bits, before the cast: 4294967297 is refused instead of becoming 1.
        if (size != 1 && size != 2) config_fail("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size);
        o.size = static_cast<uint32_t>(size);
        if (toml_has(t, "init_store_pc"))
            o.init_store_pc = toml_hex32(t, "init_store_pc", fmt::format("game_options '{}' init_store_pc", o.name));
        // Only `max` switches the range on; a `min` given alone is not read.
        if (toml_has(t, "max")) {
            o.has_range = true;
            o.max = toml_req<int64_t>(t, "max");
            o.min = toml_opt<int64_t>(t, "min", 0);
            if (o.max < o.min) config_fail("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min);
        }
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace TessivaneV4
