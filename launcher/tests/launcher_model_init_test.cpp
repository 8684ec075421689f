/*
 * Checks that launcher_model_init turns whatever a host supplies, including null pointers, zeros
 * and random bytes, into a model the launcher can show. Each test fills a settings block or a game
 * description, runs init and reads the normalised copies in m->settings and m->game or the fields
 * derived from them. Several tests run init repeatedly on one model, so each run also has to
 * replace what the previous one left. Two tests go further, into the shown title and the restore
 * of defaults, which build on an initialised model.
 */
#include "launcher/launcher_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "launcher/launcher_settings_ops.h"
#include "launcher/tests/launcher_test_support.h"

namespace {

// Searches no further than the field's own size, so a text without an end is reported instead of
// being read past, as strlen would do.
bool terminated(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }
// The argument must be a real array: for a pointer, sizeof would give the pointer's size. The
// field's name is added to the failure message.
#define EXPECT_TERMINATED(field) EXPECT_TRUE(terminated(field, sizeof field)) << #field

}  // namespace

TEST(LauncherModelInit, AllZeroBlockComesOutUsable) {
  LauncherScratch scratch;
  const KeshLauncherCGameInfo info = launcher_test_ps1_info();
  // Every field is zero, so values such as a window width of 0 lie outside what the launcher
  // offers and have to be replaced by defaults.
  const KeshLauncherCSettings zero{};
  auto m = launcher_test_model();
  launcher_model_init(m.get(), &zero, &info, nullptr);
  const KeshLauncherCSettings& s = m->settings;
  EXPECT_EQ(s.RewindDepth, 50);
  EXPECT_EQ(s.RewindInterval, 15);
  EXPECT_EQ(s.WindowWidth, 960);
  EXPECT_EQ(s.Supersampling, 1);
  EXPECT_EQ(s.FmvFilter, 4);
  EXPECT_EQ(s.VSync, 1);
  EXPECT_EQ(s.Memcard1Enabled, 1);
  EXPECT_EQ(s.Memcard2Enabled, 1);
  // The mouse defaults put player 1 on the keyboard.
  EXPECT_EQ(s.Source[0], 1);
  EXPECT_EQ(s.KeyboardMouse, 1);
  EXPECT_FLOAT_EQ(s.MouseSensitivity, 0.06f);
  EXPECT_EQ(s.MouseInvertY, 1);
  // The three binds differ, 0, 2 and -1, so a default that filled the array with one value would
  // fail here.
  EXPECT_EQ(s.MouseBinds[0], 0);
  EXPECT_EQ(s.MouseBinds[1], 2);
  EXPECT_EQ(s.MouseBinds[2], -1);
  EXPECT_EQ(s.RendererIndex, 0);
  // Profiles are compared by address: the model points at a shared constant and holds no copy.
  EXPECT_EQ(m->system_profile, &kSystemProfilePsx);
  EXPECT_EQ(m->start_selected, -1);
  EXPECT_EQ(m->disc_selected, -1);
  EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
  // Player 1 plays on the keyboard. A button without a key reads "(unbound)", while player 2's key
  // labels are empty strings.
  EXPECT_STREQ(m->key_label[0][4], "X");
  EXPECT_STREQ(m->key_label[0][12], "(unbound)");
  EXPECT_STREQ(m->pad_label[0][0], "(unbound)");
  EXPECT_STREQ(m->key_label[1][0], "");
  EXPECT_STREQ(m->netplay_port_text, "7777");
  EXPECT_STREQ(m->rom_size_text, "--");
}

// Whatever bytes the host's block holds, every text ends inside its field and every value a control
// shows lies in its range.
TEST(LauncherModelInit, RandomBlocksComeOutInRange) {
  LauncherScratch scratch;
  const KeshLauncherCGameInfo info = launcher_test_ps1_info();
  // The fixed seed gives the same blocks on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  auto m = launcher_test_model();
  for (int round = 0; round < 40; ++round) {
    KeshLauncherCSettings s;
    auto* bytes = reinterpret_cast<uint8_t*>(&s);
    // Raw bytes reach cases that typed values would not, such as NaN floats and texts that fill
    // their field with no zero byte.
    for (size_t i = 0; i < sizeof s; ++i) bytes[i] = static_cast<uint8_t>(rng());
    if (round % 2) {  // small numbers too, not only wild ones
      auto* words = reinterpret_cast<int32_t*>(&s);
      // rng() % 9 gives 0 to 8, so the words run from -2 to 6. That lands on both sides of small
      // ranges such as 1 to 4, which full-width random numbers would almost never hit.
      for (size_t i = 0; i < sizeof s / 4; ++i) words[i] = static_cast<int32_t>(rng() % 9) - 2;
    }
    launcher_model_init(m.get(), &s, &info, nullptr);
    const KeshLauncherCSettings& o = m->settings;
    EXPECT_TERMINATED(o.BiosPath);
    EXPECT_TERMINATED(o.Memcard1Path);
    EXPECT_TERMINATED(o.Memcard2Path);
    EXPECT_TERMINATED(o.Shader);
    EXPECT_TERMINATED(o.Renderer);
    EXPECT_TERMINATED(o.NetplayName);
    EXPECT_TERMINATED(o.PadGuid[7]);
    EXPECT_TERMINATED(o.PakSavePath[3]);
    EXPECT_TERMINATED(m->netplay_lobby_name);
    EXPECT_TRUE(o.RewindDepth == 50 || o.RewindDepth == 100 || o.RewindDepth == 150 || o.RewindDepth == 200);
    EXPECT_TRUE(launcher_rewind_interval_valid(o.RewindInterval));
    EXPECT_TRUE(o.WindowWidth == 960 || o.WindowWidth == 1280 || o.WindowWidth == 1600 || o.WindowWidth == 1920);
    EXPECT_GE(o.Supersampling, 1);
    EXPECT_LE(o.Supersampling, 4);
    EXPECT_GE(o.FmvFilter, 1);
    EXPECT_LE(o.FmvFilter, 4);
    EXPECT_GE(o.VSync, 1);
    EXPECT_LE(o.VSync, 4);
    EXPECT_TRUE(launcher_interp_fps_valid(o.InterpolationFps));
    EXPECT_GE(o.Deadzone[0], 0);
    EXPECT_LE(o.Deadzone[0], 50);
    EXPECT_EQ(o.Deadzone[0] % 5, 0);
    // Written as a condition that must hold, so a NaN that slipped through fails it: both
    // comparisons would be false.
    EXPECT_TRUE(o.MouseSensitivity >= 0.01f && o.MouseSensitivity <= 0.5f) << o.MouseSensitivity;
    EXPECT_TRUE(o.GyroSensitivity >= 0.25f && o.GyroSensitivity <= 4.0f) << o.GyroSensitivity;
    EXPECT_TRUE(o.Language == 0 || o.Language == 1);
    EXPECT_TRUE(o.DisplayAspect >= 0 && o.DisplayAspect <= 2);
    EXPECT_TRUE(o.RendererIndex == 0 || o.RendererIndex == 1);
    EXPECT_TRUE(o.Memcard1Enabled == 0 || o.Memcard1Enabled == 1);
    EXPECT_TRUE(o.RecordReplay == 0 || o.RecordReplay == 1);
    // The limits are read from the model, not from the host's description, because init corrects
    // those as well.
    EXPECT_TRUE(o.FastForward >= m->game.fast_forward_min && o.FastForward <= m->game.fast_forward_max);
    for (int p = 0; p < 8; ++p) EXPECT_EQ(o.PadMode[p], 1) << p;  // the PS1 profile knows only "Auto"
    for (uint8_t b : o.MatchBlock) ASSERT_EQ(b, 0);
  }
}

TEST(LauncherModelInit, ProfileFromThePlatformName) {
  const struct {
    const char* platform;
    bool ps1_offer;
    const LauncherSystemProfile* want;
  } cases[] = {
      {"nintendo", false, &kSystemProfileNes},
      {"Playstation", false, &kSystemProfilePsx},
      {"game boy color", false, &kSystemProfileGbc},
      {"GAME BOY", false, &kSystemProfileGb},
      {"philips cd-i", false, &kSystemProfileCdi},
      {"Something Else", false, &kSystemProfileSnes},
      {"Something Else", true, &kSystemProfilePsx},
      {nullptr, true, &kSystemProfilePsx},
      {"", false, &kSystemProfileSnes},
  };
  LauncherScratch scratch;
  auto m = launcher_test_model();
  for (const auto& c : cases) {
    KeshLauncherCGameInfo g{};
    g.platform_name = c.platform;
    // The BIOS flag decides only where the name does not: "Something Else" becomes PSX with it and
    // SNES without it. Names are matched regardless of letter case, and "game boy color" must not
    // stop at the shorter "GAME BOY".
    g.uses_bios = c.ps1_offer ? 1 : 0;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(m->system_profile, c.want) << (c.platform ? c.platform : "(null)");
  }
  // With no game description at all, init still has to produce a title, a media word and two
  // ports.
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  EXPECT_EQ(m->system_profile, &kSystemProfileSnes);
  EXPECT_STREQ(m->title, "Unknown Game");
  EXPECT_STREQ(m->media_word, "ROM");
  EXPECT_EQ(m->port_count, 2);
}

// A game the host names nothing for is called by its disc once one is chosen: by the serial the
// verifier found, else by the file ("Unknown Game" beside a disc just verified before).
TEST(LauncherModelInit, ShownTitleTable) {
  const struct {
    const char* host_title;
    const char* path;  // null: no disc loaded
    const char* serial;
    const char* shown;
  } cases[] = {{"Varnock II", "/g/x.cue", "SLUS-12345", "Varnock II"},
               {nullptr, "/g/x.cue", "SLUS-12345", "SLUS-12345"},
               {"", "/g/Crash (USA).cue", "", "Crash (USA)"},
               {nullptr, "/g/.hidden", "", ".hidden"},
               {nullptr, nullptr, "", "Unknown Game"}};
  LauncherScratch scratch;
  auto m = launcher_test_model();
  for (const auto& c : cases) {
    KeshLauncherCGameInfo g = launcher_test_ps1_info();
    g.title = c.host_title;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // The disc fields are written after init, as if a disc had been chosen later, so the title has
    // to be worked out when it is asked for.
    m->rom_loaded = c.path ? 1 : 0;
    std::snprintf(m->rom_path, sizeof m->rom_path, "%s", c.path ? c.path : "");
    std::snprintf(m->disc_serial, sizeof m->disc_serial, "%s", c.serial);
    EXPECT_STREQ(launcher_model_shown_title(m.get()), c.shown) << (c.path ? c.path : "(no disc)");
  }
}

TEST(LauncherModelInit, DiscListAndPortClamps) {
  LauncherScratch scratch;
  auto m = launcher_test_model();
  KeshLauncherCDisc ten[10];
  for (int i = 0; i < 10; ++i) ten[i] = {i + 1, nullptr, "/discs/x.cue"};
  // The list ends at the first entry without a path. Here the second is empty, so the count is 1
  // and the third disc is not reached, though it has a path. A null path ends the list in the same
  // way.
  KeshLauncherCDisc gap[3] = {{1, nullptr, "/a.cue"}, {2, nullptr, ""}, {3, nullptr, "/c.cue"}};
  KeshLauncherCDisc first_empty[2] = {{1, nullptr, nullptr}, {2, nullptr, "/b.cue"}};
  const struct {
    const KeshLauncherCDisc* discs;
    int count;
    int want;
  } disc_cases[] = {{ten, 10, 8}, {gap, 3, 1}, {first_empty, 2, 0}, {nullptr, 4, 0}};
  for (const auto& c : disc_cases) {
    KeshLauncherCGameInfo g = launcher_test_ps1_info();
    g.discs = c.discs;
    g.disc_count = c.count;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(m->disc_count, c.want) << c.count;
  }
  const struct {
    const char* platform;
    int players;
    // Zero players means not stated and gives the default of 2, while -3 is raised to 1. Upper
    // limits depend on the system: 8 becomes 4 on the Nintendo 64, 12 becomes 8 on the PlayStation
    // and 4 becomes 1 on the Game Boy.
    int want;
  } port_cases[] = {{"NINTENDO 64", 8, 4}, {"PLAYSTATION", 0, 2}, {"PLAYSTATION", 12, 8}, {"PLAYSTATION", -3, 1},
                    {"GAME BOY", 4, 1}};
  for (const auto& c : port_cases) {
    KeshLauncherCGameInfo g{};
    g.platform_name = c.platform;
    g.max_players = c.players;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(m->port_count, c.want) << c.platform << " " << c.players;
  }
  KeshLauncherCGameInfo g{};
  g.multitap_analog_mode = 5;
  g.pak_ports = 9;
  // The count claims 40 labels while the array has 16. Init must cut the count to 16 before using
  // it, or it would read past the end.
  g.host_shortcut_count = 40;
  static const char* const kLabels[16] = {};
  g.host_shortcut_labels = kLabels;
  g.direct_shortcut = 17;
  // A negative maximum beside an unset minimum: both become 2, so the range is a single value and
  // never upside down.
  g.fast_forward_max = -4;
  g.assist_rate = 1001;
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  EXPECT_EQ(m->game.multitap_analog_mode, 2);
  EXPECT_EQ(m->game.pak_ports, 4);
  EXPECT_EQ(m->game.host_shortcut_count, 16);
  EXPECT_EQ(m->direct_shortcut, -1);
  EXPECT_EQ(m->game.fast_forward_min, 2);
  EXPECT_EQ(m->game.fast_forward_max, 2);
  // 1001 goes back to 1 and is not pulled to the nearest limit.
  EXPECT_EQ(m->game.assist_rate, 1);
}

// The cycle offers 30 frames, so a stored 30 survives the checks at start and a restore.
TEST(LauncherModelInit, RewindIntervalThirtySurvivesInitAndRestore) {
  LauncherScratch scratch;
  KeshLauncherCSettings defaults{};
  defaults.RewindInterval = 30;
  // 70 is not an offered depth. Restoring puts defaults through the same correction as stored
  // settings, so the result is 50.
  defaults.RewindDepth = 70;
  defaults.RecordReplay = 0;
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.settings_defaults = &defaults;
  KeshLauncherCSettings s{};
  s.RewindInterval = 30;
  // Differs from the default of 0, so the check after the restore shows whether the user's own
  // choice was kept.
  s.RecordReplay = 1;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), &s, &g, nullptr);
  EXPECT_EQ(m->settings.RewindInterval, 30);
  m->settings.RewindInterval = 4;
  // Restoring takes two steps: the request just raises the confirm flag, and the restore itself
  // changes the settings and lowers the flag again.
  launcher_model_request_restore_defaults(m.get());
  EXPECT_EQ(m->restore_defaults_confirm, 1);
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->settings.RewindInterval, 30);
  EXPECT_EQ(m->settings.RewindDepth, 50);
  EXPECT_EQ(m->settings.RecordReplay, 1);  // kept across a restore
  EXPECT_EQ(m->restore_defaults_confirm, 0);
}

// Without a setup host the setup callbacks are dropped; the optimise jobs stay.
TEST(LauncherModelInit, SetupSlotsNeedASetupHost) {
  LauncherScratch scratch;
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  // A placeholder with the generic function type. The test only compares its address, to see which
  // slots were kept and which became null.
  const auto any = reinterpret_cast<KeshLauncherCFn>(+[] {});
  g.prepare_generate = g.rebuild_game = g.bios_prepare = g.pgo_optimize = any;
  g.toolchain_step = 1;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  EXPECT_EQ(m->setup_mode, 0);
  EXPECT_EQ(m->game.prepare_generate, nullptr);
  EXPECT_EQ(m->game.bios_prepare, nullptr);
  EXPECT_EQ(m->game.toolchain_step, 0);
  EXPECT_EQ(m->game.pgo_optimize, any);
  // The toolchain step was dropped with the setup callbacks, so nothing is left to wait for and
  // the toolchain counts as ready.
  EXPECT_EQ(m->toolchain_ready, 1);
  // The same description, changed one field at a time and initialised again, so each difference in
  // the results comes from that field.
  g.codegen_host = 1;
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  EXPECT_EQ(m->setup_mode, 1);
  EXPECT_EQ(m->game.bios_prepare, any);
  EXPECT_EQ(m->setup_wizard_open, 0);  // a missing disc alone is chosen on the dashboard
  g.setup_required = 1;                // the host asks for the set-up (no usable BIOS)
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  EXPECT_EQ(m->setup_wizard_open, 1);
}
