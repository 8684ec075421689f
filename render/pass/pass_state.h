// What the OpenGL back-end reads of render passes (re-runs of the game's drawing code for extra
// views): whether one is drawing now, its VRAM rectangle, and its verdict on writes. Render passes
// own them; stubs/pending_pass.cpp holds idle stand-ins (weak) until they land.
#pragma once
#include <cstdint>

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
// 1 when now >= stamp and the pair is at most 24 VBlank lengths old.
int render_pass_stereo_pair_fresh(uint64_t stamp, uint64_t now, uint32_t vblank_cycles);
// Non-zero when stereo, or the local split views, cannot be presented now.
int gl_renderer_stereo_unavailable();
int gl_renderer_local_pair_unavailable();
// Draws the render passes' shared local view over the presented viewport (window pixels, bottom-left
// origin) when local views are active; it may move the viewport.
void local_pair_present_shared(int* x, int* y, int* w, int* h);
