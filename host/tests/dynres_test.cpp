// Dynamic resolution's host side over the render passes' controllers and a fake OpenGL scale: the
// floor and the set-up line, the first tick, the holds and their reasons, the forced level, and steps
// the controllers take on slow and fast frames.
#include "host/dynres.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame_loop.h"
#include "host/frame_pacing.h"
#include "host/host_window.h"
#include "host/video_resolution.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "runtime/exec/fntrace.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// The ceiling and current level of the fake OpenGL scale. Apart from resets, only fake_step
// changes the level, so it shows what the code under test really applied.
int s_ceiling = 8;
int s_level = 8;
std::vector<int> s_steps;
int s_ledger_reads = 0;
// The clock counts microseconds, as the frequency set in SetUp is 1,000,000. It is not reset
// between tests and only moves forward, so expected times are worked out from its current value.
uint64_t s_counter = 1000000;
int s_render_thread = 0;
// Records each switching on or off of the render thread's measuring. The function that fills it
// stands outside the unnamed namespace, because it must have external linkage to be the one the
// host code calls.
std::vector<int> s_measure;

}  // namespace

// The OpenGL presenter as dynamic resolution sees it.
void gl_renderer_render_thread_measure(int on) { s_measure.push_back(on); }

namespace {

int fake_ceiling() { return s_ceiling; }
void fake_stats(GlDynresStats* out) {
  *out = GlDynresStats{};
  out->current = s_level;
  out->ceiling = s_ceiling;
}
// Applies the level at once and moves the clock by 2000 ticks. This is where the 2 ms in
// last_step_ms and in the trace come from.
int fake_step(int level) {
  s_steps.push_back(level);
  s_level = level;
  s_counter += 2000;  // a step takes 2 ms
  return 1;
}
// Reports no load at all; the count of reads shows whether a tick got as far as measuring.
void fake_ledger(uint64_t out6[6]) {
  ++s_ledger_reads;
  for (int i = 0; i < 6; ++i) out6[i] = 0;
}

}  // namespace

namespace {

class Dynres : public testing::Test {
 protected:
  void SetUp() override {
    g_dynres_counter = [] { return s_counter; };
    g_dynres_frequency = [] { return uint64_t(1000000); };
    g_dynres_display_height = [] { return 1440; };
    g_dynres_render_thread_active = [] { return s_render_thread; };
    g_dynres_gl_ceiling = fake_ceiling;
    g_dynres_gl_stats = fake_stats;
    g_dynres_gl_step = fake_step;
    g_dynres_gl_ledger = fake_ledger;
    g_gl_active = true;
    // With 240 reference lines, the minimum of 720 lines set below makes a floor of 3x, and the
    // ceiling of 8x means 1920 lines.
    g_video_ref_lines = 240;
    g_video_match_max_lines = 0;
    g_video_dynres_min = 720;
    g_frame_period_ms = 1000.0 / 60;
    s_ceiling = s_level = 8;
    s_steps.clear();
    s_ledger_reads = 0;
    s_render_thread = 0;
    s_measure.clear();
    fntrace_restore_game_started(0);
  }
  // Runs the real set-up and returns what it printed. Tests that ignore the text call it just to
  // start the controller quietly.
  static std::string setup_line() {
    testing::internal::CaptureStdout();
    dynres_setup();
    return testing::internal::GetCapturedStdout();
  }
  // The clock moves before the tick, so the tick sees a frame that lasted ms milliseconds.
  static void tick_after_ms(int ms) {
    s_counter += uint64_t(ms) * 1000;
    dynres_tick();
  }
};

#ifndef DYNRES_ENV_ONLY
// A positive minimum is a number of lines: 720 / 240 gives 3x. The code -105 gives 5x, -112 would
// go past the ceiling and is cut to 8x, and -2 takes the display's 1440 lines, so 6x. A floor
// equal to the ceiling leaves nothing to control and is reported as inert.
TEST_F(Dynres, FloorFromTheMinimumAndTheSetupLine) {
  struct Case {
    int ceiling, min_code;
    const char* line;
  } cases[] = {
      {8, 720, "tessivane: dynamic resolution on: 3x..8x (720..1920 lines)\n"},
      {3, 720, "tessivane: dynamic resolution inert (floor = ceiling): 3x..3x (720..720 lines)\n"},
      {8, -105, "tessivane: dynamic resolution on: 5x..8x (1200..1920 lines)\n"},
      {8, -112, "tessivane: dynamic resolution inert (floor = ceiling): 8x..8x (1920..1920 lines)\n"},
      {8, -2, "tessivane: dynamic resolution on: 6x..8x (1440..1920 lines)\n"},  // the display's 1440 lines
      {8, 1, "tessivane: dynamic resolution on: 1x..8x (240..1920 lines)\n"},
      {4, 240, "tessivane: dynamic resolution on: 1x..4x (240..960 lines)\n"},
  };
  for (const Case& c : cases) {
    s_ceiling = c.ceiling;
    g_video_dynres_min = c.min_code;
    EXPECT_EQ(setup_line(), c.line) << c.min_code;
  }
  s_ceiling = 1;
  // SetUp does not reset this switch, so it is put back to -1 below.
  g_video_dynres_env = 1;
  EXPECT_EQ(setup_line(),
            "tessivane: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or "
            "dual raster)\n");
  EXPECT_FALSE(g_dynres.active);
  g_video_dynres_env = -1;
  g_gl_active = false;
  s_ceiling = 8;
  EXPECT_EQ(setup_line(), "");
}

TEST_F(Dynres, InertControllerNeverTicksAndForceOnInactiveAnswersMinusOne) {
  // The minimum of 720 lines also gives 3x, so floor and ceiling meet and the controller stays
  // inert.
  s_ceiling = 3;
  setup_line();
  tick_after_ms(16);
  tick_after_ms(16);
  // No ledger read means that both ticks returned before measuring anything.
  EXPECT_EQ(s_ledger_reads, 0);
  EXPECT_EQ(psx_dynres_force(2), -1);
  int enabled = -1, floor = -1;
  // Null is allowed for values the caller does not want. The floor is reported as 0, not 3, while
  // the controller is inert.
  psx_dynres_summary(&enabled, nullptr, &floor, nullptr);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(floor, 0);
}

TEST_F(Dynres, FirstTickOnlySnapshotsThenGameEntryAndLoadsHold) {
  setup_line();
  ASSERT_TRUE(g_dynres.active);
  // The first tick has no earlier reading to compare with, so it takes one and decides nothing.
  tick_after_ms(16);
  EXPECT_EQ(s_ledger_reads, 1);
  EXPECT_EQ(g_dynres.direct.hold_until, 0.0);
  EXPECT_EQ(g_dynres.hold_reason, "");
  EXPECT_TRUE(s_steps.empty());

  tick_after_ms(16);
  EXPECT_EQ(g_dynres.hold_reason, "boot");
  EXPECT_EQ(g_dynres.direct.hold_until, 0.0);  // boot pins without a hold

  fntrace_restore_game_started(1);
  tick_after_ms(16);
  // Taken after the tick, but no step moved the clock in between, so this is the time the tick
  // itself saw.
  const double t = double(s_counter) / 1e6;
  EXPECT_EQ(g_dynres.hold_reason, "game entry");
  EXPECT_DOUBLE_EQ(g_dynres.direct.hold_until, t + 5);

  tick_after_ms(16);
  EXPECT_EQ(g_dynres.hold_reason, "game entry");  // kept while the hold lasts
  // The request only waits in pending_hold; the next tick turns it into a hold and sets it back to
  // 0.
  dynres_post_pause_hold(2.0);
  tick_after_ms(16);
  EXPECT_EQ(g_dynres.hold_reason, "savestate load");
  // At least, not equal: the entry hold of 5 s is only 32 ms old and ends later than the new 2 s,
  // so a load must not shorten it. The tiny allowance is for rounding.
  EXPECT_GE(g_dynres.direct.hold_until, double(s_counter) / 1e6 + 2.0 - 1e-9);
  EXPECT_EQ(g_dynres.pending_hold, 0.0);
  char json[2048];
  psx_dynres_status_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"hold\":\"savestate load\""), std::string::npos) << json;
  EXPECT_NE(std::string(json).find("\"enabled\":1,\"requested\":"), std::string::npos) << json;
}

TEST_F(Dynres, RenderThreadSwitchReinitialisesItsControllerAndShortensTheEntryHold) {
  setup_line();
  tick_after_ms(16);
  // Forced before the switch, so that the render thread's controller has a level other than the
  // ceiling to take over.
  psx_dynres_force(6);
  s_render_thread = 1;
  fntrace_restore_game_started(1);
  // One tick handles both the switch to the render thread and the game entry.
  tick_after_ms(16);
  const double t = double(s_counter) / 1e6;
  EXPECT_EQ(s_measure, std::vector<int>{1});
  EXPECT_EQ(g_dynres.rt.level, 6);  // from the OpenGL level
  EXPECT_EQ(g_dynres.rt.floor, 3);
  EXPECT_EQ(g_dynres.rt.ceiling, 8);
  EXPECT_EQ(g_dynres.hold_reason, "game entry");
  EXPECT_DOUBLE_EQ(g_dynres.rt.hold_until, t + 0.5);  // game entry holds half a second here
  EXPECT_EQ(g_dynres.rt.stepdown_armed, 1);
  char json[2048];
  psx_dynres_status_json(json, sizeof json);
  EXPECT_EQ(std::string(json).rfind("\"mode\":\"render_thread\",\"enabled\":1,", 0), 0u) << json;
  // Going back has to turn measuring off and hold the direct controller for one second.
  s_render_thread = 0;
  tick_after_ms(16);
  EXPECT_EQ(s_measure, (std::vector<int>{1, 0}));
  EXPECT_EQ(g_dynres.hold_reason, "render thread stopped");
  EXPECT_DOUBLE_EQ(g_dynres.direct.hold_until, double(s_counter) / 1e6 + 1.0);
  EXPECT_EQ(g_dynres.direct.forced, 6);  // the forced level carries over
}

TEST_F(Dynres, ForceStepsAtOnceAndZeroReleases) {
  setup_line();
  // The step happens inside the call, with no tick in between.
  EXPECT_EQ(psx_dynres_force(5), 5);
  EXPECT_EQ(s_steps, std::vector<int>{5});
  EXPECT_EQ(g_dynres.last_from, 8);
  EXPECT_EQ(g_dynres.last_to, 5);
  EXPECT_DOUBLE_EQ(g_dynres.last_step_ms, 2.0);
  // Level 1 is below the floor of 3x, so 3 is applied, and 3 is also what is remembered as forced.
  EXPECT_EQ(psx_dynres_force(1), 3);  // limited to the floor
  EXPECT_EQ(g_dynres.direct.forced, 3);
  EXPECT_EQ(psx_dynres_force(0), 3);  // released: the current level stays
  EXPECT_EQ(g_dynres.direct.forced, 0);
  // Still two steps: releasing the forced level did not cause a third.
  EXPECT_EQ(s_steps, (std::vector<int>{5, 3}));
  int enabled = 0, level = 0, floor = 0, ceiling = 0;
  psx_dynres_summary(&enabled, &level, &floor, &ceiling);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(floor, 3);
  EXPECT_EQ(ceiling, 8);
}

#else
// Only this case, in a binary that never reads PSX_DYNRES_FORCE itself.
TEST_F(Dynres, ForcedFromTheEnvironmentActivatesAnInertController) {
  const TvChildResult r = tv_run_in_child({{{"PSX_DYNRES_FORCE", "4"}}, {}}, [] {
    s_ceiling = 3;  // floor 3 = ceiling 3: inert, yet forced on
    dynres_setup();
    // The forced 4 is above the ceiling and is cut to 3. The fake level started at 8, so finding 3
    // shows that the set-up itself made the step.
    return g_dynres.active && s_level == 3 ? 0 : 1;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out;
}


TEST_F(Dynres, TraceHasItsHeaderAndAStepLine) {
  const TvTempDir dir("tv_dynres");
  const std::string path = dir.file("trace.csv");
  const TvChildResult r = tv_run_in_child({{{"PSX_DYNRES_TRACE", path}}, {}}, [] {
    dynres_setup();
    // The force comes before the first tick, so its step is the first thing the trace has to
    // report.
    psx_dynres_force(5);
    tick_after_ms(16);
    tick_after_ms(16);
    return 0;
  });
  ASSERT_TRUE(r.exited);
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char text[512] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  // The time 0.034 s is the 2 ms of the step plus two frames of 16 ms. The load, late and vblank
  // columns stay empty on a step line.
  EXPECT_EQ(std::string(text, n), "t_s,level,load,late,vblank_hz,decision\n0.034,5,,,,step 8->5 2.00 ms interval 16.00 ms\n");
}

// The real controllers on the fake clock: frames above level 4 are slow (25 ms of work), the others
// take 3 ms and wait 14 ms for the pacer. The trace shows the step down and the steps back up, and a
// relapse into the slow level leaves it blocked in the status.
TEST_F(Dynres, SlowFramesStepDownAndHeadroomStepsBackUp) {
  const TvTempDir dir("tv_dynres");
  const std::string path = dir.file("steps.csv");
  const TvChildResult r = tv_run_in_child({{{"PSX_DYNRES_TRACE", path}}, {}}, [] {
    g_video_dynres_min = 240;  // floor 1
    dynres_setup();
    // Without a started game the controller stays pinned with the reason "boot" and would not
    // step.
    fntrace_restore_game_started(1);
    int lowest = 8;
    char json[2048] = "";
    // Ends at the first relapse, which fills json, or after 3000 frames, so a controller that
    // never relapses fails the test instead of hanging it.
    for (int i = 0; i < 3000 && !json[0]; ++i) {
      // 25 ms is well over the period of about 16.7 ms, so these frames are late.
      if (s_level > 4) {
        tick_after_ms(25);
      } else {
        // 14000 ticks of pacer wait in a frame of 17 ms leave 3 ms of work, the headroom that lets
        // the level rise again.
        g_frame_report_wait_ticks += 14000;
        tick_after_ms(17);
      }
      lowest = std::min(lowest, s_level);
      if (g_dynres.direct.relapses) psx_dynres_status_json(json, sizeof json);
    }
    std::printf("%s\n", json);
    // Level 5 is the lowest slow one, so it is the level a climb from 4 falls back from and the
    // one that must be listed as blocked.
    return lowest <= 4 && std::strstr(json, "\"up_blocked\":{\"5\":") ? 0 : 1;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text(1 << 20, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  const size_t down = text.find("busy with late frames");
  ASSERT_NE(down, std::string::npos) << text.substr(0, 2000);
  // The search starts at the step down, so a step up written before it would not count.
  EXPECT_NE(text.find("headroom", down), std::string::npos);
}
#endif

}  // namespace
