// What the OpenGL pass modules share: the colour-target maker, the open pass and its begin record,
// the staging rectangle of stereo and split views, and the generation append of frame passes.
#pragma once
#include "render/gl/gl_internal.h"
#include "render/pass/render_pass.h"

extern int s_pass_local, s_pass_allocs, s_pass_allocs_begin;
extern GlPassBeginDiag s_pass_begin_diag;

// 1 when *fbo is a complete colour target of w x h (re-made when the size changed).
int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* width, int* height, int w, int h,
                        GLint internal, GLenum format, GLenum type);
// Puts back every target the open pass backed up; with commit the drawn colour stays.
void transaction_restore_ex(int commit);
// Copies VRAM rectangle (x, y, w, h) of the high-resolution target into texture at (0, 0).
void pass_capture_rect(GLuint texture, int x, int y, int w, int h);
// The split-view layout area of a W x H window for presentation mode 2, 3 or 4 (bottom-left origin).
struct GlViewport;
GlViewport local_split_area(int W, int H, int mode);
// The staging slot's pass rectangle (stereo and split views).
void pass_stereo_stage_rect(int x, int y, int w, int h);
// Deletes the backup set and the journal's targets and frees the journal: the next pass makes them anew.
void pass_free_objects();

// Frame-pass generations: the one presented (frame blending's) and the one frame passes write.
extern int s_pgen_cur, s_pgen_write;
int pass_gen_cap(int w, int h);  // images a generation of that image size may hold (1..17)
int pass_gen_reserve(int g, int need, int w, int h);
void pass_gen_choose_write(int current);
// Opens the write generation (open_generation set) or checks that the pass continues it; 0 with the
// begin record's reason set otherwise.
int pass_gen_open(int open_generation, int pass_x, int pass_y, int pass_w, int pass_h, const int source[4],
                  int wide, int capture_w, int capture_h, int plan_period);
// Images a plan may ask for at a capture size (the generation cap less the base image; 0 none).
int pass_plan_image_cap(int cw, int ch);
// The frame-pass cost estimate (counter ticks, 0 unknown) and how often the planner re-measured it.
double pass_cost_estimate_ticks();
uint64_t pass_cost_rewarms();
