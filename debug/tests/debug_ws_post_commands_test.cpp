// Widescreen and video/post-processing commands over real loopback sockets: the errors in checking
// order, what a setter stores and what the reply reads back.
#include <string>
#include <vector>

#include "debug/tests/debug_command_fixture.h"
#include "gpu/gpu_ws.h"
#include "render/wide/wide_state.h"
#include "runtime/core/gte.h"
#include "testing/temp_dir.h"

namespace {

using DebugWsCommands = DebugCommands;
using DebugPostCommands = DebugCommands;

TEST_F(DebugWsCommands, RefusalsInCheckingOrder) {
  // A missing field and an out-of-range value share one error, so a den of 0 is answered like no
  // den at all. For the margin, -1 is the one negative value with a meaning, and -3 is refused.
  // The action "onx" does not pass as a prefix of on; it falls through to the check for start and
  // end. A valid census range does not help a path that climbs out of the output folder.
  expect_errors({
      {R"({"id":1,"cmd":"ws_aspect","num":16,"den":0})", "need num>0 den>0 (4 3 = squash off)"},
      {R"({"id":2,"cmd":"ws_aspect"})", "need num>0 den>0 (4 3 = squash off)"},
      {R"({"id":3,"cmd":"ws_margin","value":-3})", "missing value (>=0 to force, -1 to clear)"},
      {R"({"id":4,"cmd":"ws_margin"})", "missing value (>=0 to force, -1 to clear)"},
      {R"({"id":5,"cmd":"ws_hud_mode"})", "missing tag_rects (0|1)"},
      {R"({"id":6,"cmd":"ws_hud_mode","tag_rects":-1})", "missing tag_rects (0|1)"},
      {R"({"id":7,"cmd":"ws_aspect_cone_site"})", "missing address"},
      {R"({"id":8,"cmd":"ws_aspect_cone_site","address":"0x80012345"})", "aspect-cone site not configured"},
      {R"({"id":9,"cmd":"ws_census","action":"onx"})", "missing start/end (or action on|off)"},
      {R"({"id":10,"cmd":"ws_census","start":3})", "missing start/end (or action on|off)"},
      {R"({"id":11,"cmd":"ws_census","start":0,"end":10,"out":"../x.csv"})", "path outside the debug output folder"},
  });
}

TEST_F(DebugWsCommands, SettersStoreAndReportAfterTheChange) {
  // The rows share state and must stay in this order: a row without arguments reads back what an
  // earlier one stored, as with margin -7 or threshold -5. Flags collapse to 0 or 1, so tag_rects
  // 5 reports 1. Addresses and cluts are masked: 0xFFFFFFFF becomes 1fffffff and 0x12345 keeps its
  // low 16 bits, 2345. The validate_bad count is -1 until validation is requested, then starts at
  // 0.
  expect_replies({
      {R"({"id":1,"cmd":"ws_aspect","num":16,"den":9})", "num", 16},
      {R"({"id":2,"cmd":"ws_margin","value":40})", "override", 40},
      {R"({"id":3,"cmd":"ws_margin","value":-1})", "override", -1},
      {R"({"id":4,"cmd":"ws_hud_mode","tag_rects":5})", "tag_rects", 1},
      {R"({"id":5,"cmd":"ws_backdrop_margin","m":-2})", "mode", "adaptive"},
      {R"({"id":6,"cmd":"ws_backdrop_margin","m":-7})", "mode", "whole-row"},
      {R"({"id":7,"cmd":"ws_backdrop_margin"})", "margin", -7},
      {R"({"id":8,"cmd":"ws_backdrop_margin","m":0})", "mode", "off"},
      {R"({"id":9,"cmd":"ws_backdrop_margin","m":3})", "mode", "widen-cols"},
      {R"({"id":10,"cmd":"ws_backdrop_stretch","pct":120,"thresh":12})", "pct", 120},
      {R"({"id":11,"cmd":"ws_backdrop_stretch"})", "thresh", 12},
      {R"({"id":12,"cmd":"ws_dbg_stretch","lo":"0xFFFFFFFF","clut":"0x12345"})", "lo", "1fffffff"},
      {R"({"id":13,"cmd":"ws_dbg_stretch"})", "clut", "2345"},
      {R"({"id":14,"cmd":"ws_far_threshold","t":-5})", "threshold", -5},
      {R"({"id":15,"cmd":"ws_far_threshold"})", "threshold", -5},
      {R"({"id":16,"cmd":"ws_dome"})", "num", 16},
      {R"({"id":17,"cmd":"ws_dome","on":7,"num":4,"den":3})", "on", 1},
      {R"({"id":18,"cmd":"qvx6_freshfix"})", "validate_bad", -1},
      {R"({"id":19,"cmd":"gl_wide_fast","on":0})", "on", 0},
      {R"({"id":20,"cmd":"gl_ws_ablate","mode":0})", "mode", 0},
      {R"({"id":30,"cmd":"qvx6_freshfix","on":0})", "freshfix", 0},
      {R"({"id":31,"cmd":"qvx6_freshfix","on":1,"validate":1})", "validate_bad", 0},
  });
  // Debug mode 0 still turns stretching on, with the phase gate.
  on_emulator([] { g_ws_bd_stretch_on = 0; });
  const json r = ask(R"({"id":21,"cmd":"ws_dbg_stretch","mode":0})");
  EXPECT_EQ(r["on"], 1);
  // The normal stretch command reads the state that the debug command changed, and debug mode 0
  // shows up there as mode 1.
  EXPECT_EQ(ask(R"({"id":22,"cmd":"ws_backdrop_stretch"})")["mode"], 1);
  // The rows above left a 16:9 aspect, an enabled dome and a backdrop margin of 3 in global state.
  // Putting them back keeps later tests in this process independent of this one.
  on_emulator([] {
    gte_set_display_aspect(4, 3);
    gte_ws_set_dome_expand(0, 16, 9);
    g_ws_bd_margin = 0;
  });
}

TEST_F(DebugWsCommands, ReportsParse) {
  for (const char* request : {R"({"id":1,"cmd":"ws_tag_stats"})", R"({"id":2,"cmd":"ws_nw"})",
                              R"({"id":3,"cmd":"ws_backdrop_ring"})", R"({"id":4,"cmd":"ws_ui_groups"})",
                              R"({"id":5,"cmd":"ws_dome_probe"})", R"({"id":6,"cmd":"ws_census","action":"off"})"}) {
    // A reply without an ok field yields false here, so it fails with its request printed and the
    // loop goes on.
    const json r = ask(request);
    EXPECT_EQ(r.value("ok", false), true) << request << " " << r.dump();
  }
  const json tags = ask(R"({"id":7,"cmd":"ws_tag_stats"})");
  for (const char* key : {"hud", "background", "hud_roles", "world_roles"}) EXPECT_TRUE(tags[key].contains("hit")) << key;
}

TEST_F(DebugWsCommands, CensusDumpGoesThroughTheOutputFolder) {
  TvTempDir dir;
  // The relative path in the request is resolved against this folder. The test does not create
  // "sub" itself.
  debug_server_set_output_dir(dir.path().c_str());
  const json r = ask(R"({"id":1,"cmd":"ws_census","start":0,"end":100,"out":"sub/census.csv"})");
  // This comes before the assertion because a failing ASSERT_EQ returns at once and would leave
  // the server set to this test's folder.
  debug_server_set_output_dir(nullptr);
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  // The reply repeats the path as requested, not the full location on disk.
  EXPECT_EQ(r["path"], "sub/census.csv");
  EXPECT_GE(r["rows"].get<int>(), 0);
}

TEST_F(DebugPostCommands, SettersApplyOnlyNonNegativeValues) {
  // Order matters here too: -1 reports the 1 stored just before it, which shows that a negative
  // value leaves the setting alone. The texture_lod fields are independent, so sending aniso 16 by
  // itself keeps mode 1. The closing row of each switch mostly returns it to 0.
  expect_replies({
      {R"({"id":1,"cmd":"dithering","mode":1})", "mode", 1},
      {R"({"id":2,"cmd":"dithering","mode":-1})", "mode", 1},
      {R"({"id":3,"cmd":"dithering","mode":0})", "mode", 0},
      {R"({"id":4,"cmd":"accurate_blending","on":1})", "on", 1},
      {R"({"id":5,"cmd":"accurate_blending","on":0})", "on", 0},
      {R"({"id":6,"cmd":"texture_filter","mode":1})", "mode", 1},
      {R"({"id":7,"cmd":"texture_filter","mode":0})", "mode", 0},
      {R"({"id":8,"cmd":"gl_texwin_batch","on":1})", "on", 1},
      {R"({"id":9,"cmd":"texture_lod","mode":1,"aniso":4})", "aniso", 4},
      {R"({"id":10,"cmd":"texture_lod","aniso":16})", "mode", 1},
      {R"({"id":11,"cmd":"texture_lod"})", "aniso", 16},
      {R"({"id":12,"cmd":"texture_lod","mode":0,"aniso":0})", "mode", 0},
      {R"({"id":13,"cmd":"fmv_chroma","on":1})", "on", 1},
      {R"({"id":14,"cmd":"fmv_chroma","on":0})", "frames", 0},
      {R"({"id":15,"cmd":"post_aa"})", "passes", 0},
  });
}

TEST_F(DebugPostCommands, BloomReadsNumbersAfterTheColon) {
  struct Case {
    const char* request;
    double strength, threshold;
  } cases[] = {
      {R"({"id":1,"cmd":"bloom","strength":1.5,"threshold":0.25})", 1.5, 0.25},
      {R"({"id":2,"cmd":"bloom","strength":3})", 1.5, 0.25},
      {R"({"id":3,"cmd":"bloom","threshold":0})", 1.5, 0.25},
      {R"({"id":4,"cmd":"bloom","strength":"0.5"})", 0.0, 0.25},
  };
  // Each case starts from the values the previous one left. Strength 3 and threshold 0 are
  // ignored, so 1.5 and 0.25 stay. The quoted "0.5" is not read as a number: the result is 0.0,
  // which is stored, so zero is a valid strength though not a valid threshold.
  for (const Case& c : cases) {
    const json r = ask(c.request);
    ASSERT_EQ(r.value("ok", false), true) << c.request;
    EXPECT_DOUBLE_EQ(r["strength"].get<double>(), c.strength) << c.request;
    EXPECT_DOUBLE_EQ(r["threshold"].get<double>(), c.threshold) << c.request;
    EXPECT_EQ(r["timed"], 0) << c.request;
  }
}

TEST_F(DebugPostCommands, StateReportsAreOneObject) {
  const json fg = ask(R"({"id":1,"cmd":"frame_gen"})");
  EXPECT_EQ(fg["enabled"], 0);
  for (const char* request : {R"({"id":2,"cmd":"render_thread"})", R"({"id":3,"cmd":"fmv_hd"})",
                              R"({"id":4,"cmd":"gl_interp"})", R"({"id":5,"cmd":"hd_uploads","x":10,"y":10})",
                              R"({"id":6,"cmd":"post_shader"})", R"({"id":7,"cmd":"scanline"})",
                              R"({"id":8,"cmd":"gl_present_ring","n":0})"}) {
    const json r = ask(request);
    EXPECT_EQ(r.value("ok", false), true) << request << " " << r.dump();
  }
  EXPECT_EQ(ask(R"({"id":9,"cmd":"gl_interp"})")["source"], "vblank");
  EXPECT_EQ(ask(R"({"id":10,"cmd":"hd_uploads"})")["count"], 0);
  // The shader path follows the same folder rule as the census output, although it names a file to
  // load.
  expect_errors({{R"({"id":11,"cmd":"post_shader","path":"../preset.slangp"})", "path outside the debug output folder"}});
}

}  // namespace
