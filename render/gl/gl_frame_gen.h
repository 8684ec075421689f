// Frame generation's entries for the host, the debug server and the GPU emulation: pictures made
// between real frames on the render thread for displays faster than the game.
#pragma once
#include <cstdint>

// The host switches it and tells it the rates; dynamic resolution holds it back (kind 1 over
// budget, other kinds a step down) and reads its measured costs.
void gl_renderer_set_frame_generation(int on);
int gl_renderer_frame_generation();
void gl_renderer_set_frame_generation_method(int method);  // 1 reprojection, other redraw
int gl_renderer_frame_generation_method();
void gl_renderer_frame_gen_configure(double host_hz, double guest_hz);  // a guest rate of 1 or less is kept
void gl_renderer_frame_gen_hold(int kind, double seconds);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
// One consistent snapshot of the measured count and its summed cost; missing pointers are skipped.
void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, double* cost_s);
double gl_renderer_frame_gen_real_share();  // 0.35 to 1.0 of a real frame left to it
// Whole members only; the length written (a cut never leaves half a member).
int gl_renderer_frame_gen_json(char* buffer, int size);
// One triangle's GTE sources to the render thread (kind 38); 0 when nothing was recorded.
int gl_renderer_fg_source(const uint32_t ids[3], const float positions[9], const float distances[3],
                          const int screen_x[3], const int screen_y[3]);
