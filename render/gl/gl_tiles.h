// Window mode: the displayed columns held a second time at the output scale in up to four tiles,
// and the deferred draw queue that replays draws into the tiles and into the current wide target.
// Not for use outside render/gl.
#pragma once
#include <cstdint>

#include "render/gl/gl_internal.h"

struct HiwTile {
  int32_t x0, x1;  // VRAM columns [x0, x1)
  uint32_t texture, framebuffer, renderbuffer;
};
static_assert(sizeof(HiwTile) == 20, "five 32-bit fields");

// One deferred batch: kind 1 textured, 2 geometry.
struct HiwCmd {
  uint8_t kind, blend, mask_set, mask_check;  // blend: bit 7 = opaque
  int32_t vram_tex, palette_tex, hd_tex;
  int32_t area_x1, area_y1, area_x2, area_y2;
  uint64_t first;  // first word in s_hq_v
  int32_t count;
  int32_t wide_fbo, wide_xoff;
  float xscale, xcenter;
  int32_t sc_x, sc_y, sc_w, sc_h;
  uint8_t depth;    // 2: only clears depth
  // The program variant the batch was drawn into VRAM with: textured 1 or 2, the nearest-texel
  // program with or without dither; geometry bit 0, with bit 1 some vertex dithers, bit 2 colour
  // perspective; 0 the general program.
  uint8_t variant;
  uint8_t wide_only;  // the wide target's share of a batch the tiles got whole in a command of their own
};
static_assert(sizeof(HiwCmd) == 80, "80-byte queue entries");

extern HiwTile s_hiw_t[4];
extern int s_hiw_n, s_hiw_grows, s_hiw_refused_logged, s_hiw_last_x0, s_hiw_last_x1;
extern HiwCmd* s_hq;
extern int s_hq_n, s_hq_cap;
extern float* s_hq_v;
extern uint64_t s_hq_vn, s_hq_vcap, s_hq_cmds, s_hq_flushes;
extern int s_hq_depth_cur;

HiwTile* hiw_ensure(int x0, int x1);
HiwTile* hiw_alloc_tile(int x0, int x1, uint32_t replace_mask);
HiwCmd* hiw_enqueue(int kind, const float* words, int count, int words_per_vertex);
// wide: 0 tiles only, 1 the tiles and the wide target, 2 the wide target only.
int hiw_enqueue_geo(const float* words, int count, int blend, int mask_set, int wide, int stretch, int variant = 0);
void hiw_wide_set(HiwCmd* cmd, int stretch);
void hiw_flush_queue();
void hiw_flush_tail();
void hiw_drain();  // empties the queue by the one rule every flush point uses
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// Prepares a blit into a tile with the high-resolution blit program: the source texel of a tile
// pixel p is p / div + (off_x, off_y). The caller sets the scissor, streams the quad and draws.
void hiw_blit_begin(const HiwTile& t, GLuint src, int div, int off_x, int off_y, int mask_set);
// Blending off, a blit program with src on unit 0 (source texel of a target pixel p: p / div + off),
// and the blit vertex array and buffer bound.
void blit_begin(GLuint prog, const GlBlitUniforms& u, GLuint src, int div, int off_x, int off_y, int mask_set);
// The bound blit quad twice: texels with the mask bit clear, then set, each honouring the mask
// check and writing the resulting bit into stencil bit 0.
void blit_mask_passes(GLint stp_pass, int set, int check);
// Uploaded rectangles (inclusive ends) into the tiles, from the upload texture.
void hiw_upload_rects(const GlDirtyRect* rects, int n);
// A copy already drawn at 1x, its source still in the copy scratch, into the tiles: columns whose
// source lies in a tile keep the tile's detail. Coordinates are inside VRAM, sizes at most its own.
void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
// The size at which presentation captures frames in window mode: (w, h), or the window's pixel size
// boxed to 4:3 (four_three) or to the display aspect when that is smaller.
void hiw_capture_size(int w, int h, int four_three, int* out_w, int* out_h);
void hiw_capture_fit(int w, int h, int four_three, int win_w, int win_h, int aspect_num, int aspect_den, int* out_w,
                     int* out_h);
void hiw_free_all();  // tiles and queue, at shutdown
// Whether the drawing area's columns overlap a tile.
int hiw_area_overlaps_tile();
