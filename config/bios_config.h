// BIOS profiles: a game.toml-like file describing one BIOS image as a recompilation project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TessivaneV4 {

struct BiosVectorTable {
    uint32_t ram_addr = 0, index_reg = 0, table_rom_addr = 0, table_count = 0, table_ram_addr = 0;
};

struct BiosAlias {
    uint32_t ram_addr = 0, target_key = 0;
};

struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo = 0, rom_hi = 0, ram_lo = 0, runtime_base = 0;
    bool dispatch_key = false;  // true "ram", false "rom"
    bool kernel_bless = false;
};

struct BiosInstallSlot {
    uint32_t ram_addr = 0, len = 0x10;
    uint32_t resume = 0;  // 0 "jalr", 1 "fallthrough", 2 "none"
};

struct BiosProfile {
    std::filesystem::path config_path, project_root;
    std::string name, id;
    std::filesystem::path rom;
    uint32_t load_address = 0, entry_pc = 0, text_size = 0;
    std::string sha256;
    bool redistributable = false;
    std::filesystem::path seeds, out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosAddrCopy> copy;
    std::vector<BiosInstallSlot> install_slots;
    uint32_t shell_entry_phys = 0, deliver_event_ret = 0;
};

// Reads and validates a BIOS profile; throws std::runtime_error (or the TOML library's errors).
BiosProfile load_bios_config(const std::filesystem::path& file);

}  // namespace TessivaneV4
