// The overlay pictures over a finished swapchain image: each is copied into a small image of its own
// (per frame slot, so the frame still in flight keeps its copy) and drawn with source-alpha blending,
// as the other presenters do, so transparent pixels leave the picture under them.
#include <cstring>

#include "overlay/host_osd.h"
#include "overlay/psx_runtime_menu.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_shaders.h"
#include "render/vk/vk_test_hooks.h"
#include "state/psx_rewind.h"

using namespace vkr;

namespace {

// Gathers up to kVkOverlayKinds CPU pictures a frame, packs them into one mapped staging buffer,
// copies them to sampled images and blends these over a swapchain image. overlay_composite drives
// this: it builds the Vulkan objects on first need, records the copies, then the draws, since a
// copy cannot be recorded inside a render pass. Buffers, images and descriptor sets exist once per
// frame slot, while render pass, pipeline and framebuffers belong to the swapchain.
// overlay_release drops the swapchain part and overlay_destroy_all the rest as well; both need the
// GPU to be done with the objects.
struct OverlayImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  int w = 0, h = 0;
  VkDescriptorSet set = VK_NULL_HANDLE;
};
OverlayImage s_ov[2][kVkOverlayKinds];
VkBuffer s_ov_buf[2] = {};
VkDeviceMemory s_ov_mem[2] = {};
void* s_ov_map[2] = {};
// Bytes the slot's buffer can hold; 0 means no usable buffer, and overlay_composite then skips its
// copies and so its draws.
VkDeviceSize s_ov_cap[2] = {};

VkRenderPass s_ov_rp = VK_NULL_HANDLE;
VkPipeline s_ov_pipe = VK_NULL_HANDLE;
VkFramebuffer s_ov_fbs[8] = {};
VkPipelineLayout s_ov_pl = VK_NULL_HANDLE;
VkDescriptorSetLayout s_ov_dsl = VK_NULL_HANDLE;
VkDescriptorPool s_ov_pool = VK_NULL_HANDLE;
VkSampler s_ov_samp = VK_NULL_HANDLE;
// s_ov_failed stops further attempts after one failed set-up, until overlay_destroy_all clears it.
int s_ov_failed = 0, s_ov_said = 0;
VkOverlayRecorder s_recorder = nullptr;

// Makes what does not depend on the swapchain. The pipeline layout is created last, so a non-null
// s_ov_pl means that the sampler, set layout, pool and sets exist too.
bool device_objects() {
  if (s_ov_pl) return true;
  VkSamplerCreateInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  si.magFilter = si.minFilter = VK_FILTER_NEAREST;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (vkCreateSampler(s_dev, &si, nullptr, &s_ov_samp) != VK_SUCCESS) return false;
  VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo li{};
  li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  li.bindingCount = 1;
  li.pBindings = &b;
  if (vkCreateDescriptorSetLayout(s_dev, &li, nullptr, &s_ov_dsl) != VK_SUCCESS) return false;
  VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2 * kVkOverlayKinds};
  VkDescriptorPoolCreateInfo pi{};
  pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pi.maxSets = 2 * kVkOverlayKinds;
  pi.poolSizeCount = 1;
  pi.pPoolSizes = &ps;
  if (vkCreateDescriptorPool(s_dev, &pi, nullptr, &s_ov_pool) != VK_SUCCESS) return false;
  // The sets stay unwritten here; image_for points a set at its image when it makes that image.
  for (auto& slot : s_ov)
    for (OverlayImage& o : slot) {
      VkDescriptorSetAllocateInfo ai{};
      ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
      ai.descriptorPool = s_ov_pool;
      ai.descriptorSetCount = 1;
      ai.pSetLayouts = &s_ov_dsl;
      if (vkAllocateDescriptorSets(s_dev, &ai, &o.set) != VK_SUCCESS) return false;
    }
  VkPushConstantRange pr{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
  VkPipelineLayoutCreateInfo pli{};
  pli.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  pli.setLayoutCount = 1;
  pli.pSetLayouts = &s_ov_dsl;
  pli.pushConstantRangeCount = 1;
  pli.pPushConstantRanges = &pr;
  return vkCreatePipelineLayout(s_dev, &pli, nullptr, &s_ov_pl) == VK_SUCCESS;
}

// Needs s_ov_pl from device_objects first. overlay_release nulls s_ov_pipe, so the first overlay
// after a swapchain change builds pass and pipeline again.
bool swapchain_objects() {
  if (s_ov_pipe) return true;
  // Drawn over the finished picture, which the clear or blit left in transfer-destination layout.
  const VkSubpassDependency in{VK_SUBPASS_EXTERNAL, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                               VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0};
  // LOAD keeps the game picture already in the image. The dependency above makes the transfer
  // writes visible before blending reads them.
  s_ov_rp = sc_colour_pass(VK_ATTACHMENT_LOAD_OP_LOAD, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, in);
  if (!s_ov_rp) return false;
  VkShaderModule vs = shader_module(VK_SPV(spv_present_vert));
  VkShaderModule fs = shader_module(VK_SPV(spv_overlay_frag));
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  // Colour is source * a + target * (1 - a): at a = 0.25, a quarter overlay and three quarters of
  // the picture under it.
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = 0xF;
  VkResult r = VK_ERROR_INITIALIZATION_FAILED;
  if (vs && fs) r = vk_fullscreen_pipeline(vs, fs, s_ov_pl, s_ov_rp, &blend, &s_ov_pipe);
  if (vs) vkDestroyShaderModule(s_dev, vs, nullptr);
  if (fs) vkDestroyShaderModule(s_dev, fs, nullptr);
  if (r != VK_SUCCESS) s_ov_pipe = VK_NULL_HANDLE;
  return r == VK_SUCCESS;
}

bool framebuffer(uint32_t index) { return sc_framebuffer(s_ov_rp, index, &s_ov_fbs[index]) != 0; }

// Leaves o.set alone, because the set is reused for the next image. The zeroed size and null image
// make image_for build anew.
void image_free(OverlayImage& o) {
  if (o.view) vkDestroyImageView(s_dev, o.view, nullptr);
  if (o.image) vkDestroyImage(s_dev, o.image, nullptr);
  if (o.memory) vkFreeMemory(s_dev, o.memory, nullptr);
  o.view = VK_NULL_HANDLE, o.image = VK_NULL_HANDLE, o.memory = VK_NULL_HANDLE, o.w = o.h = 0;
}

// The slot's image for one overlay, grown to hold w x h; the slot's previous frame has finished.
bool image_for(OverlayImage& o, int w, int h) {
  if (o.image && o.w >= w && o.h >= h) return true;
  // Neither side shrinks: a 300 x 40 image asked for 200 x 60 becomes 300 x 60.
  const int nw = o.w > w ? o.w : w, nh = o.h > h ? o.h : h;
  image_free(o);
  if (!make_image(VK_FORMAT_B8G8R8A8_UNORM, (uint32_t)nw, (uint32_t)nh,
                  VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT, &o.image,
                  &o.memory, &o.view))
    return image_free(o), false;
  o.w = nw, o.h = nh;
  // After a rebuild the set still names the destroyed view, so it must be rewritten before a draw
  // binds it.
  VkDescriptorImageInfo ii{s_ov_samp, o.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet wr{};
  wr.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  wr.dstSet = o.set;
  wr.descriptorCount = 1;
  wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  wr.pImageInfo = &ii;
  vkUpdateDescriptorSets(s_dev, 1, &wr, 0, nullptr);
  return true;
}

struct Picture {
  const uint32_t* pixels;
  int w, h;
};

}  // namespace

// Gives the top-left corner in swapchain pixels. In a 1280 x 720 image, a 200 x 100 volume picture
// lands at x = 1280 - 200 - 8 = 1072 and y = (720 - 100) / 2 = 310. Pictures that do not fit fall
// back to 0 or 8, except for the rewind y, which may go negative.
void vk_overlay_place(int kind, int W, int H, int w, int h, float slide, int* x, int* y) {
  switch (kind) {
    case kVkOverlayOsd: *x = 8, *y = 8; break;
    case kVkOverlayVolume:
      *x = w + 8 < W ? W - w - 8 : 8;
      *y = h < H ? (H - h) / 2 : 8;
      break;
    // The strip rises from the bottom edge: slide 0 puts y at H, out of view, and slide 1 at H -
    // h. With H = 720, h = 90 and slide 0.5 it is 720 - (int)45.5 = 675.
    case kVkOverlayRewind:
      *x = w < W ? (W - w) / 2 : 0;
      *y = H - (int)((float)h * slide + 0.5f);
      break;
    case kVkOverlayMenu:
      *x = w < W ? (W - w) / 2 : 0;
      *y = h < H ? (H - h) / 2 : 0;
      break;
    default: *x = w + 8 < W ? W - w - 8 : 8, *y = 8; break;
  }
}

void vk_test_set_overlay_recorder(VkOverlayRecorder recorder) { s_recorder = recorder; }

namespace vkr {

// Device objects, overlay images and staging buffers stay for the next swapchain, and s_ov_failed
// keeps its value.
void overlay_release() {
  for (VkFramebuffer& f : s_ov_fbs) {
    if (f) vkDestroyFramebuffer(s_dev, f, nullptr);
    f = VK_NULL_HANDLE;
  }
  if (s_ov_pipe) vkDestroyPipeline(s_dev, s_ov_pipe, nullptr);
  if (s_ov_rp) vkDestroyRenderPass(s_dev, s_ov_rp, nullptr);
  s_ov_pipe = VK_NULL_HANDLE, s_ov_rp = VK_NULL_HANDLE;
}

void overlay_destroy_all() {
  overlay_release();
  // Destroying the pool below frees the sets, so their handles are just cleared.
  for (auto& slot : s_ov)
    for (OverlayImage& o : slot) image_free(o), o.set = VK_NULL_HANDLE;
  for (int i = 0; i < 2; ++i) {
    if (s_ov_buf[i]) staging_destroy(s_ov_buf[i], s_ov_mem[i]);
    s_ov_buf[i] = VK_NULL_HANDLE, s_ov_mem[i] = VK_NULL_HANDLE, s_ov_map[i] = nullptr, s_ov_cap[i] = 0;
  }
  if (s_ov_pool) vkDestroyDescriptorPool(s_dev, s_ov_pool, nullptr);
  if (s_ov_pl) vkDestroyPipelineLayout(s_dev, s_ov_pl, nullptr);
  if (s_ov_dsl) vkDestroyDescriptorSetLayout(s_dev, s_ov_dsl, nullptr);
  if (s_ov_samp) vkDestroySampler(s_dev, s_ov_samp, nullptr);
  s_ov_pool = VK_NULL_HANDLE, s_ov_pl = VK_NULL_HANDLE, s_ov_dsl = VK_NULL_HANDLE, s_ov_samp = VK_NULL_HANDLE;
  s_ov_failed = 0;
}

// Expects cb outside a render pass and swapchain image index in transfer-destination layout with
// the game picture in it. The previous frame of slot must have finished, since its buffer and
// images are overwritten here.
void overlay_composite(VkCommandBuffer cb, uint32_t index, int slot) {
  Picture pic[kVkOverlayKinds]{};
  const uint32_t* osd = nullptr;
  // The places 0 to 4 are later used as the overlay kind, so they must agree with the kVkOverlay
  // constants. They also set the draw order, with later ones on top.
  if (host_osd_image(&osd, &pic[0].w, &pic[0].h)) pic[0].pixels = osd;
  if (!host_osd_volume_image(&pic[1].pixels, &pic[1].w, &pic[1].h)) pic[1].pixels = nullptr;
  if (!psx_rewind_overlay_image(&pic[2].pixels, &pic[2].w, &pic[2].h)) pic[2].pixels = nullptr;
  if (!psx_host_menu_overlay_image(&pic[3].pixels, &pic[3].w, &pic[3].h)) pic[3].pixels = nullptr;
  if (!host_osd_rec_image(&pic[4].pixels, &pic[4].w, &pic[4].h)) pic[4].pixels = nullptr;
  VkDeviceSize total = 0;
  for (Picture& p : pic) {
    if (p.pixels && (p.w <= 0 || p.h <= 0)) p.pixels = nullptr;
    if (p.pixels) total += (VkDeviceSize)p.w * (VkDeviceSize)p.h * 4;
  }
  const bool bgra = s_sc_format == VK_FORMAT_B8G8R8A8_UNORM || s_sc_format == VK_FORMAT_B8G8R8A8_SRGB;
  if (total && bgra && !s_ov_failed) {
    if (!device_objects() || !swapchain_objects()) {
      s_ov_failed = 1;
      say_once(&s_ov_said, "overlay pass unavailable; overlays are not drawn");
    }
  }
  if (total && bgra && !s_ov_failed && framebuffer(index)) {
    // The buffer holds the frame's pictures together and grows when needed. Capacity is zeroed
    // before the new allocation, so a failure leaves 0 and the copy loop does not run.
    if (total > s_ov_cap[slot]) {
      if (s_ov_buf[slot]) staging_destroy(s_ov_buf[slot], s_ov_mem[slot]);
      s_ov_buf[slot] = VK_NULL_HANDLE, s_ov_cap[slot] = 0;
      if (make_staging(total, &s_ov_buf[slot], &s_ov_mem[slot], &s_ov_map[slot])) s_ov_cap[slot] = total;
    }
    const int W = (int)s_sc_extent.width, H = (int)s_sc_extent.height;
    struct Draw {
      int kind, x, y;
    } draws[kVkOverlayKinds];
    int nd = 0;
    VkDeviceSize offset = 0;
    for (int k = 0; k < kVkOverlayKinds && s_ov_cap[slot]; ++k) {
      const Picture& p = pic[k];
      if (!p.pixels) continue;
      const VkDeviceSize bytes = (VkDeviceSize)p.w * p.h * 4;
      // Pictures lie one after another: sizes 100 x 10 and 50 x 20 start at 0 and 4000. The
      // offsets are multiples of 4, as Vulkan requires for 4-byte texels.
      std::memcpy((uint8_t*)s_ov_map[slot] + offset, p.pixels, bytes);
      int x = 0, y = 0;
      vk_overlay_place(k, W, H, p.w, p.h, k == kVkOverlayRewind ? psx_rewind_slide() : 0.0f, &x, &y);
      OverlayImage& o = s_ov[slot][k];
      if (image_for(o, p.w, p.h)) {
        image_barrier(cb, o.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkBufferImageCopy c{};
        c.bufferOffset = offset;
        c.bufferRowLength = (uint32_t)p.w;
        c.bufferImageHeight = (uint32_t)p.h;
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.imageExtent = {(uint32_t)p.w, (uint32_t)p.h, 1};
        vkCmdCopyBufferToImage(cb, s_ov_buf[slot], o.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
        image_barrier(cb, o.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        // The draw waits until the copies are recorded. An overlay whose image could not be made
        // is left out while the others go on.
        draws[nd++] = {k, x, y};
      }
      offset += bytes;
    }
    if (nd) {
      VkRenderPassBeginInfo rb{};
      rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
      rb.renderPass = s_ov_rp;
      rb.framebuffer = s_ov_fbs[index];
      rb.renderArea.extent = s_sc_extent;
      vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_ov_pipe);
      for (int i = 0; i < nd; ++i) {
        const Draw& d = draws[i];
        const Picture& p = pic[d.kind];
        const OverlayImage& o = s_ov[slot][d.kind];
        // Clipped on every side (the rewind strip may start above the image).
        const int x0 = d.x < 0 ? 0 : d.x, y0 = d.y < 0 ? 0 : d.y;
        const int x1 = d.x + p.w > W ? W : d.x + p.w, y1 = d.y + p.h > H ? H : d.y + p.h;
        if (x1 <= x0 || y1 <= y0) continue;
        if (s_recorder) s_recorder(d.kind, x0, y0, x1 - x0, y1 - y0);
        // The viewport keeps the unclipped rectangle so that the texture is not squeezed; the
        // scissor does the cutting. For y = -20 and height 100 it leaves rows 0 to 79.
        const VkViewport vp{(float)d.x, (float)d.y, (float)p.w, (float)p.h, 0.0f, 1.0f};
        const VkRect2D sc{{x0, y0}, {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)}};
        vkCmdSetViewport(cb, 0, 1, &vp);
        vkCmdSetScissor(cb, 0, 1, &sc);
        // The image may be larger than the picture: 200 texels in a 300 wide image give a right
        // edge of 0.667, which keeps leftover texels out.
        const float rect[4] = {0.0f, 0.0f, (float)p.w / (float)o.w, (float)p.h / (float)o.h};
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_ov_pl, 0, 1, &o.set, 0, nullptr);
        vkCmdPushConstants(cb, s_ov_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof rect, rect);
        vkCmdDraw(cb, 3, 1, 0, 0);
      }
      vkCmdEndRenderPass(cb);
    }
  }
  // Runs on every path, also when no overlay was drawn.
  host_osd_present_done();
}

}  // namespace vkr
