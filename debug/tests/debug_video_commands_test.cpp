// Video information and setting commands over real loopback sockets, against a recording host table
// (video settings, the forced dynamic-resolution level), the OpenGL scale steps and recording fakes
// of the texture session.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_commands.h"
#include "debug/debug_host.h"
#include "debug/tests/debug_command_fixture.h"
#include "gpu/gpu.h"
#include "overlay/psx_menu_host.h"
#include "render/gl/gl_renderer.h"
#include "textures/gpu_hd_textures.h"

namespace {

// Sends video commands as JSON requests and checks the replies against one global record, which
// stands in for the host, the renderer and the texture session. The fakes below answer from that
// record and write what they were asked into it, so a test can prepare an answer, send a command
// and then see which calls arrived and in what order. The fixture resets the record and installs
// the fakes before the base fixture starts, and the base is taken down before the host table is
// withdrawn.
struct VideoFakes {
  PsxHostVideoSettings current{};
  PsxHostVideoSettings applied{};
  int applies = 0;
  int dynres_on = 0, dynres_level = 2;
  GlDynresStats stats{};
  std::string steps;
  bool repaint_on_step = false;
  std::string hd_root;
  int hd_dump = 0, hd_replacements = 0;
  std::string hd_calls;
};
VideoFakes g_fake;

}  // namespace

namespace {

void fake_video_current(PsxHostVideoSettings* out) { *out = g_fake.current; }
// Keeps the whole settings struct, so a test can see fields the command should have left alone.
// The fixed 2 comes back to the client as restart.
uint32_t fake_video_apply_live(const PsxHostVideoSettings* want) {
  g_fake.applied = *want;
  ++g_fake.applies;
  return 2;
}
// Reports what was last applied, so the applied_ values in a reply show that the settings really
// went through the host.
void fake_video_resolution_applied(int32_t* ir, int32_t* ss, int32_t* live_capable, int32_t* live_failed) {
  *ir = g_fake.applied.internal_resolution;
  *ss = g_fake.applied.supersample_milli;
  *live_capable = 1;
  *live_failed = 0;
}
// Returns -1 while dynamic resolution is off. When on, a positive scale is returned as the level,
// and 0 releases the force and gives the record's own level, 2 by default.
int fake_dynres_force(int scale) { return g_fake.dynres_on ? (scale > 0 ? scale : g_fake.dynres_level) : -1; }

// The host's video settings and dynamic resolution recorded; the rest as the idle host answers.
DebugHost video_host() {
  DebugHost host = debug_host_idle();
  host.video_current = fake_video_current;
  host.video_apply_live = fake_video_apply_live;
  host.video_resolution_applied = fake_video_resolution_applied;
  host.dynres_force = fake_dynres_force;
  return host;
}
// The table is installed by pointer, so it lives at namespace scope and outlasts each test.
const DebugHost kVideoHost = video_host();

void fake_dynres_stats(GlDynresStats* out) { *out = g_fake.stats; }
// Notes the level and makes it current, so the order of steps can be read back as text such as
// 4;2; afterwards.
int fake_step_scale(int level) {
  g_fake.steps += std::to_string(level) + ";";
  g_fake.stats.current = level;
  g_fake.stats.total_ms = 1.5;
  g_fake.stats.rects = 3;
  // A renderer that loses coherence at scale 3 leaves a changed pixel behind.
  if (g_fake.repaint_on_step && level == 3) gpu_get_vram()[5 * 1024 + 5] ^= 1;
  return level >= 1 ? 1 : 0;
}

}  // namespace
// These four functions sit outside the unnamed namespace because they define functions declared in
// the texture header, which the commands have to be able to link to. The root pointer refers to
// the record's string and is valid only until that string changes.
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
  *out = {};
  out->root = g_fake.hd_root.c_str();
  out->dump = g_fake.hd_dump;
  out->replacements = g_fake.hd_replacements;
  out->active = !g_fake.hd_root.empty();
  out->replacement_count = 7;
  // The quotes check that the reply escapes text, since unescaped they would break its JSON.
  out->diagnostic = "pack \"ok\"";
}
// The call is noted before it can be refused, so failed attempts show up too. With both switches
// at 0 it writes an error text and returns 0, leaving the record's switches unchanged.
int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, size_t size) {
  g_fake.hd_calls += std::string("configure ") + root + " " + std::to_string(replacements) + " " +
                     std::to_string(dump) + ";";
  if (replacements == 0 && dump == 0) return std::snprintf(error, size, "nothing to do"), 0;
  g_fake.hd_replacements = replacements, g_fake.hd_dump = dump;
  return 1;
}
int gpu_hd_textures_reload(char*, size_t) {
  g_fake.hd_calls += "reload;";
  return 1;
}
void gpu_hd_textures_set_dump_enabled(int on) {
  g_fake.hd_calls += "dump " + std::to_string(on) + ";";
  g_fake.hd_dump = on;
}

class DebugVideoCommands : public DebugCommands {
 protected:
  void SetUp() override {
    g_fake = VideoFakes{};
    g_fake.current.internal_resolution = 1;
    g_fake.current.supersample_milli = 1000;
    // An arbitrary marker that video_set does not touch; the test later checks that it passes
    // through unchanged.
    g_fake.current.renderer = 1;
    g_debug_gl_dynres_stats = fake_dynres_stats;
    g_debug_gl_step_scale = fake_step_scale;
    debug_host_install(&kVideoHost);
    DebugCommands::SetUp();
  }
  void TearDown() override {
    DebugCommands::TearDown();
    debug_host_install(nullptr);
  }
};

// Both ends of each range are tried. Request 5 pairs a good resolution with a bad supersample, and
// the zero applies afterwards show that the good half is not applied alone.
TEST_F(DebugVideoCommands, VideoSetChecksThenAppliesOnlyWhatIsGiven) {
  expect_errors({
      {R"({"id":1,"cmd":"video_set"})", "video_set needs internal_resolution and/or supersample"},
      {R"({"id":2,"cmd":"video_set","internal_resolution":0})",
       "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
      {R"({"id":3,"cmd":"video_set","internal_resolution":8641})",
       "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
      {R"({"id":4,"cmd":"video_set","supersample":999})", "invalid supersample (1000..4000 thousandths)"},
      {R"({"id":5,"cmd":"video_set","internal_resolution":2,"supersample":4001})",
       "invalid supersample (1000..4000 thousandths)"},
  });
  EXPECT_EQ(g_fake.applies, 0);

  // The raw reply is used because the empty line at its end is part of what is tested; the JSON is
  // then cut off at the first newline.
  const std::string reply = raw(R"({"id":6,"cmd":"video_set","internal_resolution":-2})");
  EXPECT_EQ(reply.substr(reply.size() - 2), "\n\n");  // the reply ends with an empty line
  const json r = json::parse(reply.substr(0, reply.find('\n')));
  EXPECT_EQ(r["restart"], 2);
  EXPECT_EQ(r["internal_resolution"], -2);
  EXPECT_EQ(r["supersample"], 1000);  // left as it was
  EXPECT_EQ(r["applied_internal_resolution"], -2);
  EXPECT_EQ(g_fake.applied.renderer, 1);  // the rest of the settings pass through
  EXPECT_EQ(ask(R"({"id":7,"cmd":"video_set","supersample":4000})")["applied_supersample"], 4000);
}

TEST_F(DebugVideoCommands, VideoInfoAndTiming) {
  const json r = ask(R"({"id":1,"cmd":"video_info"})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["backend"], "software");
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  EXPECT_EQ(r["display_h"], d.height);
  // A scale below 1 counts as 1, so the line count never drops below the display height.
  EXPECT_EQ(r["internal_lines"], d.height * std::max(1, r["effective_scale"].get<int>()));
  for (const char* key : {"gl", "gl_swap_interval", "hires_window_mib", "drawable_h", "alloc_scale"})
    EXPECT_TRUE(r.contains(key)) << key;
  EXPECT_EQ(ask(R"({"id":2,"cmd":"display_timing"})")["ok"], true);
}

// Starts with the refusals while everything is off, then turns the feature on and runs the check
// with a steady renderer and with one that damages a pixel.
TEST_F(DebugVideoCommands, DynamicResolution) {
  expect_errors({
      {R"({"id":1,"cmd":"dynres_force"})", "need scale (0 releases)"},
      {R"({"id":2,"cmd":"dynres_force","scale":3})", "dynamic resolution is not on"},
      {R"({"id":3,"cmd":"dynres_check"})", "need seq"},
      {R"({"id":4,"cmd":"dynres_check","seq":"2"})", "runtime scale steps are not available"},
  });
  g_fake.dynres_on = 1;
  json r = ask(R"({"id":5,"cmd":"dynres_force","scale":0})");
  EXPECT_EQ(r["forced"], 0);
  EXPECT_EQ(r["level"], 2);
  EXPECT_EQ(ask(R"({"id":6,"cmd":"dynres_force","scale":4})")["forced"], 1);

  // Level 2 is where the check starts and must return to, so asking for 4 gives the steps 4;2;
  // although the reply lists a single step.
  g_fake.stats.current = 2;
  g_fake.stats.ceiling = 4;
  r = ask(R"({"id":7,"cmd":"dynres_check","seq":"4"})");
  ASSERT_EQ(r["steps"].size(), 1u);
  EXPECT_EQ(r["steps"][0]["to"], 4);
  EXPECT_EQ(r["steps"][0]["same"], 1);
  EXPECT_EQ(r["mismatches"], 0);
  EXPECT_EQ(r["hash0"].get<std::string>().size(), 16u);
  EXPECT_EQ(g_fake.steps, "4;2;");  // stepped back to where it started

  g_fake.steps.clear();
  g_fake.repaint_on_step = true;
  r = ask(R"({"id":8,"cmd":"dynres_check","seq":"1,3,4"})");
  ASSERT_EQ(r["steps"].size(), 3u);
  EXPECT_EQ(r["steps"][0]["same"], 1);
  EXPECT_EQ(r["steps"][1]["same"], 0);
  EXPECT_EQ(r["steps"][2]["same"], 0);
  // Level 1 still matches, 3 flips the pixel, and 4 and the return to 2 keep the damage. That they
  // count as well shows that the comparison is with the state at the start, not with the step
  // before.
  EXPECT_EQ(r["mismatches"], 3);  // both later steps and the restore
  EXPECT_EQ(g_fake.steps, "1;3;4;2;");
}

TEST_F(DebugVideoCommands, ReplacementTextures) {
  json r = ask(R"({"id":1,"cmd":"hd_textures"})");
  EXPECT_EQ(r["root"], "");
  EXPECT_EQ(r["replacement_backend_supported"], false);
  EXPECT_EQ(r["diagnostic"], "pack \"ok\"");
  expect_errors({
      {R"({"id":2,"cmd":"hd_textures","dump":2})", "replacements and dump must be 0 or 1"},
      {R"({"id":3,"cmd":"hd_textures","dump":1})", "no texture pack is configured; enable the mod and click Play"},
  });
  g_fake.hd_root = "/packs/a";
  // The dump switch alone has its own call, so configure is not used and the reload asked for
  // follows separately.
  r = ask(R"({"id":4,"cmd":"hd_textures","dump":1,"reload":1})");
  EXPECT_EQ(r["dump"], true);
  EXPECT_EQ(g_fake.hd_calls, "dump 1;reload;");
  g_fake.hd_calls.clear();
  r = ask(R"({"id":5,"cmd":"hd_textures","replacements":1,"reload":1})");
  // Changing replacements goes through configure, which takes the dump state left at 1 by the
  // request before. The reload is not sent on top of it.
  EXPECT_EQ(g_fake.hd_calls, "configure /packs/a 1 1;");  // the current dump switch, no reload
  EXPECT_EQ(r["replacements"], true);
  // The error text comes from the fake, so this shows that a refusal by configure reaches the
  // client word for word.
  expect_errors({{R"({"id":6,"cmd":"hd_textures","replacements":0,"dump":0})", "nothing to do"}});
}
