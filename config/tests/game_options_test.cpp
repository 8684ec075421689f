// Game options: game_options.toml declarations, the .options persistence file, the store hook and
// the debug JSON.
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "config/game_options.h"
#include "config/game_options_config.h"
#include "config/tests/config_test_util.h"
#include "config/tests/fakes/guest_ram_fake.h"

using namespace TessivaneV4;
using config_test::TempProject;
using config_fake::g_guest_ram;

namespace {

// Checks game options from their TOML declarations to the saved file. load_game_options parses the
// declarations; game_options_configure takes an option list and a path and reads the saved values.
// After that, psx_game_option_store swaps a value the game writes for the saved one, and
// game_options_save_now writes the values in guest RAM back. The module keeps state between calls,
// so the fake RAM is installed before configuring, and a file to be loaded must exist by then.
TEST(GameOptionsConfig, Declarations) {
    TempProject p;
    struct Row {
        const char* text;
        const char* error;  // "" when accepted
        size_t count;
    };
    const Row rows[] = {
        {"", "", 0},
        {"[[option]]\nname = \"vol\"\naddr = \"0x80010000\"\nsize = 2\ninit_store_pc = \"80020000\"\nmax = 10\n", "", 1},
        {"[[option]]\nname = \"vol\"\naddr = \"0x80010000\"\nsize = 3\n", "game_options [[option]] 'vol' size must be 1 or 2: 3", 0},
        {"[[option]]\nname = \"vol\"\naddr = \"0x80010000\"\nsize = 1\nmax = 5\nmin = 7\n", "game_options 'vol' max (5) < min (7)", 0},
        {"[[option]]\nname = \"vol\"\naddr = \"zz\"\nsize = 1\n",
         "config field 'game_options [[option]] 'vol' addr': expected hex string, got 'zz' (stoul)", 0},
        {"[[option]]\nname = \"vol\"\naddr = \"0\"\nsize = 1\ninit_store_pc = \"q\"\n",
         "config field 'game_options 'vol' init_store_pc': expected hex string, got 'q' (stoul)", 0},
    };
    for (const Row& r : rows) {
        const auto file = p.write("game_options.toml", r.text);
        std::vector<GameOption> options;
        // On an error the assignment in the lambda never happens, so options stays empty and
        // matches the count of 0.
        EXPECT_EQ(config_test::error_of([&] { options = load_game_options(file); }), r.error) << r.text;
        EXPECT_EQ(options.size(), r.count) << r.text;
    }
    const auto options = load_game_options(p.write("game_options.toml", rows[1].text));
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].addr, 0x80010000u);
    EXPECT_EQ(options[0].init_store_pc, 0x80020000u);
    // Giving max alone is enough to make a range; the missing min becomes 0.
    EXPECT_TRUE(options[0].has_range);
    EXPECT_EQ(options[0].min, 0);
    EXPECT_EQ(options[0].max, 10);
    EXPECT_TRUE(load_game_options(p.root() / "none.toml").empty());
    EXPECT_TRUE(load_game_options("").empty());
    // A missing file means no options, but one that exists and cannot be parsed is an error, as is
    // the folder below.
    EXPECT_NE(config_test::error_of([&] { load_game_options(p.write("bad.toml", "[[option]\n")); }), "");
    std::filesystem::create_directories(p.root() / "folder.toml");
    EXPECT_NE(config_test::error_of([&] { load_game_options(p.root() / "folder.toml"); }), "");
}

// The RAM array and the options module outlive a fixture object, so SetUp clears the RAM, and a
// test has to configure its own options before using the hook.
class GameOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(g_guest_ram, 0, sizeof g_guest_ram);
        game_options_install_guest(&config_fake::kGuestRam);
        path = (p.root() / "game.options").string();
    }
    // Two options: "volume" (1 byte at 0x80010000, range 0..10) and "mode" (2 bytes at 0x80010010,
    // no range).
    void configure(int count = 2) {
        const uint32_t addrs[] = {0x80010000, 0x80010010};
        const uint8_t sizes[] = {1, 2};
        const char* names[] = {"volume", "mode"};
        const int32_t lo[] = {0, INT32_MIN}, hi[] = {10, INT32_MAX};
        game_options_configure(path.c_str(), addrs, sizes, names, lo, hi, count);
    }
    // The function returns the full length, so a text too long for the buffer would make n larger
    // than strlen and fail here.
    std::string json() {
        char buf[4096];
        const int n = game_options_debug_json(buf, sizeof buf);
        EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
        return buf;
    }
    TempProject p;
    std::string path;
};

TEST_F(GameOptionsTest, LoadingTheFile) {
    struct Row {
        const char* file;
        uint32_t volume_store, mode_store;  // what the hook returns for a game value of 99
        int matched, rejected, version_bad;
    };
    // Numbers follow C prefixes: 0x0A is 10 and 010 is octal 8. A refused or absent value lets the
    // game's 99 through. Format version 2 voids the whole file, including the volume=3 before it.
    // For a repeated key the last line wins, yet both lines count as matched.
    const Row rows[] = {
        {"volume=3\nmode=0x0A\n", 3, 10, 2, 0, 0},
        {"volume=11\nmode=010\n", 99, 8, 1, 1, 0},
        {"volume =3\n", 99, 99, 0, 0, 0},  // the space belongs to the key
        {"# volume=3\n\nvolume\nother=1\n", 99, 99, 0, 0, 0},
        {"volume=3\nformat_version=2\nmode=4\n", 99, 99, 0, 0, 1},
        {"format_version=1\nvolume=2\nvolume=4 trailing\n", 4, 99, 2, 0, 0},
        {"volume=-1\nmode=-1\n", 99, 0xFFFFFFFF, 1, 1, 0},
    };
    for (const Row& r : rows) {
        p.write("game.options", r.file);
        // Configuring again has to clear the previous row's values and counters, or matched would
        // add up over the loop.
        configure();
        EXPECT_EQ(psx_game_option_store(0x80010000, 99), r.volume_store) << r.file;
        // A saved -1 comes back as 0xFFFFFFFF, not cut down to the option's 2 bytes.
        EXPECT_EQ(psx_game_option_store(0x00010010, 99), r.mode_store) << r.file;  // KUSEG alias
        EXPECT_EQ(psx_game_option_store(0x80010004, 99), 99u) << r.file;
        const auto j = nlohmann::json::parse(json());
        EXPECT_EQ(j["matched"], r.matched) << r.file;
        EXPECT_EQ(j["rejected"], r.rejected) << r.file;
        EXPECT_EQ(j["version_rejected"], r.version_bad) << r.file;
        EXPECT_EQ(j["fopen"], 1) << r.file;
    }
}

TEST_F(GameOptionsTest, LongLinesAndLimits) {
    // A line longer than the 255-character read buffer is read on as a further line.
    p.write("game.options", std::string(300, 'x') + "\nvolume=5\n" + std::string(254, 'y') + "volume=7\n");
    // The last line is split after 255 characters: 254 times y plus the v, then olume=7. Neither
    // part is a known key, so volume keeps 5.
    configure();
    EXPECT_EQ(psx_game_option_store(0x80010000, 0), 5u);

    std::vector<uint32_t> addrs(40);
    std::vector<uint8_t> sizes(40, 1);
    std::vector<const char*> names(40, nullptr);
    for (int i = 0; i < 40; i++) addrs[i] = 0x80020000 + i;
    p.write("game.options", "f=9\n");
    // Of the 40 options 32 are kept. Null names become f, and null range arrays mean no limit.
    game_options_configure(path.c_str(), addrs.data(), sizes.data(), names.data(), nullptr, nullptr, 40);
    const auto j = nlohmann::json::parse(json());
    EXPECT_EQ(j["count"], 32);
    EXPECT_EQ(j["fields"][0]["name"], "f");
    EXPECT_EQ(j["fields"][0]["min"], INT32_MIN);
    EXPECT_EQ(psx_game_option_store(0x80020000, 0), 9u);  // the first "f" takes the line

    game_options_configure(nullptr, addrs.data(), sizes.data(), names.data(), nullptr, nullptr, 1);
    EXPECT_EQ(nlohmann::json::parse(json())["count"], 0);
    EXPECT_EQ(psx_game_option_store(0x80020000, 1), 1u);
}

TEST_F(GameOptionsTest, SavingAtExit) {
    configure();
    game_options_save_now();
    EXPECT_FALSE(std::filesystem::exists(path));  // all zero and no file read

    // Offset 0x10010 is guest address 0x80010010, where mode lives. The bytes are little-endian,
    // so they read as 0x1234, saved as decimal 4660.
    g_guest_ram[0x10010] = 0x34;
    g_guest_ram[0x10011] = 0x12;
    game_options_save_now();
    EXPECT_EQ(p.read("game.options"),
              "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n"
              "volume=0\nmode=4660\n");

    // A loaded file is rewritten even when every value is 0.
    std::memset(g_guest_ram, 0, sizeof g_guest_ram);
    configure();
    game_options_save_now();
    EXPECT_NE(p.read("game.options").find("mode=0\n"), std::string::npos);

    // A newer format on disk is kept as it is.
    const std::string newer = "format_version=2\nvolume=9\nextra=1\n";
    p.write("game.options", newer);
    configure();
    // A nonzero value would otherwise cause a save, so the unchanged file shows that the version
    // is what holds it back.
    g_guest_ram[0x10000] = 5;
    game_options_save_now();
    EXPECT_EQ(p.read("game.options"), newer);
}

TEST_F(GameOptionsTest, DebugJson) {
    const uint32_t addrs[] = {0x80010000};
    const uint8_t sizes[] = {2};
    // Quote, backslash and newline need escaping in JSON; a missed one breaks the parse or changes
    // the name.
    const char* names[] = {"we\"ird\\na\nme"};
    path = (p.root() / "dir\\with \"quotes\"").string();
    std::filesystem::create_directories(p.root());
    game_options_configure(path.c_str(), addrs, sizes, names, nullptr, nullptr, 1);
    g_guest_ram[0x10000] = 0x01;
    g_guest_ram[0x10001] = 0x02;
    const std::string full = json();
    const auto j = nlohmann::json::parse(full);
    EXPECT_EQ(j["fields"][0]["name"], "we\"ird\\na\nme");
    // Backslashes in the path are reported as forward slashes.
    EXPECT_EQ(j["path"], (p.root() / "dir/with \"quotes\"").string());
    EXPECT_EQ(j["fields"][0]["addr"], "0x80010000");
    EXPECT_EQ(j["fields"][0]["cur"], 0x0201);
    EXPECT_EQ(j["format_version"], 1);
    EXPECT_EQ(j["have_file"], 0);

    // As with snprintf, the full length is returned even when the text is cut. Ten bytes hold 9
    // characters and the terminator, and the Z filling would expose a missing terminator.
    char small[10];
    std::memset(small, 'Z', sizeof small);
    EXPECT_EQ(game_options_debug_json(small, sizeof small), static_cast<int>(full.size()));
    EXPECT_EQ(std::string(small), full.substr(0, 9));
    EXPECT_EQ(game_options_debug_json(nullptr, 0), static_cast<int>(full.size()));
}

}  // namespace
