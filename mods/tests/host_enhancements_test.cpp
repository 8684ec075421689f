// The host-enhancement request block, its parsers and appliers, and the plug-in line request.
#include "mods/host_enhancements.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/setting_values.h"

namespace {

using Parser = int (*)(const char*);

// One row of the parser table. All the parsers share one signature, so a single loop can drive
// them; `name` serves only to label a failing row.
struct ParseCase {
  const char* name;
  Parser parse;
  const char* text;
  int want;
};

TEST(HostEnhancementParsers, TextsToNumbers) {
  // Each parser has its own answer for text it does not know: strength falls back to 50, rewind
  // interval to 15, screen kind to -1. Null and "" may differ, as for the texture filter, where
  // null gives 2 and "" gives -1. Resolution multipliers come back as -(100 + n), so "32x" is
  // -132, and supersampling comes back in thousandths, so "1.25" is 1250.
  const ParseCase cases[] = {
      {"screen", psx_host_enh_parse_screen_kind, "trinitron", 3},
      {"screen", psx_host_enh_parse_screen_kind, "CRT", -1},
      {"screen", psx_host_enh_parse_screen_kind, nullptr, -1},
      {"tristate", psx_host_enh_parse_tristate, "on", 1},
      {"tristate", psx_host_enh_parse_tristate, "off", 0},
      {"tristate", psx_host_enh_parse_tristate, "", -1},
      {"strength", psx_host_enh_parse_strength, "100", 100},
      {"strength", psx_host_enh_parse_strength, "101", 50},
      {"strength", psx_host_enh_parse_strength, "40px", 50},
      {"strength", psx_host_enh_parse_strength, "", 50},
      {"smoothing", psx_host_enh_parse_smoothing, "sharp", 0},
      {"dithering", psx_host_enh_parse_dithering, "fine", 2},
      {"dithering", psx_host_enh_parse_dithering, "Fine", -1},
      {"texture", psx_host_enh_parse_texture_filter, "xbr", 3},
      {"texture", psx_host_enh_parse_texture_filter, nullptr, 2},
      {"texture", psx_host_enh_parse_texture_filter, "", -1},
      {"movie", psx_host_enh_parse_fmv_filter, "bicubic", 3},
      {"depth", psx_host_enh_parse_rewind_depth, "150", 150},
      {"depth", psx_host_enh_parse_rewind_depth, "120", 50},
      {"interval", psx_host_enh_parse_rewind_interval, "12", 12},
      {"interval", psx_host_enh_parse_rewind_interval, "2", 15},
      {"interval", psx_host_enh_parse_rewind_interval, "15", 15},
      {"resolution", psx_host_enh_parse_internal_resolution, "default", 0},
      {"resolution", psx_host_enh_parse_internal_resolution, "32x", -132},
      {"resolution", psx_host_enh_parse_internal_resolution, "display", -1},
      {"resolution", psx_host_enh_parse_internal_resolution, "4K", -104},
      {"resolution", psx_host_enh_parse_internal_resolution, nullptr, -104},
      {"minimum", psx_host_enh_parse_resolution_min, "4K", 2160},
      {"minimum", psx_host_enh_parse_resolution_min, "8640", 8640},
      {"minimum", psx_host_enh_parse_resolution_min, "8641", 0},
      {"minimum", psx_host_enh_parse_resolution_min, "1", 0},
      {"minimum", psx_host_enh_parse_resolution_min, "auto", 0},
      {"minimum", psx_host_enh_parse_resolution_min, "display", -1},
      {"minimum", psx_host_enh_parse_resolution_min, "720p ", 0},
      {"supersample", psx_host_enh_parse_supersample, "4.0", 4000},
      {"supersample", psx_host_enh_parse_supersample, "1.25", 1250},
      {"supersample", psx_host_enh_parse_supersample, "4.01", 0},
      {"supersample", psx_host_enh_parse_supersample, "2x", 0},
      {"supersample", psx_host_enh_parse_supersample, "default", 0},
      {"aa", psx_host_enh_parse_post_aa, "fxaa_hq", 2},
      {"aa", psx_host_enh_parse_post_aa, "msaa", -1},
  };
  for (const ParseCase& c : cases)
    EXPECT_EQ(c.parse(c.text), c.want) << c.name << " of " << (c.text ? c.text : "(null)");
}

// The one preset table answers config's parser and names.
TEST(HostEnhancementParsers, ConfigReadsThePresetTable) {
  // The round trip is checked both ways: a key must parse to its value, and that value must name
  // the same key.
  for (const PsxIrPreset& p : k_psx_ir_presets) {
    int code = 0;
    EXPECT_TRUE(psx_ir_parse(p.key, &code)) << p.key;
    EXPECT_EQ(code, p.value) << p.key;
    EXPECT_EQ(psx_ir_name(p.value), p.key);
  }
  int code = 0;
  // The same text gives 2160 here, while the internal-resolution parser in the table above answers
  // -104, the value it also gives for null.
  EXPECT_TRUE(psx_ir_parse("4K", &code));
  EXPECT_EQ(code, 2160);
}

// The request block, the appliers and the line request outlive a case, so the fixture clears them;
// the line request needs its own reset call.
class HostEnhancementBlock : public ::testing::Test {
 protected:
  void SetUp() override { psx_host_enh_reset(); }
  void TearDown() override {
    psx_host_enh_reset();
    psx_host_enh_set_live_applier(nullptr);
    psx_host_enh_set_resolution_applier(nullptr);
    psx_mod_internal_resolution_reset();
  }
  static PsxHostEnhancementRequests read() {
    PsxHostEnhancementRequests r;
    // Filling the struct with 0x55 first makes a field the copy leaves unwritten show up as a
    // pattern instead of passing for a zero.
    std::memset(&r, 0x55, sizeof r);
    psx_host_enh_requests(&r);
    return r;
  }
};

TEST_F(HostEnhancementBlock, WritersFillTheirGroupsAndResetClearsAll) {
  // The order matters: an image request puts dithering back to -1, so a dithering choice lasts
  // only when it is made after the image group.
  psx_host_enh_request_image_dithering(2);
  psx_host_enh_request_image(1, 3, 2);
  EXPECT_EQ(read().dithering, -1) << "the image request resets dithering";
  psx_host_enh_request_image_dithering(2);
  EXPECT_EQ(read().dithering, 2);
  // 3 is out of range and stores -1; it does not keep the 2 requested before it.
  psx_host_enh_request_image_dithering(3);
  EXPECT_EQ(read().dithering, -1);
  // The options are stored even though no flag goes up: the 2000 given here is still there after
  // the resolution request below raises the flag.
  psx_host_enh_request_resolution_options(720, 2000, 2);
  EXPECT_EQ(read().resolution_requested, 0) << "options alone raise no flag";
  psx_host_enh_request_resolution(-104);
  const std::string long_path(5000, 'p');
  // The answer is the full length of the path, 5000, while only 4095 characters are kept, so a
  // caller can tell that the text was cut.
  EXPECT_EQ(psx_host_enh_request_post(1, 1, 40, 1, long_path.c_str()), 5000);
  PsxHostEnhancementRequests r = read();
  EXPECT_EQ(r.image_requested, 1);
  EXPECT_EQ(r.texture_filter, 3);
  EXPECT_EQ(r.resolution_requested, 1);
  EXPECT_EQ(r.resolution, -104);
  EXPECT_EQ(r.supersample, 2000);
  EXPECT_EQ(r.post_requested, 1);
  EXPECT_EQ(std::string(r.shader_path).size(), 4095u);
  EXPECT_EQ(r.crt_requested, 0);
  // A null path empties the stored one, so the long path from the earlier request does not linger.
  psx_host_enh_request_post(0, 0, 25, 0, nullptr);
  EXPECT_STREQ(read().shader_path, "");
  // A null destination has to be tolerated; the call is made only to show that it returns.
  psx_host_enh_requests(nullptr);
  psx_host_enh_reset();
  r = read();
  EXPECT_EQ(r.image_requested, 0);
  // After a reset dithering is 0, not the -1 that an image request or a refused value leaves.
  EXPECT_EQ(r.dithering, 0);
  EXPECT_EQ(r.shader_path[0], '\0');
}

// The appliers below are lambdas without captures, so their count and their answer live in
// globals.
int g_look_calls = 0;
int g_resolution_answer = 0;

TEST_F(HostEnhancementBlock, AppliersAnswerOnlyWhenInstalled) {
  g_look_calls = 0;
  EXPECT_EQ(psx_host_enh_apply_live(), 0);
  EXPECT_EQ(psx_host_enh_apply_resolution_live(), 0);
  psx_host_enh_set_live_applier([] { ++g_look_calls; });
  psx_host_enh_set_resolution_applier([] { return g_resolution_answer; });
  // The live applier returns nothing, so 1 says only that one was installed and called.
  EXPECT_EQ(psx_host_enh_apply_live(), 1);
  EXPECT_EQ(g_look_calls, 1);
  g_resolution_answer = 0;
  EXPECT_EQ(psx_host_enh_apply_resolution_live(), 0);
  // The resolution applier's own answer decides the result, reduced to 0 or 1: 7 becomes 1.
  g_resolution_answer = 7;
  EXPECT_EQ(psx_host_enh_apply_resolution_live(), 1);
  psx_host_enh_set_live_applier(nullptr);
  EXPECT_EQ(psx_host_enh_apply_live(), 0);
}

TEST_F(HostEnhancementBlock, LineRequestKeepsTheOldValueOnRefusal) {
  // Accepted are 0, which withdraws the request, and 120 to 8192. The refused neighbours 119 and
  // 8193 leave the earlier 120 in place.
  EXPECT_EQ(psx_mod_set_internal_resolution(120), 1);
  EXPECT_EQ(psx_mod_set_internal_resolution(119), 0);
  EXPECT_EQ(psx_mod_set_internal_resolution(8193), 0);
  EXPECT_EQ(psx_mod_internal_resolution_request(), 120u);
  EXPECT_EQ(psx_mod_set_internal_resolution(8192), 1);
  EXPECT_EQ(psx_mod_set_internal_resolution(0), 1);
  EXPECT_EQ(psx_mod_internal_resolution_request(), 0u);
  psx_mod_set_internal_resolution(480);
  psx_mod_internal_resolution_reset();
  EXPECT_EQ(psx_mod_internal_resolution_request(), 0u);
}

}  // namespace
