// The display read-back at internal resolution.
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_tiles.h"

int gl_read_display_argb(int x, int y, int w, int h, uint32_t* out, int stride_bytes, int max_pixels, int* out_w,
                         int* out_h) {
  if (!out || x < 0 || y < 0 || w <= 0 || h <= 0 || (int64_t)x + w > 1024 || (int64_t)y + h > 512 || !gl_ready())
    return 0;
  const int64_t s = s_out_scale > 0 ? s_out_scale : 1, W = w * s, H = h * s;
  if (stride_bytes < 4 * W || stride_bytes % 4 != 0) return 0;
  // The last row ends (H - 1) strides after the first: all of it must be inside the buffer.
  if (max_pixels <= 0 || (H - 1) * (stride_bytes / 4) + W > max_pixels) return 0;
  if (s_fb_n || s_tb_n) flush_batches(kSiteRead);
  if (s_up_nrects) flush_cpu_upload();
  GLuint fbo = s_hr_fbo;
  int sx = x;
  if (s_hiw) {
    hiw_drain();
    if (!s_hiw_n) return 0;
    const HiwTile* tile = nullptr;
    for (int i = 0; i < s_hiw_n && !tile; ++i)
      if (s_hiw_t[i].x0 <= x && x + w <= s_hiw_t[i].x1) tile = &s_hiw_t[i];
    if (!tile) return 0;
    fbo = tile->framebuffer, sx = x - tile->x0;
  }
  if (!fbo) return 0;
  GLint read = 0, pack = 0, row = 0, align = 4;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ROW_LENGTH, stride_bytes / 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels((GLint)(sx * s), (GLint)(y * s), (GLsizei)W, (GLsizei)H, GL_BGRA, GL_UNSIGNED_BYTE, out);
  glPixelStorei(GL_PACK_ROW_LENGTH, row);
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)pack);
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, (GLuint)read);
  const int64_t stride = stride_bytes / 4;
  for (int64_t r = 0; r < H; ++r)
    for (int64_t c = 0; c < W; ++c) out[r * stride + c] |= 0xFF000000u;
  if (out_w) *out_w = (int)W;
  if (out_h) *out_h = (int)H;
  return (int)(W * H);
}
