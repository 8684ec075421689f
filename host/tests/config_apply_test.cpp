/*
 * Pins down how the host's start merges the title's values, the user's settings and environment
 * variables. Helpers with plain results are called directly. Code that reads the environment,
 * writes globals or ends the program runs inside tv_run_in_child, so that one case's changes do
 * not reach the next; the test then compares the captured output, error text or exit code. The
 * tables of environment cases also unset the variables a row leaves out, since a value from the
 * surrounding shell would otherwise change the result.
 */
#include "host/config_apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>

#include "config/user_settings.h"
#include "host/host_main.h"
#include "host/host_video_globals.h"
#include "host/tests/host_test_support.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

TEST(ConfigApply, GateReaderWrapsInsideGuestRam) {
  uint8_t* ram = memory_get_ram_ptr();
  const uint32_t size = memory_get_ram_bytes();
  ram[0] = 0x11;
  ram[1] = 0x22;
  ram[size - 2] = 0xAA;
  ram[size - 1] = 0xBB;
  // The lowest address supplies the lowest byte: 0x11 at 0 and 0x22 at 1 read as 0x2211. The
  // 0x80000000 base is masked off, so this reads the start of RAM.
  EXPECT_EQ(gcs_gate_read_ram(0x80000000u, 2), 0x2211u);
  EXPECT_EQ(gcs_gate_read_ram(size - 2, 4), 0x2211BBAAu);           // runs past the end: wraps
  // The address reduces to the last byte of RAM, so 0xBB is the low byte and the wrapped 0x11 the
  // next one.
  EXPECT_EQ(gcs_gate_read_ram(0x80000000u + 2 * size - 1, 2), 0x11BBu);  // a mirror, masked once
  // A width of zero reads nothing and gives 0, although the byte at address 0 is 0x11.
  EXPECT_EQ(gcs_gate_read_ram(0, 0), 0u);
}

TEST(ConfigApply, EnvironmentOverrides) {
  // The out column holds idle skip, cycle scale and interpolation rate. A set PSX_IDLE_SKIP
  // replaces the game's value even when it is empty or not a number: "" and "yes" turn a true into
  // 0, while "1x" counts as 1. The cycle scale instead keeps the game's 3 for "0", "fast" and
  // "-2", and takes only the usable "4". For the rate, -1 means no override, which is also the
  // answer to 60; 0 and 120 are passed on.
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    bool game_idle;
    uint32_t game_scale;
    const char* out;
  } cases[] = {
      {{}, true, 1, "1 1 -1"},
      {{{"PSX_IDLE_SKIP", "0"}}, true, 1, "0 1 -1"},
      {{{"PSX_IDLE_SKIP", "yes"}}, true, 1, "0 1 -1"},
      {{{"PSX_IDLE_SKIP", ""}}, true, 1, "0 1 -1"},
      {{{"PSX_IDLE_SKIP", "1x"}}, false, 1, "1 1 -1"},
      {{{"PSX_GUEST_CYCLE_SCALE", "0"}}, false, 3, "0 3 -1"},
      {{{"PSX_GUEST_CYCLE_SCALE", "fast"}}, false, 3, "0 3 -1"},
      {{{"PSX_GUEST_CYCLE_SCALE", "-2"}}, false, 3, "0 3 -1"},
      {{{"PSX_GUEST_CYCLE_SCALE", "4"}}, false, 3, "0 4 -1"},
      {{{"PSX_FRAME_INTERPOLATION_FPS", "60"}}, false, 1, "0 1 -1"},
      {{{"PSX_FRAME_INTERPOLATION_FPS", "0"}}, false, 1, "0 1 0"},
      {{{"PSX_FRAME_INTERPOLATION_FPS", "120"}}, false, 1, "0 1 120"},
  };
  for (const auto& c : cases) {
    TvChildEnv env{c.env, {"PSX_IDLE_SKIP", "PSX_GUEST_CYCLE_SCALE", "PSX_FRAME_INTERPOLATION_FPS"}};
    // A variable the row sets must leave the unset list, or the same name would stand in both
    // lists.
    for (const auto& kv : c.env) std::erase(env.unset, kv.first);
    const TvChildResult r = tv_run_in_child(env, [&] {
      std::printf("%d %u %d", startup_idle_skip(c.game_idle), startup_guest_cycle_scale(c.game_scale),
                  startup_frame_interpolation_fps());
      return 0;
    });
    EXPECT_EQ(r.out, c.out) << (c.env.empty() ? "" : c.env[0].first + "=" + c.env[0].second);
  }
}

TEST(ConfigApply, OverlayRegionFloor) {
  // The floor starts at the end of the game text, with the load address reduced to a physical one:
  // 0x80020000 + 0x30000 gives 0x50000. A configured floor can raise it but not lower it, so
  // 0x8000 has no effect and 0x80123456 becomes 0x123456. The environment value wins over the
  // configured one, and its prefix selects the base: "01400000" is octal and equals decimal
  // 393216, both 0x60000, while octal "0100000" is 0x8000 and too low.
  const struct {
    uint32_t load, text;
    bool has_floor;
    uint32_t floor;
    const char* env;
    const char* line;
  } cases[] = {
      {0x80010000u, 0x30000, false, 0, nullptr, "0x40000 (game text end), text_image_lo = 0x10000"},
      {0x80020000u, 0x30000, false, 0, nullptr, "0x50000 (game text end), text_image_lo = 0x20000"},
      {0x80020000u, 0x30000, true, 0x8000, nullptr, "0x50000 (game text end), text_image_lo = 0x20000"},
      {0x80020000u, 0x30000, true, 0x80123456u, nullptr, "0x123456 (game text end), text_image_lo = 0x20000"},
      {0x80020000u, 0x30000, true, 0x80123456u, "0x70000", "0x70000 (game text end), text_image_lo = 0x20000"},
      {0x80020000u, 0x30000, false, 0, "0100000", "0x50000 (game text end), text_image_lo = 0x20000"},
      {0x80020000u, 0x30000, false, 0, "01400000", "0x60000 (game text end), text_image_lo = 0x20000"},
      {0x80020000u, 0x30000, false, 0, "393216", "0x60000 (game text end), text_image_lo = 0x20000"},
      {0, 0, false, 0, nullptr, "0x98000 (game text end), text_image_lo = 0x10000"},
  };
  for (const auto& c : cases) {
    TvChildEnv env;
    // A null env means the variable must be absent, which is not the same as setting it to an
    // empty string.
    if (c.env) env.set.push_back({"PSX_OVERLAY_REGION_FLOOR", c.env});
    else env.unset.push_back("PSX_OVERLAY_REGION_FLOOR");
    const TvChildResult r = tv_run_in_child(env, [&] {
      // These starting values survive in the last row, where load address and text size are both
      // 0; in the other rows they must be replaced.
      g_overlay_region_floor = 0x98000;
      g_text_image_lo = 0x10000;
      startup_overlay_region_floor(c.load, c.text, c.has_floor, c.floor);
      return 0;
    });
    EXPECT_EQ(r.out, std::string("tessivane: overlay_region_floor = ") + c.line + "\n");
  }
}

TEST(ConfigApply, HotkeysSpeedsAndScales) {
  // Accepted here are 0 to 26, 100 to 111 at their edges, and 1024; the rest give the fallback
  // 1272. The range has to be checked on the 64-bit value: 1LL << 40 cut to 32 bits would be 0,
  // which is an accepted value.
  const struct {
    int64_t v;
    int32_t want;
  } hotkeys[] = {{0, 0},     {1, 1},     {26, 26},   {27, 1272}, {99, 1272},  {100, 100},         {111, 111},
                 {112, 1272}, {999, 1272}, {1000, 1272}, {1024, 1024}, {-5, 1272}, {1LL << 40, 1272}};
  for (const auto& h : hotkeys) EXPECT_EQ(pad_hotkey_value(h.v, 1272), h.want) << h.v;
  // The speed is held between 1.0 and 5.0 and rounded to one decimal, so 2.34 becomes 2.3 and 2.35
  // becomes 2.4.
  EXPECT_DOUBLE_EQ(psx_fast_forward_preference(0.2), 1.0);
  EXPECT_DOUBLE_EQ(psx_fast_forward_preference(2.34), 2.3);
  EXPECT_DOUBLE_EQ(psx_fast_forward_preference(2.35), 2.4);
  EXPECT_DOUBLE_EQ(psx_fast_forward_preference(9), 5.0);
  // The valid range excludes 0 and includes 8. NaN needs a case of its own because comparisons
  // with it are false, so a test written as "below or above the limits" would let it through.
  for (const double bad : {0.0, 8.5, -1.0, std::nan(""), HUGE_VAL}) EXPECT_FALSE(fov_scale_valid(bad)) << bad;
  EXPECT_TRUE(fov_scale_valid(8));
  EXPECT_TRUE(fov_scale_valid(0.25));
}

// A settings.toml with a syntax error is moved aside; an earlier broken copy is kept.
TEST(ConfigApply, BrokenSettingsFileMovedAside) {
  HostTempDir t;
  t.write("bin/settings.toml", "[video\nbroken = ");
  // With this name already taken, the newly broken file must go to settings.toml.bad.2 instead of
  // overwriting the older copy.
  t.write("bin/settings.toml.bad", "older broken copy");
  const auto run = [&] {
    return tv_run_in_child({{{"PSX_HEADLESS", "1"}}, {"PSX_NO_LAUNCHER"}}, [&] {
      // The program path lies in the temporary bin directory, beside the settings file that the
      // start is to find.
      HostArgv a({(t.root / "bin" / "tessivane").string()});
      return tessivane_main(a.argc(), a.argv());
    });
  };
  TvChildResult r = run();
  const fs::path bin = t.root / "bin";
  EXPECT_FALSE(fs::exists(bin / "settings.toml"));
  std::ifstream older(bin / "settings.toml.bad");
  // Comparing the contents, not just the names, shows that neither copy was overwritten or
  // truncated.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older broken copy");
  std::ifstream moved(bin / "settings.toml.bad.2");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "[video\nbroken = ");
  EXPECT_NE(r.err.find("Settings file ignored: settings.toml could not be read, so ALL settings in it were "
                       "ignored this run"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find((bin / "settings.toml").string()), std::string::npos) << "the parser's reason names the file";
  EXPECT_NE(r.err.find("The broken file was preserved as:\n" + (bin / "settings.toml.bad.2").string()),
            std::string::npos);
}

TEST(ConfigApply, UserSettingsOverTheTitle) {
  // Runs one start in a child: the title's shortcuts, then the user settings that fill writes,
  // then a line with the resulting globals. The order matters because the title's shortcuts supply
  // the defaults that an unusable stored hotkey falls back to.
  const auto run = [](const std::function<void(TessivaneV4::UserSettings&)>& fill, TvChildEnv env = {},
                      bool offer_vulkan = false, const std::function<void()>& title = {}) {
    // Unsets those of the four variables that the case does not set itself, so cases need to name
    // only what they test.
    for (const char* v : {"PSX_GTE_FOV_SCALE", "PSX_VSYNC", "PSX_FRAME_INTERPOLATION_FPS", "PSX_LOW_LATENCY_INPUT"})
      if (std::none_of(env.set.begin(), env.set.end(), [&](const auto& kv) { return kv.first == v; }))
        env.unset.push_back(v);
    return tv_run_in_child(env, [&] {
      // The title's shortcuts first, as a start applies them: the parent's are another case's.
      if (title) title();
      else apply_title_shortcuts(true, "", "");
      // Starts from a fresh settings object, so a case fills in just the has_ flags and values it
      // is about.
      TessivaneV4::UserSettings us;
      fill(us);
      apply_user_settings_values(us, offer_vulkan);
      std::printf("renderer=%d fov=%g rewind=%d menu=%d ff=%d toggle=%d speed=%g vsync=%d fps=%d pads=%d\n",
                  g_video_renderer, g_fov_scale, g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu,
                  g_hotkey_pad_fast_forward, g_hotkey_pad_fast_forward_toggle, g_fast_forward_preference,
                  g_video_vsync, g_frame_interpolation_fps, g_offline_pad_count);
      return 0;
    });
  };
  // Vulkan asked for where the title does not offer it and no driver answers (the loader finds none).
  TvChildResult r = run([](auto& us) { us.has_video_renderer = true, us.video_renderer = 2; },
                        {{{"VK_ICD_FILENAMES", "/nonexistent/icd.json"}, {"VK_DRIVER_FILES", "/nonexistent/icd.json"}}, {}});
  // Besides the fallback to renderer 1, this full line fixes the values that hold when no other
  // setting is given.
  EXPECT_EQ(r.out,
            "tessivane: settings requested Vulkan, but no Vulkan driver answers here; using OpenGL.\n"
            "renderer=1 fov=1 rewind=1272 menu=2040 ff=1528 toggle=0 speed=4 vsync=1 fps=0 pads=1\n");
  // Where the title offers Vulkan the request stays at 2. Matching at position 0 also shows that
  // no notice was printed before the line.
  r = run([](auto& us) { us.has_video_renderer = true, us.video_renderer = 2; }, {}, true);
  EXPECT_EQ(r.out.rfind("renderer=2 ", 0), 0u);
  // A bad stored scale leaves the field of view at 1 and is reported under its settings key.
  for (const double bad : {0.0, 8.5, std::nan("")}) {
    r = run([&](auto& us) { us.has_video_fov_scale = true, us.video_fov_scale = bad; });
    EXPECT_NE(r.out.find("fov=1 "), std::string::npos) << bad;
    EXPECT_NE(r.err.find("[video] fov_scale"), std::string::npos) << bad;
  }
  r = run([](auto& us) { us.has_video_fov_scale = true, us.video_fov_scale = 8; });
  EXPECT_NE(r.out.find("fov=8 "), std::string::npos);
  r = run([](auto&) {}, {{{"PSX_GTE_FOV_SCALE", "wide"}}, {}});
  // Comparing the whole error text shows that this is the only message.
  EXPECT_EQ(r.err, "tessivane: PSX_GTE_FOV_SCALE=\"wide\" ignored (must be a number > 0 and <= 8)\n");
  r = run([](auto&) {}, {{{"PSX_GTE_FOV_SCALE", "1.5"}, {"PSX_VSYNC", "0"}, {"PSX_FRAME_INTERPOLATION_FPS", "60"}}, {}});
  EXPECT_NE(r.out.find("fov=1.5 "), std::string::npos);
  // A rate of 60 is no override, as in EnvironmentOverrides, so fps stays 0 here, while 120 below
  // comes through.
  EXPECT_NE(r.out.find("vsync=0 fps=0"), std::string::npos);
  r = run([](auto&) {}, {{{"PSX_FRAME_INTERPOLATION_FPS", "120"}}, {}});
  EXPECT_NE(r.out.find("fps=120"), std::string::npos);
  // Stored hotkeys: 1000 falls back to the default, 1024 stays; the title's direct shortcut is the
  // default of its hotkey; without the Select shortcuts the defaults are 0.
  const auto hotkeys = [](auto& us) {
    us.has_hotkeys_rewind_pad = true, us.hotkeys_rewind_pad = 1000;
    us.has_hotkeys_save_state_menu_pad = true, us.hotkeys_save_state_menu_pad = 1024;
    us.has_hotkeys_fast_forward_pad = true, us.hotkeys_fast_forward_pad = 50;
    // The speed passes through the same rounding as above: 2.26 is applied as 2.3.
    us.has_hotkeys_fast_forward_speed = true, us.hotkeys_fast_forward_speed = 2.26;
  };
  EXPECT_NE(run(hotkeys).out.find("rewind=1272 menu=1024 ff=1528 toggle=0 speed=2.3"), std::string::npos);
  r = run(hotkeys, {}, false, [] { apply_title_shortcuts(true, "rewind", "a"); });
  // Only the rewind default moves, from 1272 to 1001; fast forward still falls back to 1528.
  EXPECT_NE(r.out.find("rewind=1001 menu=1024 ff=1528"), std::string::npos) << r.out;
  r = run(hotkeys, {}, false, [] { apply_title_shortcuts(false, "", ""); });
  // The valid 1024 does not depend on the title's defaults, so it survives while the two unusable
  // values become 0.
  EXPECT_NE(r.out.find("rewind=0 menu=1024 ff=0"), std::string::npos) << r.out;
}

TEST(ConfigApply, TitleShortcuts) {
  // The first four numbers in out are rewind, save state menu, fast forward and its toggle. A
  // direct shortcut replaces the default of its own hotkey, even with the Select shortcuts off:
  // button "a" has index 0 and gives 1001, "b" has index 1 and gives 1002. Shortcut and button are
  // accepted or dropped as a pair, so "rewind" with an unknown button leaves both at -1 and keeps
  // 1272.
  const struct {
    bool select;
    const char* shortcut;
    const char* button;
    const char* out;
    bool warns;
  } cases[] = {
      {true, "", "", "1272 2040 1528 0 select=1 direct=-1/-1", false},
      {false, "", "", "0 0 0 0 select=0 direct=-1/-1", false},
      {true, "rewind", "a", "1001 2040 1528 0 select=1 direct=0/0", false},
      {false, "fast_forward_toggle", "b", "0 0 0 1002 select=0 direct=3/1", false},
      {true, "pause", "a", "1272 2040 1528 0 select=1 direct=-1/-1", true},
      {true, "rewind", "nobutton", "1272 2040 1528 0 select=1 direct=-1/-1", true},
  };
  for (const auto& c : cases) {
    const TvChildResult r = tv_run_in_child({}, [&] {
      apply_title_shortcuts(c.select, c.shortcut, c.button);
      std::printf("%d %d %d %d select=%d direct=%d/%d", g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu,
                  g_hotkey_pad_fast_forward, g_hotkey_pad_fast_forward_toggle, g_title_select_shortcuts,
                  g_title_direct_shortcut, g_title_direct_button);
      return 0;
    });
    EXPECT_EQ(r.out, c.out) << c.shortcut << "/" << c.button;
    // Two empty strings mean that no direct shortcut is wanted, which must not produce a warning.
    EXPECT_EQ(r.err, c.warns ? std::string("tessivane: [controller] direct_shortcut '") + c.shortcut + "' / button '" +
                                   c.button + "' not recognised; ignored\n"
                             : std::string());
  }
}

// A resumed state's disc relocation that cannot be honoured ends the start with status 2.
TEST(ConfigApply, RejectedDiscRelocationEndsWithTwo) {
  HostTempDir t;
  t.write("bin/game.toml",
          "[game]\nname = \"Varnock II\"\nid = \"SLUS-12345\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\n"
          "text_size = \"0x1000\"\nentry_pc = \"0x80010010\"\n[recompiler]\nseeds = \"s\"\n");
  const auto run = [&](std::vector<std::pair<std::string, std::string>> set) {
    return tv_run_in_child({set, {"PSX_NO_LAUNCHER"}}, [&] {
      HostArgv a({(t.root / "bin" / "tessivane").string(), "--disc", "/nowhere/game.cue"});
      return tessivane_main(a.argc(), a.argv());
    });
  };
  // The test never writes reloc.txt, so the relocation named here has no file behind it.
  TvChildResult r = run({{"PSX_HEADLESS", "1"},
                         {"PSX_TAS_RESUME_DISC_RELOCATION", (t.root / "reloc.txt").string()},
                         {"PSX_TAS_RESUME_STATE", "s.state"},
                         {"PSX_TAS_RESUME_COMPATIBLE_BUILD", "1"}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("tas-stateio: disc resource relocation rejected\n"), std::string::npos) << r.err;
  // The rejection must come before the game's configuration is reported as loaded.
  EXPECT_EQ(r.out.find("loaded game config"), std::string::npos);
  // An empty value still counts as a relocation request and is refused, not treated as unset.
  r = run({{"PSX_HEADLESS", "1"}, {"PSX_TAS_RESUME_DISC_RELOCATION", ""}});
  EXPECT_EQ(r.exit_code, 2);
  // The control run uses the same nonexistent disc without a relocation, showing that status 2
  // comes from the relocation and not from the disc path.
  r = run({{"PSX_HEADLESS", "1"}});
  EXPECT_EQ(r.err.find("relocation"), std::string::npos);
  EXPECT_NE(r.exit_code, 2);
}

TEST(ConfigApply, IdleSkipLines) {
  // The line about store-counter loops appears only when idle skip itself is on: the first row has
  // game_ext set but prints just "disabled". The override note goes on the line whose own variable
  // was set. In the last row "yes" does not count as on, so it switches the game's true off and
  // the second line is missing.
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    bool game, game_ext;
    size_t sites;
    const char* out;
  } cases[] = {
      {{}, false, true, 3, "tessivane: idle_skip disabled\n"},
      {{}, true, false, 3, "tessivane: idle_skip enabled\n"},
      {{{"PSX_IDLE_SKIP", "1"}}, false, true, 0,
       "tessivane: idle_skip enabled (environment override)\ntessivane: idle_skip store-counter loops on, 0 audited "
       "site(s) -- none listed, so nothing is skipped\n"},
      {{{"PSX_IDLE_SKIP_EXT", "1"}}, true, false, 2,
       "tessivane: idle_skip enabled\ntessivane: idle_skip store-counter loops on (environment override), 2 audited "
       "site(s)\n"},
      {{{"PSX_IDLE_SKIP_EXT", "yes"}}, true, true, 2, "tessivane: idle_skip enabled\n"},
  };
  for (const auto& c : cases) {
    TvChildEnv env{c.env, {"PSX_IDLE_SKIP", "PSX_IDLE_SKIP_EXT"}};
    for (const auto& kv : c.env) std::erase(env.unset, kv.first);
    const TvChildResult r = tv_run_in_child(env, [&] {
      startup_idle_skip_report(startup_idle_skip(c.game), startup_idle_skip_ext(c.game_ext), -1, c.sites);
      return 0;
    });
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(ConfigApply, BootChoicesFromSettings) {
  // The has_ flags decide whether a stored value is used; a false without its flag does not
  // replace the title's value. With legacy set, the notice is printed and the title's values stay.
  const struct {
    bool has_fast, fast, has_hle, hle, legacy;
    const char* out;
  } cases[] = {
      {false, false, false, false, false, "fast=0 hle=1\n"},  // the title's values stay
      {true, true, true, false, false, "fast=1 hle=0\n"},
      {false, false, false, false, true,
       "tessivane: settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two lines are "
       "ignored and the game's own values are used. To choose a value yourself, save the settings once in the "
       "launcher and add the line again.\nfast=0 hle=1\n"},
  };
  for (const auto& k : cases) {
    TessivaneV4::UserSettings us;
    us.has_video_fast_boot = k.has_fast, us.video_fast_boot = k.fast;
    us.has_video_bios_hle = k.has_hle, us.video_bios_hle = k.hle;
    us.legacy_boot_keys_ignored = k.legacy;
    const TvChildResult r = tv_run_in_child({}, [&] {
      // These stand for the title's values and are the opposite of the second row's settings, so a
      // setting that was not applied would show.
      bool fast = false, hle = true;
      apply_boot_choice_settings(us, &fast, &hle);
      std::printf("fast=%d hle=%d\n", fast, hle);
      return 0;
    });
    EXPECT_EQ(r.out, k.out);
  }
}
