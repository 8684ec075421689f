// The swapchain, the two-slot frame cycle every presentation goes through and the black frame.
#include <SDL3/SDL_video.h>

#include <cstring>
#include <vector>

#include "diag/frame_diagnostics.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_test_hooks.h"

namespace vkr {

// Creates the swapchain and drives each presented frame through one path. acquire_present waits
// for a frame slot, takes a swapchain image and opens that slot's command buffer; the caller
// records its picture; finish_present adds the overlays, submits and presents. Between those two
// calls the image is handed over in TRANSFER_DST_OPTIMAL, which both the clear path and the colour
// render pass leave behind. Two slots alternate by the low bit of s_frame_idx, each with its own
// fence, semaphores and command buffer. A swapchain found out of date is rebuilt during acquire,
// at the cost of that frame.
VkSwapchainKHR s_swapchain = VK_NULL_HANDLE;
VkFormat s_sc_format = VK_FORMAT_UNDEFINED;
VkExtent2D s_sc_extent{};
// Owned by the swapchain and never destroyed one by one; only the first s_sc_count entries are
// valid.
VkImage s_sc_images[8] = {};
uint32_t s_sc_count = 0;
// Parallel to s_sc_images and filled on demand by sc_view; null means not made yet.
VkImageView s_sc_views[8] = {};
int s_present_mode_req = 1;
uint32_t s_present_idx = 0;
// The mode actually in use, which stays FIFO when the requested one is not offered.
static VkPresentModeKHR s_sc_mode = VK_PRESENT_MODE_FIFO_KHR;
// Window captures: the swapchain can be read, one is asked for the next present, the last one made.
static int s_sc_readable = 0, s_capture_wanted = 0;
// Empty means no capture is waiting to be taken.
static std::vector<uint8_t> s_capture_rgb;
static int s_capture_w = 0, s_capture_h = 0;

// Fills the format, extent, mode and image list from what the surface reports now. It does not
// release an existing swapchain, so destroy_swapchain has to run first when one is held. Returns 0
// with s_swapchain null on failure, which makes acquire_present refuse frames.
int create_swapchain() {
  VkSurfaceCapabilitiesKHR caps{};
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps);
  uint32_t nf = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nf, nullptr);
  // The second query writes at most nf entries, so the clamp keeps it inside the array; formats
  // past the sixteenth are not considered.
  if (nf > 16) nf = 16;
  VkSurfaceFormatKHR formats[16]{};
  vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nf, formats);
  // The first reported format is the fallback when 8-bit BGRA with the sRGB colour space is not
  // among them.
  VkSurfaceFormatKHR chosen = formats[0];
  for (uint32_t i = 0; i < nf; ++i)
    if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      chosen = formats[i];
      break;
    }
  s_sc_format = chosen.format;
  s_sc_extent = caps.currentExtent;
  // Vulkan reports 0xFFFFFFFF when the surface takes its size from the swapchain; the window's
  // size in pixels is used then.
  if (s_sc_extent.width == 0xFFFFFFFFu) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(s_win, &w, &h);
    s_sc_extent = {(uint32_t)w, (uint32_t)h};
  }
  // One image above the minimum, so that acquiring is less likely to wait on the presentation
  // engine. A maximum of 0 means no limit: minimum 2 and maximum 0 give 3, minimum 2 and maximum 2
  // give 2.
  uint32_t count = caps.minImageCount + 1;
  if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;
  uint32_t nm = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nm, nullptr);
  if (nm > 8) nm = 8;
  VkPresentModeKHR modes[8]{};
  vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nm, modes);
  const VkPresentModeKHR want = s_present_mode_req ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  // FIFO is the one mode Vulkan guarantees, so it stands unless the wanted mode is found in the
  // list.
  s_sc_mode = VK_PRESENT_MODE_FIFO_KHR;
  for (uint32_t i = 0; i < nm; ++i)
    if (modes[i] == want) s_sc_mode = want;
  VkSwapchainCreateInfoKHR ci{};
  ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  ci.surface = s_surface;
  ci.minImageCount = count;
  ci.imageFormat = chosen.format;
  ci.imageColorSpace = chosen.colorSpace;
  ci.imageExtent = s_sc_extent;
  ci.imageArrayLayers = 1;
  // Reading the images back is optional for a surface; without it the swapchain still works and
  // captures are refused.
  s_sc_readable = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                  (s_sc_readable ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0);
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  ci.presentMode = s_sc_mode;
  ci.clipped = VK_TRUE;
  if (vkCreateSwapchainKHR(s_dev, &ci, nullptr, &s_swapchain) != VK_SUCCESS) {
    s_swapchain = VK_NULL_HANDLE;
    s_sc_count = 0;
    return say("vkCreateSwapchainKHR failed"), 0;
  }
  uint32_t n = 0;
  vkGetSwapchainImagesKHR(s_dev, s_swapchain, &n, nullptr);
  VkImage images[32];
  if (n > 32) n = 32;
  vkGetSwapchainImagesKHR(s_dev, s_swapchain, &n, images);
  // The driver may create more images than asked for; at most 8 are tracked, and acquire_present
  // checks its index against this count.
  s_sc_count = n > 8 ? 8 : n;
  for (uint32_t i = 0; i < s_sc_count; ++i) s_sc_images[i] = images[i];
  return 1;
}

// Clears each handle as it goes, so a second call does nothing and sc_view can make the views
// again for a new swapchain.
void sc_release_views() {
  for (VkImageView& v : s_sc_views) {
    if (v) vkDestroyImageView(s_dev, v, nullptr);
    v = VK_NULL_HANDLE;
  }
}

// Views refer to images that die with the swapchain, so they go first. The GPU must be finished
// with them: acquire_present and shutdown both wait for the device to be idle before calling this.
void destroy_swapchain() {
  pp_release_swapchain();
  sc_release_views();
  overlay_release();
  if (s_swapchain) vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
  s_swapchain = VK_NULL_HANDLE;
  s_sc_count = 0;
}

int sc_view(uint32_t index) {
  if (index >= s_sc_count) return 0;
  return s_sc_views[index] || make_view(s_sc_images[index], s_sc_format, VK_IMAGE_ASPECT_COLOR_BIT, &s_sc_views[index]);
}

// The caller keeps *fb as a cache, one per image and pass. A non-null handle is returned
// unchecked, so it must start null and be dropped whenever the swapchain is replaced.
int sc_framebuffer(VkRenderPass pass, uint32_t index, VkFramebuffer* fb) {
  if (*fb) return 1;
  if (!sc_view(index)) return 0;
  VkFramebufferCreateInfo fi{};
  fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fi.renderPass = pass;
  fi.attachmentCount = 1;
  fi.pAttachments = &s_sc_views[index];
  fi.width = s_sc_extent.width;
  fi.height = s_sc_extent.height;
  fi.layers = 1;
  if (vkCreateFramebuffer(s_dev, &fi, nullptr, fb) == VK_SUCCESS) return 1;
  *fb = VK_NULL_HANDLE;
  return 0;
}

// Returns 1 with the slot's command buffer recording, after which finish_present must be called
// with the same values. On 0 nothing is recorded, and s_frame_idx stays put so the next attempt
// uses the same slot.
int acquire_present(VkImage* image, VkCommandBuffer* cb, uint32_t* index, int* slot) {
  if (!s_swapchain) return 0;
  const int f = s_frame_idx & 1;
  // The slot's previous submission has to finish before its command buffer and acquire semaphore
  // are reused. The first wait on each slot relies on a fence created signalled.
  vkWaitForFences(s_dev, 1, &s_fence[f], VK_TRUE, UINT64_MAX);
  const uint64_t t0 = perf_now();
  uint32_t idx = 0;
  const VkResult r = vkAcquireNextImageKHR(s_dev, s_swapchain, UINT64_MAX, s_sem_acquire[f], VK_NULL_HANDLE, &idx);
  s_perf_cur.acquire_us += perf_us(t0);
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    // The old images may still be in use by the other slot, so the device is drained before they
    // are destroyed. This frame is dropped and the next call acquires from the new swapchain.
    vkDeviceWaitIdle(s_dev);
    destroy_swapchain();
    create_swapchain();
    return 0;
  }
  // A suboptimal result still delivers a usable image, so the frame goes on.
  if ((r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) || idx >= s_sc_count) return 0;
  // Reset only once a submission is sure to follow; an earlier return leaves the fence signalled,
  // otherwise the next endless wait on this slot would never return.
  vkResetFences(s_dev, 1, &s_fence[f]);
  vkResetCommandBuffer(s_cmd[f], 0);
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(s_cmd[f], &bi);
  *image = s_sc_images[idx];
  *cb = s_cmd[f];
  *index = idx;
  *slot = f;
  return 1;
}

// The caller chooses how the image enters the pass (load, initial layout, incoming dependency);
// the way out is fixed so that finish_present finds the layout it expects. Returns a null handle
// on failure.
VkRenderPass sc_colour_pass(VkAttachmentLoadOp load, VkImageLayout initial, const VkSubpassDependency& in) {
  VkAttachmentDescription a{};
  a.format = s_sc_format;
  a.samples = VK_SAMPLE_COUNT_1_BIT;
  a.loadOp = load;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a.initialLayout = initial;
  a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sp{};
  sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sp.colorAttachmentCount = 1;
  sp.pColorAttachments = &ref;
  VkSubpassDependency dep[2]{in, {}};
  // Makes the colour writes available to the transfer work that follows the pass, such as the
  // capture copy.
  dep[1] = {0, VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, 0};
  VkRenderPassCreateInfo ri{};
  ri.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  ri.attachmentCount = 1;
  ri.pAttachments = &a;
  ri.subpassCount = 1;
  ri.pSubpasses = &sp;
  ri.dependencyCount = 2;
  ri.pDependencies = dep;
  VkRenderPass pass = VK_NULL_HANDLE;
  if (vkCreateRenderPass(s_dev, &ri, nullptr, &pass) != VK_SUCCESS) pass = VK_NULL_HANDLE;
  return pass;
}

// Starting from UNDEFINED discards the old contents, so the caller has to cover the whole image.
// The transfer source stage matches a stage of the semaphore wait in finish_present, which keeps
// the layout change from running before the image is acquired.
void sc_to_transfer_dst(VkCommandBuffer cb, VkImage image) {
  image_barrier(cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
             VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
}

void sc_clear_black(VkCommandBuffer cb, VkImage image) {
  VkClearColorValue black{};
  black.float32[3] = 1.0f;
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
  // The layout stays the same; the barrier only orders the clear before later transfer writes,
  // which could otherwise overlap it.
  image_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
             VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
             VK_PIPELINE_STAGE_TRANSFER_BIT);
}

void overlay_composite(VkCommandBuffer cb, uint32_t index, int slot);  // vk_overlay.cpp

// The finished frame copied into a staging buffer before it is shown; false when it cannot be.
static bool capture_copy(VkCommandBuffer cb, VkImage image, VkBuffer* buf, VkDeviceMemory* mem, void** map) {
  const VkExtent2D e = s_sc_extent;
  // make_staging comes last so that nothing is allocated when the format or size is refused. Four
  // bytes per pixel: 640 x 480 needs 1,228,800 bytes.
  if (!s_sc_readable || e.width == 0 || e.height == 0 ||
      (s_sc_format != VK_FORMAT_B8G8R8A8_UNORM && s_sc_format != VK_FORMAT_R8G8B8A8_UNORM &&
       s_sc_format != VK_FORMAT_B8G8R8A8_SRGB && s_sc_format != VK_FORMAT_R8G8B8A8_SRGB) ||
      !make_staging(VkDeviceSize(e.width) * e.height * 4, buf, mem, map))
    return false;
  image_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT);
  // Row length and image height stay 0, meaning tightly packed rows, which lets capture_keep walk
  // the pixels without a stride.
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {e.width, e.height, 1};
  vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, *buf, 1, &c);
  // Back to the layout finish_present's last barrier starts from, so that barrier is the same with
  // or without a capture.
  image_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT);
  return true;
}

// The copied frame as R, G, B rows, once its commands finished.
static void capture_keep(int slot, VkBuffer buf, VkDeviceMemory mem, const void* map) {
  // Must come after the submit that signals this fence. The fence is left signalled, so the slot's
  // next acquire passes straight through.
  vkWaitForFences(s_dev, 1, &s_fence[slot], VK_TRUE, UINT64_MAX);
  const int w = int(s_sc_extent.width), h = int(s_sc_extent.height);
  const bool bgr = s_sc_format == VK_FORMAT_B8G8R8A8_UNORM || s_sc_format == VK_FORMAT_B8G8R8A8_SRGB;
  s_capture_rgb.resize(size_t(w) * size_t(h) * 3);
  const uint8_t* src = static_cast<const uint8_t*>(map);
  uint8_t* out = s_capture_rgb.data();
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i, src += 4, out += 3) {
    // Bytes 10, 20, 30, 255 of a BGRA pixel become 30, 20, 10; alpha is dropped.
    out[0] = src[bgr ? 2 : 0];
    out[1] = src[1];
    out[2] = src[bgr ? 0 : 2];
  }
  s_capture_w = w, s_capture_h = h;
  staging_release(buf, mem);
}

// Expects cb still recording and the image in TRANSFER_DST_OPTIMAL. The capture is recorded after
// the overlays, so it includes them.
void finish_present(VkCommandBuffer cb, VkImage image, uint32_t index, int slot) {
  overlay_composite(cb, index, slot);
  VkBuffer cap_buf = VK_NULL_HANDLE;
  VkDeviceMemory cap_mem = VK_NULL_HANDLE;
  void* cap_map = nullptr;
  const bool capture = s_capture_wanted && capture_copy(cb, image, &cap_buf, &cap_mem, &cap_map);
  // Cleared even when the copy was refused: a request covers one frame and is not retried.
  s_capture_wanted = 0;
  // No destination access is needed, since the present waits on the render semaphore, which covers
  // visibility.
  image_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
             VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  vkEndCommandBuffer(cb);
  // Commands may start before the image is available, but transfers and colour output, the stages
  // that touch it, are held until the acquire semaphore signals.
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &s_sem_acquire[slot];
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &s_sem_render[slot];
  vkQueueSubmit(s_queue, 1, &si, s_fence[slot]);
  // Waits for the GPU, so a captured frame stalls this thread; other frames do not pay for it.
  if (capture) capture_keep(slot, cap_buf, cap_mem, cap_map);
  psx_video_telemetry_compose(3, s_scale, 0, 0, (int)s_sc_extent.width, (int)s_sc_extent.height, 0, 0);
  VkPresentInfoKHR pi{};
  pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &s_sem_render[slot];
  pi.swapchainCount = 1;
  pi.pSwapchains = &s_swapchain;
  pi.pImageIndices = &index;
  const uint64_t t0 = perf_now();
  const VkResult r = vkQueuePresentKHR(s_queue, &pi);
  s_perf_cur.present_us += perf_us(t0);
  psx_video_telemetry_present(r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR);
  // Moves to the other slot whatever the present returned; an out-of-date swapchain is dealt with
  // at the next acquire.
  ++s_frame_idx;
}

}  // namespace vkr

using namespace vkr;

void vk_renderer_set_present_mode(int request) { s_present_mode_req = request; }

// Dropping the old pixels at once makes vk_renderer_take_window_capture return 0 until the new
// frame has been copied.
void vk_renderer_capture_next_present() {
  s_capture_wanted = 1;
  s_capture_rgb.clear();
}

int vk_renderer_take_window_capture(std::vector<uint8_t>* rgb, int* w, int* h) {
  if (s_capture_rgb.empty() || !rgb) return 0;
  // The swap hands over the pixels without copying; the clear then discards whatever the caller's
  // vector held, so the same capture is not given twice. A null rgb returns earlier and leaves the
  // capture in place.
  rgb->swap(s_capture_rgb);
  s_capture_rgb.clear();
  if (w) *w = s_capture_w;
  if (h) *h = s_capture_h;
  return 1;
}

void vk_renderer_present_blank() {
  if (!s_ctx_ok) return;
  flush_batches();
  vk_gpu_sync_internal();
  VkImage image;
  VkCommandBuffer cb;
  uint32_t index;
  int slot;
  // Without an image there is nothing to submit, and the performance record is not closed for this
  // attempt.
  if (!acquire_present(&image, &cb, &index, &slot)) return;
  sc_to_transfer_dst(cb, image);
  sc_clear_black(cb, image);
  finish_present(cb, image, index, slot);
  perf_close_frame();
}

// Reports the mode chosen at creation, which can differ from the one requested.
uint32_t vk_test_present_mode() { return (uint32_t)s_sc_mode; }
void vk_test_swapchain_extent(int* w, int* h) { *w = (int)s_sc_extent.width, *h = (int)s_sc_extent.height; }
