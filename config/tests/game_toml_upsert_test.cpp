// Line-based edit of game.toml's [controller] section.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/game_toml_upsert.h"
#include "config/tests/config_test_util.h"
#include "testing/child_process.h"

using namespace TessivaneV4;
using config_test::TempProject;

namespace {

// Checks an edit that sets one key in the [controller] section of game.toml and keeps the other
// lines. The edit works line by line: it replaces the key's line in the first such section, adds
// one if the key is absent, or appends a new section. A header it does not recognise, such as one
// with inner spaces, counts as no section. Paths it cannot read are refused and left alone.
TEST(GameTomlUpsert, EditsOnlyTheKeyLine) {
    struct Row {
        const char* name;
        const char* before;
        const char* after;
    };
    // CRLF line breaks come out as LF, and a missing final newline stays missing unless a section
    // is appended. A new key goes before the blank lines that precede the next header.
    const Row rows[] = {
        {"replace", "[game]\nname = \"V\"\r\n\n[controller] # pads\nmultitap_analog = false\nx = 1\n",
         "[game]\nname = \"V\"\n\n[controller] # pads\nmultitap_analog = true\nx = 1\n"},
        {"spaces_before_equals", "[controller]\n  multitap_analog \t = false\n", "[controller]\nmultitap_analog = true\n"},
        {"no_spaces", "[controller]\nmultitap_analog=false", "[controller]\nmultitap_analog = true"},
        {"longer_key_is_other", "[controller]\nmultitap_analog_extra = false\n",
         "[controller]\nmultitap_analog_extra = false\nmultitap_analog = true\n"},
        {"commented_key_skipped", "[controller]\n# multitap_analog = false\n\n[audio]\n",
         "[controller]\n# multitap_analog = false\nmultitap_analog = true\n\n[audio]\n"},
        {"header_then_header", "[controller]\n[audio]\nspu_hq = true\n", "[controller]\nmultitap_analog = true\n[audio]\nspu_hq = true\n"},
        {"blank_lines_then_header", "[controller]\np1_mode = \"analog\"\n\n\n[audio]\n",
         "[controller]\np1_mode = \"analog\"\nmultitap_analog = true\n\n\n[audio]\n"},
        {"header_last_line", "[game]\n[controller]", "[game]\n[controller]\nmultitap_analog = true"},
        {"only_first_controller", "[controller]\na = 1\n[controller]\nmultitap_analog = false\n",
         "[controller]\na = 1\nmultitap_analog = true\n[controller]\nmultitap_analog = false\n"},
        {"spaced_header_is_not_section", "[ controller ]\n", "[ controller ]\n\n[controller]\nmultitap_analog = true\n"},
        {"doubled_brackets_not_section", "[[controller]]\n", "[[controller]]\n\n[controller]\nmultitap_analog = true\n"},
        {"no_section_no_newline", "[game]\nname = \"V\"", "[game]\nname = \"V\"\n\n[controller]\nmultitap_analog = true\n"},
        {"no_section_newline", "[game]\n", "[game]\n\n[controller]\nmultitap_analog = true\n"},
    };
    for (const Row& r : rows) {
        TempProject p;
        const auto file = p.write("game.toml", r.before);
        EXPECT_TRUE(upsert_game_toml_controller_bool(file, "multitap_analog", true)) << r.name;
        EXPECT_EQ(p.read("game.toml"), r.after) << r.name;
    }
}

TEST(GameTomlUpsert, MissingFileAndRefusals) {
    TempProject p;
    // A missing file is treated as empty and created, so it begins with the blank line that goes
    // before an appended section.
    EXPECT_TRUE(upsert_game_toml_controller_bool(p.root() / "new.toml", "multitap_analog", false));
    EXPECT_EQ(p.read("new.toml"), "\n[controller]\nmultitap_analog = false\n");

    const auto file = p.write("game.toml", "[game]\nname = \"V\"\n");
    EXPECT_FALSE(upsert_game_toml_controller_bool(file, "", true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(file, nullptr, true));
    EXPECT_EQ(p.read("game.toml"), "[game]\nname = \"V\"\n");
    EXPECT_FALSE(upsert_game_toml_controller_bool(p.root(), "multitap_analog", true));  // a folder
}

TEST(GameTomlUpsert, UnreadableFileIsLeftByteIdentical) {
    TempProject p;
    const std::string text = "[game]\nname = \"V\"\n[controller]\nmultitap_analog = false\n";
    const auto file = p.write("game.toml", text);
    // The child may run as another user, so the folder is opened to it and a failure comes from
    // the file's own mode.
    chmod(p.root().c_str(), 0777);
    chmod(file.c_str(), 0200);
    // Root reads any file: the edit runs in a child that has given up its privileges.
    const TvChildResult r = tv_run_in_child({}, [&] {
        // Exit code 2 means that privileges could not be dropped, 1 that the edit claimed success,
        // and 0 that it refused, as expected.
        if (geteuid() == 0 && setuid(65534) != 0) return 2;
        return upsert_game_toml_controller_bool(file, "multitap_analog", true) ? 1 : 0;
    });
    // Gives read access back so that the parent can compare the contents.
    chmod(file.c_str(), 0600);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(p.read("game.toml"), text);
}

}  // namespace
