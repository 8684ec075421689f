// PS-X EXE files: a 2048-byte header followed by the program text copied to main RAM.
// Nothing here throws for bad input: failures return no executable (or false) and a reason.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Tessivane {

// The header bytes as read; the accessors decode the little-endian fields.
struct PS1ExeHeader {
    std::array<uint8_t, 2048> bytes{};

    uint32_t word(size_t offset) const {
        return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
               uint32_t(bytes[offset + 3]) << 24;
    }
    uint32_t entry_pc() const { return word(0x10); }
    uint32_t initial_gp() const { return word(0x14); }
    uint32_t load_address() const { return word(0x18); }
    uint32_t text_size() const { return word(0x1C); }
    uint32_t bss_address() const { return word(0x28); }
    uint32_t bss_size() const { return word(0x2C); }
    uint32_t stack_base() const { return word(0x30); }
    uint32_t stack_offset() const { return word(0x34); }
};

struct PS1Executable {
    PS1ExeHeader header;
    std::vector<uint8_t> text;
    uint32_t analysis_guard_bytes = 0;

    bool validate(std::string& error) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& buffer, std::string& error);
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// Byte count of the "TSVNGRD1" analysis guard marker, 0 when absent or unusable.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size);

// Narrows `exe` to the text size `declared` by game.toml (page-aligned cuts only, never past the
// entry point). True when the executable now ends there or already did; false leaves it unchanged.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t declared, std::string& error);

}  // namespace Tessivane
