// The present thread around the context's life, each case in a child with its own context: without
// fence entry points it stays off with its line, and shutdown ends it before the context goes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "render/gl/gl_present_thread.h"
#include "render/gl/tests/gl_test_support.h"
#include "testing/child_process.h"

namespace {

// Runs each case in a child process through tv_run_in_child, so GL start-up, hooks and shutdown
// happen there and leave the test process alone. The child reports through its exit code and
// printed lines, which the parent then matches. Two cases switch the present thread on after GL
// init, and the third only counts swap gaps. Codes 10 and 11 mark a failed set-up step, so a
// nonzero exit is not a wrong result.
class PtInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  }
};

TEST_F(PtInitTest, WithoutFenceEntryPointsSwapsStayOnTheContextThread) {
  TvChildResult r = tv_run_in_child({}, [] {
    // Set before init, and only in the child, so the later cases still find the entry point.
    g_gl_test_hooks.missing_proc = "glFenceSync";
    if (!gl_test_init_in_child(1)) return 10;
    gl_renderer_set_present_thread(1, 3);
    const int on = pt_begin();
    gl_present_swap();  // straight to the window
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Starts at -1 so that a query that writes nothing cannot pass for framebuffer 0.
    GLint bound = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);  // no redirect
    printf("on=%d active=%d running=%d bound=%d\n", on, gl_renderer_present_thread_active(), pt_running(), bound);
    gl_renderer_shutdown();
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("tessivane: present thread: no sync objects; swaps stay on the render thread\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("on=0 active=0 running=0 bound=0\n"), std::string::npos) << r.out;
}

TEST_F(PtInitTest, ShutdownEndsThePresentThreadFirst) {
  TvChildResult r = tv_run_in_child({}, [] {
    if (!gl_test_init_in_child(2)) return 10;
    gl_renderer_set_present_thread(1, 2);
    if (!pt_begin()) return 11;
    // Five frames through two slots reuse both, and nothing drains the queue, so the last ones may
    // still be pending when shutdown begins.
    for (int i = 0; i < 5; ++i) {
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glClearColor(0, 0, 1, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      gl_present_swap();
    }
    gl_renderer_shutdown();
    PtStats st;
    // Read after shutdown, so the counters have to outlive the thread.
    pt_get_stats(&st);
    printf("active=%d running=%d presents=%llu ctx=%d\n", gl_renderer_present_thread_active(), pt_running(),
           (unsigned long long)st.presents, s_ctx ? 1 : 0);
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("tessivane: present thread on (2 slots)\n"), std::string::npos) << r.out;
  // Every submitted slot was presented before the thread ended.
  EXPECT_NE(r.out.find("active=0 running=0 presents=5 ctx=0\n"), std::string::npos) << r.out;
}

TEST_F(PtInitTest, SwapTimingCountsTheGapsBetweenSwaps) {
  TvChildResult r = tv_run_in_child({{{"PSX_PRESENT_TIMING", "1"}}, {}}, [] {
    if (!gl_test_init_in_child(1)) return 10;
    for (int i = 0; i < 4; ++i) gl_present_swap();
    char json[1024];
    const int n = gl_renderer_swap_timing_json(json, (int)sizeof json);
    // The call writes members without the outer braces, so they are added here to make an object.
    printf("{%.*s}\n", n, json);
    gl_renderer_shutdown();
    return 0;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The parse runs from here to the end of the output, so anything but whitespace printed after
  // the JSON would make it throw.
  const size_t at = r.out.rfind("{\"measured\"");
  ASSERT_NE(at, std::string::npos) << r.out;
  const auto j = nlohmann::json::parse(r.out.substr(at));
  EXPECT_EQ(j.at("measured"), 1);
  ASSERT_EQ(j.at("gap_ms").size(), 64u);
  uint64_t gaps = 0;
  for (const auto& v : j.at("gap_ms")) gaps += v.get<uint64_t>();
  EXPECT_EQ(gaps, 3u);  // four swaps, three gaps
}

}  // namespace
