// Render-pass, stereo and OpenXR commands over real loopback sockets, answered from the idle
// render-pass and VR state of this build: errors in checking order, the multi-line views reply, and
// the dump paths kept inside the debug output folder.
#include <string>

#include "debug/tests/debug_command_fixture.h"
#include "render/pass/psx_openxr.h"
#include "testing/temp_dir.h"

namespace {

using DebugPassCommands = DebugCommands;

TEST_F(DebugPassCommands, OpenXrStageIsOffUntilAnEnableAttempt) {
  psx_openxr_stats_set_for_test(PsxOpenXrStats{});  // as before any enable (another case may have tried one)
  // The order matters: the stage reads "off" only before the first control request, since even one
  // with enable 0 moves it to "not_compiled".
  expect_replies({
      {R"({"id":1,"cmd":"openxr_stats"})", "stage", "off"},
      {R"({"id":2,"cmd":"openxr_control","enable":0})", "stage", "not_compiled"},
  });
}

TEST_F(DebugPassCommands, RefusalsInCheckingOrder) {
  // The first row breaks two rules, and the missing path is the one reported, so the path is
  // checked before the count. Counts 0 and 101 are the nearest values outside the accepted range.
  expect_errors({
      {R"({"id":1,"cmd":"stereo_dump","count":0})", "missing path"},
      {R"({"id":2,"cmd":"stereo_dump","path":"shots","count":0})", "count must be 1..100"},
      {R"({"id":3,"cmd":"stereo_dump","path":"shots","count":101})", "count must be 1..100"},
      {R"({"id":4,"cmd":"render_pass_dump"})", "missing path"},
      {R"({"id":5,"cmd":"render_pass_dump","path":"../out"})", "path outside the debug output folder"},
      {R"({"id":6,"cmd":"openxr_control","enable":1})", "OpenXR enable refused (not compiled or rendering)"},
  });
}

TEST_F(DebugPassCommands, RepliesParse) {
  TvTempDir dir;
  debug_server_set_output_dir(dir.str().c_str());
  // Each row names a request, one key of its reply and the value expected there. Without "on" the
  // refuse switch turns on, so the second row turns it off again. A count of 0 is accepted for
  // render_pass_dump but not for stereo_dump, where 100 is the upper limit.
  expect_replies({
      {R"({"id":1,"cmd":"render_pass_refuse"})", "on", 1},
      {R"({"id":2,"cmd":"render_pass_refuse","on":0})", "on", 0},
      {R"({"id":3,"cmd":"render_pass_dump","path":"passes","count":0})", "count", 0},
      {R"({"id":4,"cmd":"stereo_dump","path":"pairs","count":100})", "count", 100},
      {R"({"id":5,"cmd":"render_pass_stats"})", "last_failure", nullptr},
      {R"({"id":6,"cmd":"openxr_hands"})", "age_ms", 4294967295u},
      {R"({"id":7,"cmd":"openxr_control","enable":0,"recenter":1})", "enabled", 0},
      {R"({"id":8,"cmd":"openxr_input"})", "p1_source", 0},
      {R"({"id":9,"cmd":"stereo_stats"})", "captures", json::array()},
  });
  // Resets the output folder while the temporary directory still exists. The stats request below
  // needs no folder.
  debug_server_set_output_dir(nullptr);
  const json stats = ask(R"({"id":10,"cmd":"render_pass_stats"})");
  for (const char* key : {"dropped", "admission", "span_fail"}) EXPECT_TRUE(stats[key].is_object()) << key;
}

TEST_F(DebugPassCommands, ViewsArriveAsFourLinesOfOneObject) {
  std::string text = raw(R"({"id":1,"cmd":"openxr_views"})");
  // This reply spans several lines, so a reader that stops at the first newline would get only
  // part of the object. The helper ask_joined puts the lines together before parsing.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  const json r = ask_joined(R"({"id":1,"cmd":"openxr_views"})");
  ASSERT_EQ(r["eyes"].size(), 2u);
  EXPECT_EQ(r["eyes"][1]["eye"], 1);
  // Nine values, as for a 3 by 3 rotation matrix.
  EXPECT_EQ(r["eyes"][0]["rotation_q12"].size(), 9u);
}

}  // namespace
