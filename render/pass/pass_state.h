// What the OpenGL back-end reads of render passes (re-runs of the game's drawing code for extra
// views): whether one is drawing now, its VRAM rectangle, and its verdict on writes. Render passes
// own them.
#pragma once
#include <cstdint>

#include "render/pass/pass_plan.h"

// A render pass is drawing now; its VRAM rectangle (native pixels).
extern int s_pass_active, s_pass_x, s_pass_y, s_pass_w, s_pass_h;
// 0 when no pass is active or the active pass allows writing that VRAM rectangle (it may first save
// the area to restore it later); non-zero means the write is dropped. Labels: "fill", "copy",
// "poke", "upload".
int pass_refuse_write(const char* label, int x, int y, int width, int height);

// Stereo and split-view pairs the render passes draw for the presenter. Mode 1 stereo (a headset),
// 2 two local views, 3 a 2 x 2 grid, 4 three local views; 0 none.
struct PassStereoPair {
  uint32_t tex[4];           // view textures, RGBA, VRAM layout (first row at the top)
  int32_t w[4], h[4];        // their sizes in texels
  int32_t x, y, width, height;  // the VRAM rectangle the pair was rendered for
  int32_t views;
  uint64_t stamp;  // guest cycle it was rendered at
};
extern int s_stereo_valid, s_stereo_current, s_stereo_mode;
extern PassStereoPair s_stereo_pair[2];
// Non-zero when stereo, or the local split views, cannot be presented now.
int gl_renderer_stereo_unavailable();
int gl_renderer_local_pair_unavailable();
// Draws the render passes' shared local view over the presented viewport (window pixels, bottom-left
// origin) when local views are active; it may move the viewport.
void local_pair_present_shared(int* x, int* y, int* w, int* h);

// Render-pass generations: frames the render passes drew for the interval up to the next guest frame,
// which frame blending presents instead of cross-fades when their flip matches a captured frame.
struct PassGeneration {
  int active, presenting;
  uint64_t stamp;   // guest cycle it was opened at
  uint32_t frames;  // source frames its plan spans (at least 1)
  // The captured area's origin (VRAM pixels), its source (0 high-resolution target, 1 a wide target)
  // and the image size (high-resolution pixels): what a captured frame must match.
  int flip_x, flip_y, path, x, y, w, h;
  uint64_t interval_start, interval_span;  // counter ticks, set when promoted
  int captured;  // its frames are in the capture texture already
  int flip_shown;  // the real frame was already on screen when its passes ran
  uint64_t order;  // creation order
  int source_rect[4], pass_rect[4];  // captured area and pass rectangle (VRAM pixels)
  uint32_t image_count;  // 1 (the base frame) to 17
  uint32_t alpha[17];    // each image's phase (Q16); image 0 is the base frame at 0
};
extern PassGeneration s_pgen[3];
// A frame frame blending captured: display origin, present path (0 VRAM, 1 wide) and capture size.
struct PassCapturedFrame {
  int origin_x, origin_y, path, w, h;
};
// Copies the record's captured area (source_rect and path) into the texture at (0, 0).
void pass_capture_into(uint32_t texture, const PassGeneration* record);
// Image `image` of generation g, or 0.
uint32_t pass_gen_texture(int g, int image);
void pass_dump_generation(int slot);
extern int s_pdump_left;  // generation image dumps still requested
int pass_gen_present(uint64_t deadline);  // 1 when a generation frame was presented for the deadline
