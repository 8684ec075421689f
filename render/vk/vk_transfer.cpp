// CPU writes reach the GPU through a queue of dirty rectangles; GPU drawing is packed back into the
// 16-bit mirror by a compute pass and read back into the CPU copy when somebody reads it.
#include <algorithm>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "render/vk/vk_internal.h"
#include "state/psx_netplay.h"

namespace vkr {

// Keeps the 16-bit CPU copy of VRAM and the scaled GPU image in step. CPU writes change the CPU
// copy first and queue only their rectangle; flush_cpu_upload later reads the pixels from that
// copy and draws them into the GPU image. In the other direction pack_flush turns the GPU image
// into 16-bit words and readback_to_cpu copies them back, on demand when s_gpu_dirty is set. Large
// transfers into a 24-bit display's band stay in the CPU copy, remembered in s_d24_skip_fb until
// GPU drawing, a read-back or a mode change needs them.
int s_up_nrects = 0;
int s_depth24_skip_up = 0;
Box s_d24_skip_fb{};

namespace {

// Corners are inclusive VRAM pixels, so a single pixel has x1 == x2 and y1 == y2.
struct UpRect {
  int used, x1, y1, x2, y2;
};
UpRect s_up_rects[64];

// Fills the push constants shared by the blit's vertex and fragment stages. The two pads put dst
// at byte 32, a multiple of its 16-byte size, and the block must keep matching the shader's. x2
// and y2 are exclusive here, unlike in the queue and the scissor.
void blit_push(VkCommandBuffer cb, int pass, int set_mask, int src_div, int off_x, int off_y, int x1, int y1, int x2,
               int y2) {
  struct {
    float bias;
    int pass, set_mask, src_div, off_x, off_y, pad0, pad1, dst[4];
  } p{pixel_bias(), pass, set_mask, src_div, off_x, off_y, 0, 0, {x1, y1, x2, y2}};
  static_assert(sizeof p == 48, "blit push block");
  vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof p, &p);
}

bool blit_pipeline(VkCommandBuffer cb, int stencil, int reference) {
  VkPipeline p = get_pipeline(2, 0, stencil, 0);
  if (!p) return false;
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
  set_stencil(cb, reference);
  return true;
}

// Takes inclusive console pixels, clamps them to VRAM and scales them: at scale 2, columns 10 to
// 19 give offset 20 and width 20. The extent is held at zero or more because it is unsigned.
void scissor(VkCommandBuffer cb, int x1, int y1, int x2, int y2) {
  const int s = s_scale;
  x1 = std::max(x1, 0), y1 = std::max(y1, 0), x2 = std::min(x2, 1023), y2 = std::min(y2, 511);
  const VkRect2D sc{{x1 * s, y1 * s}, {(uint32_t)std::max(0, (x2 - x1 + 1) * s), (uint32_t)std::max(0, (y2 - y1 + 1) * s)}};
  vkCmdSetScissor(cb, 0, 1, &sc);
}

void full_viewport(VkCommandBuffer cb) {
  const VkViewport vp{0.0f, 0.0f, 1024.0f * (float)s_scale, 512.0f * (float)s_scale, 0.0f, 1.0f};
  vkCmdSetViewport(cb, 0, 1, &vp);
}

// The 24-bit display's band in 16-bit VRAM pixels.
void display_band(int* x, int* y, int* w, int* h) {
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  *x = d.display_x & 1023, *y = d.display_y & 511;
  *w = d.width * 3 + 1 <= 15 ? 8 : (d.width * 3 + 1) / 2;
  *h = d.height < 1 ? 1 : d.height;
}

}  // namespace

// The latch follows the display's colour depth. Pending uploads go up at either change, so a mode
// switch never drops CPU writes; leaving 24-bit mode also brings up what was skipped in the band.
void depth24_latch() {
  const int now = gpu_display_is_depth24() ? 1 : 0;
  if (now == s_depth24_skip_up) return;
  flush_cpu_upload();
  if (!now) {
    push_skipped_band();
    gpu_depth24_upload_span_reset();
  }
  s_depth24_skip_up = now;
}

// GPU drawing lands on the GPU picture, so what was kept from it in the 24-bit band goes up first.
void before_gpu_draw() {
  if (!s_ctx_ok) return;
  depth24_latch();
  push_skipped_band();
}

namespace {

// Decides whether a transfer may stay out of the GPU image. Anything up to 256 x 256 goes up, and
// so does whatever misses the band.
bool skip_in_band(int x, int y, int w, int h) {
  if (!s_depth24_skip_up || (w <= 256 && h <= 256)) return false;
  if (w > 1023 && h > 511) return false;  // a whole-VRAM transfer always goes up
  int bx, by, bw, bh;
  display_band(&bx, &by, &bw, &bh);
  const int tx = x & 1023, ty = y & 511;
  if (tx >= bx + bw || bx >= tx + w || ty >= by + bh || by >= ty + h) return false;
  // For a 480 x 240 band, a transfer of 232 to 256 rows and at least 360 words wide counts as the
  // picture. Other shapes are skipped only if their area is at least half the band's.
  const bool picture = h >= bh - 8 && h <= bh + 16 && w >= (bw * 3) / 4;
  return picture || (long)w * h * 2 >= (long)bw * bh;
}

}  // namespace

// Queues an inclusive rectangle, clamped to VRAM, and merges it with an earlier entry where the
// union is exactly a rectangle. Entries may still overlap, which does no harm: pixels are read
// from the CPU copy at flush time, so every entry carries the latest words.
void up_add(int x1, int y1, int x2, int y2) {
  x1 = std::max(x1, 0), y1 = std::max(y1, 0), x2 = std::min(x2, 1023), y2 = std::min(y2, 511);
  if (x1 > x2 || y1 > y2) return;
  for (int i = 0; i < s_up_nrects; ++i) {
    UpRect& e = s_up_rects[i];
    if (x1 >= e.x1 && x2 <= e.x2 && y1 >= e.y1 && y2 <= e.y2) return;
    if (x1 <= e.x1 && x2 >= e.x2 && y1 <= e.y1 && y2 >= e.y2) {
      e = {1, x1, y1, x2, y2};
      return;
    }
    // Same columns and touching or overlapping rows: rows 0 to 7 followed by 8 to 15 become 0 to
    // 15. This keeps line-by-line writes in one entry, and the next test does the same for
    // columns.
    if (x1 == e.x1 && x2 == e.x2 && y1 <= e.y2 + 1 && e.y1 - 1 <= y2) {
      e.y1 = std::min(e.y1, y1), e.y2 = std::max(e.y2, y2);
      return;
    }
    if (y1 == e.y1 && y2 == e.y2 && x1 <= e.x2 + 1 && e.x1 - 1 <= x2) {
      e.x1 = std::min(e.x1, x1), e.x2 = std::max(e.x2, x2);
      return;
    }
  }
  if (s_up_nrects == 64) {
    // Nothing can be uploaded before the targets exist, so all 65 rectangles shrink to one
    // bounding box. The extra pixels it covers also come from the CPU copy.
    if (!s_ready) {
      UpRect b{1, x1, y1, x2, y2};
      for (const UpRect& e : s_up_rects)
        b.x1 = std::min(b.x1, e.x1), b.y1 = std::min(b.y1, e.y1), b.x2 = std::max(b.x2, e.x2), b.y2 = std::max(b.y2, e.y2);
      s_up_rects[0] = b;
      s_up_nrects = 1;
      return;
    }
    flush_cpu_upload();
  }
  s_up_rects[s_up_nrects++] = {1, x1, y1, x2, y2};
}

// Splits a transfer that wraps round the VRAM edges into up to four rectangles. With x = 1000 and
// w = 64, wr is 40: up_add clamps the first part to columns 1000 to 1023, and the second covers 0
// to 39.
void up_add_transfer(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  const int x0 = x & 1023, y0 = y & 511;
  w = std::min(w, 1024), h = std::min(h, 512);
  const int wr = x0 + w - 1024, hr = y0 + h - 512;  // columns and rows past the edge
  up_add(x0, y0, x0 + w - 1, y0 + h - 1);
  if (wr > 0) up_add(0, y0, wr - 1, y0 + h - 1);
  if (hr > 0) up_add(x0, 0, x0 + w - 1, hr - 1);
  if (wr > 0 && hr > 0) up_add(0, 0, wr - 1, hr - 1);
}

// Uploads every queued rectangle twice: as raw 16-bit words into the raw image, and as 8-bit
// colour into the upload image, which is then drawn into the scaled VRAM image. Without targets or
// a CPU copy the queue is left as it is.
void flush_cpu_upload() {
  if (!s_up_nrects || !s_ready || !s_vram) return;
  UpRect rects[64];
  const int n = s_up_nrects;
  std::copy(s_up_rects, s_up_rects + n, rects);
  // The queue is emptied before any other call, so a nested flush finds nothing to do.
  s_up_nrects = 0;
  // Open batches hold drawing issued before these CPU writes took effect, so they must land first
  // and be overwritten.
  flush_batches();
  ++s_perf_cur.upload;
  size_t total = 0;
  for (int i = 0; i < n; ++i) {
    const size_t px = (size_t)(rects[i].x2 - rects[i].x1 + 1) * (size_t)(rects[i].y2 - rects[i].y1 + 1);
    // Rounding each rectangle up to an even pixel count keeps the 16-bit buffer offsets multiples
    // of 4 bytes: 3 pixels take 4, so the next one starts at byte 8, not 6. The loop below must
    // round in the same way.
    total += (px + 1) & ~(size_t)1;
  }
  VkBuffer b16 = VK_NULL_HANDLE, b32 = VK_NULL_HANDLE;
  VkDeviceMemory m16 = VK_NULL_HANDLE, m32 = VK_NULL_HANDLE;
  void* p16 = nullptr;
  void* p32 = nullptr;
  if (!make_staging(total * 2, &b16, &m16, &p16)) return;
  if (!make_staging(total * 4, &b32, &m32, &p32)) {
    staging_defer(b16, m16);
    return;
  }
  VkCommandBuffer cb = work_cb();
  if (!cb) {
    staging_defer(b16, m16), staging_defer(b32, m32);
    return;
  }
  VkBufferImageCopy r16[64], r32[64];
  size_t off = 0;
  for (int i = 0; i < n; ++i) {
    const UpRect& e = rects[i];
    const int w = e.x2 - e.x1 + 1, h = e.y2 - e.y1 + 1;
    uint16_t* d16 = (uint16_t*)p16 + off;
    uint8_t* d32 = (uint8_t*)p32 + off * 4;
    for (int row = 0; row < h; ++row) {
      const uint16_t* src = s_vram + (size_t)(e.y1 + row) * 1024 + e.x1;
      std::memcpy(d16 + (size_t)row * w, src, (size_t)w * 2);
      uint8_t* o = d32 + (size_t)row * w * 4;
      for (int c = 0; c < w; ++c) {
        const uint16_t p = src[c];
        // Five bits become the top five of a byte, so 31 gives 248, and bit 15 goes to alpha. The
        // word 0x801F becomes 248, 0, 0, 255.
        o[c * 4] = (uint8_t)((p & 31) << 3);
        o[c * 4 + 1] = (uint8_t)(((p >> 5) & 31) << 3);
        o[c * 4 + 2] = (uint8_t)(((p >> 10) & 31) << 3);
        o[c * 4 + 3] = (p & 0x8000) ? 255 : 0;
      }
    }
    r16[i] = VkBufferImageCopy{};
    r16[i].bufferOffset = off * 2;
    r16[i].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r16[i].imageOffset = {e.x1, e.y1, 0};
    r16[i].imageExtent = {(uint32_t)w, (uint32_t)h, 1};
    r32[i] = r16[i];
    r32[i].bufferOffset = off * 4;
    off += ((size_t)w * h + 1) & ~(size_t)1;
  }
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  vkCmdCopyBufferToImage(cb, b16, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)n, r16);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  vkCmdCopyBufferToImage(cb, b32, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)n, r32);
  // The recorded copies still read these buffers, so they can only be deferred, not released.
  staging_defer(b16, m16);
  staging_defer(b32, m32);
  VkDescriptorSet set = blit_set(s_up_view);
  cb = work_cb();  // the ring may have forced a wait, which retired the buffer
  if (!cb) return;
  img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  begin_geo_pass(cb);
  full_viewport(cb);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
  for (int i = 0; i < n; ++i) {
    const UpRect& e = rects[i];
    scissor(cb, e.x1, e.y1, e.x2, e.y2);
    // Pixels with bit 15 clear take mask 0, the others mask 1.
    for (int pass = 1; pass <= 2; ++pass)
      if (blit_pipeline(cb, 0, pass - 1)) {
        // The source is at console size and the target is scaled, hence s_scale as the divisor.
        // The stencil reference, pass - 1, records the mask bit of the pixels that pass draws.
        blit_push(cb, pass, 0, s_scale, 0, 0, e.x1, e.y1, e.x2 + 1, e.y2 + 1);
        vkCmdDraw(cb, 6, 1, 0, 0);
      }
    ++s_perf_cur.blit;
  }
  vkCmdEndRenderPass(cb);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = 1;
}

// Packs the box in s_pack_dirty into the raw image and marks it clean; the caller makes sure the
// box is valid. Only 16-bit words are made here, and getting them to the CPU is left to
// readback_to_cpu.
void pack_flush() {
  const Box b = s_pack_dirty;
  s_pack_dirty.valid = 0;
  ++s_perf_cur.pack;
  VkCommandBuffer cb = work_cb();
  if (!cb) return;
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
  const int push[3] = {s_scale, b.x1, b.y1};
  vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
  // One group for each started 8 pixels of an inclusive range: columns 0 to 1023 give 1031 / 8 =
  // 128 groups, and columns 0 to 8 give 2.
  vkCmdDispatch(cb, (uint32_t)(b.x2 - b.x1 + 8) / 8, (uint32_t)(b.y2 - b.y1 + 8) / 8, 1);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = 1;
}

// Queues and uploads the box held back in 24-bit mode, using what the CPU copy holds now. The box
// is invalidated first, so it goes up once.
void push_skipped_band() {
  if (!s_d24_skip_fb.valid) return;
  const Box b = s_d24_skip_fb;
  s_d24_skip_fb.valid = 0;
  up_add(b.x1, b.y1, b.x2, b.y2);
  flush_cpu_upload();
}

// Replaces the whole CPU copy with packed GPU pixels and waits for the GPU to deliver them, which
// is why callers check s_gpu_dirty first. If a buffer or command buffer is missing it returns with
// the flag still set, so the next read tries again.
void readback_to_cpu() {
  // During netplay GPU pixels are kept out of the CPU copy; clearing the flag stops each read from
  // coming back here.
  if (psx_netplay_active()) {
    s_gpu_dirty = 0;
    return;
  }
  // What the CPU copy holds newer than the GPU goes up first, or the read-back would undo it.
  push_skipped_band();
  flush_cpu_upload();
  flush_batches();
  // The pack covers all of VRAM, whatever box was dirty, because the copy below overwrites the
  // entire CPU array.
  s_pack_dirty = {1, 0, 0, 1023, 511};
  pack_flush();
  VkBuffer buf;
  VkDeviceMemory mem;
  void* map;
  if (!make_staging(1024 * 512 * 2, &buf, &mem, &map)) return;
  VkCommandBuffer cb = work_cb();
  if (!cb) {
    staging_release(buf, mem);
    return;
  }
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {1024, 512, 1};
  vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  s_work_pending = 1;
  vk_gpu_sync_internal();
  std::memcpy(s_vram, map, 1024 * 512 * 2);
  staging_release(buf, mem);
  s_gpu_dirty = 0;
}

void transfers_reset() {
  s_up_nrects = 0;
  s_depth24_skip_up = 0;
  s_d24_skip_fb.valid = 0;
}

// Writes the CPU copy and queues one pixel. Neighbouring writes along a row merge in up_add, so a
// run of them costs a single rectangle.
void vkb_vram_write(int x, int y, uint16_t pixel) {
  sw_vram_write(x, y, pixel);
  if (!s_ctx_ok) return;
  depth24_latch();
  up_add(x & 1023, y & 511, x & 1023, y & 511);
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  sw_vram_transfer_in(x, y, w, h, src);
  if (!s_ctx_ok || w <= 0 || h <= 0) return;
  depth24_latch();
  if (skip_in_band(x, y, w, h)) {
    // Kept in the CPU copy only: the 24-bit picture is presented from there.
    const int x0 = x & 1023, y0 = y & 511;
    // The box is cut at the VRAM edge. A transfer that wraps sideways widens it to all columns,
    // and one that wraps downwards to all of VRAM, since one box cannot hold separate parts.
    box_merge(&s_d24_skip_fb, x0, y0, std::min(x0 + w, 1024) - 1, std::min(y0 + h, 512) - 1);
    if (x0 + w > 1024) box_merge(&s_d24_skip_fb, 0, y0, 1023, std::min(y0 + h, 512) - 1);
    if (y0 + h > 512) box_merge(&s_d24_skip_fb, x0, 0, 1023, 511);
    return;
  }
  up_add_transfer(x, y, w, h);
}

// Fills wrap on the CPU copy, so the wrapped parts are queued as a transfer's are.
void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  sw_fill_rect(x, y, w, h, colour);
  if (!s_ctx_ok) return;
  up_add_transfer(x, y, w, h);
}

// Copies keep the console's order: rows top to bottom, each through a line buffer, with the mask
// rules and wrap-around. The GPU copies a rectangle that neither wraps nor reads rows it has already
// written; any other copy is made on the CPU copy (after bringing GPU drawing back) and uploaded.
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (w <= 0 || h <= 0) return;
  sx &= 1023, sy &= 511, dx &= 1023, dy &= 511;
  w = std::min(w, 1024), h = std::min(h, 512);
  // The software copy must see the current mask settings, because it runs on both paths.
  sw_set_mask_bits(s_mask_set, s_mask_check);
  const bool wraps = sx + w > 1024 || dx + w > 1024 || sy + h > 512 || dy + h > 512;
  // True when the target lies below the source and overlaps it. With sy = 0, dy = 4 and h = 16,
  // row 4 is overwritten before it is read, so the first four rows repeat downwards; the GPU's
  // snapshot of the source would not show that.
  const bool repeats = dy > sy && dy < sy + h && dx < sx + w && sx < dx + w;
  before_gpu_draw();
  if (!s_ctx_ok || !s_ready || wraps || repeats) {
    if (s_ctx_ok) readback_if_dirty();
    sw_copy_rect(sx, sy, dx, dy, w, h);
    if (s_ctx_ok) up_add_transfer(dx, dy, w, h);
    return;
  }
  flush_cpu_upload();
  flush_batches();
  ++s_perf_cur.copy;
  const int s = s_scale;
  VkCommandBuffer cb = work_cb();
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (cb) {
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy c{};
    c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.srcOffset = c.dstOffset = {sx * s, sy * s, 0};
    c.extent = {(uint32_t)(w * s), (uint32_t)(h * s), 1};
    // A pass cannot sample the image it draws into, so the source goes to the scratch image first,
    // at the same coordinates. This also makes overlapping copies read the old pixels.
    vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    set = blit_set(s_scratch_view);
    cb = work_cb();  // the ring may have forced a wait, which retired the buffer
  }
  if (cb) {
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    full_viewport(cb);
    scissor(cb, dx, dy, dx + w - 1, dy + h - 1);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
    // Pass 1 draws pixels with bit 15 clear. Without the mask check they take s_mask_set as their
    // mask; with it the reference is 0, and the mode depends on whether the written pixels must
    // end up masked.
    const int rule_stencil = s_mask_check ? (s_mask_set ? 2 : 1) : 0, rule_ref = s_mask_check ? 0 : s_mask_set;
    if (blit_pipeline(cb, rule_stencil, rule_ref)) {
      blit_push(cb, 1, s_mask_set, 1, (sx - dx) * s, (sy - dy) * s, dx, dy, dx + w, dy + h);
      vkCmdDraw(cb, 6, 1, 0, 0);
    }
    // Pass 2 draws pixels that already have bit 15 set, so their mask ends as 1 whatever
    // s_mask_set says; with the check on it therefore uses mode 2 in both cases.
    if (blit_pipeline(cb, s_mask_check ? 2 : 0, s_mask_check ? 0 : 1)) {
      blit_push(cb, 2, s_mask_set, 1, (sx - dx) * s, (sy - dy) * s, dx, dy, dx + w, dy + h);
      vkCmdDraw(cb, 6, 1, 0, 0);
    }
    vkCmdEndRenderPass(cb);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
    ++s_perf_cur.blit;
    // The raw image does not have the copied pixels yet, so the target box is marked for packing,
    // and the flag makes the next CPU read fetch them.
    box_merge(&s_pack_dirty, dx, dy, dx + w - 1, dy + h - 1);
    s_gpu_dirty = 1;
  }
  // The CPU copy follows the same rules, so a later upload around it carries the right words.
  sw_copy_rect(sx, sy, dx, dy, w, h);
}

// Coordinates wrap at 1024 and 512. The first read after GPU drawing pays for a full read-back,
// and later ones are plain array reads.
uint16_t vkb_vram_read(int x, int y) {
  if (!s_vram) return 0;
  if (s_ctx_ok) readback_if_dirty();
  return s_vram[(size_t)(y & 511) * 1024 + (x & 1023)];
}

// Brings GPU drawing back first, then copies row by row into a tightly packed dst. Without a CPU
// copy dst is filled with zeros.
void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (!s_vram) {
    std::memset(dst, 0, (size_t)w * h * 2);
    return;
  }
  if (s_ctx_ok) readback_if_dirty();
  for (int r = 0; r < h; ++r) std::memcpy(dst + (size_t)r * w, s_vram + (size_t)(y + r) * 1024 + x, (size_t)w * 2);
}

}  // namespace vkr

// Writes four ints per entry as inclusive corners, so rects needs room for up to 256 ints. A null
// pointer just returns the count.
int vk_test_upload_queue(int* rects) {
  using namespace vkr;
  for (int i = 0; i < s_up_nrects && rects; ++i) {
    rects[i * 4] = s_up_rects[i].x1, rects[i * 4 + 1] = s_up_rects[i].y1;
    rects[i * 4 + 2] = s_up_rects[i].x2, rects[i * 4 + 3] = s_up_rects[i].y2;
  }
  return s_up_nrects;
}
