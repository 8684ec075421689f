// The game picture into the swapchain: the display area of VRAM, a widescreen target or a CPU frame,
// fitted at the display aspect. VRAM and wide targets are scaled by a small render pass (one
// full-screen triangle); when its objects cannot be made the presenters blit from then on.
#include <cstring>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_shaders.h"
#include "render/vk/vk_test_hooks.h"

namespace vkr {

namespace {

// Puts a game picture on the swapchain from VRAM, a wide target or CPU pixels. A presenter settles
// pending drawing, acquires an image and command buffer, fits and records the picture, then calls
// finish_present and closes the perf frame. VRAM and wide pictures go through pp_ready and
// pp_draw, and fall back to clear and blit in the same command buffer if either fails; CPU frames
// are blitted from a cached image. Source image layouts are tracked in variables that must match
// the recorded transitions.
int s_aspect_num = 4, s_aspect_den = 3;

// Present pass: device objects live until shutdown, swapchain objects until the swapchain goes.
VkShaderModule s_pp_vs = VK_NULL_HANDLE, s_pp_fs = VK_NULL_HANDLE;
VkSampler s_pp_near = VK_NULL_HANDLE, s_pp_lin = VK_NULL_HANDLE;
VkDescriptorSetLayout s_pp_dsl = VK_NULL_HANDLE;
VkDescriptorPool s_pp_pool = VK_NULL_HANDLE;
// One set per frame slot, since a set must not be rewritten while the other slot's frame may still
// read it.
VkDescriptorSet s_pp_ds[2] = {};
VkPipelineLayout s_pp_pl = VK_NULL_HANDLE;
VkRenderPass s_pp_rp = VK_NULL_HANDLE;
VkPipeline s_pp_pipe = VK_NULL_HANDLE;
VkFramebuffer s_pp_fbs[8] = {};
// Set by pp_ready after a failed set-up and cleared by pp_destroy_all.
int s_pp_failed = 0;
int s_pp_force_fail = 0;
uint32_t s_pp_made = 0;  // framebuffers made, for the tests

// CPU-present cache: the image of the last CPU frame size and its staging buffer.
VkImage s_cpres_img = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_imem = VK_NULL_HANDLE;
VkBuffer s_cpres_buf = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_mem = VK_NULL_HANDLE;
void* s_cpres_map = nullptr;
// Size of the cached image and buffer; 0 x 0 means no cache, which no valid frame size matches.
int s_cpres_w = 0, s_cpres_h = 0;
uint32_t s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;

bool make_sampler(VkFilter filter, VkSampler* out) {
  VkSamplerCreateInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  si.magFilter = si.minFilter = filter;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (vkCreateSampler(s_dev, &si, nullptr, out) == VK_SUCCESS) return true;
  *out = VK_NULL_HANDLE;
  return false;
}

}  // namespace

// Steps skip what already exists, so a call after a failure continues where the last one stopped.
// s_pp_pl is made last and thus stands for the whole group.
int pp_init_device_objects() {
  if (s_pp_pl) return 1;
  // Tested after the shortcut above, so a forced failure takes effect just when the layout has
  // been destroyed first.
  if (s_pp_force_fail) return 0;
  if (!s_pp_vs) s_pp_vs = shader_module(VK_SPV(spv_present_vert));
  if (!s_pp_fs) s_pp_fs = shader_module(VK_SPV(spv_present_frag));
  if (!s_pp_vs || !s_pp_fs) return 0;
  if (!s_pp_near && !make_sampler(VK_FILTER_NEAREST, &s_pp_near)) return 0;
  if (!s_pp_lin && !make_sampler(VK_FILTER_LINEAR, &s_pp_lin)) return 0;
  if (!s_pp_dsl) {
    VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                   nullptr};
    VkDescriptorSetLayoutCreateInfo li{};
    li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    li.bindingCount = 1;
    li.pBindings = &b;
    if (vkCreateDescriptorSetLayout(s_dev, &li, nullptr, &s_pp_dsl) != VK_SUCCESS)
      return s_pp_dsl = VK_NULL_HANDLE, 0;
  }
  if (!s_pp_pool) {
    VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = 2;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &ps;
    if (vkCreateDescriptorPool(s_dev, &pi, nullptr, &s_pp_pool) != VK_SUCCESS) return s_pp_pool = VK_NULL_HANDLE, 0;
  }
  for (VkDescriptorSet& set : s_pp_ds) {
    if (set) continue;
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = s_pp_pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &s_pp_dsl;
    if (vkAllocateDescriptorSets(s_dev, &ai, &set) != VK_SUCCESS) return set = VK_NULL_HANDLE, 0;
  }
  VkPushConstantRange pr{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
  VkPipelineLayoutCreateInfo pli{};
  pli.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  pli.setLayoutCount = 1;
  pli.pSetLayouts = &s_pp_dsl;
  pli.pushConstantRangeCount = 1;
  pli.pPushConstantRanges = &pr;
  if (vkCreatePipelineLayout(s_dev, &pli, nullptr, &s_pp_pl) != VK_SUCCESS) return s_pp_pl = VK_NULL_HANDLE, 0;
  return 1;
}

// Needs the device objects first, as the pipeline uses s_pp_pl and both shader modules.
int pp_init_swapchain_objects() {
  if (s_pp_pipe) return 1;
  if (!s_pp_rp) {
    const VkSubpassDependency in{VK_SUBPASS_EXTERNAL, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                 0};
    // The clear replaces the whole image, so its old contents can be dropped: hence UNDEFINED as
    // the starting layout and no source access in the dependency.
    s_pp_rp = sc_colour_pass(VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED, in);
    if (!s_pp_rp) return 0;
  }
  VkPipelineColorBlendAttachmentState blend{};
  blend.colorWriteMask = 0xF;
  if (vk_fullscreen_pipeline(s_pp_vs, s_pp_fs, s_pp_pl, s_pp_rp, &blend, &s_pp_pipe) != VK_SUCCESS)
    return s_pp_pipe = VK_NULL_HANDLE, 0;
  return 1;
}

// Device objects stay, and s_pp_failed keeps its value. The next presentation builds the render
// pass, pipeline and framebuffers again as it needs them.
void pp_release_swapchain() {
  for (VkFramebuffer& f : s_pp_fbs) {
    if (f) vkDestroyFramebuffer(s_dev, f, nullptr);
    f = VK_NULL_HANDLE;
  }
  if (s_pp_pipe) vkDestroyPipeline(s_dev, s_pp_pipe, nullptr);
  if (s_pp_rp) vkDestroyRenderPass(s_dev, s_pp_rp, nullptr);
  s_pp_pipe = VK_NULL_HANDLE, s_pp_rp = VK_NULL_HANDLE;
}

// Clearing s_pp_failed at the end gives the pass another try. The GPU must have finished with the
// objects.
void pp_destroy_all() {
  pp_release_swapchain();
  if (s_pp_pool) vkDestroyDescriptorPool(s_dev, s_pp_pool, nullptr);  // frees the sets
  if (s_pp_pl) vkDestroyPipelineLayout(s_dev, s_pp_pl, nullptr);
  if (s_pp_dsl) vkDestroyDescriptorSetLayout(s_dev, s_pp_dsl, nullptr);
  if (s_pp_vs) vkDestroyShaderModule(s_dev, s_pp_vs, nullptr);
  if (s_pp_fs) vkDestroyShaderModule(s_dev, s_pp_fs, nullptr);
  if (s_pp_near) vkDestroySampler(s_dev, s_pp_near, nullptr);
  if (s_pp_lin) vkDestroySampler(s_dev, s_pp_lin, nullptr);
  s_pp_pool = VK_NULL_HANDLE, s_pp_pl = VK_NULL_HANDLE, s_pp_dsl = VK_NULL_HANDLE;
  s_pp_vs = s_pp_fs = VK_NULL_HANDLE;
  s_pp_near = s_pp_lin = VK_NULL_HANDLE;
  s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
  s_pp_failed = 0;
}

// Draws the source rectangle (normalised) of `source` into `dst` of swapchain image `index`; the
// image is left in transfer-destination layout. 0 when the image's view or framebuffer cannot be had.
int pp_draw(VkCommandBuffer cb, uint32_t index, int slot, VkImageView source, int smooth, const VkFitRect& dst,
            float left, float top, float right, float bottom) {
  // Both failing returns come before anything is recorded, so the caller can still record a blit
  // into the same command buffer. 8 is the size of s_pp_fbs.
  if (index >= 8 || index >= s_sc_count) return 0;
  if (!s_pp_fbs[index]) {
    if (!sc_framebuffer(s_pp_rp, index, &s_pp_fbs[index])) return 0;
    ++s_pp_made;
  }
  // source must be in read-only layout when the pass runs, and the slot's previous frame must have
  // finished, as its set is rewritten here.
  VkDescriptorImageInfo ii{smooth ? s_pp_lin : s_pp_near, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet wr{};
  wr.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  wr.dstSet = s_pp_ds[slot & 1];
  wr.descriptorCount = 1;
  wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  wr.pImageInfo = &ii;
  vkUpdateDescriptorSets(s_dev, 1, &wr, 0, nullptr);
  // Opaque black for the whole image. The viewport and scissor below confine the triangle to dst,
  // so this colour remains as the bars.
  VkClearValue black{};
  black.color.float32[3] = 1.0f;
  VkRenderPassBeginInfo rb{};
  rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rb.renderPass = s_pp_rp;
  rb.framebuffer = s_pp_fbs[index];
  rb.renderArea.extent = s_sc_extent;
  rb.clearValueCount = 1;
  rb.pClearValues = &black;
  vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
  const VkViewport vp{(float)dst.x0, (float)dst.y0, (float)(dst.x1 - dst.x0), (float)(dst.y1 - dst.y0), 0.0f, 1.0f};
  const VkRect2D sc{{dst.x0, dst.y0}, {(uint32_t)(dst.x1 - dst.x0), (uint32_t)(dst.y1 - dst.y0)}};
  vkCmdSetViewport(cb, 0, 1, &vp);
  vkCmdSetScissor(cb, 0, 1, &sc);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pl, 0, 1, &s_pp_ds[slot & 1], 0, nullptr);
  const float rect[4] = {left, top, right, bottom};
  vkCmdPushConstants(cb, s_pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof rect, rect);
  vkCmdDraw(cb, 3, 1, 0, 0);
  vkCmdEndRenderPass(cb);
  return 1;
}

// The GPU must no longer use the cache; vk_renderer_present_cpu waits for the queue before it
// calls this.
void cpres_cache_free() {
  if (s_cpres_img) vkDestroyImage(s_dev, s_cpres_img, nullptr);
  if (s_cpres_imem) vkFreeMemory(s_dev, s_cpres_imem, nullptr);
  if (s_cpres_buf) staging_destroy(s_cpres_buf, s_cpres_mem);
  s_cpres_img = VK_NULL_HANDLE, s_cpres_imem = VK_NULL_HANDLE;
  s_cpres_buf = VK_NULL_HANDLE, s_cpres_mem = VK_NULL_HANDLE, s_cpres_map = nullptr;
  s_cpres_w = s_cpres_h = 0;
  s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

namespace {

// The present pass is tried first; 0 sends the caller to the blit. The failure message is said once.
bool pp_ready() {
  // A failure is remembered, so the set-up is not tried again on every frame.
  if (s_pp_failed) return false;
  if (pp_init_device_objects() && pp_init_swapchain_objects()) return true;
  s_pp_failed = 1;
  say("present pass unavailable, using blit");
  return false;
}

// Expects source in transfer-source and target in transfer-destination layout. Empty or reversed
// rectangles are skipped; vkCmdBlitImage would mirror a reversed one.
void blit_to(VkCommandBuffer cb, VkImage source, VkImage target, int sx0, int sy0, int sx1, int sy1,
             const VkFitRect& d, int smooth) {
  if (d.x1 <= d.x0 || d.y1 <= d.y0 || sx1 <= sx0 || sy1 <= sy0) return;
  VkImageBlit b{};
  b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.srcOffsets[0] = {sx0, sy0, 0};
  b.srcOffsets[1] = {sx1, sy1, 1};
  b.dstOffsets[0] = {d.x0, d.y0, 0};
  b.dstOffsets[1] = {d.x1, d.y1, 1};
  vkCmdBlitImage(cb, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                 &b, smooth ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

// Everything drawn so far reaches the GPU images before the picture is taken from them.
void settle(bool uploads) {
  // uploads is false for CPU frames, whose pixels do not come from VRAM.
  if (uploads) flush_cpu_upload();
  flush_batches();
  vk_gpu_sync_internal();
}

VkFitRect fit_swapchain(int num, int den) {
  VkFitRect r;
  vk_fit_rect((int)s_sc_extent.width, (int)s_sc_extent.height, num, den, &r);
  return r;
}

}  // namespace
}  // namespace vkr

using namespace vkr;

// Finds the largest centred rectangle of ratio num:den. At 4:3, 1920 x 1080 would need 1440 rows
// for the full width, so the height decides: 1440 columns, x from 240 to 1680. 1080 x 1920 has
// room for the full width: 810 rows, y from 555 to 1365.
void vk_fit_rect(int W, int H, int num, int den, VkFitRect* out) {
  if (num <= 0 || den <= 0) num = 4, den = 3;
  // The product is taken in 64 bits because it may exceed an int before the division.
  const int hf = (int)((int64_t)W * den / num);
  if (H >= hf) {
    *out = {0, (H - hf) / 2, W, (H - hf) / 2 + hf};
  } else {
    const int wf = (int)((int64_t)num * H / den);
    *out = {(W - wf) / 2, 0, (W - wf) / 2 + wf, H};
  }
}

// Treats a short frame as h lines out of 240 and shrinks the rectangle about its centre. With 1080
// rows and h = 224 that is 1080 * 224 / 240 = 1008 rows, from 36 to 1044. From 240 lines up the
// rectangle stays whole.
void vk_fit_cpu_rows(VkFitRect* r, int h) {
  if (h < 1 || h > 239) return;
  const int fh = r->y1 - r->y0;
  int nh = fh * h / 240;
  // Keeps at least one row, as blit_to would skip an empty rectangle.
  if (nh < 1) nh = 1;
  r->y0 += (fh - nh) / 2;
  r->y1 = r->y0 + nh;
}

// Used by the VRAM and CPU presenters unless force_4_3 is set; the wide presenter works out its
// own ratio. A zero or negative part selects 4:3.
void vk_renderer_set_display_aspect(int num, int den) {
  if (num <= 0 || den <= 0) num = 4, den = 3;
  s_aspect_num = num, s_aspect_den = den;
}

void vk_test_display_aspect(int* num, int* den) { *num = s_aspect_num, *den = s_aspect_den; }
// Turning this off does not clear s_pp_failed, so a pass that has failed meanwhile stays off until
// vk_test_present_pass_renew.
void vk_test_force_present_pass_failure(int on) {
  if (on && s_dev) {  // as if never made: the next presentation sets the pass up again and fails
    vkDeviceWaitIdle(s_dev);
    pp_destroy_all();
  }
  s_pp_force_fail = on;
}
void vk_test_present_pass_renew() {
  s_pp_force_fail = 0;
  if (!s_pp_failed || !s_dev) return;
  vkDeviceWaitIdle(s_dev);
  pp_destroy_all();
}
uint32_t vk_test_present_framebuffers_made() { return s_pp_made; }
int vk_test_present_pass_failed() { return s_pp_failed; }

// Returns 0 without a context, else 1, even when no image could be acquired and the frame is
// dropped without a perf record. x, y, w and h are unscaled VRAM units.
int vk_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3) {
  if (!s_ctx_ok) return 0;
  settle(true);
  VkImage image;
  VkCommandBuffer cb;
  uint32_t index;
  int slot;
  if (!acquire_present(&image, &cb, &index, &slot)) return 1;
  const VkFitRect d = force_4_3 ? fit_swapchain(4, 3) : fit_swapchain(s_aspect_num, s_aspect_den);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  if (pp_ready()) {
    // Normalised by 1024 x 512, so s_scale drops out: x = 320, w = 320 gives 0.3125 to 0.625, and
    // y = 0, h = 240 gives 0 to 0.46875.
    const bool drawn = pp_draw(cb, index, slot, s_vram_view, smooth, d, (float)x / 1024.0f, (float)y / 512.0f,
                               (float)(x + w) / 1024.0f, (float)(y + h) / 512.0f);
    // VRAM ends in transfer-source layout whether it was drawn or blitted.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    if (drawn) {
      finish_present(cb, image, index, slot);
      perf_close_frame();
      return 1;
    }
  }
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  sc_to_transfer_dst(cb, image);
  sc_clear_black(cb, image);
  // A blit counts in texels, hence the scale: at s_scale 2, x = 320 starts at texel 640.
  blit_to(cb, s_vram_img, image, x * s_scale, y * s_scale, (x + w) * s_scale, (y + h) * s_scale, d, smooth);
  finish_present(cb, image, index, slot);
  perf_close_frame();
  return 1;
}

// A 0 comes before anything is settled or acquired, so the caller can still present in another
// way. A dropped frame returns 1.
int vk_renderer_present_wide(int vram_x, int y, int h, int smooth) {
  if (!s_ctx_ok || !s_ready) return 0;
  WideSource src;
  if (!wide_source(vram_x, &src)) return 0;
  settle(true);
  VkImage image;
  VkCommandBuffer cb;
  uint32_t index;
  int slot;
  if (!acquire_present(&image, &cb, &index, &slot)) return 1;
  int vw = src.width - 2 * src.offset;
  if (vw <= 0) vw = src.width;
  // The inner vw columns count as a 4:3 picture and the extra ones widen it in proportion: width
  // 426 and offset 53 give vw = 320 and a ratio of 1704:960, about 1.775.
  const VkFitRect d = fit_swapchain(4 * src.width, 3 * vw);
  img_to(cb, src.image, src.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  if (pp_ready()) {
    const bool drawn =
        pp_draw(cb, index, slot, src.view, smooth, d, 0.0f, (float)y / 512.0f, 1.0f, (float)(y + h) / 512.0f);
    if (drawn) {
      // The target returns to colour-attachment layout here and after the blit, unlike VRAM.
      img_to(cb, src.image, src.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      finish_present(cb, image, index, slot);
      perf_close_frame();
      return 1;
    }
  }
  sc_to_transfer_dst(cb, image);
  sc_clear_black(cb, image);
  img_to(cb, src.image, src.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // A blit region must lie inside the image, so rows are clamped: at s_scale 2, y = 400 and h =
  // 240 end at 1024, not 1280.
  const int r0 = y * s_scale < 0 ? 0 : y * s_scale;
  const int r1 = (y + h) * s_scale > 512 * s_scale ? 512 * s_scale : (y + h) * s_scale;
  blit_to(cb, src.image, image, 0, r0, src.width * s_scale, r1, d, smooth);
  img_to(cb, src.image, src.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  finish_present(cb, image, index, slot);
  perf_close_frame();
  return 1;
}

// Takes rows packed without padding, 4 bytes a pixel in B8G8R8A8 order; missing or empty input
// shows a blank frame. The present pass is not used here.
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int smooth, int force_4_3) {
  if (!s_ctx_ok || !pixels || w <= 0 || h <= 0) return vk_renderer_present_blank();
  settle(false);
  // The cache fits one size exactly. The queue must be idle before a rebuild, as the old image and
  // buffer are destroyed.
  if (w != s_cpres_w || h != s_cpres_h) {
    vkQueueWaitIdle(s_queue);
    cpres_cache_free();
    if (!make_staging((VkDeviceSize)w * (VkDeviceSize)h * 4, &s_cpres_buf, &s_cpres_mem, &s_cpres_map)) {
      // Cleared so that cpres_cache_free cannot later destroy a buffer that was not made.
      s_cpres_buf = VK_NULL_HANDLE, s_cpres_mem = VK_NULL_HANDLE, s_cpres_map = nullptr;
      return vk_renderer_present_blank();
    }
    if (!make_image(VK_FORMAT_B8G8R8A8_UNORM, (uint32_t)w, (uint32_t)h,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &s_cpres_img, &s_cpres_imem, nullptr)) {
      // Also frees the staging buffer just made and leaves the size at 0 x 0, so the next frame
      // tries again.
      cpres_cache_free();
      return vk_renderer_present_blank();
    }
    s_cpres_w = w, s_cpres_h = h;
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  }
  // Can be written at once because a call that submitted a copy waited for the queue at its end.
  std::memcpy(s_cpres_map, pixels, (size_t)w * (size_t)h * 4);
  VkImage image;
  VkCommandBuffer cb;
  uint32_t index;
  int slot;
  if (!acquire_present(&image, &cb, &index, &slot)) return;
  img_to(cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  // The zero row length means tightly packed rows, which matches the memcpy.
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
  vkCmdCopyBufferToImage(cb, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
  img_to(cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  sc_to_transfer_dst(cb, image);
  sc_clear_black(cb, image);
  VkFitRect d = force_4_3 ? fit_swapchain(4, 3) : fit_swapchain(s_aspect_num, s_aspect_den);
  vk_fit_cpu_rows(&d, h);
  blit_to(cb, s_cpres_img, image, 0, 0, w, h, d, smooth);
  finish_present(cb, image, index, slot);
  vkQueueWaitIdle(s_queue);  // the staging buffer is rewritten by the next call
  perf_close_frame();
}
