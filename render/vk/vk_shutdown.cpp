// Shutdown: every Vulkan object released in dependency order, every handle cleared, the renderer
// down for good. Safe after a partial set-up and when called twice.
#include "render/vk/vk_internal.h"

using namespace vkr;

namespace {

void release_device_objects() {
  if (!s_dev) return;
  vkDeviceWaitIdle(s_dev);
  pp_destroy_all();
  sc_release_views();
  overlay_release();
  if (s_work_pool) vk_gpu_sync_internal();
  cpres_cache_free();
  overlay_destroy_all();
  staging_destroy_all();
  wide_free_all();
  pipelines_destroy();
  targets_destroy();
  for (int i = 0; i < 2; ++i) {
    if (s_sem_acquire[i]) vkDestroySemaphore(s_dev, s_sem_acquire[i], nullptr);
    if (s_sem_render[i]) vkDestroySemaphore(s_dev, s_sem_render[i], nullptr);
    if (s_fence[i]) vkDestroyFence(s_dev, s_fence[i], nullptr);
    s_sem_acquire[i] = s_sem_render[i] = VK_NULL_HANDLE;
    s_fence[i] = VK_NULL_HANDLE;
  }
  destroy_swapchain();
  if (s_work_pool) vkDestroyCommandPool(s_dev, s_work_pool, nullptr);
  if (s_cmd_pool) vkDestroyCommandPool(s_dev, s_cmd_pool, nullptr);
  s_work_pool = s_cmd_pool = VK_NULL_HANDLE;
  s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
  s_work_cb = VK_NULL_HANDLE;
  vkDestroyDevice(s_dev, nullptr);
  s_dev = VK_NULL_HANDLE;
  s_queue = VK_NULL_HANDLE;
}

}  // namespace

void vk_renderer_shutdown() {
  if (!s_dev && !s_instance) {
    vk_context_release_instance();  // the loader alone may be held
    return;
  }
  // Only what a partial set-up left has no device entry points; the device is then unusable anyway.
  if (s_dev && vkDeviceWaitIdle && vkDestroyDevice) release_device_objects();
  vk_context_release_instance();
  s_phys = VK_NULL_HANDLE;
  s_ctx_ok = 0;
  s_ready = 0;
  s_gpu_dirty = 0;
  s_work_pending = 0;
  s_frame_idx = 0;
  draw_batches_reset();
  transfers_reset();
}
