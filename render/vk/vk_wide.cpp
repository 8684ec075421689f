// Widescreen targets: up to four pictures wider than VRAM, one per guest frame buffer (keyed by its
// VRAM x). While one is current every batch is drawn a second time into it, shifted so the frame
// buffer lands between two margins.
#include <algorithm>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_test_hooks.h"

namespace vkr {

// Slot of the current target, an index into the arrays below, or -1 when drawing goes to no wide
// target.
int s_wide_cur = -1;
// Total width and left margin in unscaled pixels; image sizes and rectangles multiply them by
// s_scale. A width of 0 means widescreen is off.
int s_wide_w = 0, s_wide_offset = 0;

namespace {

// The view moves wide drawing sideways by the shift and narrows its scissor by the pads. All four
// are 0 while it is disabled.
int s_view_enabled = 0, s_view_shift = 0, s_view_pad_left = 0, s_view_pad_right = 0;
// A non-null colour image marks its slot as taken, so the searches and the counting test this
// handle.
VkImage s_wide_img[4] = {};
VkImageView s_wide_view[4] = {};
VkDeviceMemory s_wide_mem[4] = {};
VkFramebuffer s_wide_fb[4] = {};
VkImage s_wide_ds_img[4] = {};
VkImageView s_wide_ds_view[4] = {};
VkDeviceMemory s_wide_ds_mem[4] = {};
// Current layout of each colour image, handed to img_to by address. The depth images need no such
// record: after creation they stay in the attachment layout.
uint32_t s_wide_layout[4] = {};
int s_wide_base[4] = {-1, -1, -1, -1};
int s_wide_cur_base = -1;

// Destroys users before what they use: framebuffer, views, images, then memory. Each handle is
// tested, so a half-built slot can be freed too. It does not wait for the GPU, so the caller must
// know that no recorded or running work names the slot.
void slot_free(int i) {
  if (s_wide_fb[i]) vkDestroyFramebuffer(s_dev, s_wide_fb[i], nullptr);
  if (s_wide_view[i]) vkDestroyImageView(s_dev, s_wide_view[i], nullptr);
  if (s_wide_ds_view[i]) vkDestroyImageView(s_dev, s_wide_ds_view[i], nullptr);
  if (s_wide_img[i]) vkDestroyImage(s_dev, s_wide_img[i], nullptr);
  if (s_wide_ds_img[i]) vkDestroyImage(s_dev, s_wide_ds_img[i], nullptr);
  if (s_wide_mem[i]) vkFreeMemory(s_dev, s_wide_mem[i], nullptr);
  if (s_wide_ds_mem[i]) vkFreeMemory(s_dev, s_wide_ds_mem[i], nullptr);
  s_wide_fb[i] = VK_NULL_HANDLE;
  s_wide_view[i] = s_wide_ds_view[i] = VK_NULL_HANDLE;
  s_wide_img[i] = s_wide_ds_img[i] = VK_NULL_HANDLE;
  s_wide_mem[i] = s_wide_ds_mem[i] = VK_NULL_HANDLE;
  s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
  s_wide_base[i] = -1;
}

// The target of `key`, made on first use; -1 when widescreen is off, the four slots are taken by
// other keys, or it cannot be made.
int wide_surf_for(int key) {
  if (s_wide_w <= 0 || !s_ready) return -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_img[i] && s_wide_base[i] == key) return i;
  int i = 0;
  while (i < 4 && s_wide_img[i]) ++i;
  if (i == 4) return -1;
  // Targets keep the full 512 VRAM rows, so a guest y needs no shift. A width of 428 at scale 2
  // gives an 856 by 1024 image.
  const uint32_t w = (uint32_t)(s_wide_w * s_scale), h = 512u * (uint32_t)s_scale;
  const VkImageAspectFlags ds_aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  // The && skips the depth image when the colour image fails; either failure reaches slot_free
  // below.
  bool ok = make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h,
                       VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                       VK_IMAGE_ASPECT_COLOR_BIT, &s_wide_img[i], &s_wide_mem[i], &s_wide_view[i]) &&
            make_image(s_ds_format, w, h,
                       VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, ds_aspect,
                       &s_wide_ds_img[i], &s_wide_ds_mem[i], &s_wide_ds_view[i]);
  // The command buffer is fetched before the framebuffer is made, because a target that could not
  // be cleared must not be handed out.
  VkCommandBuffer cb = ok ? work_cb() : VK_NULL_HANDLE;
  if (cb) {
    const VkImageView views[2] = {s_wide_view[i], s_wide_ds_view[i]};
    VkFramebufferCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fi.renderPass = s_rpass;
    fi.attachmentCount = 2;
    fi.pAttachments = views;
    fi.width = w;
    fi.height = h;
    fi.layers = 1;
    if (vkCreateFramebuffer(s_dev, &fi, nullptr, &s_wide_fb[i]) != VK_SUCCESS) s_wide_fb[i] = VK_NULL_HANDLE;
  }
  // No command naming this slot has been recorded yet, so it can be freed here without waiting.
  if (!cb || !s_wide_fb[i]) {
    slot_free(i);
    return -1;
  }
  const VkImageSubresourceRange colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, ds{ds_aspect, 0, 1, 0, 1};
  // A new image has undefined contents, so both images are moved to the transfer layout and
  // cleared before their first pass.
  s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
  img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  const VkClearColorValue clear{};
  vkCmdClearColorImage(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1, &colour);
  img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  image_barrier_aspect(cb, s_wide_ds_img[i], ds_aspect, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  // Stencil 0 agrees with the colour clear's alpha of 0: both mean that bit 15 of the guest pixel
  // is clear.
  const VkClearDepthStencilValue zero{0.0f, 0};
  vkCmdClearDepthStencilImage(cb, s_wide_ds_img[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &ds);
  image_barrier_aspect(cb, s_wide_ds_img[i], ds_aspect, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
          VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
  s_work_pending = 1;
  s_wide_base[i] = key;
  return i;
}

// Lookup without creation, for readers: asking for a key that was never drawn must not use up a
// slot.
int find_existing(int key) {
  if (s_wide_w <= 0) return -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_img[i] && s_wide_base[i] == key) return i;
  return -1;
}

}  // namespace

void vkb_wide_configure(int width, int offset) {
  // A call before the renderer is ready is dropped, not remembered.
  if (!s_ready || (width == s_wide_w && offset == s_wide_offset)) return;
  // Queued batches still belong to the old width and offset, so they are drawn before either
  // changes.
  flush_batches();
  if (width <= 0) {
    wide_free_all();
    s_wide_w = s_wide_offset = 0;
    return;
  }
  // A change of offset alone keeps the targets, and pixels already in them stay where they were
  // drawn.
  if (width != s_wide_w) wide_free_all();  // remade on demand at the new width
  s_wide_w = width, s_wide_offset = offset;
}

void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  // With the view off the numbers are zeroed before the comparison, so repeated disabling calls
  // with differing values cause no flush.
  if (!enabled) shift = pad_left = pad_right = 0;
  enabled = enabled ? 1 : 0;
  if (enabled == s_view_enabled && shift == s_view_shift && pad_left == s_view_pad_left &&
      pad_right == s_view_pad_right)
    return;
  flush_batches();
  s_view_enabled = enabled, s_view_shift = shift, s_view_pad_left = pad_left, s_view_pad_right = pad_right;
}

// Makes the key's target current and returns its slot, or -1 if there is none. Repeating the
// current key costs nothing; after a failed creation the next call tries again.
int wide_set_target_index(int key) {
  if (!s_ready) return s_wide_cur = -1;
  if (s_wide_cur < 0 || s_wide_base[s_wide_cur] != key) {
    // Batches queued so far were meant for the previous target and must be drawn before the
    // switch.
    flush_batches();
    s_wide_cur = wide_surf_for(key);
  }
  s_wide_cur_base = key;
  return s_wide_cur;
}

void vkb_wide_set_target(int key) { wide_set_target_index(key); }

void vkb_wide_disable_target() {
  if (s_wide_cur < 0) return;
  flush_batches();
  s_wide_cur = -1;
}

namespace {
// Clears rows y .. y + h - 1 of the key's target over the given column ranges (x0, x1 pairs).
void wide_clear_columns(int key, int y, int h, uint16_t colour, const int* cols, int ncols) {
  // Earlier drawing must land before the clear, or it would be drawn on top of the cleared rows
  // later.
  flush_batches();
  const int i = wide_surf_for(key);
  if (i < 0) return;
  ++s_perf_cur.wclr;
  // Clips to the target's rows in scaled pixels: y -8 and h 16 at scale 2 give rows 0 to 15, and a
  // range wholly outside returns below.
  const int r0 = std::max(0, y * s_scale), r1 = std::min((y + h) * s_scale, 512 * s_scale);
  if (r1 <= r0) return;
  VkCommandBuffer cb = work_cb();
  if (!cb) return;
  img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // The layout stays the same; the barrier makes earlier colour writes visible to this pass.
  image_barrier_aspect(cb, s_wide_img[i], VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
          VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  VkRenderPassBeginInfo rb{};
  rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rb.renderPass = s_rpass;
  rb.framebuffer = s_wide_fb[i];
  rb.renderArea.extent = {(uint32_t)(s_wide_w * s_scale), 512u * (uint32_t)s_scale};
  vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
  VkClearAttachment att[2]{};
  att[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  att[0].colorAttachment = 0;
  // Each 5-bit channel becomes the top bits of an 8-bit one, red lowest: 31 gives 248 / 255, not
  // full white. Bit 15 goes to alpha.
  att[0].clearValue.color.float32[0] = (float)((colour & 31) * 8) / 255.0f;
  att[0].clearValue.color.float32[1] = (float)(((colour >> 5) & 31) * 8) / 255.0f;
  att[0].clearValue.color.float32[2] = (float)(((colour >> 10) & 31) * 8) / 255.0f;
  att[0].clearValue.color.float32[3] = (colour & 0x8000) ? 1.0f : 0.0f;
  // Only the stencil is cleared beside the colour, as a second copy of bit 15; depth keeps its
  // values.
  att[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
  att[1].clearValue.depthStencil.stencil = (colour & 0x8000) ? 1u : 0u;
  // Room for two ranges, so ncols must not exceed 2.
  VkClearRect rects[2]{};
  int n = 0;
  for (int k = 0; k < ncols; ++k) {
    const int x0 = cols[2 * k] * s_scale, x1 = cols[2 * k + 1] * s_scale;
    // Vulkan does not allow a clear rectangle of zero width.
    if (x1 <= x0) continue;
    rects[n++] = {{{x0, r0}, {(uint32_t)(x1 - x0), (uint32_t)(r1 - r0)}}, 0, 1};
  }
  if (n) vkCmdClearAttachments(cb, 2, att, (uint32_t)n, rects);
  vkCmdEndRenderPass(cb);
  s_work_pending = 1;
}

}  // namespace

void vkb_wide_clear(int key, int y, int h, uint16_t colour) {
  if (!s_ready || s_wide_w <= 0) return;
  const int cols[2] = {0, s_wide_w};
  wide_clear_columns(key, y, h, colour, cols, 1);
}

void vkb_wide_clear_margins(int key, int y, int h, uint16_t colour, int flags) {
  // The margins must leave a middle part. Width 428 and offset 54 clear columns 0 to 53 and 374 to
  // 427, keeping the 320 between them.
  if (!s_ready || s_wide_w <= 0 || s_wide_offset <= 0 || 2 * s_wide_offset >= s_wide_w) return;
  int cols[4];
  int n = 0;
  // Bit 0 picks the left margin and bit 1 the right; n packs the chosen pairs from the front of
  // cols.
  if (flags & 1) cols[2 * n] = 0, cols[2 * n + 1] = s_wide_offset, ++n;
  if (flags & 2) cols[2 * n] = s_wide_w - s_wide_offset, cols[2 * n + 1] = s_wide_w, ++n;
  if (n) wide_clear_columns(key, y, h, colour, cols, n);
}

// Reads the target's rows back as opaque pixels. The pitch is in bytes, and dst needs room for
// scaled rows of the full wide width. Returns the number of pixels written, or 0 if there was
// nothing to read or a step failed.
int vkb_render_wide_display(uint32_t* dst, int pitch, int key, int y, int h) {
  if (!s_ready || !dst) return 0;
  const int i = find_existing(key);
  if (i < 0) return 0;
  flush_cpu_upload();
  flush_batches();
  const int first = std::max(0, y * s_scale);
  int count = h * s_scale;
  // Rows past the bottom are dropped: y 500 and h 240 at scale 1 copy 12 rows.
  if (first + count > 512 * s_scale) count = 512 * s_scale - first;
  if (count <= 0) return 0;
  const int row_w = s_wide_w * s_scale;
  VkBuffer buf;
  VkDeviceMemory mem;
  void* map;
  if (!make_staging((VkDeviceSize)count * (VkDeviceSize)row_w * 4, &buf, &mem, &map)) return 0;
  VkCommandBuffer cb = work_cb();
  if (!cb) return staging_release(buf, mem), 0;
  img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {0, first, 0};
  c.imageExtent = {(uint32_t)row_w, (uint32_t)count, 1};
  vkCmdCopyImageToBuffer(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
  // Returned to the attachment layout so that later drawing can go on in it.
  img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  s_work_pending = 1;
  // Until this sync the copy is only recorded; the mapped memory holds the pixels after it.
  vk_gpu_sync_internal();
  const uint8_t* src = (const uint8_t*)map;
  for (int r = 0; r < count; ++r) {
    uint32_t* out = (uint32_t*)((uint8_t*)dst + (size_t)r * (size_t)pitch);
    for (int x = 0; x < row_w; ++x, src += 4)
      out[x] = 0xFF000000u | (uint32_t)src[0] << 16 | (uint32_t)src[1] << 8 | src[2];
  }
  staging_release(buf, mem);
  return count * row_w;
}

void wide_free_all() {
  bool any = false;
  for (VkImage img : s_wide_img) any = any || img;
  // Recorded work may still name them (their clears at creation): it runs first.
  if (any) vk_gpu_sync_internal(), vkQueueWaitIdle(s_queue);
  for (int i = 0; i < 4; ++i) slot_free(i);
  s_wide_cur = -1;
}

// Added to a guest x to get a wide x. For a key of 320, offset 54 and no view shift it is -266, so
// x 330 lands at 64: ten pixels past the left margin.
float wide_shift() { return (float)(s_wide_offset + s_view_shift - (s_wide_cur >= 0 ? s_wide_base[s_wide_cur] : 0)); }

// Opens the render pass on the current target and leaves it open for the caller's draws.
// s_wide_cur must be a valid slot, since it is used as an index untested.
void wide_pass_begin(VkCommandBuffer cb) {
  const int i = s_wide_cur;
  ++s_perf_cur.wide;
  img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // Both barriers order this pass after earlier ones on the same images, and are recorded before
  // the pass begins.
  image_barrier_aspect(cb, s_wide_ds_img[i], VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
          VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
          VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
          VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT);
  image_barrier_aspect(cb, s_wide_img[i], VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
          VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  const uint32_t w = (uint32_t)(s_wide_w * s_scale), h = 512u * (uint32_t)s_scale;
  VkRenderPassBeginInfo rb{};
  rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rb.renderPass = s_rpass;
  rb.framebuffer = s_wide_fb[i];
  rb.renderArea.extent = {w, h};
  vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
  const VkViewport vp{0.0f, 0.0f, (float)w, (float)h, 0.0f, 1.0f};
  vkCmdSetViewport(cb, 0, 1, &vp);
  // The view pads bound wide drawing; the draw area's columns do not.
  const int x0 = s_view_pad_left, x1 = std::max(x0, s_wide_w - s_view_pad_right);
  // s_da_y2 is inclusive: rows 0 to 239 give y1 240. Clamping y1 to at least y0 keeps the unsigned
  // height from wrapping.
  const int y0 = std::clamp(s_da_y1, 0, 512), y1 = std::clamp(s_da_y2 + 1, y0, 512);
  const VkRect2D sc{{x0 * s_scale, y0 * s_scale}, {(uint32_t)((x1 - x0) * s_scale), (uint32_t)((y1 - y0) * s_scale)}};
  vkCmdSetScissor(cb, 0, 1, &sc);
}

// Lends the target's handles; they last until its slot is freed. The layout is passed as a pointer
// so that a caller's transition is recorded here too. On 0, out is untouched.
int wide_source(int key, WideSource* out) {
  if (s_wide_w <= 0) return 0;
  const int i = find_existing(key);
  if (i < 0) return 0;
  *out = {s_wide_img[i], s_wide_view[i], &s_wide_layout[i], s_wide_w, s_wide_offset};
  return 1;
}

}  // namespace vkr

int vk_test_wide_target_count() {
  int n = 0;
  for (VkImage img : vkr::s_wide_img) n += img ? 1 : 0;
  return n;
}
int vk_test_wide_current() { return vkr::s_wide_cur; }
int vk_test_wide_set_target(int key) { return vkr::wide_set_target_index(key); }
