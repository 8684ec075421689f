// The software back-end: the CPU-side authority on VRAM. Fills, copies, single-pixel access,
// uploads, downloads and display images work on the bound VRAM; the primitive slots (triangles,
// rectangles, lines) record each call until the rasterizer draws them.
#pragma once
#include <cstdint>

#include "gpu/gpu_backend.h"

extern const GpuBackend SW_BACKEND;

void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
int sw_renderer_scale();
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_vram_write(int x, int y, uint16_t pixel);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
int sw_render_display(uint32_t* argb, int stride_bytes, int x, int y, int w, int h);
void sw_source_texture_control(int kind, uint32_t value);

// One recorded primitive call: its table slot (16-24) and its arguments in slot order.
struct SwDrawRecord {
  int slot;
  int argc;
  int64_t args[20];
};

// Calls recorded since the last clear (a count that keeps growing past the ring).
uint64_t sw_draw_record_count();
// The i-th most recent record (0 = newest) among the last 256; 0 when there is none.
int sw_draw_record_get(int i, SwDrawRecord* out);
void sw_draw_records_clear();
