// What the GPU tells the layers above it about VRAM and textured draws: the replacement-texture
// session (uploads, copies, overwritten rectangles, draws offered to the dump writer), the text
// translator (every finished CPU-to-VRAM transfer) and the plug-ins' texture banks (which bank a
// packet in their arenas names). The host installs the table at start-up; until then the idle
// table hears nothing and names no bank. Emulator thread, or the render thread replaying its records.
//
// Every primitive asks whether replacement textures are wanted, so that answer is a flag the texture
// session keeps and the question is in line; banks are asked for only while plug-in arenas exist.
#pragma once

#include <cstdint>

// Replacements or dumping on: VRAM events and draws are wanted (written by the texture session).
extern uint8_t g_hd_textures_active;
inline int gpu_hd_textures_active() { return g_hd_textures_active; }
// Plug-in packet arenas exist (written by the plug-ins' texture banks).
extern int32_t g_gpu_bank_arenas;

struct GpuObserver {
  uint32_t size;  // sizeof(GpuObserver): a table of another size is refused
  // ---- The replacement-texture session (coordinates in VRAM words and lines) ----
  void (*hd_set_vram)(uint16_t* vram);  // a renderer started: tracking is reset
  void (*hd_invalidate)(int x, int y, int w, int h);  // fills, writes, drawn boxes
  void (*hd_begin_upload)(int x, int y, int w, int h);  // start of a CPU-to-VRAM transfer
  void (*hd_track_upload)(int x, int y, int w, int h);  // end of a transfer, pixels in VRAM
  void (*hd_begin_copy)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
  void (*hd_end_copy)();
  // A textured draw of a renderer that does not ask for replacements, offered to the dump writer.
  void (*hd_observe_draw)(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int range[4],
                          uint32_t texture_window, int semi_transparent);
  int (*hd_dump_enabled)();
  // ---- The text translator: a CPU-to-VRAM transfer has ended ----
  void (*vram_uploaded)(int x, int y, int w, int h);
  // ---- The plug-ins' texture banks ----
  // The bank a 9-word shaded textured triangle names when it lies wholly in an arena, else 0.
  uint32_t (*texture_packet_bank)(uint32_t address, const uint32_t* words, uint32_t count);
  // The precision block after such a packet: 1 with both outputs filled, else 0.
  int (*texture_packet_precision)(uint32_t address, float weights[3], float positions[6]);
};

// Null puts the idle table back; 0, keeping the installed one, when the table's size differs.
int gpu_observer_install(const GpuObserver* observer);
// The idle table, for a caller that replaces only some of its slots.
const GpuObserver& gpu_observer_idle();
extern const GpuObserver* g_gpu_observer;
inline const GpuObserver& gpu_observer() { return *g_gpu_observer; }
