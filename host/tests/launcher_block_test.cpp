// The launcher's settings block: what the start-up shows the player and what it takes back.
#include "host/launcher_block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>

#include "config/user_settings.h"
#include "host/disc_validation.h"
#include "host/host_paths.h"
#include "host/host_video_globals.h"
#include "render/gl/gl_renderer.h"
#include "testing/temp_dir.h"

using TessivaneV4::UserSettings;

TEST(LauncherBlock, InputSourceAndDeviceText) {
  struct Source {
    const char* text;
    bool mouse, guncon;
    int source;
  };
  const Source sources[] = {
      {"", true, true, 0},          {" None ", true, true, 0},     {"MOUSE", true, true, 3},
      {"mouse", false, true, 0},    {"guncon", true, true, 4},     {"guncon", true, false, 0},
      {" Keyboard\t", true, true, 1}, {"auto", true, true, 2},     {"Pad 8BitDo", true, true, 2},
  };
  for (const Source& c : sources)
    EXPECT_EQ(TessivaneV4::launcher_source_from_device(c.text, c.mouse, c.guncon), c.source) << c.text;

  struct Device {
    int source;
    const char* current;
    bool mouse, guncon;
    const char* device;
  };
  const Device devices[] = {
      {3, "keyboard", true, true, "mouse"},   {4, "keyboard", true, true, "guncon"},
      {3, "keyboard", false, true, "none"},   {0, " Mouse ", false, true, "mouse"},  // kept when not offered
      {-1, "guncon", true, false, "guncon"},  {0, "keyboard", true, true, "none"},
      {1, "gamepad", true, true, "keyboard"}, {2, " Pad 8BitDo ", true, true, "Pad 8BitDo"},
      {2, "keyboard", true, true, "gamepad"}, {7, "mouse", true, true, "gamepad"},
  };
  for (const Device& c : devices)
    EXPECT_EQ(TessivaneV4::launcher_device_from_source(c.source, c.current, c.mouse, c.guncon), c.device)
        << c.source << " " << c.current;
}

TEST(LauncherBlock, NumberingTables) {
  const std::pair<int, int> scales[] = {{300, 1}, {640, 2}, {1000, 3}, {1280, 4}, {3840, 4}, {0, 1}};
  for (const auto& [width, scale] : scales) EXPECT_EQ(launcher_window_scale(width), scale) << width;
  EXPECT_EQ(launcher_deadzone_percent(3277), 10);
  EXPECT_EQ(launcher_deadzone_from_percent(10), 3276);
  EXPECT_EQ(launcher_deadzone_percent(32767), 100);
  EXPECT_EQ(launcher_deadzone_percent(0), 0);
  EXPECT_EQ(launcher_view_mode(21, 9), 2);
  EXPECT_EQ(launcher_view_mode(16, 9), 1);
  EXPECT_EQ(launcher_view_mode(8, 7), 0);
  const std::pair<int, int> vsync[] = {{1, 1}, {0, 2}, {-1, 3}, {2, 4}};
  for (const auto& [value, code] : vsync) {
    EXPECT_EQ(launcher_vsync_code(value), code);
    int32_t back = 99;
    ASSERT_TRUE(launcher_vsync_from_code(code, &back));
    EXPECT_EQ(back, value);
  }
  int32_t kept = 7;
  EXPECT_FALSE(launcher_vsync_from_code(0, &kept));
  EXPECT_FALSE(launcher_vsync_from_code(5, &kept));
  EXPECT_EQ(kept, 7);
}

class LauncherBlockFill : public ::testing::Test {
 protected:
  void SetUp() override {
    g_title_select_shortcuts = 1;
    g_title_direct_shortcut = -1;
    g_title_direct_button = -1;
    ctx.memcard_dir = "/cards";
    ctx.language_codes = {"en", "fr", "de"};
  }
  LauncherBlockContext ctx;
  UserSettings us;
  KeshLauncherCSettings b{};
};

TEST_F(LauncherBlockFill, RendererOffered) {
  struct Case {
    int32_t renderer;
    bool named, vulkan;
    int32_t shown;
  };
  const Case cases[] = {
      {0, false, false, 1},  // the start-up default software renderer is offered as OpenGL
      {0, true, false, 0},   {1, false, false, 1}, {2, true, false, 1}, {2, true, true, 2}, {7, true, true, 1},
  };
  for (const Case& c : cases) {
    us.video_renderer = c.renderer;
    ctx.renderer_named = c.named;
    ctx.vulkan_offered = c.vulkan;
    launcher_block_fill(us, ctx, &b);
    EXPECT_EQ(b.RendererIndex, c.shown) << c.renderer << c.named << c.vulkan;
  }
}

TEST_F(LauncherBlockFill, HotkeyPadCodesFallBackToTheirDefaults) {
  struct Case {
    uint32_t code;
    bool kept;
  };
  const Case cases[] = {{27, false},  {99, false}, {112, false}, {999, false}, {1000, false}, {0, true},
                        {26, true},   {111, true}, {1001, true}, {100, true},  {1, true}};
  for (const Case& c : cases) {
    us.hotkeys_rewind_pad = us.hotkeys_save_state_menu_pad = us.hotkeys_fast_forward_pad =
        us.hotkeys_fast_forward_toggle_pad = c.code;
    launcher_block_fill(us, ctx, &b);
    const int32_t code = static_cast<int32_t>(c.code);
    EXPECT_EQ(b.AssistPadBinds[0], c.kept ? code : 1272) << c.code;
    EXPECT_EQ(b.AssistPadBinds[1], c.kept ? code : 2040) << c.code;
    EXPECT_EQ(b.AssistPadBinds[2], c.kept ? code : 1528) << c.code;
    EXPECT_EQ(b.AssistPadBinds[3], c.kept ? code : 0) << c.code;
  }
  // Without Select shortcuts the defaults are 0; a direct shortcut has its own button's code.
  us.hotkeys_rewind_pad = us.hotkeys_save_state_menu_pad = 50;
  g_title_select_shortcuts = 0;
  g_title_direct_shortcut = 1, g_title_direct_button = 3;
  launcher_block_fill(us, ctx, &b);
  EXPECT_EQ(b.AssistPadBinds[0], 0);
  EXPECT_EQ(b.AssistPadBinds[1], 1008);
}

TEST_F(LauncherBlockFill, ShownValues) {
  us.video_window_width = 1000;
  us.video_aspect_width = 16, us.video_aspect_height = 9;
  us.controller_device[0] = "Pad 8BitDo";
  us.localization_language = "de";
  us.memcard_enable2 = false;
  us.memcard_card1 = "/elsewhere/mine.mcd", us.has_memcard_card1 = true;
  us.hotkeys_fast_forward_speed = 2.46;
  us.video_vsync = -1;
  ctx.selected_disc = 2;
  launcher_block_fill(us, ctx, &b);
  EXPECT_EQ(b.OutputMethod, 2);
  EXPECT_EQ(b.WindowScale, 3);
  EXPECT_EQ(b.Widescreen + b.WidescreenCopy, 2);
  EXPECT_EQ(b.DisplayAspect, 1);
  EXPECT_EQ(b.EnableAudio, 1);
  EXPECT_EQ(b.AudioFreq, 44100);
  EXPECT_EQ(b.Source[0], 2);
  EXPECT_STREQ(b.PadGuid[0], "Pad 8BitDo");
  EXPECT_EQ(b.Deadzone[0], 10);
  EXPECT_EQ(b.Language, 2);
  EXPECT_STREQ(b.Memcard1Path, "/elsewhere/mine.mcd");
  EXPECT_STREQ(b.Memcard2Path, "/cards/card2.mcd");
  EXPECT_EQ(b.Memcard1Enabled, 1);
  EXPECT_EQ(b.Memcard2Enabled, -1);
  EXPECT_EQ(b.FastForward, 25);
  EXPECT_EQ(b.VSync, 3);
  EXPECT_EQ(b.SelectedDisc, 2);
  // A generic pad name is not a device name; an unknown language shows the first option.
  us.controller_device[0] = "Gamepad";
  us.localization_language = "xx";
  launcher_block_fill(us, ctx, &b);
  EXPECT_STREQ(b.PadGuid[0], "");
  EXPECT_EQ(b.Language, 0);
}

TEST_F(LauncherBlockFill, ReadBack) {
  launcher_block_fill(us, ctx, &b);
  b.DisplayAspect = 2;
  b.Deadzone[0] = 10;
  b.Source[0] = 2;
  b.PadSlot[0] = 3;
  std::snprintf(b.PadGuid[0], sizeof b.PadGuid[0], "%s", "Pad X");
  b.VSync = 4;
  b.FastForward = 25;
  b.AssistPadBinds[0] = 500;  // out of range: the default
  b.AssistPadBinds[3] = 27;
  b.SkipFmv = 1;
  b.Language = 1;
  b.Memcard1Enabled = -1;
  b.MultitapAnalog = 1;
  b.RecordReplay = 1;
  b.PadMode[0] = 2;
  b.FrameBlend = 1;
  LauncherBlockBack back;
  launcher_block_read_back(b, ctx, &us, &back);
  EXPECT_TRUE(back.frame_blend);
  EXPECT_EQ(us.video_aspect_width * 10 + us.video_aspect_height, 219);
  EXPECT_EQ(us.controller_deadzone_player[0], 3276);
  EXPECT_EQ(us.controller_deadzone, 3276);
  EXPECT_EQ(us.controller_device[0], "Pad X");
  EXPECT_EQ(back.p1_device_id, 3);
  EXPECT_TRUE(back.record_replay);
  EXPECT_EQ(us.video_vsync, 2);
  EXPECT_DOUBLE_EQ(us.hotkeys_fast_forward_speed, 2.5);
  EXPECT_EQ(us.hotkeys_rewind_pad, 1272u);
  EXPECT_EQ(us.hotkeys_fast_forward_toggle_pad, 0u);
  EXPECT_TRUE(us.video_auto_skip_fmv);
  EXPECT_FALSE(us.has_video_auto_skip_fmv);  // carried, never saved
  EXPECT_EQ(us.localization_language, "fr");
  EXPECT_FALSE(us.memcard_enable1);
  EXPECT_EQ(us.memcard_card1.string(), "/cards/card1.mcd");
  EXPECT_TRUE(us.controller_multitap_analog);
  EXPECT_EQ(us.controller_mode[0], 2);
  EXPECT_FALSE(us.has_bios_path);  // no BIOS choice: HomeBIOS

  // 8:7 comes back as 4:3; an unknown vsync code and language index change nothing; a lock and a
  // mod's override win over the block's pad mode; forced digital pads have no multitap analog.
  b.DisplayAspect = 0;
  b.VSync = 9;
  b.Language = 7;
  ctx.mode_locked = true, ctx.locked_mode = 3;
  ctx.force_digital = true;
  launcher_block_read_back(b, ctx, &us, &back);
  EXPECT_EQ(us.video_aspect_width * 10 + us.video_aspect_height, 43);
  EXPECT_EQ(us.video_vsync, 2);
  EXPECT_EQ(us.localization_language, "fr");
  EXPECT_EQ(us.controller_mode[0], 3);
  EXPECT_FALSE(us.controller_multitap_analog);
  ctx.mode_override = 1;
  launcher_block_read_back(b, ctx, &us, &back);
  EXPECT_EQ(us.controller_mode[0], 1);
  ctx.mode_override = -1, ctx.mode_locked = false;

  // A digital pad the launcher can only show as Auto stays digital; NeGcon, and Auto from analog, are taken.
  const struct {
    int32_t file, launcher, saved;
  } modes[] = {{2, 1, 2}, {2, 3, 3}, {1, 1, 1}, {3, 1, 1}};
  for (const auto& m : modes) {
    us.controller_mode[0] = m.file;
    b.PadMode[0] = m.launcher;
    launcher_block_read_back(b, ctx, &us, &back);
    EXPECT_EQ(us.controller_mode[0], m.saved) << m.file << " shown " << m.launcher;
  }

  // Keyboard and none; an empty pad name keeps a pad name already chosen.
  b.Source[0] = 1;
  launcher_block_read_back(b, ctx, &us, &back);
  EXPECT_EQ(us.controller_device[0], "keyboard");
  b.Source[0] = 2, b.PadGuid[0][0] = '\0';
  launcher_block_read_back(b, ctx, &us, &back);
  EXPECT_EQ(us.controller_device[0], "gamepad");
  us.controller_device[0] = "Pad Y";
  launcher_block_read_back(b, ctx, &us, &back);
  EXPECT_EQ(us.controller_device[0], "Pad Y");
  b.Source[0] = 0;
  launcher_block_read_back(b, ctx, &us, &back);
  EXPECT_EQ(us.controller_device[0], "none");
}

// The online display size is a saved setting: what the player chose comes back on the next start.
TEST(LauncherBlock, OnlineDisplaySizeIsKept) {
  LauncherBlockContext ctx;
  for (int view : {0, 1, 2}) {
    UserSettings us;
    KeshLauncherCSettings b{};
    b.NetplaySeat = view;
    LauncherBlockBack back;
    launcher_block_read_back(b, ctx, &us, &back);
    EXPECT_EQ(us.extra_settings["netplay.view"], kLauncherNetplayDisplays[view]);
    launcher_block_fill(us, ctx, &b);
    EXPECT_EQ(b.NetplaySeat, view);
  }
}

TEST(LauncherGameInfo, RegionLabels) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"NTSC-U", "SLES-00001", "NTSC-U"}, {"", "slus-01234", "(USA)"}, {"", "LSP-0001", "(USA)"},
      {"", "SCES_123", "(Europe)"},       {"", "SLPM-8", "(Japan)"},   {"", "AB", ""},
      {"", "XXXX-1", ""},
  };
  for (const auto& [region, id, label] : cases) EXPECT_EQ(launcher_region_label(region, id), label) << id;
}

TEST(LauncherGameInfo, RecordForTheTitle) {
  g_title_select_shortcuts = 1;
  g_title_direct_shortcut = -1;
  LauncherGameInfoInputs in;
  in.name = "Varnock II";
  in.id = "SCES-01234";
  in.players = 2;
  in.lock_device = true;
  in.language_labels = {"English", "Deutsch"};
  in.discs = {"/d/one.cue", "/d/two.cue"};
  in.config_ini = "/u/config.ini";
  LauncherGameInfoStore store;
  KeshLauncherCGameInfo info;
  launcher_game_info_fill(in, &store, &info);
  EXPECT_STREQ(info.platform_code, "psx");
  EXPECT_STREQ(info.title, "Varnock II");
  EXPECT_STREQ(info.region, "(Europe)");
  EXPECT_EQ(info.max_players, 2);
  EXPECT_EQ(info.input_device_locked, 1);
  EXPECT_STREQ(info.config_path, "/u/config.ini");
  EXPECT_EQ(info.keybinds_path, nullptr);
  EXPECT_EQ(info.view_modes, 7);
  ASSERT_EQ(info.language_count, 2);
  EXPECT_STREQ(info.languages[1], "Deutsch");
  ASSERT_EQ(info.disc_count, 2);
  EXPECT_EQ(info.discs[1].number, 2);
  EXPECT_STREQ(info.discs[1].path, "/d/two.cue");
  EXPECT_EQ(info.renderer_count, 2);
  EXPECT_STREQ(info.renderer_labels[1], "OpenGL (Recommended)");
  EXPECT_STREQ(info.aspect_note, "This game has no widescreen profile: the picture stays 4:3.");
  EXPECT_EQ(info.host_shortcut_count, 4);
  EXPECT_EQ(info.host_shortcut_pad_defaults, nullptr);  // Select chords without a direct shortcut: no tables
  EXPECT_EQ(info.memcard_slots, 2);
  EXPECT_EQ(info.profile_flag, 0);
  EXPECT_EQ(info.offers_frame_blend, 1) << "the video settings' Frame blending row";
  // A single disc lists none; a direct shortcut gives its button's pad default and its number.
  in.discs.resize(1);
  g_title_direct_shortcut = 2, g_title_direct_button = 1;
  launcher_game_info_fill(in, &store, &info);
  EXPECT_EQ(info.disc_count, 0);
  EXPECT_EQ(info.direct_shortcut, 3);
  ASSERT_NE(info.host_shortcut_pad_defaults, nullptr);
  const auto* pads = static_cast<const int32_t*>(info.host_shortcut_pad_defaults);
  EXPECT_EQ(pads[0], 1272);
  EXPECT_EQ(pads[2], 1002);
  EXPECT_EQ(pads[3], 0);
  g_title_direct_shortcut = -1, g_title_direct_button = -1;
}

// What the launcher says of the machine and the game: Vulkan listed where offered, the note under a
// wide view for a game whose picture cannot widen, and the renderer advice where OpenGL draws on the CPU.
TEST(LauncherGameInfo, OffersAndAdviceForThisMachine) {
  LauncherGameInfoInputs in;
  LauncherGameInfoStore store;
  KeshLauncherCGameInfo info;
  for (const bool vulkan : {false, true})
    for (const bool wide : {false, true}) {
      in.vulkan_offered = vulkan, in.wide_profile = wide;
      launcher_game_info_fill(in, &store, &info);
      EXPECT_EQ(info.renderer_count, vulkan ? 3 : 2);
      EXPECT_STREQ(info.renderer_labels[info.renderer_count - 1], vulkan ? "Vulkan" : "OpenGL (Recommended)");
      EXPECT_EQ(info.aspect_note == nullptr, wide);
    }
  struct Case {
    const char* gl_renderer;  // the driver's GL_RENDERER string
    const char* driver;       // the software rasteriser it names, null for a GPU
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe"},
      {"softpipe", "softpipe"},
      {"Software Rasterizer", "swrast"},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", nullptr},
      {"NVIDIA GeForce GTX 1060/PCIe/SSE2", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gl_renderer ? c.gl_renderer : "(none)");
    const char* driver = gl_software_driver_name(c.gl_renderer);
    EXPECT_STREQ(driver, c.driver);
    launcher_game_info_fill(in, &store, &info);
    launcher_renderer_advice(driver ? driver : "", &info);
    const char* const* labels = static_cast<const char* const*>(info.renderer_labels);
    if (c.driver) {
      EXPECT_STREQ(labels[0], "Software (Recommended)");
      EXPECT_STREQ(labels[1], "OpenGL");
      ASSERT_NE(info.renderer_note, nullptr);
      EXPECT_NE(std::string(info.renderer_note).find(std::string("(") + c.driver + ")"), std::string::npos);
    } else {
      EXPECT_STREQ(labels[0], "Software");
      EXPECT_STREQ(labels[1], "OpenGL (Recommended)");
      EXPECT_EQ(info.renderer_note, nullptr);
    }
    EXPECT_EQ(info.renderer_count, 3);
  }
}

// The credits are the program's own; the cover artwork comes from "artwork" in the data folder once
// the player made it, else the launcher's built-in folder.
TEST(LauncherGameInfo, CreditsAndTheUsersArtworkFolder) {
  TvTempDir data{"launcher_artwork"};
  const std::filesystem::path saved = g_user_data_dir;
  g_user_data_dir = data.path();
  LauncherGameInfoInputs in;
  in.name = "Varnock II";
  LauncherGameInfoStore store;
  KeshLauncherCGameInfo info;
  launcher_game_info_fill(in, &store, &info);
  ASSERT_NE(info.credits_text, nullptr);
  EXPECT_EQ(std::string(info.credits_text).rfind("Tessivane", 0), 0u);
  EXPECT_EQ(info.artwork_dir, nullptr);
  std::filesystem::create_directories(data.path() / "artwork");
  launcher_game_info_fill(in, &store, &info);
  ASSERT_NE(info.artwork_dir, nullptr);
  EXPECT_EQ(std::filesystem::path(info.artwork_dir), data.path() / "artwork");
  g_user_data_dir = saved;
}

TEST(LauncherGameInfo, MemoryCardInspect) {
  KeshLauncherCMemcard card{};
  EXPECT_EQ(ae_memcard_inspect(nullptr, &card), 0);
  EXPECT_EQ(ae_memcard_inspect("", &card), 0);
  EXPECT_EQ(ae_memcard_inspect("/nonexistent/card.mcd", nullptr), 0);
  EXPECT_EQ(ae_memcard_inspect("/nonexistent/card.mcd", &card), 1);  // a missing card reads as empty
  EXPECT_EQ(card.formatted, 0);
  EXPECT_EQ(card.used_blocks, 0);
}

namespace {
int runtime_features(void*) { return 2; }
int runtime_any() { return 1; }
}  // namespace

// The launcher gets the mod runtime's table with the player settings as a package of their own, when
// the runtime's table serves features; a table that cannot is handed over as it is.
TEST(LauncherGameInfo, ModProviderWrapsAFeatureTable) {
  KeshLauncherCModProvider runtime{};
  void* const any = reinterpret_cast<void*>(&runtime_any);
  runtime.slots[0] = &runtime;
  runtime.slots[7] = any;
  runtime.slots[14] = reinterpret_cast<void*>(&runtime_features);
  for (const int slot : {15, 16, 18, 19}) runtime.slots[slot] = any;
  KeshLauncherCModProvider* table = launcher_mod_provider(&runtime);
  ASSERT_NE(table, &runtime);
  EXPECT_EQ(table->slots[0], &runtime);  // the runtime's user data and its other slots are kept
  EXPECT_EQ(table->slots[7], any);
  for (int slot = 13; slot <= 19; ++slot) EXPECT_NE(table->slots[slot], any) << slot;
  EXPECT_EQ(reinterpret_cast<KeshModFeatureCountFn>(table->slots[14])(table->slots[0]), 2 + 3);
  for (const int missing : {14, 15, 16, 18, 19}) {
    KeshLauncherCModProvider partial = runtime;
    partial.slots[missing] = nullptr;
    EXPECT_EQ(launcher_mod_provider(&partial), &partial) << missing;
  }
  EXPECT_EQ(launcher_mod_provider(nullptr), nullptr);
  // The idle mod runtime of this build has no features: the launcher shows the player settings alone.
  LauncherGameInfoInputs in;
  LauncherGameInfoStore store;
  KeshLauncherCGameInfo info;
  g_lnch_netplay_available = true;
  launcher_game_info_fill(in, &store, &info);
  ASSERT_NE(info.mod_provider, nullptr);
  EXPECT_EQ(reinterpret_cast<KeshModFeatureCountFn>(info.mod_provider->slots[14])(info.mod_provider->slots[0]), 3);
  EXPECT_NE(info.netplay_context_changed, nullptr);
  EXPECT_FALSE(g_lnch_netplay_available);
}
