// `--set` run overrides: parsing, which file they belong to, loads that see them and saves that
// keep them off the disk; and the rule by which paths are stored relative to a folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include "config/run_overrides.h"
#include "config/tests/config_test_util.h"
#include "config/user_settings.h"

using namespace TessivaneV4;
using config_test::TempProject;
namespace fs = std::filesystem;

namespace {

// Follows run overrides from the argument text to what a load returns and what a save writes. An
// override is parsed into a typed TOML value, laid over the settings file registered as its
// target, and on saving swapped for the value that file holds, or left out if it holds none. The
// list and its target path are shared state that outlives a test, so the fixture clears the list
// before and after each test and registers a settings.toml in a fresh folder. RelativeToFolder
// stands apart and needs none of this.
class RunOverridesTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_user_settings_run_overrides();
        file = p.root() / "settings.toml";
        // Only the path is registered and no file is created, so the first load in
        // LoadsSeeThemAndSavesKeepThemOff meets a missing file.
        set_user_settings_run_override_path(file);
    }
    void TearDown() override { clear_user_settings_run_overrides(); }
    // The overrides laid over an empty document, as TOML text of one section's key.
    std::string applied(const std::string& section, const std::string& key) {
        toml::value doc = toml::table{};
        apply_run_overrides(doc);
        if (!doc.contains(section) || !doc.at(section).contains(key)) return "absent";
        const toml::value& v = doc.at(section).at(key);
        // The leading type word keeps the integer 50 apart from the string "50", so the tables
        // check the parsed type as well as the text.
        return std::string(v.is_string() ? "string " : v.is_integer() ? "integer " : v.is_floating() ? "float " :
                           v.is_boolean() ? "boolean " : "other ") + toml::format(v);
    }
    TempProject p;
    fs::path file;
};

TEST_F(RunOverridesTest, Arguments) {
    struct Row {
        const char* argument;
        const char* error;     // nullptr: accepted
        const char* value;     // the stored value, for accepted ones
    };
    // The argument is split at its first '=', so a=b survives as a value. A value that reads as
    // TOML takes that type, as 50, 1.5, true and "x" do; other text, such as off, Ann Lee or
    // nothing at all, becomes a string. The key must be two non-empty parts around one dot and
    // must be known: p5_mode is, p6_mode is not. Blanks are not trimmed, so 'video.vsync ' is
    // unknown.
    const Row rows[] = {
        {"video.vsync=off", nullptr, "string \"off\""},
        {"audio.volume=50", nullptr, "integer 50"},
        {"netplay.player_name=Ann Lee", nullptr, "string \"Ann Lee\""},
        {"netplay.player_name=\"x\"", nullptr, "string \"x\""},
        {"netplay.lobby_url=a=b", nullptr, "string \"a=b\""},
        {"netplay.lobby_url=", nullptr, "string \"\""},
        {"video.fov_scale=1.5", nullptr, "float 1.5"},
        {"launcher.skip_launcher=true", nullptr, "boolean true"},
        {"controller.p5_mode=digital", nullptr, "string \"digital\""},
        {"controller.p3_analog=true", nullptr, "boolean true"},
        {"video.bloom=0.5", nullptr, "float 0.5"},
        {"video.vsync", "expected SECTION.KEY=VALUE", nullptr},
        {"vsync=on", "expected SECTION.KEY=VALUE, got key 'vsync'", nullptr},
        {"video.vsync.x=on", "expected SECTION.KEY=VALUE, got key 'video.vsync.x'", nullptr},
        {".vsync=on", "expected SECTION.KEY=VALUE, got key '.vsync'", nullptr},
        {"video.=on", "expected SECTION.KEY=VALUE, got key 'video.'", nullptr},
        {"video.colour=1", "unknown settings.toml key 'video.colour'", nullptr},
        {"controller.p6_mode=digital", "unknown settings.toml key 'controller.p6_mode'", nullptr},
        {"settings_format=2", "expected SECTION.KEY=VALUE, got key 'settings_format'", nullptr},
        {"video.vsync =on", "unknown settings.toml key 'video.vsync '", nullptr},
    };
    for (const Row& r : rows) {
        clear_user_settings_run_overrides();
        // The preset text shows that success leaves the caller's string alone instead of clearing
        // it.
        std::string error = "untouched";
        const bool ok = add_user_settings_run_override(r.argument, &error);
        EXPECT_EQ(ok, r.error == nullptr) << r.argument;
        EXPECT_EQ(error, r.error ? r.error : "untouched") << r.argument;
        // A refused argument stored nothing that could be compared.
        if (!r.value) continue;
        const std::string path = std::string(r.argument).substr(0, std::string(r.argument).find('='));
        const size_t dot = path.find('.');
        EXPECT_EQ(applied(path.substr(0, dot), path.substr(dot + 1)), r.value) << r.argument;
    }
    EXPECT_FALSE(add_user_settings_run_override("video.vsync"));  // no error text wanted
}

TEST_F(RunOverridesTest, LaterOverrideReplacesAndMovesToTheEnd) {
    ASSERT_TRUE(add_user_settings_run_override("hotkeys.rewind_pad=1"));
    ASSERT_TRUE(add_user_settings_run_override("launcher.skip_launcher=true"));
    // Setting the same key again replaces the value and also moves the entry behind
    // launcher.skip_launcher, which the section order below makes visible.
    ASSERT_TRUE(add_user_settings_run_override("hotkeys.rewind_pad=0"));
    EXPECT_EQ(applied("hotkeys", "rewind_pad"), "integer 0");
    // Sections missing from the text are appended in list order.
    const toml::value disk = toml::parse(p.write("disk.toml", "[hotkeys]\nrewind_pad = 5\n[launcher]\nskip_launcher = false\n"));
    // Both sections are missing from the text and get appended with the disk's values, 5 and
    // false, not the overrides' 0 and true. Had the replaced entry kept its old place, [hotkeys]
    // would come first.
    EXPECT_EQ(run_overrides_filter("[video]\n", disk),
              "[video]\n\n[launcher]\nskip_launcher = false\n\n[hotkeys]\nrewind_pad = 5\n");
}

TEST_F(RunOverridesTest, LoadsSeeThemAndSavesKeepThemOff) {
    ASSERT_TRUE(add_user_settings_run_override("video.vsync=on"));
    ASSERT_TRUE(add_user_settings_run_override("runtime.gpu_draw_timing=true"));
    ASSERT_TRUE(add_user_settings_run_override("audio.volume=50"));

    // No file: exactly the overridden keys; saving writes none of them.
    UserSettings u = load_user_settings(file);
    EXPECT_TRUE(u.has_video_vsync && u.video_vsync == 1);
    EXPECT_TRUE(u.has_audio_volume && u.audio_volume == 50);
    EXPECT_EQ(u.extra_settings.at("runtime.gpu_draw_timing"), "true");
    // Set on the record itself, not by an override, so this one has to reach the file.
    u.has_video_renderer = true;
    ASSERT_TRUE(save_user_settings(file, u));
    // The comparison starts at [video] to leave out whatever the writer puts above it. [runtime]
    // and [audio] stay as empty headers, since filtering removes key lines and not sections.
    EXPECT_EQ(p.read("settings.toml").substr(p.read("settings.toml").find("[video]")),
              "[video]\nrenderer          = \"opengl\"\n\n[runtime]\n\n[audio]\n");

    // On disk: each overridden key keeps the file's value; the rest is written from the record.
    p.write("settings.toml", "settings_format = 2\n[video]\nvsync = \"off\"\n[runtime]\ngpu_draw_timing = false\n");
    u = load_user_settings(file);
    // The override wins over the "off" now on disk.
    EXPECT_EQ(u.video_vsync, 1);
    EXPECT_EQ(u.extra_settings.at("runtime.gpu_draw_timing"), "true");
    u.has_video_window_width = true, u.video_window_width = 800;
    ASSERT_TRUE(save_user_settings(file, u));
    // vsync and gpu_draw_timing come back with the file's values in plain "key = value" form,
    // while window_width keeps the writer's column padding. audio.volume is not in the file, so
    // its line is dropped.
    EXPECT_EQ(p.read("settings.toml").substr(p.read("settings.toml").find("[video]")),
              "[video]\nwindow_width      = 800\nvsync = \"off\"\n\n[runtime]\ngpu_draw_timing = false\n\n[audio]\n");

    // Other files are untouched by the overrides.
    EXPECT_FALSE(load_user_settings(p.root() / "other.toml").has_video_vsync);
    // The same record saved under another path does write the overridden vsync: only the
    // registered path is filtered.
    ASSERT_TRUE(save_user_settings(p.root() / "other.toml", u));
    EXPECT_NE(p.read("other.toml").find("vsync             = \"on\""), std::string::npos);
}

TEST_F(RunOverridesTest, WhichFileTheyBelongTo) {
    EXPECT_FALSE(run_overrides_apply_to(file));  // empty list
    ASSERT_TRUE(add_user_settings_run_override("video.vsync=on"));
    EXPECT_TRUE(run_overrides_apply_to(file));
    // Neither x nor settings.toml exists, so the match comes from tidying the path text and not
    // from looking at the disk.
    EXPECT_TRUE(run_overrides_apply_to(p.root() / "." / "x" / ".." / "settings.toml"));
    EXPECT_FALSE(run_overrides_apply_to(""));
    fs::create_symlink(file, p.root() / "link.toml");
    // A link that points to the target still counts as a different file.
    EXPECT_FALSE(run_overrides_apply_to(p.root() / "link.toml"));
    // An empty target switches the overrides off even though the list still holds one.
    set_user_settings_run_override_path("");
    EXPECT_FALSE(run_overrides_apply_to(file));
}

TEST_F(RunOverridesTest, FilterEdits) {
    ASSERT_TRUE(add_user_settings_run_override("video.vsync=on"));
    const toml::value disk = toml::parse(p.write("disk.toml", "[video]\nvsync = \"off\"\n"));
    const toml::value empty = toml::table{};
    struct Row {
        const char* text;
        const toml::value* disk;
        const char* expected;
    };
    // A key present in the section is rewritten with the disk's value, or removed when the disk
    // has none. A key missing from its section goes in directly below the header, and a missing
    // section is appended after a blank line. A commented-out vsync does not count as the key, and
    // the section name must match in full, so vsync under [audio] or [videos] stays.
    const Row rows[] = {
        {"[video]\nrenderer = \"x\"\n  vsync\t = \"on\"\n", &disk, "[video]\nrenderer = \"x\"\nvsync = \"off\"\n"},
        {"[video]\n# vsync = 1\nrenderer = 1\n", &disk, "[video]\nvsync = \"off\"\n# vsync = 1\nrenderer = 1\n"},
        {"[video]\nvsync = \"on\"\n[audio]\n", &empty, "[video]\n[audio]\n"},
        {"[audio]\nvsync = 1\n", &empty, "[audio]\nvsync = 1\n"},
        {"[audio]\n", &disk, "[audio]\n\n[video]\nvsync = \"off\"\n"},
        {"[videos]\nvsync = 1\n", &disk, "[videos]\nvsync = 1\n\n[video]\nvsync = \"off\"\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(run_overrides_filter(r.text, *r.disk), r.expected) << r.text;
}

TEST(RelativeToFolder, Table) {
    TempProject p;
    // Resolving links in the temporary path first keeps the expected paths the same whether or not
    // the function resolves them.
    const fs::path root = fs::canonical(p.root());
    fs::create_directories(root / "game" / "user");
    fs::create_directories(root / "other");
    struct Row {
        fs::path path, folder, install_root, expected;
    };
    // A path inside the folder is stored relative to it. One outside is stored with ".." only when
    // both it and the folder lie under a non-empty install root: from game/user with root game,
    // the card becomes ../cards/card1.mcd. With the folder or the file outside that root the path
    // stays absolute. Relative paths, an empty path and an empty folder pass through unchanged.
    const Row rows[] = {
        {root / "game/cards/card1.mcd", root / "game", "", "cards/card1.mcd"},
        {root / "game/cards/card1.mcd", root / "game/", "", "cards/card1.mcd"},
        {root / "game/cards/card1.mcd", root / "game/user", root / "game", "../cards/card1.mcd"},
        {root / "game/cards/card1.mcd", root / "game/user", "", root / "game/cards/card1.mcd"},
        {root / "game/cards/card1.mcd", root / "other", root / "game", root / "game/cards/card1.mcd"},
        {root / "elsewhere.mcd", root / "game/user", root / "game", root / "elsewhere.mcd"},
        {"cards/card1.mcd", root / "game", root, "cards/card1.mcd"},
        {"", root / "game", root, ""},
        {root / "x.mcd", "", root, root / "x.mcd"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(relative_to_folder(r.path, r.folder, r.install_root), r.expected) << r.path << " in " << r.folder;
}

}  // namespace
