// The software rasterizer's faithful path: exact triangles, fills, copies, rectangles and lines
// drawn straight into native VRAM (scale 1 only) while the faithful timing runtime runs, through a
// model of the GPU's texture and palette caches whose misses are drawing time.
#pragma once
#include <cstdint>

struct SourceTextureCaches {
  uint32_t line_tag[256];  // VRAM halfword index of the line's first texel
  uint16_t line_texels[256][4];
  uint32_t line_valid[256];
  uint16_t palette[256];
  uint32_t palette_key, palette_size, palette_valid, control_page;
};
extern SourceTextureCaches g_source_texture;

struct SourceTextureContext {
  uint8_t u[3], v[3];
  uint32_t window;   // GP0 E2h value
  uint16_t page;     // texture-page attribute
  uint16_t palette;  // palette attribute
  int raw;           // texels not modulated
  int palette_load;
};

// One block command (fill, copy, rectangle, line) with the drawing state it is drawn under.
struct SourceBlock {
  const uint32_t* words;
  uint32_t texpage, texture_window;
  int32_t x, y;  // word 1 with the drawing offset
  int row_skip;
  uint32_t skip_parity;
  int32_t clip_x0, clip_y0, clip_x1, clip_y1;
};

// Cache control: 0 init, 1 cache clear, 2 VRAM upload or copy, 3 texture page, 4 GP1 reset, 5 a
// textured polygon's page.
void sw_source_texture_control(int kind, uint32_t value);
// 1 when drawn (or nothing to draw), 0 when refused; *time is the cache time spent.
int sw_draw_source_triangle(const int32_t x[3], const int32_t y[3], const uint32_t colour[3], int gouraud, int dither,
                            int row_skip, uint32_t skip_parity, const SourceTextureContext* texture, uint32_t* time);
int sw_draw_source_block(const SourceBlock* block, uint32_t* time);
