// The images around the VRAM colour image, the one-shot work command buffer and its submit-and-wait,
// the layout tracker, the staging-buffer cache and the CPU copy's coherence (read-back and re-upload).
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "render/vk/vk_internal.h"
#include "state/psx_netplay.h"

namespace vkr {

// Keeps the Vulkan side's shared objects and the path GPU work takes to completion. Callers get
// the open command buffer from work_cb, record into it with img_to tracking image layouts, set
// s_work_pending, and leave submission to vk_gpu_sync_internal, which waits, recycles staging
// buffers and rewinds the vertex arenas. create_render_targets builds everything in dependency
// order and sets s_ready, which the upload and read-back paths test before touching the GPU.
// s_gpu_dirty marks GPU drawing that the CPU copy lacks, and the display and sync entry points
// bring it back before reading.
VkImageView s_vram_view = VK_NULL_HANDLE;
VkImage s_raw_img = VK_NULL_HANDLE, s_ds_img = VK_NULL_HANDLE, s_scratch_img = VK_NULL_HANDLE, s_up_img = VK_NULL_HANDLE;
VkDeviceMemory s_raw_mem = VK_NULL_HANDLE, s_ds_mem = VK_NULL_HANDLE, s_scratch_mem = VK_NULL_HANDLE,
               s_up_mem = VK_NULL_HANDLE;
VkImageView s_raw_view = VK_NULL_HANDLE, s_ds_view = VK_NULL_HANDLE, s_scratch_view = VK_NULL_HANDLE,
            s_up_view = VK_NULL_HANDLE;
// Current VkImageLayout of each image as img_to last recorded it. 0 is VK_IMAGE_LAYOUT_UNDEFINED,
// the state of a freshly created image, so a tracker must be zeroed whenever its image is
// recreated.
uint32_t s_raw_layout = 0, s_scratch_layout = 0, s_up_layout = 0;
VkFormat s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
VkRenderPass s_rpass = VK_NULL_HANDLE;
VkFramebuffer s_fbo = VK_NULL_HANDLE;
VkSampler s_samp = VK_NULL_HANDLE;
VkBuffer s_vbuf = VK_NULL_HANDLE, s_tbuf = VK_NULL_HANDLE;
VkDeviceMemory s_vbuf_mem = VK_NULL_HANDLE, s_tbuf_mem = VK_NULL_HANDLE;
float* s_vmap = nullptr;
float* s_tmap = nullptr;
// Null while nothing is being recorded. Any sync submits it and nulls it, so a handle fetched
// before a call that may sync must be fetched again.
VkCommandBuffer s_work_cb = VK_NULL_HANDLE;
// Set by whoever records commands, cleared by the sync. The sync waits for the queue and resets
// the pool only when this is set, so a recorder that forgets it gets no wait.
int s_work_pending = 0;
int s_ds_blit_idx = 0;
// Nonzero while the VRAM image holds drawing the CPU copy does not have. A read-back clears it,
// and so does a reload that overwrites the GPU picture.
int s_gpu_dirty = 0;
// Set near the end of create_render_targets, just before the first upload, and cleared by
// targets_destroy.
int s_ready = 0;

namespace {

// One reusable host-visible buffer that stays mapped for its whole life. A null buffer marks an
// empty slot; in_use covers the time from make_staging until staging_release.
struct StagingSlot {
  VkBuffer buffer;
  VkDeviceMemory memory;
  uint64_t size;
  void* mapped;
  int in_use;
};
StagingSlot s_staging_cache[16];
// Buffers the GPU may still be reading. They wait here, paired by index with their memory, until
// the next sync can release them.
VkBuffer s_pending_buf[1024];
VkDeviceMemory s_pending_mem[1024];
int s_pending_n = 0;
int s_no_work_said = 0;

bool has_ds_attachment(VkFormat f) {
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(s_phys, f, &p);
  return (p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}

// Both features are needed on the one image: the pack pass binds it in GENERAL layout for compute,
// and at other times it rests in the shader-read layout.
bool raw_format_usable() {
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_R16_UINT, &p);
  const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  return (p.optimalTilingFeatures & need) == need;
}

// Moves depth and stencil together, as a combined format needs without separate layouts. The
// caller names both layouts because the depth-stencil image has no tracker.
void ds_barrier(VkCommandBuffer cb, VkImageLayout from, VkImageLayout to, VkAccessFlags sa, VkAccessFlags da,
                VkPipelineStageFlags ss, VkPipelineStageFlags ds, VkImage image) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = sa, b.dstAccessMask = da, b.oldLayout = from, b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, ss, ds, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Builds the single pass that draws into VRAM. Initial and final layouts are equal, so the pass
// makes no transition itself: the colour image must already be in COLOR_ATTACHMENT_OPTIMAL when it
// begins, which callers arrange with img_to.
bool create_rpass() {
  VkAttachmentDescription a[2]{};
  a[0].format = VK_FORMAT_R8G8B8A8_UNORM;
  a[0].samples = VK_SAMPLE_COUNT_1_BIT;
  // Each pass draws over part of a lasting picture, so the old colour has to be loaded; clearing
  // or discarding it would lose all VRAM outside the scissor.
  a[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  a[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a[0].initialLayout = a[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  a[1].format = s_ds_format;
  a[1].samples = VK_SAMPLE_COUNT_1_BIT;
  // Depth does not survive from one pass to the next, while the stencil below does, because it
  // carries each pixel's mask bit between passes.
  a[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  a[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
  a[1].initialLayout = a[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  VkAttachmentReference col{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkAttachmentReference ds{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sp{};
  sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sp.colorAttachmentCount = 1;
  sp.pColorAttachments = &col;
  sp.pDepthStencilAttachment = &ds;
  VkRenderPassCreateInfo ri{};
  ri.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  ri.attachmentCount = 2;
  ri.pAttachments = a;
  ri.subpassCount = 1;
  ri.pSubpasses = &sp;
  // On failure the comma expression nulls the handle and yields false, so targets_destroy will not
  // destroy an undefined handle.
  return vkCreateRenderPass(s_dev, &ri, nullptr, &s_rpass) == VK_SUCCESS || (s_rpass = VK_NULL_HANDLE, false);
}

}  // namespace

// Returns the command buffer being recorded and begins one on first use after a sync, so unrelated
// steps share one submission. Null means the pool is absent or allocation failed; callers then
// drop their GPU step. The oneshot counter counts requests, not buffers.
VkCommandBuffer work_cb() {
  ++s_perf_cur.oneshot;
  if (s_work_cb) return s_work_cb;
  VkCommandBufferAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ai.commandPool = s_work_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  if (!s_work_pool || vkAllocateCommandBuffers(s_dev, &ai, &s_work_cb) != VK_SUCCESS) {
    s_work_cb = VK_NULL_HANDLE;
    say_once(&s_no_work_said, "no work command buffer; GPU work skipped");
    return VK_NULL_HANDLE;
  }
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(s_work_cb, &bi);
  return s_work_cb;
}

// Submits what is recorded, waits for the queue, then reclaims everything the GPU was using. The
// order matters: the pool reset, the staging releases and the arena moves all touch memory that
// submitted work may read.
void vk_gpu_sync_internal() {
  ++s_perf_cur.sync;
  if (s_work_cb) {
    vkEndCommandBuffer(s_work_cb);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &s_work_cb;
    vkQueueSubmit(s_queue, 1, &si, VK_NULL_HANDLE);
    ++s_perf_cur.submit;
    s_work_cb = VK_NULL_HANDLE;
  }
  if (s_work_pending) {
    const uint64_t t0 = perf_now();
    vkQueueWaitIdle(s_queue);
    s_perf_cur.wait_us += perf_us(t0);
    // The retired command buffer goes back to the pool with it; the next recording allocates anew.
    vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
    s_work_pending = 0;
  }
  // These can go back only after the wait, since a released slot may be handed out and overwritten
  // at once.
  for (int i = 0; i < s_pending_n; ++i) staging_release(s_pending_buf[i], s_pending_mem[i]);
  s_pending_n = 0;
  s_ds_blit_idx = 0;
  // The open batches move to the start of their arenas.
  if (s_vcount && s_vbase)
    std::memmove(s_vmap, s_vmap + (size_t)s_vbase * kGeoFloats, (size_t)s_vcount * kGeoFloats * sizeof(float));
  if (s_tcount && s_tbase)
    std::memmove(s_tmap, s_tmap + (size_t)s_tbase * kTexFloats, (size_t)s_tcount * kTexFloats * sizeof(float));
  s_vbase = s_tbase = 0;
}

void image_barrier_aspect(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from,
                          VkImageLayout to, VkAccessFlags sa, VkAccessFlags da, VkPipelineStageFlags ss,
                          VkPipelineStageFlags ds) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = sa, b.dstAccessMask = da, b.oldLayout = from, b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, ss, ds, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Records the barrier from the tracked layout to the target and updates the tracker at record
// time, so calls must be made in the order the commands will run. Source stage and access come
// from the old layout, destination from the new one. It covers the colour aspect of a single mip
// level and layer.
void img_to(VkCommandBuffer cb, VkImage image, uint32_t* tracker, VkImageLayout target) {
  // An unchanged layout records nothing, so this call gives no ordering between two uses in the
  // same layout.
  if (*tracker == (uint32_t)target) return;
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  // The default source suits an UNDEFINED image: there is no earlier access to wait for, and its
  // old contents may be discarded.
  VkPipelineStageFlags src = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, dst = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  switch ((VkImageLayout)*tracker) {
    case VK_IMAGE_LAYOUT_GENERAL:
      src = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      b.srcAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
      break;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      src = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
      break;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      src = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      b.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
      break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      src = VK_PIPELINE_STAGE_TRANSFER_BIT;
      b.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
      break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      src = VK_PIPELINE_STAGE_TRANSFER_BIT;
      b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      break;
    default: break;
  }
  switch (target) {
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      dst = VK_PIPELINE_STAGE_TRANSFER_BIT;
      b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
      break;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      dst = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
      break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      dst = VK_PIPELINE_STAGE_TRANSFER_BIT;
      b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      break;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      dst = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      b.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
      break;
    case VK_IMAGE_LAYOUT_GENERAL:
      dst = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
      break;
    default: break;
  }
  b.oldLayout = (VkImageLayout)*tracker;
  b.newLayout = target;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, src, dst, 0, 0, nullptr, 0, nullptr, 1, &b);
  *tracker = (uint32_t)target;
}

// Hands out a mapped transfer buffer of at least size bytes, from the cache if possible, otherwise
// newly made. Returns 1 on success; on 0 the outputs are untouched and nothing is left allocated.
// Each success must be paired with staging_release, or with staging_defer if recorded commands
// still use the buffer.
int make_staging(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
  int best = -1;
  for (int i = 0; i < 16; ++i) {
    const StagingSlot& s = s_staging_cache[i];
    // Best fit: the smallest free slot that is large enough. With free slots of 4 KB, 64 KB and 1
    // MB, a 10 KB request takes the 64 KB one and leaves the large buffer for a full read-back.
    if (s.buffer && !s.in_use && s.size >= size && (best < 0 || s.size < s_staging_cache[best].size)) best = i;
  }
  if (best >= 0) {
    StagingSlot& s = s_staging_cache[best];
    s.in_use = 1;
    *buffer = s.buffer, *memory = s.memory, *mapped = s.mapped;
    return 1;
  }
  VkBufferCreateInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer b = VK_NULL_HANDLE;
  VkDeviceMemory m = VK_NULL_HANDLE;
  void* p = nullptr;
  if (vkCreateBuffer(s_dev, &bi, nullptr, &b) != VK_SUCCESS) return 0;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(s_dev, b, &req);
  // Coherent memory lets the CPU write and read through the mapping without explicit flush or
  // invalidate calls.
  const int type =
      memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = (uint32_t)type;
  if (type < 0 || vkAllocateMemory(s_dev, &ai, nullptr, &m) != VK_SUCCESS) {
    vkDestroyBuffer(s_dev, b, nullptr);
    return 0;
  }
  if (vkBindBufferMemory(s_dev, b, m, 0) != VK_SUCCESS || vkMapMemory(s_dev, m, 0, size, 0, &p) != VK_SUCCESS) {
    vkDestroyBuffer(s_dev, b, nullptr);
    vkFreeMemory(s_dev, m, nullptr);
    return 0;
  }
  ++s_perf_cur.alloc;
  s_perf_cur.alloc_kb += (uint32_t)(size / 1024);
  // With all 16 slots taken the new buffer simply stays outside the cache, and staging_release
  // then destroys it instead of keeping it.
  for (StagingSlot& s : s_staging_cache)
    if (!s.buffer) {
      s = {b, m, size, p, 1};
      break;
    }
  *buffer = b, *memory = m, *mapped = p;
  return 1;
}

// Frees a cached slot for reuse without touching Vulkan; a buffer found in no slot is destroyed.
// Call it only when the GPU has finished with the buffer, or use staging_defer.
void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
  for (StagingSlot& s : s_staging_cache)
    if (s.buffer == buffer) {
      s.in_use = 0;
      return;
    }
  vkUnmapMemory(s_dev, memory);
  vkDestroyBuffer(s_dev, buffer, nullptr);
  vkFreeMemory(s_dev, memory, nullptr);
}

// Destroys the buffer whether cached or not. The handles arrive by value, so emptying the slot
// they were read from does not lose them.
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
  for (StagingSlot& s : s_staging_cache)
    if (s.buffer == buffer) s = StagingSlot{};
  vkUnmapMemory(s_dev, memory);
  vkDestroyBuffer(s_dev, buffer, nullptr);
  vkFreeMemory(s_dev, memory, nullptr);
}

// Queues a buffer for release at the next sync. The list holds 1024 entries and a full one forces
// a sync first, which retires the command buffer, so callers must ask work_cb again afterwards.
void staging_defer(VkBuffer buffer, VkDeviceMemory memory) {
  if (s_pending_n == 1024) vk_gpu_sync_internal();
  s_pending_buf[s_pending_n] = buffer;
  s_pending_mem[s_pending_n++] = memory;
}

// The deferred buffers go first: uncached ones are destroyed there, and cached ones only become
// free, so the loop below destroys each buffer once. It does not wait, so the queue must be idle.
void staging_destroy_all() {
  for (int i = 0; i < s_pending_n; ++i) staging_release(s_pending_buf[i], s_pending_mem[i]);
  s_pending_n = 0;
  for (StagingSlot& s : s_staging_cache)
    if (s.buffer) staging_destroy(s.buffer, s.memory);
}

// Creates the targets and finishes with a full upload of the CPU copy. A 0 return may leave some
// objects made; targets_destroy tests every handle and so cleans up a partial set. The VRAM image
// itself must already exist.
int create_render_targets() {
  if (!make_view(s_vram_img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, &s_vram_view))
    return say("vram image view failed"), 0;
  if (!raw_format_usable()) return say("R16_UINT storage images unsupported"), 0;
  if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                      VK_IMAGE_USAGE_STORAGE_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view))
    return 0;
  // Stencil is essential, depth precision is not, so either combined format will do; D24 is taken
  // when both are available.
  s_ds_format = has_ds_attachment(VK_FORMAT_D24_UNORM_S8_UINT)    ? VK_FORMAT_D24_UNORM_S8_UINT
                : has_ds_attachment(VK_FORMAT_D32_SFLOAT_S8_UINT) ? VK_FORMAT_D32_SFLOAT_S8_UINT
                                                                   : VK_FORMAT_UNDEFINED;
  if (s_ds_format == VK_FORMAT_UNDEFINED) return say("no depth-stencil attachment format"), 0;
  // Only the images drawn at the internal scale grow: at scale 2 the depth-stencil and scratch
  // images are 2048 x 1024, while the raw and upload images stay at the console's 1024 x 512.
  const uint32_t W = 1024u * (uint32_t)s_scale, H = 512u * (uint32_t)s_scale;
  if (!make_image(s_ds_format, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                  VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view) ||
      !make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s_scratch_img, &s_scratch_mem, &s_scratch_view) ||
      !make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s_up_img, &s_up_mem, &s_up_view))
    return 0;
  s_raw_layout = s_scratch_layout = s_up_layout = 0;
  VkCommandBuffer cb = work_cb();
  if (!cb) return 0;
  const VkImageSubresourceRange colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // New images have undefined contents. The raw words are cleared to zero here, and the stencil
  // below too, because the render pass loads it rather than clearing it.
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  const VkClearColorValue zero{};
  vkCmdClearColorImage(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  ds_barrier(cb, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
             VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, s_ds_img);
  const VkClearDepthStencilValue ds0{0.0f, 0};
  const VkImageSubresourceRange dsr{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
  vkCmdClearDepthStencilImage(cb, s_ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds0, 1, &dsr);
  ds_barrier(cb, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
             VK_ACCESS_TRANSFER_WRITE_BIT,
             VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
             VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, s_ds_img);
  s_work_pending = 1;
  if (!create_rpass()) return say("render pass failed"), 0;
  VkImageView views[2] = {s_vram_view, s_ds_view};
  VkFramebufferCreateInfo fi{};
  fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fi.renderPass = s_rpass;
  fi.attachmentCount = 2;
  fi.pAttachments = views;
  fi.width = W;
  fi.height = H;
  fi.layers = 1;
  if (vkCreateFramebuffer(s_dev, &fi, nullptr, &s_fbo) != VK_SUCCESS) return s_fbo = VK_NULL_HANDLE, say("framebuffer failed"), 0;
  VkSamplerCreateInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  si.magFilter = si.minFilter = VK_FILTER_NEAREST;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (vkCreateSampler(s_dev, &si, nullptr, &s_samp) != VK_SUCCESS) return s_samp = VK_NULL_HANDLE, say("sampler failed"), 0;
  if (!create_pipeline_objects()) return 0;
  void* vmap = nullptr;
  void* tmap = nullptr;
  if (!create_buffer_mapped((VkDeviceSize)kGeoArena * kGeoFloats * 4, &s_vbuf, &s_vbuf_mem, &vmap) ||
      !create_buffer_mapped((VkDeviceSize)kTexArena * kTexFloats * 4, &s_tbuf, &s_tbuf_mem, &tmap))
    return 0;
  s_vmap = (float*)vmap, s_tmap = (float*)tmap;
  // Submits the clears and waits for them before anything is drawn.
  vk_gpu_sync_internal();
  // This must precede the upload, because flush_cpu_upload returns at once while s_ready is 0 and
  // would leave the rectangle queued.
  s_ready = 1;
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  return 1;
}

void readback_if_dirty() {
  if (s_ready && s_gpu_dirty && s_vram) readback_to_cpu();
}

// Destroys the framebuffer before the views it refers to, and each view before its image and
// memory. It does not wait for the GPU, so the queue must already be idle. Nulling each handle
// makes a second call harmless.
void targets_destroy() {
  auto image = [](VkImage* i, VkDeviceMemory* m, VkImageView* v) {
    if (*v) vkDestroyImageView(s_dev, *v, nullptr);
    if (*i) vkDestroyImage(s_dev, *i, nullptr);
    if (*m) vkFreeMemory(s_dev, *m, nullptr);
    *v = VK_NULL_HANDLE, *i = VK_NULL_HANDLE, *m = VK_NULL_HANDLE;
  };
  if (s_fbo) vkDestroyFramebuffer(s_dev, s_fbo, nullptr);
  if (s_rpass) vkDestroyRenderPass(s_dev, s_rpass, nullptr);
  if (s_samp) vkDestroySampler(s_dev, s_samp, nullptr);
  s_fbo = VK_NULL_HANDLE, s_rpass = VK_NULL_HANDLE, s_samp = VK_NULL_HANDLE;
  auto buffer = [](VkBuffer* b, VkDeviceMemory* m) {
    if (*b) vkDestroyBuffer(s_dev, *b, nullptr);
    if (*m) vkFreeMemory(s_dev, *m, nullptr);
    *b = VK_NULL_HANDLE, *m = VK_NULL_HANDLE;
  };
  buffer(&s_vbuf, &s_vbuf_mem);
  buffer(&s_tbuf, &s_tbuf_mem);
  s_vmap = s_tmap = nullptr;
  image(&s_vram_img, &s_vram_mem, &s_vram_view);
  image(&s_raw_img, &s_raw_mem, &s_raw_view);
  image(&s_ds_img, &s_ds_mem, &s_ds_view);
  image(&s_scratch_img, &s_scratch_mem, &s_scratch_view);
  image(&s_up_img, &s_up_mem, &s_up_view);
  // Zero matches the UNDEFINED layout of the images a later set-up creates; a stale value would
  // make the first barrier name a wrong old layout.
  s_vram_layout = s_raw_layout = s_scratch_layout = s_up_layout = 0;
  s_ready = 0;
  s_gpu_dirty = 0;
}

}  // namespace vkr

using namespace vkr;

int vk_test_ready() { return s_ready; }

int vkr::vkb_render_display(uint32_t* argb, int stride, int x, int y, int w, int h) {
  readback_if_dirty();
  return sw_render_display(argb, stride, x, y, w, h);
}

// Above scale 1 the picture is read from the VRAM image itself, which the GPU drew at the scale;
// the software back-end has no high-resolution copy of it.
int vkr::vkb_render_display_hires(uint32_t* argb, int stride, int x, int y, int w, int h) {
  // The GPU path takes only a rectangle wholly inside VRAM, as an image copy cannot wrap. Anything
  // else, and scale 1, goes to the software renderer after a read-back.
  if (s_scale <= 1 || !s_ready || !argb || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) {
    readback_if_dirty();
    return sw_render_display_hires(argb, stride, x, y, w, h);
  }
  const int s = s_scale, W = w * s, H = h * s;
  // The stride is in bytes: 320 pixels at scale 2 make 640 per row and need at least 2560.
  if (stride < W * 4) return 0;
  // Queued CPU writes and open draw batches must reach the image first, or the copy would show an
  // older picture.
  flush_cpu_upload();
  flush_batches();
  VkBuffer buf;
  VkDeviceMemory mem;
  void* map;
  if (!make_staging(VkDeviceSize(W) * H * 4, &buf, &mem, &map)) return 0;
  VkCommandBuffer cb = work_cb();
  if (!cb) {
    staging_release(buf, mem);
    return 0;
  }
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {x * s, y * s, 0};
  c.imageExtent = {uint32_t(W), uint32_t(H), 1};
  vkCmdCopyImageToBuffer(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
  s_work_pending = 1;
  // Submits the copy and waits, so the mapped buffer holds the finished pixels when the loop below
  // reads it.
  vk_gpu_sync_internal();
  const uint8_t* src = static_cast<const uint8_t*>(map);  // R, G, B, A bytes
  for (int r = 0; r < H; ++r) {
    // Rows are stepped in bytes because the stride may include padding. Bytes R 0x80, G 0x40, B
    // 0x10 become 0xFF804010; the image's alpha is replaced by opaque.
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(argb) + size_t(r) * size_t(stride));
    for (int col = 0; col < W; ++col, src += 4)
      out[col] = 0xFF000000u | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
  }
  staging_release(buf, mem);
  // The count of pixels written at the scaled size, not the console size.
  return W * H;
}

void vk_renderer_sync_cpu() {
  if (s_ctx_ok) readback_if_dirty();
}

int vk_renderer_ready() { return s_ctx_ok && s_ready; }

// Makes the GPU match a CPU copy replaced as a whole. Queue, skipped band and latch are dropped
// because they describe the old contents, and one rectangle covers everything. Batches still open
// are drawn by flush_cpu_upload before its upload, so the loaded picture ends up on top.
void vk_renderer_restage_vram_after_savestate() {
  if (!s_ctx_ok || !s_vram) return;
  s_up_nrects = 0;
  s_d24_skip_fb.valid = 0;
  s_depth24_skip_up = 0;
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  // In 24-bit mode the latch stays set, so the next transfers into the displayed band are skipped.
  if (gpu_display_is_depth24()) s_depth24_skip_up = 1;
  // Whatever the GPU drew before the load is replaced by the loaded picture.
  s_gpu_dirty = 0;
}
