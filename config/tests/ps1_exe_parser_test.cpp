// PS-X EXE header checks used by the game.toml reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "config/ps1_exe_parser.h"
#include "config/tests/config_test_util.h"

using Tessivane::PS1ExeParser;
using Tessivane::PS1Executable;

namespace {

// Builds PS-X EXE images in memory, alters header words or the length, and compares the exact
// error text and the resulting executable. image() turns a generated executable into bytes,
// put32() patches single header words, and the tables run each variant through
// PS1ExeParser::parse_buffer; checks that need a real file use parse_file. Acceptance is read from
// the returned optional and not from the error string, because a warning fills that string too.
// The last test goes on from a parsed image to apply_static_analysis_bound, which edits it in
// place.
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
    // Region ends are exclusive: 0x807FF000 + 0x1000 is 0x80800000, exactly the end of RAM, and
    // passes, while 0x1004 reaches 0x80800004 and fails. The entry point must share the load
    // address's segment, but may lie outside the loaded range at the cost of a warning.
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
        // The 4 extra zero bytes bring the zero_size image up to the 2052-byte minimum, so its bad
        // size field is the only thing wrong with it.
        const auto exe = PS1ExeParser::parse_buffer(image(r.pc, r.load, r.size, 4), error);
        // rfind with position 0 tests only the start of the text. A message that starts with
        // Warning goes with an accepted image, so entry_outside expects an executable and a filled
        // error string together.
        const bool accepted = !r.error || std::string(r.error).rfind("Warning", 0) == 0;
        EXPECT_EQ(exe.has_value(), accepted) << r.name;
        EXPECT_EQ(error, r.error ? r.error : "") << r.name;
    }
}

TEST(PS1ExeParser, FileSizes) {
    config_test::TempProject p;
    std::string error;
    auto small = image(0x80010000, 0x80010000, 4);
    // One byte short of the 2048-byte header plus one 4-byte word of text.
    small.resize(2051);
    EXPECT_FALSE(PS1ExeParser::parse_buffer(small, error));
    EXPECT_EQ(error, "Buffer too small: 2051 bytes (minimum 2052 bytes)");
    auto short_text = image(0x80010000, 0x80010000, 8);
    // Meets the 2052-byte minimum but holds only 4 of the 8 text bytes the header declares, so the
    // mismatch is what gets reported.
    short_text.resize(2052);
    EXPECT_FALSE(PS1ExeParser::parse_buffer(short_text, error));
    EXPECT_EQ(error, "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 2052");
    // The file runs 100 bytes past the declared text. That is accepted, and the surplus stays out
    // of text, which keeps its 4 bytes.
    const auto file = p.write("long.exe", config_test::make_psx_exe(0x80010000, 0x80010000, 4) + std::string(100, 'x'));
    error.clear();
    const auto exe = PS1ExeParser::parse_file(file, error);
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->text.size(), 4u);
    EXPECT_FALSE(PS1ExeParser::parse_file(p.root() / "none.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (p.root() / "none.exe").string());
}

// Stores v lowest byte first whatever the host's own byte order, so 0x80010000 becomes 00 00 01
// 80. There is no bounds check: off + 4 must not pass the end of img.
void put32(std::vector<uint8_t>& img, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) img[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(PS1ExeParser, MoreHeaderChecks) {
    struct Row {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> edit;
        const char* error;
    };
    // The patched words are the entry point at 0x10, load address at 0x18, text size at 0x1C, and
    // BSS start and size at 0x28 and 0x2C. BSS may overlap the end of the text only where the text
    // is zero: with BSS at 0x80010004, text byte 7 lies inside it and is refused, byte 3 lies
    // before it and is fine. A BSS size of 0 switches the range checks off. The KSEG1 start
    // 0xA0010008 names the same memory as 0x80010008, the first byte after the code.
    const Row rows[] = {
        {"magic", [](auto& img) { std::memcpy(img.data(), "PS-X EXF", 8); },
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
        {"short_magic", [](auto& img) { std::memcpy(img.data(), "AB\0\0\0\0\0\0", 8); },
         "Invalid magic identifier. Expected 'PS-X EXE', got 'AB'"},
        {"kuseg_alias_001", [](auto& img) { put32(img, 0x18, 0x20010000); },
         "Invalid load address 0x20010000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"load_past_ram", [](auto& img) { put32(img, 0x18, 0x80800000); },
         "Invalid load address 0x80800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"zero_size_long_file", [](auto& img) { put32(img, 0x1C, 0); }, "Invalid file size: 0 bytes"},
        {"suspicious", [](auto& img) { put32(img, 0x1C, 0x800004); },
         "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)"},
        {"kuseg_overflow", [](auto& img) { put32(img, 0x18, 0x007FFFFC), put32(img, 0x10, 0x007FFFFC); },
         "Load region overflows RAM: 0x007FFFFC-0x00800004 (beyond 0x00800000)"},
        {"entry_not_ram", [](auto& img) { put32(img, 0x10, 0x1FC00000); },
         "Invalid entry point 0x1FC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"bss_below_code", [](auto& img) { put32(img, 0x28, 0x80000000), put32(img, 0x2C, 0x100); },
         "BSS section [0x80000000, 0x80000100) begins before code [0x80010000, 0x80010008)"},
        {"bss_over_nonzero_tail", [](auto& img) { put32(img, 0x28, 0x80010004), put32(img, 0x2C, 0x10), img[2048 + 7] = 1; },
         "BSS section [0x80010004, 0x80010014) overlaps non-zero code/data [0x80010000, 0x80010008)"},
        {"bss_over_zero_tail", [](auto& img) { put32(img, 0x28, 0x80010004), put32(img, 0x2C, 0x10), img[2048 + 3] = 1; }, ""},
        {"bss_kseg1_alias_after_code", [](auto& img) { put32(img, 0x28, 0xA0010008), put32(img, 0x2C, 0x10), img[2048 + 7] = 1; }, ""},
        {"bss_size_zero_below", [](auto& img) { put32(img, 0x28, 0x80000000); }, ""},
    };
    for (const Row& r : rows) {
        // Each row starts from a fresh valid image, so edits do not pile up from row to row.
        auto img = image(0x80010000, 0x80010000, 8, 0);
        r.edit(img);
        std::string error;
        const auto exe = PS1ExeParser::parse_buffer(img, error);
        // In this table an empty text means accepted; no row expects a warning.
        EXPECT_EQ(exe.has_value(), *r.error == 0) << r.name;
        EXPECT_EQ(error, r.error) << r.name;
    }
}

TEST(PS1ExeParser, FileLengthLimits) {
    config_test::TempProject p;
    std::string error;
    // The same shortage as in FileSizes, but on disk, where parse_file says File in place of
    // Buffer.
    auto file = p.write("a.exe", config_test::make_psx_exe(0x80010000, 0x80010000, 4).substr(0, 2051));
    EXPECT_FALSE(PS1ExeParser::parse_file(file, error));
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");
    file = p.write("b.exe", config_test::make_psx_exe(0x80010000, 0x80010000, 4));
    error.clear();
    const auto exe = PS1ExeParser::parse_file(file, error);
    ASSERT_TRUE(exe);
    EXPECT_EQ(error, "");
    EXPECT_EQ(exe->header.text_size(), 4u);
    // Refused by its length alone, before anything is read.
    std::filesystem::resize_file(file, (16u << 20) + 1);
    EXPECT_FALSE(PS1ExeParser::parse_file(file, error));
    EXPECT_EQ(error, "File too large: 16777217 bytes (maximum 16777216 bytes)");
    // Exactly 16 MiB is still accepted. The bytes added by growing the file lie past the 4
    // declared text bytes, so they do not matter.
    std::filesystem::resize_file(file, 16u << 20);
    EXPECT_TRUE(PS1ExeParser::parse_file(file, error));
    EXPECT_FALSE(PS1ExeParser::parse_file(p.root(), error));  // a folder
}

TEST(PS1ExeParser, AnalysisGuard) {
    struct Row {
        bool marker;
        uint32_t count, text_size, expected;
    };
    // The guard needs the marker and a text at least 4 bytes longer than the count: 4096 + 4 =
    // 4100 passes and 4099 does not. Counts of 6, 0 and 8192 give 0 even though the text is long
    // enough for them.
    const Row rows[] = {
        {true, 4096, 4099, 0}, {true, 4096, 4100, 4096}, {true, 6, 100, 0},
        {true, 0, 100, 0},     {true, 8192, 9000, 0},    {false, 8, 100, 0},
    };
    for (const Row& r : rows) {
        auto img = image(0x80010000, 0x80010000, r.text_size);
        // The marker takes eight bytes from 0x7E0, so the count word follows it directly at 0x7E8,
        // still inside the 2048-byte header.
        if (r.marker) std::memcpy(img.data() + 0x7E0, "TSVNGRD1", 8);
        put32(img, 0x7E8, r.count);
        std::string error;
        const auto exe = PS1ExeParser::parse_buffer(img, error);
        // An unusable guard does not refuse the image; it parses and the guard count is simply 0.
        ASSERT_TRUE(exe);
        EXPECT_EQ(exe->analysis_guard_bytes, r.expected) << r.count << " " << r.text_size;
    }
}

TEST(PS1ExeParser, StaticAnalysisBound) {
    struct Row {
        uint32_t entry, text_size, declared;
        const char* error;  // "" accepted
        uint32_t text_after;
    };
    // 0x2804 rounded up to 4 KiB is 0x3000, so that bound is accepted and cuts nothing, while
    // 0x4000 is a page too many. A bound below the text size must be whole pages and keep the
    // entry point: 0x1000 keeps 0x80010FFC, the last word of the first page, but excludes
    // 0x80011000. 0x1002 breaks both alignment rules and is reported for the instruction one.
    // 0x80010000 + 0x7F0004 is 0x80800004, past RAM.
    const Row rows[] = {
        {0x80010000, 0x2804, 0x3000, "", 0x2804},  // canonical page-rounded reservation
        {0x80010000, 0x3000, 0x3000, "", 0x3000},
        {0x80010ffc, 0x3000, 0x1000, "", 0x1000},
        {0x80010000, 0x3000, 0x1800, "truncated game.text_size 0x1800 must be 4 KiB page-aligned", 0x3000},
        {0x80010000, 0x3000, 0, "game.text_size must be nonzero", 0x3000},
        {0x80010000, 0x3000, 0x1002, "game.text_size 0x1002 is not instruction-aligned", 0x3000},
        {0x80010000, 0x3000, 0x7F0004, "game.text_size 0x7F0004 extends past PS1 RAM", 0x3000},
        {0x80011000, 0x3000, 0x1000, "game.text_size 0x1000 excludes entry_pc 0x80011000", 0x3000},
        {0x80010000, 0x2804, 0x4000,
         "game.text_size 0x4000 exceeds PS-X EXE size 0x2804 and is not its canonical page-rounded reservation", 0x2804},
    };
    for (const Row& r : rows) {
        auto img = image(r.entry, 0x80010000, r.text_size);
        std::memcpy(img.data() + 0x7E0, "TSVNGRD1", 8);
        // Every row asks for a guard of 8, so the check below can tell a kept guard from a dropped
        // one.
        put32(img, 0x7E8, 8);
        std::string error;
        auto exe = PS1ExeParser::parse_buffer(img, error);
        ASSERT_TRUE(exe) << error;
        // The bound changes the executable in place, so the comparison needs a copy taken
        // beforehand.
        const PS1Executable before = *exe;
        const bool ok = Tessivane::apply_static_analysis_bound(*exe, r.declared, error);
        EXPECT_EQ(ok, *r.error == 0) << r.declared;
        EXPECT_EQ(error, r.error) << r.declared;
        EXPECT_EQ(exe->text.size(), r.text_after) << r.declared;
        EXPECT_EQ(exe->header.text_size(), r.text_after) << r.declared;
        const bool cut = r.text_after != r.text_size;
        // A real cut resets the guard to 0. A refusal, or a bound that cuts nothing, must leave
        // the guard and every header byte as they were.
        EXPECT_EQ(exe->analysis_guard_bytes, cut ? 0u : before.analysis_guard_bytes) << r.declared;
        if (!cut) {
            EXPECT_EQ(exe->header.bytes, before.header.bytes) << r.declared;
        }
    }
}

}  // namespace
