/*
 * Drives the player settings pages through the numbered slots of a mod provider table, casting
 * each slot to its function type and handing slot 0 back as the first argument. The first test
 * wraps a small fake runtime table and follows which calls are answered by the settings pages and
 * which are passed on. The second has no runtime behind it and follows values through checking,
 * into settings.toml and out again by load and merge. The last sets video globals and compares the
 * text shown for them. Shown values and the loaded path are held outside the table, so a test sets
 * or loads them before reading them back.
 */
#include "host/player_settings_provider.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "host/host_video_globals.h"
#include "host/tests/host_test_support.h"
#include "host/video_resolution.h"

namespace fs = std::filesystem;

namespace {

// A runtime table with one feature of its own, recording what reaches it.
std::string g_runtime_calls;
// Also fills slot 7 below, where it is never called and just gives the copy check a pointer to
// compare.
int runtime_count(void*) { return 1; }
// Succeeds for whatever index it gets and records it, so a call wrongly passed on shows up in
// g_runtime_calls and not in the return value.
int runtime_feature(void*, int index, KeshLauncherCModFeature* out) {
  g_runtime_calls += "feature" + std::to_string(index) + ";";
  std::snprintf(out->id, sizeof out->id, "%s", "mod_feature");
  return 1;
}
int runtime_set(void*, const char* package, const char*, const char*, const char*) {
  g_runtime_calls += std::string("set ") + package + ";";
  return 1;
}
const char* runtime_error(void*) { return "runtime error"; }

// Binary mode keeps line endings as they are, which the byte for byte comparison needs.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Thin typed access to the table. It holds a bare pointer and frees nothing.
struct Provider {
  KeshLauncherCModProvider* table;
  void* user() const { return table->slots[0]; }
  // The slots hold untyped pointers, so nothing checks that Fn fits slot n. A wrong pair compiles
  // and then calls through the wrong signature.
  template <typename Fn>
  Fn slot(int n) const {
    return reinterpret_cast<Fn>(table->slots[n]);
  }
  // Gives "-" when the getter returns 0, so a missing option can be compared as text like a found
  // one.
  std::string option_id(const char* feature, int index) const {
    KeshLauncherCModOption o{};
    return slot<KeshModFeatureOptionGetFn>(16)(user(), kPlayerSettingsPackage, feature, index, &o) ? o.id : "-";
  }
  int set(const char* feature, const char* option, const char* value) const {
    return slot<KeshModFeatureSetOptionFn>(19)(user(), kPlayerSettingsPackage, feature, option, value);
  }
  std::string error() const { return slot<KeshModErrorFn>(13)(user()); }
};

}  // namespace

TEST(PlayerSettingsProvider, FeaturesOptionsAndChoices) {
  KeshLauncherCModProvider runtime{};
  runtime.slots[0] = &g_runtime_calls;
  runtime.slots[13] = reinterpret_cast<void*>(&runtime_error);
  runtime.slots[14] = reinterpret_cast<void*>(&runtime_count);
  runtime.slots[15] = reinterpret_cast<void*>(&runtime_feature);
  runtime.slots[19] = reinterpret_cast<void*>(&runtime_set);
  runtime.slots[7] = reinterpret_cast<void*>(&runtime_count);  // untouched slots are copied
  const Provider p{player_settings_provider(&runtime)};
  // Slot 7 is not one the settings pages answer, so the runtime's pointer has to come through
  // unchanged.
  EXPECT_EQ(p.table->slots[7], runtime.slots[7]);
  // One feature from the runtime plus the three settings pages. The runtime's come first: index 0
  // is mod_feature and 1 to 3 are the pages.
  EXPECT_EQ(p.slot<KeshModFeatureCountFn>(14)(p.user()), 4);
  KeshLauncherCModFeature f{};
  EXPECT_EQ(p.slot<KeshModFeatureGetFn>(15)(p.user(), 0, &f), 1);
  EXPECT_STREQ(f.id, "mod_feature");
  const struct {
    const char* id;
    const char* name;
    int options;
  } features[] = {{"general", "Startup and input preferences", 14}, {"display", "Advanced graphics", 25},
                  {"advanced", "Advanced", 1}};
  for (int i = 0; i < 3; ++i) {
    f = KeshLauncherCModFeature{};
    ASSERT_EQ(p.slot<KeshModFeatureGetFn>(15)(p.user(), 1 + i, &f), 1);
    EXPECT_STREQ(f.id, features[i].id);
    EXPECT_STREQ(f.package_id, "psx.runtime.settings");
    EXPECT_STREQ(f.name, features[i].name);
    EXPECT_EQ(f.option_count, features[i].options);
    EXPECT_EQ(f.enabled, 1);
    // The option count used as an index is one past the end: "general" has 14 options, 0 to 13, so
    // 14 finds nothing.
    EXPECT_EQ(p.option_id(features[i].id, features[i].options), "-");
  }
  EXPECT_EQ(p.slot<KeshModFeatureGetFn>(15)(p.user(), 4, &f), 0);
  EXPECT_EQ(p.slot<KeshModFeatureGetFn>(15)(p.user(), 1, nullptr), 0);
  // The page lookups, the out of range index 4 and the null output must not have reached the
  // runtime, which would have added more entries here.
  EXPECT_EQ(g_runtime_calls, "feature0;");

  EXPECT_EQ(p.option_id("display", 0), "video.fov_scale");
  EXPECT_EQ(p.option_id("display", 1), "video.antialiasing_mode");
  EXPECT_EQ(p.option_id("general", 0), "video.fast_boot");
  EXPECT_EQ(p.option_id("general", 6), "runtime.bios_hle_keep_intro");
  EXPECT_EQ(p.option_id("advanced", 0), "runtime.gpu_draw_timing");
  EXPECT_EQ(p.option_id("nope", 0), "-");

  KeshLauncherCModOption o{};
  // The option getter reports the shown value, so it is set here without any settings file being
  // loaded.
  player_settings_set_shown("video.anisotropic_filtering", "8");
  ASSERT_EQ(p.slot<KeshModFeatureOptionGetFn>(16)(p.user(), kPlayerSettingsPackage, "display", 12, &o), 1);
  EXPECT_STREQ(o.id, "video.anisotropic_filtering");
  EXPECT_STREQ(o.value, "8");
  EXPECT_EQ(o.type, 2);
  EXPECT_EQ(o.min, 1);
  EXPECT_EQ(o.max, 16);
  EXPECT_EQ(o.step, 1);
  EXPECT_STREQ(o.description,
               "Saved to [video] anisotropic_filtering. Applies next launch. Explicit command-line/environment "
               "overrides win.");
  ASSERT_EQ(p.slot<KeshModFeatureOptionGetFn>(16)(p.user(), kPlayerSettingsPackage, "display", 14, &o), 1);
  EXPECT_STREQ(o.id, "video.dithering");
  EXPECT_EQ(o.type, 1);
  EXPECT_EQ(o.choice_count, 3);
  KeshLauncherCModChoice c{};
  // Three choices make 2 the last valid index; 3 is refused below.
  EXPECT_EQ(p.slot<KeshModFeatureChoiceGetFn>(17)(p.user(), kPlayerSettingsPackage, "display", "video.dithering", 2,
                                                  &c),
            1);
  EXPECT_STREQ(c.value, "fine");
  EXPECT_STREQ(c.label, "fine");
  EXPECT_EQ(p.slot<KeshModFeatureChoiceGetFn>(17)(p.user(), kPlayerSettingsPackage, "display", "video.dithering", 3,
                                                  &c),
            0);
  // An option without a choice list refuses even index 0.
  EXPECT_EQ(p.slot<KeshModFeatureChoiceGetFn>(17)(p.user(), kPlayerSettingsPackage, "display", "video.bloom", 0, &c),
            0);
  // The settings pages cannot be switched off: 0 is refused, while 1 succeeds because they are
  // already on.
  EXPECT_EQ(p.slot<KeshModFeatureEnableFn>(18)(p.user(), kPlayerSettingsPackage, "general", 0), 0);
  EXPECT_EQ(p.slot<KeshModFeatureEnableFn>(18)(p.user(), kPlayerSettingsPackage, "general", 1), 1);
  // A package other than kPlayerSettingsPackage goes to the runtime's own slot 19, and the error
  // read afterwards is the runtime's too.
  EXPECT_EQ(p.slot<KeshModFeatureSetOptionFn>(19)(p.user(), "some.mod", "f", "o", "v"), 1);
  EXPECT_EQ(g_runtime_calls, "feature0;set some.mod;");
  EXPECT_EQ(p.error(), "runtime error");
}

TEST(PlayerSettingsProvider, SettingValuesAreCheckedAndSaved) {
  HostTempDir t;
  const fs::path settings = t.write("settings.toml", "[video]\nfov_scale = 2.5\n");
  // Loading comes first because set takes no path: accepted values are saved to the file loaded
  // here.
  player_settings_load(settings);
  EXPECT_EQ(player_settings_shown("video.fov_scale"), "2.5");
  const Provider p{player_settings_provider(nullptr)};
  // With no runtime table the three settings pages stand alone, and the error text starts out
  // empty.
  EXPECT_EQ(p.slot<KeshModFeatureCountFn>(14)(p.user()), 3);
  EXPECT_EQ(p.error(), "");

  const struct {
    const char* feature;
    const char* option;
    const char* value;
    int ok;
  } cases[] = {
      {"display", "video.dynamic_resolution_min", "4K", 1},   {"display", "video.dynamic_resolution_min", "240", 1},
      {"display", "video.dynamic_resolution_min", "2", 1},    {"display", "video.dynamic_resolution_min", "auto", 0},
      {"display", "video.dynamic_resolution_min", "1", 0},    {"display", "video.dynamic_resolution_min", "8641", 0},
      {"display", "video.match_display_max_lines", "100", 0}, {"display", "video.match_display_max_lines", "240", 1},
      {"display", "video.match_display_max_lines", "0", 1},   {"display", "video.anisotropic_filtering", "2.5", 0},
      {"display", "video.anisotropic_filtering", "17", 0},    {"display", "video.anisotropic_filtering", "16", 1},
      {"general", "video.anisotropic_filtering", "16", 0},  // another page's setting
      {"display", "video.post_shader", "a\nb", 0},           {"general", "memcard.dir", "/cards", 1},
      {"general", "controller.mouse_sensitivity", "0.05", 1}, {"general", "video.fast_boot", "TRUE", 0},
      {"general", "video.fast_boot", "true", 1},             {"general", "no.such", "1", 0},
  };
  // The order of the rows matters. Each accepted value is saved at once, and a success after a
  // refusal must also clear the error text.
  for (const auto& c : cases) {
    EXPECT_EQ(p.set(c.feature, c.option, c.value), c.ok) << c.option << "=" << c.value;
    EXPECT_EQ(p.error(), c.ok ? "" : "That setting value is not valid.") << c.option;
  }
  // Text of 256 characters is refused even for a free text setting, and so is a null value.
  EXPECT_EQ(p.set("display", "video.post_shader", std::string(256, 'x').c_str()), 0);
  EXPECT_EQ(p.set("display", "video.post_shader", nullptr), 0);
  // Reads the file afresh, so the checks below see what was saved and not what is merely shown.
  const TessivaneV4::UserSettings saved = TessivaneV4::load_user_settings(settings);
  EXPECT_DOUBLE_EQ(saved.video_fov_scale, 2.5);  // what the file held before is kept
  EXPECT_TRUE(saved.has_video_fast_boot && saved.video_fast_boot);
  EXPECT_EQ(saved.extra_settings.at("video.anisotropic_filtering"), "16");
  // "4K", "240" and "2" were accepted in turn, so the last one stands; the refused "auto", "1" and
  // "8641" after it left it alone.
  EXPECT_EQ(saved.extra_settings.at("video.dynamic_resolution_min"), "2");
  EXPECT_EQ(saved.memcard_dir, fs::path("/cards"));
  EXPECT_EQ(player_settings_shown("controller.mouse_sensitivity"), "0.05");

  // A file broken since it was read stays byte for byte as it is.
  const std::string broken = "[video\nfast_boot = true\n";
  // The temporary stream closes at the end of this statement, so the broken text is on disk before
  // the next set reads it.
  std::ofstream(settings, std::ios::binary) << broken;
  // The value itself is fine. The refusal comes from the file, which has its own error text.
  EXPECT_EQ(p.set("general", "video.fast_boot", "false"), 0);
  EXPECT_EQ(p.error(), "Settings file changed and is invalid. Fix it before saving.");
  EXPECT_EQ(read_file(settings), broken);

  // The merge takes every player setting the file holds into a record the host is about to save.
  std::ofstream(settings, std::ios::binary) << "[video]\nbloom = 1.5\nfov_scale = 3\n[controller]\nmouse_capture = false\n";
  TessivaneV4::UserSettings target;
  // The file does not name this key, so the merge has to leave it in place.
  target.extra_settings["video.texture_lod"] = "mipmap";
  player_settings_merge(target);
  EXPECT_EQ(target.extra_settings["video.bloom"], "1.5");
  EXPECT_EQ(target.extra_settings["video.texture_lod"], "mipmap");
  EXPECT_TRUE(target.has_video_fov_scale);
  EXPECT_DOUBLE_EQ(target.video_fov_scale, 3);
  EXPECT_TRUE(target.has_controller_mouse_capture);
  EXPECT_FALSE(target.controller_mouse_capture);
  // Seventeen significant digits bring the same double back when read, which is why 0.05 grows a
  // tail while 16 stays short.
  EXPECT_EQ(player_setting_text(0.05), "0.050000000000000003");
  EXPECT_EQ(player_setting_text(16), "16");
}

// The running values the start-values test sets are put back afterwards, so that later tests of the
// same process start from the defaults.
auto start_values() {
  // A tuple of references: reading it copies the globals out, and assigning to it writes them. A
  // global that a test changes must be listed here to be restored.
  return std::tie(g_video_post_aa, g_video_dithering, g_video_pgxp_seam, g_video_ss_milli, g_video_texture_lod,
                  g_frame_generation_method, g_video_accurate_blending, g_video_dynres_min);
}

class PlayerSettingsStartValues : public ::testing::Test {
 protected:
  void TearDown() override { start_values() = saved_; }

 private:
  // The lambda takes its arguments by value, so this is a tuple of plain values. Declared with the
  // type start_values() returns, it would refer to the globals themselves and restore nothing. It
  // is filled when the fixture is built, before the test body runs.
  decltype(std::apply([](auto... v) { return std::make_tuple(v...); }, start_values())) saved_ = start_values();
};

TEST_F(PlayerSettingsStartValues, ShowTheTitleThenTheFile) {
  g_video_post_aa = 2;
  g_video_dithering = 2;
  g_video_pgxp_seam = 1;
  // Held in thousandths: 1250 is shown as "1.25".
  g_video_ss_milli = 1250;
  g_video_texture_lod = 1;
  g_frame_generation_method = 1;
  g_video_accurate_blending = 0;
  // Line counts with a usual name are shown by it, others as the bare number. A negative value
  // stands for a multiple: -105 is shown as "5x".
  const struct {
    int32_t dynres_min;
    const char* shown;
  } resolutions[] = {{1080, "1080p"}, {2160, "4k"}, {-105, "5x"}, {540, "540"}};
  HostTempDir t;
  const fs::path settings = t.write("settings.toml", "[video]\nbloom = 1.5\n");
  for (const auto& r : resolutions) {
    g_video_dynres_min = r.dynres_min;
    PlayerSettingsStart start;
    start.keep_intro = true;
    start.audio_buffer_ms = 64;
    start.memcard_dir = "/cards";
    // Reads the globals at the time of the call, so they have to be set before it.
    player_settings_show_start_values(start);
    EXPECT_EQ(player_settings_shown("video.dynamic_resolution_min"), r.shown);
  }
  const std::pair<const char*, const char*> shown[] = {
      {"video.antialiasing_mode", "fxaa_hq"}, {"video.dithering", "fine"},
      {"video.pgxp_seam", "fine"},            {"video.supersample", "1.25"},
      {"video.texture_lod", "mipmap"},        {"video.frame_generation_method", "reprojection"},
      {"video.accurate_blending", "false"},   {"runtime.bios_hle_keep_intro", "true"},
      {"video.fast_boot", "false"},           {"video.bios_hle", "true"},
      {"audio.buffer_ms", "64"},              {"memcard.dir", "/cards"},
  };
  // These values are the same in each turn of the loop above, so checking after the last one is
  // enough.
  for (const auto& [id, text] : shown) EXPECT_EQ(player_settings_shown(id), text) << id;
  // The file's values replace the title's.
  player_settings_load(settings);
  EXPECT_EQ(player_settings_shown("video.bloom"), "1.5");
  // The file does not mention dithering, so the title's value is still shown after the load.
  EXPECT_EQ(player_settings_shown("video.dithering"), "fine");
}
