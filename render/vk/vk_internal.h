// The Vulkan back-end's shared state: the resolved entry points, the device and its images, the work
// command buffer, the batches and the upload queue. Every function here runs on the emulator thread
// only; nothing is locked. Internal to render/vk.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

#include "render/vk/vk_renderer.h"

struct SDL_Window;

// One pointer per Vulkan command, in three groups resolved in this order.
#define VK_GLOBAL_FNS(X) X(vkCreateInstance) X(vkEnumerateInstanceExtensionProperties) X(vkEnumerateInstanceLayerProperties)
#define VK_INSTANCE_FNS(X)                                                                                          \
  X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                              \
  X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)                              \
  X(vkGetPhysicalDeviceFormatProperties) X(vkGetPhysicalDeviceSurfaceSupportKHR)                                  \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)                            \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkCreateDevice) X(vkDestroySurfaceKHR) X(vkGetDeviceProcAddr)
#define VK_DEVICE_FNS(X)                                                                                            \
  X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateSwapchainKHR)           \
  X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)               \
  X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements)   \
  X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory) \
  X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkCreateCommandPool)                       \
  X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers)                \
  X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkResetCommandBuffer) X(vkQueueSubmit) X(vkCreateSemaphore)     \
  X(vkDestroySemaphore) X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences)                     \
  X(vkCmdPipelineBarrier) X(vkCmdClearColorImage) X(vkCmdClearDepthStencilImage) X(vkCmdCopyBufferToImage)        \
  X(vkCmdCopyImageToBuffer) X(vkCmdBlitImage) X(vkCmdCopyImage) X(vkCreateRenderPass) X(vkDestroyRenderPass)       \
  X(vkCreateFramebuffer) X(vkDestroyFramebuffer) X(vkCreateShaderModule) X(vkDestroyShaderModule)                  \
  X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines)    \
  X(vkDestroyPipeline) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)    \
  X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateSampler)              \
  X(vkDestroySampler) X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCmdBindPipeline)                           \
  X(vkCmdBindVertexBuffers) X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdSetViewport)                   \
  X(vkCmdSetScissor) X(vkCmdSetStencilReference) X(vkCmdDispatch) X(vkCmdDraw) X(vkCmdClearAttachments)

namespace vkr {

#define VKR_DECLARE_FN(name) extern PFN_##name name;
VK_GLOBAL_FNS(VKR_DECLARE_FN)
VK_INSTANCE_FNS(VKR_DECLARE_FN)
VK_DEVICE_FNS(VKR_DECLARE_FN)
#undef VKR_DECLARE_FN

// Reports one event on standard output as "tessivane: vulkan: <text>".
void say(const char* text);
void sayf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reports a skipped piece of work once per reason.
void say_once(int* said, const char* text);

// Context (vk_context.cpp).
extern SDL_Window* s_win;
extern VkInstance s_instance;
extern VkSurfaceKHR s_surface;
extern VkPhysicalDevice s_phys;
extern VkDevice s_dev;
extern uint32_t s_qfam;
extern VkQueue s_queue;
extern VkPhysicalDeviceMemoryProperties s_memprops;
extern VkCommandPool s_cmd_pool, s_work_pool;
extern VkCommandBuffer s_cmd[2];
extern VkSemaphore s_sem_acquire[2], s_sem_render[2];
extern VkFence s_fence[2];
extern int s_frame_idx;
extern VkImage s_vram_img;
extern VkDeviceMemory s_vram_mem;
extern uint32_t s_vram_layout;
extern int s_ctx_ok;

int memory_type(uint32_t type_bits, VkMemoryPropertyFlags required);  // -1 when none fits
int make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* image, VkDeviceMemory* memory, VkImageView* view);
int make_view(VkImage image, VkFormat format, VkImageAspectFlags aspect, VkImageView* view);
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);
uint64_t perf_now();       // performance counter ticks
uint32_t perf_us(uint64_t start);  // microseconds since `start`

// Swapchain and frame cycle (vk_swapchain.cpp).
extern VkSwapchainKHR s_swapchain;
extern VkFormat s_sc_format;
extern VkExtent2D s_sc_extent;
extern VkImage s_sc_images[8];
extern uint32_t s_sc_count;
extern VkImageView s_sc_views[8];  // made when an image is first drawn to by a render pass
extern int s_present_mode_req;
extern uint32_t s_present_idx;
int create_swapchain();
void destroy_swapchain();
int acquire_present(VkImage* image, VkCommandBuffer* cb, uint32_t* index, int* slot);
void finish_present(VkCommandBuffer cb, VkImage image, uint32_t index, int slot);
void sc_clear_black(VkCommandBuffer cb, VkImage image);
void sc_to_transfer_dst(VkCommandBuffer cb, VkImage image);
// A one-subpass render pass over a swapchain image, left in transfer-destination layout for what
// follows (overlays, the final layout change); `in` is the dependency from before it.
VkRenderPass sc_colour_pass(VkAttachmentLoadOp load, VkImageLayout initial, const VkSubpassDependency& in);
int sc_view(uint32_t index);  // 1 when s_sc_views[index] exists or was made
int sc_framebuffer(VkRenderPass pass, uint32_t index, VkFramebuffer* fb);  // 1 when *fb exists or was made
void sc_release_views();
void overlay_release();  // overlay pass objects and images

// Render targets, work submission and coherence (vk_targets.cpp).
extern VkImageView s_vram_view;
extern VkImage s_raw_img, s_ds_img, s_scratch_img, s_up_img;
extern VkDeviceMemory s_raw_mem, s_ds_mem, s_scratch_mem, s_up_mem;
extern VkImageView s_raw_view, s_ds_view, s_scratch_view, s_up_view;
extern uint32_t s_raw_layout, s_scratch_layout, s_up_layout;
extern VkFormat s_ds_format;
extern VkRenderPass s_rpass;
extern VkFramebuffer s_fbo;
extern VkSampler s_samp;
extern VkBuffer s_vbuf, s_tbuf;
extern VkDeviceMemory s_vbuf_mem, s_tbuf_mem;
extern float* s_vmap;
extern float* s_tmap;
extern VkCommandBuffer s_work_cb;
extern int s_work_pending;
extern int s_ds_blit_idx;
extern int s_gpu_dirty;
extern int s_ready;
int create_render_targets();
VkCommandBuffer work_cb();  // null when none can be had (the caller skips its work)
void vk_gpu_sync_internal();
void img_to(VkCommandBuffer cb, VkImage image, uint32_t* tracker, VkImageLayout target);
// One image barrier over mip 0, layer 0 (colour aspect unless given).
void image_barrier_aspect(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from,
                          VkImageLayout to, VkAccessFlags src_access, VkAccessFlags dst_access,
                          VkPipelineStageFlags src, VkPipelineStageFlags dst);
inline void image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                          VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src,
                          VkPipelineStageFlags dst) {
  image_barrier_aspect(cb, image, VK_IMAGE_ASPECT_COLOR_BIT, from, to, src_access, dst_access, src, dst);
}
int make_staging(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);
void staging_release(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory);
void staging_defer(VkBuffer buffer, VkDeviceMemory memory);  // released after the next wait
void staging_destroy_all();
void readback_if_dirty();  // brings GPU drawing into the CPU copy when it is behind
void targets_destroy();

// Pipelines (vk_pipelines.cpp).
extern VkDescriptorSetLayout s_dsl_tex, s_dsl_blit, s_dsl_pack;
extern VkDescriptorPool s_dpool;
extern VkDescriptorSet s_ds_tex, s_ds_pack, s_ds_blit_ring[64];
extern VkPipelineLayout s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack;
extern VkPipeline s_pipe_pack;
int create_pipeline_objects();  // descriptor objects, layouts, modules, the pack pipeline
VkPipeline get_pipeline(int kind, int blend, int stencil, int no_colour);
void pipelines_destroy();
VkDescriptorSet blit_set(VkImageView source);  // next set of the ring, forcing a wait when it is used up
VkShaderModule shader_module(const uint32_t* code, size_t bytes);

// Draw state (vk_backend.cpp).
extern int s_scale, s_texfilter, s_semi_en, s_semi_mode, s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_da_x1, s_da_y1, s_da_x2, s_da_y2;
extern int s_pc_valid, s_pq_valid;
extern float s_pc_x[3], s_pc_y[3], s_pq[3];
extern uint16_t* s_vram;
int semi_combined();

// Batches (vk_draw.cpp).
struct Box {
  int valid, x1, y1, x2, y2;
};
extern Box s_pack_dirty, s_geo_bbox;
extern int s_vbase, s_vcount, s_tbase, s_tcount;
constexpr int kGeoArena = 65536, kTexArena = 24576;
constexpr int kGeoFloats = 6, kTexFloats = 19;
float pixel_bias();
void flush_geometry();
void flush_tex_batch();
void flush_batches();  // textured, then geometry
void begin_geo_pass(VkCommandBuffer cb);
void set_vp_scissor(VkCommandBuffer cb);
void set_stencil(VkCommandBuffer cb, int reference);
void box_merge(Box* box, int x1, int y1, int x2, int y2);
void draw_batches_reset();

// Transfers (vk_transfer.cpp).
extern int s_up_nrects;
extern int s_depth24_skip_up;
extern Box s_d24_skip_fb;
void up_add(int x1, int y1, int x2, int y2);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void pack_flush();
void readback_to_cpu();  // the read-back proper; s_ready, s_gpu_dirty and s_vram are checked by callers
void push_skipped_band();  // uploads skipped inside the 24-bit band, so a read-back cannot undo newer pixels
void transfers_reset();
void depth24_latch();    // the 24-bit display latch of the CPU write slots
void before_gpu_draw();  // the latch, and the 24-bit band's kept uploads pushed

// Frame records (vk_perf.cpp).
extern PerfFrameRecord s_perf_cur;
void perf_close_frame();

// Present pass and the game-picture presenters (vk_present.cpp).
void pp_release_swapchain();
void pp_destroy_all();
void cpres_cache_free();

// Widescreen targets (vk_wide.cpp).
extern int s_wide_cur;  // -1: none current
extern int s_wide_w, s_wide_offset;
struct WideSource {
  VkImage image;
  VkImageView view;
  uint32_t* layout;
  int width, offset;
};
int wide_source(int key, WideSource* out);  // 0 when no target has the key
void wide_free_all();
void wide_pass_begin(VkCommandBuffer cb);  // the current target's pass, viewport and scissor
float wide_shift();  // VRAM x to target x
int wide_set_target_index(int key);

}  // namespace vkr

// The table's slots (vk_backend.cpp, vk_draw.cpp, vk_transfer.cpp, vk_targets.cpp).
namespace vkr {
int vkb_render_display(uint32_t* argb, int stride, int x, int y, int w, int h);
int vkb_render_display_hires(uint32_t* argb, int stride, int x, int y, int w, int h);
void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int clut_x, int clut_y, uint16_t page);
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x,
                                       int clut_y, uint16_t page, int raw);
void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, uint16_t page);
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                   uint16_t page);
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
void vkb_vram_write(int x, int y, uint16_t pixel);
uint16_t vkb_vram_read(int x, int y);
void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void overlay_destroy_all();
void vkb_wide_configure(int width, int offset);
void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void vkb_wide_set_target(int key);
void vkb_wide_disable_target();
void vkb_wide_clear(int key, int y, int h, uint16_t colour);
void vkb_wide_clear_margins(int key, int y, int h, uint16_t colour, int flags);
int vkb_render_wide_display(uint32_t* dst, int pitch, int key, int y, int h);
}  // namespace vkr
void vk_context_release_instance();
