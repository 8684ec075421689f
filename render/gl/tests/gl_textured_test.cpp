// Textured drawing on a live context: texel fetch, sampling bounds, one-pixel strips, the batch
// policy and the reasons a textured batch breaks, and the mask stencil under textured passes.
#include <vector>

#include "mods/mod_texture_banks.h"
#include "render/gl/tests/gl_test_support.h"

namespace {

// The low four bits choose the page column in steps of 64 pixels, so 12 gives x 768; the 2 at bit
// 7 sets the 15-bit depth, and a plain 12 leaves that field at 0 for 4-bit.
constexpr uint16_t kPage15 = 12 | 2 << 7, kPage4 = 12;  // x 768, 15-bit or 4-bit

class GlTex : public GlTest {
 protected:
  // Only the pointer is passed on, so words must hold at least w * h entries in row order.
  void upload(int x, int y, int w, int h, const std::vector<uint16_t>& words) {
    gl_.vram_transfer_in(x, y, w, h, words.data());
  }
  uint16_t drawn(int x, int y) {
    // The draw may still be queued or exist only on the GPU; without this sync vram_ would show
    // what was there before it.
    gl_renderer_sync_cpu();
    return vram_[(size_t)y * 1024 + x];
  }
  // One raw 1x1 sprite at (x, y) reading texel (u, v).
  void dot(int x, int y, int u, int v, uint16_t page = kPage15, int cx = 0, int cy = 0) {
    gl_.draw_textured_rect(x, y, 1, 1, u, v, cx, cy, page);
  }
  std::vector<uint8_t> stencil(int x, int y, int w, int h) {
    std::vector<uint8_t> out((size_t)w * h);
    // Batched draws have to reach the framebuffer first, or the stencil read would miss the latest
    // ones.
    flush_batches(kSiteRead);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    // Rows are packed to w bytes to match the vector; under the default alignment of 4, a width
    // such as 5 would take 8 bytes a row and overrun it.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Only the origin is scaled. w and h count framebuffer pixels, so one byte stands for one VRAM
    // pixel only when s_hr_scale is 1.
    glReadPixels(x * s_hr_scale, y * s_hr_scale, w, h, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
  }
};

TEST_F(GlTex, FetchReadsNibblesWindowsAndTransparency) {
  // Texels are drawn unmodulated, so the expectations can compare with the uploaded words
  // directly.
  gl_.set_color_modulation(128, 128, 128, 1);
  // 4-bit: word 1 holds nibbles 4..7 = 0x3210 -> u 5 is nibble 1 = index 1.
  upload(768, 0, 2, 1, {0x0000, 0x3210});
  std::vector<uint16_t> clut(16);
  // Each entry carries its own index, so a drawn 0x101 proves that index 1 was looked up.
  for (int i = 0; i < 16; ++i) clut[i] = (uint16_t)(0x100 + i);
  upload(0, 500, 16, 1, clut);
  dot(100, 100, 5, 0, kPage4, 0, 500);
  EXPECT_EQ(drawn(100, 100), 0x101);
  // Window mask x 1 (8 texels), offset x 2: u 13 samples u 5.
  std::vector<uint16_t> row(16);
  for (int u = 0; u < 16; ++u) row[u] = (uint16_t)(0x200 + u);
  upload(768, 10, 16, 1, row);
  // The sampled u is (u & ~(mask * 8)) | ((offset & mask) * 8). For u 13 that is 13 & ~8 = 5, and
  // offset 2 & mask 1 is 0, so texel 5 is read.
  gl_.set_texture_window(1 | 2 << 10);
  dot(101, 100, 13, 10);
  gl_.set_texture_window(0);
  EXPECT_EQ(drawn(101, 100), 0x205);
  // 0x0000 is transparent under every filter, 0x8000 drawn.
  upload(768, 20, 2, 1, {0x0000, 0x8000});
  // A non-zero background tells a skipped texel (0x1234 stays) from one drawn as black.
  gl_.fill_rect(96, 110, 16, 4, 0x1234);
  for (int f = 0; f < 4; ++f) {
    gl_.set_texture_filter(f);
    dot(100 + f, 110, 0, 20);
    dot(100 + f, 111, 1, 20);
  }
  gl_.set_texture_filter(0);
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(drawn(100 + f, 110), 0x1234) << "filter " << f;
    EXPECT_EQ(drawn(100 + f, 111), 0x8000) << "filter " << f;
  }
}

TEST_F(GlTex, BilinearEdgeKeepsItsColourAndChannel31Is248) {
  gl_.set_color_modulation(128, 128, 128, 1);
  // Two red texels next to two transparent ones: the second sprite pixel lies beside the
  // transparent side, where blending in the 0x0000 neighbour would darken it.
  upload(768, 30, 4, 1, {0x001F, 0x001F, 0x0000, 0x0000});
  gl_.set_texture_filter(1);
  gl_.draw_textured_rect(200, 200, 2, 1, 0, 30, 0, 0, kPage15);
  gl_.set_texture_filter(0);
  EXPECT_EQ(drawn(201, 200), 0x001F);
  flush_batches(kSiteRead);
  uint8_t px[4];
  // Read from the framebuffer itself, because a 15-bit word cannot tell 248 from 255: both reduce
  // to 31.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glReadPixels(201 * s_hr_scale, 200 * s_hr_scale, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // Channel 31 expands as 31 * 8 = 248, not to 255 by repeating its high bits.
  EXPECT_EQ(px[0], 248);
}

TEST(GlTexBounds, SpritesTrianglesAndStrips) {
  int lo, hi;
  EXPECT_EQ(tex_rect_axis(250, 260, &lo, &hi), 0);  // crosses a page
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
  // The end coordinate is exclusive, so 240 to 250 bounds texels 240..249.
  tex_rect_axis(240, 250, &lo, &hi);
  EXPECT_EQ(lo, 240);
  EXPECT_EQ(hi, 249);
  EXPECT_EQ(tex_rect_axis(50, 20, &lo, &hi), 1);  // mirrored: bounds U1 + 1..U0
  EXPECT_EQ(lo, 21);
  EXPECT_EQ(hi, 50);
  // lim is ordered lowest u, lowest v, highest u, highest v. u_out holds the u values expected
  // after the call, which may shift them in place: the mirrored case turns 10, 0, 10 into 11, 1,
  // 11.
  struct Case {
    int x[3], y[3], u[3], v[3], lim[4], u_out[3];
  };
  const Case cases[] = {
      {{0, 10, 0}, {0, 0, 10}, {0, 10, 0}, {0, 0, 10}, {0, 0, 9, 9}, {0, 10, 0}},        // 1:1
      {{0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {0, 0, 10}, {1, 0, 10, 9}, {11, 1, 11}},     // mirrored in u
      {{0, 10, 0}, {0, 0, 10}, {0, 10, 5}, {0, 5, 10}, {0, 0, 10, 10}, {0, 10, 5}},      // rotated: plain
      {{0, 5, 10}, {0, 5, 10}, {250, 260, 270}, {0, 1, 2}, {0, 0, 255, 2}, {250, 260, 270}},  // degenerate
  };
  for (const Case& c : cases) {
    // Working copies, since the call rewrites the coordinates and the table is const.
    int u[3] = {c.u[0], c.u[1], c.u[2]}, v[3] = {c.v[0], c.v[1], c.v[2]}, lim[4];
    tex_tri_bounds(c.x, c.y, u, v, 0, lim);
    EXPECT_EQ(std::vector<int>(lim, lim + 4), std::vector<int>(c.lim, c.lim + 4)) << c.u[0] << "," << c.u[1];
    EXPECT_EQ(std::vector<int>(u, u + 3), std::vector<int>(c.u_out, c.u_out + 3));
  }
  int r, s, l;
  const int sx[3] = {10, 11, 10}, sy[3] = {20, 20, 30};
  // Corner 0 joins a one-pixel leg to corner 1 and a ten-line leg to corner 2, hence 0, 1, 2.
  ASSERT_EQ(tex_strip_corners(sx, sy, &r, &s, &l), 1);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(l, 2);
  const int ux[3] = {10, 11, 10}, uy[3] = {20, 20, 21};  // both legs one pixel: S follows R
  ASSERT_EQ(tex_strip_corners(ux, uy, &r, &s, &l), 1);
  EXPECT_EQ(s, 1);
  // With the short leg two pixels wide, the triangle no longer counts as a strip.
  const int nx[3] = {10, 12, 10}, ny[3] = {20, 20, 30};
  EXPECT_EQ(tex_strip_corners(nx, ny, &r, &s, &l), 0);
}

TEST(GlBatchPolicy, ClassesAndTheNoBatchFlag) {
  struct Row {
    int semi, check, batchable, cls, flag;
  };
  // Semi -1 shares class 4 with mode 3 while the check is off and gets class -1 when it is on. Of
  // the two rows with batchable 0, only mode 2 raises the flag.
  const Row rows[] = {{-1, 0, 1, 4, 0}, {-1, 1, 1, -1, 0}, {2, 0, 0, 2, 1}, {3, 0, 0, 4, 0}, {1, 1, 1, 1, 0}};
  for (const Row& r : rows) {
    const GlBatchClass c = gl_batch_classify(r.semi, r.check, r.batchable);
    EXPECT_EQ(c.cls, r.cls) << r.semi << " " << r.check;
    EXPECT_EQ(c.no_batch, r.flag) << r.semi << " " << r.check;
  }
  EXPECT_STREQ(gl_batch_policy_name(), "HLE");
  // The same input gives class 4 in the first row above, so the two policies differ here.
  EXPECT_EQ(gl_batch_policy_lle(-1, 0, 1).cls, -1);
}

TEST_F(GlTex, BreakReasons) {
  GlBatchDiag before, after;
  auto sprite = [&] { gl_.draw_textured_rect(10, 10, 4, 4, 0, 0, 0, 0, kPage15); };
  // Counts are differences from the snapshot in before, so they add up over the whole test and are
  // not reset between steps.
  auto reasons = [&](int k) {
    gl_renderer_batch_diag(&after);
    return after.reasons[k] - before.reasons[k];
  };
  gl_renderer_batch_diag(&before);
  sprite();
  gl_.set_semi_transparency(1, 0);
  sprite();  // class 4 still
  gl_.set_semi_transparency(1, 2);
  sprite();  // class 2
  // Two state changes but one break: the step to mode 0 stayed in the same batch.
  EXPECT_EQ(reasons(1), 1u);
  gl_.set_semi_transparency(0, 0);
  // Class and mask change together here, but the break is counted once, under the class: reason 1
  // reaches 2, and reason 2 is still only 1 after the later mask-only change.
  gl_.set_mask_bits(1, 0);
  sprite();
  EXPECT_EQ(reasons(1), 2u);
  sprite();
  gl_.set_mask_bits(0, 0);
  sprite();
  EXPECT_EQ(reasons(2), 1u);
  gl_.set_texture_window(0x21);
  sprite();
  EXPECT_EQ(reasons(5), 1u);
  gl_renderer_set_texture_window_batching(1);
  gl_.set_texture_window(0x42);
  sprite();
  EXPECT_EQ(reasons(5), 1u);  // batched with the window carried per vertex
  gl_.set_texture_filter(1);
  sprite();
  EXPECT_EQ(reasons(3), 0u);  // the filter is not compared with the check off
  gl_.set_mask_bits(0, 1);
  sprite();
  gl_.set_texture_filter(0);
  sprite();
  EXPECT_EQ(reasons(3), 1u);
  gl_.set_texture_window(0x21);
  sprite();
  EXPECT_EQ(reasons(5), 2u);  // with the check on a window change breaks the batch
  gl_renderer_set_texture_window_batching(0);
  gl_.set_mask_bits(0, 0);
  gl_.set_texture_window(0);
  while (s_tb_n < kTexBatchVertices - 3) gl_.draw_textured_triangle(0, 0, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4, 0, 0, kPage15);
  // 2729 triangles of 3 vertices. One more still fits at 8190; the next starts a new batch with
  // its own 3 vertices and counts as reason 6.
  EXPECT_EQ(s_tb_n, 8187);
  gl_.draw_textured_triangle(0, 0, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4, 0, 0, kPage15);
  EXPECT_EQ(s_tb_n, 8190);
  gl_.draw_textured_triangle(0, 0, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4, 0, 0, kPage15);
  EXPECT_EQ(s_tb_n, 3);
  EXPECT_EQ(reasons(6), 1u);
}

TEST_F(GlTex, MaskStencilFollowsStpTexelsAndRebuildsOnce) {
  gl_.set_color_modulation(128, 128, 128, 1);
  // Bit 15 is set in words 0 and 2 only, which is why the loops expect a mark at even i.
  upload(768, 40, 4, 1, {0x8011, 0x0022, 0x8033, 0x0044});
  gl_.set_mask_bits(0, 1);  // check on, set off: an opaque batch marks its STP texels
  gl_.draw_textured_rect(300, 300, 4, 1, 0, 40, 0, 0, kPage15);
  const std::vector<uint8_t> st = stencil(300, 300, 4, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(st[i] & 1, i % 2 == 0 ? 1 : 0) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(drawn(300 + i, 300) >> 15, i % 2 == 0 ? 1 : 0);
  // Class 4 with set off leaves the mirror stale; the next check-on rebuilds it once.
  gl_.set_mask_bits(0, 0);
  gl_.draw_textured_rect(300, 302, 4, 1, 0, 40, 0, 0, kPage15);
  flush_batches(kSiteRead);
  EXPECT_EQ(s_stencil_valid, 0);
  const uint64_t pieces = s_stencil_pieces;
  // The rebuild happens inside this call, before any draw needs the stencil.
  gl_.set_mask_bits(0, 1);
  EXPECT_EQ(s_stencil_valid, 1);
  EXPECT_EQ(s_stencil_pieces, pieces + 1);
  // Nothing is drawn between off and on, so the mirror stays valid and the piece count must not
  // move.
  gl_.set_mask_bits(0, 0);
  gl_.set_mask_bits(0, 1);
  EXPECT_EQ(s_stencil_pieces, pieces + 1);
  const std::vector<uint8_t> st2 = stencil(300, 302, 4, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(st2[i] & 1, i % 2 == 0 ? 1 : 0) << i;
}

}  // namespace

namespace {

TEST(GlProjected, ClipCutsAtTheEdgeAndTheNearPlane) {
  // Crosses x = 0: the cut vertices interpolate u, v and colour linearly in clip space.
  const GpuProjectedVertex tri[3] = {{-10, 0, 1, 0, 0, 0, 0, 0}, {10, 0, 1, 20, 4, 1, 1, 1}, {10, 10, 1, 20, 8, 1, 1, 1}};
  GpuProjectedVertex out[16];
  // The left edge cuts off one corner: two vertices stay and two cut points are added, making 4.
  const int n = gl_clip_projected(tri, 3, 0, 100, -1, 100, out);
  ASSERT_EQ(n, 4);
  bool found = false;
  for (int i = 0; i < n; ++i)
    if (out[i].x == 0 && out[i].y == 0) {
      found = true;
      // The edge from x -10 to 10 meets x = 0 halfway, so u is 20 / 2, v is 4 / 2 and red is 1 /
      // 2.
      EXPECT_DOUBLE_EQ(out[i].u, 10);
      EXPECT_DOUBLE_EQ(out[i].v, 2);
      EXPECT_DOUBLE_EQ(out[i].r, 0.5);
    }
  EXPECT_TRUE(found);
  // Every third field is below 1, while the triangle above, at exactly 1, was kept.
  const GpuProjectedVertex behind[3] = {{0, 0, 0.5, 0, 0, 0, 0, 0}, {5, 0, 0.9, 0, 0, 0, 0, 0}, {0, 5, 0.2, 0, 0, 0, 0, 0}};
  EXPECT_EQ(gl_clip_projected(behind, 3, -100, 100, -100, 100, out), 0);
}

TEST_F(GlTex, ProjectedQuadDrawsTwoTrianglesAndNothingBehind) {
  const GpuProjectedVertex behind[3] = {{0, 0, 0.5, 0, 0, 0, 0, 0}, {5, 0, 0.9, 0, 0, 0, 0, 0}, {0, 5, 0.2, 0, 0, 0, 0, 0}};
  gl_renderer_draw_projected_triangle(behind, kPage15, 0, 0, 1, -1, 1);
  EXPECT_EQ(s_tb_n, 0);
  gl_.set_draw_area(0, 0, 100, 100);
  const GpuProjectedVertex cut[3] = {{-20, 10, 1, 0, 0, 1, 1, 1}, {20, 10, 1, 20, 0, 1, 1, 1}, {20, 40, 1, 20, 20, 1, 1, 1}};
  gl_renderer_draw_projected_triangle(cut, kPage15, 0, 0, 1, -1, 1);
  // Cutting at x = 0 leaves four corners, drawn as two triangles of 3 vertices.
  EXPECT_EQ(s_tb_n, 6);
  EXPECT_EQ(s_pc_valid + s_pq_valid + s_puv_valid, 0);
}

}  // namespace

namespace {

TEST_F(GlTex, BanksReplaceVramAndAreForgottenByRange) {
  static const uint16_t kBank[8] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x0421};
  ASSERT_EQ(psx_mod_define_texture_bank(65535, 4, 2, kBank), 1);
  EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
  EXPECT_EQ(s_selected_bank_tex, 0u);
  ASSERT_EQ(gl_renderer_select_texture_bank_live_clut(0x1FFFF), 1);  // only the low 16 bits count
  EXPECT_NE(s_bank_tex[65535], 0u);
  EXPECT_EQ(s_selected_bank_live_clut, 1);
  ASSERT_EQ(gl_renderer_select_texture_bank(65535), 1);
  gl_.set_color_modulation(128, 128, 128, 1);
  // Clearing the low four bits moves the page to column 0 and keeps the 15-bit depth.
  gl_.draw_textured_rect(400, 400, 4, 2, 0, 0, 0, 0, kPage15 & ~15);  // page 0 of the bank
  EXPECT_EQ(drawn(401, 400), 0x2222);
  // Texel (3, 1) is entry 1 * 4 + 3 = 7 of the bank.
  EXPECT_EQ(drawn(403, 401), 0x0421);
  gl_renderer_set_hd_texture_mode(1);
  EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(65535), 0);  // refused under HD-native authority
  EXPECT_EQ(s_selected_bank_live_clut, 0);
  // The refusal does not deselect: the bank picked before stays current.
  EXPECT_EQ(s_selected_bank_tex, s_bank_tex[65535]);
  gl_renderer_set_hd_texture_mode(0);
  // 65535 + 2 runs past the last bank, and the whole call is dropped rather than cut down to the
  // one valid bank.
  gl_renderer_forget_texture_bank_range(65535, 2);  // passes bank 65535: nothing
  EXPECT_NE(s_bank_tex[65535], 0u);
  gl_renderer_forget_texture_bank_range(65535, 1);
  EXPECT_EQ(s_bank_tex[65535], 0u);
  // Forgetting the selected bank also clears the selection, which would otherwise name a texture
  // that is gone.
  EXPECT_EQ(s_selected_bank_tex, 0u);
  EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 1), 1);
}

}  // namespace

namespace {

TEST_F(GlTex, BloomClassesMarkAdditiveStpTexelsAndClearUnderOpaque) {
  gl_.set_color_modulation(128, 128, 128, 1);
  upload(768, 50, 4, 1, {0x8011, 0x0022, 0x8033, 0x0044});
  s_bcls_on = 1;
  gl_.set_semi_transparency(1, 1);  // additive: its STP texels become bloom sources
  gl_.draw_textured_rect(500, 300, 4, 1, 0, 50, 0, 0, kPage15);
  std::vector<uint8_t> st = stencil(500, 300, 4, 1);
  // Bit 0 mirrors the mask, so the bloom mark in bit 1 is shifted out on its own.
  for (int i = 0; i < 4; ++i) EXPECT_EQ((st[i] >> 1) & 1, i % 2 == 0 ? 1 : 0) << i;
  gl_.set_semi_transparency(0, 0);
  gl_.set_mask_bits(0, 1);  // an opaque batch of its own class clears the marks under it
  // Covers pixels 500 and 501 only: the first loses its mark, the second had none, and 502 keeps
  // its 2.
  gl_.draw_textured_rect(500, 300, 2, 1, 1, 50, 0, 0, kPage15);
  st = stencil(500, 300, 4, 1);
  // This switch is a global that the test set by hand, so it is put back for whatever runs next.
  s_bcls_on = 0;
  gl_.set_mask_bits(0, 0);
  EXPECT_EQ(st[0] & 2, 0);
  EXPECT_EQ(st[1] & 2, 0);
  EXPECT_EQ(st[2] & 2, 2);
}

}  // namespace
