// The wide target beside the VRAM target: redraw and queueing of batches, binding, band scissor,
// backdrop stretch, stencil upkeep. Not for use outside render/gl.
#pragma once
#include <cstdint>

#include "render/gl/gl_internal.h"

extern uint64_t s_bdg_applied, s_wide_redraws;  // stretched batches; draws into a wide target
extern uint64_t s_bdg_prims;  // primitives the backdrop gate took this frame, published at the present
extern int s_bd_gate;

// What a queued or redrawn textured batch carries besides its vertices.
struct GlTexQueueInfo {
  int cls, set, depth, gate, bloom;
  GLuint vram, palette, hd;
  int nearest;  // every vertex samples nearest native texels: 1 some dither, 2 none; else 0
};

// Right after a batch's draw into VRAM, with its program, arrays and vertices still bound.
// variant: as the queue's (bit 0 a geometry variant, bit 1 dither, bit 2 colour perspective).
void second_target_flat(const float* words, int n, int semi, int set, int depth, int gate, GLenum mode,
                        int variant = 0);
void second_target_tex(const float* words, int n, const GlTexQueueInfo& t);
int queue_tex(const float* words, int n, const GlTexQueueInfo& t, int wide);  // wide as hiw_enqueue_geo; 0 refused
// 1: only the primitives that can show beside the 4:3 centre reach the wide target (the centre is
// copied from VRAM's picture at every present); 0: whole batches, for comparison.
extern int s_wide_pick;

// The widescreen answers: on the render thread the copies the emulator thread recorded (the frame
// state, and the role of the primitive whose record runs), since the widescreen state belongs to
// the emulator thread; the engine's elsewhere.
int ws_local_viewport_width();
int ws_full_composite();
int ws_flat_backdrop();
// Whether a primitive is a backdrop stretched across the wide target, and how (the stretch mode of
// wide_bd_scale): xs holds its x coordinates, three for kind 3, else two; flags bit 0 = textured.
int bd_prim_gate(const float* xs, int kind, int flags);

int wide_queue_on();
int mirror_x_center_only(int x0, int x1);
// Whether the centre 4:3 of the wide target is drawn only into the high-resolution target (no window
// tiles, the fast path, a centre narrower than the target), so its scene lives there.
int wide_center_in_hr_target();
void wide_bd_scale(int mode, float* scale, float* centre);
void wide_band_scissor_x(int x, int w);
void wide_target_begin(int xoff, GLint loc_xoff, GLint loc_xhalf);
void wide_target_end(GLint loc_xoff, GLint loc_xhalf);
void wide_stencil_ready();
void wide_rebuild_stencils();  // every wide target's mirror, for the mask-stencil rebuild
void wide_grow_bounds(const float* words, int n, int stride, float s, float c);
void wide_free_all();
void wide_shutdown();  // the surfaces, the feedback program and the wide state, with the context

// The wide surfaces (gl_wide_surfaces.cpp): stencil rebuilds, rebuilt pixels and centre parts left
// for later; whether the over-limit line was printed for this width; diagnostics counts and time.
extern uint64_t s_wst_rebuilds, s_wst_px, s_wst_deferred;
extern int s_wide_refused_logged;
extern uint64_t s_cw_fbo_creates, s_cw_wide_cfgs, s_cw_wide_sets, s_cw_wide_clears;
extern double s_cw_wide_ms;
// Whether a surface of width native pixels by 512 lines fits the GPU's limit at this scale.
int wide_fits_limit(int width, int scale);
// The surface of a 4:3 origin, made at the output scale when missing; 0 when refused (no width, over
// the limit, four taken, or the GL could not make it).
uint32_t wide_fbo_for(int base_x);
// Slots 40 and 41: the rows of a surface (never made here) as 0xFFRRGGBB, and the whole surface as
// stored; the pixel counts, 0 when there is none.
int glb_render_wide_display(uint32_t* argb, int stride_bytes, int base_x, int y, int h);
int glb_wide_dump_full(uint32_t* buf, int capacity, int* w, int* h, int base_x);
// A flat rectangle over the whole 4:3 view of the current wide target ([x, x2) columns).
int wide_backdrop_covers(int x, int x2);
// After its two halves reached VRAM: the rectangle across the whole wide target, lines y..y2.
void wide_backdrop_draw(int y, int y2, uint16_t colour, int semi);

// Widescreen state the widescreen commands read that has no owner yet, and the OpenGL wide target's
// count of stretched backdrop batches (render/gl/gl_wide.cpp). The UI-group writer answers 0 when it
// wrote nothing.
uint64_t gl_renderer_backdrop_applied();
