// PS-X EXE header checks used by the game.toml reader.
#include <gtest/gtest.h>

#include "config/ps1_exe_parser.h"
#include "config/tests/config_test_util.h"

using Tessivane::PS1ExeParser;

namespace {

std::vector<uint8_t> image(uint32_t pc, uint32_t load, uint32_t size, size_t extra = 0) {
    std::string s = config_test::make_psx_exe(pc, load, size);
    s.resize(s.size() + extra);
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(PS1ExeParser, HeaderChecks) {
    struct Row {
        const char* name;
        uint32_t pc, load, size;
        const char* error;  // nullptr: accepted without a message
    };
    const Row rows[] = {
        {"kseg1", 0xA0010000, 0xA0010000, 4, nullptr},
        {"ends_at_ram_end", 0x807FF000, 0x807FF000, 0x1000, nullptr},
        {"bad_segment", 0xC0010000, 0xC0010000, 4,
         "Invalid load address 0xC0010000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"zero_size", 0x80010000, 0x80010000, 0, "Invalid file size: 0 bytes"},
        {"overflow", 0x807FF000, 0x807FF000, 0x1004, "Load region overflows RAM: 0x807FF000-0x80800004 (beyond 0x80800000)"},
        {"segments", 0x80010000, 0x00010000, 4,
         "Entry point 0x80010000 (KSEG0) and load address 0x00010000 (KUSEG) are in different segments; an image has one link segment"},
        {"entry_outside", 0x80020000, 0x80010000, 4,
         "Warning: Entry point 0x80020000 is outside loaded range [0x80010000, 0x80010004). This may indicate overlay-based loading."},
    };
    for (const Row& r : rows) {
        std::string error;
        const auto exe = PS1ExeParser::parse_buffer(image(r.pc, r.load, r.size, 4), error);
        const bool accepted = !r.error || std::string(r.error).rfind("Warning", 0) == 0;
        EXPECT_EQ(exe.has_value(), accepted) << r.name;
        EXPECT_EQ(error, r.error ? r.error : "") << r.name;
    }
}

TEST(PS1ExeParser, FileSizes) {
    config_test::TempProject p;
    std::string error;
    auto small = image(0x80010000, 0x80010000, 4);
    small.resize(2051);
    EXPECT_FALSE(PS1ExeParser::parse_buffer(small, error));
    EXPECT_EQ(error, "Buffer too small: 2051 bytes (minimum 2052 bytes)");
    auto short_text = image(0x80010000, 0x80010000, 8);
    short_text.resize(2052);
    EXPECT_FALSE(PS1ExeParser::parse_buffer(short_text, error));
    EXPECT_EQ(error, "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 2052");
    const auto file = p.write("long.exe", config_test::make_psx_exe(0x80010000, 0x80010000, 4) + std::string(100, 'x'));
    error.clear();
    const auto exe = PS1ExeParser::parse_file(file, error);
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->text.size(), 4u);
    EXPECT_FALSE(PS1ExeParser::parse_file(p.root() / "none.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (p.root() / "none.exe").string());
}

}  // namespace
