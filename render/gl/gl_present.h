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

// While the guest does not run: the last picture again (1), or 0 when there is none (the caller then
// presents black); a black window, which the next hold shows.
int gl_renderer_present_hold_last();
void gl_renderer_present_blank();

// Presents since the last reset: skipped, swapped, and the dirty markings of draws and uploads;
// taking hands each out and zeroes it (null pointers are skipped), forced gets the presents still
// forced. The host resets them at a state load and checks the picture changed afterwards.
void gl_renderer_present_probe_reset();
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* dirty_marks, int* forced);
// Whether a 16 x 16 tile of the VRAM rectangle was drawn since a present showed it (0 for an empty
// rectangle or without a ready renderer).
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);

// The ring of the last 4096 presents (diagnostics). The probe fields are filled with
// PSX_GL_PRESENT_PROBE=1 only.
struct GlPresentEntry {
  uint32_t frame;       // low 32 bits of the host frame counter
  uint32_t ticks;       // SDL milliseconds
  uint8_t kind;         // 0 VRAM, 1 wide, 2 CPU picture, 3 blank, 5 stereo or split views
  uint8_t probe[3];     // R, G, B of the window at the viewport centre
  uint16_t gl_error;
  int16_t src[4];       // source x, y, w, h (VRAM units; a CPU picture's size)
  int16_t view[4];      // viewport x, y, w, h in window pixels, bottom-left origin
  uint8_t src_probe[3]; // R, G, B of the target at the source centre (VRAM presents)
  uint8_t src_probe_valid;
};
uint64_t gl_renderer_pres_total();  // presents recorded so far
// Entry seq; 0 when it is not written yet or already overwritten.
int gl_renderer_pres_get(uint64_t seq, GlPresentEntry* out);
