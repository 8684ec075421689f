// The OpenGL presenter of the game window: at every VBlank the host calls exactly one of the three
// presents, which fit the picture into the window (letterboxed), draw it with the present program
// and swap. A present that would show exactly what is on screen is skipped. Without a GL context
// every entry does nothing; while the render thread runs, the VRAM and wide presents travel to it
// as records.
#pragma once

#include <cstdint>

// Rectangle (x, y, w, h) of VRAM from the high-resolution target. smooth: filtered scaling;
// force_4_3: a 4:3 box instead of the display aspect. 1 when it was handled (presented, recorded or
// skipped); 0 when there was nothing to present with.
int gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3);
// The wide surface whose 4:3 origin is VRAM column base_x, lines y..y+h-1. 1 when presented,
// recorded or skipped; 0 when no wide surface matches (the caller presents another way).
int gl_renderer_present_wide_fbo(int base_x, int y, int h, int smooth);
// A CPU picture of w x h pixels (B, G, R, A bytes, rows top first). visible_w: when 0 < visible_w
// < w only the left visible_w columns are shown (0 shows all). The seven values after it go to
// movie replacement unchanged: guest cycle, host frame, movie timeline epoch, CD stream generation,
// stream start sector, delivered sector, movie decode count. Null pixels or a size below 1 present
// nothing.
void gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int force_4_3, int visible_w,
                         uint64_t guest_cycle, uint64_t host_frame, uint64_t movie_epoch, uint64_t stream_generation,
                         uint64_t stream_start, uint64_t delivered, uint64_t decodes);
