// Set-up: the loader through SDL, the entry points by name, instance, surface, device, command
// pools, per-frame objects and the VRAM colour image; the image and buffer helpers.
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>
#include <SDL3/SDL_vulkan.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_test_hooks.h"

namespace vkr {

// Makes one null function pointer for each name in the three lists. Starting from null lets the
// release code tell which entry points were never resolved.
#define VKR_DEFINE_FN(name) PFN_##name name = nullptr;
VK_GLOBAL_FNS(VKR_DEFINE_FN)
VK_INSTANCE_FNS(VKR_DEFINE_FN)
VK_DEVICE_FNS(VKR_DEFINE_FN)
#undef VKR_DEFINE_FN

SDL_Window* s_win = nullptr;
VkInstance s_instance = VK_NULL_HANDLE;
VkSurfaceKHR s_surface = VK_NULL_HANDLE;
VkPhysicalDevice s_phys = VK_NULL_HANDLE;
VkDevice s_dev = VK_NULL_HANDLE;
uint32_t s_qfam = 0;
VkQueue s_queue = VK_NULL_HANDLE;
// Filled by pick_device(); memory_type() searches this copy, so no memory can be chosen before a
// device is.
VkPhysicalDeviceMemoryProperties s_memprops{};
VkCommandPool s_cmd_pool = VK_NULL_HANDLE, s_work_pool = VK_NULL_HANDLE;
VkCommandBuffer s_cmd[2] = {};
VkSemaphore s_sem_acquire[2] = {}, s_sem_render[2] = {};
VkFence s_fence[2] = {};
int s_frame_idx = 0;
VkImage s_vram_img = VK_NULL_HANDLE;
VkDeviceMemory s_vram_mem = VK_NULL_HANDLE;
// The VkImageLayout value the image is in, kept as a plain number; 0 is VK_IMAGE_LAYOUT_UNDEFINED.
uint32_t s_vram_layout = 0;
int s_ctx_ok = 0;

void say(const char* text) {
  std::printf("tessivane: vulkan: %s\n", text);
  // Flushed at once, so the line is out even if the process dies soon after.
  std::fflush(stdout);
}

// Text beyond 511 characters is cut; vsnprintf still terminates it.
void sayf(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  say(text);
}

// The caller owns the flag, so each flag allows one message until the caller clears it.
void say_once(int* said, const char* text) {
  if (*said) return;
  *said = 1;
  say(text);
}

uint64_t perf_now() { return SDL_GetPerformanceCounter(); }

// Microseconds since start. It multiplies before dividing to keep precision: 25000 ticks of a 10
// MHz counter give 2500. The result is narrowed to 32 bits, which hold about 71 minutes.
uint32_t perf_us(uint64_t start) {
  const uint64_t f = SDL_GetPerformanceFrequency();
  return f ? (uint32_t)((perf_now() - start) * 1000000ull / f) : 0;
}

// Returns the first memory type that the resource allows (bit i of type_bits) and that has at
// least the required flags. With type_bits 6, type 0 is passed over and types 1 and 2 are tried in
// turn. The result is -1 when none fits, which callers must test before they allocate.
int memory_type(uint32_t type_bits, VkMemoryPropertyFlags required) {
  for (uint32_t i = 0; i < s_memprops.memoryTypeCount; ++i)
    if ((type_bits & (1u << i)) && (s_memprops.memoryTypes[i].propertyFlags & required) == required) return (int)i;
  return -1;
}

// Prints nothing on failure and leaves *view null, so the caller chooses the message and can test
// the handle later.
int make_view(VkImage image, VkFormat format, VkImageAspectFlags aspect, VkImageView* view) {
  VkImageViewCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vi.image = image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = format;
  vi.subresourceRange = {aspect, 0, 1, 0, 1};
  if (vkCreateImageView(s_dev, &vi, nullptr, view) == VK_SUCCESS) return 1;
  *view = VK_NULL_HANDLE;
  return 0;
}

// Makes a 2D image, backs it with device-local memory and, when view is not null, adds a view. The
// image comes first because its requirements decide the memory size and type, and the memory is
// bound before the view is made. A failure before binding leaves image null; if only the view
// fails, image and memory stay set and still belong to the caller.
int make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
  VkImageCreateInfo ii{};
  ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {w, h, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The contents start out undefined, so the image needs a layout transition before its first use.
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vkCreateImage(s_dev, &ii, nullptr, image) != VK_SUCCESS) {
    *image = VK_NULL_HANDLE;
    // The comma operator prints the message and then yields 0 as the return value; the other
    // set-up steps use the same form.
    return say("image create failed"), 0;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(s_dev, *image, &req);
  const int type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  VkMemoryAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  ai.allocationSize = req.size;
  // The type may be -1 here; the test below stops before the converted value reaches Vulkan.
  ai.memoryTypeIndex = (uint32_t)type;
  if (type < 0 || vkAllocateMemory(s_dev, &ai, nullptr, memory) != VK_SUCCESS) {
    vkDestroyImage(s_dev, *image, nullptr);
    *image = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    return say("image memory alloc failed"), 0;
  }
  vkBindImageMemory(s_dev, *image, *memory, 0);
  if (view && !make_view(*image, format, aspect, view)) return say("image view failed"), 0;
  return 1;
}

// Makes a vertex buffer that stays mapped. The memory is host-coherent, so what the CPU writes
// through *mapped needs no explicit flush.
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
  VkBufferCreateInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(s_dev, &bi, nullptr, buffer) != VK_SUCCESS) return say("vertex buffer failed"), 0;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(s_dev, *buffer, &req);
  const int type =
      memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = (uint32_t)type;
  if (type < 0 || vkAllocateMemory(s_dev, &ai, nullptr, memory) != VK_SUCCESS)
    return say("vertex buffer memory failed"), 0;
  vkBindBufferMemory(s_dev, *buffer, *memory, 0);
  if (vkMapMemory(s_dev, *memory, 0, size, 0, mapped) != VK_SUCCESS) return say("vertex buffer memory failed"), 0;
  return 1;
}

}  // namespace vkr

using namespace vkr;

namespace {

VkResolveHook s_hook = nullptr;
int s_validation = 0;
// Only counts up; tests compare a reading from before with one from after.
uint32_t s_validation_messages = 0;
VkDebugUtilsMessengerEXT s_messenger = VK_NULL_HANDLE;
// Records that the SDL library load succeeded, so the release unloads it only after a successful
// load.
bool s_loaded = false;

// Without a test hook, each name resolves normally.
int hook(const char* name) { return s_hook ? s_hook(name) : kVkResolveNormal; }

// A stand-in for a command whose calls are made to fail: every such command returns a VkResult.
template <class F>
struct FailingCall;
template <class... A>
struct FailingCall<VkResult(VKAPI_PTR*)(A...)> {
  static VkResult VKAPI_PTR call(A...) { return VK_ERROR_INITIALIZATION_FAILED; }
};
template <class F>
F failing_call() {
  // A command that does not return VkResult matches no specialisation, so this is false and null
  // comes back; resolve() then reports that command as missing.
  if constexpr (requires { FailingCall<F>::call; }) return &FailingCall<F>::call;
  return nullptr;
}

template <class F, class Resolver>
bool resolve(F* slot, const char* name, Resolver resolver) {
  const int h = hook(name);
  *slot = h == kVkResolveHide ? nullptr : h == kVkResolveFail ? failing_call<F>() : reinterpret_cast<F>(resolver(name));
  if (*slot) return true;
  sayf("missing %s", name);
  return false;
}

PFN_vkGetInstanceProcAddr s_gipa = nullptr;

bool resolve_global() {
  // A null instance is how Vulkan hands out the commands that exist before any instance, such as
  // vkCreateInstance.
  auto r = [](const char* n) { return s_gipa(VK_NULL_HANDLE, n); };
// Returns from the enclosing function at the first missing name, so it only fits functions
// returning bool that define their own resolver r. The three resolve functions share it.
#define VKR_RESOLVE(name) \
  if (!resolve(&name, #name, r)) return false;
  VK_GLOBAL_FNS(VKR_RESOLVE)
  return true;
}

bool resolve_instance() {
  auto r = [](const char* n) { return s_gipa(s_instance, n); };
  VK_INSTANCE_FNS(VKR_RESOLVE)
  return true;
}

bool resolve_device() {
  // Pointers obtained this way belong to s_dev alone, so a new device needs them resolved again.
  auto r = [](const char* n) { return vkGetDeviceProcAddr(s_dev, n); };
  VK_DEVICE_FNS(VKR_RESOLVE)
#undef VKR_RESOLVE
  return true;
}

VKAPI_ATTR VkBool32 VKAPI_CALL on_validation(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                             VkDebugUtilsMessageTypeFlagsEXT,
                                             const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  ++s_validation_messages;
  sayf("validation: %s", data && data->pMessage ? data->pMessage : "(no text)");
  // VK_FALSE lets the Vulkan call that triggered the message go on.
  return VK_FALSE;
}

bool create_instance() {
  Uint32 n = 0;
  char const* const* sdl_ext =
      hook("SDL_Vulkan_GetInstanceExtensions") == kVkResolveNormal ? SDL_Vulkan_GetInstanceExtensions(&n) : nullptr;
  if (!sdl_ext) return say("SDL_Vulkan_GetInstanceExtensions failed"), false;
  // Room for the 16 names that vk_instance_extension_cut() lets through and the debug extension:
  // 17 at most.
  const char* ext[18];
  uint32_t count = vk_instance_extension_cut(n);
  for (uint32_t i = 0; i < count; ++i) ext[i] = sdl_ext[i];
  const char* layers[1] = {"VK_LAYER_KHRONOS_validation"};
  if (s_validation) ext[count++] = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "tessivane";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ci.pApplicationInfo = &app;
  ci.enabledExtensionCount = count;
  ci.ppEnabledExtensionNames = ext;
  // With a count of 0, Vulkan does not look at the layer array.
  ci.enabledLayerCount = s_validation ? 1 : 0;
  ci.ppEnabledLayerNames = layers;
  if (vkCreateInstance(&ci, nullptr, &s_instance) != VK_SUCCESS) {
    s_instance = VK_NULL_HANDLE;
    return say("vkCreateInstance failed"), false;
  }
  return true;
}

void create_messenger() {
  if (!s_validation) return;
  // Looked up by hand because the command belongs to an extension enabled only with validation.
  // When it is absent, set-up goes on without a messenger.
  auto create =
      (PFN_vkCreateDebugUtilsMessengerEXT)s_gipa(s_instance, "vkCreateDebugUtilsMessengerEXT");
  if (!create) return;
  VkDebugUtilsMessengerCreateInfoEXT mi{};
  mi.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  // Information and verbose messages are left out, since each one would raise the count that the
  // tests compare.
  mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
  mi.pfnUserCallback = on_validation;
  create(s_instance, &mi, nullptr, &s_messenger);
}

// Describes up to 8 devices, with up to 16 queue families each, as plain data and leaves the
// choice to vk_choose_device(). It then stores the device, its queue family and its memory
// properties for the later steps.
int pick_device() {
  uint32_t n = 0;
  vkEnumeratePhysicalDevices(s_instance, &n, nullptr);
  if (n > 8) n = 8;
  VkPhysicalDevice devs[8];
  // With more than 8 devices this call returns VK_INCOMPLETE, which is positive, so only negative
  // results count as errors.
  if (n == 0 || (vkEnumeratePhysicalDevices(s_instance, &n, devs) < 0) || n == 0)
    return say("no Vulkan physical devices"), 0;
  VkDeviceCandidate cand[8]{};
  for (uint32_t d = 0; d < n; ++d) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(devs[d], &p);
    cand[d].discrete = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    uint32_t nf = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &nf, nullptr);
    if (nf > 16) nf = 16;
    VkQueueFamilyProperties fam[16];
    vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &nf, fam);
    cand[d].families = (int)nf;
    for (uint32_t f = 0; f < nf; ++f) {
      VkBool32 present = VK_FALSE;
      // Whether a family can present depends on the surface, so s_surface must exist before
      // devices are compared.
      vkGetPhysicalDeviceSurfaceSupportKHR(devs[d], f, s_surface, &present);
      cand[d].graphics[f] = (fam[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) ? 1 : 0;
      cand[d].present[f] = present ? 1 : 0;
    }
  }
  uint32_t family = 0;
  const int best = vk_choose_device(cand, (int)n, &family);
  if (best < 0) return say("no graphics+present queue family"), 0;
  s_phys = devs[best];
  s_qfam = family;
  vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
  VkPhysicalDeviceProperties p;
  vkGetPhysicalDeviceProperties(s_phys, &p);
  sayf("device = %s", p.deviceName);
  return 1;
}

// One queue is enough because the chosen family both draws and presents, so no image has to change
// ownership between families.
bool create_device() {
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{};
  qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  qi.queueFamilyIndex = s_qfam;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  const char* ext[1] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  VkDeviceCreateInfo di{};
  di.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  di.enabledExtensionCount = 1;
  di.ppEnabledExtensionNames = ext;
  if (vkCreateDevice(s_phys, &di, nullptr, &s_dev) != VK_SUCCESS) {
    s_dev = VK_NULL_HANDLE;
    return say("vkCreateDevice failed"), false;
  }
  return true;
}

bool create_pools() {
  VkCommandPoolCreateInfo pi{};
  pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets each frame's command buffer be reset and recorded again on its own.
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = s_qfam;
  if (vkCreateCommandPool(s_dev, &pi, nullptr, &s_cmd_pool) != VK_SUCCESS) {
    s_cmd_pool = VK_NULL_HANDLE;
    return say("vkCreateCommandPool failed"), false;
  }
  // The same structure is reused with its flags replaced: buffers from the work pool are
  // short-lived and cannot be reset one by one.
  pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  if (vkCreateCommandPool(s_dev, &pi, nullptr, &s_work_pool) != VK_SUCCESS) {
    s_work_pool = VK_NULL_HANDLE;
    return say("vkCreateCommandPool(work) failed"), false;
  }
  return true;
}

bool create_frame_objects() {
  VkCommandBufferAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ai.commandPool = s_cmd_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 2;
  if (vkAllocateCommandBuffers(s_dev, &ai, s_cmd) != VK_SUCCESS) {
    s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
    return say("vkAllocateCommandBuffers failed"), false;
  }
  VkSemaphoreCreateInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  VkFenceCreateInfo fi{};
  fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  // The fences start signalled, so a wait before the first submit returns at once instead of
  // blocking forever.
  fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  for (int i = 0; i < 2; ++i)
    if (vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_acquire[i]) != VK_SUCCESS ||
        vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_render[i]) != VK_SUCCESS ||
        vkCreateFence(s_dev, &fi, nullptr, &s_fence[i]) != VK_SUCCESS)
      return say("sync object creation failed"), false;
  return true;
}

// Makes the 1024x512 VRAM image at the current scale; scale 3 gives 3072x1536. Once s_vram_img is
// set, vkb_set_scale() ignores further changes, so the scale must be chosen before this runs.
bool create_vram_image() {
  VkImageCreateInfo ii{};
  ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_R8G8B8A8_UNORM;
  ii.extent = {1024u * (uint32_t)s_scale, 512u * (uint32_t)s_scale, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  // The image is copied from and to, sampled, and drawn into, and Vulkan requires each use to be
  // declared here.
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vkCreateImage(s_dev, &ii, nullptr, &s_vram_img) != VK_SUCCESS) {
    s_vram_img = VK_NULL_HANDLE;
    return say("vram image create failed"), false;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(s_dev, s_vram_img, &req);
  const int type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) return say("no device-local memory"), false;
  VkMemoryAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = (uint32_t)type;
  if (vkAllocateMemory(s_dev, &ai, nullptr, &s_vram_mem) != VK_SUCCESS) {
    s_vram_mem = VK_NULL_HANDLE;
    return say("vram memory alloc failed"), false;
  }
  vkBindImageMemory(s_dev, s_vram_img, s_vram_mem, 0);
  s_vram_layout = 0;
  // Cleared in the work command buffer; the first submit of the render-target set-up runs it.
  VkCommandBuffer cb = work_cb();
  if (!cb) return false;
  // A clear needs the image in a layout that accepts transfers, hence one transition before it and
  // another after it.
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  const VkClearColorValue zero{};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // Marks the recorded clear as still waiting for a submit.
  s_work_pending = 1;
  return true;
}

}  // namespace

// 20 becomes 16 and 5 stays 5. The array in create_instance() is sized by this limit, so the two
// must change together.
uint32_t vk_instance_extension_cut(uint32_t count) { return count > 16 ? 16 : count; }

// Scores a usable discrete GPU 2 and another usable device 1. With an integrated GPU at index 0
// and a discrete one at index 1, the result is 1; between equal scores the earlier device wins,
// because a later one must score strictly higher. *family is written only when a device is picked,
// and -1 means none was.
int vk_choose_device(const VkDeviceCandidate* devices, int count, uint32_t* family) {
  int best = -1, best_score = 0;
  for (int d = 0; d < count; ++d) {
    const VkDeviceCandidate& c = devices[d];
    const int nf = c.families > 16 ? 16 : c.families;
    int fam = -1;
    // Stops at the first family that can both draw and present; a device whose families split the
    // two is passed over.
    for (int f = 0; f < nf && fam < 0; ++f)
      if (c.graphics[f] && c.present[f]) fam = f;
    if (fam < 0) continue;
    const int score = c.discrete ? 2 : 1;
    if (score > best_score) best = d, best_score = score, *family = (uint32_t)fam;
  }
  return best;
}

// Consulted at each lookup during set-up, so it has to be installed before
// vk_renderer_init_context(); null restores normal lookups.
void vk_test_set_resolve_hook(VkResolveHook h) { s_hook = h; }
// Read while the instance and messenger are made, so turning it on later does not affect an
// existing context.
void vk_test_enable_validation(int on) { s_validation = on ? 1 : 0; }
uint32_t vk_test_validation_messages() { return s_validation_messages; }
void vk_test_vram_extent(int* w, int* h) { *w = 1024 * s_scale, *h = 512 * s_scale; }

namespace {

// The order is forced: the loader gives s_gipa, the global commands make the instance, the
// instance gives its own commands and the surface, the surface limits the choice of device, and
// the device gives the rest. Any failure returns 0 at once and leaves what was made for
// vk_renderer_init_context() to release.
int set_up(SDL_Window* window) {
  s_win = window;
  s_loaded = hook("SDL_Vulkan_LoadLibrary") == kVkResolveNormal && SDL_Vulkan_LoadLibrary(nullptr);
  if (!s_loaded) return say("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)"), 0;
  s_gipa = hook("SDL_Vulkan_GetVkGetInstanceProcAddr") == kVkResolveNormal
               ? (PFN_vkGetInstanceProcAddr)SDL_Vulkan_GetVkGetInstanceProcAddr()
               : nullptr;
  if (!s_gipa) return say("no vkGetInstanceProcAddr from SDL"), 0;
  if (!resolve_global() || !create_instance() || !resolve_instance()) return 0;
  create_messenger();
  if (hook("SDL_Vulkan_CreateSurface") != kVkResolveNormal ||
      !SDL_Vulkan_CreateSurface(window, s_instance, nullptr, &s_surface)) {
    s_surface = VK_NULL_HANDLE;
    return say("SDL_Vulkan_CreateSurface failed"), 0;
  }
  if (!pick_device() || !create_device() || !resolve_device()) return 0;
  vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);
  // Each step runs only if the one before it succeeded. The pools come first because the frame
  // command buffers are allocated from s_cmd_pool.
  if (!create_pools() || !create_swapchain() || !create_frame_objects() || !create_vram_image()) return 0;
  if (!create_render_targets()) return 0;
  s_ctx_ok = 1;
  say("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
  return 1;
}

}  // namespace

int vk_renderer_init_context(SDL_Window* window) {
  // Once the context is ready, a repeated call succeeds without looking at its window argument.
  if (s_ctx_ok) return 1;
  // A failed set-up releases what it made; nothing uses it afterwards.
  if (set_up(window)) return 1;
  vk_renderer_shutdown();
  return 0;
}

// Releases the instance-level objects; the device-level ones are gone by now.
void vk_context_release_instance() {
  // The pointer is tested as well as the handle, because set-up may have stopped before it was
  // resolved. The surface and the messenger go before the instance, as Vulkan requires for an
  // instance's children.
  if (s_surface && vkDestroySurfaceKHR) vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
  s_surface = VK_NULL_HANDLE;
  if (s_messenger) {
    // s_gipa cannot be null here, since the messenger was created through it.
    auto destroy = (PFN_vkDestroyDebugUtilsMessengerEXT)s_gipa(s_instance, "vkDestroyDebugUtilsMessengerEXT");
    if (destroy) destroy(s_instance, s_messenger, nullptr);
    s_messenger = VK_NULL_HANDLE;
  }
  if (s_instance && vkDestroyInstance) vkDestroyInstance(s_instance, nullptr);
  s_instance = VK_NULL_HANDLE;
  // Comes last because the destroy calls above run code from this library.
  if (s_loaded) SDL_Vulkan_UnloadLibrary();
  s_loaded = false;
}
