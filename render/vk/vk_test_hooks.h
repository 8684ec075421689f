// What the Vulkan back-end's tests reach beyond the public contract: a resolver hook that hides an
// entry point or makes a call fail, the pure decisions (device choice, extension cut, overlay
// placement) and read-only views of the back-end's counters and images.
#pragma once
#include <cstdint>

#include "render/vk/vk_renderer.h"

// Asked for every Vulkan command and for the SDL steps "SDL_Vulkan_LoadLibrary",
// "SDL_Vulkan_GetVkGetInstanceProcAddr", "SDL_Vulkan_GetInstanceExtensions" and
// "SDL_Vulkan_CreateSurface": 0 as usual, 1 hides it (a missing entry point), 2 makes its calls fail.
enum { kVkResolveNormal = 0, kVkResolveHide = 1, kVkResolveFail = 2 };
using VkResolveHook = int (*)(const char* name);
void vk_test_set_resolve_hook(VkResolveHook hook);
// Enables the validation layer and counts its messages (printed as "tessivane: vulkan: validation: ...").
void vk_test_enable_validation(int on);
uint32_t vk_test_validation_messages();

// The device choice: the first family with graphics that presents, per device; discrete devices
// (score 2) beat others (score 1), the first enumerated wins among equals. Index or -1.
struct VkDeviceCandidate {
  int discrete;
  int families;  // at most 16 are looked at
  uint8_t graphics[16], present[16];
};
int vk_choose_device(const VkDeviceCandidate* devices, int count, uint32_t* family);
// Instance extensions kept of SDL's list.
uint32_t vk_instance_extension_cut(uint32_t count);

// Overlay placement in a W x H swapchain image; kind 0 OSD, 1 volume, 2 rewind, 3 menu, 4 REC.
enum { kVkOverlayOsd, kVkOverlayVolume, kVkOverlayRewind, kVkOverlayMenu, kVkOverlayRec, kVkOverlayKinds };
void vk_overlay_place(int kind, int W, int H, int w, int h, float slide, int* x, int* y);
// Called for every overlay drawn: its kind and the visible part (x, y, w, h) after clipping.
using VkOverlayRecorder = void (*)(int kind, int x, int y, int w, int h);
void vk_test_set_overlay_recorder(VkOverlayRecorder recorder);

// The frame record being built, and the VRAM image's size.
void vk_test_perf_current(PerfFrameRecord* out);
void vk_test_vram_extent(int* w, int* h);
int vk_test_upload_queue(int* rects);  // queued rectangles; returns the count
int vk_test_ready();
int vk_test_pipeline_count();  // graphics pipelines made so far
uint32_t vk_test_present_mode();  // the VkPresentModeKHR of the current swapchain
void vk_test_swapchain_extent(int* w, int* h);

// The fitted rectangle (x0, y0) .. (x1, y1) of a picture at num:den in a W x H swapchain image
// (4:3 when either term is not positive), and a CPU frame of h < 240 rows shrunk inside it.
struct VkFitRect {
  int x0, y0, x1, y1;
};
void vk_fit_rect(int W, int H, int num, int den, VkFitRect* out);
void vk_fit_cpu_rows(VkFitRect* r, int h);
void vk_test_display_aspect(int* num, int* den);
// Makes the present pass's set-up fail (the presenters then blit).
void vk_test_force_present_pass_failure(int on);
int vk_test_present_pass_failed();
// Lifts a forced failure and forgets a failed present pass, so the next presentation sets it up again.
void vk_test_present_pass_renew();
uint32_t vk_test_present_framebuffers_made();
int vk_test_wide_target_count();
int vk_test_wide_current();
int vk_test_wide_set_target(int key);  // the index made current, -1 for none
