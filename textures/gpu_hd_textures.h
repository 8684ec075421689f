// What the renderers ask of HD texture replacement for a textured draw: the replacement image
// record and its acquire/release pair, and the counters the OpenGL cache reports to. HD texture
// replacement owns them; stubs/pending_hd_textures.cpp answers "no replacement" (weak) until it lands.
#pragma once
#include <cstdint>

// Sampling modes: 0 none, 1 alpha-cut with the native STP bit, 2 alpha threshold, 3 alpha-coded
// STP, 4 alpha 1 opaque else STP, 5 indexed CLUT image (red is the CLUT index).
struct GpuHdTextureImage {
  const uint8_t* rgba;     // RGBA8 rows, top first
  int32_t width, height;   // pixels
  int32_t stride;          // bytes per row
  uint64_t key, generation;
  uint32_t tag;
  int32_t page_x, page_y;  // origin of the covered source, in texels of the page
  int32_t extent_w, extent_h;  // native extent covered, in texels
  int32_t mode;
  void* owner;  // released with the pixels
};

// Matches one textured draw; fills the image and returns non-zero when a replacement applies.
int gpu_hd_textures_acquire_gl_draw(uint16_t tpage, int clut_x, int clut_y, int u_min, int v_min, int u_max,
                                    int v_max, uint32_t window, int semi_transparent, GpuHdTextureImage* out);
// Called after every textured draw, found or not.
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
void gpu_hd_textures_note_applied();
void gpu_hd_textures_note_gl_cache(int evicted);  // 0 an insertion, 1 an eviction
