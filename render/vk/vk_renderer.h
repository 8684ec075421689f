// The Vulkan renderer: VK_BACKEND draws the GPU's primitives into a Vulkan VRAM image kept coherent
// with the software back-end's CPU VRAM, which stays the authority; the renderer presents to the
// window's swapchain with the overlay pictures blended on top. Everything runs on the emulator
// thread. Events are reported on standard output as "tessivane: vulkan: ..." lines. While the
// renderer is down (before set-up, after a failed set-up, after shutdown) every entry point here
// does nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "gpu/gpu_backend.h"

struct SDL_Window;

extern const GpuBackend VK_BACKEND;
// The table the back-end selector takes when Vulkan is chosen (never null).
const GpuBackend* vk_backend_get();

// Whether a Vulkan driver with a device is installed: the system loader makes an instance and finds
// one device (asked once per process, nothing is kept). No window is needed.
int vk_renderer_available();
// Set-up on a window created with SDL's Vulkan flag, after the back-end table was switched to
// VK_BACKEND: 1 ready, 0 on any failure (the reason printed). Once per process.
int vk_renderer_init_context(SDL_Window* window);
// Non-zero asks for mailbox presentation, zero for immediate; FIFO when the surface lacks it. Takes
// effect when the swapchain is next created.
void vk_renderer_set_present_mode(int request);
// A black frame with the overlays on it.
void vk_renderer_present_blank();
// The next presented frame is also copied as the window shows it (when the window's images can be
// read), for vk_renderer_take_window_capture; a capture not taken is dropped by the next request.
void vk_renderer_capture_next_present();
// The copied frame: R, G, B bytes, w x h, top row first. 1 once per capture, 0 when there is none.
int vk_renderer_take_window_capture(std::vector<uint8_t>* rgb, int* w, int* h);
// 1 while the renderer is set up and can draw.
int vk_renderer_ready();
// Brings GPU drawing into the CPU copy before somebody outside the renderer reads it.
void vk_renderer_sync_cpu();
// After a machine state was loaded into the CPU copy: the GPU picture is replaced by it.
void vk_renderer_restage_vram_after_savestate();
// The display aspect the game picture is fitted at; a term of 0 or less gives 4:3.
void vk_renderer_set_display_aspect(int num, int den);
// The display area (x, y, w, h) of VRAM fitted at 4:3 when force_4_3, else at the display aspect;
// smooth selects linear filtering. 0 only while the renderer is down (also 1 when no frame was had).
int vk_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3);
// Rows y .. y + h of the widescreen target of VRAM base x, at the target's own aspect. 0 when there
// is no such target (the caller then presents VRAM).
int vk_renderer_present_wide(int vram_x, int y, int h, int smooth);
// A frame made on the CPU (w x h words 0xAARRGGBB, rows packed; the top byte ignored). A frame under
// 240 rows keeps a 240-line screen's proportions. Null pixels or a size of 0 give a black frame.
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int smooth, int force_4_3);
// Releases every Vulkan object; the renderer stays down. Nothing without a device; twice is harmless.
void vk_renderer_shutdown();

// How much work each presented frame did; the newest 256 frames are kept.
struct PerfFrameRecord {
  uint32_t f;
  uint64_t qpc;
  uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy, geo,
      tex, wide, wclr;
};
static_assert(sizeof(PerfFrameRecord) == 80, "80-byte frame record");
// JSON array of the newest min(held, max_frames) records, oldest first; returns the text length.
// The text always closes ("]") when the buffer has room for it; a record that does not fit is left out.
int vk_perf_json(char* buffer, int size, unsigned max_frames);
