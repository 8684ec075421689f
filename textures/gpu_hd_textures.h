// What the renderers ask of HD texture replacement for a textured draw: the replacement image
// record and its acquire/release pair, the counters the OpenGL cache reports to, and the movie-frame
// lookup the OpenGL presenter asks. HD texture replacement owns them; stubs/pending_hd_textures.cpp
// answers "no replacement" (weak) until it lands.
#pragma once
#include <cstddef>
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

// A replacement for the movie frame being shown: RGBA rows, top first, and a serial that changes
// when the image does.
struct GpuFmvHdImage {
  const uint8_t* rgba;
  int32_t width, height;
  uint64_t serial;
};
// Matches the CPU picture of a 24-bit display (w x h B, G, R, A pixels, visible_w columns shown)
// against the movie replacements; non-zero with the image filled when one exists. The seven values
// place the frame in the movie: guest cycle, host frame, movie timeline epoch, CD stream generation,
// stream start sector, delivered sector, movie decode count.
int gpu_fmv_hd_lookup(const uint32_t* pixels, int w, int h, int visible_w, GpuFmvHdImage* out, uint64_t guest_cycle,
                      uint64_t host_frame, uint64_t movie_epoch, uint64_t stream_generation, uint64_t stream_start,
                      uint64_t delivered, uint64_t decodes);
// Movie replacement's debug JSON (members without braces) into buf.
void gpu_fmv_hd_debug_json(char* buf, size_t size);
