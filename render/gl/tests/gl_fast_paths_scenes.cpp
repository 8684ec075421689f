/*
 * Draws a scene over seeded VRAM and collects the VRAM and stencil it leaves, so that two runs
 * through different GL programs can be compared texel by texel. A run clears the stencil, uploads
 * the seed, draws, flushes the batches, and only then reads back. The random generators restart
 * from fixed seeds on each call, which gives both runs the same words and commands. The untextured
 * scene changes process-wide renderer settings, so it ends by setting them to fixed values.
 */
#include "render/gl/tests/gl_fast_paths_scenes.h"

#include <random>

#include "render/gl/tests/gl_test_support.h"

// Random VRAM (mask bits and zero words included) for the texture pages and CLUTs.
static void gl_scene_seed_vram(const GpuBackend& b) {
  std::mt19937 rng(3);
  std::vector<uint16_t> words((size_t)1024 * 512);
  for (uint16_t& w : words) {
    const unsigned r = rng();
    // The low three bits choose a zero word about one time in eight, and the word itself comes
    // from bits 8 to 23, clear of that choice: 0x12345679 gives 0x3456, 0x12345678 gives 0.
    w = (r & 7) == 0 ? 0 : (uint16_t)(r >> 8);
  }
  b.vram_transfer_in(0, 0, 1024, 512, words.data());
}

GlSceneResult gl_scene_run(const GpuBackend& b, const std::vector<uint16_t>& vram, const std::function<void()>& scene,
                           uint8_t stencil_bits) {
  // The upload rewrites the mask bit only: the bloom classes' bit would carry over from a run before.
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  // glClear obeys the scissor box and the stencil write mask, so both are opened up first or old
  // bits would survive outside them.
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  if (scissor) glEnable(GL_SCISSOR_TEST);
  gl_scene_seed_vram(b);
  scene();
  // Primitives still queued in a batch would be absent from the stencil read below.
  flush_batches(kSiteRead);
  GlSceneResult out;
  const int s = s_hr_scale;
  out.stencil.resize((size_t)1024 * s * 512 * s);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 1024 * s, 512 * s, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.stencil.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  for (uint8_t& v : out.stencil) v &= stencil_bits;
  // The sync must come before the copy, because vram is the buffer it refreshes.
  gl_renderer_sync_cpu();
  out.vram = vram;
  return out;
}

// The loops take their lengths from fast, so general must come from a run at the same scale.
std::pair<size_t, size_t> gl_scene_differences(const GlSceneResult& fast, const GlSceneResult& general) {
  size_t vram_diff = 0, stencil_diff = 0;
  for (size_t i = 0; i < fast.vram.size(); ++i) vram_diff += fast.vram[i] != general.vram[i];
  for (size_t i = 0; i < fast.stencil.size(); ++i) stencil_diff += fast.stencil[i] != general.stencil[i];
  return {vram_diff, stencil_diff};
}

void gl_scene_untextured(const GpuBackend& b) {
  std::mt19937 rng(5);
  auto r = [&](int n) { return (int)(rng() % (unsigned)n); };
  auto col = [&] { return (uint16_t)rng(); };
  for (int round = 0; round < 20; ++round) {
    // Values 0 to 3 are the blend modes and 4 turns blending off; the differing cycle lengths
    // below vary which settings meet.
    const int semi = round % 5;
    b.set_semi_transparency(semi < 4, semi & 3);
    b.set_mask_bits(round & 1, (round >> 1) & 1);
    // Only rounds 6 and 13 skip a field, 0 and 1 respectively.
    b.set_skip_field(round % 7 == 6 ? round & 1 : -1);
    gl_renderer_set_dithering(round % 3);
    gl_renderer_set_accurate_blending(round % 4 != 1);
    gl_renderer_set_pgxp_color_perspective(round % 4 == 3);
    s_bcls_on = round % 6 == 2;
    for (int i = 0; i < 8; ++i) {
      // Rounds 0-5 keep dither off, 6-11 on, the rest switch it inside the batch.
      b.set_dither(round < 6 ? 0 : round < 12 ? 1 : (i & 1));
      const int x = r(560), y = r(420);
      b.draw_flat_triangle(x, y, x + 10 + r(30), y + r(8), x + r(8), y + 10 + r(30), col());
      b.draw_gouraud_triangle(x + 20, y, col(), x + 50 + r(20), y + 5, col(), x + 25, y + 40 + r(20), col());
      b.draw_flat_rect(r(600), r(460), 1 + r(40), 1 + r(40), col());
      b.draw_line(r(640), r(480), r(640), r(480), col());
      b.draw_shaded_line(r(640), r(480), col(), r(640), r(480), col());
      if (round % 2) {
        const int px = r(560), py = r(420);
        // Positions are 16.16 fixed point and repeat the vertices of the draw below. Colour
        // perspective is on in rounds 3, 7, 11, 15 and 19, all odd, so each of them reaches this
        // branch.
        b.set_precise_triangle(1, px << 16, py << 16, (px + 40) << 16, (py + 3) << 16, (px + 5) << 16, (py + 45) << 16);
        b.set_perspective_triangle(1, 1.0f, 0.5f, 2.0f);
        b.set_depth_triangle(1, 800.0f + (float)r(4000), 900.0f, 70000.0f);
        b.draw_gouraud_triangle(px, py, col(), px + 40, py + 3, col(), px + 5, py + 45, col());
      }
    }
  }
  gl_renderer_set_pgxp_color_perspective(0);
  s_bcls_on = 0;
  gl_renderer_set_dithering(1);
  gl_renderer_set_accurate_blending(1);
  b.set_skip_field(-1);
}
