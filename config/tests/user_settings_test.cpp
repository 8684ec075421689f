// settings.toml: per-key acceptance, the load-failed state, the writer's layout and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "config/player_setting_spec.h"
#include "config/run_overrides.h"
#include "config/setting_values.h"
#include "config/tests/config_test_util.h"
#include "config/user_settings.h"
#include "testing/full_disk.h"

using namespace TessivaneV4;
using config_test::TempProject;

namespace {

// Run overrides and the install root are set through free functions, so they outlive a test's own
// objects. Resetting them around each test keeps one test's overrides from changing what the next
// one loads.
class UserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { clear_user_settings_run_overrides(); }
    void TearDown() override {
        clear_user_settings_run_overrides();
        set_user_settings_install_root({});
    }
    // Rewrites the same settings.toml on every call, so a table of rows can run in one temporary
    // project. Each load sees the text of its own row.
    UserSettings load_text(const std::string& text) { return load_user_settings(p.write("settings.toml", text)); }
    // Saves under out/, apart from the file load_text writes, and returns the raw text. It uses
    // EXPECT because gtest's ASSERT macros return without a value and so can't be used in a
    // function that returns a string.
    std::string save_text(const UserSettings& u) {
        EXPECT_TRUE(save_user_settings(p.root() / "out" / "settings.toml", u));
        return p.read("out/settings.toml");
    }
    TempProject p;
};

// "flag:value" of one member.
using Probe = std::function<std::string(const UserSettings&)>;
// Joins the has flag and the value, so one comparison checks both. A refused key must leave the
// flag clear and the default in place: "0:100" for the volume means not set, still 100. A bool
// member prints as true or false after the flag.
template <typename T>
std::string fv(bool flag, const T& value) {
    return fmt::format("{}:{}", flag ? 1 : 0, value);
}
// Extra settings are kept as text under "section.key" and have no has flag. A refused value shows
// up as a missing entry, which this turns into "absent".
std::string extra(const UserSettings& u, const std::string& id) {
    const auto it = u.extra_settings.find(id);
    return it == u.extra_settings.end() ? "absent" : it->second;
}

// Loads one small file per row and checks one member through its probe. What happens to a bad
// value depends on the key: some are clamped and count as set, others are dropped and leave the
// default.
TEST_F(UserSettingsTest, KeyAcceptance) {
    // Numbers outside 0 to 100 are clamped and still count as set, while a quoted number is
    // ignored. 4294967346 is 2^32 + 50, so cutting it to 32 bits gives 50 before the clamp is
    // applied.
    const Probe volume = [](const UserSettings& u) { return fv(u.has_audio_volume, u.audio_volume); };
    // Out of range means unset here, not clamped. 4294968576 is 2^32 + 1280, and cut to 32 bits it
    // would equal the default 1280, so only the 0 flag in the expected text shows that it was
    // refused.
    const Probe width = [](const UserSettings& u) { return fv(u.has_video_window_width, u.video_window_width); };
    // Names match in lower case only: "vulkan" gives 2, while "Vulkan" leaves the default 1 with
    // the flag clear.
    const Probe renderer = [](const UserSettings& u) { return fv(u.has_video_renderer, u.video_renderer); };
    // An integer from 0 to 2 that also takes a TOML bool, true reading as 1. Integers outside the
    // range become 0 but still count as set, unlike the window width. A string is ignored.
    const Probe fullscreen = [](const UserSettings& u) { return fv(u.has_video_fullscreen, u.video_fullscreen); };
    const Probe vsync = [](const UserSettings& u) { return fv(u.has_video_vsync, u.video_vsync); };
    const Probe fps = [](const UserSettings& u) {
        return fv(u.has_video_frame_interpolation_fps, u.video_frame_interpolation_fps);
    };
    // The range is checked before rounding to one decimal. 4.96 is in range and rounds to 5, but
    // 5.04 is refused although it would round to 5.0 as well. nan is refused too, and a plain
    // integer is accepted.
    const Probe speed = [](const UserSettings& u) {
        return fv(u.has_hotkeys_fast_forward_speed, u.hotkeys_fast_forward_speed);
    };
    // The ratio is itself printed as "w:h", so "1:16:9" reads as flag 1, then 16:9. Any refused
    // text leaves 4:3 with the flag clear.
    const Probe aspect = [](const UserSettings& u) {
        return fv(u.has_video_aspect_ratio, fmt::format("{}:{}", u.video_aspect_width, u.video_aspect_height));
    };
    const Probe rewind = [](const UserSettings& u) { return fv(u.has_hotkeys_rewind_pad, u.hotkeys_rewind_pad); };
    // An empty name counts as not set, so the flag stays clear even though the key is in the file.
    const Probe name = [](const UserSettings& u) { return fv(u.has_netplay_player_name, u.netplay_player_name); };
    // Case is folded here, unlike the renderer: "EASY" is stored as "easy". An unknown name leaves
    // "stock" and a clear flag.
    const Probe mode = [](const UserSettings& u) { return fv(u.has_tamblor_timing_mode, u.tamblor_timing_mode); };
    const Probe early = [](const UserSettings& u) {
        return fv(u.has_tamblor_timing_extra_early, u.tamblor_timing_extra_early);
    };
    // Zero is raised to 1 and counts as set.
    const Probe selected = [](const UserSettings& u) { return fv(u.has_disc_selected, u.disc_selected); };
    // p1_mode wins over p1_analog when both are present: analog = false alone gives 2, but with
    // "negcon" beside it the result is 3. An unrecognised name such as "joystick" is not refused;
    // it gives 1 with the flag set.
    const Probe p1mode = [](const UserSettings& u) { return fv(u.has_controller_mode[0], u.controller_mode[0]); };
    const Probe mouse = [](const UserSettings& u) {
        return fv(u.has_controller_mouse_sensitivity, u.controller_mouse_sensitivity);
    };
    // The format has no has flag, so only the number is compared. 1000 is not taken and reads as
    // 0.
    const Probe format = [](const UserSettings& u) { return fmt::format("{}", u.settings_format); };
    const Probe fov = [](const UserSettings& u) { return fv(u.has_video_fov_scale, u.video_fov_scale); };
    // Stored as a bool, where true stands for "toggle". The match is case-sensitive, so "Toggle"
    // leaves it false and unset.
    const Probe ffmode = [](const UserSettings& u) {
        return fv(u.has_hotkeys_fast_forward_mode, u.hotkeys_fast_forward_mode);
    };
    const Probe bios = [](const UserSettings& u) { return fv(u.has_bios_path, u.bios_path.string()); };
    // Prints the shared deadzone first, then players 1 to 5. A valid shared value fills every
    // player without a key of their own and sets their flags: 5000 with p2 = 100 gives 100 for
    // player 2 and 5000 for the rest. A refused 40000 leaves 3277 and clear flags, yet p2's 100
    // still counts.
    const Probe deadzones = [](const UserSettings& u) {
        std::string s = fv(u.has_controller_deadzone, u.controller_deadzone);
        for (int n = 0; n < 5; n++) s += " " + fv(u.has_controller_deadzone_player[n], u.controller_deadzone_player[n]);
        return s;
    };
    // Floats are turned into text with enough digits to restore the same double, which is why 0.1
    // is kept as 0.10000000000000001 while 1.5 stays short. Out of range or quoted values are not
    // stored.
    const Probe bloom = [](const UserSettings& u) { return extra(u, "video.bloom"); };
    // Takes a string or an integer, and the integer 720 is stored as the text "720". "auto" leaves
    // no entry, although psx_ir_parse accepts that word.
    const Probe dynres = [](const UserSettings& u) { return extra(u, "video.dynamic_resolution_min"); };
    const Probe aa = [](const UserSettings& u) { return extra(u, "video.antialiasing_mode"); };
    const Probe gpu_timing = [](const UserSettings& u) { return extra(u, "runtime.gpu_draw_timing"); };
    const Probe buffer = [](const UserSettings& u) { return extra(u, "audio.buffer_ms"); };

    // The probe is held by pointer to one of the locals above, so the std::function objects are
    // not copied per row. Those locals must be declared before the table and outlive it.
    struct Row {
        const char* text;
        const Probe* probe;
        const char* expected;
    };
    const Row rows[] = {
        {"[audio]\nvolume = 150\n", &volume, "1:100"},
        {"[audio]\nvolume = -5\n", &volume, "1:0"},
        {"[audio]\nvolume = 4294967346\n", &volume, "1:50"},  // low 32 bits first
        {"[audio]\nvolume = \"50\"\n", &volume, "0:100"},
        {"[video]\nwindow_width = 639\n", &width, "0:1280"},
        {"[video]\nwindow_width = 7680\n", &width, "1:7680"},
        {"[video]\nwindow_width = 4294968576\n", &width, "0:1280"},  // range on the full 64 bits
        {"[video]\nrenderer = \"vulkan\"\n", &renderer, "1:2"},
        {"[video]\nrenderer = \"Vulkan\"\n", &renderer, "0:1"},
        {"[video]\nfullscreen = 3\n", &fullscreen, "1:0"},
        {"[video]\nfullscreen = -1\n", &fullscreen, "1:0"},
        {"[video]\nfullscreen = 2\n", &fullscreen, "1:2"},
        {"[video]\nfullscreen = true\n", &fullscreen, "1:1"},
        {"[video]\nfullscreen = \"1\"\n", &fullscreen, "0:0"},
        {"[video]\nvsync = \"VRR\"\n", &vsync, "0:1"},
        {"[video]\nvsync = \"vsync\"\n", &vsync, "1:1"},
        {"[video]\nvsync = \"immediate\"\n", &vsync, "1:0"},
        {"[video]\nvsync = \"adaptive\"\n", &vsync, "1:-1"},
        {"[video]\nvsync = \"vrr\"\n", &vsync, "1:2"},
        {"[video]\nframe_interpolation_fps = 60\n", &fps, "0:60"},
        {"[video]\nframe_interpolation_fps = 0\n", &fps, "1:0"},
        {"[video]\nframe_interpolation_fps = 90\n", &fps, "1:90"},
        {"[video]\naspect_ratio = \"16:9\"\n", &aspect, "1:16:9"},
        {"[video]\naspect_ratio = \"21:9\"\n", &aspect, "1:21:9"},
        {"[video]\naspect_ratio = \"32:9\"\n", &aspect, "1:32:9"},
        {"[video]\naspect_ratio = \"5:4\"\n", &aspect, "0:4:3"},
        {"[video]\naspect_ratio = \"33:9\"\n", &aspect, "0:4:3"},
        {"[video]\naspect_ratio = \":9\"\n", &aspect, "0:4:3"},
        {"[video]\naspect_ratio = \"16:\"\n", &aspect, "0:4:3"},
        {"[video]\naspect_ratio = \"16:9x\"\n", &aspect, "0:4:3"},
        {"[video]\naspect_ratio = \"100:1\"\n", &aspect, "0:4:3"},
        {"[video]\nfov_scale = 2\n", &fov, "1:2"},
        {"[video]\nfov_scale = \"2\"\n", &fov, "0:1"},
        {"video = 1\n", &renderer, "0:1"},  // a section that is not a table reads as absent
        {"[hotkeys]\nfast_forward_speed = 2.34\n", &speed, "1:2.3"},
        {"[hotkeys]\nfast_forward_speed = 4.96\n", &speed, "1:5"},
        {"[hotkeys]\nfast_forward_speed = 5.04\n", &speed, "0:4"},
        {"[hotkeys]\nfast_forward_speed = 0.5\n", &speed, "0:4"},
        {"[hotkeys]\nfast_forward_speed = nan\n", &speed, "0:4"},
        {"[hotkeys]\nfast_forward_speed = 3\n", &speed, "1:3"},
        {"[hotkeys]\nrewind_pad = 2098151\n", &rewind, "1:2098151"},
        {"[hotkeys]\nrewind_pad = 2098152\n", &rewind, "0:1272"},
        {"[hotkeys]\nrewind_pad = -1\n", &rewind, "0:1272"},
        {"[hotkeys]\nfast_forward_mode = \"toggle\"\n", &ffmode, "1:true"},
        {"[hotkeys]\nfast_forward_mode = \"Toggle\"\n", &ffmode, "0:false"},
        {"[netplay]\nplayer_name = \"\"\n", &name, "0:"},
        {"[netplay]\nplayer_name = \"Ann\"\n", &name, "1:Ann"},
        {"[bios]\npath = \"bios/x.bin\"\n", &bios, "1:bios/x.bin"},
        {"[tamblor_timing]\nmode = \"EASY\"\n", &mode, "1:easy"},
        {"[tamblor_timing]\nmode = \"hard\"\n", &mode, "0:stock"},
        {"[tamblor_timing]\nextra_early = 61\n", &early, "0:0"},
        {"[tamblor_timing]\nextra_early = 60\n", &early, "1:60"},
        {"[disc]\nselected = 0\n", &selected, "1:1"},
        {"[disc]\nselected = 4\n", &selected, "1:4"},
        {"[controller]\np1_analog = false\np1_mode = \"negcon\"\n", &p1mode, "1:3"},
        {"[controller]\np1_analog = false\n", &p1mode, "1:2"},
        {"[controller]\np1_mode = \"Hybrid\"\n", &p1mode, "1:1"},
        {"[controller]\np1_mode = \"joystick\"\n", &p1mode, "1:1"},
        {"[controller]\nmouse_sensitivity = 0.04\n", &mouse, "0:1"},
        {"[controller]\nmouse_sensitivity = 10\n", &mouse, "1:10"},
        {"[controller]\ndeadzone = 5000\np2_deadzone = 100\n", &deadzones,
         "1:5000 1:5000 1:100 1:5000 1:5000 1:5000"},
        {"[controller]\ndeadzone = 40000\np2_deadzone = 100\n", &deadzones,
         "0:3277 0:3277 1:100 0:3277 0:3277 0:3277"},
        {"settings_format = 1000\n", &format, "0"},
        {"settings_format = 7\n", &format, "7"},
        {"[video]\nbloom = 1.5\n", &bloom, "1.5"},
        {"[video]\nbloom = 3\n", &bloom, "absent"},
        {"[video]\nbloom = 0.1\n", &bloom, "0.10000000000000001"},
        {"[video]\nbloom = \"1\"\n", &bloom, "absent"},
        {"[video]\nantialiasing_mode = \"FXAA\"\n", &aa, "absent"},
        {"[video]\nantialiasing_mode = \"fxaa_hq\"\n", &aa, "fxaa_hq"},
        {"[video]\ndynamic_resolution_min = \"4K\"\n", &dynres, "4K"},
        {"[video]\ndynamic_resolution_min = \"auto\"\n", &dynres, "absent"},
        {"[video]\ndynamic_resolution_min = 720\n", &dynres, "720"},
        {"[runtime]\ngpu_draw_timing = true\n", &gpu_timing, "true"},
        {"[runtime]\ngpu_draw_timing = \"true\"\n", &gpu_timing, "absent"},
        {"[audio]\nbuffer_ms = 29\n", &buffer, "absent"},
        {"[audio]\nbuffer_ms = 500\n", &buffer, "500"},
    };
    for (const Row& r : rows) {
        const UserSettings u = load_text(r.text);
        // A bad value must never turn into a failed load, since that state throws away the whole
        // file and blocks saving. The row text is printed because rows have no names.
        EXPECT_FALSE(u.load_failed) << r.text;
        EXPECT_EQ((*r.probe)(u), r.expected) << r.text;
    }
}

// The two boot keys count only in files of format 2 or later; a file without settings_format is
// treated as old. In an old file they are ignored and legacy_boot_keys_ignored is raised, but only
// if one of them is present, as the last row shows.
TEST_F(UserSettingsTest, LegacyBootKeys) {
    struct Row {
        const char* text;
        // fast_boot_present is the expected value for both the flag and the setting, which works
        // because every row that writes fast_boot writes true.
        bool fast_boot_present, legacy;
    };
    const Row rows[] = {
        {"[video]\nfast_boot = true\n", false, true},
        {"settings_format = 1\n[video]\nfast_boot = true\n", false, true},
        {"settings_format = 1\n[video]\nbios_hle = true\n", false, true},
        {"settings_format = 2\n[video]\nfast_boot = true\n", true, false},
        {"settings_format = 1\n[video]\nrenderer = \"opengl\"\n", false, false},
    };
    for (const Row& r : rows) {
        const UserSettings u = load_text(r.text);
        EXPECT_EQ(u.has_video_fast_boot, r.fast_boot_present) << r.text;
        EXPECT_EQ(u.video_fast_boot, r.fast_boot_present) << r.text;
        // Holds for every row: the only one that has bios_hle is a format 1 file, where the key is
        // ignored.
        EXPECT_FALSE(u.has_video_bios_hle) << r.text;
        EXPECT_EQ(u.legacy_boot_keys_ignored, r.legacy) << r.text;
    }
}

// Declared ahead because the next test needs a filled record to try to save, while the definition
// follows that test.
UserSettings full_record();

// Separates a file that is not there, which gives plain defaults, from one that exists but can't
// be read, which sets load_failed. The second state must also block saving, or the user's text
// would be replaced by defaults.
TEST_F(UserSettingsTest, MissingAndBrokenFiles) {
    EXPECT_EQ(load_user_settings(p.root() / "none.toml"), UserSettings{});
    EXPECT_EQ(load_user_settings(""), UserSettings{});

    // The third line lacks its closing bracket. The valid renderer line before it must not survive
    // either, so a broken file gives nothing but defaults instead of a half-read mix.
    const std::string broken = "[video]\nrenderer = \"vulkan\"\n[audio\nvolume = 5\n";
    const auto file = p.write("settings.toml", broken);
    // The override is aimed at this very file, so a volume of 7 in the comparison below would mean
    // it had been applied to a failed load.
    set_user_settings_run_override_path(file);
    ASSERT_TRUE(add_user_settings_run_override("audio.volume=7"));
    UserSettings expected;
    expected.load_failed = true;
    UserSettings got = load_user_settings(file);
    // Only the file name is checked in the message. The text is then cleared so the rest of the
    // record can be compared as a whole.
    EXPECT_NE(got.load_error.find("settings.toml"), std::string::npos) << got.load_error;
    got.load_error.clear();
    EXPECT_EQ(got, expected);  // defaults, the override not applied
    EXPECT_EQ(p.read("settings.toml"), broken);
    // Never replaced by a save while it cannot be read.
    EXPECT_FALSE(save_user_settings(file, full_record()));
    EXPECT_EQ(p.read("settings.toml"), broken);
    clear_user_settings_run_overrides();
    const auto deep = p.write("deep.toml", "[video]\nx = " + std::string(10000, '['));
    EXPECT_EQ(load_user_settings(deep).load_error, deep.string() + ":2: arrays or inline tables nested deeper than 64");
    EXPECT_FALSE(save_user_settings(deep, full_record()));

    // A folder at the path exists but is no readable file, so it has to count as a failed load and
    // not as a missing file.
    std::filesystem::create_directories(p.root() / "folder.toml");
    EXPECT_TRUE(load_user_settings(p.root() / "folder.toml").load_failed);
}

// Every member set to a non-default value the reader can give back.
UserSettings full_record() {
    // Mixes quotes, backslashes, control bytes, 0x7f, a two-byte UTF-8 letter and a triple quote,
    // to exercise the writer's escaping. The letter after each hex escape is not a hex digit on
    // purpose of C++ syntax: "\x01g" ends after 01, while a following "a" would be taken into the
    // escape.
    const std::string nasty = "a\"b\\c\nd\te\rf\x01g\x1fh\x7fi\bj\fk \xc3\xa9 'q' \"\"\" end";
    UserSettings u;
    // Must be at least 2, because both boot keys are set below and an older format would drop them
    // on load.
    u.settings_format = 2;
    // Each text must be in the form the loader gives back, or the round trip would differ. ".5"
    // for bloom, for example, is written as 0.5 and would not compare equal.
    u.extra_settings = {{"video.bloom", "1.5"},           {"video.post_shader", "sh\"a\\der\x01\t.pfx"},
                        {"video.dithering", "fine"},     {"video.dynamic_resolution_min", "1080p"},
                        {"video.match_display_max_lines", "480"}, {"video.pgxp_depth_buffer", "true"},
                        {"runtime.gpu_draw_timing", "false"},    {"audio.buffer_ms", "64"},
                        {"controller.anti_deadzone", "12"},      {"controller.select_shortcuts", "true"}};
    u.has_audio_volume = true, u.audio_volume = 42;
    u.has_video_renderer = true, u.video_renderer = 2;
    u.has_video_window_width = true, u.video_window_width = 1920;
    // 1.25 has an exact binary form, so comparing with == after a trip through text is sound.
    u.has_video_fov_scale = true, u.video_fov_scale = 1.25;
    u.has_video_auto_skip_fmv = true, u.video_auto_skip_fmv = true;
    u.has_video_fast_boot = true, u.video_fast_boot = true;
    u.has_video_bios_hle = true, u.video_bios_hle = true;
    u.has_video_fullscreen = true, u.video_fullscreen = 2;
    u.has_video_low_latency_input = true, u.video_low_latency_input = false;
    u.has_video_render_thread = true, u.video_render_thread = true;
    u.has_video_present_thread = true, u.video_present_thread = true;
    u.has_video_frame_generation = true, u.video_frame_generation = true;
    u.has_video_vsync = true, u.video_vsync = -1;
    u.has_video_frame_interpolation = true, u.video_frame_interpolation = true;
    u.has_video_frame_interpolation_fps = true, u.video_frame_interpolation_fps = 144;
    u.has_launcher_skip_launcher = true, u.launcher_skip_launcher = true;
    u.has_netplay_player_name = true, u.netplay_player_name = nasty;
    u.has_netplay_lobby_url = true, u.netplay_lobby_url = "wss://lobby.example/\\path";
    u.has_video_aspect_ratio = true, u.video_aspect_width = 21, u.video_aspect_height = 9;
    u.has_video_adaptive_view = true, u.video_adaptive_view = true;
    u.has_hotkeys_rewind_pad = true, u.hotkeys_rewind_pad = 7;
    u.has_hotkeys_save_state_menu_pad = true, u.hotkeys_save_state_menu_pad = 2098151;
    u.has_hotkeys_fast_forward_pad = true, u.hotkeys_fast_forward_pad = 0;
    // Speeds are rounded to one decimal, so a value such as 2.55 would not come back unchanged;
    // 2.5 does.
    u.has_hotkeys_fast_forward_speed = true, u.hotkeys_fast_forward_speed = 2.5;
    u.has_hotkeys_fast_forward_mode = true, u.hotkeys_fast_forward_mode = true;
    u.has_hotkeys_fast_forward_toggle_pad = true, u.hotkeys_fast_forward_toggle_pad = 33;
    // An absolute path outside the settings folder comes back as it was. The quote, backslash and
    // control byte check that paths are escaped like other strings.
    u.has_bios_path = true, u.bios_path = "/elsewhere/bi\"os\\ \x02.bin";
    u.has_disc_path = true, u.disc_path = "discs/game.cue";
    u.has_disc_selected = true, u.disc_selected = 2;
    u.has_memcard_dir = true, u.memcard_dir = "/cards\n/dir";
    u.has_memcard_card1 = true, u.memcard_card1 = "c1.mcd";
    u.has_memcard_card2 = true, u.memcard_card2 = "/x/c2.mcd";
    u.has_memcard_enable1 = true, u.memcard_enable1 = false;
    u.has_memcard_enable2 = true, u.memcard_enable2 = false;
    const char* devices[5] = {"gamepad:0", nasty.c_str(), "mouse", "none", "keyboard"};
    for (int n = 0; n < 5; n++) {
        u.has_controller_device[n] = true, u.controller_device[n] = devices[n];
        // Gives 1, 2, 3, 1, 2 for the five players, so each of the three modes is written and read
        // at least once.
        u.has_controller_mode[n] = true, u.controller_mode[n] = 1 + n % 3;
        // Gives 100 to 500. Player 1's 100 has to equal the shared deadzone set below, because the
        // writer takes the shared key from player 1 and any other number there would not come
        // back.
        u.has_controller_deadzone_player[n] = true, u.controller_deadzone_player[n] = 100 * (n + 1);
    }
    u.has_controller_deadzone = true, u.controller_deadzone = 100;  // written from player 1
    u.has_controller_multitap = true, u.controller_multitap = false;
    u.has_controller_multitap_analog = true, u.controller_multitap_analog = false;
    u.has_controller_jogcon_force_feedback = true, u.controller_jogcon_force_feedback = true;
    u.has_controller_mouse_sensitivity = true, u.controller_mouse_sensitivity = 2.5;
    u.has_controller_mouse_capture = true, u.controller_mouse_capture = false;
    u.has_localization_language = true, u.localization_language = nasty;
    u.has_tamblor_timing_mode = true, u.tamblor_timing_mode = "permissive";
    u.has_tamblor_timing_extra_early = true, u.tamblor_timing_extra_early = 60;
    u.has_tamblor_timing_extra_late = true, u.tamblor_timing_extra_late = 1;
    return u;
}

// Compares whole records, so a member that the writer skips or the reader misses shows up. This
// only covers members that full_record sets, so a new setting has to be added there too.
TEST_F(UserSettingsTest, RoundTripEveryMember) {
    const UserSettings x = full_record();
    const auto file = p.root() / "rt" / "settings.toml";
    ASSERT_TRUE(save_user_settings(file, x));
    const UserSettings back = load_user_settings(file);
    // Stops here on a failed load, since comparing defaults with the full record would only hide
    // the parse error.
    ASSERT_FALSE(back.load_failed) << p.read("rt/settings.toml");
    EXPECT_EQ(back, x) << p.read("rt/settings.toml");
    // Saving what was read gives the same bytes.
    const std::string first = p.read("rt/settings.toml");
    ASSERT_TRUE(save_user_settings(file, back));
    EXPECT_EQ(p.read("rt/settings.toml"), first);
}

// Fixes the exact text of the file: spacing, section order and which values are left out. Even an
// empty record writes the header, the format and an empty [video] table.
TEST_F(UserSettingsTest, WriterLayout) {
    EXPECT_EQ(save_text(UserSettings{}),
              "# tessivane user settings - written by the launcher. Safe to hand-edit.\n"
              "# Overrides the bundled game.toml; the command line overrides this file.\n"
              "\nsettings_format = 2\n\n[video]\n");

    // Each row changes a fresh record and names only the text added after the common head. This
    // works because [video] is the first section: video keys follow it directly, and other
    // sections come after a blank line.
    struct Row {
        std::function<void(UserSettings&)> set;
        const char* expected_tail;  // the text after "[video]\n"
    };
    // The writer corrects values as well as the reader: volume 250 is written as 100 and speed
    // 2.26 as 2.3. Values it can't use are left out, though the section header may remain, as with
    // "yes" for gpu_draw_timing, which leaves a bare [runtime].
    const Row rows[] = {
        {[](UserSettings& u) { u.has_video_vsync = true, u.video_vsync = -1; }, "vsync             = \"adaptive\"\n"},
        {[](UserSettings& u) { u.has_video_vsync = true, u.video_vsync = 0; }, "vsync             = \"immediate\"\n"},
        {[](UserSettings& u) { u.has_video_vsync = true, u.video_vsync = 3; }, "vsync             = \"on\"\n"},
        {[](UserSettings& u) { u.has_video_fov_scale = true, u.video_fov_scale = 1; }, "fov_scale         = 1\n"},
        {[](UserSettings& u) { u.has_video_turbo_loads = true, u.video_turbo_loads = true; }, ""},
        {[](UserSettings& u) { u.has_audio_volume = true, u.audio_volume = 250; }, "\n[audio]\nvolume = 100\n"},
        {[](UserSettings& u) { u.has_hotkeys_fast_forward_speed = true, u.hotkeys_fast_forward_speed = 2.26; },
         "\n[hotkeys]\nfast_forward_speed = 2.3\n"},
        {[](UserSettings& u) {
             // Infinity can't be rounded to a usable speed, so the default 4 is written instead.
             u.has_hotkeys_fast_forward_speed = true;
             u.hotkeys_fast_forward_speed = std::numeric_limits<double>::infinity();
         },
         "\n[hotkeys]\nfast_forward_speed = 4\n"},
        {[](UserSettings& u) { u.has_controller_deadzone_player[2] = true, u.controller_deadzone_player[2] = 7; },
         "\n[controller]\np3_deadzone = 7\n"},
        {[](UserSettings& u) {
             // The shared key follows player 1 and not its own member: 900 is written on both
             // lines and 4000 is lost. With only player 3 set, no shared key is written.
             u.has_controller_deadzone_player[0] = true, u.controller_deadzone_player[0] = 900;
             u.has_controller_deadzone = true, u.controller_deadzone = 4000;
         },
         "\n[controller]\np1_deadzone = 900\ndeadzone  = 900\n"},
        {[](UserSettings& u) { u.has_controller_mode[1] = true, u.controller_mode[1] = 3; },
         "\n[controller]\np2_mode   = \"negcon\"\n"},
        {[](UserSettings& u) { u.has_controller_mouse_sensitivity = true, u.controller_mouse_sensitivity = 1; },
         "\n[controller]\nmouse_sensitivity = 1.000\n"},
        {[](UserSettings& u) { u.has_netplay_player_name = true; }, ""},  // empty name never written
        {[](UserSettings& u) { u.has_netplay_player_name = true, u.netplay_player_name = "A\"B"; },
         "\n[netplay]\nplayer_name = \"A\\\"B\"\n"},
        {[](UserSettings& u) { u.extra_settings["video.dynamic_resolution_min"] = "auto"; }, ""},
        {[](UserSettings& u) { u.extra_settings["video.dynamic_resolution_min"] = "1080p"; },
         "dynamic_resolution_min = \"1080p\"\n"},
        {[](UserSettings& u) { u.extra_settings["video.match_display_max_lines"] = "120"; }, ""},
        {[](UserSettings& u) { u.extra_settings["video.match_display_max_lines"] = "0"; },
         "match_display_max_lines = 0\n"},
        {[](UserSettings& u) { u.extra_settings["video.match_display_max_lines"] = "480"; },
         "match_display_max_lines = 480\n"},
        {[](UserSettings& u) { u.extra_settings["video.bloom"] = ".5"; }, "bloom = 0.5\n"},
        {[](UserSettings& u) { u.extra_settings["runtime.gpu_draw_timing"] = "yes"; }, "\n[runtime]\n"},
        {[](UserSettings& u) { u.extra_settings["runtime.gpu_draw_timing"] = "true"; },
         "\n[runtime]\ngpu_draw_timing = true\n"},
        {[](UserSettings& u) { u.has_tamblor_timing_extra_late = true, u.tamblor_timing_extra_late = 5; },
         "\n[tamblor_timing]\nextra_late = 5\n"},
    };
    // The head comes from the writer itself, and the first check in this test has already fixed
    // its exact text. A change to the header comment therefore fails once and not in every row.
    const std::string head = save_text(UserSettings{});
    for (size_t i = 0; i < std::size(rows); i++) {
        UserSettings u;
        rows[i].set(u);
        EXPECT_EQ(save_text(u), head + rows[i].expected_tail) << "row " << i;
    }
}

// A path below the folder that holds settings.toml is stored relative to it, so the entry does not
// depend on where that folder lies. The loader hands it back still relative, and the caller has to
// resolve it.
TEST_F(UserSettingsTest, StoredPathsAreRelativeInsideTheSettingsFolder) {
    const auto settings = p.root() / "game" / "settings.toml";
    UserSettings u;
    u.has_memcard_card1 = true, u.memcard_card1 = p.root() / "game" / "cards" / "card1.mcd";
    // Lies one level above the settings folder. It stays absolute and is not turned into
    // "../bios.bin".
    u.has_bios_path = true, u.bios_path = p.root() / "bios.bin";
    ASSERT_TRUE(save_user_settings(settings, u));
    const UserSettings back = load_user_settings(settings);
    EXPECT_EQ(back.memcard_card1, "cards/card1.mcd");
    EXPECT_EQ(back.bios_path, p.root() / "bios.bin");
}

// A known key with a value of the wrong type or out of range is named on load, and written back as
// it was while the setting stays unset; a value set meanwhile replaces it.
TEST_F(UserSettingsTest, RefusedValuesAreNamedAndKept) {
    // Holds a wrong integer, a wrong string and a wrong array, with a valid window_width between
    // them that must still be read.
    const std::string text =
        "settings_format = 2\n[video]\nrenderer = 7\nwindow_width = 1280\n\n[audio]\nvolume = \"loud\"\n"
        "[controller]\np1_mode = [1, 2]\n";
    UserSettings u = load_text(text);
    // Refused values are kept as TOML text and not as the user's exact bytes: strings keep their
    // quotes, but "[1, 2]" becomes "[1,2]".
    const std::map<std::string, std::string> refused = {
        {"audio.volume", "\"loud\""}, {"controller.p1_mode", "[1,2]"}, {"video.renderer", "7"}};
    EXPECT_EQ(u.refused_values, refused);
    EXPECT_FALSE(u.has_audio_volume);
    // Sets another key in the same section as the refused renderer, to show that writing new
    // values there does not push the kept one out.
    u.has_video_fullscreen = true, u.video_fullscreen = 1;
    const std::string saved = save_text(u);
    const UserSettings back = load_user_settings(p.root() / "out" / "settings.toml");
    EXPECT_EQ(back.refused_values, refused) << saved;
    EXPECT_EQ(back.video_window_width, 1280) << saved;
    EXPECT_TRUE(back.has_video_fullscreen) << saved;
    // The record still lists the old "loud" as refused at this point. The writer must prefer the
    // value now set and write the key once, since TOML rejects a key defined twice in a table.
    u.has_audio_volume = true, u.audio_volume = 50;
    const UserSettings changed = load_user_settings(p.write("out/settings.toml", save_text(u)));
    EXPECT_EQ(changed.audio_volume, 50);
    EXPECT_EQ(changed.refused_values.count("audio.volume"), 0u);
    // A file whose every value is taken refuses nothing.
    const auto file = p.root() / "rt" / "settings.toml";
    // Guards against the opposite mistake, where a good value is listed as refused.
    ASSERT_TRUE(save_user_settings(file, full_record()));
    EXPECT_TRUE(load_user_settings(file).refused_values.empty());
}

// On a full disk a save fails and the previous file stays whole.
TEST_F(UserSettingsTest, FullDiskKeepsThePreviousFile) {
    // Runs on a disk of 256 KiB. The callback reports by string, empty for success, because
    // gtest's ASSERT macros don't work in a lambda that returns a value.
    const TvFullDiskResult r = tv_on_small_disk(256 << 10, [](const std::filesystem::path& folder) -> std::string {
        const auto file = folder / "settings.toml";
        UserSettings u;
        // 37 differs from the default 100, so a file that was lost or cut short can't pass the
        // later check by loading as defaults.
        u.has_audio_volume = true, u.audio_volume = 37;
        if (!save_user_settings(file, u)) return "the first save failed";
        std::ifstream in(file);
        const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The order matters: the first save needs free space, and only then is the disk filled so
        // that the second save runs out of it.
        tv_fill_disk(folder);
        const UserSettings full = full_record();
        if (save_user_settings(file, full)) return "saved on a full disk";
        if (load_user_settings(file).audio_volume != 37) return "the previous file changed";
        // Loading alone would miss a change in layout or comments, so the raw bytes are compared
        // as well.
        std::ifstream again(file);
        if (std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()) != before)
            return "the previous bytes changed";
        // A failed save has to remove its own ".tmp." file, which would otherwise keep taking
        // space on a disk that is already full.
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().find(".tmp.") != std::string::npos) return "a temporary is left";
        return "";
    });
    if (r.skipped) GTEST_SKIP() << "no right to mount a tmpfs here";
    EXPECT_EQ(r.failure, "");
}

TEST_F(UserSettingsTest, SaveFailureLeavesTheOldFile) {
    // A plain file in the place of a parent folder makes the save fail for every user. Read-only
    // permissions would not stop a test run as root.
    p.write("blocker", "x");  // a file where the folder should be
    EXPECT_FALSE(save_user_settings(p.root() / "blocker" / "settings.toml", full_record()));
    EXPECT_EQ(p.read("blocker"), "x");
}

TEST(UserSettingValues, KnownKeysAndParsers) {
    struct Key {
        const char *section, *key;
        bool known;
    };
    // Player keys are matched exactly, from p1 to p5 with a complete suffix, so "p1_" and
    // "p1_modes" are unknown. Case counts in the section name, and settings_format with an empty
    // section is not a known key.
    const Key keys[] = {
        {"video", "vsync", true},         {"controller", "p5_mode", true},     {"controller", "p3_analog", true},
        {"controller", "p6_mode", false}, {"controller", "p1_", false},        {"controller", "p1_modes", false},
        {"video", "bloom", true},         {"runtime", "gpu_draw_timing", true}, {"", "settings_format", false},
        {"video", "colour", false},       {"audio", "buffer_ms", true},        {"Video", "vsync", false},
    };
    for (const Key& k : keys) EXPECT_EQ(user_settings_known_key(k.section, k.key), k.known) << k.section << "." << k.key;

    struct Ir {
        const char* text;
        bool ok;
        int value;
    };
    // One int holds three kinds of result. Line counts are positive, with "4K" giving 2160; the
    // words Display and auto give -1 and -2; a multiplier gives -(100 + n), so "32x" is -132.
    // "0720" is read as decimal, not octal.
    const Ir irs[] = {{"4K", true, 2160},   {"Display", true, -1}, {"0720", true, 720}, {"32x", true, -132},
                      {"1X", true, -101},   {"1", false, 0},       {"8641", false, 0},  {"3x2", false, 0},
                      {"", false, 0},       {"auto", true, -2}};
    for (const Ir& r : irs) {
        int out = 0;
        EXPECT_EQ(psx_ir_parse(r.text, &out), r.ok) << r.text;
        // out starts at 0 and refused rows expect 0, so a failed parse must not leave a partial
        // number behind.
        EXPECT_EQ(out, r.value) << r.text;
    }

    struct Pad {
        const char* text;
        int settings, name_of;
    };
    const Pad pads[] = {{"NegCon", 3, 3}, {"hybrid", 1, 1}, {"Digital", 2, 2}, {"x", 9, 9}};
    // The second argument is what an unknown name returns. 9 is none of the modes in the table, so
    // the "x" row shows that the fallback was used.
    for (const Pad& r : pads) EXPECT_EQ(pad_mode_from_settings_string(r.text, 9), r.settings) << r.text;
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(3), "negcon");
    EXPECT_STREQ(pad_mode_to_string(0), "analog");

    struct Valid {
        const char* id;
        std::string text;
        bool ok;
    };
    // Pairs values on both sides of a limit: bloom takes 2 but not 2.0001, the line count starts
    // at 240, and text may have 255 characters but not 256. Numbers with trailing characters,
    // fractions for whole-number settings, empty choices and line breaks are refused.
    const Valid valid[] = {
        {"video.bloom", "2", true},       {"video.bloom", "2.0001", false},  {"video.bloom", "1x", false},
        {"video.bloom", "inf", false},    {"video.anisotropic_filtering", "4.5", false},
        {"video.anisotropic_filtering", "16", true}, {"video.supersample_disable_at_lines", "239", false},
        {"video.supersample_disable_at_lines", "240", true}, {"video.dithering", "On", false},
        {"video.dithering", "", false},   {"video.post_shader", std::string(255, 'a'), true},
        {"video.post_shader", std::string(256, 'a'), false}, {"video.post_shader", "a\nb", false},
        {"video.dynamic_resolution_min", "AUTO", false}, {"video.pgxp_seam", "wide", true},
    };
    for (const Valid& v : valid) {
        const PlayerSettingSpec* row = nullptr;
        for (const PlayerSettingSpec& r : kExtraPlayerSettings)
            if (player_setting_id(r) == v.id) row = &r;
        // Stops the test before the pointer is used, so an id renamed in kExtraPlayerSettings
        // gives a clear failure and not a crash.
        ASSERT_NE(row, nullptr) << v.id;
        EXPECT_EQ(player_setting_valid(*row, v.text), v.ok) << v.id << " " << v.text;
    }
}

}  // namespace
