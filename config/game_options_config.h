// game_options.toml: the guest RAM variables a title wants kept across runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TessivaneV4 {

struct GameOption {
    std::string name;            // key in the persistence file
    uint32_t addr = 0;           // guest address of the variable
    uint32_t size = 0;           // 1 or 2 bytes
    uint32_t init_store_pc = 0;  // 0 when not given
    bool has_range = false;      // `max` was given
    int64_t min = 0;
    int64_t max = 0;
};

// The [[option]] tables in file order. An empty or missing path gives none; TOML errors are the
// library's exceptions and rule violations std::runtime_error.
std::vector<GameOption> load_game_options(const std::filesystem::path& path);

}  // namespace TessivaneV4
