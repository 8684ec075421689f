// The OpenGL renderer on its render thread: start and stop, the entry guard taking the context once
// per frame, the frame boundary giving it back only while the renderer is eligible, and the VRAM
// copies the two threads hand over.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/render_thread.h"
#include "render/gl/tests/fakes/openxr_fake.h"
#include "render/gl/tests/gl_render_thread_fixture.h"
#include "runtime/core/psx_cycles.h"
#include "testing/temp_dir.h"
#include "textures/gpu_hd_textures.h"

namespace {

// Runs start and stop three times to pin the clamp to 1..8: asking for 0 gives 1, 20 gives 8 and 3
// stays 3. The active table is read again after each step, because starting and stopping swap it.
// The last part checks that a refused start leaves the direct table in place.
TEST_F(GlRenderThreadTest, StartClampsFramesInFlightAndSwapsTheTables) {
  const struct {
    int asked, used;
  } cases[] = {{0, 1}, {20, 8}, {3, 3}};
  for (const auto& c : cases) {
    ASSERT_EQ(gl_renderer_render_thread_start(c.asked), 1) << c.asked;
    EXPECT_EQ(table(), &GL_RT_BACKEND);
    EXPECT_EQ(status()["max_frames"], c.used) << c.asked;
    EXPECT_EQ(gl_renderer_render_thread_start(5), 1) << "already running";
    EXPECT_EQ(status()["max_frames"], c.used) << "a second start changes nothing";
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    EXPECT_EQ(table(), &GL_BACKEND);
  }
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "dual authority is not eligible";
  EXPECT_EQ(table(), &GL_BACKEND);
}

// Follows one frame through its states: a fill is recorded, a setter takes the context, later
// calls draw directly, the boundary gives the context back, and the next fill is recorded again.
TEST_F(GlRenderThreadTest, MidFrameSetterAcquiresOnceAndTheBoundaryReleases) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  // One pointer serves the whole run: whether a call records or draws directly is decided inside
  // the call, not by another table swap.
  const GpuBackend* b = table();
  b->fill_rect(0, 0, 16, 16, 0x001f);
  const uint64_t recorded = stats().records;
  EXPECT_GE(recorded, 1u);
  EXPECT_EQ(stats().held, 0);

  gl_renderer_set_dithering(1);
  EXPECT_EQ(stats().acquires, 1u);
  EXPECT_EQ(stats().held, 1);
  b->fill_rect(16, 0, 16, 16, 0x03e0);  // direct now
  gl_renderer_set_accurate_blending(1);
  // An unchanged count shows that neither the second fill nor the blending setter went through the
  // ring.
  EXPECT_EQ(stats().records, recorded);
  EXPECT_EQ(stats().acquires, 1u) << "the context stays with the emulator thread until the boundary";

  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(stats().releases, 1u);
  EXPECT_EQ(stats().held, 0);
  b->fill_rect(32, 0, 16, 16, 0x7c00);
  EXPECT_EQ(stats().records, recorded + 1);

  const nlohmann::json s = status();
  EXPECT_EQ(s["active"], 1);
  EXPECT_EQ(s["acquires"], 1);
  EXPECT_EQ(s["releases"], 1);
  EXPECT_EQ(s["frames_produced"], 1);
  // The blending setter found the context already held, so it adds no entry, and the reason names
  // the setter that came first.
  ASSERT_EQ(s["recent_acquires"].size(), 1u);
  EXPECT_EQ(s["recent_acquires"][0]["reason"], "dithering");

  EXPECT_EQ(b->vram_read(40, 8), 0x7c00) << "a read takes the context after the recorded fill ran";
  gl_renderer_render_thread_stop();
  gl_renderer_sync_cpu();
  // The samples are the middles of the three 16-pixel fills: recorded, direct, recorded. word()
  // looks at the plain vram_ array, so the sync has to come before these reads.
  EXPECT_EQ(word(8, 8), 0x001f);
  EXPECT_EQ(word(24, 8), 0x03e0);
  EXPECT_EQ(word(40, 8), 0x7c00);
}

// Turns each state on, draws three frames, then turns it off. While the state lasts, a boundary
// must keep the context; the first boundary after it ends must release it.
TEST_F(GlRenderThreadTest, IneligibleStatesKeepTheContextAcrossFrames) {
  const struct {
    const char* name;
    std::function<void(bool)> set;
  } cases[] = {
      {"dual authority", [](bool on) { gl_renderer_set_cpu_auth_dual(on); }},
      {"24-bit display", [](bool on) { gpu_write_gp1(on ? 0x08000010 : 0x08000000); }},
      {"render pass", [](bool on) { g_psx_render_pass_active = on; }},
      {"HD upload window under HD-native authority",
       [](bool on) {
         // HD-native mode stays on when the case is switched off and only the upload window
         // closes, so the release checked below shows that the mode alone does not hold the
         // context.
         gl_renderer_set_hd_texture_mode(1);
         GL_RT_BACKEND.vram_upload_open(on ? 1 : 0);
       }},
      {"frame blending", [](bool on) { gl_renderer_set_interpolation(on, 0, 60, 0, 59.94); }},
      {"OpenXR session", [](bool on) { g_fake_openxr_session = on; }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1) << c.name;
    c.set(true);
    gl_renderer_render_thread_frame_boundary();
    // Taken after the switch and its boundary, so that anything the switch itself recorded is not
    // counted against the frames.
    const uint64_t recorded = stats().records;
    for (int frame = 0; frame < 3; ++frame) {
      table()->fill_rect(0, 0, 8, 8, (uint16_t)frame);
      gl_renderer_render_thread_frame_boundary();
      EXPECT_EQ(stats().held, 1) << c.name << ", frame " << frame;
    }
    EXPECT_EQ(stats().records, recorded) << c.name << ": drawn directly";
    // Four boundaries have passed by now with a single acquire. Expecting 1 in every case also
    // relies on the counters starting over with each start.
    EXPECT_EQ(stats().acquires, 1u) << c.name;
    c.set(false);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(stats().held, 0) << c.name;
    EXPECT_EQ(stats().releases, 1u) << c.name;
    gl_renderer_render_thread_stop();
  }
}

// Covers the two VRAM copies. After the sync the emulator's copy is the newer one, and (6, 5)
// exists only there, so copying the render thread's version back at stop would lose 0x4321.
TEST_F(GlRenderThreadTest, TheGuardPublishesRecordedWorkAndAHeldStopKeepsThePublicCopy) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  table()->vram_write(5, 5, 0x1234);  // runs on the render thread, into its own copy
  // No frame boundary follows, so the context is still held when the stop comes.
  gl_renderer_render_thread_sync("test");
  EXPECT_EQ(word(5, 5), 0x1234) << "the emulator's copy has what the render thread wrote";
  table()->vram_write(6, 5, 0x4321);  // direct, into the emulator's copy only
  gl_renderer_render_thread_stop();
  EXPECT_EQ(word(5, 5), 0x1234);
  EXPECT_EQ(word(6, 5), 0x4321) << "a stop while held must not copy the render thread's VRAM back";
  EXPECT_EQ(table()->vram_read(6, 5), 0x4321);
}

// The texture-pack session is used on the render thread too: its dump switch and diagnostics take
// the context back (running what is queued) before they touch the session.
TEST_F(GlRenderThreadTest, TexturePackSwitchAndDiagnosticsTakeTheContextFirst) {
  TvTempDir pack("tv_rth_pack");
  char err[512];
  ASSERT_EQ(gpu_hd_textures_configure(pack.str().c_str(), 0, 0, err, sizeof err), 1) << err;
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  table()->vram_write(7, 7, 0x2222);
  gpu_hd_textures_set_dump_enabled(1);
  EXPECT_EQ(word(7, 7), 0x2222) << "queued work ran before the switch";
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
  // Gives the context back so that the next write is queued again. Without this the write would
  // run directly and prove nothing about the diagnostics call.
  gl_renderer_render_thread_frame_boundary();
  table()->vram_write(8, 7, 0x3333);
  GpuHdTextureDiag diag;
  gpu_hd_textures_get_diag(&diag);
  EXPECT_EQ(word(8, 7), 0x3333);
  EXPECT_EQ(diag.dump, 1);
  const nlohmann::json s = status();
  ASSERT_EQ(s["recent_acquires"].size(), 2u) << s.dump();
  EXPECT_EQ(s["recent_acquires"][0]["reason"], "hd_diag") << "newest first";
  EXPECT_EQ(s["recent_acquires"][1]["reason"], "hd_set_dump");
  gl_renderer_render_thread_stop();
  // The fixture's teardown does not close the texture-pack session, so the test does.
  gpu_hd_textures_shutdown();
}

// A call either posts a request or collects a finished one for exactly the same rectangle. The 4x4
// request is posted first; asking for 2x2 does not match it and posts anew, and the repeated 2x2
// call gets the pixels.
TEST_F(GlRenderThreadTest, DeferredPeekPostsFirstAndHandsTheResultToALaterCall) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  table()->fill_rect(64, 64, 4, 4, 0x1111);
  uint16_t out[16] = {};
  EXPECT_EQ(gl_renderer_fbo_peek_deferred(64, 64, 4, 4, out), 0) << "posted, not ready";
  EXPECT_EQ(out[0], 0);
  // Lets the 4x4 peek finish, so the 0 returned next comes from the different rectangle and not
  // from timing.
  rt_drain();
  EXPECT_EQ(gl_renderer_fbo_peek_deferred(64, 64, 2, 2, out), 0) << "another rectangle is not the result";
  rt_drain();
  EXPECT_EQ(gl_renderer_fbo_peek_deferred(64, 64, 2, 2, out), 1);
  EXPECT_EQ(out[0], 0x1111);
  EXPECT_EQ(out[3], 0x1111);
  EXPECT_EQ(stats().acquires, 0u) << "a deferred peek never takes the context";
}

TEST_F(GlRenderThreadTest, EmptyUploadsAreRecordedAndOversizeOnesRunDirectly) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  const RtStats before = stats();
  table()->vram_transfer_in(0, 0, 0, 5, nullptr);
  EXPECT_EQ(stats().records, before.records + 1);
  // 16 bytes of header plus x, y, width and height at 4 bytes each make 32; no pixels follow, so
  // the null source is acceptable.
  EXPECT_EQ(stats().bytes, before.bytes + 32) << "a header and the four words";
  // More than half the 32 MiB ring: refused by the ring, so done here with the context.
  std::vector<uint16_t> big((size_t)4096 * 2049, 0x2222);
  // 4096 x 2049 pixels of 2 bytes are 16,785,408 bytes, one row of 8,192 above half the ring
  // (16,777,216).
  table()->vram_transfer_in(0, 0, 4096, 2049, big.data());
  EXPECT_EQ(stats().oversize, before.oversize + 1);
  EXPECT_EQ(stats().held, 1);
  const nlohmann::json s = status();
  EXPECT_EQ(s["recent_acquires"][0]["reason"], "oversize_upload");
  // The source is larger than the 1024 x 512 VRAM, but it is one uniform value, so the expected
  // word does not depend on which part lands here.
  EXPECT_EQ(table()->vram_read(10, 10), 0x2222);
}

// The counterpart of the held stop: here the context is not held, so the render thread's copy is
// the newer one and the stop must bring it over.
TEST_F(GlRenderThreadTest, AStopWhileRunningPublishesTheRenderThreadsCopy) {
  ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
  table()->vram_write(7, 9, 0x0abc);
  const uint16_t pixels[4] = {1, 2, 3, 4};
  table()->vram_transfer_in(100, 100, 2, 2, pixels);
  gl_renderer_render_thread_frame_boundary();
  gl_renderer_render_thread_stop();
  EXPECT_EQ(word(7, 9), 0x0abc);
  // Second row, second column of the 2x2 upload: index 1 * 2 + 1 = 3, which holds 4.
  EXPECT_EQ(word(101, 101), 4);
}

// A small opaque rectangle is drawn on the CPU and uploaded only while the render thread is off;
// while it runs, on it or with the context taken back, the rectangle is drawn on the GPU.
TEST_F(GlRenderThreadTest, SmallOpaqueRectanglesUseTheCpuOnlyWithTheRenderThreadOff) {
  // Reading this counter is not passive: with the render thread running it takes the context,
  // after the queued work has run. The order of the checks below depends on that.
  const auto cpu_rects = [] {
    uint64_t diag[2];
    gl_renderer_readback_diag(diag);
    return diag[1];
  };
  const uint64_t before = cpu_rects();
  table()->draw_flat_rect(200, 200, 16, 16, 0x7c00);
  EXPECT_EQ(cpu_rects(), before + 1) << "render thread off";
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  table()->draw_flat_rect(240, 200, 16, 16, 0x03e0);
  // This read puts the rectangle at x 240 through the render thread and leaves the context held,
  // which sets up the direct case at x 280.
  EXPECT_EQ(cpu_rects(), before + 1) << "run on the render thread";
  ASSERT_EQ(stats().held, 1) << "the diagnostics took the context";
  table()->draw_flat_rect(280, 200, 16, 16, 0x001f);
  EXPECT_EQ(cpu_rects(), before + 1) << "held by the emulator thread";
  EXPECT_EQ(table()->vram_read(248, 208), 0x03e0);
  EXPECT_EQ(table()->vram_read(288, 208), 0x001f);
  gl_renderer_render_thread_stop();
  // Read after the stop, through the direct table: the rectangle drawn on the CPU before the start
  // must survive the whole run.
  EXPECT_EQ(table()->vram_read(208, 208), 0x7c00);
}

}  // namespace
