// game.toml values: defaults, precedence rules, boundary values that must be accepted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/config_loader.h"
#include "config/tests/config_test_util.h"

using namespace TessivaneV4;
using config_test::TempProject;

namespace {

// Feeds short game.toml texts to load_game_config and compares the returned GameConfig, or the
// error thrown, with fixed values. The texts are joined from string macros, so the position of a
// piece decides which TOML table its keys fall into. load_text writes them into a temporary
// project folder, which is the base for relative paths. GAME gives all four program image values,
// so main.exe need not exist. Two tests call derive_out_stem and draw_distance_clamp_reads
// directly instead.
#define GAME "[game]\nname = \"V\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
// Leaves the [recompiler] table open: keys written straight after REC or BASE belong to it, while
// extra [game] keys have to go between GAME and REC.
#define REC "[recompiler]\nseeds = \"seeds.txt\"\n"
#define BASE GAME REC

GameConfig load_text(const TempProject& project, const std::string& text) {
    return load_game_config(project.write("game.toml", text));
}

// BASE names no optional table, so values it does not set show the loader's fallbacks. Changing
// one alters games whose game.toml leaves that key out.
TEST(GameConfig, DefaultsWithoutOptionalTables) {
    TempProject p;
    const GameConfig c = load_text(p, BASE);
    EXPECT_EQ(c.config_path, p.root() / "game.toml");
    EXPECT_EQ(c.project_root, p.root());
    EXPECT_EQ(c.game.exe, p.root() / "main.exe");
    EXPECT_EQ(c.game.players, 1);
    EXPECT_EQ(c.recompiler.seeds, p.root() / "seeds.txt");
    EXPECT_EQ(c.recompiler.out_dir, p.root() / "generated");
    EXPECT_TRUE(c.recompiler.strict);
    EXPECT_EQ(c.recompiler.discovery, "whole-image");
    EXPECT_EQ(c.recompiler.out_stem, "main");
    EXPECT_FALSE(c.video.offer_vulkan);
    EXPECT_TRUE(c.widescreen.native_wide);
    EXPECT_TRUE(c.widescreen.offer);
    EXPECT_FALSE(c.widescreen.auto_ui_anchor);
    EXPECT_EQ(c.widescreen.cull.screen_w_imms, (std::vector<uint32_t>{0x140, 0x141}));
    EXPECT_EQ(c.widescreen.cull.screen_h_imms, (std::vector<uint32_t>{0xE0, 0xF1}));
    EXPECT_EQ(c.widescreen.cull.aspect_cone.forward_offsets[2], 4u);
    EXPECT_EQ(c.widescreen.bg2d.layer_base, 0x800971F8u);
    EXPECT_EQ(c.widescreen.bg2d.ring_cols, 64u);
    EXPECT_EQ(c.widescreen.bg2d.packet_cap, 1000u);
    EXPECT_EQ(c.widescreen.bg2d.host_size, 0u);
    EXPECT_EQ(c.widescreen.view.camera_addr, 0u);
    const RuntimeConfig& r = c.runtime_config;
    EXPECT_EQ(r.localization.language, "en");
    EXPECT_FALSE(r.runtime.has_debug_port);
    EXPECT_TRUE(r.runtime.homebios);
    EXPECT_TRUE(r.runtime.hle_scheduler);
    EXPECT_FALSE(r.tamblor_timing.present);
    EXPECT_EQ(r.tamblor_timing.mode, "stock");
    EXPECT_EQ(r.timing.guest_cycle_scale, 1u);
    EXPECT_EQ(r.video.renderer, 1);
    EXPECT_EQ(r.video.vsync, 1);
    EXPECT_EQ(r.video.dithering, 1);
    // Kept in thousandths, so 1000 is a factor of 1.0.
    EXPECT_EQ(r.video.supersample, 1000);
    EXPECT_EQ(r.video.dynamic_resolution_min, 720);
    EXPECT_EQ(r.video.aspect_ratio[0], 4);
    EXPECT_EQ(r.video.aspect_ratio[1], 3);
    EXPECT_EQ(r.audio.buffer_ms, 180);
    // Mode 1 is analog and 2 is digital. The modes are filled in even without pad keys in the
    // file, which is why has_pad_mode is reported apart from them.
    EXPECT_EQ(r.controller.p1_mode, 1);
    EXPECT_FALSE(r.controller.has_pad_mode);
    EXPECT_TRUE(r.controller.multitap_analog);
    EXPECT_TRUE(r.controller.select_shortcuts);
}

TEST(GameConfig, FileErrors) {
    TempProject p;
    const auto missing = p.root() / "nope.toml";
    EXPECT_EQ(config_test::error_of([&] { load_game_config(missing); }), "game config not found: " + missing.string());
    const auto bad = p.write("game.toml", BASE "[video\n");
    const std::string err = config_test::error_of([&] { load_game_config(bad); });
    // A result of 0 from rfind with start 0 means that the message begins with this prefix. The
    // parser's own wording after it is not pinned.
    EXPECT_EQ(err.rfind("TOML syntax error in " + bad.string() + ": ", 0), 0u) << err;
}

TEST(GameConfig, RelativePathIsMadeAbsoluteAgainstWorkingFolder) {
    TempProject p;
    p.write("game.toml", BASE);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(p.root());
    // The bare name resolves only while the project folder is the working folder. That folder
    // belongs to the whole process, so it is put back before the check runs.
    const GameConfig c = load_game_config("game.toml");
    std::filesystem::current_path(old);
    EXPECT_EQ(c.config_path, p.root() / "game.toml");
}

TEST(GameConfig, ProjectRootSearch) {
    TempProject p;
    std::filesystem::remove(p.root() / "licenses/tessivane-LICENSE");
    // The file's folder and seven ancestors are searched: a marker in the eighth ancestor is not found.
    p.write("a/.git", "");
    // Above folder 7 lie 6, 5, 4, 3, 2, 1 and a, so a is the seventh ancestor and the last one
    // searched.
    const auto seven = p.write("a/1/2/3/4/5/6/7/game.toml", BASE);
    EXPECT_EQ(load_game_config(seven).project_root, p.root() / "a");
    // One level deeper, a is the eighth ancestor. With no marker in reach, the root falls back to
    // the file's own folder instead of failing.
    const auto eight = p.write("a/1/2/3/4/5/6/7/8/game.toml", BASE);
    EXPECT_EQ(load_game_config(eight).project_root, p.root() / "a/1/2/3/4/5/6/7/8");
    // A license marker in the file's own folder wins over a source tree above it.
    p.write("a/1/licenses/tessivane-LICENSE", "");
    EXPECT_EQ(load_game_config(p.write("a/1/game.toml", BASE)).project_root, p.root() / "a/1");
}

// Image values missing from game.toml come from the executable's header; a key in the file wins
// over the header, as text_size shows.
TEST(GameConfig, ProgramImageFromExecutableHeader) {
    TempProject p;
    p.write("main.exe", config_test::make_psx_exe(0x80011000, 0x80010000, 0x1234, 0x801FFF00));
    const std::string exe = "[game]\nname = \"V\"\nexe = \"main.exe\"\n";
    GameConfig c = load_text(p, exe + REC);
    EXPECT_EQ(c.game.load_address, 0x80010000u);
    EXPECT_EQ(c.game.entry_pc, 0x80011000u);
    EXPECT_EQ(c.game.text_size, 0x2000u);  // rounded up to a page
    EXPECT_EQ(c.game.stack_base, 0x801FFF00u);
    c = load_text(p, exe + "text_size = \"0x1234\"\n" + REC);
    EXPECT_EQ(c.game.text_size, 0x1234u);  // as written
    p.write("zero.exe", config_test::make_psx_exe(0x80010000, 0x80010000, 0x1000, 0));
    // A stack value of 0 in the header counts as not set, and 0x801FFFF0 is used instead.
    c = load_text(p, "[game]\nname = \"V\"\nexe = \"zero.exe\"\n" REC);
    EXPECT_EQ(c.game.stack_base, 0x801FFFF0u);
    // Missing executable: entry defaults to the load address; all four keys given never open it.
    c = load_text(p, "[game]\nname = \"V\"\nexe = \"gone.exe\"\nload_address = \"80020000\"\ntext_size = \"0x800\"\n" REC);
    EXPECT_EQ(c.game.entry_pc, 0x80020000u);
    // The rom key stands in for exe here. Load address 1 and entry 2 load without an error, so
    // neither alignment nor a RAM address is demanded.
    EXPECT_EQ(load_text(p, "[game]\nname = \"V\"\nrom = \"gone.exe\"\nload_address = \"1\"\nentry_pc = \"2\"\n"
                           "text_size = \"3\"\nstack_base = \"4\"\n" REC).game.stack_base, 4u);
}

// A [set] table loosens the rules for [game]: exe, seeds and the image values may be missing, and
// title stands in for a missing name.
TEST(GameConfig, SetRelaxationsAndProgramTable) {
    TempProject p;
    GameConfig c = load_text(p, "[set]\ntitle = \"Set Title\"\n[game]\nid = \"SLUS-1\"\n");
    EXPECT_EQ(c.game.name, "Set Title");
    EXPECT_TRUE(c.game.exe.empty());
    EXPECT_EQ(c.game.load_address, 0x80010000u);
    EXPECT_EQ(c.game.entry_pc, 0x80010000u);
    EXPECT_EQ(c.game.text_size, 0u);
    EXPECT_TRUE(c.recompiler.seeds.empty());
    EXPECT_EQ(c.recompiler.out_dir, p.root() / "generated");
    EXPECT_THROW(load_text(p, "[set]\n[game]\nid = \"x\"\n"), std::out_of_range);  // no name, no title

    // Both tables are complete, so the results show that [game] wins. Its stem stays SLUS_123.17
    // because .17 is not an ending that gets cut off; with [program] alone, GAME.EXE gives GAME.
    c = load_text(p, "[program]\nname = \"P\"\nexe = \"x/GAME.EXE\"\nload_address = \"0\"\ntext_size = \"0\"\n" REC
                     "[game]\nname = \"G\"\nexe = \"y/SLUS_123.17\"\nload_address = \"0\"\ntext_size = \"0\"\n");
    EXPECT_EQ(c.game.name, "G");
    EXPECT_EQ(c.recompiler.out_stem, "SLUS_123.17");
    c = load_text(p, "[program]\nname = \"P\"\nexe = \"x/GAME.EXE\"\nload_address = \"0\"\ntext_size = \"0\"\n" REC);
    EXPECT_EQ(c.game.name, "P");
    EXPECT_EQ(c.recompiler.out_stem, "GAME");
}

TEST(GameConfig, GameDiscKeys) {
    TempProject p;
    // When both are present, discs wins over disc. Leading blanks in the CRC text are skipped, and
    // hashes written in capitals are stored in lower case.
    GameConfig c = load_text(p, GAME "discs = [\"d1.cue\"]\ndisc = \"other.cue\"\nprogram_discs = []\n"
                                     "disc_crc = \"  0xDEADBEEF\"\ndisc_sha1 = \"ABCDEF\"\n"
                                     "required_disc_sha256 = [\"" + std::string(64, 'A') + "\"]\n" REC);
    ASSERT_EQ(c.game.discs.size(), 1u);
    EXPECT_EQ(c.game.discs[0], p.root() / "d1.cue");
    EXPECT_TRUE(c.game.has_disc_crc);
    EXPECT_EQ(c.game.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(c.game.disc_sha1, "abcdef");
    EXPECT_EQ(c.game.required_disc_sha256[0], std::string(64, 'a'));
    // A single disc becomes a list of one, so readers of discs need no second case. An absolute
    // path is not joined to the project root.
    c = load_text(p, GAME "disc = \"/abs/one.cue\"\n" REC);
    EXPECT_EQ(c.game.discs, (std::vector<std::filesystem::path>{"/abs/one.cue"}));
    EXPECT_THROW(load_text(p, GAME "disc_crc = 5\n" REC), toml::type_error);  // hex values are strings
}

TEST(GameConfig, NetplayRecompilerAndLoadAccel) {
    TempProject p;
    std::string sixteen;
    for (int i = 0; i < 16; i++) sixteen += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", 0x80010000 + 4 * i);
    // The first keys follow BASE without a header and so land in [recompiler]. Moved below
    // [netplay], they would belong to the wrong table.
    GameConfig c = load_text(p, BASE "mod_instruction_sites = [\"0xA0001000\", \"0xA0001000\"]\n"
                                     "hot_funcs = [\"0x80010000\", \"0x80020000\"]\nload_charge_batch = true\n"
                                     "[netplay]\nlocal_viewport = \"VERTICAL_SPLIT\"\nlocal_viewport_renderer = \"Projection\"\n"
                                     "local_viewport_width_sites = [" + sixteen + "]\nrequired_disc_fp = \"AB\"\n"
                                     "[load_accel.vsync_query]\nevent_horizon_sites = [\"0x80010000\"]\n");
    EXPECT_EQ(c.netplay.local_viewport, "vertical_split");
    EXPECT_EQ(c.netplay.local_viewport_renderer, "projection");
    EXPECT_EQ(c.netplay.local_viewport_width_sites.size(), 16u);
    EXPECT_EQ(c.netplay.disc.required_disc_fp, "ab");
    EXPECT_EQ(c.recompiler.mod_instruction_sites.size(), 2u);  // duplicates kept
    // With load_charge_batch on and no list of its own, the batch list takes over hot_funcs.
    EXPECT_EQ(c.recompiler.load_charge_batch_funcs, c.recompiler.hot_funcs);
    EXPECT_TRUE(c.load_accel.vsync_query.event_horizon_sites.empty());  // no five keys: sites not read
    // An explicit list replaces hot_funcs and is not merged with it: the result is 2 alone, not 1
    // and 2.
    c = load_text(p, BASE "hot_funcs = [\"1\"]\nload_charge_batch = true\nload_charge_batch_funcs = [\"2\"]\n");
    EXPECT_EQ(c.recompiler.load_charge_batch_funcs, (std::vector<uint32_t>{2}));
}

// Endings .exe and .bin are cut in any letter case, while .17 stays. The dot is required, so bin
// remains bin, and .BIN leaves an empty stem that callers have to expect.
TEST(GameConfig, OutStemDerivation) {
    EXPECT_EQ(derive_out_stem("SLUS_000.EXE"), "SLUS_000");
    EXPECT_EQ(derive_out_stem("bios.Bin"), "bios");
    EXPECT_EQ(derive_out_stem(".BIN"), "");
    EXPECT_EQ(derive_out_stem("SLUS_000.17"), "SLUS_000.17");
    EXPECT_EQ(derive_out_stem("bin"), "bin");
}

// From strongest to weakest, the language comes from language in [runtime], default in
// [localization], then language in [localization]. With it, fr and de all present, it wins;
// without [runtime], fr wins; de counts when it stands alone.
TEST(GameConfig, LocalizationPrecedenceChain) {
    TempProject p;
    // Entries with an empty or missing code are dropped, so four entries leave two. A missing
    // label takes the code as its text.
    const char* loc = "[localization]\nlanguage = \"de\"\ndefault = \"fr\"\n"
                      "languages = [{ code = \"fr\" }, { code = \"\" }, { label = \"x\" }, { code = \"es\", label = \"Espanol\" }]\n";
    GameConfig c = load_text(p, std::string(BASE) + loc);
    EXPECT_EQ(c.runtime_config.localization.language, "fr");
    ASSERT_EQ(c.runtime_config.localization.languages.size(), 2u);
    EXPECT_EQ(c.runtime_config.localization.languages[0].label, "fr");
    EXPECT_EQ(c.runtime_config.localization.languages[1].label, "Espanol");
    c = load_text(p, std::string(BASE) + loc + "[runtime]\nlanguage = \"it\"\n");
    EXPECT_EQ(c.runtime_config.localization.language, "it");
    c = load_text(p, BASE "[localization]\nlanguage = \"de\"\nlanguages = \"ignored\"\n");
    EXPECT_EQ(c.runtime_config.localization.language, "de");
}

TEST(GameConfig, RuntimeValues) {
    TempProject p;
    // Several values sit at an edge that must still load. Port 65535 is the highest a 16-bit
    // number holds, and a folder named with three dots is not the parent folder. Two routes share
    // arm_lba 5, one from the single table and one from the array, and both are kept.
    const GameConfig c = load_text(
        p, BASE "[runtime]\ndebug_port = 65535\ncontroller = \"DualShock\"\nmemcard_dir = \"cards\"\n"
                "instant_max_per_frame = 4096\noverlay_capture_persist_dir = \"caps/.../x\"\n"
                "overlay_region_floor = \"0x80010000\"\noverlay_autocompile_cmd = \"\"\nturbo_loads = false\n"
                "[runtime.warm_cd_route]\narm_lba = 5\nlbas = [7]\n"
                "[[runtime.warm_cd_routes]]\narm_lba = 5\nlbas = [8]\n"
                "[tamblor_timing]\n"
                "[timing]\nguest_cycle_scale = 64\nguest_cycle_scale_gate = { addr = 0x80010002, value = 1, size = 2 }\n");
    const RuntimeConfig& r = c.runtime_config;
    EXPECT_EQ(r.runtime.debug_port, 65535);
    EXPECT_EQ(r.runtime.controller, "dualshock");
    EXPECT_EQ(r.runtime.memcard_dir, p.root() / "cards");
    EXPECT_EQ(r.runtime.overlay_region_floor, 0x80010000u);
    // An empty command counts as not given, whereas turbo_loads = false does count: its flag
    // records that the key is present, not its value.
    EXPECT_FALSE(r.runtime.has_overlay_autocompile_cmd);
    EXPECT_TRUE(r.runtime.has_turbo_loads);
    EXPECT_EQ(r.runtime.warm_cd_routes.size(), 2u);
    // The 4096 under [runtime] does not pass down; a route that names no limit gets 32.
    EXPECT_EQ(r.runtime.warm_cd_routes[0].instant_max_per_frame, 32u);
    EXPECT_TRUE(r.tamblor_timing.present);
    // One inline table is stored as a list with one element. An empty array is valid too and gives
    // an empty list.
    ASSERT_EQ(r.timing.guest_cycle_scale_gate.size(), 1u);
    EXPECT_EQ(r.timing.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
    EXPECT_TRUE(load_text(p, BASE "[timing]\nguest_cycle_scale_gate = []\n").runtime_config.timing.guest_cycle_scale_gate.empty());
}

TEST(GameConfig, VideoCodes) {
    TempProject p;
    GameConfig c = load_text(p, BASE "[video]\ninternal_resolution = \"4K\"\ndynamic_resolution_min = \"display\"\n"
                                     "supersample = 1.2345\nbloom = 2\ndithering = \"scaled\"\nvsync = \"immediate\"\n"
                                     "scanline_strength = 2\naspect_ratio = \"21:9\"\npost_shader = \"fx/crt.glsl\"\n"
                                     "offer_vulkan = true\nfmv_skip_total_table = 0x180000000\n");
    const auto& v = c.runtime_config.video;
    EXPECT_EQ(v.internal_resolution, 2160);
    EXPECT_EQ(v.dynamic_resolution_min, -1);
    // 1.2345 times 1000 is 1234.5, which is rounded to 1235 rather than cut to 1234.
    EXPECT_EQ(v.supersample, 1235);
    EXPECT_FLOAT_EQ(v.bloom, 2.0f);
    EXPECT_EQ(v.dithering, 1);
    EXPECT_EQ(v.vsync, 0);
    // Strength 2 is clamped to 1, while bloom above keeps its 2.
    EXPECT_DOUBLE_EQ(v.scanline_strength, 1.0);
    EXPECT_EQ(v.aspect_ratio[0], 21);
    EXPECT_EQ(v.post_shader, p.root() / "fx/crt.glsl");
    EXPECT_TRUE(c.video.offer_vulkan);  // both reads agree
    EXPECT_TRUE(v.offer_vulkan);
    // The written value needs 33 bits. The low 32 are kept, and 0x80000000 is then negative as an
    // int32_t.
    EXPECT_EQ(v.fmv_skip_total_table, int32_t(0x80000000));
    c = load_text(p, BASE "[video]\ninternal_resolution = \"4X\"\n");
    // Multipliers are negative codes, which keeps them apart from line counts such as 2160: 4X
    // gives -104, that is -(100 + 4).
    EXPECT_EQ(c.runtime_config.video.internal_resolution, -104);
    c = load_text(p, BASE "[video]\ninternal_resolution = 8640\nvsync = \"adaptive\"\n");
    EXPECT_EQ(c.runtime_config.video.internal_resolution, 8640);
    EXPECT_EQ(c.runtime_config.video.vsync, -1);
}

TEST(GameConfig, ControllerPadModes) {
    TempProject p;
    // A player's own key beats the default, so player 1 is analog while player 2 takes Digital
    // from default_mode.
    GameConfig c = load_text(p, BASE "[controller]\ndefault_mode = \"Digital\"\np1_mode = \"analog\"\n");
    EXPECT_EQ(c.runtime_config.controller.p1_mode, 1);
    EXPECT_EQ(c.runtime_config.controller.p2_mode, 2);
    EXPECT_TRUE(c.runtime_config.controller.has_pad_mode);
    // default_analog = false also makes digital the default, which player 1 gets. The unknown text
    // for player 2 does not fall back to that default.
    c = load_text(p, BASE "[controller]\ndefault_analog = false\np2_mode = \"negcon\"\nmultitap_analog = false\n");
    EXPECT_EQ(c.runtime_config.controller.p1_mode, 2);
    EXPECT_EQ(c.runtime_config.controller.p2_mode, 1);  // unknown text: the analog fallback
    EXPECT_TRUE(c.runtime_config.controller.has_multitap_analog);
    EXPECT_FALSE(c.runtime_config.controller.multitap_analog);
}

TEST(GameConfig, WidescreenAndSiteTables) {
    TempProject p;
    // One text covers many tables whose entries pair an address with an expected instruction word.
    // Accepted edge cases include the odd address 0x80010001 and two mod_immediate sites at
    // 0x80010000 and 0x00010000, which differ just in their segment bits.
    const GameConfig c = load_text(
        p, BASE "[widescreen]\nsprite_tag_funcs = [\"0x80010000\"]\nsprite_anchor_addr = \"0x800A0000\"\n"
                "auto_ui_anchor = \"in_place\"\nnative_wide = false\nnw_left_hud_packet_lo = \"0x10\"\n"
                "nw_left_hud_packet_hi = \"0x11\"\nnw_textured_edge_scale = 400\n"
                "[[widescreen.signed_x_bound]]\naddress = \"0x80010000\"\nexpected = \"0x3C000000\"\n"
                "[widescreen.cull]\nscreen_w_imms = []\nclip_edge_width = 1024\n"
                "[[widescreen.cull.scale]]\naddress = \"0x80010001\"\nexpected = \"0x00A2182B\"\noperand = \"rt\"\nhalf_extent = 1024\n"
                "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80030000\"\nobject_type_offset = 4\n"
                "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\nhysteresis_pixels = \"wrong type\"\nforward_offsets = [4, 0, 2]\n"
                "queue_count_addrs = [\"0x80040000\", \"0x80040002\", \"0x80040004\"]\nqueue_capacities = [1, 1, 1]\n"
                "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n"
                "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80050000\"\nexpected = \"0x28420100\"\nqueue_guard = 3\nx_reg = 9\n"
                "[widescreen.bg2d]\npacket_cap = 4294967295\nhost_base = \"0x80160000\"\nhost_size = 96\n"
                "refill_site = \"0x80070010\"\n"
                "[widescreen.view]\ncamera_addr = \"0x1F800176\"\nmin_addr = \"0x80002002\"\nmax_addr = \"0x80002004\"\n"
                "active_addr = \"0x80002008\"\n"
                "[[mod_immediate.sites]]\naddress = \"0x80010000\"\nexpected = \"0x24420001\"\ngroup = 63\nvalues = [-1, 65535]\n"
                "[[mod_immediate.sites]]\naddress = \"0x00010000\"\nexpected = \"0x3C020001\"\ngroup = 0\nvalues = [1]\n"
                "[[draw_distance.clamp]]\naddress = \"0x80010000\"\nexpected = \"0x00A2182A\"\nreg = 2\nmax = -2147483648\n");
    const auto& ws = c.widescreen;
    EXPECT_TRUE(ws.auto_ui_anchor);
    EXPECT_FALSE(ws.native_wide);
    EXPECT_TRUE(ws.cull.screen_w_imms.empty());
    EXPECT_EQ(ws.cull.scale[0].operand, 1u);
    const auto& cone = ws.cull.aspect_cone;
    // A value of the wrong type becomes 0 here without an error, unlike disc_crc, which throws.
    EXPECT_EQ(cone.hysteresis_pixels, 0);
    EXPECT_EQ(cone.forward_offsets[0], 4u);
    // The site names no threshold; 256 equals 0x0100, the low 16 bits of its expected word
    // 0x28420100.
    EXPECT_EQ(cone.sites[0].cosine_threshold, 256);
    EXPECT_TRUE(cone.sites[0].queue_guard);
    // The site's own x_reg replaces the cone's 5. It has no y_reg, so it inherits the cone's 7.
    EXPECT_EQ(cone.sites[0].x_reg, 9);
    EXPECT_EQ(cone.sites[0].y_reg, 7);
    // The largest 32-bit value must survive, so this number cannot pass through a signed 32-bit
    // type on the way.
    EXPECT_EQ(ws.bg2d.packet_cap, 0xFFFFFFFFu);
    EXPECT_EQ(ws.bg2d.host_base, 0x80160000u);
    EXPECT_EQ(ws.bg2d.host_size, 96u);
    EXPECT_EQ(ws.bg2d.refill_site, 0x80070010u);
    EXPECT_EQ(ws.view.camera_addr, 0x1F800176u);
    EXPECT_EQ(ws.view.active_addr, 0x80002008u);
    ASSERT_EQ(c.mod_immediate.sites.size(), 2u);
    // Values are 16-bit patterns, so -1 and 65535 are two spellings of 0xFFFF.
    EXPECT_EQ(c.mod_immediate.sites[0].values, (std::vector<uint16_t>{0xFFFF, 0xFFFF}));
    // The clamp's word 0x00A2182A is SLT with rs = 5 and rt = 2, so reg = 2 is a register it
    // reads.
    EXPECT_EQ(c.draw_distance.clamp[0].max, INT32_MIN);
}

// Pins which registers an instruction word counts as reading. The word is split into MIPS fields:
// in 0x24420001 rs is 2, so register 2 matches and 3 does not.
TEST(GameConfig, DrawDistanceReadRule) {
    struct Row {
        uint32_t word, reg;
        bool reads;
    };
    // In 0x00431004 rs is 2 and rt is 3, and a shift by register reads both. 0x00031080 has a
    // fixed shift amount, so just rt = 3 counts. Register 32 is past the last one, 31.
    const Row rows[] = {
        {0x24420001, 2, true},    // ADDIU reads rs
        {0x24420001, 3, false},
        {0x3C020001, 2, false},   // LUI reads nothing
        {0x00031080, 3, true},    // SLL reads rt
        {0x00431004, 2, true},    // SLLV rs
        {0x00431004, 3, true},    // SLLV rt
        {0x00431018, 2, false},   // MULT: not in the list
        {0x24420001, 0, false},
        {0x24420001, 32, false},
    };
    // std::hex stays in force for the register as well, so 32 shows as 20 in a failure message.
    for (const Row& r : rows)
        EXPECT_EQ(draw_distance_clamp_reads(r.word, r.reg), r.reads) << std::hex << r.word << " reg " << r.reg;
}

}  // namespace
