/*
 * Builds real GL surfaces for the wide targets and enters them in the engine's shared slot tables,
 * while centre blits are only recorded. wide_fake_make_current publishes the geometry, allocates
 * through wide_alloc_surface and then marks the slot current.
 */
#include "render/gl/tests/fakes/wide_fake.h"

#include "render/gl/gl_internal.h"
#include "render/gl/gl_wide.h"
#include "render/wide/wide_state.h"

int g_wide_fake_fail_alloc = 0;

int wide_alloc_surface(int scale, uint32_t* texture, uint32_t* renderbuffer, uint32_t* framebuffer) {
  if (g_wide_fake_fail_alloc) {
    *texture = *renderbuffer = *framebuffer = 0;
    return 0;
  }
  // The width comes from the shared g_wide_w, not from an argument: 400 native pixels at scale 2
  // give a 800x1024 surface.
  const int w = g_wide_w * scale, h = 512 * scale;
  GLuint tex = new_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE), rb = 0, fbo = 0;
  p_glGenRenderbuffers(1, &rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (!make_fbo(&fbo, tex, rb)) {
    // A failed framebuffer gives back the texture and renderbuffer made so far, and the caller
    // gets zeros.
    glDeleteTextures(1, &tex);
    p_glDeleteRenderbuffers(1, &rb);
    *texture = *renderbuffer = *framebuffer = 0;
    return 0;
  }
  clear_colour_stencil(fbo);
  *texture = tex, *renderbuffer = rb, *framebuffer = fbo;
  return 1;
}

int wide_fake_make_current(int slot, int width, int off, int base) {
  // Has to come before the allocation, which reads g_wide_w. If that fails, these values stay set
  // but g_wide_cur is unchanged.
  g_wide_w = width, g_wide_off = off, g_wide_cur_base = base;
  if (!wide_alloc_surface(s_out_scale, &s_wide_tex[slot], &s_wide_rb[slot], &s_wide_fbo[slot])) return 0;
  s_wide_base[slot] = base;
  s_wide_as[slot] = s_out_scale;
  s_wst_x0[slot] = s_wst_y0[slot] = s_wst_x1[slot] = s_wst_y1[slot] = 0;
  g_wide_cur = (int)s_wide_fbo[slot];
  return 1;
}

void wide_fake_reset() {
  g_wide_fake_fail_alloc = 0;
  wide_free_all();
  g_wide_w = g_wide_off = g_wide_cur_base = 0;
  view_enabled = view_shift = view_pad_left = view_pad_right = 0;
  s_wide_suppress = 0;
}

// wide_fake_reset leaves these blit records alone, so a test should compare against a count it
// took or set itself.
int g_wide_fake_blits = 0;
uint32_t g_wide_fake_blit_fbo = 0;
int g_wide_fake_blit_x = -1;

void wide_blit_center(uint32_t wide_framebuffer, int display_x) {
  ++g_wide_fake_blits;
  g_wide_fake_blit_fbo = wide_framebuffer, g_wide_fake_blit_x = display_x;
}
