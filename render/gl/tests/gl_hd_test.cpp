// Replacement images on textured draws: the five sampling modes over a fake HD provider, and the
// acquire/release pairing.
#include <array>
#include <vector>

#include "render/gl/tests/fakes/hd_fake.h"
#include "render/gl/tests/gl_test_support.h"

namespace {

constexpr uint16_t kPage15 = 12 | 2 << 7;  // x 768, 15-bit

class GlHd : public GlTest {
 protected:
  void TearDown() override {
    g_hd_fake_image = nullptr;
    if (gl_test_display_present()) gl_renderer_set_hd_texture_mode(0);
  }
  std::array<uint8_t, 4> pixel(int x, int y) {
    flush_batches(kSiteRead);
    std::array<uint8_t, 4> out{};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
  }
};

struct Px {
  uint8_t r, g, b, a;
};

TEST_F(GlHd, SamplingModesCutAlphaAndCarryStp) {
  // Native texels: white, the right half with STP; a palette whose entry 3 is red.
  std::vector<uint16_t> page(8 * 8);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) page[v * 8 + u] = u < 4 ? 0x7FFF : 0xFFFF;
  gl_.vram_transfer_in(768, 0, 8, 8, page.data());
  std::vector<uint16_t> clut(16, 0x7C00);
  clut[3] = 0x001F;
  gl_.vram_transfer_in(0, 500, 16, 1, clut.data());
  gl_.set_color_modulation(128, 128, 128, 1);
  gl_renderer_set_hd_texture_mode(1);
  struct Case {
    int mode;
    Px left, right;            // replacement pixels of u 0-3 and u 4-7
    int left_drawn, right_drawn;
    uint8_t left_r, left_a, right_g_or_b, right_a;  // expected when drawn
  } cases[] = {
      {2, {255, 0, 0, 255}, {0, 255, 0, 100}, 1, 0, 255, 0, 0, 0},      // alpha below 128 cut, STP 0
      {4, {255, 0, 0, 255}, {0, 0, 255, 200}, 1, 1, 255, 0, 255, 255},  // alpha below 1 is STP
      {1, {255, 0, 0, 0}, {0, 255, 0, 255}, 0, 1, 0, 0, 255, 255},      // alpha 0 cut, STP from the native texel
      {3, {255, 0, 0, 242}, {0, 0, 0, 255}, 1, 0, 255, 255, 0, 0},      // alpha-coded STP; opaque black cut
      {5, {3, 0, 0, 255}, {3, 0, 0, 0}, 1, 0, 248, 0, 0, 0},            // red indexes the CLUT
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<uint8_t> rgba(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const Px& p = x < 8 ? c.left : c.right;
        uint8_t* o = &rgba[(y * 16 + x) * 4];
        o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = p.a;
      }
    GpuHdTextureImage image{};
    image.pixels = rgba.data();
    image.width = image.height = 16;
    image.stride = 64;
    image.key = 0x100 + (uint64_t)c.mode, image.generation = 1;
    image.w = image.h = 8;
    image.kind = uint32_t(c.mode);
    g_hd_fake_image = &image;
    gl_.fill_rect(192, 192, 32, 32, 0x4210);  // grey behind: a cut texel leaves it
    const int acquired = g_hd_fake_acquired, applied = g_hd_fake_applied;
    gl_.draw_textured_rect(200, 200, 8, 8, 0, 0, 0, 500, kPage15);
    g_hd_fake_image = nullptr;
    EXPECT_EQ(g_hd_fake_acquired - acquired, 2);  // one per triangle
    EXPECT_EQ(g_hd_fake_applied - applied, 2);
    const auto l = pixel(201, 203), r = pixel(206, 203);
    if (c.left_drawn) {
      EXPECT_EQ(l[0], c.left_r);
      EXPECT_EQ(l[3], c.left_a);
    } else {
      EXPECT_EQ(l[0], 128);  // grey: 16 x 8
      EXPECT_EQ(l[3], 0);
    }
    if (c.right_drawn) {
      EXPECT_EQ(std::max(r[1], r[2]), c.right_g_or_b);
      EXPECT_EQ(r[3], c.right_a);
    } else {
      EXPECT_EQ(r[0], 128);
      EXPECT_EQ(r[3], 0);
    }
  }
  int w = 0, h = 0;
  EXPECT_TRUE(gl_renderer_hd_texture_cached(0x105, 1, &w, &h));
  EXPECT_EQ(w, 16);
}

TEST_F(GlHd, NoReplacementWithoutHdNativeAuthorityOrACoveredExtent) {
  std::vector<uint8_t> rgba(4 * 4 * 4, 255);
  GpuHdTextureImage image{};
  image.pixels = rgba.data();
  image.width = image.height = 4, image.stride = 16, image.key = 0x200, image.generation = 1;
  image.w = image.h = 4, image.kind = 2;
  g_hd_fake_image = &image;
  const int acquired = g_hd_fake_acquired;
  gl_.draw_textured_rect(300, 300, 4, 4, 0, 0, 0, 0, kPage15);
  flush_batches(kSiteRead);
  EXPECT_EQ(g_hd_fake_acquired, acquired);
  // A record without a covered extent is no replacement: the native texel is drawn.
  gl_renderer_set_hd_texture_mode(1);
  image.w = 0;
  const int applied = g_hd_fake_applied;
  gl_.draw_textured_rect(300, 300, 4, 4, 0, 0, 0, 0, kPage15);
  flush_batches(kSiteRead);
  EXPECT_EQ(g_hd_fake_applied, applied);
  EXPECT_GT(g_hd_fake_acquired, acquired);
}

}  // namespace
