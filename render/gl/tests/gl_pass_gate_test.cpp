// The backdrop gate and the widescreen answers the render thread reads from its recorded copies,
// render passes clipping and refusing the back-end's writes, and the display aspect that sizes
// window-mode captures.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/gl_wide.h"
#include "render/gl/gl_pass.h"
#include "render/gl/render_thread.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/pass/pass_state.h"
#include "render/wide/wide_state.h"
#include "testing/child_process.h"

namespace {

struct WideScene {
  int w, off, base, stretch, phase;
};
void set_wide(const WideScene& s) {
  g_wide_w = s.w, g_wide_off = s.off, g_wide_cur_base = s.base, g_ws_bd_stretch_on = s.stretch;
  g_ws_bd_phase_mode = s.phase, g_ws_bd_phase_thresh = 24;
}

TEST(GlBackdropGate, ByTheXRangeAroundTheFourThreeArea) {
  struct Case {
    const char* what;
    WideScene scene;
    float xs[3];
    int kind, flags, want;
  } cases[] = {
      {"stretching off", {400, 40, 64, 0, 0}, {70, 100, 300}, 3, 1, 0},
      {"no wide target", {0, 0, 64, 1, 0}, {70, 100, 300}, 3, 1, 0},
      {"inside the 4:3 area", {400, 40, 64, 1, 0}, {70, 100, 300}, 3, 1, 1},
      {"within the tolerance", {400, 40, 64, 1, 0}, {40, 100, 408}, 3, 1, 1},
      {"past the tolerance on the left", {400, 40, 64, 1, 0}, {39, 100, 300}, 3, 1, 0},
      {"past the tolerance on the right", {400, 40, 64, 1, 0}, {70, 100, 409}, 3, 1, 0},
      {"an untextured line", {400, 40, 64, 1, 0}, {70, 100, 0}, 2, 0, 0},
      {"a textured two-point kind", {400, 40, 64, 1, 0}, {70, 100, 9999}, 2, 1, 1},
      {"no 4:3 width", {80, 40, 64, 1, 0}, {70, 100, 120}, 3, 1, 0},
      {"phase mode: the engine's idle answer", {400, 40, 64, 1, 1}, {70, 100, 300}, 3, 1, 0},
  };
  for (const Case& c : cases) {
    set_wide(c.scene);
    EXPECT_EQ(bd_prim_gate(c.xs, c.kind, c.flags), c.want) << c.what;
  }
  set_wide({0, 0, 0, 0, 1});
}

// A stand-in executor: it keeps the frame state and takes the role from the header as the render
// thread's executor does, and asks the gate and the frame-state answers on the render thread.
struct RoleProbe {
  int gate = -1, viewport_w = -1, full = -1, flat = -1;
};
RoleProbe s_probe;
void probe_exec(void*, const RtCmdHeader* h, const void* payload) {
  if (h->kind == 33) {
    int v[3];
    memcpy(v, payload, sizeof v);
    s_rth_ws = {v[0], v[1], v[2]};
    return;
  }
  s_rth_prim = h->flags & 1, s_rth_prim_tagged = (h->flags >> 1) & 1, s_rth_bd_class = (h->flags >> 2) & 3;
  const float xs[3] = {70, 100, 300};
  s_probe.gate = bd_prim_gate(xs, 3, 1);
  s_probe.viewport_w = ws_local_viewport_width();
  s_probe.full = ws_full_composite();
  s_probe.flat = ws_flat_backdrop();
  s_rth_prim = 0;
}
void no_ctx(void*, int) {}

int probe(uint16_t flags) {
  if (void* p = rt_cmd_begin(9, flags, 4)) {
    memset(p, 0, 4);
    rt_cmd_commit();
  }
  rt_drain();
  return s_probe.gate;
}

TEST(GlRenderThreadWideState, TheRenderThreadReadsWhatWasRecorded) {
  TvChildResult r = tv_run_in_child({}, [] {
    RtConfig cfg{1u << 20, 2, probe_exec, no_ctx, nullptr, nullptr};
    if (!rt_start(&cfg)) return 1;
    set_wide({400, 40, 64, 1, 1});
    // Phase mode: the recorded backdrop class while a role was recorded, else 0.
    const int in_phase = probe(1 | 2 << 2), none = probe(2 << 2);
    g_ws_bd_phase_mode = 0;
    const int untagged = probe(1), tagged = probe(1 | 2);
    const int frame[3] = {1, 320, 1};
    if (void* p = rt_cmd_begin(33, 0, sizeof frame)) {
      memcpy(p, frame, sizeof frame);
      rt_cmd_commit();
    }
    const int flat = probe(0);  // flat backdrops on: every textured primitive still takes the x test
    printf("phase=%d none=%d untagged=%d tagged=%d flat=%d vw=%d full=%d fb=%d\n", in_phase, none, untagged, tagged,
           flat, s_probe.viewport_w, s_probe.full, s_probe.flat);
    // Off the render thread the engine answers (its idle stand-ins).
    printf("here vw=%d full=%d fb=%d\n", ws_local_viewport_width(), ws_full_composite(), ws_flat_backdrop());
    rt_stop();
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("phase=2 none=0 untagged=1 tagged=0 flat=1 vw=320 full=1 fb=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("here vw=0 full=0 fb=0\n"), std::string::npos) << r.out;
}

class GlRenderPass : public GlTest {
 protected:
  void TearDown() override {
    g_gl_test_hooks.fail_fbo = 0;
    if (s_pass_active) gl_renderer_stereo_end(0, 0);
  }
  uint8_t red_at(int x, int y) {
    uint8_t px[4] = {};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(x * s_hr_scale, y * s_hr_scale, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px[0];
  }
};

// Every write path asks the pass first: with its journal targets failing, each write outside the
// pass rectangle is refused and dropped.
TEST_F(GlRenderPass, ClipsDrawingAndDropsTheWritesItRefuses) {
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 50, 512, 0), 1);
  const uint32_t leaks = gl_renderer_pass_leaks();
  gl_.draw_flat_triangle(0, 0, 100, 0, 0, 100, 0x001F);
  flush_batches(kSiteRead);
  EXPECT_GT(red_at(20, 10), 200);
  EXPECT_EQ(red_at(60, 10), 0);  // outside the pass's columns
  EXPECT_EQ(gl_renderer_projective_supported(), 1);  // during a pass, no wide target needed
  g_gl_test_hooks.fail_fbo = 1;
  gl_.fill_rect(64, 200, 16, 16, 0x001F);
  EXPECT_EQ(red_at(68, 204), 0);
  gl_.copy_rect(0, 0, 64, 300, 16, 16);
  EXPECT_EQ(red_at(68, 304), 0);
  std::vector<uint16_t> words(16 * 16, 0x001F);
  gl_.vram_transfer_in(64, 400, 16, 16, words.data());
  flush_cpu_upload();
  EXPECT_EQ(red_at(68, 404), 0);
  EXPECT_EQ(vram_[404 * 1024 + 68], 0);
  gl_.vram_write(69, 450, 0x001F);
  EXPECT_EQ(vram_[450 * 1024 + 69], 0);
  EXPECT_EQ(gl_renderer_pass_leaks() - leaks, 4u);
  gl_.fill_rect(0, 200, 16, 16, 0x001F);  // inside the rectangle: no question asked
  EXPECT_GT(red_at(4, 204), 200);
  g_gl_test_hooks.fail_fbo = 0;
  ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1);
  EXPECT_EQ(s_pass_active, 0);
  EXPECT_EQ(red_at(20, 10), 0);  // the pass rectangle is put back
  EXPECT_EQ(gl_renderer_projective_supported(), 0);
}

TEST_F(GlRenderPass, PassBlitSavesAreasWithTheirMaskMirror) {
  gl_.set_mask_bits(1, 0);
  gl_.fill_rect(0, 0, 8, 8, 0x001F);  // fills leave the mask bit clear
  gl_.draw_flat_rect(2, 2, 4, 4, 0x03E0);  // drawn with the mask bit: stencil bit 0 set
  flush_batches(kSiteRead);
  gl_.set_mask_bits(0, 0);
  const int s = s_hr_scale;
  pass_blit(s_hr_fbo, s_hr_fbo, 0, 0, 100 * s, 100 * s, 8 * s, 8 * s, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  EXPECT_GT(red_at(101, 101), 200);
  uint8_t st[2] = {};
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glReadPixels(101 * s, 101 * s, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &st[0]);
  glReadPixels(103 * s, 103 * s, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &st[1]);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  EXPECT_EQ(st[0] & 1, 0);
  EXPECT_EQ(st[1] & 1, 1);
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

TEST(GlDisplayAspect, SetAndResetAndSizesWindowCaptures) {
  gl_renderer_set_display_aspect(16, 9);
  EXPECT_EQ(s_aspect_num, 16);
  EXPECT_EQ(s_aspect_den, 9);
  gl_renderer_set_display_aspect(0, 9);
  EXPECT_EQ(s_aspect_num, 4);
  EXPECT_EQ(s_aspect_den, 3);
  int w = 0, h = 0;
  hiw_capture_size(1280, 960, 0, &w, &h);  // not in window mode
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 960);
}

}  // namespace
