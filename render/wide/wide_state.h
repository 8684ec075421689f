// The OpenGL back-end's wide drawing state and wide surfaces (render/gl/gl_wide_surfaces.cpp), with
// what it reads of the widescreen engine: the backdrop settings and per-primitive verdicts
// (gpu/gpu_ws.h).
#pragma once
#include <cstdint>

#include "gpu/gpu_ws.h"  // the per-primitive verdicts and the split view's width

// The wide target being drawn (its framebuffer, 0 = none), its width in native pixels (0 = no wide
// target), the margin on each side of the 4:3 area and the 4:3 area's left VRAM column.
extern int g_wide_cur, g_wide_w, g_wide_off, g_wide_cur_base;
// The extra view.
extern int view_enabled, view_shift, view_pad_left, view_pad_right;
// Four wide targets: colour texture, depth-stencil renderbuffer, framebuffer, the VRAM x of the 4:3
// origin, the area, and the touched bounds with exclusive ends that draws grow (wide-local pixels).
extern uint32_t s_wide_fbo[4], s_wide_tex[4], s_wide_rb[4];
extern int s_wide_base[4], s_wide_as[4];
extern int s_wst_x0[4], s_wst_y0[4], s_wst_x1[4], s_wst_y1[4];
extern int s_wide_suppress;  // while set nothing is redrawn into the wide target

// An RGBA8 texture of (g_wide_w x scale) by (512 x scale), a depth-stencil renderbuffer and the
// framebuffer, colour and stencil cleared; 0 (names zeroed) when the framebuffer cannot be made.
int wide_alloc_surface(int scale, uint32_t* texture, uint32_t* renderbuffer, uint32_t* framebuffer);
// On the fast widescreen path (no local split viewport, no full-background composite, no extra
// view, a positive 4:3 width) copies the displayed columns of the VRAM target from display_x into
// the centre of the wide target; otherwise nothing.
void wide_blit_center(uint32_t wide_framebuffer, int display_x);
// Rebuilds a wide target's mask stencil over its stale bounds (with fast, only outside the 4:3 area).
void wst_rebuild(int slot, int fast);

// The engine's GL_BACKEND wide slots (34-39 and 45), which the render thread's wide records run.
void glb_wide_configure(int wide_width, int offset);
void glb_wide_set_view(int enabled, int shift, int left_pad, int right_pad);
void glb_wide_set_target(int base);
void glb_wide_disable_target();
void glb_wide_clear(int base, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
void glb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                            int blend);
