// VRAM operations that are not primitives: fills (scissored clears), copies (through a scratch, so
// overlapping copies are safe), single words, transfers out and display images. Writes keep the
// software and GPU copies in the coherence relationship; reads first make the CPU copy current.
#include <algorithm>

#include "gpu/gpu_sw_renderer.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_tiles.h"
#include "render/pass/pass_state.h"

static void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
  const int s = s_hr_scale;
  glScissor(x * s, y * s, w * s, h * s);
  glClearColor(r, g, b, 0.0f);
  glStencilMask(255);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  dirty_add(&s_pack_dirty, x, y, std::min(x + w, 1024) - 1, std::min(y + h, 512) - 1);
  if (!authority_mode()) dirty_add(&s_cpu_dirty, x, y, std::min(x + w, 1024) - 1, std::min(y + h, 512) - 1);
}

static void gpu_fill(int x, int y, int width, int height, uint16_t colour) {
  if (width < 1 || height < 1) return;
  if (s_fb_n || s_tb_n) flush_batches(kSiteFill);
  if (s_depth_used) depth_request_clear(2);
  if (s_up_nrects) flush_cpu_upload();
  const int x0 = x & 1023, y0 = y & 511, w = std::min(width, 1024), h = std::min(height, 512);
  const float div = s_accurate_blend ? 255.0f / 8.0f : 31.0f;
  const float r = (float)(colour & 31) / div, g = (float)((colour >> 5) & 31) / div,
              b = (float)((colour >> 10) & 31) / div;
  const int s = s_hr_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * s, 512 * s);
  glEnable(GL_SCISSOR_TEST);
  Piece pieces[4];
  const int np = wrap_pieces(x0, y0, w, h, pieces);
  for (int i = 0; i < np; ++i) fill_segment(pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h, r, g, b);
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  hiw_drain();
  for (int i = 0; i < np && s_hiw_n; ++i) hiw_clear_rect(pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h, r, g, b);
  if (!authority_mode()) s_gpu_dirty = 1;
  coh_record(2, x0, y0, x0 + w - 1, y0 + h - 1);
}

// The copy wraps at the VRAM edges as the software copy does: the source is staged into the
// scratch piece by piece (so a line's source is read before it is overwritten), then drawn into
// each destination piece.
static void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (w < 1 || h < 1) return;
  if (s_fb_n || s_tb_n) flush_batches(kSiteCopy);
  if (s_up_nrects) flush_cpu_upload();
  hiw_drain();
  sx &= 1023, sy &= 511, dx &= 1023, dy &= 511;
  w = std::min(w, 1024), h = std::min(h, 512);
  // The software copy goes line by line, top to bottom: a destination less than h lines below
  // the source reads lines it has already written. Bands of that distance give the same result.
  const int down = (dy - sy) & 511;
  if (down > 0 && down < h) {
    for (int k = 0; k < h; k += down) gpu_copy_rect(sx, sy + k, dx, dy + k, w, std::min(down, h - k));
    return;
  }
  const int s = s_hr_scale;
  if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * s, h * s, "copy/stencil scratch",
                      &s_scratch_logged))
    return;
  Piece src[4], dst[4];
  const int ns = wrap_pieces(sx, sy, w, h, src), nd = wrap_pieces(dx, dy, w, h, dst);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
  glDisable(GL_SCISSOR_TEST);
  for (int i = 0; i < ns; ++i) {
    const Piece& p = src[i];
    p_glBlitFramebuffer(p.x * s, p.y * s, (p.x + p.w) * s, (p.y + p.h) * s, p.ox * s, p.oy * s, (p.ox + p.w) * s,
                        (p.oy + p.h) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  hr_begin(0);
  blit_begin(s_blit_prog, s_blit_u, s_scratch_tex, 1, 0, 0, s_mask_set);
  for (int i = 0; i < nd; ++i) {
    const Piece& p = dst[i];
    glScissor(p.x * s, p.y * s, p.w * s, p.h * s);
    p_glUniform2i(s_blit_u.src_off, (p.ox - p.x) * s, (p.oy - p.y) * s);
    const float x0 = (float)p.x, y0 = (float)p.y, x1 = (float)(p.x + p.w), y1 = (float)(p.y + p.h);
    const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    blit_mask_passes(s_blit_u.stp_pass, s_mask_set, s_mask_check);
  }
  hr_end();
  for (int i = 0; i < ns; ++i) coh_record(3, src[i].x, src[i].y, src[i].x + src[i].w - 1, src[i].y + src[i].h - 1);
  for (int i = 0; i < nd; ++i) mark_gpu_write(dst[i].x, dst[i].y, dst[i].x + dst[i].w - 1, dst[i].y + dst[i].h - 1, 4);
  hiw_copy_rect(sx, sy, dx, dy, w, h);
}

void pass_blit(uint32_t read_fbo, uint32_t draw_fbo, int sx, int sy, int dx, int dy, int w, int h, uint32_t mask) {
  hiw_drain();
  glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
  p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Fills and copies: the GPU alone in normal authority, and inside a render pass or a generated
// frame; the software copy first where it is the authority (or under the 24-bit policy), then the
// GPU as well.
static bool gpu_only() { return gl_ready() && !s_depth24_skip_up && !authority_mirrors(); }

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  if (pass_refuse_write("fill", x, y, w, h)) return;
  if (gl_ready()) depth24_upload_policy();
  if (!gpu_only()) {
    software_with_authority([&] { sw_fill_rect(x, y, w, h, colour); });
    if (!gl_ready()) return;
  }
  gpu_fill(x, y, w, h, colour);
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (pass_refuse_write("copy", dx, dy, w, h)) return;
  if (gl_ready()) depth24_upload_policy();
  if (!gpu_only()) {
    software_with_authority([&] { sw_copy_rect(sx, sy, dx, dy, w, h); });
    if (!gl_ready()) return;
  }
  gpu_copy_rect(sx, sy, dx, dy, w, h);
}

void glb_vram_write(int x, int y, uint16_t word) {
  if (pass_refuse_write("poke", x & 1023, y & 511, 1, 1)) return;
  if (gl_ready()) depth24_upload_policy();
  sw_vram_write(x, y, word);
  up_add(x & 1023, y & 511, x & 1023, y & 511);
}

// Reads: the CPU copy is brought up to date when the GPU holds changes the request needs.
static void read_prepare(bool needed) {
  if (!gl_ready()) return;
  depth24_upload_policy();
  if (s_gpu_dirty && needed) {
    if (s_fb_n || s_tb_n) flush_batches(kSiteRead);
    ensure_cpu();
  }
}

static bool inside_cpu_dirty(int x0, int y0, int x1, int y1) {
  const GlDirtyRect& r = s_cpu_dirty;
  return x0 <= r.x1 && x1 >= r.x0 && y0 <= r.y1 && y1 >= r.y0;
}

uint16_t glb_vram_read(int x, int y) {
  const bool outside = x < 0 || x > 1023 || y < 0 || y > 511;
  read_prepare(!s_cpu_dirty.valid || outside || inside_cpu_dirty(x, y, x, y));
  return sw_vram_read(x, y);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  const bool valid = w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= 1024 && y + h <= 512;
  read_prepare(!(s_cpu_dirty.valid && valid && !inside_cpu_dirty(x, y, x + w - 1, y + h - 1)));
  sw_vram_transfer_out(x, y, w, h, dst);
}

int glb_render_display(uint32_t* argb, int stride, int x, int y, int w, int h) {
  read_prepare(true);
  return sw_render_display(argb, stride, x, y, w, h);
}

int glb_render_display_hires(uint32_t* argb, int stride, int x, int y, int w, int h) {
  read_prepare(true);
  return sw_render_display_hires(argb, stride, x, y, w, h);
}

