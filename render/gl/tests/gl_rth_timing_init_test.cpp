// Frame timing and the swap's blocking rule in children of a process that never opened a window
// itself: without timer queries frames are timed on the CPU alone; three blocked swaps turn driver
// vsync off.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_rt_internal.h"
#include "render/gl/present_vsync.h"
#include "render/gl/render_thread.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/gl/tests/rth_timing_support.h"
#include "testing/child_process.h"

namespace {

// The GPU part is optional: without the query entry points, or with PSX_DYNRES_GPU_TIMER=0, frames
// are timed on the CPU alone.
TEST(GlRthTimingChild, WithoutTimerQueriesFramesAreTimedOnTheCpuAlone) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  const struct {
    const char* name;
    const char* missing;
    const char* env;
  } cases[] = {{"no glBeginQuery", "glBeginQuery", nullptr},
               {"no glGetQueryObjectui64v", "glGetQueryObjectui64v", nullptr},
               {"PSX_DYNRES_GPU_TIMER=0", nullptr, "0"},
               {"PSX_DYNRES_GPU_TIMER=1", nullptr, "1"}};
  for (const auto& c : cases) {
    TvChildResult r = tv_run_in_child({}, [&] {
      if (c.env) setenv("PSX_DYNRES_GPU_TIMER", c.env, 1);
      g_gl_test_hooks.missing_proc = c.missing;
      if (!gl_test_init_in_child(1)) return 10;
      static std::vector<uint16_t> vram(1024 * 512);
      GL_BACKEND.init(vram.data());
      gr_set_backend(1);
      if (!gl_renderer_render_thread_start(2)) return 11;
      gl_renderer_render_thread_measure(1);
      rth_run_frames(10);
      if (c.env && c.env[0] == '1') rth_run_until_gpu_frames(1);
      rth_flush();
      rth_run_frames(10);
      gl_renderer_render_thread_stop();
      const RthCosts k = rth_costs();
      printf("frames=%llu gpu_frames=%llu cpu=%d dropped=%llu\n", (unsigned long long)k.frames,
             (unsigned long long)k.gpu_frames, k.cpu > 0, (unsigned long long)k.dropped);
      gl_renderer_shutdown();
      return 0;
    });
    ASSERT_TRUE(r.exited) << c.name << r.err;
    ASSERT_EQ(r.exit_code, 0) << c.name << r.out;
    unsigned long long frames = 0, gpu_frames = 0, dropped = 0;
    int cpu = 0;
    const size_t at = r.out.find("frames=");
    ASSERT_NE(at, std::string::npos) << c.name << r.out;
    ASSERT_EQ(sscanf(r.out.c_str() + at, "frames=%llu gpu_frames=%llu cpu=%d dropped=%llu", &frames, &gpu_frames,
                     &cpu, &dropped),
              4)
        << c.name;
    EXPECT_GE(frames, 10u) << c.name;
    EXPECT_EQ(cpu, 1) << c.name;
    EXPECT_EQ(dropped, 0u) << c.name;
    if (c.env && c.env[0] == '1')
      EXPECT_GT(gpu_frames, 0u) << c.name << ": other values keep the queries";
    else
      EXPECT_EQ(gpu_frames, 0u) << c.name;
  }
}

// Three swaps that blocked more than 250 ms, not necessarily in a row, turn driver vsync off; the
// interval set afterwards stays 0, and the present thread applies 0 too.
TEST(GlSwapVsyncChild, RepeatedlyBlockedSwapsTurnDriverVsyncOff) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  TvChildResult r = tv_run_in_child({}, [] {
    if (!gl_test_init_in_child(1)) return 10;
    static int applied = -7;
    g_gl_set_swap_interval = [](int interval) {
      applied = interval;
      return true;
    };
    const uint64_t f = 1000000;  // ticks of one microsecond
    gl_renderer_set_swap_interval(1);
    gl_note_swap_time(0, 250 * 1000, f);   // 250 ms: not blocked
    gl_note_swap_time(500, 100, f);        // the counter went backwards
    gl_note_swap_time(0, 300 * 1000, 0);   // no frequency
    gl_note_swap_time(0, 300 * 1000, f);
    gl_note_swap_time(0, 16 * 1000, f);
    gl_note_swap_time(0, 400 * 1000, f);
    printf("after two: slow=%d off=%d\n", g_present_slow_count, g_present_vsync_disabled);
    gl_note_swap_time(0, 251 * 1000, f);
    printf("after three: slow=%d off=%d interval=%d\n", g_present_slow_count, g_present_vsync_disabled, applied);
    gl_note_swap_time(0, 900 * 1000, f);  // no longer counted
    gl_renderer_set_swap_interval(1);
    printf("later: slow=%d stored=%d applied=%d\n", g_present_slow_count, gl_renderer_get_swap_interval(), applied);
    // The present thread applies the interval at its first present: 0, whatever the stored one says.
    s_swap_interval = 1;
    applied = -7;
    gl_renderer_set_present_thread(1, 2);
    if (!pt_begin()) return 11;
    gl_present_swap();
    pt_drain();
    printf("present thread applied=%d\n", applied);
    gl_renderer_shutdown();
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("after two: slow=2 off=0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("after three: slow=3 off=1 interval=0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("later: slow=3 stored=0 applied=0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("present thread applied=0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("tessivane: OpenGL swap blocked repeatedly; disabled driver vsync\n"), std::string::npos)
      << r.err;
}

// Pauses (in-between frames) are left out of a frame's CPU time and split its GPU query into
// segments; a fifth segment drops the frame, and so does a taint, without losing an older frame
// that still waits for its query. Driven here on the thread holding the context, as the
// render thread would.
TEST(GlRthTimingChild, PausesAreExcludedAndAFifthSegmentDropsTheFrame) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  TvChildResult r = tv_run_in_child({}, [] {
    if (!gl_test_init_in_child(1)) return 10;
    rthf_start();
    const uint64_t t0 = rt_now_ns();
    rthf_open();
    rthf_pause();
    usleep(40 * 1000);
    rthf_resume();
    rthf_end();
    const uint64_t wall = rt_now_ns() - t0;
    glFinish();
    rthf_open();  // its end reads the first frame's query
    rthf_end();
    const RthCosts a = rth_costs();
    rthf_open();
    for (int i = 0; i < 4; ++i) rthf_pause(), rthf_resume();  // segments 2, 3, 4, then a fifth
    rthf_end();
    const RthCosts b = rth_costs();
    // A dropped frame behind one still waiting for its query leaves that one's statistics alone.
    rthf_open();
    usleep(30 * 1000);
    rthf_end();
    rthf_open();
    rthf_taint();
    rthf_end();
    glFinish();
    rthf_open();
    rthf_end();
    const RthCosts c = rth_costs();
    rthf_stop();
    printf("wall>=40=%d cpu<wall-40=%d measured=%d dropped=%llu\n", wall >= 40000000u, a.cpu + 40000000u < wall,
           a.frames >= 1 && a.gpu_frames >= 1, (unsigned long long)(b.dropped - a.dropped));
    printf("waiting frame kept=%d dropped=%llu\n", c.cpu - b.cpu >= 30000000u && c.gpu_frames > b.gpu_frames,
           (unsigned long long)(c.dropped - b.dropped));
    gl_renderer_shutdown();
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("wall>=40=1 cpu<wall-40=1 measured=1 dropped=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("waiting frame kept=1 dropped=1\n"), std::string::npos) << r.out;
}

// A present's swap on the render thread is timed into the swap total the frame timing leaves out;
// elsewhere it is only a swap.
TEST(GlRthTimingChild, RenderThreadSwapsAreTimedApart) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  TvChildResult r = tv_run_in_child({}, [] {
    if (!gl_test_init_in_child(1)) return 10;
    gl_swap_now();
    const uint64_t after_main = s_rthf_swap_ns.load();
    const RtConfig cfg{1u << 20, 1, [](void*, const RtCmdHeader*, const void*) { gl_swap_now(); }, gl_rth_ctx,
                       nullptr, nullptr};
    if (!rt_start(&cfg)) return 11;
    for (int i = 0; i < 3; ++i)
      if (rt_cmd_begin(1, 0, 4)) rt_cmd_commit();
    rt_drain();
    rt_stop();
    printf("main=%llu render=%d\n", (unsigned long long)after_main, s_rthf_swap_ns.load() > 0);
    gl_renderer_shutdown();
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("main=0 render=1\n"), std::string::npos) << r.out;
}

}  // namespace
