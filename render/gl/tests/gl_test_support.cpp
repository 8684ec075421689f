#include "render/gl/tests/gl_test_support.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_window.h"
#include "render/wide/wide_state.h"

bool gl_test_display_present() { return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY"); }

static int s_suite_ready = -1;

void GlTest::SetUpTestSuite() {
  if (s_suite_ready >= 0 || !gl_test_display_present()) return;
  SDL_Window* w = gl_open_hidden_window();
  s_suite_ready = w && gl_renderer_init_context(w) ? 1 : 0;
}

void GlTest::SetUp() {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  ASSERT_EQ(s_suite_ready, 1) << "a display is present but the OpenGL back-end did not initialise";
  gr_install_hardware(gl_backend_get, nullptr);
  int win_w = 0, win_h = 0;  // every case starts on the window as it was made; cases that size it say so
  SDL_GetWindowSize(s_win, &win_w, &win_h);
  if (win_w != 64 || win_h != 64) {
    SDL_SetWindowSize(s_win, 64, 64);
    SDL_SyncWindow(s_win);
  }
  gpu_write_gp1(0);  // the display an earlier case set (start, depth, size) would crop this one's presents
  gl_.init(vram_.data());
  pass_free_objects();  // a case that makes the pass targets fail must find none left by an earlier one
  g_ws_bd_stretch_on = 0;  // the cases that stretch backdrops say so
  gl_renderer_set_cpu_auth_dual(0);
  gl_renderer_set_hd_texture_mode(0);
  gl_.set_draw_area(0, 0, 1023, 511);
  gl_.set_draw_offset(0, 0);
  gl_.set_mask_bits(0, 0);
  gl_.set_semi_transparency(0, 0);
  gl_.set_skip_field(-1);
  gl_.set_dither(0);
  gl_.set_texture_window(0);
  gl_.set_color_modulation(128, 128, 128, 0);
  gl_.set_texture_filter(0);
  gl_renderer_select_texture_bank(0);
  if (s_tb_n) flush_tex_batch_impl();
  if (s_fb_n) flush_flat_batch_impl();
  coh_reset();
  flush_cpu_upload();
}

int gl_test_init_in_child(int scale) {
  // A child of a process that opened a window shares its display connection and has none of its
  // driver's threads: any call would hang or break the parent's connection.
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    fprintf(stderr, "gl_test_init_in_child: the parent process opened a window; this case belongs in a program "
                    "whose process opens none\n");
    return 0;
  }
  g_ws_bd_stretch_on = 0;
  gr_install_hardware(gl_backend_get, nullptr);
  glb_set_scale(scale);
  SDL_Window* w = gl_open_hidden_window();
  return w && gl_renderer_init_context(w);
}

std::vector<uint8_t> gl_test_read_rgba(GLuint fbo, int x, int y, int w, int h) {
  std::vector<uint8_t> out((size_t)w * h * 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return out;
}

int gl_test_wide_current(int width, int off, int base) {
  GL_BACKEND.wide_configure(width, off);
  GL_BACKEND.wide_set_target(base);
  return g_wide_cur != 0;
}

void gl_test_wide_reset() {
  GL_BACKEND.wide_configure(0, 0);
  GL_BACKEND.wide_set_view(0, 0, 0, 0);
  s_wide_suppress = 0;
}

// A scene of primitives mostly inside the 4:3 centre, some reaching a margin or stretched into one,
// opaque and blended, flat and textured, in shared batches that draw with program variants.
void gl_test_margin_scene(const GpuBackend& gl) {
  gl.fill_rect(0, 0, 1024, 512, 0);
  uint32_t seed = 5;
  auto r = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 8) % (uint32_t)n);
  };
  const uint16_t page = 12 | 2 << 7;
  for (int pass = 0; pass < 2; ++pass) {
    gl.set_semi_transparency(pass, 1);
    for (int i = 0; i < 150; ++i) {
      const int x = r(330) - 5, y = r(220);
      gl.draw_shaded_textured_triangle(x, y, r(56), r(56), 0x808080, x + 10 + r(12), y + r(6), r(56), r(56),
                                       0x606060 + r(64), x + r(6), y + 10 + r(12), r(56), r(56), 0x808080, 0, 0, page,
                                       0);
      gl.draw_gouraud_triangle(x, y, (uint16_t)r(0x8000), x + 12, y + 3, (uint16_t)r(0x8000), x + 2, y + 14,
                               (uint16_t)r(0x8000));
    }
    for (int i = 0; i < 40; ++i) gl.draw_textured_rect(r(320) - 8, r(220), 4 + r(20), 4 + r(20), r(40), r(40), 0, 0, page);
  }
  gl.set_semi_transparency(0, 0);
}
