// What the OpenGL back-end reads of render passes (re-runs of the game's drawing code for extra
// views): whether one is drawing now, its VRAM rectangle, and its verdict on writes. Render passes
// own them; stubs/pending_pass.cpp holds idle stand-ins (weak) until they land.
#pragma once

// A render pass is drawing now; its VRAM rectangle (native pixels).
extern int s_pass_active, s_pass_x, s_pass_y, s_pass_w, s_pass_h;
// 0 when no pass is active or the active pass allows writing that VRAM rectangle (it may first save
// the area to restore it later); non-zero means the write is dropped. Labels: "fill", "copy",
// "poke", "upload".
int pass_refuse_write(const char* label, int x, int y, int width, int height);
