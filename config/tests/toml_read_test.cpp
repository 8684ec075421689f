// Hex reader and the shared value parsers.
#include <gtest/gtest.h>

#include "config/setting_values.h"
#include "config/tests/config_test_util.h"
#include "config/toml_read.h"

using namespace TessivaneV4;

namespace {

TEST(ParseHex, Values) {
    struct Row {
        const char* text;
        uint64_t value;
    };
    const Row rows[] = {
        {"0x80010000", 0x80010000}, {"80010000", 0x80010000}, {"0XaBc", 0xABC}, {"  \t12", 0x12},
        {"+1f", 0x1F},              {"0", 0},                 {"0xFFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
    };
    for (const Row& r : rows) EXPECT_EQ(parse_hex(r.text, "k"), r.value) << r.text;
}

TEST(ParseHex, Refusals) {
    struct Row {
        const char* text;
        const char* reason;
    };
    const Row rows[] = {
        {"12zz", "trailing text"},   {"0x12 ", "trailing text"}, {"12 # note", "trailing text"},
        {"", "stoul"},               {"   ", "stoul"},           {"0x", "stoul"},
        {"zz", "stoul"},             {"-1", "negative"},         {"0x10000000000000000", "stoul"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(config_test::error_of([&] { parse_hex(r.text, "a.b"); }),
                  fmt::format("config field 'a.b': expected hex string, got '{}' ({})", r.text, r.reason));
    EXPECT_EQ(parse_hex32("0xFFFFFFFF", "k"), 0xFFFFFFFFu);
    EXPECT_EQ(config_test::error_of([] { parse_hex32("1FFFFFFFF", "game.x"); }),
              "config field 'game.x': expected hex string, got '1FFFFFFFF' (does not fit in 32 bits)");
}

TEST(SettingValues, InternalResolution) {
    struct Row {
        const char* text;
        bool ok;
        int value;
    };
    const Row rows[] = {
        {"4K", true, 2160},    {"Display", true, -1}, {"auto", true, -2},  {"native", true, 1},
        {"1x", true, -101},    {"32X", true, -132},   {"0720", true, 720}, {"2", true, 2},
        {"8640", true, 8640},  {"1", false, 0},       {"8641", false, 0},  {"3x2", false, 0},
        {"33x", false, 0},     {"", false, 0},        {"99999999999999999999", false, 0},
    };
    for (const Row& r : rows) {
        int out = 12345;
        EXPECT_EQ(psx_ir_parse(r.text, &out), r.ok) << r.text;
        EXPECT_EQ(out, r.ok ? r.value : 12345) << r.text;
    }
    EXPECT_FALSE(psx_ir_parse(nullptr, nullptr));
}

TEST(SettingValues, AspectRatio) {
    struct Row {
        const char* text;
        bool ok;
    };
    const Row rows[] = {{"4:3", true},  {"16:9", true},  {"32:9", true}, {" 21:9", true}, {"5:4", false},
                        {"33:9", false}, {"100:9", false}, {":9", false}, {"16:", false},  {"16:9x", false},
                        {"16", false},   {"0:0", false}};
    for (const Row& r : rows) {
        int w = -1, h = -1;
        EXPECT_EQ(parse_aspect_ratio(r.text, &w, &h), r.ok) << r.text;
        if (!r.ok) {
            EXPECT_EQ(w, -1) << r.text;
        }
    }
}

}  // namespace
