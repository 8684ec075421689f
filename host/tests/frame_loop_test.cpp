// The per-VBlank host work's phase order per scenario, recorded by the neighbour fakes, with the
// real GPU raising the VBlank edges.
#include <gtest/gtest.h>

#include <SDL3/SDL_init.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "diag/diag_services.h"
#include "gpu/gpu.h"
#include "host/frame_loop.h"
#include "host/frame_pacing.h"
#include "host/frame_session.h"
#include "host/sw_present.h"
#include "host/tests/fakes/frame_neighbour_fakes.h"
#include "host/tests/frame_test_support.h"
#include "testing/child_process.h"
#include "debug/crash_trace.h"
#include "runtime/exec/fntrace.h"
#include "mods/mod_runtime.h"

namespace {

using Log = std::vector<std::string>;

// Runs on each frame tested here, even one whose event drain answers false; such a frame goes from
// here straight to kTail.
const Log kHead = {"input_route_session_boundary", "vblank_input_frame_begin",
                   "openxr_ready_report_tick", "exit_after_tick", "vblank_shortcuts_begin", "drain_host_events"};
// Runs when the drain lets the frame go on, with or without a window. What a windowed frame adds
// for presenting comes after it.
const Log kMiddle = {"vblank_hotkeys_and_menus", "vblank_offline_frame_step", "vblank_rumble_step",
                     "latency_ring_frame_begin", "cdrom_savestate_boost_vblank", "vblank_load_detection",
                     "vblank_audio_and_fast_forward", "mod_frame_hooks_run"};
// Closes the frame on every path tested below: headless, presented, skipped, held and stopped.
const Log kTail = {"psx_selfcheck_flush_load", "dynres_tick"};

// Keeps the order of the parts. The result is compared with the whole log, so a missing, extra or
// swapped phase fails the test.
Log join(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class FrameLoopTest : public FrameHostTest {};

// An exact match with the three common parts shows that none of the presenting phases ran, while
// the frame counter still moves by one.
TEST_F(FrameLoopTest, HeadlessDoesTheFrameButNeverPresentsOrPaces) {
  start_headless();
  const uint64_t frame = s_frame_count;
  const uint64_t presented = present_ring_total();  // what earlier cases of this process presented
  g_frame_fakes.log.clear();
  gpu_vblank_tick();
  EXPECT_EQ(g_frame_fakes.log, join({kHead, kMiddle, kTail}));
  EXPECT_EQ(s_frame_count, frame + 1);
  EXPECT_EQ(present_ring_total(), presented);
}

TEST_F(FrameLoopTest, WindowedPresentsLast) {
  if (!start_window()) GTEST_SKIP() << "no display";
  show_test_display(320, 240);
  // Cleared only after the window and the picture are set up, so the log holds the phases of a
  // single VBlank.
  g_frame_fakes.log.clear();
  const uint64_t ring = present_ring_total();
  gpu_vblank_tick();
  const Log present = {"vblank_speed_frame_skip", "vblank_low_latency_input", "host_osd_draw_sdl", "latency_ring_mark 2",
                       "present ok", "latency_ring_mark 3", "netplay_note_present"};
  EXPECT_EQ(g_frame_fakes.log, join({kHead, kMiddle, present, kTail}));
  EXPECT_EQ(present_ring_total(), ring + 1);
}

// Three ways to present nothing, each leaving the frame at another point: a skip right after
// vblank_speed_frame_skip, a held frame one phase later, and a false drain answer before kMiddle.
TEST_F(FrameLoopTest, SkippedHeldAndStoppedFramesPresentNothing) {
  if (!start_window()) GTEST_SKIP() << "no display";
  show_test_display(320, 240);
  const Log skip_head = join({kHead, kMiddle, {"vblank_speed_frame_skip"}});

  g_frame_fakes.skip_frame = 1;
  g_frame_fakes.log.clear();
  gpu_vblank_tick();
  EXPECT_EQ(g_frame_fakes.log, join({skip_head, kTail}));
  g_frame_fakes.skip_frame = 0;

  // A 24-bit display whose height changed is held for the next VBlanks.
  gpu_write_gp1(0x08000010);  // 24-bit colour
  // Rows 16 to 250 give 234 lines, where the test picture had 16 to 256, which is 240.
  gpu_write_gp1(0x07000000 | ((250u << 10) | 16));
  g_frame_fakes.log.clear();
  gpu_vblank_tick();
  EXPECT_EQ(g_frame_fakes.log, join({skip_head, {"vblank_low_latency_input"}, kTail}));

  // The changed display is still set, but the drain ends the frame before the display is looked
  // at.
  g_frame_fakes.drain_answer = false;
  g_frame_fakes.log.clear();
  const uint64_t ring = present_ring_total();
  gpu_vblank_tick();
  EXPECT_EQ(g_frame_fakes.log, join({kHead, kTail}));
  EXPECT_EQ(present_ring_total(), ring);
}

TEST_F(FrameLoopTest, TheFrameEndStepRunsWhenAPhaseThrows) {
  start_headless();
  // One probe for each of the two direct calls below. The second sets load.turbo to 1, so their
  // lines on stderr can be told apart, and the final n=2 shows that the frame that threw was
  // counted too.
  s_post_load_probe_left = 2;
  g_frame_fakes.throw_in_rumble = true;
  testing::internal::CaptureStderr();
  EXPECT_THROW(sdl_vblank_present_body(), std::runtime_error);
  g_frame_fakes.throw_in_rumble = false;
  g_frame_fakes.load.turbo = 1;
  sdl_vblank_present_body();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("turbo=0 reached=0"), std::string::npos) << err;  // probe 1: the phase threw
  EXPECT_NE(err.find("turbo=1 reached=0"), std::string::npos) << err;  // probe 2: headless, not presented
  EXPECT_NE(err.find("post_load_probe DONE: n=2"), std::string::npos) << err;
}

TEST_F(FrameLoopTest, AnUnavailableDiscShowsItsToast) {
  start_headless();
  // A plug-in of the committed plan asks for disc 2 now, once the game runs.
  RuntimeMods& mods = TessivaneV4::state();
  static const TessivaneV4::ModResolution::Plugin plugin{"psx.test", "pkg", "feat"};
  // The provider is registered while activating is set and current_plugin points at the plug-in,
  // as it would be from the plug-in's own activation. Both are cleared again before the VBlank.
  mods.initialised = mods.committed_plan.ok = mods.activating = true;
  mods.current_plugin = &plugin;
  psx_mod_set_disc_request_provider([](int32_t* now) {
    *now = 1;
    return int32_t{2};
  });
  mods.activating = false;
  mods.current_plugin = nullptr;
  fntrace_restore_game_started(1);
  g_frame_fakes.disc_poll_answer = 2;
  gpu_vblank_tick();
  // The provider, the mod state and the game-started flag belong to the process and TearDown
  // leaves them alone. They are put back before the ASSERT, because a failing one would return
  // from the test at once.
  psx_mod_set_disc_request_provider(nullptr);
  fntrace_restore_game_started(0);
  mods.initialised = mods.committed_plan.ok = false;
  ASSERT_EQ(g_frame_fakes.osd.size(), 1u);
  EXPECT_EQ(g_frame_fakes.osd[0], "Disc unavailable. Open game menu to choose another.@5000");
}

// A mod plan an expected-byte guard refused is said on screen, once, after any start note shown
// before it.
TEST_F(FrameLoopTest, RefusedModPlanIsShownOnce) {
  start_headless();
  const std::string refusal = "Mods not applied: t.code finds other bytes than it expects at 0x80010000";
  TessivaneV4::state().refusal_to_show = refusal;
  g_frame_fakes.osd.clear();
  // After a start note's 360 VBlanks another 440 remain, so a refusal shown a second time in them
  // would be counted. Counting only the exact text lets other notes appear in between.
  for (int i = 0; i < 800; ++i) gpu_vblank_tick();  // past a start note's 360 VBlanks on screen
  EXPECT_EQ(std::count(g_frame_fakes.osd.begin(), g_frame_fakes.osd.end(), refusal + "@6000"), 1);
}

}  // namespace

TEST_F(FrameLoopTest, ACompletedRouteEndsTheRunWithItsStatus) {
  // The child's exit handlers would close a display connection it shares with this process.
  if (SDL_WasInit(SDL_INIT_VIDEO)) GTEST_SKIP() << "a window of an earlier case is open in this process";
  start_headless();
  for (const int status : {0, 3, 2}) {
    // The end of a route ends the process, so each status needs its own child. The 9 is returned
    // only if the VBlank comes back, and it matches none of the expected codes.
    const TvChildResult r = tv_run_in_child({}, [&] {
      // The run ends inside the VBlank call, so the origin can only be printed by an exit handler.
      std::atexit([] { std::printf("origin=%s\n", psx_crash_trace_exit_origin()); });
      g_frame_fakes.route_status = status;
      gpu_vblank_tick();
      return 9;
    });
    EXPECT_EQ(r.exit_code, status) << r.err;
    EXPECT_NE(r.out.find("origin=input_route_markers_complete"), std::string::npos) << r.out;
  }
}
