// The OpenGL side of render passes on a real context: begin refusals, backups put back byte for byte
// (high-resolution target, raw target and CPU VRAM) with writes outside the rectangle journalled, a
// committed local view, eye images staged, published and read back, and the split-view layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/gl/gl_pass.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/pass/pass_state.h"

namespace {

struct Targets {
  std::vector<uint8_t> hr;
  std::vector<uint16_t> raw, cpu;
  bool operator==(const Targets& o) const { return hr == o.hr && raw == o.raw && cpu == o.cpu; }
};

class GlPass : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped()) return;
    gl_renderer_stereo_reset();
    // A pattern everywhere, on the GPU and in the CPU copy alike.
    std::vector<uint16_t> rows(1024 * 512);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint16_t((i * 2654435761u) >> 9) & 0x7FFF;
    gl_.vram_transfer_in(0, 0, 1024, 512, rows.data());
    flush_cpu_upload();
  }
  void TearDown() override {
    g_gl_test_hooks.fail_fbo = 0;
    gl_renderer_pass_force_refuse(0);
    if (s_pass_active) transaction_restore_ex(0);
    gl_renderer_set_cpu_auth_dual(0);
  }
  Targets grab() {
    if (s_fb_n || s_tb_n) flush_batches(kSiteRead);
    if (s_up_nrects) flush_cpu_upload();
    const int s = s_hr_scale;
    Targets t{std::vector<uint8_t>(size_t(1024) * s * 512 * s * 4), std::vector<uint16_t>(1024 * 512),
              std::vector<uint16_t>(s_vram, s_vram + 1024 * 512)};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(0, 0, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE, t.hr.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, t.raw.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return t;
  }
  uint32_t hr_at(int x, int y) {
    uint32_t px = 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(x * s_hr_scale, y * s_hr_scale, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &px);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
  }
  // One eye: fill the pass rectangle with a colour and stage it.
  int eye(int view, int x, int y, int w, int h, uint16_t colour) {
    if (!gl_renderer_stereo_begin(x, y, w, h, 0)) return -1;
    gl_.fill_rect(x, y, w, h, colour);
    return gl_renderer_stereo_end(view, 1);
  }
};

TEST_F(GlPass, BeginRefusalsChangeNothing) {
  const Targets before = grab();
  GlPassBeginDiag d{};
  struct Case {
    int x, y, w, h;
  } ranges[] = {{0, 0, 1025, 1}, {0, 0, 1, 513}, {0, 0, 0, 4}, {1, 0, 1024, 1}, {-1, 0, 4, 4}};
  for (const Case& c : ranges) {
    EXPECT_EQ(gl_renderer_stereo_begin(c.x, c.y, c.w, c.h, 0), 0);
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "rect_range") << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 1024, 512, 0), 1);  // the whole of VRAM is a valid rectangle
  EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 8, 8, 0), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "gl_active");
  EXPECT_EQ(d.active, 1);
  ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1);

  gl_renderer_pass_force_refuse(1);
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 2);
  EXPECT_EQ(gl_renderer_local_pair_unavailable(), 2);
  EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 8, 8, 0), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "gl_status");
  EXPECT_EQ(d.status, 2u);
  gl_renderer_pass_force_refuse(0);

  // A backup target that cannot be made (a size never used before, so it is made now).
  g_gl_test_hooks.fail_fbo = 1;
  EXPECT_EQ(gl_renderer_stereo_begin(3, 5, 77, 33, 0), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "backup_hr");
  EXPECT_STREQ(d.resource, "backup_hr");
  EXPECT_EQ(d.fbo_status, unsigned(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT));
  g_gl_test_hooks.fail_fbo = 0;
  EXPECT_EQ(s_pass_active, 0);
  EXPECT_TRUE(grab() == before);
}

TEST_F(GlPass, EveryTargetIsPutBackByteExact) {
  const Targets before = grab();
  const uint64_t journaled = gl_renderer_pass_journaled();
  ASSERT_EQ(gl_renderer_stereo_begin(100, 100, 200, 100, 0), 1);
  gl_.fill_rect(120, 120, 40, 40, 0x7C00);                 // inside
  gl_.draw_flat_rect(90, 90, 60, 30, 0x03E0);              // clipped to the rectangle
  gl_.fill_rect(500, 300, 32, 16, 0x001F);                 // outside: journalled
  gl_.copy_rect(0, 0, 600, 400, 64, 8);                    // outside: journalled
  std::vector<uint16_t> words(16 * 4, 0x1234);
  gl_.vram_transfer_in(700, 10, 16, 4, words.data());      // outside: journalled
  gl_.vram_write(1023, 511, 0x4321);                       // outside: journalled
  flush_batches(kSiteRead);
  flush_cpu_upload();
  EXPECT_NE(hr_at(130, 130), before.hr[(size_t(130 * s_hr_scale) * 1024 * s_hr_scale + 130 * s_hr_scale) * 4]);
  EXPECT_EQ(gl_renderer_pass_journaled() - journaled, 4u);
  ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1);
  EXPECT_TRUE(grab() == before);

  // 64 writes outside: the 64th entry covers all of VRAM, later writes need no entry.
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 16, 16, 0), 1);
  const uint64_t j0 = gl_renderer_pass_journaled();
  for (int i = 0; i < 70; ++i) gl_.fill_rect(32 + (i % 30) * 32, 32 + (i / 30) * 64, 16, 16, uint16_t(0x1111 * (i + 1)));
  EXPECT_EQ(gl_renderer_pass_journaled() - j0, 64u);
  ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1);
  EXPECT_TRUE(grab() == before);
}

TEST_F(GlPass, ACommittedLocalViewKeepsItsColour) {
  gl_renderer_set_cpu_auth_dual(1);
  ASSERT_EQ(gl_renderer_local_view_unavailable(), 0);
  const Targets before = grab();
  const uint64_t commits = gl_renderer_pass_local_commits();
  std::memset(s_present_dirty, 0, sizeof(s_present_dirty));
  ASSERT_EQ(gl_renderer_local_view_begin(64, 64, 32, 32), 1);
  gl_.fill_rect(64, 64, 32, 32, 0x7C00);
  ASSERT_EQ(gl_renderer_local_view_end(1), 1);
  EXPECT_EQ(gl_renderer_pass_local_commits() - commits, 1u);
  const Targets after = grab();
  EXPECT_EQ(hr_at(70, 70) & 0xFFFFFF, 0xF80000u);                  // the drawn blue stays on screen
  EXPECT_TRUE(after.raw == before.raw);                            // the emulated VRAM does not
  EXPECT_TRUE(after.cpu == before.cpu);
  EXPECT_EQ(s_present_dirty[4] & dirty_tile_bits(64, 95), dirty_tile_bits(64, 95));
  EXPECT_EQ(gl_renderer_local_view_end(1), 0);                     // nothing open
}

TEST_F(GlPass, EyesArePublishedAndReadBackLeftFirst) {
  ASSERT_EQ(eye(0, 0, 0, 64, 32, 0x001F), 1);  // red
  ASSERT_EQ(eye(1, 0, 0, 64, 32, 0x7C00), 1);  // blue
  const int32_t views[2][3] = {{-20, 0, 0}, {20, 0, 0}};
  ASSERT_EQ(gl_renderer_stereo_publish(7, 1000, views), 1);
  EXPECT_EQ(s_stereo_valid, 1);
  const int published = s_stereo_current;

  // The same pair again, read back before it is published; GL bindings are left as they were.
  ASSERT_EQ(eye(0, 0, 0, 64, 32, 0x001F), 1);
  ASSERT_EQ(eye(1, 0, 0, 64, 32, 0x7C00), 1);
  GLuint tex = new_texture(GL_RGBA8, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  std::vector<uint8_t> out(32 * 16 * 4 * 2);
  ASSERT_EQ(gl_renderer_stereo_stage_readback_pair(32, 16, out.data()), 1);
  GLint bound = 0, align = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  EXPECT_EQ(GLuint(bound), tex);
  EXPECT_EQ(align, 8);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glDeleteTextures(1, &tex);
  EXPECT_GT(out[0], 200);                 // the left eye's rows come first: red
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[32 * 16 * 4], 0);          // then the right eye: blue
  EXPECT_GT(out[32 * 16 * 4 + 2], 200);
  EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(1025, 16, out.data()), 0);

  // Eyes of unequal sizes are not published; the old set stays current.
  gl_renderer_stereo_stage_reset();
  ASSERT_EQ(eye(0, 0, 0, 64, 32, 0x001F), 1);
  ASSERT_EQ(eye(1, 0, 0, 48, 32, 0x7C00), 1);
  EXPECT_EQ(gl_renderer_stereo_publish(8, 2000, views), 0);
  EXPECT_EQ(s_stereo_current, published);
  GlStereoDiag diag{};
  gl_renderer_stereo_diag(&diag);
  EXPECT_EQ(diag.pair_id, 7u);
  EXPECT_EQ(diag.guest_cycle, 1000u);

  // The split setters invalidate a published set only when the mode changes.
  EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
  EXPECT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
  EXPECT_EQ(s_stereo_valid, 0);
  ASSERT_EQ(eye(0, 0, 0, 64, 32, 0x001F), 1);
  ASSERT_EQ(eye(1, 0, 0, 64, 32, 0x7C00), 1);
  ASSERT_EQ(gl_renderer_stereo_publish(9, 3000, views), 1);
  EXPECT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
  EXPECT_EQ(s_stereo_valid, 1);
  EXPECT_EQ(gl_renderer_local_pair_set_presentation(0), 1);
  EXPECT_EQ(s_stereo_valid, 0);
}

// Frame passes fill a generation: the base frame, then images in phase order.
TEST_F(GlPass, FramePassesAppendImagesInPhaseOrder) {
  const int s = s_hr_scale;
  s_interp_enabled = 1, s_interp_source = 1, s_interp_source_hz = 60, s_interp_valid = 1, s_interp_suspended = 0;
  s_interp_source_path = 0, s_interp_w = 64 * s, s_interp_h = 32 * s;
  s_present_crop_w = s_present_crop_h = 0;  // the pass rectangle itself is captured
  GlPassBeginDiag d{};
  auto pass = [&](int open, uint32_t alpha, int x = 0) {
    if (!gl_renderer_pass_begin(x, 0, 64, 32, open, 1, 0)) return 0;
    gl_.fill_rect(0, 0, 64, 32, uint16_t(alpha >> 1));
    gl_renderer_pass_end(alpha, 1);
    return 1;
  };
  const int opened = pass(1, 0x8000);
  gl_renderer_pass_begin_diag(&d);
  ASSERT_EQ(opened, 1) << (d.reason ? d.reason : "") << " status " << d.status;
  const PassGeneration& g = s_pgen[s_pgen_write];
  EXPECT_EQ(g.active, 1);
  EXPECT_EQ(g.image_count, 2u);
  ASSERT_EQ(pass(0, 0x4000), 1);
  ASSERT_EQ(pass(0, 0x4000), 1);
  EXPECT_EQ(std::vector<uint32_t>(g.alpha, g.alpha + g.image_count),
            (std::vector<uint32_t>{0, 0x4000, 0x4000, 0x8000}));
  for (int i = 0; i < 16; ++i) pass(0, 0x100 * uint32_t(i + 1));
  EXPECT_EQ(g.image_count, 17u);  // the 18th and later are not kept
  for (uint32_t i = 2; i < g.image_count; ++i) EXPECT_LE(g.alpha[i - 1], g.alpha[i]);
  EXPECT_EQ(pass(0, 0x100, 64), 0);  // another rectangle cannot continue it
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "generation_state");
  s_interp_w = 32 * s;
  EXPECT_EQ(pass(1, 0x100), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "capture_size");
  s_interp_valid = 0;
  EXPECT_EQ(gl_renderer_pass_unavailable(), 6);
  s_interp_enabled = 0;
  EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
  s_interp_w = s_interp_h = 0;
  EXPECT_EQ(pass_gen_cap(640, 480), 17);
  EXPECT_EQ(pass_gen_cap(2560, 1920), 4);
  EXPECT_EQ(pass_gen_cap(0, 0), 17);
}

TEST(GlPassLayout, SplitAreasOfAFullHdWindow) {
  struct Case {
    int mode;
    GlViewport want;
  } cases[] = {{3, {240, 0, 1440, 1080}}, {4, {240, 0, 1440, 1080}}, {2, {0, 180, 1920, 720}}};
  for (const Case& c : cases) {
    const GlViewport a = local_split_area(1920, 1080, c.mode);
    EXPECT_EQ((std::vector<int>{a.x, a.y, a.w, a.h}), (std::vector<int>{c.want.x, c.want.y, c.want.w, c.want.h}))
        << c.mode;
  }
  const GlViewport grid = local_split_area(1920, 1080, 3);
  for (int i = 0; i < 4; ++i) {
    const GlViewport p = present_view_rect(grid, 4, i);
    EXPECT_EQ(p.w, 720);
    EXPECT_EQ(p.h, 540);
  }
}

}  // namespace
