// The launcher window's rules without a window: first size, metrics, the size file, the theme, the
// command-line switches, the online-play refusal and the debug script.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/tests/launcher_test_support.h"

namespace {

TEST(LauncherWindow, FirstSizeFitsTheUsableArea) {
  struct Case {
    int w, h, area_w, area_h, want_w, want_h;
  };
  // A margin of 64 is taken from each side length, and one scale then serves both. In the first
  // case 656 / 1000 is the smaller ratio, and 1600 x 0.656 = 1049.6 is cut to 1049. In the second
  // the width decides, and the expected 835 lies one below the 836 of room, so a change in
  // rounding shows up here. Sizes are only ever reduced, apart from the lowest height of 600.
  const Case cases[] = {
      {1600, 1000, 1280, 720, 1049, 656},  // room 1216 x 656
      {1600, 1000, 900, 700, 835, 600},    // the height is raised to 600
      {1280, 960, 1024, 768, 938, 704},
      {1100, 880, 1920, 1080, 1100, 880},  // fits already
      {1100, 880, 0, 0, 1100, 880},        // no area
      {1100, 880, 60, 60, 1100, 880},      // no room after the margin
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    launcher_platform_first_size(c.w, c.h, c.area_w, c.area_h, &w, &h);
    EXPECT_EQ(w, c.want_w) << c.area_w << "x" << c.area_h;
    EXPECT_EQ(h, c.want_h) << c.area_w << "x" << c.area_h;
  }
  int w = 0, h = 0;
  // Bounds with a zero side are refused like missing ones.
  EXPECT_FALSE(launcher_platform_parse_bounds("0x700", &w, &h));
  EXPECT_FALSE(launcher_platform_parse_bounds(nullptr, &w, &h));
  ASSERT_TRUE(launcher_platform_parse_bounds("1280x720", &w, &h));
  // Packs both numbers into one value, so a single comparison covers width and height.
  EXPECT_EQ(w * 1000 + h, 1280 * 1000 + 720);
}

TEST(LauncherWindow, ForcedScaleOnlyCountsAboveOneUpToFour) {
  // No high-density pixels: window width equals the pixel width.
  LauncherMetrics m = launcher_platform_metrics(1600, 1000, 1600, 1000, 1.0f, "2");
  // The forced scale divides the window: 1600 / 2 and 1000 / 2. It also shows up in both ratios,
  // so drawing at the logical size fills all the pixels.
  EXPECT_EQ(m.logical_width, 800);
  EXPECT_EQ(m.logical_height, 500);
  EXPECT_FLOAT_EQ(m.ui_ratio, 2.0f);
  EXPECT_FLOAT_EQ(m.display_scale, 2.0f);
  // Above four, not above one, empty and not a number: each must act as if nothing had been
  // forced.
  for (const char* ignored : {"5", "0.5", "", "abc"}) {
    m = launcher_platform_metrics(1600, 1000, 1600, 1000, 1.0f, ignored);
    EXPECT_EQ(m.logical_width, 1600) << ignored;
    EXPECT_FLOAT_EQ(m.ui_ratio, 1.0f) << ignored;
    EXPECT_FLOAT_EQ(m.display_scale, 1.0f) << ignored;
  }
  // High-density pixels: the platform scales, the logical size is the window's.
  m = launcher_platform_metrics(800, 500, 1600, 1000, 2.0f, nullptr);
  // There are already two pixels to each window unit, so applying the display's scale of 2 to the
  // interface again would double its size.
  EXPECT_EQ(m.logical_width, 800);
  EXPECT_FLOAT_EQ(m.ui_ratio, 1.0f);
  // A display without a scale and nothing forced.
  m = launcher_platform_metrics(640, 480, 640, 480, 0.0f, nullptr);
  // A reported scale of 0 is taken as 1, which keeps it usable as a factor or divisor.
  EXPECT_FLOAT_EQ(m.display_scale, 1.0f);
  EXPECT_EQ(m.logical_width, 640);
}

TEST(LauncherWindow, SizeFileAcceptsOnlyWholeValuesInRange) {
  LauncherScratch s;
  // The folder is passed with its trailing slash, the same form that launcher_window_size_folder
  // returns.
  const std::string folder = s.path().string() + "/";
  struct Case {
    const char* text;
    bool ok;
    int w, h;
  };
  // CRLF line ends and a trailing tab are accepted, while text after the number is not. Both ends
  // of the range, 200 and 16384, are valid. Each key is needed, so a width on its own fails.
  const Case cases[] = {
      {"logical_width=1200\r\nlogical_height=700\r\n", true, 1200, 700},
      {"# c\nlogical_width=199\nlogical_height=700\n", false, 0, 0},
      {"logical_width=1200 px\nlogical_height=700\n", false, 0, 0},
      {"logical_width=1200\nlogical_width=x\nlogical_height=700\n", false, 0, 0},  // a bad line resets
      {"logical_width=16384\nlogical_height=200\t\n", true, 16384, 200},
      {"logical_width=1200\n", false, 0, 0},
      {"logical_width=-300\nlogical_height=700\n", false, 0, 0},
  };
  for (const Case& c : cases) {
    launcher_test_write(s.path("launcher-window.ini"), c.text);
    int w = 0, h = 0;
    // Starts with old text to show that a good read empties the problem instead of leaving the
    // last message in place.
    std::string problem = "stale";
    EXPECT_EQ(launcher_window_size_read(folder.c_str(), &w, &h, &problem), c.ok) << c.text;
    if (c.ok) {
      // The factor keeps the two values apart, and the largest case, 16384 x 100000 + 200, still
      // fits in a 32-bit int.
      EXPECT_EQ(w * 100000 + h, c.w * 100000 + c.h) << c.text;
      EXPECT_EQ(problem, "") << c.text;
    } else {
      // A search from the end limited to position 0 is a test for a prefix: the message must open
      // with the file's path.
      EXPECT_EQ(problem.rfind(s.path("launcher-window.ini").string() + ": ", 0), 0u) << problem;
    }
  }
  // Why, by line; a missing file is no problem.
  std::string problem;
  int w = 0, h = 0;
  launcher_test_write(s.path("launcher-window.ini"), "# c\nlogical_width=199\nlogical_height=700\n");
  launcher_window_size_read(folder.c_str(), &w, &h, &problem);
  EXPECT_EQ(problem, s.path("launcher-window.ini").string() + ": line 2: not a whole number in 200..16384");
  launcher_test_write(s.path("launcher-window.ini"), "logical_width=1200\n");
  launcher_window_size_read(folder.c_str(), &w, &h, &problem);
  // No single line is wrong in this file, so the message names the two keys instead of a line.
  EXPECT_EQ(problem, s.path("launcher-window.ini").string() + ": no logical_width and logical_height");
  std::filesystem::remove(s.path("launcher-window.ini"));
  // A missing file also returns false, so callers must look at the problem text to tell a first
  // start from a damaged file.
  EXPECT_FALSE(launcher_window_size_read(folder.c_str(), &w, &h, &problem));
  EXPECT_EQ(problem, "");
  // The writer keeps the reader's limits, so it can't store a size that the next read would
  // refuse.
  EXPECT_FALSE(launcher_window_size_write(folder.c_str(), 199, 700));
  EXPECT_FALSE(launcher_window_size_write(folder.c_str(), 800, 16385));
  ASSERT_TRUE(launcher_window_size_write(folder.c_str(), 1234, 777));
  EXPECT_EQ(launcher_test_read(s.path("launcher-window.ini")),
            "# Launcher dimensions in logical UI units.\nlogical_width=1234\nlogical_height=777\n");
  // The folder has to exist already, since the writer doesn't create it.
  EXPECT_FALSE(launcher_window_size_write((folder + "missing/").c_str(), 1234, 777));

  char out[1024];
  ASSERT_TRUE(launcher_window_size_folder("/a/b\\c/config.ini", out, sizeof out));
  // The cut comes after the last separator, and the separators inside stay as they were written.
  EXPECT_STREQ(out, "/a/b\\c/");
  ASSERT_TRUE(launcher_window_size_folder("config.ini", out, sizeof out));
  // A bare file name succeeds with an empty folder, so the result must be told from failure by the
  // return value and not by the text.
  EXPECT_STREQ(out, "");
  // The folder part has 1,011 characters and would fit in the buffer by itself. With the 19 of
  // launcher-window.ini behind it the path would need 1,030, more than the 1,024 there are.
  EXPECT_FALSE(launcher_window_size_folder((std::string(1010, 'd') + "/x.ini").c_str(), out, sizeof out));
  EXPECT_FALSE(launcher_window_size_folder("", out, sizeof out));
}

TEST(LauncherWindow, ThemeFollowsTheConsoleCode) {
  const LauncherTheme ps = launcher_theme_for_code("PS");
  const LauncherTheme cdi = launcher_theme_for_code("CDI");
  const LauncherTheme gb = launcher_theme_for_code("GB");
  const LauncherTheme def = launcher_theme_for_code(nullptr);
  struct Case {
    const char* code;
    const LauncherTheme* want;
  };
  const LauncherTheme n64 = launcher_theme_for_code("N64");
  // Letter case is ignored. Codes starting with PS or GB may carry more characters and still find
  // a theme, but CDI must match in full, so CDIX gets the default. A code that is too short, such
  // as N6, gets the default as well.
  const Case cases[] = {{"cdi", &cdi}, {"CDIX", &def}, {"ps1", &ps}, {"PSX", &ps}, {"ps2", &ps}, {"gbx", &gb},
                        {"n64", &n64}, {"N6", &def},  {"", &def},     {"zz", &def}};
  for (const Case& c : cases) {
    const LauncherTheme t = launcher_theme_for_code(c.code);
    // Compares every byte of the two themes, so a single differing field fails the case.
    EXPECT_EQ(std::memcmp(&t, c.want, sizeof t), 0) << c.code;
  }
  EXPECT_FLOAT_EQ(ps.window_bg.r, 0.039f);
  EXPECT_FLOAT_EQ(ps.window_bg.b, 0.078f);
  EXPECT_FLOAT_EQ(ps.focus.g, 0.882f);
  EXPECT_FLOAT_EQ(cdi.focus.r, 0.941f);
  EXPECT_FLOAT_EQ(ps.scanline.a, 0.18f);
  EXPECT_FLOAT_EQ(ps.focus_ring_width, 2.5f);
  EXPECT_FLOAT_EQ(ps.font_px, 18.0f);
  EXPECT_EQ(ps.scanlines, 0);
  EXPECT_EQ(def.scanlines, 1);
  EXPECT_EQ(launcher_theme_for_code("NES").scanlines, 1);
  EXPECT_EQ(launcher_theme_for_code("genesis").scanlines, 1);
  EXPECT_FLOAT_EQ(launcher_theme_for_code("GBA").accent.r, 0.463f);
  EXPECT_FLOAT_EQ(launcher_theme_for_code("gbc").accent.r, 0.859f);
  EXPECT_FLOAT_EQ(launcher_theme_for_code("N64").accent.r, 0.878f);
  // The variant that fills a caller's theme must give the same result as the one that returns it.
  LauncherTheme filled{};
  launcher_theme_by_name(&filled, "psx");
  EXPECT_EQ(std::memcmp(&filled, &ps, sizeof filled), 0);
  launcher_theme_by_name(nullptr, "psx");  // nothing to fill
  EXPECT_FLOAT_EQ(launcher_theme_for_code("nds").accent.g, 0.788f);
}

TEST(LauncherWindow, CommandLineSwitchesAreTakenOut) {
  std::string a0 = "game", a1 = "--launcher", a2 = "x", a3 = "--", a4 = "--no-launcher";
  // The array ends in a null pointer like a real argv, and the strings are local because the
  // parser takes pointers to writable characters.
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  int argc = 5;
  // The result is 1 for a switch that asks for the launcher, 2 for one that skips it and 0 for
  // none. Parsing stops at "--", so the switch behind it stays in place as an ordinary argument.
  EXPECT_EQ(kesh_launcher_parse_cli_args(&argc, argv), 1);
  ASSERT_EQ(argc, 4);
  EXPECT_STREQ(argv[1], "x");
  EXPECT_STREQ(argv[2], "--");
  EXPECT_STREQ(argv[3], "--no-launcher");
  // The closing null pointer moves down with the remaining arguments, so code that walks argv
  // until null still stops at the right place.
  EXPECT_EQ(argv[4], nullptr);

  std::string b1 = "--skip-launcher", b2 = "--launcher", b3 = "--no-launcher";
  char* last[] = {a0.data(), b1.data(), b2.data(), b3.data(), nullptr};
  argc = 4;
  EXPECT_EQ(kesh_launcher_parse_cli_args(&argc, last), 2);  // the last switch wins
  EXPECT_EQ(argc, 1);

  // The second element isn't null at first, which shows that the parser writes argv[argc] even
  // when it removes nothing. An array passed in therefore needs room for argc + 1 pointers.
  char* alone[] = {a0.data(), a0.data()};
  argc = 1;
  EXPECT_EQ(kesh_launcher_parse_cli_args(&argc, alone), 0);
  EXPECT_EQ(alone[1], nullptr);
  EXPECT_EQ(kesh_launcher_parse_cli_args(nullptr, alone), 0);

  // The first argument is the parser's result and decides when it is 1 or 2. Only when it is 0
  // does the second one count.
  EXPECT_EQ(kesh_launcher_cli_should_skip(2, 0, nullptr), 1);
  EXPECT_EQ(kesh_launcher_cli_should_skip(1, 1, nullptr), 0);
  EXPECT_EQ(kesh_launcher_cli_should_skip(0, 1, nullptr), 1);
  EXPECT_EQ(kesh_launcher_cli_should_skip(0, 0, nullptr), 0);

  // Longer text is cut to 127 characters, and null gives an empty string instead of a null
  // pointer.
  EXPECT_EQ(std::strlen(kesh_launcher_set_game_version(std::string(200, 'v').c_str())), 127u);
  EXPECT_STREQ(kesh_launcher_set_game_version(nullptr), "");

  char path[16];
  launcher_set_relaunch_exe("");
  EXPECT_EQ(kesh_launcher_relaunch_exe(path, sizeof path), 0);
  launcher_set_relaunch_exe("/opt/game/build-release/game");
  ASSERT_EQ(kesh_launcher_relaunch_exe(path, sizeof path), 1);
  // The path is cut to the buffer, 15 characters and the NUL, and the call still returns 1. A
  // result of 1 is therefore no proof that the whole path fitted.
  EXPECT_STREQ(path, "/opt/game/build");
  EXPECT_EQ(kesh_launcher_relaunch_exe(path, 0), 0);
  // The path is kept for the whole process, so it is emptied again for the tests that run later.
  launcher_set_relaunch_exe("");
}

TEST(LauncherWindow, HandOffWithoutTheCallbackTableIsRefused) {
  LauncherScratch s;
  const std::string record = launcher_test_write(s.path("match.json"), "{}");
  const KeshLauncherCGameInfo info = launcher_test_ps1_info();
  KeshLauncherCSettings settings{};
  // Preset text shows whether the refusal touches the caller's buffer.
  char out[64] = "unchanged";
  EXPECT_EQ(launcher_netplay_handoff(record.c_str(), &info, &settings, "disc.cue", out, sizeof out), 1);
  // The answer goes into a file beside the record, named by adding ".status", and each refusal is
  // a single line of JSON.
  EXPECT_EQ(launcher_test_read(record + ".status"),
            "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate itself; "
            "update the game\"}\n");
  EXPECT_STREQ(out, "unchanged");
  // The record need not exist and every other argument may be null: the refusal is still written.
  EXPECT_EQ(launcher_netplay_handoff(s.path("empty").c_str(), nullptr, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_TRUE(std::filesystem::exists(s.path("empty.status")));
}

TEST(LauncherDebugScript, ParsesCommandsAndCapsThem) {
  // The piece with nothing but blanks between two semicolons is dropped, which leaves four
  // commands.
  launcher_debug_init(" view:settings; wait:2;shot:/tmp/a.png;  ;quit ");
  ASSERT_EQ(launcher_debug_command_count(), 4);
  EXPECT_STREQ(launcher_debug_command(0), "view:settings");
  EXPECT_STREQ(launcher_debug_command(1), "wait:2");
  EXPECT_STREQ(launcher_debug_command(3), "quit ");  // only leading blanks go
  EXPECT_EQ(launcher_debug_active(), 1);

  std::string many;
  for (int i = 0; i < 70; ++i) many += "wait:1;";
  launcher_debug_init(many.c_str());
  // Of the 70 commands the first 64 are the most that can be held, and the rest are dropped
  // without an error.
  EXPECT_EQ(launcher_debug_command_count(), 64);

  const std::string long_script = "text:" + std::string(2043, 'a');  // 2,048 characters
  launcher_debug_init(long_script.c_str());
  ASSERT_EQ(launcher_debug_command_count(), 1);
  // The script is one character longer than can be kept. A command holds at most 2,047 characters,
  // which leaves its last byte for the NUL.
  EXPECT_EQ(std::strlen(launcher_debug_command(0)), 2047u);

  launcher_debug_init("");
  EXPECT_EQ(launcher_debug_active(), 0);
}

TEST(LauncherDebugScript, StepsOneCommandAFrameAndClosesAtTheEnd) {
  LauncherScratch s;
  auto m = launcher_test_model();
  const KeshLauncherCGameInfo info = launcher_test_ps1_info();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  LauncherPlatform none{};  // no window: shots are skipped, events still queue nowhere
  launcher_debug_init("view:settings; wait:2;shot:/tmp/never.png");
  std::vector<int> views, exits;
  // Seven frames go one past the close, to show that the exit request stays set and the view isn't
  // changed again.
  for (int frame = 0; frame < 7; ++frame) {
    launcher_debug_step(&none, m.get());
    views.push_back(m->view);
    exits.push_back(m->exit_request);
  }
  EXPECT_EQ(views, (std::vector<int>{1, 1, 1, 1, 1, 1, 1}));
  // Step 2 runs the wait, steps 3 and 4 wait, step 5 shoots, step 6 closes.
  EXPECT_EQ(exits, (std::vector<int>{0, 0, 0, 0, 0, 2, 2}));

  struct Case {
    const char* script;
    int view;
  };
  // View names must match in full: "lobbyx" is unknown and leaves the view at 0, and the script
  // goes on without an error.
  const Case cases[] = {{"view:lobbyx", 0}, {"view:mods", 4}, {"view:netplay_mode", 8}};
  for (const Case& c : cases) {
    // A new model for each case, so that a view set by the case before can't pass for this one's
    // result.
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    launcher_debug_init(c.script);
    launcher_debug_step(&none, m.get());
    EXPECT_EQ(m->view, c.view) << c.script;
    // The only command has just run, and the close belongs to a later step, so no exit is asked
    // for yet.
    EXPECT_EQ(m->exit_request, 0) << c.script;
  }

  // While a job runs only the commands that leave the model alone go on.
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  // The pending step is given no model, so it can run wait and quit but must leave start where it
  // is. Calling it again neither skips start nor reaches quit, until the full step has run start.
  launcher_debug_init("wait:0;start:1;quit");
  EXPECT_EQ(launcher_debug_step_pending(&none), 0);  // wait
  EXPECT_EQ(launcher_debug_step_pending(&none), 0);  // start: stays next in line
  EXPECT_EQ(launcher_debug_step_pending(&none), 0);
  launcher_debug_step(&none, m.get());  // start runs with the model
  EXPECT_EQ(launcher_debug_step_pending(&none), 1);  // quit
}

TEST(LauncherDebugScript, CaptureCommandsStartTheModelsCaptures) {
  LauncherScratch s;
  auto m = launcher_test_model();
  KeshLauncherCGameInfo info = launcher_test_ps1_info();
  static const char* const kLabels[4] = {"a", "b", "c", "d"};
  info.host_shortcut_labels = kLabels;  // the model keeps the count only with labels
  info.host_shortcut_count = 4;
  LauncherPlatform none{};
  struct Case {
    const char* script;
    int capturing, pad, button, hotkey, hotkey_index, assist;
  };
  // capbtn and cappad differ only in the device they listen to. capassist needs an index and a
  // device after a comma, so "2,1" captures shortcut 2 on the pad, and "2" alone does nothing. An
  // index out of range, such as 99, starts no capture.
  const Case cases[] = {
      {"capbtn:3", 1, 0, 3, 0, 0, 0},       {"cappad:5", 1, 1, 5, 0, 0, 0},
      {"caphk:7", 0, 0, 0, 1, 7, 0},        {"capassist:2,1", 1, 1, 2, 0, 0, 1},
      {"capassist:2,0", 1, 0, 2, 0, 0, 1},  {"capassist:2", 0, 0, 0, 0, 0, 0},
      {"capbtn:99", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    launcher_debug_init(c.script);
    // Captures change the model, so the step without one must leave the command in the queue, and
    // the full step below then runs it.
    EXPECT_EQ(launcher_debug_step_pending(&none), 0) << c.script << ": waits for the model";
    EXPECT_EQ(m->capture.capturing, 0) << c.script;
    launcher_debug_step(&none, m.get());
    EXPECT_EQ(m->capture.capturing, c.capturing) << c.script;
    EXPECT_EQ(m->capture.pad, c.pad) << c.script;
    EXPECT_EQ(m->capture.hotkey, c.hotkey) << c.script;
    EXPECT_EQ(m->capture.assist, c.assist) << c.script;
    // The index is compared only where a capture of its kind has begun, because otherwise the
    // field carries no meaning.
    if (c.capturing) {
      EXPECT_EQ(m->capture.button, c.button) << c.script;
    }
    if (c.hotkey) {
      EXPECT_EQ(m->capture.hotkey_index, c.hotkey_index) << c.script;
    }
  }
}

}  // namespace
