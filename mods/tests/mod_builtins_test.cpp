// The built-in feature plug-ins over the packages shipped with the program: option texts of a
// committed plan turned into the setter calls a fake records and into host-enhancement requests.
#include "mods/mod_builtins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/host_enhancements.h"
#include "mods/mod_host.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_hooks.h"
#include "render/wide/pgxp.h"
#include "runtime/core/memory.h"
#include "testing/temp_dir.h"

using namespace TessivaneV4;
namespace fs = std::filesystem;

namespace {

// The host's setters, recorded.
std::vector<std::string> g_calls;

// The call is recorded before the range check, so a refused value shows up in g_calls too.
int record_load(uint32_t multiplier, uint32_t frames) {
  g_calls.push_back("load " + std::to_string(multiplier) + " " + std::to_string(frames));
  return multiplier <= 1024;
}
int record_disc(uint32_t divisor, uint32_t budget) {
  g_calls.push_back("disc " + std::to_string(divisor) + " " + std::to_string(budget));
  return divisor <= 1024 && budget <= 256;
}
int record_bezel(const char* path) {
  g_calls.push_back(std::string("bezel ") + path);
  return 1;
}
// Stands in for all three interpolation setters, so a recorded "interpolation" line does not tell
// which of them was called.
int record_value(uint32_t value) {
  g_calls.push_back("interpolation " + std::to_string(value));
  return 1;
}
void record_debug_server() { g_calls.push_back("debug server"); }

// The first field is the table's size, which mod_host_install compares before it accepts a table;
// the setters follow by position.
const ModHost kRecordingHost = {sizeof(ModHost), record_load,  record_disc,  record_bezel,
                                record_value,    record_value, record_value, record_debug_server};

class Builtins : public ::testing::Test {
 protected:
  TvTempDir tmp{"tv_mod_builtins"};

  void SetUp() override {
    memory_init("/dev/zero");
    const fs::path root = tmp.path() / "mods";
    fs::create_directories(root);
    // The cases work on a copy of the shipped packages in a temporary folder, laid out as the
    // bundled root the catalogue reads.
    fs::copy(MODS_BUNDLED_DIR, root / "bundled", fs::copy_options::recursive);
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, "SLUS-00000", 0x80010000u, "", &error)) << error;
    // Every shipped package but the developers' debug server.
    ASSERT_EQ(state().manager.catalog.size(), 12u);
    // An empty plan marked ok replaces the committed one, so a feature has no option values until
    // a case sets them and its activation falls back to defaults.
    state().committed_plan = ModResolution{};
    state().committed_plan.ok = true;
    g_calls.clear();
    mod_host_install(&kRecordingHost);
    psx_host_enh_reset();
  }
  void TearDown() override {
    std::string error;
    // The runtime state is global, so it is initialised again with an empty root before the
    // temporary folder goes away. Its result is not checked, since only the clearing matters here.
    mod_runtime_initialize(fs::path(), "", 0, "", &error);
    mod_host_install(nullptr);
    psx_host_enh_reset();
    psx_host_enh_set_live_applier(nullptr);
    psx_host_enh_set_resolution_applier(nullptr);
    mod_clear_plugins_for_tests();
  }
  // The committed plan's option values of one feature.
  void set(const std::string& package, const std::string& feature, std::map<std::string, std::string> values) {
    // Replaces the whole value map of the feature: an option left out of a later call is unset
    // again and does not keep its earlier value.
    state().committed_plan.selections[package].features[feature].values = std::move(values);
  }
  static PsxHostEnhancementRequests requests() {
    PsxHostEnhancementRequests r{};
    psx_host_enh_requests(&r);
    return r;
  }
};

TEST_F(Builtins, SpeedOptionTextsReachTheSetters) {
  const char* fast = "psx.enhancement.fast-loading";
  // Only the exact text "true" lifts the cap; "TRUE" leaves the multiplier in force. A multiplier
  // that is not a plain positive number gives 4, but 2000 is passed on although the recording
  // setter refuses it: range checks are the host's part.
  const struct {
    std::map<std::string, std::string> values;
    const char* call;
  } loads[] = {
      {{}, "load 4 0"},
      {{{"uncapped", "true"}}, "load 0 0"},
      {{{"uncapped", "TRUE"}, {"multiplier", "6"}}, "load 6 0"},
      {{{"multiplier", "8x"}}, "load 4 0"},
      {{{"multiplier", "0"}}, "load 4 0"},
      {{{"multiplier", "2000"}}, "load 2000 0"},
  };
  for (const auto& c : loads) {
    g_calls.clear();
    set(fast, "fast-loading", c.values);
    builtin_fast_loading_activate();
    // Exactly one call is expected, so a refused value leads to no second attempt; the assertion
    // also guards the index below.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], c.call);
  }
  const char* cd = "psx.enhancement.cd-speed";
  // Instant mode sends divisor 0 with a budget of 32 unless one is given; 300 goes through
  // unchanged, although the recorder refuses budgets above 256. Without instant mode the budget is
  // 0, and "-2" falls back to 4.
  const struct {
    std::map<std::string, std::string> values;
    const char* call;
  } discs[] = {
      {{{"instant", "true"}}, "disc 0 32"},
      {{{"instant", "true"}, {"instant_budget", "300"}}, "disc 0 300"},
      {{{"instant", "false"}, {"multiplier", "-2"}}, "disc 4 0"},
      {{{"multiplier", "12"}}, "disc 12 0"},
  };
  for (const auto& c : discs) {
    g_calls.clear();
    set(cd, "cd-speed", c.values);
    builtin_cd_speed_activate();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], c.call);
  }
}

// The debug server is a tool for the program's developers: a player's catalogue (what the Mods view
// and the in-game menu list) has none of it; a manager that keeps developer features has it.
TEST_F(Builtins, DebugServerOnlyInADevelopersCatalogue) {
  EXPECT_EQ(state().manager.catalog.count("psx.feature.debug-server"), 0u);
  ModPackageManager dev(tmp.path() / "mods");
  // The flag has to be set before the scan, which is where developer packages are left out. The
  // catalogue then holds the player's 12 packages plus this one.
  dev.allow_developer_features = true;
  std::string error;
  ASSERT_TRUE(dev.scan(&error)) << error;
  EXPECT_EQ(dev.catalog.count("psx.feature.debug-server"), 1u);
  EXPECT_EQ(dev.catalog.size(), 13u);
}

// Without a host the setters are refused; a table of another size never replaces the installed one.
TEST_F(Builtins, HostTableIdleAndSizeChecked) {
  ModHost other = kRecordingHost;
  // The refusal alone would not show that the old table stayed; the debug server call recorded
  // below does.
  other.size = sizeof(ModHost) - 8;
  EXPECT_EQ(mod_host_install(&other), 0);
  builtin_debug_server_activate();
  EXPECT_EQ(g_calls, std::vector<std::string>{"debug server"});
  // Null is accepted and removes the table. From here each setter answers 0 and the debug server
  // activation does nothing.
  ASSERT_EQ(mod_host_install(nullptr), 1);
  g_calls.clear();
  builtin_debug_server_activate();
  EXPECT_EQ(mod_host_set_load_acceleration(2, 0), 0);
  EXPECT_EQ(mod_host_set_disc_speed(2, 0), 0);
  EXPECT_EQ(mod_host_set_bezel_artwork("bezel.png"), 0);
  EXPECT_EQ(mod_host_set_frame_interpolation(120), 0);
  EXPECT_EQ(mod_host_set_frame_interpolation_blend(1), 0);
  EXPECT_EQ(mod_host_set_frame_interpolation_source(1), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Builtins, MachineRequests) {
  int cpu = -1, cull = -1;
  pgxp_mod_request_take(&cpu, &cull);
  builtin_pgxp_activate();
  // Both numbers started at -1, so the zeros show that the request was written with its two modes
  // off.
  ASSERT_EQ(pgxp_mod_requested(&cpu, &cull), 1) << "no options: precise geometry still requested";
  EXPECT_EQ(cpu, 0);
  EXPECT_EQ(cull, 0);
  set("psx.enhancement.pgxp", "pgxp", {{"cpu_mode", "true"}, {"culling", "true"}});
  // A second activation replaces the pending 0 and 0 with 1 and 1, so the latest options count.
  builtin_pgxp_activate();
  pgxp_mod_request_take(&cpu, &cull);
  EXPECT_EQ(cpu, 1);
  EXPECT_EQ(cull, 1);

  g_calls.clear();
  builtin_debug_server_activate();
  EXPECT_EQ(g_calls, std::vector<std::string>{"debug server"});
}

// Registers fn under the id, makes it the plan's only plug-in and lets the runtime start it, so
// the activation runs with its plan entry in place. Option values and resources already in the
// plan are left alone.
void activation_of(const char* id, PsxModActivationFn fn, const char* package, const char* feature) {
  psx_mod_register_activation_plugin(id, fn);
  ModResolution::Plugin p;
  p.id = id;
  p.package = package;
  p.feature = feature;
  state().committed_plan.plugins = {p};
  mod_runtime_activate_plugins();
}

TEST_F(Builtins, BezelWithAndWithoutArtwork) {
  // The capture must start before the activation prints. This notice goes to standard output,
  // while the HD texture refusal in the next case goes to standard error.
  testing::internal::CaptureStdout();
  activation_of("psx.bezel", builtin_bezel_activate, "psx.enhancement.bezel", "bezel");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("tessivane: bezel artwork enabled with no image selected\n"),
            std::string::npos);
  EXPECT_TRUE(g_calls.empty());
  // The resource carries the package and feature of the plug-in entry and the id "artwork"; its
  // path is what reaches the setter.
  ModResolution::Resource art;
  art.package = "psx.enhancement.bezel";
  art.feature = "bezel";
  art.id = "artwork";
  art.path = "/art/frame.png";
  state().committed_plan.resources = {art};
  // The plug-in entry made by activation_of is still in the plan, so running the activations again
  // is enough.
  mod_runtime_activate_plugins();
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], "bezel /art/frame.png");
}

TEST_F(Builtins, HdTexturesWithoutAPackFolderRefuse) {
  testing::internal::CaptureStderr();
  activation_of("psx.hd-textures", builtin_hd_textures_activate, "psx.enhancement.hd-textures", "hd-textures");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("tessivane: HD textures require a selected pack folder"),
            std::string::npos);
}

TEST_F(Builtins, LookRequests) {
  set("psx.enhancement.post-processing", "post-processing", {{"bloom", "on"}, {"bloom_strength", "250"}});
  // 250 is out of range and gives 25, this feature's own default, not the 50 that
  // psx_host_enh_parse_strength falls back to.
  post_request();
  EXPECT_EQ(requests().bloom_strength, 25);
  EXPECT_EQ(requests().bloom, 1);
  EXPECT_EQ(requests().shader, 0) << "the package default is off";
  set("psx.enhancement.post-processing", "post-processing", {{"bloom_strength", "0"}});
  // 0 counts as out of range here and gives 25 as well, so bloom is not switched off through its
  // strength.
  post_request();
  EXPECT_EQ(requests().bloom_strength, 25);
  set("psx.enhancement.post-processing", "post-processing", {{"bloom_strength", "40px"}, {"antialiasing", "fxaa"}});
  // The leading number is taken from "40px", unlike in psx_host_enh_parse_strength, which answers
  // 50 for the same text.
  post_request();
  EXPECT_EQ(requests().bloom_strength, 40);
  EXPECT_EQ(requests().antialiasing, 1);

  set("psx.enhancement.image-filtering", "image-filtering",
      {{"smoothing", "sharp"}, {"texture_filtering", "xbr"}, {"dithering", "fine"}});
  builtin_image_filtering_activate();
  PsxHostEnhancementRequests r = requests();
  EXPECT_EQ(r.image_requested, 1);
  EXPECT_EQ(r.smoothing, 0);
  EXPECT_EQ(r.texture_filter, 3);
  EXPECT_EQ(r.dithering, 2) << "dithering is requested after the image group";

  // No options are set yet, so this shows the defaults, depth 50 and interval 15. Below, 200 is
  // accepted as a depth while an interval of 2 falls back to 15.
  builtin_rewind_activate();
  r = requests();
  EXPECT_EQ(r.rewind_requested, 1);
  EXPECT_EQ(r.rewind_depth, 50);
  EXPECT_EQ(r.rewind_interval, 15);
  set("psx.feature.rewind", "rewind", {{"buffer", "200"}, {"interval", "2"}});
  builtin_rewind_activate();
  EXPECT_EQ(requests().rewind_depth, 200);
  EXPECT_EQ(requests().rewind_interval, 15);

  set("psx.enhancement.internal-resolution", "internal-resolution",
      {{"resolution", "1080p"}, {"minimum", "4K"}, {"supersample", "1.5"}, {"dynamic_resolution", "off"}});
  // Each text becomes a number: "4K" as a minimum is 2160 lines, "1.5" is 1500 thousandths, and
  // "off" for dynamic resolution arrives as 1, so that field is not a plain on/off flag.
  builtin_internal_resolution_activate();
  r = requests();
  EXPECT_EQ(r.resolution, 1080);
  EXPECT_EQ(r.resolution_minimum, 2160);
  EXPECT_EQ(r.supersample, 1500);
  EXPECT_EQ(r.dynamic_resolution, 1);
  // "None" (auto) asks for a 1x floor, not the title's default minimum.
  set("psx.enhancement.internal-resolution", "internal-resolution", {{"resolution", "4x"}, {"minimum", "auto"}});
  // The minimum parser answers 0 for "auto", so the activation has to turn it into -101, which is
  // 1x in the -(100 + n) form.
  builtin_internal_resolution_activate();
  EXPECT_EQ(requests().resolution_minimum, -101);

  builtin_enhanced_audio_activate();
  EXPECT_EQ(requests().audio_requested, 1);
  EXPECT_EQ(requests().crt_requested, 0);
}

int g_look_applied = 0;

TEST_F(Builtins, LiveOptionChangesRequestAgainAndApply) {
  g_look_applied = 0;
  // The answer 0 concerns only the applying; the request itself is recorded, as the next check
  // shows.
  EXPECT_EQ(builtin_crt_filter_option_changed("scanlines", "off"), 0) << "no applier installed yet";
  EXPECT_EQ(requests().crt_requested, 1);
  psx_host_enh_set_live_applier([] { ++g_look_applied; });
  psx_host_enh_set_resolution_applier([] { return 1; });
  set("psx.enhancement.crt-filter", "crt-filter", {{"screen_model", "composite"}, {"scanline_strength", "70"}});
  // The whole group is read again from the committed plan: the change names only the screen model,
  // yet the strength of 70 arrives too.
  EXPECT_EQ(builtin_crt_filter_option_changed("screen_model", "composite"), 1);
  EXPECT_EQ(requests().crt_screen, 2);
  EXPECT_EQ(requests().crt_strength, 70);
  EXPECT_EQ(builtin_image_filtering_option_changed("smoothing", "smooth"), 1);
  EXPECT_EQ(post_changed("bloom", "on"), 1);
  // The three look changes since the applier was installed count once each; the first CRT change
  // came before it and is not made up for.
  EXPECT_EQ(g_look_applied, 3);
  EXPECT_EQ(builtin_internal_resolution_option_changed("resolution", "2x"), 1);
  // The value comes from the plan, not from the argument: no resolution is set there, so the
  // fallback 4x (-104) is requested, where "2x" would be -102.
  EXPECT_EQ(requests().resolution, -104);
}

}  // namespace
