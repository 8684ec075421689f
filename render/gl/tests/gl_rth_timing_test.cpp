// The render thread's frame timing (CPU time and GPU timer queries, closed by the frame-end record)
// and the eligibility inputs outside the renderer's core state: an HD upload window under HD-native
// authority, frame blending and an OpenXR session keep the context on the emulator thread.
#include <functional>

#include "render/gl/gl_rt_internal.h"
#include "render/gl/tests/fakes/openxr_fake.h"
#include "render/gl/tests/gl_render_thread_fixture.h"
#include "render/gl/tests/rth_timing_support.h"

namespace {

RthCosts since(const RthCosts& a, const RthCosts& b) {
  return {b.frames - a.frames, b.cost - a.cost, b.cpu - a.cpu, b.gpu - a.gpu, b.gpu_frames - a.gpu_frames,
          b.dropped - a.dropped};
}

TEST_F(GlRenderThreadTest, MeasuredFramesGetCpuAndGpuTimeAndEndWithTheirOwnRecord) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const RthCosts before = rth_costs();
  rth_run_frames(3);
  EXPECT_EQ(since(before, rth_costs()).frames, 0u) << "nothing is measured while measuring is off";
  const uint64_t records = stats().records;
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(stats().records, records) << "no frame-end record while measuring is off";

  gl_renderer_render_thread_measure(1);
  rth_run_frames(20);
  const RthCosts c = since(before, rth_run_until_gpu_frames(8));
  // At most 8 frames wait for their query results; a frame beyond that has no query.
  EXPECT_GE(c.frames, 12u);
  EXPECT_GE(c.gpu_frames, 8u) << "llvmpipe has timer queries";
  EXPECT_GT(c.cpu, 0u);
  EXPECT_GT(c.gpu, 0u);
  EXPECT_GE(c.cost, c.cpu) << "a frame costs the larger of its CPU and GPU time";
  EXPECT_GE(c.cost, c.gpu);
  EXPECT_EQ(c.dropped, 0u);
  double cpu_s = 0, gpu_s = 0;
  rthf_averages(&cpu_s, &gpu_s);
  EXPECT_GT(cpu_s, 0.0);
  EXPECT_GT(gpu_s, 0.0);

  // One frame-end record per measured boundary.
  const uint64_t r0 = stats().records;
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(stats().records, r0 + 1);
}

// A frame left open when measuring went off is not measured across the frames that follow: it
// counts as dropped once measuring comes back and ends it.
TEST_F(GlRenderThreadTest, AFrameOpenWhenMeasuringStopsIsDropped) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_render_thread_measure(1);
  rth_run_frames(2);
  rt_drain();
  const RthCosts before = rth_costs();
  gr_active_table()->fill_rect(0, 0, 8, 8, 1);  // opens a frame
  rt_drain();
  gl_renderer_render_thread_measure(0);
  gl_renderer_render_thread_frame_boundary();  // no frame-end record
  rth_run_frames(5);
  rt_drain();
  gl_renderer_render_thread_measure(1);
  gl_renderer_render_thread_frame_boundary();  // ends the old frame
  rt_drain();
  EXPECT_EQ(since(before, rth_costs()).dropped, 1u);
}

TEST_F(GlRenderThreadTest, AFrameWhoseContextLeftTheRenderThreadIsDropped) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_render_thread_measure(1);
  rth_run_frames(2);
  rt_drain();
  const RthCosts before = rth_costs();
  gr_active_table()->fill_rect(0, 0, 8, 8, 1);  // opens the frame on the render thread
  gl_renderer_set_dithering(1);                  // takes the context mid-frame
  gl_renderer_render_thread_frame_boundary();    // gives it back, then the frame ends
  rth_run_frames(12);
  const RthCosts c = since(before, rth_run_until_gpu_frames(8));
  EXPECT_EQ(c.dropped, 1u);
  EXPECT_GE(c.gpu_frames, 8u) << "the frames after it are measured again";
}

// Each input outside the renderer's core state refuses a start, and takes the context back from a
// running render thread until it goes (the frames in between: gl_render_thread_test.cpp).
TEST_F(GlRenderThreadTest, OutsideInputsRefuseTheStartUntilTheyGo) {
  const struct {
    const char* name;
    std::function<void(bool)> set;
  } cases[] = {
      {"HD upload window under HD-native authority",
       [](bool on) {
         gl_renderer_set_hd_texture_mode(1);
         GL_RT_BACKEND.vram_upload_open(on ? 1 : 0);
         if (!on) gl_renderer_set_hd_texture_mode(0);
       }},
      {"frame blending", [](bool on) { gl_renderer_set_interpolation(on, 0, 60, 0, 59.94); }},
      {"OpenXR session", [](bool on) { g_fake_openxr_session = on; }},
  };
  for (const auto& c : cases) {
    c.set(true);
    EXPECT_EQ(gl_rth_eligible(), 0) << c.name;
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << c.name;
    c.set(false);
    EXPECT_EQ(gl_rth_eligible(), 1) << c.name;
    EXPECT_EQ(gl_renderer_render_thread_start(2), 1) << c.name;
    gl_renderer_render_thread_stop();
  }
}

TEST_F(GlRenderThreadTest, AnUploadWindowWithoutHdNativeAuthorityKeepsRecording) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gr_active_table()->vram_upload_open(1);
  const uint16_t px[4] = {1, 2, 3, 4};
  gr_active_table()->vram_transfer_in(0, 0, 2, 2, px);
  gr_active_table()->vram_upload_open(0);
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(stats().acquires, 0u);
  EXPECT_EQ(stats().held, 0);
}

}  // namespace
