// Stencil bit 0 mirrors VRAM bit 15 of every target pixel. Draws that cannot keep it clear
// s_stencil_valid; switching the mask check on then rebuilds it from the colour alpha.
#include <algorithm>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/gl_wide.h"

// Each rebuild copies target colour into a shared scratch texture, then draws it back as a
// stencil-only pass, because a texture cannot safely be sampled while it is being drawn to. Areas
// are clipped to the target and worked through in pieces of at most 2048 x 2048.
// rebuild_mask_stencils runs this over the main and tile targets, calls the wide rebuild, and
// marks the stencil valid last.
uint64_t s_stencil_pieces = 0;

// Sets stencil bit 0 where the scratch (at offset off within the target) has alpha 1.
static void stencil_from_scratch(int ox, int oy) {
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  gl_cap(GL_BLEND, 0);
  gl_cap(GL_STENCIL_TEST, 1);
  glStencilMask(1);
  // The clear obeys the scissor and stencil mask, so only bit 0 of the current piece is zeroed;
  // unscissored, it would wipe the pieces done before.
  glClear(GL_STENCIL_BUFFER_BIT);
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  p_glUseProgram(s_stencil_prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
  p_glUniform1i(s_stencil_u_src, 0);
  p_glUniform2i(s_stencil_u_off, ox, oy);
  p_glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  ++s_stencil_pieces;
}

// Leaves the scratch bound for drawing and the scissor off, as it would clip the blit, so the
// caller must rebind both.
static bool scratch_from(GLuint fbo, int x, int y, int w, int h) {
  if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w, h, "copy/stencil scratch", &s_scratch_logged))
    return false;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
  glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  return true;
}

static void finish() {
  // Needs the stencil program still in use, so it comes before glUseProgram(0).
  p_glUniform2i(s_stencil_u_off, 0, 0);
  gl_cap(GL_STENCIL_TEST, 0);
  glDisable(GL_SCISSOR_TEST);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void rebuild_target_stencil(GLuint fbo, int w, int h) { rebuild_target_stencil_tiled(fbo, w, h, 0, 0, w, h); }

void rebuild_target_stencil_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h) {
  // w is adjusted first because it needs the old x: x = -10, w = 50 becomes w = 40, x = 0.
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  w = std::min(w, tw - x), h = std::min(h, th - y);
  if (w < 1 || h < 1) return;
  const int pw = std::min(w, 2048), ph = std::min(h, 2048);
  if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, pw, ph, "copy/stencil scratch", &s_scratch_logged))
    return;
  for (int py = y; py < y + h; py += ph)
    for (int px = x; px < x + w; px += pw) {
      const int cw = std::min(pw, x + w - px), ch = std::min(ph, y + h - py);
      if (!scratch_from(fbo, px, py, cw, ch)) return;
      p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glViewport(0, 0, tw, th);
      glEnable(GL_SCISSOR_TEST);
      glScissor(px, py, cw, ch);
      stencil_from_scratch(px, py);
    }
  finish();
}

void rebuild_mask_stencils() {
  hiw_drain();
  const int s = s_hr_scale, S = s_out_scale;
  if (s_out_scale < 2) {
    rebuild_target_stencil(s_hr_fbo, 1024 * s, 512 * s);
  } else if (s_stencil_stale.valid) {
    const GlDirtyRect& r = s_stencil_stale;
    // The stale rectangle's corners are inclusive, hence the + 1: x0 = 10, x1 = 19 at scale 2
    // starts at 20 and is 20 wide.
    rebuild_target_stencil_tiled(s_hr_fbo, 1024 * s, 512 * s, r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s,
                                 (r.y1 - r.y0 + 1) * s);
    for (int i = 0; i < s_hiw_n; ++i) {
      const HiwTile& t = s_hiw_t[i];
      // Tile x1 is exclusive. A tile at 256..512 and stale columns 500..600 give a = 500, e = 512,
      // so 12 columns starting 244 into the tile.
      const int a = std::max(r.x0, t.x0), e = std::min(r.x1 + 1, t.x1);
      if (a < e)
        rebuild_target_stencil_tiled(t.framebuffer, (t.x1 - t.x0) * S, 512 * S, (a - t.x0) * S, r.y0 * S, (e - a) * S,
                                     (r.y1 - r.y0 + 1) * S);
    }
  }
  wide_rebuild_stencils();
  s_stencil_stale = {};
  s_stencil_valid = 1;
}
