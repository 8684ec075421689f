// The end of every present: the on-screen images (message, volume, rewind strip, menu, recording
// badge) and the host's HUD and overlay over the finished picture, pending screenshots read from the
// back buffer, then the swap; and the display read-back at internal resolution.
#include <SDL3/SDL.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/png_write.h"
#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"
#include "overlay/host_osd.h"
#include "overlay/overlay_draw.h"
#include "overlay/psx_runtime_menu.h"
#include "render/gl/gl_fg_internal.h"
#include "render/gl/gl_present_host.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_records.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/render_thread.h"
#include "state/psx_rewind.h"

uint64_t g_gl_burst_bytes_max = 512ull << 20;

namespace {

GLuint s_osd_tex = 0;
int s_osd_tw = 0, s_osd_th = 0;

struct OsdImage {
  const uint32_t* pixels = nullptr;
  int w = 0, h = 0;
  bool shown() const { return pixels && w > 0 && h > 0; }
};

// The five pictures: the recorded ones on the render thread, so the overlay modules are read from
// one thread only.
void osd_images(OsdImage img[5], float* slide) {
  if (rt_on_render_thread() && s_rth_ov.active) {
    for (int i = 0; i < 5; ++i) img[i] = {s_rth_ov.pixels[i], s_rth_ov.w[i], s_rth_ov.h[i]};
    *slide = s_rth_ov.slide;
    return;
  }
  const uint32_t* osd = nullptr;
  if (host_osd_image(&osd, &img[0].w, &img[0].h)) img[0].pixels = osd;
  if (!host_osd_volume_image(&img[1].pixels, &img[1].w, &img[1].h)) img[1] = {};
  if (!psx_rewind_overlay_image(&img[2].pixels, &img[2].w, &img[2].h)) img[2] = {};
  if (!psx_host_menu_overlay_image(&img[3].pixels, &img[3].w, &img[3].h)) img[3] = {};
  if (!host_osd_rec_image(&img[4].pixels, &img[4].w, &img[4].h)) img[4] = {};
  *slide = psx_rewind_slide();
}

void draw_osd(int W, int H) {
  OsdImage img[5];
  float slide = 0;
  osd_images(img, &slide);
  int w[5], h[5];
  for (int i = 0; i < 5; ++i) w[i] = img[i].shown() ? img[i].w : 0, h[i] = img[i].shown() ? img[i].h : 0;
  OsdRect at[5];
  osd_layout(W, H, w, h, slide, at);
  for (int i = 0; i < 5; ++i)
    if (img[i].shown()) gl_draw_osd_image(img[i].pixels, img[i].w, img[i].h, at[i].w, at[i].h, at[i].x, at[i].y, W, H);
  psx_host_hud_draw(W, H);
  psx_host_overlay_draw(W, H);
}

// ---- Screenshots ----

constexpr int kBurstMax = 240;

// The picture presented now, as RGB rows top first; empty when it cannot be read.
std::vector<uint8_t> read_window_rgb(int W, int H) {
  std::vector<uint8_t> rgb;
  std::vector<uint32_t> rgba;
  try {
    rgb.resize((size_t)W * H * 3);
    rgba.resize((size_t)W * H);
  } catch (const std::bad_alloc&) {
    return {};
  }
  GLint read = 0, align = 4, pack = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);  // the present slot while the present thread is on
  // Whole words read fastest; the rows come bottom first and are turned over while packing.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)pack);
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, (GLuint)read);
  for (int y = 0; y < H; ++y) {
    const uint8_t* src = reinterpret_cast<const uint8_t*>(&rgba[(size_t)(H - 1 - y) * W]);
    uint8_t* dst = &rgb[(size_t)y * W * 3];
    for (int x = 0; x < W; ++x, src += 4, dst += 3) dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
  }
  return rgb;
}

bool publish(const char* path, const std::vector<uint8_t>& rgb, int W, int H) {
  std::string error;
  if (png_publish_channels(path, rgb.data(), (uint32_t)W, (uint32_t)H, &error)) return true;
  std::fprintf(stderr, "tessivane: screenshot %s: %s\n", path, error.c_str());
  return false;
}

struct Burst {
  int length = -1;  // PSX_PRESENT_SHOT_BURST, -1 until read
  int index = 0, w = 0, h = 0;
  uint64_t bytes = 0;
  char base[512] = {};
  std::vector<std::vector<uint8_t>> frames;
  std::vector<char> kinds;
  std::vector<uint64_t> flips;
} s_burst;
int s_shot_generated_only = -1;

int burst_length() {
  if (s_burst.length >= 0) return s_burst.length;
  const char* v = psx_env_get("PSX_PRESENT_SHOT_BURST");
  char* end = nullptr;
  const long n = v ? std::strtol(v, &end, 10) : 0;
  s_burst.length = !v || end == v || n < 0 ? 0 : (int)std::min<long>(n, kBurstMax);
  try {
    s_burst.frames.resize((size_t)s_burst.length);
    s_burst.kinds.resize((size_t)s_burst.length);
    s_burst.flips.resize((size_t)s_burst.length);
  } catch (const std::bad_alloc&) {
    s_burst.length = 0;
  }
  return s_burst.length;
}


bool burst_capture(int W, int H) {
  const uint64_t size = (uint64_t)W * H * 3;
  if (s_burst.bytes + size > g_gl_burst_bytes_max) return false;
  std::vector<uint8_t> rgb = read_window_rgb(W, H);
  if (rgb.empty()) return false;
  const int i = s_burst.index++;
  s_burst.frames[(size_t)i] = std::move(rgb);
  s_burst.kinds[(size_t)i] = s_fg_frame_kind;
  s_burst.flips[(size_t)i] = s_fg_frame_flip;
  s_burst.bytes += size;
  return true;
}

// Writes the frames captured (a missing one fails the burst), reports once and starts afresh.
void burst_finish() {
  bool ok = true;
  for (int i = 0; i < s_burst.length; ++i) {
    std::vector<uint8_t>& f = s_burst.frames[(size_t)i];
    if (f.empty()) {
      ok = false;
      continue;
    }
    char path[640];
    std::snprintf(path, sizeof path, "%s_%02d_%c_f%llu.png", s_burst.base, i, s_burst.kinds[(size_t)i],
                  (unsigned long long)s_burst.flips[(size_t)i]);
    ok = publish(path, f, s_burst.w, s_burst.h) && ok;
    std::vector<uint8_t>().swap(f);
  }
  s_burst.index = 0, s_burst.bytes = 0;
  gl_present_host_shot_done(ok ? 1 : 0);
}

void screenshots(int W, int H) {
  if (W > 0 && H > 0 && present_image_ring_recording()) {
    const std::vector<uint8_t> rgb = read_window_rgb(W, H);
    if (!rgb.empty()) present_image_ring_push_rgb(static_cast<uint32_t>(s_frame_count), rgb.data(), W, H);
  }
  if (s_shot_generated_only < 0) s_shot_generated_only = psx_env_enabled("PSX_PRESENT_SHOT_GENERATED") ? 1 : 0;
  if (burst_length() == 0) {
    if (s_shot_generated_only && s_fg_frame_kind != 'g') return;
    char path[512];
    if (!gl_present_host_shot_take(path, sizeof path)) return;
    const std::vector<uint8_t> rgb = W > 0 && H > 0 ? read_window_rgb(W, H) : std::vector<uint8_t>();
    gl_present_host_shot_done(!rgb.empty() && publish(path, rgb, W, H) ? 1 : 0);
    return;
  }
  if (s_burst.index == 0) {
    if (!gl_present_host_shot_take(s_burst.base, sizeof s_burst.base)) return;
    if (W <= 0 || H <= 0) return gl_present_host_shot_done(0);
    s_burst.w = W, s_burst.h = H;
    if (!burst_capture(W, H)) return gl_present_host_shot_done(0);
  } else if (W != s_burst.w || H != s_burst.h || !burst_capture(W, H)) {
    return burst_finish();  // ended early: the frames missing fail it
  }
  if (s_burst.index == s_burst.length) burst_finish();
}

}  // namespace

void gl_draw_osd_image(const uint32_t* pixels, int tex_w, int tex_h, int draw_w, int draw_h, int x, int y, int win_w,
                       int win_h) {
  if (!pixels || tex_w <= 0 || tex_h <= 0) return;
  if ((int64_t)x + draw_w > win_w) draw_w = win_w - x;
  if ((int64_t)y + draw_h > win_h) draw_h = win_h - y;
  if (draw_w < 1 || draw_h < 1) return;
  p_glActiveTexture(GL_TEXTURE0);
  if (!s_osd_tex) s_osd_tex = new_texture(0, 0, 0, 0, 0), s_osd_tw = s_osd_th = 0;
  glBindTexture(GL_TEXTURE_2D, s_osd_tex);
  if (tex_w != s_osd_tw || tex_h != s_osd_th) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tex_w, tex_h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    s_osd_tw = tex_w, s_osd_th = tex_h;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tex_w, tex_h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  }
  // Images are opaque rectangles.
  if (p_glBlendEquationSeparate) p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  present_program_begin(s_osd_tex, 0, 1.0f, x, win_h - y - draw_h, draw_w, draw_h);
  present_uv_rect(0.0f, 0.0f, 1.0f, 1.0f);
  present_program_draw();
}

void osd_layout(int W, int H, const int w[5], const int h[5], float slide, OsdRect out[5]) {
  const int scale = H < 480 ? 1 : std::min(H / 480, 8), margin = 8 * scale;
  auto right = [&](int width) { return W - width - margin < 0 ? margin : W - width - margin; };
  // Message at the top-left margin; volume at the right, centred vertically; the recording badge at
  // the top right; all at the on-screen scale.
  out[0] = {margin, margin, w[0] * scale, h[0] * scale};
  out[1] = {right(w[1] * scale), (H - h[1] * scale) / 2 < 0 ? margin : (H - h[1] * scale) / 2, w[1] * scale,
            h[1] * scale};
  out[4] = {right(w[4] * scale), margin, w[4] * scale, h[4] * scale};
  // The rewind strip spans the window and slides up from the bottom edge as the slide goes 0 to 1.
  const int strip = (int64_t)h[2] * H >= 3840 ? (int)((int64_t)h[2] * H / 480) : h[2];
  out[2] = {0, H - (int)std::lround(std::clamp(slide, 0.0f, 1.0f) * (float)strip), W, strip};
  out[3] = {0, 0, W, H};  // the menu covers the window
}

void osd_free_objects() {
  if (s_osd_tex && s_ctx) glDeleteTextures(1, &s_osd_tex);
  s_osd_tex = 0;
  s_osd_tw = s_osd_th = 0;
}

void gl_swap_with_osd() {
  int W, H;
  present_window_size(&W, &H);
  if (s_present_prog && s_ctx && W > 0 && H > 0) draw_osd(W, H);
  if (!rt_on_render_thread()) host_osd_present_done();
  // A real picture that waits behind generated ones is kept, not swapped; it is shown (and
  // photographed) when its turn comes.
  if (s_fg_capture_real && fg_keep_real_picture(W, H)) return;
  gl_swap_screenshots(W, H);
}

void gl_swap_screenshots(int w, int h) {
  screenshots(w, h);
  gl_swap_now();
}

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
