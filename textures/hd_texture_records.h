// Records shared by both pack kinds, the session and the dump writer: one textured draw described
// from the renderer's raw values, and the preload counts the session prints.
#pragma once
#include <cstdint>

struct HdTextureDrawQuery {
  uint16_t page_x;  // texture page origin, VRAM words
  uint16_t page_y;  // 0 or 256
  uint8_t depth;    // 0 4-bit indexed, 1 8-bit indexed, 2 15-bit direct
  uint8_t u_min, u_max, v_min, v_max;  // inclusive texels inside the page, after the window
  uint16_t clut_x, clut_y;             // as the renderer reported them
  const uint16_t* vram;                // 1024 x 512 words
  uint64_t vram_words;                 // always 524288
};

struct TexturePreloadStats {
  int32_t total, loaded, over_cap, failed, worker_errors;
  uint64_t bytes;  // pixel bytes held by the pack's preloaded items
};

// Decoded pixels handed out with a counted reference that outlives eviction until released.
struct TexturePixelsRecord {
  const uint8_t* pixels;
  int32_t width, height, stride;
  void* handle;  // null when empty
};
