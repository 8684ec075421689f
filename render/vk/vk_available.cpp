// Whether Vulkan can run here at all, asked before any window exists: the launcher offers the
// renderer and the settings keep it only where a driver answers with a device.
#include <dlfcn.h>

#include <vulkan/vulkan.h>

#include "render/vk/vk_renderer.h"

namespace {

int probe() {
  void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 0;
  int found = 0;
  const auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
  const auto create =
      gipa ? reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance")) : nullptr;
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "tessivane";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ci.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (create && create(&ci, nullptr, &instance) == VK_SUCCESS) {
    const auto devices =
        reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(gipa(instance, "vkEnumeratePhysicalDevices"));
    const auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(gipa(instance, "vkDestroyInstance"));
    uint32_t n = 0;
    found = devices && devices(instance, &n, nullptr) >= 0 && n > 0;
    if (destroy) destroy(instance, nullptr);
  }
  dlclose(lib);
  return found;
}

}  // namespace

int vk_renderer_available() {
  static const int s_available = probe();
  return s_available;
}
